// The built-in engine: joins the segments in one pass over the sources, copying every
// packet it can and re-encoding only the frames at a cut that cannot be copied, so that
// the output holds exactly the frames the preview shows between the marks.
//
// Frames are counted in "slots": slot n of a source is its n-th frame time from its first
// frame, on the exact grid of its frame rate. A packet's slot follows from decode order: a
// B-frame is shown as soon as it is decoded, a reference picture (an "anchor") once the next
// anchor arrives, so the B-frames that follow an anchor in decode order are shown before it.
// Where the source stamps each picture, the slots order and count its pictures, and the
// pictures keep their own times: a frame time the source skips stays empty in the output,
// and each segment starts where the one before ends.

#include "production/EnginePlans.h"

#include "base/DisplayPath.h"
#include "media/KeyframeIndex.h"
#include "media/LibavInput.h"
#include "media/PictureType.h"
#include "production/H264Headers.h"
#include "production/HevcHeaders.h"
#include "production/LibavHandles.h"
#include "production/OtherStreams.h"
#include "production/OutputFile.h"
#include "production/SoundFrames.h"
#include "project/TimeCode.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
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

namespace korvane {

namespace {

using libav::CodecContextPtr;
using libav::FramePtr;
using libav::PacketPtr;
using libav::Picture;

// The marks' rounding, and a hair for binary rounding.
constexpr double kMarkTolerance = kMarkRounding + 1e-6;

// A source opened for cutting: its video stream, every sound track, and its frame clock.
struct Source {
    QString path;
    libav::Opened opened;
    AVFormatContext* context = nullptr;
    AVStream* video = nullptr;
    std::vector<AVStream*> audio; // in the file's order
    // The subtitle tracks the output keeps, in the file's order, and their own reader.
    std::vector<AVStream*> subtitles;
    std::shared_ptr<libav::SubtitleReader> subtitleReader;
    AVRational frameRate{0, 1};
    double frameSeconds = 0;
    int64_t videoStart = 0;     // the first frame's timestamp
    double fileStart = 0;       // seconds: the marks' zero on the container's clock
    double videoOffset = 0;     // seconds from the marks' zero to the first frame
    int64_t declaredFrames = 0; // as many as the file claims to hold when opened
    bool bFrames = false;
    // The container's times count frames in decode order (an AVI) instead of telling
    // when each is shown.
    bool decodeOrderStamps = false;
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
    // What reading teaches as it goes (the headers, the parameter sets) as it stood once
    // the file was opened: a segment that shares the opening of the one before starts
    // from it, as if the file had been opened for it alone.
    struct Learned {
        QByteArray headers;
        std::map<int, h264::Sps> sps;
        std::map<int, int> ppsSps;
    } learnedAtOpen;
    void forgetLearned() {
        headers = learnedAtOpen.headers;
        sps = learnedAtOpen.sps;
        ppsSps = learnedAtOpen.ppsSps;
    }

    // Slots and ticks of the video stream convert exactly: a frame of 30000/1001 is 33.367
    // Matroska milliseconds, not 33, which would drift a frame every 3 s.
    int64_t slotOf(int64_t timestamp) const {
        return av_rescale_rnd(timestamp - videoStart, perFrame(), perTick(), AV_ROUND_NEAR_INF);
    }
    int64_t ticksOfSlot(int64_t slot) const {
        return av_rescale_rnd(slot, perTick(), perFrame(), AV_ROUND_NEAR_INF);
    }
    // A picture's own time on the stream's clock, where the grid gives none.
    int64_t timestampOfSlot(int64_t slot) const { return videoStart + ticksOfSlot(slot); }
    double timeOfSlot(int64_t slot) const { return videoOffset + double(slot) * frameSeconds; }
    // A timestamp of the video stream on the marks' clock, in seconds.
    double timeOfTimestamp(int64_t timestamp) const {
        return videoOffset + double(timestamp - videoStart) * av_q2d(video->time_base);
    }
    int64_t perFrame() const { return int64_t(video->time_base.num) * frameRate.num; }
    int64_t perTick() const { return int64_t(video->time_base.den) * frameRate.den; }
    // A frame in the video stream's ticks (rounded).
    int64_t frameTicks() const { return std::max<int64_t>(1, ticksOfSlot(1)); }
    AVCodecID codec() const { return video->codecpar->codec_id; }
    // The sound track a stream is, or -1.
    int trackOf(int streamIndex) const {
        for (size_t i = 0; i < audio.size(); ++i) {
            if (audio[i]->index == streamIndex)
                return int(i);
        }
        return -1;
    }
};

bool hasStartCode(const AVPacket* packet, const std::function<bool(uint8_t)>& code) {
    const uint8_t* data = packet->data;
    for (int i = 0; i + 3 < packet->size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && code(data[i + 3]))
            return true;
    }
    return false;
}

bool isMpeg12(AVCodecID codec) {
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
}

bool isNalCodec(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

// The NAL units of H.264/HEVC data, framed by start codes (nalLength 0) or by a big-endian
// length of nalLength bytes (MP4, Matroska). Stops at a length that overruns the data.
std::vector<QByteArrayView> splitNals(const uint8_t* data, int size, int nalLength) {
    std::vector<QByteArrayView> nals;
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (nalLength > 0) {
        for (int at = 0; at + nalLength <= size;) {
            uint32_t length = 0;
            for (int i = 0; i < nalLength; ++i)
                length = (length << 8) | data[at + i];
            at += nalLength;
            if (length > uint32_t(size - at))
                break;
            if (length > 0)
                nals.emplace_back(bytes + at, qsizetype(length));
            at += int(length);
        }
        return nals;
    }
    int start = -1;
    for (int i = 0; i + 2 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (start >= 0) {
            int end = i;
            while (end > start && data[end - 1] == 0) // a four-byte start code's zero
                --end;
            if (end > start)
                nals.emplace_back(bytes + start, end - start);
        }
        start = i + 3;
        i += 2;
    }
    if (start >= 0 && start < size)
        nals.emplace_back(bytes + start, size - start);
    return nals;
}

QByteArray joinNals(const std::vector<QByteArrayView>& nals, int nalLength) {
    QByteArray out;
    for (const QByteArrayView nal : nals) {
        if (nalLength > 0) {
            for (int i = nalLength - 1; i >= 0; --i)
                out.append(char((uint64_t(nal.size()) >> (8 * i)) & 0xFF));
        } else {
            out.append("\0\0\0\1", 4);
        }
        out.append(nal.data(), nal.size());
    }
    return out;
}

// An H.264 picture no other picture refers to: every slice of it has nal_ref_idc 0.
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
        if (nal[0] & 0x60)
            return false;
        slices = true;
    }
    return slices;
}

// How the codec's extradata frames NAL units, and (H.264) the parameter sets it holds.
void readNalExtradata(Source& source);

void learnParameterSet(Source& source, QByteArrayView nal) {
    if (h264::NalType(nal) == 7) {
        if (const std::optional<h264::Sps> sps = h264::ParseSps(nal))
            source.sps[sps->id] = *sps;
    } else if (h264::NalType(nal) == 8) {
        if (const auto ids = h264::ParsePpsIds(nal))
            source.ppsSps[ids->first] = ids->second;
    }
}

// An H.264 keyframe that is not an IDR picture, in a stream whose pictures count their
// order (POC type 0) and may be reordered: a decoder places it after what came before by
// its pic_order_cnt_lsb alone, and goes on from the frame_num before it.
struct RecoveryPoint {
    h264::Sps sps;
    int pocLsb = 0;
    int frameNum = 0;
};
std::optional<RecoveryPoint> orderedRecoveryPoint(Source& source, const AVPacket* packet) {
    if (source.codec() != AV_CODEC_ID_H264 || !packet)
        return std::nullopt;
    for (const QByteArrayView nal : splitNals(packet->data, packet->size, source.nalLength)) {
        const int type = h264::NalType(nal);
        if (type == 7 || type == 8)
            learnParameterSet(source, nal);
        if (type == 5)
            return std::nullopt;
        if (type != 1)
            continue;
        const auto pps = source.ppsSps.find(h264::SlicePpsId(nal));
        if (pps == source.ppsSps.end())
            return std::nullopt;
        const auto sps = source.sps.find(pps->second);
        if (sps == source.sps.end() || sps->second.pocType != 0)
            return std::nullopt;
        const std::optional<h264::PocField> lsb = h264::SlicePocLsb(nal, sps->second);
        const int frameNum = h264::SliceFrameNum(nal, sps->second);
        if (!lsb || frameNum < 0)
            return std::nullopt;
        return RecoveryPoint{sps->second, lsb->value, frameNum};
    }
    return std::nullopt;
}

// Parameter headers a decoder needs before a picture: the VOL of MPEG-4 part 2, the
// sequence header of MPEG-1/2.
bool carriesHeaders(AVCodecID codec, const AVPacket* packet) {
    if (codec == AV_CODEC_ID_MPEG4)
        return hasStartCode(packet, [](uint8_t code) { return code >= 0x20 && code <= 0x2F; });
    if (isMpeg12(codec))
        return hasStartCode(packet, [](uint8_t code) { return code == 0xB3; });
    return true;
}

// The headers at the start of a packet, up to its first picture (or GOP) start code.
QByteArray leadingHeaders(AVCodecID codec, const AVPacket* packet) {
    const uint8_t* data = packet->data;
    for (int i = 0; i + 3 < packet->size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        const bool picture = codec == AV_CODEC_ID_MPEG4 ? (code == 0xB3 || code == 0xB6)
                                                        : (code == 0xB8 || code == 0x00);
        if (picture)
            return QByteArray(reinterpret_cast<const char*>(data), i);
    }
    return QByteArray();
}

// Bytes before an MPEG-1/2 packet's picture start code: its sequence and GOP headers.
int picturePrefix(const AVPacket* packet) {
    const uint8_t* data = packet->data;
    for (int i = 0; i + 3 < packet->size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0x00)
            return i;
    }
    return 0;
}

