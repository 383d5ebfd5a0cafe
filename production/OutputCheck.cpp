#include "production/OutputCheck.h"

#include "media/LibavInput.h"
#include "production/LibavHandles.h"
#include "production/builtin/Cores.h"
#include "project/LocaleSeparators.h"
#include "project/TimeCode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace korvane {

namespace {

// Time codes in messages use ':' and '.', as the segment list does in any locale.
const LocaleSeparators kMessageSeparators{u':', u'.'};

// The pictures decoded either side of a seam.
constexpr int kSeamPictures = 3;
// Packets before the first wanted one decoded whole all the same.
constexpr size_t kNearPackets = 2 * kSeamPictures;

double seconds(int64_t value, AVRational base) {
    return double(value) * av_q2d(base);
}

QString timeCode(double value) {
    return FormatTimeCode(std::max(0.0, value), kMessageSeparators);
}

// One video packet of the output, in file order.
struct VideoPacket {
    // Presentation time, file clock; the decode time when any packet lacks one (MPEG-4 in
    // AVI, a program stream muxed with several pictures to a packet), which places the
    // pictures as well for counting them.
    double time = 0;
    double pts = std::numeric_limits<double>::quiet_NaN();
    double dts = std::numeric_limits<double>::quiet_NaN();
    bool key = false;
    bool empty = false;
    // As the demuxer gave them: a seek finds the packet again by these.
    int64_t rawPts = AV_NOPTS_VALUE;
    int64_t rawDts = AV_NOPTS_VALUE;
    int64_t position = -1;
    int size = 0;
};

struct CodecParametersFree {
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};
using CodecParametersPtr = std::shared_ptr<const AVCodecParameters>;

struct Reading {
    QString error;
    std::vector<VideoPacket> video; // file order
    double origin = 0;              // the first picture's time
    double pictureEnd = 0;          // file clock
    QList<double> soundEnds;        // file clock
    QList<double> soundFrames;
    bool byDecodeTime = false; // the pictures' times are their decode times
    int videoStream = -1;
    AVRational videoBase{1, 1};
    CodecParametersPtr videoCodec;
};

Reading readPackets(const QString& path) {
    Reading reading;
    libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context) {
        reading.error = opened.error;
        return reading;
    }
    AVFormatContext* context = opened.context.get();
    const int video = libav::ChooseVideoStream(context);
    if (video < 0) {
        reading.error = QStringLiteral("no video stream");
        return reading;
    }
    std::vector<int> soundSlot(context->nb_streams, -1);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* codec = context->streams[i]->codecpar;
        if (codec->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        soundSlot[i] = int(reading.soundEnds.size());
        reading.soundEnds.append(-std::numeric_limits<double>::infinity());
        reading.soundFrames.append(codec->frame_size > 0 && codec->sample_rate > 0
                                       ? double(codec->frame_size) / codec->sample_rate
                                       : 0.0);
    }
    const AVRational videoBase = context->streams[video]->time_base;
    reading.videoStream = video;
    reading.videoBase = videoBase;
    if (AVCodecParameters* copy = avcodec_parameters_alloc();
        copy && avcodec_parameters_copy(copy, context->streams[video]->codecpar) >= 0)
        reading.videoCodec = CodecParametersPtr(copy, CodecParametersFree{});
    else
        avcodec_parameters_free(&copy);
    double pictureEnd = -std::numeric_limits<double>::infinity();
    libav::PacketPtr packet = libav::NewPacket();
    int status = 0;
    while ((status = av_read_frame(context, packet.get())) >= 0) {
        const int index = packet->stream_index;
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (index == video && stamp != AV_NOPTS_VALUE) {
            VideoPacket picture;
            if (packet->pts != AV_NOPTS_VALUE)
                picture.pts = seconds(packet->pts, videoBase);
            if (packet->dts != AV_NOPTS_VALUE)
                picture.dts = seconds(packet->dts, videoBase);
            picture.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            picture.empty = packet->size <= 0 || (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
            picture.rawPts = packet->pts;
            picture.rawDts = packet->dts;
            picture.position = packet->pos;
            picture.size = packet->size;
            reading.video.push_back(picture);
            if (packet->size > 0)
                pictureEnd = std::max(pictureEnd, seconds(stamp + packet->duration, videoBase));
        } else if (index >= 0 && index < int(soundSlot.size()) && soundSlot[index] >= 0 &&
                   stamp != AV_NOPTS_VALUE) {
            const AVRational base = context->streams[index]->time_base;
            double& end = reading.soundEnds[soundSlot[index]];
            end = std::max(end, seconds(stamp, base) + seconds(packet->duration, base));
            if (reading.soundFrames[soundSlot[index]] <= 0 && packet->duration > 0)
                reading.soundFrames[soundSlot[index]] = seconds(packet->duration, base);
        }
        av_packet_unref(packet.get());
    }
    if (status != AVERROR_EOF) {
        reading.error = libav::ErrorText(status);
        return reading;
    }
    const bool allPts = std::all_of(reading.video.begin(), reading.video.end(),
                                    [](const VideoPacket& p) { return !std::isnan(p.pts); });
    const bool allDts = std::all_of(reading.video.begin(), reading.video.end(),
                                    [](const VideoPacket& p) { return !std::isnan(p.dts); });
    for (VideoPacket& picture : reading.video)
        picture.time =
            allPts || !allDts ? (std::isnan(picture.pts) ? picture.dts : picture.pts) : picture.dts;
    reading.byDecodeTime = !allPts && allDts;
    if (!allPts && allDts) {
        // The end of the picture on the same clock as the times: the plan knows better.
        double last = -std::numeric_limits<double>::infinity();
        for (const VideoPacket& picture : reading.video)
            if (!picture.empty)
                last = std::max(last, picture.time);
        pictureEnd = last;
    }
    double origin = std::numeric_limits<double>::infinity();
    for (const VideoPacket& picture : reading.video)
        if (!picture.empty)
            origin = std::min(origin, picture.time);
    if (!std::isfinite(origin)) {
        reading.error = QStringLiteral("no pictures");
        return reading;
    }
    reading.origin = origin;
    reading.pictureEnd = pictureEnd;
    return reading;
}

double medianInterval(const QList<double>& times, qsizetype from, qsizetype to) {
    std::vector<double> intervals;
    for (qsizetype i = from + 1; i < to; ++i)
        intervals.push_back(times[i] - times[i - 1]);
    if (intervals.empty())
        return 0;
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    return intervals[intervals.size() / 2];
}

// Whether a stretch of the output without pictures lies where the segment's source has a
// hole of its own.
bool plannedHole(const SegmentPlan& segment, double from, double to, double frame) {
    return std::any_of(segment.holes.begin(), segment.holes.end(), [&](const auto& hole) {
        const double holeFrom = segment.outputStart + hole.from - segment.firstFrameTime;
        const double holeTo = segment.outputStart + hole.to - segment.firstFrameTime;
        return from < holeTo + frame && to > holeFrom - frame;
    });
}

QString segmentProblem(const SegmentPlan& segment, const QList<double>& times, qsizetype first,
                       qsizetype end, double nextStart) {
    const qint64 held = end - first;
    if (held != segment.pictures)
        return QStringLiteral("segment %1 should hold %2 pictures from %3, the output holds %4")
            .arg(segment.number)
            .arg(segment.pictures)
            .arg(timeCode(segment.outputStart))
            .arg(held);
    if (held == 0)
        return QString();
    const double planned = (segment.outputEnd - segment.outputStart) / double(held);
    double frame = medianInterval(times, first, end);
    if (frame <= 0)
        frame = planned;
    // Container timestamps are rounded (a millisecond in Matroska), and a variable rate
    // jitters: a picture within half a frame of its place is in place.
    if (std::abs(times[first] - segment.outputStart) > 0.5 * frame + 0.002)
        return QStringLiteral("segment %1 should begin at %2 in the output, its first picture "
                              "is at %3")
            .arg(segment.number)
            .arg(timeCode(segment.outputStart), timeCode(times[first]));
    // Longer than a couple of dropped frames: a picture held on screen where the source
    // moves on. As the engine judges a hole, by how long the picture before was shown (a
    // rate may change within a segment), and half a frame more, for the rounding of the two
    // clocks. The segment's usual picture to begin with.
    double usual = frame;
    for (qsizetype i = first; i < end; ++i) {
        const double from = times[i];
        const double to = i + 1 < end ? times[i + 1] : nextStart;
        const double before = usual;
        usual = std::max(to - from, 0.001);
        if (to - from > HoleAfter(before) + 0.5 * before &&
            !plannedHole(segment, from + before, to, before))
            return QStringLiteral("segment %1 has no picture from %2 to %3 in the output: one "
                                  "picture stays on screen for %4 s")
                .arg(segment.number)
                .arg(timeCode(from), timeCode(to))
                .arg(to - from, 0, 'f', 2);
    }
    return QString();
}

// Whether the decoder may pass over a picture no other refers to, by its own reading of the
// picture: H.264's slices of nal_ref_idc 0, MPEG's B-frames (an AVI's packed ones too, the
// decoder unpacks them itself). HEVC's sub-layer non-reference pictures only where the
// stream has one temporal layer: with more, a higher layer may refer to them.
bool passesOverUnreferenced(const AVCodecParameters* parameters) {
    switch (parameters->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG4:
        return true;
    case AV_CODEC_ID_HEVC: {
        // hvcC: numTemporalLayers in bits 3-5 of byte 21; 0 is unknown.
        const uint8_t* record = parameters->extradata;
        return record && parameters->extradata_size >= 23 && record[0] == 1 &&
               ((record[21] >> 3) & 7) == 1;
    }
    default:
        return false;
    }
}

// Decodes a stretch of packets from a keyframe on and tells what failed. Pictures are
// not told apart by their times (an AVI gives none, packed B-frames share a packet): every
// packet must be taken, no picture shown from the keyframe on may be damaged, and at least
// as many pictures must come out as were wanted.
class SeamDecoder {
public:
    SeamDecoder(const AVCodecParameters* parameters, AVRational base) : base_(base) {
        const AVCodec* codec = parameters ? avcodec_find_decoder(parameters->codec_id) : nullptr;
        if (!codec)
            return;
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_ || avcodec_parameters_to_context(context_.get(), parameters) < 0) {
            context_.reset();
            return;
        }
        // One thread: with frame threads MPEG-4's decoder conceals a damaged picture without
        // saying so. The stretches are decoded side by side instead.
        context_->thread_count = 1;
        context_->pkt_timebase = base_;
        if (avcodec_open2(context_.get(), codec, nullptr) < 0)
            context_.reset();
        passOver_ = passesOverUnreferenced(parameters);
    }

