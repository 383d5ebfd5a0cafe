// The built-in engine: joins the segments in one pass over the sources, copying every
// packet it can and re-encoding only the frames at a cut that cannot be copied, so that
// the output holds exactly the frames the preview shows between the marks.
//
// Frames are counted in "slots": slot n of a source is its n-th frame time from its first
// frame, on the exact grid of its frame rate. A packet's slot follows from decode order: a
// B-frame is shown as soon as it is decoded, a reference picture (an "anchor") once the next
// anchor arrives, so the B-frames that follow an anchor in decode order are shown before it.
// Where the source stamps each picture, the slots order and count its pictures, and the
// pictures keep their own times: a frame time the source skips stays empty in the output,
// and each segment starts where the one before ends.

#include "production/builtin/BuiltinEngine.h"

#include "production/EnginePlans.h"
#include "production/OutputCheck.h"
#include "production/SegmentChapters.h"

#include "base/DisplayPath.h"
#include "production/builtin/SegmentCutter.h"
#include "production/builtin/SourceSequence.h"

#include <stdexcept>
#include <vector>

namespace korvane {

using namespace builtin;

namespace {

// Runs a cutter; what it throws is a problem of its segment too.
QString runCutter(SegmentCutter& cutter) {
    try {
        return cutter.run();
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
}

} // namespace

ProductionPlan PlanBuiltinSegments(const ProductionRequest& request, const QList<MediaInfo>&) {
    ProductionPlan plan;
    SourceSequence sources(request, false);
    if (plan.problem = sources.check(); !plan.problem.isEmpty())
        return plan;
    SoundClock sound;
    for (qsizetype i = 0; i < request.segments.size(); ++i) {
        Source* source = nullptr;
        if (plan.problem = sources.at(i, source); !plan.problem.isEmpty())
            return plan;
        PlanSink sink(*source);
        SegmentCutter cutter(*source, marksOf(request.segments[i], *source), sink, 0, sound, {},
                             {});
        cutter.plan.number = int(i) + 1;
        if (const QString problem = runCutter(cutter); !problem.isEmpty()) {
            plan.problem = QStringLiteral("%1: %2.").arg(
                describeSource(int(i) + 1, request.segments[i].path), problem);
            return plan;
        }
        plan.segments.append(cutter.plan);
    }
    return plan;
}

BuiltinResult WriteWithBuiltinEngine(const ProductionRequest& request, const QList<MediaInfo>&,
                                     const QString& outputPath, ProductionObserver& observer,
                                     std::stop_token stop) {
    BuiltinResult result;
    try {
        SourceSequence sources(request, true);
        if (result.problem = sources.check(); !result.problem.isEmpty())
            return result;
        Joiner joiner(outputPath, sources.first(), OutputTypeFor(request.segments.first().path));
        result.hasAudio = joiner.hasAudio();
        if (!request.segmentChapters.isEmpty())
            joiner.useSegmentChapters();
        JoinerSink sink(joiner);
        SoundClock sound;
        int64_t outputTicks = 0; // where the next segment's first picture goes
        qint64 pictures = 0;
        // Progress counts frames, so a long segment weighs more than a short one.
        std::vector<double> frames;
        double total = 0;
        for (qsizetype i = 0; i < request.segments.size(); ++i) {
            const Marks marks = sources.marks(i);
            frames.push_back(double(marks.lastSlot - marks.firstSlot + 1));
            total += frames.back();
        }
        double done = 0;
        for (qsizetype i = 0; i < request.segments.size(); ++i) {
            if (stop.stop_requested()) {
                result.cancelled = true;
                return result;
            }
            Source* source = nullptr;
            if (result.problem = sources.at(i, source); !result.problem.isEmpty())
                return result;
            const double weight = frames[size_t(i)];
            SegmentCutter cutter(*source, marksOf(request.segments[i], *source), sink, outputTicks,
                                 sound, stop, [&observer, &done, weight, total](double share) {
                                     observer.progress((done + share * weight) / total);
                                 });
            cutter.plan.number = int(i) + 1;
            const QString problem = runCutter(cutter);
            if (cutter.cancelled || stop.stop_requested()) {
                result.cancelled = true;
                return result;
            }
            if (!problem.isEmpty()) {
                result.problem = QStringLiteral("%1: %2.").arg(
                    describeSource(int(i) + 1, request.segments[i].path), problem);
                return result;
            }
            if (!cutter.plan.note.isEmpty())
                observer.addLine(cutter.plan.note);
            cutter.plan.pictures = cutter.plan.framesCopied + cutter.plan.framesReencoded;
            cutter.plan.outputStart = joiner.secondsOf(outputTicks);
            cutter.plan.outputEnd = joiner.secondsOf(cutter.outputEndTicks());
            result.plan.append(cutter.plan);
            if (!request.segmentChapters.isEmpty())
                joiner.addSegmentChapter(
                    sink.outputSeconds(outputTicks), sink.outputSeconds(cutter.outputEndTicks()),
                    SegmentChapterTitle(int(i) + 1, request.segmentChapters.value(i)));
            outputTicks = cutter.outputEndTicks();
            pictures += cutter.plan.pictures;
            done += weight;
            observer.progress(done / total);
        }
        result.frames = pictures;
        result.duration = joiner.secondsOf(outputTicks);
        if (const QString problem = joiner.finish(); !problem.isEmpty())
            result.problem =
                QStringLiteral("Writing %1 failed: %2.").arg(DisplayPath(outputPath), problem);
    } catch (const std::exception& error) {
        result.problem = QString::fromStdString(error.what());
    }
    return result;
}

} // namespace korvane

namespace korvane {

ProductionPlan BuiltinEngine::plan(const ProductionRequest& request,
                                   const QList<MediaInfo>& sources) const {
    return PlanBuiltinSegments(request, sources);
}

void BuiltinEngine::write(const ProductionRequest& request, const QList<MediaInfo>& sources,
                          const QString& outputPath, ProductionObserver& observer,
                          std::stop_token stop, EngineWrite& written) const {
    observer.addLine(QStringLiteral("Writing Output File, Please Wait..."));
    const BuiltinResult result =
        WriteWithBuiltinEngine(request, sources, outputPath, observer, stop);
    if (result.cancelled || stop.stop_requested()) {
        written.cancelled = true;
        return;
    }
    written.plan = result.plan;
    written.problem = result.problem;
    written.hasAudio = result.hasAudio;
    // Counted against the plan, picture by picture: a source whose frames are missing or
    // damaged, or that changed under the engine, is found here.
    written.contentsProblem = [&request, &sources, outputPath, plan = result.plan] {
        const MediaInfo& last = sources.last();
        const QString lastPath = request.segments.last().path;
        return CheckOutput(outputPath, plan,
                           [&] { return ReadSourceSoundEnd(lastPath, last.videoOffset); });
    };
}

} // namespace korvane
