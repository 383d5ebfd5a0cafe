#include "production/PlanText.h"

#include "production/Production.h"
#include "project/Rows.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace korvane {

// Made on worker threads too, where translate() is as safe as on the GUI thread. Each
// line is put together from whole phrases of one language, so that no line mixes two.
QString EngineName(ProductionEngine engine) {
    return engine == ProductionEngine::Builtin
               ? QCoreApplication::translate("korvane::PlanText", "内置引擎")
               : QStringLiteral("MEncoder");
}

QString PlanLine(ProductionEngine engine, const SegmentPlan& plan) {
    QString verdict;
    if (plan.exact)
        verdict = QCoreApplication::translate("korvane::PlanText", "精确");
    else if (plan.leadIn > 0)
        verdict =
            QCoreApplication::translate("korvane::PlanText", "从 %1 开始（关键帧，比标记早 %2 秒）")
                .arg(FormatTimeCode(plan.firstFrameTime), QString::number(plan.leadIn, 'f', 2));
    else
        verdict = QCoreApplication::translate("korvane::PlanText", "不精确，从 %1 开始")
                      .arg(FormatTimeCode(plan.firstFrameTime));
    // Chinese has no plural; English counts "1 frame" apart from "2 frames".
    const qint64 reencoded = plan.framesReencoded, copied = plan.framesCopied;
    QString frames;
    if (reencoded == 1)
        frames =
            QCoreApplication::translate("korvane::PlanText", "重编码 1 帧，复制 %1 帧").arg(copied);
    else if (reencoded > 1)
        frames = QCoreApplication::translate("korvane::PlanText", "重编码 %1 帧，复制 %2 帧")
                     .arg(reencoded)
                     .arg(copied);
    else if (copied == 1)
        frames = QCoreApplication::translate("korvane::PlanText", "复制 1 帧");
    else
        frames = QCoreApplication::translate("korvane::PlanText", "复制 %1 帧").arg(copied);
    QString line = QCoreApplication::translate("korvane::PlanText", "%1：%2；%3")
                       .arg(EngineName(engine), verdict, frames);
    // Without a lead-in the line does not say why the cut is not exact; the note does.
    if (!plan.exact && plan.leadIn <= 0 && !plan.note.isEmpty())
        line = QCoreApplication::translate("korvane::PlanText", "%1（%2）").arg(line, plan.note);
    return line;
}

QString NumberedPlanLine(const SegmentPlan& plan, ProductionEngine engine) {
    return QCoreApplication::translate("korvane::PlanText", "第 %1 部分：%2")
        .arg(plan.number)
        .arg(PlanLine(engine, plan));
}

QString PlanSegmentLine(const ProductionSegment& segment, ProductionEngine engine) {
    ProductionRequest request;
    request.engine = engine;
    request.segments = {segment};
    // Never written: a plan only needs an output that is not the source, in a folder
    // that exists.
    request.acceptedOutputPath = QFileInfo(segment.path).absolutePath() +
                                 QStringLiteral("/korvane-plan") + FileExtension(segment.path);
    const ProductionPlan plan = PlanProduction(request, engine);
    if (!plan.problem.isEmpty() || plan.segments.isEmpty())
        return QCoreApplication::translate("korvane::PlanText", "%1：无法制订计划。%2")
            .arg(EngineName(engine), plan.problem);
    return PlanLine(engine, plan.segments.first());
}

} // namespace korvane
