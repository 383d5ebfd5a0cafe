#include "app/ProbeTask.h"

#include <QMetaObject>

namespace korvane {

ProbeTask::ProbeTask(QString path, Prober prober, QObject* parent)
    : QObject(parent), path_(std::move(path)), prober_(std::move(prober)) {}

// The jthread member joins: a probe still reading a slow file is waited for.
ProbeTask::~ProbeTask() = default;

void ProbeTask::start() {
    worker_ = std::jthread([this] {
        ProbeResult result = prober_(path_);
        QMetaObject::invokeMethod(
            this,
            [this, result = std::move(result)]() mutable {
                result_ = std::move(result);
                finished_ = true;
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

} // namespace korvane
