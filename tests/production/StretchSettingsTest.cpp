// The settings the stretch encoder derives for libx264, checked against what libx264
// itself writes with them.

#include "production/LibavHandles.h"
#include "production/builtin/H264Headers.h"
#include "production/builtin/NalUnits.h"
#include "production/builtin/StretchEncoder.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace korvane::test {
namespace {

// The SPS libx264 writes when allowed `bframes` B-frames, without a pyramid, as a stretch
// is encoded; nothing when libx264 is not there.
std::optional<h264::Sps> x264SpsWith(int bframes) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return std::nullopt;
    libav::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return std::nullopt;
    context->width = 64;
    context->height = 64;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = {1, 25};
    context->max_b_frames = bframes;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    const QByteArray params =
        QStringLiteral("bframes=%1:b-pyramid=none:rc-lookahead=0:b-adapt=0:log-level=error")
            .arg(bframes)
            .toLatin1();
    av_dict_set(&options, "x264-params", params.constData(), 0);
    av_dict_set(&options, "qp", "14", 0);
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return std::nullopt;
    for (const QByteArrayView nal :
         builtin::splitNals(context->extradata, context->extradata_size, 0)) {
        if (h264::NalType(nal) == 7)
            return h264::ParseSps(nal);
    }
    return std::nullopt;
}

// A stretch's pictures are renumbered to end just before the copied recovery point after
// it, which takes a counting range at least as wide as the source's; each B-frame allowed
// for that is a picture libx264 holds, so no more than needed. Sources count in 2^4 to 2^8
// (libx264's own defaults: 2^6); past 2^7 libx264 counts no wider.
TEST(StretchSettings, X264BframesGiveTheSourcesCountingRange) {
    if (!avcodec_find_encoder_by_name("libx264"))
        GTEST_SKIP() << "libx264 is not available";
    for (const int sourceLog2 : {4, 5, 6, 7, 8}) {
        SCOPED_TRACE(sourceLog2);
        const int bframes = builtin::X264BframesFor(sourceLog2);
        const std::optional<h264::Sps> sps = x264SpsWith(bframes);
        ASSERT_TRUE(sps);
        EXPECT_EQ(sps->pocType, 0);
        EXPECT_GE(sps->log2MaxPocLsb, std::min(sourceLog2, 7));
        if (bframes > 1) {
            const std::optional<h264::Sps> fewer = x264SpsWith(bframes - 1);
            ASSERT_TRUE(fewer);
            EXPECT_LT(fewer->log2MaxPocLsb, std::min(sourceLog2, 7)) << "more B-frames than needed";
        }
    }
}

} // namespace
} // namespace korvane::test
