/*
 * Keeps messages indexed by word in one chain area (area 0) of an image, with ChainArea doing
 * find, insert, remove and view. ItFind stores the match in found_, and ItAdd, ItGet and ItDelete
 * use it right after their own ItFind; found_ is reset after each change because positions shift.
 * ItAddPath keeps, per word, a separator-joined list of paths ordered by step count, and sets
 * cancel to stop a Build when input waits or space runs out. ItLoad and ItSave move the area's
 * bytes to and from a file whose first byte is a marker, and keep the database's tutor dirty flag
 * in step.
 */
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "dbase/database.h"

namespace lt {

TutorDb::TutorDb(Device& dev, size_t limit) : dev_(dev), img_(dev, 1, limit) { img_.allocate(); }

void TutorDb::ItInit(bool allocate) {
    // ItInit(false) reuses an existing allocation and only clears it.
    if (allocate || !img_.allocated()) img_.allocate();
    else img_.reset();
    found_.reset();
}

void TutorDb::ItFree() {
    img_.release();
    found_.reset();
}

bool TutorDb::usable() { return LT_CHECK(dev_, img_.allocated()); }

// Zero and out-of-range lengths report different errors; both refuse the word.
bool TutorDb::word_ok(int len) {
    if (len == 0) {
        dev_.report_error("ilen", __FILE__, __LINE__);
        return false;
    }
    if (len < 0 || len > IT_MAX_WORD) {
        dev_.report_error("ilen <= IT_MAX_WORD", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void TutorDb::touched() {
    if (dev_.db) dev_.db->dirty.tutor = true;
}

// Returns DB_BADARG on bad arguments, otherwise the find result with its match flags.
int TutorDb::ItFind(const uint8_t* word, int len) {
    found_.reset();
    if (!word_ok(len) || !LT_CHECK(dev_, word != nullptr) || !usable()) return DB_BADARG;
    return ChainArea(dev_, img_, 0).find(word, len, found_);
}

int TutorDb::ItAdd(const uint8_t* word, int len, const uint8_t* message, int mlen) {
    int m = ItFind(word, len);
    // A damaged find result is refused like a bad argument.
    if (m < 0 || found_.damaged) return DB_BADARG;
    if (m & DB_MATCH_EXACT) return DB_EXISTS;
    if (!LT_CHECK(dev_, mlen >= 0 && (message != nullptr || mlen == 0))) return DB_BADARG;
    // An overlong message is reported, then truncated rather than refused.
    if (mlen > DB_MAX_MESSAGE) {
        dev_.report_error("dlen <= DB_MAX_MESSAGE", __FILE__, __LINE__);
        mlen = DB_MAX_MESSAGE;
    }
    RecordSpec rec;
    rec.message = message;
    rec.mlen = mlen;
    // Bytes are stored exactly, trailing spaces included.
    rec.strip_trailing_space = false;
    int r = ChainArea(dev_, img_, 0).insert(word, len, rec, found_);
    found_.reset();
    if (r == DB_OK) touched();
    return r;
}

// Returns DB_BADARG, 0 when there is no exact match (buffer emptied), 1 when msgBuf is null
// (presence only), else the message length with a terminated copy. A stored empty message also
// gives 0.
int TutorDb::ItGet(const uint8_t* word, int len, unsigned char** msgBuf) {
    int m = ItFind(word, len);
    if (m < 0) {
        if (msgBuf && *msgBuf) (*msgBuf)[0] = 0;
        return DB_BADARG;
    }
    RecordView v;
    if (!(m & DB_MATCH_EXACT) || !ChainArea(dev_, img_, 0).view(found_.record, v)) {
        if (msgBuf && *msgBuf) (*msgBuf)[0] = 0;
        return 0;
    }
    if (!msgBuf) return 1;
    // A buffer reporting zero capacity is dropped so buffer_fit starts from none.
    if (*msgBuf && !LT_CHECK(dev_, dev_.buffers->buffer_capacity(*msgBuf) != 0)) *msgBuf = nullptr;
    unsigned char* p = dev_.buffers->buffer_fit(msgBuf, static_cast<size_t>(v.mlen) + 1);
    if (v.mlen > 0) std::memcpy(p, v.message, static_cast<size_t>(v.mlen));
    p[v.mlen] = 0;
    return v.mlen;
}

int TutorDb::ItDelete(const uint8_t* word, int len) {
    int m = ItFind(word, len);
    if (m < 0) return DB_BADARG;
    if (!(m & DB_MATCH_EXACT)) return 0;
    int r = ChainArea(dev_, img_, 0).remove(found_);
    found_.reset();
    if (r != DB_OK) return 0;
    touched();
    return 1;
}

// Checks space without changing the image: used + record size + one MAIN_LINK_SIZE must stay
// within limit, summed in 64 bits; the message is truncated as ItAdd would.
bool TutorDb::ItFits(const uint8_t* word, int len, const uint8_t* message, int mlen) const {
    if (len < 1 || len > IT_MAX_WORD || mlen < 0) return false;
    RecordSpec rec;
    rec.message = message;
    rec.mlen = std::min(mlen, DB_MAX_MESSAGE);
    rec.strip_trailing_space = false;
    return static_cast<uint64_t>(img_.used()) + static_cast<uint64_t>(rec.record_size(len)) + MAIN_LINK_SIZE <=
           img_.limit();
}

// Counts steps by lead byte: below 0x80 one byte, up to 0xEF three, else four. For example {0x41,
// 0x90, x, x} is 2 steps.
int TutorDb::PathSteps(const uint8_t* path, int plen) {
    int steps = 0;
    for (int i = 0; i < plen; ++steps) {
        const uint8_t b = path[i];
        if (b < 0x80) i += 1;        // icon
        else if (b < 0xF0) i += 3;   // page key
        else i += 4;                 // activity key
    }
    return steps;
}

int TutorDb::ItAddPath(const uint8_t* word, int len, const uint8_t* path, int plen) {
    // Once cancel is set, calls do nothing until Build clears it.
    if (cancel) return 0;
    if (!word_ok(len) || !LT_CHECK(dev_, word != nullptr && path != nullptr && plen > 0)) return DB_BADARG;
    for (int i = 0; i < plen; ++i)
        if (!LT_CHECK(dev_, path[i] != 0 && path[i] != IT_PATH_SEPARATOR)) return DB_BADARG;

    // Every IT_POLL_EVERY calls, host events are pumped and waiting input cancels the build.
    if (++merges_ % IT_POLL_EVERY == 0) {
        dev_.host.pump(false);
        if (dev_.input_waiting()) {
            cancel = true;
            return 0;
        }
    }

    unsigned char* buf = nullptr;
    int n = ItGet(word, len, &buf);
    // Exact match is tested through found_, since 0 can also mean an empty stored list.
    if (n < 0 || !(found_.match & DB_MATCH_EXACT)) {
        if (buf) dev_.buffers->buffer_free(&buf);
        if (n < 0) return DB_BADARG;
        // A path too long for any message is skipped without cancelling.
        if (plen > DB_MAX_MESSAGE) return 0;
        if (!ItFits(word, len, path, plen)) {
            cancel = true;
            return 0;
        }
        if (ItAdd(word, len, path, plen) != DB_OK) {
            cancel = true;
            return 0;
        }
        return 1;
    }

    // Split the stored list into its paths.
    std::vector<std::vector<uint8_t>> paths;
    {
        std::vector<uint8_t> cur;
        // Empty segments from adjacent separators are dropped.
        for (int i = 0; i < n; ++i) {
            if (buf[i] == IT_PATH_SEPARATOR) {
                if (!cur.empty()) paths.push_back(std::move(cur));
                cur.clear();
            } else {
                cur.push_back(buf[i]);
            }
        }
        if (!cur.empty()) paths.push_back(std::move(cur));
    }
    // Kept for restoring at the ItAdd failure below.
    const std::vector<uint8_t> old_list(buf, buf + n);
    if (buf) dev_.buffers->buffer_free(&buf);

    const std::vector<uint8_t> np(path, path + plen);
    // A path already present changes nothing.
    if (std::find(paths.begin(), paths.end(), np) != paths.end()) return 0;
    const int steps = PathSteps(path, plen);
    // Inserts before the first path with more steps, so equal counts keep the older first. Stored
    // counts 1,2,2,4 plus a new 2 give place 3.
    size_t place = paths.size();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (PathSteps(paths[i].data(), static_cast<int>(paths[i].size())) > steps) {
            place = i;
            break;
        }
    }
    // max_paths below 1 counts as 1. When full, a new path that would land beyond the limit is
    // dropped; otherwise the list is cut to keep-1 before inserting.
    const size_t keep = static_cast<size_t>(std::max(1, max_paths));
    if (paths.size() >= keep) {
        if (place >= keep) return 0;
        paths.resize(keep - 1);
    }
    paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(place), np);

    std::vector<uint8_t> list;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) list.push_back(IT_PATH_SEPARATOR);
        list.insert(list.end(), paths[i].begin(), paths[i].end());
    }
    // A joined list too long leaves the stored one unchanged.
    if (list.size() > static_cast<size_t>(DB_MAX_MESSAGE)) return 0;