    bool usable() const { return context_ != nullptr; }

    // Starts over at the keyframe shown at keyframeTime (file clock).
    void begin(qsizetype wanted, double keyframeTime, double origin) {
        avcodec_flush_buffers(context_.get());
        wanted_ = wanted;
        decoded_ = 0;
        keyframeTime_ = keyframeTime;
        origin_ = origin;
        problem_.clear();
    }

    // A picture of a packet away from the wanted ones (near false) is passed over when no
    // other refers to it; the packet still reaches the decoder, which keeps its order and
    // its delay as with every picture.
    void feed(const AVPacket* packet, double time, bool near) {
        context_->skip_frame = near || !passOver_ ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
        const int status = avcodec_send_packet(context_.get(), packet);
        if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_EOF && problem_.isEmpty())
            problem_ = QStringLiteral("the picture at %1 cannot be decoded (%2)")
                           .arg(timeCode(time - origin_), libav::ErrorText(status));
        drain();
    }

    // Empty, or what went wrong.
    QString finish() {
        avcodec_send_packet(context_.get(), nullptr);
        drain();
        if (!problem_.isEmpty())
            return problem_;
        if (decoded_ < wanted_)
            return QStringLiteral("%1 of the %2 pictures around it can be decoded")
                .arg(decoded_)
                .arg(wanted_);
        return QString();
    }

