#include "media/MediaProbe.h"

#include "base/Descriptor.h"
#include "base/FileNames.h"
#include "media/LibavInput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace korvane {

namespace {

// libav logs to stderr by default; the program reports failures itself. The level is
// global, so it is set once, the first time anyone probes (thread-safe static init).
void silenceLibavLog() {
    static const bool silenced = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)silenced;
}

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

// Owns an option list handed to avformat_open_input, which replaces it in place with the
// options it did not use.
class Options {
public:
    Options() = default;
    ~Options() { av_dict_free(&dictionary_); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    void set(const char* key, const char* value) { av_dict_set(&dictionary_, key, value, 0); }
    AVDictionary** get() { return &dictionary_; }

private:
    AVDictionary* dictionary_ = nullptr;
};

// Drops the payload of a packet filled by av_read_frame when the loop body ends.
class PacketRef {
public:
    explicit PacketRef(AVPacket* packet) : packet_(packet) {}
    ~PacketRef() { av_packet_unref(packet_); }
    PacketRef(const PacketRef&) = delete;
    PacketRef& operator=(const PacketRef&) = delete;

private:
    AVPacket* packet_;
};

QString libavErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

using libav::FormatContextPtr;
using libav::Opened;

// Opens path for reading; stream info is left to the caller. Folders and empty files are
// caught here: libavformat would report them as a read error or as invalid data, which
// tells the user nothing. Only regular files are opened: a FIFO would block the open (and
// a device never end), so the type is checked before a non-blocking open and again on
// what was opened.
Opened openInput(const QString& path) {
    silenceLibavLog();
    if (path.isEmpty())
        return {nullptr, libavErrorText(AVERROR(ENOENT))};
    const QByteArray name = EncodeFileName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return {nullptr, libavErrorText(AVERROR(errno))};
    if (S_ISDIR(info.st_mode))
        return {nullptr, QStringLiteral("Is a directory")};
    if (!S_ISREG(info.st_mode))
        return {nullptr, QStringLiteral("not a regular file")};
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        return {nullptr, libavErrorText(AVERROR(errno))};
    if (::fstat(file.get(), &info) != 0)
        return {nullptr, libavErrorText(AVERROR(errno))};
    if (!S_ISREG(info.st_mode))
        return {nullptr, QStringLiteral("not a regular file")};
    if (info.st_size == 0)
        return {nullptr, QStringLiteral("empty file")};

    // libavformat opens the file checked above, through our descriptor, so nothing put in
    // its place meanwhile is read. The name is never taken for another protocol
    // ("http:x.avi") or an option, whatever characters the real path holds, and the
    // whitelist keeps a text file that happens to look like a playlist from reaching out
    // to the network.
    const QByteArray url = "file:/proc/self/fd/" + QByteArray::number(file.get());
    Options options;
    options.set("protocol_whitelist", "file");

    AVFormatContext* raw = nullptr; // freed by avformat_open_input itself on failure
    const int rc = avformat_open_input(&raw, url.constData(), nullptr, options.get());
    if (rc < 0)
        return {nullptr, libavErrorText(rc)};
    return {FormatContextPtr(raw), {}, qint64(info.st_size)};
}

Opened openWithStreamInfo(const QString& path) {
    Opened opened = openInput(path);
    if (!opened.context)
        return opened;
    const int rc = avformat_find_stream_info(opened.context.get(), nullptr);
    if (rc < 0)
        return {nullptr, libavErrorText(rc)};
    return opened;
}

} // namespace

namespace libav {

QString ErrorText(int code) {
    return libavErrorText(code);
}

Opened OpenInput(const QString& path) {
    return openInput(path);
}

Opened OpenWithStreamInfo(const QString& path) {
    return openWithStreamInfo(path);
}

double VideoStartOffset(const AVFormatContext* context, int video) {
    if (video < 0 || context->start_time == AV_NOPTS_VALUE)
        return 0;
    const AVStream* stream = context->streams[video];
    if (stream->start_time == AV_NOPTS_VALUE)
        return 0;
    const double videoStart = double(stream->start_time) * av_q2d(stream->time_base);
    const double fileStart = double(context->start_time) / AV_TIME_BASE;
    return std::max(0.0, videoStart - fileStart);
}

int DisplayRotation(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    const double counterclockwise =
        av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(counterclockwise))
        return 0;
    const int quarter = int(std::lround(-counterclockwise / 90.0));
    return ((quarter % 4) + 4) % 4 * 90;
}

} // namespace libav

