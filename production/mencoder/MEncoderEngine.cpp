// The MEncoder engine: a run of the outside encoder per segment, each cut checked, then a
// run that joins the cuts.

#include "production/mencoder/MEncoderEngine.h"

#include "base/DisplayPath.h"
#include "base/FileNames.h"
#include "media/MediaProbe.h"
#include "production/EnginePlans.h"
#include "production/OutputCheck.h"
#include "production/ProcessRunner.h"
#include "production/StaleTemporaries.h"
#include "production/TempFile.h"
#include "production/mencoder/CleanPart.h"
#include "production/mencoder/MEncoderCut.h"
#include "project/LocaleSeparators.h"
#include "project/Rows.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include <sys/statvfs.h>

namespace korvane {

namespace {

template <typename Streams> bool hasAudio(const Streams& streams) {
    return std::any_of(streams.begin(), streams.end(),
                       [](const auto& stream) { return stream.type == StreamType::Audio; });
}

// What the encoder is always given, whatever the user's locale.
const LocaleSeparators kEncoderSeparators{u':', u'.'};

// Only the status line is wanted: it tells how far a run has come.
const QString kMessageLevel = QStringLiteral("all=-1:statusline=5");

QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}
// "Pos:  12.3s   309f ( 27%) ..." -> 12.3: the time written so far.
std::optional<double> statusPosition(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral("^Pos:\\s*(-?[0-9]+(?:\\.[0-9]+)?)s"));
    const auto match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

// Reports a run's progress as a share of its expected length.
LineEvent progressReporter(ProductionObserver& observer, double runsBefore, double totalRuns,
                           double expectedSeconds) {
    return [&observer, runsBefore, totalRuns, expectedSeconds](pid_t, const QString& line) {
        const auto position = statusPosition(line);
        if (!position || expectedSeconds <= 0)
            return;
        const double share = std::clamp(*position / expectedSeconds, 0.0, 1.0);
        observer.progress((runsBefore + share) / totalRuns);
    };
}

QString runProblem(const RunResult& result) {
    if (result.stillRunning)
        return QStringLiteral("the encoder did not end");
    if (result.signaled)
        return QStringLiteral("the encoder was killed by signal %1").arg(result.signal);
    if (!result.exited || result.exitCode != 0)
        return QStringLiteral("the encoder failed with exit code %1").arg(result.exitCode);
    return QString();
}

// One encoder run. An encoder that shows no sign of work for a while has hung
// (MEncoder's libavformat demuxer does at the end of some files); it is stopped,
// which makes it close its file properly, the pane says so, and the checks then
// judge what it wrote.
struct EncoderRun {
    RunResult result;
    bool stalled = false;
};

// A stopped encoder writes its buffered frames and its index before it ends.
// One the user stops may be killed soon; one stopped for hanging has done its
// work and is given time to close its file, even on a busy machine.
constexpr auto kStopGrace = std::chrono::milliseconds(3000);
constexpr auto kStalledStopGrace = std::chrono::milliseconds(20000);

EncoderRun runEncoder(const CommandLine& command, const LineEvent& onLine,
                      std::chrono::milliseconds idleLimit, ProductionObserver& observer,
                      std::stop_token userStop) {
    RunOptions options;
    options.stop = std::move(userStop);
    options.killGrace = kStopGrace;
    options.idleTimeout = idleLimit;
    options.idleKillGrace = kStalledStopGrace;
    options.onIdle = [&observer](std::chrono::milliseconds idle) {
        observer.addLine(QStringLiteral("The encoder showed no activity for %1 s; it was asked "
                                        "to finish.")
                             .arg(double(idle.count()) / 1000.0, 0, 'f', 1));
    };
    EncoderRun run;
    run.result = RunCommand(command, nullptr, onLine, options);
    run.stalled = run.result.idleStopped;
    return run;
}

// A stalled encoder that we stopped is no failure by itself.
QString encoderProblem(const EncoderRun& run) {
    if (run.stalled && !run.result.stillRunning)
        return QString();
    return runProblem(run.result);
}

// What a cut holds of its source's pictures, counted. An AVI cut copies the frames from its
// keyframe on as far as it was told, every one; a program stream's begins with a few
// pictures that cannot be decoded and may begin a keyframe early, so from its first
// keyframe on it must hold at least the marked ones. A source whose picture ends before
// the end mark gives fewer (toSourceEnd).
QString cutPicturesProblem(const MEncoderCut& cut, const SegmentCheck& check, const QString& path,
                           bool toSourceEnd) {
    if (!cut.keyframesKnown)
        return QString();
    const QString keyframe = QString::number(cut.keyframe, 'f', 2);
    if (cut.matroskaPart) {
        const qint64 shown = PicturesFromFirstKeyframe(path);
        if (shown < 0 || shown >= cut.markedFrames || toSourceEnd)
            return QString();
        return QStringLiteral("the cut holds %1 pictures from its first keyframe on, but %2 lie "
                              "from the keyframe at %3 s to the end mark")
            .arg(shown)
            .arg(cut.markedFrames)
            .arg(keyframe);
    }
    const qint64 held = check.videoFrames + check.emptyVideoFrames;
    if (held == cut.framesWritten || (toSourceEnd && held < cut.framesWritten))
        return QString();
    return QStringLiteral("the cut holds %1 pictures, but %2 lie from the keyframe at %3 s to "
                          "the end mark")
        .arg(held)
        .arg(cut.framesWritten)
        .arg(keyframe);
}

// MEncoder exits 0 when its disk fills up, so a short output is put down to a full disk
// only when the output's folder has (almost) no room left.
QString fullDiskCause(const QString& folder) {
    struct statvfs space {};
    if (::statvfs(EncodeFileName(folder).constData(), &space) != 0)
        return QString();
    const unsigned long long free = (unsigned long long)space.f_bavail * space.f_frsize;
    return free < 1024ull * 1024 ? QStringLiteral("the disk of %1 is full").arg(DisplayPath(folder))
                                 : QString();
}

SegmentCheck checkSegment(int number, const ProductionSegment& segment, const MediaInfo& source,
                          const EncoderRun& run, const QString& tempPath) {
    SegmentCheck check;
    check.number = number;
    check.source = segment.path;
    check.problem = encoderProblem(run);
    if (!check.problem.isEmpty())
        return check;
    const PacketScan scan = ScanPackets(tempPath);
    if (!scan.ok()) {
        check.problem = QStringLiteral("the encoder wrote no readable video (%1)").arg(scan.error);
        return check;
    }
    check.videoFrames = scan.videoPackets - scan.zeroSizeVideoPackets;
    if (scan.videoStream >= 0 && scan.videoStream < scan.streams.size())
        check.videoKeyframes = scan.streams[scan.videoStream].keyframes;
    check.emptyVideoFrames = scan.zeroSizeVideoPackets;
    check.duration = scan.videoDuration;
    check.hasAudio = hasAudio(scan.streams);
    const bool sourceHasAudio = hasAudio(source.streams);
    // The encoder rewrites the header with what it meant to write even when
    // writing the frames failed (a full disk), and still exits with 0. The
    // header's length is that of its longest stream, so compare with that.
    const ProbeResult written = ProbeFile(tempPath);
    const double declared = written.ok() ? written.info->duration : 0;
    double longest = 0;
    for (const StreamScan& stream : scan.streams)
        longest = std::max(longest, stream.duration);
    if (check.videoFrames <= 0)
        check.problem = QStringLiteral(
            "the encoder wrote no video frames; the start may lie past the end of the file");
    else if (sourceHasAudio && !check.hasAudio)
        check.problem = QStringLiteral("the cut has no sound although its source has");
    else if (declared - longest > 0.25 + 0.01 * declared) {
        // MEncoder says nothing of a failed write: a full disk is named only when the
        // system tells that the folder has no room left.
        const QString cause = fullDiskCause(QFileInfo(tempPath).absolutePath());
        check.problem = QStringLiteral("the cut is incomplete (%1 s of %2 s written)%3")
                            .arg(longest, 0, 'f', 2)
                            .arg(declared, 0, 'f', 2)
                            .arg(cause.isEmpty() ? QString() : QStringLiteral("; ") + cause);
    }
    check.ok = check.problem.isEmpty();
    return check;
}
// A cut must hold the stretch asked for, within the tolerance, unless the
// source's picture ends first; then the pane says so. A source whose packets
// stop well short of the length it declares is damaged. Returns the problem,
// or sets endNote when the cut runs to the end of the source.
QString cutLengthProblem(const ProductionSegment& segment, const MediaInfo& source,
                         const MEncoderCut& cut, const SegmentCheck& check, OutputType type,
                         QString& endNote) {
    // The cut starts at its keyframe and holds what MEncoder was told to copy
    // from there: the marked stretch and its lead-in.
    const double start = cut.keyframe;
    const double asked = cut.length;
    const qint64 frames = check.videoFrames + check.emptyVideoFrames;
    const double frame = frames > 0 ? check.duration / double(frames) : 0.04;
    const double gop =
        check.videoKeyframes > 0 ? check.duration / double(check.videoKeyframes) : check.duration;
    CutTolerance tolerance = CutToleranceFor(frame, gop, type);
    tolerance.longer += cut.earlySlack;
    const QString got = QString::number(check.duration, 'f', 2);
    const double declared = source.duration;
    const double available = declared > 0 ? declared - start : asked;
    if (check.duration > std::min(asked, available) + tolerance.longer)
        return asked <= available
                   ? QStringLiteral("the cut holds %1 s, more than the %2 s asked for")
                         .arg(got, QString::number(asked, 'f', 2))
                   : QStringLiteral("the cut holds %1 s, more than the %2 s the source has from "
                                    "the start on; the source may be damaged")
                         .arg(got, QString::number(available, 'f', 2));
    if (check.duration >= asked - tolerance.shorter)
        return QString();

    // Short: find where the source's picture really ends.
    const PacketScan scan = ScanPackets(segment.path);
    double longest = 0;
    for (const StreamScan& stream : scan.streams)
        longest = std::max(longest, stream.duration);
    if (!scan.ok() || declared - longest > 0.25 + 0.01 * declared)
        return QStringLiteral("the cut holds %1 s of the %2 s asked for; the source holds only "
                              "%3 s of the %4 s it declares and may be damaged")
            .arg(got, QString::number(asked, 'f', 2), QString::number(longest, 'f', 2),
                 QString::number(declared, 'f', 2));
    // Sound may outlast the picture; the picture decides where a cut ends.
    const double sourceEnd = scan.videoDuration;
    if (start + asked <= sourceEnd + tolerance.shorter ||
        check.duration < sourceEnd - start - tolerance.toEnd)
        return QStringLiteral("the cut holds %1 s of the %2 s asked for")
            .arg(got, QString::number(asked, 'f', 2));
    endNote = QStringLiteral("Segment %1: the source ends %2 s before the marked end.")
                  .arg(check.number)
                  .arg(cut.end - sourceEnd, 0, 'f', 2);
    return QString();
}

// Containers MEncoder's copy cannot cut, found by what the file holds, whatever its name:
// in a transport stream it writes frames from elsewhere in the file with the sound off by a
// third of a second, and in an MPEG-2 program stream (a DVD's VOB) it cuts and joins short.
// Cut to Matroska parts and joined as MPEG-1 is, a VOB with AC-3 sound came out with 0.23 s
// of sound under 4.6 s of picture, and its seams with damaged pictures.
QString mencoderRefusal(const MediaInfo& source) {
    const QString codec = source.streams.value(source.videoStream).codec;
    if (source.format.contains(QLatin1String("mpegts")))
        return QStringLiteral("MEncoder cannot cut an MPEG transport stream; choose the "
                              "built-in engine to cut it.");
    if (source.format == QLatin1String("mpeg") && codec == QLatin1String("mpeg2video"))
        return QStringLiteral("MEncoder cannot cut an MPEG-2 program stream (a DVD's VOB) "
                              "exactly; choose the built-in engine to cut it.");
    return QString();
}

} // namespace

