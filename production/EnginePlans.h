#pragma once

// Each engine's planning, behind PlanProduction (not a public interface).

#include "media/MediaProbe.h"
#include "production/Engine.h"
#include "production/Production.h"

#include <stop_token>

namespace korvane {

// Time codes are rounded to the millisecond: a frame starting within half a millisecond
// of a mark starts at it, for both engines' plans.
inline constexpr double kMarkRounding = 0.0005;

// sources: what the checks read of each segment's source, in segment order.
ProductionPlan PlanMEncoderSegments(const ProductionRequest& request,
                                    const QList<MediaInfo>& sources);
ProductionPlan PlanBuiltinSegments(const ProductionRequest& request,
                                   const QList<MediaInfo>& sources);

} // namespace korvane

namespace korvane {

class ProductionObserver;

// What the built-in engine wrote into outputPath (created and empty): one pass over
// the sources, packets copied where they can be, the frames at each cut re-encoded.
struct BuiltinResult {
    QString problem; // for the pane; empty on success
    bool cancelled = false;
    QList<SegmentPlan> plan;
    qint64 frames = 0;   // frame times written
    double duration = 0; // seconds of picture written
    bool hasAudio = false;
};
BuiltinResult WriteWithBuiltinEngine(const ProductionRequest& request,
                                     const QList<MediaInfo>& sources, const QString& outputPath,
                                     ProductionObserver& observer, std::stop_token stop);

} // namespace korvane
