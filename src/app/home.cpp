#include "app/home.h"

#include <QStandardPaths>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace lt {

bool seed_home(const fs::path& seed, const fs::path& home) {
    std::error_code ec;
    if (!fs::is_directory(seed, ec)) return true;  // nothing to seed from
    for (fs::recursive_directory_iterator it(seed, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), seed, ec);
        const fs::path dst = home / rel;
        if (it->is_directory(ec)) {
            fs::create_directories(dst, ec);
            continue;
        }
        if (fs::exists(dst, ec)) continue;  // the user's own file stays
        fs::create_directories(dst.parent_path(), ec);
        fs::copy_file(it->path(), dst, fs::copy_options::skip_existing, ec);
        if (ec) {
            std::cerr << "lumentalker: could not copy " << it->path() << ": " << ec.message() << "\n";
            return false;
        }
    }
    return true;
}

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
