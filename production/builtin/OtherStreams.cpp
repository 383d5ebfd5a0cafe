#include "production/builtin/OtherStreams.h"

#include "media/LibavInput.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace korvane::libav {

namespace {

// Tags that describe the source file rather than what it holds: the program that wrote
// it (the output's muxer names itself), the statistics of its tracks and their length
// (counted over the whole source), the brand of its MP4 box, and the turn the display
// matrix already carries. A Matroska statistics tag may carry a language ("BPS-eng").
bool describesTheSourceFile(const char* key) {
    static const char* const kKeys[] = {"encoder",
                                        "encoding_tool",
                                        "major_brand",
                                        "minor_version",
                                        "compatible_brands",
                                        "duration",
                                        "rotate",
                                        "BPS",
                                        "NUMBER_OF_FRAMES",
                                        "NUMBER_OF_BYTES",
                                        "_STATISTICS_WRITING_APP",
                                        "_STATISTICS_WRITING_DATE_UTC",
                                        "_STATISTICS_TAGS"};
    const QByteArray name(key);
    for (const char* known : kKeys) {
        const QByteArray k(known);
        if (name.compare(k, Qt::CaseInsensitive) == 0 ||
            (name.size() > k.size() && name.at(k.size()) == '-' &&
             name.left(k.size()).compare(k, Qt::CaseInsensitive) == 0))
            return true;
    }
    return false;
}

void copyTags(AVDictionary** output, const AVDictionary* source) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(source, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (!describesTheSourceFile(entry->key) &&
            av_dict_set(output, entry->key, entry->value, 0) < 0)
            throw std::runtime_error("Out of memory");
    }
}

bool isMov(const AVFormatContext* context) {
    return qstrcmp(context->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
}

// An MP4 text track fills the time between its events with empty samples; the muxer
// makes its own.
bool emptyMovText(const AVStream* stream, const AVPacket* packet) {
    return stream->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT &&
           (packet->size < 2 || ((packet->data[0] << 8) | packet->data[1]) == 0);
}

} // namespace

std::vector<AVStream*> SubtitleStreams(const AVFormatContext* source, const char* muxer) {
    std::vector<AVStream*> streams;
    const AVOutputFormat* format = av_guess_format(muxer, nullptr, nullptr);
    if (!format)
        return streams;
    const bool transportStream = qstrcmp(muxer, "mpegts") == 0;
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        AVStream* stream = source->streams[i];
        const AVCodecID codec = stream->codecpar->codec_id;
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE || codec == AV_CODEC_ID_NONE)
            continue;
        // The transport stream's muxer cannot be asked; it carries DVB's two kinds.
        const bool held =
            transportStream ? codec == AV_CODEC_ID_DVB_SUBTITLE || codec == AV_CODEC_ID_DVB_TELETEXT
                            : avformat_query_codec(format, codec, FF_COMPLIANCE_NORMAL) == 1;
        if (held)
            streams.push_back(stream);
    }
    return streams;
}

void CopyFileTags(AVFormatContext* output, const AVFormatContext* source) {
    copyTags(&output->metadata, source->metadata);
}

void CopyStreamTags(AVStream* output, const AVStream* source) {
    copyTags(&output->metadata, source->metadata);
    output->disposition = source->disposition;
}

SubtitleReader::SubtitleReader(const QString& path, const std::vector<AVStream*>& streams,
                               int video, double fileStart)
    : path_(path), video_(video), fileStart_(fileStart) {
    for (const AVStream* stream : streams)
        streams_.push_back(stream->index);
}