private:
    void drain() {
        while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
            const int64_t stamp = frame_->best_effort_timestamp;
            const double time = stamp != AV_NOPTS_VALUE ? seconds(stamp, base_) : keyframeTime_;
            // Pictures an open GOP shows before its keyframe need the GOP before: not ours.
            if (time >= keyframeTime_ - 1e-4) {
                if ((frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) &&
                    problem_.isEmpty())
                    problem_ = QStringLiteral("the picture at %1 is damaged")
                                   .arg(timeCode(time - origin_));
                ++decoded_;
            }
            av_frame_unref(frame_.get());
        }
    }

    AVRational base_;
    libav::CodecContextPtr context_;
    libav::FramePtr frame_{av_frame_alloc(), libav::FrameFree{}};
    bool passOver_ = false;
    qsizetype wanted_ = 0;
    qsizetype decoded_ = 0;
    double keyframeTime_ = 0;
    double origin_ = 0;
    QString problem_;
};

struct DecodeRange {
    size_t from = 0; // file index of the keyframe
    size_t to = 0;   // last file index fed
    std::vector<double> wanted;
    // File indexes decoded whole, whatever they hold: the wanted pictures and a few packets
    // before them (an AVI's packed B-frame is decoded with the packet after its own).
    std::vector<std::pair<size_t, size_t>> near;
    double seam = 0;