namespace {

StreamType streamType(const AVStream* stream) {
    switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return StreamType::Video;
    case AVMEDIA_TYPE_AUDIO:
        return StreamType::Audio;
    default:
        return StreamType::Other;
    }
}

QString codecName(const AVStream* stream) {
    return QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id));
}

bool isMovingVideo(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// libavformat's own choice of the main video stream, but never cover art; -1 when none.
int chooseVideoStream(AVFormatContext* context) {
    const int best = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && isMovingVideo(context->streams[best]))
        return best;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (isMovingVideo(context->streams[i]))
            return int(i);
    }
    return -1;
}

} // namespace

int libav::ChooseVideoStream(AVFormatContext* context) {
    return chooseVideoStream(context);
}

namespace {

double seconds(int64_t timestamp, AVRational timeBase) {
    return double(timestamp) * av_q2d(timeBase);
}

double streamDuration(const AVStream* stream) {
    return stream->duration != AV_NOPTS_VALUE && stream->duration > 0
               ? seconds(stream->duration, stream->time_base)
               : 0.0;
}

// How long the file can last at the bit rate of its first packets; 0 when the packets
// do not tell (too few, or without times).
double sizeLimitedDuration(AVFormatContext* context, qint64 fileSize) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || fileSize <= 0)
        return 0;
    qint64 bytes = 0;
    double first = 0, last = 0;
    bool timed = false;
    for (int i = 0; i < 1000 && av_read_frame(context, packet.get()) >= 0; ++i) {
        PacketRef unref(packet.get());
        bytes += packet->size;
        const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (time == AV_NOPTS_VALUE)
            continue;
        const AVStream* stream = context->streams[packet->stream_index];
        const double at = seconds(time, stream->time_base);
        const double end = at + seconds(std::max<int64_t>(packet->duration, 0), stream->time_base);
        first = timed ? std::min(first, at) : at;
        last = timed ? std::max(last, end) : end;
        timed = true;
        if (last - first >= 10)
            break;
    }
    if (!timed || bytes <= 0 || last - first < 0.2)
        return 0;
    return double(fileSize) / (double(bytes) / (last - first));
}

// The time from the first to past the last packet of the stream's index, when the
// container keeps one (an AVI's idx1 lists every chunk actually in the file).
double indexedDuration(AVStream* stream) {
    const int count = avformat_index_get_entries_count(stream);
    if (count <= 0)
        return 0;
    const AVIndexEntry* first = avformat_index_get_entry(stream, 0);
    const AVIndexEntry* last = avformat_index_get_entry(stream, count - 1);
    if (first == nullptr || last == nullptr || first->timestamp == AV_NOPTS_VALUE ||
        last->timestamp == AV_NOPTS_VALUE || last->timestamp < first->timestamp)
        return 0;
    const double frame = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0
                             ? 1 / av_q2d(stream->avg_frame_rate)
                             : 0;
    return seconds(last->timestamp - first->timestamp, stream->time_base) + frame;
}

// The length to report. A damaged header can claim thousands of hours for a file of a
// few hundred kilobytes, and libavformat takes the container's duration from it; such a
// claim is checked against what the file's size can hold at the bit rate actually seen,
// and replaced by the longest plausible of the streams' own durations and the index, or
// else by that size limit itself. The check is generous (a factor of 8), since the first
// packets may be cheaper or dearer than the rest.
double plausibleDuration(AVFormatContext* context, int video, double claimed, qint64 fileSize) {
    if (claimed <= 0)
        return claimed;
    const double limit = sizeLimitedDuration(context, fileSize);
    if (limit <= 0)
        return claimed;
    const auto plausible = [limit](double d) { return d > 0 && d <= 8 * limit + 2; };
    if (plausible(claimed))
        return claimed;
    double best = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const double d = streamDuration(context->streams[i]);
        if (plausible(d))
            best = std::max(best, d);
    }
    if (const double indexed = indexedDuration(context->streams[video]); plausible(indexed))
        best = std::max(best, indexed);
    return best > 0 ? best : limit;
}

} // namespace

