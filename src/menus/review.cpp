// The vocabulary review menu: what the current user area holds (core icon
// sequences, activities, pages, dynamic activities) shown on the screen a
// screen at a time, or written as text files under ".\VocabReview\<area>\"
// through the text output file; and the data-logging switch.
#include <algorithm>
#include <cstdio>

#include "core/buffers.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "core/scope_exit.h"
#include "core/timers.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "menus/menu.h"
#include "menus/review.h"
#include "reports/area_records.h"
#include "reports/vocab_reports.h"
#include "screen/geometry.h"
#include "screen/screen.h"
#include "vocab/activities.h"
#include "vocab/display_text.h"
#include "vocab/pages.h"
#include "vocab/sequence.h"

namespace lt {

namespace {

// A message as the review shows it: function codes as their names between
// guillemets (the text output file writes them as "<" and ">").
std::string said(Device& dev, const std::string& m) {
    // message_display_text writes at most 600 bytes here and returns the length written; a
    // negative result is clamped to zero below, so a message that cannot be shown yields an empty
    // string.
    std::string out(600, '\0');
    const int n = message_display_text(dev, reinterpret_cast<const unsigned char*>(m.data()), m.size(), out.data(),
                                       int(out.size()), DISPLAY_ANGLES);
    out.resize(size_t(std::max(0, n)));
    // Line breaks and tabs inside the message become spaces, so each entry stays on one review
    // line and tabs remain the only field separators.
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    return out;
}

std::string name_of(const KeyFace& f) { return f.label.empty() ? f.icon : f.label; }

// Joins the names of n icons with " + ", so three icons give "A + B + C"; n of zero gives an empty
// string.
std::string icons_text(Device& dev, const uint8_t* icons, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        KeyFace f;
        face_of_icon(dev, icons[i], f);
        s += (i ? " + " : "") + name_of(f);
    }
    return s;
}

// The message of an activity key or a page location (empty when none).
std::string activity_message(Device& dev, int act, int frame, int key) {
    unsigned char* m = nullptr;
    char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
    int flag = 0, colour = 0;
    const int n = dev.activities->activity_key_message(act, frame, key, &m, icon, label, &flag, &colour);
    // Only a positive length with a non-null buffer gives a message; the buffer is handed back
    // through buffer_free whenever the call set it, even when nothing was copied.
    std::string msg = n > 0 && m ? std::string(reinterpret_cast<const char*>(m), size_t(n)) : std::string();
    if (m) dev.buffers->buffer_free(&m);
    return msg;
}

// Works as activity_message does, but the page location's message comes from PageGetKey, and its
// buffer is likewise freed through buffer_free.
std::string page_message(Device& dev, int page, int code) {
    unsigned char* m = nullptr;
    char icon[ICON_BUF] = {}, label[LABEL_BUF] = {};
    int flag = 0, colour = 0;
    const int n = dev.pages->PageGetKey(page, code, &m, icon, label, &flag, &colour);
    std::string msg = n > 0 && m ? std::string(reinterpret_cast<const char*>(m), size_t(n)) : std::string();
    if (m) dev.buffers->buffer_free(&m);
    return msg;
}

std::string activity_title(Device& dev, int act) {
    char name[LABEL_BUF] = {};
    dev.activities->activity_header(act, nullptr, nullptr, nullptr, name);
    // The last byte is forced to zero so a name that fills the whole buffer still ends inside it.
    name[LABEL_BUF - 1] = 0;
    return name;
}

}  // namespace

const char* review_file_name(ReviewPart part) {
    switch (part) {
        case ReviewPart::Core: return "CoreVocabulary.txt";
        case ReviewPart::Activities: return "Activities.txt";
        case ReviewPart::Pages: return "Pages.txt";
        case ReviewPart::Dynamic: return "DynamicActivities.txt";
        default: return "";
    }
}

