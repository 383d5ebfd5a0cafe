#pragma once

// The seam reel: a short file holding a few seconds either side of every seam, cut by the
// built-in engine exactly as a production of the same segments cuts there, so that the
// joins can be seen and heard before the whole film is made.

#include "production/Production.h"

#include <QList>
#include <QString>

#include <stop_token>

namespace korvane {

inline constexpr double kDefaultSeamSeconds = 2.0;

// One stretch of the reel: a piece of one of the request's segments.
struct SeamReelPart {
    int segment = 0;           // the request's segment it comes from, from 0
    ProductionSegment piece;   // its marks in that segment's source
    bool startsAtSeam = false; // its start is the segment's own start mark, a seam
};

struct SeamReelParts {
    QList<SeamReelPart> parts; // in reel order
    QString problem;           // why no reel can be made; empty when it can
};

// The reel's stretches for segments: per seam, the last `seconds` of the segment before it
// and the first `seconds` of the one after, joined in order; a segment too short for two
// serves both its seams whole. The marks at a seam stay as they are. The far ends are put on
// keyframes far enough from the seam that the engine re-encodes the seam's pictures as the
// production does, and a group further out, since a piece's own far end may be made anew:
// a tail starts on a keyframe two or more before the one the segment's end lies in, a head
// ends on a keyframe three or more after the one its start lies in (the engine starts copying
// at the first keyframe after a start, or where that one cannot follow a stretch, at the
// next; an end's last group is decoded from its keyframe). Where the keyframes are not known,
// the segment is taken whole. Reads each source's keyframes.
SeamReelParts PlanSeamReel(const QList<ProductionSegment>& segments, double seconds);

struct SeamReelOutcome {
    ProductionOutcome production; // as Produce tells it; output is the reel
    // Where each seam lies in the reel, in seconds on the reel's own clock (0 = the file's
    // start), as the preview and the marks count it; one per seam, in order.
    QList<double> seams;
    QList<SeamReelPart> parts;
};

// Writes the seam reel of request's segments with the built-in engine, whatever engine the
// request names, and checks it as a production is checked. The reel goes to
// request.acceptedOutputPath, or when that is empty into a new file in the temporary
// folder (request.tempFolder, else TemporaryFolder()), which the caller owns once the reel
// is written (production.output names it) and which is gone otherwise.
SeamReelOutcome ProduceSeamReel(const ProductionRequest& request, double seconds,
                                ProductionObserver& observer, std::stop_token stop = {});

} // namespace korvane
