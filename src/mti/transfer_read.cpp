// Applying the packets of a transfer to the device.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/buffers.h"
#include "core/check.h"
#include "core/device.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "pictures/picture_import.h"
#include "mti/transfer.h"
#include "mti/transfer_state.h"
#include "screen/icon_library.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// Old references by number: 0xA5, function, number.
struct OldReference {
    // The fields of one entry: the function byte that follows 0xA5 in an older message, the
    // function byte written after 0xA4 in its place, and whether the number names an activity
    // (activity map and header) or a page.
    uint8_t old_function;
    uint8_t new_function;
    bool activity;
};
// Looked up by old_function in convert_older_references. For example 0xA5, 46, 7 becomes 0xA4,
// 140, "(", the name of page 7 (after any page remapping), ")". Function 78 refers to activities,
// the others to pages.
constexpr OldReference kOldReferences[] = {{6, 6, false}, {46, 140, false}, {61, 141, false}, {78, 139, true}};

// A name as it arrived: up to its first NUL, at most max bytes.
std::string field_text(const uint8_t* p, int n, int max) {
    // Stops at whichever comes first: n bytes, max bytes or a NUL. For example, with n 10, max 8
    // and bytes "ABC\0..." the result is "ABC". When n is zero or negative the result is empty.
    int len = 0;
    while (len < n && len < max && p[len]) ++len;
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
}

// Kinds of recorded messages that belong to a page or an activity.
bool page_kind(int k) { return k == 'P' || k == 'W' || k == 'X'; }
// Recorded-message kinds tied to an activity; for these and the page kinds the first two name
// codes hold a number that an import remaps.
bool activity_kind(int k) { return k == 'A' || k == 'V' || k == 'U'; }

// The last write failed (its file and reason are in the path mapper's last_error).
int write_error() { return errno == ENOSPC ? MTI_DISK_FULL : MTI_IO_ERROR; }

}  // namespace

// The reason text is not kept; only the count goes up, and skipped() reports it.
void Transfer::skip(const char*) { ++skipped_; }

// ---- the header ---------------------------------------------------------------------

int Transfer::check_header() {
    // The checks run in order and the first failing one decides the error. The header may come
    // again, so each check is repeated for every 'v' packet.
    const MtiPacket& p = reader_->packet;
    // Only the first 11 bytes are compared, so any text starting with "LUMENTALKER" passes this
    // check.
    if (std::strncmp(p.text, "LUMENTALKER", 11) != 0) return MTI_FOREIGN;
    // A Pages load accepts only headers starting "LUMENTALKER PAGE" or "LUMENTALKER ACTI" (16
    // bytes compared).
    if (mode == MtiLoadMode::Pages && std::strncmp(p.text, "LUMENTALKER PAGE", 16) != 0 &&
        std::strncmp(p.text, "LUMENTALKER ACTI", 16) != 0)
        return MTI_NOT_PAGES;
    // Only version / 10 is compared. For example 351 and 359 both give 35, so a file that differs
    // only in the last digit is not refused as newer.
    if (p.version / 10 > MTI_VERSION / 10) return MTI_NEWER;
    // An Area load takes a single area's transfer; a file whose area digit is above 1 holds
    // several areas.
    if (mode == MtiLoadMode::Area && p.area_digit > 1) return MTI_MULTI_AREA;
    // A page or activity file opened as a vocabulary imports its pages and
    // activities (into the chosen user area) instead of replacing anything.
    const bool pages_file = std::strncmp(p.text, "LUMENTALKER PAGE", 16) == 0 || std::strncmp(p.text, "LUMENTALKER ACTI", 16) == 0;
    // The change to the mode member lasts for the rest of the load. An Area load first makes the
    // chosen area current, because pages and activities are imported into the current area.
    if (pages_file && (mode == MtiLoadMode::Full || mode == MtiLoadMode::Area)) {
        if (mode == MtiLoadMode::Area && !switch_area(st_->chosen_area)) return MTI_IO_ERROR;
        mode = MtiLoadMode::Pages;
    }
    // header_ok is false only for the first header, so the older-format notice is shown and noted
    // once; toolbox loads stay silent.
    if (p.version < MTI_VERSION && !st_->header_ok && mode != MtiLoadMode::Toolbox) {
        notice(dev_.txt(TXT_MTI_OLDER), true);
        st_->notes.push_back(dev_.txt(TXT_MTI_OLDER));
    }
    // The stored version picks the body decoding in apply_record and decides which records need
    // convert_older_references (below 350).
    st_->header_ok = true;
    st_->version = p.version;
    return MTI_OK;
}

