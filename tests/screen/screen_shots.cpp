// screen_shots OUTDIR [SEED]: draws the device screens of a sample vocabulary
// with the generated product data and saves them as PNG files (for the
// documentation and for looking at the screen while working on it).
// screen_shots --check REFDIR [SEED]: the golden-screen test; each screen must
// equal its reference in REFDIR pixel for pixel. A screen that differs is saved
// beside the run (in the working directory) as NAME.actual.png. With
// LT_REMAKE_GOLDEN=1 in the environment the references are written instead.
//   icon_sequence.png       icon-sequence screen: activity row, message window,
//                           key grid with two icons chosen
//   icon_prediction.png     the same under icon prediction (blank keys)
//   icon_sequence_wide.png  the wide screen
//   page_type1.png .. page_type4.png  a page of each layout type
//   page_type2_wide.png     a layout type 2 page on the wide screen
//   keyboard.png            the QWERTY keyboard with the message editor open
//   keyboard_wide.png       the same on the wide screen
//   menu.png                menu keys and a text-entry field
#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vocab/sequence.h"
#include "core/device.h"
#include "dbase/database.h"
#include "dbase/vocab_files.h"
#include "screen/editor.h"
#include "screen/fonts.h"
#include "screen/palette.h"
#include "screen/keyboard.h"
#include "screen/screen.h"
#include "support/test_host.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

// One key face of the sample vocabulary: the icon name drawn on the key, the label under it, and a
// palette colour index.
struct Word {
    const char* icon;
    const char* label;
    int colour;
};

// Colour groups: people cream, actions green, describing blue, social pink,
// things orange, little words white.
constexpr int PEOPLE = 7, ACTION = 15, DESCRIBE = 4, SOCIAL = 9, THING = 10, LITTLE = 0;

// Entry i becomes key row 1 + i/8, column i%8, with icon number i + 1. So the record key {1, 3, 5}
// reads ME, WANT, EAT, and icon 15 is PARK.
const Word kCore[32] = {
    {"ME", "I", PEOPLE},        {"YOU", "you", PEOPLE},    {"WANT", "want", ACTION},   {"GO", "go", ACTION},
    {"EAT", "eat", ACTION},     {"DRINK", "drink", ACTION}, {"PLAY", "play", ACTION},  {"STOP", "stop", ACTION},
    {"HAPPY", "happy", DESCRIBE}, {"SAD", "sad", DESCRIBE}, {"LOOK", "look", ACTION},  {"HELP", "help", SOCIAL},
    {"HOME", "home", THING},    {"SCHOOL", "school", THING}, {"PARK", "park", THING},  {"FRIEND", "friend", PEOPLE},
    {"BIG", "big", DESCRIBE},   {"HOT", "hot", DESCRIBE},  {"TIRED", "tired", DESCRIBE}, {"SICK", "sick", DESCRIBE},
    {"APPLE", "apple", THING},  {"MILK", "milk", THING},   {"BALL", "ball", THING},    {"BOOK", "book", THING},
    {"YES", "yes", SOCIAL},     {"NO", "no", SOCIAL},      {"HELLO", "hello", SOCIAL}, {"THANKS", "thank you", SOCIAL},
    {"WHAT", "what", LITTLE},   {"WHERE", "where", LITTLE}, {"MORE", "more", LITTLE},  {"FINISH", "finished", LITTLE},
};

// Holds a throwaway home directory copied from the seed, with a Device over it. main fills the
// vocabulary first, then draws each screen; each drawing method ends by saving its screen under a
// name.
struct Shots {
    test::TestHost host;
    fs::path home;
    std::unique_ptr<Device> dev;
    fs::path out;
    std::vector<unsigned char> sequence;
    // main sets state to 1 before the first screen and never changes mark, so every key grid is
    // drawn with a mark of 255.
    int mark = 255, state = -120;

    Shots(const fs::path& seed, const fs::path& outdir) : out(outdir) {
        // The name depends only on the process id, so anything left there by an earlier run with
        // the same id is removed before the seed is copied in.
        home = fs::temp_directory_path() / ("lt-shots-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        fs::copy(seed, home, fs::copy_options::recursive);
        dev = std::make_unique<Device>(host, home);
    }
    // The device is destroyed before its directory is removed. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    ~Shots() {
        dev.reset();
        std::error_code ec;
        fs::remove_all(home, ec);
    }

