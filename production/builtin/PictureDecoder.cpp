#include "production/builtin/PictureDecoder.h"

#include "production/builtin/Cores.h"

#include <stdexcept>

namespace korvane::builtin {

PictureDecoder::PictureDecoder(const Source& source) {
    const AVCodec* codec = avcodec_find_decoder(source.codec());
    if (!codec)
        throw std::runtime_error(QStringLiteral("No decoder for %1")
                                     .arg(avcodec_get_name(source.codec()))
                                     .toStdString());
    context_.reset(avcodec_alloc_context3(codec));
    if (!context_ || avcodec_parameters_to_context(context_.get(), source.video->codecpar) < 0)
        throw std::runtime_error("Out of memory");
    context_->pkt_timebase = source.video->time_base;
    // Decoding the pictures around an H.264 cut is most of the engine's work there: a
    // thread per core, in frames (not libavcodec's default of one more, which holds
    // another set of pictures for no speed). Pictures then come out a few packets late,
    // which settled() and finish() wait for. The MPEG decoders stay on one thread: they
    // are cheap, and with frame threads an AVI's MPEG-4 pictures come back under the
    // wrong packet.
    // Around an HEVC cut libx265 does more of the work than the decoder, and codes each
    // picture on every core: there the decoder's threads share a picture's rows instead of
    // holding a set of pictures per frame thread, 12 MiB less at 1080p in the same time.
    // (Rows in wavefronts, as libx265 writes them; a stream without is decoded on one
    // thread, some 5 % slower for a 1080p cut.)
    const bool heavy = source.codec() == AV_CODEC_ID_H264 || source.codec() == AV_CODEC_ID_HEVC;
    context_->thread_count = heavy ? CoresAvailable() : 1;
    context_->thread_type =
        source.codec() == AV_CODEC_ID_HEVC ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The H.264 decoder counts a picture after a non-IDR recovery point as sound only once
    // it has shown the recovery point while decoding on; those it still holds back when it
    // is drained are dropped, though they are whole. A stretch that ends just after such a
    // keyframe (its last GOP decoded from there alone) needs them: the decoder shows every
    // picture, and receive() judges them as it would have.
    if (source.codec() == AV_CODEC_ID_H264) {
        context_->flags |= AV_CODEC_FLAG_OUTPUT_CORRUPT;
        judgesRecovery_ = true;
    }
    if (avcodec_open2(context_.get(), codec, nullptr) < 0)
        throw std::runtime_error("Cannot open the decoder");
}

void PictureDecoder::restart() {
    avcodec_flush_buffers(context_.get());
    slots_.clear();
    pictures_.clear();
    lost_.clear();
    recovered_ = false;
    keepFrom_ = INT64_MIN;
    shownUpTo_ = INT64_MIN;
}

void PictureDecoder::resume(int64_t slot) {
    slots_.clear();
    shownUpTo_ = slot - 1;
}

void PictureDecoder::feed(const VideoPacket& video) {
    ++fed_;
    slots_[video.sequence] = video.slot;
    PacketPtr packet = libav::RefPacket(video.packet.get());
    if (!packet)
        throw std::runtime_error("Out of memory");
    packet->pos = video.sequence; // comes back as the picture's pkt_pos
    // A damaged packet or one whose references are missing (the B-frames of an open
    // GOP at a seek point) only loses its own picture.
    while (avcodec_send_packet(context_.get(), packet.get()) == AVERROR(EAGAIN))
        receive();
    receive();
}

void PictureDecoder::finish() {
    if (const int rc = avcodec_send_packet(context_.get(), nullptr); rc < 0)
        throw std::runtime_error(libav::ErrorText(rc).toStdString());
    receive();
    avcodec_flush_buffers(context_.get());
    recovered_ = false;
    shownUpTo_ = INT64_MAX;
}

FramePtr PictureDecoder::pictureAt(int64_t slot) const {
    auto found = pictures_.upper_bound(slot);
    if (found == pictures_.begin())
        return nullptr;
    return std::prev(found)->second;
}

std::optional<PictureDecoder::Loss> PictureDecoder::lossOf(int64_t slot) const {
    const auto found = lost_.find(slot);
    return found != lost_.end() ? std::optional(found->second) : std::nullopt;
}

FramePtr PictureDecoder::pictureOf(int64_t slot) const {
    const auto found = pictures_.find(slot);
    return found != pictures_.end() ? found->second : nullptr;
}

void PictureDecoder::forgetBefore(int64_t slot) {
    keepFrom_ = slot;
    prune();
}

void PictureDecoder::receive() {
    for (;;) {
        std::unique_ptr<AVFrame, libav::FrameFree> frame(av_frame_alloc());
        if (!frame)
            throw std::runtime_error("Out of memory");
        if (avcodec_receive_frame(context_.get(), frame.get()) < 0)
            return;
        const auto slot = slots_.find(frame->pkt_pos);
        if (slot == slots_.end())
            continue;
        // Pictures are shown in order: after a flush, those before the first that decoding
        // can start at (an IDR picture, a recovery point, an I picture) may refer to
        // pictures it was not given, and every later one is sound.
        const bool startsDecoding = frame->key_frame || frame->pict_type == AV_PICTURE_TYPE_I;
        std::optional<Loss> loss;
        if (frame->decode_error_flags)
            loss = Loss::Damaged;
        else if ((frame->flags & AV_FRAME_FLAG_CORRUPT) ||
                 (judgesRecovery_ && !recovered_ && !startsDecoding))
            loss = Loss::MissingReferences;
        if (loss) {
            lost_[slot->second] = *loss;
            slots_.erase(slot);
            continue;
        }
        lost_.erase(slot->second);
        recovered_ = true;
        shownUpTo_ = std::max(shownUpTo_, slot->second);
        pictures_[slot->second] = FramePtr(frame.release(), libav::FrameFree{});
        slots_.erase(slot);
        prune();
    }
}

void PictureDecoder::prune() {
    auto keep = pictures_.upper_bound(keepFrom_);
    if (keep != pictures_.begin())
        --keep;
    pictures_.erase(pictures_.begin(), keep);
    lost_.erase(lost_.begin(), lost_.lower_bound(keepFrom_));
}

} // namespace korvane::builtin