ProbeResult ProbeFile(const QString& path) {
    Opened opened = openWithStreamInfo(path);
    if (!opened.context)
        return {std::nullopt, opened.error};
    AVFormatContext* context = opened.context.get();

    const int video = chooseVideoStream(context);
    if (video < 0)
        return {std::nullopt, QStringLiteral("no video stream")};

    MediaInfo info;
    const AVStream* videoStream = context->streams[video];
    info.width = videoStream->codecpar->width;
    info.height = videoStream->codecpar->height;
    info.rotation = libav::DisplayRotation(videoStream);
    if (info.rotation == 90 || info.rotation == 270)
        std::swap(info.width, info.height);
    info.format = QString::fromLatin1(context->iformat->name);
    info.videoStream = video;
    info.videoOffset = libav::VideoStartOffset(context, video);
    if (context->duration != AV_NOPTS_VALUE)
        info.duration = double(context->duration) / AV_TIME_BASE;
    else if (videoStream->duration != AV_NOPTS_VALUE)
        info.duration = seconds(videoStream->duration, videoStream->time_base);
    if (!std::isfinite(info.duration) || info.duration < 0)
        info.duration = 0;
    info.duration = plausibleDuration(context, video, info.duration, opened.size);

    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        info.streams.append(StreamInfo{int(i), streamType(stream), codecName(stream),
                                       bool(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)});
    }
    return {std::move(info), {}};
}

namespace {

// Packet totals of one stream, in its time-base units until the end so that no rounding
// builds up.
struct Tally {
    qint64 packets = 0, zeroSize = 0, keyframes = 0;
    int64_t firstPts = AV_NOPTS_VALUE, lastPts = AV_NOPTS_VALUE;
    int64_t start = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
    // The same span on presentation times, for a container that stores none of its own
    // decode times (Matroska: libavformat guesses them, the first few are missing).
    int64_t shownStart = AV_NOPTS_VALUE, shownEnd = AV_NOPTS_VALUE;
    bool everyPts = true, someDtsMissing = false;

    int64_t spanStart() const { return everyPts && someDtsMissing ? shownStart : start; }
    int64_t spanEnd() const { return everyPts && someDtsMissing ? shownEnd : end; }

