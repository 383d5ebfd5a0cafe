#include "EnginePlans.h"

namespace korvane {

// Placeholder while the built-in engine is being built.
ProductionPlan PlanBuiltinSegments(const ProductionRequest&, const QList<MediaInfo>&) {
    ProductionPlan plan;
    plan.problem = QStringLiteral("the built-in engine is not available yet");
    return plan;
}

} // namespace korvane