    Screen& screen() { return *dev->screen; }

    bool check = false;  // compare with the references in `out` instead of writing
    int failures = 0;

    // Both images are converted to RGB32, and each pixel is masked to 0xFFFFFF, so only the colour
    // channels are compared and a PNG's alpha or stored format cannot cause a mismatch.
    void save(const char* name) {
        const fs::path p = out / name;
        const QImage shot = screen().snapshot().convertToFormat(QImage::Format_RGB32);
        if (check) {
            QImage ref(QString::fromStdString(p.string()));
            if (ref.isNull()) {
                std::fprintf(stderr, "%s: no reference\n", name);
                ++failures;
                return;
            }
            ref = ref.convertToFormat(QImage::Format_RGB32);
            long differ = 0;
            // When the sizes differ, no pixels are compared and differ stays 0; the size test
            // below still reports the screen as failing.
            if (ref.size() == shot.size()) {
                for (int y = 0; y < shot.height(); ++y) {
                    const auto* a = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
                    const auto* b = reinterpret_cast<const QRgb*>(ref.constScanLine(y));
                    for (int x = 0; x < shot.width(); ++x) differ += (a[x] & 0xFFFFFF) != (b[x] & 0xFFFFFF);
                }
            }
            if (ref.size() != shot.size() || differ) {
                // The drawn image goes to the working directory, not to REFDIR, under the
                // reference's stem: "menu.png" becomes "menu.actual.png".
                const std::string actual = fs::path(name).stem().string() + ".actual.png";
                shot.save(QString::fromStdString(actual), "PNG");
                std::fprintf(stderr, "%s differs from its reference: %ld pixels, size %dx%d against %dx%d (drawn: %s)\n",
                             name, differ, shot.width(), shot.height(), ref.width(), ref.height(), actual.c_str());
                ++failures;
            } else {
                std::printf("%s: same\n", name);
            }
            return;
        }
        if (!shot.save(QString::fromStdString(p.string()), "PNG")) {
            std::fprintf(stderr, "could not write %s\n", p.c_str());
            ++failures;
        } else {
            std::printf("%s\n", p.c_str());
        }
    }

    void vocabulary() {
        KeyLayout& l = dev->files->keys;
        for (int i = 0; i < 32; ++i) {
            CKey& k = l.key(1 + i / 8, i % 8);
            k.Icon.value = i + 1;
            k.IconName.Set(kCore[i].icon);
            k.Label.Set(kCore[i].label);
            k.Color.value = kCore[i].colour;
        }
        auto add = [&](std::vector<uint8_t> key, const char* msg) {
            dev->db->DbAdd(DB_AREA_SEMACODE, key.data(), int(key.size()), reinterpret_cast<const uint8_t*>(msg),
                           int(std::strlen(msg)), nullptr, nullptr, 0, 0);
        };
        add({1, 3, 5}, "I want to eat. ");
        add({1, 3, 6}, "I want a drink. ");
        add({1, 3, 7}, "I want to play. ");
        add({1, 3, 4, 15}, "I want to go to the park. ");
        add({1, 3, 4, 13}, "I want to go home. ");
        add({1, 19}, "I am tired. ");
        add({1, 9}, "I am happy. ");
        add({2, 3, 7}, "Do you want to play? ");
        add({25}, "yes ");
        add({26}, "no ");
        add({27}, "hello ");
        add({28}, "thank you ");
        add({12}, "Please help me. ");
        add({31, 5}, "More food, please. ");
    }

    // Activity keys go in columns 0, 1 and 6; column 7 gets a status key that carries a two-byte
    // message instead of an icon.
    void activity_row() {
        const Word acts[3] = {{"TALK", "chat", 14}, {"EAT", "snack time", 10}, {"BALL", "games", 15}};
        const int cols[3] = {0, 1, 6};
        for (int i = 0; i < 3; ++i) {
            KeyFace k;
            k.activity = true;
            k.col = cols[i];
            k.icon = acts[i].icon;
            k.label = acts[i].label;
            k.colour = acts[i].colour;
            screen().draw_key(k);
        }
        KeyFace status;
        status.activity = true;
        status.col = 7;
        status.colour = 0;
        status.label = "volume";
        status.message = std::string("\xA4\x4C", 2);
        screen().draw_key(status);
    }

