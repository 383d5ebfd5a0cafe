#pragma once

// Checks a written output against what the engine says each segment holds: the pictures
// are counted from the output's packets (nothing decoded), their times compared with the
// plan, the sound's reach measured, and a few pictures either side of every seam decoded.

#include "production/Engine.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace korvane {

// What the output's packets say, on the output's clock (0 = its first picture).
struct OutputPictures {
    QString error;             // the file cannot be read; empty when it can
    QList<double> times;       // every picture's time, sorted
    double pictureEnd = 0;     // the end of the last picture
    QList<double> soundEnds;   // per sound track, where its last packet ends
    QList<double> soundFrames; // per sound track, one sound frame in seconds
};

// Reads every packet of path once, without decoding.
OutputPictures ReadOutputPictures(const QString& path);

// Why the pictures at each seam between segments cannot be decoded, or an empty text.
// Decodes from the keyframe at or before a few pictures before every seam to a few after,
// the seams side by side on the cores the process has; a picture no other refers to is
// passed over unless it is among those few. The first problem in the output's order is told.
// Pictures shown before firstShown (output clock) are none of the output's: an MPEG cut of
// MEncoder's begins with pictures no decoder can show, and a player starts after them.
QString CheckSeamDecoding(const QString& path, const QList<double>& seams, double firstShown = 0);

// Where the sound of the last segment's source ends, on its marks' clock; nullopt when
// unknown or when the source has no sound.
using SourceSoundEnd = std::optional<double>;

// Compares what the output holds with the plan: per segment its number of pictures, the
// time of its first, and no stretch without pictures its source does not have. Each sound
// track must reach the end of the picture to within a sound frame, unless the last
// source's sound ends earlier (sourceSoundEnd, asked only when needed). Returns the problem
// as a whole sentence, or an empty text.
QString CompareWithPlan(const OutputPictures& output, const QList<SegmentPlan>& plan,
                        const std::function<SourceSoundEnd()>& sourceSoundEnd);

// Each sound track must reach the picture's end (output clock) to within a sound frame and a
// half, and extraFrames sound frames more, unless the last source's sound stops earlier:
// soundStop, asked only when needed, says where on the output's clock, or nullopt. Returns
// the problem as a sentence, or empty.
QString SoundReachProblem(const OutputPictures& output, double pictureEnd,
                          const std::function<std::optional<double>()>& soundStop,
                          int extraFrames = 0);

// ReadOutputPictures, CompareWithPlan and CheckSeamDecoding on a written file; the problem
// begins with "Joining failed: ".
QString CheckOutput(const QString& path, const QList<SegmentPlan>& plan,
                    const std::function<SourceSoundEnd()>& sourceSoundEnd);

// The pictures of a file from its first keyframe on, in file order: those a cut that begins
// with undecodable pictures (MEncoder's in an MPEG program stream) can show. -1 when the
// file cannot be read.
qint64 PicturesFromFirstKeyframe(const QString& path);

// A stretch of the output longer than a couple of dropped frames without a picture, as a
// sentence ("the output has no picture from ... to ..."); empty when there is none.
QString FrozenStretch(const OutputPictures& output);

// Where the sound of a source ends on its marks' clock (0 = the start of the file), from
// its packets; nullopt without sound.
SourceSoundEnd ReadSourceSoundEnd(const QString& path, double videoOffset);

} // namespace korvane
