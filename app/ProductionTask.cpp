/*
 * Runs the producer on a worker thread and turns its reports into signals on the task's own
 * thread. The worker never emits directly: a QueuedObserver posts each report as a queued call on
 * the task. The outcome goes the same way and is posted last, so finished comes after every line
 * and progress report, with running_ already false.
 */
#include "app/ProductionTask.h"

#include <QMetaObject>

namespace korvane {

namespace {

// Hands every report to the task's own thread.
class QueuedObserver final : public ProductionObserver {
public:
    explicit QueuedObserver(ProductionTask* task) : task_(task) {}
    void clearLines() override {
        post([](ProductionTask* t) { emit t->linesCleared(); });
    }
    void addLine(const QString& line) override {
        // The text is captured by value, because the producer may have moved on by the time the
        // event loop runs the call.
        post([line](ProductionTask* t) { emit t->lineAdded(line); });
    }
    void progress(double fraction) override {
        post([fraction](ProductionTask* t) { emit t->progressed(fraction); });
    }
    template <typename F> void post(F report) {
        QMetaObject::invokeMethod(
            task_, [task = task_, report] { report(task); }, Qt::QueuedConnection);
    }

private:
    ProductionTask* task_;
};

} // namespace

ProductionTask::ProductionTask(ProductionRequest request, Producer producer, QObject* parent)
    : QObject(parent), request_(std::move(request)), producer_(std::move(producer)) {}

ProductionTask::~ProductionTask() {
    // Reports still queued for this object are dropped with it by Qt.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void ProductionTask::start() {
    running_ = true;
    worker_ = std::jthread([this](std::stop_token stop) {
        QueuedObserver observer(this);
        const ProductionOutcome outcome = producer_(request_, observer, stop);
        observer.post([outcome](ProductionTask* t) {
            t->running_ = false;
            emit t->finished(outcome);
        });
    });
}

// Only asks for a stop: running_ stays true until the producer returns and its outcome is
// delivered. Before start() this does nothing.
void ProductionTask::cancel() {
    if (worker_.joinable())
        worker_.request_stop();
}

} // namespace korvane