    // Every setting the screen depends on is made before clear_screen and the drawing calls, so
    // each part is drawn under the same mode. The key grid reflects whatever sequence, mark and
    // state the caller left in the members.
    void icon_screen(bool wide, int pred, const char* name) {
        dev->globals.WideScreen.value = wide ? 1 : 0;
        dev->status.SpCom.value = 2;
        dev->status.Locations.value = 1;
        dev->status.IconPred.value = pred;
        dev->status.Volume.value = 14;
        screen().clear_screen();
        activity_row();
        screen().draw_message_window("I want to go to the park. ", false);
        dev->sequence->set_shown(sequence.data(), int(sequence.size()), mark);
        dev->sequence->set_state(state);
        screen().draw_key_grid();
        save(name);
    }

    // A page as the pages draw it: keys of the layout, top-row keys for the
    // layout types other than 1.
    void page(int type, const char* name, bool wide = false) {
        dev->globals.WideScreen.value = wide ? 1 : 0;
        dev->status.SpCom.value = type == 1 ? 0 : 1;
        screen().clear_screen();
        // Both arrays are indexed by layout type, and entry 0 is unused. Type 1 is 5 × 8 = 40
        // keys, type 2 is 2 × 4, type 3 is 3 × 5 and type 4 is 2 × 2.
        const int rows[] = {0, 5, 2, 3, 2}, cols[] = {0, 8, 4, 5, 2};
        int i = 0;
        for (int r = 0; r < rows[type]; ++r)
            for (int c = 0; c < cols[type]; ++c, ++i) {
                // Stepping by 5 spreads the words across the table, and adding the type makes each
                // page type start on a different word. For type 2, key 1 takes kCore[7], STOP.
                const Word& w = kCore[(i * 5 + type) % 32];
                KeyFace k;
                k.type = type;
                k.row = r;
                k.col = c;
                k.icon = w.icon;
                k.label = w.label;
                k.colour = w.colour;
                if (type == 1 && r == 0 && c >= 2 && c <= 5) k.blank = true;  // reserved on type-1 pages
                // The bottom-right key of a type-1 page is drawn as the volume key, with a message
                // and no icon; the key beside it carries a text icon with a long label.
                if (type == 1 && r == 4 && c == 7) {
                    k.icon.clear();
                    k.label = "volume";
                    k.message = std::string("\xA4\x4C", 2);
                }
                if (type == 1 && r == 4 && c == 6) {
                    k.icon = TEXT_ICON;
                    k.label = "Back to the home page";
                    k.colour = 4;
                }
                screen().draw_key(k);
            }
        // Pages of the other types also get four top-row keys in columns 0, 1, 6 and 7, with codes
        // 44 to 47, and a message window.
        if (type != 1) {
            const Word top[4] = {{"HOME", "home", 0}, {"MORE", "more", 0}, {"HELP", "help", SOCIAL}, {"STOP", "clear", 0}};
            const int tc[4] = {0, 1, 6, 7};
            for (int j = 0; j < 4; ++j) {
                KeyFace k;
                k.activity = true;
                k.col = tc[j];
                k.code = 44 + j;
                k.icon = top[j].icon;
                k.label = top[j].label;
                k.colour = top[j].colour;
                screen().draw_key(k);
            }
            screen().draw_message_window("Let's read a book together. ", false);
        }
        save(name);
    }

    // The keyboard opens before the editor is created. After saving, the highlight, the editor and
    // the keyboard are undone, so the next screen starts without them.
    void keyboard(bool wide, const char* name) {
        dev->globals.WideScreen.value = wide ? 1 : 0;
        dev->status.SpCom.value = 2;
        screen().clear_screen();
        screen().open_keyboard(KEYBOARD_QWERTY);
        Editor* e = dev->editors->create(EDITOR_MAIN, 0);
        e->insert_text("Dear Grandma,\r\nthank you for the book. I read it every night");
        screen().highlight_key(13, true);  // 'e' pressed
        save(name);
        screen().highlight_key(13, false);
        dev->editors->close(e);
        screen().close_keyboard();
    }

