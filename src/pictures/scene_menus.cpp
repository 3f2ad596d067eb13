// The menus of visual scenes: Import Scenes (several picture files, each
// named, turned, accepted or skipped), and the scene menu of a page, where
// the page's scene is chosen, changed, renamed or removed, its corners are
// picked on the page and its transparency is set.
#include <QPainter>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <span>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/paths.h"
#include "core/scope_exit.h"
#include "core/texts.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/menu.h"
#include "pictures/picture_import.h"
#include "pictures/visual_scene.h"
#include "screen/icon_library.h"
#include "screen/screen.h"
#include "vocab/pages.h"
#include "vocab/record_util.h"

namespace fs = std::filesystem;

namespace lt {

namespace {

// The preview box drawn beside the import menu: 16 pixels in from the screen's right edge and 118
// down. The scene is stretched into it, so its aspect is not kept.
constexpr int kPreviewW = 300, kPreviewH = 150;

// Formats one string argument into the printf format `f`. The result is cut to 599 characters by
// snprintf.
std::string format_s(const char* f, const std::string& a) {
    char b[600];
    std::snprintf(b, sizeof b, f, a.c_str());
    return b;
}

// The converted scene beside the menu's keys, scaled down, framed.
void draw_preview(Device& dev, const QImage& scene) {
    // Nothing is drawn without a screen or a converted scene.
    if (!dev.screen || scene.isNull()) return;
    Screen::Context ctx(*dev.screen);
    QImage& img = ctx.image();
    const QRect box(img.width() - kPreviewW - 16, 118, kPreviewW, kPreviewH);
    QPainter p(&img);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(box, scene);
    p.setPen(Qt::black);
    // The frame starts one pixel left of and above the picture. QPainter's one-pixel outline also
    // reaches one pixel past the right and bottom edges, so the area marked as changed is the box
    // grown by one on every side.
    p.drawRect(box.adjusted(-1, -1, 0, 0));
    ctx.changed(box.adjusted(-1, -1, 1, 1));
}

}  // namespace

std::vector<std::string> VisualScene::scene_import() {
    std::vector<std::string> saved;
    // Returns no names when there is no menu system or the random test refuses menus.
    if (!dev_.menus || dev_.menus->refused_in_random_test()) return saved;
    Menus& m = *dev_.menus;
    if (dev_.keys) dev_.keys->stop_repeat();
    const std::vector<std::string> files = choose_picture_files(dev_, dev_.txt(_SCNIMP595));
    if (files.empty()) return saved;

    // Names saved during this run. taken() makes make_scene_name skip them, and the rename action
    // refuses them, so two pictures of one run never share a name.
    std::set<std::string> planned;
    auto taken = [&](const std::string& n) { return planned.count(n) > 0; };
    bool all = false;
    // The object's transparency and converted picture are borrowed for the import. The ScopeExit
    // restores them on every way out, including the break after Cancel.
    const int kept_transparency = transparency_;
    reset();
    ScopeExit end{[&] {
        reset();
        transparency_ = kept_transparency;
        quiet_ = false;
    }};
    quiet_ = true;  // picture errors are shown in the device's own box
    for (size_t i = 0; i < files.size() && !dev_.quit; ++i) {
        const std::string& path = files[i];
        // The path comes as UTF-8 and is converted to Windows-1252 before the name is derived.
        // When no name can be derived, the base "SCENE" is used instead.
        std::string name = make_scene_name(utf8_to_cp1252(path), taken);
        if (name.empty()) name = make_scene_name("SCENE", taken);
        // A picture that cannot be converted is reported with the kept message and skipped. No
        // name is planned for it.
        if (!scene_convert(path, true)) {
            m.notify(message_);
            continue;
        }
        // After "apply to all", the remaining files are saved without a menu. The rotation is not
        // reset between files, so each one is turned by the state current at that time.
        bool accept = all;
        if (!all) {
            bool done = false;
            // Rebuilt on each call because the name can change. For the third of five files it
            // shows the name with 3 and 5.
            auto title = [&] {
                char b[600];
                std::snprintf(b, sizeof b, dev_.txt(_IMPOF2201), name.c_str(), int(i + 1), int(files.size()));
                return m.t(_SCNOPT596) + "\n" + b;
            };
            std::vector<MenuItem> items;
            auto add = [&](int text, int row, std::function<void()> fn) {
                items.push_back(m.action_item(m.t(text), std::move(fn)));
                items.back().pos = menu_pos(row, 0);
            };
            // The typed name is upper-cased with the Windows-1252 rule, then refused when invalid
            // or already planned in this run. When no reason comes back, the "exists" message
            // names it. On success the prompt is redrawn with the new name.
            add(_IMPNAMEK2200, 0, [&] {
                std::string n = name;
                if (!m.spell(m.t(_SCNSPL597), n, SCENE_NAME_MAX)) return;
                for (char& c : n) c = static_cast<char>(icon_name_upper(static_cast<unsigned char>(c)));
                std::string why;
                if (!check_scene_name(n, &why) || taken(n)) {
                    m.notify(why.empty() ? format_s(dev_.txt(_SCNEXIST601), n) : why);
                    return;
                }
                name = n;
                m.prompt(title());
            });
            // Advances the rotation one step and converts the same file again, so the preview
            // shows the turned scene.
            add(_IMPROT579, 1, [&] {
                rotate();
                if (!scene_convert(path, true)) {
                    m.notify(message_);
                    return;
                }
                m.refresh();
            });
            // done without accept: the loop goes on to the next file without saving this one.
            add(_IMPSKIP581, 2, [&] {
                done = true;
                m.leave();
            });
            // Offered only while at least one file follows. With 5 files it appears for the first
            // four, since 5 - 3 = 2 > 1 but 5 - 4 = 1.
            if (files.size() - i > 1) {
                add(_SCNALL598, 3, [&] {
                    // A turned picture is confirmed first, because the same rotation then applies
                    // to every remaining file.
                    if (rotation_ != IMG_ROTATE_0 && !m.ask(m.t(_IMPROTQ583))) return;
                    all = accept = done = true;
                    m.leave();
                });
            }
            // Cancel leaves done false, which ends the whole import below.
            items.push_back(Menus::cancel_item([&](int, int) { m.leave(); }, 4, 6));
            items.push_back(Menus::ok_item([&](int, int) {
                accept = done = true;
                m.leave();
            }, 4, 7));
            // Redraws the current converted scene whenever the menu is drawn.
            m.set_overlay([this] { draw_preview(dev_, image_); });
            m.set_help(_SCNOPT596);  // the title names the picture
            m.run_menu(items, title());
            if (!done) break;  // Cancel ends the import
        }
        if (!accept) continue;
        // Only a scene saved with result 1 is counted and reserved as a planned name.
        if (scene_save(name) == 1) {
            planned.insert(name);
            saved.push_back(name);
        }
    }
    char b[200];
    std::snprintf(b, sizeof b, dev_.txt(_SCNDONE2202), int(saved.size()));
    // The summary of saved scenes is skipped when the program is quitting.
    if (!dev_.quit) m.notify(b);
    return saved;
}

// Renames the scene's picture and thumbnail files. The sources are mapped for reading and the
// targets for writing, and all four paths must map. If the picture rename fails, nothing has
// changed.
bool VisualScene::rename_scene(const std::string& from, const std::string& to) {
    std::error_code ec;
    const fs::path a = dev_.paths.map(scene_picture_path(from)), b = dev_.paths.map_for_write(scene_picture_path(to));
    const fs::path ta = dev_.paths.map(scene_thumbnail_path(from)), tb = dev_.paths.map_for_write(scene_thumbnail_path(to));
    if (a.empty() || b.empty() || ta.empty() || tb.empty()) return false;
    fs::rename(a, b, ec);
    if (ec) return false;
    fs::rename(ta, tb, ec);  // a scene without its thumbnail keeps its picture
    // Forgets the loaded scene so the next load reads the file under its new name.
    if (loaded_name_ == from) loaded_name_.clear();
    rewrite_page_scenes(from, to);
    return true;
}

// Every page that shows scene `from` shows `to` instead (none: the page keeps
// no scene): the scene files are shared by every user area, so the pages of
// the other areas are rewritten in their files too.
void VisualScene::rewrite_page_scenes(const std::string& from, const std::string& to) {
    // The current area is skipped here because its pages are rewritten through Pages below. A
    // failing area is reported with its number and reason, and the other areas are still done.
    for (int area = 1; area <= VocabFiles::NUM_USER_AREAS; ++area) {
        if (area == dev_.globals.Area) continue;
        const std::string why = rewrite_area_scenes(area, from, to);
        if (!why.empty() && dev_.menus)
            dev_.menus->notify(fill_text(dev_.txt(_SCNAREA2490), {std::to_string(area), why}));
    }
    Pages& pg = *dev_.pages;
    for (int page : pg.PageList(false)) {
        // When `to` is empty, `out` stays zero-filled, which the function's comment gives as the
        // page keeping no scene. The page keeps its type and name.
        int type = 1;
        char name[LABEL_BUF + 1] = {};
        uint8_t rec[PAGE_SCENE_BYTES];
        if (!pg.PageGetHeader(page, &type, name, rec)) continue;
        const PageLayout l = page_layout(type);
        SceneDef d = scene_def_read(rec, sizeof rec, l.rows * l.columns);
        if (!d.valid() || d.name != from) continue;
        uint8_t out[PAGE_SCENE_BYTES] = {};
        if (!to.empty()) {
            d.name = to;
            scene_def_write(d, out);
        }
        pg.PageRename(page, type, name, out);
    }
}

// The scene records of another user area's page file, rewritten in the
// scratch image and written back whole through a temporary name. Returns why
// it failed (empty: done, or nothing to change).
std::string VisualScene::rewrite_area_scenes(int area, const std::string& from, const std::string& to) {
    // Without file or database access there is nothing to rewrite, and no failure is reported.
    if (!dev_.files || !dev_.db) return {};
    const char* base = VocabFiles::area_base(DB_AREA_PAGE);
    const std::string dp = base ? dev_.files->area_file(base, area) : std::string();
    const fs::path p = dp.empty() ? fs::path() : dev_.paths.map(dp);
    std::error_code ec;
    if (p.empty() || !fs::exists(p, ec)) return {};  // an area without pages
    std::string file;
    // Falls back to EIO when the failed read left errno at 0.
    if (!read_file(p, file)) return dp + ": " + error_text(errno ? errno : EIO);
    // The file's first byte is not part of the area's bytes; the write below puts 0xFF back in
    // front. A file of 0 or 1 bytes holds no records.
    if (file.size() <= 1) return {};
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()) + 1, file.size() - 1);
    std::string invalid;
    if (!Database::ValidAreaBytes(bytes, &invalid)) return dp + ": " + invalid;

    Database& db = *dev_.db;
    // A scratch area already in use is reported as EBUSY rather than replaced.
    if (db.scratch_open()) return dp + ": " + error_text(EBUSY);
    // 64 bytes of headroom beyond the area, capped at DB_MAX_MEM; a 1000-byte area gets 1064. The
    // scratch is closed here by hand because the ScopeExit is not yet set up.
    if (db.DbOpenScratch(int(std::min<size_t>(bytes.size() + 64, DB_MAX_MEM))) != DB_OK ||
        db.ReplaceAreaBytes(DB_AREA_SCRATCH, bytes) != DB_OK) {
        db.DbCloseScratch();
        return dp + ": " + error_text(ENOMEM);
    }
    // From here every return closes the scratch area.
    ScopeExit close{[&db] { db.DbCloseScratch(); }};
    // The keys first: the records change under the scan.
    std::vector<std::array<uint8_t, 3>> keys;
    const uint8_t prefix[1] = {PAGE_SCENE_CODE};
    // Only keys of exactly 3 bytes under the scene prefix are collected.
    if (db.DbScanPrefix(prefix, 1, nullptr, DB_AREA_SCRATCH) > 0) {
        uint8_t key[DB_MAX_KEY];
        int klen = 0;
        while (db.DbNextMatch(prefix, 1, key, &klen) == 1)
            if (klen == 3) keys.push_back({key[0], key[1], key[2]});
    }
    bool changed = false;
    for (const auto& k : keys) {
        StoredRecord rec;
        // Records too short to hold a scene definition are skipped.
        if (!read_record(dev_, DB_AREA_SCRATCH, k.data(), 3, rec) || rec.message.size() < size_t(SCENE_DEF_BYTES))
            continue;
        uint8_t* def = rec.message.data();
        // Two bytes of version (low byte first) are followed by a name field of SCENE_NAME_MAX + 1
        // bytes. The buffer is one byte longer, so the copied name always ends in a zero.
        char name[SCENE_NAME_MAX + 2] = {};
        std::memcpy(name, def + 2, SCENE_NAME_MAX + 1);
        if ((def[0] | def[1] << 8) != SCENE_DEF_VERSION || from != name) continue;
        // Only the name changes: the corners and the transparency stay as stored.
        if (!to.empty()) {
            // The field is cleared, and at most SCENE_NAME_MAX bytes are copied, which leaves at
            // least one zero byte after the new name.
            std::memset(def + 2, 0, SCENE_NAME_MAX + 1);
            std::memcpy(def + 2, to.data(), std::min<size_t>(to.size(), SCENE_NAME_MAX));
        }
        // When a record cannot be replaced, the scratch is closed and the file is not written, so
        // no change reaches this area.
        if (replace_record(dev_, DB_AREA_SCRATCH, k.data(), 3, def, SCENE_DEF_BYTES, nullptr, nullptr, 0,
                           PAGE_SCENE_COLOUR, !to.empty()) != DB_OK)
            return dp + ": " + error_text(ENOSPC);
        changed = true;
    }
    // The file is left untouched when no record named `from`.
    if (!changed) return {};
    const std::span<const uint8_t> out = db.AreaBytes(DB_AREA_SCRATCH);
    std::string data(1, char(0xFF));
    data.append(reinterpret_cast<const char*>(out.data()), out.size());
    if (const int err = dev_.paths.write(p, data.data(), data.size()); err != 0) return dp + ": " + error_text(err);
    return {};
}

