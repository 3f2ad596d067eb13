// Writing the vocabulary, pages and activities into a transfer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/buffers.h"
#include "core/device.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "dbase/tutor.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "mti/transfer.h"
#include "mti/transfer_state.h"
#include "screen/icon_library.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Upper bound on the imported-pictures list that read_imported_list reads: 1 MiB.
constexpr size_t kMaxListFile = 1 << 20;

// Maps one hex digit of either case to 0–15 and anything else to -1, which parse_recording treats
// as a name that is not a recording.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A recorded message's file name: kind letter, 1 to 5 codes as hex pairs, ".WAV".
bool parse_recording(const std::string& name, int& kind, int& count, uint8_t codes[5]) {
    // The last dot marks the extension. A dot before index 3 leaves no room for the kind letter
    // plus one hex pair, so such names are rejected. Example: "A0102.WAV" has its dot at 5, so
    // there are 4 digits, count is 2 and codes are {0x01, 0x02}.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < 3) return false;
    std::string ext = name.substr(dot);
    // The extension is upper-cased in ASCII only, so ".wav" and ".Wav" also match.
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (ext != ".WAV") return false;
    // The kind letter is folded to upper case. Anything outside A–Z rejects the name.
    kind = name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0];
    if (kind < 'A' || kind > 'Z') return false;
    const size_t digits = dot - 1;
    // The digits between the kind letter and the dot must form whole hex pairs, one to five of
    // them. "A012.WAV" (3 digits) and names with more than 10 digits are refused.
    if (digits % 2 || digits / 2 < 1 || digits / 2 > 5) return false;
    count = static_cast<int>(digits / 2);
    for (int i = 0; i < count; ++i) {
        const int hi = hex_digit(name[1 + 2 * static_cast<size_t>(i)]), lo = hex_digit(name[2 + 2 * static_cast<size_t>(i)]);
        if (hi < 0 || lo < 0) return false;
        codes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

// Missing covers an empty path and a failed open. NotRegular covers a failed fstat or a file that
// is not regular. Failed covers a file over the limit or a short read.
enum class FileRead { Ok, Missing, NotRegular, Failed };

// A file's bytes from `offset` on into out (nothing for a file of `offset`
// bytes or fewer). Failed when it holds more than max bytes from there or
// cannot be read.
FileRead read_regular(const fs::path& p, std::string& out, size_t offset, size_t max) {
    out.clear();
    // An empty mapped path is reported as Missing without calling open.
    const int fd = p.empty() ? -1 : ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileRead::Missing;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileRead::NotRegular;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    // A file no longer than the offset reads as Ok with empty output. With offset 1, a one-byte
    // area file counts as an empty area.
    if (size <= offset) {
        ::close(fd);
        return FileRead::Ok;
    }
    // The size is checked against max before anything is allocated, so an oversized file costs no
    // memory.
    if (size - offset > max) {
        ::close(fd);
        return FileRead::Failed;
    }
    out.resize(size - offset);
    size_t done = 0;
    while (done < out.size()) {
        // pread retries on EINTR and stops on end of file or error. A file that shrank after fstat
        // leaves done short and yields Failed.
        const ssize_t k = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        done += static_cast<size_t>(k);
    }
    ::close(fd);
    return done == out.size() ? FileRead::Ok : FileRead::Failed;
}

// The pages of a page area's bytes (their header records), and which of
// them have a name.
struct AreaPages {
    // Both vectors are indexed by page number and hold MAX_PAGES entries. Page numbers at or above
    // MAX_PAGES are ignored.
    std::vector<bool> present = std::vector<bool>(MAX_PAGES), named = std::vector<bool>(MAX_PAGES);
    // The smallest page number at or above FIRST_USER_PAGE whose label starts with a non-zero
    // byte, or -1 if there is none.
    int lowest_named = -1;
};

// Walks the area's chains: each begins with a MAIN_LINK_SIZE link whose bytes 2–5 give the chain
// length, little-endian and including the link. Only chains whose second byte is PAGE_HEADER_CODE
// are searched. Any length or record that does not fit returns false, and read_area_files then
// refuses the area.
bool pages_of(std::span<const uint8_t> bytes, AreaPages& out) {
    const uint8_t* base = bytes.data();
    const size_t end = bytes.size();
    for (size_t at = 0; at + MAIN_LINK_SIZE <= end;) {
        const uint32_t clen = static_cast<uint32_t>(base[at + 2]) | static_cast<uint32_t>(base[at + 3]) << 8 |
                              static_cast<uint32_t>(base[at + 4]) << 16 | static_cast<uint32_t>(base[at + 5]) << 24;
        // The minimum length guarantees the walk advances. Comparing against end - at avoids
        // overflow. Example: length bytes 0x20 0x01 0x00 0x00 give 288 bytes.
        if (clen < MAIN_LINK_SIZE + 4 || clen > end - at) return false;
        if (base[at + 1] == PAGE_HEADER_CODE) {
            for (size_t rec = at + MAIN_LINK_SIZE; rec + 4 <= at + clen;) {
                RecordCursor c;
                // At most kCopy header bytes are copied, and fewer near the chain's end, so the
                // cursor never reads past the chain.
                std::memcpy(c.hdr, base + rec, std::min<size_t>(RecordCursor::kCopy, at + clen - rec));
                if (c.iTotalSize() < 4 || !c.well_formed()) return false;
                if (c.iCodes() == 2) {
                    // Only two-code keys are page headers. The number is the first code plus 64
                    // times the second, so codes 5 and 2 give page 133.
                    const int page = c.codes()[0] + c.codes()[1] * 64;
                    // The toolbox page is skipped here; read_area_files takes its presence from
                    // the live pages instead.
                    if (page < MAX_PAGES && page != TOOLBOX_PAGE) {
                        out.present[static_cast<size_t>(page)] = true;
                        // The label follows the message and the icon within the record. A page
                        // counts as named only when its label is non-empty and its first byte is
                        // non-zero.
                        const int label_at = c.iMessagePos() + c.iMessageLen() + c.iIconLen();
                        if (c.iLabelLen() > 0 && base[rec + static_cast<size_t>(label_at)] != 0) {
                            out.named[static_cast<size_t>(page)] = true;
                            if (page >= FIRST_USER_PAGE && (out.lowest_named < 0 || page < out.lowest_named))
                                out.lowest_named = page;
                        }
                    }
                }
                // bLast ends the chain's records; the next chain starts at at + clen.
                if (c.bLast()) break;
                rec += static_cast<size_t>(c.iTotalSize());
            }
        }
        at += clen;
    }
    return true;
}

// Whether the key layout has keys of its own (an icon keyboard).
bool has_own_keys(const KeyLayout& k) {
    // Any key carrying an icon position or contents counts. read_area_files needs this when a
    // settings file names no home page.
    for (int r = 0; r < k.rows(); ++r)
        for (int c = 0; c < k.cols(); ++c)
            if (k.key(r, c).Icon != KeyLayout::kNoPosition || k.key(r, c).Contents.length() > 0) return true;
    return false;
}

// Where write_area keeps each database area of a user area.
size_t area_slot(int db_area) {
    // Slots follow the order of WriteState::area_files. Any area other than spelling, semacode and
    // page, including the activity area, lands in slot 3.
    switch (db_area) {
        case DB_AREA_SPELL: return 0;
        case DB_AREA_SEMACODE: return 1;
        case DB_AREA_PAGE: return 2;
        default: return 3;
    }
}

}  // namespace

