#pragma once

// Re-encoding the pictures at a cut: libx264/libx265 and the other encoders libavcodec has,
// set up to match the source.

#include "production/builtin/Joiner.h"
#include "production/builtin/Source.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace korvane::builtin {

// Codecs whose cut frames the engine re-encodes to match the source.
bool canReencode(const Source& source);

bool intraOnly(AVCodecID codec);

// The B-frames libx264 is allowed for a stretch of a source whose pictures count their
// order in 2^log2MaxPocLsb (it makes none: every picture after the first is a P-frame).
// The stretch's own counts are renumbered to end just before the copied recovery point
// after it, which needs a range at least as wide as the source's; the B-frames allowed
// widen it, and each costs a picture held in the encoder. As few as give that range, or
// libx264's widest, 2^7.
int X264BframesFor(int log2MaxPocLsb);
int X264BframesFor(const Source& source);

// Encodes pictures as they come as a closed stretch that starts with a keyframe, in the
// source's codec and form, and writes each one's packet at the output time it was given
// with it. Only the encoder's own few frames of delay are held.
class StretchEncoder {
public:
    // Empty problem() when the encoder is open.
    StretchEncoder(const Source& source, const AVCodecContext* decoder, Joiner& joiner);
    ~StretchEncoder();
    StretchEncoder(const StretchEncoder&) = delete;
    StretchEncoder& operator=(const StretchEncoder&) = delete;

    const QString& problem() const { return problem_; }

    // The stretch's own SPS and PPS travel in its first packet under an id the source's
    // do not use, so that both stay known to a decoder and the copied pictures after the
    // stretch find theirs unchanged (an MP4's or Matroska file's global parameter sets are
    // the source's). Same profile, level at most the source's, same pixel format, aspect
    // and colour description; no B-frames (a stretch is short, and baseline has none).
    // False when an option could not be set (out of memory).
    static bool setUpX264(const Source& source, AVCodecContext* context, AVDictionary** options,
                          bool ordered);

    // The stretch's VPS, SPS and PPS travel with its IDR picture under the source's ids (an
    // IDR picture may change them), and the source's go back before the first copied
    // picture after it, an IRAP picture that starts a sequence of its own again.
    static bool setUpX265(const Source& source, AVCodecContext* context, AVDictionary** options);

    // Whether the copied pictures after the recovery point `next` find the references they
    // release, once a stretch of `pictures` pictures (H.264 with ordered pictures) comes
    // before it. In the source, the first pictures after an open GOP's recovery point
    // release the references before it by frame number. Of a stretch a decoder holds only
    // its last picture (one reference), and fills a jump in frame numbers up to the
    // recovery point's with pictures of those numbers: where the stretch's last number and
    // the recovery point's lie closer than the source's references, the releases fail
    // ("mmco: unref short failure") and a strict decoder loses a picture.
    static bool leavesReferencesFor(int64_t pictures, const RecoveryPoint& next);

    // A picture shown from pts for duration (the output's ticks). next: for the stretch's
    // last picture, the copied recovery point after it.
    QString add(const FramePtr& picture, int64_t pts, int64_t duration,
                const std::optional<RecoveryPoint>& next = {});

    // next: the copied picture that follows the stretch, if any.
    QString finish(Source& source, const AVPacket* next);

private:
    // A decoder places a recovery point that is not an IDR picture after the pictures
    // before it by its pic_order_cnt_lsb, compared with that of the last one before it (and
    // the libavcodec decoder shows pictures by those counts). The stretch's counts are
    // renumbered to end just before the recovery point's, one apart, so that it follows
    // them as in the source. Left as they are, a decoder would show the recovery point
    // among them: a problem instead.
    QString placeBefore(const h264::Sps& next, int nextLsb);

    // The frame number of a stretch's last picture, of `pictures` pictures before the
    // recovery point `next` (see add: it may restart at 0).
    static int lastFrameNum(int64_t pictures, const RecoveryPoint& next);

    // libx264 numbers the frames of a stretch (one reference, no B-pyramid) in 4 bits.
    static constexpr int kLog2FrameNums = 4;

    // The encoder runs on a thread of its own, so that the source's next pictures are
    // decoded while it codes the ones before: add() queues a picture (waiting while a
    // few are queued, which the decoder would otherwise have to replace), and the packets
    // it made come back to this thread, which alone writes to the joiner.
    void startEncoding();
    void encodeQueued();
    void stopEncoding();

    // Writes or holds the packets the encoder has made so far.
    QString drain();

    // An IDR picture of the stretch with its parameter sets in front.
    bool withHeaders(PacketPtr& packet);

    // Where a picture goes in the output.
    struct Placed {
        int64_t pts;
        int64_t duration;
    };
    struct Held {
        PacketPtr packet;
        Placed placed;
        bool key;
    };

    Joiner& joiner_;
    std::map<int64_t, Placed> placed_; // by the encoder's count
    CodecContextPtr context_;
    int64_t count_ = 0;
    int nalLength_ = -1;
    // H.264 whose pictures count their order: the stretch does so too, in P-frames only.
    bool ordered_ = false;
    std::optional<h264::Sps> own_; // the stretch's SPS, when ordered
    QByteArray headers_;           // its SPS and PPS, when ordered
    std::vector<Held> held_;
    QString problem_;

    // Shared with the encoding thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<FramePtr> queued_; // pictures to encode; a null one ends the stretch
    std::vector<PacketPtr> made_;
    QString encoderProblem_;
    bool ended_ = false; // the encoder has given its last packet, or failed
    std::thread thread_;
};

} // namespace korvane::builtin