// Dispatches on the packet letter. Every path returns MTI_OK unless a check fails hard or the
// database runs out of room, so a damaged packet usually costs only a skip.
int Transfer::MtiApplyPacket() {
    // No load in progress: there is no reader or load state to act on.
    if (!reader_ || !st_) return MTI_IO_ERROR;
    const MtiPacket& p = reader_->packet;
    // Headers are checked even after the first, so a later 'v' can still end the load as foreign
    // or newer.
    if (p.letter == 'v') return check_header();
    // Nothing is applied before a header has named a LUMENTALKER.
    if (!st_->header_ok) return MTI_FOREIGN;
    switch (p.letter) {
        case 'V':
            // A separate version packet is held to the same tens-digit rule as the header, but it
            // does not change st_->version.
            return p.version / 10 > MTI_VERSION / 10 ? MTI_NEWER : MTI_OK;
        case 'a': case 'A':
            return apply_area();
        case 'N':
            return apply_new_file();
        case 'n':
            return apply_file_block();
        case 'm':
            return apply_record(p.key(), p.key_len, p.body(), p.body_len);
        case 'P': case 'D': case 'M': case 'd':
            return apply_spell(p.key(), p.key_len, p.body(), p.body_len);
        case 'x': {
            // The block's offset in the long body, high byte first. For example raw 0x01, 0x00
            // gives 256.
            const int offset = p.raw[0] << 8 | p.raw[1];
            // A block reaching past MTI_MAX_BODY would write outside long_body, so it is dropped
            // whole.
            if (offset + p.body_len > MTI_MAX_BODY) {
                skip("long record block outside the body");
                return MTI_OK;
            }
            // Offset 0 starts a new long record; a block at a later offset adds to the one being
            // built.
            if (offset == 0) st_->long_len = 0;  // a new long record
            std::memcpy(st_->long_body.data() + offset, p.body(), static_cast<size_t>(p.body_len));
            // long_len keeps the highest end written, so a block sent again at a lower offset does
            // not shorten the body.
            if (offset + p.body_len > st_->long_len) st_->long_len = offset + p.body_len;
            return MTI_OK;
        }
        case 'X': {
            // The writer sends 0 here: it ends the body and is not stored;
            // another byte is the body's last.
            const uint8_t last = p.raw[0];
            if (last != 0 && st_->long_len < MTI_MAX_BODY) st_->long_body[static_cast<size_t>(st_->long_len++)] = last;
            const int len = st_->long_len;
            // Reset before applying, so the next 'x' at any offset starts from an empty length
            // even if this record is refused.
            st_->long_len = 0;
            return apply_record(p.key(), p.key_len, st_->long_body.data(), len);
        }
        // Unlike the blocks ignored below, this one counts as skipped.
        case 'k':
            skip("refused legacy block");
            return MTI_OK;
        default:  // 'I', 'K', 'U', 'B', 'R', 'b': older formats' blocks, read and left alone
            return MTI_OK;
    }
}

// ---- areas ------------------------------------------------------------------------------

int Transfer::erase_for_load(int area) {
    // The disk holds what is replaced; it is copied aside before anything goes.
    dev_.files->DbSaveAll(false, false);
    // begin_change takes the backup and opens the all-or-nothing change; if it fails nothing has
    // been erased yet. The DbSaveAll above makes the disk match memory before it is copied.
    const int b = begin_change(area);
    if (b != MTI_OK) return b;
    // Marks the load as having altered the device from this point on.
    st_->changed = true;
    // Area 0 erases the vocabulary with the argument true and also clears the shared IR area,
    // marking it dirty so the empty area is written out; any other area erases with false.
    if (area == 0) {
        dev_.files->DbEraseVocabulary(true);
        // The whole device is replaced, the shared IR area included.
        dev_.db->DbClearArea(DB_AREA_IR);
        dev_.db->dirty.ir = true;
    } else {
        dev_.files->DbEraseVocabulary(false);
    }
    // Set once, so enter_area erases only for the first area of a load.
    st_->erased = true;
    return MTI_OK;
}

// The order differs by mode. An Area load switches to the target area first, then erases and backs
// up that area alone. A Full load erases and backs up the whole device (area 0) first, then
// switches. convert_older_references runs before each switch, while the records it rewrites are
// still in the current area's database.
int Transfer::enter_area(int n) {
    int r;
    if (mode == MtiLoadMode::Area) {
        if (n != current_area()) {
            convert_older_references();
            if (!switch_area(n)) return MTI_IO_ERROR;
        }
        if (!st_->erased && (r = erase_for_load(n)) != MTI_OK) return r;
    } else {
        if (!st_->erased && (r = erase_for_load(0)) != MTI_OK) return r;
        if (n != current_area()) {
            convert_older_references();
            if (!switch_area(n)) return MTI_IO_ERROR;
        }
    }
    // From now on before_change no longer calls enter_area; later areas arrive through apply_area.
    st_->area_entered = true;
    // Each area entered gets an entry with its number and two zeroed fields.
    st_->areas.push_back({n, 0, 0});
    return MTI_OK;
}

// Called before every write to the device, so erasing and backup happen only when the first
// accepted data arrives. Packets that are all skipped leave the device untouched.
int Transfer::before_change() {
    // A vocabulary load changes nothing before it has erased (and backed up)
    // what it replaces: data before the first area packet goes to the current
    // (or chosen) user area.
    if ((mode == MtiLoadMode::Full || mode == MtiLoadMode::Area) && !st_->area_entered)
        return enter_area(mode == MtiLoadMode::Area ? st_->chosen_area : current_area());
    // Pages and activities join the current area as one change too.
    if (mode == MtiLoadMode::Pages && !st_->journaled) {
        // While st_->journaled is false, dirty data is saved first so the change for the current
        // area starts from what is on disk.
        dev_.files->DbSaveAll(false, false);
        return begin_change(current_area());
    }
    return MTI_OK;
}

