#pragma once

#include "media/MediaProbe.h"

#include <QObject>
#include <QString>

#include <functional>
#include <thread>

namespace korvane {

// What reads a file on the worker thread: ProbeFile, or a stand-in.
using Prober = std::function<ProbeResult(const QString& path)>;

// Reads one file's picture size and length off the user-interface thread, the
// way a production runs: the result comes back through the finished signal on
// the task's thread, and deleting the task waits for its worker, so no probe
// outlives the window that started it.
class ProbeTask : public QObject {
    Q_OBJECT
public:
    ProbeTask(QString path, Prober prober = ProbeFile, QObject* parent = nullptr);
    ~ProbeTask() override;

    void start();
    bool isFinished() const { return finished_; }
    const QString& path() const { return path_; }
    // What was read; valid once finished() has been emitted.
    const ProbeResult& result() const { return result_; }

signals:
    void finished();

private:
    QString path_;
    Prober prober_;
    ProbeResult result_;
    bool finished_ = false;
    std::jthread worker_;
};

} // namespace korvane
