#pragma once

// Reads a media file's picture size, length and streams in-process with libavformat, and
// walks its packets to check what the encoder wrote. Nothing is decoded beyond what
// avformat_find_stream_info needs to fill in the codec parameters.
//
// Both functions are safe to call from several threads at once (each call owns its
// AVFormatContext); libav's log is silenced once, process-wide, on first use.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace korvane {

enum class StreamType { Video, Audio, Other };

struct StreamInfo {
    int index = -1; // stream index in the container
    StreamType type = StreamType::Other;
    QString codec;                // libavcodec's short name, e.g. "mpeg4", "mp3", "mpeg1video"
    bool attachedPicture = false; // cover art: a video stream that is not the movie
};

struct MediaInfo {
    // The picture's size as shown, of the chosen video stream (see videoStream): a picture
    // stored sideways and turned upright by its display matrix (a phone's) has its stored
    // width and height swapped.
    int width = 0;
    int height = 0;
    int rotation = 0; // degrees clockwise the picture is turned to be shown: 0, 90, 180, 270
    // Length in seconds, as ffprobe's format duration: the container's duration when it
    // knows one (for MPEG program streams libavformat already measures it from the first
    // timestamp, not from 0), else the chosen video stream's duration. 0 when unknown.
    // A length the file's size cannot hold at the bit rate of its first packets (a
    // damaged header) is replaced by a plausible one: a stream's own, the index's, or
    // else the size limit.
    double duration = 0.0;
    QString format;       // demuxer name, e.g. "avi", "mpeg"
    int videoStream = -1; // index into streams of the chosen video stream
    // Seconds from the start of the file to the chosen video stream's first picture (an
    // MPEG program stream's sound may start first); 0 when not known.
    double videoOffset = 0.0;
    QList<StreamInfo> streams;
};

struct ProbeResult {
    std::optional<MediaInfo> info;
    // Set when info is empty. Texts of our own: "Is a directory", "not a regular file"
    // (a FIFO or a device, never opened), "empty file", "no video stream"; every other failure
    // carries libav's own text for its error code, e.g. "No such file or directory", "Invalid data
    // found when processing input", "Permission denied".
    QString error;

    bool ok() const { return info.has_value(); }
};

// Opens path (absolute or relative to the working directory; any characters allowed, the
// name is never read as a URL) and reports its best video stream. A file without a video
// stream, or whose only pictures are cover art, is a failure: the program only joins
// videos.
ProbeResult ProbeFile(const QString& path);

struct StreamScan {
    int index = -1;
    StreamType type = StreamType::Other;
    QString codec;
    qint64 packets = 0;
    qint64 zeroSizePackets = 0;
    qint64 keyframes = 0;
    // Presentation times in seconds on the stream's own clock (an MPEG program stream
    // starts near 0.5 s, not 0); a packet without a pts counts with its dts. Empty when no
    // packet carried a timestamp.
    std::optional<double> firstPts; // smallest seen
    std::optional<double> lastPts;  // largest seen
    // Time covered, from the earliest packet to the end of the latest (its time plus its
    // duration), measured on decode times.
    double duration = 0.0;
};

struct PacketScan {
    // As ProbeResult::error, without the "no video stream" case. After a read error in the
    // middle of the file, the counts cover the packets read before it.
    QString error;
    QList<StreamScan> streams;
    // Totals of the video stream that ProbeFile would choose; all 0 (videoStream -1)
    // when the file has none, which is not an error here.
    int videoStream = -1;
    qint64 videoPackets = 0;
    qint64 zeroSizeVideoPackets = 0;
    double videoDuration = 0.0;

    bool ok() const { return error.isEmpty(); }
};

// Reads every packet of path, without decoding, and counts them per stream. Zero-size
// packets are kept, although libavformat normally hides them: the empty duplicate frames
// an encoder inserts to keep sound in sync are what this scan is for. AVI video is counted
// chunk by chunk as stored (one chunk per frame, empty ones included, keyframe flags from
// the file's index); every other stream as the frames a player gets, so AVI sound stored
// several frames to a chunk still comes out frame by frame. AVI files are therefore read
// twice, each pass skipping the payloads of the other's streams.
PacketScan ScanPackets(const QString& path);

} // namespace korvane
