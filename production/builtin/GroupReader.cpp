#include "production/builtin/GroupReader.h"

#include "media/KeyframeIndex.h"
#include "production/builtin/MpegHeaders.h"
#include "production/builtin/NalUnits.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace korvane::builtin {

GroupReader::GroupReader(Source& source, std::function<void(PacketPtr)> onAudio)
    : source_(source), onAudio_(std::move(onAudio)) {
    // MPEG-4 part 2 may pack a B-frame into the packet of the picture before it, with
    // an empty placeholder where it is shown; unpacked, every packet is one picture
    // again (the filter passes other streams through unchanged).
    if (source.codec() == AV_CODEC_ID_MPEG4) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
        AVBSFContext* context = nullptr;
        if (!filter || av_bsf_alloc(filter, &context) < 0)
            throw std::runtime_error("Out of memory");
        unpacker_.reset(context);
        if (avcodec_parameters_copy(context->par_in, source.video->codecpar) < 0)
            throw std::runtime_error("Out of memory");
        context->time_base_in = source.video->time_base;
        if (const int rc = av_bsf_init(context); rc < 0)
            throw std::runtime_error(libav::ErrorText(rc).toStdString());
    }
}

void GroupReader::seekTo(int64_t slot) {
    current_.reset();
    seeded_ = false;
    unpacked_.clear();
    if (unpacker_)
        av_bsf_flush(unpacker_.get());
    keyframesToPass_ = 0;
    bool done = false;
    // In a program stream a picture's times come from the packet of the stream it begins
    // in; after a seek lands inside one, libavformat gives the first pictures read the
    // times of later ones (a keyframe those of the picture three frames on), and the
    // pictures land in the wrong frames. From the keyframe after they are right again:
    // reading lands a GOP or so earlier and starts there.
    constexpr double kProgramStreamLead = 1.5; // seconds, longer than such a GOP
    if (slot > 0) {
        int64_t target = source_.timestampOfSlot(slot);
        if (source_.programStream)
            target -= int64_t(std::llround(kProgramStreamLead / av_q2d(source_.video->time_base)));
        done =
            av_seek_frame(source_.context, source_.video->index, target, AVSEEK_FLAG_BACKWARD) >= 0;
        keyframesToPass_ = done && source_.programStream ? 1 : 0;
    }
    if (!done)
        done = avformat_seek_file(source_.context, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0;
    if (!done && av_seek_frame(source_.context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        throw std::runtime_error("the file cannot be read again from a keyframe");
}

std::optional<Group> GroupReader::next() {
    for (;;) {
        if (!unpacked_.empty()) {
            PacketPtr packet = std::move(unpacked_.front());
            unpacked_.pop_front();
            if (std::optional<Group> done = take(std::move(packet)))
                return done;
            continue;
        }
        PacketPtr packet = libav::NewPacket();
        if (!packet)
            throw std::runtime_error("Out of memory");
        const int rc = av_read_frame(source_.context, packet.get());
        if (rc == AVERROR_EOF || (rc < 0 && avio_feof(source_.context->pb))) {
            if (!current_)
                return std::nullopt;
            Group group = std::move(*current_);
            current_.reset();
            settle(group);
            return group;
        }
        if (rc < 0)
            throw std::runtime_error(libav::ErrorText(rc).toStdString());
        if (source_.trackOf(packet->stream_index) >= 0) {
            onAudio_(std::move(packet));
            continue;
        }
        if (packet->stream_index != source_.video->index || packet->size <= 0)
            continue;
        if (unpacker_) {
            if (const int sent = av_bsf_send_packet(unpacker_.get(), packet.get()); sent < 0)
                throw std::runtime_error(libav::ErrorText(sent).toStdString());
            for (;;) {
                PacketPtr out = libav::NewPacket();
                if (!out || av_bsf_receive_packet(unpacker_.get(), out.get()) < 0)
                    break;
                unpacked_.push_back(std::move(out));
            }
            continue;
        }
        if (std::optional<Group> done = take(std::move(packet)))
            return done;
    }
}

std::optional<Group> GroupReader::take(PacketPtr packet) {
    if (packet->size <= 0) // a placeholder the unpacking emptied
        return std::nullopt;
    {
        VideoPacket video;
        video.type = libav::PictureTypeOf(source_.codec(), packet->data, packet->size);
        video.key = packet->flags & AV_PKT_FLAG_KEY;
        video.sequence = sequence_++;
        if (source_.headers.isEmpty() && video.key)
            source_.headers = leadingHeaders(source_.codec(), packet.get());
        video.packet = std::move(packet);
        // Shown before the anchor read last: a B-frame, whatever its kind.
        const bool shownBefore = source_.byPts
                                     ? current_ && video.packet->pts != AV_NOPTS_VALUE &&
                                           current_->anchor.packet->pts != AV_NOPTS_VALUE &&
                                           video.packet->pts < current_->anchor.packet->pts
                                     : video.type == Picture::B && !video.key;
        if (shownBefore) {
            if (current_)
                current_->bFrames.push_back(std::move(video));
            return std::nullopt;
        }
        // Decoding starts at a keyframe.
        if (!seeded_ && !current_ && !video.key)
            return std::nullopt;
        if (!seeded_ && !current_ && keyframesToPass_ > 0) {
            --keyframesToPass_;
            return std::nullopt;
        }
        std::optional<Group> done = std::move(current_);
        current_ = Group{std::move(video), {}};
        if (done)
            settle(*done);
        return done;
    }
}

void GroupReader::settle(Group& group) {
    const AVPacket* packet = group.anchor.packet.get();
    const auto k = int64_t(group.bFrames.size());
    std::optional<int64_t> stamped;
    if (source_.decodeOrderStamps) {
        // An AVI counts frames in decode order: an anchor is shown after the B-frames
        // that follow it.
        if (packet->dts != AV_NOPTS_VALUE)
            stamped = source_.slotOf(packet->dts) + k;
    } else if (packet->pts != AV_NOPTS_VALUE) {
        stamped = source_.slotOf(packet->pts);
    } else if (k > 0 && group.bFrames.back().packet->pts != AV_NOPTS_VALUE) {
        // Shown right after the last B-frame before it.
        stamped = source_.slotOf(group.bFrames.back().packet->pts) + 1;
    } else if (packet->dts != AV_NOPTS_VALUE) {
        // Decoded a frame before it is shown where a stream has B-frames.
        stamped = source_.slotOf(packet->dts) + k + (source_.bFrames ? 1 : 0);
    }
    int64_t slot;
    // The B-frames of the first group read may be shown before anything read.
    const int64_t afterPrevious = seeded_ ? previousSlot_ + 1 : INT64_MIN;
    if (!seeded_) {
        slot = stamped.value_or(0);
        seeded_ = true;
    } else {
        // Counted from the previous anchor; a later timestamp means frames were left
        // out there (a dropped frame holds the picture before it).
        slot = previousSlot_ + k + 1;
        if (stamped && *stamped > slot)
            slot = *stamped;
    }
    group.anchor.slot = slot;
    group.anchor.time = ownTime(group.anchor);
    // A B-pyramid's B-frames are decoded out of the order they are shown in. Each takes a
    // slot of its own between the anchors, in the order of their times: where the source
    // shows pictures faster than its frame rate, the anchor's slot was counted on from the
    // one before, further than the B-frames' times reach on the grid.
    std::vector<size_t> shownOrder(static_cast<size_t>(k));
    std::iota(shownOrder.begin(), shownOrder.end(), size_t(0));
    const bool allStamped =
        std::all_of(group.bFrames.begin(), group.bFrames.end(),
                    [](const VideoPacket& b) { return b.packet->pts != AV_NOPTS_VALUE; });
    if (source_.byPts && allStamped)
        std::stable_sort(shownOrder.begin(), shownOrder.end(), [&](size_t a, size_t b) {
            return group.bFrames[a].packet->pts < group.bFrames[b].packet->pts;
        });
    int64_t next = afterPrevious;
    for (int64_t rank = 0; rank < k; ++rank) {
        const auto i = int64_t(shownOrder[size_t(rank)]);
        VideoPacket& b = group.bFrames[size_t(i)];
        const int64_t onGrid = source_.byPts && b.packet->pts != AV_NOPTS_VALUE
                                   ? source_.slotOf(b.packet->pts)
                                   : slot - k + i;
        b.slot = std::min(std::max(onGrid, next), slot - k + rank);
        next = b.slot + 1;
        b.time = ownTime(b);
    }
    previousSlot_ = slot;
    lastSlot_ = std::max(lastSlot_, slot);
}

int64_t GroupReader::ownTime(const VideoPacket& video) const {
    if (source_.byPts && video.packet->pts != AV_NOPTS_VALUE &&
        source_.slotOf(video.packet->pts) == video.slot)
        return video.packet->pts;
    return source_.timestampOfSlot(video.slot);
}

} // namespace korvane::builtin
