#pragma once

// Cutting one segment out of its source: what is copied, what re-encoded, and its sound and
// subtitles.

#include "production/builtin/CutSink.h"
#include "production/builtin/GroupReader.h"
#include "production/builtin/PictureDecoder.h"
#include "production/builtin/SoundFrames.h"
#include "production/builtin/StretchEncoder.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace korvane::builtin {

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

// Cuts one segment into a sink: a plan's, or the writer's. Returns a problem or nothing.
class SegmentCutter {
public:
    // outputStart: where the segment's first picture goes, in the sink's ticks.
    SegmentCutter(Source& source, const Marks& marks, CutSink& sink, int64_t outputStart,
                  SoundClock& sound, std::stop_token stop, std::function<void(double)> progress);

    SegmentPlan plan;
    bool cancelled = false;
    // Where the next segment's first picture goes, in the sink's ticks.
    int64_t outputEndTicks() const { return outputPts(endTime()); }

    QString run();

private:
    enum class Phase { Head, Copy, Done };

    // The pictures the reader has seen, by slot, with their times: which slots hold a
    // picture (a source that stamps its own times may skip some) and when each is shown.
    void record(const Group& group);

    bool hasPicture(int64_t slot) const { return times_.count(slot) > 0; }

    // When the picture of a slot is shown, on the video stream's clock.
    int64_t timeOf(int64_t slot) const;

    // Where the next segment's first picture takes over, on the video stream's clock:
    // where the source shows the picture after the last (each picture keeps its own
    // duration), unless a hole follows it: then at the end mark, its usual duration at the
    // least. At the end of the file, a frame of the declared rate after it. Pictures
    // without times of their own follow the grid.
    int64_t endTime() const;

    // How long the segment's last picture would be shown but for a hole after it: as long
    // as the one before it, in the video stream's ticks.
    int64_t usualTicksOfLast() const;

    // How long the segment's last picture, shown from `time`, lasts in the sink's ticks: up
    // to where the next segment takes over.
    int64_t lastPictureTicks(int64_t time) const;

    // The source's time of the segment's first picture, in seconds on the marks' clock.
    double firstPictureTime() const { return source_.timeOfTimestamp(timeOf(written_.firstSlot)); }

    // A picture's time on the output's clock, in the sink's ticks.
    int64_t outputPts(int64_t time) const;

    // Where the segment's first picture is shown on the output's clock, and where the next
    // segment's takes over, in seconds.
    double outputStart() const { return sink_.outputSeconds(outputBase_); }
    double outputEnd() const { return sink_.outputSeconds(outputEndTicks()); }

    // Notes the stretches between the segment's pictures up to slot `until` where the source
    // has none for far longer than a picture before lasted (a damaged or cut recording).
    void findHoles(int64_t until);