    // Replacing is delete then add; a failed delete leaves the old list.
    if (ItDelete(word, len) != 1) return 0;
    if (ItAdd(word, len, list.data(), static_cast<int>(list.size())) != DB_OK) {
        // Full: keep the old list (its bytes were just freed) and end the build.
        ItAdd(word, len, old_list.data(), static_cast<int>(old_list.size()));
        cancel = true;
        return 0;
    }
    return 1;
}

int TutorDb::Build(bool for_index) {
    // Without a walk nothing is built and the image is kept.
    if (!build_walk) return 0;
    ItInit(false);
    cancel = false;
    index_built = false;
    int r = build_walk(*this, for_index);
    // The index counts as built only if the walk finished uncancelled.
    if (for_index && !cancel) {
        index_built = true;
        index_stale = false;
    }
    touched();
    return r;
}

std::span<const uint8_t> TutorDb::AreaBytes() const {
    if (!img_.allocated()) return {};
    // ChainArea takes a non-const image; the span points into image memory and lasts only until
    // the image changes.
    auto& self = const_cast<ChainImage&>(img_);
    ChainArea ca(dev_, self, 0);
    return {img_.data() + ca.start(), ca.content_size()};
}

int TutorDb::ReplaceAreaBytes(std::span<const uint8_t> bytes) {
    if (!usable()) return DB_BADARG;
    // Validation comes before clearing, so rejected bytes keep the old content; an open_gap
    // failure afterwards leaves the area empty.
    if (!ChainArea::validate(bytes)) return DB_BADARG;
    if (bytes.size() + MAIN_LINK_SIZE > img_.limit()) return DB_NOROOM;
    found_.reset();
    ChainArea ca(dev_, img_, 0);
    ca.clear();
    if (!bytes.empty()) {
        if (!img_.open_gap(ca.start(), static_cast<uint32_t>(bytes.size()))) return DB_NOROOM;
        std::memcpy(img_.data() + ca.start(), bytes.data(), bytes.size());
    }
    return DB_OK;
}

