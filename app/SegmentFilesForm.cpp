/*
 * Asks for a folder and a file name template and shows the names they would give. The constructor
 * ties both fields to updateExample, which names the stored segments again on each text change,
 * shows either sample names or what is wrong, and enables OK to match. Setting the project or
 * changing the language ends in the same method, so the label and the button follow the current
 * state.
 */
#include "app/SegmentFilesForm.h"

#include "production/SegmentFileNames.h"
#include "ui/Dialogs.h"
#include "ui_SegmentFilesForm.h"

#include <QDir>
#include <QEvent>
#include <QPushButton>

namespace korvane {

SegmentFilesForm::SegmentFilesForm(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::dlgSegmentFiles>()), dialogs_(dialogs) {
    ui_->setupUi(this);
    ui_->edtNames->setText(kDefaultSegmentNameTemplate);
    connect(ui_->btnFolder, &QPushButton::clicked, this, &SegmentFilesForm::btnFolderClick);
    connect(ui_->edtFolder, &QLineEdit::textChanged, this, &SegmentFilesForm::updateExample);
    connect(ui_->edtNames, &QLineEdit::textChanged, this, &SegmentFilesForm::updateExample);
    connect(ui_->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui_->buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The default template was set before the signals were connected, so this first call fills the
    // label and turns OK off while the folder is empty.
    updateExample();
}

SegmentFilesForm::~SegmentFilesForm() = default;

void SegmentFilesForm::setProject(const QString& projectPath,
                                  const QList<ProductionSegment>& segments) {
    projectPath_ = projectPath;
    segments_ = segments;
    updateExample();
}

void SegmentFilesForm::setFolder(const QString& folder) {
    ui_->edtFolder->setText(folder);
}

QString SegmentFilesForm::folder() const {
    // A field holding only spaces counts as no folder; otherwise "/a//b/" is returned as "/a/b".
    const QString typed = ui_->edtFolder->text().trimmed();
    return typed.isEmpty() ? QString() : QDir::cleanPath(typed);
}

QString SegmentFilesForm::nameTemplate() const {
    return ui_->edtNames->text();
}

void SegmentFilesForm::btnFolderClick() {
    // When the dialog returns no value, the typed folder stays as it was.
    if (const std::optional<QString> chosen = dialogs_.runFolderDialog(this, folder()))
        ui_->edtFolder->setText(QDir::toNativeSeparators(*chosen));
}

void SegmentFilesForm::updateExample() {
    const SegmentFileNames names =
        NameSegmentFiles(nameTemplate(), ProjectNameForFiles(projectPath_), segments_);
    // A blank template is reported ahead of any problem the naming itself finds.
    const QString problem =
        nameTemplate().trimmed().isEmpty() ? tr("请填写文件名模板。") : names.problem;
    if (!problem.isEmpty()) {
        ui_->lblExample->setText(problem);
    } else if (names.names.isEmpty()) {
        ui_->lblExample->clear();
    } else if (names.names.size() == 1) {
        ui_->lblExample->setText(tr("文件名：%1").arg(names.names.first()));
    } else if (names.names.size() == 2) {
        ui_->lblExample->setText(tr("文件名：%1、%2").arg(names.names[0], names.names[1]));
    } else {
        // Five names show as the first, the second and the last.
        ui_->lblExample->setText(
            tr("文件名：%1、%2 … %3").arg(names.names[0], names.names[1], names.names.last()));
    }
    const QString chosenFolder = folder();
    const bool folderOk = !chosenFolder.isEmpty() && QDir::isAbsolutePath(chosenFolder);
    // A relative folder such as "videos/out" replaces the sample names with this message, but a
    // naming problem keeps precedence. An empty folder only disables OK, without a message.
    if (problem.isEmpty() && !chosenFolder.isEmpty() && !folderOk)
        ui_->lblExample->setText(tr("请填写文件夹的完整路径，从 / 开始。"));
    ui_->buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty() && folderOk);
}

void SegmentFilesForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui_->retranslateUi(this);
        updateExample();
    }
}

} // namespace korvane