    bool isNear(size_t index) const {
        return std::any_of(near.begin(), near.end(), [&](const auto& span) {
            return index >= span.first && index <= span.second;
        });
    }
};

// Whether a packet read now is the one the first reading saw. Not by a decode time that
// libavformat made up from the presentation times (Matroska has none): after a seek it
// makes up others.
bool samePacket(const VideoPacket& seen, const AVPacket* packet) {
    return seen.position == packet->pos && seen.size == packet->size &&
           seen.rawPts == packet->pts &&
           (packet->pts != AV_NOPTS_VALUE || seen.rawDts == packet->dts);
}

// The packets of the first reading by their place in the file, to find where a seek landed.
class PacketPlaces {
public:
    explicit PacketPlaces(const std::vector<VideoPacket>& packets) : packets_(packets) {
        for (size_t i = 0; i < packets.size(); ++i)
            if (packets[i].position >= 0)
                places_.emplace_back(packets[i].position, i);
        std::sort(places_.begin(), places_.end());
    }

    // The one index whose packet this is, or nullopt.
    std::optional<size_t> find(const AVPacket* packet) const {
        const auto [first, last] = std::equal_range(
            places_.begin(), places_.end(), std::pair<int64_t, size_t>(packet->pos, 0),
            [](const auto& a, const auto& b) { return a.first < b.first; });
        std::optional<size_t> found;
        for (auto it = first; it != last; ++it) {
            if (!samePacket(packets_[it->second], packet))
                continue;
            if (found)
                return std::nullopt;
            found = it->second;
        }
        return found;
    }

private:
    const std::vector<VideoPacket>& packets_;
    std::vector<std::pair<int64_t, size_t>> places_;
};

// A video packet the first reading counted: one with a time.
bool counted(const AVPacket* packet, int video) {
    return packet->stream_index == video &&
           (packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE);
}

double packetTime(const AVPacket* packet, AVRational base) {
    return seconds(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, base);
}

// One worker's own demuxer: decodes a stretch by seeking to its keyframe. A stretch whose
// packets the seek does not find just as the first reading saw them is left unreached.
class RangeSeeker {
public:
    RangeSeeker(const QString& path, const Reading& reading, const PacketPlaces& places)
        : reading_(reading), places_(places) {
        // The streams as the first reading had them; the decoder takes its parameters from
        // there. Stream info is looked for only where the header does not show them (a
        // transport stream), as it decodes a picture or two.
        const auto matches = [&](const libav::Opened& opened) {
            const AVFormatContext* context = opened.context.get();
            return context && reading.videoCodec &&
                   int(context->nb_streams) > reading.videoStream &&
                   context->streams[reading.videoStream]->codecpar->codec_id ==
                       reading.videoCodec->codec_id;
        };
        libav::Opened opened = libav::OpenInput(path);
        if (!matches(opened))
            opened = libav::OpenWithStreamInfo(path);
        if (matches(opened))
            opened_ = std::move(opened);
    }

    bool usable() const { return opened_.context != nullptr; }

