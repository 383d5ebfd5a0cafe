#pragma once

#include "production/Production.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

namespace Ui {
class dlgSegmentFiles;
}

namespace korvane {

class Dialogs;

// Where each segment goes as a file of its own: the folder and the template of the
// names, with the names it gives shown as they are typed. OK only with a folder and a
// template that names every segment.
class SegmentFilesForm : public QDialog {
    Q_OBJECT
public:
    explicit SegmentFilesForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~SegmentFilesForm() override;

    // The project whose segments are named, before the form is opened.
    void setProject(const QString& projectPath, const QList<ProductionSegment>& segments);
    void setFolder(const QString& folder);

    QString folder() const;
    QString nameTemplate() const;

    Ui::dlgSegmentFiles* ui() const { return ui_.get(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void btnFolderClick();
    void updateExample();

    std::unique_ptr<Ui::dlgSegmentFiles> ui_;
    Dialogs& dialogs_;
    QString projectPath_;
    QList<ProductionSegment> segments_;
};

} // namespace korvane
