#include "production/SeamReel.h"

#include "base/DisplayPath.h"
#include "media/KeyframeIndex.h"
#include "production/StaleTemporaries.h"
#include "production/TempFile.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace korvane {

namespace {

// A keyframe this close to a mark is at it: time codes keep milliseconds.
constexpr double kAtMark = 0.0006;

// Where a segment's stretch of the reel begins and ends, in seconds on its source's clock.
struct Span {
    double from = 0;
    double to = 0;
};

class SourceKeyframes {
public:
    // The keyframe times of path, read once; empty when they cannot be read.
    const QList<double>& of(const QString& path) {
        auto known = read_.constFind(path);
        if (known == read_.cend()) {
            const KeyframeIndex index = ReadKeyframes(path);
            known = read_.insert(path, index.ok() ? index.times() : QList<double>());
        }
        return *known;
    }

private:
    QHash<QString, QList<double>> read_;
};

// The index of the last keyframe at or before t, or -1.
qsizetype keyAtOrBefore(const QList<double>& keys, double t) {
    const auto after = std::upper_bound(keys.begin(), keys.end(), t + kAtMark);
    return qsizetype(after - keys.begin()) - 1;
}

// The end of a stretch that starts at the seam `start`: the keyframe after the first one
// `seconds` or more on (the pictures just before a cut at a keyframe may be made anew, B-frames
// led by it), and three or more keyframes after the one the start lies in, so that the stretch
// the engine makes anew at the start, and where it starts copying, are those of the
// production. The segment's own end when no such keyframe lies before it.
double headEnd(const QList<double>& keys, double start, double end, double seconds) {
    const qsizetype startKey = std::max<qsizetype>(keyAtOrBefore(keys, start), 0);
    const auto reached = std::lower_bound(keys.begin(), keys.end(), start + seconds - kAtMark);
    const qsizetype at = std::max(qsizetype(reached - keys.begin()) + 1, startKey + 3);
    if (at < keys.size() && keys[at] < end - kAtMark)
        return keys[at];
    return end;
}

// The start of a stretch that ends at the seam `end`: two keyframes before the last one
// `seconds` or more before it (a stretch that starts at an open GOP's keyframe makes that GOP
// anew, and the next one too where the copied pictures could not find the references they
// release), and three or more keyframes before the one the segment's last picture lies in, so that
// copying has started before that group and the engine makes its end anew as the production
// does. The segment's own start when no such keyframe lies after it.
double tailStart(const QList<double>& keys, double start, double end, double seconds) {
    // The last picture is the one on screen a millisecond before the end mark.
    const qsizetype endKey = keyAtOrBefore(keys, end - 0.001);
    const qsizetype at = std::min(keyAtOrBefore(keys, end - seconds) - 2, endKey - 3);
    if (at >= 0 && keys[at] > start + kAtMark)
        return keys[at];
    return start;
}

ProductionSegment pieceOf(const ProductionSegment& segment, double start, double from, double to) {
    ProductionSegment piece = segment;
    if (from != start)
        piece.start = FileTime::fromSeconds(from);
    piece.duration = FileTime::fromSeconds(to - piece.start.seconds());
    return piece;
}

// The production numbers the reel's stretches ("Segment 3 of 4, ...", "Segment 3: ..."); the
// user knows the segments they come from. Only where a sentence starts, so that a path is
// left as it is.
QString renumbered(const QString& text, const QList<SeamReelPart>& parts, qsizetype segments) {
    static const QRegularExpression named(
        QStringLiteral("(?:^|(?<=[.:] ))Segment (\\d+)( of \\d+)?"));
    QString result;
    qsizetype at = 0;
    for (auto found = named.globalMatch(text); found.hasNext();) {
        const QRegularExpressionMatch match = found.next();
        const qsizetype part = match.captured(1).toLongLong() - 1;
        if (part < 0 || part >= parts.size())
            continue;
        result += text.mid(at, match.capturedStart() - at);
        result += QStringLiteral("Segment %1").arg(parts[part].segment + 1);
        if (!match.captured(2).isEmpty())
            result += QStringLiteral(" of %1").arg(segments);
        at = match.capturedEnd();
    }
    return result + text.mid(at);
}

// Passes the production's lines on, each time after first lines that say a reel is made and
// of what, with the segments' own numbers.
class ReelObserver final : public ProductionObserver {
public:
    ReelObserver(ProductionObserver& observer, QStringList heading,
                 const QList<SeamReelPart>& parts, qsizetype segments)
        : observer_(observer), heading_(std::move(heading)), parts_(parts), segments_(segments) {}
    void clearLines() override {
        observer_.clearLines();
        for (const QString& line : std::as_const(heading_))
            observer_.addLine(line);
    }
    void addLine(const QString& line) override {
        observer_.addLine(renumbered(line, parts_, segments_));
    }
    void progress(double fraction) override { observer_.progress(fraction); }

private:
    ProductionObserver& observer_;
    QStringList heading_;
    const QList<SeamReelPart>& parts_;
    qsizetype segments_;
};

} // namespace