    void add(const AVPacket& packet) {
        ++packets;
        if (packet.size == 0)
            ++zeroSize;
        if (packet.flags & AV_PKT_FLAG_KEY)
            ++keyframes;
        extend(firstPts, lastPts, packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts);
        // The span runs on decode times: an MPEG stream may leave the pts off its last
        // frame, and its dts lag its pts by a constant that the span cancels out.
        const int64_t decoded = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        if (decoded != AV_NOPTS_VALUE) {
            const int64_t finish = decoded + std::max<int64_t>(packet.duration, 0);
            if (start == AV_NOPTS_VALUE || decoded < start)
                start = decoded;
            if (end == AV_NOPTS_VALUE || finish > end)
                end = finish;
        }
        everyPts = everyPts && packet.pts != AV_NOPTS_VALUE;
        someDtsMissing = someDtsMissing || packet.dts == AV_NOPTS_VALUE;
        if (packet.pts != AV_NOPTS_VALUE) {
            const int64_t finish = packet.pts + std::max<int64_t>(packet.duration, 0);
            if (shownStart == AV_NOPTS_VALUE || packet.pts < shownStart)
                shownStart = packet.pts;
            if (shownEnd == AV_NOPTS_VALUE || finish > shownEnd)
                shownEnd = finish;
        }
    }

private:
    static void extend(int64_t& low, int64_t& high, int64_t time) {
        if (time == AV_NOPTS_VALUE)
            return;
        if (low == AV_NOPTS_VALUE || time < low)
            low = time;
        if (high == AV_NOPTS_VALUE || time > high)
            high = time;
    }
};

// Reads packets to the end, adding those of the streams that count(stream) accepts to
// tallies. Returns libav's text for a read error, empty at the normal end of the file.
template <typename Counted>
QString readPackets(AVFormatContext* context, std::vector<Tally>& tallies, Counted counted) {
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return libavErrorText(AVERROR(ENOMEM));
    for (;;) {
        const int rc = av_read_frame(context, packet.get());
        if (rc == AVERROR_EOF)
            return {};
        if (rc < 0)
            return libavErrorText(rc);
        PacketRef unref(packet.get());
        const auto index = size_t(packet->stream_index);
        // Some demuxers (MPEG program streams) find new streams while reading.
        if (index >= tallies.size())
            tallies.resize(index + 1);
        if (counted(context->streams[index]))
            tallies[index].add(*packet);
    }
}

bool isVideo(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

} // namespace

PacketScan ScanPackets(const QString& path) {
    PacketScan scan;
    Opened opened = openWithStreamInfo(path);
    if (!opened.context) {
        scan.error = opened.error;
        return scan;
    }
    AVFormatContext* context = opened.context.get();
    std::vector<Tally> tallies(context->nb_streams);

    // libavformat hides zero-size AVI chunks twice over: the demuxer skips them unless the
    // stream discards nothing, and the parser attached to most AVI streams swallows empty
    // input. Without a parser, though, audio stored several frames to a chunk gets wrong
    // packet durations. So AVI video is read in a second pass of its own, parser off
    // (each AVI video chunk is one frame as it is); everything else, AVI sound included, is
    // read here as any player would see it.
    const bool aviVideoApart = std::strcmp(context->iformat->name, "avi") == 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (aviVideoApart && isVideo(context->streams[i]))
            context->streams[i]->discard = AVDISCARD_ALL; // skips its payloads unread
    }
    // Video packets find_stream_info already buffered still come out; they are not counted.
    QString error = readPackets(context, tallies,
                                [&](const AVStream* s) { return !aviVideoApart || !isVideo(s); });

    if (aviVideoApart && error.isEmpty()) {
        Opened chunks = openInput(path);
        if (!chunks.context) {
            error = chunks.error;
        } else {
            AVFormatContext* raw = chunks.context.get();
            // Set before the first read: the parser is attached on a stream's first packet.
            // No find_stream_info here: nothing needs decoding, and the AVI header already
            // gives the time bases the packet times need.
            raw->flags |= AVFMT_FLAG_NOPARSE;
            for (unsigned i = 0; i < raw->nb_streams; ++i)
                raw->streams[i]->discard =
                    isVideo(raw->streams[i]) ? AVDISCARD_NONE : AVDISCARD_ALL;
            error = readPackets(raw, tallies, isVideo);
        }
    }
    // Counts so far stay in the result after a read error; the error says they are not
    // the whole file.
    scan.error = error;

    scan.videoStream = chooseVideoStream(context);
    tallies.resize(std::max(tallies.size(), size_t(context->nb_streams)));
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        const Tally& tally = tallies[i];
        StreamScan result;
        result.index = int(i);
        result.type = streamType(stream);
        result.codec = codecName(stream);
        result.packets = tally.packets;
        result.zeroSizePackets = tally.zeroSize;
        result.keyframes = tally.keyframes;
        if (tally.firstPts != AV_NOPTS_VALUE) {
            result.firstPts = seconds(tally.firstPts, stream->time_base);
            result.lastPts = seconds(tally.lastPts, stream->time_base);
        }
        if (tally.spanStart() != AV_NOPTS_VALUE) {
            result.duration = seconds(tally.spanEnd() - tally.spanStart(), stream->time_base);
        }
        if (int(i) == scan.videoStream) {
            scan.videoPackets = result.packets;
            scan.zeroSizeVideoPackets = result.zeroSizePackets;
            scan.videoDuration = result.duration;
        }
        scan.streams.append(result);
    }
    return scan;
}

} // namespace korvane
