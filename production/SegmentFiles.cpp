/*
 * Makes each segment into a file of its own by running a one-segment production per segment, in
 * order, and gathers the results into one outcome. Names, sources and targets are checked for the
 * whole set before the first file is made, so that a foreseeable problem leaves nothing half done.
 * While a segment is made, an adapter rewrites its lines and progress to those of the set. A
 * failure, error or cancellation ends the set, and the files already written stay and are listed.
 * Planning follows the same path of names and one-segment requests.
 */
#include "production/SegmentFiles.h"

#include "base/DisplayPath.h"
#include "production/SegmentFileNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

// A production of one segment numbers it 1 of 1 in its lines and problems; in a set it is
// the set's segment index + 1 of count.
QString numberedInSet(QString text, qsizetype index, qsizetype count) {
    // The closing word boundary keeps "Segment 1 of 12" out, and the lookahead below keeps
    // "Segment 12:" out. For index 2 of 5, "Segment 1 of 1" becomes "Segment 3 of 5" and "Segment
    // 1:" becomes "Segment 3:".
    static const QRegularExpression alone(QStringLiteral("\\bSegment 1 of 1\\b"));
    static const QRegularExpression first(QStringLiteral("\\bSegment 1(?=[:,])"));
    const QString number = QString::number(index + 1);
    text.replace(alone, QStringLiteral("Segment %1 of %2").arg(number).arg(count));
    text.replace(first, QStringLiteral("Segment ") + number);
    return text;
}

// The request that makes segment `index` alone into `path`.
ProductionRequest requestForOne(const ProductionRequest& set, qsizetype index,
                                const QString& path) {
    // The other settings are carried over from the set. Clearing the folder leaves a request with
    // a single output path instead of a set of files.
    ProductionRequest one = set;
    one.segments = {set.segments[index]};
    one.acceptedOutputPath = path;
    one.segmentFilesFolder.clear();
    return one;
}

// Passes one segment's production on to the set's observer: its progress as a share of the
// set, and its lines without the ones that open and close a production, which the set
// says once for all.
class OneOfTheSet final : public ProductionObserver {
public:
    OneOfTheSet(ProductionObserver& set, qsizetype index, qsizetype count)
        : set_(set), index_(index), count_(count) {}

    // Produce starts its lines again with the count of its one segment: not the set's.
    void clearLines() override { skipNext_ = true; }
    void addLine(const QString& line) override {
        // Reading the flag also resets it, so one line is dropped per clearLines and the next one
        // passes.
        if (std::exchange(skipNext_, false))
            return;
        // A blank line is held back until it is known what follows. Before an ordinary line it is
        // passed on, several in a row as one; before a closing line it is dropped with it.
        if (line.isEmpty()) {
            pendingBlank_ = true;
            return;
        }
        if (line == kSuccessLine || line == kErrorLine || line == kCancelledLine) {
            pendingBlank_ = false;
            return;
        }
        if (std::exchange(pendingBlank_, false))
            set_.addLine(QString());
        set_.addLine(numberedInSet(line, index_, count_));
    }
    void progress(double fraction) override {
        // Each segment has an equal share whatever its length: half of the second of four is (1 +
        // 0.5) / 4 = 0.375. The clamp keeps a fraction outside 0 to 1 from reaching into a
        // neighbour's share.
        set_.progress((double(index_) + std::clamp(fraction, 0.0, 1.0)) / double(count_));
    }

private:
    // Held by reference, so the set's observer must outlive this object.
    ProductionObserver& set_;
    qsizetype index_;
    qsizetype count_;
    bool skipNext_ = false;
    bool pendingBlank_ = false;
};

