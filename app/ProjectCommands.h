#pragma once

#include "project/ProjectModel.h"

#include <QUndoCommand>
#include <QUndoStack>

namespace korvane {

// One undoable change of one list of the project. Knows whether it touches the
// segment list, which a running production locks.
class ProjectEdit : public QUndoCommand {
public:
    ProjectEdit(bool touchesSegments, const QString& text, QUndoCommand* parent)
        : QUndoCommand(text, parent), touchesSegments_(touchesSegments) {}
    bool touchesSegments() const { return touchesSegments_; }

private:
    bool touchesSegments_;
};

// Whether the command, or one of the commands a macro holds, changes the segment list.
bool TouchesSegments(const QUndoCommand* command);

// Rows put in at a position; undone by taking them out again.
template <class Row> class InsertRows final : public ProjectEdit {
public:
    InsertRows(RowTable<Row>& table, int index, QList<Row> rows, const QString& text,
               QUndoCommand* parent = nullptr)
        : ProjectEdit(std::is_same_v<Row, SegmentRow>, text, parent), table_(table), index_(index),
          rows_(std::move(rows)) {}
    void redo() override { table_.insert(index_, rows_); }
    void undo() override { table_.remove(index_, int(rows_.size())); }

private:
    RowTable<Row>& table_;
    int index_;
    QList<Row> rows_;
};

// Rows taken out from a position (delete, clear); undone by putting the same rows back.
template <class Row> class RemoveRows final : public ProjectEdit {
public:
    RemoveRows(RowTable<Row>& table, int index, int count, const QString& text,
               QUndoCommand* parent = nullptr)
        : ProjectEdit(std::is_same_v<Row, SegmentRow>, text, parent), table_(table), index_(index),
          rows_(table.rows().mid(index, count)) {}
    void redo() override { table_.remove(index_, int(rows_.size())); }
    void undo() override { table_.insert(index_, rows_); }

private:
    RowTable<Row>& table_;
    int index_;
    QList<Row> rows_;
};

// Two rows change places (a drag within a list); its own inverse.
template <class Row> class ExchangeRows final : public ProjectEdit {
public:
    ExchangeRows(RowTable<Row>& table, int a, int b, const QString& text,
                 QUndoCommand* parent = nullptr)
        : ProjectEdit(std::is_same_v<Row, SegmentRow>, text, parent), table_(table), a_(a), b_(b) {}
    void redo() override { table_.exchange(a_, b_); }
    void undo() override { table_.exchange(a_, b_); }

private:
    RowTable<Row>& table_;
    int a_, b_;
};

// Rows of both lists given other files (a moved file located anew); undone by
// giving them back their old ones.
class RelinkRows final : public ProjectEdit {
public:
    template <class Row> struct Change {
        int index;
        Row before, after;
    };
    RelinkRows(PlaylistTable& playlist, QList<Change<PlaylistRow>> playlistChanges,
               SegmentTable& segments, QList<Change<SegmentRow>> segmentChanges,
               const QString& text, QUndoCommand* parent = nullptr)
        : ProjectEdit(!segmentChanges.isEmpty(), text, parent), playlist_(playlist),
          segments_(segments), playlistChanges_(std::move(playlistChanges)),
          segmentChanges_(std::move(segmentChanges)) {}
    void redo() override {
        for (const auto& change : playlistChanges_)
            playlist_.replace(change.index, change.after);
        for (const auto& change : segmentChanges_)
            segments_.replace(change.index, change.after);
    }
    void undo() override {
        for (const auto& change : playlistChanges_)
            playlist_.replace(change.index, change.before);
        for (const auto& change : segmentChanges_)
            segments_.replace(change.index, change.before);
    }

private:
    PlaylistTable& playlist_;
    SegmentTable& segments_;
    QList<Change<PlaylistRow>> playlistChanges_;
    QList<Change<SegmentRow>> segmentChanges_;
};

// A segment given another name (edited in its row); undone by giving it back the old one.
class RenameSegment final : public ProjectEdit {
public:
    RenameSegment(SegmentTable& segments, int index, const QString& name,
                  QUndoCommand* parent = nullptr)
        : ProjectEdit(true, QStringLiteral("rename segment"), parent), segments_(segments),
          index_(index), before_(segments.at(index).name), after_(name) {}
    void redo() override { setName(after_); }
    void undo() override { setName(before_); }

private:
    void setName(const QString& name) {
        SegmentRow row = segments_.at(index_);
        row.name = name;
        segments_.replace(index_, row);
    }
    SegmentTable& segments_;
    int index_;
    QString before_, after_;
};

// A run of edits that undo takes back as one, such as the files of one Add
// command; the macro begins with the first edit, so a run that changes nothing
// leaves no step in the history.
class EditRun {
public:
    EditRun(QUndoStack& stack, const QString& text) : stack_(stack), text_(text) {}
    ~EditRun() {
        if (begun_)
            stack_.endMacro();
    }
    EditRun(const EditRun&) = delete;
    EditRun& operator=(const EditRun&) = delete;
    void push(QUndoCommand* command) {
        if (!begun_) {
            stack_.beginMacro(text_);
            begun_ = true;
        }
        stack_.push(command);
    }

private:
    QUndoStack& stack_;
    QString text_;
    bool begun_ = false;
};

} // namespace korvane
