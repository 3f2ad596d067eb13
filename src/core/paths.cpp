#include "core/paths.h"

#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace lt {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace

fs::path PathMapper::map(std::string_view device_path) const {
    if (!device_path.empty() && device_path.front() == '/') return fs::path(std::string(device_path));
    fs::path cur = home_;
    bool exists_so_far = true;
    size_t i = 0;
    while (i <= device_path.size()) {
        size_t j = device_path.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = device_path.size();
        std::string_view comp = device_path.substr(i, j - i);
        i = j + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") return {};
        std::string name(comp);
        if (exists_so_far) {
            std::error_code ec;
            if (fs::exists(cur / name, ec)) {
                cur /= name;
                continue;
            }
            bool found = false;
            for (fs::directory_iterator it(cur, ec), end; !ec && it != end; it.increment(ec)) {
                std::string n = it->path().filename().string();
                if (iequals(n, name)) {
                    cur /= n;
                    found = true;
                    break;
                }
            }
            if (found) continue;
            exists_so_far = false;
        }
        cur /= name;
    }
    return cur;
}

fs::path PathMapper::map_for_write(std::string_view device_path) const {
    fs::path p = map(device_path);
    if (p.empty()) return p;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    return p;
}

bool PathMapper::exists(std::string_view device_path) const {
    fs::path p = map(device_path);
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c < 32 || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

bool write_file_atomic(const fs::path& path, const void* data, size_t size) {
    fs::path tmp = path;
    tmp += ".tmp~";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = (std::fflush(f) == 0) && ok;
    ok = (fsync(fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    std::error_code ec;
    if (ok) {
        fs::rename(tmp, path, ec);
        ok = !ec;
    }
    if (!ok) fs::remove(tmp, ec);
    return ok;
}

bool read_file(const fs::path& path, std::string& out, size_t max_size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::error_code ec;
    auto sz = fs::file_size(path, ec);
    if (ec || sz > max_size) return false;
    out.resize(static_cast<size_t>(sz));
    if (sz) in.read(out.data(), static_cast<std::streamsize>(sz));
    return static_cast<bool>(in) || in.eof();
}

}  // namespace lt
