// SETUP-KEY: a key of the vocabulary set up in place. A page location or an
// activity key: its message (with functions), icon, label, colour, hidden
// mark, link to a page or activity and recording. A key of the icon keyboard:
// its own icon, label and colour, and the message of the sequence it ends
// (the store screen).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/device.h"
#include "core/keys.h"
#include "core/message.h"
#include "core/paths.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "menus/menu.h"
#include "screen/palette.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/display_text.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "screen/screen.h"
#include "core/texts.h"
#include "mti/transfer.h"

namespace lt {

namespace {

// Upper bound on message length given to the message editor for every key except an icon keyboard
// key, which uses the length its own contents allow.
constexpr int SETUP_MAX_MESSAGE = 8149;
// Largest temporary recording file read into a key: 64 << 20 is 67,108,864 bytes.
constexpr size_t RECORDING_MAX = 64u << 20;

// The three functions that make a message link to a page or an activity; with_link removes each of
// them before adding the new one.
bool is_link(int f) { return f == FN_SET_PAGE || f == FN_SET_PAGE_TEMPORARY || f == FN_SET_ACTIVITY; }

// The message without its link functions, then the new link at its end.
std::vector<uint8_t> with_link(const std::vector<uint8_t>& m, int function, const std::string& name) {
    std::vector<uint8_t> out;
    // Walks the message element by element: characters (ch >= 0) and every function that is not a
    // link are copied unchanged, link functions are dropped.
    for (size_t i = 0; i < m.size();) {
        const Element e = read_element(m.data() + i, m.size() - i);
        if (e.ch >= 0 || !is_link(e.function)) out.insert(out.end(), m.begin() + long(i), m.begin() + long(i) + e.length);
        // Steps at least one byte, so an element read with length zero or less cannot stall the
        // loop.
        i += size_t(std::max(1, e.length));
    }
    // Function 0 only strips the links. Otherwise the link goes at the end as FN2, the function
    // code and the name in parentheses; for a page named "Food" the tail is FN2, code, '(', 'F',
    // 'o', 'o', 'd', ')'. Names longer than FN_ARG_REACH - 4 characters are cut to that length
    // first.
    if (function) {
        out.push_back(FN2);
        out.push_back(uint8_t(function));
        const std::string arg = "(" + name.substr(0, FN_ARG_REACH - 4) + ")";
        out.insert(out.end(), arg.begin(), arg.end());
    }
    return out;
}

// snprintf always ends the copy with a terminator and cuts src to N - 1 characters, so a long name
// or label never overruns the fixed field.
template <size_t N>
void set_field(char (&dst)[N], const std::string& src) {
    std::snprintf(dst, N, "%s", src.c_str());
}

}  // namespace

// A negative code asks the user to pick the key. Setup is refused during a random test and beeps
// while a transfer is running. The edits go into a copy of the key's record and are written back
// only when the menu ends through OK.
void Menus::setup_key(int code) {
    if (refused_in_random_test()) return;
    Device& d = dev_;
    KeyFunctions& f = *d.functions;
    if (d.transfer->doing_mti) {
        d.error_beep();
        f.show_notice(d.txt(_BUSYMTI96));
        return;
    }
    if (code < 0) code = f.pick_key(d.txt(_SELSETUP306));
    // Still negative: the user picked no key.
    if (code < 0) return;
    const KeyAddress a = f.resolve_key(code, false);
    if (a.kind == KeyKind::None) {
        d.error_beep();
        return;
    }

    // A key of the icon keyboard that adds an icon: the key itself, and the
    // sequence it ends through the store screen.
    CKey* core = nullptr;
    if (a.kind == KeyKind::Sequence || a.kind == KeyKind::IconKey) {
        // An icon key is found by its first address byte. A sequence key is found by its code,
        // plus 16 when status.Locations is 1; code 3 then looks up position 19.
        const int layout_code = a.kind == KeyKind::IconKey ? a.bytes[0] : (d.status.Locations == 1 ? code + 16 : code);
        core = key_at_position(d, layout_code);
        if (!core) {
            d.error_beep();
            return;
        }
    }

    KeyRecord r;
    // A key with a core key takes icon, label and colour from it, and its message only when it is
    // an icon key. Every other key is read through read_key.
    if (core) {
        set_field(r.icon, core->IconName.c_str());
        set_field(r.label, core->Label.c_str());
        // A stored colour past the range is shown and saved as the last colour, KEY_COLOURS - 1.
        r.colour = std::min(int(core->Color), KEY_COLOURS - 1);
        if (a.kind == KeyKind::IconKey) {
            const unsigned char* c = core->Contents.bytes();
            r.message.assign(c, c + core->Contents.length());
        }
    } else {
        f.read_key(a, r);
    }
    // Page number from two address bytes, the second above six bits: bytes 5 and 2 give 5 | 128 =
    // 133. Only page and activity keys use it.
    const int page = a.bytes[0] | (a.bytes[1] << 6);
    bool hidden = false;
    if (a.kind == KeyKind::Page) hidden = d.pages->PageKeyHidden(page, a.bytes[2]);
    else if (a.kind == KeyKind::Activity) hidden = d.activities->activity_key_marked(page, a.bytes[2], a.bytes[3]) > 0;
    else if (core) hidden = core->Hidden != 0;
    // Copies taken before editing. After the menu they tell whether the hidden mark changed, which
    // is the only case where it is written, and whether the message changed, which is the case
    // where an old recording is offered for removal.
    const bool hidden_before = hidden;
    const KeyRecord before = r;
    // Only page and activity keys get the recording items and the automatic recording.
    const bool speaks = a.kind == KeyKind::Page || a.kind == KeyKind::Activity;
    const int max_message = a.kind == KeyKind::IconKey && core ? core->Contents.MaxLen() : SETUP_MAX_MESSAGE;
    bool new_recording = false, save = false;

    std::vector<MenuItem> items;
    // A sequence key's title is the menu title alone. Other keys add the message's display text on
    // a second line, limited to MAX_MENU_MSG - 40 bytes.
    auto title = [&] {
        char shown[MAX_MENU_MSG - 40];
        if (a.kind == KeyKind::Sequence) return t(_SETUPMNU305);
        message_display_text(d, r.message.data(), r.message.size(), shown, int(sizeof shown), DISPLAY_ANGLES);
        return t(_SETUPMNU305) + "\n" + shown;
    };
    int face = -1;
    // Called after every edit: copies the record into the face item and draws the title again. It
    // goes through the index, because push_back below may move the vector's elements.
    auto show = [&] {
        MenuItem& m = items[size_t(face)];
        m.icon = r.icon;
        m.picture = r.icon[0] ? 1 : 0;
        m.caption = r.label;
        m.key_colour = r.colour;
        prompt(title());
        refresh();
    };
    {
        // Choosing the face item does nothing but beep.
        MenuItem m;  // the key as it will look
        m.keytype = SM_FACE_KEY;
        m.pos = menu_pos(0, 7);
        m.opt_fn = [this](int, int) { dev_.error_beep(); };
        face = int(items.size());
        items.push_back(std::move(m));
    }
    auto add = [&](const std::string& caption, int row, int col, std::function<void()> fn) {
        items.push_back(action_item(caption, std::move(fn)));
        items.back().pos = menu_pos(row, col);
        items.back().keytype = SM_WIDE_KEY;
    };
    // A sequence key is edited through the store screen: bytes[0] is the length and the sequence
    // bytes follow it.
    if (a.kind == KeyKind::Sequence) {
        const uint8_t* seq = a.bytes + 1;
        const int n = a.bytes[0];
        add(t(_EDMSG334), 1, 0, [&, seq, n] {
            store_core(0, seq, n);
            show();
        });
    } else {
        // The message is edited as a copy and kept only when the editor reports success, so a
        // cancelled edit leaves r.message as it was.
        add(t(_KMSG307), 1, 0, [&] {
            std::string m(r.message.begin(), r.message.end());
            if (edit_message_text(max_message, m, t(_KEDMSG315), true)) r.message.assign(m.begin(), m.end());
            show();
        });
    }
    add(t(_KICON308), 1, 2, [&] {
        std::string name = r.icon;
        if (choose_icon(name)) set_field(r.icon, name);
        show();
    });
    add(t(_KLABEL309), 1, 4, [&] {
        std::string label = r.label;
        if (spell(t(_KSPLLBL314), label, LABELLEN)) set_field(r.label, label);
        show();
    });
    add(t(_KCOLOR310), 2, 0, [&] {
        int c = r.colour;
        if (choose_colour(c)) r.colour = c;
        show();
    });
    {
        // The hidden mark is a 0/1 setting bound to the local flag. It reaches the key only after
        // OK.
        MenuItem h = setting(_KHIDDEN311, [&] { return hidden ? 1 : 0; }, [&](int v) { hidden = v != 0; }, 0, 1,
                             [this](int v) { return t(v ? 416 : 415); }, 415, 416, 0, 1);
        h.pos = menu_pos(2, 2);
        items.push_back(std::move(h));
    }
    if (a.kind != KeyKind::Sequence) {
        // Links: the message goes to a page (closing after a key or not) or shows an activity.
        const int links[] = {FN_SET_PAGE, FN_SET_PAGE_TEMPORARY, FN_SET_ACTIVITY};
        // One item per link function, in row 3 at columns 0, 2 and 4.
        for (int i = 0; i < 3; ++i) {
            const int fn = links[i];
            add(KeyFunctions::function_name(fn, d.texts->language()), 3, i * 2,
                [&, fn] {
                    std::string name;
                    if (fn == FN_SET_ACTIVITY) {
                        const int act = choose_activity(t(_ACTLIST343));
                        char buf[LABEL_BUF + 1] = {};
                        if (act >= 0 && d.activities->activity_header(act, nullptr, nullptr, nullptr, buf) > 0) name = buf;
                    } else {
                        const int p = choose_page(t(_SELPAGE131));
                        if (p >= 0) name = d.pages->page_name(p);
                    }
                    // No page or activity chosen, or an activity whose header gives no label: the
                    // message stays as it is. Otherwise with_link leaves exactly one link, the new
                    // one.
                    if (!name.empty()) r.message = with_link(r.message, fn, name);
                    show();
                });
        }
    }
    if (speaks) {
        // Takes the temporary recording file, only when it could be read and is not empty, and
        // marks the key as having a recording made in this session. The temporary recording is
        // dropped either way.
        auto take_recording = [&] {
            const uint8_t tmp = PromptRecorder::TEMP_CODE;
            std::string bytes;
            if (read_file(d.paths.map(d.speech->file_name(&tmp, 1, 'E')), bytes, RECORDING_MAX) && !bytes.empty()) {
                r.recording.assign(bytes.begin(), bytes.end());
                r.flag = 1;
                new_recording = true;
            }
            drop_new_recording();
        };
        add(t(_STRECM330), 4, 0, [&] {
            if (record_item(nullptr, 0, 0)) take_recording();
            show();  // the title again after the recording prompt
        });
        add(t(_STRMREC331), 4, 2, [&] {
            // There is no recording to remove: beep and leave the title as it is.
            if (!r.flag) {
                dev_.error_beep();
                return;
            }
            r.flag = 0;
            r.recording.clear();
            new_recording = false;
            show();
        });
        // The synthesized recording is made from the current message text, which may not be saved
        // yet.
        add(t(_SYNTHREC2022), 4, 4, [&] {
            std::string m(r.message.begin(), r.message.end());
            if (synthesize_item(m)) take_recording();
            show();
        });
    }
    items.push_back(cancel_item([&](int, int) { leave(); }, 4, 6));
    // save becomes true only here. Cancel, or a quit during the menu, discards every edit.
    items.push_back(ok_item([&](int, int) {
        save = true;
        leave();
    }, 4, 7));
    {
        // The face item is set up for its first drawing. run_menu draws the title itself.
        MenuItem& m = items[size_t(face)];
        m.icon = r.icon;
        m.picture = r.icon[0] ? 1 : 0;
        m.caption = r.label;
        m.key_colour = r.colour;
    }
    run_menu(items, title());
    if (!save || d.quit) return;

    // A recording that still says the old message goes when the user says so.
    if (speaks && r.flag && !new_recording && r.message != before.message && ask(t(dev_.host.auto_recordings() ? _RECOLD2026 : _RECDELQ359))) {
        r.flag = 0;
        r.recording.clear();
    }
    // A core key is saved on its own fields, including the hidden mark, whether or not it changed.
    // The key database is marked dirty and the grid drawn again; write_key is not used for it.
    if (core) {
        core->IconName.Set(r.icon);
        core->Label.Set(r.label);
        core->Color.Set(r.colour);
        core->Hidden.Set(hidden ? 1 : 0);
        if (a.kind == KeyKind::IconKey) core->Contents.Set(r.message.data(), r.message.size());
        d.db->dirty.keys = true;
        d.screen->draw_key_grid();
        return;
    }
    // A message without a recording of its own gets one from its text when the
    // PC preference asks for it.
    if (speaks && !r.flag && !r.message.empty() &&
        auto_recording(std::string(r.message.begin(), r.message.end()))) {
        // The same reading of the temporary file as take_recording, for the recording
        // auto_recording made from the message text.
        const uint8_t tmp = PromptRecorder::TEMP_CODE;
        std::string bytes;
        if (read_file(d.paths.map(d.speech->file_name(&tmp, 1, 'E')), bytes, RECORDING_MAX) && !bytes.empty()) {
            r.recording.assign(bytes.begin(), bytes.end());
            r.flag = 1;
        }
        drop_new_recording();
    }
    // When the record cannot be written, the hidden mark and the redraw are skipped as well.
    if (!f.write_key(a, r)) return;
    // Written only on change; the key's mark stays as it was when the user did not touch it.
    if (hidden != hidden_before) {
        if (a.kind == KeyKind::Page) d.pages->PageSetKeyHidden(page, a.bytes[2], hidden);
        else if (a.kind == KeyKind::Activity) d.activities->activity_set_key_marked(page, a.bytes[2], a.bytes[3], hidden);
    }
    if (a.kind == KeyKind::Page) d.pages->draw_page_keys();
    else if (a.kind == KeyKind::Activity) d.activities->redraw_activity_row();
}

}  // namespace lt
