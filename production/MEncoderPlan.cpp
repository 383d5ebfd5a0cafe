#include "EnginePlans.h"

namespace korvane {

// Placeholder while the keyframe-aligned MEncoder cut is being built.
ProductionPlan PlanMEncoderSegments(const ProductionRequest&, const QList<MediaInfo>&) {
    ProductionPlan plan;
    plan.problem = QStringLiteral("planning is not available yet for MEncoder");
    return plan;
}

} // namespace korvane
