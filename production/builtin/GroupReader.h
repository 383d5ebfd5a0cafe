#pragma once

// Reading a source's video packets in groups: an anchor and the B-frames shown before it.

#include "media/PictureType.h"
#include "production/builtin/Source.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::builtin {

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
    GroupReader(Source& source, std::function<void(PacketPtr)> onAudio);

    // Reads from the keyframe at or before slot (from the start of the file for slot < 0).
    // Throws when the file can be read from nowhere: reading on from where it stands would
    // give the wrong frames.
    void seekTo(int64_t slot);

    // The next group, or nothing at the end of the file. Throws on a read error.
    std::optional<Group> next();

    int64_t lastSlot() const { return lastSlot_; }

private:
    // Files a video packet; returns a group once the anchor after it has come.
    std::optional<Group> take(PacketPtr packet);

    void settle(Group& group);

    int64_t ownTime(const VideoPacket& video) const;

    Source& source_;
    std::function<void(PacketPtr)> onAudio_;
    std::optional<Group> current_;
    bool seeded_ = false;
    // Keyframes passed over, with what follows them, before reading starts (see seekTo).
    int keyframesToPass_ = 0;
    int64_t previousSlot_ = 0;
    int64_t lastSlot_ = -1;
    int64_t sequence_ = 0;
    struct FilterFree {
        void operator()(AVBSFContext* context) const { av_bsf_free(&context); }
    };
    std::unique_ptr<AVBSFContext, FilterFree> unpacker_;
    std::deque<PacketPtr> unpacked_;
};

} // namespace korvane::builtin
