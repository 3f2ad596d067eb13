/*
 * Runs modal menus made of MenuItem tables. run_menu saves the enclosing menu's state, installs
 * the new table, draws it and loops on read_selection until in_menu_ goes false, then restores
 * that state and draws whatever is underneath. message_box and spell take over the same fields
 * (items_, count_, in_menu_, box_mode_) and give them back the same way, so menus, boxes and the
 * spelling field can nest. Items sit on a grid given by their pos nibbles, or at explicit
 * coordinates. Hit testing, random keys and the icon browser are reached through the device's
 * seams, and every drawn menu or box is also reported to the host.
 */
#include "menus/menu.h"
#include "speech/synth_voice.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

#include "core/scope_exit.h"
#include "core/function_ids.h"
#include "core/check.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "menus/help_viewer.h"
#include "menus/settings_files.h"
#include "screen/editor.h"
#include "screen/fonts.h"
#include "screen/geometry.h"
#include "screen/palette.h"
#include "screen/screen.h"

namespace lt {

namespace {

constexpr int CAPTION_FG = 0, CAPTION_BG = PAL_BACKGROUND;
constexpr int VALUE_BG = 5, VALUE_FG = 0;
constexpr int BOX_COLOUR = 5;
constexpr int TITLE_FONT = 5, CAPTION_FONT = 1, VALUE_FONT = 1, BOX_FONT = 4;

// Box geometry (normal, wide).
QRect box_area(bool wide) { return wide ? QRect(200, 148, 400, 195) : QRect(140, 148, 360, 195); }

// Text colour for a filled item: perceived brightness from weights 299/587/114 per mille, with
// white ink below 110 and black otherwise. Blue (0,0,255) gives 29, so white; yellow (255,255,0)
// gives 225, so black.
int ink_on(int fill) {
    const QRgb c = palette_rgb(fill);
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000 < 110 ? PAL_WHITE : PAL_BLACK;
}

// The host gets captions and values on one line.
std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

// Hands the menu's hit test, random key and open state, and the icon browser, to the rest of the
// device through the seams.
Menus::Menus(Device& dev) : dev_(dev) {
    Seams& s = dev_.seams;
    s.menu_open = [this] { return open(); };
    s.menu_key_at = [this](int x, int y) { return key_at(x, y); };
    s.menu_random_key = [this](long counter) { return random_key(counter); };
    install_functions();
    s.open_icon_browser = [this] { icon_browser(); };
    s.icon_browser_icon_at = [this](int x, int y) { return icon_browser_icon_at(x, y); };
}

void Menus::redraw() {
    if (open()) draw_menu();
}

void Menus::key_redrawn(int code) {
    // The low seven bits of code are the item index. Only the caption band is drawn again, and
    // only for an index inside the table.
    if (items_ && (code & 0x7F) < count_) draw_caption((*items_)[size_t(code & 0x7F)]);
}

Menus::~Menus() = default;

std::string Menus::t(int n) const { return dev_.txt(n); }

// label and text1 are both _OK458, so find_item_with_label finds this item for Enter or OK, and
// loop sets ok_chosen_ when it is chosen.
MenuItem Menus::ok_item(std::function<void(int, int)> fn, int row, int col) {
    MenuItem m;
    m.opt_fn = std::move(fn);
    m.label = _OK458;
    m.pos = menu_pos(row, col);
    m.keytype = SM_RING_KEY;
    m.text1 = _OK458;
    return m;
}

MenuItem Menus::cancel_item(std::function<void(int, int)> fn, int row, int col) {
    MenuItem m;
    m.opt_fn = std::move(fn);
    m.label = _CANCEL459;
    m.pos = menu_pos(row, col);
    m.keytype = SM_RING_KEY;
    m.text1 = _CANCEL459;
    return m;
}

// ---- geometry -------------------------------------------------------------------------

Menus::Cell Menus::cell_of(const MenuItem& m) const {
    // Explicit coordinates for the current screen width win when either one is non-zero. Otherwise
    // the low nibble of pos is the column and the next nibble the row: pos 0x23 is column 3, row
    // 2.
    const bool wide = wide_screen(dev_);
    const int ex = wide ? m.xw : m.x, ey = wide ? m.yw : m.y;
    if (ex || ey) return {ex, ey};
    const KeyGeometry g = key_geometry(SM_MENU_KEY, wide);
    return {g.x0 + (m.pos & 0x0F) * g.col_pitch, g.y0 + ((m.pos >> 4) & 0x0F) * g.row_pitch};
}

QRect Menus::button_rect(const MenuItem& m, int button) const {
    const bool wide = wide_screen(dev_);
    // An out-of-range key type is measured as a plain menu key. The second button stands two
    // column pitches to the right of the first.
    const int type = (m.keytype >= 0 && m.keytype < KEYTYPES) ? m.keytype : SM_MENU_KEY;
    const KeyGeometry g = key_geometry(type, wide);
    const Cell c = cell_of(m);
    const int x = c.x + (button == 1 ? 2 * g.col_pitch : 0);
    return QRect(x + g.inset_x, c.y + g.inset_y, g.width, g.height);
}

namespace {
// A caption's text number: one of the device's texts or of the program's own.
bool is_text_number(int n) {
    // Negative labels are not text numbers, so caption_of falls back to the item's own caption.
    return (n >= 0 && n < MAX_PROMPTS) || (n >= OWN_TEXT_BASE && n < OWN_TEXT_BASE + NUM_OWN_TEXTS);
}
}  // namespace

std::string Menus::caption_of(const MenuItem& m) const {
    if (is_text_number(m.label)) return t(m.label);
    return m.caption;
}

// The second button shows only text2. The first button shows, in order, text1, then button1, then
// the caption when it is the only button.
std::string Menus::key_text(const MenuItem& m, int button) const {
    if (button == 1) return m.text2 >= 0 ? t(m.text2) : std::string();
    if (m.text1 >= 0) return t(m.text1);
    if (!m.button1.empty()) return m.button1;
    return m.buttons == 1 ? caption_of(m) : std::string();
}

bool Menus::check_item(const MenuItem& m) {
    // Each check runs before it is combined with ok, so every failed rule is reported, not only
    // the first.
    bool ok = LT_CHECK(dev_, m.buttons == 1 || (m.buttons == 2 && m.keytype == SM_MENU_KEY));
    ok = LT_CHECK(dev_, m.label < 0 || is_text_number(m.label)) && ok;
    ok = LT_CHECK(dev_, m.keytype == 0 || m.keytype == 1 || m.keytype == 5 || m.keytype == 6 || m.keytype == 8) && ok;
    return ok;
}

int Menus::key_at(int x, int y) const {
    if (!items_) return KEY_NONE;
    // Scans from the last item, so a later item wins where rectangles overlap. A hit on a second
    // button is returned with MENU_SECOND_BUTTON added.
    for (int i = count_ - 1; i >= 0; --i) {
        const MenuItem& m = (*items_)[size_t(i)];
        if (button_rect(m, 0).contains(x, y)) return i;
        if (m.buttons == 2 && button_rect(m, 1).contains(x, y)) return i | MENU_SECOND_BUTTON;
    }
    return KEY_NONE;
}

int Menus::random_key(long counter) {
    // An empty menu answers OK.
    if (!items_ || count_ <= 0) return KEY_OK;
    // Multiplicative hash of the counter. The bits from 8 up pick the item and bit 4 picks the
    // second button. Counter 1 gives 0x9E3779B1; in a five-item menu, (r >> 8) % 5 = 4, and bit 4
    // is set, so a two-button item 4 gets its second button.
    const uint32_t r = uint32_t(counter) * 2654435761u;
    const int i = int((r >> 8) % uint32_t(count_));
    const MenuItem& m = (*items_)[size_t(i)];
    return (m.buttons == 2 && (r & 0x10)) ? (i | MENU_SECOND_BUTTON) : i;
}

// ---- drawing ---------------------------------------------------------------------------

void Menus::draw_caption(const MenuItem& m) {
    // Only two-button items have a caption band, drawn to the left over the key row.
    if (m.buttons != 2 || !dev_.screen) return;
    const bool wide = wide_screen(dev_);
    const Cell c = cell_of(m);
    const QRect band(c.x, c.y - 3, wide ? 260 : 209, 14);
    Screen& s = *dev_.screen;
    s.fill_rect(band.left(), band.top(), band.right(), band.bottom(), CAPTION_BG);
    s.draw_text(CAPTION_BG, CAPTION_FG, CAPTION_FONT, " " + one_line(caption_of(m)) + " ", band,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_FIT);
}

void Menus::draw_item(int index) {
    if (!items_ || index < 0 || index >= count_ || !dev_.screen) return;
    MenuItem& m = (*items_)[size_t(index)];
    // An item that breaks a rule is not drawn at all.
    if (!check_item(m)) return;
    Screen& s = *dev_.screen;
    Screen::Context ctx(s);
    const bool wide = wide_screen(dev_);
    for (int b = 0; b < m.buttons; ++b) {
        const QRect r = button_rect(m, b);
        // Coloured items, such as ticked list entries, are a one-pixel outline around a fill
        // instead of a key face.
        if (m.colour) {
            // A plain rectangle of the item's colour.
            s.fill_rect(r.left(), r.top(), r.right(), r.bottom(), PAL_OUTLINE);
            s.fill_rect(r.left() + 1, r.top() + 1, r.right() - 1, r.bottom() - 1, m.colour);
            s.draw_text(m.colour, ink_on(m.colour), CAPTION_FONT, key_text(m, b),
                        r.adjusted(2, 1, -2, -1), DT_CENTER | DT_VCENTER | DT_WORDBREAK);
            continue;
        }
        KeyFace k;
        k.type = m.keytype;
        k.row = (m.pos >> 4) & 0x0F;
        k.col = m.pos & 0x0F;
        // Row and column are clamped to the grid's last row (4) and column (7).
        if (k.row > 4) k.row = 4;
        if (k.col > 7) k.col = 7;
        const Cell c = cell_of(m);
        const KeyGeometry g = key_geometry(k.type, wide);
        k.x = c.x + (b == 1 ? 2 * g.col_pitch : 0);
        k.y = c.y;
        k.label = key_text(m, b);
        // The icon and key colour are used only when picture is set.
        if (m.picture) {
            k.icon = m.icon;
            k.colour = m.key_colour;
        }
        k.code = index | (b == 1 ? MENU_SECOND_BUTTON : 0);
        k.mark_code = KEY_CODES;  // menu keys leave no drawn mark
        s.draw_key(k);
    }
    if (m.buttons == 2) {
        draw_caption(m);
        const Cell c = cell_of(m);
        // The value box between the two buttons is cleared, then the handler draws its value
        // through MA_DRAW_VALUE, which usually ends in draw_value.
        s.fill_rect(c.x + (wide ? 92 : 73), c.y + 25, c.x + (wide ? 170 : 136), c.y + 49, VALUE_BG);
        if (m.opt_fn) m.opt_fn(MA_DRAW_VALUE, m.pos);
    }
}

void Menus::draw_value(int key, const std::string& text) {
    if (!items_ || !dev_.screen) return;
    for (const MenuItem& m : *items_) {
        // key is the item's pos, not its index. Only two-button items have a value box, and the
        // first match is drawn.
        if (m.pos != key || m.buttons != 2) continue;
        LT_CHECK(dev_, text.size() <= size_t(MAX_MENU_MSG) && "strlen(str) <= MAX_MENU_MSG");
        const bool wide = wide_screen(dev_);
        const Cell c = cell_of(m);
        const QRect box(QPoint(c.x + (wide ? 92 : 73), c.y + 25), QPoint(c.x + (wide ? 170 : 136), c.y + 49));
        Screen& s = *dev_.screen;
        Screen::Context ctx(s);
        s.fill_rect(box.left(), box.top(), box.right(), box.bottom(), VALUE_BG);
        // A value too long for the box ("Row/Column" on the normal screen) takes the smaller size.
        int size = VALUE_FONT;
        // One size smaller when the text is wider than the box less two pixels and a font measure
        // is available.
        if (dev_.fonts && dev_.fonts->measure_text(text, VALUE_FONT).width() > box.width() - 2) size = VALUE_FONT - 1;
        s.draw_text(VALUE_BG, VALUE_FG, size, text.substr(0, MAX_MENU_MSG), box.adjusted(1, 0, -1, 0),
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_FIT);
        dev_.host.on_menu_value(one_line(caption_of(m)), one_line(text));
        return;
    }
}

void Menus::draw_title() {
    if (!dev_.screen) return;
    Screen& s = *dev_.screen;
    const int w = s.width();
    const QRect area(4, 4, w - 8, 100);
    // The title takes a band 100 pixels high across the top.
    s.fill_rect(area.left(), area.top(), area.right(), area.bottom(), PAL_BACKGROUND);
    if (!prompt_.empty())
        s.draw_text(PAL_BACKGROUND, PAL_BLACK, TITLE_FONT, prompt_, area.adjusted(8, 4, -8, -4),
                    DT_CENTER | DT_VCENTER | DT_WORDBREAK);
}

void Menus::prompt(const std::string& text) {
    std::string p = text;
    if (!LT_CHECK(dev_, p.size() <= size_t(MAX_MENU_MSG) && "strlen(pszMsg) <= MAX_MENU_MSG")) p.resize(MAX_MENU_MSG);
    prompt_ = p;
    // A box keeps the screen under it, so a new prompt while a box is up is stored and drawn
    // later, with the menu.
    if (open() && !box_mode_) {
        Screen::Context ctx(*dev_.screen);
        draw_title();
    }
}

void Menus::prompt2(const std::string& first, const std::string& second) {
    std::string a = first, b = second;
    // On overflow the first part keeps at most MAX_MENU_MSG / 2 - 2 characters and the second part
    // the room that is left, less 3.
    if (!LT_CHECK(dev_, a.size() + b.size() + 3 <= size_t(MAX_MENU_MSG) &&
                            "strlen(pszMsg) + strlen(pszMsg2) + 3 <= MAX_MENU_MSG")) {
        a.resize(std::min(a.size(), size_t(MAX_MENU_MSG / 2 - 2)));
        b.resize(std::min(b.size(), size_t(MAX_MENU_MSG - 3 - a.size())));
    }
    prompt(a + "\n" + b);
}

void Menus::describe_to_host() {
    if (!items_) return;
    std::vector<MenuItemView> views;
    for (const MenuItem& m : *items_) {
        MenuItemView v;
        v.caption = one_line(m.buttons == 2 ? caption_of(m) : key_text(m, 0));
        const QRect a = button_rect(m, 0);
        // QRect right() and bottom() are inclusive, hence the +1 for the host's exclusive edges.
        v.first = Rect{a.left(), a.top(), a.right() + 1, a.bottom() + 1};
        if (m.buttons == 2) {
            const QRect b = button_rect(m, 1);
            v.second = Rect{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
        }
        views.push_back(std::move(v));
    }
    dev_.host.on_menu(views);
}

// A whole menu again: the screen cleared (no message window while a menu is
// open), the title and every item with its value. A message box draws only
// its box over what is there.
void Menus::draw_menu() {
    if (!items_ || !dev_.screen) return;
    Screen& s = *dev_.screen;
    // A box draws only its box and its buttons over the screen that is there; a menu clears the
    // screen and adds its title and overlay.
    s.create();
    Screen::Context ctx(s);
    if (!box_mode_) {
        s.clear_screen();
        draw_title();
        if (overlay_) overlay_();
    } else if (box_text_redraw_) {
        box_text_redraw_();
    }
    for (int i = 0; i < count_; ++i) draw_item(i);
    describe_to_host();
}

// ---- the loop --------------------------------------------------------------------------

// The menu with help whose title (in the current language) is the prompt's
// first line; 0 for none.
int Menus::help_for_title(const std::string& prompt) const {
    // Only the prompt's first line is compared, in the current language. The first match in
    // kHelpMenus wins.
    const std::string first = prompt.substr(0, prompt.find('\n'));
    if (first.empty()) return 0;
    for (int n : kHelpMenus)
        if (first == dev_.txt(n)) return n;
    return 0;
}

int Menus::find_item_with_label(int text) const {
    if (!items_) return -1;
    for (int i = 0; i < count_; ++i) {
        const MenuItem& m = (*items_)[size_t(i)];
        // A menu's OK and Cancel are found by their label, and single-button items also by text1.
        // The first match wins, and the answer is -1 when there is none.
        if (m.label == text || (m.buttons == 1 && m.text1 == text)) return i;
    }
    return -1;
}

// The next selection in menu mode: an item index (bit 7: second button), or
// -1 for a key that selects nothing.
int Menus::read_selection() {
    // A message being replayed drives the menu with its characters.
    int n = 0;
    // A replayed message drives the menu: '-' is OK or Yes, 'p' is Cancel or No, and 'X' followed
    // by a byte is that raw selection. The characters used are skipped so they are not read again.
    const unsigned char* rest = dev_.loop ? dev_.loop->current_rest(&n) : nullptr;
    if (rest && n > 0) {
        if (rest[0] == '-') {
            dev_.loop->current_skip(1);
            const int i = find_item_with_label(_OK458);
            return i >= 0 ? i : find_item_with_label(_YES504);
        }
        if (rest[0] == 'p') {
            dev_.loop->current_skip(1);
            const int i = find_item_with_label(_CANCEL459);
            return i >= 0 ? i : find_item_with_label(_NO414);
        }
        if (rest[0] == 'X' && n >= 2) {
            const int code = rest[1];
            dev_.loop->current_skip(2);
            return code;
        }
    }
    KeyInput& k = *dev_.keys;
    const int code = k.get_key(GK_ACCEPT_PC_KEYS | GK_ACCEPT_TOOLS);
    // A PC key arrives as code 0. Enter, Esc, Y and N map to the answer items; F1 opens help; the
    // icon command runs; the result is -1 either way.
    if (code == 0 && k.current_pc_key()) {
        const int pc = k.current_pc_key();
        k.clear_current_pc_key();
        if (pc == int(PC_ENTER)) {
            const int i = find_item_with_label(_OK458);
            return i >= 0 ? i : find_item_with_label(_YES504);
        }
        if (pc == 'Y' || pc == 'y') return find_item_with_label(_YES504);
        if (pc == int(PC_ESC)) {
            const int i = find_item_with_label(_CANCEL459);
            return i >= 0 ? i : find_item_with_label(_NO414);
        }
        if (pc == 'N' || pc == 'n') return find_item_with_label(_NO414);
        if (pc == int(PC_F1)) show_menu_help();
        if (pc == int(PC_CMD_ICON_COMMAND)) icon_context_command(dev_.LastPcCommand);
        return -1;
    }
    if (code == KEY_OK) {
        const int i = find_item_with_label(_OK458);
        return i >= 0 ? i : find_item_with_label(_YES504);
    }
    if (code == KEY_CANCEL || code == KEY_TOOLS) {
        const int i = find_item_with_label(_CANCEL459);
        return i >= 0 ? i : find_item_with_label(_NO414);
    }
    // Codes above one byte are device keys with no menu meaning.
    if (code > 0xFF) return -1;
    return code;
}

// F1 in a menu: the help entry of the menu (of the item last chosen in it,
// when the file has one), in the short-text viewer.
void Menus::show_menu_help() {
    // Help cannot open from inside help, nor when the menu has no help entry or there is no
    // viewer.
    if (in_help_ || !help_ || !dev_.help) {
        dev_.error_beep();
        return;
    }
    in_help_ = true;
    ScopeExit done{[this] { in_help_ = false; }};
    // A box stands over the screen it was opened on: that screen comes back
    // under it. A menu is drawn again as the viewer closes.
    QImage under;
    if (box_mode_ && dev_.screen) under = dev_.screen->snapshot();
    dev_.help->show_help(HELP_MENU_TOPIC, help_, help_item_);
    if (!under.isNull()) {
        dev_.screen->put_image(QPoint(0, 0), under);
        draw_menu();
    }
}

void Menus::loop() {
    while (in_menu_) {
        const int sel = read_selection();
        if (sel < 0) continue;
        // The low seven bits are the index; bit 7 marks the second button.
        const int current_item = sel & 0x7F;
        // A key code or a replayed "X" code past the items is input, not a
        // fault of the menu: refused like any other key that does nothing.
        if (current_item >= count_) {
            dev_.error_beep();
            continue;
        }
        last_item_ = current_item;
        // The item is copied before its handler runs, because the handler may change or replace
        // the table.
        MenuItem m = (*items_)[size_t(current_item)];  // the handler may change the table
        help_item_ = m.label > 0 ? m.label : m.text1 > 0 ? m.text1 : 0;
        // A single-button item always gets MA_SECOND, as does a second button; only the first of
        // two buttons gets MA_FIRST.
        const int action = ((sel & MENU_SECOND_BUTTON) || m.buttons == 1) ? MA_SECOND : MA_FIRST;
        // ok_chosen_ is set before the handler runs, so run_menu reports OK even when the handler
        // ends the menu at once.
        if (m.label == _OK458 || (m.buttons == 1 && m.text1 == _OK458)) ok_chosen_ = true;
        if (m.opt_fn) m.opt_fn(action, m.pos);
    }
}

bool Menus::run_menu(std::vector<MenuItem>& items, const std::string& prompt_text, bool snapshot, bool page_grid) {
    (void)page_grid;  // the grid of menu keys is the same; pages drawn under a menu start at y = 4
    // The state of the menu this one runs inside.
    std::vector<MenuItem>* outer_items = items_;
    const int outer_count = count_;
    const bool outer_in = in_menu_;
    const bool outer_ok = ok_chosen_;
    const std::string outer_prompt = prompt_;
    const bool outer_box = box_mode_;
    const bool outer_snap = snapshot_taken_;
    const int outer_help = help_, outer_help_item = help_item_;
    CSettings outer_snapshot;
    // The outer menu's settings snapshot is kept only when this menu takes a new one, so
    // cancel_settings in either menu rolls back to its own snapshot.
    if (snapshot && snapshot_taken_) outer_snapshot = snapshot_;

    std::string p = prompt_text;
    if (!LT_CHECK(dev_, p.size() <= size_t(MAX_MENU_MSG) && "iLen <= MAX_MENU_MSG")) p.resize(MAX_MENU_MSG);
    prompt_ = p;
    if (snapshot) {
        snapshot_ = dev_.status;
        snapshot_taken_ = true;
    }
    items_ = &items;
    count_ = int(items.size());
    in_menu_ = true;
    // Help comes from next_help_ when one was set for this menu, otherwise from the title,
    // otherwise it is inherited from the outer menu. next_help_ is cleared so it applies to one
    // menu only.
    help_ = next_help_ ? next_help_ : help_for_title(p);
    if (!help_) help_ = outer_help;
    next_help_ = 0;
    help_item_ = 0;
    ok_chosen_ = false;
    box_mode_ = false;
    ++depth_;
    bool ok = false;
    // An overlay set through next_overlay_ belongs to this menu only; the outer menu's overlay
    // comes back on exit.
    std::function<void()> outer_overlay = std::move(overlay_);
    overlay_ = std::move(next_overlay_);
    next_overlay_ = nullptr;
    ScopeExit restore{[&] {
        --depth_;
        overlay_ = std::move(outer_overlay);
        items_ = outer_items;
        count_ = outer_count;
        in_menu_ = outer_in;
        ok_chosen_ = outer_ok;
        prompt_ = outer_prompt;
        box_mode_ = outer_box;
        help_ = outer_help;
        help_item_ = outer_help_item;
        if (snapshot) {
            snapshot_taken_ = outer_snap;
            if (outer_snap) snapshot_ = outer_snapshot;
        }
    }};
    dev_.keys->flush_keys();
    draw_menu();
    loop();
    ok = ok_chosen_;
    // The restore runs before the settings check, so depth_ no longer counts this menu. Pending
    // settings are saved only when the outermost menu ends with OK; any other outermost exit drops
    // them.
    restore.now();
    if (ok && pending_ && depth_ == 0) {
        pending_ = false;
        if (dev_.settings) {
            dev_.settings->save_area();
            dev_.settings->save_globals(false);
        }
    }
    if (depth_ == 0) pending_ = false;
    // The screen of what runs on: the outer menu, or the device's own screen.
    if (items_ && in_menu_) {
        draw_menu();
    } else {
        if (box_depth_ == 0) dev_.host.on_menu({});
        dev_.screen->redraw_all();
    }
    return ok;
}

void Menus::cancel_settings() {
    if (snapshot_taken_) dev_.status = snapshot_;
    pending_ = false;
    leave();
}

void Menus::ok_settings() { leave(); }

// ---- spelling ---------------------------------------------------------------------------

bool Menus::spell(const std::string& prompt_text, std::string& text, int max_len) {
    if (!dev_.editors || !dev_.screen || !dev_.loop) return false;
    Screen& s = *dev_.screen;
    // The keyboard and the field take the screen: no menu is open meanwhile.
    const bool outer_in = in_menu_;
    // No menu is open while the field is: key_at and the host's view see no items. The ScopeExit
    // restores this and closes the keyboard, even on the early return when no editor can be made.
    in_menu_ = false;
    dev_.host.on_menu({});
    ScopeExit restore{[&] {
        in_menu_ = outer_in;
        if (s.keyboard_open()) s.close_keyboard();
    }};
    s.open_keyboard(1);
    {
        Screen::Context ctx(s);
        const QRect area(4, 4, s.width() - 8, 44);
        s.fill_rect(area.left(), area.top(), area.right(), area.bottom(), PAL_BACKGROUND);
        s.draw_text(PAL_BACKGROUND, PAL_BLACK, 2, prompt_text.substr(0, MAX_MENU_MSG), area,
                    DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    }
    dev_.host.on_box(one_line(prompt_text));
    Editor* e = dev_.editors->create(EDITOR_ENTRY, max_len, text);
    if (!e) return false;
    e->redraw(true);
    static const int accepted[] = {45, 112, 55, 56, 52, 53, 58, 0};  // OK, Cancel, deletes, left, right, clear
    bool ok = false;
    for (;;) {
        const CharOrFunction c = dev_.loop->next_char_or_function(2, accepted, false);
        if (dev_.quit) break;
        if (c.ch >= 0) {
            // Control characters, and a character typed into a full field, are refused with a
            // beep.
            if (c.ch < 32 || e->text_length() >= max_len) {
                dev_.error_beep();
                continue;
            }
            const char ch = char(c.ch);
            e->insert_text(std::string_view(&ch, 1));
            continue;
        }
        if (c.function == FN_OK) {
            text = e->stored_text();
            ok = true;
            break;
        }
        if (c.function == FN_CANCEL) break;
        switch (c.function) {
            case FN_DELETE_CHARACTER: e->backspace(); break;
            case FN_DELETE_WORD: e->delete_word(); break;
            case FN_CURSOR_LEFT: e->caret_left(); break;
            case FN_CURSOR_RIGHT: e->caret_right(); break;
            case FN_CLEAR_DISPLAY: e->clear(); break;
            default: break;
        }
    }
    // Drops the rest of any message being replayed, so none of it reaches the menu underneath.
    dev_.loop->drop_current_message();
    dev_.editors->close(e);
    restore.now();
    if (items_ && in_menu_) draw_menu();
    else dev_.screen->redraw_all();
    return ok;
}

// ---- lists ------------------------------------------------------------------------------

namespace {
constexpr int LIST_PER_SCREEN = 16;
constexpr int TICKED_COLOUR = 228;
}  // namespace

// The previous / next screen keys of a list longer than one screen.
void Menus::add_list_paging(std::vector<MenuItem>& items, int& first, bool& page_change, int n) {
    // Paging wraps. With n = 40, previous from the first screen goes to 32 ((39 / 16) * 16), and
    // next from 32 gives 48, which is not below 40, so it goes back to 0.
    if (n <= LIST_PER_SCREEN) return;
    MenuItem prev;
    prev.pos = menu_pos(4, 0);
    prev.text1 = _BRWPGUP184;
    prev.opt_fn = [this, &first, &page_change, n](int, int) {
        first = first >= LIST_PER_SCREEN ? first - LIST_PER_SCREEN : ((n - 1) / LIST_PER_SCREEN) * LIST_PER_SCREEN;
        page_change = true;
        leave();
    };
    items.push_back(std::move(prev));
    MenuItem next;
    next.pos = menu_pos(4, 1);
    next.text1 = _BRWPGDN185;
    next.opt_fn = [this, &first, &page_change, n](int, int) {
        first = first + LIST_PER_SCREEN < n ? first + LIST_PER_SCREEN : 0;
        page_change = true;
        leave();
    };
    items.push_back(std::move(next));
}

// Each screen is a fresh menu of at most 16 names, four per row in columns 0, 2, 4 and 6. A page
// key ends that menu and the loop builds the next screen. The result is the chosen index, or -1
// after Cancel.
int Menus::choose_item(const std::string& prompt_text, const std::vector<std::string>& names) {
    int chosen = -1;
    int first = 0;
    const int n = int(names.size());
    const int help = next_help_;  // every screen of the list has it
    for (;;) {
        next_help_ = help;
        std::vector<MenuItem> items;
        bool page_change = false;
        for (int i = first; i < n && i < first + LIST_PER_SCREEN; ++i) {
            MenuItem m;
            const int slot = i - first;
            m.pos = menu_pos(slot / 4, (slot % 4) * 2);
            m.keytype = SM_WIDE_KEY;
            m.caption = names[size_t(i)];
            m.opt_fn = [this, &chosen, i](int, int) {
                chosen = i;
                leave();
            };
            items.push_back(std::move(m));
        }
        add_list_paging(items, first, page_change, n);
        items.push_back(cancel_item([this](int, int) { leave(); }, 4, 7));
        run_menu(items, prompt_text);
        if (!page_change) return chosen;
    }
}

// Ticks live outside the screens, so they survive paging. The ticked indexes, in ascending order,
// are returned only after OK; Cancel returns an empty list.
std::vector<int> Menus::choose_items(const std::string& prompt_text, const std::vector<std::string>& names) {
    std::vector<bool> ticked(names.size(), false);
    bool ok = false;
    int first = 0;
    const int n = int(names.size());
    const int help = next_help_;  // every screen of the list has it
    for (;;) {
        next_help_ = help;
        std::vector<MenuItem> items;
        bool page_change = false;
        for (int i = first; i < n && i < first + LIST_PER_SCREEN; ++i) {
            MenuItem m;
            const int slot = i - first;
            m.pos = menu_pos(slot / 4, (slot % 4) * 2);
            m.keytype = SM_WIDE_KEY;
            m.caption = names[size_t(i)];
            m.colour = ticked[size_t(i)] ? TICKED_COLOUR : 0;
            const int index = int(items.size());
            // The handler refers to this screen's items vector and redraws just the toggled item
            // in its ticked colour.
            m.opt_fn = [this, &ticked, &items, i, index](int, int) {
                ticked[size_t(i)] = !ticked[size_t(i)];
                items[size_t(index)].colour = ticked[size_t(i)] ? TICKED_COLOUR : 0;
                draw_item(index);
            };
            items.push_back(std::move(m));
        }
        add_list_paging(items, first, page_change, n);
        items.push_back(cancel_item([this](int, int) { leave(); }, 4, 6));
        items.push_back(ok_item([this, &ok](int, int) {
            ok = true;
            leave();
        }, 4, 7));
        run_menu(items, prompt_text);
        if (!page_change) break;
    }
    std::vector<int> out;
    if (ok)
        for (int i = 0; i < n; ++i)
            if (ticked[size_t(i)]) out.push_back(i);
    return out;
}

// ---- message boxes ---------------------------------------------------------------------

int Menus::message_box_id(int type, int text) { return message_box(type, t(text)); }

int Menus::message_box(int type, const std::string& text_in) {
    std::string text = text_in;
    if (!LT_CHECK(dev_, text.size() <= size_t(MAX_MENU_MSG) && "strlen(str) <= MAX_MENU_MSG"))
        text.resize(MAX_MENU_MSG);
    dev_.host.on_box(one_line(text));
    // Without a screen or keys there is no box: a yes/no question answers 0 and the other types
    // answer cancel.
    if (!dev_.screen || !dev_.keys) return type == MB_YESNO ? 0 : MB_RESULT_CANCEL;
    Screen& s = *dev_.screen;
    s.create();
    const bool wide = wide_screen(dev_);
    const QRect area = box_area(wide);

    // What the box covers, and the screen it covers (a clear in between makes
    // the saved pixels stale).
    QImage saved;
    // The clear count is taken with the snapshot. A different count later means the saved pixels
    // no longer match the screen.
    const uint64_t clears = s.clears();
    {
        QImage snap = s.snapshot();
        saved = snap.copy(area);
    }
    s.push_faces();

    int result = 0;
    std::vector<MenuItem> buttons;
    auto answer = [this, &result](int r) {
        return [this, &result, r](int, int) {
            result = r;
            leave();
        };
    };
    auto button = [&](int text_id, int col, int r) {
        MenuItem m;
        m.opt_fn = answer(r);
        m.label = text_id;
        m.text1 = text_id;
        m.pos = menu_pos(2, col);
        m.keytype = SM_RING_KEY;
        buttons.push_back(std::move(m));
    };
    // Yes/no and OK/cancel pairs sit in row 2 at columns 3 and 5; a lone OK sits at column 4.
    if (type == MB_YESNO) {
        button(_YES504, 3, MB_RESULT_YES);
        button(_NO414, 5, MB_RESULT_CANCEL);
    } else if (type == MB_OKCANCEL) {
        button(_OK458, 3, MB_RESULT_OK);
        button(_CANCEL459, 5, MB_RESULT_CANCEL);
    } else {
        button(_OK458, 4, MB_RESULT_OK);
    }

    // The box itself, drawn again whenever the box is redrawn.
    auto draw_box = [this, area, text] {
        Screen& sc = *dev_.screen;
        Screen::Context ctx(sc);
        sc.fill_rect(area.left(), area.top(), area.right(), area.bottom(), BOX_COLOUR);
        sc.fill_rect(area.left(), area.top(), area.right(), area.top() + 1, PAL_BLACK);
        sc.fill_rect(area.left(), area.bottom() - 1, area.right(), area.bottom(), PAL_BLACK);
        sc.fill_rect(area.left(), area.top(), area.left() + 1, area.bottom(), PAL_BLACK);
        sc.fill_rect(area.right() - 1, area.top(), area.right(), area.bottom(), PAL_BLACK);
        const int lh = dev_.fonts ? dev_.fonts->message_box_line_height() : 20;
        const QRect tr(QPoint(area.left() + 5, 153), QPoint(area.right() - 4, 153 + 4 * std::max(lh, 16)));
        sc.draw_text(BOX_COLOUR, PAL_BLACK, BOX_FONT, text, tr, DT_CENTER | DT_WORDBREAK | DT_BREAK_LONG_WORDS);
    };

    // The box runs as a menu of its buttons over the screen.
    std::vector<MenuItem>* outer_items = items_;
    const int outer_count = count_;
    const bool outer_in = in_menu_;
    const bool outer_ok = ok_chosen_;
    const bool outer_box = box_mode_;
    const int outer_last = last_item_;
    items_ = &buttons;
    count_ = int(buttons.size());
    in_menu_ = true;
    ok_chosen_ = false;
    box_mode_ = true;
    ++box_depth_;
    auto put_back = [&] {
        --box_depth_;
        items_ = outer_items;
        count_ = outer_count;
        in_menu_ = outer_in;
        ok_chosen_ = outer_ok;
        box_mode_ = outer_box;
        last_item_ = outer_last;
        box_text_redraw_ = nullptr;
    };
    // The ScopeExit restores the state on an abnormal exit. On the normal path it is released, so
    // the code below can choose whether the pushed key faces are reused.
    ScopeExit restore{[&] {
        put_back();
        s.pop_faces(false);
    }};
    box_text_redraw_ = draw_box;
    draw_menu();
    dev_.keys->flush_keys();
    loop();
    restore.release();
    put_back();

    // Put back what the box covered, unless the screen under it was drawn
    // anew meanwhile: then the whole screen is drawn again.
    if (s.clears() == clears) {
        s.pop_faces(true);
        s.put_image(area.topLeft(), saved);
        if (items_ && in_menu_) describe_to_host();
        else dev_.host.on_menu({});
    } else {
        s.pop_faces(false);
        if (items_ && in_menu_) {
            draw_menu();
        } else {
            dev_.host.on_menu({});
            dev_.screen->redraw_all();
        }
    }
    // box_result_ stores Yes as 1 and every other result as it is.
    box_result_ = result == MB_RESULT_YES ? 1 : result;
    // Yes/no answers MB_RESULT_YES or 0. Other boxes answer the button's result, or cancel when
    // none was chosen.
    if (type == MB_YESNO) return result == MB_RESULT_YES ? MB_RESULT_YES : 0;
    return result ? result : MB_RESULT_CANCEL;
}

}  // namespace lt
