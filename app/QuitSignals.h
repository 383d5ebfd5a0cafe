#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace korvane {

// Turns SIGTERM, SIGINT and SIGHUP into a call on the UI thread, so that a
// session's end or a kill ends the program the way its Exit command does:
// the encoder stopped and temporary files removed. A handler may only write
// to a pipe; the notifier reads it in the event loop.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace korvane
