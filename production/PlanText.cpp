#include "production/PlanText.h"

#include "production/Production.h"
#include "project/Rows.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace korvane {

QString EngineName(ProductionEngine engine) {
    // Made on worker threads too, where translate() is as safe as on the GUI thread.
    return engine == ProductionEngine::Builtin
               ? QCoreApplication::translate("korvane::PlanText", "内置引擎")
               : QStringLiteral("MEncoder");
}

QString PlanLine(ProductionEngine engine, const SegmentPlan& plan) {
    QString line = EngineName(engine) + QStringLiteral(": ");
    if (plan.exact)
        line += QStringLiteral("exact");
    else if (plan.leadIn > 0)
        line += QStringLiteral("starts at %1 (keyframe, %2 s before the mark)")
                    .arg(FormatTimeCode(plan.firstFrameTime), QString::number(plan.leadIn, 'f', 2));
    else
        line += QStringLiteral("not exact, starts at %1").arg(FormatTimeCode(plan.firstFrameTime));
    const auto frames = [](qint64 count) {
        return QString::number(count) +
               (count == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames"));
    };
    if (plan.framesReencoded > 0)
        line += QStringLiteral("; %1 re-encoded, %2 copied")
                    .arg(frames(plan.framesReencoded))
                    .arg(plan.framesCopied);
    else
        line += QStringLiteral("; %1 copied").arg(frames(plan.framesCopied));
    // Without a lead-in the line does not say why the cut is not exact; the note does.
    if (!plan.exact && plan.leadIn <= 0 && !plan.note.isEmpty())
        line += QStringLiteral(" (") + plan.note + u')';
    return line;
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
        return EngineName(engine) + QStringLiteral(": no plan. ") + plan.problem;
    return PlanLine(engine, plan.segments.first());
}

} // namespace korvane