// An area packet: byte 0 is the area number, the rest its name.
int Transfer::apply_area() {
    // Imports and the toolbox stay in their own area and ignore area packets.
    if (mode == MtiLoadMode::Pages || mode == MtiLoadMode::Toolbox) return MTI_OK;
    const MtiPacket& p = reader_->packet;
    if (p.body_len < 1) {
        skip("area packet without a number");
        return MTI_OK;
    }
    // An Area load ignores the number in the packet and always uses the chosen area. A Full load
    // takes body[0]; for example 3 means user area 3.
    const int n = mode == MtiLoadMode::Area ? st_->chosen_area : p.body()[0];
    // Numbers outside 1..NUM_USER_AREAS are skipped without ending the load.
    if (n < 1 || n > VocabFiles::NUM_USER_AREAS) {
        skip("area number");
        return MTI_OK;
    }
    // The open file is finished first, because close_file loads keys and settings for
    // current_area(); after the switch they would reach the wrong area.
    int r = close_file();
    if (r != MTI_OK) return r;
    if ((r = enter_area(n)) != MTI_OK) return r;
    // The name follows the number byte, cut at its NUL or at MTI_AREA_NAME bytes. An empty name
    // leaves the area's name unchanged.
    const std::string name = field_text(p.body() + 1, p.body_len - 1, MTI_AREA_NAME);
    if (!name.empty()) {
        // snprintf cuts a name longer than the area_name buffer.
        std::snprintf(dev_.files->area_name, sizeof dev_.files->area_name, "%s", name.c_str());
        dev_.db->dirty.area_name = true;
    }
    return MTI_OK;
}

// ---- records ------------------------------------------------------------------------------

int Transfer::apply_record(const uint8_t* tkey, int tlen, const uint8_t* body, int blen, int force_number) {
    // mti_key_target gives the database area and the offset where the device key starts inside the
    // transfer key; keys it cannot place are skipped.
    MtiKeyTarget tg;
    if (!mti_key_target(tkey, tlen, tg)) {
        skip("record key");
        return MTI_OK;
    }
    uint8_t key[DB_MAX_KEY];
    const int klen = tlen - tg.offset;
    std::memcpy(key, tkey + tg.offset, static_cast<size_t>(klen));
    int area = tg.area;
    LoadState& s = *st_;

    if (mode == MtiLoadMode::Toolbox) {
        // Every toolbox record lands in page 3, whatever page it names.
        if (tkey[0] != MTI_KEY_PAGE) {
            skip("toolbox record outside a page");
            return MTI_OK;
        }
        // The page number's two bytes start at index 1 when the first key byte is 64 or above,
        // otherwise at index 0. Both are overwritten with TOOLBOX_PAGE and 0.
        const int at = key[0] >= 64 ? 1 : 0;
        // The key must hold both number bytes at that position.
        if (at + 2 > klen) {
            skip("toolbox key");
            return MTI_OK;
        }
        key[at] = TOOLBOX_PAGE;
        key[at + 1] = 0;
        area = DB_AREA_TOOLS;
    } else if (area == DB_AREA_PAGE || area == DB_AREA_TOOLS) {
        // A negative result means the key carries no readable number.
        int number = mti_key_number(key, klen);
        if (number < 0) {
            skip("page key");
            return MTI_OK;
        }
        // force_number comes from load_contents, where it is the new number of the page or
        // activity being imported. Otherwise an import maps old numbers below MAX_PAGES through
        // page_map, and larger numbers stay unchanged.
        if (force_number >= 0) number = force_number;
        else if (s.page_import && number < MAX_PAGES) number = s.page_map[static_cast<size_t>(number)];
        mti_set_key_number(key, klen, number);
        // The rewritten number picks the area: a page mapped to TOOLBOX_PAGE is stored in the
        // Tools area.
        area = number == TOOLBOX_PAGE ? DB_AREA_TOOLS : DB_AREA_PAGE;
    } else if (area == DB_AREA_ACT) {
        // A one-byte key with ACT_LIST_CODE is the activity list. It is dropped without counting
        // as skipped in an import, so the device's own list stays.
        if (key[0] == ACT_LIST_CODE && klen == 1) {
            // An import keeps the device's own list (created activities join it).
            if (mode == MtiLoadMode::Pages || s.act_import) return MTI_OK;
        } else {
            int number = mti_key_number(key, klen);
            if (number < 0) {
                skip("activity key");
                return MTI_OK;
            }
            if (force_number >= 0) number = force_number;
            else if (s.act_import && number < MAX_ACTIVITIES) number = s.act_map[static_cast<size_t>(number)];
            mti_set_key_number(key, klen, number);
        }
    } else if (area == DB_AREA_SEMACODE && klen > DB_MAX_ICONS) {
        skip("icon sequence longer than a sequence can be");
        return MTI_OK;
    }
    // A Pages load keeps page and activity records only; Tools records are refused here too.
    if (mode == MtiLoadMode::Pages && area != DB_AREA_PAGE && area != DB_AREA_ACT) {
        skip("record outside the imported pages and activities");
        return MTI_OK;
    }

    // Whether the body holds all fields depends on the area and key. Activity bodies decode with
    // their own layout, and the file's version selects the older decodings.
    const bool full = mti_full_body(area, key, klen);
    MtiRecordFields& f = fields_;
    bool icon_too_long = false;
    if (!mti_decode_body(s.version, body, blen, full, area == DB_AREA_ACT && full, f, &icon_too_long)) {
        skip("record body");
        return MTI_OK;
    }
    // The record is kept with its icon name cut; only a report is made.
    if (icon_too_long) dev_.report_error("len >= 0 && len <= ICONNAMELEN", __FILE__, __LINE__);  // cut to 8
    if (f.message.size() > static_cast<size_t>(DB_MAX_MESSAGE)) {
        skip("message longer than a record holds");
        return MTI_OK;
    }
    // The scene record keeps its own colour mark.
    if ((area == DB_AREA_PAGE || area == DB_AREA_TOOLS) && key[0] == PAGE_SCENE_CODE) f.colour = PAGE_SCENE_COLOUR;

    // Placed after every check, so a refused record never triggers the erase and backup.
    int r = before_change();
    if (r != MTI_OK) return r;
    Database& db = *dev_.db;
    // Records come in their stored order: each in-order one joins a run that
    // goes into the image in one move.
    auto add = [&] {
        return db.DbAddInOrder(area, key, klen, f.message.data(), static_cast<int>(f.message.size()), f.icon, f.label,
                        f.flag, f.colour);
    };
    r = add();
    // Only Full and Toolbox loads replace an existing record; Area and Pages loads keep the stored
    // one and count nothing.
    if (r == DB_EXISTS) {
        if (mode != MtiLoadMode::Full && mode != MtiLoadMode::Toolbox) return MTI_OK;  // the stored one stays
        // A full load replaces the stored record (and an icon sequence's recording).
        db.DbDelete(area, key, klen);
        s.changed = true;
        // The icon sequence's 'M' recording goes with the old record, so it does not stay attached
        // to the new one.
        if (area == DB_AREA_SEMACODE && dev_.speech) dev_.speech->delete_recording(key, klen, 'M');
        r = add();
    }
    // Returned so the caller can end the load with the no-memory outcome; other refusals only
    // skip.
    if (r == DB_NOROOM) return MTI_NO_ROOM;
    if (r != DB_OK) {
        skip("record refused by the database");
        return MTI_OK;
    }
    s.changed = true;
    s.count_record();
    // Files below version 350 may carry 0xA5 references by number. These records are remembered so
    // convert_older_references can rewrite them once the numbers are final.
    if (s.version < 350 && (area == DB_AREA_SEMACODE || area == DB_AREA_PAGE || area == DB_AREA_ACT))
        s.older_records.emplace_back(area, std::vector<uint8_t>(key, key + klen));
    return MTI_OK;
}