    // Resolves the marks to the pictures the source shows there, where its pictures carry
    // times of their own that a grid of frames only comes near (Matroska's milliseconds, a
    // phone's clock, dropped frames, holes): the last picture at or before the start mark,
    // the last before the end mark. Read once around each, before cutting.
    template <typename KeyAtOrBefore> void resolveMarks(const KeyAtOrBefore& keyAtOrBefore) {
        GroupReader reader(source_, [](PacketPtr) {});
        // The pictures from the keyframe before slot `from` to a few past slot `to`, as read
        // for this segment or one before.
        const auto read = [&](int64_t from, int64_t to) {
            const int64_t key = keyAtOrBefore(from - 1);
            const int64_t until = to + source_.reorder + 2;
            if (std::optional<std::map<int64_t, int64_t>> known = source_.known.between(key, until))
                return *known;
            reader.seekTo(key);
            std::map<int64_t, int64_t> seen;
            std::optional<int64_t> firstAnchor;
            int64_t lastAnchor = 0;
            for (std::optional<Group> group = reader.next(); group; group = reader.next()) {
                seen[group->anchor.slot] = group->anchor.time;
                for (const VideoPacket& b : group->bFrames)
                    seen[b.slot] = b.time;
                if (!firstAnchor)
                    firstAnchor = group->anchor.slot;
                lastAnchor = group->anchor.slot;
                if (group->anchor.slot > until)
                    break;
            }
            // Every picture from where the read landed (the file's start for a key before
            // the first) up to its last anchor is known.
            if (firstAnchor)
                source_.known.add(seen, key < 0 ? key : *firstAnchor, lastAnchor);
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
        holdFromMark(aroundStart);
        // The picture on screen a millisecond (the time codes' step) before the end mark.
        const std::map<int64_t, int64_t>& aroundLast = together ? aroundStart : aroundEnd;
        if (const std::optional<int64_t> last =
                resolve(aroundLast, marks_.lastSlot, marks_.end - 0.001))
            marks_.lastSlot = *last;
        marks_.lastSlot = std::max(marks_.lastSlot, marks_.firstSlot);
        if (const auto after = aroundLast.upper_bound(marks_.lastSlot); after != aroundLast.end())
            afterEnd_ = *after;
        if (const auto last = aroundLast.find(marks_.lastSlot);
            last != aroundLast.end() && last != aroundLast.begin())
            lastUsual_ = {last->first, last->second - std::prev(last)->second};
        source_.forgetLearned();
    }

    // A start mark inside a hole of the source: the picture held over the hole is on screen
    // at the mark, and the segment shows it from there, not from its own time before the
    // mark, so that the segment lasts as long as its marks say and its sound starts at the
    // mark. seen: the pictures read around the start mark.
    void holdFromMark(const std::map<int64_t, int64_t>& seen);

    // Hands the sink the subtitle events shown during the segment, clipped to it and
    // moved with it; they are written along with the pictures they go with. The segment
    // ends at its end mark, or where the file says it ends before that.
    QString queueSubtitles();

    // Whether reading began after the sound of the segment's first frame (at slot
    // `firstSlot`): a file may store sound ahead of the picture it goes with, before the
    // keyframe a seek lands on.
    bool missedSound(int64_t firstSlot);

    bool allSoundDone() const;

    // Decodes a group's anchor, and of its B-frames those from slot `from` on. In MPEG-4
    // part 2 and MPEG-1/2 nothing refers to a B-frame, so one whose picture is not made
    // anew need not be decoded; in H.264 and HEVC the same holds before a segment's first
    // frame for a B-frame no picture refers to, as long as a later picture is on screen at
    // `from`. Elsewhere B-frames may be references, or be made anew at the segment's
    // end, and all are decoded.
    void feed(const Group& group, int64_t from = INT64_MIN);

    // Makes the decoder show every picture it holds back (a reordering decoder's last
    // few), so that all frames up to the group's anchor are settled; then, if decoding goes
    // on, starts it again at that anchor, a keyframe.
    void settleBefore(const Group& group, bool goOn);

    QString take(Group& group);

    // Keeps the packets of the GOP the segment's last frames lie in, from its keyframe on,
    // as they are copied: where the end is made anew they are decoded, and otherwise
    // nothing of them is. B-frames no picture refers to are left out.
    void holdLastGop(const Group& group);

    bool mayBeReference(const VideoPacket& b) const;

    // Decodes the groups read before the segment's first frame, from the last keyframe on,
    // once a picture from the first frame on is to be made anew.
    void feedHeadHeld();

    QString copyFirst(Group& group);

    // The source's parameter sets go before its first copied picture: the stretch before
    // it brought others, and a segment of another file may differ under the same ids. An
    // HEVC CRA picture that comes `first` becomes a broken link: the pictures it leads that
    // refer to pictures before it are left out (made anew in the stretch, or before the
    // segment's start). Every later HEVC keyframe copied gets them too, as the stretches
    // bring theirs under the source's ids: a player that seeks to it after decoding a
    // stretch (or another file's segment) would read its slices with the wrong ones.
    QString copyWithParameterSets(VideoPacket& anchor, bool first);

    QString copy(VideoPacket& video);

    // Re-encodes the frames from..to in one closed stretch.
    QString reencode(int64_t from, int64_t to);

    QString beginStretch(int64_t from);

    // Hands the pictures on screen up to slot end (exclusive) to the stretch, as soon as
    // they are known, and forgets those no longer needed.
    QString encodeUpTo(int64_t end);

    // Why the decoder has no picture for slot, which the stretch needs.
    QString missingPicture(int64_t slot) const;

    // next: the copied picture that follows the stretch, if any.
    QString endStretch(const AVPacket* next = nullptr);

    // Each segment takes the sound frames that overlap it, placed one after the other; the
    // first is the one whose place in the source lies nearest to where the output's sound
    // has got to, so that the offset at a seam stays under half a sound frame and never
    // adds up.
    void onSound(PacketPtr packet);

    // An MP3 segment's first frame reads part of its data from the frames before it in
    // its source (the bit reservoir), which the output does not have: the sound frame
    // written before it is given those bytes at its end, at a higher bit rate so that its
    // own sound stays. At the output's start, with no frame before it, the first frame
    // becomes a silent one that carries what the next one reads.
    void joinMp3(size_t track, const sound::Mp3Reservoir& reservoir, PacketPtr& packet);

    Source& source_;
    Marks marks_;
    Marks written_;
    CutSink& sink_;
    int64_t outputBase_;               // the sink's ticks
    std::map<int64_t, int64_t> times_; // slot -> time of the pictures seen (see record)
    int64_t holesFrom_ = INT64_MIN;    // the slot up to which holes were looked for
    // How long the picture there would be shown but for a hole after it: as long as the one
    // before it (seconds; 0 before holes are first looked for).
    double holesUsual_ = 0;
    // The last picture's slot and how long the one before it was shown, as read when the end
    // mark was resolved.
    std::optional<std::pair<int64_t, int64_t>> lastUsual_;
    // The picture after the last one, slot and time, as read when the end mark was resolved.
    std::optional<std::pair<int64_t, int64_t>> afterEnd_;
    // The first picture's slot and the time it is shown from, where that is the start mark.
    std::optional<std::pair<int64_t, int64_t>> shownFromMark_;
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
    std::optional<std::vector<VideoPacket>> lastGop_; // see holdLastGop
    std::vector<Group> headHeld_;                     // see feedHeadHeld
    std::unique_ptr<StretchEncoder> stretch_;
    int64_t nextEncoded_ = 0;
    std::optional<RecoveryPoint> nextCopied_; // what follows the stretch being ended
    bool soundOpen_ = false;
    std::vector<bool> soundStarted_; // per track
    std::vector<bool> soundDone_;
    QString soundProblem_;
    std::vector<PacketPtr> heldSound_;
    std::vector<sound::Mp3Reservoir> reservoirs_; // per track, MP3 only
};

} // namespace korvane::builtin