// Which files are written, for a set that ended early; a long list is cut short.
QString writtenSummary(const QStringList& written) {
    if (written.isEmpty())
        return QCoreApplication::translate("korvane::SegmentFiles", "还没有写好任何文件。");
    constexpr qsizetype kNamed = 10;
    QStringList names;
    for (qsizetype i = 0; i < std::min(written.size(), kNamed); ++i)
        names.append(fileName(written[i]));
    // With 12 files written, the text says 12 and names the first 10. The names are filled in
    // last, so that a "%1" in a file name is not taken for a place to fill.
    if (written.size() > kNamed)
        return QCoreApplication::translate("korvane::SegmentFiles",
                                           "已写好的 %1 个文件留在文件夹里，前 %2 个是：\n%3")
            .arg(written.size())
            .arg(kNamed)
            .arg(names.join(u'\n'));
    return QCoreApplication::translate("korvane::SegmentFiles",
                                       "已写好的 %1 个文件留在文件夹里：\n%2")
        .arg(written.size())
        .arg(names.join(u'\n'));
}

QString namesList(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths)
        names.append(fileName(path));
    return names.join(QStringLiteral("\n"));
}

// Why the set cannot be made, found before anything is written; empty when it can.
QString setProblem(const ProductionRequest& request, const QStringList& paths) {
    const QFileInfo folder(request.segmentFilesFolder);
    if (!folder.exists())
        return QCoreApplication::translate("korvane::SegmentFiles", "文件夹 %1 不存在。")
            .arg(DisplayPath(request.segmentFilesFolder));
    if (!folder.isDir())
        return QCoreApplication::translate("korvane::SegmentFiles", "%1 不是文件夹。")
            .arg(DisplayPath(request.segmentFilesFolder));
    // These checks hold even when replacing is allowed, since writing would destroy the project or
    // a source. A path is compared with the sources of all segments, not just its own: file 1
    // could otherwise overwrite what segment 3 is still to be cut from.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (QFileInfo(paths[i]).isDir())
            return QCoreApplication::translate(
                       "korvane::SegmentFiles",
                       "第 %1 个片段的文件 %2 是一个文件夹；请换一个文件夹或文件名模板。")
                .arg(i + 1)
                .arg(DisplayPath(paths[i]));
        if (!request.projectPath.isEmpty() && IsSameFile(paths[i], request.projectPath))
            return QCoreApplication::translate(
                       "korvane::SegmentFiles",
                       "第 %1 个片段的文件 %2 就是打开的工程文件；请换一个文件夹或文件名模板。")
                .arg(i + 1)
                .arg(DisplayPath(paths[i]));
        for (qsizetype j = 0; j < request.segments.size(); ++j)
            if (IsSameFile(paths[i], request.segments[j].path))
                return QCoreApplication::translate(
                           "korvane::SegmentFiles",
                           "第 %1 个片段的文件 %2 就是第 %3 个片段的源文件；请换一个文件夹或"
                           "文件名模板。")
                    .arg(QString::number(i + 1), DisplayPath(paths[i]), QString::number(j + 1));
    }
    if (!request.replaceSegmentFiles) {
        if (const QStringList existing = ExistingSegmentFiles(paths); !existing.isEmpty())
            return QCoreApplication::translate(
                       "korvane::SegmentFiles",
                       "文件夹 %1 里已经有这些文件，没有替换它们，也没有写任何文件：\n%2")
                .arg(DisplayPath(request.segmentFilesFolder), namesList(existing));
    }
    return QString();
}

} // namespace

SegmentFilePaths SegmentFilePathsFor(const ProductionRequest& request) {
    SegmentFilePaths result;
    const SegmentFileNames names =
        NameSegmentFiles(request.segmentNameTemplate.isEmpty() ? kDefaultSegmentNameTemplate
                                                               : request.segmentNameTemplate,
                         ProjectNameForFiles(request.projectPath), request.segments);
    // When there is a problem the names are empty, and so are the paths; callers must look at the
    // problem before they take a path.
    result.problem = names.problem;
    const QString folder = QFileInfo(request.segmentFilesFolder).absoluteFilePath();
    for (const QString& name : names.names)
        result.paths.append(QDir(folder).filePath(name));
    return result;
}