int Transfer::apply_spell(const uint8_t* key, int klen, const uint8_t* body, int blen) {
    // Toolbox and page imports carry no spelling data for the device.
    if (mode == MtiLoadMode::Toolbox || mode == MtiLoadMode::Pages) return MTI_OK;
    if (klen < 1 || klen > DB_MAX_KEY) {
        skip("spell key");
        return MTI_OK;
    }
    uint8_t link[2];
    // A one-byte body under key 0x30 holds the number in two parts: low 6 bits and the rest. For
    // example b = 133 gives (133 & 63) + 1 = 6 and 133 / 64 + 1 = 3, so the link becomes {6, 3}.
    if (key[0] == 0x30 && blen == 1) {
        // An activity link of the older one-byte form.
        const uint8_t b = body[0];
        link[0] = static_cast<uint8_t>((b & 0x3F) + 1);
        link[1] = static_cast<uint8_t>(b / 64 + 1);
        body = link;
        blen = 2;
    }
    const int e = before_change();
    if (e != MTI_OK) return e;
    Database& db = *dev_.db;
    // Spell records are not part of the all-or-nothing refusal checks above, so only the key
    // length is checked before writing.
    int r = db.DbAddInOrder(DB_AREA_SPELL, key, klen, body, blen, nullptr, nullptr, 0, 0);
    if (r == DB_EXISTS) {
        // Replacing happens only in a Full load; the toolbox never reaches this point.
        if (mode != MtiLoadMode::Full) return MTI_OK;  // the stored one stays
        db.DbDelete(DB_AREA_SPELL, key, klen);
        st_->changed = true;
        r = db.DbAdd(DB_AREA_SPELL, key, klen, body, blen, nullptr, nullptr, 0, 0);
    }
    if (r == DB_NOROOM) return MTI_NO_ROOM;
    // A refused spell record is counted as skipped and the load goes on.
    if (r != DB_OK) {
        skip("spell record refused by the database");
    } else {
        st_->changed = true;
        st_->count_record();
    }
    return MTI_OK;
}

// ---- files ----------------------------------------------------------------------------------

