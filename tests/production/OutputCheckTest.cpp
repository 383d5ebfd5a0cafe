// The check of a written output against its plan: on pictures placed by hand, and on small
// files made by ffmpeg and damaged on purpose.

#include "production/OutputCheck.h"
#include "ProduceTestSupport.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/RunTool.h"
#include "support/TempDir.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

namespace korvane {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

constexpr double kFrame = 0.04;

// Pictures every frame from `from` (seconds) for `count` frames.
QList<double> Run(double from, int count) {
    QList<double> times;
    for (int i = 0; i < count; ++i)
        times.append(from + i * kFrame);
    return times;
}

SegmentPlan Planned(int number, qint64 pictures, double start, double sourceStart = 10) {
    SegmentPlan segment;
    segment.number = number;
    segment.pictures = pictures;
    segment.outputStart = start;
    segment.outputEnd = start + double(pictures) * kFrame;
    segment.firstFrameTime = sourceStart;
    segment.lastFrameTime = sourceStart + double(pictures - 1) * kFrame;
    return segment;
}

// Two segments of 3 s and 2 s at 25 frames a second, with one sound track of MP2 frames.
OutputPictures TwoSegments(const QList<double>& times, double soundEnd = 5.0) {
    OutputPictures output;
    output.times = times;
    output.pictureEnd = times.isEmpty() ? 0 : times.last() + kFrame;
    output.soundEnds = {soundEnd};
    output.soundFrames = {1152.0 / 44100};
    return output;
}

struct PlanCase {
    const char* name;
    QList<double> times;
    QList<SegmentPlan> plan;
    double soundEnd;
    SourceSoundEnd sourceSoundEnd; // of the last segment's source, on its own clock
    const char* problem;           // empty: the output is what was planned
};

class CompareWithPlanCase : public testing::TestWithParam<PlanCase> {};

TEST_P(CompareWithPlanCase, FindsWhatTheOutputLacks) {
    const PlanCase& c = GetParam();
    bool askedForSource = false;
    const QString problem = CompareWithPlan(TwoSegments(c.times, c.soundEnd), c.plan, [&] {
        askedForSource = true;
        return c.sourceSoundEnd;
    });
    if (std::string(c.problem).empty())
        EXPECT_THAT(problem.toStdString(), IsEmpty());
    else
        EXPECT_EQ(problem.toStdString(), c.problem);
    // The source is read only to excuse a short sound.
    if (c.soundEnd >= 5.0) {
        EXPECT_FALSE(askedForSource);
    }
}

SegmentPlan WithHole(SegmentPlan segment, double from, double to) {
    segment.holes.append({from, to});
    return segment;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareWithPlanCase,
    testing::Values(
        PlanCase{"as_planned",
                 Run(0, 75) + Run(3, 50),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 5.0,
                 std::nullopt,
                 ""},
        // Matroska's millisecond times and a jittering clock stay in place.
        PlanCase{"rounded_times",
                 {0.0, 0.033, 0.067, 0.1, 0.133, 0.167, 0.2},
                 {[] {
                     SegmentPlan one = Planned(1, 7, 0);
                     one.outputEnd = 0.2333;
                     return one;
                 }()},
                 0.2333,
                 std::nullopt,
                 ""},
        PlanCase{"short_of_pictures",
                 Run(0, 75) + Run(3, 20) + Run(3.88, 28),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 5.0,
                 std::nullopt,
                 "segment 2 should hold 50 pictures from 00:00:03.000, the output holds 48"},
        PlanCase{"pictures_before_the_first_segment",
                 Run(-0.08, 2) + Run(0, 75) + Run(3, 50),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 5.0,
                 std::nullopt,
                 "the output holds 2 pictures before segment 1 where none belong"},
        PlanCase{"a_late_start",
                 Run(0, 75) + Run(3.08, 50),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 5.08,
                 std::nullopt,
                 "segment 2 should begin at 00:00:03.000 in the output, its first picture is "
                 "at 00:00:03.080"},
        // As many pictures as planned, but half a second of one held on screen: the
        // pictures after it run on past the segment's end.
        PlanCase{"a_frozen_stretch",
                 Run(0, 75) + Run(3, 25) + Run(4.5, 25),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 5.5,
                 std::nullopt,
                 "segment 2 has no picture from 00:00:03.960 to 00:00:04.500 in the output: one "
                 "picture stays on screen for 0.54 s"},
        // The same stretch is missing from the source: it stays a hole.
        PlanCase{"a_hole_of_the_source",
                 Run(0, 75) + Run(3, 25) + Run(4.5, 25),
                 {Planned(1, 75, 0),
                  [] {
                      SegmentPlan two = WithHole(Planned(2, 50, 3), 11.0, 11.5);
                      two.outputEnd = 5.5;
                      return two;
                  }()},
                 5.5,
                 std::nullopt,
                 ""},
        // A rate that slows from 25 to 5 pictures a second: the one picture shown long at
        // the change is a hole the plan names, and the pictures after it are judged by their
        // own rate, not by the segment's usual one.
        PlanCase{"a_rate_that_slows",
                 Run(0, 75) + Run(3, 25) + QList<double>{4.0, 4.2, 4.4, 4.6, 4.8},
                 {Planned(1, 75, 0),
                  [] {
                      SegmentPlan two = WithHole(Planned(2, 30, 3), 11.04, 11.2);
                      two.outputEnd = 5.0;
                      return two;
                  }()},
                 5.0,
                 std::nullopt,
                 ""},
        PlanCase{"a_rate_that_slows_without_its_hole_in_the_plan",
                 Run(0, 75) + Run(3, 25) + QList<double>{4.0, 4.2, 4.4, 4.6, 4.8},
                 {Planned(1, 75, 0),
                  [] {
                      SegmentPlan two = Planned(2, 30, 3);
                      two.outputEnd = 5.0;
                      return two;
                  }()},
                 5.0,
                 std::nullopt,
                 "segment 2 has no picture from 00:00:04.000 to 00:00:04.200 in the output: one "
                 "picture stays on screen for 0.20 s"},
        PlanCase{"the_last_picture_frozen",
                 Run(0, 75) + Run(3, 30),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 5.0,
                 std::nullopt,
                 "segment 2 should hold 50 pictures from 00:00:03.000, the output holds 30"},
        // Within a sound frame and a half of the picture's end is at the end.
        PlanCase{"sound_a_frame_short",
                 Run(0, 75) + Run(3, 50),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 4.97,
                 30.0,
                 ""},
        PlanCase{"sound_short",
                 Run(0, 75) + Run(3, 50),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 4.8,
                 30.0,
                 "sound track 1 ends at 00:00:04.800, the picture at 00:00:05.000"},
        // The source's sound stops 0.2 s before its last marked picture: the output's too.
        PlanCase{"sound_short_as_in_the_source",
                 Run(0, 75) + Run(3, 50),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 4.8,
                 11.8,
                 ""},
        PlanCase{"sound_shorter_than_in_the_source",
                 Run(0, 75) + Run(3, 50),
                 {Planned(1, 75, 0), Planned(2, 50, 3)},
                 4.5,
                 11.8,
                 "sound track 1 ends at 00:00:04.500, the picture at 00:00:05.000"}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// A small video made by ffmpeg: MPEG-4 in AVI, 25 frames a second, a keyframe every 25.
QString MakeVideo(const test::TempDir& folder, const QString& name, const QStringList& extra) {
    const QString path = folder.file(name);
    QStringList arguments{"-v", "error", "-nostdin", "-y",
                          "-f", "lavfi", "-i",       "testsrc=size=160x120:rate=25",
                          "-t", "4"};
    arguments << extra << path;
    const test::ToolRun run = test::RunTool(QStringLiteral("ffmpeg"), arguments);
    EXPECT_TRUE(run.finished && run.exitCode == 0) << run.err.toStdString();
    return path;
}

// A file that lost frames 30 to 54 (a zeroed stretch, a dropped cluster) keeps the times of
// the frames it still has: it is short of pictures against a plan of the whole, and a plan
// that counts only what is left still finds the stretch where one picture stays on screen.
// MEncoder's outputs have no plan: the sound is measured against the picture's end, with a
// sound frame more for each seam (every part's sound is copied in whole frames).
TEST(OutputCheck, SoundReachWithoutAPlan) {
    const double frame = 1152.0 / 44100; // 26 ms
    struct Case {
        const char* name;
        double soundEnd;
        int extraFrames;
        std::optional<double> soundStop; // output clock
        bool ok;
    };
    const Case cases[] = {
        {"within a frame and a half", 5.0 - 1.4 * frame, 0, std::nullopt, true},
        {"two frames short", 5.0 - 2.0 * frame, 0, std::nullopt, false},
        {"two frames short after two seams", 5.0 - 2.0 * frame, 2, std::nullopt, true},
        {"four frames short after two seams", 5.0 - 4.0 * frame, 2, std::nullopt, false},
        {"the source's sound stops there", 4.0, 0, 4.0, true},
        {"shorter than the source's sound", 3.5, 0, 4.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputPictures output = TwoSegments(korvane::Run(0, 125), c.soundEnd);
        const QString problem = SoundReachProblem(
            output, 5.0, [&] { return c.soundStop; }, c.extraFrames);
        if (c.ok)
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        else
            EXPECT_THAT(problem.toStdString(), HasSubstr("sound track 1 ends at"));
    }
}

TEST(OutputCheck, AFileWithoutAStretchOfFramesFails) {
    const test::TempDir folder;
    const QString path = MakeVideo(folder, QStringLiteral("holed.mkv"),
                                   {"-vf", "select='not(between(n,30,54))'", "-fps_mode",
                                    "passthrough", "-c:v", "mpeg4", "-g", "25"});
    const OutputPictures pictures = ReadOutputPictures(path);
    ASSERT_THAT(pictures.error.toStdString(), IsEmpty());
    EXPECT_EQ(pictures.times.size(), 75);

    SegmentPlan whole = Planned(1, 100, 0);
    EXPECT_EQ(CheckOutput(path, {whole}, {}).toStdString(),
              "Joining failed: segment 1 should hold 100 pictures from 00:00:00.000, the output "
              "holds 75.");
    SegmentPlan left = Planned(1, 75, 0);
    left.outputEnd = 4.0;
    EXPECT_THAT(CheckOutput(path, {left}, {}).toStdString(),
                HasSubstr("segment 1 has no picture from 00:00:01.160 to 00:00:02.200"));
    // Where the source has that hole, the output may keep it.
    left.holes.append({10 + 1.2, 10 + 2.2});
    EXPECT_THAT(CheckOutput(path, {left}, {}).toStdString(), IsEmpty());
}

// Where the packet of the video stream that starts at `time` lies in the file, and its size.
std::pair<qint64, int> PacketAt(const QString& path, double time) {
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return {-1, 0};
    std::pair<qint64, int> found{-1, 0};
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        const AVStream* stream = context->streams[packet->stream_index];
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            std::abs(double(stamp) * av_q2d(stream->time_base) - time) < 0.001) {
            found = {packet->pos, packet->size};
            av_packet_unref(packet);
            break;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return found;
}

// The keyframe a seam starts with is damaged inside: its packet is still there and counts,
// but the pictures at the seam cannot be decoded from it.
TEST(OutputCheck, ADamagedPictureAtASeamFails) {
    const test::TempDir folder;
    const QString path =
        MakeVideo(folder, QStringLiteral("seam.avi"), {"-c:v", "mpeg4", "-g", "25"});
    SegmentPlan one = Planned(1, 50, 0);
    SegmentPlan two = Planned(2, 50, 2.0);
    ASSERT_THAT(CheckOutput(path, {one, two}, {}).toStdString(), IsEmpty());

    const auto [position, size] = PacketAt(path, 2.0);
    ASSERT_GT(position, 0);
    ASSERT_GT(size, 400);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Past the chunk header and the picture's own header: the picture's data.
    ASSERT_TRUE(file.seek(position + 8 + 40));
    ASSERT_EQ(file.write(QByteArray(size - 80, '\xff')), size - 80);
    file.close();

    EXPECT_THAT(ReadOutputPictures(path).times.size(), 100);
    EXPECT_THAT(CheckOutput(path, {one, two}, {}).toStdString(),
                HasSubstr("Joining failed: at the seam at 00:00:02.000 in the output, the "
                          "picture at 00:00:02."));
}

// Overwrites the data of a packet of `size` bytes at `position`, from `skip` bytes in to as
// many before its end.
void Damage(const QString& path, qint64 position, int size, int skip) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(position + skip));
    ASSERT_EQ(file.write(QByteArray(size - 2 * skip, '\xff')), size - 2 * skip);
}

// Seams a keyframe each, damaged at the third and the fourth: the third is told, however the
// seams are shared out to be decoded.
TEST(OutputCheck, TheFirstDamagedSeamIsTheOneTold) {
    const test::TempDir folder;
    const QString path =
        MakeVideo(folder, QStringLiteral("seams.avi"), {"-c:v", "mpeg4", "-g", "5"});
    const QList<SegmentPlan> plan{Planned(1, 25, 0), Planned(2, 25, 1.0), Planned(3, 25, 2.0),
                                  Planned(4, 25, 3.0)};
    ASSERT_THAT(CheckOutput(path, plan, {}).toStdString(), IsEmpty());
    for (const double seam : {2.0, 3.0}) {
        const auto [position, size] = PacketAt(path, seam);
        ASSERT_GT(size, 400);
        Damage(path, position + 8, size, 40);
    }
    EXPECT_THAT(CheckOutput(path, plan, {}).toStdString(),
                HasSubstr("Joining failed: at the seam at 00:00:02.000 in the output, the "
                          "picture at 00:00:02."));
}

// A picture of a file, as its decoder types it, and where its packet lies.
struct TypedPicture {
    double time = 0;
    AVPictureType type = AV_PICTURE_TYPE_NONE;
    qint64 position = -1;
    int size = 0;
};

// Every picture of a file whose packets carry presentation times, in the order shown.
std::vector<TypedPicture> TypedPictures(const QString& path) {
    std::vector<TypedPicture> pictures;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return pictures;
    avformat_find_stream_info(context, nullptr);
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec =
        video >= 0 ? avcodec_find_decoder(context->streams[video]->codecpar->codec_id) : nullptr;
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder && avcodec_parameters_to_context(decoder, context->streams[video]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0) {
        const AVRational base = context->streams[video]->time_base;
        std::map<int64_t, std::pair<qint64, int>> places; // by presentation time
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                const auto place = places.find(frame->pts);
                if (place != places.end())
                    pictures.push_back({double(frame->pts) * av_q2d(base), frame->pict_type,
                                        place->second.first, place->second.second});
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == video) {
                places[packet->pts] = {packet->pos, packet->size};
                avcodec_send_packet(decoder, packet);
                drain();
            }
            av_packet_unref(packet);
        }
        avcodec_send_packet(decoder, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&context);
    std::sort(pictures.begin(), pictures.end(),
              [](const TypedPicture& a, const TypedPicture& b) { return a.time < b.time; });
    return pictures;
}

struct DamageCase {
    const char* name;
    QStringList coding; // ffmpeg's options: B-frames that no picture refers to, one keyframe
    AVPictureType type; // of the picture damaged
    double before;      // the last of that type shown before this time is damaged
};

class DamagedBeforeASeam : public testing::TestWithParam<DamageCase> {};

// A seam at 3 s, 75 pictures after the file's one keyframe: pictures no other refers to and
// that are not among those around the seam need not be decoded, but a damaged one among
// those is found, and so is a damaged picture that those refer to, however far before.
TEST_P(DamagedBeforeASeam, IsFound) {
    const DamageCase& c = GetParam();
    const test::TempDir folder;
    const QString path = MakeVideo(folder, QStringLiteral("b.mkv"), c.coding);
    ASSERT_THAT(CheckSeamDecoding(path, {3.0}).toStdString(), IsEmpty());

    const std::vector<TypedPicture> pictures = TypedPictures(path);
    ASSERT_EQ(pictures.size(), 100u);
    EXPECT_EQ(std::count_if(pictures.begin(), pictures.end(),
                            [](const TypedPicture& p) { return p.type == AV_PICTURE_TYPE_I; }),
              1);
    const auto damaged = std::find_if(pictures.rbegin(), pictures.rend(), [&](const auto& p) {
        return p.type == c.type && p.time < c.before - 0.001;
    });
    ASSERT_NE(damaged, pictures.rend());
    ASSERT_GT(damaged->size, 60);
    Damage(path, damaged->position, damaged->size, damaged->size / 4);

    EXPECT_THAT(ReadOutputPictures(path).times.size(), 100);
    EXPECT_THAT(
        CheckSeamDecoding(path, {3.0}).toStdString(),
        testing::StartsWith("at the seam at 00:00:03.000 in the output, the picture at 00:00:"));
}

const QStringList kH264{"-c:v", "libx264", "-g",       "250",          "-sc_threshold",
                        "0",    "-bf",     "2",        "-x264-params", "b-adapt=0:b-pyramid=none",
                        "-qp",  "8",       "-pix_fmt", "yuv420p"};
const QStringList kMpeg4{"-c:v", "mpeg4", "-g", "250", "-bf", "2", "-q:v", "3"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedBeforeASeam,
    testing::Values(DamageCase{"h264_b_frame_at_the_seam", kH264, AV_PICTURE_TYPE_B, 3.0},
                    DamageCase{"h264_reference_long_before", kH264, AV_PICTURE_TYPE_P, 1.5},
                    DamageCase{"mpeg4_b_frame_at_the_seam", kMpeg4, AV_PICTURE_TYPE_B, 3.0},
                    DamageCase{"mpeg4_reference_long_before", kMpeg4, AV_PICTURE_TYPE_P, 1.5}),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// 10 s of Matroska (H.264, Opus) with one cluster in the middle overwritten with zeros, as
// a damaged download has it: about a second of pictures gone. Cut whole by the built-in
// engine, the output must not pass for the whole second: either the production fails
// naming the segment and what it lacks, or its plan knows the hole and the output has it.
TEST(OutputCheck, AMatroskaFileWithAZeroedClusterIsNotPassedAsWhole) {
    const test::TempDir folder;
    const QString path = folder.file(QStringLiteral("zeroed.mkv"));
    const test::ToolRun made = test::RunTool(
        QStringLiteral("ffmpeg"),
        {"-v",       "error",    "-nostdin", "-y",
         "-f",       "lavfi",    "-i",       "testsrc2=size=160x120:rate=25:duration=10",
         "-f",       "lavfi",    "-i",       "sine=frequency=440:sample_rate=44100:duration=10",
         "-g",       "12",       "-c:v",     "libx264",
         "-preset",  "veryfast", "-bf",      "2",
         "-pix_fmt", "yuv420p",  "-c:a",     "libopus",
         path});
    ASSERT_TRUE(made.finished && made.exitCode == 0) << made.err.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray cluster("\x1F\x43\xB6\x75", 4);
    const qsizetype middle = bytes.indexOf(cluster, bytes.size() / 2);
    const qsizetype next = bytes.indexOf(cluster, middle + 4);
    ASSERT_GT(middle, 0);
    ASSERT_GT(next, middle);
    std::fill(bytes.begin() + middle, bytes.begin() + next, '\0');
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    ProductionRequest request;
    request.engine = ProductionEngine::Builtin;
    request.acceptedOutputPath = folder.file(QStringLiteral("out.mkv"));
    request.tempFolder = folder.path();
    request.segments = {{path, FileTime::fromSeconds(0), FileTime::fromSeconds(10)}};
    test::RecordingObserver recorder;
    const ProductionOutcome outcome = Produce(request, recorder);
    if (outcome.status == ProductionOutcome::Status::Succeeded) {
        // Only with the hole in the plan, and then in the output too.
        ASSERT_EQ(outcome.plan.size(), 1);
        EXPECT_THAT(outcome.plan[0].holes, testing::Not(IsEmpty()));
        EXPECT_EQ(ReadOutputPictures(outcome.output).times.size(), outcome.plan[0].pictures);
        return;
    }
    ASSERT_EQ(outcome.status, ProductionOutcome::Status::Failed)
        << recorder.lines.join(u'\n').toStdString();
    EXPECT_THAT(outcome.problem.toStdString(),
                testing::MatchesRegex("Joining failed: segment 1 (has no picture from "
                                      "00:00:0[4-6].* in the output: one picture stays on "
                                      "screen for .* s|should hold .* pictures .*)\\."));
    EXPECT_FALSE(QFile::exists(request.acceptedOutputPath));
}

} // namespace
} // namespace korvane

