#pragma once

#include "production/Engine.h"
#include "production/Production.h"

#include <QString>
#include <QStringList>

#include <stop_token>

namespace korvane {

// The path of each segment's file for a request with segmentFilesFolder set, in segment
// order; problem says why there is none (see NameSegmentFiles).
struct SegmentFilePaths {
    QStringList paths;
    QString problem;
};
SegmentFilePaths SegmentFilePathsFor(const ProductionRequest& request);

// Of those paths, the ones a file is already at.
QStringList ExistingSegmentFiles(const QStringList& paths);

// Each segment of the request produced alone by Produce, into its own file in
// request.segmentFilesFolder: the same engine, checks and rename as a joined file. The
// whole set is checked first (the sources, the names, that no name is a source or the
// project, that none is there unless replaceSegmentFiles), so a refused set writes
// nothing. Progress and lines cover the set; a stop ends it after the file being made is
// given up; a failure names the segment and its file. Files finished before stay, and
// outcome.written lists them.
ProductionOutcome ProduceSegmentFiles(const ProductionRequest& request,
                                      ProductionObserver& observer, std::stop_token stop = {});

// The plan of each segment as ProduceSegmentFiles makes it, alone, numbered in the set.
ProductionPlan PlanSegmentFiles(const ProductionRequest& request, ProductionEngine engine);

} // namespace korvane
