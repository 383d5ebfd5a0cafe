// File, 检查接缝: the seam reel, written like a production and played in the preview.
#include "app/MainForm.h"
#include "app/ProductionTask.h"
#include "preview/PrevForm.h"
#include "production/SeamReel.h"
#include "ui/CommandGuard.h"
#include "ui_MainForm.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

namespace korvane {

void MainForm::updateCheckSeamsAction() {
    const bool builtin = productionEngine() == ProductionEngine::Builtin;
    ui_->mnuCheckSeams->setEnabled(builtin && model_.segments().size() >= 2 && !isProducing());
    // A reel cut by another engine than the film's would show seams the film does not have.
    ui_->mnuCheckSeams->setToolTip(
        builtin ? tr("制作一个短文件，含每个接缝前后各 %1 秒，剪切方式与制作视频完全相同，"
                     "并在预览中播放。")
                      .arg(kDefaultSeamSeconds)
                : tr("检查接缝只能使用内置引擎：MEncoder 在关键帧处剪切，它制作的视频的接缝与"
                     "检查文件的不同。请在“编辑 → 制作引擎”中选择内置引擎。"));
}

void MainForm::mnuCheckSeamsClick() {
    if (isProducing() || model_.segments().size() < 2 ||
        productionEngine() != ProductionEngine::Builtin)
        return;
    const QList<SegmentRow> rows = segmentRows();
    if (refuseMissingSegmentFiles(rows, tr("无法检查接缝：以下片段的文件找不到了。请先用“编辑 → "
                                           "定位文件”找到它们，或移除这些片段。")))
        return;

    // No output path: the reel goes into the temporary folder, and the preview removes it.
    ProductionRequest request;
    request.engine = ProductionEngine::Builtin;
    request.projectPath = projectPath();
    for (const SegmentRow& row : rows)
        request.segments.append(
            {row.path, row.start.time(), row.duration.time(), row.sourceLength});

    // Filled on the worker; read here only once it has reported.
    auto reel = std::make_shared<SeamReelOutcome>();
    pendingReel_ = reel;
    const Producer producer = [reel, writer = seamReelWriter_](const ProductionRequest& asked,
                                                               ProductionObserver& observer,
                                                               std::stop_token stop) {
        *reel = writer(asked, kDefaultSeamSeconds, observer, std::move(stop));
        return reel->production;
    };
    production_ = new ProductionTask(std::move(request), producer, this);
    connect(production_, &ProductionTask::linesCleared, ui_->memInfo, &QPlainTextEdit::clear);
    connect(production_, &ProductionTask::lineAdded, ui_->memInfo,
            &QPlainTextEdit::appendPlainText);
    connect(production_, &ProductionTask::progressed, this,
            [this](double fraction) { ui_->pbProduce->setValue(int(fraction * 1000)); });
    connect(production_, &ProductionTask::finished, this,
            [this, reel] { runCommand([&] { seamReelFinished(*reel); }); });
    production_->start();
    setProducing(true);
}

void MainForm::dropUnshownSeamReel() {
    if (pendingReel_ && pendingReel_->production.status == ProductionOutcome::Status::Succeeded)
        QFile::remove(pendingReel_->production.output);
    pendingReel_.reset();
}

void MainForm::seamReelFinished(const SeamReelOutcome& reel) {
    pendingReel_.reset();
    if (production_)
        production_->deleteLater();
    production_ = nullptr;
    setProducing(false);
    const ProductionOutcome& outcome = reel.production;
    switch (outcome.status) {
    case ProductionOutcome::Status::Failed:
        dialogs_.showError(this,
                           tr("无法制作接缝检查文件。") + QStringLiteral("\n\n") + outcome.problem);
        break;
    case ProductionOutcome::Status::Error:
        dialogs_.showError(this, ErrorBoxText(outcome.errorMessage));
        break;
    case ProductionOutcome::Status::Succeeded:
        // The preview owns the reel from here on and removes it when it closes it.
        if (preview_) {
            preview_->openSeamReel(outcome.output, reel.seams);
            activatePreview();
        } else {
            QFile::remove(outcome.output);
        }
        break;
    case ProductionOutcome::Status::Cancelled:
        break;
    }
    emit productionEnded();
}

} // namespace korvane
