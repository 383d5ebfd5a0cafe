#pragma once

// What an engine will do with a segment, in one line: the preview shows it under the
// marks, the segment list as a row's tooltip and korvane-cli produce --plan per segment.

#include "production/Engine.h"

#include <QString>

namespace korvane {

struct ProductionSegment;

// The engine as the user knows it: "MEncoder", "内置引擎" (in the interface's language
// where the program has installed a translation).
QString EngineName(ProductionEngine engine);

// "MEncoder: starts at 00:00:04.000 (keyframe, 0.48 s before the mark); 125 frames copied",
// "Built-in engine: exact; 11 frames re-encoded, 63 copied"; in Chinese
// "内置引擎：精确；重编码 11 帧，复制 63 帧".
QString PlanLine(ProductionEngine engine, const SegmentPlan& plan);

// The same line with the segment's number before it, as korvane-cli produce --plan prints
// it: "Segment 2: Built-in engine: exact; …", in Chinese "第 2 部分：内置引擎：精确；…".
QString NumberedPlanLine(const SegmentPlan& plan, ProductionEngine engine);

// Plans the segment on its own (reading packets near its cuts; run it off the GUI thread)
// and gives its line, or the engine's name and why no plan can be made.
QString PlanSegmentLine(const ProductionSegment& segment, ProductionEngine engine);

} // namespace korvane
