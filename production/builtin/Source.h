#pragma once

// A source opened for cutting, and what a segment's marks mean in its frames.

#include "media/LibavInput.h"
#include "media/PictureType.h"
#include "production/EnginePlans.h"
#include "production/LibavHandles.h"
#include "production/Production.h"
#include "production/builtin/H264Headers.h"
#include "production/builtin/OtherStreams.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace korvane::builtin {

using libav::CodecContextPtr;
using libav::FramePtr;
using libav::PacketPtr;
using libav::Picture;

// The marks' rounding, and a hair for binary rounding.
inline constexpr double kMarkTolerance = kMarkRounding + 1e-6;

// Pictures' times as resolving marks read them, with the stretches of slots read whole: a
// plan of many short segments reads each stretch once for all the marks in it.
class KnownPictures {
public:
    // A read's pictures (slot -> time), every one from slot `from` to slot `to`.
    void add(const std::map<int64_t, int64_t>& seen, int64_t from, int64_t to);
    // The pictures from slot `from` to `to` and the first after `to`, where one read or
    // overlapping reads held them all; nothing otherwise.
    std::optional<std::map<int64_t, int64_t>> between(int64_t from, int64_t to) const;

private:
    std::map<int64_t, int64_t> times_;
    std::map<int64_t, int64_t> stretches_; // first slot -> last slot
};

struct Source {
    QString path;
    libav::Opened opened;
    AVFormatContext* context = nullptr;
    AVStream* video = nullptr;
    std::vector<AVStream*> audio; // in the file's order
    // The subtitle tracks the output keeps, in the file's order, and their own reader.
    std::vector<AVStream*> subtitles;
    std::shared_ptr<libav::SubtitleReader> subtitleReader;
    // The grid slots count on: the rate the file declares, or a whole multiple of it where
    // its pictures come faster somewhere (a rate that really changes), so that every
    // picture has a slot of its own. frameSeconds is a slot; a picture keeps its own time
    // and lasts until the next one.
    AVRational frameRate{0, 1};
    double frameSeconds = 0;
    AVRational declaredRate{0, 1}; // as the file says (what another file must match)
    // A frame at the declared rate: how long a picture with none after it lasts.
    double declaredFrameSeconds = 0;
    int64_t videoStart = 0;     // the first frame's timestamp
    double fileStart = 0;       // seconds: the marks' zero on the container's clock
    double videoOffset = 0;     // seconds from the marks' zero to the first frame
    int64_t declaredFrames = 0; // as many as the file claims to hold when opened
    bool bFrames = false;
    // The container's times count frames in decode order (an AVI) instead of telling
    // when each is shown.
    bool decodeOrderStamps = false;
    // An MPEG program stream (VOB, MPEG-1/2 .mpg): stamps only the pictures that begin one of
    // its packets, which after a seek libavformat may give to the wrong ones (see GroupReader).
    bool programStream = false;
    // The order pictures are shown in comes from their timestamps alone: codecs whose
    // B-frames may be references (H.264, HEVC) or that have none (VP8/9), in containers that
    // stamp every picture.
    bool byPts = false;
    int reorder = 0;    // pictures a decoder holds back before showing them
    int nalLength = -1; // H.264/HEVC: 0 for start codes, else the size of a NAL's length
    // H.264: the SPS and PPS of its extradata; HEVC: its VPS, SPS and PPS.
    std::vector<QByteArray> parameterSets;
    std::map<int, h264::Sps> sps; // H.264: the extradata's SPS by id
    std::map<int, int> ppsSps;    // H.264: PPS id -> SPS id
    bool fieldPictures = false;   // H.264: pictures of one field each seen (PAFF)
    QByteArray headers; // the codec's parameter headers, for a copied keyframe without them
    QString problem;
    KnownPictures known;
    // What reading teaches as it goes (the headers, the parameter sets) as it stood once
    // the file was opened: a segment that shares the opening of the one before starts
    // from it, as if the file had been opened for it alone.
    struct Learned {
        QByteArray headers;
        std::map<int, h264::Sps> sps;
        std::map<int, int> ppsSps;
    } learnedAtOpen;
    void forgetLearned();

    // Slots and ticks of the video stream convert exactly: a frame of 30000/1001 is 33.367
    // Matroska milliseconds, not 33, which would drift a frame every 3 s.
    int64_t slotOf(int64_t timestamp) const;
    int64_t ticksOfSlot(int64_t slot) const;
    // A picture's own time on the stream's clock, where the grid gives none.
    int64_t timestampOfSlot(int64_t slot) const { return videoStart + ticksOfSlot(slot); }
    double timeOfSlot(int64_t slot) const { return videoOffset + double(slot) * frameSeconds; }
    // A timestamp of the video stream on the marks' clock, in seconds.
    double timeOfTimestamp(int64_t timestamp) const;
    int64_t perFrame() const { return int64_t(video->time_base.num) * frameRate.num; }
    int64_t perTick() const { return int64_t(video->time_base.den) * frameRate.den; }
    // A frame in the video stream's ticks (rounded).
    int64_t frameTicks() const { return std::max<int64_t>(1, ticksOfSlot(1)); }
    // A frame at the declared rate in the video stream's ticks (rounded).
    int64_t declaredFrameTicks() const {
        return std::max<int64_t>(
            1, av_rescale_q_rnd(1, av_inv_q(declaredRate), video->time_base, AV_ROUND_NEAR_INF));
    }
    AVCodecID codec() const { return video->codecpar->codec_id; }
    // The sound track a stream is, or -1.
    int trackOf(int streamIndex) const;
};

// An H.264 picture no other picture refers to: every slice of it has nal_ref_idc 0.
bool disposableH264(const Source& source, const AVPacket* packet);

// An H.264 keyframe that is not an IDR picture, in a stream whose pictures count their
// order (POC type 0) and may be reordered: a decoder places it after what came before by
// its pic_order_cnt_lsb alone, and goes on from the frame_num before it.
struct RecoveryPoint {
    h264::Sps sps;
    int pocLsb = 0;
    int frameNum = 0;
};
std::optional<RecoveryPoint> orderedRecoveryPoint(Source& source, const AVPacket* packet);

Source openSource(const QString& path);

// What a segment's marks mean in frames of its source.
struct Marks {
    int64_t firstSlot = 0; // the frame on screen at the start mark
    int64_t lastSlot = 0;  // the frame on screen just before the end mark
    double start = 0;      // the marks, in seconds
    double end = 0;
};

// A source's frame clock: where its first frame lies from the marks' zero, and a frame.
struct FrameClock {
    double videoOffset = 0;
    double frameSeconds = 0;
};

Marks marksOf(const ProductionSegment& segment, const FrameClock& clock);

Marks marksOf(const ProductionSegment& segment, const Source& source);

} // namespace korvane::builtin
