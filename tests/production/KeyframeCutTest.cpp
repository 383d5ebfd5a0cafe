// Cuts aimed at the keyframe before the start mark, end to end: videos whose frames
// carry their own number, cut and joined by the real encoder, and the output decoded,
// so that every frame written is known by its number.
#include "ProduceFixtures.h"
#include "ProduceTestSupport.h"
#include "QtPrinters.h"
#include "media/KeyframeIndex.h"
#include "media/MediaProbe.h"
#include "production/Engine.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

namespace korvane {
namespace {

using test::Media;
using test::NumberedFormat;
using test::NumberedVideo;
using test::RecordingObserver;
using testing::Contains;
using testing::Not;
using Status = ProductionOutcome::Status;

struct SourceKind {
    const char* name;
    NumberedFormat format;
    int gop;
    double seconds; // room for a cut after the last keyframe, clear of the file's end
};

enum class Place {
    OnAKeyframe,         // the mark is a keyframe: nothing added
    AFrameAfter,         // one frame of lead-in
    MidGop,              // half a GOP of lead-in
    AfterTheLastKeyframe // with none after it before the end: used to write nothing
};

const char* PlaceName(Place place) {
    switch (place) {
    case Place::OnAKeyframe:
        return "on_a_keyframe";
    case Place::AFrameAfter:
        return "a_frame_after_one";
    case Place::MidGop:
        return "mid_gop";
    case Place::AfterTheLastKeyframe:
        return "after_the_last_keyframe";
    }
    return "?";
}

constexpr int kMarkedFrames = 10;

// One video of each kind for the whole program: made on first use.
const NumberedVideo& Video(const SourceKind& kind) {
    static std::map<std::string, NumberedVideo> made;
    const auto found = made.find(kind.name);
    if (found != made.end())
        return found->second;
    test::NumberedCoding coding;
    coding.gop = kind.gop;
    coding.sceneCuts = false;
    coding.aviSound = Media().audioCodec == QLatin1String("mp3") ? QStringLiteral("libmp3lame")
                                                                 : QStringLiteral("mp2");
    const QString path =
        Media().dir + QStringLiteral("/numbered-") + QString::fromUtf8(kind.name) +
        (kind.format == NumberedFormat::Mpeg1 ? QStringLiteral(".mpg") : QStringLiteral(".avi"));
    return made
        .emplace(kind.name, test::MakeNumberedVideo(path, kind.format, kind.seconds, {}, coding))
        .first->second;
}

class KeyframeCut : public testing::TestWithParam<std::tuple<SourceKind, Place>> {};

// Every marked frame is written, from the keyframe at or before the start mark on,
// the pane tells the lead-in, and the plan names the frames the output begins with.
TEST_P(KeyframeCut, WritesEveryMarkedFrameFromTheKeyframeBefore) {
    const auto& [kind, place] = GetParam();
    const NumberedVideo& video = Video(kind);
    ASSERT_FALSE(video.path.isEmpty());
    const KeyframeIndex index = ReadKeyframes(video.path);
    ASSERT_TRUE(index.ok()) << index.error.toStdString();
    ASSERT_GE(index.keyframes.size(), 3);
    const double frame = index.frameDuration;
    ASSERT_NEAR(frame, 0.04, 1e-9);
    // Keyframe times are on the file's clock, where the first picture may come after 0.
    const auto frameOf = [&](double seconds) {
        return int(std::lround((seconds - video.firstFrameTime) / frame));
    };
    const int second = frameOf(index.keyframes[1].time);
    const int third = frameOf(index.keyframes[2].time);
    // The last keyframe with a whole cut after it, clear of the file's end where the
    // encoder hangs until it is stopped (an MPEG-1 stream's very last frame may be one).
    const int frames = int(video.frames.size());
    qsizetype lastUsable = index.keyframes.size() - 1;
    while (lastUsable > 0 &&
           frameOf(index.keyframes[lastUsable].time) + 2 + kMarkedFrames + 4 > frames)
        --lastUsable;
    const int last = frameOf(index.keyframes[lastUsable].time);

    int start = 0, keyframe = 0;
    switch (place) {
    case Place::OnAKeyframe:
        start = keyframe = second;
        break;
    case Place::AFrameAfter:
        keyframe = second;
        start = second + 1;
        break;
    case Place::MidGop:
        keyframe = second;
        start = (second + third) / 2;
        break;
    case Place::AfterTheLastKeyframe:
        keyframe = last;
        start = last + 2;
        break;
    }
    const int count = kMarkedFrames;
    ASSERT_LE(start + count + 4, frames);
    SCOPED_TRACE(testing::Message()
                 << "frames " << start << " to " << start + count - 1 << ", keyframe " << keyframe);

    const test::TempDir folder;
    ProductionRequest request;
    request.encoder = Media().mencoder;
    // Marks, like the keyframes, are on the file's clock, where an MPEG program stream's
    // first picture comes a little after its sound.
    const double offset = video.firstFrameTime;
    request.segments = {{video.path, FileTime::fromSeconds(offset + start * frame),
                         FileTime::fromSeconds(count * frame)}};
    request.acceptedOutputPath = folder.file(QStringLiteral("cut.avi"));
    request.tempFolder = folder.path();

    const ProductionPlan plan = PlanProduction(request, ProductionEngine::MEncoder);
    ASSERT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
    ASSERT_EQ(plan.segments.size(), 1);
    const SegmentPlan& planned = plan.segments.first();
    EXPECT_EQ(frameOf(planned.firstFrameTime), keyframe);
    EXPECT_EQ(frameOf(planned.lastFrameTime), start + count - 1);
    EXPECT_NEAR(planned.leadIn, (start - keyframe) * frame, 0.0011); // time codes: 1 ms
    EXPECT_EQ(planned.exact, start == keyframe);
    EXPECT_EQ(planned.framesReencoded, 0);

    RecordingObserver observer;
    const ProductionOutcome outcome = Produce(request, observer);
    ASSERT_EQ(outcome.status, Status::Succeeded)
        << observer.lines.join(QStringLiteral(" | ")).toStdString();
    ASSERT_EQ(outcome.plan.size(), 1);
    EXPECT_EQ(outcome.plan.first().firstFrameTime, planned.firstFrameTime);
    EXPECT_EQ(outcome.plan.first().framesCopied, planned.framesCopied);
    const QString note = QStringLiteral("Segment 1: starts %1 s early, at a keyframe.")
                             .arg((start - keyframe) * frame, 0, 'f', 2);
    if (start > keyframe)
        EXPECT_THAT(observer.lines, Contains(note));
    else
        EXPECT_THAT(observer.lines.join(u'\n').toStdString(), Not(testing::HasSubstr("early")));

    const QList<int> shown = test::DecodedNumbers(outcome.output);
    ASSERT_FALSE(shown.isEmpty());
    const auto at = std::find(shown.begin(), shown.end(), start);
    ASSERT_NE(at, shown.end()) << testing::PrintToString(shown);
    // No damaged picture before the marked ones: the output begins at a keyframe.
    EXPECT_THAT(std::vector<int>(shown.begin(), at), Not(Contains(-1)))
        << testing::PrintToString(shown);

    if (kind.format == NumberedFormat::Mpeg1) {
        // MEncoder finds its place in a program stream by its bytes: it may begin a
        // keyframe earlier than aimed at, never later.
        EXPECT_LE(shown.first(), keyframe) << testing::PrintToString(shown);
        // Its MPEG muxer drops the B-frame after each keyframe but the first when it
        // joins (the cut holds it); every other marked frame is there, in order.
        QList<int> missing;
        for (int n = start; n < start + count; ++n)
            if (!shown.contains(n))
                missing.append(n);
        int keyframesInside = 0;
        for (const Keyframe& inside : index.keyframes)
            keyframesInside += frameOf(inside.time) > start && frameOf(inside.time) < start + count;
        EXPECT_LE(missing.size(), keyframesInside) << testing::PrintToString(shown);
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << testing::PrintToString(shown);
        return;
    }
    // The marked frames, all of them and in order, after the lead-in.
    ASSERT_GE(shown.end() - at, count) << testing::PrintToString(shown);
    for (int n = 0; n < count; ++n)
        ASSERT_EQ(at[n], start + n) << testing::PrintToString(shown);
    EXPECT_EQ(shown.first(), keyframe) << testing::PrintToString(shown);
    // Nothing past the end mark but, with B-frames, the reference picture the last
    // marked ones are decoded from.
    const Keyframe& used = index.keyframes[keyframe == last ? lastUsable : 1];
    const int reordered = int(std::lround((used.time - used.decodeTime) / frame));
    EXPECT_LE(shown.last(), start + count + reordered) << testing::PrintToString(shown);
    const PacketScan written = ScanPackets(outcome.output);
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    EXPECT_EQ(written.videoPackets, planned.framesCopied);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyframeCut,
    testing::Combine(testing::Values(SourceKind{"avi_gop25", NumberedFormat::Avi, 25, 5},
                                     SourceKind{"avi_gop50", NumberedFormat::Avi, 50, 5},
                                     SourceKind{"avi_bframes", NumberedFormat::AviBFrames, 25, 4.8},
                                     SourceKind{"mpeg1_gop15", NumberedFormat::Mpeg1, 15, 6.04}),
                     testing::Values(Place::OnAKeyframe, Place::AFrameAfter, Place::MidGop,
                                     Place::AfterTheLastKeyframe)),
    [](const testing::TestParamInfo<KeyframeCut::ParamType>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + PlaceName(std::get<1>(info.param));
    });

} // namespace
} // namespace korvane
