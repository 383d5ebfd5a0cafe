#pragma once

// Which engine writes the output, and what it will do with each segment before
// anything is written.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace korvane {

struct ProductionRequest;

enum class ProductionEngine {
    MEncoder, // the outside encoder: cuts at keyframes
    Builtin,  // in process: copies what it can, re-encodes the frames at a cut
};

// "mencoder" / "builtin": the names the command line and the settings use.
QString EngineKey(ProductionEngine engine);
std::optional<ProductionEngine> EngineFromKey(const QString& key);

// What an engine does with one segment. Times are source times in seconds, on
// the clock the preview and the marks use.
struct SegmentPlan {
    int number = 0;            // from 1
    bool exact = false;        // the output holds exactly the frames marked
    double firstFrameTime = 0; // the first frame written
    double lastFrameTime = 0;  // the last frame written
    qint64 framesCopied = 0;
    qint64 framesReencoded = 0;
    // Pictures the built-in engine decoded for those it re-encodes (known once written).
    qint64 framesDecoded = 0;
    double leadIn = 0; // seconds written before the start mark
    QString note;      // a line for the message pane; empty when there is nothing to say
    // Where the segment lands in the output, on the output's clock (0 = its first picture),
    // as a check of the written file expects to find it: the pictures it holds, when the
    // first is shown and when the next segment's first takes over. Known once written.
    qint64 pictures = 0;
    double outputStart = 0;
    double outputEnd = 0;
    // Stretches of the source inside the segment that hold no picture (a damaged or cut
    // recording), on the source's clock; the output keeps them as holes.
    struct Hole {
        double from = 0;
        double to = 0;
    };
    QList<Hole> holes;
};

struct ProductionPlan {
    QString problem; // why the request cannot be produced; empty when it can
    QList<SegmentPlan> segments;
};

// A picture of a source shown for longer than this (seconds, where the picture before it
// was shown for frameSeconds: its own rate, which may change within a file) is followed by a
// hole in its pictures, a damaged or cut recording, rather than by a dropped frame or two:
// the built-in engine names such holes and keeps them, and the check of its output allows
// what the plan names.
inline double HoleAfter(double frameSeconds) {
    return frameSeconds * 2.5 > frameSeconds + 0.1 ? frameSeconds * 2.5 : frameSeconds + 0.1;
}

// Reads the sources (packets only, nothing decoded) and says per segment what
// the engine will write. Writes nothing.
ProductionPlan PlanProduction(const ProductionRequest& request, ProductionEngine engine);

} // namespace korvane
