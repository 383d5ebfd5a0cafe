#include "app/InfoForm.h"

#include "ui_InfoForm.h"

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

// Esc: the same as Cancel.
void InfoForm::reject() {
    hide();
}

void InfoForm::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    emit hidden();
}

} // namespace korvane
