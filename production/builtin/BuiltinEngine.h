#pragma once

// The built-in engine: copies every packet it can and re-encodes the frames at a cut.

#include "production/CutEngine.h"

namespace korvane {

class BuiltinEngine final : public CutEngine {
public:
    QString refusal(const MediaInfo&) const override { return QString(); }
    ProductionPlan plan(const ProductionRequest& request,
                        const QList<MediaInfo>& sources) const override;
    void write(const ProductionRequest& request, const QList<MediaInfo>& sources,
               const QString& outputPath, ProductionObserver& observer, std::stop_token stop,
               EngineWrite& written) const override;
};

} // namespace korvane