    // The problem found in range (empty when none), or nullopt when unreached.
    std::optional<QString> decode(const DecodeRange& range, SeamDecoder& decoder) {
        const VideoPacket& key = reading_.video[range.from];
        const int64_t stamp = key.rawPts != AV_NOPTS_VALUE ? key.rawPts : key.rawDts;
        // From the keyframe, or from earlier where the index finds only a later place.
        for (const double back : {0.0, 2.0, 20.0}) {
            const int64_t target = stamp - int64_t(std::llround(back / av_q2d(reading_.videoBase)));
            if (av_seek_frame(opened_.context.get(), reading_.videoStream, target,
                              AVSEEK_FLAG_BACKWARD) < 0)
                return std::nullopt;
            bool late = false;
            if (std::optional<QString> problem = readFrom(range, decoder, late); problem || !late)
                return problem;
        }
        return std::nullopt;
    }

private:
    std::optional<QString> readFrom(const DecodeRange& range, SeamDecoder& decoder, bool& late) {
        // A seek into a stream may begin with a piece of a packet.
        constexpr int kStrayPackets = 32;
        AVFormatContext* context = opened_.context.get();
        const int video = reading_.videoStream;
        std::optional<size_t> index;
        int strays = 0;
        while (av_read_frame(context, packet_.get()) >= 0) {
            const PacketUnref unref(packet_.get());
            if (!counted(packet_.get(), video))
                continue;
            if (!index) {
                index = places_.find(packet_.get());
                if (!index) {
                    if (++strays > kStrayPackets)
                        return std::nullopt;
                    continue;
                }
                if (*index > range.from) {
                    late = true;
                    return std::nullopt;
                }
            } else if (++*index >= reading_.video.size() ||
                       !samePacket(reading_.video[*index], packet_.get())) {
                return std::nullopt;
            }
            if (*index == range.from)
                decoder.begin(qsizetype(range.wanted.size()), reading_.video[range.from].time,
                              reading_.origin);
            if (*index >= range.from)
                decoder.feed(packet_.get(), packetTime(packet_.get(), reading_.videoBase),
                             range.isNear(*index));
            if (*index == range.to)
                return decoder.finish();
        }
        return std::nullopt;
    }

    struct PacketUnref {
        explicit PacketUnref(AVPacket* packet) : packet(packet) {}
        ~PacketUnref() { av_packet_unref(packet); }
        PacketUnref(const PacketUnref&) = delete;
        PacketUnref& operator=(const PacketUnref&) = delete;
        AVPacket* packet;
    };

    const Reading& reading_;
    const PacketPlaces& places_;
    libav::Opened opened_;
    libav::PacketPtr packet_ = libav::NewPacket();
};

// The stretches no seek reached, in order, decoded as the first reading went: in one pass
// from the start of the file. Leaves those the file ends before unset; stops at a problem.
std::optional<QString> decodeInOnePass(const QString& path, const std::vector<DecodeRange>& ranges,
                                       const std::vector<size_t>& which, const Reading& reading,
                                       std::vector<std::optional<QString>>& results) {
    libav::Opened opened = libav::OpenWithStreamInfo(path);
    if (!opened.context)
        return QStringLiteral("the output cannot be read (%1)").arg(opened.error);
    AVFormatContext* context = opened.context.get();
    const int video = libav::ChooseVideoStream(context);
    if (video < 0)
        return QStringLiteral("the output has no video stream");
    SeamDecoder decoder(context->streams[video]->codecpar, context->streams[video]->time_base);
    if (!decoder.usable())
        return QStringLiteral("the output's video (%1) cannot be decoded")
            .arg(
                QString::fromLatin1(avcodec_get_name(context->streams[video]->codecpar->codec_id)));
    const AVRational base = context->streams[video]->time_base;
    libav::PacketPtr packet = libav::NewPacket();
    size_t index = 0; // of the video packet read, as in the first reading
    size_t current = 0;
    while (current < which.size() && av_read_frame(context, packet.get()) >= 0) {
        if (!counted(packet.get(), video)) {
            av_packet_unref(packet.get());
            continue;
        }
        const DecodeRange& range = ranges[which[current]];
        if (index == range.from)
            decoder.begin(qsizetype(range.wanted.size()), reading.video[range.from].time,
                          reading.origin);
        if (index >= range.from)
            decoder.feed(packet.get(), packetTime(packet.get(), base), range.isNear(index));
        av_packet_unref(packet.get());
        if (index == range.to) {
            std::optional<QString>& result = results[which[current]];
            result = decoder.finish();
            if (!result->isEmpty())
                break;
            ++current;
        }
        ++index;
    }
    return std::nullopt;
}