// ---- packets of files ----------------------------------------------------------------

int Transfer::write_file(MtiWriter& w, const std::vector<uint8_t>& head, const std::string& bytes) {
    // A file that is too large is counted and noted but returns MTI_OK, so the transfer goes on
    // without it. The KB figure is rounded down.
    if (bytes.size() > MTI_MAX_FILE) {
        // Block numbers have 16 bits: a larger file cannot travel.
        ++skipped_;
        save_notes_.push_back("A file of " + std::to_string(bytes.size() / 1024) +
                              " KB is larger than a transfer file can carry and was left out.");
        return MTI_OK;
    }
    // The 'N' payload is a length byte followed by the head, so a head must fit in 255 bytes
    // (write_icon trims its description to keep to this).
    std::vector<uint8_t> p;
    p.reserve(head.size() + 1);
    p.push_back(static_cast<uint8_t>(head.size()));
    p.insert(p.end(), head.begin(), head.end());
    int r = w.MtiSendPacket('N', p);
    // Each block holds a length byte, a 16-bit block number and up to MTI_BLOCK data bytes.
    uint8_t block[2 + MTI_BLOCK + 1];
    // Sending stops at the first failure. Empty contents produce only the 'N' packet, which
    // MtiWriteActivity relies on for its description.
    for (size_t off = 0, b = 0; r == MTI_OK && off < bytes.size(); off += MTI_BLOCK, ++b) {
        const size_t n = std::min<size_t>(MTI_BLOCK, bytes.size() - off);
        // The length byte counts the two block-number bytes plus the data but not itself. Block
        // 300 is sent as 0x01, 0x2C, high byte first.
        block[0] = static_cast<uint8_t>(n + 2);
        block[1] = static_cast<uint8_t>(b >> 8);
        block[2] = static_cast<uint8_t>(b & 0xFF);
        std::memcpy(block + 3, bytes.data() + off, n);
        r = w.MtiSendPacket('n', block, n + 3);
    }
    return r;
}

// Empty or over-long names are skipped, and so are names already in sent_icons_. The insert
// records the name, so each picture travels at most once per writer session.
int Transfer::write_icon(MtiWriter& w, const std::string& name, const std::string& description) {
    if (name.empty() || name.size() > ICONNAMELEN || !sent_icons_.insert(name).second || !dev_.icons) return MTI_OK;
    std::string bytes;
    const fs::path p = dev_.paths.map(IconLibrary::imported_picture_path(name));
    std::error_code ec;
    // Only pictures present as imported files are carried. A name without such a file returns
    // MTI_OK and sends nothing.
    if (p.empty() || !fs::is_regular_file(p, ec)) return MTI_OK;  // a library picture: nothing to carry
    // A read failure aborts the whole write with MTI_IO_ERROR, unlike a missing file.
    if (!read_file(p, bytes, MTI_MAX_FILE + 1)) return MTI_IO_ERROR;
    // The head is the type byte followed by the name zero-padded to ICONNAMELEN. The description
    // fills at most the rest of the 255 bytes the 'N' length byte allows.
    std::vector<uint8_t> head(1 + ICONNAMELEN, 0);
    head[0] = FILE_ICON;
    std::memcpy(head.data() + 1, name.data(), name.size());
    const size_t room = 255 - head.size();
    head.insert(head.end(), description.begin(), description.begin() + static_cast<long>(std::min(room, description.size())));
    return write_file(w, head, bytes);
}

// Only plain names of up to 12 characters are carried, each once per sent_scenes_. A missing file
// is silently left out.
int Transfer::write_scene(MtiWriter& w, const std::string& file_name) {
    if (!is_plain_file_name(file_name) || file_name.size() > 12 || !sent_scenes_.insert(file_name).second)
        return MTI_OK;
    const fs::path p = dev_.paths.map("SCENES\\" + file_name);
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec)) return MTI_OK;
    std::string bytes;
    if (!read_file(p, bytes, MTI_MAX_FILE + 1)) return MTI_IO_ERROR;
    // The scene head is the type byte followed by the unpadded file name.
    std::vector<uint8_t> head{FILE_SCENE};
    head.insert(head.end(), file_name.begin(), file_name.end());
    return write_file(w, head, bytes);
}