// Whether an interlaced H.264 stream codes fields as pictures of their own (as many
// broadcasts do), or has open GOPs, judged by its first pictures: the engine keeps those
// on its fallback. libx264 writes frames only, and the engine counts a picture a frame.
// Reads from the start and goes back there.
bool codesFields(Source& source) {
    PacketPtr packet = libav::NewPacket();
    bool fields = false;
    for (int pictures = 0;
         packet && pictures < 50 && !fields && av_read_frame(source.context, packet.get()) >= 0;) {
        if (packet->stream_index == source.video->index) {
            ++pictures;
            for (const QByteArrayView nal :
                 splitNals(packet->data, packet->size, source.nalLength)) {
                const int type = h264::NalType(nal);
                if (type == 7 || type == 8)
                    learnParameterSet(source, nal);
                if (type != 1 && type != 5)
                    continue;
                const auto pps = source.ppsSps.find(h264::SlicePpsId(nal));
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
        av_packet_unref(packet.get());
    }
    if (avformat_seek_file(source.context, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0 &&
        av_seek_frame(source.context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        source.problem = QStringLiteral("the file cannot be read again from its start");
    return fields;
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
    source.frameSeconds = av_q2d(av_inv_q(source.frameRate));
    source.videoStart = source.video->start_time != AV_NOPTS_VALUE ? source.video->start_time : 0;
    const double videoStartSeconds = double(source.videoStart) * av_q2d(source.video->time_base);
    source.fileStart = context->start_time != AV_NOPTS_VALUE
                           ? double(context->start_time) / AV_TIME_BASE
                           : videoStartSeconds;
    source.videoOffset = libav::VideoStartOffset(context, video);
    source.bFrames = source.video->codecpar->video_delay > 0;
    const double declared = context->duration > 0 ? double(context->duration) / AV_TIME_BASE : 0;
    source.declaredFrames =
        int64_t(std::floor((declared - source.videoOffset) / source.frameSeconds + 0.5));
    source.decodeOrderStamps = qstrcmp(context->iformat->name, "avi") == 0;
    const AVCodecParameters* parameters = source.video->codecpar;
    source.byPts = !source.decodeOrderStamps && !isMpeg12(source.codec()) &&
                   source.codec() != AV_CODEC_ID_MPEG4;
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

void readNalExtradata(Source& source) {
    const AVCodecParameters* parameters = source.video->codecpar;
    const uint8_t* data = parameters->extradata;
    const int size = parameters->extradata_size;
    // Start codes unless the extradata is an MP4-style configuration record.
    source.nalLength = 0;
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
        if (size >= 23)
            source.nalLength = (data[21] & 3) + 1;
        source.parameterSets = hevc::ConfigurationParameterSets(
            QByteArrayView(reinterpret_cast<const char*>(data), size));
        return;
    }
    source.nalLength = (data[4] & 3) + 1;
    // avcC: the SPS count and each SPS with a 16-bit length, then the same for the PPS.
    int at = 5;
    for (int list = 0; list < 2 && at < size; ++list) {
        const int count = list == 0 ? data[at] & 0x1F : data[at];
        ++at;
        for (int i = 0; i < count && at + 2 <= size; ++i) {
            const int length = (data[at] << 8) | data[at + 1];
            at += 2;
            if (at + length > size)
                return;
            source.parameterSets.emplace_back(reinterpret_cast<const char*>(data + at), length);
            at += length;
        }
    }
}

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

Marks marksOf(const ProductionSegment& segment, const FrameClock& clock) {
    const double start = ParseTimeCode(segment.start);
    const double end = start + ParseTimeCode(segment.duration);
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

struct VideoPacket {
    PacketPtr packet;
    Picture type = Picture::Unknown;
    bool key = false;
    int64_t slot = 0;
    // When it is shown, on the video stream's clock: its own time where the source stamps
    // each picture, else its slot's.
    int64_t time = 0;
    int64_t sequence = 0; // decode order within the read
};

// An anchor with the B-frames that follow it in decode order and are shown before it.
struct Group {
    VideoPacket anchor;
    std::vector<VideoPacket> bFrames;
};

// Reads a source's packets from a seek point as groups with their slots; sound packets go
// to a callback as they are read.
class GroupReader {
public:
    GroupReader(Source& source, std::function<void(PacketPtr)> onAudio)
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

    // Reads from the keyframe at or before slot (from the start of the file for slot < 0).
    // Throws when the file can be read from nowhere: reading on from where it stands would
    // give the wrong frames.
    void seekTo(int64_t slot) {
        current_.reset();
        seeded_ = false;
        unpacked_.clear();
        if (unpacker_)
            av_bsf_flush(unpacker_.get());
        bool done = false;
        if (slot > 0)
            done = av_seek_frame(source_.context, source_.video->index,
                                 source_.timestampOfSlot(slot), AVSEEK_FLAG_BACKWARD) >= 0;
        if (!done)
            done = avformat_seek_file(source_.context, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) >= 0;
        if (!done && av_seek_frame(source_.context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
            throw std::runtime_error("the file cannot be read again from a keyframe");
    }

    // The next group, or nothing at the end of the file. Throws on a read error.
    std::optional<Group> next() {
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

    int64_t lastSlot() const { return lastSlot_; }

private:
    // Files a video packet; returns a group once the anchor after it has come.
    std::optional<Group> take(PacketPtr packet) {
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
            std::optional<Group> done = std::move(current_);
            current_ = Group{std::move(video), {}};
            if (done)
                settle(*done);
            return done;
        }
    }

    void settle(Group& group) {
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
        for (int64_t i = 0; i < k; ++i) {
            // A B-pyramid's B-frames are decoded out of the order they are shown in.
            VideoPacket& b = group.bFrames[size_t(i)];
            b.slot = source_.byPts && b.packet->pts != AV_NOPTS_VALUE
                         ? std::min(source_.slotOf(b.packet->pts), slot - 1)
                         : slot - k + i;
            b.time = ownTime(b);
        }
        previousSlot_ = slot;
        lastSlot_ = std::max(lastSlot_, slot);
    }

    int64_t ownTime(const VideoPacket& video) const {
        if (source_.byPts && video.packet->pts != AV_NOPTS_VALUE &&
            source_.slotOf(video.packet->pts) == video.slot)
            return video.packet->pts;
        return source_.timestampOfSlot(video.slot);
    }

    Source& source_;
    std::function<void(PacketPtr)> onAudio_;
    std::optional<Group> current_;
    bool seeded_ = false;
    int64_t previousSlot_ = 0;
    int64_t lastSlot_ = -1;
    int64_t sequence_ = 0;
    struct FilterFree {
        void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
    };
    std::unique_ptr<AVBSFContext, FilterFree> unpacker_;
    std::deque<PacketPtr> unpacked_;
};

// Decodes the packets it is fed and keeps their pictures by slot.
class PictureDecoder {
public:
    explicit PictureDecoder(const Source& source) {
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
        // thread per core, in frames. Pictures then come out a few packets late, which
        // settled() and finish() wait for. The MPEG decoders stay on one thread: they are
        // cheap, and with frame threads an AVI's MPEG-4 pictures come back under the
        // wrong packet.
        const bool heavy = source.codec() == AV_CODEC_ID_H264 || source.codec() == AV_CODEC_ID_HEVC;
        context_->thread_count = heavy ? 0 : 1;
        context_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(context_.get(), codec, nullptr) < 0)
            throw std::runtime_error("Cannot open the decoder");
    }

    const AVCodecContext* context() const { return context_.get(); }

    void restart() {
        avcodec_flush_buffers(context_.get());
        slots_.clear();
        pictures_.clear();
        keepFrom_ = INT64_MIN;
        shownUpTo_ = INT64_MIN;
    }

    // After finish: decodes on from a keyframe at slot, keeping the pictures it has (those
    // before it are settled).
    void resume(int64_t slot) {
        slots_.clear();
        shownUpTo_ = slot - 1;
    }

    // Whether the picture on screen at slot is settled: a decoder that reorders shows
    // pictures a few packets after it is given them.
    bool settled(int64_t slot) const { return shownUpTo_ >= slot; }

    void feed(const VideoPacket& video) {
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

    void finish() {
        if (const int rc = avcodec_send_packet(context_.get(), nullptr); rc < 0)
            throw std::runtime_error(libav::ErrorText(rc).toStdString());
        receive();
        avcodec_flush_buffers(context_.get());
        shownUpTo_ = INT64_MAX;
    }

    // The picture on screen at slot: the last one decoded at or before it.
    FramePtr pictureAt(int64_t slot) const {
        auto found = pictures_.upper_bound(slot);
        if (found == pictures_.begin())
            return nullptr;
        return std::prev(found)->second;
    }

    // Keeps only what pictureAt may still be asked for, from slot on, now and for the
    // pictures still to come: at most the pictures of a few frame times stay in memory.
    void forgetBefore(int64_t slot) {
        keepFrom_ = slot;
        prune();
    }

private:
    void receive() {
        for (;;) {
            std::unique_ptr<AVFrame, libav::FrameFree> frame(av_frame_alloc());
            if (!frame)
                throw std::runtime_error("Out of memory");
            if (avcodec_receive_frame(context_.get(), frame.get()) < 0)
                return;
            const auto slot = slots_.find(frame->pkt_pos);
            if (slot == slots_.end() || frame->decode_error_flags)
                continue;
            shownUpTo_ = std::max(shownUpTo_, slot->second);
            pictures_[slot->second] = FramePtr(frame.release(), libav::FrameFree{});
            slots_.erase(slot);
            prune();
        }
    }

    void prune() {
        auto keep = pictures_.upper_bound(keepFrom_);
        if (keep != pictures_.begin())
            --keep;
        pictures_.erase(pictures_.begin(), keep);
    }

    CodecContextPtr context_;
    std::map<int64_t, int64_t> slots_; // sequence -> slot, for packets not yet out
    std::map<int64_t, FramePtr> pictures_;
    int64_t keepFrom_ = INT64_MIN;
    int64_t shownUpTo_ = INT64_MIN;
};

// The output file with one video stream and the first source's sound tracks, and its clocks.
class Joiner {
public:
    Joiner(const QString& path, const Source& first, OutputType type)
        : file_(path, muxerFor(first, type)), avi_(type == OutputType::Avi),
          stamped_(type != OutputType::Avi && type != OutputType::Mpeg1),
          nalLength_(first.nalLength) {
        video_ = file_.addStream(first.video);
        // Parameter sets travel in band at the seams, which an MP4's hvc1 entry forbids.
        if (first.codec() == AV_CODEC_ID_HEVC &&
            (type == OutputType::Mp4 || type == OutputType::Mov))
            video_->codecpar->codec_tag = MKTAG('h', 'e', 'v', '1');
        for (const AVStream* track : first.audio) {
            audio_.push_back(file_.addStream(track));
            lastAudioPts_.push_back(-1);
            heldAudio_.emplace_back();
            holdAudio_.push_back(track->codecpar->codec_id == AV_CODEC_ID_MP3);
            // Matroska's reader shows Opus sound earlier by its codec delay (the encoder's
            // pre-skip, kept from the source) than the times it was written with: they are
            // that much later, so that it is shown where it is placed (6.5 ms late at every
            // seam otherwise).
            const bool matroska = type == OutputType::Matroska || type == OutputType::WebM;
            audioDelay_.push_back(matroska && track->codecpar->codec_id == AV_CODEC_ID_OPUS
                                      ? double(track->codecpar->initial_padding) / 48000
                                      : 0.0);
        }
        for (const AVStream* track : first.subtitles) {
            subtitles_.push_back(file_.addStream(track));
            lastSubtitlePts_.push_back(-1);
        }
        keepTags(first, type);
        frameRate_ = first.frameRate;
        // With B-frames a frame is shown one frame after it is decoded at the earliest, more
        // with B-frames that are references themselves.
        delay_ = stamped_ ? first.reorder : first.bFrames ? 1 : 0;
        if (type == OutputType::M2ts)
            setMuxerOption("m2ts_mode", "1");
        if (const QString problem = file_.writeHeader(); !problem.isEmpty())
            throw std::runtime_error(problem.toStdString());
        frameTicks_ = av_rescale_q(1, av_inv_q(frameRate_), video_->time_base);
        if (frameTicks_ <= 0)
            throw std::runtime_error("the output's time base cannot hold the frame rate");
    }

    // The output's video clock: its time base, and a frame of it (rounded: a frame of
    // 30000/1001 in milliseconds is 33.367) for what has no time of its own.
    AVRational timeBase() const { return video_->time_base; }
    int64_t frameTicks() const { return frameTicks_; }
    // Exactly frames of the output's frame rate, in its ticks.
    int64_t ticksOfFrames(int64_t frames) const {
        return av_rescale_rnd(frames, int64_t(video_->time_base.den) * frameRate_.den,
                              int64_t(video_->time_base.num) * frameRate_.num, AV_ROUND_NEAR_INF);
    }
    double secondsOf(int64_t ticks) const { return double(ticks) * av_q2d(video_->time_base); }

    bool hasAudio() const { return !audio_.empty(); }
    bool hasSubtitles() const { return !subtitles_.empty(); }
    bool avi() const { return avi_; }
    double frameSeconds() const { return av_q2d(av_inv_q(frameRate_)); }
    // Where output slot 0 lies on the output's clock, for the sound. An AVI has no
    // timestamps: its first frame and first sound are both at 0. The containers that
    // take a decode time before the first picture's start there (MP4 with an edit list).
    double origin() const { return avi_ || stamped_ ? 0.0 : delay_ * frameSeconds(); }

    // A video packet, in decode order, shown from `pts` (the output's ticks from its first
    // picture) for `duration` ticks. nalLength: how the packet frames its NAL units (see
    // Source), changed to the output's where it differs.
    QString writeVideo(PacketPtr packet, int64_t pts, int64_t duration, bool key,
                       int nalLength = -1) {
        // The subtitle events shown from this picture on go out with it.
        if (QString problem = writeSubtitlesBefore(origin() + secondsOf(pts)); !problem.isEmpty())
            return problem;
        if (nalLength >= 0 && nalLength_ >= 0 && nalLength != nalLength_) {
            const QByteArray framed =
                joinNals(splitNals(packet->data, packet->size, nalLength), nalLength_);
            PacketPtr changed = libav::NewPacket();
            if (!changed || av_new_packet(changed.get(), int(framed.size())) < 0 ||
                av_packet_copy_props(changed.get(), packet.get()) < 0)
                return QStringLiteral("out of memory");
            memcpy(changed->data, framed.constData(), size_t(framed.size()));
            packet = std::move(changed);
        }
        packet->stream_index = video_->index;
        int64_t dts = pts;
        if (stamped_) {
            dts = decodeTime(pts);
        } else {
            // Without times of their own the pictures follow a frame grid, decoded a frame
            // ahead of being shown where there are B-frames.
            pts += ticksOfFrames(delay_);
            dts = delay_ ? ticksOfFrames(decoded_) : pts;
        }
        if (lastDts_ != AV_NOPTS_VALUE && dts <= lastDts_)
            dts = lastDts_ + 1;
        dts = std::min(dts, pts);
        lastDts_ = dts;
        packet->pts = pts;
        packet->dts = dts;
        packet->duration = std::max<int64_t>(duration, 1);
        packet->pos = -1;
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        ++decoded_;
        if (avi_ || stamped_)
            return file_.write(packet.get());
        // A program stream's muxer stamps a PES with the time of the first packet that
        // begins in it, counting a picture's sequence and GOP headers; readers give that
        // time to the first picture start code in it. Where headers and their picture fall
        // into different PES the picture gets its successor's time. So each packet handed
        // to the muxer begins with its picture: the headers before it travel at the end
        // of the packet before (the stream's bytes stay the same).
        if (pending_) {
            const int headers = picturePrefix(packet.get());
            if (headers > 0) {
                if (av_grow_packet(pending_.get(), headers) < 0)
                    return QStringLiteral("out of memory");
                memcpy(pending_->data + pending_->size - headers, packet->data, size_t(headers));
                packet->data += headers;
                packet->size -= headers;
            }
            if (QString problem = file_.write(pending_.get()); !problem.isEmpty())
                return problem;
        }
        pending_ = std::move(packet);
        return QString();
    }

    // A sound packet shown from seconds on the output's clock. An MP3 track's last packet
    // is held until the next comes: a seam may have to change it (see heldAudio).
    QString writeAudio(size_t track, PacketPtr packet, double seconds, int64_t duration) {
        const AVStream* stream = audio_[track];
        packet->stream_index = stream->index;
        seconds += audioDelay_[track];
        const int64_t pts = int64_t(std::llround(seconds / av_q2d(stream->time_base)));
        packet->pts = std::max(pts, lastAudioPts_[track] + 1);
        packet->dts = packet->pts;
        packet->duration = duration;
        packet->pos = -1;
        lastAudioPts_[track] = packet->pts;
        if (!holdAudio_[track])
            return file_.write(packet.get());
        std::swap(packet, heldAudio_[track]);
        return packet ? file_.write(packet.get()) : QString();
    }

    // The sound packet of a track written last and not yet passed on, if any.
    const AVPacket* heldAudio(size_t track) const { return heldAudio_[track].get(); }
    // Gives the held packet other bytes (the same sound, coded to join what follows).
    QString replaceHeldAudio(size_t track, const QByteArray& bytes) {
        PacketPtr& held = heldAudio_[track];
        PacketPtr changed = libav::NewPacket();
        if (!held || !changed || av_new_packet(changed.get(), int(bytes.size())) < 0 ||
            av_packet_copy_props(changed.get(), held.get()) < 0)
            return QStringLiteral("out of memory");
        memcpy(changed->data, bytes.constData(), size_t(bytes.size()));
        changed->stream_index = held->stream_index;
        held = std::move(changed);
        return QString();
    }

    AVRational audioTimeBase(size_t track) const { return audio_[track]->time_base; }

    // Writes `frames` sound frames of silence from the start of the output's sound, in the
    // codec and form of the source's sound.
    QString writeSilence(size_t track, const AVStream* source, int64_t frames) {
        const AVCodecParameters* parameters = source->codecpar;
        const AVCodec* codec = avcodec_find_encoder(parameters->codec_id);
        if (!codec)
            return QStringLiteral("no encoder for %1 sound to begin it with silence")
                .arg(avcodec_get_name(parameters->codec_id));
        CodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context)
            return QStringLiteral("out of memory");
        context->sample_rate = parameters->sample_rate;
        if (av_channel_layout_copy(&context->ch_layout, &parameters->ch_layout) < 0)
            return QStringLiteral("out of memory");
        context->bit_rate = parameters->bit_rate;
        context->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        context->time_base = AVRational{1, parameters->sample_rate};
        if (const int rc = avcodec_open2(context.get(), codec, nullptr); rc < 0)
            return QStringLiteral("cannot encode silence (%1)").arg(libav::ErrorText(rc));
        std::unique_ptr<AVFrame, libav::FrameFree> frame(av_frame_alloc());
        if (!frame)
            return QStringLiteral("out of memory");
        frame->nb_samples = context->frame_size > 0 ? context->frame_size : 1152;
        frame->format = context->sample_fmt;
        frame->sample_rate = context->sample_rate;
        if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0)
            return QStringLiteral("out of memory");
        if (const int rc =
                av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                       frame->ch_layout.nb_channels, context->sample_fmt);
            rc < 0)
            return libav::ErrorText(rc);
        const double length = double(frame->nb_samples) / context->sample_rate;
        int64_t written = 0;
        QString problem;
        const auto drain = [&] {
            for (;;) {
                PacketPtr packet = libav::NewPacket();
                if (!packet || avcodec_receive_packet(context.get(), packet.get()) < 0)
                    return;
                if (written >= frames || !problem.isEmpty())
                    continue; // the encoder's tail beyond the frames wanted
                const int64_t duration = av_rescale_q(
                    frame->nb_samples, AVRational{1, context->sample_rate}, audioTimeBase(track));
                problem = writeAudio(track, std::move(packet), double(written) * length, duration);
                ++written;
            }
        };
        for (int64_t i = 0; written < frames && i < frames + 16; ++i) {
            frame->pts = i * frame->nb_samples;
            if (const int rc = avcodec_send_frame(context.get(), frame.get()); rc < 0)
                return libav::ErrorText(rc);
            drain();
        }
        if (const int rc = avcodec_send_frame(context.get(), nullptr); rc < 0)
            return libav::ErrorText(rc);
        drain();
        return problem;
    }
    // A subtitle event of a track, to be shown from `start` for `duration` seconds on the
    // output's clock; written with the picture it goes with.
    void queueSubtitle(size_t track, PacketPtr packet, double start, double duration) {
        queuedSubtitles_.emplace(start, QueuedSubtitle{track, std::move(packet), duration});
    }

    // A segment's end: its events still queued are written, none lasting past `end`.
    QString endSubtitles(double end) {
        for (auto& [start, queued] : queuedSubtitles_)
            queued.duration = std::min(queued.duration, end - start);
        return writeSubtitlesBefore(end, true);
    }

    // Where a stretch of a source landed, for the chapters.
    void placeStretch(const Source& source, double from, double to, double outputStart) {
        if (chapters_)
            placedChapters_.place(source.context, source.path, source.fileStart, from, to,
                                  outputStart);
    }

    QString finish() {
        for (PacketPtr& held : heldAudio_) {
            if (!held)
                continue;
            if (QString problem = file_.write(held.get()); !problem.isEmpty())
                return problem;
            held.reset();
        }
        if (QString problem = writeSubtitlesBefore(std::numeric_limits<double>::infinity());
            !problem.isEmpty())
            return problem;
        if (pending_) {
            if (QString problem = file_.write(pending_.get()); !problem.isEmpty())
                return problem;
            pending_.reset();
        }
        placedChapters_.write(file_.context());
        return file_.finish();
    }

    static const char* muxerFor(const Source& first, OutputType type) {
        switch (type) {
        case OutputType::Avi:
            return "avi";
        case OutputType::Mpeg1:
            return first.codec() == AV_CODEC_ID_MPEG2VIDEO ? "vob" : "mpeg";
        case OutputType::Mp4:
            return "mp4";
        case OutputType::Mov:
            return "mov";
        case OutputType::Matroska:
            return "matroska";
        case OutputType::WebM:
            return "webm";
        case OutputType::MpegTs:
        case OutputType::M2ts:
            return "mpegts";
        }
        return "matroska";
    }

private:
    // A picture decoded `delay_` pictures ahead of being shown is decoded when the picture
    // that many places earlier in showing order is shown: the delay_-th smallest time of
    // those written and not yet taken. The first few come before the first picture's time.
    int64_t decodeTime(int64_t pts) {
        if (delay_ <= 0)
            return pts;
        waiting_.insert(pts);
        if (decoded_ < delay_)
            return *waiting_.begin() - (delay_ - decoded_) * frameTicks_;
        const int64_t dts = *waiting_.begin();
        waiting_.erase(waiting_.begin());
        return dts;
    }

    // An option of the muxer's that the output needs: without it the file would not be
    // what was asked for.
    void setMuxerOption(const char* name, const char* value) {
        if (const int rc = av_opt_set(file_.context()->priv_data, name, value, 0); rc < 0)
            throw std::runtime_error(
                QStringLiteral("the muxer does not take %1=%2 (%3)")
                    .arg(QLatin1String(name), QLatin1String(value), libav::ErrorText(rc))
                    .toStdString());
    }

    // The first segment's tags and the dispositions of its streams, and (where the
    // container has them) the chapters of every segment, placed at the end.
    void keepTags(const Source& first, OutputType type) {
        if (type == OutputType::Avi || type == OutputType::Mpeg1)
            return;
        libav::CopyFileTags(file_.context(), first.context);
        libav::CopyStreamTags(video_, first.video);
        for (size_t i = 0; i < audio_.size(); ++i)
            libav::CopyStreamTags(audio_[i], first.audio[i]);
        for (size_t i = 0; i < subtitles_.size(); ++i)
            libav::CopyStreamTags(subtitles_[i], first.subtitles[i]);
        // Which track is shown by default is the source's, not guessed anew.
        if (type == OutputType::Matroska || type == OutputType::WebM)
            setMuxerOption("default_mode", "passthrough");
        chapters_ = type != OutputType::MpegTs && type != OutputType::M2ts;
    }

    // Writes the queued subtitle events that start before `time` (all of them at a
    // segment's end, dropping those that would not be shown).
    QString writeSubtitlesBefore(double time, bool dropRest = false) {
        while (!queuedSubtitles_.empty() && queuedSubtitles_.begin()->first < time) {
            auto node = queuedSubtitles_.extract(queuedSubtitles_.begin());
            QueuedSubtitle& queued = node.mapped();
            if (queued.duration <= 0)
                continue;
            const AVStream* stream = subtitles_[queued.track];
            const double tick = av_q2d(stream->time_base);
            int64_t& last = lastSubtitlePts_[queued.track];
            const int64_t start = int64_t(std::llround(node.key() / tick));
            const int64_t end = int64_t(std::llround((node.key() + queued.duration) / tick));
            // Two events clipped to a segment's start: one after the other, as a track
            // whose times must increase can hold them.
            const int64_t pts = std::max(start, last + 1);
            if (end <= pts)
                continue;
            PacketPtr packet = std::move(queued.packet);
            const AVCodecID codec = stream->codecpar->codec_id;
            if (codec == AV_CODEC_ID_ASS || codec == AV_CODEC_ID_SSA)
                packet = libav::WithReadOrder(std::move(packet), readOrder_++);
            packet->stream_index = stream->index;
            packet->pts = packet->dts = pts;
            packet->duration = end - pts;
            packet->pos = -1;
            last = pts;
            if (QString problem = file_.write(packet.get()); !problem.isEmpty())
                return problem;
        }
        if (dropRest)
            queuedSubtitles_.clear();
        return QString();
    }

    struct QueuedSubtitle {
        size_t track;
        PacketPtr packet;
        double duration;
    };

    libav::OutputFile file_;
    bool avi_;
    bool stamped_; // a container that stores each picture's decode and display time
    int nalLength_;
    AVStream* video_ = nullptr;
    std::vector<AVStream*> audio_;
    AVRational frameRate_{25, 1};
    int delay_ = 0;
    int64_t frameTicks_ = 1;
    int64_t decoded_ = 0;
    std::multiset<int64_t> waiting_; // times of pictures written, not yet decode times
    int64_t lastDts_ = AV_NOPTS_VALUE;
    std::vector<int64_t> lastAudioPts_; // per track
    std::vector<PacketPtr> heldAudio_;  // per track, see writeAudio
    std::vector<bool> holdAudio_;
    std::vector<double> audioDelay_; // seconds, per track, see the constructor
    std::vector<AVStream*> subtitles_;
    std::vector<int64_t> lastSubtitlePts_;                  // per track
    std::multimap<double, QueuedSubtitle> queuedSubtitles_; // by start
    int64_t readOrder_ = 0;
    bool chapters_ = false; // the container has chapters
    libav::ChapterPlacer placedChapters_;
    PacketPtr pending_; // the last video packet, held back for the headers of the next
};

// libx264's name for an H.264 profile it can write; null for one it cannot.
const char* x264Profile(int profile) {
    switch (profile & ~FF_PROFILE_H264_CONSTRAINED) {
    case FF_PROFILE_H264_BASELINE:
        return "baseline";
    case FF_PROFILE_H264_MAIN:
        return "main";
    case FF_PROFILE_H264_HIGH:
        return "high";
    case FF_PROFILE_H264_HIGH_10:
        return "high10";
    case FF_PROFILE_H264_HIGH_422:
        return "high422";
    case FF_PROFILE_H264_HIGH_444_PREDICTIVE:
        return "high444";
    default:
        return nullptr;
    }
}

// libx265's name for an HEVC source's profile where it writes the same: Main in 8 bits,
// Main 10 in 10 bits, 4:2:0; null otherwise (the range extensions' profiles are told apart
// by constraint flags, which nothing here checks against what libx265 would write).
const char* x265Profile(const AVCodecParameters* parameters) {
    if (parameters->profile == FF_PROFILE_HEVC_MAIN && parameters->format == AV_PIX_FMT_YUV420P)
        return "main";
    if (parameters->profile == FF_PROFILE_HEVC_MAIN_10 &&
        parameters->format == AV_PIX_FMT_YUV420P10LE)
        return "main10";
    return nullptr;
}

// An interlaced H.264 source, which libx264 matches with MBAFF pictures. Writers label
// the same top-field-first frames TT or TB (and bottom first BB or BT): for frames that
// hold both fields only which one comes first matters, and each decoded picture says so.
bool x264Interlaced(const AVCodecParameters* parameters) {
    return parameters->field_order == AV_FIELD_TT || parameters->field_order == AV_FIELD_BB ||
           parameters->field_order == AV_FIELD_TB || parameters->field_order == AV_FIELD_BT;
}

bool topFieldFirst(const AVCodecParameters* parameters) {
    return parameters->field_order == AV_FIELD_TT || parameters->field_order == AV_FIELD_TB;
}

// The encoder that writes a source's codec to match it: libavcodec's own for MPEG-4 part 2
// and MPEG-1/2, libx264 for H.264 and libx265 for HEVC (pictures of a profile it writes,
// progressive or, for H.264, interlaced, in a container that stamps each picture: an AVI
// does not say when a B-frame is shown).
const AVCodec* encoderFor(const Source& source) {
    const AVCodecID codec = source.codec();
    if (codec == AV_CODEC_ID_MPEG4 || isMpeg12(codec))
        return avcodec_find_encoder(codec);
    const AVCodecParameters* parameters = source.video->codecpar;
    const bool progressive = parameters->field_order == AV_FIELD_UNKNOWN ||
                             parameters->field_order == AV_FIELD_PROGRESSIVE;
    // Field pictures and interlaced open GOPs take the fallback whatever the container
    // says of the field order (Matroska files often say progressive).
    if (codec == AV_CODEC_ID_H264 && source.byPts && x264Profile(parameters->profile) &&
        !source.fieldPictures && (progressive || x264Interlaced(parameters)))
        return avcodec_find_encoder_by_name("libx264");
    if (codec == AV_CODEC_ID_HEVC && source.byPts && x265Profile(parameters) && progressive)
        return avcodec_find_encoder_by_name("libx265");
    return nullptr;
}

// Codecs whose cut frames the engine re-encodes to match the source.
bool canReencode(const Source& source) {
    return encoderFor(source) != nullptr;
}

bool intraOnly(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

// Sets an encoder option; false when out of memory. A null value leaves the option out.
bool setOption(AVDictionary** options, const char* key, const char* value) {
    return av_dict_set(options, key, value, 0) >= 0;
}

// Encodes pictures as they come as a closed stretch that starts with a keyframe, in the
// source's codec and form, and writes each one's packet at the output time it was given
// with it. Only the encoder's own few frames of delay are held.
class StretchEncoder {
public:
    // Empty problem() when the encoder is open.
    StretchEncoder(const Source& source, const AVCodecContext* decoder, Joiner& joiner)
        : joiner_(joiner) {
        const AVCodec* codec = encoderFor(source);
        if (!codec) {
            problem_ = QStringLiteral("no encoder for %1").arg(avcodec_get_name(source.codec()));
            return;
        }
        context_.reset(avcodec_alloc_context3(codec));
        if (!context_) {
            problem_ = QStringLiteral("out of memory");
            return;
        }
        AVCodecContext* context = context_.get();
        context->width = decoder->width;
        context->height = decoder->height;
        context->pix_fmt = decoder->pix_fmt;
        context->sample_aspect_ratio = decoder->sample_aspect_ratio.num > 0
                                           ? decoder->sample_aspect_ratio
                                           : source.video->sample_aspect_ratio;
        context->time_base = av_inv_q(source.frameRate);
        context->framerate = source.frameRate;
        context->color_range = decoder->color_range;
        context->color_primaries = decoder->color_primaries;
        context->color_trc = decoder->color_trc;
        context->colorspace = decoder->colorspace;
        context->chroma_sample_location = decoder->chroma_sample_location;
        // MPEG-1/2 stretches are made of keyframes only: their predicted pictures cannot
        // code a full-range change of a block (levels are clipped). Elsewhere one keyframe
        // starts the stretch, which is never longer than a GOP of the source.
        context->gop_size = isMpeg12(source.codec()) ? 1 : 1 << 20;
        // MPEG-4 part 2 tells in its headers whether pictures are reordered, and a decoder
        // switching between the two repeats or drops a frame: match the source. MPEG-1/2
        // decoders always reorder, so the stretch can do without B-frames.
        context->max_b_frames = source.bFrames && source.codec() == AV_CODEC_ID_MPEG4 ? 2 : 0;
        context->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_CLOSED_GOP;
        context->global_quality = FF_QP2LAMBDA * 2;
        context->thread_count = 1;
        AVDictionary* options = nullptr;
        bool optionsSet = true;
        if (source.codec() == AV_CODEC_ID_H264) {
            nalLength_ = 0; // libx264 frames its NAL units with start codes
            ordered_ = std::any_of(source.sps.begin(), source.sps.end(),
                                   [](const auto& sps) { return sps.second.pocType == 0; });
            optionsSet = setUpX264(source, context, &options, ordered_);
            if (ordered_) {
                // Its parameter sets up front, to know how it will number its pictures.
                context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
                optionsSet = setOption(&options, "forced-idr", "1") && optionsSet;
            }
        } else if (source.codec() == AV_CODEC_ID_HEVC) {
            nalLength_ = 0; // libx265 frames its NAL units with start codes
            optionsSet = setUpX265(source, context, &options);
        } else {
            // No scene-cut keyframes inside the stretch, which libavcodec's MPEG encoders
            // would refuse to combine with closed GOPs anyway.
            optionsSet = setOption(&options, "sc_threshold", "1000000000");
        }
        const int opened = optionsSet ? avcodec_open2(context, codec, &options) : AVERROR(ENOMEM);
        // An option the encoder did not take is left in the dictionary: the stretch would
        // not be made as the source needs.
        const AVDictionaryEntry* untaken = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        const QString untakenName = untaken ? QString::fromUtf8(untaken->key) : QString();
        av_dict_free(&options);
        if (opened >= 0 && ordered_) {
            headers_ = QByteArray(reinterpret_cast<const char*>(context->extradata),
                                  context->extradata_size);
            for (const QByteArrayView nal :
                 splitNals(context->extradata, context->extradata_size, 0)) {
                if (h264::NalType(nal) == 7)
                    own_ = h264::ParseSps(nal);
            }
            if (!own_ || own_->pocType != 0)
                ordered_ = false; // numbered as libx264 likes: left as it comes
        }
        if (opened < 0)
            problem_ = QStringLiteral("the encoder cannot match the source (%1)")
                           .arg(libav::ErrorText(opened));
        else if (!untakenName.isEmpty())
            problem_ = QStringLiteral("the encoder does not take its option %1").arg(untakenName);
    }

    const QString& problem() const { return problem_; }

    // The stretch's own SPS and PPS travel in its first packet under an id the source's
    // do not use, so that both stay known to a decoder and the copied pictures after the
    // stretch find theirs unchanged (an MP4's or Matroska file's global parameter sets are
    // the source's). Same profile, level at most the source's, same pixel format, aspect
    // and colour description; no B-frames (a stretch is short, and baseline has none).
    // False when an option could not be set (out of memory).
    static bool setUpX264(const Source& source, AVCodecContext* context, AVDictionary** options,
                          bool ordered) {
        const AVCodecParameters* parameters = source.video->codecpar;
        // x264 gives its PPS the id of its SPS: one free among both of the source's.
        const auto used = [&](int id) {
            return source.sps.count(id) > 0 || source.ppsSps.count(id) > 0;
        };
        int id = 1;
        while (id < 31 && used(id))
            ++id;
        bool set = setOption(options, "profile", x264Profile(parameters->profile));
        if (parameters->level > 0)
            context->level = parameters->level;
        set = setOption(options, "preset", "veryfast") && set;
        set = setOption(options, "crf", "14") && set;
        // Allowing B-frames (none are made: every picture after the first is a P-frame) makes
        // libx264 count the pictures' order as the source does, in a range wide enough to
        // renumber them (see placeBefore). One reference picture: a decoder that goes on
        // with the source's pictures must not hold more than the source's allow.
        QString params = QStringLiteral("sps-id=%1:scenecut=0:ref=1:bframes=%2:b-pyramid=none")
                             .arg(id)
                             .arg(ordered ? 16 : 0);
        if (x264Interlaced(parameters))
            params +=
                topFieldFirst(parameters) ? QStringLiteral(":tff=1") : QStringLiteral(":bff=1");
        set = setOption(options, "x264-params", params.toLatin1().constData()) && set;
        context->max_b_frames = ordered ? 16 : 0;
        context->gop_size = 1 << 16;
        context->flags &= ~(AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER);
        context->global_quality = 0;
        if (parameters->field_order == AV_FIELD_PROGRESSIVE)
            context->field_order = AV_FIELD_PROGRESSIVE;
        if (x264Interlaced(parameters)) {
            // MBAFF (libx264 codes no field pictures). libavcodec's wrapper sets the field
            // order from each picture's own, as the source's decoder gave it.
            context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            context->field_order = parameters->field_order;
        }
        return set;
    }

    // The stretch's VPS, SPS and PPS travel with its IDR picture under the source's ids (an
    // IDR picture may change them), and the source's go back before the first copied
    // picture after it, an IRAP picture that starts a sequence of its own again.
    static bool setUpX265(const Source& source, AVCodecContext* context, AVDictionary** options) {
        const AVCodecParameters* parameters = source.video->codecpar;
        bool set = setOption(options, "profile", x265Profile(parameters));
        set = setOption(options, "preset", "fast") && set;
        set = setOption(options, "crf", "14") && set;
        set = setOption(options, "forced-idr", "1") && set;
        set = setOption(options, "x265-params",
                        hevc::X265Params(parameters->level).toLatin1().constData()) &&
              set;
        context->max_b_frames = 0;
        context->gop_size = 1 << 16;
        context->flags &= ~(AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_GLOBAL_HEADER);
        context->global_quality = 0;
        if (parameters->field_order == AV_FIELD_PROGRESSIVE)
            context->field_order = AV_FIELD_PROGRESSIVE;
        return set;
    }

    // A picture shown from pts for duration (the output's ticks). next: for the stretch's
    // last picture, the copied recovery point after it.
    QString add(const FramePtr& picture, int64_t pts, int64_t duration,
                const std::optional<RecoveryPoint>& next = {}) {
        FramePtr frame = libav::RefFrame(picture.get());
        if (!frame)
            return QStringLiteral("out of memory");
        // The encoder counts pictures; each packet finds its picture's time by that count,
        // whatever order the encoder gives them back in.
        frame->pts = count_;
        placed_[count_] = Placed{pts, duration};
        // The recovery point goes on from the frame_num of the picture before it: that must
        // not be its own, which a decoder would take for a second picture of that number.
        // An IDR picture there numbers it 0.
        const bool restart = ordered_ && own_ && next && count_ > 0 &&
                             count_ % (1 << own_->log2MaxFrameNum) == next->frameNum;
        frame->pict_type = count_ == 0 || restart ? AV_PICTURE_TYPE_I
                           : ordered_             ? AV_PICTURE_TYPE_P
                                                  : AV_PICTURE_TYPE_NONE;
        frame->quality = 0;
        ++count_;
        if (const int rc = avcodec_send_frame(context_.get(), frame.get()); rc < 0)
            return libav::ErrorText(rc);
        return drain();
    }

    // next: the copied picture that follows the stretch, if any.
    QString finish(Source& source, const AVPacket* next) {
        if (const int rc = avcodec_send_frame(context_.get(), nullptr); rc < 0)
            return libav::ErrorText(rc);
        if (QString problem = drain(); !problem.isEmpty())
            return problem;
        if (!ordered_)
            return QString();
        if (const auto point = orderedRecoveryPoint(source, next)) {
            if (QString problem = placeBefore(point->sps, point->pocLsb); !problem.isEmpty())
                return problem;
        }
        for (Held& held : held_) {
            if (QString written = joiner_.writeVideo(std::move(held.packet), held.placed.pts,
                                                     held.placed.duration, held.key, nalLength_);
                !written.isEmpty())
                return written;
        }
        held_.clear();
        return QString();
    }

private:
    // A decoder places a recovery point that is not an IDR picture after the pictures
    // before it by its pic_order_cnt_lsb, compared with that of the last one before it (and
    // the libavcodec decoder shows pictures by those counts). The stretch's counts are
    // renumbered to end just before the recovery point's, one apart, so that it follows
    // them as in the source. Left as they are, a decoder would show the recovery point
    // among them: a problem instead.
    QString placeBefore(const h264::Sps& next, int nextLsb) {
        const std::optional<h264::Sps>& own = own_;
        const int range = 1 << own->log2MaxPocLsb;
        const int nextRange = 1 << next.log2MaxPocLsb;
        // How the decoder derives the next count from the stretch's last one.
        const auto follows = [&](int last) {
            return (nextLsb > last && nextLsb - last < nextRange / 2) ||
                   (last > nextLsb && last - nextLsb >= nextRange / 2);
        };
        int last = -1;
        const int preferred = (nextLsb + nextRange - 1) % nextRange;
        if (preferred < range && follows(preferred)) {
            last = preferred;
        } else {
            for (int candidate = range - 1; candidate >= 0 && last < 0; --candidate) {
                if (follows(candidate))
                    last = candidate;
            }
        }
        if (last < 0)
            return QStringLiteral("the re-encoded pictures cannot be numbered to come before "
                                  "the copied ones");
        const auto frames = int64_t(held_.size());
        for (int64_t j = 0; j < frames; ++j) {
            AVPacket* packet = held_[size_t(j)].packet.get();
            const int lsb = int(((last - (frames - 1 - j)) % range + range) % range);
            std::vector<QByteArray> changed;
            std::vector<QByteArrayView> nals = splitNals(packet->data, packet->size, 0);
            for (QByteArrayView& nal : nals) {
                if (h264::NalType(nal) != 1 && h264::NalType(nal) != 5)
                    continue;
                QByteArray rewritten = h264::WithPocLsb(nal, *own, lsb);
                if (rewritten.isEmpty())
                    return QStringLiteral("a re-encoded picture cannot be renumbered to come "
                                          "before the copied ones");
                changed.push_back(std::move(rewritten));
                nal = changed.back();
            }
            const QByteArray joined = joinNals(nals, 0);
            PacketPtr replaced = libav::NewPacket();
            if (!replaced || av_new_packet(replaced.get(), int(joined.size())) < 0 ||
                av_packet_copy_props(replaced.get(), packet) < 0)
                return QStringLiteral("out of memory");
            memcpy(replaced->data, joined.constData(), size_t(joined.size()));
            held_[size_t(j)].packet = std::move(replaced);
        }
        return QString();
    }

    QString drain() {
        for (;;) {
            PacketPtr packet = libav::NewPacket();
            if (!packet)
                return QStringLiteral("out of memory");
            const int rc = avcodec_receive_packet(context_.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return QString();
            if (rc < 0)
                return libav::ErrorText(rc);
            const bool key = packet->flags & AV_PKT_FLAG_KEY;
            const auto found = placed_.find(packet->pts);
            if (found == placed_.end())
                return QStringLiteral("the encoder gave back a picture it was not given");
            const Placed placed = found->second;
            placed_.erase(found);
            if (ordered_) { // written once the picture after the stretch is known
                if (key && !withHeaders(packet))
                    return QStringLiteral("out of memory");
                held_.push_back(Held{std::move(packet), placed, key});
                continue;
            }
            if (QString written = joiner_.writeVideo(std::move(packet), placed.pts, placed.duration,
                                                     key, nalLength_);
                !written.isEmpty())
                return written;
        }
    }

    // An IDR picture of the stretch with its parameter sets in front.
    bool withHeaders(PacketPtr& packet) {
        PacketPtr changed = libav::NewPacket();
        if (!changed || av_new_packet(changed.get(), int(headers_.size()) + packet->size) < 0 ||
            av_packet_copy_props(changed.get(), packet.get()) < 0)
            return false;
        memcpy(changed->data, headers_.constData(), size_t(headers_.size()));
        memcpy(changed->data + headers_.size(), packet->data, size_t(packet->size));
        packet = std::move(changed);
        return true;
    }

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
};

// The sound of the output so far: where each track's next packet goes on the output's
// clock.
struct SoundClock {
    std::vector<double> next; // -1: none written yet
    double& of(size_t track) {
        if (next.size() <= track)
            next.resize(track + 1, -1);
        return next[track];
    }
};

// How long a sound packet plays, in seconds. Added up over a segment, a length rounded
// to a coarse time base (Matroska's milliseconds: AAC's 1024 samples are 21.33 ms at
// 48 kHz, PCM's packets of 1024 samples 23.22 ms at 44.1 kHz) would move the sound away
// from its picture, so the samples come from the packet itself where it tells them: the
// frame header of a codec whose frames vary (Opus, FLAC, E-AC-3), PCM's size, a fixed
// frame (AC-3, MPEG audio, AAC). A stored duration that differs from a fixed frame by
// more than its rounding says more (a last frame trimmed short).
double soundFrameLength(const AVStream* stream, const AVPacket* packet) {
    const double tick = av_q2d(stream->time_base);
    const double stored = double(packet->duration) * tick;
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->sample_rate <= 0)
        return stored;
    const QByteArrayView bytes(reinterpret_cast<const char*>(packet->data), packet->size);
    if (const int samples = sound::PacketSamples(parameters->codec_id, bytes); samples > 0)
        return double(samples) / (parameters->codec_id == AV_CODEC_ID_OPUS
                                      ? 48000.0
                                      : double(parameters->sample_rate));
    const int samples =
        av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(parameters), packet->size);
    const double codecFrame = samples > 0 ? double(samples) / parameters->sample_rate : 0.0;
    if (stored <= 0 || (codecFrame > 0 && std::abs(stored - codecFrame) < tick))
        return codecFrame;
    return stored;
}

// Cuts one segment: plans it, or (with a joiner) writes it. Returns a problem or nothing.
class SegmentCutter {
public:
    // outputStart: where the segment's first picture goes, in the joiner's ticks.
    SegmentCutter(Source& source, const Marks& marks, Joiner* joiner, int64_t outputStart,
                  SoundClock& sound, std::stop_token stop, std::function<void(double)> progress)
        : source_(source), marks_(marks), joiner_(joiner), outputBase_(outputStart), sound_(sound),
          stop_(std::move(stop)), progress_(std::move(progress)) {}

    SegmentPlan plan;
    bool cancelled = false;
    // Where the next segment's first picture goes, in the joiner's ticks.
    int64_t outputEndTicks() const { return outputPts(endTime()); }

    QString run() {
        const bool canCopyAnywhere = intraOnly(source_.codec());
        exact_ = canCopyAnywhere || canReencode(source_);
        const KeyframeIndex index = ReadKeyframes(source_.path);
        std::vector<int64_t> keyframes;
        // The index is on the file's clock, slots count from the first picture.
        for (const double time : index.times())
            keyframes.push_back(
                int64_t(std::llround((time - source_.videoOffset) / source_.frameSeconds)));
        const auto keyAtOrBefore = [&](int64_t slot) -> int64_t {
            const auto after = std::upper_bound(keyframes.begin(), keyframes.end(), slot);
            return after == keyframes.begin() ? -1 : *std::prev(after);
        };
        if (source_.byPts)
            resolveMarks(keyAtOrBefore);
        endKeyframe_ = keyAtOrBefore(marks_.lastSlot);
        written_ = marks_;

        if (joiner_ && exact_ && !canCopyAnywhere)
            decoder_.emplace(source_);

        GroupReader reader(source_, [this](PacketPtr packet) { onSound(std::move(packet)); });
        // Read from the keyframe at or before the first frame; should the reader land on a
        // later one, start earlier.
        const int64_t startKeyframe = keyAtOrBefore(marks_.firstSlot);
        int64_t seekSlot = startKeyframe;
        std::optional<Group> group;
        for (int attempt = 0;; ++attempt) {
            heldSound_.clear();
            reader.seekTo(attempt < 2 ? seekSlot : -1);
            group = reader.next();
            // A seek by time into an MPEG-TS may land past the last keyframe, with nothing
            // to decode after it: start earlier too.
            if (!group && attempt >= 2)
                return QStringLiteral("the start lies past the end of its file");
            // Without an encoder the segment starts at the keyframe, and so does its sound.
            if (group &&
                ((group->anchor.slot <= marks_.firstSlot &&
                  !missedSound(exact_ ? marks_.firstSlot : std::max<int64_t>(startKeyframe, 0))) ||
                 attempt >= 2))
                break;
            seekSlot = std::max<int64_t>(
                0, seekSlot - 2 * int64_t(std::llround(1 / source_.frameSeconds)) - 1);
        }
        // Frames before the file's first keyframe cannot be shown by anyone.
        if (group->anchor.slot > marks_.firstSlot) {
            written_.firstSlot = group->anchor.slot;
            written_.lastSlot = std::max(written_.lastSlot, written_.firstSlot);
        }
        // Without an encoder copying starts at the keyframe at or before the start, also
        // where reading began earlier for its sound; known before the sound read so far is
        // placed, which follows the picture written.
        if (!exact_ && group->anchor.slot < startKeyframe) {
            std::optional<Group> later = reader.next();
            while (later && !(later->anchor.key && later->anchor.slot >= startKeyframe))
                later = reader.next();
            if (!later)
                return QStringLiteral("its keyframe at %1 cannot be read")
                    .arg(FormatTimeCode(source_.timeOfSlot(startKeyframe)));
            group = std::move(later);
        }
        if (!exact_)
            written_.firstSlot = std::min(written_.firstSlot, group->anchor.slot);
        record(*group);
        soundOpen_ = true;
        for (PacketPtr& held : heldSound_)
            onSound(std::move(held));
        heldSound_.clear();
        if (QString problem = queueSubtitles(); !problem.isEmpty())
            return problem;
        if (!exact_) {
            phase_ = Phase::Copy;
            if (QString problem = copyFirst(*group); !problem.isEmpty())
                return problem;
            group = reader.next();
            if (group)
                record(*group);
        }

        while (group && phase_ != Phase::Done) {
            if (stop_.stop_requested()) {
                cancelled = true;
                return QString();
            }
            if (QString problem = take(*group); !problem.isEmpty())
                return problem;
            if (phase_ == Phase::Done)
                break;
            group = reader.next();
            if (group)
                record(*group);
        }
        if (!group && phase_ != Phase::Done) {
            // The file ends before the end mark: fine where it said so when opened, not
            // where it has been cut short since (or lied about its length).
            const int64_t declaredLast = source_.declaredFrames - 1;
            if (std::min(marks_.lastSlot, declaredLast) > reader.lastSlot() + 2)
                return QStringLiteral("the file ends at %1, before the %2 it declares; it may "
                                      "have been changed while it was read")
                    .arg(FormatTimeCode(source_.timeOfSlot(reader.lastSlot() + 1)),
                         FormatTimeCode(source_.timeOfSlot(declaredLast + 1)));
            // The file ends before the end mark.
            written_.lastSlot =
                std::min(written_.lastSlot, std::max(reader.lastSlot(), written_.firstSlot));
            if (phase_ == Phase::Head) {
                if (decoder_)
                    decoder_->finish();
                if (!headStarted_) {
                    if (QString problem = beginStretch(written_.firstSlot); !problem.isEmpty())
                        return problem;
                }
                if (QString problem = encodeUpTo(written_.lastSlot + 1); !problem.isEmpty())
                    return problem;
                if (QString problem = endStretch(); !problem.isEmpty())
                    return problem;
            }
            phase_ = Phase::Done;
        }
        // The sound of the segment's last frames may lie a little further on in the file.
        // Not further than a few seconds: a file's sound may end before its picture.
        const int64_t soundLimit =
            written_.lastSlot + int64_t(std::llround(5 / source_.frameSeconds));
        while (joiner_ && joiner_->hasAudio() && !allSoundDone() && group &&
               group->anchor.slot <= soundLimit) {
            if (stop_.stop_requested()) {
                cancelled = true;
                return QString();
            }
            group = reader.next();
            if (group)
                record(*group);
        }
        if (!soundProblem_.isEmpty())
            return soundProblem_;
        findHoles(INT64_MAX);
        // An end mark inside a hole: the last picture stays until the mark, as the source has
        // no other to show.
        if (const double last = source_.timeOfTimestamp(timeOf(written_.lastSlot)),
            end = source_.timeOfTimestamp(endTime());
            source_.byPts && end - last > HoleAfter(source_.frameSeconds))
            plan.holes.append(SegmentPlan::Hole{last + source_.frameSeconds, end});
        if (joiner_) {
            if (QString problem = joiner_->endSubtitles(outputEnd()); !problem.isEmpty())
                return problem;
            joiner_->placeStretch(source_, firstPictureTime(), source_.timeOfTimestamp(endTime()),
                                  outputStart());
        }

        plan.exact = exact_;
        plan.firstFrameTime = firstPictureTime();
        plan.lastFrameTime = source_.timeOfTimestamp(timeOf(written_.lastSlot));
        plan.leadIn = std::max<double>(0, double(marks_.firstSlot - written_.firstSlot) *
                                              source_.frameSeconds);
        if (!exact_)
            plan.note = QStringLiteral("Segment %1: starts %2 s early, at a keyframe: the built-in "
                                       "engine cannot re-encode %3 video.")
                            .arg(plan.number)
                            .arg(plan.leadIn, 0, 'f', 2)
                            .arg(QString::fromLatin1(avcodec_get_name(source_.codec())));
        for (const SegmentPlan::Hole& hole : plan.holes) {
            if (!plan.note.isEmpty())
                plan.note += u' ';
            plan.note += QStringLiteral("Segment %1: the source has no pictures from %2 to %3.")
                             .arg(plan.number)
                             .arg(FormatTimeCode(hole.from), FormatTimeCode(hole.to));
        }
        return QString();
    }

private:
    enum class Phase { Head, Copy, Done };

    // The pictures the reader has seen, by slot, with their times: which slots hold a
    // picture (a source that stamps its own times may skip some) and when each is shown.
    void record(const Group& group) {
        times_[group.anchor.slot] = group.anchor.time;
        for (const VideoPacket& b : group.bFrames)
            times_[b.slot] = b.time;
        if (phase_ == Phase::Copy && previousAnchor_ > written_.firstSlot) {
            // Of the pictures copied, the first and those from the last anchor on are still
            // asked for (the end's may be made anew).
            findHoles(previousAnchor_);
            // Nothing to forget before the holes are looked for past the first picture (a
            // damaged file may give too few pictures for that).
            if (const int64_t until = std::min(previousAnchor_, holesFrom_);
                until > written_.firstSlot)
                times_.erase(times_.upper_bound(written_.firstSlot), times_.lower_bound(until));
        }
    }

    bool hasPicture(int64_t slot) const { return times_.count(slot) > 0; }

    // When the picture of a slot is shown, on the video stream's clock.
    int64_t timeOf(int64_t slot) const {
        const auto found = times_.find(slot);
        return found != times_.end() ? found->second : source_.timestampOfSlot(slot);
    }

    // Where the next segment's first picture takes over, on the video stream's clock:
    // where the source shows the picture after the last (each picture keeps its own
    // duration), unless a hole follows it: then at the end mark, a frame at the least. At
    // the end of the file, a frame after it. Pictures without times of their own follow
    // the grid.
    int64_t endTime() const {
        if (!source_.byPts)
            return source_.timestampOfSlot(written_.lastSlot + 1);
        const int64_t last = timeOf(written_.lastSlot);
        const int64_t frame = source_.frameTicks();
        // The picture after the last, as read now or when the end mark was resolved: the
        // sound placed before it is read must already end where the segment will.
        const auto next = times_.upper_bound(written_.lastSlot);
        const int64_t shownNext = next != times_.end() ? next->second
                                  : afterEnd_ && afterEnd_->first > written_.lastSlot
                                      ? afterEnd_->second
                                      : last + frame;
        const double tick = av_q2d(source_.video->time_base);
        const int64_t endMark =
            source_.videoStart + int64_t(std::llround((marks_.end - source_.videoOffset) / tick));
        if (double(shownNext - last) * tick > HoleAfter(source_.frameSeconds))
            return std::max(last + frame, std::min(shownNext, endMark));
        return std::max(last + 1, shownNext);
    }

    // The source's time of the segment's first picture, in seconds on the marks' clock.
    double firstPictureTime() const { return source_.timeOfTimestamp(timeOf(written_.firstSlot)); }

    // A picture's time on the output's clock, in the joiner's ticks.
    int64_t outputPts(int64_t time) const {
        if (!joiner_)
            return 0;
        return outputBase_ + av_rescale_q_rnd(time - timeOf(written_.firstSlot),
                                              source_.video->time_base, joiner_->timeBase(),
                                              AVRounding(AV_ROUND_NEAR_INF));
    }

    // Where the segment's first picture is shown on the output's clock, and where the next
    // segment's takes over, in seconds.
    double outputStart() const { return joiner_->origin() + joiner_->secondsOf(outputBase_); }
    double outputEnd() const { return joiner_->origin() + joiner_->secondsOf(outputEndTicks()); }

    // Notes the stretches between the segment's pictures up to slot `until` where the source
    // has none for far longer than a frame (a damaged or cut recording).
    void findHoles(int64_t until) {
        const double frame = source_.frameSeconds;
        auto at = times_.lower_bound(std::max(holesFrom_, written_.firstSlot));
        for (; at != times_.end() && at->first <= std::min(until, written_.lastSlot); ++at) {
            const auto next = std::next(at);
            if (next == times_.end() || next->first > written_.lastSlot || next->first > until)
                break;
            const double from = source_.timeOfTimestamp(at->second) + frame;
            const double to = source_.timeOfTimestamp(next->second);
            if (to - from + frame > HoleAfter(frame))
                plan.holes.append(SegmentPlan::Hole{from, to});
            holesFrom_ = next->first;
        }
    }

    // Resolves the marks to the pictures the source shows there, where its pictures carry
    // times of their own that a grid of frames only comes near (Matroska's milliseconds, a
    // phone's clock, dropped frames, holes): the last picture at or before the start mark,
    // the last before the end mark. Read once around each, before cutting.
    template <typename KeyAtOrBefore> void resolveMarks(const KeyAtOrBefore& keyAtOrBefore) {
        GroupReader reader(source_, [](PacketPtr) {});
        // The pictures from the keyframe before slot `from` to a few past slot `to`.
        const auto read = [&](int64_t from, int64_t to) {
            reader.seekTo(keyAtOrBefore(from - 1));
            std::map<int64_t, int64_t> seen;
            const int64_t until = to + source_.reorder + 2;
            for (std::optional<Group> group = reader.next(); group; group = reader.next()) {
                seen[group->anchor.slot] = group->anchor.time;
                for (const VideoPacket& b : group->bFrames)
                    seen[b.slot] = b.time;
                if (group->anchor.slot > until)
                    break;
            }
            return seen;
        };
        const auto resolve = [&](const std::map<int64_t, int64_t>& seen, int64_t candidate,
                                 double mark) -> std::optional<int64_t> {
            // Landed after the mark (a wrong index): the grid's answer stands.
            if (seen.empty() || seen.begin()->first > candidate)
                return std::nullopt;
            int64_t shown = seen.begin()->first; // before the first picture, the first
            for (const auto& [slot, time] : seen) {
                if (source_.timeOfTimestamp(time) <= mark + kMarkTolerance)
                    shown = slot;
            }
            return shown;
        };
        // A short segment is read once for both marks.
        const bool together =
            marks_.lastSlot - marks_.firstSlot <= int64_t(std::llround(2 / source_.frameSeconds));
        const std::map<int64_t, int64_t> aroundStart =
            read(marks_.firstSlot, together ? marks_.lastSlot : marks_.firstSlot);
        const std::map<int64_t, int64_t> aroundEnd =
            together ? std::map<int64_t, int64_t>() : read(marks_.lastSlot, marks_.lastSlot);
        if (const std::optional<int64_t> first =
                resolve(aroundStart, marks_.firstSlot, marks_.start))
            marks_.firstSlot = *first;
        // The picture on screen a millisecond (the time codes' step) before the end mark.
        const std::map<int64_t, int64_t>& aroundLast = together ? aroundStart : aroundEnd;
        if (const std::optional<int64_t> last =
                resolve(aroundLast, marks_.lastSlot, marks_.end - 0.001))
            marks_.lastSlot = *last;
        marks_.lastSlot = std::max(marks_.lastSlot, marks_.firstSlot);
        if (const auto after = aroundLast.upper_bound(marks_.lastSlot); after != aroundLast.end())
            afterEnd_ = *after;
        source_.forgetLearned();
    }

    // Hands the joiner the subtitle events shown during the segment, clipped to it and
    // moved with it; they are written along with the pictures they go with. The segment
    // ends at its end mark, or where the file says it ends before that.
    QString queueSubtitles() {
        if (!joiner_ || !joiner_->hasSubtitles() || source_.subtitles.empty())
            return QString();
        if (!source_.subtitleReader)
            source_.subtitleReader = std::make_shared<libav::SubtitleReader>(
                source_.path, source_.subtitles, source_.video->index, source_.fileStart);
        int64_t lastSlot = std::max(written_.lastSlot, marks_.lastSlot);
        if (source_.declaredFrames > 0)
            lastSlot = std::min(lastSlot, std::max(written_.firstSlot, source_.declaredFrames - 1));
        const double from = firstPictureTime();
        const double to = source_.timeOfSlot(lastSlot + 1);
        std::vector<libav::SubtitleEvent> events;
        if (QString problem = source_.subtitleReader->read(from, to, events); !problem.isEmpty())
            return QStringLiteral("its subtitles cannot be read (%1)").arg(problem);
        for (libav::SubtitleEvent& event : events) {
            const double start = std::max(event.start, from);
            const double end = std::min(event.end, to);
            if (end > start)
                joiner_->queueSubtitle(event.track, std::move(event.packet),
                                       outputStart() + start - from, end - start);
        }
        return QString();
    }

    // Whether reading began after the sound of the segment's first frame (at slot
    // `firstSlot`): a file may store sound ahead of the picture it goes with, before the
    // keyframe a seek lands on.
    bool missedSound(int64_t firstSlot) {
        if (!joiner_ || !joiner_->hasAudio())
            return false;
        for (size_t track = 0; track < source_.audio.size(); ++track) {
            // The track's first packet read.
            const auto first =
                std::find_if(heldSound_.begin(), heldSound_.end(), [&](const PacketPtr& packet) {
                    return source_.trackOf(packet->stream_index) == int(track);
                });
            if (first == heldSound_.end())
                continue;
            const int64_t stamp = (*first)->pts != AV_NOPTS_VALUE ? (*first)->pts : (*first)->dts;
            if (stamp == AV_NOPTS_VALUE)
                continue;
            const double tick = av_q2d(source_.audio[track]->time_base);
            const double at = double(stamp) * tick - source_.fileStart;
            const double length = soundFrameLength(source_.audio[track], first->get());
            // The packet that continues the output's sound lies about as far from the
            // segment's first frame as that sound's end lies from the segment's start.
            const double next = sound_.of(track);
            const double lead = next >= 0 ? next - outputStart() : 0.0;
            if (at > source_.timeOfSlot(firstSlot) + lead - length / 2)
                return true;
        }
        return false;
    }

    bool allSoundDone() const {
        return std::all_of(soundDone_.begin(), soundDone_.end(), [](bool done) { return done; });
    }

    // Decodes a group's anchor, and of its B-frames those from slot `from` on. In MPEG-4
    // part 2 and MPEG-1/2 nothing refers to a B-frame, so one whose picture is not made
    // anew need not be decoded; in H.264 the same holds before a segment's first frame
    // for a B-frame no picture refers to, as long as a later picture is on screen at
    // `from`. Elsewhere B-frames may be references, or be made anew at the segment's
    // end, and all are decoded.
    void feed(const Group& group, int64_t from = INT64_MIN) {
        if (!decoder_ || !decoding_)
            return;
        decoder_->feed(group.anchor);
        const auto replacedBefore = [&](int64_t slot) {
            if (group.anchor.slot > slot && group.anchor.slot <= from)
                return true;
            return std::any_of(
                group.bFrames.begin(), group.bFrames.end(),
                [&](const VideoPacket& b) { return b.slot > slot && b.slot <= from; });
        };
        for (const VideoPacket& b : group.bFrames) {
            if (b.slot >= from)
                decoder_->feed(b);
            else if (source_.byPts &&
                     !(phase_ == Phase::Head && disposableH264(source_, b.packet.get()) &&
                       replacedBefore(b.slot)))
                decoder_->feed(b);
        }
    }

    // Makes the decoder show every picture it holds back (a reordering decoder's last
    // few), so that all frames up to the group's anchor are settled; then, if decoding goes
    // on, starts it again at that anchor, a keyframe.
    void settleBefore(const Group& group, bool goOn) {
        if (!decoder_ || !source_.byPts || !decoding_)
            return;
        decoder_->finish();
        if (goOn) {
            decoder_->resume(group.anchor.slot);
            decoder_->feed(group.anchor);
        }
    }

    QString take(Group& group) {
        VideoPacket& anchor = group.anchor;
        const int64_t first = written_.firstSlot, last = written_.lastSlot;
        if (progress_ && last > first)
            progress_(std::clamp(double(anchor.slot - first) / double(last - first), 0.0, 1.0));
        if (phase_ == Phase::Head) {
            if (!headStarted_) {
                headStarted_ = true;
                if (decoder_)
                    decoder_->forgetBefore(first);
                if (QString problem = beginStretch(first); !problem.isEmpty())
                    return problem;
            }
            feed(group, first);
            // Pictures of the source from the first frame on, up to this anchor: fewer than
            // frame times where the source skips a frame (a variable frame rate).
            headPictures_ += std::count_if(
                group.bFrames.begin(), group.bFrames.end(),
                [&](const VideoPacket& b) { return b.slot >= first && b.slot < anchor.slot; });
            const bool skipsAFrame = headPictures_ < anchor.slot - first;
            // Copying may start at a recovery point with ordered pictures (an open GOP's
            // keyframe, no IDR picture) only after a stretch that the recovery point can
            // follow. Not at the segment's first frame: the pictures after it release the
            // ones before it by number, which are not there (a decoder reports each), and a
            // later segment must be placed after what comes before. Not after a stretch
            // that holds a picture over a frame the source skips (numbered one short), nor
            // after one of a single picture, an IDR numbered 0: where the recovery point is
            // numbered 0 too a decoder takes the second for the same picture, and where it
            // is not, the pictures after it release references by numbers the stretch does
            // not hold ("mmco: unref short failure", a picture lost), nor where a
            // picture shown before the recovery point is a reference (a B-pyramid's middle
            // B-frame), which the copied pictures release by number. Such a stretch goes
            // on to the next keyframe.
            const std::optional<RecoveryPoint> point =
                anchor.key ? orderedRecoveryPoint(source_, anchor.packet.get()) : std::nullopt;
            const bool referencedLead =
                point &&
                std::any_of(group.bFrames.begin(), group.bFrames.end(), [&](const VideoPacket& b) {
                    return b.slot < anchor.slot && !disposableH264(source_, b.packet.get());
                });
            // Nor where the segment's last frames, after this keyframe, are made anew: the
            // decoder would start again at the recovery point, and the pictures after it,
            // releasing those before it by number, come out flagged as damaged.
            const bool lastGop = source_.bFrames && anchor.slot >= endKeyframe_;
            const bool startsHere =
                !point || (anchor.slot > first && !skipsAFrame && !referencedLead && !lastGop &&
                           anchor.slot - first != 1);
            if (anchor.slot >= first)
                ++headPictures_;
            if (anchor.key && anchor.slot >= first && anchor.slot <= last && startsHere) {
                // Copying can start here; the frames before it are made anew, and in the
                // last GOP decoding goes on for the end's.
                if (anchor.slot > nextEncoded_)
                    settleBefore(group, lastGop);
                nextCopied_ = point;
                const QString encoded = encodeUpTo(anchor.slot);
                nextCopied_.reset();
                if (!encoded.isEmpty())
                    return encoded;
                if (QString problem = endStretch(anchor.packet.get()); !problem.isEmpty())
                    return problem;
                phase_ = Phase::Copy;
                if (decoder_ && !lastGop && decoding_)
                    decoder_->restart();
                decoding_ = lastGop;
                return copyFirst(group);
            }
            if (anchor.slot > last) {
                // The segment ends before copying could start.
                phase_ = Phase::Done;
                settleBefore(group, false);
                if (QString problem = encodeUpTo(last + 1); !problem.isEmpty())
                    return problem;
                return endStretch();
            }
            // Every frame shown before this anchor is settled, and none of them is copied.
            return encodeUpTo(std::min(anchor.slot, last + 1));
        }
        // Copying.
        if (anchor.slot <= last) {
            if (decoder_ && source_.bFrames && anchor.key && anchor.slot >= endKeyframe_ &&
                !decoding_) {
                // The last frames may depend on a picture after the end mark: decode their
                // GOP so that they can be made anew.
                decoder_->restart();
                decoding_ = true;
            }
            feed(group, INT64_MAX); // its B-frames are copied
            // Only the frames after the last anchor copied may still be made anew.
            if (decoder_ && decoding_)
                decoder_->forgetBefore(anchor.slot);
            if (QString problem = copy(anchor); !problem.isEmpty())
                return problem;
            for (VideoPacket& b : group.bFrames) {
                if (b.slot < first)
                    continue;
                if (QString problem = copy(b); !problem.isEmpty())
                    return problem;
            }
            previousAnchor_ = anchor.slot;
            return QString();
        }
        // This anchor lies after the end; the B-frames before it that are still inside
        // depend on it.
        phase_ = Phase::Done;
        const int64_t from = previousAnchor_ + 1;
        if (from > last)
            return QString();
        if (!exact_) {
            // Without an encoder the segment ends with that anchor.
            written_.lastSlot = anchor.slot;
            if (QString problem = copy(anchor); !problem.isEmpty())
                return problem;
            for (VideoPacket& b : group.bFrames) {
                if (QString problem = copy(b); !problem.isEmpty())
                    return problem;
            }
            return QString();
        }
        feed(group);
        settleBefore(group, false);
        return reencode(from, last);
    }

    QString copyFirst(Group& group) {
        VideoPacket& anchor = group.anchor;
        previousAnchor_ = anchor.slot;
        // The B-frames after it belong to the GOP before: not copied.
        if (joiner_ && anchor.packet) {
            const AVCodecID codec = source_.codec();
            if (isNalCodec(codec))
                return copyWithParameterSets(anchor);
            const bool addHeaders =
                !carriesHeaders(codec, anchor.packet.get()) && !source_.headers.isEmpty();
            const bool closeGop = isMpeg12(codec) && !group.bFrames.empty();
            if (addHeaders || closeGop) {
                PacketPtr changed = libav::NewPacket();
                const int prefix = addHeaders ? int(source_.headers.size()) : 0;
                if (!changed || av_new_packet(changed.get(), prefix + anchor.packet->size) < 0 ||
                    av_packet_copy_props(changed.get(), anchor.packet.get()) < 0)
                    return QStringLiteral("out of memory");
                if (prefix)
                    memcpy(changed->data, source_.headers.constData(), size_t(prefix));
                memcpy(changed->data + prefix, anchor.packet->data, size_t(anchor.packet->size));
                if (closeGop)
                    markGopClosed(changed.get());
                anchor.packet = std::move(changed);
            }
        }
        return copy(anchor);
    }

    // The source's parameter sets go before its first copied picture: the stretch before
    // it brought others, and a segment of another file may differ under the same ids. An
    // HEVC CRA picture becomes a broken link: the pictures it leads that refer to pictures
    // before it are left out (made anew in the stretch, or before the segment's start).
    QString copyWithParameterSets(VideoPacket& anchor) {
        std::vector<QByteArrayView> nals =
            splitNals(anchor.packet->data, anchor.packet->size, source_.nalLength);
        const bool hevc = source_.codec() == AV_CODEC_ID_HEVC;
        const auto typeOf = [hevc](QByteArrayView nal) {
            return hevc ? hevc::NalTypeOf(nal) : h264::NalType(nal);
        };
        const int spsType = hevc ? hevc::kSps : 7;
        const int ppsType = hevc ? hevc::kPps : 8;
        const int delimiterType = hevc ? hevc::kAccessUnitDelimiter : 9;
        const auto carries = [&](int type) {
            return std::any_of(nals.begin(), nals.end(),
                               [&](QByteArrayView nal) { return typeOf(nal) == type; });
        };
        // An SPS without its PPS (a damaged stream) is no help to a decoder that starts here.
        const bool hasSps = carries(spsType) && carries(ppsType);
        std::vector<QByteArray> brokenLinks;
        if (hevc) {
            brokenLinks.reserve(nals.size());
            for (QByteArrayView& nal : nals) {
                if (hevc::NalTypeOf(nal) == hevc::kCra) {
                    brokenLinks.push_back(hevc::AsBrokenLink(nal));
                    nal = brokenLinks.back();
                }
            }
        }
        if ((!hasSps && !source_.parameterSets.empty()) || !brokenLinks.empty()) {
            // After an access unit delimiter, if there is one.
            const auto at = nals.begin() + (!nals.empty() && typeOf(nals.front()) == delimiterType);
            if (!hasSps)
                nals.insert(at, source_.parameterSets.begin(), source_.parameterSets.end());
            const QByteArray joined = joinNals(nals, source_.nalLength);
            PacketPtr changed = libav::NewPacket();
            if (!changed || av_new_packet(changed.get(), int(joined.size())) < 0 ||
                av_packet_copy_props(changed.get(), anchor.packet.get()) < 0)
                return QStringLiteral("out of memory");
            memcpy(changed->data, joined.constData(), size_t(joined.size()));
            anchor.packet = std::move(changed);
        }
        return copy(anchor);
    }

    // Its leading B-frames are gone, so the GOP no longer refers to the one before it.
    static void markGopClosed(AVPacket* packet) {
        uint8_t* data = packet->data;
        for (int i = 0; i + 7 < packet->size; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB8) {
                data[i + 7] |= 0x40; // closed_gop, after the 25 bits of time code
                return;
            }
        }
    }

    QString copy(VideoPacket& video) {
        ++plan.framesCopied;
        if (!joiner_)
            return QString();
        return joiner_->writeVideo(std::move(video.packet), outputPts(video.time),
                                   joiner_->frameTicks(), video.key, source_.nalLength);
    }

    // Re-encodes the frames from..to in one closed stretch.
    QString reencode(int64_t from, int64_t to) {
        if (from > to)
            return QString();
        if (QString problem = beginStretch(from); !problem.isEmpty())
            return problem;
        if (QString problem = encodeUpTo(to + 1); !problem.isEmpty())
            return problem;
        return endStretch();
    }

    QString beginStretch(int64_t from) {
        nextEncoded_ = from;
        return QString();
    }

    // Hands the pictures on screen up to slot end (exclusive) to the stretch, as soon as
    // they are known, and forgets those no longer needed.
    QString encodeUpTo(int64_t end) {
        for (; nextEncoded_ < end; ++nextEncoded_) {
            // Where a source that stamps its pictures skips a frame time, the output does
            // too. An AVI has no times: the picture before is held over it.
            if (!source_.decodeOrderStamps && !hasPicture(nextEncoded_))
                continue;
            // A reordering decoder has not shown this one yet: later.
            if (decoder_ && source_.byPts && !decoder_->settled(nextEncoded_))
                return QString();
            ++plan.framesReencoded;
            if (!joiner_)
                continue;
            if (!stretch_) {
                // Opened with its first frame: a segment that starts on a keyframe has none.
                if (!decoder_)
                    return QStringLiteral(
                        "frames at a cut need re-encoding, and no encoder is available");
                stretch_.emplace(source_, decoder_->context(), *joiner_);
                if (!stretch_->problem().isEmpty())
                    return stretch_->problem();
            }
            FramePtr picture = decoder_->pictureAt(nextEncoded_);
            if (!picture)
                return QStringLiteral("the frame at %1 cannot be decoded")
                    .arg(FormatTimeCode(source_.timeOfSlot(nextEncoded_)));
            if (QString problem =
                    stretch_->add(picture, outputPts(timeOf(nextEncoded_)), joiner_->frameTicks(),
                                  nextEncoded_ + 1 == end ? nextCopied_ : std::nullopt);
                !problem.isEmpty())
                return problem;
            decoder_->forgetBefore(nextEncoded_);
        }
        return QString();
    }

    // next: the copied picture that follows the stretch, if any.
    QString endStretch(const AVPacket* next = nullptr) {
        if (!stretch_)
            return QString();
        QString problem = stretch_->finish(source_, next);
        stretch_.reset();
        return problem;
    }

    // Each segment takes the sound frames that overlap it, placed one after the other; the
    // first is the one whose place in the source lies nearest to where the output's sound
    // has got to, so that the offset at a seam stays under half a sound frame and never
    // adds up.
    void onSound(PacketPtr packet) {
        const int found = source_.trackOf(packet->stream_index);
        if (!joiner_ || !joiner_->hasAudio() || found < 0)
            return;
        const auto track = size_t(found);
        if (soundDone_.size() < source_.audio.size()) {
            soundDone_.resize(source_.audio.size(), false);
            soundStarted_.resize(source_.audio.size(), false);
        }
        if (soundDone_[track])
            return;
        if (!soundOpen_) {
            heldSound_.push_back(std::move(packet));
            return;
        }
        const AVStream* stream = source_.audio[track];
        double& next = sound_.of(track);
        // What an MP3 frame of this segment reaches back for lies in the frames before it.
        sound::Mp3Reservoir* reservoir = nullptr;
        if (stream->codecpar->codec_id == AV_CODEC_ID_MP3) {
            if (reservoirs_.size() < source_.audio.size())
                reservoirs_.resize(source_.audio.size());
            reservoir = &reservoirs_[track];
        }
        const QByteArrayView bytes(reinterpret_cast<const char*>(packet->data), packet->size);
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp == AV_NOPTS_VALUE) {
            if (reservoir)
                reservoir->pass(bytes);
            return;
        }
        const double length = soundFrameLength(stream, packet.get());
        if (length <= 0)
            return;
        const double at = double(stamp) * av_q2d(stream->time_base) - source_.fileStart;
        const double outputStart = this->outputStart();
        const double place = at - firstPictureTime() + outputStart;
        const double outputEnd = this->outputEnd();
        bool first = false;
        if (!soundStarted_[track]) {
            if (place + length / 2 <= std::max(next, 0.0)) {
                if (reservoir)
                    reservoir->pass(bytes);
                return;
            }
            soundStarted_[track] = true;
            first = true;
            // The output's sound begins where its first packet belongs. An AVI stores no
            // start time: a later start is made of whole empty sound frames, which its
            // muxer writes for the gap.
            if (next < 0) {
                next = 0;
                if (!joiner_->avi()) {
                    next = std::max(place, 0.0);
                } else if (const auto frames = int64_t(std::round(place / length)); frames > 0) {
                    // An AVI stores no start time: sound that begins after the first frame
                    // is preceded by silence, encoded like the sound it comes before.
                    if (QString problem = joiner_->writeSilence(track, stream, frames);
                        !problem.isEmpty() && soundProblem_.isEmpty())
                        soundProblem_ = problem;
                    next = double(frames) * length;
                }
            }
        }
        // A stretch without sound in the source (a damaged recording) stays one in the output,
        // so that the sound after it keeps to its picture: placing frame after frame is only
        // to even out the rounding of the packets' times. An AVI has no times to hold a gap.
        if (!first && !joiner_->avi() && place > next + std::max(1.5 * length, 0.05))
            next = place;
        if (next + length / 2 > outputEnd) {
            soundDone_[track] = true;
            return;
        }
        if (reservoir) {
            if (first) {
                // joinMp3 may put another packet in this one's place; the reservoir takes
                // the source's bytes.
                const QByteArray source = bytes.toByteArray();
                joinMp3(track, *reservoir, packet);
                reservoir->pass(source);
            } else {
                reservoir->pass(bytes);
            }
        }
        const int64_t duration = av_rescale_q(packet->duration > 0 ? packet->duration : 0,
                                              stream->time_base, joiner_->audioTimeBase(track));
        if (QString problem = joiner_->writeAudio(track, std::move(packet), next, duration);
            !problem.isEmpty() && soundProblem_.isEmpty())
            soundProblem_ = problem;
        next += length;
    }

    // An MP3 segment's first frame reads part of its data from the frames before it in
    // its source (the bit reservoir), which the output does not have: the sound frame
    // written before it is given those bytes at its end, at a higher bit rate so that its
    // own sound stays. At the output's start, with no frame before it, the first frame
    // becomes a silent one that carries what the next one reads.
    void joinMp3(size_t track, const sound::Mp3Reservoir& reservoir, PacketPtr& packet) {
        const QByteArrayView bytes(reinterpret_cast<const char*>(packet->data), packet->size);
        const std::optional<sound::Mp3Frame> frame = sound::ParseMp3Frame(bytes);
        if (!frame || frame->mainDataBegin == 0)
            return;
        if (const AVPacket* held = joiner_->heldAudio(track)) {
            const QByteArray joined = sound::CarryReservoir(
                QByteArrayView(reinterpret_cast<const char*>(held->data), held->size),
                reservoir.tail(), frame->mainDataBegin);
            if (!joined.isEmpty()) {
                if (QString problem = joiner_->replaceHeldAudio(track, joined);
                    !problem.isEmpty() && soundProblem_.isEmpty())
                    soundProblem_ = problem;
            }
            return;
        }
        sound::Mp3Reservoir after = reservoir;
        after.pass(bytes);
        const QByteArray silent = sound::SilentCarrier(bytes, after.tail(), 0);
        PacketPtr carrier = libav::NewPacket();
        if (silent.isEmpty() || !carrier || av_new_packet(carrier.get(), int(silent.size())) < 0 ||
            av_packet_copy_props(carrier.get(), packet.get()) < 0)
            return;
        memcpy(carrier->data, silent.constData(), size_t(silent.size()));
        packet = std::move(carrier);
    }

    Source& source_;
    Marks marks_;
    Marks written_;
    Joiner* joiner_;
    int64_t outputBase_;               // the joiner's ticks
    std::map<int64_t, int64_t> times_; // slot -> time of the pictures seen (see record)
    int64_t holesFrom_ = INT64_MIN;    // the slot up to which holes were looked for
    // The picture after the last one, slot and time, as read when the end mark was resolved.
    std::optional<std::pair<int64_t, int64_t>> afterEnd_;
    SoundClock& sound_;
    std::stop_token stop_;
    std::function<void(double)> progress_;
    std::optional<PictureDecoder> decoder_;
    bool exact_ = true;
    bool decoding_ = true;
    Phase phase_ = Phase::Head;
    int64_t endKeyframe_ = -1;
    int64_t previousAnchor_ = -1;
    bool headStarted_ = false;
    int64_t headPictures_ = 0; // pictures read before copying starts, from the first frame on
    std::optional<StretchEncoder> stretch_;
    int64_t nextEncoded_ = 0;
    std::optional<RecoveryPoint> nextCopied_; // what follows the stretch being ended
    bool soundOpen_ = false;
    std::vector<bool> soundStarted_; // per track
    std::vector<bool> soundDone_;
    QString soundProblem_;
    std::vector<PacketPtr> heldSound_;
    std::vector<sound::Mp3Reservoir> reservoirs_; // per track, MP3 only
};

QString describeSource(int number, const QString& path) {
    return QStringLiteral("Segment %1, %2").arg(number).arg(DisplayPath(path));
}

// Why a segment's subtitle tracks cannot follow the first segment's; empty if they can.
QString subtitleProblem(const Source& first, const Source& other) {
    if (first.subtitles.size() != other.subtitles.size()) {
        const auto tracks = [](size_t count) {
            return count == 0   ? QStringLiteral("no subtitle tracks")
                   : count == 1 ? QStringLiteral("1 subtitle track")
                                : QStringLiteral("%1 subtitle tracks").arg(count);
        };
        return QStringLiteral("it has %1, the first segment %2")
            .arg(tracks(other.subtitles.size()), tracks(first.subtitles.size()));
    }
    for (size_t i = 0; i < first.subtitles.size(); ++i) {
        const AVCodecID a = first.subtitles[i]->codecpar->codec_id;
        const AVCodecID b = other.subtitles[i]->codecpar->codec_id;
        if (a != b)
            return QStringLiteral("its subtitle track %1 is %2, the first segment's %3")
                .arg(i + 1)
                .arg(QString::fromLatin1(avcodec_get_name(b)),
                     QString::fromLatin1(avcodec_get_name(a)));
    }
    return QString();
}

// Why a segment's streams cannot follow the first segment's in one file; empty if they can.
QString joinProblem(const Source& first, const Source& other) {
    const AVCodecParameters* a = first.video->codecpar;
    const AVCodecParameters* b = other.video->codecpar;
    if (a->codec_id != b->codec_id)
        return QStringLiteral("its video is %1, the first segment's %2")
            .arg(avcodec_get_name(b->codec_id), avcodec_get_name(a->codec_id));
    if (a->width != b->width || a->height != b->height)
        return QStringLiteral("its picture is %1x%2, the first segment's %3x%4")
            .arg(b->width)
            .arg(b->height)
            .arg(a->width)
            .arg(a->height);
    // One display matrix holds for the whole output.
    if (const int a = libav::DisplayRotation(first.video), b = libav::DisplayRotation(other.video);
        a != b)
        return QStringLiteral("its picture is turned %1 degrees to be shown, the first segment's "
                              "%2 degrees")
            .arg(b)
            .arg(a);
    if (av_cmp_q(first.frameRate, other.frameRate) != 0)
        return QStringLiteral("its frame rate is %1 fps, the first segment's %2 fps")
            .arg(av_q2d(other.frameRate), 0, 'f', 3)
            .arg(av_q2d(first.frameRate), 0, 'f', 3);
    if (first.audio.empty() != other.audio.empty())
        return first.audio.empty() ? QStringLiteral("it has sound, the first segment has none")
                                   : QStringLiteral("it has no sound, the first segment has");
    if (first.audio.size() != other.audio.size()) {
        const auto tracks = [](size_t count) {
            return count == 1 ? QStringLiteral("1 sound track")
                              : QStringLiteral("%1 sound tracks").arg(count);
        };
        return QStringLiteral("it has %1, the first segment %2")
            .arg(tracks(other.audio.size()), tracks(first.audio.size()));
    }
    for (size_t i = 0; i < first.audio.size(); ++i) {
        // "its sound" alone where there is one track, as before.
        const QString its = first.audio.size() == 1
                                ? QStringLiteral("its sound")
                                : QStringLiteral("its sound track %1").arg(i + 1);
        const AVCodecParameters* x = first.audio[i]->codecpar;
        const AVCodecParameters* y = other.audio[i]->codecpar;
        if (x->codec_id != y->codec_id)
            return QStringLiteral("%1 is %2, the first segment's %3")
                .arg(its, avcodec_get_name(y->codec_id), avcodec_get_name(x->codec_id));
        if (x->sample_rate != y->sample_rate)
            return QStringLiteral("%1 has %2 Hz, the first segment's %3 Hz")
                .arg(its)
                .arg(y->sample_rate)
                .arg(x->sample_rate);
        if (x->ch_layout.nb_channels != y->ch_layout.nb_channels)
            return QStringLiteral("%1 has %2 channels, the first segment's %3")
                .arg(its)
                .arg(y->ch_layout.nb_channels)
                .arg(x->ch_layout.nb_channels);
    }
    return subtitleProblem(first, other);
}

// The segments' sources, opened as their segments come and closed after: segments of
// one file share an opening, and the first segment's stays open for the others to be
// compared with. Open files and memory stay the same however many segments there are.
class SourceSequence {
public:
    // sound: whether the sound is wanted (a plan only counts frames, and reads faster
    // where the demuxer skips the sound).
    SourceSequence(const ProductionRequest& request, bool sound)
        : request_(request), type_(OutputTypeFor(request.segments.first().path)), sound_(sound) {}

    // Opens each file once, in segment order, and says why one cannot be read or joined
    // to the first segment's; empty when all can.
    QString check() {
        for (qsizetype i = 0; i < request_.segments.size(); ++i) {
            const QString& path = request_.segments[i].path;
            if (clocks_.contains(path))
                continue;
            std::unique_ptr<Source> source;
            if (QString problem = open(i, source); !problem.isEmpty())
                return problem;
            clocks_.insert(path, FrameClock{source->videoOffset, source->frameSeconds});
            if (i == 0)
                first_ = std::move(source);
        }
        return QString();
    }

    // After check.
    Source& first() const { return *first_; }
    Marks marks(qsizetype i) const {
        return marksOf(request_.segments[i], clocks_.value(request_.segments[i].path));
    }

    // The source of segment i, segments taken in order, as it was when opened; or why
    // it cannot be had (the file changed since check).
    QString at(qsizetype i, Source*& source) {
        const QString& path = request_.segments[i].path;
        if (first_->path == path) {
            source = first_.get();
        } else {
            auto kept = std::find_if(others_.begin(), others_.end(),
                                     [&](const auto& other) { return other->path == path; });
            if (kept == others_.end()) {
                // The one used longest ago is closed before the next is opened.
                if (others_.size() >= kKeptOpen)
                    others_.pop_back();
                std::unique_ptr<Source> opened;
                if (QString problem = open(i, opened); !problem.isEmpty())
                    return problem;
                others_.push_front(std::move(opened));
            } else if (kept != others_.begin()) {
                others_.splice(others_.begin(), others_, kept);
            }
            source = others_.front().get();
        }
        source->forgetLearned();
        return QString();
    }

private:
    // Opens segment i's source and checks that it can follow the first segment's.
    QString open(qsizetype i, std::unique_ptr<Source>& opened) const {
        const QString& path = request_.segments[i].path;
        opened = std::make_unique<Source>(openSource(path));
        Source& source = *opened;
        if (!source.problem.isEmpty())
            return QStringLiteral("%1: %2.").arg(describeSource(int(i) + 1, path), source.problem);
        if (!sound_) {
            for (AVStream* track : source.audio)
                track->discard = AVDISCARD_ALL;
        }
        const Source& first = first_ ? *first_ : source;
        // An AVI or MPEG program stream output has no subtitle tracks.
        if (type_ != OutputType::Avi && type_ != OutputType::Mpeg1)
            source.subtitles =
                libav::SubtitleStreams(source.context, Joiner::muxerFor(first, type_));
        if (&first != &source) {
            if (const QString problem = joinProblem(first, source); !problem.isEmpty())
                return QStringLiteral("%1 cannot be joined to the others: %2.")
                    .arg(describeSource(int(i) + 1, path), problem);
        }
        return QString();
    }

    const ProductionRequest& request_;
    OutputType type_;
    bool sound_;
    QHash<QString, FrameClock> clocks_; // of each file, as check found it
    std::unique_ptr<Source> first_;
    // A few other files stay open, the one used last first: a project that goes back and
    // forth between files opens each once, not at every turn.
    static constexpr size_t kKeptOpen = 4;
    std::list<std::unique_ptr<Source>> others_;
};

// Runs a cutter; what it throws is a problem of its segment too.
QString runCutter(SegmentCutter& cutter) {
    try {
        return cutter.run();
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
}

} // namespace

ProductionPlan PlanBuiltinSegments(const ProductionRequest& request, const QList<MediaInfo>&) {
    ProductionPlan plan;
    SourceSequence sources(request, false);
    if (plan.problem = sources.check(); !plan.problem.isEmpty())
        return plan;
    SoundClock sound;
    for (qsizetype i = 0; i < request.segments.size(); ++i) {
        Source* source = nullptr;
        if (plan.problem = sources.at(i, source); !plan.problem.isEmpty())
            return plan;
        SegmentCutter cutter(*source, marksOf(request.segments[i], *source), nullptr, 0, sound, {},
                             {});
        cutter.plan.number = int(i) + 1;
        if (const QString problem = runCutter(cutter); !problem.isEmpty()) {
            plan.problem = QStringLiteral("%1: %2.").arg(
                describeSource(int(i) + 1, request.segments[i].path), problem);
            return plan;
        }
        plan.segments.append(cutter.plan);
    }
    return plan;
}

BuiltinResult WriteWithBuiltinEngine(const ProductionRequest& request, const QList<MediaInfo>&,
                                     const QString& outputPath, ProductionObserver& observer,
                                     std::stop_token stop) {
    BuiltinResult result;
    try {
        SourceSequence sources(request, true);
        if (result.problem = sources.check(); !result.problem.isEmpty())
            return result;
        Joiner joiner(outputPath, sources.first(), OutputTypeFor(request.segments.first().path));
        result.hasAudio = joiner.hasAudio();
        SoundClock sound;
        int64_t outputTicks = 0; // where the next segment's first picture goes
        qint64 pictures = 0;
        // Progress counts frames, so a long segment weighs more than a short one.
        std::vector<double> frames;
        double total = 0;
        for (qsizetype i = 0; i < request.segments.size(); ++i) {
            const Marks marks = sources.marks(i);
            frames.push_back(double(marks.lastSlot - marks.firstSlot + 1));
            total += frames.back();
        }
        double done = 0;
        for (qsizetype i = 0; i < request.segments.size(); ++i) {
            if (stop.stop_requested()) {
                result.cancelled = true;
                return result;
            }
            Source* source = nullptr;
            if (result.problem = sources.at(i, source); !result.problem.isEmpty())
                return result;
            const double weight = frames[size_t(i)];
            SegmentCutter cutter(*source, marksOf(request.segments[i], *source), &joiner,
                                 outputTicks, sound, stop,
                                 [&observer, &done, weight, total](double share) {
                                     observer.progress((done + share * weight) / total);
                                 });
            cutter.plan.number = int(i) + 1;
            const QString problem = runCutter(cutter);
            if (cutter.cancelled || stop.stop_requested()) {
                result.cancelled = true;
                return result;
            }
            if (!problem.isEmpty()) {
                result.problem = QStringLiteral("%1: %2.").arg(
                    describeSource(int(i) + 1, request.segments[i].path), problem);
                return result;
            }
            if (!cutter.plan.note.isEmpty())
                observer.addLine(cutter.plan.note);
            cutter.plan.pictures = cutter.plan.framesCopied + cutter.plan.framesReencoded;
            cutter.plan.outputStart = joiner.secondsOf(outputTicks);
            cutter.plan.outputEnd = joiner.secondsOf(cutter.outputEndTicks());
            result.plan.append(cutter.plan);
            outputTicks = cutter.outputEndTicks();
            pictures += cutter.plan.pictures;
            done += weight;
            observer.progress(done / total);
        }
        result.frames = pictures;
        result.duration = joiner.secondsOf(outputTicks);
        if (const QString problem = joiner.finish(); !problem.isEmpty())
            result.problem =
                QStringLiteral("Writing %1 failed: %2.").arg(DisplayPath(outputPath), problem);
    } catch (const std::exception& error) {
        result.problem = QString::fromStdString(error.what());
    }
    return result;
}

} // namespace korvane