QStringList ExistingSegmentFiles(const QStringList& paths) {
    QStringList existing;
    for (const QString& path : paths) {
        // A dangling link is there too: the rename would replace it.
        const QFileInfo info(path);
        // exists() follows a link and is false when its target is gone, so the link itself is
        // asked for as well.
        if (info.exists() || info.isSymLink())
            existing.append(path);
    }
    return existing;
}

ProductionOutcome ProduceSegmentFiles(const ProductionRequest& request,
                                      ProductionObserver& observer, std::stop_token stop) {
    ProductionOutcome outcome;
    // For a set the output is the folder; the files themselves are listed in written.
    outcome.output = QFileInfo(request.segmentFilesFolder).absoluteFilePath();
    const qsizetype count = request.segments.size();

    // Ends the set as failed. The outcome is captured by reference, so what it returns still holds
    // the files, checks and plans gathered up to then.
    const auto fail = [&](const QString& problem) {
        outcome.status = ProductionOutcome::Status::Failed;
        outcome.problem = problem;
        observer.addLine(problem);
        observer.addLine(QString());
        observer.addLine(kErrorLine);
        return outcome;
    };

    observer.clearLines();
    observer.addLine(QCoreApplication::translate("korvane::SegmentFiles",
                                                 "正在把 %1 个片段分别制作成文件，请稍候……")
                         .arg(count));
    observer.progress(0);
    // Must come before the first path is taken below: without segments the list of paths is empty.
    if (count == 0)
        return fail(QCoreApplication::translate("korvane::SegmentFiles", "工程里没有片段。"));

    const SegmentFilePaths files = SegmentFilePathsFor(request);
    if (!files.problem.isEmpty())
        return fail(files.problem);
    try {
        // The whole set's sources, before any is cut: a missing or changed one is found
        // while nothing is written yet.
        QList<MediaInfo> sources;
        ProductionRequest whole = request;
        // The check wants one output path, and the set has several; the first serves for it. The
        // remaining paths are examined by setProblem.
        whole.acceptedOutputPath = files.paths.first();
        if (const QString problem = CheckProductionRequest(whole, files.paths.first(), sources);
            !problem.isEmpty())
            return fail(problem);
    } catch (const std::exception& error) {
        outcome.status = ProductionOutcome::Status::Error;
        outcome.errorMessage = QString::fromStdString(error.what());
        observer.addLine(outcome.errorMessage);
        observer.addLine(QString());
        observer.addLine(kErrorLine);
        return outcome;
    }
    if (const QString problem = setProblem(request, files.paths); !problem.isEmpty())
        return fail(problem);

    for (qsizetype i = 0; i < count; ++i) {
        const QString& path = files.paths[i];
        const QString number = QString::number(i + 1);
        // The four places are later filled in one call, so that a "%1" inside a path or problem
        // text stays as it is.
        const QString failed = QCoreApplication::translate(
            "korvane::SegmentFiles", "第 %1 个片段（共 %2 个）没有制作成文件 %3：%4");
        // Leaves the loop with fewer files written than segments, which is how the end of this
        // function tells a cancelled set.
        if (stop.stop_requested())
            break;
        // One that came since the set was checked is not replaced unasked either.
        if (!request.replaceSegmentFiles && !ExistingSegmentFiles({path}).isEmpty())
            return fail(
                QCoreApplication::translate("korvane::SegmentFiles",
                                            "第 %1 个片段的文件 %2 在制作期间出现了，没有替换它。")
                    .arg(number, DisplayPath(path)) +
                u'\n' + writtenSummary(outcome.written));
        observer.addLine(QCoreApplication::translate("korvane::SegmentFiles", "片段 %1/%2：%3")
                             .arg(i + 1)
                             .arg(count)
                             .arg(fileName(path)));
        // A new adapter per segment, so that no pending blank or skipped line carries over from
        // the one before.
        OneOfTheSet one(observer, i, count);
        const ProductionOutcome made = Produce(requestForOne(request, i, path), one, stop);
        // Checks, plan and duration are taken over before the status is looked at, so those of a
        // segment that failed or was cancelled are in the outcome too. The numbers are set to the
        // place in the set.
        for (SegmentCheck check : made.segments) {
            check.number = int(i + 1);
            outcome.segments.append(check);
        }
        for (SegmentPlan plan : made.plan) {
            plan.number = int(i + 1);
            plan.note = numberedInSet(plan.note, i, count);
            outcome.plan.append(plan);
        }
        outcome.outputDuration += made.outputDuration;
        // Success continues with the next segment, and failure and error return from here. The
        // break for a cancelled one leaves just the switch; the break after it then leaves the
        // loop.
        switch (made.status) {
        case ProductionOutcome::Status::Succeeded:
            outcome.written.append(made.output);
            continue;
        case ProductionOutcome::Status::Cancelled:
            break;
        case ProductionOutcome::Status::Failed:
            return fail(failed.arg(number, QString::number(count), DisplayPath(path),
                                   numberedInSet(made.problem, i, count)) +
                        u'\n' + writtenSummary(outcome.written));
        case ProductionOutcome::Status::Error:
            outcome.status = ProductionOutcome::Status::Error;
            outcome.errorMessage = failed.arg(number, QString::number(count), DisplayPath(path),
                                              numberedInSet(made.errorMessage, i, count)) +
                                   u'\n' + writtenSummary(outcome.written);
            observer.addLine(outcome.errorMessage);
            observer.addLine(QString());
            observer.addLine(kErrorLine);
            return outcome;
        }
        break; // cancelled
    }
    // With 3 of 5 files written the set was cancelled. A stop that comes once the last file is
    // written changes nothing: the counts are equal and the set succeeds.
    if (outcome.written.size() < count) {
        outcome.status = ProductionOutcome::Status::Cancelled;
        observer.addLine(writtenSummary(outcome.written));
        observer.addLine(QString());
        observer.addLine(kCancelledLine);
        return outcome;
    }
    observer.progress(1);
    observer.addLine(QString());
    observer.addLine(
        QCoreApplication::translate("korvane::SegmentFiles", "%1 个文件写好了，在文件夹 %2 里。")
            .arg(count)
            .arg(DisplayPath(outcome.output)));
    observer.addLine(kSuccessLine);
    outcome.status = ProductionOutcome::Status::Succeeded;
    return outcome;
}

