// Import Icon: several picture files chosen at once, each shown in the
// device's import menu, where the user names it, turns it, accepts or skips
// it, or applies the choices to all the pictures left.
#include <QPainter>

#include <cstdio>
#include <set>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/scope_exit.h"
#include "core/keys.h"
#include "menus/menu.h"
#include "pictures/picture_import.h"
#include "screen/icon_library.h"
#include "screen/screen.h"

namespace lt {

namespace {

// picture_dialog_filter adds an upper-case copy of each pattern, so *.png also lists *.PNG.
constexpr const char* kPicturePatterns = "*.bmp *.emf *.gif *.ico *.jpg *.jpeg *.png *.svg *.tif *.tiff *.wmf";

// The picture shown beside the menu's keys: the icon box at twice its size
// on a white ground, framed.
void draw_preview(Device& dev, const QImage& icon) {
    if (!dev.screen || icon.isNull()) return;
    Screen::Context ctx(*dev.screen);
    QImage& img = ctx.image();
    // The box's right edge sits 20 pixels in from the image's right edge, its top at row 118, and
    // it is twice the icon size, so the icon is scaled up when drawn.
    const QRect box(img.width() - 2 * ICON_LARGE_W - 20, 118, 2 * ICON_LARGE_W, 2 * ICON_LARGE_H);
    QPainter p(&img);
    p.fillRect(box, Qt::white);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(box, icon);
    p.setPen(Qt::black);
    // The frame lies one pixel outside box on every side: for a box at x 100, width 64, the
    // outline runs from x 99 to 164, hence the changed area grows by one pixel each way.
    p.drawRect(box.adjusted(-1, -1, 0, 0));
    ctx.changed(box.adjusted(-1, -1, 1, 1));
}

}  // namespace

std::vector<std::string> choose_picture_files(Device& dev, const char* title) {
    FileDialogRequest r;
    r.title = title;
    r.filter = picture_dialog_filter(dev, kPicturePatterns);
    std::vector<std::string> files = dev.host.file_dialog_many(r);
    // A selection picture_list_fits rejects is refused whole; the caller then sees an empty list,
    // as after a cancelled dialog.
    if (!files.empty() && !picture_list_fits(files)) {
        dev.menus->notify(dev.menus->t(_SCNMANY602));
        files.clear();
    }
    return files;
}

std::vector<std::string> PictureImport::import_pictures() {
    std::vector<std::string> saved;
    if (!dev_.menus || dev_.menus->refused_in_random_test()) return saved;
    Menus& m = *dev_.menus;
    if (dev_.keys) dev_.keys->stop_repeat();
    const std::vector<std::string> files = choose_picture_files(dev_, dev_.txt(_IMPMNU578));
    if (files.empty()) return saved;

    // Names saved in this run count as used for automatic names and renames, so a later picture is
    // not given a name an earlier one was saved under.
    std::set<std::string> planned;
    auto taken = [&](const std::string& n) { return planned.count(n) > 0; };
    bool same_for_all = false;
    reset();
    // Runs on every way out, including Cancel's break: clears the picture and turn, turns message
    // boxes back on, drops the screen's icon cache and redraws.
    ScopeExit end{[&] {
        reset();
        quiet_ = false;
        if (dev_.screen) dev_.screen->forget_icon_cache();
        dev_.screen->redraw_all();
    }};
    quiet_ = true;  // picture errors are shown in the device's own box
    for (size_t i = 0; i < files.size() && !dev_.quit; ++i) {
        const std::string& path = files[i];
        // A file name with no letter or digit gives an empty name, replaced by a PICTURE name once
        // the picture converts.
        std::string name = make_icon_name(utf8_to_cp1252(path), taken);
        if (!convert_picture(path, true, ICON_SIZE_LARGE)) {
            m.notify(message_);
            continue;
        }
        if (name.empty()) name = make_icon_name("PICTURE", taken);
        // rotation_ is not reset between pictures, so the turn in effect carries on to later
        // pictures, and once same_for_all is set each later one is accepted with its automatic
        // name and no menu.
        bool accept = same_for_all;
        if (!same_for_all) {
            bool done = false;
            // Rebuilt at each call so a rename shows; the format gets the name, the 1-based place
            // and the count, e.g. 3 and 5 for the third of five files.
            auto title = [&] {
                char b[600];
                std::snprintf(b, sizeof b, dev_.txt(_IMPOF2201), name.c_str(), int(i + 1), int(files.size()));
                return m.t(_IMPMNU578) + "\n" + b;
            };
            std::vector<MenuItem> items;
            auto add = [&](int text, int row, std::function<void()> fn) {
                items.push_back(m.action_item(m.t(text), std::move(fn)));
                items.back().pos = menu_pos(row, 0);
            };
            add(_IMPNAMEK2200, 0, [&] {
                std::string n = name;
                if (!m.spell(m.t(_IMPNAME584), n, ICON_NAME_MAX)) return;
                for (char& c : n) c = static_cast<char>(icon_name_upper(static_cast<unsigned char>(c)));
                std::string why;
                if (!check_icon_name(n, &why) || taken(n)) {
                    // check_icon_name fills why on failure and clears it on success, so an empty
                    // why means only this batch holds the name.
                    if (why.empty()) {
                        char b[600];
                        std::snprintf(b, sizeof b, dev_.txt(_ICNEXIST588), n.c_str());
                        why = b;
                    }
                    m.notify(why);
                    return;
                }
                name = n;
                m.prompt(title());
            });
            add(_IMPROT579, 1, [&] {
                // convert_image applies rotation_, so the file is converted again after the turn;
                // on failure the turn stays advanced.
                rotate();
                if (!convert_picture(path, true, ICON_SIZE_LARGE)) {
                    m.notify(message_);
                    return;
                }
                m.refresh();
            });
            add(_IMPACC580, 2, [&] {
                accept = done = true;
                m.leave();
            });
            add(_IMPSKIP581, 3, [&] {
                done = true;
                m.leave();
            });
            // Only when more pictures follow: for 5 files at i = 3, 5 - 3 = 2 shows it; at i = 4
            // it is left out.
            if (files.size() - i > 1) {
                items.push_back(m.action_item(m.t(_IMPALL582), [&] {
                    if (rotation_ != IMG_ROTATE_0 && !m.ask(m.t(_IMPROTQ583))) return;
                    same_for_all = accept = done = true;
                    m.leave();
                }));
                items.back().pos = menu_pos(4, 0);
            }
            // Cancel leaves without setting done, which ends the whole import; pictures saved so
            // far stay saved and are counted.
            items.push_back(Menus::cancel_item([&](int, int) { m.leave(); }, 4, 7));
            // The overlay reads icon_ at each drawing, so after a turn and refresh it shows the
            // new result.
            m.set_overlay([this] { draw_preview(dev_, icon_); });
            m.set_help(_IMPMNU578);  // the title names the picture
            m.run_menu(items, title());
            if (!done) break;  // Cancel ends the import
        }
        if (!accept) continue;
        if (save_imported_icon(name) == 1) {
            planned.insert(name);
            saved.push_back(name);
        }
    }
    char b[200];
    std::snprintf(b, sizeof b, dev_.txt(_IMPDONE591), int(saved.size()));
    if (!dev_.quit) m.notify(b);
    return saved;
}

}  // namespace lt