CommandLine SegmentCommand(const QString& encoder, const ProductionSegment& segment,
                           const QString& tempPath, bool libavformatDemuxer) {
    MEncoderCut cut;
    cut.seek = segment.start.seconds();
    cut.endpos = cut.libavformatEndpos = segment.duration.seconds();
    return SegmentCommand(encoder, segment.path, cut, tempPath, libavformatDemuxer);
}

CommandLine SegmentCommand(const QString& encoder, const QString& sourcePath,
                           const MEncoderCut& cut, const QString& tempPath,
                           bool libavformatDemuxer) {
    CommandLine command{
        encoder,
        {QStringLiteral("-noconfig"), QStringLiteral("all"), absolute(sourcePath),
         QStringLiteral("-ss"), FormatTimeCode(cut.seek, kEncoderSeparators),
         QStringLiteral("-endpos"),
         FormatDecimalSeconds(libavformatDemuxer ? cut.libavformatEndpos : cut.endpos,
                              kEncoderSeparators),
         QStringLiteral("-o"), absolute(tempPath), QStringLiteral("-ovc"), QStringLiteral("copy"),
         QStringLiteral("-oac"), QStringLiteral("copy"), QStringLiteral("-mc"), QStringLiteral("0"),
         QStringLiteral("-msglevel"), kMessageLevel}};
    if (libavformatDemuxer)
        command.arguments << QStringLiteral("-demuxer") << QStringLiteral("lavf");
    if (cut.matroskaPart)
        command.arguments << QStringLiteral("-of") << QStringLiteral("lavf")
                          << QStringLiteral("-lavfopts") << QStringLiteral("format=matroska");
    return command;
}

