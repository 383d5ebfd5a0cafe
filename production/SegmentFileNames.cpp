/*
 * Turns a name template into one file name per segment. The template's placeholders are checked
 * first, then filled in for each segment; the result is cleaned and shortened, gets its extension,
 * and is compared with the names given before it. The first problem ends the work and leaves no
 * names, so a caller gets either a full list or a problem.
 */
#include "production/SegmentFileNames.h"

#include "base/FileNames.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace korvane {

namespace {

// Room left in a name of 255 bytes for ".<stem>.<tag><pid>-XXXXXX<extension>", the
// temporary file the output is written to before it is renamed.
constexpr qsizetype kMaxStemBytes = 200;

bool isRefused(QChar c) {
    return c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
           c == u'<' || c == u'>' || c == u'|' || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// The width follows the count, so that names sort in segment order: number 7 is "07" of 12 and
// "007" of 120.
QString numberText(qsizetype number, qsizetype count) {
    const int digits = std::max<int>(2, int(QString::number(count).size()));
    return QStringLiteral("%1").arg(number, digits, 10, QLatin1Char('0'));
}

} // namespace

QString ProjectNameForFiles(const QString& projectPath) {
    if (projectPath.isEmpty())
        return QStringLiteral("Untitled");
    // Just the last suffix goes: "trip.day1.xyz" gives "trip.day1".
    return QFileInfo(projectPath).completeBaseName();
}

QString SafeFileNameStem(const QString& stem) {
    QString safe = stem;
    for (QChar& c : safe) {
        if (isRefused(c))
            c = u'_';
    }
    // Replacing comes before trimming, and '_' is not trimmed: "..a/b. " becomes "a_b", while
    // "..." becomes empty.
    qsizetype begin = 0;
    qsizetype end = safe.size();
    while (begin < end && (safe[begin] == u' ' || safe[begin] == u'.'))
        ++begin;
    while (end > begin && (safe[end - 1] == u' ' || safe[end - 1] == u'.'))
        --end;
    safe = safe.mid(begin, end - begin);
    // Shortened by whole characters, never inside a surrogate pair.
    while (EncodeFileName(safe).size() > kMaxStemBytes) {
        // The size is counted in encoded bytes, not characters: in UTF-8, 70 Chinese characters
        // take 210 bytes and are cut to 66, which take 198.
        safe.chop(1);
        if (!safe.isEmpty() && safe.back().isHighSurrogate())
            safe.chop(1);
    }
    // The cut can leave a space or dot at the end that was inside the name before.
    while (!safe.isEmpty() && (safe.back() == u' ' || safe.back() == u'.'))
        safe.chop(1);
    return safe;
}

SegmentFileNames NameSegmentFiles(const QString& nameTemplate, const QString& projectName,
                                  const QList<ProductionSegment>& segments) {
    SegmentFileNames result;
    static const QRegularExpression placeholder(QStringLiteral("\\{([^{}]*)\\}"));
    // This check lets the last branch of the filling loop below take whatever is neither project
    // nor nn as source. It also refuses an empty {}, and runs even when there are no segments.
    for (auto match = placeholder.globalMatch(nameTemplate); match.hasNext();) {
        const QString name = match.next().captured(1);
        if (name != QLatin1String("project") && name != QLatin1String("nn") &&
            name != QLatin1String("source")) {
            result.problem = QCoreApplication::translate(
                                 "korvane::SegmentFiles",
                                 "文件名模板里的 {%1} 不认识；可以用的是 {project}（工程名）、"
                                 "{nn}（片段编号）和 {source}（片段的源文件名）。")
                                 .arg(name);
            return result;
        }
    }
    QHash<QString, qsizetype> taken; // case-folded name -> segment index
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const ProductionSegment& segment = segments[i];
        // In one pass, so a project named "{nn}" stays that name.
        QString stem;
        qsizetype from = 0;
        for (auto match = placeholder.globalMatch(nameTemplate); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            stem += nameTemplate.mid(from, found.capturedStart() - from);
            const QString name = found.captured(1);
            if (name == QLatin1String("project"))
                stem += projectName;
            else if (name == QLatin1String("nn"))
                stem += numberText(i + 1, segments.size());
            else
                stem += QFileInfo(segment.path).completeBaseName();
            from = found.capturedEnd();
        }
        // Cleaned after filling in, so that a '/' that came with the project's name is replaced
        // too.
        stem = SafeFileNameStem(stem + nameTemplate.mid(from));
        if (stem.isEmpty()) {
            result.problem =
                QCoreApplication::translate("korvane::SegmentFiles",
                                            "文件名模板“%1”给第 %2 个片段的文件名是空的。")
                    .arg(nameTemplate, QString::number(i + 1));
            result.names.clear();
            return result;
        }
        // Added after the shortening, so the extension is not cut. It takes part in the
        // comparison: equal stems with different extensions do not clash.
        const QString name = stem + OutputExtension(OutputTypeFor(segment.path));
        // Compared without letter case: on a FAT stick the second would replace the first.
        const QString key = name.toCaseFolded();
        if (const auto other = taken.constFind(key); other != taken.cend()) {
            result.problem =
                QCoreApplication::translate(
                    "korvane::SegmentFiles",
                    "文件名模板“%1”给第 %2 个和第 %3 个片段同一个文件名 %4；"
                    "请在模板里加上 {nn}。")
                    .arg(nameTemplate, QString::number(*other + 1), QString::number(i + 1), name);
            result.names.clear();
            return result;
        }
        taken.insert(key, i);
        result.names.append(name);
    }
    return result;
}

} // namespace korvane
