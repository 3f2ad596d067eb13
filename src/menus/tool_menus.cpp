// The speech menu with its test message and the prompt recorder, and the key
// functions that swap keys: SWAP-PAGE-KEYS (two locations of the current
// page), SWAP-CORE-KEYS and ASSIGN-CORE-KEYS (keys of the core keyboard).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/buffers.h"
#include "core/device.h"
#include "core/scope_exit.h"
#include "core/keys.h"
#include "dbase/database.h"
#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "menus/menu.h"
#include "mti/browser.h"
#include "mti/transfer.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "vocab/functions.h"
#include "vocab/pages.h"

namespace lt {

namespace fs = std::filesystem;

// ---- the speech menu ------------------------------------------------------------------------

void Menus::speech_menu() {
    // Without a speech engine there is nothing to set, so the menu is refused with a beep.
    Speech* sp = dev_.speech.get();
    if (!sp) {
        dev_.error_beep();
        return;
    }
    CSettings& s = dev_.status;
    // Set by the record-prompts item and read only after settings_menu returns, so the recorder
    // runs once the settings menu has closed, not inside it.
    bool prompts = false;
    // sp is captured by value and the rest by reference; s, g and prompts stay valid because
    // settings_menu runs within this call.
    settings_menu(_SPMNU345, [&, sp] {
        std::vector<MenuItem> v;
        // SpeechOn is read from status but changed only through speech_on/speech_off, so switching
        // drives the engine as well as the flag; 0 shows the off text and 1 the on text.
        v.push_back(setting(_SPON346, [&s] { return s.SpeechOn.value; },
                            [sp](int x) {
                                if (x) sp->speech_on();
                                else sp->speech_off();
                            },
                            0, 1, [this](int x) { return t(x ? 416 : 415); }, _OFF415, _ON416, 0, 1));
        v.push_back(int_setting(_SPKVOL18, s.Volume, [](int x) { return std::to_string(x); }));
        v.push_back(int_setting(_EARVOL19, s.EarVolume, [](int x) { return std::to_string(x); }));
        CGlobalSettings& g = dev_.globals;
        // Record quality is kept in the global settings rather than status; 0 shows low and 1
        // high.
        v.push_back(setting(_RECQ350, [&g] { return g.RecordQuality.value; }, [&g](int x) { g.RecordQuality.Set(x); },
                            0, 1, [this](int x) { return t(x ? _HIGH353 : _LOW354); }, _LOW354, _HIGH353, 0, 1));
        // The test message: Record (held while speaking) and Play.
        MenuItem test;
        test.label = _SPTEST347;
        test.buttons = 2;
        test.text1 = _RECORD9;
        test.text2 = _SPPLAY348;
        // The first button records and the second plays; during a random test recording is refused
        // with a notice, and a failed recording reports that nothing was recorded.
        test.opt_fn = [this, sp](int action, int key) {
            if (action == MA_FIRST) {
                if (dev_.in_random_test()) notify(t(_RECDOFF364));
                else if (!sp->test_message_record()) notify(t(_RECNONE357));
            } else if (action == MA_SECOND) {
                sp->test_message_play();
            }
            // The test message is the file named by one zero code with type 'E'; after either
            // button the value shows whether that file exists.
            const uint8_t code = 0;
            draw_value(key, dev_.paths.exists(sp->file_name(&code, 1, 'E')) ? t(_KRECMSG313) : t(_OFF415));
        };
        v.push_back(test);
        // Only raises the flag and closes the settings with OK; the recording itself starts after
        // the menu is gone.
        v.push_back(action_item(t(_RECPRS16), [&] {
            prompts = true;
            ok_settings();
        }));
        return v;
    });
    // Runs however the menu was left, so the test message never outlasts it.
    sp->test_message_discard();
    if (prompts) record_prompt();
}

// The prompt of a key chosen on the screen: recorded, listened to, erased,
// kept with OK or left with Cancel.
void Menus::record_prompt() {
    Speech* sp = dev_.speech.get();
    // Unlike the speech menu, a missing engine ends this silently.
    if (!sp) return;
    if (dev_.in_random_test()) {
        notify(t(_RECDOFF364));
        return;
    }
    const int code = pick_key(t(_PRKEY12));
    if (code < 0) return;
    SpeechBlock item;
    item.prompt = 1;
    // In COMM_MODE a prompt is named by activity and row or by key code alone; otherwise by page
    // and key location.
    const bool icon_mode = dev_.status.SpCom == COMM_MODE;
    // The message window key takes no prompt.
    if (code == KEY_MESSAGE_WINDOW) {
        dev_.error_beep();
        return;
    }
    if (!icon_mode) {
        // The page is split into its low six bits and the rest: page 100 gives codes 36, 1 and
        // then the key code.
        const int page = dev_.pages ? dev_.pages->current_page() : int(dev_.status.CrntPage);
        item.type = 'X';
        item.numcodes = 3;
        item.codes[0] = uint8_t(page & 0x3F);
        item.codes[1] = uint8_t(page >> 6);
        item.codes[2] = uint8_t(code);
    } else if (code >= 112 && code <= 119) {
        const int act = dev_.status.CrntActivity;
        item.type = 'V';
        item.numcodes = 4;
        item.codes[0] = uint8_t(act & 0x3F);
        item.codes[1] = uint8_t(act >> 6);
        item.codes[2] = uint8_t(int(dev_.status.CrntActRow));
        item.codes[3] = uint8_t(code & 0x0F);
    } else {
        // Any other key in COMM_MODE is named by its code alone.
        item.type = 'Z';
        item.numcodes = 1;
        item.codes[0] = uint8_t(code);
    }
    // The block's type and codes also name its recording file, so an 'X' block matches the file
    // names that swap_page_keys moves.
    prompt_recorder(item);
}

// Returns 0 unless OK or Cancel stored the recorder's own result.
int Menus::prompt_recorder(const SpeechBlock& item) {
    Speech& sp = *dev_.speech;
    // The recorder lives for the whole menu; every handler below reaches it by reference.
    PromptRecorder rec(sp, item);
    int result = 0;
    std::vector<MenuItem> items;
    // Builds a ring key at the given row and column whose label and text are the same text id.
    auto button = [](int text, int row, int col, std::function<void(int, int)> fn) {
        MenuItem m;
        m.text1 = text;
        m.label = text;
        m.keytype = SM_RING_KEY;
        m.pos = menu_pos(row, col);
        m.opt_fn = std::move(fn);
        return m;
    };
    items.push_back(button(_RECORD9, 2, 1, [&](int, int) {
        if (!rec.record()) notify(t(_RECNONE357));
    }));
    items.push_back(button(_LISTEN10, 2, 3, [&](int, int) {
        // Listen is refused only when there is neither a fresh recording nor a saved file under
        // the block's name.
        if (!rec.has_recording() && !dev_.paths.exists(sp.file_name(item.codes, item.numcodes, item.type)))
            notify(t(_NOPR14));
        else rec.listen();
    }));
    items.push_back(button(_ERASE11, 2, 5, [&](int, int) { rec.erase(); }));
    // Cancel and OK both store the recorder's answer and close the menu.
    items.push_back(cancel_item([&](int, int) {
        result = rec.cancel();
        leave();
    }, 4, 7));
    items.push_back(ok_item([&](int, int) {
        result = rec.ok();
        leave();
    }, 4, 8));
    run_menu(items, t(_RECPR7) + "\n" + t(_HOLDREC8));
    if (rec.has_recording()) rec.cancel();  // left without OK (shutdown unwinds elsewhere)
    return result;
}

// ---- choosing keys on the screen ---------------------------------------------------------------

// Shows the prompt and waits for a key of the screen: its code, or -1 when
// the user gave up (Esc, the Tools button, Cancel).
int Menus::pick_key(const std::string& prompt) {
    // Without a keyboard the pick fails at once.
    if (!dev_.keys) return -1;
    // The prompt goes to the host and to the screen; the screen prompt is cleared as soon as a key
    // arrives.
    dev_.host.on_notice(prompt);
    if (dev_.screen) dev_.screen->show_prompt(prompt.c_str(), true);
    int code = dev_.keys->get_key(GK_ACCEPT_PC_KEYS | GK_ACCEPT_TOOLS);
    if (dev_.screen) dev_.screen->show_prompt(nullptr, false);
    // A zero code also drops the pending PC key before giving up.
    if (code == 0) {
        dev_.keys->clear_current_pc_key();
        return -1;
    }
    // Tools, Cancel, OK and negative codes all mean giving up; any other code keeps its low 15
    // bits, so 0x8012 gives 18.
    if (code == KEY_TOOLS || code == KEY_CANCEL || code == KEY_OK || code < 0) return -1;
    return code & 0x7FFF;
}

// Runs the pick outside menu mode: in_menu_ is cleared and the host told there is no menu, and
// ScopeExit restores the outer in_menu_ on every return path.
int Menus::pick_key_on(const std::string& prompt, const std::function<void()>& draw) {
    const bool outer_in = in_menu_;
    in_menu_ = false;
    dev_.host.on_menu({});
    ScopeExit restore{[&] { in_menu_ = outer_in; }};
    if (draw) draw();
    return pick_key(prompt);
}

namespace {

// Swaps two recordings (either may be missing): a -> temporary, b -> a, temporary -> b.
void swap_files(Device& dev, const std::string& a, const std::string& b) {
    // Both names are mapped for writing; if either maps to nothing, neither file is touched.
    const fs::path pa = dev.paths.map_for_write(a), pb = dev.paths.map_for_write(b);
    if (pa.empty() || pb.empty()) return;
    std::error_code ec;
    const fs::path tmp = pa.string() + ".swap~";
    // Existence is checked before moving, so with only a present it ends at b, and with only b
    // present it ends at a.
    const bool has_a = fs::exists(pa, ec), has_b = fs::exists(pb, ec);
    if (has_a) fs::rename(pa, tmp, ec);
    if (has_b) fs::rename(pb, pa, ec);
    if (has_a) fs::rename(tmp, pb, ec);
}

// One page location copied out in full, so it can be written back after the other location has
// overwritten it.
struct PageKeyCopy {
    std::string msg;
    char icon[ICON_BUF] = {};
    char label[LABEL_BUF] = {};
    int flag = 0, colour = 0;
    bool hidden = false;
};

// PageGetKey returns the message length and a buffer the caller must free; the message is copied
// only when the length is positive, and the icon and label are cut at their last byte so they
// always end.
PageKeyCopy read_page_key(Device& dev, int page, int code) {
    PageKeyCopy k;
    unsigned char* m = nullptr;
    const int n = dev.pages->PageGetKey(page, code, &m, k.icon, k.label, &k.flag, &k.colour);
    if (n > 0 && m) k.msg.assign(reinterpret_cast<const char*>(m), size_t(n));
    if (m) dev.buffers->buffer_free(&m);
    k.icon[ICON_BUF - 1] = 0;
    k.label[LABEL_BUF - 1] = 0;
    k.hidden = dev.pages->PageKeyHidden(page, code);
    return k;
}

// A result of 1 means written; only then is the hidden state copied too.
int write_page_key(Device& dev, int page, int code, const PageKeyCopy& k) {
    const int r = dev.pages->PageSetKey(page, code, reinterpret_cast<const unsigned char*>(k.msg.data()),
                                        int(k.msg.size()), k.icon, k.label, k.flag, k.colour);
    if (r == 1) dev.pages->PageSetKeyHidden(page, code, k.hidden);
    return r;
}

// Codes 0 to 79 whose low four bits are under 8: 39 (0x27) passes, while 40 (0x28) and 80 fail.
bool page_location(int code) { return code >= 0 && code < 80 && (code & 0x0F) < 8; }

}  // namespace

void Menus::swap_page_keys() {
    // Refused without pages, in COMM_MODE, or during a random test.
    if (!dev_.pages || dev_.status.SpCom == COMM_MODE || dev_.in_random_test()) {
        dev_.error_beep();
        return;
    }
    const int page = dev_.pages->current_page();
    const int a = pick_key(t(_PGSWAP146));
    if (a < 0) return;
    if (!page_location(a)) {
        dev_.error_beep();
        return;
    }
    const int b = pick_key(t(_PGSWAPB147));
    if (b < 0) return;
    // Choosing the same location twice is refused.
    if (!page_location(b) || a == b) {
        dev_.error_beep();
        return;
    }
    // Both locations are read before any write, so the second write still has a's original
    // contents.
    const PageKeyCopy ka = read_page_key(dev_, page, a), kb = read_page_key(dev_, page, b);
    if (write_page_key(dev_, page, a, kb) != 1) {
        notify(t(_MEMFULL92));
        return;
    }
    // If b can't be written, a gets its own contents back before the memory-full notice.
    if (write_page_key(dev_, page, b, ka) != 1) {
        write_page_key(dev_, page, a, ka);  // put the first back: nothing half done
        notify(t(_MEMFULL92));
        return;
    }
    // The recordings and prompts of the two locations go with them.
    if (dev_.speech) {
        // Files of types 'P' and 'X' are named with the same page split as record_prompt, so the
        // recordings and prompts of both locations follow the keys.
        for (int type : {'P', 'X'}) {
            const uint8_t ca[3] = {uint8_t(page & 0x3F), uint8_t(page >> 6), uint8_t(a)};
            const uint8_t cb[3] = {uint8_t(page & 0x3F), uint8_t(page >> 6), uint8_t(b)};
            swap_files(dev_, dev_.speech->file_name(ca, 3, type), dev_.speech->file_name(cb, 3, type));
        }
    }
    dev_.screen->redraw_all();
    notify(t(_KSWAPPED321));
}

// SWAP-CORE-KEYS exchanges two keys of the core keyboard with everything they
// carry (picture, label, colour, what they answer to), so every sequence goes
// on working with the key in its new place. ASSIGN-CORE-KEYS puts the key
// chosen first at the position chosen second; the key that stood there takes
// the first one's place, so no key is lost.
void Menus::swap_core_keys(bool assign) {
    // Needs the key files and is refused during a random test.
    if (!dev_.files || dev_.in_random_test()) {
        dev_.error_beep();
        return;
    }
    KeyLayout& keys = dev_.files->keys;
    // Valid codes are under 128 with the high four bits a row and the low four a column of the
    // layout: 0x23 is row 2, column 3.
    auto valid = [&](int code) {
        return code >= 0 && code < 128 && (code >> 4) < keys.rows() && (code & 0x0F) < keys.cols();
    };
    // Swap and assign run the same exchange; only their prompt texts differ.
    const int a = pick_key(t(assign ? _KASSIGN320 : _KSWAP318));
    if (a < 0) return;
    if (!valid(a)) {
        dev_.error_beep();
        return;
    }
    const int b = pick_key(t(assign ? _KASSIGN320 : _KSWAPB319));
    if (b < 0) return;
    if (!valid(b) || a == b) {
        dev_.error_beep();
        return;
    }
    CKey& ka = keys.key(a >> 4, a & 0x0F);
    CKey& kb = keys.key(b >> 4, b & 0x0F);
    // Whole CKey values are exchanged, so each key keeps all it carries.
    const CKey tmp = ka;
    ka = kb;
    kb = tmp;
    // The map from key codes to positions follows the keys.
    SettingsReader text(keys.file_text());
    keys.read_text(text);
    // Marks the keys as changed in the database, when there is one.
    if (dev_.db) dev_.db->dirty.keys = true;
    dev_.screen->redraw_all();
    notify(t(_KSWAPPED321));
}

// ---- the file browser ------------------------------------------------------------------------

// The program directory's transfer files (and folders), 12 to a screen: a
// folder opens, a file is ticked; Open loads the one ticked file into the
// whole device, the current user area, or as pages and activities.
void Menus::file_browser() {
    // Needs the transfer module and is refused during a random test.
    if (!dev_.transfer || dev_.in_random_test()) {
        dev_.error_beep();
        return;
    }
    FileBrowser& b = dev_.transfer->browser;
    b.BrowserFill("");
    // Only the Open key sets OPEN; leaving any other way returns from the browser.
    enum { NONE, OPEN } after = NONE;
    std::vector<MenuItem> items;
    // Rebuilds the items from the browser's current state; handlers call it and then refresh after
    // each change, which is why it is a std::function that can name itself.
    std::function<void()> build = [&] {
        items.clear();
        const auto& e = b.entries();
        for (int i = b.first_shown(); i < int(e.size()) && i < b.first_shown() + BROWSER_PER_SCREEN; ++i) {
            const int slot = i - b.first_shown();
            const BrowserEntry& en = e[size_t(i)];
            // Ticked files start with "* ", folders end with a backslash, and files get a second
            // line of description.
            std::string caption = (en.selected() ? "* " : "") + en.name + (en.directory() ? "\\" : "");
            if (!en.directory()) caption += "\n" + b.describe(i);
            MenuItem m = action_item(caption, [&, i] {
                if (b.entries()[size_t(i)].directory()) b.BrowserFill(b.entry_path(i));
                else b.BrowserToggle(i);
                build();
                refresh();
            });
            // Slots fill four rows per column group: slot 5 goes to row 1, column 3.
            m.pos = menu_pos(slot % 4, (slot / 4) * 3);
            items.push_back(std::move(m));
        }
        auto key = [&](int text, int col, std::function<void()> fn) {
            MenuItem m;
            m.label = text;
            m.text1 = text;
            m.keytype = SM_RING_KEY;
            m.pos = menu_pos(4, col);
            m.opt_fn = [fn](int, int) { fn(); };
            items.push_back(std::move(m));
        };
        // Up cuts the path at its last backslash: "a\\b" becomes "a", and "a" becomes the top
        // level.
        key(_BRWUP187, 0, [&] {
            const std::string p = b.path();
            const size_t cut = p.rfind('\\');
            b.BrowserFill(cut == std::string::npos ? std::string() : p.substr(0, cut));
            build();
            refresh();
        });
        key(_BRWPGUP184, 1, [&] {
            b.BrowserPageUp();
            build();
            refresh();
        });
        key(_BRWPGDN185, 2, [&] {
            b.BrowserPageDown();
            build();
            refresh();
        });
        key(_BRWALL182, 3, [&] {
            b.BrowserShowAll(!b.show_all());
            build();
            refresh();
        });
        key(_BRWSEL183, 4, [&] {
            b.BrowserToggleAll();
            build();
            refresh();
        });
        key(_BRWOPEN186, 5, [&] {
            after = OPEN;
            leave();
        });
        items.push_back(cancel_item([this](int, int) { leave(); }, 4, 7));
    };
    build();
    for (;;) {
        after = NONE;
        run_menu(items, t(_BRWMNU181) + "\n\\" + b.path());
        if (after != OPEN) return;
        // Counts ticked files over all entries, not just the shown ones; folders never count.
        int chosen = -1, count = 0;
        for (int i = 0; i < int(b.entries().size()); ++i)
            if (!b.entries()[size_t(i)].directory() && b.entries()[size_t(i)].selected()) {
                chosen = i;
                ++count;
            }
        // Anything but exactly one ticked file brings the notice and the menu back.
        if (count != 1) {
            notify(t(_MTIONE2472));
            build();
            continue;
        }
        // The index picked decides the load: 0 whole device, 1 current area, 2 pages.
        const std::vector<std::string> ways = {t(_MTILOAD150), t(_MTILDAR152), t(_MTILDPG154)};  // whole device, area, pages
        const int way = choose_item(t(_BRWOPEN186) + ": " + b.entries()[size_t(chosen)].name, ways);
        if (way < 0) {
            build();
            continue;
        }
        // Loading into the whole device asks for confirmation first.
        if (way == 0 && !ask(t(_MTIREPQ156))) {  // "Loading a memory transfer file replaces all vocabulary ..."
            build();
            continue;
        }
        const auto file = dev_.paths.map(b.entry_path(chosen));
        const int area = dev_.globals.Area;
        // The area is passed only for an area load, and the last argument is true only for a pages
        // load.
        dev_.transfer->MtiOpenPath(file, way == 1 ? area : 0, way == 2);
        return;
    }
}

}  // namespace lt
