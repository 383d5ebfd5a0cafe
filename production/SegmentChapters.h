#pragma once

// A chapter per segment in the joined output: which outputs can carry them, and the title
// of each.

#include "production/Engine.h"

#include <QString>
#include <QStringList>

namespace korvane {

enum class OutputType;

// Why an output of this type made by this engine cannot carry a chapter per segment, as a
// sentence; empty when it can. Only the built-in engine writes them, and only into MP4, MOV,
// Matroska and WebM: AVI, MPEG program streams and MPEG-TS have no chapters.
QString SegmentChaptersProblem(ProductionEngine engine, OutputType type);

// The title of segment number (from 1): its name, or "第 N 部分" in the interface's language
// for a segment without one.
QString SegmentChapterTitle(int number, const QString& name);

// The titles of segments with these names, in order.
QStringList SegmentChapterTitles(const QStringList& names);

} // namespace korvane
