#include "app/home.h"
#include "app/seed.h"

#include <QStandardPaths>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace lt {

fs::path prepare_home(const std::string& requested) {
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
#ifdef LT_SEED_DIR
    seed_home(LT_SEED_DIR, home);
#endif
    return fs::absolute(home, ec);
}

}  // namespace lt
