#pragma once

#include "media/MediaProbe.h"
#include "production/CommandLine.h"
#include "production/Engine.h"
#include "project/FileTime.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <stop_token>

namespace korvane {

struct MEncoderCut;

// One row of the segment list, as production reads it: its times were read
// from their time codes when the row was made.
struct ProductionSegment {
    QString path;
    FileTime start;
    FileTime duration;
    // The source's length when the segment was added, as decimal text in the
    // user's locale; empty when not known.
    QString sourceLength = {};
};

// The output's container. Only the built-in engine writes the last six.
enum class OutputType { Avi, Mpeg1, Mp4, Mov, Matroska, WebM, MpegTs, M2ts };

// The container of the first segment, by its extension in any letter case: ".mpg" and
// ".mpeg" give MPEG-1 (a program stream), ".mp4" and ".m4v" MP4, ".mov" MOV, ".mkv"
// Matroska, ".webm" WebM, ".ts" and ".m2ts" MPEG-TS; anything else AVI.
OutputType OutputTypeFor(const QString& firstSegmentPath);
// The output dialog's filter to start on: 1 (AVI) for ".avi" in any case, 2 (MPEG-1)
// for the rest of the two old types; for the others, its own filter after those two (see
// OutputFilters).
int OutputFilterIndexFor(const QString& firstSegmentPath);
// The output dialog's filters for a first segment: the two old ones, and for a container
// only the built-in engine writes, its own after them. Name and patterns.
QList<QPair<QString, QString>> OutputFilters(const QString& firstSegmentPath);
// The extension a new output of the type gets (".avi", ".mpg", ".mp4", ...).
QString OutputExtension(OutputType type);
// MPEG-1 output always ends in ".mpg" (".MPG" is kept); AVI output is used as given; the
// other types keep an extension of theirs in any letter case, else get their own.
QString OutputPathFor(const QString& acceptedPath, OutputType type);
// Whether a file can be added to the list with the engine chosen: ".avi" and ".mpg" in any
// letter case, and with the built-in engine also the containers it writes.
bool IsAcceptedSourcePath(const QString& path, ProductionEngine engine);
// The Add dialog's filters for the engine chosen: name and patterns.
QList<QPair<QString, QString>> SourceFilters(ProductionEngine engine);

// The encoder runs. Numbers always use ':' and '.', whatever the user's
// locale, and every path is absolute, so none can be taken for an option.
// libavformatDemuxer: read the source with libavformat's demuxer instead of
// MEncoder's own.
// The first form cuts at the marks as they are; production uses the second,
// aimed at the keyframe before the start mark (see MEncoderCut.h).
CommandLine SegmentCommand(const QString& encoder, const ProductionSegment& segment,
                           const QString& tempPath, bool libavformatDemuxer = false);
CommandLine SegmentCommand(const QString& encoder, const QString& sourcePath,
                           const MEncoderCut& cut, const QString& tempPath,
                           bool libavformatDemuxer = false);
CommandLine JoinCommand(const QString& encoder, const QStringList& tempPaths, OutputType type,
                        const QString& outputPath);

// What the checks found in one temporary segment file.
struct SegmentCheck {
    int number = 0; // from 1
    QString source;
    bool ok = false;
    QString problem; // why not, for the message pane
    double duration = 0;
    qint64 videoFrames = 0;
    qint64 emptyVideoFrames = 0;
    qint64 videoKeyframes = 0;
    bool hasAudio = false;
};

struct ProductionOutcome {
    enum class Status {
        Succeeded, // output written and verified
        Failed,    // a run or a check failed: the error line and box
        Cancelled, // stopped by the user
        Error,     // an error was raised: the standard error box shows errorMessage
    };
    Status status = Status::Error;
    QString output;       // the final output path
    QString problem;      // for Failed: what failed
    QString errorMessage; // for Error
    QList<SegmentCheck> segments;
    QList<SegmentPlan> plan; // what the engine did with each segment
    double outputDuration = 0;
    // Each segment as its own file: the files written, in segment order, also when a
    // later one failed or the set was cancelled (output is then the folder).
    QStringList written = {};
};

// Told what production does as it goes. Called on the producing thread.
class ProductionObserver {
public:
    virtual ~ProductionObserver() = default;
    virtual void clearLines() = 0;
    virtual void addLine(const QString& line) = 0;
    // Overall progress from 0 to 1 over the segment runs and the join.
    virtual void progress(double fraction) = 0;
};

inline constexpr std::chrono::milliseconds kDefaultEncoderIdleLimit{8000};

struct ProductionRequest {
    QString encoder;
    QList<ProductionSegment> segments; // at least one
    QString acceptedOutputPath;        // as chosen in the dialog
    QString tempFolder;                // empty: TemporaryFolder()
    QString projectPath = {};          // the open project file; empty when untitled
    ProductionEngine engine = ProductionEngine::MEncoder;
    // An encoder run that shows no sign of work this long is taken for hung and
    // stopped (see RunOptions::idleTimeout); zero never stops one.
    std::chrono::milliseconds encoderIdleLimit = kDefaultEncoderIdleLimit;
    // When not empty: the title of each segment's chapter, in segment order (see
    // SegmentChapterTitles). The built-in engine then gives the output a chapter per
    // segment, from its first picture to the next segment's, in place of the chapters
    // the sources carry; outputs that have no chapters, and MEncoder, write none (see
    // SegmentChaptersProblem).
    QStringList segmentChapters = {};
    // Not empty: each segment becomes a file of its own in this folder, named by
    // segmentNameTemplate (empty: the default; see SegmentFileNames.h), and
    // acceptedOutputPath is not used.
    QString segmentFilesFolder = {};
    QString segmentNameTemplate = {};
    // Whether those files may replace files already there; when not, a set that would
    // replace one is refused before anything is written.
    bool replaceSegmentFiles = false;
};

// Why the request cannot be produced, found before anything is run or
// written, or an empty text. outputPath is the final output path. Looks at
// the output path and its folder, that the output is none of the sources
// nor the project file, that every source is there, of one type, readable
// and still as long as when its segment was added, that every start lies
// inside its source, and for MEncoder that no source is an MPEG transport
// stream or an MPEG-2 program stream (found by probing, whatever the name).
// Throws ConversionError on an unreadable time code. sources receives what
// was read of each segment's source, in segment order, so that production
// need not read the files again; each file is read once.
QString CheckProductionRequest(const ProductionRequest& request, const QString& outputPath,
                               QList<MediaInfo>& sources);

// True when both paths name one file: the same device and inode where both
// exist (so hard and symbolic links count), else the same normalised
// absolute path.
bool IsSameFile(const QString& first, const QString& second);

// How much a cut's length may differ from the stretch asked for (from its
// keyframe to the end mark), given one frame and the distance between
// keyframes of the cut. MEncoder seeks in an MPEG program stream by its bytes,
// so an MPEG-1 cut may also begin at the next keyframe or end short by up to a
// GOP, and one that runs to the source's end may lose up to another (toEnd).
struct CutTolerance {
    double shorter = 0;
    double longer = 0;
    double toEnd = 0;
};
CutTolerance CutToleranceFor(double frameSeconds, double gopSeconds, OutputType type);

// Cuts every segment into a temporary file, checks it, joins them into a
// temporary file beside the output, checks that, and only then renames it
// into place. Every temporary file is gone when this returns; an existing
// output file is replaced only by a verified one. With segmentFilesFolder set, does the
// same for each segment alone, into a file of its own (see ProduceSegmentFiles).
ProductionOutcome Produce(const ProductionRequest& request, ProductionObserver& observer,
                          std::stop_token stop = {});

inline const QString kSuccessLine = QStringLiteral("Operation Completed Successfully.");
inline const QString kErrorLine =
    QStringLiteral("Errors Occurred! Please make sure that all files are supported and have the "
                   "same encoding, resolution and framerate.");
inline const QString kErrorBoxText =
    QStringLiteral("Errors Occurred!\nPlease make sure that all files are supported and have the "
                   "same encoding, resolution and framerate.");
inline const QString kCancelledLine = QStringLiteral("Operation Cancelled.");

} // namespace korvane