// Each part reads only the stores it needs and gives no lines when one of them is absent, so a
// device without a database or pages yields an empty review.
std::vector<std::string> review_lines(Device& dev, ReviewPart part) {
    std::vector<std::string> out;
    switch (part) {
        case ReviewPart::Core:
            if (!dev.db) break;
            for_each_area_record(dev.db->AreaBytes(DB_AREA_SEMACODE), [&](const AreaRecord& r) {
                const std::string m(reinterpret_cast<const char*>(r.message), size_t(r.mlen));
                out.push_back(icons_text(dev, r.key, r.klen) + "\t" + said(dev, m + (r.trailing_space ? " " : "")));
                return true;
            });
            break;
        case ReviewPart::Dynamic:
            if (!dev.db || !dev.activities) break;
            for_each_area_record(dev.db->AreaBytes(DB_AREA_SPELL), [&](const AreaRecord& r) {
                // Only records whose key has at least two bytes and starts with the activity-link
                // marker are dynamic activities; returning true passes over any other record and
                // goes on.
                if (r.klen < 2 || r.key[0] != SPELL_ACTIVITY_LINK) return true;
                int act = -1;
                // One message byte is the activity number itself; two bytes are base-64 digits
                // stored one above their value, low digit first, so bytes 3 and 2 give (2 - 1) *
                // 64 + (3 - 1) = 66. Any other length leaves -1, shown as "?".
                if (r.mlen == 1) act = r.message[0];
                else if (r.mlen == 2) act = (r.message[1] - 1) * 64 + (r.message[0] - 1);
                out.push_back(icons_text(dev, r.key + 1, r.klen - 1) + "\t" +
                              (act >= 0 ? activity_title(dev, act) : std::string("?")));
                return true;
            });
            break;
        case ReviewPart::Activities:
            if (!dev.activities) break;
            // Activities are listed in their stored order; a position that gives a negative number
            // is skipped.
            for (int pos = 0, n = dev.activities->activity_count(); pos < n; ++pos) {
                const int act = dev.activities->activity_at(pos);
                if (act < 0) continue;
                const std::string title = activity_title(dev, act);
                out.push_back("Activity " + title);
                // The frame count is clamped to at least one and at most MAX_FRAMES, so an
                // activity reporting zero frames still lists its first frame.
                const int frames = std::clamp(dev.activities->activity_frame_count(act), 1, MAX_FRAMES);
                for (int fr = 0; fr < frames; ++fr)
                    for (int key : ACTIVITY_ROW_INDEX) {
                        KeyFace f;
                        // Keys whose face cannot be read, or that are blank, give no line; the
                        // frame and key numbers printed are one-based.
                        if (!face_of_activity_key(dev, act, fr, key, f) || f.blank) continue;
                        char where[48];
                        std::snprintf(where, sizeof where, "  frame %d key %d", fr + 1, key + 1);
                        out.push_back(std::string(where) + "\t" + name_of(f) + "\t" +
                                      said(dev, activity_message(dev, act, fr, key)));
                    }
            }
            break;
        case ReviewPart::Pages:
            if (!dev.pages) break;
            for (int page : dev.pages->PageList(false)) {
                char name[LABEL_BUF] = {};
                int type = 1;
                // Only pages whose header reads back with a result of 1 are listed.
                if (dev.pages->PageGetHeader(page, &type, name, nullptr) != 1) continue;
                name[LABEL_BUF - 1] = 0;
                out.push_back("Page " + std::string(name));
                // A page code holds the row in its high four bits and the column in its low four;
                // codes 0 to 79 with columns 8 to 15 skipped give five rows of eight. Code 35
                // (0x23) is row 2, column 3, printed as they stand, from zero.
                for (int code = 0; code < 80; ++code) {
                    if ((code & 0x0F) > 7) continue;
                    KeyFace f;
                    if (!face_of_page_key(dev, page, code, f) || f.blank) continue;
                    char where[48];
                    std::snprintf(where, sizeof where, "  row %d column %d", code >> 4, code & 0x0F);
                    out.push_back(std::string(where) + "\t" + name_of(f) + "\t" + said(dev, page_message(dev, page, code)));
                }
            }
            break;
        default: break;
    }
    return out;
}

// ---- the menu -------------------------------------------------------------------------------

