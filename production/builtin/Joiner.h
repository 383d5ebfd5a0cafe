#pragma once

// The output file: the muxer, its clocks and what it holds back.

#include "production/OutputFile.h"
#include "production/builtin/Source.h"

#include <deque>
#include <map>
#include <vector>

namespace korvane::builtin {

// The output file with one video stream and the first source's sound tracks, and its clocks.
class Joiner {
public:
    Joiner(const QString& path, const Source& first, OutputType type);

    // The output's video clock: its time base, and a frame of it (rounded: a frame of
    // 30000/1001 in milliseconds is 33.367) for what has no time of its own.
    AVRational timeBase() const { return video_->time_base; }
    int64_t frameTicks() const { return frameTicks_; }
    // Exactly frames of the output's frame rate, in its ticks.
    int64_t ticksOfFrames(int64_t frames) const;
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
                       int nalLength = -1);

    // A sound packet shown from seconds on the output's clock. An MP3 track's last packet
    // is held until the next comes: a seam may have to change it (see heldAudio).
    QString writeAudio(size_t track, PacketPtr packet, double seconds, int64_t duration);

    // The sound packet of a track written last and not yet passed on, if any.
    const AVPacket* heldAudio(size_t track) const { return heldAudio_[track].get(); }
    // Gives the held packet other bytes (the same sound, coded to join what follows).
    QString replaceHeldAudio(size_t track, const QByteArray& bytes);

    AVRational audioTimeBase(size_t track) const { return audio_[track]->time_base; }

    // Writes `frames` sound frames of silence from the start of the output's sound, in the
    // codec and form of the source's sound.
    QString writeSilence(size_t track, const AVStream* source, int64_t frames);
    // A subtitle event of a track, to be shown from `start` for `duration` seconds on the
    // output's clock; written with the picture it goes with.
    void queueSubtitle(size_t track, PacketPtr packet, double start, double duration);

    // A segment's end: its events still queued are written, none lasting past `end`.
    QString endSubtitles(double end);

    // Where a stretch of a source landed, for the chapters.
    void placeStretch(const Source& source, double from, double to, double outputStart);

    // The output gets a chapter per segment (addSegmentChapter) instead of the chapters of
    // its sources. Called before the first segment is cut.
    void useSegmentChapters() { segmentChapters_ = true; }
    // A segment's chapter, from its first picture (start, on the output's clock) to the next
    // segment's (end). Nothing where the container has no chapters.
    void addSegmentChapter(double start, double end, const QString& title);

    QString finish();

    static const char* muxerFor(const Source& first, OutputType type);

private:
    // A picture decoded `delay_` pictures ahead of being shown is decoded when the picture
    // that many places earlier in showing order is shown: the delay_-th smallest time of
    // those written and not yet taken. The first few come before the first picture's time.
    int64_t decodeTime(int64_t pts);

    // An option of the muxer's that the output needs: without it the file would not be
    // what was asked for.
    void setMuxerOption(const char* name, const char* value);

    // The first segment's tags and the dispositions of its streams, and (where the
    // container has them) the chapters of every segment, placed at the end.
    void keepTags(const Source& first, OutputType type);

    // Writes the queued subtitle events that start before `time` (all of them at a
    // segment's end, dropping those that would not be shown).
    QString writeSubtitlesBefore(double time, bool dropRest = false);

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
    bool segmentChapters_ = false;
    libav::ChapterPlacer placedChapters_;
    PacketPtr pending_; // the last video packet, held back for the headers of the next
};

} // namespace korvane::builtin
