/*
 * Keeps one running copy per socket name by probing a local socket and, when nobody answers,
 * listening on it; a later copy that connects sends an activate line and stops. The listening
 * server is a child of this object, and each accepted connection is read for the activate text,
 * which calls on_activate when it is set. name_for hashes the program directory so each user and
 * directory get their own name. A separate family of window-slot sockets, shared by all
 * directories, numbers the running copies for window placement. Each probe blocks for up to
 * kConnectMs.
 */
#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace lt {

namespace {
// How long each probe waits to connect and to flush its message, in milliseconds; a copy that does
// not answer within this time is treated as gone.
constexpr int kConnectMs = 500;
// The server side only checks that what it reads contains "activate", so the newline plays no part
// in matching.
constexpr char kActivate[] = "activate\n";
}  // namespace

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::name_for(const std::filesystem::path& program_dir) {
    std::error_code ec;
    // weakly_canonical resolves symbolic links and "..", so two spellings of one directory hash
    // alike; on error the path is hashed as given.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(program_dir, ec);
    const QByteArray dir = QByteArray::fromStdString((ec ? program_dir : canonical).string());
    // Only the first 16 hex digits of the SHA-1 go into the name; the user id in front keeps users
    // on one machine apart.
    const QByteArray hash = QCryptographicHash::hash(dir, QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("lumentalker-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash));
}

bool SingleInstance::claim() {
    // Two rounds: if listen fails because another copy made the socket between the probe and
    // listen, the second round's probe finds that copy and returns false.
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            QLocalSocket probe;
            probe.connectToServer(name_);
            // Someone answered, so another copy runs: it is sent the activate text and this copy
            // reports false.
            if (probe.waitForConnected(kConnectMs)) {
                probe.write(kActivate);
                probe.waitForBytesWritten(kConnectMs);
                probe.disconnectFromServer();
                return false;
            }
        }
        // Nobody answers: a name left by a copy that ended abnormally is removed.
        QLocalServer::removeServer(name_);
        auto* server = new QLocalServer(this);
        // UserAccessOption limits the socket to the current user.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(name_)) {
            server_ = server;
            // One newConnection signal can stand for several clients, so every pending connection
            // is taken; each socket deletes itself once it disconnects.
            connect(server_, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* s = server_->nextPendingConnection()) {
                    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                    connect(s, &QLocalSocket::readyRead, this, [this, s] {
                        if (s->readAll().contains("activate") && on_activate) on_activate();
                    });
                }
            });
            return true;
        }
        delete server;  // another copy started at the same moment: ask it
    }
    // Reached only when neither round connected to a copy nor could listen.
    return true;  // no local sockets here: run rather than refuse to start
}

// Tries slots 0 to 15 in order and keeps the first it can listen on, held in slot_server_ for this
// object's life so later copies skip it. Example: with copies holding 0 and 1, a new copy gets 2.
// When all 16 fail, 0 is returned and nothing is held.
int SingleInstance::claim_window_slot() {
    constexpr int kSlots = 16;
    for (int slot = 0; slot < kSlots; ++slot) {
        const QString name = QStringLiteral("lumentalker-%1-window-%2").arg(getuid()).arg(slot);
        {
            QLocalSocket probe;
            probe.connectToServer(name);
            if (probe.waitForConnected(kConnectMs)) continue;  // a running copy holds it
        }
        // A name nobody answers may be a file left by a copy that ended abnormally; removing it
        // lets listen succeed.
        QLocalServer::removeServer(name);
        auto* server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        if (server->listen(name)) {
            slot_server_ = server;
            return slot;
        }
        delete server;
    }
    return 0;
}

}  // namespace lt
