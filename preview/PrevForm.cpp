#include "PrevForm.h"

#include "Anchors.h"
#include "ui_PrevForm.h"

#include <QCloseEvent>
#include <QSignalBlocker>

namespace korvane {

PrevForm::PrevForm(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::frmPrev>()) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("frmPrev"));
    // No close button: the window stays for the program's whole run.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::CustomizeWindowHint);
    resize(408, 559);
    move(585, 115);
    setMinimumSize(408, 172);

    auto* top = new Anchors(ui_->Panel1, QSize(408, 41));
    top->add(ui_->cboFiles, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    auto* picture = new Anchors(ui_->pnlPlr, QSize(408, 400));
    picture->add(ui_->lblPosition, Qt::TopEdge | Qt::RightEdge);

    ui_->cboFiles->addItem(QString());
    ui_->lblPosition->clear();
}

PrevForm::~PrevForm() = default;

void PrevForm::closeEvent(QCloseEvent* event) { event->ignore(); }

void PrevForm::ResetPreview() {
    ui_->lblPosition->clear();
    ui_->pnlPrev->setEnabled(false);
}

void PrevForm::appendFileEntry(const QString& path) { ui_->cboFiles->addItem(path); }

void PrevForm::removeFileEntry(int index) {
    if (index <= 0 || index >= ui_->cboFiles->count())
        return;
    const bool shown = ui_->cboFiles->currentIndex() == index;
    ui_->cboFiles->removeItem(index);
    if (shown) {
        ui_->cboFiles->setCurrentIndex(0);
        ResetPreview();
    }
}

void PrevForm::exchangeFileEntries(int a, int b) {
    const int count = ui_->cboFiles->count();
    if (a <= 0 || b <= 0 || a >= count || b >= count || a == b)
        return;
    const QString first = ui_->cboFiles->itemText(a);
    ui_->cboFiles->setItemText(a, ui_->cboFiles->itemText(b));
    ui_->cboFiles->setItemText(b, first);
    // The shown file keeps being the selected entry.
    const int shown = ui_->cboFiles->currentIndex();
    if (shown == a || shown == b) {
        const QSignalBlocker blocker(ui_->cboFiles);
        ui_->cboFiles->setCurrentIndex(shown == a ? b : a);
    }
}

QStringList PrevForm::fileEntries() const {
    QStringList entries;
    for (int i = 0; i < ui_->cboFiles->count(); ++i)
        entries.append(ui_->cboFiles->itemText(i));
    return entries;
}

} // namespace korvane