CommandLine JoinCommand(const QString& encoder, const QStringList& tempPaths, OutputType type,
                        const QString& outputPath) {
    CommandLine command{encoder, {QStringLiteral("-noconfig"), QStringLiteral("all")}};
    for (const QString& path : tempPaths)
        command.arguments.append(absolute(path));
    // Without "-mc 0" MEncoder drops and repeats pictures of an MPEG-1 join to follow its
    // sound (the last pictures of a part came out as 146, 151, 144, 147); each part
    // already holds its own sound in step.
    if (type == OutputType::Mpeg1)
        command.arguments << QStringLiteral("-of") << QStringLiteral("lavf")
                          << QStringLiteral("-mc") << QStringLiteral("0");
    command.arguments << QStringLiteral("-o") << absolute(outputPath) << QStringLiteral("-ovc")
                      << QStringLiteral("copy") << QStringLiteral("-oac") << QStringLiteral("copy")
                      << QStringLiteral("-msglevel") << kMessageLevel;
    return command;
}
CutTolerance CutToleranceFor(double frameSeconds, double gopSeconds, OutputType type) {
    // Rounding of the time codes and of the container's timestamps.
    constexpr double kRounding = 0.005;
    const double frame = std::max(frameSeconds, 0.0) + kRounding;
    const double gop = std::max(gopSeconds, frameSeconds);
    const double mpegGop = type == OutputType::Mpeg1 ? gop : 0.0;
    return {frame + mpegGop, frame + mpegGop, frame + 2 * mpegGop};
}

