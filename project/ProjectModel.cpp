/*
 * Keeps the playlist and the segment list as typed rows and reports changes to them through Qt's
 * model signals. Edits end in insert, remove, exchange or replace, which settle the indexes before
 * touching a row. Display text is built from the rows on request, and the model's join check, path
 * search and totals read the same rows anew on each call, so there is no cached result to refresh
 * after an edit.
 */
#include "project/ProjectModel.h"

#include "project/TimeCode.h"

#include <algorithm>
#include <type_traits>

namespace korvane {

namespace {

QStringList cells(const PlaylistRow& row) {
    return {row.path, row.resolution, row.length.text()};
}
// The order here is the column order: the name must stay at kSegmentNameColumn. The image index
// has no column and travels through kImageIndexRole instead.
QStringList cells(const SegmentRow& row) {
    return {row.path, row.start.text(), row.duration.text(), row.sourceLength, row.name};
}
int imageIndexOf(const PlaylistRow&) {
    return 0;
}
int imageIndexOf(const SegmentRow& row) {
    return row.imageIndex;
}
// Must equal the length of the matching cells() list, because data() checks a column against this
// number alone before indexing that list.
template <class Row> constexpr int kColumns = std::is_same_v<Row, PlaylistRow> ? 3 : 5;

} // namespace

template <class Row> int RowTable<Row>::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(rows_.size());
}

template <class Row> int RowTable<Row>::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns<Row>;
}

template <class Row> QVariant RowTable<Row>::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= kColumns<Row>)
        return {};
    const Row& row = rows_[index.row()];
    if (role == Qt::DisplayRole)
        return cells(row)[index.column()];
    if (role == kImageIndexRole && index.column() == 0)
        return imageIndexOf(row);
    return {};
}

template <class Row> void RowTable<Row>::insert(int index, const QList<Row>& rows) {
    if (rows.isEmpty())
        return;
    index = std::clamp(index, 0, size());
    // Qt takes the last row inclusively: three rows put in at 2 are announced as 2 to 4. An empty
    // list would give a last row before the first, hence the early return.
    beginInsertRows(QModelIndex(), index, index + int(rows.size()) - 1);
    for (qsizetype i = 0; i < rows.size(); ++i)
        rows_.insert(index + i, rows[i]);
    endInsertRows();
}

template <class Row> void RowTable<Row>::remove(int index, int count) {
    // A range that doesn't fit is refused whole, not trimmed. Clearing an empty table also ends
    // here, without signals.
    if (index < 0 || count <= 0 || index + count > size())
        return;
    beginRemoveRows(QModelIndex(), index, index + count - 1);
    rows_.remove(index, count);
    endRemoveRows();
}

template <class Row> void RowTable<Row>::exchange(int a, int b) {
    if (a == b || a < 0 || b < 0 || a >= size() || b >= size())
        return;
    rows_.swapItemsAt(a, b);
    for (int row : {a, b})
        emit dataChanged(index(row, 0), index(row, kColumns<Row> - 1));
    emit rowsExchanged(a, b);
}

template <class Row> void RowTable<Row>::replace(int index, const Row& row) {
    if (index < 0 || index >= size())
        return;
    rows_[index] = row;
    // The parameter hides the index() method, so this-> is needed.
    emit dataChanged(this->index(index, 0), this->index(index, kColumns<Row> - 1));
    emit rowReplaced(index);
}

// The member templates are defined in this source file, so another row type needs its own line
// here to link.
template class RowTable<PlaylistRow>;
template class RowTable<SegmentRow>;

QString JoinProblemText(JoinProblem problem) {
    switch (problem) {
    case JoinProblem::DifferentTypes:
        return QStringLiteral("Can't join files of different types.");
    case JoinProblem::None:
        break;
    }
    return QString();
}

ProjectModel::ProjectModel(QObject* parent) : QObject(parent) {}

void ProjectModel::clear() {
    playlist_.clear();
    segments_.clear();
}

void ProjectModel::setProjectPath(const QString& path) {
    projectPath_ = path;
    emit projectPathChanged(path);
}

JoinProblem ProjectModel::joinProblem(const QString& path) const {
    // Row 0 alone sets the type; an empty list accepts any file.
    if (!segments_.isEmpty() && FileExtension(path) != FileExtension(segments_.at(0).path))
        return JoinProblem::DifferentTypes;
    return JoinProblem::None;
}

bool ProjectModel::hasPlaylistPath(const QString& path) const {
    for (const PlaylistRow& row : playlist_.rows())
        if (row.path.compare(path, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

FileTime ProjectModel::totalDuration() const {
    // Held within FileTime's range, so that thousands of absurd durations from
    // an edited file cannot overflow the sum.
    const FileTime limit = FileTime::fromSeconds(FileTime::kMaxSeconds);
    FileTime sum;
    // Clamping at each step makes the result depend on order near the limit: at the limit, adding
    // 5 s changes nothing, and a following -5 s gives the limit less 5 s.
    for (const SegmentRow& row : segments_.rows())
        sum = std::clamp(sum + row.duration.time(), FileTime() - limit, limit);
    return sum;
}

QString ProjectModel::segmentCountText() const {
    return SegmentCountText(segments_.size());
}

QString ProjectModel::totalDurationText() const {
    return TotalDurationText(totalDuration());
}

} // namespace korvane
