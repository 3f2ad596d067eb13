// How the screen meets the rest of the device: the screen hooks of dev.seams,
// and the drawing hooks of the pages, the activities, the key functions and the
// icon-sequence engine, each turned into Screen drawing calls.
#include <QPainter>

#include <cstring>

#include "core/device.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/texts.h"
#include "screen/editor.h"
#include "screen/fonts.h"
#include "screen/keyboard.h"
#include "screen/palette.h"
#include "screen/screen.h"
#include "speech/speech.h"
#include "vocab/activities.h"
#include "vocab/display_text.h"
#include "vocab/functions.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt {

namespace {

constexpr int KEYBOARD_PAGE_QWERTY = 1;

// A key record read through the summaries carries its first message bytes as
// its label when it has none: a status key (0xA4 76) becomes the status face,
// other function codes their display form.
void label_and_message(Device& dev, const char* label, size_t cap, KeyFace& k) {
    const std::string l(label, strnlen(label, cap));
    bool has_function = false;
    for (unsigned char c : l) has_function = has_function || is_function_byte(c);
    if (!has_function) {
        k.label = l;
        return;
    }
    if (l.size() == 2 && static_cast<unsigned char>(l[0]) == FN2 && static_cast<unsigned char>(l[1]) == STATUS_FUNCTION) {
        k.message = l;
        return;
    }
    k.label = message_token_text(dev, reinterpret_cast<const unsigned char*>(l.data()), l.size(), EDIT_WORK_BUFFER);
}

}  // namespace

void Screen::install_seams() {
    Seams& s = dev_.seams;
    s.draw_key_grid = [this] { draw_key_grid(); };
    s.redraw_screen = [this] { redraw_all(); };
    s.key_drawn_mark = [this](int code) { return key_drawn_mark(code); };
    s.key_greyed = [this](int code) { return key_greyed(code); };
    s.highlight_key = [this](int code, bool pressed) { highlight_key(code, pressed); };
    s.show_random_test = [this](long counter, int key) { show_random_test(counter, key); };
    s.draw_message_window = [this](const std::string& text, bool pressed) { draw_message_window(text, pressed); };
    s.message_text_width = [this](const std::string& text) { return message_text_width(text); };
    s.message_line_height = [this] { return message_line_height(); };
    s.with_screen = [this](const std::function<void(const QImage&)>& f) { paint(f); };
    if (!s.qwerty_open) s.qwerty_open = [this] { return keyboard_open(); };
    if (!s.qwerty_key_at) s.qwerty_key_at = [this](int x, int y) { return keyboard_key_at(x, y); };
    if (!s.qwerty_key) s.qwerty_key = [this](int n, int* ch, int* fn) { return keyboard_key(n, ch, fn); };

    if (Activities* a = dev_.activities.get()) {
        a->hooks.draw_row_key = [this](const ActivityRowKey& r) {
            KeyFace k;
            k.activity = true;
            k.col = r.index;
            k.code = 112 + r.index;
            k.colour = r.colour;
            k.icon.assign(r.icon, strnlen(r.icon, sizeof r.icon));
            label_and_message(dev_, r.label, sizeof r.label, k);
            k.blank = !r.filled;
            k.hidden = r.marked;
            draw_key(k);
        };
    }

    if (Pages* p = dev_.pages.get()) {
        p->hooks.draw_page_key = [this](const PageKeyView& v) {
            KeyFace k;
            if (v.code >= 44 && v.code <= 47) {
                // The top-row keys of layouts other than 1 stand where the activity keys do.
                k.activity = true;
                k.col = Pages::PageTopRowColumn(v.code);
                k.code = v.code;
                k.mark_code = v.code;
            } else {
                k.type = (v.layout_type >= 1 && v.layout_type <= 4) ? v.layout_type : 1;
                k.row = v.code >> 4;
                k.col = v.code & 0x0F;
                k.code = v.code;
                // Predictive selection reads the marks of grids other than type 1 one row down.
                k.mark_code = k.type == 1 ? v.code : v.code + 16;
            }
            k.colour = v.colour;
            k.icon.assign(v.icon, strnlen(v.icon, sizeof v.icon));
            label_and_message(dev_, v.label, sizeof v.label, k);
            k.blank = v.blank && !v.hidden;
            k.hidden = v.blank && v.hidden;
            k.greyed = v.hidden && !v.blank;  // a hidden key shown in an edit mode
            if (v.scene_spot) {
                draw_scene_spot(k, !v.blank);
                return;
            }
            draw_key(k);
        };
        p->hooks.show_keyboard = [this](int page) {
            open_keyboard(page == KEYBOARD_PAGE_QWERTY ? KEYBOARD_QWERTY : KEYBOARD_EXTENDED);
            return true;
        };
    }

    // Speech on and off show on the volume bar.
    if (Speech* sp = dev_.speech.get()) sp->links.speech_indicator = [this] { show_volume(false); };

    if (KeyFunctions* f = dev_.functions.get()) {
        f->hooks.notice = [this](const char* text, bool on) { show_notice(text, on); };
    }

    Editors* ed = dev_.editors.get();
    if (ed) {
        s.editor_open = [ed] { return ed->open(); };
        s.editor_take_back = [ed] {
            if (ed->crntedit) ed->crntedit->undo_last_addition();
        };
    }
}

