/*
 * Opens the files a production's segments come from and decides whether they can follow one
 * another in a single output. A first pass over the request opens each distinct path once,
 * compares it with the first segment's file and notes its frame clock; the segments' marks are
 * then worked out from those clocks with no file open. Later a segment's source is fetched by
 * index, from the first file, which stays open throughout, or from a short list of the others
 * ordered by last use. That first pass has to succeed before marks or sources are asked for.
 * Problems travel as text, and an empty string means success.
 */
#include "production/builtin/SourceSequence.h"

#include "production/builtin/MpegHeaders.h"

#include "base/DisplayPath.h"
#include "production/builtin/Joiner.h"

#include <algorithm>

namespace korvane::builtin {

namespace {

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
    // The sizes are equal from here on, so one index serves both lists; tracks are paired by
    // position, and the same codecs in another order are refused.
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
    // The declared rates are compared, not the slot grids: a file declared at 25 whose grid was
    // raised to 50 still joins one that stays at 25. As fractions, 50/2 equals 25/1, while
    // 30000/1001 and 30/1 differ and show as 29.970 and 30.000.
    if (av_cmp_q(first.declaredRate, other.declaredRate) != 0)
        return QStringLiteral("its frame rate is %1 fps, the first segment's %2 fps")
            .arg(av_q2d(other.declaredRate), 0, 'f', 3)
            .arg(av_q2d(first.declaredRate), 0, 'f', 3);
    if (first.audio.empty() != other.audio.empty())
        return first.audio.empty() ? QStringLiteral("it has sound, the first segment has none")
                                   : QStringLiteral("it has no sound, the first segment has");
    // Both have sound or both have none by now, so the wording below needs no case for zero
    // tracks.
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
    // Reads the subtitle lists that open() fills just before; for an AVI or MPEG program stream
    // output both stay empty and nothing is refused here.
    return subtitleProblem(first, other);
}

} // namespace

QString describeSource(int number, const QString& path) {
    return QStringLiteral("Segment %1, %2").arg(number).arg(DisplayPath(path));
}

// The first segment's path alone sets the output type, so the request must hold at least one
// segment.
SourceSequence::SourceSequence(const ProductionRequest& request, bool sound)
    : request_(request), type_(OutputTypeFor(request.segments.first().path)), sound_(sound) {}

QString SourceSequence::check() {
    for (qsizetype i = 0; i < request_.segments.size(); ++i) {
        const QString& path = request_.segments[i].path;
        // A path used by several segments is opened for the first of them only, and a problem is
        // reported under that segment's number.
        if (clocks_.contains(path))
            continue;
        std::unique_ptr<Source> source;
        if (QString problem = open(i, source); !problem.isEmpty())
            return problem;
        clocks_.insert(path, FrameClock{source->videoOffset, source->frameSeconds});
        // Moved only after its clock is noted, since the move empties `source`. Any other file
        // closes at the end of its turn, so a long request does not hold them all open.
        if (i == 0)
            first_ = std::move(source);
    }
    return QString();
}

Marks SourceSequence::marks(qsizetype i) const {
    // A path without a noted clock would give a default one with a frame length of 0, by which
    // marksOf divides: check() must have succeeded first.
    return marksOf(request_.segments[i], clocks_.value(request_.segments[i].path));
}

// Lends the source of segment i, still owned here. The first file's pointer lasts as long as this
// object holds it; another's only until enough other files are asked for to push it off the list.
// On a problem `source` is left as it was.
QString SourceSequence::at(qsizetype i, Source*& source) {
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
            // Relinks the entry at the front without moving the Source, so pointers to it stay
            // good. With A, B, C held, asking for C gives C, A, B, and B is the next to be closed.
            others_.splice(others_.begin(), others_, kept);
        }
        source = others_.front().get();
    }
    // An earlier segment may have left headers and parameter sets from elsewhere in the file; this
    // one starts from those known at opening. The reading position is not reset.
    source->forgetLearned();
    return QString();
}

QString SourceSequence::open(qsizetype i, std::unique_ptr<Source>& opened) const {
    const QString& path = request_.segments[i].path;
    opened = std::make_unique<Source>(openSource(path));
    Source& source = *opened;
    if (!source.problem.isEmpty())
        return QStringLiteral("%1: %2.").arg(describeSource(int(i) + 1, path), source.problem);
    // Without sound the demuxer drops the audio packets, but the track list stays filled, so
    // joinProblem compares the sound tracks all the same.
    if (!sound_) {
        for (AVStream* track : source.audio)
            track->discard = AVDISCARD_ALL;
    }
    // While check() opens segment 0 there is no first_ yet, and the source stands as its own
    // first. The program stream test below then runs for it alone; later files are held to the
    // same codec by joinProblem.
    const Source& first = first_ ? *first_ : source;
    // An MPEG program stream (the output of a .mpg or .mpeg first segment) carries MPEG-1 and
    // MPEG-2 video only: other video written into one is a file nothing reads back.
    if (&first == &source && type_ == OutputType::Mpeg1 && !isMpeg12(source.codec()))
        return QStringLiteral("%1: its video is %2, which an MPEG program stream (.mpg) cannot "
                              "hold; the file may be misnamed.")
            .arg(describeSource(int(i) + 1, path),
                 QString::fromLatin1(avcodec_get_name(source.codec())));
    // An AVI or MPEG program stream output has no subtitle tracks.
    if (type_ != OutputType::Avi && type_ != OutputType::Mpeg1)
        source.subtitles = libav::SubtitleStreams(source.context, Joiner::muxerFor(first, type_));
    if (&first != &source) {
        if (const QString problem = joinProblem(first, source); !problem.isEmpty())
            return QStringLiteral("%1 cannot be joined to the others: %2.")
                .arg(describeSource(int(i) + 1, path), problem);
    }
    return QString();
}

} // namespace korvane::builtin
