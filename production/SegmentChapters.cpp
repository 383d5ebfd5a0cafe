/*
 * Decides whether an output can hold a chapter for each segment, and makes the titles of those
 * chapters. The engine is judged before the type, so for an engine other than the built-in one the
 * answer does not depend on the type. Nothing here keeps state.
 */
#include "production/SegmentChapters.h"

#include "production/Production.h"

#include <QCoreApplication>

namespace korvane {

QString SegmentChaptersProblem(ProductionEngine engine, OutputType type) {
    if (engine != ProductionEngine::Builtin)
        return QCoreApplication::translate(
            "korvane::SegmentChapters",
            "只有内置引擎能为每个片段写入章节；MEncoder 引擎不写章节。");
    switch (type) {
    case OutputType::Mp4:
    case OutputType::Mov:
    case OutputType::Matroska:
    case OutputType::WebM:
        return QString();
    case OutputType::Avi:
        return QCoreApplication::translate("korvane::SegmentChapters",
                                           "AVI 文件没有章节，所以不能为每个片段写入章节。");
    case OutputType::Mpeg1:
        return QCoreApplication::translate("korvane::SegmentChapters",
                                           "MPEG 节目流文件没有章节，所以不能为每个片段写入章节。");
    case OutputType::MpegTs:
    case OutputType::M2ts:
        return QCoreApplication::translate("korvane::SegmentChapters",
                                           "MPEG-TS 文件没有章节，所以不能为每个片段写入章节。");
    }
    // Reached by a value that no case names; it gives the same empty answer as a type that can
    // hold chapters.
    return QString();
}

QString SegmentChapterTitle(int number, const QString& name) {
    // Trimming serves the test alone: a name such as " Intro " is returned with its spaces.
    if (!name.trimmed().isEmpty())
        return name;
    return QCoreApplication::translate("korvane::SegmentChapters", "第 %1 部分").arg(number);
}

QStringList SegmentChapterTitles(const QStringList& names) {
    QStringList titles;
    for (qsizetype i = 0; i < names.size(); ++i)
        titles.append(SegmentChapterTitle(int(i) + 1, names[i]));
    return titles;
}

} // namespace korvane
