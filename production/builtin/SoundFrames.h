#pragma once

// Just enough of the sound codecs' frame headers for the built-in engine to place copied
// sound frames one after the other and to join MP3 frames at a seam (not a public
// interface).

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

namespace korvane::sound {

// Samples one packet plays, as its own header says, for the codecs whose frames vary in
// length (Opus, FLAC, E-AC-3); 0 where the codec is another or the header does not tell.
// codec: libavcodec's AVCodecID.
int PacketSamples(int codec, QByteArrayView packet);

// An MPEG audio layer III frame: where its parts lie, and how much of the bit reservoir
// (the main data of the frames before it) it reads.
struct Mp3Frame {
    int size = 0;          // bytes, header to header
    int sideInfoEnd = 0;   // bytes from the frame's start to its main data
    int mainDataBegin = 0; // bytes of main data read from the frames before it
    int mainDataBytes = 0; // bytes of main data its granules read, wherever they lie
    bool mpeg1 = true;     // else MPEG-2 or 2.5 (one granule, a smaller reservoir)
    int maxReservoir() const { return mpeg1 ? 511 : 255; }
    // Bytes at the end of the frame that its own granules leave for the frames after it.
    int leftover() const { return size - sideInfoEnd + mainDataBegin - mainDataBytes; }
};
// The frame a packet holds when it holds exactly one.
std::optional<Mp3Frame> ParseMp3Frame(QByteArrayView packet);

// The tail of a source's MP3 main data as its frames pass: what a frame that follows
// them reaches back for.
class Mp3Reservoir {
public:
    void pass(QByteArrayView packet);
    void clear() { tail_.clear(); }
    QByteArray tail() const { return tail_; }

private:
    QByteArray tail_;
};

// `frame` rewritten (a higher bit rate, the same sound) so that the reservoir it leaves
// ends with `tail`, at least `needed` bytes of it: the frames that follow it, taken from
// elsewhere in a source, then find the bytes they reach back for. Empty when no bit rate
// leaves room for them.
QByteArray CarryReservoir(QByteArrayView frame, const QByteArray& tail, int needed);

// A frame of silence in the form of `like` (its rate, channels) that reads no reservoir
// and leaves one that ends with `tail`, at least `needed` bytes of it; for the first frame
// of an output, which has no frames before it to reach back into. Empty when it cannot be
// made.
QByteArray SilentCarrier(QByteArrayView like, const QByteArray& tail, int needed);

} // namespace korvane::sound
