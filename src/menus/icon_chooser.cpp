// The icon chooser: the symbol library by category (with the imported icons),
// a screen of icons at a time, a search by typed name, no icon, and the
// import of the user's pictures. The icon browser (Browse Icons) is the same
// menu that shows the icon chosen instead of returning it.
#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/command_ids.h"
#include "core/cp1252.h"
#include "core/device.h"
#include "core/paths.h"
#include "menus/menu.h"
#include "pictures/picture_import.h"
#include "screen/geometry.h"
#include "screen/icon_library.h"
#include "screen/screen.h"

namespace lt {

namespace {

// Four rows of eight icons, 32 to a screen.
constexpr int ICON_ROWS = 4, ICON_COLS = 8;
constexpr int ICONS_PER_SCREEN = ICON_ROWS * ICON_COLS;

// Only ASCII a-z change; other bytes, cp1252 letters included, stay as they are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

// True with the name set (empty for no icon) or false when cancelled.
bool Menus::choose_icon(std::string& name) { return icon_menu(name, false); }

void Menus::icon_browser() {
    // Does nothing while open() reports a menu is already up; the screen is redrawn afterwards
    // because the menu covered it.
    if (open()) return;
    std::string name;
    icon_menu(name, true);
    dev_.screen->redraw_all();
}

bool Menus::icon_browser_icon_at(int x, int y) const {
    // Only the icon page itself: not a box or list opened over it.
    if (browser_icons_ <= 0 || !items_ || items_ != browser_items_) return false;
    const int i = key_at(x, y);
    return i >= 0 && (i & 0x7F) < browser_icons_ && !(i & MENU_SECOND_BUTTON);
}

std::string Menus::icon_browser_name_at(int x, int y) const {
    if (!icon_browser_icon_at(x, y)) return {};
    return (*items_)[size_t(key_at(x, y) & 0x7F)].icon;
}

// Gives a null image when the library is absent, the name is empty, or loading or decoding fails.
QImage Menus::icon_copy_image(const std::string& name) {
    std::string bytes;
    QImage picture;
    if (!dev_.icons || name.empty() || !dev_.icons->load_picture(name, bytes) ||
        !IconLibrary::decode_picture(bytes, picture) || picture.isNull())
        return {};
    // Other programs take an opaque picture best: transparency becomes white.
    QImage out(picture.size(), QImage::Format_RGB32);
    // Painting onto a white RGB32 image turns transparent pixels white.
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    p.end();
    return out;
}

// Works on the icon at the point stored in icon_point_x_/y_; no icon or an unknown command beeps.
// Both commands first copy to the clipboard, and a clipboard failure is reported while saving
// still goes on.
void Menus::icon_context_command(int command) {
    const std::string name = icon_browser_name_at(icon_point_x_, icon_point_y_);
    if (name.empty() || (command != cmd::ICON_TO_CLIPBOARD && command != cmd::ICON_SAVE_BMP)) {
        dev_.error_beep();
        return;
    }
    char b[MAX_MENU_MSG + 1];
    const QImage image = icon_copy_image(name);
    if (image.isNull()) {
        std::snprintf(b, sizeof b, dev_.txt(_ICNREAD2483), name.c_str());
        notify(b);
        return;
    }
    if (!dev_.host.copy_image(image)) {
        std::snprintf(b, sizeof b, dev_.txt(_ICNCLPF2482), name.c_str());
        notify(b);
    }
    if (command != cmd::ICON_SAVE_BMP) return;

    FileDialogRequest r;
    r.save = true;
    r.title = t(_CICBMP843);
    // Removes '&' accelerator marks from the menu text for use as a dialog title.
    r.title.erase(std::remove(r.title.begin(), r.title.end(), '&'), r.title.end());
    r.filter = std::string(dev_.txt(_BMPFILE871)) + " (*.bmp)";
    std::string file = name;
    for (char& c : file)
        if (static_cast<unsigned char>(c) == 0xF1) c = '~';
    r.file_name = file + ".bmp";
    std::error_code ec;
    const std::filesystem::path dir = dev_.paths.map("BMP");
    // Falls back to the home directory when BMP is not mapped or is not a directory.
    r.directory = (!dir.empty() && std::filesystem::is_directory(dir, ec) ? dir : dev_.paths.home()).string();
    const std::optional<std::string> chosen = dev_.host.file_dialog(r);
    if (!chosen || chosen->empty()) return;
    std::string f = *chosen;
    auto ends_bmp = [](const std::string& s) {
        if (s.size() < 4) return false;
        std::string e = s.substr(s.size() - 4);
        for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
        return e == ".bmp";
    };
    // The suffix test ignores case, so "PIC.BMP" is kept and "pic" becomes "pic.bmp".
    if (!ends_bmp(f)) f += ".bmp";

    QByteArray data;
    QBuffer buffer(&data);
    // EIO stays when the image could not be encoded; an unmappable path gives EINVAL.
    int err = EIO;
    if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "BMP")) {
        // A path starting with '/' is used as it is; any other path is mapped through the device
        // paths.
        const std::filesystem::path p = f[0] == '/' ? std::filesystem::path(f) : dev_.paths.map_for_write(f);
        err = p.empty() ? EINVAL : write_file_atomic_errno(p, data.constData(), size_t(data.size()));
    }
    if (err != 0) {
        std::snprintf(b, sizeof b, dev_.txt(_ICNSAVF2484), utf8_to_cp1252(f).c_str(), error_text(err).c_str());
        notify(b);
    }
}

