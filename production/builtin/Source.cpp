#include "production/builtin/Source.h"

#include "production/SourceStamps.h"
#include "production/builtin/HevcHeaders.h"
#include "production/builtin/MpegHeaders.h"
#include "production/builtin/NalUnits.h"
#include "project/TimeCode.h"

#include <cmath>
#include <mutex>

namespace korvane::builtin {

namespace {

// How the codec's extradata frames NAL units, and (H.264) the parameter sets it holds.
void readNalExtradata(Source& source);

// Type 7 is an SPS and 8 a PPS; other types have no effect. A set that cannot be parsed leaves the
// maps as they were, and one that repeats an id replaces the earlier entry, so slices are read
// against the latest set met in reading order.
void learnParameterSet(Source& source, QByteArrayView nal) {
    if (h264::NalType(nal) == 7) {
        if (const std::optional<h264::Sps> sps = h264::ParseSps(nal))
            source.sps[sps->id] = *sps;
    } else if (h264::NalType(nal) == 8) {
        if (const auto ids = h264::ParsePpsIds(nal))
            source.ppsSps[ids->first] = ids->second;
    }
}

// Whether an interlaced H.264 stream codes fields as pictures of their own (as many
// broadcasts do), or has open GOPs, judged by its first pictures: the engine keeps those
// on its fallback. libx264 writes frames only, and the engine counts a picture a frame.
// Reads from the start and goes back there.
bool codesFields(Source& source) {
    PacketPtr packet = libav::NewPacket();
    bool fields = false;
    // Only video packets count towards the 50. The loop also ends at the first sign of fields, at
    // the end of the file or on a read error.
    for (int pictures = 0;
         packet && pictures < 50 && !fields && av_read_frame(source.context, packet.get()) >= 0;) {
        if (packet->stream_index == source.video->index) {
            ++pictures;
            for (const QByteArrayView nal :
                 splitNals(packet->data, packet->size, source.nalLength)) {
                const int type = h264::NalType(nal);
                // Sets sent within the stream must be learned before the slice after them is
                // looked up.
                if (type == 7 || type == 8)
                    learnParameterSet(source, nal);
                if (type != 1 && type != 5)
                    continue;
                const auto pps = source.ppsSps.find(h264::SlicePpsId(nal));
                // A slice names its PPS and the PPS its SPS. An id unknown at either step ends at
                // sps.end(), and the slice then gives no sign of fields.
                const auto sps =
                    pps == source.ppsSps.end() ? source.sps.end() : source.sps.find(pps->second);
                fields = sps != source.sps.end() && h264::SliceOfField(nal, sps->second);
                // A keyframe that is no IDR picture starts an open GOP; a stretch joined to
                // it in MBAFF comes out with a picture shown twice, not yet understood.
                if (type == 1 && (packet->flags & AV_PKT_FLAG_KEY))
                    fields = true;
                break; // one slice tells for its picture
            }
        }
        // One packet serves every read, so its data is released before the next; the NAL views
        // above point into that data and end with it.
        av_packet_unref(packet.get());
    }
    // Some demuxers cannot seek by time, so byte 0 is tried next. Only when both fail is the
    // source marked as unusable, since later reading would miss its first pictures.
    if (avformat_seek_file(source.context, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0 &&
        av_seek_frame(source.context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        source.problem = QStringLiteral("the file cannot be read again from its start");
    return fields;
}

void readNalExtradata(Source& source) {
    const AVCodecParameters* parameters = source.video->codecpar;
    const uint8_t* data = parameters->extradata;
    const int size = parameters->extradata_size;
    // Start codes unless the extradata is an MP4-style configuration record.
    source.nalLength = 0;
    // A configuration record begins with version byte 1, start codes with 0. The size is tested
    // first, so absent or very short extradata is not indexed.
    if (size < 7 || data[0] != 1) {
        const bool hevc = source.codec() == AV_CODEC_ID_HEVC;
        for (const QByteArrayView nal : splitNals(data, size, 0)) {
            if (hevc ? hevc::IsParameterSet(hevc::NalTypeOf(nal))
                     : h264::NalType(nal) == 7 || h264::NalType(nal) == 8)
                source.parameterSets.emplace_back(nal.data(), nal.size());
        }
        return;
    }
    if (source.codec() == AV_CODEC_ID_HEVC) {
        // The low two bits of byte 21 hold the length size less one. A record too short for its
        // fixed 23 bytes leaves nalLength at 0.
        if (size >= 23)
            source.nalLength = (data[21] & 3) + 1;
        source.parameterSets = hevc::ConfigurationParameterSets(
            QByteArrayView(reinterpret_cast<const char*>(data), size));
        return;
    }
    // The low two bits hold the length size less one: 0xFF gives 3 + 1 = 4 bytes.
    source.nalLength = (data[4] & 3) + 1;
    // avcC: the SPS count and each SPS with a 16-bit length, then the same for the PPS.
    int at = 5;
    for (int list = 0; list < 2 && at < size; ++list) {
        // The SPS count shares its byte with three reserved bits, so 0xE1 means one set; the PPS
        // count takes the whole byte.
        const int count = list == 0 ? data[at] & 0x1F : data[at];
        ++at;
        for (int i = 0; i < count && at + 2 <= size; ++i) {
            const int length = (data[at] << 8) | data[at + 1];
            at += 2;
            // A length that runs past the end stops the parsing; the sets already collected stay.
            if (at + length > size)
                return;
            source.parameterSets.emplace_back(reinterpret_cast<const char*>(data + at), length);
            at += length;
        }
    }
}

// The presentation times of every picture of the video stream, sorted, each once. An MP4's
// or MOV's sample table lists them all (as decode times: the same stretches between
// pictures), and nothing is read; elsewhere the video packets are read, the others skipped
// unread, and reading goes back to the start. Kept while the program runs, per file as it
// stands, since a production opens each source more than once.
std::vector<int64_t> pictureStamps(Source& source) {
    static std::mutex guard;
    static std::map<QString, std::pair<FileStamp, std::vector<int64_t>>> known;
    const std::optional<FileStamp> stamp = StampOf(source.path);
    {
        const std::lock_guard lock(guard);
        if (const auto found = known.find(source.path);
            stamp && found != known.end() && found->second.first == *stamp)
            return found->second.second;
    }
    std::vector<int64_t> stamps;
    AVStream* video = source.video;
    const int entries = avformat_index_get_entries_count(video);
    const bool sampleTable = qstrcmp(source.context->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
    if (sampleTable && video->nb_frames > 0 && entries >= video->nb_frames) {
        stamps.reserve(size_t(entries));
        for (int i = 0; i < entries; ++i)
            stamps.push_back(avformat_index_get_entry(video, i)->timestamp);
    } else {
        std::vector<AVDiscard> discards;
        for (unsigned i = 0; i < source.context->nb_streams; ++i) {
            AVStream* stream = source.context->streams[i];
            discards.push_back(stream->discard);
            if (stream != video)
                stream->discard = AVDISCARD_ALL;
        }
        PacketPtr packet = libav::NewPacket();
        while (packet && av_read_frame(source.context, packet.get()) >= 0) {
            if (packet->stream_index == video->index && packet->pts != AV_NOPTS_VALUE)
                stamps.push_back(packet->pts);
            av_packet_unref(packet.get());
        }
        // A damaged file may show streams of its own while it is read: they keep theirs.
        for (size_t i = 0; i < discards.size() && i < source.context->nb_streams; ++i)
            source.context->streams[i]->discard = discards[i];
        if (avformat_seek_file(source.context, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0 &&
            av_seek_frame(source.context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
            source.problem = QStringLiteral("the file cannot be read again from its start");
    }
    std::sort(stamps.begin(), stamps.end());
    stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
    if (stamp) {
        const std::lock_guard lock(guard);
        if (known.size() > 64)
            known.clear();
        known[source.path] = {*stamp, stamps};
    }
    return stamps;
}

// A file whose rate really changes (25 a second, then 50) may declare its slower rate
// (its first pictures', its codec's): two pictures would share a slot. The grid becomes
// the smallest whole multiple of it, up to 8, on which every picture has a slot of its own.
// Stamps closer than an eighth of a frame are no rate (the decode times a joined file bumps
// a tick apart at its joins): no such grid parts them.
AVRational slotRate(Source& source) {
    constexpr int kFinest = 8;
    const std::vector<int64_t> stamps = pictureStamps(source);
    const int64_t apart = source.frameTicks() / kFinest;
    for (int factor = 1; factor <= kFinest; ++factor) {
        source.frameRate = av_mul_q(source.declaredRate, AVRational{factor, 1});
        if (factor > 1 && source.ticksOfSlot(1) < 1)
            break; // finer than the stream's clock
        bool distinct = true;
        for (size_t i = 1; i < stamps.size() && distinct; ++i)
            distinct = stamps[i] - stamps[i - 1] < apart ||
                       source.slotOf(stamps[i]) > source.slotOf(stamps[i - 1]);
        if (distinct)
            return source.frameRate;
    }
    return source.declaredRate;
}

} // namespace

void KnownPictures::add(const std::map<int64_t, int64_t>& seen, int64_t from, int64_t to) {
    // A file read all over stays a bounded cost: what was read long ago goes.
    if (times_.size() > (1u << 20)) {
        times_.clear();
        stretches_.clear();
    }
    for (const auto& [slot, time] : seen)
        times_[slot] = time;
    // Joined with the stretches it overlaps.
    auto at = stretches_.upper_bound(from);
    if (at != stretches_.begin() && std::prev(at)->second >= from)
        --at;
    while (at != stretches_.end() && at->first <= to) {
        from = std::min(from, at->first);
        to = std::max(to, at->second);
        at = stretches_.erase(at);
    }
    stretches_[from] = to;
}

std::optional<std::map<int64_t, int64_t>> KnownPictures::between(int64_t from, int64_t to) const {
    auto stretch = stretches_.upper_bound(from);
    if (stretch == stretches_.begin())
        return std::nullopt;
    --stretch;
    if (stretch->second <= to)
        return std::nullopt;
    auto end = times_.upper_bound(to);
    if (end != times_.end())
        ++end;
    return std::map<int64_t, int64_t>(times_.lower_bound(from), end);
}

// Puts back the three learned members and nothing else: the file's read position stays where it
// was.
void Source::forgetLearned() {
    headers = learnedAtOpen.headers;
    sps = learnedAtOpen.sps;
    ppsSps = learnedAtOpen.ppsSps;
}

// With millisecond ticks and 30000/1001 fps, a timestamp 100 past videoStart gives 100 * 30000 /
// 1001000 = 2.997, so slot 3. Timestamps before videoStart give negative slots.
int64_t Source::slotOf(int64_t timestamp) const {
    return av_rescale_rnd(timestamp - videoStart, perFrame(), perTick(), AV_ROUND_NEAR_INF);
}

// Counted from the first frame, without videoStart. Slot 3 in the same stream is 3 * 1001000 /
// 30000 = 100.1, so 100 ticks; each slot is rounded from its own product, so errors do not add up.
int64_t Source::ticksOfSlot(int64_t slot) const {
    return av_rescale_rnd(slot, perTick(), perFrame(), AV_ROUND_NEAR_INF);
}

// Not snapped to the frame grid, unlike timeOfSlot.
double Source::timeOfTimestamp(int64_t timestamp) const {
    return videoOffset + double(timestamp - videoStart) * av_q2d(video->time_base);
}

// The result indexes audio, not the file's streams: with video as stream 0 and sound as 1 and 2,
// stream 2 is track 1.
int Source::trackOf(int streamIndex) const {
    for (size_t i = 0; i < audio.size(); ++i) {
        if (audio[i]->index == streamIndex)
            return int(i);
    }
    return -1;
}

// False whenever it cannot tell: another codec, framing not yet read (nalLength -1), or a packet
// without slices.
bool disposableH264(const Source& source, const AVPacket* packet) {
    if (source.codec() != AV_CODEC_ID_H264 || source.nalLength < 0)
        return false;
    bool slices = false;
    for (const QByteArrayView nal : splitNals(packet->data, packet->size, source.nalLength)) {
        if (nal.isEmpty())
            continue;
        const int type = nal[0] & 0x1f;
        if (type != 1 && type != 5)
            continue;
        // These two bits are nal_ref_idc. Header 0x41 has one set, so the picture is a reference;
        // 0x01 has none. One referenced slice settles it for the whole packet.
        if (nal[0] & 0x60)
            return false;
        slices = true;
    }
    return slices;
}

// The packet's key flag is not tested here, so the caller has to pass a keyframe. Sets found on
// the way are learned, which is why source is not const.
std::optional<RecoveryPoint> orderedRecoveryPoint(Source& source, const AVPacket* packet) {
    if (source.codec() != AV_CODEC_ID_H264 || !packet)
        return std::nullopt;
    for (const QByteArrayView nal : splitNals(packet->data, packet->size, source.nalLength)) {
        const int type = h264::NalType(nal);
        if (type == 7 || type == 8)
            learnParameterSet(source, nal);
        // An IDR picture restarts the order count, so there is nothing to carry over.
        if (type == 5)
            return std::nullopt;
        if (type != 1)
            continue;
        const auto pps = source.ppsSps.find(h264::SlicePpsId(nal));
        if (pps == source.ppsSps.end())
            return std::nullopt;
        const auto sps = source.sps.find(pps->second);
        // Only POC type 0 writes pic_order_cnt_lsb in the slice header.
        if (sps == source.sps.end() || sps->second.pocType != 0)
            return std::nullopt;
        const std::optional<h264::PocField> lsb = h264::SlicePocLsb(nal, sps->second);
        const int frameNum = h264::SliceFrameNum(nal, sps->second);
        if (!lsb || frameNum < 0)
            return std::nullopt;
        // The SPS is copied, so the result holds even if a later set replaces the map's entry.
        return RecoveryPoint{sps->second, lsb->value, frameNum};
    }
    return std::nullopt;
}

Source openSource(const QString& path) {
    Source source;
    source.path = path;
    source.opened = libav::OpenWithStreamInfo(path);
    if (!source.opened.context) {
        source.problem = source.opened.error;
        return source;
    }
    AVFormatContext* context = source.opened.context.get();
    source.context = context;
    const int video = libav::ChooseVideoStream(context);
    if (video < 0) {
        source.problem = QStringLiteral("no video stream");
        return source;
    }
    // Every sound track is kept (a film's languages, a commentary), in the file's order.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        const bool sound = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                           stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
                           stream->codecpar->sample_rate > 0;
        if (sound)
            source.audio.push_back(stream);
        stream->discard = int(i) == video || sound ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    source.video = context->streams[video];
    // A stream no decoder knows could only be copied blind, into a file nothing can show.
    if (!avcodec_find_decoder(source.codec())) {
        source.problem = QStringLiteral("its video (%1) cannot be decoded")
                             .arg(QString::fromLatin1(avcodec_get_name(source.codec())));
        return source;
    }
    source.frameRate = av_guess_frame_rate(context, source.video, nullptr);
    if (source.frameRate.num <= 0 || source.frameRate.den <= 0) {
        source.problem = QStringLiteral("its frame rate is not known");
        return source;
    }
    if (av_rescale_q(1, av_inv_q(source.frameRate), source.video->time_base) <= 0) {
        source.problem = QStringLiteral("its frame rate does not fit its time base");
        return source;
    }
    source.declaredRate = source.frameRate;
    source.declaredFrameSeconds = av_q2d(av_inv_q(source.declaredRate));
    source.videoStart = source.video->start_time != AV_NOPTS_VALUE ? source.video->start_time : 0;
    source.decodeOrderStamps = qstrcmp(context->iformat->name, "avi") == 0;
    source.programStream = qstrcmp(context->iformat->name, "mpeg") == 0;
    source.byPts = !source.decodeOrderStamps && !isMpeg12(source.codec()) &&
                   source.codec() != AV_CODEC_ID_MPEG4;
    // Only pictures that carry their own times can come faster than the grid.
    if (source.byPts)
        source.frameRate = slotRate(source);
    if (!source.problem.isEmpty())
        return source;
    source.frameSeconds = av_q2d(av_inv_q(source.frameRate));
    const double videoStartSeconds = double(source.videoStart) * av_q2d(source.video->time_base);
    source.fileStart = context->start_time != AV_NOPTS_VALUE
                           ? double(context->start_time) / AV_TIME_BASE
                           : videoStartSeconds;
    source.videoOffset = libav::VideoStartOffset(context, video);
    source.bFrames = source.video->codecpar->video_delay > 0;
    const double declared = context->duration > 0 ? double(context->duration) / AV_TIME_BASE : 0;
    source.declaredFrames =
        int64_t(std::floor((declared - source.videoOffset) / source.frameSeconds + 0.5));
    const AVCodecParameters* parameters = source.video->codecpar;
    source.reorder = source.bFrames ? std::max(1, parameters->video_delay) : 0;
    if (isNalCodec(source.codec())) {
        readNalExtradata(source);
        for (const QByteArray& set : source.parameterSets) {
            if (source.codec() == AV_CODEC_ID_H264)
                learnParameterSet(source, set);
        }
    } else if (parameters->extradata_size > 0) {
        source.headers = QByteArray(reinterpret_cast<const char*>(parameters->extradata),
                                    parameters->extradata_size);
    }
    if (source.codec() == AV_CODEC_ID_H264 &&
        std::any_of(source.sps.begin(), source.sps.end(),
                    [](const auto& sps) { return !sps.second.frameMbsOnly; }))
        source.fieldPictures = codesFields(source);
    source.learnedAtOpen = {source.headers, source.sps, source.ppsSps};
    return source;
}

Marks marksOf(const ProductionSegment& segment, const FrameClock& clock) {
    const double start = segment.start.seconds();
    const double end = (segment.start + segment.duration).seconds();
    Marks marks;
    marks.start = start;
    marks.end = end;
    marks.firstSlot = std::max<int64_t>(
        0, int64_t(std::floor((start - clock.videoOffset + kMarkTolerance) / clock.frameSeconds)));
    // The frame on screen a millisecond (the time codes' step) before the end mark.
    const int64_t lastSlot = int64_t(
        std::floor((end - 0.001 - clock.videoOffset + kMarkTolerance) / clock.frameSeconds));
    marks.lastSlot = std::max(marks.firstSlot, lastSlot);
    return marks;
}

Marks marksOf(const ProductionSegment& segment, const Source& source) {
    return marksOf(segment, FrameClock{source.videoOffset, source.frameSeconds});
}

} // namespace korvane::builtin
