// The message window as the main loop shows it (its text box inside the frame
// image), the message-window font, and the small indicators drawn at the top
// of the screen (random test counter, switch lamps).
#include <QPainter>

#include <cstdio>
#include <vector>

#include "core/device.h"
#include "screen/editor.h"
#include "screen/fonts.h"
#include "screen/palette.h"
#include "screen/screen.h"

namespace lt {

namespace {

// The text box of the main loop's message window (inclusive corners).
QRect message_box(bool wide) { return wide ? QRect(QPoint(213, 7), QPoint(572, 85)) : QRect(QPoint(170, 7), QPoint(458, 85)); }

}  // namespace

int Screen::message_font_size() const { return dev_.status.EditorLines ? SET_ED1_FONT : 2; }

int Screen::message_text_width(std::string_view text) {
    return dev_.fonts->measure_text(text, message_font_size()).width();
}

int Screen::message_line_height() {
    const int h = dev_.fonts->line_height(message_font_size());
    return h > 0 ? h : 16;
}

// Lines of the window text as the main loop's refresh wraps it: breaks at CR
// and LF, and before a word that would carry the line past the box width.
static std::vector<std::string> wrap_message_lines(Screen& s, const std::string& t, int max_width) {
    std::vector<std::string> out;
    size_t line_start = 0, i = 0;
    auto flush = [&](size_t end) { out.push_back(t.substr(line_start, end - line_start)); };
    while (i < t.size()) {
        if (t[i] == '\r' || t[i] == '\n') {
            flush(i);
            i += (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ? 2 : 1;
            line_start = i;
            continue;
        }
        size_t word_end = t.find_first_of(" \r\n", i);
        if (word_end == std::string::npos) word_end = t.size();
        if (i > line_start && s.message_text_width(std::string_view(t).substr(line_start, word_end - line_start)) > max_width) {
            flush(i);
            line_start = i;
        }
        i = word_end;
        while (i < t.size() && t[i] == ' ') ++i;
    }
    if (line_start < t.size() || out.empty()) flush(t.size());
    return out;
}

void Screen::draw_message_box(QImage& img, const std::string& text, bool pressed) {
    const bool w = created_wide_;
    QRect box = message_box(w);
    if (pressed) {
        // The frame first, so the strip the box leaves is the frame again.
        if (const QImage* f = resource(RES_MESSAGE_FRAME)) {
            QPainter p(&img);
            p.drawImage(QPoint(w ? 201 : 161, 4), *f);
        }
        box.translate(2, 4);
    }
    fill(img, box, PAL_WHITE);
    const int size = message_font_size();
    const int lh = message_line_height();
    const std::vector<std::string> lines = wrap_message_lines(*this, text, w ? 359 : 288);
    int y = box.top();
    for (const std::string& line : lines) {
        if (y + lh > box.bottom() + 1 + lh / 2) break;
        if (!line.empty())
            dev_.fonts->draw_text(img, PAL_WHITE, PAL_BLACK, size, line.substr(0, DRAW_TEXT_MAX),
                                  QRect(box.left(), y, box.width(), std::min(lh, box.bottom() + 1 - y)),
                                  DT_LEFT | DT_SINGLELINE | DT_TOP | DT_TRANSPARENT);
        y += lh;
    }
    changed(QRect(box.left() - 2, box.top() - 4, box.width() + 4, box.height() + 8), nullptr);
}

void Screen::draw_message_window(const std::string& text, bool pressed) {
    Context ctx(*this);
    message_text_ = text;
    if (!message_shown_ || !message_frame_shown()) return;
    // While the main editor is open it owns the window.
    if (dev_.editors && dev_.editors->crntedit && dev_.editors->crntedit->kind() == EDITOR_MAIN) return;
    draw_message_box(image_, text, pressed || highlighted_ == KEY_MESSAGE_WINDOW_CODE);
}

void Screen::show_random_test(long counter, int key) {
    char buf[40];
    std::snprintf(buf, sizeof buf, " %ld %02X ", counter, key & 0xFF);
    draw_bitmap_text(2, 0, PAL_WHITE, PAL_BLACK, 0, buf);
}

void Screen::redraw_switch_indicator() {
    Context ctx(*this);
    // One lamp per line in the four free pixel rows at the top right: the five
    // switch inputs as long lamps, then the four buttons; lit while held.
    static constexpr uint32_t kSwitches[5] = {0x010, 0x008, 0x002, 0x004, 0x001};
    static constexpr uint32_t kButtons[4] = {0x020, 0x040, 0x080, 0x100};
    const uint32_t state = dev_.SwitchState.load();
    const int width = 5 * 18 + 4 * 8;
    const int x0 = image_.width() - width - 2;
    int x = x0;
    for (uint32_t m : kSwitches) {
        fill(image_, QRect(x, 0, 16, 4), (state & m) ? PAL_VOLUME_ON : PAL_OUTLINE);
        x += 18;
    }
    for (uint32_t m : kButtons) {
        fill(image_, QRect(x, 0, 6, 4), (state & m) ? PAL_VOLUME_OFF : PAL_OUTLINE);
        x += 8;
    }
    ctx.changed(QRect(x0, 0, width, 4));
}

}  // namespace lt
