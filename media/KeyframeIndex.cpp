#include "media/KeyframeIndex.h"

#include "base/FileNames.h"
#include "media/KeyframeDiskCache.h"
#include "media/LibavInput.h"
#include "media/PictureType.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace korvane {

namespace {

using libav::Picture;

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// A reference picture (not a B-frame) read, whose display time is settled once the
// B-frames that follow it in decode order, and are shown before it, have been counted.
struct Anchor {
    bool key = false;
    Picture type = Picture::Unknown;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int bFrames = 0;
    int64_t lastBEnd = AV_NOPTS_VALUE; // the last of those B-frames' time plus its duration
};

// Seconds of a count of ticks, computed alike by every way of reading, so that they give
// the very same doubles.
double secondsOf(int64_t ticks, AVRational timeBase) {
    return double(ticks) * timeBase.num / timeBase.den;
}

// The stream's first timestamp, which the times of a keyframe index count from.
int64_t startOf(const AVStream* stream) {
    return stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
}

// The keyframes a container's index lists, in decode order: their decode time and byte
// position. Empty when the index does not cover every frame the header counts (a file
// cut short or never finished, a fragmented MP4 whose later fragments are unread).
struct IndexedKeyframe {
    int64_t dts;
    int64_t pos;
};
QList<IndexedKeyframe> indexedKeyframes(AVStream* stream) {
    const int entries = avformat_index_get_entries_count(stream);
    QList<IndexedKeyframe> keyframes;
    if (stream->nb_frames <= 0 || entries < stream->nb_frames)
        return keyframes;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME) && entry->size > 0)
            keyframes.append({entry->timestamp, entry->pos});
    }
    return keyframes;
}