// Plans each file as a production of one segment and joins the plans under the set's numbers. The
// folder and the files already in it are not looked at here; ProduceSegmentFiles does that before
// it writes.
ProductionPlan PlanSegmentFiles(const ProductionRequest& request, ProductionEngine engine) {
    ProductionPlan plan;
    const SegmentFilePaths files = SegmentFilePathsFor(request);
    if (!files.problem.isEmpty()) {
        plan.problem = files.problem;
        return plan;
    }
    for (qsizetype i = 0; i < files.paths.size(); ++i) {
        const ProductionPlan one =
            PlanProduction(requestForOne(request, i, files.paths[i]), engine);
        if (!one.problem.isEmpty()) {
            plan.problem =
                QCoreApplication::translate("korvane::SegmentFiles", "第 %1 个片段的文件 %2：%3")
                    .arg(i + 1)
                    .arg(DisplayPath(files.paths[i]),
                         numberedInSet(one.problem, i, files.paths.size()));
            // Drops the plans of the segments before this one, so that a plan with a problem holds
            // no segments.
            plan.segments.clear();
            return plan;
        }
        for (SegmentPlan segment : one.segments) {
            segment.number = int(i + 1);
            // The note was written for a production of one segment and would otherwise still call
            // it segment 1 of 1.
            segment.note = numberedInSet(segment.note, i, files.paths.size());
            plan.segments.append(segment);
        }
    }
    return plan;
}

} // namespace korvane
