/*
 * Lays out the dialog from its texts rather than from fixed sizes. The constructor records the
 * design geometry of four widgets before the first fit, and every fit starts again from that
 * record, so it can run any number of times. A language change retranslates the form and then
 * refits it.
 */
#include "app/AboutForm.h"

#include "ui/Dialogs.h"
#include "ui_AboutForm.h"

#include <QEvent>

#include <algorithm>

namespace korvane {

AboutForm::AboutForm(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::frmAbout>()), dialogs_(dialogs) {
    ui_->setupUi(this);
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->Panel1), static_cast<QWidget*>(ui_->Version),
          static_cast<QWidget*>(ui_->lblDescription), static_cast<QWidget*>(ui_->OKButton)})
        designed_.append({w, w->geometry()});
    fitTexts();
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    connect(ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->lblEngine, &LinkLabel::clicked, this, &AboutForm::lblEngineClick);
}

AboutForm::~AboutForm() = default;

void AboutForm::fitTexts() {
    // Without this reset a second fit would measure from the already widened panel, and the box
    // could never shrink again for a shorter language.
    for (const auto& [widget, geometry] : designed_)
        widget->setGeometry(geometry);
    // Labels size to their texts; the box grows when the desktop's font or the
    // language needs more room than the design's 300 x 244.
    int right = ui_->Panel1->width();
    for (QLabel* label : {ui_->ProductName, ui_->Version, ui_->lblNotice, ui_->Label1,
                          static_cast<QLabel*>(ui_->lblEngine)}) {
        label->adjustSize();
        right = std::max(right, label->x() + label->width() + 8);
    }
    ui_->Version->move(
        std::max(ui_->Version->x(), ui_->ProductName->x() + ui_->ProductName->width() + 12),
        ui_->Version->y());
    right = std::max(right, ui_->Version->x() + ui_->Version->width() + 8);
    // Never negative, since right started at the panel's width and only grew.
    const int extra = right - ui_->Panel1->width();
    ui_->Panel1->resize(right, ui_->Panel1->height());
    ui_->lblDescription->resize(ui_->lblDescription->width() + extra,
                                ui_->lblDescription->height());
    ui_->OKButton->resize(std::max(ui_->OKButton->width(), ui_->OKButton->sizeHint().width()),
                          ui_->OKButton->height());
    // The button was appended last to designed_, so the constructor's order matters here.
    const QRect ok = designed_.last().second;
    // Keeps the button centred on its old spot in the wider box: with extra 40 and a button grown
    // by 20, it moves 20 right and 10 back.
    ui_->OKButton->move(ok.x() + extra / 2 - (ui_->OKButton->width() - ok.width()) / 2, ok.y());
    setFixedSize(300 + extra, 244);
}

void AboutForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The new texts must be in place before fitTexts() measures them.
        ui_->retranslateUi(this);
        fitTexts();
    }
}

void AboutForm::lblEngineClick() {
    dialogs_.openAddress(ui_->lblEngine->text());
}

} // namespace korvane
