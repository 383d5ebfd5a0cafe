/*
 * Turns a production request into one checked output file and holds the extension rules that the
 * file dialogs and the output path share. The first segment's extension picks the container. The
 * containers beyond AVI and MPEG-1 are rows of one table, from which type, filters and accepted
 * extensions are all derived. Produce then runs in a fixed order: stamp the sources, check the
 * request, let the engine write to a temporary file beside the output, check that file, rename it
 * into place. Its lambdas fill one shared outcome, so each way of ending reports whatever had been
 * learned by then.
 */
#include "production/Production.h"

#include "base/DisplayPath.h"
#include "base/FileNames.h"
#include "media/MediaProbe.h"
#include "production/CutEngine.h"
#include "production/OutputCheck.h"
#include "production/SegmentFiles.h"
#include "production/SourceStamps.h"
#include "production/StaleTemporaries.h"
#include "production/TempFile.h"
#include "project/LocaleSeparators.h"
#include "project/Rows.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include <stdio.h>
#include <sys/stat.h>

namespace korvane {

namespace {

// The extension keeps its dot, and the comparisons below are written with lower-case literals, so
// letter case in a file name makes no difference to them.
QString lowerExtension(const QString& path) {
    return FileExtension(path).toLower();
}

template <typename Streams> bool hasAudio(const Streams& streams) {
    return std::any_of(streams.begin(), streams.end(),
                       [](const auto& stream) { return stream.type == StreamType::Audio; });
}

QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

// Gives a file written with mode 0600 the mode a new file of the user would
// have, or the mode of the file it replaces.
void setOutputMode(const QString& tempPath, const QString& finalPath) {
    struct stat existing {};
    mode_t mode;
    if (::stat(EncodeFileName(finalPath).constData(), &existing) == 0) {
        // The mask keeps the permission bits along with set-user-ID, set-group-ID and sticky, and
        // drops the file type bits that st_mode also carries.
        mode = existing.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so the second call puts the old value back at
        // once. With a mask of 022 a new file gets 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::chmod(EncodeFileName(tempPath).constData(), mode);
}

} // namespace

namespace {

// One row per container. The extensions are separated by single spaces, carry their dot and must
// be lower case, because lookups compare them with lower-cased text.
struct Container {
    OutputType type;
    const char* extensions; // the first is a new output's
    const char* filterName;
};

// The containers only the built-in engine reads and writes.
constexpr Container kNewContainers[] = {
    {OutputType::Mp4, ".mp4 .m4v", "MP4 Files"},
    {OutputType::Mov, ".mov", "QuickTime Files"},
    {OutputType::Matroska, ".mkv", "Matroska Files"},
    {OutputType::WebM, ".webm", "WebM Files"},
    {OutputType::MpegTs, ".ts", "MPEG-TS Files"},
    {OutputType::M2ts, ".m2ts", "Blu-ray MPEG-TS Files"},
};

// The first filter of the add-files dialog, in the interface's language.
QString supportedFilesFilter(const QString& patterns) {
    return QCoreApplication::translate("korvane::Production", "支持的文件格式(%1)").arg(patterns);
}

// Splits into whole extensions, so ".mp4 .m4v" gives two entries and a lookup has to match one of
// them entirely.
QStringList extensionsOf(const Container& container) {
    return QString::fromLatin1(container.extensions).split(u' ');
}

// Null for Avi and Mpeg1, which have no row in the table; callers handle those two themselves.
const Container* containerFor(OutputType type) {
    for (const Container& container : kNewContainers) {
        if (container.type == type)
            return &container;
    }
    return nullptr;
}

const Container* containerForPath(const QString& path) {
    const QString extension = lowerExtension(path);
    for (const Container& container : kNewContainers) {
        if (extensionsOf(container).contains(extension))
            return &container;
    }
    return nullptr;
}

} // namespace

OutputType OutputTypeFor(const QString& firstSegmentPath) {
    const QString extension = lowerExtension(firstSegmentPath);
    if (extension == QLatin1String(".mpg") || extension == QLatin1String(".mpeg"))
        return OutputType::Mpeg1;
    if (const Container* container = containerForPath(firstSegmentPath))
        return container->type;
    return OutputType::Avi;
}

// The index counts from 1 and must agree with the order in OutputFilters: AVI, MPEG-1, then the
// one filter appended for a container of the table, which is why each of those gives 3.
int OutputFilterIndexFor(const QString& firstSegmentPath) {
    if (containerForPath(firstSegmentPath))
        return 3;
    return lowerExtension(firstSegmentPath) == QLatin1String(".avi") ? 1 : 2;
}

QList<QPair<QString, QString>> OutputFilters(const QString& firstSegmentPath) {
    QList<QPair<QString, QString>> filters{
        {QCoreApplication::translate("korvane::Production", "AVI 文件 (*.avi)"),
         QStringLiteral("*.avi")},
        {QStringLiteral("MPEG-1 Files (*.mpg)"), QStringLiteral("*.mpg")}};
    // A first segment ending in ".m4v" adds the name "MP4 Files (*.mp4 *.m4v)" with the patterns
    // "*.mp4;*.m4v": spaces in the shown text, semicolons in the patterns.
    if (const Container* container = containerForPath(firstSegmentPath)) {
        QStringList patterns;
        for (const QString& extension : extensionsOf(*container))
            patterns.append(u'*' + extension);
        filters.append({QStringLiteral("%1 (%2)").arg(QLatin1String(container->filterName),
                                                      patterns.join(u' ')),
                        patterns.join(u';')});
    }
    return filters;
}

QString OutputExtension(OutputType type) {
    if (const Container* container = containerFor(type))
        return extensionsOf(*container).first();
    return type == OutputType::Mpeg1 ? QStringLiteral(".mpg") : QStringLiteral(".avi");
}

QString OutputPathFor(const QString& acceptedPath, OutputType type) {
    if (type == OutputType::Avi)
        return acceptedPath;
    const QString extension = lowerExtension(acceptedPath);
    // The dereference relies on AVI having returned above and MPEG-1 taking the other branch. A
    // type added to OutputType therefore needs a table row before it can reach this line.
    if (type == OutputType::Mpeg1 ? extension == QLatin1String(".mpg")
                                  : extensionsOf(*containerFor(type)).contains(extension))
        return acceptedPath;
    const qsizetype slash = acceptedPath.lastIndexOf(u'/');
    const qsizetype dot = acceptedPath.lastIndexOf(u'.');
    // A dot counts as the start of an extension only after the last slash. For MP4, "/out.d/film"
    // becomes "/out.d/film.mp4" and "/out/film.avi" becomes "/out/film.mp4".
    const QString stem = dot > slash ? acceptedPath.left(dot) : acceptedPath;
    return stem + OutputExtension(type);
}

bool IsAcceptedSourcePath(const QString& path, ProductionEngine engine) {
    // ASCII letters only, as the two old extensions have always been compared.
    QString extension = FileExtension(path);
    // Unlike toLower(), this leaves letters outside A to Z alone, so a character that Unicode
    // folds to an ASCII letter, such as the Kelvin sign to "k", does not match here.
    for (QChar& c : extension) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    if (extension == QLatin1String(".avi") || extension == QLatin1String(".mpg"))
        return true;
    if (engine != ProductionEngine::Builtin)
        return false;
    if (extension == QLatin1String(".mpeg"))
        return true;
    return std::any_of(std::begin(kNewContainers), std::end(kNewContainers),
                       [&](const Container& c) { return extensionsOf(c).contains(extension); });
}

QList<QPair<QString, QString>> SourceFilters(ProductionEngine engine) {
    if (engine != ProductionEngine::Builtin)
        return {
            {supportedFilesFilter(QStringLiteral("*.avi, *.mpg")), QStringLiteral("*.avi;*.mpg")},
            {QStringLiteral("Avi Files (*.avi)"), QStringLiteral("*.avi")},
            {QStringLiteral("MPEG-1 Files (*.mpg)"), QStringLiteral("*.mpg")}};
    QStringList all{QStringLiteral("*.avi"), QStringLiteral("*.mpg"), QStringLiteral("*.mpeg")};
    QList<QPair<QString, QString>> own;
    // One pass builds two things: all gathers every pattern for the leading combined filter, own
    // keeps a filter per container to follow the two old ones. A new table row thus appears in
    // both.
    for (const Container& container : kNewContainers) {
        QStringList patterns;
        for (const QString& extension : extensionsOf(container))
            patterns.append(u'*' + extension);
        all.append(patterns);
        own.append({QStringLiteral("%1 (%2)").arg(QLatin1String(container.filterName),
                                                  patterns.join(QStringLiteral(", "))),
                    patterns.join(u';')});
    }
    QList<QPair<QString, QString>> filters{
        {supportedFilesFilter(all.join(QStringLiteral(", "))), all.join(u';')},
        {QStringLiteral("Avi Files (*.avi)"), QStringLiteral("*.avi")},
        {QStringLiteral("MPEG Files (*.mpg, *.mpeg)"), QStringLiteral("*.mpg;*.mpeg")}};
    filters.append(own);
    return filters;
}

ProductionOutcome Produce(const ProductionRequest& request, ProductionObserver& observer,
                          std::stop_token stop) {
    // This mode returns before anything below is set up, so the checks, the temporary file and the
    // exception handling of the joined output do not apply to it.
    if (!request.segmentFilesFolder.isEmpty())
        return ProduceSegmentFiles(request, observer, stop);
    ProductionOutcome outcome;
    const qsizetype count = request.segments.size();
    const QString tempFolder =
        request.tempFolder.isEmpty() ? TemporaryFolder() : request.tempFolder;

    // Returns a copy of the shared outcome, so a failure also carries the output path, segments,
    // plan and duration if they were already set. The addLine order matters: the problem, a blank
    // line, then the closing line.
    const auto fail = [&](const QString& problem) {
        outcome.status = ProductionOutcome::Status::Failed;
        outcome.problem = problem;
        observer.addLine(problem);
        observer.addLine(QString());
        observer.addLine(kErrorLine);
        return outcome;
    };
    const auto cancelled = [&] {
        outcome.status = ProductionOutcome::Status::Cancelled;
        observer.addLine(QString());
        observer.addLine(kCancelledLine);
        return outcome;
    };

    // Recorded before the sources are first read, compared before the output replaces
    // anything.
    SourceStamps stamps;

    // The checks every engine's output must pass before it replaces anything.
    // contentsProblem: the engine's own check of what the output holds.
    const auto finish = [&](TempFile& joined, bool anyAudio,
                            const std::function<QString()>& contentsProblem) {
        const PacketScan scan = ScanPackets(joined.path());
        if (!scan.ok())
            return fail(
                QStringLiteral("Joining failed: the output cannot be read (%1).").arg(scan.error));
        outcome.outputDuration = scan.videoDuration;
        const bool outputHasAudio = hasAudio(scan.streams);
        // Zero-size video packets do not count as pictures: 100 video packets of which 100 are
        // empty leave 0, and the output is refused.
        if (scan.videoPackets - scan.zeroSizeVideoPackets <= 0)
            return fail(QStringLiteral("Joining failed: the output holds no video frames."));
        // Tested in one direction: lost sound fails the join, while sound that was not expected
        // does not.
        if (anyAudio && !outputHasAudio)
            return fail(QStringLiteral("Joining failed: the output has no sound."));
        // Called without testing for an empty function, so an engine that reports neither a
        // problem nor a cancel must have set it. An empty one would throw std::bad_function_call,
        // which ends as Status::Error.
        if (const QString problem = contentsProblem(); !problem.isEmpty())
            return fail(problem);
        // The last check before the rename, so it covers the whole time in which the engine read
        // the sources.
        if (const QString source = stamps.changed(); !source.isEmpty())
            return fail(QStringLiteral("The source %1 changed while it was read; the output was "
                                       "not written.")
                            .arg(DisplayPath(source)));

        // Must come before the rename: it reads the mode of the file about to be replaced, and the
        // output then appears under its final name with the right mode already set.
        setOutputMode(joined.path(), outcome.output);
        if (::rename(EncodeFileName(joined.path()).constData(),
                     EncodeFileName(outcome.output).constData()) != 0)
            return fail(
                QStringLiteral("Joining failed: cannot replace %1 (%2).")
                    .arg(DisplayPath(outcome.output), QString::fromLocal8Bit(strerror(errno))));
        // Reached only after the rename succeeded; on the failing returns above, joined still owns
        // the temporary file.
        joined.release();

        observer.progress(1);
        observer.addLine(QString());
        observer.addLine(kSuccessLine);
        outcome.status = ProductionOutcome::Status::Succeeded;
        return outcome;
    };
    const auto raised = [&](const std::exception& error) {
        outcome.status = ProductionOutcome::Status::Error;
        outcome.errorMessage = QString::fromStdString(error.what());
        // The pane always ends with the outcome, not with "Please Wait...".
        observer.addLine(outcome.errorMessage);
        observer.addLine(QString());
        observer.addLine(kErrorLine);
        return outcome;
    };

    // Kept until the output is in place or given up.
    EngineWrite written;
    try {
        observer.clearLines();
        observer.addLine(QStringLiteral("Preparing %1 Segments, Please Wait...").arg(count));
        observer.progress(0);

        // Needs at least one segment, as first() on an empty list is invalid.
        const OutputType type = OutputTypeFor(request.segments.first().path);
        outcome.output = absolute(OutputPathFor(request.acceptedOutputPath, type));
        QStringList sourcePaths;
        for (const ProductionSegment& segment : request.segments)
            sourcePaths.append(segment.path);
        stamps.record(sourcePaths);
        QList<MediaInfo> sources;
        // Also fills sources, one entry per segment in segment order, which the engine is given
        // below so that it need not probe again.
        if (const QString problem = CheckProductionRequest(request, outcome.output, sources);
            !problem.isEmpty())
            return fail(problem);
        const QFileInfo outputInfo(outcome.output);
        // Runs only for a request that passed the checks, and before this run makes its own file
        // in the output folder.
        SweepStaleTemporaries(tempFolder, outputInfo.absolutePath());

        // Made before any cut, so an unwritable output folder is found at once.
        // Joined beside the output and renamed over it only once checked, so a
        // failed join never destroys a file the user chose to replace.
        TempFile joined(outputInfo.absolutePath(),
                        QStringLiteral(".") + outputInfo.completeBaseName() + u'.' +
                            OwnTemporaryTag(),
                        OutputExtension(type),
                        QStringLiteral("Cannot write to the folder %1")
                            .arg(DisplayPath(outputInfo.absolutePath())));

        const std::unique_ptr<CutEngine> engine = CutEngineFor(request.engine);
        // The engine reports through written as it works, so what it recorded before throwing is
        // copied into the outcome here; the rethrow then lets the outer handler add the error
        // message.
        try {
            engine->write(request, sources, joined.path(), observer, stop, written);
        } catch (const std::exception&) {
            outcome.segments = written.segments;
            outcome.plan = written.plan;
            throw;
        }
        outcome.segments = written.segments;
        outcome.plan = written.plan;
        // Tested before the problem, so a run that was stopped and also left a problem text is
        // reported as cancelled, not failed.
        if (written.cancelled)
            return cancelled();
        if (!written.problem.isEmpty())
            return fail(written.problem);
        return finish(joined, written.hasAudio, written.contentsProblem);
    } catch (const std::exception& error) {
        return raised(error);
    }
}

} // namespace korvane
