#pragma once

// Where a segment cutter puts what it keeps of its source. Planning and writing cut alike;
// only the sink differs: a plan's reads pictures only and keeps nothing, the writer's passes
// everything to the joiner.

#include "production/builtin/Joiner.h"
#include "production/builtin/StretchEncoder.h"

#include <memory>

namespace korvane::builtin {

class CutSink {
public:
    virtual ~CutSink() = default;

    // What the sink takes besides the copied pictures: the frames at a cut decoded and
    // encoded anew, the sound, the subtitles.
    virtual bool encodes() const = 0;
    virtual bool takesSound() const = 0;
    virtual bool takesSubtitles() const = 0;

    // The output's video clock (see Joiner).
    virtual AVRational timeBase() const = 0;
    virtual int64_t frameTicks() const = 0;
    // Where ticks from the output's first picture lie on the output's clock, in seconds.
    virtual double outputSeconds(int64_t ticks) const = 0;

    // A copied picture, shown from pts for a frame.
    virtual QString copyPicture(PacketPtr packet, int64_t pts, bool key, int nalLength) = 0;
    // A copied picture shown from pts for `duration` ticks: a segment's last, which lasts as
    // long as in its source (or to its end mark), not a frame of the grid.
    virtual QString copyLastPicture(PacketPtr packet, int64_t pts, int64_t duration, bool key,
                                    int nalLength) {
        (void)duration;
        return copyPicture(std::move(packet), pts, key, nalLength);
    }
    // An encoder for a stretch of pictures at a cut; its problem() says why it cannot be
    // used. Only asked for where the sink encodes.
    virtual std::unique_ptr<StretchEncoder> openStretch(const Source& source,
                                                        const AVCodecContext* decoder) = 0;

    // The sound, as Joiner takes it. An AVI stores no times for it.
    virtual bool avi() const = 0;
    virtual AVRational audioTimeBase(size_t track) const = 0;
    virtual QString writeAudio(size_t track, PacketPtr packet, double seconds,
                               int64_t duration) = 0;
    virtual const AVPacket* heldAudio(size_t track) const = 0;
    virtual QString replaceHeldAudio(size_t track, const QByteArray& bytes) = 0;
    virtual QString writeSilence(size_t track, const AVStream* source, int64_t frames) = 0;

    virtual void queueSubtitle(size_t track, PacketPtr packet, double start, double duration) = 0;

    // The segment is cut: its stretch of the source lay from `from` to `to` (seconds on the
    // marks' clock) and lands from outputStart to outputEnd (the output's clock).
    virtual QString endSegment(const Source& source, double from, double to, double outputStart,
                               double outputEnd) = 0;
};

// A plan's sink: the cutter counts what it would write; nothing is kept.
class PlanSink final : public CutSink {
public:
    explicit PlanSink(const Source& source) : timeBase_(source.video->time_base) {}

    bool encodes() const override { return false; }
    bool takesSound() const override { return false; }
    bool takesSubtitles() const override { return false; }
    AVRational timeBase() const override { return timeBase_; }
    int64_t frameTicks() const override { return 1; }
    double outputSeconds(int64_t ticks) const override { return double(ticks) * av_q2d(timeBase_); }
    QString copyPicture(PacketPtr, int64_t, bool, int) override { return QString(); }
    std::unique_ptr<StretchEncoder> openStretch(const Source&, const AVCodecContext*) override {
        return nullptr;
    }
    bool avi() const override { return false; }
    AVRational audioTimeBase(size_t) const override { return timeBase_; }
    QString writeAudio(size_t, PacketPtr, double, int64_t) override { return QString(); }
    const AVPacket* heldAudio(size_t) const override { return nullptr; }
    QString replaceHeldAudio(size_t, const QByteArray&) override { return QString(); }
    QString writeSilence(size_t, const AVStream*, int64_t) override { return QString(); }
    void queueSubtitle(size_t, PacketPtr, double, double) override {}
    QString endSegment(const Source&, double, double, double, double) override { return QString(); }

private:
    AVRational timeBase_;
};

// The writer's sink: everything goes to the output file through the joiner.
class JoinerSink final : public CutSink {
public:
    explicit JoinerSink(Joiner& joiner) : joiner_(joiner) {}

    bool encodes() const override { return true; }
    bool takesSound() const override { return joiner_.hasAudio(); }
    bool takesSubtitles() const override { return joiner_.hasSubtitles(); }
    AVRational timeBase() const override { return joiner_.timeBase(); }
    int64_t frameTicks() const override { return joiner_.frameTicks(); }
    double outputSeconds(int64_t ticks) const override {
        return joiner_.origin() + joiner_.secondsOf(ticks);
    }
    QString copyPicture(PacketPtr packet, int64_t pts, bool key, int nalLength) override {
        return joiner_.writeVideo(std::move(packet), pts, joiner_.frameTicks(), key, nalLength);
    }
    QString copyLastPicture(PacketPtr packet, int64_t pts, int64_t duration, bool key,
                            int nalLength) override {
        return joiner_.writeVideo(std::move(packet), pts, duration, key, nalLength);
    }
    std::unique_ptr<StretchEncoder> openStretch(const Source& source,
                                                const AVCodecContext* decoder) override {
        return std::make_unique<StretchEncoder>(source, decoder, joiner_);
    }
    bool avi() const override { return joiner_.avi(); }
    AVRational audioTimeBase(size_t track) const override { return joiner_.audioTimeBase(track); }
    QString writeAudio(size_t track, PacketPtr packet, double seconds, int64_t duration) override {
        return joiner_.writeAudio(track, std::move(packet), seconds, duration);
    }
    const AVPacket* heldAudio(size_t track) const override { return joiner_.heldAudio(track); }
    QString replaceHeldAudio(size_t track, const QByteArray& bytes) override {
        return joiner_.replaceHeldAudio(track, bytes);
    }
    QString writeSilence(size_t track, const AVStream* source, int64_t frames) override {
        return joiner_.writeSilence(track, source, frames);
    }
    void queueSubtitle(size_t track, PacketPtr packet, double start, double duration) override {
        joiner_.queueSubtitle(track, std::move(packet), start, duration);
    }
    QString endSegment(const Source& source, double from, double to, double outputStart,
                       double outputEnd) override {
        if (QString problem = joiner_.endSubtitles(outputEnd); !problem.isEmpty())
            return problem;
        joiner_.placeStretch(source, from, to, outputStart);
        return QString();
    }

private:
    Joiner& joiner_;
};

} // namespace korvane::builtin
