/*
 * Reads and writes ZIP packages entirely in memory with libzip. The reader opens the bytes as a
 * read-only archive and copies every file entry into a path-to-bytes map, refusing the whole
 * package on the first bad path, duplicate name, unreadable entry or broken size limit. The writer
 * adds each entry to an archive built on a kept memory source and then reads the finished archive
 * back into a string. Errors are looked up from the program's own texts in the chosen language and
 * converted from Windows-1252 to UTF-8.
 */
#include "mti/obf_zip.h"

#include <zip.h>

#include <memory>

#include "core/cp1252.h"
#include "core/texts.h"

namespace lt {

// Walks the '/'-separated parts one by one and rejects empty ones, so "a//b" and "a/" fail just
// like "a/../b" or "./a"; a leading '/' or more than 1024 bytes fails at once.
bool package_path_safe(const std::string& path) {
    if (path.empty() || path.size() > 1024 || path[0] == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
        if (end == path.size()) break;
    }
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
    return true;
}

namespace {

struct ArchiveCloser {
    // Closes the archive without writing anything, which is enough here because the archive is
    // only read.
    void operator()(zip_t* z) const { zip_discard(z); }
};

// Text n of the language with its arguments, as UTF-8.
std::string say(int language, int n, std::initializer_list<std::string> args = {}) {
    return fill_text(cp1252_to_utf8(Texts::own_text(n, language)).c_str(), args);
}

}  // namespace

bool zip_read_all(const std::string& bytes, std::map<std::string, std::string>& files, std::string& error,
                  const ZipLimits& limits, int language) {
    files.clear();
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    if (!src) {
        error = say(language, _ZIPNREAD2559);
        zip_error_fini(&ze);
        return false;
    }
    std::unique_ptr<zip_t, ArchiveCloser> z(zip_open_from_source(src, ZIP_RDONLY, &ze));
    if (!z) {
        // When opening fails, libzip leaves the source with the caller, so it is freed here.
        zip_source_free(src);
        error = say(language, _ZIPNOZIP2560, {zip_error_strerror(&ze)});
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    const zip_int64_t n = zip_get_num_entries(z.get(), 0);
    if (n < 0 || n > limits.max_entries) {
        error = say(language, _ZIPMANY2561, {std::to_string(limits.max_entries)});
        return false;
    }
    size_t total = 0;
    std::map<std::string, std::string> out;
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name_c = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name_c) {
            error = say(language, _ZIPNONAM2562);
            return false;
        }
        std::string name = name_c;
        // Directory entries are skipped before the path check, so a name such as "pictures/" is
        // never tested against the path rules.
        if (!name.empty() && name.back() == '/') continue;  // a directory
        if (!package_path_safe(name)) {
            error = say(language, _ZIPLEAVE2563, {name});
            return false;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), zip_uint64_t(i), 0, &st) != 0) {
            error = say(language, _ZIPENTRD2564, {name});
            return false;
        }
        // Checks the size the header declares, when it declares one. With the defaults, a 70 MiB
        // entry fails here before it is read, because that is more than max_entry (64 MiB).
        if ((st.valid & ZIP_STAT_SIZE) && (st.size > limits.max_entry || total + st.size > limits.max_total)) {
            error = say(language, _ZIPLIMIT2565, {name});
            return false;
        }
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> f(zip_fopen_index(z.get(), zip_uint64_t(i), 0),
                                                             &zip_fclose);
        if (!f) {
            error = say(language, _ZIPENTOP2566, {name});
            return false;
        }
        // Read no more than the limits allow, whatever the header claims.
        std::string data;
        char buf[65536];
        for (;;) {
            const zip_int64_t got = zip_fread(f.get(), buf, sizeof buf);
            if (got < 0) {
                error = say(language, _ZIPDAMG2567, {name});
                return false;
            }
            if (got == 0) break;
            data.append(buf, size_t(got));
            if (data.size() > limits.max_entry || total + data.size() > limits.max_total) {
                error = say(language, _ZIPLIMIT2565, {name});
                return false;
            }
        }
        total += data.size();
        // A name that appears twice refuses the whole package instead of letting one entry
        // silently replace the other.
        if (out.count(name)) {
            error = say(language, _ZIPTWICE2568, {name});
            return false;
        }
        out.emplace(std::move(name), std::move(data));
    }
    // `files` receives the result only on success; it was cleared at the start, so every failure
    // leaves it empty.
    files = std::move(out);
    return true;
}

bool zip_write_all(const std::vector<std::pair<std::string, std::string>>& entries, std::string& out,
                   std::string& error, int language) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* mem = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (!mem) {
        error = say(language, _ZIPNOMEM2569);
        zip_error_fini(&ze);
        return false;
    }
    // Keeps the memory source alive after zip_close, so the finished archive can be read back from
    // it below.
    zip_source_keep(mem);
    zip_t* z = zip_open_from_source(mem, ZIP_TRUNCATE, &ze);
    zip_error_fini(&ze);
    if (!z) {
        zip_source_free(mem);
        error = say(language, _ZIPNMAKE2570);
        return false;
    }
    bool ok = true;
    for (const auto& [name, data] : entries) {
        // The buffer refers to `data` without copying it, so every entry's bytes must stay alive
        // until zip_close has written the archive.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (s) zip_source_free(s);
            ok = false;
            break;
        }
    }
    // zip_close is the step that actually compresses the entries and writes them into the memory
    // source.
    if (!ok || zip_close(z) != 0) {
        if (ok) zip_discard(z);
        else zip_discard(z);
        zip_source_free(mem);
        error = say(language, _ZIPNWRIT2571);
        return false;
    }
    out.clear();
    if (zip_source_open(mem) == 0) {
        char buf[65536];
        zip_int64_t got;
        while ((got = zip_source_read(mem, buf, sizeof buf)) > 0) out.append(buf, size_t(got));
        zip_source_close(mem);
        // Succeeds only when reading stopped at the end (0); a negative read counts as a write
        // failure.
        ok = got == 0;
    } else {
        ok = false;
    }
    zip_source_free(mem);
    if (!ok) error = say(language, _ZIPNWRIT2571);
    return ok;
}

}  // namespace lt