// CheckSeamDecoding on a file already read.
QString seamProblem(const QString& path, const Reading& reading, const QList<double>& seams,
                    double firstShown) {
    if (seams.isEmpty())
        return QString();
    if (!reading.error.isEmpty())
        return QStringLiteral("the output cannot be read (%1)").arg(reading.error);
    const std::vector<VideoPacket>& packets = reading.video;
    // The pictures in the order they are shown, with their place in the file.
    std::vector<size_t> shown;
    for (size_t i = 0; i < packets.size(); ++i)
        if (!packets[i].empty && packets[i].time >= reading.origin + firstShown - 0.002)
            shown.push_back(i);
    std::stable_sort(shown.begin(), shown.end(),
                     [&](size_t a, size_t b) { return packets[a].time < packets[b].time; });
    std::vector<DecodeRange> ranges;
    for (const double seam : seams) {
        const double at = reading.origin + seam;
        const auto after =
            std::lower_bound(shown.begin(), shown.end(), at - 0.002,
                             [&](size_t index, double time) { return packets[index].time < time; });
        const size_t middle = size_t(after - shown.begin());
        const size_t from = middle >= kSeamPictures ? middle - kSeamPictures : 0;
        const size_t to = std::min(shown.size(), middle + kSeamPictures);
        if (from >= to)
            continue;
        DecodeRange range;
        range.seam = seam;
        // On screen by presentation times where the packets have them: decode times put an
        // open GOP's keyframe before the B-frames it shows after.
        const auto shownAt = [&](size_t index) {
            return std::isnan(packets[index].pts) ? packets[index].time : packets[index].pts;
        };
        size_t earliest = packets.size(), latest = 0;
        double earliestTime = std::numeric_limits<double>::infinity();
        for (size_t k = from; k < to; ++k) {
            range.wanted.push_back(packets[shown[k]].time);
            earliest = std::min(earliest, shown[k]);
            latest = std::max(latest, shown[k]);
            earliestTime = std::min(earliestTime, shownAt(shown[k]));
        }
        // A keyframe before the wanted pictures both in the file and on screen: the
        // pictures an open GOP shows before its keyframe need the GOP before.
        const auto keyframe = [&](size_t index) {
            return packets[index].key && !packets[index].empty;
        };
        size_t key = earliest;
        while (key > 0 && !(keyframe(key) && shownAt(key) <= earliestTime + 1e-6))
            --key;
        // A keyframe without a presentation time (a program stream stamps only some
        // pictures) may be shown after B-frames that follow it: from the one before.
        if (std::isnan(packets[key].pts) && key > 0) {
            do
                --key;
            while (key > 0 && !keyframe(key));
        }
        range.from = key;
        // Placed by their decode times, the pictures are in file order, not in the order
        // shown: the B-frames among them need the reference that follows them in the file.
        range.to =
            reading.byDecodeTime ? std::min(packets.size() - 1, latest + kSeamPictures) : latest;
        range.near.emplace_back(earliest >= kNearPackets ? earliest - kNearPackets : 0, range.to);
        ranges.push_back(std::move(range));
    }
    if (ranges.empty())
        return QString();
    // Seams closer than a GOP share one stretch of decoding.
    std::vector<DecodeRange> merged;
    for (DecodeRange& range : ranges) {
        if (!merged.empty() && range.from <= merged.back().to) {
            DecodeRange& before = merged.back();
            before.to = std::max(before.to, range.to);
            for (const double time : range.wanted)
                if (std::find(before.wanted.begin(), before.wanted.end(), time) ==
                    before.wanted.end())
                    before.wanted.push_back(time);
            before.near.insert(before.near.end(), range.near.begin(), range.near.end());
        } else {
            merged.push_back(std::move(range));
        }
    }

    // The engine takes no source it cannot decode: an output whose video no decoder opens is
    // not one a player can show.
    if (!SeamDecoder(reading.videoCodec.get(), reading.videoBase).usable())
        return QStringLiteral("the output's video (%1) cannot be decoded")
            .arg(QString::fromLatin1(avcodec_get_name(
                reading.videoCodec ? reading.videoCodec->codec_id : AV_CODEC_ID_NONE)));

    // The stretches are independent: each worker seeks to the ones it takes, longest first
    // so that the workers end together. None is begun after one before it in the output
    // failed; the first problem in the output's order is the one told.
    std::vector<std::optional<QString>> results(merged.size());
    std::vector<size_t> order(merged.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return merged[a].to - merged[a].from > merged[b].to - merged[b].from;
    });
    const PacketPlaces places(packets);
    std::atomic<size_t> next{0};
    std::atomic<size_t> firstProblem{merged.size()};
    const auto work = [&] {
        RangeSeeker seeker(path, reading, places);
        SeamDecoder decoder(reading.videoCodec.get(), reading.videoBase);
        if (!seeker.usable() || !decoder.usable())
            return;
        for (size_t k = next++; k < order.size(); k = next++) {
            const size_t r = order[k];
            if (r > firstProblem.load())
                continue;
            std::optional<QString>& result = results[r];
            result = seeker.decode(merged[r], decoder);
            if (result && !result->isEmpty()) {
                size_t known = firstProblem.load();
                while (r < known && !firstProblem.compare_exchange_weak(known, r)) {
                }
            }
        }
    };
    const size_t workers = std::min(size_t(builtin::CoresAvailable()), merged.size());
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // fewer workers
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();

    std::vector<size_t> unreached;
    for (size_t r = 0; r < merged.size() && r <= firstProblem.load(); ++r)
        if (!results[r])
            unreached.push_back(r);
    if (!unreached.empty())
        if (std::optional<QString> problem =
                decodeInOnePass(path, merged, unreached, reading, results))
            return *problem;
    const auto problemAt = [&](const DecodeRange& range, const QString& problem) {
        return QStringLiteral("at the seam at %1 in the output, %2")
            .arg(timeCode(range.seam), problem);
    };
    for (size_t r = 0; r < merged.size(); ++r) {
        if (!results[r])
            return problemAt(merged[r], QStringLiteral("the output ends before its pictures"));
        if (!results[r]->isEmpty())
            return problemAt(merged[r], *results[r]);
    }
    return QString();
}

