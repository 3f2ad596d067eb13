// The settings menus of the toolbox (feedback, access method, output,
// auditory prompts, dynamic activities, maintenance, settings sets, clock,
// debugging), the system lock and the key functions that open them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/texts.h"
#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/timers.h"
#include "dbase/vocab_files.h"
#include "menus/menu.h"
#include "menus/scanning.h"
#include "menus/settings_files.h"
#include "mti/transfer.h"
#include "screen/screen.h"
#include "speech/audio_device.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace lt {

namespace {

// settings_menu puts item slot s at row s / 2 and column (s % 2) * 3, so ten slots fill rows 0 to
// 4 in two columns. Row 4 also holds More at column 6, Cancel at 7 and OK at 8.
constexpr int ITEMS_PER_SCREEN = 10;
// The debugging menu's host item compares the spelled text with this string, and a match calls
// dev_.shutdown().
constexpr const char* SERVICE_CODE = "quop";
// lock_allows polls the Tools button every 100 ms until this limit, which is at most 50 waits
// before the final check.
constexpr int TOOLS_HOLD_MS = 5000;

// Formats one int through a printf-style format, usually a translated text. The 64-byte buffer
// cuts longer results to 63 characters.
std::string fmt_int(const char* f, int v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

}  // namespace

// ---- items ----------------------------------------------------------------------------

// A two-button settings item. Arrows step by one between lo and hi; a pair of
// named buttons sets `first` and `second`.
MenuItem Menus::setting(int label, std::function<int()> get, std::function<void(int)> set, int lo, int hi,
                        std::function<std::string(int)> show, int text1, int text2, int first, int second,
                        std::function<void()> after) {
    // Both buttons go through one opt_fn, and MA_DRAW_VALUE only redraws. In arrow mode MA_SECOND
    // adds one and any other action subtracts one. Otherwise MA_SECOND picks `second` and any
    // other action picks `first`. Example: lo 0, hi 7, value 7, up arrow gives 8, which clamps
    // back to 7, so nothing is set.
    MenuItem m;
    m.label = label;
    m.buttons = 2;
    m.keytype = SM_MENU_KEY;
    m.text1 = text1;
    m.text2 = text2;
    // Arrow stepping is chosen only when the texts are exactly the down and up arrows. Any other
    // pair of texts makes the buttons set fixed values.
    const bool arrows = text1 == _DNARR411 && text2 == _UPARR410;
    // get, set and show are copied into the item, but the item keeps `this`. The lambdas built by
    // the helpers below also hold references to settings, so an item must not outlive those.
    m.opt_fn = [this, get, set, lo, hi, show, arrows, first, second, after](int action, int key) {
        if (action != MA_DRAW_VALUE) {
            int v = get();
            if (arrows) v += action == MA_SECOND ? 1 : -1;
            else v = action == MA_SECOND ? second : first;
            // The clamp also applies to named-button values. A `first` or `second` outside lo..hi
            // is pulled into the range.
            v = std::clamp(v, lo, hi);
            // The value is compared with get() again rather than with the old value. set and
            // changed() therefore run only when the value really moves, not when pressing at a
            // limit or pressing the button already chosen.
            if (v != get()) {
                set(v);
                changed();
            }
        }
        // The value is redrawn after every action. `after` runs after any press, even one that
        // changed nothing, which is how a variant item makes the list be built again.
        draw_value(key, show(get()));
        if (action != MA_DRAW_VALUE && after) after();
    };
    return m;
}

// The range comes from the setting's own Min() and Max(). The setting is held by reference, so it
// must outlive the menu.
MenuItem Menus::int_setting(int label, CIntSetting& s, std::function<std::string(int)> show) {
    return setting(label, [&s] { return s.value; }, [&s](int v) { s.Set(v); }, s.Min(), s.Max(), std::move(show));
}

// With `inverted`, the shown and stored values are opposites: a stored 1 shows Off, and pressing
// On stores 0.
MenuItem Menus::on_off(int label, CIntSetting& s, bool inverted) {
    auto get = [&s, inverted] { return inverted ? 1 - s.value : s.value; };
    auto set = [&s, inverted](int v) { s.Set(inverted ? 1 - v : v); };
    return setting(label, get, set, 0, 1, [this](int v) { return t(v ? _ON416 : _OFF415); }, _OFF415, _ON416, 0, 1);
}

// The range spans both values, so 1 and 0 give 0..1. The display shows text1 only for value1; any
// other value, even one out of the pair, shows text2.
MenuItem Menus::pair_setting(int label, CIntSetting& s, int text1, int value1, int text2, int value2) {
    return setting(label, [&s] { return s.value; }, [&s](int v) { s.Set(v); }, std::min(value1, value2),
                   std::max(value1, value2), [this, value1, text1, text2](int v) { return t(v == value1 ? text1 : text2); },
                   text1, text2, value1, value2);
}

// The extra-wide key's opt_fn ignores both action and key and just runs fn. No value is drawn for
// it.
MenuItem Menus::action_item(const std::string& caption, std::function<void()> fn) {
    MenuItem m;
    m.caption = caption;
    m.keytype = SM_XWIDE_KEY;
    m.opt_fn = [fn](int, int) { fn(); };
    return m;
}

// A settings menu of any length: ten items to a screen in two columns, with
// "More Items" when they do not fit, Cancel and OK. `build` makes the items
// again whenever a variant may have changed.
void Menus::settings_menu(int title, std::function<std::vector<MenuItem>()> build, std::function<void()> on_cancel) {
    // `page`, `items` and `rebuild` are locals captured by reference. They are valid only while
    // this call is inside run_menu.
    int page = 0;
    std::vector<MenuItem> items;
    std::function<void()> rebuild = [&] {
        std::vector<MenuItem> all = build();
        // This is a ceiling division with at least one page, even for an empty list. Example: 13
        // items give (13 + 9) / 10 = 2 pages, and page 1 shows items 10 to 12 in slots 0 to 2.
        const int pages = std::max(1, int(all.size() + ITEMS_PER_SCREEN - 1) / ITEMS_PER_SCREEN);
        // This wraps More past the last page back to page 0. It also handles a variant that makes
        // the list shorter than the current page.
        if (page >= pages) page = 0;
        items.clear();
        for (int i = page * ITEMS_PER_SCREEN; i < int(all.size()) && i < (page + 1) * ITEMS_PER_SCREEN; ++i) {
            MenuItem m = all[size_t(i)];
            const int slot = i - page * ITEMS_PER_SCREEN;
            m.pos = menu_pos(slot / 2, (slot % 2) * 3);
            items.push_back(std::move(m));
        }
        if (pages > 1) {
            MenuItem more;
            more.text1 = _MORE482;
            more.pos = menu_pos(4, 6);
            more.opt_fn = [&](int, int) {
                ++page;
                rebuild();
                refresh();
            };
            items.push_back(std::move(more));
        }
        // on_cancel runs after cancel_settings, so a caller's own restoring sees the state that
        // cancel_settings left.
        items.push_back(cancel_item([this, on_cancel](int, int) {
            cancel_settings();
            if (on_cancel) on_cancel();
        }, 4, 7));
        items.push_back(ok_item([this](int, int) { ok_settings(); }, 4, 8));
    };
    rebuild();
    // The outer menu's rebuild_ is kept and put back after run_menu. While nested settings menus
    // run, rebuild_ always belongs to the innermost one.
    auto outer_rebuild = std::move(rebuild_);
    // A variant item calls rebuild_, which refills `items` for the current page and redraws.
    rebuild_ = [&] {
        rebuild();
        refresh();
    };
    run_menu(items, t(title), true);
    rebuild_ = std::move(outer_rebuild);
}

// Does nothing when no menu is shown. Otherwise count_ is taken again because a rebuild may change
// the number of items.
void Menus::refresh() {
    if (!items_) return;
    count_ = int(items_->size());
    draw_menu();
}

// ---- the catalogue ---------------------------------------------------------------------

std::string Menus::level(int v) const { return v ? fmt_int(dev_.txt(_LEVEL39), v) : t(_OFF415); }

void Menus::feedback_menu() {
    CSettings& s = dev_.status;
    CGlobalSettings& g = dev_.globals;
    // These global display values are read before the menu opens, so the cancel action can set
    // them back.
    const int brightness = g.Brightness, contrast = g.Contrast;
    auto volume_bar = [this] {
        if (dev_.screen) dev_.screen->show_volume(false);
    };
    settings_menu(_FBMNU17, [&] {
        std::vector<MenuItem> v;
        v.push_back(int_setting(_SPKVOL18, s.Volume, [](int x) { return std::to_string(x); }));
        v.push_back(int_setting(_EARVOL19, s.EarVolume, [](int x) { return std::to_string(x); }));
        v.push_back(setting(_BACKL20, [&g] { return g.Brightness.value; }, [&g](int x) { g.Brightness.Set(x); }, 0, 7,
                            [this](int x) { return fmt_int(dev_.txt(_LEVEL39), x); }));
        v.push_back(setting(_CONTR21, [&g] { return g.Contrast.value; }, [&g](int x) { g.Contrast.Set(x); }, 0, 10,
                            [this](int x) { return fmt_int(dev_.txt(_LEVEL39), x); }));
        // One item carries two settings. 0 turns Beeps off and leaves BeepVolume as it was; 1 to 5
        // turns Beeps on and sets the volume. Example: at volume 3, three presses down give 0 with
        // the volume kept at 3, and one press up then sets volume 1.
        v.push_back(setting(_ACTBP22, [&s] { return s.Beeps ? s.BeepVolume.value : 0; },
                            [&s](int x) {
                                s.Beeps.Set(x > 0);
                                if (x > 0) s.BeepVolume.Set(x);
                            },
                            0, 5, [this](int x) { return level(x); }));
        v.push_back(int_setting(_SCNBP23, s.ScanBeepVolume, [this](int x) { return level(x); }));
        v.push_back(on_off(_EMBIC24, s.ShowEmbellished));
        // Three states are packed into one value: 0 is ShowLabels off, 1 is ShowLabels on with
        // LabelsOnTop off, and 2 is both on.
        v.push_back(setting(_ICLBL25, [&s] { return s.ShowLabels ? (s.LabelsOnTop ? 2 : 1) : 0; },
                            [&s](int x) {
                                s.ShowLabels.Set(x > 0);
                                s.LabelsOnTop.Set(x == 2);
                            },
                            0, 2, [this](int x) { return t(x == 0 ? _OFF415 : x == 1 ? _LBLBEL33 : _LBLABV34); }));
        v.push_back(on_off(_SPKDSP26, s.SpeakDisplay));
        v.push_back(on_off(_EXTSPK27, s.ExtSpeaker));
        // Any value other than 0 is shown by the text x places after _LBLABV34, so this depends on
        // those texts being consecutive.
        v.push_back(int_setting(_ICPRED28, s.IconPred, [this](int x) { return t(x == 0 ? _OFF415 : _LBLABV34 + x); }));
        v.push_back(pair_setting(_TXTSZ29, s.EditorLines, _LARGE30, 1, _SMALL31, 0));
        v.push_back(on_off(_RASP32, s.NoRasp, true));
        return v;
    }, [&, volume_bar] {
        // The display settings are global: put back as they were.
        g.Brightness.Set(brightness);
        g.Contrast.Set(contrast);
        volume_bar();
    });
}

void Menus::access_method_menu() {
    CSettings& s = dev_.status;
    // The field of view at entry is compared on cancel with the value then present.
    const int fov = s.FieldOfView;
    // Calls the rebuild_ installed by settings_menu for this menu, so a new selection technique
    // shows its own list of items at once.
    auto variant = [this] {
        if (rebuild_) rebuild_();
    };
    settings_menu(_ACCMNU61, [&, variant] {
        std::vector<MenuItem> v;
        v.push_back(setting(_ACCMTH62, [&s] { return s.SelTech.value; }, [&s](int x) { s.SelTech.Set(x); }, 0, 4,
                            [this](int x) { return t(_KEYBD63 + x); }, _DNARR411, _UPARR410, 0, 0, variant));
        // Clamps the index to 0..21, so any timing value maps onto one of the 22 consecutive texts
        // from _TMA417.
        auto time = [this](int x) { return t(_TMA417 + std::clamp(x, 0, 21)); };
        // The technique is read once per build. Technique 1 and 2 share most items, 3 has its own
        // list, and every other value gets the last list.
        const int tech = s.SelTech;
        if (tech == 1 || tech == 2) {
            // Two settings are packed as ScanActLast * 2 + SkipTextArea. Example: 3 splits into
            // ScanActLast 1 and SkipTextArea 1 and shows Off followed by " -"; 0 shows On.
            v.push_back(setting(_SCNTOP68, [&s] { return s.ScanActLast * 2 + s.SkipTextArea; },
                                [&s](int x) {
                                    s.ScanActLast.Set(x / 2);
                                    s.SkipTextArea.Set(x % 2);
                                },
                                0, 3, [this](int x) { return t((x & 2) ? _OFF415 : _ON416) + ((x & 1) ? " -" : ""); }));
            v.push_back(int_setting(_SCNSPD69, s.ScanSpeed, time));
            v.push_back(int_setting(_ACCTM70, s.AccTime, time));
            v.push_back(pair_setting(_SCNMOD71, s.ScanMode1, _MODEA72, 1, _MODEB73, 0));
            // With technique 2, ScanType is only Auto (0) or Hold (1). With technique 1, it takes
            // the setting's full range, shown from _STROWC443.
            if (tech == 2) v.push_back(pair_setting(_SCNTYP74, s.ScanType, _AUTO79, 0, _HOLD86, 1));
            else v.push_back(int_setting(_SCNTYP74, s.ScanType, [this](int x) { return t(_STROWC443 + x); }));
            v.push_back(on_off(_AUTORS75, s.AutoRestart));
            v.push_back(int_setting(_RELTM76, s.ReleaseTime, time));
            v.push_back(on_off(_ACTDLY77, s.ActDelay));
            if (tech == 1) v.push_back(on_off(_SCRSW85, s.ScreenAsSwitch));
            else v.push_back(pair_setting(_SELTYP78, s.Manual, _AUTO79, 0, _MANUAL80, 1));
            v.push_back(int_setting(_SCNDIR81, s.ScanDirection, [this](int x) { return t(_SDROW439 + x); }));
            v.push_back(on_off(_PREDSEL82, s.PredSel));
            v.push_back(int_setting(_RESCAN83, s.Rescans, [](int x) { return std::to_string(x); }));
            v.push_back(int_setting(_AUTORPT84, s.AutoRepeat, [this](int x) { return x ? t(_CLKNA509 + x) : t(_OFF415); }));
        } else if (tech == 3) {
            v.push_back(int_setting(_ACCTM70, s.AccTimeHp, time));
            v.push_back(int_setting(_HORADJ460, s.HorizAdjust, [](int x) { return std::to_string(x); }));
            v.push_back(int_setting(_VERADJ461, s.VertAdjust, [](int x) { return std::to_string(x); }));
            v.push_back(int_setting(_AVERAG462, s.Averaging, [](int x) { return std::to_string(x); }));
            v.push_back(int_setting(_PTRCOL457, s.HpColor, [this](int x) { return t(_PCRED449 + x); }));
            v.push_back(on_off(_HILITE463, s.Highlight));
            v.push_back(on_off(_TRACKER464, s.Tracker));
            v.push_back(int_setting(_FOV465, s.FieldOfView, [this](int x) { return t(_FOVN446 + x); }));
        } else {
            v.push_back(pair_setting(_ACTWHEN87, s.UseKeyRelease, _PUSHED88, 0, _RELEASED90, 1));
            v.push_back(on_off(_PREDSEL82, s.PredSel));
            v.push_back(int_setting(_AUTORPT84, s.AutoRepeat, [this](int x) { return x ? t(_CLKNA509 + x) : t(_OFF415); }));
        }
        return v;
    }, [this, fov] {
        CSettings& st = dev_.status;
        if (st.FieldOfView != fov && st.SelTech == 3) {
            // The head pointer takes the old field of view again.
            if (dev_.screen) dev_.screen->show_notice(dev_.txt(_WAIT138), true);
            if (dev_.timers) dev_.timers->delay_ms(6000);
            if (dev_.screen) dev_.screen->show_notice(dev_.txt(_WAIT138), false);
        }
        if (dev_.scanning) dev_.scanning->restart();
    });
}

void Menus::output_menu() {
    CSettings& s = dev_.status;
    auto variant = [this] {
        if (rebuild_) rebuild_();
    };
    settings_menu(_OUTMNU100, [&, variant] {
        std::vector<MenuItem> v;
        // The method is stepped between 1 and 2 only, and `variant` swaps the last item between
        // the keyboard layout and the baud rate.
        v.push_back(setting(_OUTMTH101, [&s] { return s.OutMethod.value; }, [&s](int x) { s.OutMethod.Set(x); }, 1, 2,
                            [this](int x) { return t(_KBDLAY106 + x); }, _DNARR411, _UPARR410, 0, 0, variant));
        v.push_back(on_off(_OUTPUT102, s.Output));
        v.push_back(on_off(_AUTOLF103, s.AutoLF));
        v.push_back(on_off(_PACING104, s.Pacing));
        if (s.OutMethod == 2) {
            CGlobalSettings& g = dev_.globals;
            // KbdLayout is a global setting: values 0 to 11 are shown as 1 to 12.
            v.push_back(setting(_KBDLAY106, [&g] { return g.KbdLayout.value; }, [&g](int x) { g.KbdLayout.Set(x); }, 0, 11,
                                [](int x) { return std::to_string(x + 1); }));
        } else {
            v.push_back(int_setting(_BAUD105, s.BaudRate, [this](int x) { return t(_BRA109 + x); }));
        }
        return v;
    });
}

void Menus::auditory_prompt_menu() {
    CSettings& s = dev_.status;
    settings_menu(_AUDMNU6, [&] {
        return std::vector<MenuItem>{on_off(_AUDPR1, s.AudPrompts), pair_setting(_PRBY2, s.KeyPrompts, _KEY4, 1, _CONTENT5, 0),
                                     on_off(_USEEAR3, s.UseEarphone)};
    });
}

void Menus::dynamic_activity_menu() {
    CSettings& s = dev_.status;
    settings_menu(_DYNMNU251, [&] {
        // DynActTemp 1 shows _TEMP253 and 0 shows _PERM254. The two action items call
        // link_activity and unlink_activity.
        return std::vector<MenuItem>{on_off(_REVDYN244, s.DynAct), pair_setting(_ACTPERS252, s.DynActTemp, _TEMP253, 1, _PERM254, 0),
                                     action_item(t(_LINKACT255), [this] { link_activity(); }),
                                     action_item(t(_UNLINK256), [this] { unlink_activity(); })};
    });
}

// ---- maintenance --------------------------------------------------------------------------

void Menus::system_lock_step(int action) {
    if (refused_in_random_test()) return;  // a lock with a password nobody knows
    // SystemLock is 0 for off, 1 for on, and 2 for password, as the maintenance item draws it.
    // Down always steps one lower. Up goes from 0 to 1, and from 1 to 2 only when a password
    // exists or a non-empty one is spelled. At 2, up does nothing.
    CGlobalSettings& g = dev_.globals;
    if (action == MA_FIRST) {
        g.SystemLock.Set(g.SystemLock - 1);
        return;
    }
    if (g.SystemLock == 0) {
        g.SystemLock.Set(1);
    } else if (g.SystemLock == 1) {
        // A non-empty stored password is used again without asking.
        if (g.SysLockPassword.c_str()[0]) {
            g.SystemLock.Set(2);
        } else if (ask(t(_SETPWQ209))) {
            std::string pw = g.SysLockPassword.c_str();
            // The password is at most 15 characters. Cancelling or entering an empty text leaves
            // the lock at 1.
            if (spell(t(_ENTPW210), pw, 15) && !pw.empty()) {
                g.SysLockPassword.Set(pw.c_str());
                g.SystemLock.Set(2);
            }
        }
    }
}

void Menus::maintenance_menu() {
    CSettings& s = dev_.status;
    settings_menu(_MNTMNU206, [&] {
        std::vector<MenuItem> v;
        MenuItem lock;
        lock.label = _SYSLCK207;
        lock.buttons = 2;
        lock.text1 = _DNARR411;
        lock.text2 = _UPARR410;
        // A custom opt_fn is needed because the lock steps by the rules of system_lock_step rather
        // than by a clamped ±1. changed() runs on every press.
        lock.opt_fn = [this](int action, int key) {
            if (action != MA_DRAW_VALUE) {
                system_lock_step(action);
                changed();
            }
            const int l = dev_.globals.SystemLock;
            draw_value(key, t(l == 0 ? _OFF415 : l == 1 ? _ON416 : _PASSWD208));
        };
        v.push_back(lock);
        v.push_back(int_setting(_AUTOPD215, s.AutoPowerDown, [this](int x) { return t(_APDOFF224 + x); }));
        // error_reporting is a plain bool on the device, not a CIntSetting, so it is read and
        // written through lambdas.
        v.push_back(setting(_ERRREP216, [this] { return int(dev_.error_reporting); },
                            [this](int x) { dev_.error_reporting = x != 0; }, 0, 1,
                            [this](int x) { return t(x ? _ON416 : _OFF415); }, _OFF415, _ON416, 0, 1));
        v.push_back(action_item(t(_HWDIAG217), [this] { hardware_diagnostics(); }));
        v.push_back(action_item(t(_ERALL218), [this] { erase_all_vocabulary(); }));
        v.push_back(action_item(t(_FACTRY219), [this] { factory_reset(); }));
        v.push_back(action_item(t(_SHIPM220), [this] {
            if (ask(t(_SHIPQ223))) dev_.shutdown();
        }));
        return v;
    });
}

void Menus::erase_all_vocabulary() {
    if (refused_in_random_test()) return;
    // Requires a confirmation plus both the user areas and the file object. Otherwise nothing
    // happens.
    if (!ask(t(_ERALLQ221)) || !dev_.areas || !dev_.files) return;
    std::string backup;
    {
        progress_start("");
        ScopeExit done([this] { progress_stop(); });
        dev_.files->DbSaveAll(false, false);
        progress_step();
        // Without a transfer object, no backup is made and no notice follows.
        if (dev_.transfer) backup = dev_.transfer->backup_vocabulary(0);
        // Areas are numbered from 1, so the loop runs 1..NUM_USER_AREAS inclusive.
        for (int a = 1; a <= UserAreas::NUM_USER_AREAS; ++a) {
            progress_step();
            dev_.areas->erase_area_quietly(a);
        }
    }
    if (!backup.empty()) notify(fill_text(dev_.txt(_ERAKEPT2473), {backup}));
}

void Menus::factory_reset() {
    if (refused_in_random_test()) return;
    if (!ask(t(_FACTQ222)) || !dev_.settings) return;
    progress_start("");
    ScopeExit done([this] { progress_stop(); });
    dev_.files->DbSaveAll(false, false);
    progress_step();
    const std::string backup = dev_.transfer ? dev_.transfer->backup_vocabulary(0) : std::string();
    progress_step();
    // The current area survives the reset: it is saved before reset_globals and set again before
    // the settings are reset and both are saved.
    const int area = dev_.globals.Area;
    dev_.settings->reset_globals(true);
    dev_.globals.Area.Set(area);
    dev_.settings->factory_reset(true);
    dev_.settings->save_area();
    dev_.settings->save_globals(true);
    // The menu's snapshot is the new state: Cancel keeps the reset.
    snapshot_ = dev_.status;
    progress_stop();
    if (!backup.empty()) notify(fill_text(dev_.txt(_SETKEPT2474), {backup}));
    refresh();
}

// The emulated buttons, switches and sound device, read again at every
// selection and time-out until OK.
void Menus::hardware_diagnostics() {
    // SwitchState is loaded once, so all six switch words come from a single reading. Bit set
    // gives part 0 of the text, clear gives part 1. The audio line is part 2 when the host's audio
    // is SilentAudio and part 3 otherwise.
    auto state = [this] {
        const uint32_t sw = dev_.SwitchState.load();
        // The parts of _HWDOWNUP2598: down, up, no audio, a sound device.
        const char* words = dev_.txt(_HWDOWNUP2598);
        auto held = [&](uint32_t mask) { return text_part(words, (sw & mask) ? 0 : 1); };
        const bool silent = dynamic_cast<SilentAudio*>(&dev_.host.audio()) != nullptr;
        return fill_text(dev_.txt(_HWSTATE2597), {held(SW_TOOLS), held(SW_USER1), held(SW_USER2), held(SW_POWER),
                                                  held(SW_1), held(SW_2), text_part(words, silent ? 2 : 3)});
    };
    std::vector<MenuItem> items;
    // Plays a click and an error beep, then shows the switch state as it is after the sound.
    items.push_back(action_item(t(_AUDTONE386), [this] {
        dev_.host.beep_click();
        dev_.error_beep(true);
        prompt(t(_HWDIAG217) + "\n" + diagnostics_text_());
    }));
    items.back().pos = menu_pos(3, 0);
    items.push_back(ok_item([this](int, int) { leave(); }, 4, 8));
    // The current state function is published in diagnostics_text_ only while this menu runs, and
    // cleared afterwards.
    diagnostics_text_ = state;
    run_menu(items, t(_HWDIAG217) + "\n" + state());
    diagnostics_text_ = nullptr;
}

// ---- settings sets, clock, debugging --------------------------------------------------------

void Menus::settings_set_menu() {
    std::vector<MenuItem> items;
    // Set n gets row n - 1: Use at column 0 and Save at column 3.
    for (int n = 1; n <= 3; ++n) {
        MenuItem use = action_item(fmt_int(dev_.txt(_USESET41), n), [this, n] {
            if (!ask(fmt_int(dev_.txt(_USESETQ43), n))) return;
            // refresh_after_change follows loading a set so that the loaded values take effect at
            // once. Cancel does the same after cancel_settings.
            dev_.settings->use_stored_set(n);
            dev_.settings->refresh_after_change();
            changed();
            notify(fmt_int(dev_.txt(_USINGSET45), n));
        });
        use.pos = menu_pos(n - 1, 0);
        items.push_back(use);
        MenuItem save = action_item(fmt_int(dev_.txt(_SAVSET42), n), [this, n] {
            if (!ask(fmt_int(dev_.txt(_SAVSETQ44), n))) return;
            dev_.settings->save_current_as_set(n);
            changed();
            notify(fmt_int(dev_.txt(_SAVEDSET47), n));
        });
        save.pos = menu_pos(n - 1, 3);
        items.push_back(save);
    }
    items.push_back(cancel_item([this](int, int) {
        cancel_settings();
        if (dev_.settings) dev_.settings->refresh_after_change();
    }, 4, 7));
    items.push_back(ok_item([this](int, int) { ok_settings(); }, 4, 8));
    run_menu(items, t(_SETMNU40), true);
}

// The host clock is never changed. The device time is host time plus clock_offset_ seconds.
std::chrono::system_clock::time_point Menus::device_now() {
    return dev_.host.now() + std::chrono::seconds(clock_offset_);
}

// Reads at most 127 bytes. A missing file, an unmapped path or no "Offset=" gives 0. strtoll
// starts seven characters on, just past "Offset=". Example: "Offset=-3600" gives -3600, and text
// that is not a number gives 0.
void Menus::load_clock() {
    std::string text;
    const auto p = dev_.paths.map("VOC\\CLOCK.INI");
    if (FILE* f = p.empty() ? nullptr : std::fopen(p.c_str(), "rb")) {
        char buf[128] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        text.assign(buf, n);
    }
    const size_t at = text.find("Offset=");
    clock_offset_ = at == std::string::npos ? 0 : std::strtoll(text.c_str() + at + 7, nullptr, 10);
}

bool Menus::save_clock() {
    // Writes the same "[Clock]" / "Offset=" form that load_clock reads. Returns false when the
    // path does not map or the write fails.
    const std::string text = "[Clock]\r\nOffset=" + std::to_string(clock_offset_) + "\r\n";
    const auto p = dev_.paths.map_for_write("VOC\\CLOCK.INI");
    return !p.empty() && write_file_atomic(p, text.data(), text.size());
}

void Menus::clock_menu() {
    // The fields are edited on a copy of the device time; OK keeps the
    // difference to the PC clock (which is never set).
    const std::time_t start = std::chrono::system_clock::to_time_t(device_now());
    std::tm tm{};
    localtime_r(&start, &tm);
    CSettings& s = dev_.status;
    // The fields are bound by reference to members of `tm`. shown_offset is only for display, and
    // the month is shown as the text v places from _JAN483.
    auto field = [&](int label, int& f, int lo, int hi, int shown_offset) {
        return setting(label, [&f] { return f; }, [&f](int v) { f = v; }, lo, hi,
                       [shown_offset, label, this](int v) {
                           if (label == _MONTH470) return t(_JAN483 + v);
                           return std::to_string(v + shown_offset);
                       });
    };
    bool ok = false;
    std::vector<MenuItem> items = {
        field(_YEAR469, tm.tm_year, 100, 199, 1900), field(_MONTH470, tm.tm_mon, 0, 11, 0),   field(_DATE471, tm.tm_mday, 1, 31, 0),
        field(_HOURS472, tm.tm_hour, 0, 23, 0),       field(_MINS473, tm.tm_min, 0, 59, 0),   field(_SECS474, tm.tm_sec, 0, 59, 0),
        pair_setting(_TIMEFMT475, s.TimeFormat, _HRA476, 0, _HRB477, 1), pair_setting(_DATEFMC478, s.DateFormat, _MDY479, 0, _DMY480, 1),
    };
    for (size_t i = 0; i < items.size(); ++i) items[i].pos = menu_pos(int(i) / 2, (int(i) % 2) * 3);
    items.push_back(cancel_item([this](int, int) { cancel_settings(); }, 4, 7));
    items.push_back(ok_item([this, &ok](int, int) {
        ok = true;
        ok_settings();
    }, 4, 8));
    run_menu(items, t(_CLKMNU468), true);
    if (!ok) return;
    // -1 lets mktime decide daylight saving. mktime also normalises out-of-range fields, so 31
    // April becomes 1 May.
    tm.tm_isdst = -1;
    const std::time_t chosen = std::mktime(&tm);
    // Cancel, or a time mktime cannot represent, leaves the offset and the file unchanged.
    if (chosen != std::time_t(-1)) {
        // Example: the device shows 10:00:00 and the user sets 10:05:00, so the offset grows by
        // 300 seconds on top of any earlier offset.
        clock_offset_ += int64_t(chosen) - int64_t(start);
        save_clock();
        notify(t(_TIMESET481));
    }
}

void Menus::debugging_menu() {
    bool on = false;
    // These are local values, not stored settings, and they start at off, seed 1 and limit 3 each
    // time. Limit 3 is 100000 keys; limit 4 is 1000000.
    int seed = 1, limit = 3;  // limit: 10^(limit+2) keys
    bool ok = false;
    std::vector<MenuItem> items = {
        setting(_RNDTST229, [&on] { return int(on); }, [&on](int v) { on = v != 0; }, 0, 1,
                [this](int v) { return t(v ? _ON416 : _OFF415); }, _OFF415, _ON416, 0, 1),
        setting(_RNDSEED230, [&seed] { return seed; }, [&seed](int v) { seed = v; }, 1, 99,
                [](int v) { return std::to_string(v); }),
        setting(_RNDLIM231, [&limit] { return limit; }, [&limit](int v) { limit = v; }, 0, 4,
                [](int v) {
                    long n = 100;
                    for (int i = 0; i < v; ++i) n *= 10;
                    return std::to_string(n);
                }),
    };
    for (size_t i = 0; i < items.size(); ++i) items[i].pos = menu_pos(int(i) + 1, 0);
    MenuItem host = action_item(t(_HOSTCMP232), [this] {
        std::string code;
        // The typed code is at most 19 characters. Anything else leaves the menu open with no
        // message.
        if (spell(t(_PWQ233), code, 19) && code == SERVICE_CODE) dev_.shutdown();
    });
    host.pos = menu_pos(0, 5);
    items.push_back(host);
    items.push_back(cancel_item([this](int, int) { leave(); }, 4, 7));
    items.push_back(ok_item([this, &ok](int, int) {
        ok = true;
        leave();
    }, 4, 8));
    run_menu(items, t(_DBGMNU228));
    // The test starts only after OK with the test switched on and a key handler present. n is
    // computed the same way the limit item displays it.
    if (ok && on && dev_.keys) {
        long n = 100;
        for (int i = 0; i < limit; ++i) n *= 10;
        dev_.keys->start_random_test(n, uint32_t(seed));
    }
}

// ---- the system lock -------------------------------------------------------------------------

bool Menus::refused_in_random_test() {
    // Actions that change or erase data call this first, so a running random test cannot reach
    // them. Each refusal beeps.
    if (!dev_.in_random_test()) return false;
    dev_.error_beep();
    return true;
}

bool Menus::lock_allows(int function) {
    const int lock = dev_.globals.SystemLock;
    // An unlocked device, or one running a random test, allows everything.
    if (lock == 0 || dev_.in_random_test()) return true;
    const bool on_toolbox = dev_.pages && dev_.status.SpCom != COMM_MODE && dev_.pages->current_page() == TOOLBOX_PAGE;
    // Functions other than the three toolbox functions are allowed when the toolbox page is shown
    // outside COMM_MODE, or when a menu is already open.
    if (function != FN_GOTO_TOOLBOX && function != FN_SIMPLE_TOOLBOX && function != FN_FULL_TOOLBOX) {
        if (on_toolbox || open()) return true;
        notify(t(_LCKON211));
        return false;
    }
    // Lock 1 needs the Tools button held. The loop ends early on release, and the final check
    // decides. Without a key handler the answer is no.
    if (lock == 1) {
        // The Tools button held for five seconds.
        for (int waited = 0; dev_.keys && dev_.keys->tools_held() && waited < TOOLS_HOLD_MS; waited += 100)
            dev_.timers->delay_ms(100);
        if (dev_.keys && dev_.keys->tools_held()) return true;
        notify(t(_LCKHOLD212));
        return false;
    }
    // Any lock value other than 0 or 1 asks for the password. Cancelling the spelling refuses
    // without a notice.
    std::string pw;
    if (!spell(t(_LCKPW213), pw, 15)) return false;
    if (pw == dev_.globals.SysLockPassword.c_str()) return true;
    notify(t(_BADPW214));
    return false;
}

// ---- key functions ---------------------------------------------------------------------------

void Menus::open_function_menu(int function) {
    // Every function passes the lock check before its menu opens. Unknown function numbers only
    // beep.
    if (!lock_allows(function)) return;
    switch (function) {
        case FN_FEEDBACK_MENU: feedback_menu(); break;
        case FN_ACCESS_METHOD_MENU: access_method_menu(); break;
        case FN_OUTPUT_MENU: output_menu(); break;
        case FN_AUDITORY_PROMPT_MENU: auditory_prompt_menu(); break;
        case FN_DYNAMIC_ACTIVITY_MENU: dynamic_activity_menu(); break;
        case FN_MAINT_MENU: maintenance_menu(); break;
        case FN_SETTINGS_MENU: settings_set_menu(); break;
        case FN_CLOCK_MENU: clock_menu(); break;
        case FN_REVIEW_VOCAB_MENU: review_menu(); break;
        case FN_SPEECH_MENU: speech_menu(); break;
        case FN_SWAP_PAGE_KEYS: swap_page_keys(); break;
        case FN_PAGE_MENU: page_menu(); break;
        case FN_CREATE_PAGE: create_page(); break;
        case FN_MODIFY_PAGE: modify_page(); break;
        case FN_DELETE_PAGE: delete_page(); break;
        case FN_CREATE_ACTIVITY: create_activity(); break;
        case FN_MODIFY_ACTIVITY: activity_menu(); break;
        default: dev_.error_beep(); break;
    }
}

void Menus::install_functions() {
    KeyFunctions* f = dev_.functions.get();
    if (!f) return;
    // The hooks capture `this`, so this Menus must outlive their use by KeyFunctions. Storing and
    // editing each ask the lock under their own function numbers.
    f->hooks.open_menu = [this](int function) { open_function_menu(function); };
    f->hooks.store_core = [this](int edit) {
        if (lock_allows(edit ? FN_EDIT_CORE : FN_STORE_CORE)) store_core(edit);
    };
    f->hooks.setup_key = [this](int code) {
        if (lock_allows(FN_SETUP_KEY)) setup_key(code);
    };
    // The clock offset is loaded only when the hooks are installed, so device_now uses the saved
    // offset from then on.
    load_clock();
}

}  // namespace lt
