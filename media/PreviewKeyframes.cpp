/*
 * Reads a file's start, picture times and keyframes as seconds. The first two open the file
 * through libavformat, and picture times have the container's start taken off; the keyframes come
 * from the index and are only copied and sorted.
 */
#include "media/PreviewKeyframes.h"

#include "media/KeyframeIndex.h"
#include "media/LibavInput.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <memory>

namespace korvane {

std::optional<double> FileStartTime(const QString& path) {
    const libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context || opened.context->start_time == AV_NOPTS_VALUE)
        return std::nullopt;
    return double(opened.context->start_time) / AV_TIME_BASE;
}

namespace {

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Two pictures closer than this are one time on the millisecond clock of the marks.
constexpr double kSamePicture = 0.0005;

} // namespace

QList<double> ReadPictureTimes(const QString& path) {
    const libav::Opened opened = libav::OpenWithStreamInfo(path);
    AVFormatContext* context = opened.context.get();
    if (!context)
        return {};
    const int video = libav::ChooseVideoStream(context);
    if (video < 0)
        return {};
    // Lets the demuxer drop the other streams' packets; the loop below still checks the stream
    // index.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (int(i) != video)
            context->streams[i]->discard = AVDISCARD_ALL;
    }
    const AVStream* stream = context->streams[video];
    const double fileStart =
        context->start_time == AV_NOPTS_VALUE ? 0 : double(context->start_time) / AV_TIME_BASE;
    // An AVI has no presentation times; its chunks are one picture each in showing order
    // of their slots, and an empty chunk holds the picture before it.
    const bool avi = std::strcmp(context->iformat->name, "avi") == 0;
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return {};
    QList<double> times;
    // A read error ends the loop just as the end of the file does, so the times gathered until
    // then are still returned.
    while (av_read_frame(context, packet.get()) >= 0) {
        const bool picture = packet->stream_index == video && packet->size > 0;
        const int64_t ticks = packet->pts != AV_NOPTS_VALUE ? packet->pts
                              : avi                         ? packet->dts
                                                            : AV_NOPTS_VALUE;
        // Unreferencing resets the packet, so size and time are taken before it; doing it ahead of
        // the branches releases the data on every path.
        av_packet_unref(packet.get());
        if (!picture)
            continue;
        // One picture without a time empties the whole result, so callers never get a list with a
        // hole in it.
        if (ticks == AV_NOPTS_VALUE)
            return {};
        // With a time base of 1/90000 and a start of 0.5 s, 90000 ticks become 0.5.
        times.append(double(ticks) * av_q2d(stream->time_base) - fileStart);
    }
    // Packets come in decode order, where B pictures step back in time. The merge below compares
    // neighbours only and needs ascending values: 1.0000 and 1.0003 become 1.0000, while 1.0010
    // stays.
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end(),
                            [](double a, double b) { return b - a < kSamePicture; }),
                times.end());
    return times;
}

PreviewKeyframes ReadPreviewKeyframes(const QString& path) {
    const KeyframeIndex index = ReadKeyframes(path);
    PreviewKeyframes keyframes;
    keyframes.error = index.error;
    keyframes.frameDuration = index.frameDuration;
    keyframes.times = index.times();
    std::sort(keyframes.times.begin(), keyframes.times.end());
    return keyframes;
}

} // namespace korvane
