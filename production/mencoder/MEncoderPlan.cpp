#include "media/KeyframeIndex.h"
#include "production/EnginePlans.h"
#include "production/mencoder/MEncoderCut.h"
#include "project/TimeCode.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// MEncoder finds its place in an MPEG program stream by the bytes, not the
// timestamps, with both of its demuxers: told to seek to a keyframe's time it
// often lands one keyframe later. Measured on program streams with a GOP of
// 0.48 s and 0.6 s, a seek this much before the keyframe lands on it, or near
// the start of the file on the keyframe before, which only adds lead-in.
constexpr double kProgramStreamSeekMargin = 0.4;
// The last B-frames before the end mark are decoded after the reference picture
// that follows them; that one must be in the cut too.
constexpr int kProgramStreamTailFrames = 3;

double floorToMillisecond(double seconds) {
    return std::floor(seconds * 1000 + 1e-6) / 1000;
}

// Keeps "-endpos" short and free of binary rounding noise.
double roundToMicrosecond(double seconds) {
    return std::round(seconds * 1e6) / 1e6;
}

} // namespace

MEncoderCut PlanMEncoderCut(const ProductionSegment& segment, const MediaInfo& source) {
    MEncoderCut cut;
    cut.start = segment.start.seconds();
    const double duration = segment.duration.seconds();
    cut.end = (segment.start + segment.duration).seconds();

    // On the marks' clock, the file's own.
    const KeyframeIndex index = ReadKeyframes(segment.path);
    if (index.frameDuration > 0)
        cut.frame = index.frameDuration;
    cut.libavformatFirst = source.format == QLatin1String("mpeg");
    cut.matroskaPart = cut.libavformatFirst;
    if (!index.ok() || index.keyframes.isEmpty()) {
        cut.keyframe = cut.seek = cut.start;
        cut.endpos = cut.libavformatEndpos = cut.length = duration;
        cut.markedFrames = cut.framesWritten =
            std::max<qint64>(1, qint64(std::ceil(duration / cut.frame - 1e-6)));
        return cut;
    }
    cut.keyframesKnown = true;

    // The last keyframe at or before the mark; a mark before the first keyframe
    // has nothing decodable before it.
    const auto after = std::upper_bound(
        index.keyframes.begin(), index.keyframes.end(), cut.start + kMarkRounding,
        [](double time, const Keyframe& keyframe) { return time < keyframe.time; });
    const Keyframe& chosen = after == index.keyframes.begin() ? *after : *std::prev(after);
    cut.keyframe = chosen.time;
    cut.leadIn = cut.start - chosen.time > kMarkRounding ? cut.start - chosen.time : 0.0;

    // Frame i of the cut is shown from keyframe + i frames on; the cut needs
    // every frame shown before the end mark. Where the source ends first, the
    // checks of the cut tell; the plan counts only the frames there are.
    const double frame = cut.frame;
    // A frame starting within half a millisecond of the end mark starts at it (time codes
    // are rounded to the millisecond), as the built-in engine counts.
    const qint64 marked = std::max<qint64>(
        1, qint64(std::ceil((cut.end - kMarkRounding - chosen.time) / frame - 1e-6)));
    const qint64 there =
        source.duration > chosen.time
            ? std::max<qint64>(1, qint64(std::llround((source.duration - chosen.time) / frame)))
            : marked;

    if (cut.libavformatFirst) {
        cut.seek = floorToMillisecond(std::max(0.0, chosen.time - kProgramStreamSeekMargin));
        const double tail = kProgramStreamTailFrames * frame;
        // libavformat's demuxer counts "-endpos" from the seek, MEncoder's own
        // from where it landed, which may be as early as the keyframe before.
        const double earliest =
            after - index.keyframes.begin() >= 2 ? std::prev(after, 2)->time : 0.0;
        cut.libavformatEndpos = roundToMicrosecond(cut.end - cut.seek + tail);
        cut.endpos = roundToMicrosecond(cut.end - std::min(earliest, cut.seek) + tail);
        cut.earlySlack = cut.endpos - (cut.end - chosen.time);
        cut.markedFrames = cut.framesWritten = std::min(marked, there);
        cut.length = double(marked) * frame;
        return cut;
    }

    // A seek goes by decode order and lands on the first keyframe there at or
    // after it. Each frame is then copied up to "-endpos" in decode order; with
    // B-frames the last ones shown before the end come after the reference
    // picture that follows them, one decode slot later, and the B-frames shown
    // before the keyframe are copied too (their reference is not in the cut).
    cut.seek = floorToMillisecond(std::max(0.0, chosen.decodeTime));
    const qint64 reordered =
        std::max<qint64>(0, std::llround((chosen.time - chosen.decodeTime) / frame));
    const qint64 written = marked + (reordered > 0 ? reordered + 1 : 0);
    cut.endpos = cut.libavformatEndpos = roundToMicrosecond((double(written) - 0.5) * frame);
    cut.markedFrames = std::min(marked, there);
    cut.framesWritten = std::min(written, there);
    cut.length = double(written) * frame;
    return cut;
}

QString MEncoderCutNote(int number, const MEncoderCut& cut) {
    if (!cut.keyframesKnown)
        return QStringLiteral("Segment %1: its keyframes cannot be read; MEncoder starts it at "
                              "the first keyframe after the mark.")
            .arg(number);
    if (cut.leadIn <= cut.frame / 2)
        return QString();
    return QStringLiteral("Segment %1: starts %2 s early, at a keyframe.")
        .arg(number)
        .arg(cut.leadIn, 0, 'f', 2);
}

SegmentPlan MEncoderSegmentPlan(int number, const MEncoderCut& cut) {
    SegmentPlan segment;
    segment.number = number;
    // A mark before the first keyframe: the frames before it cannot be copied.
    segment.exact =
        cut.keyframesKnown && cut.leadIn == 0 && cut.keyframe <= cut.start + kMarkRounding;
    segment.firstFrameTime = cut.keyframe;
    segment.lastFrameTime = cut.keyframe + double(cut.markedFrames - 1) * cut.frame;
    segment.framesCopied = cut.framesWritten;
    segment.framesReencoded = 0;
    segment.leadIn = cut.leadIn;
    segment.note = MEncoderCutNote(segment.number, cut);
    return segment;
}

ProductionPlan PlanMEncoderSegments(const ProductionRequest& request,
                                    const QList<MediaInfo>& sources) {
    ProductionPlan plan;
    for (qsizetype i = 0; i < request.segments.size(); ++i)
        plan.segments.append(MEncoderSegmentPlan(
            int(i) + 1, PlanMEncoderCut(request.segments[i], sources.value(i))));
    return plan;
}

} // namespace korvane
