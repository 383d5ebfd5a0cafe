#pragma once

// The keyframes of a video file's main stream, read from its packets without decoding:
// where a cut can start without re-encoding. Results are kept while the program runs, and
// on disk between runs (KeyframeDiskCache), and read again only when the file changes.
//
// Safe to call from several threads at once.

#include <QList>
#include <QString>
#include <QtGlobal>

namespace korvane {

struct Keyframe {
    // Presentation time in seconds on the file's own clock: 0 is the file's start (the
    // first timestamp of any of its streams), so a video whose sound starts first has its
    // first keyframe later than 0. The clock of the preview, the marks and the engines.
    double time = 0.0;
    QString pictureType; // "I" when the bitstream says so, empty where it is not known
    // Its place in decode order on the same clock: earlier than time by the B-frames
    // shown before it (an AVI's dts). A seek by decode position lands on it from here.
    double decodeTime = 0.0;
};

struct KeyframeIndex {
    QList<Keyframe> keyframes; // in presentation order
    // Seconds one frame lasts, from the stream's frame rate; 0 when unknown.
    double frameDuration = 0.0;
    // Set when the file could not be read: the prober's texts ("not a regular file",
    // "no video stream", libav's own for the rest). After a read error in the middle of
    // the file, keyframes holds those found before it.
    QString error;
    // True when the container's own index gave the keyframes (an AVI's, an MP4's or a
    // MOV's), so that only the packets at the keyframes were read.
    bool fromContainerIndex = false;

    bool ok() const { return error.isEmpty(); }
    QList<double> times() const;
};

// The keyframes of the video stream the prober chooses. An AVI's own index lists them, and
// only the few packets after each keyframe are read; an MP4's or MOV's sample tables list
// them, and only their own packets are read; elsewhere every packet of that stream is
// read, the others skipped unread. (Matroska's cues are not used: they may be sparser than
// the keyframes, and the file holds no decode times.) Times are pts, or where a packet has none
// (MPEG-4 in AVI) the decode time moved past the B-frames that follow the keyframe in decode order
// and are shown before it, as in an open GOP.
KeyframeIndex ReadKeyframes(const QString& path);

// Reads the file now, bypassing the cache, and with everyPacket set reads every packet
// even where the container has an index: the two ways are compared in tests and timed in
// the bench.
KeyframeIndex ReadKeyframesUncached(const QString& path, bool everyPacket);

// How many times ReadKeyframes has actually read a file, cache hits (in memory or on
// disk) not counted.
qint64 KeyframeFilesRead();

} // namespace korvane
