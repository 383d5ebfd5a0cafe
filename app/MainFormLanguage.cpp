// The main window in the interface's language: the language menu, and the texts set in
// code again after a change of language.

#include "app/LanguageChoice.h"
#include "app/MainForm.h"
#include "app/SegmentPlanTips.h"
#include "preview/PrevForm.h"
#include "ui/RowListView.h"
#include "ui_MainForm.h"

#include <algorithm>

namespace korvane {

void MainForm::setLanguageChoice(InterfaceLanguage* language) {
    AddLanguageMenu(ui_->mnuHelp, *language,
                    [this](const QString& message) { dialogs_.showError(this, message); });
}

void MainForm::setDialogFilters() {
    dlgOpen_.filters = {{tr("支持的文件格式(*.avi, *.mpg)"), QStringLiteral("*.avi;*.mpg")},
                        {QStringLiteral("Avi Files (*.avi)"), QStringLiteral("*.avi")},
                        {QStringLiteral("MPEG-1 Files (*.mpg)"), QStringLiteral("*.mpg")}};
    dlgSave_.filters = {{tr("AVI 文件 (*.avi)"), QStringLiteral("*.avi")},
                        {QStringLiteral("MPEG-1 Files (*.mpg)"), QStringLiteral("*.mpg")}};
}

void MainForm::fitTexts() {
    for (QLabel* label : {ui_->Label1, ui_->lblSegments, ui_->Label2})
        label->adjustSize();
    // Nothing lies right of the button; it grows into the free room.
    QPushButton* add = ui_->btnAddFiles;
    add->resize(std::max(add->width(), add->sizeHint().width()), add->height());
}

void MainForm::retranslate() {
    ui_->retranslateUi(this);
    // The form's own title and totals are placeholders that the code replaces.
    updateCaption();
    if (undoAction_) {
        undoAction_->setText(tr("撤销"));
        redoAction_->setText(tr("重做"));
    }
    UpdateTotals();
    updateCheckSeamsAction();
    setDialogFilters();
    if (btnShowOutputFolder_)
        setOutputLinkTexts();
    fitTexts();
    if (segmentTips_)
        segmentTips_->retranslate();
    updateSegmentChaptersChoice();
}

} // namespace korvane
