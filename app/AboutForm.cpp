#include "AboutForm.h"

#include "Dialogs.h"
#include "ui_AboutForm.h"

namespace korvane {

AboutForm::AboutForm(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::frmAbout>()), dialogs_(dialogs) {
    ui_->setupUi(this);
    setFixedSize(300, 244);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    connect(ui_->OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui_->lblHomepage, &LinkLabel::clicked, this, &AboutForm::lblHomepageClick);
    connect(ui_->lblEngine, &LinkLabel::clicked, this, &AboutForm::lblEngineClick);
}

AboutForm::~AboutForm() = default;

void AboutForm::lblHomepageClick() {
    dialogs_.openAddress(ui_->lblHomepage->text());
}

void AboutForm::lblEngineClick() {
    dialogs_.openAddress(ui_->lblEngine->text());
}

} // namespace korvane