namespace {

// A screen page holds 24 text rows: 23 lines of review and the prompt row at the bottom.
constexpr int REVIEW_ROWMAX = 24;
constexpr int REVIEW_COLMAX = 77;
constexpr int REVIEW_AUTO_MS = 3000;
constexpr int SMALL_FONT = 0;

// Choice numbers follow the menu's list: 1 activities, 2 core, 3 pages, 4 dynamic; 0 or any other
// value gives core, activities and pages together, without the dynamic activities.
std::vector<ReviewPart> parts_of(int choice) {
    switch (choice) {
        case 1: return {ReviewPart::Activities};
        case 2: return {ReviewPart::Core};
        case 3: return {ReviewPart::Pages};
        case 4: return {ReviewPart::Dynamic};
        default: return {ReviewPart::Core, ReviewPart::Activities, ReviewPart::Pages};
    }
}

}  // namespace

// Writes the chosen part of the current area; the files it wrote, as device paths.
std::vector<std::string> Menus::review_to_output(int choice) {
    std::vector<std::string> written;
    MainLoop* loop = dev_.loop.get();
    if (!loop) return written;
    const int area = dev_.globals.Area;
    // The output file is switched to each review file in turn; the one in use before is restored,
    // and the busy indicator stopped, on every way out through the scope guard.
    const std::string keep = loop->output_file;
    progress_start("");
    ScopeExit done([&] {
        loop->output_file = keep;
        progress_stop();
    });
    for (ReviewPart part : parts_of(choice)) {
        progress_step();
        // For area 3 and the pages part this gives ".\VocabReview\3\Pages.txt".
        const std::string path = ".\\VocabReview\\" + std::to_string(area) + "\\" + review_file_name(part);
        // A review replaces the last one of the same part.
        const auto real = dev_.paths.map(path);
        std::error_code ec;
        // A failure to remove is ignored through the error code, and an unmapped path is left
        // alone.
        if (!real.empty()) std::filesystem::remove(real, ec);
        loop->output_file = path;
        const char* what = part == ReviewPart::Core         ? dev_.txt(_REVCORE242)
                           : part == ReviewPart::Activities ? dev_.txt(_REVACT241)
                           : part == ReviewPart::Pages      ? dev_.txt(_REVPG243)
                                                            : dev_.txt(_REVDYN244);
        // The heading names the part, the area's name and its number; a file counts as written
        // only if this and every line were sent with a result of 1.
        bool ok = loop->output_send(std::string(what) + " - " + std::string(dev_.files ? dev_.files->area_name : "") +
                                    " (" + std::to_string(area) + ")") == 1;
        loop->output_send("\r\n");
        int n = 0;
        for (const std::string& l : review_lines(dev_, part)) {
            // The send comes before "&& ok" so that after one failed line the remaining lines are
            // still sent rather than skipped by short-circuit evaluation.
            ok = loop->output_send(l) == 1 && ok;
            loop->output_send("\r\n");
            if (++n % 200 == 0) progress_step();
        }
        if (ok) written.push_back(path);
    }
    return written;
}

// The review text on the screen, 24 rows of 77 columns at a time; STEP waits
// for any key, AUTO turns the screen every three seconds. Esc, Cancel or the
// Tools button end it.
void Menus::review_on_screen(int choice, bool automatic) {
    // All chosen parts are joined into one list before any page is shown, so the pages run on
    // across parts.
    std::vector<std::string> lines;
    for (ReviewPart part : parts_of(choice)) {
        std::vector<std::string> l = review_lines(dev_, part);
        lines.insert(lines.end(), l.begin(), l.end());
    }
    if (lines.empty()) {
        notify(t(_REVNONE2471));
        return;
    }
    Screen* scr = dev_.screen.get();
    for (size_t first = 0; first < lines.size(); first += REVIEW_ROWMAX - 1) {
        if (scr) {
            Screen::Context ctx(*scr);
            // The review area from y 110 down to 479 is filled with colour 5, the same background
            // the text is drawn on.
            scr->fill_rect(0, 110, (wide_screen(dev_) ? SCREEN_WIDTH_WIDE : SCREEN_WIDTH_NORMAL) - 1, 479, 5);
            for (int row = 0; row < REVIEW_ROWMAX - 1 && first + size_t(row) < lines.size(); ++row) {
                std::string l;
                // A tab becomes two spaces on the screen; the cut to 77 columns comes after this
                // expansion.
                for (char c : lines[first + size_t(row)]) l += c == '\t' ? std::string("  ") : std::string(1, c);
                if (l.size() > size_t(REVIEW_COLMAX)) l.resize(size_t(REVIEW_COLMAX));
                // Rows are 12 pixels apart from y 120, so the prompt row sits at 120 + 12 * 23 =
                // 396.
                scr->draw_bitmap_text(11, 120 + 12 * row, 0, 5, SMALL_FONT, l);
            }
            scr->draw_bitmap_text(11, 120 + 12 * (REVIEW_ROWMAX - 1), 0, 5, SMALL_FONT, dev_.txt(_REVNEXT250));
        }
        // The first line of each page also goes to the host as a notice, with or without a screen.
        dev_.host.on_notice(lines[first]);
        // STEP passes 0 and waits for a key with no time limit; a false result ends the review
        // before its last page.
        if (!wait_review_key(automatic ? REVIEW_AUTO_MS : 0)) break;
    }
    dev_.screen->redraw_all();
}