bool TutorDb::consistent(std::string* why) const {
    auto& self = const_cast<ChainImage&>(img_);
    return img_.allocated() && img_.used() <= img_.limit() && ChainArea(dev_, self, 0).check(why);
}

int TutorDb::ItLoad(int digit, std::string_view dir) {
    if (!usable()) return DB_BADARG;
    // Loading needs an empty area.
    if (!LT_CHECK(dev_, img_.used() == MAIN_LINK_SIZE)) return DB_BADARG;  // EndOfIT - ITAreaStart == sizeof(MainITLinkSTRUCT)
    if (!LT_CHECK(dev_, digit >= 0 && digit <= 9)) return DB_BADARG;
    std::string name(dir);
    name += "TUTOR.";
    name += static_cast<char>('0' + digit);
    // Cleared before the file checks, so a missing file also ends clean.
    if (dev_.db) dev_.db->dirty.tutor = false;
    index_built = false;
    const auto host_path = dev_.paths.map(name);
    std::error_code ec;
    if (host_path.empty() || !std::filesystem::is_regular_file(host_path, ec)) return DB_OK;  // missing: empty
    const uint64_t fsize = std::filesystem::file_size(host_path, ec);
    // A file of at most one byte holds only the marker.
    if (ec || fsize <= 1) return DB_OK;
    // The first byte is the marker, so content is fsize - 1 bytes.
    if (!LT_CHECK(dev_, static_cast<uint64_t>(img_.used()) + (fsize - 1) <= img_.limit()))  // it_mem_used + size <= IT_MAX_MEM
        return DB_NOROOM;
    std::string bytes;
    // Reads at most limit + 1 bytes: the marker plus what the image can hold.
    if (!read_file(host_path, bytes, img_.limit() + 1) || bytes.size() <= 1) return DB_OK;
    std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(bytes.data()) + 1, bytes.size() - 1);
    // A damaged file leaves the tutor data empty; it is rebuilt when needed.
    return ReplaceAreaBytes(content);
}

int TutorDb::ItSave() {
    if (!usable()) return 0;
    const int digit = dev_.globals.Area;
    // Once an index has been built, the save goes to the DASEARCH name for the current Area digit.
    std::string name = index_built ? "VOC\\DASEARCH." : "VOC\\TUTOR.";
    name += static_cast<char>('0' + digit);
    const auto host_path = dev_.paths.map_for_write(name);
    if (!LT_CHECK(dev_, !host_path.empty())) return 0;
    std::span<const uint8_t> content = AreaBytes();
    std::vector<uint8_t> file;
    file.reserve(content.size() + 1);
    // ItLoad skips this leading byte.
    file.push_back(END_MARKER);
    file.insert(file.end(), content.begin(), content.end());
    if (dev_.paths.write(host_path, file.data(), file.size()) != 0) {
        // On failure the dirty flag stays set.
        if (dev_.files) dev_.files->write_failed(name);
        return 0;
    }
    if (dev_.db) dev_.db->dirty.tutor = false;
    return DB_OK;
}

}  // namespace lt