QString SubtitleReader::read(double from, double to, std::vector<SubtitleEvent>& events) {
    events.clear();
    if (!file_.context) {
        file_ = OpenWithStreamInfo(path_);
        if (!file_.context)
            return file_.error;
    }
    AVFormatContext* context = file_.context.get();
    if (video_ < 0 || unsigned(video_) >= context->nb_streams)
        return QStringLiteral("its streams changed while it was read");
    // The picture is read too, as a clock that tells when the stretch has been passed: a
    // subtitle track may say nothing for minutes.
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const bool wanted = int(i) == video_ ||
                            std::find(streams_.begin(), streams_.end(), int(i)) != streams_.end();
        context->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    // An MP4 seeks each track to its sample at or before the time, which for a subtitle
    // track is the event on screen then. Elsewhere reading starts a while before the
    // stretch, for an event that began before it and is still shown.
    const double lookBack = isMov(context) ? 0.0 : 30.0;
    const AVStream* video = context->streams[video_];
    const double seekTo = from - lookBack + fileStart_;
    bool sought = false;
    if (from - lookBack > 0)
        sought =
            av_seek_frame(context, video_, int64_t(std::floor(seekTo / av_q2d(video->time_base))),
                          AVSEEK_FLAG_BACKWARD) >= 0;
    if (!sought && avformat_seek_file(context, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0) < 0 &&
        av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) < 0)
        return QStringLiteral("the file cannot be read again from its start");

    // Read on a second past the stretch: files interleave their streams only roughly.
    const double readUntil = to + 1.0;
    constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    std::vector<SubtitleEvent> all;
    for (;;) {
        PacketPtr packet = NewPacket();
        if (!packet)
            throw std::runtime_error("Out of memory");
        const int rc = av_read_frame(context, packet.get());
        if (rc == AVERROR_EOF || (rc < 0 && avio_feof(context->pb)))
            break;
        if (rc < 0)
            return ErrorText(rc);
        const AVStream* stream = context->streams[packet->stream_index];
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp == AV_NOPTS_VALUE)
            continue;
        const double at = double(stamp) * av_q2d(stream->time_base) - fileStart_;
        if (packet->stream_index == video_) {
            if (at >= readUntil)
                break;
            continue;
        }
        const auto track = size_t(
            std::find(streams_.begin(), streams_.end(), packet->stream_index) - streams_.begin());
        if (track >= streams_.size() || emptyMovText(stream, packet.get()))
            continue;
        if (at >= readUntil)
            break;
        const double end = packet->duration > 0
                               ? at + double(packet->duration) * av_q2d(stream->time_base)
                               : kUnknown;
        all.push_back(SubtitleEvent{track, std::move(packet), at, end});
    }
    // An event without a stored duration (a bitmap shown until the next one replaces or
    // clears it) lasts until the track's next event.
    std::stable_sort(all.begin(), all.end(), [](const SubtitleEvent& a, const SubtitleEvent& b) {
        return a.start < b.start;
    });
    std::map<size_t, size_t> open; // track -> its last event without an end
    for (size_t i = 0; i < all.size(); ++i) {
        if (const auto found = open.find(all[i].track); found != open.end()) {
            all[found->second].end = all[i].start;
            open.erase(found);
        }
        if (std::isnan(all[i].end))
            open[all[i].track] = i;
    }
    for (const auto& [track, index] : open)
        all[index].end = std::numeric_limits<double>::infinity();
    for (SubtitleEvent& event : all) {
        if (event.end > from && event.start < to)
            events.push_back(std::move(event));
    }
    return QString();
}

PacketPtr WithReadOrder(PacketPtr packet, int64_t order) {
    const auto* data = reinterpret_cast<const char*>(packet->data);
    const QByteArrayView text(data, packet->size);
    const qsizetype comma = text.indexOf(',');
    if (comma < 0)
        return packet;
    const QByteArray changed = QByteArray::number(order) + text.sliced(comma).toByteArray();
    PacketPtr out = NewPacket();
    if (!out || av_new_packet(out.get(), int(changed.size())) < 0 ||
        av_packet_copy_props(out.get(), packet.get()) < 0)
        throw std::runtime_error("Out of memory");
    memcpy(out->data, changed.constData(), size_t(changed.size()));
    return out;
}

ChapterPlacer::~ChapterPlacer() {
    for (Placed& chapter : placed_)
        av_dict_free(&chapter.metadata);
}

void ChapterPlacer::place(const AVFormatContext* source, const QString& path, double fileStart,
                          double from, double to, double outputStart) {
    for (unsigned i = 0; i < source->nb_chapters; ++i) {
        const AVChapter* chapter = source->chapters[i];
        const double tick = av_q2d(chapter->time_base);
        const double start = double(chapter->start) * tick - fileStart;
        const double end = double(chapter->end) * tick - fileStart;
        const double first = std::max(start, from);
        const double last = std::min(end > start ? end : to, to);
        if (last <= first)
            continue;
        const double placedStart = outputStart + first - from;
        const double placedEnd = outputStart + last - from;
        // Across a seam into the same chapter of the same file: one chapter.
        if (!placed_.empty() && placed_.back().path == path && placed_.back().id == chapter->id &&
            std::abs(placed_.back().end - placedStart) < 0.001) {
            placed_.back().end = placedEnd;
            continue;
        }
        AVDictionary* metadata = nullptr;
        if (av_dict_copy(&metadata, chapter->metadata, 0) < 0) {
            av_dict_free(&metadata);
            throw std::runtime_error("Out of memory");
        }
        placed_.push_back(Placed{path, chapter->id, placedStart, placedEnd, metadata});
    }
}

void ChapterPlacer::placeTitled(double start, double end, const QString& title) {
    AVDictionary* metadata = nullptr;
    if (av_dict_set(&metadata, "title", title.toUtf8().constData(), 0) < 0) {
        av_dict_free(&metadata);
        throw std::runtime_error("Out of memory");
    }
    // No file and no id of a source's chapter: never merged with one placed before.
    placed_.push_back(Placed{QString(), -1, start, end, metadata});
}

void ChapterPlacer::write(AVFormatContext* output) {
    if (placed_.empty())
        return;
    auto** chapters = static_cast<AVChapter**>(av_realloc_array(
        output->chapters, output->nb_chapters + placed_.size(), sizeof(AVChapter*)));
    if (!chapters)
        throw std::runtime_error("Out of memory");
    output->chapters = chapters;
    constexpr AVRational kMicroseconds{1, 1000000};
    for (Placed& chapter : placed_) {
        auto* made = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
        if (!made)
            throw std::runtime_error("Out of memory");
        made->id = int64_t(output->nb_chapters) + 1;
        made->time_base = kMicroseconds;
        made->start = std::llround(chapter.start * 1e6);
        made->end = std::llround(chapter.end * 1e6);
        output->chapters[output->nb_chapters++] = made;
        made->metadata = chapter.metadata; // the output's now
        chapter.metadata = nullptr;
    }
    placed_.clear();
}

} // namespace korvane::libav