// Waits for a key (any key: true, go on; Esc, Cancel or Tools: false), or
// at most ms when ms > 0.
bool Menus::wait_review_key(int ms) {
    if (!dev_.keys) return false;
    int timer = -1;
    if (ms > 0 && dev_.timers) {
        // The timer is set to ms / 10, so 3000 ms becomes 300; when no timer can be had the wait
        // has no limit.
        timer = dev_.timers->timer_alloc();
        if (timer >= 0) {
            // The timeout arrives as a posted key; the timeout flag is passed to get_key only when
            // a timer was set, and it counts as going on.
            dev_.timers->timer_set(timer, ms / 10, [this](int) { dev_.keys->post_key(KEY_TIMEOUT); });
            dev_.timers->timer_start(timer);
        }
    }
    const int code = dev_.keys->get_key(GK_ACCEPT_PC_KEYS | GK_ACCEPT_TOOLS | (timer >= 0 ? GK_ACCEPT_TIMEOUT : 0));
    if (timer >= 0) dev_.timers->timer_free(&timer);
    // A code of 0 stands for a PC key: only Esc ends the review, and the key is cleared once read.
    if (code == 0) {
        const int pc = dev_.keys->current_pc_key();
        dev_.keys->clear_current_pc_key();
        return pc != int(PC_ESC);
    }
    // Cancel, Tools and an empty key end the review; any other key, the timeout included, goes on.
    return code != KEY_CANCEL && code != KEY_TOOLS && code != KEY_NONE;
}

// The choice and method are locals read by reference from the items, so both actions see what was
// last set in the list.
void Menus::review_menu() {
    int choice = 0, method = 0;
    const int choices[] = {_REVALL240, _REVACT241, _REVCORE242, _REVPG243, _REVDYN244};
    settings_menu(_REVMNU236, [&] {
        std::vector<MenuItem> v;
        v.push_back(setting(_REVIEW237, [&] { return choice; }, [&](int x) { choice = x; }, 0, 4,
                            [this, choices](int x) { return t(choices[std::clamp(x, 0, 4)]); }));
        // Method 1 is AUTO and is passed as the automatic flag to the screen review.
        v.push_back(setting(_REVMTH238, [&] { return method; }, [&](int x) { method = x; }, 0, 1,
                            [this](int x) { return t(x ? 79 : _STEP239); }, _STEP239, 79, 0, 1));
        CGlobalSettings& g = dev_.globals;
        v.push_back(setting(_DATLOG247, [&g] { return g.DataLogging.value; }, [&g](int x) { g.DataLogging.Set(x); }, 0,
                            1, [this](int x) { return t(x ? 416 : 415); }, 415, 416, 0, 1));
        v.push_back(action_item(t(_REVSCR246), [&] { review_on_screen(choice, method == 1); }));
        v.push_back(action_item(t(_REVOUT245), [&] {
            const std::vector<std::string> files = review_to_output(choice);
            std::string where = ".\\VocabReview\\" + std::to_string(int(dev_.globals.Area)) + "\\";
            // An empty list means no file was fully written, or there was no main loop to write
            // through.
            if (files.empty()) notify(t(_MTIERR161));
            else {
                char text[MAX_MENU_MSG];
                // The done text is a format taking the folder as its one string argument.
                std::snprintf(text, sizeof text, dev_.txt(_REVDONE249), where.c_str());
                notify(text);
            }
        }));
        return v;
    });
}

}  // namespace lt
