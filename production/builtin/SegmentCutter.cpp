#include "production/builtin/SegmentCutter.h"

#include "media/KeyframeIndex.h"
#include "production/builtin/HevcHeaders.h"
#include "production/builtin/MpegHeaders.h"
#include "production/builtin/NalUnits.h"
#include "project/TimeCode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

namespace korvane::builtin {

namespace {

// A damaged H.264 packet may go on into the start of another picture (a slice from its first
// macroblock on). The source's decoder shows such a packet as one picture and reports the
// rest; copied as it is, a demuxer that finds pictures by their slices (a transport
// stream's) shows two. The packet up to that second picture; nothing where it holds one, or
// where a second field of the same frame could be taken for one (a stream that may code
// fields, or whose parameter sets are not known).
PacketPtr firstPictureOf(const Source& source, const AVPacket* packet) {
    if (source.codec() != AV_CODEC_ID_H264 || source.fieldPictures)
        return nullptr;
    std::vector<QByteArrayView> nals = splitNals(packet->data, packet->size, source.nalLength);
    // Whether some SPS is known, and whether one lets pictures be coded as fields.
    bool spsKnown = !source.sps.empty();
    bool fieldsAllowed = false;
    for (const auto& [id, sps] : source.sps)
        fieldsAllowed = fieldsAllowed || !sps.frameMbsOnly;
    bool sliceSeen = false;
    for (size_t i = 0; i < nals.size(); ++i) {
        const int type = h264::NalType(nals[i]);
        if (type == 7) {
            const std::optional<h264::Sps> sps = h264::ParseSps(nals[i]);
            spsKnown = spsKnown || sps.has_value();
            fieldsAllowed = fieldsAllowed || !sps || !sps->frameMbsOnly;
            continue;
        }
        if ((type != 1 && type != 5) || nals[i].size() < 2)
            continue;
        // first_mb_in_slice, an Exp-Golomb number, is 0 where its first bit is set.
        const bool startsPicture = (uint8_t(nals[i][1]) & 0x80) != 0;
        if (!sliceSeen || !startsPicture) {
            sliceSeen = true;
            continue;
        }
        if (!spsKnown || fieldsAllowed)
            return nullptr;
        nals.resize(i);
        const QByteArray kept = joinNals(nals, source.nalLength);
        PacketPtr first = libav::NewPacket();
        if (!first || av_new_packet(first.get(), int(kept.size())) < 0 ||
            av_packet_copy_props(first.get(), packet) < 0)
            throw std::runtime_error("Out of memory");
        memcpy(first->data, kept.constData(), size_t(kept.size()));
        return first;
    }
    return nullptr;
}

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

// Whether an HEVC picture is one no other refers to: all its slices are of a sub-layer
// non-reference type (TRAIL_N, RASL_N and the like), in a stream of one sub-layer (where a
// picture of a higher one could still refer to it).
bool hevcSubLayerNonReference(const Source& source, const AVPacket* packet) {
    const bool oneSubLayer =
        std::any_of(source.parameterSets.begin(), source.parameterSets.end(),
                    [](const QByteArray& nal) {
                        return hevc::NalTypeOf(nal) == hevc::kSps && nal.size() > 2 &&
                               ((uint8_t(nal[2]) >> 1) & 7) == 0;
                    }) &&
        std::none_of(source.parameterSets.begin(), source.parameterSets.end(),
                     [](const QByteArray& nal) {
                         return hevc::NalTypeOf(nal) == hevc::kSps &&
                                (nal.size() <= 2 || ((uint8_t(nal[2]) >> 1) & 7) != 0);
                     });
    if (!oneSubLayer || source.nalLength < 0)
        return false;
    bool slices = false;
    for (const QByteArrayView nal : splitNals(packet->data, packet->size, source.nalLength)) {
        const int type = hevc::NalTypeOf(nal);
        if (type < 0 || type >= 32)
            continue;
        if (type % 2 != 0 || type >= 16)
            return false;
        slices = true;
    }
    return slices;
}

} // namespace

SegmentCutter::SegmentCutter(Source& source, const Marks& marks, CutSink& sink, int64_t outputStart,
                             SoundClock& sound, std::stop_token stop,
                             std::function<void(double)> progress)
    : source_(source), marks_(marks), sink_(sink), outputBase_(outputStart), sound_(sound),
      stop_(std::move(stop)), progress_(std::move(progress)) {}

QString SegmentCutter::run() {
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

    if (sink_.encodes() && exact_ && !canCopyAnywhere)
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
            feedHeadHeld();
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
    const int64_t soundLimit = written_.lastSlot + int64_t(std::llround(5 / source_.frameSeconds));
    while (sink_.takesSound() && !allSoundDone() && group && group->anchor.slot <= soundLimit) {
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
        end = source_.timeOfTimestamp(endTime()),
        usual = double(usualTicksOfLast()) * av_q2d(source_.video->time_base);
        source_.byPts && end - last > HoleAfter(usual))
        plan.holes.append(SegmentPlan::Hole{last + usual, end});
    if (QString problem =
            sink_.endSegment(source_, firstPictureTime(), source_.timeOfTimestamp(endTime()),
                             outputStart(), outputEnd());
        !problem.isEmpty())
        return problem;

    plan.exact = exact_;
    plan.framesDecoded = decoder_ ? decoder_->fed() : 0;
    plan.firstFrameTime = firstPictureTime();
    plan.lastFrameTime = source_.timeOfTimestamp(timeOf(written_.lastSlot));
    plan.leadIn =
        std::max<double>(0, double(marks_.firstSlot - written_.firstSlot) * source_.frameSeconds);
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

void SegmentCutter::record(const Group& group) {
    times_[group.anchor.slot] = group.anchor.time;
    for (const VideoPacket& b : group.bFrames)
        times_[b.slot] = b.time;
    if (phase_ == Phase::Copy && previousAnchor_ > written_.firstSlot) {
        // Of the pictures copied, the first and those from the last anchor on are still
        // asked for (the end's may be made anew).
        findHoles(previousAnchor_);
        // Nothing to forget before the holes are looked for past the first picture (a
        // damaged file may give too few pictures for that).
        if (const int64_t until = std::min(previousAnchor_, holesFrom_); until > written_.firstSlot)
            times_.erase(times_.upper_bound(written_.firstSlot), times_.lower_bound(until));
    }
}

void SegmentCutter::holdFromMark(const std::map<int64_t, int64_t>& seen) {
    shownFromMark_.reset();
    const auto held = seen.find(marks_.firstSlot);
    if (held == seen.end() || std::next(held) == seen.end())
        return;
    const int64_t next = std::next(held)->second;
    // The held picture's own duration, as the one before it lasted.
    const int64_t frame = held != seen.begin() ? held->second - std::prev(held)->second
                                               : source_.declaredFrameTicks();
    const double tick = av_q2d(source_.video->time_base);
    const double heldTime = source_.timeOfTimestamp(held->second);
    // A picture shown for its usual time at the mark starts the segment from its own time,
    // as every other does.
    if (double(next - held->second) * tick <= HoleAfter(double(frame) * tick) ||
        marks_.start < heldTime + double(frame) * tick - kMarkTolerance)
        return;
    const int64_t mark =
        source_.videoStart + int64_t(std::llround((marks_.start - source_.videoOffset) / tick));
    shownFromMark_ = {held->first, std::clamp(mark, held->second, next - 1)};
}

int64_t SegmentCutter::timeOf(int64_t slot) const {
    if (shownFromMark_ && slot == shownFromMark_->first && slot == written_.firstSlot)
        return shownFromMark_->second;
    const auto found = times_.find(slot);
    return found != times_.end() ? found->second : source_.timestampOfSlot(slot);
}

int64_t SegmentCutter::endTime() const {
    if (!source_.byPts)
        return source_.timestampOfSlot(written_.lastSlot + 1);
    const int64_t last = timeOf(written_.lastSlot);
    const int64_t frame = usualTicksOfLast();
    // The picture after the last, as read now or when the end mark was resolved: the
    // sound placed before it is read must already end where the segment will.
    const auto next = times_.upper_bound(written_.lastSlot);
    const int64_t shownNext = next != times_.end() ? next->second
                              : afterEnd_ && afterEnd_->first > written_.lastSlot
                                  ? afterEnd_->second
                                  : last + source_.declaredFrameTicks();
    const double tick = av_q2d(source_.video->time_base);
    const int64_t endMark =
        source_.videoStart + int64_t(std::llround((marks_.end - source_.videoOffset) / tick));
    if (double(shownNext - last) * tick > HoleAfter(double(frame) * tick))
        return std::max(last + frame, std::min(shownNext, endMark));
    return std::max(last + 1, shownNext);
}

int64_t SegmentCutter::lastPictureTicks(int64_t time) const {
    return std::max<int64_t>(1, outputPts(endTime()) - outputPts(time));
}

int64_t SegmentCutter::usualTicksOfLast() const {
    if (lastUsual_ && lastUsual_->first == written_.lastSlot && lastUsual_->second > 0)
        return lastUsual_->second;
    return source_.declaredFrameTicks();
}

int64_t SegmentCutter::outputPts(int64_t time) const {
    return outputBase_ + av_rescale_q_rnd(time - timeOf(written_.firstSlot),
                                          source_.video->time_base, sink_.timeBase(),
                                          AVRounding(AV_ROUND_NEAR_INF));
}

void SegmentCutter::findHoles(int64_t until) {
    auto at = times_.lower_bound(std::max(holesFrom_, written_.firstSlot));
    if (holesUsual_ <= 0) {
        // The first picture's usual duration: as the one before it lasted, where read.
        holesUsual_ = source_.declaredFrameSeconds;
        if (at != times_.end() && at != times_.begin() && at->second > std::prev(at)->second)
            holesUsual_ = source_.timeOfTimestamp(at->second) -
                          source_.timeOfTimestamp(std::prev(at)->second);
    }
    for (; at != times_.end() && at->first <= std::min(until, written_.lastSlot); ++at) {
        const auto next = std::next(at);
        if (next == times_.end() || next->first > written_.lastSlot || next->first > until)
            break;
        const double from = source_.timeOfTimestamp(timeOf(at->first));
        const double to = source_.timeOfTimestamp(next->second);
        if (to - from > HoleAfter(holesUsual_))
            plan.holes.append(SegmentPlan::Hole{from + holesUsual_, to});
        // A rate that slows down is a hole once, at the change.
        if (timeOf(at->first) == at->second) // not a picture moved to its mark
            holesUsual_ = to - from;
        holesFrom_ = next->first;
    }
}

QString SegmentCutter::queueSubtitles() {
    if (!sink_.takesSubtitles() || source_.subtitles.empty())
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
            sink_.queueSubtitle(event.track, std::move(event.packet), outputStart() + start - from,
                                end - start);
    }
    return QString();
}

bool SegmentCutter::missedSound(int64_t firstSlot) {
    if (!sink_.takesSound())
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

bool SegmentCutter::allSoundDone() const {
    return std::all_of(soundDone_.begin(), soundDone_.end(), [](bool done) { return done; });
}

void SegmentCutter::feed(const Group& group, int64_t from) {
    if (!decoder_ || !decoding_)
        return;
    decoder_->feed(group.anchor);
    const auto replacedBefore = [&](int64_t slot) {
        if (group.anchor.slot > slot && group.anchor.slot <= from)
            return true;
        return std::any_of(group.bFrames.begin(), group.bFrames.end(),
                           [&](const VideoPacket& b) { return b.slot > slot && b.slot <= from; });
    };
    for (const VideoPacket& b : group.bFrames) {
        if (b.slot >= from)
            decoder_->feed(b);
        else if (source_.byPts && !(phase_ == Phase::Head &&
                                    (disposableH264(source_, b.packet.get()) ||
                                     hevcSubLayerNonReference(source_, b.packet.get())) &&
                                    replacedBefore(b.slot)))
            decoder_->feed(b);
    }
}

void SegmentCutter::settleBefore(const Group& group, bool goOn) {
    if (!decoder_ || !source_.byPts || !decoding_)
        return;
    decoder_->finish();
    if (goOn) {
        decoder_->resume(group.anchor.slot);
        decoder_->feed(group.anchor);
    }
}

QString SegmentCutter::take(Group& group) {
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
        // Pictures of the source from the first frame on, up to this anchor: fewer than
        // frame times where the source skips a frame (a variable frame rate).
        headPictures_ +=
            std::count_if(group.bFrames.begin(), group.bFrames.end(), [&](const VideoPacket& b) {
                return b.slot >= first && b.slot < anchor.slot;
            });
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
        // B-frame), which the copied pictures release by number, nor where the stretch's
        // frame numbers end too close to the recovery point's for the references the
        // copied pictures release. Such a stretch goes on to the next keyframe.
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
                       anchor.slot - first != 1 &&
                       StretchEncoder::leavesReferencesFor(anchor.slot - first, *point));
        if (anchor.slot >= first)
            ++headPictures_;
        const bool copyStarts =
            anchor.key && anchor.slot >= first && anchor.slot <= last && startsHere;
        // Pictures before the first frame are decoded only as references of those made anew;
        // a segment that starts on a keyframe it copies has nothing before it to make anew.
        const bool beforeFirst = anchor.slot < first &&
                                 std::all_of(group.bFrames.begin(), group.bFrames.end(),
                                             [&](const VideoPacket& b) { return b.slot < first; });
        if (!beforeFirst && (!copyStarts || anchor.slot > first)) {
            feedHeadHeld();
            feed(group, first);
        }
        if (copyStarts) {
            // Copying can start here; the frames before it are made anew, and in the
            // last GOP its pictures are kept for the end's.
            if (anchor.slot > nextEncoded_)
                settleBefore(group, false);
            nextCopied_ = point;
            const QString encoded = encodeUpTo(anchor.slot);
            nextCopied_.reset();
            if (!encoded.isEmpty())
                return encoded;
            if (QString problem = endStretch(anchor.packet.get()); !problem.isEmpty())
                return problem;
            phase_ = Phase::Copy;
            if (decoder_ && decoding_)
                decoder_->restart();
            decoding_ = false;
            headHeld_.clear();
            if (lastGop)
                holdLastGop(group);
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
        const int64_t settledUpTo = std::min(anchor.slot, last + 1);
        if (beforeFirst && decoder_ && decoding_) {
            // Decoding can start at a keyframe: what came before it is no longer needed.
            if (anchor.key)
                headHeld_.clear();
            headHeld_.push_back(std::move(group));
        }
        return encodeUpTo(settledUpTo);
    }
    // Copying.
    if (anchor.slot <= last) {
        // The last frames may depend on a picture after the end mark: their GOP is kept
        // so that they can be made anew.
        if (decoder_ && source_.bFrames && anchor.key && anchor.slot >= endKeyframe_)
            lastGop_.reset();
        holdLastGop(group);
        const bool hevcKeyframe = anchor.key && source_.codec() == AV_CODEC_ID_HEVC;
        if (QString problem = hevcKeyframe ? copyWithParameterSets(anchor, false) : copy(anchor);
            !problem.isEmpty())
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
    if (decoder_ && lastGop_) {
        // Made anew after all: decoded from the GOP's keyframe on.
        decoder_->restart();
        decoder_->forgetBefore(from);
        decoding_ = true;
        for (const VideoPacket& held : *lastGop_)
            decoder_->feed(held);
        lastGop_.reset();
    }
    feed(group);
    settleBefore(group, false);
    return reencode(from, last);
}

void SegmentCutter::feedHeadHeld() {
    for (const Group& held : headHeld_)
        feed(held, written_.firstSlot);
    headHeld_.clear();
}

bool SegmentCutter::mayBeReference(const VideoPacket& b) const {
    const AVCodecID codec = source_.codec();
    if (codec == AV_CODEC_ID_MPEG4 || isMpeg12(codec))
        return false;
    if (codec == AV_CODEC_ID_H264)
        return !disposableH264(source_, b.packet.get());
    if (codec == AV_CODEC_ID_HEVC)
        return !hevcSubLayerNonReference(source_, b.packet.get());
    return true;
}

void SegmentCutter::holdLastGop(const Group& group) {
    if (!decoder_)
        return;
    const bool starts = group.anchor.key && group.anchor.slot >= endKeyframe_ && source_.bFrames;
    if (!lastGop_) {
        if (!starts)
            return;
        lastGop_.emplace();
    }
    const auto hold = [this](const VideoPacket& video) {
        VideoPacket held;
        held.type = video.type;
        held.key = video.key;
        held.slot = video.slot;
        held.time = video.time;
        held.sequence = video.sequence;
        held.packet = libav::RefPacket(video.packet.get());
        if (!held.packet)
            throw std::runtime_error("Out of memory");
        lastGop_->push_back(std::move(held));
    };
    hold(group.anchor);
    // A keyframe's B-frames belong to the GOP before it; later ones only matter where
    // a picture may refer to them.
    if (lastGop_->size() == 1)
        return;
    for (const VideoPacket& b : group.bFrames)
        if (mayBeReference(b))
            hold(b);
}

QString SegmentCutter::copyFirst(Group& group) {
    VideoPacket& anchor = group.anchor;
    previousAnchor_ = anchor.slot;
    // The B-frames after it belong to the GOP before: not copied.
    if (anchor.packet) {
        const AVCodecID codec = source_.codec();
        if (isNalCodec(codec))
            return copyWithParameterSets(anchor, true);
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

QString SegmentCutter::copyWithParameterSets(VideoPacket& anchor, bool first) {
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
    if (hevc && first) {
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

QString SegmentCutter::copy(VideoPacket& video) {
    ++plan.framesCopied;
    if (PacketPtr first = firstPictureOf(source_, video.packet.get()))
        video.packet = std::move(first);
    const int64_t time = video.slot == written_.firstSlot ? timeOf(video.slot) : video.time;
    if (video.slot == written_.lastSlot && source_.byPts)
        return sink_.copyLastPicture(std::move(video.packet), outputPts(time),
                                     lastPictureTicks(time), video.key, source_.nalLength);
    return sink_.copyPicture(std::move(video.packet), outputPts(time), video.key,
                             source_.nalLength);
}

QString SegmentCutter::reencode(int64_t from, int64_t to) {
    if (from > to)
        return QString();
    if (QString problem = beginStretch(from); !problem.isEmpty())
        return problem;
    if (QString problem = encodeUpTo(to + 1); !problem.isEmpty())
        return problem;
    return endStretch();
}

QString SegmentCutter::beginStretch(int64_t from) {
    nextEncoded_ = from;
    return QString();
}

QString SegmentCutter::encodeUpTo(int64_t end) {
    for (; nextEncoded_ < end; ++nextEncoded_) {
        // Where a source that stamps its pictures skips a frame time, the output does
        // too. An AVI has no times: the picture before is held over it.
        if (!source_.decodeOrderStamps && !hasPicture(nextEncoded_))
            continue;
        // A reordering decoder has not shown this one yet: later.
        if (decoder_ && source_.byPts && !decoder_->settled(nextEncoded_))
            return QString();
        ++plan.framesReencoded;
        if (!sink_.encodes())
            continue;
        if (!stretch_) {
            // Opened with its first frame: a segment that starts on a keyframe has none.
            if (decoder_)
                stretch_ = sink_.openStretch(source_, decoder_->context());
            if (!stretch_)
                return QStringLiteral(
                    "frames at a cut need re-encoding, and no encoder is available");
            if (!stretch_->problem().isEmpty())
                return stretch_->problem();
        }
        // Each picture the source holds is its own decoded one. Only an AVI's frame
        // without a picture of its own (a dropped or not-coded frame) shows the one before.
        const bool ownPicture = !source_.decodeOrderStamps || hasPicture(nextEncoded_);
        FramePtr picture =
            ownPicture ? decoder_->pictureOf(nextEncoded_) : decoder_->pictureAt(nextEncoded_);
        if (!picture)
            return missingPicture(nextEncoded_);
        const int64_t time = timeOf(nextEncoded_);
        const bool lastPicture = nextEncoded_ == written_.lastSlot && source_.byPts;
        if (QString problem = stretch_->add(
                picture, outputPts(time), lastPicture ? lastPictureTicks(time) : sink_.frameTicks(),
                nextEncoded_ + 1 == end ? nextCopied_ : std::nullopt);
            !problem.isEmpty())
            return problem;
        decoder_->forgetBefore(nextEncoded_);
    }
    return QString();
}

QString SegmentCutter::missingPicture(int64_t slot) const {
    const QString at = FormatTimeCode(source_.timeOfSlot(slot));
    const std::optional<PictureDecoder::Loss> loss = decoder_->lossOf(slot);
    if (loss == PictureDecoder::Loss::Damaged)
        return QStringLiteral("the frame at %1, to be re-encoded, is damaged: the decoder "
                              "found errors in it")
            .arg(at);
    if (loss == PictureDecoder::Loss::MissingReferences)
        return QStringLiteral("the frame at %1, to be re-encoded, cannot be decoded: it refers "
                              "to pictures before the keyframe its decoding starts at")
            .arg(at);
    return QStringLiteral("the frame at %1, to be re-encoded, cannot be decoded: the decoder "
                          "gave no picture for it")
        .arg(at);
}

QString SegmentCutter::endStretch(const AVPacket* next) {
    if (!stretch_)
        return QString();
    QString problem = stretch_->finish(source_, next);
    stretch_.reset();
    return problem;
}

// How far silence made for an AVI's late sound may reach past a segment's marked length: a
// last picture shown a little beyond the end mark.
constexpr double kSilenceBeyondMarks = 1.0;

void SegmentCutter::onSound(PacketPtr packet) {
    const int found = source_.trackOf(packet->stream_index);
    if (!sink_.takesSound() || found < 0)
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
            if (!sink_.avi()) {
                next = std::max(place, 0.0);
            } else if (const auto frames =
                           int64_t(std::round(std::min({place, outputEnd,
                                                        outputStart + marks_.end - marks_.start +
                                                            kSilenceBeyondMarks}) /
                                              length));
                       frames > 0) {
                // An AVI stores no start time: sound that begins after the first frame
                // is preceded by silence, encoded like the sound it comes before; no further
                // than the segment's end (a damaged file's sound may claim to start hours
                // later), nor than its marks say it lasts (a damaged file's picture may
                // claim to be shown for hours).
                if (QString problem = sink_.writeSilence(track, stream, frames);
                    !problem.isEmpty() && soundProblem_.isEmpty())
                    soundProblem_ = problem;
                next = double(frames) * length;
            }
        }
    }
    // A stretch without sound in the source (a damaged recording) stays one in the output,
    // so that the sound after it keeps to its picture: placing frame after frame is only
    // to even out the rounding of the packets' times. An AVI has no times to hold a gap.
    if (!first && !sink_.avi() && place > next + std::max(1.5 * length, 0.05))
        next = place;
    if (next + length / 2 > outputEnd) {
        soundDone_[track] = true;
        return;
    }
    if (reservoir) {
        // joinMp3 may put a carrier in the packet's place and free the source's frame,
        // which the reservoir still has to learn.
        const QByteArray sourceFrame = first ? bytes.toByteArray() : QByteArray();
        if (first)
            joinMp3(track, *reservoir, packet);
        reservoir->pass(first ? QByteArrayView(sourceFrame) : bytes);
    }
    const int64_t duration = av_rescale_q(packet->duration > 0 ? packet->duration : 0,
                                          stream->time_base, sink_.audioTimeBase(track));
    if (QString problem = sink_.writeAudio(track, std::move(packet), next, duration);
        !problem.isEmpty() && soundProblem_.isEmpty())
        soundProblem_ = problem;
    next += length;
}

void SegmentCutter::joinMp3(size_t track, const sound::Mp3Reservoir& reservoir, PacketPtr& packet) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(packet->data), packet->size);
    const std::optional<sound::Mp3Frame> frame = sound::ParseMp3Frame(bytes);
    if (!frame || frame->mainDataBegin == 0)
        return;
    if (const AVPacket* held = sink_.heldAudio(track)) {
        const QByteArray joined = sound::CarryReservoir(
            QByteArrayView(reinterpret_cast<const char*>(held->data), held->size), reservoir.tail(),
            frame->mainDataBegin);
        if (!joined.isEmpty()) {
            if (QString problem = sink_.replaceHeldAudio(track, joined);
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

} // namespace korvane::builtin