// A key within a page's visual scene is a hot spot on the picture: a filled
// one shows only a thin light-and-dark frame, an empty one nothing.
void Screen::draw_scene_spot(const KeyFace& k, bool filled) {
    Context ctx(*this);
    faces_.erase(k.pointer_code());
    set_key_drawn_mark(k.drawn_mark_code(), filled ? KEY_MARK_DRAWN : KEY_MARK_BLANK);
    if (!filled) return;
    const QRect r = key_rect(k, wide(), grid_top_now());
    QPainter p(&image_);
    p.setPen(QColor::fromRgb(palette_rgb(PAL_BLACK)));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(QColor::fromRgb(palette_rgb(PAL_WHITE)));
    p.drawRect(r.adjusted(1, 1, -2, -2));
    ctx.changed(r);
}

void Screen::editor_function(int number) {
    Editor* e = dev_.editors ? dev_.editors->crntedit : nullptr;
    if (!e) {
        dev_.error_beep();
        return;
    }
    switch (number) {
        case FN_CURSOR_UP: e->caret_up(); break;
        case FN_CURSOR_DOWN: e->caret_down(); break;
        case FN_CURSOR_LEFT: e->caret_left(); break;
        case FN_CURSOR_RIGHT: e->caret_right(); break;
        case FN_DELETE_CHARACTER: e->backspace(); break;
        case FN_DELETE_WORD: e->delete_word(); break;
        case FN_CLEAR_DISPLAY: e->clear(); break;
        default: dev_.error_beep(); break;
    }
}

// A notice: a box in the middle of the screen; what it covers is kept and put
// back when it goes (whatever screen is showing, a menu included).
void Screen::show_notice(const char* text, bool on) {
    if (on && text) dev_.host.on_notice(text);
    Context ctx(*this);
    const int w = image_.width();
    const QRect area(w / 2 - 220, 180, 444, 125);  // the box and its shadow
    if (!on) {
        if (!notice_saved_.isNull()) {
            if (clears_ == notice_clears_) {
                QPainter p(&image_);
                p.drawImage(notice_at_, notice_saved_);
                ctx.changed(QRect(notice_at_, notice_saved_.size()));
            } else {
                // The screen under the notice was drawn anew (a load changed
                // the vocabulary): what was saved is stale, draw it all again.
                redraw_all();
            }
            notice_saved_ = QImage();
        }
        return;
    }
    if (notice_saved_.isNull() || clears_ != notice_clears_) {
        notice_saved_ = image_.copy(area);
        notice_at_ = area.topLeft();
        notice_clears_ = clears_;
    }
    const QRect box(area.left(), area.top(), 440, 120);
    fill(image_, box.translated(3, 4), 247);
    fill(image_, box, PAL_OUTLINE);
    fill(image_, box.adjusted(2, 2, -2, -2), PAL_WHITE);
    dev_.fonts->draw_text(image_, PAL_WHITE, PAL_BLACK, 5, text ? text : "", box.adjusted(12, 8, -12, -8),
                          DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    ctx.changed(area);
}

// A prompt (a key is being picked, a sequence is being entered): shown in
// the message window's box; taking it away shows the window text again.
void Screen::show_prompt(const char* text, bool on) {
    Context ctx(*this);
    const bool w = created_wide_;
    const QRect box = w ? QRect(QPoint(213, 7), QPoint(572, 85)) : QRect(QPoint(170, 7), QPoint(458, 85));
    if (!on) {
        draw_message_box(image_, message_text_, false);
        return;
    }
    fill(image_, box, 7);  // a pale yellow that reads as "the device asks"
    dev_.fonts->draw_text(image_, 7, PAL_BLACK, 2, text ? text : "", box.adjusted(4, 2, -4, -2),
                          DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    ctx.changed(box);
}

}  // namespace lt