int Transfer::apply_new_file() {
    // Each 'N' packet ends the file before it, which is written or taken up at this point.
    int r = close_file();
    if (r != MTI_OK) return r;
    // Runs even for a file that is dropped below, so the first file packet of a vocabulary load
    // already erases and backs up.
    if ((r = before_change()) != MTI_OK) return r;
    const MtiPacket& p = reader_->packet;
    LoadState& s = *st_;
    OpenFile& f = s.file;
    // The state is reset before the type check, so a packet without a type leaves no file open and
    // later blocks are skipped.
    f = OpenFile{};
    if (p.body_len < 1) {
        skip("file packet without a type");
        return MTI_OK;
    }
    const uint8_t* d = p.body() + 1;
    const int n = p.body_len - 1;
    f.type = p.body()[0];
    // Each case that accepts the file clears drop; a break without doing so discards every block
    // of the file.
    f.drop = true;  // until the type below says where the file goes
    const bool vocabulary = mode == MtiLoadMode::Full || mode == MtiLoadMode::Area;
    // The current area at opening names the area files and recordings; apply_area closes files
    // before switching, so it stays the same until closing.
    const int digit = current_area();

    switch (f.type) {
        case FILE_ICON: {
            const std::string name = field_text(d, n, ICONNAMELEN);
            // The description: after the 8 name bytes, up to its first NUL or
            // line break (it is kept on one line of the list).
            std::string desc;
            // The description runs from byte ICONNAMELEN to the first byte below a space, which
            // stops at a NUL, tab, CR or LF.
            for (int i = ICONNAMELEN; i < n && d[i] >= ' '; ++i) desc += static_cast<char>(d[i]);
            if (mode == MtiLoadMode::Toolbox || !is_plain_file_name(name) || !dev_.icons) {
                skip("icon name");
                break;
            }
            f.icon_name = name;
            f.description = desc;
            f.drop = false;
            // A picture the libraries hold is not written again.
            if (!dev_.icons->find_picture(name)) f.target = IconLibrary::imported_picture_path(name);
            // Outside a Full load an icon file already on disk is not overwritten.
            f.keep_existing = mode != MtiLoadMode::Full;
            break;
        }
        case FILE_KEYS:
        case FILE_SETTINGS:
            if (!vocabulary) {
                skip("area file outside a vocabulary load");
                break;
            }
            // An empty target (no file name for this area) drops the file.
            f.target = f.type == FILE_KEYS ? dev_.files->area_file("KEYS.X", digit) : dev_.settings->user_file(digit);
            f.drop = f.target.empty();
            break;
        case FILE_SCENE: {
            const std::string name = field_text(d, n, n);
            // Names longer than 12 bytes are refused along with names that fail
            // is_plain_file_name.
            if (mode == MtiLoadMode::Toolbox || !is_plain_file_name(name) || name.size() > 12) {
                skip("scene file name");
                break;
            }
            f.target = "SCENES\\" + name;
            f.drop = false;
            f.keep_existing = mode != MtiLoadMode::Full;
            break;
        }
        case FILE_ACT_HEADER: {
            if (mode == MtiLoadMode::Toolbox) break;
            // Zero-filled, so a short packet reads zeros in the fields it lacks.
            uint8_t desc[MTI_ACTIVITY_DESC] = {};
            std::memcpy(desc, d, static_cast<size_t>(std::min(n, MTI_ACTIVITY_DESC)));
            // The old number in two parts. For example desc[0] 5 and desc[1] 2 give 5 + 2 * 64 =
            // 133.
            const int old = desc[0] + desc[1] * 64;
            // Until the header is stored, the activity counts as refused, so any break below also
            // refuses its contents packet.
            s.pending_activity = -1;
            s.activity_refused = true;
            s.activity_frames = desc[2] > MAX_FRAMES ? MAX_FRAMES : desc[2];
            s.activity_listed = desc[3];
            // The icon comes from bytes 4 to 12 and the name from bytes 13 to 45 of the
            // description.
            std::snprintf(s.activity_icon, sizeof s.activity_icon, "%s", field_text(desc + 4, 9, ICONNAMELEN).c_str());
            std::snprintf(s.activity_name, sizeof s.activity_name, "%s", field_text(desc + 13, 33, LABELLEN).c_str());
            int number = old;
            // The old number is kept if it is in range and unused on the device; otherwise the
            // next free number is taken.
            if (number >= MAX_ACTIVITIES || dev_.activities->activity_header(number, nullptr, nullptr, nullptr, nullptr))
                number = dev_.activities->activity_next_free(true);
            if (number < 0) {
                skip("no free activity number");
                break;
            }
            s.changed = true;
            // The header's first value is 0 for now; the contents packet sets the real one.
            const int h = dev_.activities->activity_set_header(number, 0, s.activity_frames, s.activity_icon,
                                                               s.activity_name);
            if (h == DB_NOROOM) return MTI_NO_ROOM;
            if (h != DB_OK) {
                skip("activity header");
                break;
            }
            // A listed activity not yet in the device's list is inserted at position -1.
            if (s.activity_listed && dev_.activities->activity_position(number) < 0 &&
                dev_.activities->activity_list_insert(number, -1) == DB_NOROOM)
                return MTI_NO_ROOM;
            // Old numbers map to the new one for the activity's records and recordings.
            if (old < MAX_ACTIVITIES) {
                s.act_map[static_cast<size_t>(old)] = static_cast<int16_t>(number);
                s.act_mapped[static_cast<size_t>(old)] = true;
            }
            s.act_import = true;
            s.pending_activity = number;
            s.activity_refused = false;
            ++s.activities;
            break;
        }
        case FILE_ACT_CONTENTS:
            // Contents belong to the header just accepted; contents without one are dropped.
            if (s.pending_activity < 0 || s.activity_refused) {
                skip("contents of a refused activity");
                break;
            }
            // The byte kept with the activity is its header's first value.
            if (n >= 1) {
                const int h = dev_.activities->activity_set_header(s.pending_activity, d[0], s.activity_frames,
                                                                   s.activity_icon, s.activity_name);
                if (h == DB_NOROOM) return MTI_NO_ROOM;
            }
            // The contents are not written to a file; close_file passes them to load_contents
            // under the new number.
            f.contents = true;
            f.page = false;
            f.number = s.pending_activity;
            f.drop = false;
            break;
        case FILE_RECORDING: {
            // Seven bytes at least: the kind, the count and five name codes.
            if (n < 7 || mode == MtiLoadMode::Toolbox) {
                skip("recorded message packet");
                break;
            }
            const int kind = d[0], count = d[1];
            uint8_t codes[5];
            std::memcpy(codes, d + 2, 5);
            const bool root = kind == 'C' || kind == 'E' || kind == 'Q' || kind == 'R' || kind == 'T';
            // The kind must be an upper-case letter outside C, E, Q, R and T, and the count from 1
            // to 5; without a speech module nothing can be named.
            if (kind < 'A' || kind > 'Z' || root || count < 1 || count > 5 || !dev_.speech) {
                skip("recorded message name");
                break;
            }
            bool mapped = false;
            // Codes 0 and 1 hold the page number's low 6 bits and the rest. For example old page
            // 70 (6, 1) imported as 130 becomes (2, 2).
            if (page_kind(kind) && count >= 2) {
                const int old = codes[0] + codes[1] * 64;
                if (s.page_import && old < MAX_PAGES && s.page_mapped[static_cast<size_t>(old)]) {
                    const int now = s.page_map[static_cast<size_t>(old)];
                    codes[0] = static_cast<uint8_t>(now & 0x3F);
                    codes[1] = static_cast<uint8_t>(now >> 6);
                    mapped = true;
                }
            } else if (activity_kind(kind) && count >= 2) {
                const int old = codes[0] + codes[1] * 64;
                if (s.act_import && old < MAX_ACTIVITIES && s.act_mapped[static_cast<size_t>(old)]) {
                    const int now = s.act_map[static_cast<size_t>(old)];
                    codes[0] = static_cast<uint8_t>(now & 0x3F);
                    codes[1] = static_cast<uint8_t>(now >> 6);
                    mapped = true;
                }
            }
            // An import brings only the recordings of what it imports.
            if (mode == MtiLoadMode::Pages && !mapped) {
                skip("recorded message outside the imported pages and activities");
                break;
            }
            // The name is built for the current area from the possibly remapped codes.
            f.target = dev_.speech->file_name(codes, count, kind, digit);
            f.drop = f.target.empty();
            break;
        }
        case FILE_PAGE: {
            if (mode == MtiLoadMode::Toolbox || n < 1) {
                skip("page packet");
                break;
            }
            // Byte 0 is the page's place in the transfer; records and recordings name the page by
            // it, so it indexes page_map.
            const int index = d[0];
            int count = n - 1;
            // The name field holds 17 bytes and its terminator; a longer name is cut.
            if (count >= MTI_PAGE_NAME) {
                // Reported, then the load goes on with the cut name.
                dev_.report_error("count < sizeof(name)", __FILE__, __LINE__);
                count = MTI_PAGE_NAME - 1;
            }
            f.page_name = field_text(d + 1, count, MTI_PAGE_NAME - 1);
            // Each page packet takes a fresh number, even when its old one is free; activities
            // keep theirs when free.
            const int number = dev_.pages->PageNextFree(true);
            if (number < 0) {
                skip("no free page number");
                // The maximum-pages text is noted so the user learns why pages are missing.
                s.notes.push_back(dev_.txt(TXT_MAX_PAGES));
                break;
            }
            // Mapped so the page's records and recordings find the new number.
            s.page_map[static_cast<size_t>(index)] = static_cast<int16_t>(number);
            s.page_mapped[static_cast<size_t>(index)] = true;
            s.page_import = true;
            s.changed = true;
            f.contents = true;
            f.page = true;
            f.number = number;
            f.drop = false;
            ++s.pages;
            break;
        }
        default:
            skip("unknown file type");
            break;
    }
    return MTI_OK;
}

