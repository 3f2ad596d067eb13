// One running copy per user and program directory: the first copy listens on
// a local socket; a second copy finds it, asks it to come to the front and
// ends.
#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>

class QLocalServer;

namespace lt {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString name);
    ~SingleInstance() override;

    // The socket name for this user and program directory.
    static QString name_for(const std::filesystem::path& program_dir);

    // True when this is the only copy (it now listens); false when another
    // copy runs; it has been asked to come to the front.
    bool claim();

    // The lowest window slot (0, 1, ...) no other running copy holds, now held
    // by this one: copies with other program directories cascade their
    // windows by it.
    int claim_window_slot();

    // Called in the first copy when a second one starts.
    std::function<void()> on_activate;

private:
    QString name_;
    QLocalServer* server_ = nullptr;
    QLocalServer* slot_server_ = nullptr;
};

}  // namespace lt
