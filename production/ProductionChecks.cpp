// The checks made before production runs anything.
#include "production/Production.h"

#include "production/CutEngine.h"

#include "base/DisplayPath.h"
#include "base/FileNames.h"
#include "media/MediaProbe.h"
#include "project/LocaleSeparators.h"
#include "project/Rows.h"
#include "project/TimeCode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <optional>

#include <sys/stat.h>

namespace korvane {

namespace {

// An inode number is unique only within its device, so both have to match.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Follows symbolic links: a link to a file is that file.
std::optional<FileIdentity> identityOf(const QString& path) {
    // An empty path and any failing stat() give no identity, which makes IsSameFile fall back to
    // comparing paths.
    struct stat status {};
    if (path.isEmpty() || ::stat(EncodeFileName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// Works on the text alone: "/a/./b/../c" becomes "/a/c", and symbolic links are not resolved.
QString normalised(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Turns the index from 0 into a number from 1, so index 0 of 3 reads "Segment 1 of 3". The path is
// filled in last, so a "%1" inside a file name is not taken for a placeholder.
QString segmentName(qsizetype index, qsizetype count, const QString& path) {
    return QStringLiteral("Segment %1 of %2, %3").arg(index + 1).arg(count).arg(DisplayPath(path));
}

QString seconds(double value) {
    return QString::number(value, 'f', 2);
}

// Takes the accepted text as well as the final path because the final one hides some mistakes:
// with a Matroska source "/v/" has already become "/v/.mkv", and only the accepted text still
// shows the trailing slash.
QString outputProblem(const QString& accepted, const QString& output) {
    if (accepted.isEmpty())
        return QStringLiteral("No output file was given.");
    if (accepted.endsWith(u'/') || QFileInfo(output).isDir())
        return QStringLiteral("The output %1 is a folder; choose a file name.")
            .arg(DisplayPath(output));
    const QFileInfo folder(QFileInfo(output).absolutePath());
    if (!folder.exists())
        return QStringLiteral("The output file's folder %1 does not exist.")
            .arg(DisplayPath(folder.filePath()));
    if (!folder.isDir())
        return QStringLiteral("The output file's folder %1 is not a folder.")
            .arg(DisplayPath(folder.filePath()));
    return QString();
}

// The source lengths kept in segment rows are decimal texts that differ from
// the file's length by rounding alone.
constexpr double kLengthSlack = 0.05;

} // namespace

// An output that does not exist yet has no identity, so it is compared with the sources by path.
bool IsSameFile(const QString& first, const QString& second) {
    const auto a = identityOf(first);
    const auto b = identityOf(second);
    if (a && b)
        return *a == *b;
    return normalised(first) == normalised(second);
}

// Goes from cheap to costly: paths first, then the presence and type of every source, and only
// then probing. It stops at the first problem, so sources is complete only when the returned text
// is empty.
QString CheckProductionRequest(const ProductionRequest& request, const QString& outputPath,
                               QList<MediaInfo>& sources) {
    sources.clear();
    if (QString problem = outputProblem(request.acceptedOutputPath, outputPath); !problem.isEmpty())
        return problem;

    const QList<ProductionSegment>& segments = request.segments;
    const qsizetype count = segments.size();
    const QString shownOutput = DisplayPath(outputPath);
    if (!request.projectPath.isEmpty() && IsSameFile(outputPath, request.projectPath))
        return QStringLiteral("The output file %1 is the open project file %2; choose another "
                              "output file.")
            .arg(shownOutput, DisplayPath(request.projectPath));
    for (qsizetype i = 0; i < count; ++i)
        if (IsSameFile(outputPath, segments[i].path))
            return QStringLiteral("The output file %1 is the source of segment %2 of %3, %4; "
                                  "choose another output file.")
                .arg(shownOutput)
                .arg(i + 1)
                .arg(count)
                .arg(DisplayPath(segments[i].path));

    // Compares extensions, not containers: ".mpg" with ".mpeg" is refused here although
    // OutputTypeFor gives MPEG-1 for both. Letter case is ignored.
    const QString firstType = FileExtension(segments.first().path).toLower();
    for (qsizetype i = 0; i < count; ++i) {
        const ProductionSegment& segment = segments[i];
        const QFileInfo info(segment.path);
        if (!info.exists())
            return segmentName(i, count, segment.path) +
                   QStringLiteral(": the source file is missing.");
        if (!info.isFile())
            return segmentName(i, count, segment.path) +
                   QStringLiteral(": the source is not a file.");
        if (FileExtension(segment.path).toLower() != firstType)
            return QStringLiteral("Can't join files of different types. ") +
                   segmentName(i, count, segment.path) +
                   QStringLiteral(" is not of the type of segment 1 (%1).")
                       .arg(firstType.isEmpty() ? QStringLiteral("no extension") : firstType);
    }

    // Used here only to ask whether the engine refuses a source; Produce makes its own engine for
    // the writing.
    const std::unique_ptr<CutEngine> engine = CutEngineFor(request.engine);
    QHash<QString, ProbeResult> probed; // a file cut several times is read once
    for (qsizetype i = 0; i < count; ++i) {
        const ProductionSegment& segment = segments[i];
        const double start = segment.start.seconds();
        auto known = probed.constFind(segment.path);
        if (known == probed.cend())
            known = probed.insert(segment.path, ProbeFile(segment.path));
        // The reference points into the hash and stays valid for this pass, because the next
        // insertion comes in a later one.
        const ProbeResult& source = *known;
        if (!source.ok())
            return segmentName(i, count, segment.path) +
                   QStringLiteral(": the source cannot be read (%1).").arg(source.error);
        // Appended for each segment, also when the probe came from the hash, so entry i belongs to
        // segment i.
        sources.append(*source.info);
        // Judges what the probe found in the file, so a misleading extension does not get past it.
        if (const QString refusal = engine->refusal(*source.info); !refusal.isEmpty())
            return segmentName(i, count, segment.path) + QStringLiteral(": ") + refusal;
        const double length = source.info->duration;
        if (length <= 0)
            continue; // a length the file does not tell cannot be compared
        if (!segment.sourceLength.isEmpty()) {
            // A length that cannot be read was never used before; it stops nothing.
            try {
                // The text was written in the user's locale, so the decimal sign has to come from
                // there too.
                const double recorded =
                    ParseDecimalNumber(segment.sourceLength, CurrentSeparators().decimal);
                // Only a source that became shorter is refused. With 60.00 s recorded, 59.97 s
                // passes (0.03 short) and 59.90 s does not (0.10 short); a longer file passes.
                if (recorded - length > kLengthSlack)
                    return segmentName(i, count, segment.path) +
                           QStringLiteral(": the source is now %1 s long, but was %2 s long "
                                          "when the segment was added.")
                               .arg(seconds(length), seconds(recorded));
            } catch (const ConversionError&) {
            }
        }
        // A start exactly at the end is refused too, since nothing is left to cut: in a 60 s
        // source 59.9 s passes and 60 s does not.
        if (start >= length)
            return segmentName(i, count, segment.path) +
                   QStringLiteral(": the source ends at %1 s, before the segment's start at "
                                  "%2 s.")
                       .arg(seconds(length), seconds(start));
    }
    return QString();
}

} // namespace korvane
