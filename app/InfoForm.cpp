#include "app/InfoForm.h"

#include "ui_InfoForm.h"

#include <QEvent>
#include <QFont>
#include <QStyle>

namespace korvane {

InfoForm::InfoForm(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::dlgInfo>()) {
    ui_->setupUi(this);
    setFixedSize(217, 119);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    QFont labelFont = ui_->lblInfo->font();
    labelFont.setPixelSize(13);
    ui_->lblInfo->setFont(labelFont);
    ui_->pb->setMinimum(0);
    ui_->CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &InfoForm::CancelBtnClick);
}

InfoForm::~InfoForm() = default;

void InfoForm::CancelBtnClick() {
    hide();
}

void InfoForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The language is chosen in a menu that this modal box keeps out of reach while it
    // shows a run's progress, so the form's own texts are all there is to change.
    if (event->type() == QEvent::LanguageChange)
        ui_->retranslateUi(this);
}

// Esc: the same as Cancel.
void InfoForm::reject() {
    hide();
}

void InfoForm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    emit hidden();
}

} // namespace korvane