void VisualScene::page_scene_menu(int page) {
    if (!dev_.menus || !dev_.pages || dev_.menus->refused_in_random_test()) return;
    Menus& m = *dev_.menus;
    Pages& pg = *dev_.pages;
    int type = 1;
    char page_name[LABEL_BUF + 1] = {};
    uint8_t rec[PAGE_SCENE_BYTES];
    // An unreadable page header only beeps.
    if (!pg.PageGetHeader(page, &type, page_name, rec)) {
        dev_.error_beep();
        return;
    }
    const PageLayout l = page_layout(type);
    const int locations = l.rows * l.columns;
    SceneDef d = scene_def_read(rec, sizeof rec, locations);
    // On a 4 x 8 page, a new scene spans locations 1 to 32.
    if (!d.valid()) {
        // A new scene covers the whole page.
        d.first = 1;
        d.last = locations;
        d.transparency = SCENE_DEFAULT_TRANSPARENCY;
    }
    // The page showing now, selected again at the end because picking corners selects this page.
    const int was_page = pg.current_page();
    bool save = false;
    bool again = true;
    int pick = 0;  // 1: the top left location, 2: the bottom right
    // Turns a 1-based location, counted row by row, into a key code with the row in the high
    // nibble and the column in the low. With 8 columns, location 10 gives 1 * 16 + 1 = 0x11.
    auto code_of = [&](int loc) { return ((loc - 1) / l.columns) * 16 + (loc - 1) % l.columns; };
    // The menu is rebuilt after choosing, importing or picking a corner. Edits to `d` carry across
    // rounds and are written only after OK.
    while (again && !dev_.quit) {
        again = false;
        auto title = [&] {
            char b[200];
            std::snprintf(b, sizeof b, dev_.txt(_SCNLOCS2205), d.first, d.last);
            return std::string(page_name) + ": " + m.t(_PGSCENE292) + " " +
                   (d.valid() ? d.name : m.t(_PGNOSC293)) + "\n" + b;
        };
        std::vector<MenuItem> items;
        auto add = [&](int text, int row, int col, std::function<void()> fn) {
            items.push_back(m.action_item(m.t(text), std::move(fn)));
            items.back().pos = menu_pos(row, col);
        };
        add(_CHSCN603, 0, 0, [&] {
            const std::vector<std::string> names = scene_names();
            if (names.empty()) {
                m.notify(m.t(_SCNNONE612));
                return;
            }
            // A cancelled choice (negative index) keeps the current name.
            const int i = m.choose_item(m.t(_CHSCN603), names);
            if (i >= 0) d.name = names[size_t(i)];
            again = true;
            m.leave();
        });
        add(_CHGSCN604, 0, 3, [&] {
            const std::vector<std::string> got = scene_import();
            // The first scene saved by the import becomes the page's scene.
            if (!got.empty()) d.name = got.front();
            again = true;
            m.leave();
        });
        // Renaming acts at once: the files are renamed and every page using the scene is
        // rewritten, even if this menu is later cancelled.
        add(_RENSCN605, 1, 0, [&] {
            if (!d.valid()) {
                dev_.error_beep();
                return;
            }
            std::string n = d.name;
            if (!m.spell(m.t(_SCNSPL597), n, SCENE_NAME_MAX)) return;
            for (char& c : n) c = static_cast<char>(icon_name_upper(static_cast<unsigned char>(c)));
            if (n == d.name) return;
            std::string why;
            if (!check_scene_name(n, &why)) {
                m.notify(why);
                return;
            }
            if (!rename_scene(d.name, n)) {
                dev_.error_beep();
                return;
            }
            d.name = n;
            m.prompt(title());
        });
        add(_REMSCN606, 1, 3, [&] {
            if (!d.valid()) {
                dev_.error_beep();
                return;
            }
            // Pages are rewritten before the scene's files are deleted, and this also happens at
            // once.
            if (!m.ask(format_s(dev_.txt(_SCNREMQ611), d.name))) return;
            const std::string gone = d.name;
            rewrite_page_scenes(gone, "");
            scene_delete(gone);
            d.name.clear();
            m.prompt(title());
        });
        add(_SCNTLK2203, 2, 0, [&] {
            pick = 1;
            m.leave();
        });
        add(_SCNBRK2204, 2, 3, [&] {
            pick = 2;
            m.leave();
        });
        {
            // Transparency is set in steps of 10 percent, from 0 to 10. A stored 35 shows as 3 and
            // becomes 30 once changed.
            MenuItem t = m.setting(_SCNTRN609, [&] { return d.transparency / 10; },
                                   [&](int v) { d.transparency = v * 10; }, 0, 10, [this](int v) {
                                       char b[32];
                                       std::snprintf(b, sizeof b, dev_.txt(_SCNPCT610), v * 10);
                                       return std::string(b);
                                   });
            t.pos = menu_pos(3, 0);
            items.push_back(std::move(t));
        }
        // The cleared name is written as an empty scene record on OK.
        add(_PGNOSC293, 3, 3, [&] {
            d.name.clear();
            m.prompt(title());
        });
        // Cancel leaves both save and again false, so nothing is written. A rename or removal made
        // earlier stays.
        items.push_back(Menus::cancel_item([&](int, int) { m.leave(); }, 4, 6));
        items.push_back(Menus::ok_item([&](int, int) {
            save = true;
            m.leave();
        }, 4, 7));
        m.set_help(_PGSCENE292);  // the title names the page and its scene
        m.run_menu(items, title());
        if (pick) {
            // The corner is picked on the page itself.
            const int code = m.pick_key_on(m.t(pick == 1 ? _SCNTL607 : _SCNBR608), [&] {
                pg.PageSelect(page);
                dev_.screen->redraw_all();
            });
            // The row is the high nibble and the column the low nibble, the inverse of code_of.
            // Codes from 0xE0 up, or outside the layout, beep; a negative code is ignored
            // silently.
            const int row = code >= 0 ? code >> 4 : -1, col = code >= 0 ? code & 0x0F : -1;
            if (code >= 0 && code < 0xE0 && row < l.rows && col < l.columns) {
                const int loc = row * l.columns + col + 1;
                // A new first corner pushes the last one up: first 20 with last 12 gives last 20.
                // A last corner before the first is raised to it.
                if (pick == 1) {
                    d.first = loc;
                    d.last = std::max(d.last, loc);
                } else {
                    d.last = std::max(loc, d.first);
                }
            } else if (code >= 0) {
                dev_.error_beep();
            }
            pick = 0;
            again = true;
        }
    }
    if (save) {
        uint8_t out[PAGE_SCENE_BYTES] = {};
        if (d.valid()) {
            // The location numbers are stored with their key codes.
            d.first_code = code_of(d.first);
            d.last_code = code_of(d.last);
            scene_def_write(d, out);
        }
        // A failed write beeps and shows the out-of-memory text.
        if (pg.PageRename(page, type, page_name, out) != 1) {
            dev_.error_beep();
            m.notify(m.t(_NOMEM91));
        }
    }
    // Back to the page that was showing, with its scene as it now stands.
    if (was_page >= 0) pg.PageSelect(was_page);
    dev_.screen->redraw_all();
}

}  // namespace lt