// `digit` names the recordings directory RSP\<digit>; callers pass a user area number. A missing
// or unreadable directory yields no recordings and MTI_OK.
int Transfer::write_recordings(MtiWriter& w, int digit, const char* kinds, int number, int index) {
    const fs::path dir = dev_.paths.map("RSP\\" + std::to_string(digit));
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2)) names.push_back(it->path().filename().string());
    }
    // Sorting gives a stable order independent of the directory listing.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        int kind = 0, count = 0;
        uint8_t codes[5] = {};
        if (!parse_recording(name, kind, count, codes)) continue;  // not a recorded message of the vocabulary
        // A null `kinds` accepts every letter. Pages pass "PWX" and activities pass "AVU".
        if (kinds && !std::strchr(kinds, kind)) continue;
        // With a number given, only recordings whose first two codes spell it are sent, and those
        // codes are rewritten to `index`. Example: page 133 as index 2 matches codes 5,2 and sends
        // codes 2,0.
        if (number >= 0) {
            if (count < 2 || codes[0] + codes[1] * 64 != number) continue;
            codes[0] = static_cast<uint8_t>(index & 0x3F);
            codes[1] = static_cast<uint8_t>(index >> 6);
        }
        std::string bytes;
        std::error_code ec3;
        const uintmax_t size = fs::file_size(dir / name, ec3);
        // Oversized recordings are skipped with a note before reading. If the size cannot be
        // found, the read below decides.
        if (!ec3 && size > MTI_MAX_FILE) {
            ++skipped_;
            save_notes_.push_back("The recorded message " + name + " is larger than a transfer file can carry and was left out.");
            continue;
        }
        // Any read failure aborts the remaining recordings and the caller's transfer.
        if (!read_file(dir / name, bytes, MTI_MAX_FILE)) return MTI_IO_ERROR;
        // Recording head: type, kind letter, number of codes, then five code bytes with unused
        // ones zero.
        std::vector<uint8_t> head(3 + 5);
        head[0] = FILE_RECORDING;
        head[1] = static_cast<uint8_t>(kind);
        head[2] = static_cast<uint8_t>(count);
        std::memcpy(head.data() + 3, codes, 5);
        const int r = write_file(w, head, bytes);
        if (r != MTI_OK) return r;
    }
    return MTI_OK;
}

// ---- records ------------------------------------------------------------------------

int Transfer::write_record(MtiWriter& w, int area, const uint8_t* key, int klen, const RecordView& v, bool single) {
    // `full` and `activity` choose which body head mti_encode_body_head writes.
    const bool full = mti_full_body(area, key, klen);
    const bool activity = area == DB_AREA_ACT && full;
    // The payload's fields are put together in one buffer kept from record
    // to record; the message goes out from where it is stored.
    uint8_t* p = packet_.data();
    // The database keeps a trailing space as a flag; kSpace puts it back as a real byte after the
    // message.
    static const uint8_t kSpace[1] = {' '};
    const MtiBodyMessage msg = mti_body_message(v);
    int r;
    // Spelling packet: key length, key, body length, body head, message, optional space. Example
    // klen 4: key at 1–4, body length at 5, head from 6.
    if (area == DB_AREA_SPELL) {
        p[0] = static_cast<uint8_t>(klen);
        std::memcpy(p + 1, key, static_cast<size_t>(klen));
        const int at = 2 + klen;
        const int head = mti_encode_body_head(v, full, activity, p + at);
        const size_t blen = static_cast<size_t>(head) + msg.size();
        // A body over 255 bytes is counted as skipped without a note, because its length byte
        // cannot hold it.
        if (blen > 255) {
            ++skipped_;
            return MTI_OK;  // a spelling record's body has one length byte
        }
        p[at - 1] = static_cast<uint8_t>(blen);
        // The message and space go out as separate parts, so they are never copied into packet_.
        const MtiBytes parts[] = {{p, static_cast<size_t>(at + head)}, {v.message, msg.stored}, {kSpace, msg.space ? 1u : 0u}};
        r = w.MtiSendParts('P', parts);
    } else {
        // Other areas start with 0 and the transfer key's length, then the key. The body length
        // sits at 2 + tlen and the body head follows it.
        p[0] = 0;
        const int tlen = mti_transfer_key(area, key, klen, p + 2);
        p[1] = static_cast<uint8_t>(tlen);
        const int at = 3 + tlen;
        const int head = mti_encode_body_head(v, full, activity, p + at);
        const size_t blen = static_cast<size_t>(head) + msg.size();
        if (blen <= static_cast<size_t>(MTI_SHORT_BODY)) {
            p[at - 1] = static_cast<uint8_t>(blen);
            const MtiBytes parts[] = {{p, static_cast<size_t>(at + head)}, {v.message, msg.stored}, {kSpace, msg.space ? 1u : 0u}};
            r = w.MtiSendParts('m', parts);
        } else {
            // A long body goes out in 'x' blocks, put together after the key.
            uint8_t* body = p + at;
            if (msg.stored) std::memcpy(body + head, v.message, msg.stored);
            if (msg.space) body[static_cast<size_t>(head) + msg.stored] = ' ';
            r = MTI_OK;
            uint8_t block[3 + MTI_SHORT_BODY];
            const int total = static_cast<int>(blen);
            for (int off = 0; r == MTI_OK && off < total; off += MTI_SHORT_BODY) {
                const int n = std::min(MTI_SHORT_BODY, total - off);
                block[0] = static_cast<uint8_t>(off >> 8);
                block[1] = static_cast<uint8_t>(off & 0xFF);
                block[2] = static_cast<uint8_t>(n);
                std::memcpy(block + 3, body + off, static_cast<size_t>(n));
                r = w.MtiSendPacket('x', block, static_cast<size_t>(3 + n));
            }
            // 'X': the same 0, key length and key.
            if (r == MTI_OK) r = w.MtiSendPacket('X', p, static_cast<size_t>(2 + tlen));
        }
    }
    // A whole-vocabulary write sends no pictures or scenes here; MtiWriteVocabulary sends all of
    // them afterwards.
    if (r != MTI_OK || !single) return r;
    // A single-area transfer carries the pictures its records need.
    const char* icon = reinterpret_cast<const char*>(v.icon);
    // The icon name ends at its first NUL or after ICONNAMELEN bytes. Only names in the imported
    // list are carried.
    const size_t ilen = strnlen(icon, static_cast<size_t>(std::min(v.icon_len, ICONNAMELEN)));
    if (ilen) {
        auto it = imported_.find(std::string(icon, ilen));
        if (it != imported_.end() && (r = write_icon(w, it->first, it->second)) != MTI_OK) return r;
    }
    // msize counts the restored trailing space, so a 10-byte message with that flag still
    // qualifies.
    const int msize = v.mlen + (v.trailing_space ? 1 : 0);
    if (area == DB_AREA_PAGE && key[0] == 0xD0 && msize >= 11) {
        // The scene's name: up to 9 bytes from the message's third (the restored space included).
        char m[11];
        const int stored = std::min(v.mlen, 11);
        std::memcpy(m, v.message, static_cast<size_t>(stored));
        // When only 10 bytes are stored, the eleventh is the restored space. The name is bytes
        // 2–10 up to the first NUL. The .THB file is sent only if sending the .TWK file succeeded.
        if (stored < 11) m[stored] = ' ';
        const std::string scene(m + 2, strnlen(m + 2, 9));
        if (!scene.empty() && (r = write_scene(w, scene + ".TWK")) == MTI_OK) r = write_scene(w, scene + ".THB");
    }
    return r;
}

int Transfer::write_records(MtiWriter& w, int area, std::span<const uint8_t> bytes, bool single) {
    // The bytes are an area that passed its check (the live image, or a file
    // that loading would have let in); the walk still stays within them.
    const uint8_t* base = bytes.data();
    const size_t end = bytes.size();
    uint8_t key[DB_MAX_KEY];
    size_t at = 0;
    while (at < end) {
        // Every chain must begin with CHAIN_MARKER and a complete link. Anything else fails the
        // walk with MTI_IO_ERROR rather than sending part of a record.
        if (end - at < MAIN_LINK_SIZE || base[at] != CHAIN_MARKER) return MTI_IO_ERROR;
        const uint8_t first = base[at + 1];
        const uint32_t clen = static_cast<uint32_t>(base[at + 2]) | static_cast<uint32_t>(base[at + 3]) << 8 |
                              static_cast<uint32_t>(base[at + 4]) << 16 | static_cast<uint32_t>(base[at + 5]) << 24;
        if (clen < MAIN_LINK_SIZE + 4 || clen > end - at) return MTI_IO_ERROR;
        const size_t chain_end = at + clen;
        // A key is the chain's first byte followed by the record's codes, so klen is one more than
        // the code count.
        key[0] = first;
        // In the IR area, the chain whose first byte is MTI_KEY_IR is passed over whole.
        if (!(area == DB_AREA_IR && first == MTI_KEY_IR)) {
            size_t rec = at + MAIN_LINK_SIZE;
            for (;;) {
                // Fewer than 4 bytes cannot hold a record header, so the chain counts as damaged.
                if (chain_end - rec < 4) return MTI_IO_ERROR;
                RecordCursor c;
                std::memcpy(c.hdr, base + rec, std::min<size_t>(RecordCursor::kCopy, chain_end - rec));
                const int size = c.iTotalSize();
                if (static_cast<size_t>(size) > chain_end - rec || !c.well_formed()) return MTI_IO_ERROR;
                const uint8_t* p = base + rec;
                // The view points into `bytes` without copying. Message, icon and label lie back
                // to back in the record.
                RecordView v;
                const int mp = c.iMessagePos();
                v.message = p + mp;
                v.mlen = c.iMessageLen();
                v.trailing_space = c.bTrailingSpace();
                v.icon_len = c.iIconLen();
                v.icon = v.message + v.mlen;
                v.label_len = c.iLabelLen();
                v.label = v.icon + v.icon_len;
                v.flag = c.iFlag();
                v.colour = c.iColour();
                const int n = c.iCodes();
                std::memcpy(key + 1, c.codes(), static_cast<size_t>(n));
                const int klen = n + 1;
                // The toolbox page's records in the page area are never sent.
                const bool toolbox = area == DB_AREA_PAGE && mti_key_number(key, klen) == TOOLBOX_PAGE;
                if (!toolbox) {
                    const int r = write_record(w, area, key, klen, v, single);
                    if (r != MTI_OK) return r;
                }
                // The offset advances before the bLast test. A record not marked last that reaches
                // the chain's end is an error.
                rec += static_cast<size_t>(size);
                if (c.bLast()) break;
                if (rec >= chain_end) return MTI_IO_ERROR;
            }
        }
        at = chain_end;
    }
    return MTI_OK;
}

// ---- areas -----------------------------------------------------------------------------

void Transfer::read_imported_list() {
    // Rebuilds imported_ (name to description) and imported_order_ (first-seen order). Both stay
    // empty when there is no icon library or the list cannot be read.
    imported_.clear();
    imported_order_.clear();
    if (!dev_.icons) return;
    std::string all;
    if (!read_file(dev_.paths.map(dev_.icons->imports_list_path()), all, kMaxListFile)) return;
    size_t i = 0;
    while (i < all.size()) {
        size_t e = all.find('\n', i);
        if (e == std::string::npos) e = all.size();
        std::string line = all.substr(i, e - i);
        i = e + 1;
        // A line is the name, an optional tab and the description; a trailing CR is dropped.
        // "cat\tA cat\r" gives name "cat" and description "A cat".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tab = line.find('\t');
        std::string name = line.substr(0, tab);
        std::string desc = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        if (name.empty() || name.size() > ICONNAMELEN) continue;
        // For a repeated name the first description wins and the name appears in imported_order_
        // once.
        if (imported_.emplace(name, std::move(desc)).second) imported_order_.push_back(name);
    }
}

// Fills ws_ from a non-current area's files. False means a load would correct, report or refuse
// something, so write_area makes the area current and writes it from memory instead.
bool Transfer::read_area_files(int area) {
    WriteState& ws = *ws_;
    VocabFiles& files = *dev_.files;
    const std::string settings_path = dev_.settings->user_file(area);
    if (settings_path.empty()) return false;
    ws.keys.set_size(files.keys.rows(), files.keys.cols());
    const char* const kFiles[] = {"SEMACODE.X", "SPELL.X", "PAGE.X", "ACT.X", "KEYS.X"};
    // With no settings file, any existing vocabulary or keys file (or an unmappable name) sends
    // the area through a switch.
    if (!dev_.paths.exists(settings_path)) {
        // Vocabulary files without their settings file: loading tells the user.
        for (const char* base : kFiles) {
            const std::string f = files.area_file(base, area);
            if (f.empty() || dev_.paths.exists(f)) return false;
        }
        // An area without any file is empty, its keys at their defaults,
        // named after its number, under the settings it is entered with.
        const std::string name = files.default_area_name(area);
        std::snprintf(ws.name, sizeof ws.name, "%s", name.c_str());
        // Entering it leaves the toolbox page current, as the area has no other.
        if (dev_.pages && !dev_.pages->PageIsFree(TOOLBOX_PAGE)) ws.live.CrntPage.Set(TOOLBOX_PAGE);
        ws.settings_text = SettingsFiles::user_file_text(ws.live, ws.stored);
        ws.keys.reset();
        ws.keys_text = ws.keys.file_text();
        // Empty area files make write_records send no records for this area.
        for (std::string& b : ws.area_files) b.clear();
        return true;
    }

    // The settings: all four sections, in the form a save writes them (else
    // loading reports the file, or the save after it rewrites it).
    if (read_regular(dev_.paths.map(settings_path), ws.text, 0, SettingsFiles::kMaxFileSize) != FileRead::Ok ||
        ws.text.empty())
        return false;
    CSettings live;
    CSettings stored[3];
    {
        // The sections are read in order: live, then the three stored ones. Rebuilding the text
        // must reproduce the file byte for byte, or the area is refused.
        SettingsReader reader(std::move(ws.text));
        if (!SettingsFiles::read_section(live, reader, SettingsFiles::kSectionNames[0])) return false;
        for (int i = 0; i < 3; ++i)
            if (!SettingsFiles::read_section(stored[i], reader, SettingsFiles::kSectionNames[i + 1])) return false;
        ws.settings_text = SettingsFiles::user_file_text(live, stored);
        if (ws.settings_text != reader.text()) return false;
        // ws.text takes its buffer back from the reader for the keys file.
        ws.text = reader.text();
    }

    // The keys: a missing or empty file gives the default keys; a damaged
    // one is reported by loading.
    const std::string keys_path = files.area_file("KEYS.X", area);
    if (keys_path.empty()) return false;
    // Keys: an empty file may fail to parse and still counts as default keys. A non-empty file
    // that fails to parse, or a read that fails or exceeds 1 MiB, refuses the area. A missing or
    // non-regular file resets the keys to defaults.
    switch (read_regular(dev_.paths.map(keys_path), ws.text, 0, size_t{1} << 20)) {
        case FileRead::Ok: {
            const bool empty = ws.text.empty();
            SettingsReader reader(std::move(ws.text));
            if (!ws.keys.read_text(reader) && !empty) return false;
            break;
        }
        case FileRead::Failed: return false;
        default: ws.keys.reset(); break;
    }
    ws.keys_text = ws.keys.file_text();

    // The area files, each as loading checks it: within the room the image
    // has once the live area's vocabulary is cleared, and sound.
    Database& db = *dev_.db;
    // Room is what the image uses less the live area's four vocabulary areas, as after clearing
    // them. Example: 600 KB used with 200 KB of vocabulary leaves 400 KB, and the files together
    // must then fit within limit − 400 KB.
    uint64_t used = db.main_image().used();
    for (int a : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT}) used -= db.AreaBytes(a).size();
    const uint64_t limit = std::min<uint64_t>(DB_MAX_MEM, db.main_image().limit());
    for (int a : {DB_AREA_SEMACODE, DB_AREA_SPELL, DB_AREA_PAGE, DB_AREA_ACT}) {
        const std::string dp = files.area_file(VocabFiles::area_base(a), area);
        if (dp.empty()) return false;
        std::string& bytes = ws.area_files[area_slot(a)];
        // Reading starts at offset 1, so a file's first byte is never part of the bytes checked or
        // sent.
        const FileRead r = read_regular(dev_.paths.map(dp), bytes, 1, limit);
        if (r == FileRead::Failed) return false;
        // A missing or non-regular file is treated as an empty area.
        if (r != FileRead::Ok) bytes.clear();
        if (used + bytes.size() > limit) return false;
        if (!Database::ValidAreaBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) return false;
        used += bytes.size();
    }

    // Loading an area corrects settings that name a page it lacks (a home
    // page that is gone, a current page that is no longer there); an area
    // that would be corrected is made current instead.
    if (dev_.pages) {
        const std::string& page_file = ws.area_files[area_slot(DB_AREA_PAGE)];
        AreaPages pages;
        // Page checks use the file's page headers. The toolbox page counts as present when the
        // live pages hold it.
        if (!pages_of({reinterpret_cast<const uint8_t*>(page_file.data()), page_file.size()}, pages)) return false;
        const bool toolbox = !dev_.pages->PageIsFree(TOOLBOX_PAGE);
        auto present = [&](int p) {
            return p == TOOLBOX_PAGE ? toolbox : p >= 0 && p < MAX_PAGES && pages.present[static_cast<size_t>(p)];
        };
        const int home = live.HomePage, cur = live.CrntPage;
        const bool user_page = cur >= FIRST_USER_PAGE && cur < MAX_PAGES && present(cur);
        // When the file has any named user page, the home page must be either a present user page,
        // or 0 with keys of the area's own. Otherwise the area is refused.
        if (pages.lowest_named >= 0 &&
            ((home != 0 && (home < FIRST_USER_PAGE || home >= MAX_PAGES || !present(home))) ||
             (home == 0 && !has_own_keys(ws.keys))))
            return false;
        // The current page must be a present user page, or any present page (the toolbox included)
        // in COMM_MODE.
        if (!user_page && !(live.SpCom == COMM_MODE && present(cur))) return false;
    }

    // The word-search data is not written, but loading one too large for its
    // image is reported.
    if (dev_.tutor) {
        std::error_code ec;
        const fs::path tp = dev_.paths.map("VOC\\TUTOR." + std::to_string(area));
        if (!tp.empty() && fs::is_regular_file(tp, ec)) {
            const uintmax_t size = fs::file_size(tp, ec);
            // The tutor file is checked, not sent. Its first byte is not counted, and the
            // MAIN_LINK_SIZE link is added before comparing with the tutor image's limit. Sizes of
            // 0 or 1 and size errors pass.
            if (!ec && size > 1 && MAIN_LINK_SIZE + (size - 1) > dev_.tutor->image().limit()) return false;
        }
    }

    // Falls back to the numbered default name when the area's name cannot be loaded.
    if (!files.DbLoadAreaName(area, ws.name)) {
        const std::string name = files.default_area_name(area);
        std::snprintf(ws.name, sizeof ws.name, "%s", name.c_str());
    }
    // The settings are taken over only after every check passes, so a refused area leaves ws.live
    // and ws.stored as they were.
    ws.live = live;
    for (int i = 0; i < 3; ++i) ws.stored[i] = stored[i];
    return true;
}

int Transfer::write_area(MtiWriter& w, int area, bool single) {
    WriteState& ws = *ws_;
    // The live area is written from memory, the others from their files;
    // one whose files only a load handles is made current first, as before.
    const bool live = area == current_area() || !read_area_files(area);
    if (live) {
        if (!switch_area(area)) return MTI_IO_ERROR;
        VocabFiles& files = *dev_.files;
        std::snprintf(ws.name, sizeof ws.name, "%s", files.area_name);
        // The settings and keys files as they would be saved (made in memory,
        // so a read-only program directory can still be saved elsewhere).
        ws.settings_text = SettingsFiles::user_file_text(dev_.status, dev_.stored);
        ws.keys_text = files.keys.file_text();
        ws.live = dev_.status;
        for (int i = 0; i < 3; ++i) ws.stored[i] = dev_.stored[i];
    }
    // 'a' packet: a length byte of 1 + MTI_AREA_NAME, the area number (1 for a single area), then
    // the name zero-padded and cut to MTI_AREA_NAME bytes.
    std::vector<uint8_t> a(2 + MTI_AREA_NAME, 0);
    a[0] = 1 + MTI_AREA_NAME;
    a[1] = static_cast<uint8_t>(single ? 1 : area);
    std::memcpy(a.data() + 2, ws.name, strnlen(ws.name, MTI_AREA_NAME));
    int r = w.MtiSendPacket('a', a);
    if (r != MTI_OK) return r;
    // Settings and keys go as files before the records, in the order Spell, Semacode, Page,
    // Activity.
    if ((r = write_file(w, {FILE_SETTINGS}, ws.settings_text)) != MTI_OK) return r;
    if ((r = write_file(w, {FILE_KEYS}, ws.keys_text)) != MTI_OK) return r;

    for (int db_area : {DB_AREA_SPELL, DB_AREA_SEMACODE, DB_AREA_PAGE, DB_AREA_ACT}) {
        const std::string& file = ws.area_files[area_slot(db_area)];
        const std::span<const uint8_t> bytes =
            live ? dev_.db->AreaBytes(db_area)
                 : std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        if ((r = write_records(w, db_area, bytes, single)) != MTI_OK) return r;
    }
    // Recordings come from the real area's directory with every kind and no renumbering, even when
    // the packet says area 1.
    return write_recordings(w, area, nullptr, -1, -1);
}

int Transfer::MtiWriteVocabulary(MtiWriter& w, int area) {
    // A vocabulary that fails DbCheck sends nothing and returns MTI_IO_ERROR.
    if (!dev_.db->DbCheck()) return MTI_IO_ERROR;  // a damaged vocabulary is not copied
    read_imported_list();
    // The WriteState is created once and reused by later calls.
    if (!ws_) ws_ = std::make_unique<WriteState>();
    // A record packet: 0, key length, area byte and key, body length, body.
    packet_.resize(3 + 1 + DB_MAX_KEY + MTI_MAX_BODY);
    // The settings a switch into an area without files would keep: the live
    // ones to begin with.
    ws_->live = dev_.status;
    for (int i = 0; i < 3; ++i) ws_->stored[i] = dev_.stored[i];
    int r = MTI_OK;
    // Area 0 writes every user area plus shared data; any other value writes that area alone as
    // area 1.
    if (area == 0) {
        // Areas go in order. A read-only session cannot save the current
        // area before leaving it, so there it goes first, from memory, with
        // whatever it holds that is not on disk.
        std::vector<int> order;
        const int current = current_area();
        // In a read-only session with a current area of 1 or more, that area goes first and is not
        // repeated. Current area 3 gives 3, 1, 2, 4, and so on.
        if (dev_.paths.read_only && current >= 1) order.push_back(current);
        for (int a = 1; a <= VocabFiles::NUM_USER_AREAS; ++a)
            if (order.empty() || a != order.front()) order.push_back(a);
        for (int a : order)
            if (r == MTI_OK) r = write_area(w, a, false);
        // After the areas come the IR records from memory, every imported picture in list order
        // and every scene file in name order. Each step runs only while all earlier ones
        // succeeded.
        if (r == MTI_OK) r = write_records(w, DB_AREA_IR, dev_.db->AreaBytes(DB_AREA_IR), false);
        for (const std::string& name : imported_order_)
            if (r == MTI_OK) r = write_icon(w, name, imported_[name]);
        std::vector<std::string> scenes;
        std::error_code ec;
        for (fs::directory_iterator it(dev_.paths.map("SCENES"), ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            if (it->is_regular_file(ec2)) scenes.push_back(it->path().filename().string());
        }
        std::sort(scenes.begin(), scenes.end());
        for (const std::string& s : scenes)
            if (r == MTI_OK) r = write_scene(w, s);
    } else {
        r = write_area(w, area, true);
    }
    return r;
}

// ---- pages and activities ------------------------------------------------------------------

// The records of one page or activity as the contents of its file packet:
// each a key length, the transfer key (the number replaced by `index`), a
// 16-bit body length (high byte first) and the body.
int Transfer::write_contents(MtiWriter& w, int area, const std::vector<std::vector<uint8_t>>& keys, int index,
                             std::vector<uint8_t> head) {
    Database& db = *dev_.db;
    std::string contents;
    MtiRecordFields f;
    std::vector<std::pair<std::string, std::string>> scenes_icons;
    for (std::vector<uint8_t> key : keys) {
        unsigned char* msg = nullptr;
        const int klen = static_cast<int>(key.size());
        // A negative length skips the key, and the buffer handed back is freed either way.
        const int mlen = db.DbGetBytes(area, key.data(), klen, &msg, f.icon, f.label, &f.flag, &f.colour);
        if (mlen > 0 || msg) f.message.assign(msg, msg + std::max(mlen, 0));
        if (msg) dev_.buffers->buffer_free(&msg);
        if (mlen < 0) continue;
        // Scenes and pictures are collected here and sent after the contents file, so the contents
        // come first.
        if (area == DB_AREA_PAGE && key[0] == 0xD0 && f.message.size() >= 11)
            scenes_icons.emplace_back("scene", std::string(reinterpret_cast<const char*>(f.message.data()) + 2,
                                                           strnlen(reinterpret_cast<const char*>(f.message.data()) + 2, 9)));
        if (f.icon[0]) scenes_icons.emplace_back("icon", f.icon);
        const bool full = mti_full_body(area, key.data(), klen);
        const int blen = mti_encode_body(f, full, area == DB_AREA_ACT && full, body_.data());
        // Only page keys are renumbered to `index`. Activity keys keep their number.
        if (area == DB_AREA_PAGE) mti_set_key_number(key.data(), klen, index);
        uint8_t tkey[DB_MAX_KEY + 1];
        const int tlen = mti_transfer_key(area, key.data(), klen, tkey);
        // Example: a 300-byte body is preceded by the length bytes 0x01, 0x2C.
        contents += static_cast<char>(tlen);
        contents.append(reinterpret_cast<const char*>(tkey), static_cast<size_t>(tlen));
        contents += static_cast<char>(blen >> 8);
        contents += static_cast<char>(blen & 0xFF);
        contents.append(reinterpret_cast<const char*>(body_.data()), static_cast<size_t>(blen));
    }
    int r = write_file(w, head, contents);
    // Scenes go as .TWK then .THB, and pictures only when imported. The first failure stops the
    // rest.
    for (const auto& [what, name] : scenes_icons) {
        if (r != MTI_OK) break;
        if (what == "scene") {
            if ((r = write_scene(w, name + ".TWK")) == MTI_OK) r = write_scene(w, name + ".THB");
        } else if (auto it = imported_.find(name); it != imported_.end()) {
            r = write_icon(w, it->first, it->second);
        }
    }
    return r;
}

namespace {

// Every stored key of area `area` that starts with prefix.
std::vector<std::vector<uint8_t>> keys_with_prefix(Database& db, int area, const uint8_t* prefix, int plen) {
    // An empty result when the prefix scan finds nothing; otherwise keys in the order DbNextMatch
    // yields them.
    std::vector<std::vector<uint8_t>> keys;
    if (db.DbScanPrefix(prefix, plen, nullptr, area) <= 0) return keys;
    uint8_t key[DB_MAX_KEY];
    int klen = 0;
    while (db.DbNextMatch(prefix, plen, key, &klen) == 1) keys.emplace_back(key, key + klen);
    return keys;
}

}  // namespace

int Transfer::MtiWritePage(MtiWriter& w, int page, int index) {
    // Out-of-range pages or indices, the toolbox page and pages without a header are counted as
    // skipped but do not stop the transfer. The index must fit one byte.
    if (page < 0 || page >= MAX_PAGES || page == TOOLBOX_PAGE || index < 0 || index > 255) {
        ++skipped_;
        return MTI_OK;
    }
    char name[LABEL_BUF] = {};
    int type = 0;
    if (!dev_.pages->PageGetHeader(page, &type, name, nullptr)) {
        ++skipped_;
        return MTI_OK;
    }
    // The list is read only if still empty, so MtiWritePages' single read is reused.
    if (imported_.empty()) read_imported_list();
    const uint8_t lo = static_cast<uint8_t>(page & 0x3F), hi = static_cast<uint8_t>(page >> 6);
    // The header key goes first, then the scene key if stored, then every key starting with the
    // page's two number codes. Page 133 gives the codes 5 and 2.
    std::vector<std::vector<uint8_t>> keys = {{PAGE_HEADER_CODE, lo, hi}};
    const uint8_t scene_key[3] = {PAGE_SCENE_CODE, lo, hi};
    if (dev_.db->DbFind(DB_AREA_PAGE, scene_key, 3) & DB_MATCH_EXACT) keys.push_back({PAGE_SCENE_CODE, lo, hi});
    const uint8_t prefix[2] = {lo, hi};
    for (auto& k : keys_with_prefix(*dev_.db, DB_AREA_PAGE, prefix, 2)) keys.push_back(std::move(k));
    // The packet's name field holds 17 bytes; the full name travels with the header record.
    std::vector<uint8_t> head{FILE_PAGE, static_cast<uint8_t>(index)};
    // The name is cut to MTI_PAGE_NAME − 1 bytes.
    head.insert(head.end(), name, name + strnlen(name, MTI_PAGE_NAME - 1));
    int r = write_contents(w, DB_AREA_PAGE, keys, index, head);
    // Recordings of kinds P, W and X for this page in the current area are sent renumbered to
    // `index`.
    if (r == MTI_OK) r = write_recordings(w, current_area(), "PWX", page, index);
    return r;
}

int Transfer::MtiWriteActivity(MtiWriter& w, int activity) {
    int first = 0, frames = 0;
    char icon[ICON_BUF] = {}, name[LABEL_BUF] = {};
    // Unknown or out-of-range activities are counted as skipped and return MTI_OK.
    if (activity < 0 || activity >= MAX_ACTIVITIES ||
        !dev_.activities->activity_header(activity, &first, &frames, icon, name)) {
        ++skipped_;
        return MTI_OK;
    }
    if (imported_.empty()) read_imported_list();
    // The description: number, frames, listed, icon name (9), name (33), 8 spare bytes.
    std::vector<uint8_t> desc(1 + MTI_ACTIVITY_DESC, 0);
    desc[0] = FILE_ACT_HEADER;
    desc[1] = static_cast<uint8_t>(activity & 0x3F);
    desc[2] = static_cast<uint8_t>(activity >> 6);
    // Frames are stored in one byte; the listed flag is 1 when the activity has a position.
    desc[3] = static_cast<uint8_t>(frames);
    desc[4] = dev_.activities->activity_position(activity) >= 0 ? 1 : 0;
    std::memcpy(desc.data() + 5, icon, strnlen(icon, ICONNAMELEN));
    std::memcpy(desc.data() + 14, name, strnlen(name, LABELLEN));
    // The description travels as a file with no contents, so only its 'N' packet is sent.
    int r = write_file(w, desc, {});
    if (r != MTI_OK) return r;
    const uint8_t prefix[2] = {static_cast<uint8_t>(activity & 0x3F), static_cast<uint8_t>(activity >> 6)};
    // The contents head carries the first frame in one byte. Passing the activity itself as index
    // keeps its records' numbers.
    r = write_contents(w, DB_AREA_ACT, keys_with_prefix(*dev_.db, DB_AREA_ACT, prefix, 2), activity,
                       {FILE_ACT_CONTENTS, static_cast<uint8_t>(first)});
    if (r == MTI_OK && icon[0]) {
        if (auto it = imported_.find(icon); it != imported_.end()) r = write_icon(w, it->first, it->second);
    }
    // Recordings of kinds A, V and U keep the activity's own number.
    if (r == MTI_OK) r = write_recordings(w, current_area(), "AVU", activity, activity);
    return r;
}

int Transfer::MtiWritePages(MtiWriter& w, const std::vector<int>& pages) {
    read_imported_list();
    int r = MTI_OK;
    // The position in `pages` becomes the page's index. After index 255 the rest are dropped with
    // one note, and the first failure stops the loop.
    for (size_t i = 0; i < pages.size() && r == MTI_OK; ++i) {
        if (i > 255) {
            // A transfer numbers its pages with one byte.
            ++skipped_;
            save_notes_.push_back("Only 256 pages fit into one transfer file; the others were left out.");
            break;
        }
        r = MtiWritePage(w, pages[i], static_cast<int>(i));
    }
    return r;
}

int Transfer::MtiWriteActivities(MtiWriter& w, const std::vector<int>& activities) {
    read_imported_list();
    int r = MTI_OK;
    // No count limit applies to activities. Each keeps its number, and the first failure stops the
    // loop.
    for (size_t i = 0; i < activities.size() && r == MTI_OK; ++i) r = MtiWriteActivity(w, activities[i]);
    return r;
}

}  // namespace lt
