/*
 * Resolves the program directory from the request or the platform's per-user app data location,
 * creates it and makes it absolute, then takes the directory lock. Only with the lock held does it
 * seed the directory, when LT_SEED_DIR is built in.
 */
#include "app/home.h"
#include "app/seed.h"
#include "app/dir_lock.h"

#include <QStandardPaths>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace lt {

fs::path prepare_home(const std::string& requested, DirLock& lock, std::chrono::milliseconds wait, bool& locked) {
    locked = false;
    fs::path home = requested;
    if (home.empty()) {
        QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (dir.isEmpty()) {
            std::cerr << "lumentalker: no user data folder; name one with --home DIR\n";
            return {};
        }
        home = dir.toStdString();
    }
    std::error_code ec;
    fs::create_directories(home, ec);
    if (!fs::is_directory(home, ec)) {
        std::cerr << "lumentalker: cannot use " << home << " as the program directory\n";
        return {};
    }
    home = fs::absolute(home, ec);
    // A busy directory still returns its path with locked left false, so callers tell it apart
    // from an unusable one, which returns empty.
    if (!lock.acquire(home, wait)) return home;
    locked = true;
#ifdef LT_SEED_DIR
    seed_home(LT_SEED_DIR, home);
#endif
    return fs::absolute(home, ec);
}

}  // namespace lt
