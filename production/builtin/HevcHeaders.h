#pragma once

// Just enough of HEVC's NAL units for the built-in engine to join a re-encoded stretch to
// copied pictures (not a public interface).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

namespace korvane::hevc {

enum NalType {
    kBlaWithLeading = 16,
    kCra = 21,
    kVps = 32,
    kSps = 33,
    kPps = 34,
    kAccessUnitDelimiter = 35,
};

// A NAL unit's type (bits 1-6 of its two-byte header); -1 for one too short to have one.
int NalTypeOf(QByteArrayView nal);

bool IsParameterSet(int type);

// The VPS, SPS and PPS of an hvcC configuration record (MP4, Matroska), in its order;
// nothing when the record cannot be read.
std::vector<QByteArray> ConfigurationParameterSets(QByteArrayView record);

// A CRA picture's slice as a broken link (BLA_W_LP): a decoder starts a new coded video
// sequence there, shows every picture before it first, and expects none of the pictures
// that referred to what came before it. Other NAL units come back unchanged.
QByteArray AsBrokenLink(QByteArrayView nal);

// libx265's settings for a stretch that follows and precedes the source's pictures: one
// IDR picture with its parameter sets in band, then P-frames with one reference, at a
// level (general_level_idc, 30 per level) not above the source's; 0 leaves the level to
// the encoder. threads: the rows of a picture coded at once (wavefront), which keeps
// one picture in flight; 1 codes them one after the other.
QString X265Params(int level, int threads = 1);

} // namespace korvane::hevc
