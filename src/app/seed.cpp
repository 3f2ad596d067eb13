#include "app/seed.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/paths.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

bool equal_nocase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// A file of the user areas, by its path relative to the program directory:
// directly in VOC\ (area files, IR, LT.INI), or under RSP\<digit>\.
bool is_user_area_path(const fs::path& rel) {
    auto it = rel.begin();
    if (it == rel.end()) return false;
    const std::string top = it->string();
    if (++it == rel.end()) return false;
    if (equal_nocase(top, "VOC")) return std::next(it) == rel.end();
    if (equal_nocase(top, "RSP")) {
        const std::string sub = it->string();
        return sub.size() == 1 && std::isdigit(static_cast<unsigned char>(sub[0])) && std::next(it) != rel.end();
    }
    return false;
}

std::string read_small(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string s;
    if (in) s.assign(std::istreambuf_iterator<char>(in), {});
    return s.size() > 4096 ? std::string() : s;
}

// This program's file, by size and change time: a new build seeds again.
std::string program_identity() {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return "unknown";
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

}  // namespace

std::string seed_stamp_text(const fs::path& seed) {
    const std::string content = read_small(seed / SEED_STAMP_FILE);
    if (content.empty()) return {};
    return "seed " + seed.string() + "\n" + content + (content.back() == '\n' ? "" : "\n") + "program " +
           program_identity() + "\n";
}

bool home_has_user_areas(const fs::path& home) {
    std::error_code ec;
    for (const auto& top : fs::directory_iterator(home, ec)) {
        if (!equal_nocase(top.path().filename().string(), "VOC") || !top.is_directory(ec)) continue;
        for (const auto& e : fs::directory_iterator(top.path(), ec)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file(ec) && name.size() > 2 && name[name.size() - 2] == '.' &&
                std::isdigit(static_cast<unsigned char>(name.back())))
                return true;
        }
    }
    return false;
}

bool seed_home(const fs::path& seed, const fs::path& home) {
    std::error_code ec;
    // A warm start: the home was seeded from this very seed by this very
    // program, so there is nothing to walk.
    const std::string stamp = seed_stamp_text(seed);
    const fs::path home_stamp = home / HOME_STAMP_FILE;
    if (!stamp.empty() && read_small(home_stamp) == stamp) return true;
    if (!fs::is_directory(seed, ec)) return true;  // nothing to seed from
    const bool keep_areas = home_has_user_areas(home);
    for (fs::recursive_directory_iterator it(seed, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), seed, ec);
        const fs::path dst = home / rel;
        if (it->is_directory(ec)) {
            fs::create_directories(dst, ec);
            continue;
        }
        if (rel == SEED_STAMP_FILE) continue;
        if (keep_areas && is_user_area_path(rel)) continue;
        if (fs::exists(dst, ec)) continue;  // the user's own file stays
        fs::create_directories(dst.parent_path(), ec);
        fs::copy_file(it->path(), dst, fs::copy_options::skip_existing, ec);
        if (ec) {
            std::cerr << "lumentalker: could not copy " << it->path() << ": " << ec.message() << "\n";
            return false;
        }
    }
    if (ec) {
        std::cerr << "lumentalker: could not read " << seed << ": " << ec.message() << "\n";
        return false;
    }
    // Written only after every file is in place: a start cut short walks again.
    if (!stamp.empty() && !write_file_atomic(home_stamp, stamp.data(), stamp.size()))
        std::cerr << "lumentalker: could not write " << home_stamp << "\n";
    return true;
}

}  // namespace lt