    // Special mode is switched on before clearing and switched off again at the end, so the
    // screens drawn after this one are not affected by it.
    void menu() {
        dev->globals.WideScreen.value = 0;
        // Menu keys sit on the grid a page of the 5 x 8 layout uses, and a
        // menu screen has no message window.
        dev->status.SpCom.value = 0;
        screen().set_special_mode(true);
        screen().clear_screen();
        screen().draw_text(PAL_BACKGROUND, PAL_BLACK, 5, "Name of the new page:", QRect(19, 14, 600, 32),
                           DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        Editor* e = dev->editors->create(EDITOR_ENTRY, 32);
        e->insert_text("Weekend trip");
        const char* items[] = {"Speech", "Feedback", "Access\nMethod", "Output", "Vocab\nReview", "Clock", "Transfer\nMemory",
                               "User\nArea"};
        // With i below 8, i/8 is always 0, so all eight menu keys sit on row 1, one per column.
        for (int i = 0; i < 8; ++i) {
            KeyFace k;
            k.type = 0;
            k.row = 1 + i / 8;
            k.col = i % 8;
            k.label = items[i];
            k.colour = 4;
            screen().draw_key(k);
        }
        // Three type-5 keys on row 2, at columns 0, 2 and 4.
        const char* wide_items[] = {"Speaker Volume", "Scan Speed", "Icon Prediction"};
        for (int i = 0; i < 3; ++i) {
            KeyFace k;
            k.type = 5;
            k.row = 2;
            k.col = i * 2;
            k.label = wide_items[i];
            k.colour = 7;
            screen().draw_key(k);
        }
        KeyFace ok;
        ok.type = 8;
        ok.row = 4;
        ok.col = 0;
        ok.label = "OK";
        ok.colour = 15;
        screen().draw_key(ok);
        // Cancel starts as a copy of OK and changes its column, type, label and colour; Delete
        // copies Cancel and is drawn greyed.
        KeyFace cancel = ok;
        cancel.col = 5;
        cancel.type = 0;
        cancel.label = "Cancel";
        cancel.colour = 9;
        screen().draw_key(cancel);
        KeyFace greyed = cancel;
        greyed.col = 7;
        greyed.label = "Delete";
        greyed.colour = 0;
        greyed.greyed = true;
        screen().draw_key(greyed);
        save("menu.png");
        dev->editors->close(e);
        screen().set_special_mode(false);
    }
};

}  // namespace

// With --check, the directory argument moves from argv[1] to argv[2], and the optional seed
// follows it.
int main(int argc, char** argv) {
    const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    const int first = check ? 2 : 1;
    // A missing directory argument gives exit status 2, apart from the 1 used for a failed run.
    if (argc < first + 1) {
        std::fprintf(stderr, "usage: screen_shots OUTDIR [SEED]\n       screen_shots --check REFDIR [SEED]\n");
        return 2;
    }
    // A platform already set in the environment is kept; otherwise offscreen is used. This has to
    // happen before the QGuiApplication is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const fs::path seed = argc > first + 1 ? fs::path(argv[first + 1]) : fs::path(LT_HOME_SEED);
    fs::create_directories(argv[first]);
    Shots s(seed, argv[first]);
    // With LT_REMAKE_GOLDEN=1, check mode is turned off, so the screens are written into REFDIR as
    // new references.
    s.check = check && qgetenv("LT_REMAKE_GOLDEN") != "1";
    s.vocabulary();
    // {1, 3} is ME, WANT. The wide screen's sequence adds icon 4, GO.
    s.sequence = {1, 3};
    s.state = 1;
    s.icon_screen(false, 0, "icon_sequence.png");
    s.icon_screen(false, 2, "icon_prediction.png");
    s.sequence = {1, 3, 4};
    s.icon_screen(true, 0, "icon_sequence_wide.png");
    for (int t = 1; t <= 4; ++t) s.page(t, ("page_type" + std::to_string(t) + ".png").c_str());
    s.page(2, "page_type2_wide.png", true);
    s.keyboard(false, "keyboard.png");
    s.keyboard(true, "keyboard_wide.png");
    s.menu();
    // Any check the host collected is printed, and either a host check or a failed save makes the
    // exit status 1.
    for (const std::string& c : s.host.checks) std::fprintf(stderr, "check %s\n", c.c_str());
    return s.host.checks.empty() && s.failures == 0 ? 0 : 1;
}