int Transfer::apply_file_block() {
    const MtiPacket& p = reader_->packet;
    OpenFile& f = st_->file;
    // The body holds a 2-byte block number and then at most MTI_BLOCK data bytes.
    if (p.body_len < 2 || p.body_len - 2 > MTI_BLOCK) {
        skip("file block length");
        return MTI_OK;
    }
    // A negative type means no file packet has opened a file since the last close.
    if (f.type < 0) {
        skip("file block without a file");
        return MTI_OK;
    }
    // The block number is sent high byte first.
    const int block = p.body()[0] << 8 | p.body()[1];
    // The next block, or the same one again (it replaces what it wrote).
    if (block != f.last_block + 1 && block != f.last_block) {
        skip("file block out of order");
        return MTI_OK;
    }
    // Tracked for dropped files too, so order checks stay in step.
    f.last_block = block;
    if (f.drop) return MTI_OK;
    // Cutting the data to the block's start before appending lets a repeated block replace its
    // earlier copy. For block 3 the data is cut to 3 * MTI_BLOCK bytes.
    const size_t offset = static_cast<size_t>(block) * MTI_BLOCK;
    f.data.resize(offset);
    f.data.append(reinterpret_cast<const char*>(p.body() + 2), static_cast<size_t>(p.body_len - 2));
    return MTI_OK;
}