// Each pass shows the category list and returns only on a choice, no icon, an imported picture, a
// cancel or quit. When choosing, index 0 is the search, 1 no icon, 2 import and 3 onward the
// categories; when browsing, 1 is import. numbers runs parallel to names, holding -1 for the fixed
// entries and the category index otherwise.
bool Menus::icon_menu(std::string& name, bool browse) {
    if (!dev_.icons) {
        dev_.error_beep();
        return false;
    }
    IconLibrary& lib = *dev_.icons;
    lib.rebuild_categories(true);
    for (;;) {
        // Searching by name, no icon (when choosing) and the import first,
        // then the categories.
        std::vector<std::string> names{t(_SPLICON565)};
        if (!browse) names.push_back(t(_NOICON568));
        names.push_back(t(_IMPICON566));
        std::vector<int> numbers(names.size(), -1);
        const int spell_at = 0;
        const int none_at = browse ? -1 : 1;
        const int import_at = browse ? 1 : 2;
        for (int n = 0; n < lib.category_count(); ++n) {
            const IconCategory& c = lib.category(n);
            // Categories whose entry is empty are not offered.
            if (c.entry.empty()) continue;
            names.push_back(c.caption.empty() ? c.name : c.caption);
            numbers.push_back(n);
        }
        const int i = choose_item(browse ? t(_ICNMNU563) + "\n" + t(_SELCAT570) : t(_SELICON569), names);
        if (i < 0 || dev_.quit) return false;
        if (i == none_at) {
            name.clear();
            return true;
        }
        if (i == import_at) {
            const std::vector<std::string> got = dev_.pictures ? dev_.pictures->import_pictures() : std::vector<std::string>{};
            // The categories are rebuilt so that the imported pictures appear in them.
            lib.rebuild_categories(true);
            // When choosing, the first imported picture becomes the choice; when browsing, the
            // list comes back.
            if (!browse && !got.empty()) {
                name = got.front();
                return true;
            }
            continue;
        }
        if (i == spell_at) {
            std::string typed;
            if (!spell(t(_SPLICP571), typed, ICON_NAME_MAX) || typed.empty()) continue;
            // Names are found in upper case (how icons are named), then as
            // typed: a picture file found without regard to case must not
            // give the key a second spelling of the name.
            std::string found;
            // The upper-case form is tried first, so a name that exists in both forms is returned
            // in upper case.
            for (const std::string& n : {upper(typed), typed})
                if (found.empty() && lib.icon_exists(n)) found = n;
            if (found.empty()) {
                char b[MAX_MENU_MSG];
                std::snprintf(b, sizeof b, dev_.txt(_ICNNF572), typed.c_str());
                notify(b);
                continue;
            }
            if (browse) {
                show_icon(found);
                continue;
            }
            name = found;
            return true;
        }
        // A screen of the category's icons at a time.
        const std::vector<std::string> icons = lib.category_icons(numbers[size_t(i)]);
        const bool wide = wide_screen(dev_);
        const KeyGeometry g = key_geometry(SM_FACE_KEY, wide);
        int first = 0;
        int chosen = -1;
        bool back = false;
        while (chosen < 0 && !back && !dev_.quit) {
            std::vector<MenuItem> items;
            for (int k = first; k < int(icons.size()) && k < first + ICONS_PER_SCREEN; ++k) {
                const int slot = k - first;
                MenuItem m;
                m.keytype = SM_FACE_KEY;
                // Slot 10 is column 10 % 8 = 2, row 10 / 8 = 1.
                m.x = m.xw = g.x0 + (slot % ICON_COLS) * g.col_pitch;
                m.y = m.yw = 4 + (slot / ICON_COLS) * g.row_pitch;
                m.picture = 1;
                m.icon = icons[size_t(k)];
                m.caption = icons[size_t(k)];
                m.opt_fn = [this, &chosen, k](int, int) {
                    chosen = k;
                    leave();
                };
                items.push_back(std::move(m));
            }
            const int n = int(icons.size());
            if (n > ICONS_PER_SCREEN) {
                MenuItem prev;
                prev.pos = menu_pos(4, 0);
                prev.text1 = _BRWPGUP184;
                // Wraps from the first screen to the last: with 70 icons, (69 / 32) * 32 = 64.
                prev.opt_fn = [this, &first, n](int, int) {
                    first = first >= ICONS_PER_SCREEN ? first - ICONS_PER_SCREEN
                                                      : ((n - 1) / ICONS_PER_SCREEN) * ICONS_PER_SCREEN;
                    leave();
                };
                items.push_back(std::move(prev));
                MenuItem next;
                next.pos = menu_pos(4, 1);
                next.text1 = _BRWPGDN185;
                next.opt_fn = [this, &first, n](int, int) {
                    // Wraps from the last screen back to 0.
                    first = first + ICONS_PER_SCREEN < n ? first + ICONS_PER_SCREEN : 0;
                    leave();
                };
                items.push_back(std::move(next));
            }
            // Returns to the category list rather than leaving the chooser.
            items.push_back(cancel_item([this, &back](int, int) {
                back = true;
                leave();
            }, 4, 7));
            set_help(_SELICON569);  // the pictures are the title
            // The browser's icons are the first items (its icon context menu finds them).
            browser_icons_ = browse ? std::min(ICONS_PER_SCREEN, int(icons.size()) - first) : 0;
            browser_items_ = &items;
            run_menu(items, "");
            browser_icons_ = 0;
            browser_items_ = nullptr;
            // The browser shows the chosen name and keeps the same screen open.
            if (browse && chosen >= 0) {
                show_icon(icons[size_t(chosen)]);
                chosen = -1;
            }
        }
        if (chosen >= 0) {
            name = icons[size_t(chosen)];
            return true;
        }
    }
}

// The browser's answer to a chosen icon: its name, in a box over the screen.
void Menus::show_icon(const std::string& name) {
    char b[MAX_MENU_MSG];
    std::snprintf(b, sizeof b, dev_.txt(_ICNNAME2206), name.c_str());
    notify(b);
}

}  // namespace lt