// An AVI's own index lists every keyframe with its decode position, so only the packets
// right after each keyframe are read: the B-frames among them are shown before it and
// move its display time. Returns false when the file has no usable index (then every
// packet is read).
bool readAviIndex(AVFormatContext* context, AVStream* stream, int64_t frameTicks,
                  KeyframeIndex& index) {
    if (frameTicks <= 0)
        return false;
    // Without its index (a file cut short, or never finished) libavformat lists only the
    // chunks it has come across; the header still tells how many frames there are.
    const QList<IndexedKeyframe> keyframes = indexedKeyframes(stream);
    if (keyframes.isEmpty())
        return false;
    const AVCodecID codec = stream->codecpar->codec_id;
    const int64_t start = startOf(stream);
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet)
        return false;
    for (const IndexedKeyframe& indexed : keyframes) {
        const int64_t dts = indexed.dts;
        if (av_seek_frame(context, stream->index, dts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // The keyframe itself, then the B-frames up to the next reference picture.
        Picture type = Picture::Unknown;
        int bFrames = 0;
        bool found = false;
        for (;;) {
            const int rc = av_read_frame(context, packet.get());
            if (rc < 0)
                break;
            const bool ours = packet->stream_index == stream->index && packet->size > 0;
            const Picture picture =
                ours ? libav::PictureTypeOf(codec, packet->data, packet->size) : Picture::Unknown;
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            const int64_t at = packet->dts;
            av_packet_unref(packet.get());
            if (!ours)
                continue;
            if (!found) {
                if (!key || at != dts)
                    return false; // the index and the file disagree: read it all
                found = true;
                type = picture;
                continue;
            }
            if (picture != Picture::B || key)
                break;
            ++bFrames;
        }
        if (!found)
            return false;
        Keyframe keyframe;
        keyframe.time = secondsOf(dts + bFrames * frameTicks - start, stream->time_base);
        keyframe.decodeTime = secondsOf(dts - start, stream->time_base);
        if (type == Picture::I)
            keyframe.pictureType = QStringLiteral("I");
        index.keyframes.append(keyframe);
    }
    return true;
}

// An MP4's (or MOV's) sample tables list every sample with its decode time and every sync
// sample, so only the keyframes' own packets are read, for their composition offset (the
// presentation time) and their picture type. Returns false when the tables do not cover
// the file (a fragmented MP4 lists only the fragments read so far) or the seeks do not
// land where the tables say; then every packet is read.
bool readMovIndex(AVFormatContext* context, AVStream* stream, KeyframeIndex& index) {
    const QList<IndexedKeyframe> wanted = indexedKeyframes(stream);
    if (wanted.isEmpty())
        return false;
    const AVCodecID codec = stream->codecpar->codec_id;
    const int64_t start = startOf(stream);
    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet)
        return false;
    struct Found {
        int64_t pts;
        int64_t dts;
        Picture type;
    };
    QList<Found> found;
    found.reserve(wanted.size());
    for (qsizetype k = 0; k < wanted.size(); ++k) {
        const IndexedKeyframe& keyframe = wanted[k];
        // libavformat seeks an MP4 to the last keyframe whose decode time is at or before
        // the target less the stream's own shift (its first composition offset, a few
        // frames): aimed at the keyframe itself that lands on the one before, and a whole
        // GOP would be read on from there. Aimed halfway to the next keyframe, the first
        // packet read is this one; should it still come early, it is read on to.
        const int64_t gap = k + 1 < wanted.size() ? wanted[k + 1].dts - keyframe.dts
                            : k > 0               ? keyframe.dts - wanted[k - 1].dts
                                                  : 0;
        const int64_t target = keyframe.dts + std::max<int64_t>(0, gap / 2);
        if (av_seek_frame(context, stream->index, target, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        bool hit = false;
        for (;;) {
            const int rc = av_read_frame(context, packet.get());
            if (rc < 0)
                return false;
            if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            }
            if (packet->pos == keyframe.pos) {
                hit = (packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE;
                if (hit)
                    found.append({packet->pts,
                                  packet->dts != AV_NOPTS_VALUE ? packet->dts : keyframe.dts,
                                  libav::PictureTypeOf(codec, packet->data, packet->size)});
            }
            const bool past = packet->pos >= keyframe.pos ||
                              (packet->dts != AV_NOPTS_VALUE && packet->dts > keyframe.dts);
            av_packet_unref(packet.get());
            if (hit || past)
                break;
        }
        if (!hit)
            return false; // the tables and the file disagree: read it all
    }
    // Presentation order, as the reading of every packet gives it.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.pts < b.pts; });
    for (const Found& f : found) {
        Keyframe keyframe;
        keyframe.time = secondsOf(f.pts - start, stream->time_base);
        keyframe.decodeTime = secondsOf(std::min(f.dts, f.pts) - start, stream->time_base);
        if (f.type == Picture::I)
            keyframe.pictureType = QStringLiteral("I");
        index.keyframes.append(keyframe);
    }
    return true;
}

// Moves times counted from the video stream's first timestamp onto the file's own clock,
// which starts with the file's first timestamp of any stream: where the preview, the marks
// and the engines count from.
void moveOntoFileClock(KeyframeIndex& index, double videoOffset) {
    if (videoOffset <= 0)
        return;
    for (Keyframe& keyframe : index.keyframes) {
        keyframe.time += videoOffset;
        keyframe.decodeTime += videoOffset;
    }
}

// The keyframes of the chosen video stream, their times counted from its first timestamp.
KeyframeIndex readStreamClock(AVFormatContext* context, int video, bool everyPacket) {
    KeyframeIndex index;
    AVStream* stream = context->streams[video];
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = int(i) == video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVRational rate = av_guess_frame_rate(context, stream, nullptr);
    if (rate.num > 0 && rate.den > 0)
        index.frameDuration = av_q2d(av_inv_q(rate));
    const AVRational timeBase = stream->time_base;
    const int64_t start = startOf(stream);
    const AVCodecID codec = stream->codecpar->codec_id;

    // Ticks of one frame, for packets that carry no duration.
    const int64_t frameTicks =
        rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), timeBase) : 0;
    const bool avi = qstrcmp(context->iformat->name, "avi") == 0;
    if (!everyPacket && (avi || std::strstr(context->iformat->name, "mov"))) {
        if (avi ? readAviIndex(context, stream, frameTicks, index)
                : readMovIndex(context, stream, index)) {
            index.fromContainerIndex = true;
            return index;
        }
        // Back to the start, to read every packet.
        index.keyframes.clear();
        // (An MP4's first decode time lies before its start when it has B-frames: from
        // far before it, libavformat takes the first sample.)
        const int64_t first = avi ? start : INT64_MIN / 4;
        if (av_seek_frame(context, video, first, AVSEEK_FLAG_BACKWARD) < 0)
            avformat_seek_file(context, -1, INT64_MIN, 0, INT64_MAX, 0);
    }
    QList<int64_t> times;
    QList<int64_t> decodeTimes;
    QList<Picture> types;
    std::optional<Anchor> anchor;
    int64_t lastAnchorTime = AV_NOPTS_VALUE;
    bool sawPts = false; // an AVI's MPEG-4 reference pictures have none: their dts count frames
    // A reference picture without a pts is shown after the B-frames that follow it. Where
    // the container gives B-frames a pts (MPEG program streams), that is their display
    // time; where it gives none (AVI), the dts is the frame's decode index, and the anchor's
    // display index is that plus the number of B-frames. With no B-frame after it, it
    // follows the previous anchor directly.
    const auto settle = [&] {
        if (!anchor)
            return;
        int64_t time = anchor->pts;
        if (time == AV_NOPTS_VALUE && anchor->dts != AV_NOPTS_VALUE) {
            if (anchor->bFrames > 0 && sawPts && anchor->lastBEnd != AV_NOPTS_VALUE)
                time = anchor->lastBEnd;
            else if (anchor->bFrames > 0 || !sawPts || lastAnchorTime == AV_NOPTS_VALUE)
                time = anchor->dts + anchor->bFrames * frameTicks;
            else
                time = lastAnchorTime + frameTicks;
        }
        if (time != AV_NOPTS_VALUE) {
            lastAnchorTime = time;
            if (anchor->key) {
                times.append(time);
                decodeTimes.append(anchor->dts != AV_NOPTS_VALUE ? std::min(anchor->dts, time)
                                                                 : time);
                types.append(anchor->type);
            }
        }
        anchor.reset();
    };

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    if (!packet) {
        index.error = libav::ErrorText(AVERROR(ENOMEM));
        return index;
    }
    for (;;) {
        const int rc = av_read_frame(context, packet.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF)
                index.error = libav::ErrorText(rc);
            break;
        }
        // Empty packets (an AVI's dropped frames) show nothing new.
        if (packet->stream_index != video || packet->size == 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const Picture type = libav::PictureTypeOf(codec, packet->data, packet->size);
        // Reference pictures only: for an AVI's B-frames libavformat fills in the pts
        // itself, from their dts.
        sawPts = sawPts || (type != Picture::B && packet->pts != AV_NOPTS_VALUE);
        if (type == Picture::B && anchor && !(packet->flags & AV_PKT_FLAG_KEY)) {
            ++anchor->bFrames;
            const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (at != AV_NOPTS_VALUE)
                anchor->lastBEnd = at + (packet->duration > 0 ? packet->duration : frameTicks);
        } else {
            settle();
            anchor = Anchor{bool(packet->flags & AV_PKT_FLAG_KEY), type, packet->pts, packet->dts};
        }
        av_packet_unref(packet.get());
    }
    settle();

    // Display order: with pts they can come out of decode order (and a dts-timed keyframe
    // only moves by the B-frames after it, never past the next keyframe).
    QList<int> order(times.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return times[a] < times[b]; });
    for (const int i : order) {
        if (times[i] == AV_NOPTS_VALUE)
            continue;
        Keyframe keyframe;
        keyframe.time = secondsOf(times[i] - start, timeBase);
        keyframe.decodeTime = secondsOf(decodeTimes[i] - start, timeBase);
        if (types[i] == Picture::I)
            keyframe.pictureType = QStringLiteral("I");
        index.keyframes.append(keyframe);
    }
    return index;
}

