#pragma once

// Decoding a source's pictures where a cut needs them re-encoded.

#include "production/builtin/GroupReader.h"

#include <map>
#include <optional>

namespace korvane::builtin {

// Decodes the packets it is fed and keeps their pictures by slot.
class PictureDecoder {
public:
    explicit PictureDecoder(const Source& source);

    const AVCodecContext* context() const { return context_.get(); }

    void restart();

    // After finish: decodes on from a keyframe at slot, keeping the pictures it has (those
    // before it are settled).
    void resume(int64_t slot);

    // Whether the picture on screen at slot is settled: a decoder that reorders shows
    // pictures a few packets after it is given them.
    bool settled(int64_t slot) const { return shownUpTo_ >= slot; }

    void feed(const VideoPacket& video);

    // The packets fed since the decoder was made.
    int64_t fed() const { return fed_; }

    void finish();

    // The picture on screen at slot: the last one decoded at or before it.
    FramePtr pictureAt(int64_t slot) const;

    // The picture decoded for slot itself, if the decoder gave one.
    FramePtr pictureOf(int64_t slot) const;

    // Why the decoder's picture of slot was left out, if it gave one.
    enum class Loss {
        Damaged,           // the decoder found errors in it
        MissingReferences, // it refers to pictures before where decoding started
    };
    std::optional<Loss> lossOf(int64_t slot) const;

    // Keeps only what pictureAt may still be asked for, from slot on, now and for the
    // pictures still to come: at most the pictures of a few frame times stay in memory.
    void forgetBefore(int64_t slot);

private:
    void receive();

    void prune();

    CodecContextPtr context_;
    std::map<int64_t, int64_t> slots_; // sequence -> slot, for packets not yet out
    std::map<int64_t, FramePtr> pictures_;
    std::map<int64_t, Loss> lost_; // slot -> why its picture was left out
    bool judgesRecovery_ = false;  // the decoder shows pictures it cannot vouch for
    bool recovered_ = false;       // a picture decoding can start at was shown since a flush
    int64_t keepFrom_ = INT64_MIN;
    int64_t shownUpTo_ = INT64_MIN;
    int64_t fed_ = 0;
};

} // namespace korvane::builtin
