// The preview in the interface's language: the texts set in code again after a change of
// language, and room for captions that have grown.

#include "preview/PrevForm.h"

#include "ui/Anchors.h"
#include "ui_PrevForm.h"

#include <QEvent>
#include <QLayout>

#include <algorithm>

namespace korvane {

void PrevForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

void PrevForm::fitFileLabel() {
    // The design: a label 29 wide at 7, the box from 41 to the panel's right edge.
    QLabel* label = ui_->Label1;
    label->resize(std::max(29, label->sizeHint().width()), label->height());
    const int left = std::max(41, label->geometry().right() + 1 + 5);
    if (left == ui_->cboFiles->x())
        return;
    for (QObject* child : ui_->Panel1->children()) {
        if (auto* anchors = dynamic_cast<Anchors*>(child)) {
            anchors->setLeft(ui_->cboFiles, left);
            return;
        }
    }
    const QRect box = ui_->cboFiles->geometry();
    ui_->cboFiles->setGeometry(left, box.y(), box.right() + 1 - left, box.height());
}

void PrevForm::retranslate() {
    ui_->retranslateUi(this);
    dlgSave_.filters = {{tr("Bitmap 文件 (*.bmp)"), QStringLiteral("*.bmp")}};
    // The step and alignment buttons as wide as their captions, and a window wide
    // enough for them and for the marks' row.
    addStepControls();
    fitFileLabel();
    showPictureType();
    showReelInTitle();
    if (QLayout* box = ui_->GroupBox1->layout()) {
        box->invalidate();
        box->activate();
        const int boxMargins = width() - ui_->GroupBox1->width();
        const QMargins frame = ui_->GroupBox1->contentsMargins();
        const int needed =
            std::max(box->totalMinimumSize().width() + frame.left() + frame.right() + boxMargins,
                     ui_->btnAlign->geometry().right() + 1 + boxMargins - ui_->GroupBox1->x());
        if (needed > minimumWidth()) {
            setMinimumWidth(needed);
            resize(std::max(width(), needed), height());
        }
    }
    // The plan's line names the engine in the new language. A plan under way was made
    // with the old one; the next is made once it is shown.
    planShown_.clear();
    if (planRunning_.isEmpty())
        updatePlan();
    else
        connect(
            this, &PrevForm::planShown, this,
            [this] {
                planShown_.clear();
                updatePlan();
            },
            Qt::SingleShotConnection);
}

} // namespace korvane
