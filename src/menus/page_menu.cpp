// The page and activity editors: PAGE-MENU, CREATE-PAGE, MODIFY-PAGE and
// DELETE-PAGE (name, layout type, home page), the activity menu with
// CREATE-ACTIVITY and MODIFY-ACTIVITY (name, icon, frames, delete), linking a
// partial sequence to an activity, and the lists they choose from.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/buffers.h"
#include "core/device.h"
#include "core/scope_exit.h"
#include "screen/fonts.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "menus/menu.h"
#include "menus/settings_files.h"
#include "pictures/visual_scene.h"
#include "screen/palette.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"
#include "screen/screen.h"

namespace lt {

namespace {

// The format text f takes arg as its one string argument; snprintf cuts a longer result to the
// buffer, at most MAX_MENU_MSG + 63 characters.
std::string format(const char* f, const std::string& arg) {
    char b[MAX_MENU_MSG + 64];
    std::snprintf(b, sizeof b, f, arg.c_str());
    return b;
}

// Only the name is asked for (the other outputs are null); the buffer starts zeroed, so the result
// is an empty name if the header call writes nothing into it.
std::string activity_name(Device& d, int a) {
    char name[LABEL_BUF + 1] = {};
    d.activities->activity_header(a, nullptr, nullptr, nullptr, name);
    return name;
}

}  // namespace

// ---- lists -------------------------------------------------------------------------------

bool Menus::choose_colour(int& colour) {
    // Entry 0 is the no-colour text and entry c is the numbered colour c, so the list index chosen
    // is the colour itself: the third entry (index 2) gives colour 2.
    std::vector<std::string> names{t(_KNOCOL316)};
    for (int c = 1; c < KEY_COLOURS; ++c) {
        char b[64];
        std::snprintf(b, sizeof b, dev_.txt(_KCOLN317), c);
        names.emplace_back(b);
    }
    // Cancel gives -1 and leaves colour as it was.
    const int i = choose_item(t(_KCOLOR310), names);
    if (i < 0) return false;
    colour = i;
    return true;
}

int Menus::choose_page(const std::string& prompt_text) {
    // names is built parallel to pages, so the index chosen maps straight back to a page number:
    // with pages {3, 7}, choice 1 returns page 7.
    const std::vector<int> pages = dev_.pages->PageList(false);
    if (pages.empty()) {
        notify(t(_NOPAGES125));
        return -1;
    }
    std::vector<std::string> names;
    for (int p : pages) names.emplace_back(dev_.pages->page_name(p));
    const int i = choose_item(prompt_text, names);
    return i < 0 ? -1 : pages[size_t(i)];
}

int Menus::choose_activity(const std::string& prompt_text) {
    Activities& acts = *dev_.activities;
    std::vector<int> list;
    std::vector<std::string> names;
    // Negative entries from activity_at are skipped in both lists together, keeping list and names
    // parallel so the chosen index maps back to the right activity.
    for (int i = 0, n = acts.activity_count(); i < n; ++i) {
        const int a = acts.activity_at(i);
        if (a < 0) continue;
        list.push_back(a);
        names.push_back(activity_name(dev_, a));
    }
    if (list.empty()) {
        notify(t(_NOACTS659));
        return -1;
    }
    const int i = choose_item(prompt_text, names);
    return i < 0 ? -1 : list[size_t(i)];
}

// ---- pages -----------------------------------------------------------------------------

void Menus::page_menu() {
    if (refused_in_random_test()) return;
    // Each action leaves the menu, runs its function from inside the handler and sets again, so
    // the menu is built afresh afterwards (the home page line of the title stays current); Cancel
    // leaves again false and ends the loop, as does dev_.quit.
    bool again = true;
    while (again && !dev_.quit) {
        again = false;
        std::vector<MenuItem> items;
        auto add = [&](int text, int row, int col, std::function<void()> fn) {
            // fn is captured by value; again is captured by reference, and it outlives the items
            // only for the loop iteration that uses them.
            items.push_back(action_item(t(text), [this, fn, &again] {
                leave();
                fn();
                again = true;
            }));
            items.back().pos = menu_pos(row, col);
        };
        add(_CRPAGE127, 0, 0, [this] { create_page(); });
        add(_MODPAGE128, 0, 3, [this] { modify_page(); });
        add(_DELPAGE129, 1, 0, [this] { delete_page(); });
        add(_SCNIMP595, 2, 0, [this] {
            if (dev_.scenes) dev_.scenes->scene_import();
        });
        // Set Home takes effect at once: the status is changed, marked as changed and the area
        // settings saved immediately.
        add(_SETHOME139, 1, 3, [this] {
            const int p = choose_page(t(_SELPAGE131));
            if (p < 0) return;
            dev_.status.HomePage.Set(p);
            changed();
            if (dev_.settings) dev_.settings->save_area();
        });
        items.push_back(cancel_item([this](int, int) { leave(); }, 4, 7));
        std::string title = t(_PGMNU126);
        const int home = dev_.status.HomePage;
        // The home page line is added only when the home page has a non-empty name.
        if (dev_.pages->page_name(home)[0]) title += "\n" + t(_HOMEPG137) + ": " + dev_.pages->page_name(home);
        run_menu(items, title);
    }
}

void Menus::create_page() {
    if (refused_in_random_test()) return;
    Pages& pg = *dev_.pages;
    std::string name;
    // spell returns false on Cancel; a name holds at most LABELLEN characters.
    if (!spell(t(_PGNAME132), name, LABELLEN)) return;
    if (name.empty()) {
        notify(t(_NOPGNM142));
        return;
    }
    // A name already used by another page is refused with a notice naming it.
    if (pg.page_find(name.c_str()) >= 0) {
        notify(format(dev_.txt(_PGEXIST133), name));
        return;
    }
    std::vector<std::string> layouts = {t(_PGLAYA280), t(_PGLAYB281), t(_PGLAYC282), t(_PGLAYD283)};
    // The four layout texts map to layout types 1 to 4 (layout + 1 below): the third entry creates
    // a page of layout 3.
    const int layout = choose_item(t(_PGLAY136), layouts);
    if (layout < 0) return;
    // A negative page number means no page slot is free.
    const int page = pg.PageNextFree(true);
    if (page < 0) {
        notify(t(_MAXPG339));
        return;
    }
    // Any result other than 1 is reported as lack of memory.
    if (pg.PageCreate(page, layout + 1, name.c_str(), nullptr) != 1) {
        dev_.error_beep();
        notify(t(_NOMEM91));
        return;
    }
    // The first page of an area becomes its home page.
    if (!pg.page_name(dev_.status.HomePage)[0]) {
        dev_.status.HomePage.Set(page);
        if (dev_.settings) dev_.settings->save_area();
    }
    notify(t(_PGSAVED141));
}

void Menus::modify_page(int page) {
    if (refused_in_random_test()) return;
    Pages& pg = *dev_.pages;
    // page -1 means the user picks one; Cancel there returns without a change.
    if (page < 0) page = choose_page(t(_SELPAGE131));
    if (page < 0) return;
    int layout = 1;
    char old_name[LABEL_BUF + 1] = {};
    // A header that cannot be read ends the editor with the error beep.
    if (!pg.PageGetHeader(page, &layout, old_name, nullptr)) {
        dev_.error_beep();
        return;
    }
    // Name and layout are edited in these locals only; the page itself changes only after OK sets
    // save.
    std::string name = old_name;
    const int old_layout = layout;
    bool save = false;
    std::vector<MenuItem> items;
    // The rename edits a copy, so Cancel or a refused name keeps the current one; a name already
    // found is refused unless page_find returns this page, so keeping the same name is allowed.
    items.push_back(action_item(t(_RENPG140), [&] {
        std::string n = name;
        if (!spell(t(_PGNAME132), n, LABELLEN)) return;
        if (n.empty()) {
            notify(t(_NOPGNM142));
        } else if (pg.page_find(n.c_str()) >= 0 && pg.page_find(n.c_str()) != page) {
            notify(format(dev_.txt(_PGEXIST133), n));
        } else {
            name = n;
            prompt(format(dev_.txt(_PGSHOW145), name));
        }
    }));
    items.back().pos = menu_pos(0, 0);
    {
        // The layout steps between 1 and 4; value 1 shows the _PGLAYA280 text and each higher
        // value the next text number.
        MenuItem m = setting(_PGLAY136, [&] { return layout; }, [&](int v) { layout = v; }, 1, 4,
                             [this](int v) { return t(_PGLAYA280 + v - 1); });
        m.pos = menu_pos(1, 0);
        items.push_back(std::move(m));
    }
    // The scene menu acts at once, whatever later closes the editor; refresh redraws the items it
    // covered.
    items.push_back(action_item(t(_PGSCENE292), [&] {
        if (dev_.scenes) dev_.scenes->page_scene_menu(page);
        refresh();
    }));
    items.back().pos = menu_pos(0, 3);
    // Like the page menu's Set Home, this is applied and saved immediately, even if Cancel closes
    // the editor afterwards.
    items.push_back(action_item(t(_SETHOME139), [&] {
        dev_.status.HomePage.Set(page);
        changed();
        if (dev_.settings) dev_.settings->save_area();
    }));
    items.back().pos = menu_pos(2, 0);
    items.push_back(cancel_item([this](int, int) { leave(); }, 4, 6));
    items.push_back(ok_item([&](int, int) {
        save = true;
        leave();
    }, 4, 7));
    run_menu(items, format(dev_.txt(_PGSHOW145), name));
    if (!save) return;
    // PageRename is called only when the name or the layout actually changed.
    if (name != old_name || layout != old_layout) {
        // The references to the old name follow the page.
        if (pg.PageRename(page, layout, name.c_str(), nullptr) != 1) {
            dev_.error_beep();
            notify(t(_NOMEM91));
            return;
        }
    }
    // The page on screen is selected again and the whole screen redrawn, so the edited header
    // shows.
    if (page == pg.current_page()) pg.PageSelect(page);
    dev_.screen->redraw_all();
}

void Menus::delete_page(int page) {
    if (refused_in_random_test()) return;
    Pages& pg = *dev_.pages;
    if (page < 0) page = choose_page(t(_SELPAGE131));
    if (page < 0) return;
    // The name is read before the page goes, for the question and the final notice.
    const std::string name = pg.page_name(page);
    if (!ask(format(dev_.txt(_DELPGQ134), name))) return;
    // Checked before the delete, while the page still exists.
    const bool was_current = page == pg.current_page();
    // The header, its keys and their recordings go.
    if (pg.PageDelete(page) != 1) {
        dev_.error_beep();
        return;
    }
    // A deleted home page moves home to the first page left, or 0 when none are left, and the area
    // settings are saved.
    if (dev_.status.HomePage == page) {
        const std::vector<int> left = pg.PageList(false);
        dev_.status.HomePage.Set(left.empty() ? 0 : left.front());
        if (dev_.settings) dev_.settings->save_area();
    }
    // go_home runs after the home page was fixed, so it lands on the new home.
    if (was_current) pg.go_home();
    notify(format(dev_.txt(_PGDEL135), name));
}

// ---- activities ------------------------------------------------------------------------

void Menus::activity_menu() {
    if (refused_in_random_test()) return;
    bool again = true;
    while (again && !dev_.quit) {
        again = false;
        std::vector<MenuItem> items;
        auto add = [&](int text, int row, int col, std::function<void()> fn) {
            items.push_back(action_item(t(text), [this, fn, &again] {
                leave();
                fn();
                again = true;
            }));
            items.back().pos = menu_pos(row, col);
        };
        add(_CRACT652, 0, 0, [this] { create_activity(); });
        add(_MODACT653, 0, 3, [this] { modify_activity(); });
        add(_DELACT654, 1, 0, [this] { delete_activity(); });
        add(_LINKACT255, 1, 3, [this] { link_activity(); });
        items.push_back(cancel_item([this](int, int) { leave(); }, 4, 7));
        run_menu(items, t(_ACTMNU651));
    }
}

void Menus::create_activity() {
    if (refused_in_random_test()) return;
    Activities& acts = *dev_.activities;
    std::string name;
    // Unlike create_page, an empty name gets only the error beep.
    if (!spell(t(_ACTNAME655), name, LABELLEN)) return;
    if (name.empty()) {
        dev_.error_beep();
        return;
    }
    if (acts.activity_find(name.c_str()) >= 0) {
        notify(format(dev_.txt(_ACTEXIST656), name));
        return;
    }
    const int a = acts.activity_next_free(true);
    if (a < 0) {
        notify(t(_ACTFULL658));
        return;
    }
    // A new activity starts with first 0, one frame and no icon.
    if (acts.activity_set_header(a, 0, 1, "", name.c_str()) != DB_OK) {
        dev_.error_beep();
        notify(t(_NOMEM91));
        return;
    }
    // If the list insertion fails, the header just written is deleted again, so no activity exists
    // outside the list.
    if (acts.activity_list_insert(a, -1) != DB_OK) {
        acts.activity_delete(a);
        dev_.error_beep();
        notify(t(_NOMEM91));
        return;
    }
    // The new activity opens in the editor at once; Cancel there keeps it with the defaults above.
    modify_activity(a);
}

void Menus::modify_activity(int a) {
    Activities& acts = *dev_.activities;
    if (a < 0) a = choose_activity(t(_ACTLIST343));
    if (a < 0) return;
    int first = 0, frames = 0;
    char icon[ICON_BUF] = {}, old_name[LABEL_BUF + 1] = {};
    if (!acts.activity_header(a, &first, &frames, icon, old_name)) {
        dev_.error_beep();
        return;
    }
    std::string name = old_name, icon_name = icon;
    bool save = false;
    // The title is rebuilt from the current name and frame count, so prompt(title()) shows each
    // edit; the frame text takes the count twice.
    auto title = [&] {
        char b[64];
        std::snprintf(b, sizeof b, dev_.txt(_FRMN662), frames, frames);
        return format(dev_.txt(_ACTCUR672), name) + "\n" + b;
    };
    std::vector<MenuItem> items;
    items.push_back(action_item(t(_ACTREN671), [&] {
        std::string n = name;
        // Cancel or an empty name is ignored silently; the name is refused only when another
        // activity already has it.
        if (!spell(t(_ACTNAME655), n, LABELLEN) || n.empty()) return;
        const int other = acts.activity_find(n.c_str());
        if (other >= 0 && other != a) {
            notify(format(dev_.txt(_ACTEXIST656), n));
            return;
        }
        name = n;
        prompt(title());
    }));
    items.back().pos = menu_pos(0, 0);
    items.push_back(action_item(t(_ACTICON670), [&] {
        std::string n = icon_name;
        // choose_icon also returns true for no icon (empty name), so the icon can be cleared here.
        if (choose_icon(n)) icon_name = n;
        refresh();
    }));
    items.back().pos = menu_pos(0, 3);
    // Only the local count grows, up to MAX_FRAMES; it is written with the header on OK.
    items.push_back(action_item(t(_ADDFRM660), [&] {
        if (frames >= MAX_FRAMES) {
            notify(t(_FRMFULL663));
            return;
        }
        ++frames;
        prompt(title());
    }));
    items.back().pos = menu_pos(1, 0);
    items.push_back(cancel_item([this](int, int) { leave(); }, 4, 6));
    items.push_back(ok_item([&](int, int) {
        save = true;
        leave();
    }, 4, 7));
    // The title holds the activity's name, so the help entry is given explicitly.
    set_help(_ACTCUR672);  // the title names the activity
    run_menu(items, title());
    if (!save) return;
    // References are renamed before the header is written; if that write fails they are renamed
    // back, so they keep matching the unchanged header.
    if (name != old_name) {
        // The links to the old name follow the activity.
        dev_.db->RenameActivityReferences(old_name, name.c_str());
    }
    if (acts.activity_set_header(a, first, frames, icon_name.c_str(), name.c_str()) != DB_OK) {
        if (name != old_name) dev_.db->RenameActivityReferences(name.c_str(), old_name);
        dev_.error_beep();
        notify(t(_NOMEM91));
        return;
    }
    acts.redraw_activity_row();
}

void Menus::delete_activity(int a) {
    Activities& acts = *dev_.activities;
    if (a < 0) a = choose_activity(t(_ACTLIST343));
    if (a < 0) return;
    const std::string name = activity_name(dev_, a);
    if (!ask(format(dev_.txt(_DELACTQ657), name))) return;
    // A temporary activity is cleared before it is deleted.
    if (a == acts.temporary_activity()) acts.clear_temporary(false);
    acts.activity_delete(a);
    // The activity's recordings (type 'A', number a) go with it.
    dev_.speech->delete_recordings('A', a, 0);
    // If it was the current activity, the first one left becomes current (0 when none is left, and
    // std::max turns a negative entry into 0), at row 0.
    if (dev_.status.CrntActivity == a) {
        const int next = acts.activity_count() > 0 ? acts.activity_at(0) : 0;
        dev_.status.CrntActivity.Set(std::max(0, next));
        dev_.status.CrntActRow.Set(0);
    }
    acts.redraw_activity_row();
}

// The link record of a partial sequence entered by the user: its key (length
// + 1 bytes) in `key`; 0 when the entry was cancelled or refused.
int Menus::enter_link_sequence(uint8_t* key) {
    // The key is SPELL_ACTIVITY_LINK followed by the n icon codes, so three icons give a 4-byte
    // key; the caller's buffer holds DB_MAX_ICONS + 1 bytes.
    IconSequence& q = *dev_.sequence;
    if (q.enter_sequence(FN_OK, dev_.txt(_LINKSEQ257)) == ENTER_CANCELLED || dev_.quit) return 0;
    const int n = q.length();
    // Only sequences of 1 to 4 icons can be linked.
    if (n < 1 || n > 4) {
        dev_.error_beep();
        notify(t(_LINKLONG260));
        return 0;
    }
    key[0] = SPELL_ACTIVITY_LINK;
    std::memcpy(key + 1, q.icons(), size_t(n));
    return n + 1;
}

void Menus::unlink_activity() {
    if (refused_in_random_test()) return;
    // restore puts back the screen mode and page on every return, including the early ones.
    ScopeExit restore{keep_screen()};
    uint8_t key[DB_MAX_ICONS + 1];
    const int n = enter_link_sequence(key);
    if (!n) return;
    // A failed delete is reported as no link for that sequence.
    if (dev_.db->DbDelete(DB_AREA_SPELL, key, n) != 1) notify(t(_NOLINK259));
}

// A partial sequence of 1 to 4 icons shows an activity when it is entered.
void Menus::link_activity() {
    if (refused_in_random_test()) return;
    ScopeExit restore{keep_screen()};
    uint8_t key[DB_MAX_ICONS + 1];
    const int klen = enter_link_sequence(key);
    if (!klen) return;
    const int n = klen - 1;
    const int a = choose_activity(t(_ACTLIST343));
    if (a < 0) return;
    unsigned char* old = nullptr;
    // The existing record for this key, if any, is copied into before and its buffer freed; a
    // count of 0 or less gives an empty copy.
    const int had = dev_.db->DbGetBytes(DB_AREA_SPELL, key, n + 1, &old, nullptr, nullptr, nullptr, nullptr);
    std::vector<uint8_t> before(old, old + std::max(0, had));
    if (old) dev_.buffers->buffer_free(&old);
    // The old record is deleted first, so DbAdd never meets the key already there.
    dev_.db->DbDelete(DB_AREA_SPELL, key, n + 1);
    // The activity number is split into its low 6 bits and the rest, each plus 1, so every byte is
    // at least 1 for a >= 0: activity 70 gives {7, 2}.
    const uint8_t msg[2] = {uint8_t((a & 0x3F) + 1), uint8_t((a >> 6) + 1)};
    // If the new record cannot be added, the previous link is written back when there was one.
    if (dev_.db->DbAdd(DB_AREA_SPELL, key, n + 1, msg, 2, nullptr, nullptr, 0, 0) != DB_OK) {
        if (had > 0) dev_.db->DbAdd(DB_AREA_SPELL, key, n + 1, before.data(), had, nullptr, nullptr, 0, 0);
        dev_.error_beep();
        notify(t(_NOMEM91));
        return;
    }
    notify(format(dev_.txt(_LINKED258), activity_name(dev_, a)));
}

}  // namespace lt