OutputPictures picturesOf(const Reading& reading) {
    OutputPictures pictures;
    if (!reading.error.isEmpty()) {
        pictures.error = reading.error;
        return pictures;
    }
    for (const VideoPacket& packet : reading.video)
        if (!packet.empty)
            pictures.times.append(packet.time - reading.origin);
    std::sort(pictures.times.begin(), pictures.times.end());
    pictures.pictureEnd = reading.pictureEnd - reading.origin;
    for (qsizetype i = 0; i < reading.soundEnds.size(); ++i) {
        pictures.soundEnds.append(reading.soundEnds[i] - reading.origin);
        pictures.soundFrames.append(reading.soundFrames[i]);
    }
    return pictures;
}

} // namespace

OutputPictures ReadOutputPictures(const QString& path) {
    return picturesOf(readPackets(path));
}

QString CompareWithPlan(const OutputPictures& output, const QList<SegmentPlan>& plan,
                        const std::function<SourceSoundEnd()>& sourceSoundEnd) {
    const QList<double>& times = output.times;
    qsizetype next = 0;
    for (qsizetype s = 0; s < plan.size(); ++s) {
        const SegmentPlan& segment = plan[s];
        const double planned = segment.pictures > 0 ? (segment.outputEnd - segment.outputStart) /
                                                          double(segment.pictures)
                                                    : 0.04;
        // A segment's pictures are those shown from a little before its start to a little
        // before the next one's; the last segment's run to the end of the output.
        const double slack = 0.4 * planned;
        const bool last = s + 1 == plan.size();
        qsizetype first = next;
        while (first < times.size() && times[first] < segment.outputStart - slack)
            ++first;
        if (first > next)
            return QStringLiteral("the output holds %1 pictures before segment %2 where none "
                                  "belong")
                .arg(first - next)
                .arg(segment.number);
        qsizetype end = first;
        while (end < times.size() && (last || times[end] < segment.outputEnd - slack))
            ++end;
        const double nextStart =
            last ? std::max(segment.outputEnd, output.pictureEnd)
                 : std::min(segment.outputEnd, end < times.size() ? times[end] : segment.outputEnd);
        if (QString problem = segmentProblem(segment, times, first, end, nextStart);
            !problem.isEmpty())
            return problem;
        next = end;
    }
    if (plan.isEmpty())
        return QString();
    const SegmentPlan& segment = plan.last();
    return SoundReachProblem(
        output, std::max(segment.outputEnd, output.pictureEnd), [&]() -> std::optional<double> {
            const SourceSoundEnd end = sourceSoundEnd ? sourceSoundEnd() : std::nullopt;
            if (!end)
                return std::nullopt;
            return segment.outputStart + *end - segment.firstFrameTime;
        });
}

