#pragma once

#include "project/Rows.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

namespace korvane {

// Column 0 of a row carries its image index under this role.
inline constexpr int kImageIndexRole = Qt::UserRole;
// The segment list's columns: file, start, duration, source length, then the name.
inline constexpr int kSegmentNameColumn = 4;

// What the two row tables have in common, so views can be bound to either.
class RowTableBase : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

signals:
    // Rows a and b changed places; their dataChanged has been sent just before.
    // The preview's file box follows this, so that the file shown stays selected.
    void rowsExchanged(int a, int b);
    // A row was replaced by another (a file located anew); its dataChanged has been sent.
    void rowReplaced(int row);
};

// One list of the project as typed rows. Time codes keep the texts the file
// and the lists show beside their times, so a project read and saved again is
// the same bytes.
template <class Row> class RowTable final : public RowTableBase {
public:
    explicit RowTable(QObject* parent = nullptr) : RowTableBase(parent) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const QList<Row>& rows() const { return rows_; }
    const Row& at(int row) const { return rows_.at(row); }
    int size() const { return int(rows_.size()); }
    bool isEmpty() const { return rows_.isEmpty(); }

    void append(const Row& row) { insert(size(), {row}); }
    void insert(int index, const QList<Row>& rows);
    void remove(int index, int count);
    void exchange(int a, int b);
    void replace(int index, const Row& row);
    void clear() { remove(0, size()); }

private:
    QList<Row> rows_;
};

using PlaylistTable = RowTable<PlaylistRow>;
using SegmentTable = RowTable<SegmentRow>;

// Why a file cannot join the segment list.
enum class JoinProblem { None, DifferentTypes };
QString JoinProblemText(JoinProblem problem);

// The open project: the playlist, the segment list and the project path. Every
// change of the project goes through here; the windows only show it.
class ProjectModel : public QObject {
    Q_OBJECT
public:
    explicit ProjectModel(QObject* parent = nullptr);

    PlaylistTable& playlist() { return playlist_; }
    SegmentTable& segments() { return segments_; }
    const PlaylistTable& playlist() const { return playlist_; }
    const SegmentTable& segments() const { return segments_; }

    // Both lists emptied; the project path stays.
    void clear();

    QString projectPath() const { return projectPath_; }
    void setProjectPath(const QString& path);

    // Segments are joined without re-encoding, so all of them need the first one's
    // file type (its extension, letter case counted).
    JoinProblem joinProblem(const QString& path) const;
    // Whether a playlist row holds the path, letter case ignored.
    bool hasPlaylistPath(const QString& path) const;

    // Sum of the segment durations, exact to the millisecond.
    FileTime totalDuration() const;
    QString segmentCountText() const;
    QString totalDurationText() const;

signals:
    void projectPathChanged(const QString& path);

private:
    PlaylistTable playlist_;
    SegmentTable segments_;
    QString projectPath_;
};

} // namespace korvane