SeamReelParts PlanSeamReel(const QList<ProductionSegment>& segments, double seconds) {
    SeamReelParts reel;
    const qsizetype count = segments.size();
    if (count < 2) {
        reel.problem = QCoreApplication::translate(
            "korvane::SeamReel", "检查接缝需要至少两个片段：只有一个片段的视频没有接缝。");
        return reel;
    }
    if (!(seconds > 0)) {
        reel.problem =
            QCoreApplication::translate("korvane::SeamReel", "接缝两侧的秒数必须大于 0。");
        return reel;
    }
    SourceKeyframes keyframes;
    for (qsizetype i = 0; i < count; ++i) {
        const ProductionSegment& segment = segments[i];
        const double start = segment.start.seconds();
        const double end = start + segment.duration.seconds();
        const QList<double>& keys = keyframes.of(segment.path);
        const bool seamBefore = i > 0;
        const bool seamAfter = i + 1 < count;
        // Without keyframes the whole segment is cut, as the production cuts it.
        const Span head{start,
                        seamBefore && !keys.isEmpty() ? headEnd(keys, start, end, seconds) : end};
        const Span tail{seamAfter && !keys.isEmpty() ? tailStart(keys, start, end, seconds) : start,
                        end};
        const auto add = [&](const Span& span, bool atSeam) {
            reel.parts.append(
                {int(i), pieceOf(segment, start, span.from, span.to), atSeam && seamBefore});
        };
        if (!seamBefore)
            add(tail, false);
        else if (!seamAfter)
            add(head, true);
        else if (tail.from > head.to + kAtMark) {
            add(head, true);
            add(tail, false);
        } else {
            add({start, end}, true); // too short for two: it serves both seams
        }
    }
    return reel;
}

SeamReelOutcome ProduceSeamReel(const ProductionRequest& request, double seconds,
                                ProductionObserver& observer, std::stop_token stop) {
    SeamReelOutcome outcome;
    ProductionOutcome& production = outcome.production;
    const auto fail = [&](const QString& problem) {
        production.status = ProductionOutcome::Status::Failed;
        production.problem = problem;
        observer.clearLines();
        observer.addLine(problem);
        return outcome;
    };

    SeamReelParts reel;
    try {
        reel = PlanSeamReel(request.segments, seconds);
    } catch (const std::exception& error) {
        production.status = ProductionOutcome::Status::Error;
        production.errorMessage = QString::fromStdString(error.what());
        observer.clearLines();
        observer.addLine(production.errorMessage);
        return outcome;
    }
    if (!reel.problem.isEmpty())
        return fail(reel.problem);
    outcome.parts = reel.parts;

    ProductionRequest reelRequest = request;
    reelRequest.engine = ProductionEngine::Builtin;
    reelRequest.encoder.clear();
    reelRequest.segments.clear();
    for (const SeamReelPart& part : std::as_const(reel.parts))
        reelRequest.segments.append(part.piece);

    // No path given: a file of its own in the temporary folder, named as the joined files
    // are, so that what a killed run left there is swept by the next reel.
    std::optional<TempFile> reserved;
    if (reelRequest.acceptedOutputPath.isEmpty()) {
        const QString folder =
            request.tempFolder.isEmpty() ? TemporaryFolder() : request.tempFolder;
        try {
            reserved.emplace(folder, QStringLiteral(".seams.") + OwnTemporaryTag(),
                             OutputExtension(OutputTypeFor(reelRequest.segments.first().path)),
                             QCoreApplication::translate("korvane::SeamReel",
                                                         "无法在临时文件夹 %1 中创建接缝检查文件。")
                                 .arg(DisplayPath(folder)));
        } catch (const std::exception& error) {
            return fail(QString::fromStdString(error.what()));
        }
        reelRequest.acceptedOutputPath = reserved->path();
        reelRequest.tempFolder = folder;
    }

    const qsizetype seamCount = request.segments.size() - 1;
    QStringList heading{
        seamCount == 1 ? QCoreApplication::translate(
                             "korvane::SeamReel", "正在制作接缝检查文件：1 个接缝，两侧各 %1 秒。")
                             .arg(seconds)
                       : QCoreApplication::translate(
                             "korvane::SeamReel", "正在制作接缝检查文件：%1 个接缝，两侧各 %2 秒。")
                             .arg(seamCount)
                             .arg(seconds)};
    for (qsizetype i = 0; i < reel.parts.size(); ++i) {
        const ProductionSegment& piece = reel.parts[i].piece;
        heading.append(QCoreApplication::translate("korvane::SeamReel",
                                                   "检查文件第 %1 段：片段 %2，从 %3 起 %4。")
                           .arg(i + 1)
                           .arg(reel.parts[i].segment + 1)
                           .arg(FormatTimeCode(piece.start.seconds()),
                                FormatTimeCode(piece.duration.seconds())));
    }
    ReelObserver reelObserver(observer, heading, reel.parts, request.segments.size());
    production = Produce(reelRequest, reelObserver, std::move(stop));
    if (production.status == ProductionOutcome::Status::Failed)
        production.problem =
            QCoreApplication::translate("korvane::SeamReel", "接缝检查文件没有写成：%1")
                .arg(renumbered(production.problem, reel.parts, request.segments.size()));
    if (production.status == ProductionOutcome::Status::Error)
        production.errorMessage =
            renumbered(production.errorMessage, reel.parts, request.segments.size());
    if (production.status != ProductionOutcome::Status::Succeeded)
        return outcome;
    if (reserved)
        reserved->release();

    // The plan places each stretch on the output's clock, whose 0 is the first picture; the
    // file's clock, which the preview shows, starts where its first stream does.
    const KeyframeIndex index = ReadKeyframes(production.output);
    const double firstPicture =
        index.ok() && !index.keyframes.isEmpty() ? index.keyframes.first().time : 0.0;
    for (qsizetype i = 0; i < reel.parts.size() && i < production.plan.size(); ++i) {
        if (reel.parts[i].startsAtSeam)
            outcome.seams.append(firstPicture + production.plan[i].outputStart);
    }
    return outcome;
}

} // namespace korvane
