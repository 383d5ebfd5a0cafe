#pragma once

// The outside encoder as an engine: it cuts at keyframes.

#include "production/CutEngine.h"

namespace korvane {

class MEncoderEngine final : public CutEngine {
public:
    QString refusal(const MediaInfo& source) const override;
    ProductionPlan plan(const ProductionRequest& request,
                        const QList<MediaInfo>& sources) const override;
    void write(const ProductionRequest& request, const QList<MediaInfo>& sources,
               const QString& outputPath, ProductionObserver& observer, std::stop_token stop,
               EngineWrite& written) const override;
};

} // namespace korvane
