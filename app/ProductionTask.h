#pragma once

#include "production/Production.h"

#include <QObject>

#include <functional>
#include <stop_token>
#include <thread>

namespace korvane {

// What runs a production on the worker thread: Produce, or a stand-in.
using Producer = std::function<ProductionOutcome(const ProductionRequest&, ProductionObserver&,
                                                 std::stop_token)>;

// Runs one production off the user-interface thread and reports back on it
// through signals, so the windows stay live and Cancel can act.
class ProductionTask : public QObject {
    Q_OBJECT
public:
    ProductionTask(ProductionRequest request, Producer producer = Produce,
                   QObject* parent = nullptr);
    // Stops the encoder and waits for the clean-up.
    ~ProductionTask() override;

    void start();
    void cancel();
    bool running() const { return running_; }

signals:
    void linesCleared();
    void lineAdded(const QString& line);
    void progressed(double fraction);
    void finished(const korvane::ProductionOutcome& outcome);

private:
    ProductionRequest request_;
    Producer producer_;
    std::jthread worker_;
    bool running_ = false;
};

} // namespace korvane
