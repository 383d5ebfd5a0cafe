#pragma once

// The keyframes of a file on the preview's clock, the file's own, which the keyframe index
// uses too: an MPEG program stream whose sound starts before its picture shows its first
// picture later than 0. Reads the whole video stream once (cached by the index): call it
// off the GUI thread.

#include <QList>
#include <QString>

#include <optional>

namespace korvane {

struct PreviewKeyframes {
    QList<double> times;      // seconds on the preview's clock, ascending
    double frameDuration = 0; // 0 when the file does not tell
    QString error;            // why the keyframes could not be read; empty when they were
};

PreviewKeyframes ReadPreviewKeyframes(const QString& path);

// The time of every picture of the file's video stream on the preview's clock (the
// file's own, 0 at its start), ascending, read from the packets without decoding: what a
// frame step goes by, so that it shows each picture once whatever the frame rate does.
// Empty when the file cannot be read or some picture carries no time of its own (an MPEG
// stream's pictures between time stamps). Reads the whole file: call it off the GUI thread.
QList<double> ReadPictureTimes(const QString& path);

// Where the file starts on its own clock, in seconds: the first timestamp of any of its
// streams, as libavformat reads them, which is where the marks, the prober's length and
// the engines count from. Empty when the file cannot be read or does not tell.
std::optional<double> FileStartTime(const QString& path);

} // namespace korvane