KeyframeIndex readFile(const QString& path, bool everyPacket) {
    libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context) {
        KeyframeIndex index;
        index.error = opened.error;
        return index;
    }
    AVFormatContext* context = opened.context.get();
    const int video = libav::ChooseVideoStream(context);
    if (video < 0) {
        KeyframeIndex index;
        index.error = QStringLiteral("no video stream");
        return index;
    }
    // From the file as opened, as the prober and the engines take it.
    const double videoOffset = libav::VideoStartOffset(context, video);
    KeyframeIndex index = readStreamClock(context, video, everyPacket);
    moveOntoFileClock(index, videoOffset);
    return index;
}

struct CacheEntry {
    FileIdentity identity;
    KeyframeIndex index;
};

// Bounded so that years of opened files take no more than a few films' worth of lists.
constexpr qint64 kDiskCacheBytes = 64 * 1024 * 1024;

const KeyframeDiskCache& diskCache() {
    static const KeyframeDiskCache cache(KeyframeDiskCache::DefaultFolder(), kDiskCacheBytes);
    return cache;
}

QMutex cacheMutex;
QHash<QString, CacheEntry> cache; // guarded by cacheMutex
std::atomic<qint64> filesRead{0};

} // namespace

QList<double> KeyframeIndex::times() const {
    QList<double> result;
    result.reserve(keyframes.size());
    for (const Keyframe& keyframe : keyframes)
        result.append(keyframe.time);
    return result;
}

KeyframeIndex ReadKeyframes(const QString& path) {
    // The identity is taken before reading, so a change made while the file is read shows
    // as a different one on the next call.
    const std::optional<FileIdentity> identity = IdentityOf(path);
    if (identity) {
        {
            const QMutexLocker lock(&cacheMutex);
            const auto found = cache.constFind(path);
            if (found != cache.constEnd() && found->identity == *identity)
                return found->index;
        }
        if (std::optional<KeyframeIndex> kept = diskCache().load(*identity)) {
            const QMutexLocker lock(&cacheMutex);
            cache.insert(path, CacheEntry{*identity, *kept});
            return *kept;
        }
    }
    ++filesRead;
    KeyframeIndex index = readFile(path, false);
    // Only complete readings are kept: a failure may be passing (a file still being
    // written) and costs little to find again.
    if (identity && index.ok()) {
        {
            const QMutexLocker lock(&cacheMutex);
            cache.insert(path, CacheEntry{*identity, index});
        }
        diskCache().store(*identity, index);
    }
    return index;
}

KeyframeIndex ReadKeyframesUncached(const QString& path, bool everyPacket) {
    return readFile(path, everyPacket);
}

qint64 KeyframeFilesRead() {
    return filesRead.load();
}

} // namespace korvane
