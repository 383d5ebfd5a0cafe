#include "production/mencoder/CleanPart.h"

#include "media/LibavInput.h"
#include "production/LibavHandles.h"
#include "production/OutputFile.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace korvane {

namespace {

constexpr int kBPicture = 3;

// The picture_coding_type of an MPEG-1/2 packet's first picture (1 I, 2 P, 3 B), 0 if none.
int pictureType(const AVPacket* packet) {
    for (int i = 0; i + 5 < packet->size; ++i) {
        const uint8_t* at = packet->data + i;
        if (at[0] == 0 && at[1] == 0 && at[2] == 1 && at[3] == 0)
            return (at[5] >> 3) & 7;
    }
    return 0;
}

// The GOP header's closed_gop bit: no picture of this GOP refers to the one before.
void markGopClosed(AVPacket* packet) {
    for (int i = 0; i + 7 < packet->size; ++i) {
        uint8_t* at = packet->data + i;
        if (at[0] == 0 && at[1] == 0 && at[2] == 1 && at[3] == 0xB8) {
            at[7] |= 0x40;
            return;
        }
    }
}

// The presentation time of the first keyframe in the file's packet order, in the video
// stream's time base.
std::optional<int64_t> firstKeyframeTime(AVFormatContext* context, int video) {
    const libav::PacketPtr packet = libav::NewPacket();
    if (!packet)
        throw std::runtime_error("Out of memory");
    while (av_read_frame(context, packet.get()) >= 0) {
        const bool found = packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY) &&
                           packet->pts != AV_NOPTS_VALUE;
        const int64_t pts = packet->pts;
        av_packet_unref(packet.get());
        if (found)
            return pts;
    }
    return std::nullopt;
}

} // namespace

QString CopyFromFirstKeyframe(const QString& from, const QString& to) {
    try {
        libav::Opened scanned = libav::OpenWithStreamInfo(from);
        if (!scanned.context)
            return scanned.error;
        const int video = libav::ChooseVideoStream(scanned.context.get());
        if (video < 0)
            return QStringLiteral("the cut has no video stream");
        const std::optional<int64_t> key = firstKeyframeTime(scanned.context.get(), video);
        if (!key)
            return QStringLiteral("the cut holds no keyframe");
        const AVRational videoBase = scanned.context->streams[video]->time_base;
        scanned.context.reset();

        libav::Opened input = libav::OpenWithStreamInfo(from);
        if (!input.context)
            return input.error;
        AVFormatContext* in = input.context.get();
        libav::OutputFile output(to, "matroska");
        for (unsigned i = 0; i < in->nb_streams; ++i)
            if (!output.addStream(in->streams[i]))
                return QStringLiteral("out of memory");
        if (QString problem = output.writeHeader(); !problem.isEmpty())
            return problem;
        const libav::PacketPtr packet = libav::NewPacket();
        if (!packet)
            return QStringLiteral("out of memory");
        // MEncoder writes the part's blocks in decode order with times that only grow: those
        // are the decode times the join reads, and the muxer is given them as such.
        enum class Lead { BeforeKeyframe, LeadingB, After } lead = Lead::BeforeKeyframe;
        int rc = 0;
        while ((rc = av_read_frame(in, packet.get())) >= 0) {
            const AVStream* stream = in->streams[packet->stream_index];
            bool keep = false;
            if (packet->stream_index == video) {
                if (lead == Lead::BeforeKeyframe && (packet->flags & AV_PKT_FLAG_KEY)) {
                    lead = Lead::LeadingB;
                    if (av_packet_make_writable(packet.get()) < 0)
                        return QStringLiteral("out of memory");
                    markGopClosed(packet.get());
                    keep = true;
                } else if (lead == Lead::LeadingB) {
                    // The B-pictures right after the keyframe are shown before it.
                    keep = pictureType(packet.get()) != kBPicture;
                    if (keep)
                        lead = Lead::After;
                } else {
                    keep = lead == Lead::After;
                }
                if (keep)
                    packet->dts = packet->pts;
            } else if (packet->pts != AV_NOPTS_VALUE) {
                // Sound that ends after the keyframe is shown stays.
                const int64_t end = packet->pts + std::max<int64_t>(packet->duration, 0);
                keep = av_compare_ts(end, stream->time_base, *key, videoBase) > 0;
            }
            if (!keep || packet->pts == AV_NOPTS_VALUE) {
                av_packet_unref(packet.get());
                continue;
            }
            // From the keyframe on, as the cut would have started there.
            const int64_t shift = av_rescale_q(*key, videoBase, stream->time_base);
            packet->pts -= shift;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= shift;
            av_packet_rescale_ts(packet.get(), stream->time_base,
                                 output.context()->streams[packet->stream_index]->time_base);
            packet->pos = -1;
            if (QString problem = output.write(packet.get()); !problem.isEmpty())
                return problem;
        }
        if (rc != AVERROR_EOF)
            return libav::ErrorText(rc);
        return output.finish();
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
}

} // namespace korvane
