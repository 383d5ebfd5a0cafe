/*
 * Turns engine values into text keys and working engine objects, and plans a request with a chosen
 * engine. Planning runs the shared request checks first; they fill the list of sources that the
 * engine then plans from, so the engine is reached only when they report no problem.
 */
#include "production/Engine.h"

#include "production/CutEngine.h"
#include "production/Production.h"
#include "production/builtin/BuiltinEngine.h"
#include "production/mencoder/MEncoderEngine.h"

#include <QFileInfo>

namespace korvane {

QString EngineKey(ProductionEngine engine) {
    // Any value but Builtin gets the MEncoder key, and CutEngineFor falls back the same way: a
    // further engine needs a branch in both.
    return engine == ProductionEngine::Builtin ? QStringLiteral("builtin")
                                               : QStringLiteral("mencoder");
}

std::optional<ProductionEngine> EngineFromKey(const QString& key) {
    if (key == QLatin1String("mencoder"))
        return ProductionEngine::MEncoder;
    if (key == QLatin1String("builtin"))
        return ProductionEngine::Builtin;
    // The match is exact and case-sensitive, so "Builtin" ends here.
    return std::nullopt;
}

std::unique_ptr<CutEngine> CutEngineFor(ProductionEngine engine) {
    if (engine == ProductionEngine::Builtin)
        return std::make_unique<BuiltinEngine>();
    return std::make_unique<MEncoderEngine>();
}

ProductionPlan PlanProduction(const ProductionRequest& request, ProductionEngine engine) {
    ProductionPlan plan;
    // Must stay ahead of first() below, which requires a non-empty list.
    if (request.segments.isEmpty()) {
        plan.problem = QStringLiteral("There are no segments.");
        return plan;
    }
    try {
        // Judged for the engine asked about, whatever engine the request names: what one
        // engine refuses the other may take.
        ProductionRequest judged = request;
        judged.engine = engine;
        const OutputType type = OutputTypeFor(judged.segments.first().path);
        const QString output =
            QFileInfo(OutputPathFor(judged.acceptedOutputPath, type)).absoluteFilePath();
        QList<MediaInfo> sources;
        plan.problem = CheckProductionRequest(judged, output, sources);
        if (!plan.problem.isEmpty())
            return plan;
        return CutEngineFor(engine)->plan(judged, sources);
    } catch (const std::exception& error) {
        // Turns a std::exception from the checks or the engine into the plan's problem; other
        // thrown types still reach the caller.
        plan.problem = QString::fromStdString(error.what());
        return plan;
    }
}

} // namespace korvane