int Transfer::close_file() {
    if (!st_) return MTI_OK;
    // Moved out and reset first, so every return leaves no file open.
    OpenFile f = std::move(st_->file);
    st_->file = OpenFile{};
    if (f.type < 0 || f.drop) return MTI_OK;
    LoadState& s = *st_;
    // Page and activity contents become records; nothing is written to disk.
    if (f.contents) return load_contents(f.data, f.number, f.page, f.page_name);

    if (!f.target.empty()) {
        // An empty host path means the device path cannot be written and the file is skipped.
        const fs::path host = dev_.paths.map_for_write(f.target);
        if (host.empty()) {
            skip("file path");
            return MTI_OK;
        }
        std::error_code ec;
        // A file kept because it exists is neither written nor counted, but the steps below still
        // run for it.
        if (!(f.keep_existing && fs::exists(host, ec))) {
            s.changed = true;
            // errno from the failed write picks disk full or a general I/O error, and either ends
            // the load.
            if (dev_.paths.write(host, f.data.data(), f.data.size()) != 0) return write_error();
            s.count_file();
        }
    }
    const int digit = current_area();
    switch (f.type) {
        case FILE_ICON: {
            // The name joins the imported-icons list unless it is listed.
            const std::string list_path = dev_.icons->imports_list_path();
            if (!dev_.icons->is_imported(f.icon_name)) {
                std::string list;
                const fs::path lp = dev_.paths.map_for_write(list_path);
                std::error_code ec;
                // An existing list is read (up to 1 MiB); if that fails the list is left alone and
                // the icon goes unlisted.
                if (!lp.empty() && fs::exists(lp, ec) && !read_file(lp, list, 1 << 20)) {
                    skip("imported-icons list that cannot be read");  // it is not replaced
                    break;
                }
                // A list whose last line lacks a break gets "\r\n", so the new name starts its own
                // line.
                if (!list.empty() && list.back() != '\n') list += "\r\n";
                list += f.icon_name;
                if (!f.description.empty()) list += "\t" + f.description;
                list += "\r\n";
                s.changed = true;
                if (lp.empty() || dev_.paths.write(lp, list.data(), list.size()) != 0) return write_error();
            }
            // Only a picture written by this load and starting with the bytes 'T' and 'W' is
            // passed to upgrade_picture.
            if (f.data.size() >= 2 && f.data[0] == 'T' && f.data[1] == 'W' && dev_.pictures && !f.target.empty())
                dev_.pictures->upgrade_picture(f.icon_name);
            break;
        }
        // The file just written is taken up from its bytes in memory.
        case FILE_KEYS:
            dev_.files->DbLoadKeys(digit, std::move(f.data));
            break;
        case FILE_SETTINGS: {
            // Cut to kMaxFileSize before load_user_text.
            if (f.data.size() > SettingsFiles::kMaxFileSize) f.data.resize(SettingsFiles::kMaxFileSize);
            const std::string dp = dev_.settings->user_file(digit);
            dev_.settings->load_user_text(std::move(f.data), dp, dev_.paths.map(dp));
            break;
        }
        default:
            break;
    }
    return MTI_OK;
}

