// SIGTERM and SIGINT take the orderly shutdown: the handler only writes a byte
// to a pipe; a socket notifier on the main thread reads it and asks for the
// shutdown, as closing the window does.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace lt {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; `on_quit` runs on the main thread for each signal.
    explicit QuitSignals(std::function<void()> on_quit);
    // Restores the previous handlers.
    ~QuitSignals() override;

    bool installed() const { return notifier_ != nullptr; }

private:
    std::function<void()> on_quit_;
    QSocketNotifier* notifier_ = nullptr;
    int fds_[2] = {-1, -1};
};

}  // namespace lt