QString SoundReachProblem(const OutputPictures& output, double pictureEnd,
                          const std::function<std::optional<double>()>& soundStop,
                          int extraFrames) {
    std::optional<std::optional<double>> stop; // asked once, and only when needed
    for (qsizetype i = 0; i < output.soundEnds.size(); ++i) {
        // A sound frame and a half: a container's sound timestamps are rounded, and MP3 in
        // AVI is timed by its bytes.
        const double frame =
            (1.5 + extraFrames) * (output.soundFrames[i] > 0 ? output.soundFrames[i] : 0.05);
        const double reach = output.soundEnds[i];
        if (reach >= pictureEnd - frame - 0.002)
            continue;
        // A source whose sound stops before the picture's end gives no more.
        if (!stop)
            stop = soundStop ? soundStop() : std::nullopt;
        if (*stop && **stop < pictureEnd - frame && reach >= **stop - frame - 0.002)
            continue;
        return QStringLiteral("sound track %1 ends at %2, the picture at %3")
            .arg(i + 1)
            .arg(timeCode(reach), timeCode(pictureEnd));
    }
    return QString();
}

QString CheckSeamDecoding(const QString& path, const QList<double>& seams, double firstShown) {
    if (seams.isEmpty())
        return QString();
    return seamProblem(path, readPackets(path), seams, firstShown);
}

QString CheckOutput(const QString& path, const QList<SegmentPlan>& plan,
                    const std::function<SourceSoundEnd()>& sourceSoundEnd) {
    // One reading of the file for the counting and the seams.
    const Reading reading = readPackets(path);
    const OutputPictures pictures = picturesOf(reading);
    if (!pictures.error.isEmpty())
        return QStringLiteral("Joining failed: the output cannot be read (%1).")
            .arg(pictures.error);
    if (QString problem = CompareWithPlan(pictures, plan, sourceSoundEnd); !problem.isEmpty())
        return QStringLiteral("Joining failed: %1.").arg(problem);
    // Every segment's start: the first one's is a cut too (a copied keyframe of a damaged
    // source decodes to nothing).
    QList<double> seams;
    for (const SegmentPlan& segment : plan)
        seams.append(segment.outputStart);
    if (QString problem = seamProblem(path, reading, seams, 0); !problem.isEmpty())
        return QStringLiteral("Joining failed: %1.").arg(problem);
    return QString();
}

qint64 PicturesFromFirstKeyframe(const QString& path) {
    const Reading reading = readPackets(path);
    if (!reading.error.isEmpty())
        return -1;
    qint64 pictures = 0;
    bool keyframeSeen = false;
    for (const VideoPacket& packet : reading.video) {
        keyframeSeen = keyframeSeen || (packet.key && !packet.empty);
        pictures += keyframeSeen && !packet.empty;
    }
    return pictures;
}

QString FrozenStretch(const OutputPictures& output) {
    const QList<double>& times = output.times;
    const double frame = medianInterval(times, 0, times.size());
    if (frame <= 0)
        return QString();
    const double gap = std::max(2.5 * frame, frame + 0.1);
    for (qsizetype i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > gap)
            return QStringLiteral("the output has no picture from %1 to %2: one picture stays "
                                  "on screen for %3 s")
                .arg(timeCode(times[i - 1]), timeCode(times[i]))
                .arg(times[i] - times[i - 1], 0, 'f', 2);
    return QString();
}

SourceSoundEnd ReadSourceSoundEnd(const QString& path, double videoOffset) {
    const Reading reading = readPackets(path);
    if (!reading.error.isEmpty() || reading.soundEnds.isEmpty())
        return std::nullopt;
    const double end = *std::max_element(reading.soundEnds.begin(), reading.soundEnds.end());
    if (!std::isfinite(end))
        return std::nullopt;
    // The marks count from the start of the file, the pictures from the first.
    return end - reading.origin + videoOffset;
}

} // namespace korvane