// The records of an imported page or activity: each a key length, the
// transfer key, a 16-bit body length (high byte first) and the body.
int Transfer::load_contents(const std::string& bytes, int number, bool page, const std::string& page_name) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t at = 0;
    while (at < n) {
        // For example [3, k0, k1, k2, 0x01, 0x02, ...] is a 3-byte key and a body of 0x0102 = 258
        // bytes.
        const int klen = p[at];
        // A record whose lengths run past the end stops the parse; the records after it are lost.
        if (at + 1 + static_cast<size_t>(klen) + 2 > n) {
            skip("contents record");
            break;
        }
        const uint8_t* key = p + at + 1;
        const size_t blen = static_cast<size_t>(p[at + 1 + klen]) << 8 | p[at + 2 + klen];
        const uint8_t* body = p + at + 3 + klen;
        if (at + 3 + klen + blen > n || blen > static_cast<size_t>(MTI_MAX_BODY)) {
            skip("contents record");
            break;
        }
        // Moved past the record before the kind checks, so continue goes on with the next one.
        at += 3 + static_cast<size_t>(klen) + blen;
        if (klen < 1 || key[0] != (page ? MTI_KEY_PAGE : MTI_KEY_ACT)) {
            skip("contents record of another kind");
            continue;
        }
        // The activity's header came with its own packet.
        if (!page && klen == 4 && key[1] == ACT_HEADER_CODE) continue;
        // Every record goes under the imported number; no room or another hard error ends the
        // contents.
        const int r = apply_record(key, klen, body, static_cast<int>(blen), number);
        if (r != MTI_OK) return r;
    }
    // A page still free after its records had no header record, so it is created with the packet's
    // name, or "Page" if that is empty.
    if (page && dev_.pages->PageIsFree(number)) {
        // No header came with the page: it takes the name of its packet.
        const int r = dev_.pages->PageCreate(number, 1, page_name.empty() ? "Page" : page_name.c_str(), nullptr);
        if (r == 0) return MTI_NO_ROOM;
    }
    return MTI_OK;
}

// ---- references of older formats -------------------------------------------------------------

void Transfer::convert_older_references() {
    // Runs only when apply_record remembered records from a file below version 350.
    if (!st_ || st_->older_records.empty()) return;
    Database& db = *dev_.db;
    std::vector<uint8_t> out;
    for (const auto& [area, key] : st_->older_records) {
        unsigned char* msg = nullptr;
        char icon[ICON_BUF], label[LABEL_BUF];
        int flag = 0, colour = 0;
        const int klen = static_cast<int>(key.size());
        // DbGetBytes hands over a buffer that must go back through buffer_free, even when the
        // length is not positive.
        const int mlen = db.DbGetBytes(area, key.data(), klen, &msg, icon, label, &flag, &colour);
        if (mlen <= 0 || !msg) {
            if (msg) dev_.buffers->buffer_free(&msg);
            continue;
        }
        // Copied so the buffer is freed before the database changes.
        const std::vector<uint8_t> original(msg, msg + mlen);
        dev_.buffers->buffer_free(&msg);
        out.clear();
        bool changed = false;
        for (int i = 0; i < mlen;) {
            const uint8_t* m = original.data();
            const uint8_t c = m[i];
            // Multi-byte codes are copied whole, so their argument bytes are never read as codes:
            // 0xA4 takes 2 bytes, 0xA5 3, 0xA6 4, everything else 1.
            const int len = c == 0xA4 ? 2 : c == 0xA5 ? 3 : c == 0xA6 ? 4 : 1;
            // The number byte must be inside the message.
            if (c == 0xA5 && i + 2 < mlen) {
                const OldReference* ref = nullptr;
                for (const OldReference& r : kOldReferences)
                    if (r.old_function == m[i + 1]) ref = &r;
                if (ref) {
                    int number = m[i + 2];
                    // The number is remapped only if this load imported pages (or activities);
                    // otherwise the stored number is used.
                    if (ref->activity ? st_->act_import : st_->page_import)
                        number = ref->activity ? st_->act_map[static_cast<size_t>(number)]
                                               : st_->page_map[static_cast<size_t>(number)];
                    char name[LABEL_BUF] = {};
                    // The header key holds the code, then the number's low 6 bits, then the rest.
                    // For example number 133 gives {code, 5, 2}.
                    const uint8_t hk[3] = {static_cast<uint8_t>(ref->activity ? ACT_HEADER_CODE : PAGE_HEADER_CODE),
                                           static_cast<uint8_t>(number & 0x3F), static_cast<uint8_t>(number >> 6)};
                    const int found = db.DbGet(ref->activity ? DB_AREA_ACT : DB_AREA_PAGE, hk, 3, nullptr, nullptr,
                                               name, nullptr, nullptr);
                    // A missing or nameless header leaves the three bytes unchanged, copied by the
                    // loop below.
                    if (found > 0 && name[0]) {
                        out.push_back(0xA4);
                        out.push_back(ref->new_function);
                        out.push_back('(');
                        out.insert(out.end(), name, name + std::strlen(name));
                        out.push_back(')');
                        changed = true;
                        i += 3;
                        continue;
                    }
                }
            }
            for (int k = 0; k < len && i + k < mlen; ++k) out.push_back(m[i + k]);
            i += len;
        }
        // A message with no conversion, or one that grew past DB_MAX_MESSAGE, is left as stored.
        if (!changed || out.size() > static_cast<size_t>(DB_MAX_MESSAGE)) continue;
        // Deleted and added again with the same icon, label, flag and colour; only the message
        // changes.
        db.DbDelete(area, key.data(), klen);
        if (db.DbAdd(area, key.data(), klen, out.data(), static_cast<int>(out.size()), icon, label, flag, colour) ==
            DB_NOROOM) {
            // The longer message does not fit: the old one goes back.
            db.DbAdd(area, key.data(), klen, original.data(), mlen, icon, label, flag, colour);
        }
    }
    // Cleared after each run. enter_area calls this before every switch, so each area's records
    // are converted while their area is current.
    st_->older_records.clear();
}

}  // namespace lt
