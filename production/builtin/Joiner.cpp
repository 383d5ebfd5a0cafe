/*
 * Joins stretches of sources into one output file whose tracks are laid out after the first
 * source. The constructor sets up tracks, tags and muxer options and writes the header; after that
 * pictures arrive in decode order and get new decode times, and sound is placed by its time in
 * seconds. Subtitles wait in a queue until a picture shown after their start is written. MP3 sound
 * and program stream pictures are held one packet back so that they can still be changed, and
 * finish() writes what is left.
 */
#include "production/builtin/Joiner.h"

#include "production/builtin/MpegHeaders.h"
#include "production/builtin/NalUnits.h"
#include "production/builtin/SoundFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::builtin {

Joiner::Joiner(const QString& path, const Source& first, OutputType type)
    : file_(path, muxerFor(first, type)), avi_(type == OutputType::Avi),
      stamped_(type != OutputType::Avi && type != OutputType::Mpeg1), nalLength_(first.nalLength) {
    video_ = file_.addStream(first.video);
    // Parameter sets travel in band at the seams, which an MP4's hvc1 entry forbids.
    if (first.codec() == AV_CODEC_ID_HEVC && (type == OutputType::Mp4 || type == OutputType::Mov))
        video_->codecpar->codec_tag = MKTAG('h', 'e', 'v', '1');
    for (const AVStream* track : first.audio) {
        audio_.push_back(file_.addStream(track));
        // -1 lets the first packet take time 0, and moves one placed before 0 up to it.
        lastAudioPts_.push_back(-1);
        heldAudio_.emplace_back();
        // Held back so that replaceHeldAudio can still change the last frame before it is written.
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
    // Tags and muxer options have to be in place before the header is written below.
    keepTags(first, type);
    frameRate_ = first.frameRate;
    // With B-frames a frame is shown one frame after it is decoded at the earliest, more
    // with B-frames that are references themselves.
    delay_ = stamped_ ? first.reorder : first.bFrames ? 1 : 0;
    if (type == OutputType::M2ts)
        setMuxerOption("m2ts_mode", "1");
    if (const QString problem = file_.writeHeader(); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    // Worked out after the header, as writing it can change a stream's time base. At 25 frames a
    // second in 1/90000 s a frame is 3600 ticks; a base too coarse for one frame rounds to 0 and
    // is refused.
    frameTicks_ = av_rescale_q(1, av_inv_q(frameRate_), video_->time_base);
    if (frameTicks_ <= 0)
        throw std::runtime_error("the output's time base cannot hold the frame rate");
}

// Converts the whole count at once, so that rounding doesn't add up: 30 frames at 30000/1001 in
// milliseconds are 1001 ticks, where 30 times a rounded 33 would be 990.
int64_t Joiner::ticksOfFrames(int64_t frames) const {
    return av_rescale_rnd(frames, int64_t(video_->time_base.den) * frameRate_.den,
                          int64_t(video_->time_base.num) * frameRate_.num, AV_ROUND_NEAR_INF);
}

QString Joiner::writeVideo(PacketPtr packet, int64_t pts, int64_t duration, bool key,
                           int nalLength) {
    // The subtitle events shown from this picture on go out with it.
    if (QString problem = writeSubtitlesBefore(origin() + secondsOf(pts)); !problem.isEmpty())
        return problem;
    // The output track is set up from the first source, so NAL units with another size of length
    // field are reframed to it. A negative size on either side leaves the packet as it is.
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
        // With a delay of 1, pictures shown as frames 0, 3, 1, 2 get display frames 1, 4, 2, 3 and
        // decode frames 0, 1, 2, 3.
        dts = delay_ ? ticksOfFrames(decoded_) : pts;
    }
    // Where the computed time repeats or falls back, it goes one tick past the last. The display
    // time still caps it, as muxers refuse a packet decoded after it is shown.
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

// Places a packet at a time in seconds of the output. A time at or before the track's last one is
// moved one tick past it, so overlapping sound at a seam can't run backwards.
QString Joiner::writeAudio(size_t track, PacketPtr packet, double seconds, int64_t duration) {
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
    // The new packet takes the held one's place and the former goes out; on the first call there
    // is none and nothing is written.
    std::swap(packet, heldAudio_[track]);
    return packet ? file_.write(packet.get()) : QString();
}

// Swaps the bytes of the track's held frame and keeps its times. It works only before the next
// writeAudio or finish() sends that frame out, and fails on a track with nothing held.
QString Joiner::replaceHeldAudio(size_t track, const QByteArray& bytes) {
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

// Encodes silent frames in the source's codec, rate and channel layout and writes them from time
// 0, so it has to come before the track's other sound. With 1152 samples at 48 kHz a frame lasts
// 24 ms, and the third is placed at 0.048 s.
QString Joiner::writeSilence(size_t track, const AVStream* source, int64_t frames) {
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
    // Encoders that take frames of any size report 0 here.
    frame->nb_samples = context->frame_size > 0 ? context->frame_size : 1152;
    frame->format = context->sample_fmt;
    frame->sample_rate = context->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        return QStringLiteral("out of memory");
    if (const int rc = av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                                              frame->ch_layout.nb_channels, context->sample_fmt);
        rc < 0)
        return libav::ErrorText(rc);
    const double length = double(frame->nb_samples) / context->sample_rate;
    int64_t written = 0;
    QString problem;
    // Takes packets until the encoder has none ready or is at its end. Those not wanted are still
    // received, so that the encoder is emptied.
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
    // Encoders can hold input back before their first packet, so up to 16 frames more than wanted
    // are fed. The same silent frame is sent each time with a new pts.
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

void Joiner::queueSubtitle(size_t track, PacketPtr packet, double start, double duration) {
    queuedSubtitles_.emplace(start, QueuedSubtitle{track, std::move(packet), duration});
}

// Cuts events that run past the end: one from 9 s for 3 s lasts 1 s with an end of 10 s. Those
// starting at the end or later are dropped.
QString Joiner::endSubtitles(double end) {
    for (auto& [start, queued] : queuedSubtitles_)
        queued.duration = std::min(queued.duration, end - start);
    return writeSubtitlesBefore(end, true);
}

void Joiner::placeStretch(const Source& source, double from, double to, double outputStart) {
    // Segment chapters replace the sources' ones: both together would interleave two
    // unrelated lists of chapters.
    if (chapters_ && !segmentChapters_)
        placedChapters_.place(source.context, source.path, source.fileStart, from, to, outputStart);
}

void Joiner::addSegmentChapter(double start, double end, const QString& title) {
    if (chapters_ && segmentChapters_)
        placedChapters_.placeTitled(start, end, title);
}

QString Joiner::finish() {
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

const char* Joiner::muxerFor(const Source& first, OutputType type) {
    switch (type) {
    case OutputType::Avi:
        return "avi";
    case OutputType::Mpeg1:
        // MPEG-2 video needs the MPEG-2 program stream that the vob muxer writes; mpeg writes an
        // MPEG-1 system stream.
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

// Decode times are the display times in rising order, delay_ pictures late. With a delay of 2 and
// 40 ticks a frame, display times 0, 160, 80, 40, 120 get decode times -80, -40, 0, 40, 80. Has to
// run once a picture, before decoded_ is raised.
int64_t Joiner::decodeTime(int64_t pts) {
    if (delay_ <= 0)
        return pts;
    waiting_.insert(pts);
    // The first delay_ pictures count back from the earliest time and leave their own times in the
    // set for later pictures to use.
    if (decoded_ < delay_)
        return *waiting_.begin() - (delay_ - decoded_) * frameTicks_;
    const int64_t dts = *waiting_.begin();
    waiting_.erase(waiting_.begin());
    return dts;
}

void Joiner::setMuxerOption(const char* name, const char* value) {
    if (const int rc = av_opt_set(file_.context()->priv_data, name, value, 0); rc < 0)
        throw std::runtime_error(
            QStringLiteral("the muxer does not take %1=%2 (%3)")
                .arg(QLatin1String(name), QLatin1String(value), libav::ErrorText(rc))
                .toStdString());
}

void Joiner::keepTags(const Source& first, OutputType type) {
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

// Writes queued events that start before time, earliest first, and stops at the first write error.
// The others wait for a later call unless dropRest clears them.
QString Joiner::writeSubtitlesBefore(double time, bool dropRest) {
    while (!queuedSubtitles_.empty() && queuedSubtitles_.begin()->first < time) {
        auto node = queuedSubtitles_.extract(queuedSubtitles_.begin());
        QueuedSubtitle& queued = node.mapped();
        if (queued.duration <= 0)
            continue;
        const AVStream* stream = subtitles_[queued.track];
        const double tick = av_q2d(stream->time_base);
        int64_t& last = lastSubtitlePts_[queued.track];
        // Start and end are rounded separately, so moving the start leaves the end where it is.
        // With 1 ms ticks, a last time of 1000 and an event from 1.000 to 1.001 s, pts and end are
        // both 1001 and the event is left out.
        const int64_t start = int64_t(std::llround(node.key() / tick));
        const int64_t end = int64_t(std::llround((node.key() + queued.duration) / tick));
        // Two events clipped to a segment's start: one after the other, as a track
        // whose times must increase can hold them.
        const int64_t pts = std::max(start, last + 1);
        if (end <= pts)
            continue;
        PacketPtr packet = std::move(queued.packet);
        const AVCodecID codec = stream->codecpar->codec_id;
        // Events from several stretches can carry the same read order number, so they are numbered
        // anew through the whole output.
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

} // namespace korvane::builtin
