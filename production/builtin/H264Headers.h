#pragma once

// Just enough of H.264's parameter sets and slice headers for the built-in engine to join
// a re-encoded stretch to copied pictures (not a public interface).

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace korvane::h264 {

struct Sps {
    int id = 0;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;   // with pocType 0
    int referenceFrames = 1; // max_num_ref_frames
    bool frameMbsOnly = true;
    bool separateColourPlane = false;
};

// A NAL unit's type (its first byte's low five bits); -1 for an empty one.
int NalType(QByteArrayView nal);

// An SPS NAL unit (header byte included); nothing when it cannot be read.
std::optional<Sps> ParseSps(QByteArrayView nal);
// The ids a PPS NAL unit gives itself and refers to: {pps, sps}; nothing when unreadable.
std::optional<std::pair<int, int>> ParsePpsIds(QByteArrayView nal);
// A slice NAL unit's PPS id; -1 when unreadable.
int SlicePpsId(QByteArrayView nal);

// Where a slice's pic_order_cnt_lsb lies, for an SPS of POC type 0.
struct PocField {
    int bit = 0;   // in the unescaped payload (header byte included)
    int width = 0; // bits
    int value = 0;
};
std::optional<PocField> SlicePocLsb(QByteArrayView nal, const Sps& sps);
// A slice's frame_num; -1 when unreadable.
int SliceFrameNum(QByteArrayView nal, const Sps& sps);
// Whether a slice belongs to a picture of one field (field_pic_flag).
bool SliceOfField(QByteArrayView nal, const Sps& sps);

// The slice with its pic_order_cnt_lsb set to value (same width: only the emulation
// prevention may change its size). Empty when it cannot be read.
QByteArray WithPocLsb(QByteArrayView nal, const Sps& sps, int value);

} // namespace korvane::h264
