#pragma once

// The engines behind production (not a public interface): whether one can cut a source, what
// it will do with each segment, and writing the output. The job (Produce) owns what both
// share: the checks of the request, the temporary output, its verification and the rename.

#include "media/MediaProbe.h"
#include "production/Engine.h"
#include "production/Production.h"
#include "production/TempFile.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace korvane {

// What an engine wrote into the output file, for the job to check and rename it.
struct EngineWrite {
    QString problem; // why the output was not written; empty when it was
    bool cancelled = false;
    QList<SegmentCheck> segments; // the checks of each cut the engine made on its own
    QList<SegmentPlan> plan;      // what it did with each segment
    bool hasAudio = false;        // the output must have sound
    // The engine's own check of what the written output holds; empty text when it passes.
    std::function<QString()> contentsProblem;
    // Files the engine still needs until the job is done with the output.
    std::vector<TempFile> temporaries;
};

class CutEngine {
public:
    virtual ~CutEngine() = default;
    // Why the engine cannot cut this source (found by what the file holds); empty if it can.
    virtual QString refusal(const MediaInfo& source) const = 0;
    // sources: what the checks read of each segment's source, in segment order.
    virtual ProductionPlan plan(const ProductionRequest& request,
                                const QList<MediaInfo>& sources) const = 0;
    // Writes the output into outputPath (created and empty). What it learns goes into
    // written as it goes, so that an exception leaves what was done so far.
    virtual void write(const ProductionRequest& request, const QList<MediaInfo>& sources,
                       const QString& outputPath, ProductionObserver& observer,
                       std::stop_token stop, EngineWrite& written) const = 0;
};

std::unique_ptr<CutEngine> CutEngineFor(ProductionEngine engine);

} // namespace korvane