QString MEncoderEngine::refusal(const MediaInfo& source) const {
    return mencoderRefusal(source);
}

ProductionPlan MEncoderEngine::plan(const ProductionRequest& request,
                                    const QList<MediaInfo>& sources) const {
    return PlanMEncoderSegments(request, sources);
}

void MEncoderEngine::write(const ProductionRequest& request, const QList<MediaInfo>& sources,
                           const QString& outputPath, ProductionObserver& observer,
                           std::stop_token stop, EngineWrite& written) const {
    const qsizetype count = request.segments.size();
    const double totalRuns = double(count) + 1;
    const QString tempFolder =
        request.tempFolder.isEmpty() ? TemporaryFolder() : request.tempFolder;
    const OutputType type = OutputTypeFor(request.segments.first().path);
    const QString outputFolder = QFileInfo(outputPath).absolutePath();
    std::vector<TempFile>& temps = written.temporaries;
    const auto fail = [&](const QString& problem) { written.problem = problem; };
    const auto cancelled = [&] { written.cancelled = true; };

    double partsDuration = 0;
    double lastKeyframe = 0; // where the last cut starts in its source
    bool anyAudio = false;
    const std::chrono::milliseconds idleLimit = request.encoderIdleLimit;
    QStringList tempPaths;
    for (qsizetype i = 0; i < count; ++i) {
        const ProductionSegment& segment = request.segments[i];
        const int number = int(i) + 1;
        temps.push_back(NewSegmentTempFile(tempFolder));
        const MediaInfo& source = sources[i];
        const MEncoderCut cut = PlanMEncoderCut(segment, source);
        const CommandLine command = SegmentCommand(request.encoder, segment.path, cut,
                                                   temps.back().path(), cut.libavformatFirst);

        const LineEvent progress = progressReporter(observer, double(i), totalRuns, cut.length);
        EncoderRun run = runEncoder(command, progress, idleLimit, observer, stop);
        if (stop.stop_requested())
            return cancelled();
        SegmentCheck check = checkSegment(number, segment, source, run, temps.back().path());
        // In a program stream either demuxer may find nothing where the
        // other finds the frames: MEncoder's own seeks by an estimated byte
        // rate and misses the second half of variable-rate streams.
        if (!check.ok && check.videoFrames == 0 && encoderProblem(run).isEmpty() &&
            source.format == QLatin1String("mpeg")) {
            run = runEncoder(SegmentCommand(request.encoder, segment.path, cut, temps.back().path(),
                                            !cut.libavformatFirst),
                             progress, idleLimit, observer, stop);
            if (stop.stop_requested())
                return cancelled();
            check = checkSegment(number, segment, source, run, temps.back().path());
        }
        if (check.ok && cut.matroskaPart) {
            const QString cutPath = temps.back().path();
            temps.push_back(NewSegmentTempFile(tempFolder));
            if (const QString problem = CopyFromFirstKeyframe(cutPath, temps.back().path());
                !problem.isEmpty())
                return fail(QStringLiteral("Segment %1 of %2, %3: the cut could not be copied "
                                           "from its first keyframe (%4).")
                                .arg(number)
                                .arg(count)
                                .arg(DisplayPath(segment.path), problem));
            check = checkSegment(number, segment, source, run, temps.back().path());
        }
        QString endNote;
        if (check.ok) {
            check.problem = cutLengthProblem(segment, source, cut, check, type, endNote);
            if (check.problem.isEmpty())
                check.problem =
                    cutPicturesProblem(cut, check, temps.back().path(), !endNote.isEmpty());
            check.ok = check.problem.isEmpty();
        }
        written.segments.append(check);
        if (!check.ok)
            return fail(QStringLiteral("Segment %1 of %2, %3: %4.")
                            .arg(number)
                            .arg(count)
                            .arg(DisplayPath(segment.path), check.problem));
        written.plan.append(MEncoderSegmentPlan(number, cut));
        if (const QString note = written.plan.last().note; !note.isEmpty())
            observer.addLine(note);
        if (!endNote.isEmpty())
            observer.addLine(endNote);
        partsDuration += check.duration;
        lastKeyframe = cut.keyframe;
        anyAudio = anyAudio || check.hasAudio;
        tempPaths.append(temps.back().path());
        observer.progress(double(number) / totalRuns);
    }

    observer.addLine(QStringLiteral("Writing Output File, Please Wait..."));
    const EncoderRun run =
        runEncoder(JoinCommand(request.encoder, tempPaths, type, outputPath),
                   progressReporter(observer, double(count), totalRuns, partsDuration), idleLimit,
                   observer, stop);
    if (stop.stop_requested())
        return cancelled();
    if (const QString problem = encoderProblem(run); !problem.isEmpty())
        return fail(QStringLiteral("Joining failed: %1.").arg(problem));
    written.hasAudio = anyAudio;
    written.contentsProblem = [parts = written.segments, outputPath, outputFolder, type, count,
                               lastPath = request.segments.last().path,
                               lastOffset = sources.last().videoOffset, lastKeyframe] {
        // The join copies every picture of its parts; MPEG-1's muxer merges the first
        // packet of a part into the last of the one before.
        const OutputPictures pictures = ReadOutputPictures(outputPath);
        if (!pictures.error.isEmpty())
            return QStringLiteral("Joining failed: the output cannot be read (%1).")
                .arg(pictures.error);
        qint64 partsPictures = 0;
        for (const SegmentCheck& part : parts)
            partsPictures += part.videoFrames;
        const qint64 held = pictures.times.size();
        const qint64 merged = type == OutputType::Mpeg1 ? count - 1 : 0;
        if (held > partsPictures || held < partsPictures - merged) {
            const QString cause = fullDiskCause(outputFolder);
            return QStringLiteral("Joining failed: the output holds %1 pictures, its %2 "
                                  "parts %3%4.")
                .arg(held)
                .arg(count)
                .arg(partsPictures)
                .arg(cause.isEmpty() ? QString() : QStringLiteral("; ") + cause);
        }
        // MEncoder's MPEG-1 muxer gives its pictures decode times that repeat and skip
        // (it warns of its B-frames): only an AVI's times tell a frozen stretch.
        if (const QString frozen = type == OutputType::Mpeg1 ? QString() : FrozenStretch(pictures);
            !frozen.isEmpty())
            return QStringLiteral("Joining failed: %1.").arg(frozen);

        // Where each part begins in the output: after the pictures of the parts before it,
        // less those the MPEG-1 muxer merged at the seams between.
        const qint64 lost = partsPictures - held;
        // A program stream's cut begins with pictures that need the GOP before it, which no
        // decoder shows (the cut's check counts from its first keyframe too): the output
        // starts, for a player, at its first keyframe.
        double firstShown = 0;
        if (type == OutputType::Mpeg1) {
            const qint64 fromKeyframe = PicturesFromFirstKeyframe(outputPath);
            if (fromKeyframe > 0 && fromKeyframe <= held)
                firstShown = pictures.times[held - fromKeyframe];
        }
        QList<double> seams{firstShown};
        qint64 before = 0;
        for (qsizetype k = 0; k + 1 < parts.size(); ++k) {
            before += parts[k].videoFrames;
            const qint64 at = before - std::min<qint64>(k + 1, lost);
            if (at >= 0 && at < held)
                seams.append(pictures.times[at]);
        }
        // The last part holds its source's sound as far as that goes: one that stops before
        // the picture's end stops as early in the output. Each part's sound is copied in
        // whole sound frames, so it may end up to one frame before its picture.
        const int framesShortAtSeams = int(count) - 1;
        const auto soundStop = [&]() -> std::optional<double> {
            const SourceSoundEnd end = ReadSourceSoundEnd(lastPath, lastOffset);
            if (!end)
                return std::nullopt;
            return seams.last() + *end - lastKeyframe;
        };
        if (const QString problem =
                SoundReachProblem(pictures, pictures.pictureEnd, soundStop, framesShortAtSeams);
            !problem.isEmpty())
            return QStringLiteral("Joining failed: %1.").arg(problem);
        if (const QString problem = CheckSeamDecoding(outputPath, seams, firstShown);
            !problem.isEmpty())
            return QStringLiteral("Joining failed: %1.").arg(problem);
        return QString();
    };
}

} // namespace korvane