#include "support/NumberedVideos.h"

namespace korvane {
namespace {

struct AwkwardSource {
    const char* name;
    test::NumberedFormat format;
    const char* extension;
    const char* rate;
    const char* timing; // milliseconds of frame N; empty: the rate's
    QList<int> dropped;
    int rotation;
};

class GoodOutputs : public testing::TestWithParam<AwkwardSource> {};

// Files as people have them, cut in two by the built-in engine: the check passes what the
// engine wrote right (the engine's own table decodes it frame by frame).
TEST_P(GoodOutputs, PassTheCheck) {
    const AwkwardSource& source = GetParam();
    const test::TempDir folder;
    test::NumberedCoding coding;
    coding.gop = 25;
    coding.frameRate = QString::fromUtf8(source.rate);
    coding.timing = QString::fromUtf8(source.timing);
    coding.rotation = source.rotation;
    const test::NumberedVideo video = test::MakeNumberedVideo(
        folder.file(QStringLiteral("source.") + QString::fromUtf8(source.extension)), source.format,
        5, source.dropped, coding);
    ASSERT_FALSE(video.path.isEmpty());
    ProductionRequest request;
    request.engine = ProductionEngine::Builtin;
    request.acceptedOutputPath =
        folder.file(QStringLiteral("out.") + QString::fromUtf8(source.extension));
    request.tempFolder = folder.path();
    request.segments = {{video.path, FileTime::fromSeconds(0.7), FileTime::fromSeconds(1.5)},
                        {video.path, FileTime::fromSeconds(2.9), FileTime::fromSeconds(1.6)}};
    test::RecordingObserver recorder;
    const ProductionOutcome outcome = Produce(request, recorder);
    ASSERT_EQ(outcome.status, ProductionOutcome::Status::Succeeded)
        << recorder.lines.join(u'\n').toStdString();
    EXPECT_THAT(CheckOutput(outcome.output, outcome.plan, {}).toStdString(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodOutputs,
    testing::Values(
        AwkwardSource{"avi_with_sound", test::NumberedFormat::Avi, "avi", "25", "", {}, 0},
        AwkwardSource{
            "mp4_ntsc", test::NumberedFormat::Mp4H264OpenGop, "mp4", "30000/1001", "", {}, 0},
        // A phone's: 25 a second, then 50, then 25, a few milliseconds off, frames dropped.
        AwkwardSource{"mp4_variable", test::NumberedFormat::Mp4H264OpenGop, "mp4", "25",
                      "if(lt(N,50),40*N,if(lt(N,80),2000+20*(N-50),2600+40*(N-80)))+mod(N*7,11)",
                      QList<int>{47, 63, 64, 90}, 0},
        AwkwardSource{"mov_turned", test::NumberedFormat::Mp4H264, "mov", "25", "", {}, 90},
        // The picture starts after the sound.
        AwkwardSource{"mpeg1_late_picture", test::NumberedFormat::Mpeg1, "mpg", "25", "", {}, 0},
        AwkwardSource{"vob", test::NumberedFormat::Mpeg2, "vob", "25", "", {}, 0},
        AwkwardSource{"ts", test::NumberedFormat::TsH264, "ts", "25", "", {}, 0}),
    [](const testing::TestParamInfo<AwkwardSource>& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane
