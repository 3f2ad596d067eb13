// Writing the vocabulary, pages and activities into a transfer.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/buffers.h"
#include "core/device.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "mti/transfer.h"
#include "screen/icon_library.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

constexpr size_t kMaxListFile = 1 << 20;

int main_area_index(int area) {
    switch (area) {
        case DB_AREA_SEMACODE: return 0;
        case DB_AREA_SPELL: return 1;
        case DB_AREA_TOOLS: return 2;
        case DB_AREA_PAGE: return 3;
        case DB_AREA_ACT: return 4;
        default: return 0;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A recorded message's file name: kind letter, 1 to 5 codes as hex pairs, ".WAV".
bool parse_recording(const std::string& name, int& kind, int& count, uint8_t codes[5]) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < 3) return false;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (ext != ".WAV") return false;
    kind = name[0] >= 'a' && name[0] <= 'z' ? name[0] - 32 : name[0];
    if (kind < 'A' || kind > 'Z') return false;
    const size_t digits = dot - 1;
    if (digits % 2 || digits / 2 < 1 || digits / 2 > 5) return false;
    count = static_cast<int>(digits / 2);
    for (int i = 0; i < count; ++i) {
        const int hi = hex_digit(name[1 + 2 * static_cast<size_t>(i)]), lo = hex_digit(name[2 + 2 * static_cast<size_t>(i)]);
        if (hi < 0 || lo < 0) return false;
        codes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

void fields_from(const RecordView& v, MtiRecordFields& f) {
    f.message.assign(v.message, v.message + v.mlen);
    if (v.trailing_space) f.message.push_back(' ');
    std::memcpy(f.icon, v.icon, static_cast<size_t>(v.icon_len));
    f.icon[v.icon_len] = 0;
    std::memcpy(f.label, v.label, static_cast<size_t>(v.label_len));
    f.label[v.label_len] = 0;
    f.flag = v.flag;
    f.colour = v.colour;
}

}  // namespace

// ---- packets of files ----------------------------------------------------------------

int Transfer::write_file(MtiWriter& w, const std::vector<uint8_t>& head, const std::string& bytes) {
    if (bytes.size() > MTI_MAX_FILE) {
        // Block numbers have 16 bits: a larger file cannot travel.
        ++skipped_;
        save_notes_.push_back("A file of " + std::to_string(bytes.size() / 1024) +
                              " KB is larger than a transfer file can carry and was left out.");
        return MTI_OK;
    }
    std::vector<uint8_t> p;
    p.reserve(head.size() + 1);
    p.push_back(static_cast<uint8_t>(head.size()));
    p.insert(p.end(), head.begin(), head.end());
    int r = w.MtiSendPacket('N', p);
    uint8_t block[2 + MTI_BLOCK + 1];
    for (size_t off = 0, b = 0; r == MTI_OK && off < bytes.size(); off += MTI_BLOCK, ++b) {
        const size_t n = std::min<size_t>(MTI_BLOCK, bytes.size() - off);
        block[0] = static_cast<uint8_t>(n + 2);
        block[1] = static_cast<uint8_t>(b >> 8);
        block[2] = static_cast<uint8_t>(b & 0xFF);
        std::memcpy(block + 3, bytes.data() + off, n);
        r = w.MtiSendPacket('n', block, n + 3);
    }
    return r;
}

int Transfer::write_icon(MtiWriter& w, const std::string& name, const std::string& description) {
    if (name.empty() || name.size() > ICONNAMELEN || !sent_icons_.insert(name).second || !dev_.icons) return MTI_OK;
    std::string bytes;
    const fs::path p = dev_.paths.map(IconLibrary::imported_picture_path(name));
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec)) return MTI_OK;  // a library picture: nothing to carry
    if (!read_file(p, bytes, MTI_MAX_FILE + 1)) return MTI_IO_ERROR;
    std::vector<uint8_t> head(1 + ICONNAMELEN, 0);
    head[0] = FILE_ICON;
    std::memcpy(head.data() + 1, name.data(), name.size());
    const size_t room = 255 - head.size();
    head.insert(head.end(), description.begin(), description.begin() + static_cast<long>(std::min(room, description.size())));
    return write_file(w, head, bytes);
}

int Transfer::write_scene(MtiWriter& w, const std::string& file_name) {
    if (!is_plain_file_name(file_name) || file_name.size() > 12 || !sent_scenes_.insert(file_name).second)
        return MTI_OK;
    const fs::path p = dev_.paths.map("SCENES\\" + file_name);
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec)) return MTI_OK;
    std::string bytes;
    if (!read_file(p, bytes, MTI_MAX_FILE + 1)) return MTI_IO_ERROR;
    std::vector<uint8_t> head{FILE_SCENE};
    head.insert(head.end(), file_name.begin(), file_name.end());
    return write_file(w, head, bytes);
}

int Transfer::write_recordings(MtiWriter& w, int digit, const char* kinds, int number, int index) {
    const fs::path dir = dev_.paths.map("RSP\\" + std::to_string(digit));
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ec2;
        if (it->is_regular_file(ec2)) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        int kind = 0, count = 0;
        uint8_t codes[5] = {};
        if (!parse_recording(name, kind, count, codes)) continue;  // not a recorded message of the vocabulary
        if (kinds && !std::strchr(kinds, kind)) continue;
        if (number >= 0) {
            if (count < 2 || codes[0] + codes[1] * 64 != number) continue;
            codes[0] = static_cast<uint8_t>(index & 0x3F);
            codes[1] = static_cast<uint8_t>(index >> 6);
        }
        std::string bytes;
        std::error_code ec3;
        const uintmax_t size = fs::file_size(dir / name, ec3);
        if (!ec3 && size > MTI_MAX_FILE) {
            ++skipped_;
            save_notes_.push_back("The recorded message " + name + " is larger than a transfer file can carry and was left out.");
            continue;
        }
        if (!read_file(dir / name, bytes, MTI_MAX_FILE)) return MTI_IO_ERROR;
        std::vector<uint8_t> head{FILE_RECORDING, static_cast<uint8_t>(kind), static_cast<uint8_t>(count)};
        head.insert(head.end(), codes, codes + 5);
        const int r = write_file(w, head, bytes);
        if (r != MTI_OK) return r;
    }
    return MTI_OK;
}

// ---- records ------------------------------------------------------------------------

int Transfer::write_record(MtiWriter& w, int area, const uint8_t* key, int klen, const MtiRecordFields& f,
                           bool single) {
    const bool full = mti_full_body(area, key, klen);
    const int blen = mti_encode_body(f, full, area == DB_AREA_ACT && full, body_.data());
    int r;
    // The payload is put together in one buffer kept from record to record.
    std::vector<uint8_t>& p = packet_;
    p.clear();
    if (area == DB_AREA_SPELL) {
        if (blen > 255) {
            ++skipped_;
            return MTI_OK;  // a spelling record's body has one length byte
        }
        p.push_back(static_cast<uint8_t>(klen));
        p.insert(p.end(), key, key + klen);
        p.push_back(static_cast<uint8_t>(blen));
        p.insert(p.end(), body_.data(), body_.data() + blen);
        r = w.MtiSendPacket('P', p);
    } else {
        uint8_t tkey[DB_MAX_KEY + 1];
        const int tlen = mti_transfer_key(area, key, klen, tkey);
        if (blen <= MTI_SHORT_BODY) {
            p.push_back(0);
            p.push_back(static_cast<uint8_t>(tlen));
            p.insert(p.end(), tkey, tkey + tlen);
            p.push_back(static_cast<uint8_t>(blen));
            p.insert(p.end(), body_.data(), body_.data() + blen);
            r = w.MtiSendPacket('m', p);
        } else {
            r = MTI_OK;
            uint8_t block[3 + MTI_SHORT_BODY];
            for (int off = 0; r == MTI_OK && off < blen; off += MTI_SHORT_BODY) {
                const int n = std::min(MTI_SHORT_BODY, blen - off);
                block[0] = static_cast<uint8_t>(off >> 8);
                block[1] = static_cast<uint8_t>(off & 0xFF);
                block[2] = static_cast<uint8_t>(n);
                std::memcpy(block + 3, body_.data() + off, static_cast<size_t>(n));
                r = w.MtiSendPacket('x', block, static_cast<size_t>(3 + n));
            }
            if (r == MTI_OK) {
                p.push_back(0);
                p.push_back(static_cast<uint8_t>(tlen));
                p.insert(p.end(), tkey, tkey + tlen);
                r = w.MtiSendPacket('X', p);
            }
        }
    }
    if (r != MTI_OK || !single) return r;
    // A single-area transfer carries the pictures its records need.
    if (f.icon[0]) {
        auto it = imported_.find(f.icon);
        if (it != imported_.end() && (r = write_icon(w, it->first, it->second)) != MTI_OK) return r;
    }
    if ((area == DB_AREA_PAGE) && key[0] == 0xD0 && f.message.size() >= 11) {
        const std::string scene(reinterpret_cast<const char*>(f.message.data()) + 2,
                                strnlen(reinterpret_cast<const char*>(f.message.data()) + 2, 9));
        if (!scene.empty() && (r = write_scene(w, scene + ".TWK")) == MTI_OK) r = write_scene(w, scene + ".THB");
    }
    return r;
}

int Transfer::write_records(MtiWriter& w, int area, bool single) {
    Database& db = *dev_.db;
    ChainArea ca(dev_, area == DB_AREA_IR ? db.ir_image() : db.main_image(), area == DB_AREA_IR ? 0 : main_area_index(area));
    MtiRecordFields f;
    uint8_t key[DB_MAX_KEY];
    uint32_t at = ca.start();
    while (at < ca.end()) {
        ChainCursor chain;
        if (!ca.load_head(at, chain) || chain.bEndOfList()) break;
        const bool skip_chain = area == DB_AREA_IR && chain.iFirstCode() == MTI_KEY_IR;
        RecordCursor rec;
        if (!skip_chain && !ca.load_record(chain, chain.m_lAddress + MAIN_LINK_SIZE, rec)) return MTI_IO_ERROR;
        while (!skip_chain && rec.valid()) {
            RecordView v;
            if (!ca.view(rec, v)) return MTI_IO_ERROR;
            const int klen = ca.full_key(chain, rec, key);
            fields_from(v, f);
            const bool toolbox = (area == DB_AREA_PAGE) && mti_key_number(key, klen) == TOOLBOX_PAGE;
            if (!toolbox) {
                const int r = write_record(w, area, key, klen, f, single);
                if (r != MTI_OK) return r;
            }
            RecordCursor next;
            if (!ca.next_record(chain, rec, next)) return MTI_IO_ERROR;
            rec = next;
        }
        at = chain.end();
    }
    return MTI_OK;
}

// ---- areas -----------------------------------------------------------------------------

void Transfer::read_imported_list() {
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
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t tab = line.find('\t');
        std::string name = line.substr(0, tab);
        std::string desc = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        if (name.empty() || name.size() > ICONNAMELEN) continue;
        if (imported_.emplace(name, std::move(desc)).second) imported_order_.push_back(name);
    }
}

int Transfer::write_area(MtiWriter& w, int area, bool single) {
    if (!switch_area(area)) return MTI_IO_ERROR;
    VocabFiles& files = *dev_.files;
    std::vector<uint8_t> a(2 + MTI_AREA_NAME, 0);
    a[0] = 1 + MTI_AREA_NAME;
    a[1] = static_cast<uint8_t>(single ? 1 : area);
    std::memcpy(a.data() + 2, files.area_name, strnlen(files.area_name, MTI_AREA_NAME));
    int r = w.MtiSendPacket('a', a);
    if (r != MTI_OK) return r;

    // The settings and keys files as they would be saved (made in memory, so
    // a read-only program directory can still be saved elsewhere).
    std::string bytes = SettingsFiles::user_file_text(dev_.status, dev_.stored);
    if ((r = write_file(w, {FILE_SETTINGS}, bytes)) != MTI_OK) return r;
    bytes = files.keys.file_text();
    if ((r = write_file(w, {FILE_KEYS}, bytes)) != MTI_OK) return r;

    for (int db_area : {DB_AREA_SPELL, DB_AREA_SEMACODE, DB_AREA_PAGE, DB_AREA_ACT})
        if ((r = write_records(w, db_area, single)) != MTI_OK) return r;
    return write_recordings(w, area, nullptr, -1, -1);
}

int Transfer::MtiWriteVocabulary(MtiWriter& w, int area) {
    if (!dev_.db->DbCheck()) return MTI_IO_ERROR;  // a damaged vocabulary is not copied
    read_imported_list();
    int r = MTI_OK;
    if (area == 0) {
        // Areas go in order. A read-only session cannot save the current
        // area before leaving it, so there it goes first, from memory, with
        // whatever it holds that is not on disk.
        std::vector<int> order;
        const int current = current_area();
        if (dev_.paths.read_only && current >= 1) order.push_back(current);
        for (int a = 1; a <= VocabFiles::NUM_USER_AREAS; ++a)
            if (order.empty() || a != order.front()) order.push_back(a);
        for (int a : order)
            if (r == MTI_OK) r = write_area(w, a, false);
        if (r == MTI_OK) r = write_records(w, DB_AREA_IR, false);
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
        const int mlen = db.DbGetBytes(area, key.data(), klen, &msg, f.icon, f.label, &f.flag, &f.colour);
        if (mlen > 0 || msg) f.message.assign(msg, msg + std::max(mlen, 0));
        if (msg) dev_.buffers->buffer_free(&msg);
        if (mlen < 0) continue;
        if (area == DB_AREA_PAGE && key[0] == 0xD0 && f.message.size() >= 11)
            scenes_icons.emplace_back("scene", std::string(reinterpret_cast<const char*>(f.message.data()) + 2,
                                                           strnlen(reinterpret_cast<const char*>(f.message.data()) + 2, 9)));
        if (f.icon[0]) scenes_icons.emplace_back("icon", f.icon);
        const bool full = mti_full_body(area, key.data(), klen);
        const int blen = mti_encode_body(f, full, area == DB_AREA_ACT && full, body_.data());
        if (area == DB_AREA_PAGE) mti_set_key_number(key.data(), klen, index);
        uint8_t tkey[DB_MAX_KEY + 1];
        const int tlen = mti_transfer_key(area, key.data(), klen, tkey);
        contents += static_cast<char>(tlen);
        contents.append(reinterpret_cast<const char*>(tkey), static_cast<size_t>(tlen));
        contents += static_cast<char>(blen >> 8);
        contents += static_cast<char>(blen & 0xFF);
        contents.append(reinterpret_cast<const char*>(body_.data()), static_cast<size_t>(blen));
    }
    int r = write_file(w, head, contents);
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
    std::vector<std::vector<uint8_t>> keys;
    if (db.DbScanPrefix(prefix, plen, nullptr, area) <= 0) return keys;
    uint8_t key[DB_MAX_KEY];
    int klen = 0;
    while (db.DbNextMatch(prefix, plen, key, &klen) == 1) keys.emplace_back(key, key + klen);
    return keys;
}

}  // namespace

int Transfer::MtiWritePage(MtiWriter& w, int page, int index) {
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
    if (imported_.empty()) read_imported_list();
    const uint8_t lo = static_cast<uint8_t>(page & 0x3F), hi = static_cast<uint8_t>(page >> 6);
    std::vector<std::vector<uint8_t>> keys = {{PAGE_HEADER_CODE, lo, hi}};
    const uint8_t scene_key[3] = {PAGE_SCENE_CODE, lo, hi};
    if (dev_.db->DbFind(DB_AREA_PAGE, scene_key, 3) & DB_MATCH_EXACT) keys.push_back({PAGE_SCENE_CODE, lo, hi});
    const uint8_t prefix[2] = {lo, hi};
    for (auto& k : keys_with_prefix(*dev_.db, DB_AREA_PAGE, prefix, 2)) keys.push_back(std::move(k));
    // The packet's name field holds 17 bytes; the full name travels with the header record.
    std::vector<uint8_t> head{FILE_PAGE, static_cast<uint8_t>(index)};
    head.insert(head.end(), name, name + strnlen(name, MTI_PAGE_NAME - 1));
    int r = write_contents(w, DB_AREA_PAGE, keys, index, head);
    if (r == MTI_OK) r = write_recordings(w, current_area(), "PWX", page, index);
    return r;
}

int Transfer::MtiWriteActivity(MtiWriter& w, int activity) {
    int first = 0, frames = 0;
    char icon[ICON_BUF] = {}, name[LABEL_BUF] = {};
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
    desc[3] = static_cast<uint8_t>(frames);
    desc[4] = dev_.activities->activity_position(activity) >= 0 ? 1 : 0;
    std::memcpy(desc.data() + 5, icon, strnlen(icon, ICONNAMELEN));
    std::memcpy(desc.data() + 14, name, strnlen(name, LABELLEN));
    int r = write_file(w, desc, {});
    if (r != MTI_OK) return r;
    const uint8_t prefix[2] = {static_cast<uint8_t>(activity & 0x3F), static_cast<uint8_t>(activity >> 6)};
    r = write_contents(w, DB_AREA_ACT, keys_with_prefix(*dev_.db, DB_AREA_ACT, prefix, 2), activity,
                       {FILE_ACT_CONTENTS, static_cast<uint8_t>(first)});
    if (r == MTI_OK && icon[0]) {
        if (auto it = imported_.find(icon); it != imported_.end()) r = write_icon(w, it->first, it->second);
    }
    if (r == MTI_OK) r = write_recordings(w, current_area(), "AVU", activity, activity);
    return r;
}

int Transfer::MtiWritePages(MtiWriter& w, const std::vector<int>& pages) {
    read_imported_list();
    int r = MTI_OK;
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
    for (size_t i = 0; i < activities.size() && r == MTI_OK; ++i) r = MtiWriteActivity(w, activities[i]);
    return r;
}

}  // namespace lt
