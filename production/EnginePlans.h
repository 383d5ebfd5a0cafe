#pragma once

// Each engine's planning, behind PlanProduction (not a public interface).

#include "Engine.h"
#include "MediaProbe.h"
#include "Production.h"

namespace korvane {

// sources: what the checks read of each segment's source, in segment order.
ProductionPlan PlanMEncoderSegments(const ProductionRequest& request,
                                    const QList<MediaInfo>& sources);
ProductionPlan PlanBuiltinSegments(const ProductionRequest& request,
                                   const QList<MediaInfo>& sources);

} // namespace korvane
