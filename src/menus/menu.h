// The device's own menus: grids of menu keys drawn over the device screen, a
// nested key loop that hands every selection to the chosen item's handler,
// and the message boxes built on the same loop.
//
// A menu is a table of items owned by whoever runs it; handlers may change
// the table (a caption, a value) and redraw an item, run another menu or a
// message box, or leave the menu (leave()).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QPoint>
#include <QRect>

#include "core/text_ids.h"
#include "menus/settings.h"

namespace lt {

class Device;
struct SpeechBlock;
class SynthVoice;

// Handler actions.
constexpr int MA_DRAW_VALUE = 0;  // show the item's current value (draw_value)
constexpr int MA_SECOND = 2;      // second button, or the only button (up, ON, YES, activate)
constexpr int MA_FIRST = 3;       // first button of a two-button item (down, OFF)

// Item key types.
constexpr int SM_MENU_KEY = 0;
constexpr int SM_FACE_KEY = 1;
constexpr int SM_WIDE_KEY = 5;
constexpr int SM_RING_KEY = 6;
constexpr int SM_XWIDE_KEY = 8;

constexpr int MAX_MENU_MSG = 256;
constexpr int MENU_SECOND_BUTTON = 0x80;  // bit 7 of a menu selection

// Message box types and results.
constexpr int MB_OKCANCEL = 0;
constexpr int MB_OK = 1;
constexpr int MB_YESNO = 2;
constexpr int MB_RESULT_OK = 1;
constexpr int MB_RESULT_CANCEL = 2;
constexpr int MB_RESULT_YES = 6;

constexpr int menu_pos(int row, int col) { return (row << 4) | col; }

// One menu item: thirteen fields, then the caller-supplied texts that stand
// in for a text number of -1.
struct MenuItem {
    std::function<void(int action, int key)> opt_fn;  // handler(action, key position)
    int label = -1;         // text number of the caption; -1: `caption` (two buttons) or none
    int buttons = 1;        // 1, or 2 with key type SM_MENU_KEY
    int pos = 0;            // row << 4 | column
    int keytype = SM_MENU_KEY;
    int text1 = -1;         // first button's caption (text number)
    int text2 = -1;         // second button's caption
    int x = 0, y = 0;       // explicit cell position, normal screen (0: the grid)
    int xw = 0, yw = 0;     // explicit cell position, wide screen
    int colour = 0;         // 0: the strip image; else a plain rectangle of this palette index
    int picture = 0;        // 0: none; else an icon drawn on the key (`icon`)
    std::string caption;    // caption when label is -1
    std::string button1;    // first button's caption when text1 is -1
    std::string icon;       // the picture's icon name
    int key_colour = 0;     // key colour 0..30 of a face key drawn with its picture
};

class Menus {
public:
    explicit Menus(Device& dev);
    ~Menus();
    Menus(const Menus&) = delete;
    Menus& operator=(const Menus&) = delete;

    // Runs a menu until a handler calls leave(). prompt: shown in the title
    // area (at most MAX_MENU_MSG characters). snapshot: copy the settings at
    // entry so that cancel_settings() can put them back. Returns true when an
    // OK item closed it.
    bool run_menu(std::vector<MenuItem>& items, const std::string& prompt, bool snapshot = false,
                  bool page_grid = false);
    void leave() { in_menu_ = false; }
    // Drawing of the next menu run_menu starts, after its title and before its
    // keys (a help page, for example); it belongs to that menu alone.
    void set_overlay(std::function<void()> draw) { next_overlay_ = std::move(draw); }
    // The help entry ("{M<n>}") of the next menu run_menu starts, for a menu
    // whose title is no fixed text. Otherwise a menu's number is the text
    // number of its title's first line among the menus with help, and a menu
    // without one (a list of choices, a box) has the help of the menu it opens
    // from. F1 in a menu shows that help.
    void set_help(int menu) { next_help_ = menu; }
    int help_number() const { return help_; }
    bool open() const { return in_menu_ || box_depth_ > 0; }
    int depth() const { return depth_; }

    void draw_item(int index);
    // The value box of the two-button item at key position `key`.
    void draw_value(int key, const std::string& text);
    // Prompt texts in the title area: one, or two joined by a line break.
    void prompt(const std::string& text);
    void prompt2(const std::string& first, const std::string& second);

    // A message box: MB_OK, MB_OKCANCEL or MB_YESNO. Returns MB_RESULT_YES
    // for YES in a YES/NO box (else 0), the button result for the others.
    int message_box(int type, const std::string& text);
    int message_box_id(int type, int text);
    bool ask(const std::string& text) { return message_box(MB_YESNO, text) == MB_RESULT_YES; }
    // A notice of any length: cut to what a box holds.
    void notify(const std::string& text) {
        message_box(MB_OK, text.size() > size_t(MAX_MENU_MSG) ? text.substr(0, MAX_MENU_MSG - 3) + "..." : text);
    }
    int last_box_result() const { return box_result_; }

    // A list of choices as a menu of wide keys, 16 to a screen with keys for
    // the next and previous screen: the index chosen, -1 for Cancel.
    int choose_item(const std::string& prompt, const std::vector<std::string>& items);
    // The same with ticks: every item chosen (ascending) when OK closes it,
    // nothing on Cancel.
    std::vector<int> choose_items(const std::string& prompt, const std::vector<std::string>& items);

    // Spelling a text: the prompt in the title area, a text-entry field with
    // `text` and the on-screen keyboard; typed characters, DEL and the arrows
    // edit it, OK accepts (true, text set), Cancel leaves it (false).
    bool spell(const std::string& prompt, std::string& text, int max_len);

    // Settings snapshot of the open settings menu.
    const CSettings& snapshot() const { return snapshot_; }
    // The common Cancel of settings menus: the snapshot back into status, leave.
    void cancel_settings();
    // OK of settings menus: leave; the changes are saved when the menu closes.
    void ok_settings();
    // Marks that settings changed (saved when an OK closes the menu).
    void changed() { pending_ = true; }

    // Key input in menu mode: item index under a point (bit 7 for a second
    // button), -1 for none; a random item for the random test mode.
    int key_at(int x, int y) const;
    int random_key(long counter);

    // Standard items.
    static MenuItem ok_item(std::function<void(int, int)> fn, int row = 4, int col = 7);
    static MenuItem cancel_item(std::function<void(int, int)> fn, int row = 4, int col = 6);

    // The last item chosen (index).
    int last_item() const { return last_item_; }
    const std::vector<MenuItem>* items() const { return items_; }

    // Text number n in the current language.
    std::string t(int n) const;

    // ---- the device's menus (settings_menus.cpp, tool_menus.cpp) ----
    // Fills the key functions' menu hooks (done at construction).
    void install_functions();
    // The menu of a key function (FEEDBACK-MENU ...), after the lock check.
    void open_function_menu(int function);
    void feedback_menu();
    void access_method_menu();
    void output_menu();
    void auditory_prompt_menu();
    void dynamic_activity_menu();
    void maintenance_menu();
    void settings_set_menu();
    void clock_menu();
    void debugging_menu();
    // The vocabulary review menu; choice 0 All, 1 Activities, 2 Core, 3 Pages,
    // 4 dynamic activities. review_to_output returns the files written.
    void review_menu();
    std::vector<std::string> review_to_output(int choice);
    void review_on_screen(int choice, bool automatic);
    // The speech menu; its "Record Prompts" key leads to record_prompt: a key
    // chosen on the screen, then the prompt recorder (1 when OK kept a take).
    void speech_menu();
    void record_prompt();
    int prompt_recorder(const SpeechBlock& item);
    // SWAP-PAGE-KEYS, SWAP-CORE-KEYS and ASSIGN-CORE-KEYS.
    void swap_page_keys();
    void swap_core_keys(bool assign);
    // The device's file browser over the program directory's transfer files.
    void file_browser();
    // A prompt, then the code of the key chosen on the screen (-1: given up).
    int pick_key(const std::string& prompt);
    // The same on the screen that `draw` puts up (a page), with the menus
    // that are open put aside meanwhile, so that a touch reaches its keys.
    int pick_key_on(const std::string& prompt, const std::function<void()>& draw);

    // The busy indicator of long operations: its frames (read once from
    // "SYSTEM\PROGIND\<n>.TWK"; none without frame 0), shown from start (with
    // a notice text, may be empty), one frame further at each step, and the
    // screen under it put back at stop.
    int progress_frames();
    void progress_start(const std::string& text);
    void progress_step();
    void progress_stop();
    bool progress_shown() const { return progress_on_; }
    void hardware_diagnostics();
    void erase_all_vocabulary();
    void factory_reset();
    // The system lock item's step (MA_SECOND up, MA_FIRST down).
    void system_lock_step(int action);
    // The lock check before a function that needs it: true when it may run.
    bool lock_allows(int function);
    // The open menu drawn again (the screen was cleared under it).
    void redraw();
    // A menu key was drawn again (pressed or released): its caption too.
    void key_redrawn(int code);
    // The random test mode exercises the device, never its vocabulary: the
    // editors and the erasing functions refuse it with the error beep.
    bool refused_in_random_test();
    // The device clock: the PC clock plus the offset set in the clock menu.
    std::chrono::system_clock::time_point device_now();
    int64_t clock_offset() const { return clock_offset_; }

    // Settings items.
    MenuItem setting(int label, std::function<int()> get, std::function<void(int)> set, int lo, int hi,
                     std::function<std::string(int)> show, int text1 = _DNARR411, int text2 = _UPARR410, int first = 0,
                     int second = 0, std::function<void()> after = nullptr);
    MenuItem int_setting(int label, CIntSetting& s, std::function<std::string(int)> show);
    MenuItem on_off(int label, CIntSetting& s, bool inverted = false);
    MenuItem pair_setting(int label, CIntSetting& s, int text1, int value1, int text2, int value2);
    MenuItem action_item(const std::string& caption, std::function<void()> fn);
    // A settings menu: ten items a screen, More Items, Cancel (the snapshot
    // back, then on_cancel) and OK.
    void settings_menu(int title, std::function<std::vector<MenuItem>()> build, std::function<void()> on_cancel = nullptr);
    // The open menu's items changed: draw it again.
    void refresh();

    // ---- editing the vocabulary (store.cpp, key_setup.cpp, page_menu.cpp, icon_chooser.cpp) ----
    // STORE-CORE (edit 0) and EDIT-CORE (edit 1): a given sequence (length > 0)
    // or one the user enters, then the store screen.
    void store_core(int edit, const uint8_t* sequence = nullptr, int length = 0);
    // ERASE-CORE.
    void erase_core();
    // The message editor over `buffer` (at most max_len bytes): true for OK
    // (buffer holds the edited message), false for Cancel (buffer as it was).
    bool edit_message_text(int max_len, std::string& buffer, const std::string& title, bool allow_functions);
    // SETUP-KEY: the key at `code` (-1: the key chosen next) set up in place.
    void setup_key(int code);
    // The page menu and its functions (CREATE-PAGE, MODIFY-PAGE, DELETE-PAGE).
    void page_menu();
    void create_page();
    void modify_page(int page = -1);
    void delete_page(int page = -1);
    // The activity menu and its functions (CREATE-ACTIVITY, MODIFY-ACTIVITY).
    void activity_menu();
    void create_activity();
    void modify_activity(int activity = -1);
    void delete_activity(int activity = -1);
    // Links a partial sequence to an activity (dynamic activities).
    void link_activity();
    void unlink_activity();
    // The icon chooser: true when an icon (or none: empty name) was chosen.
    bool choose_icon(std::string& name);
    // Browse Icons: the symbol library and the imported icons by category;
    // a chosen icon shows its name; pictures can be imported.
    void icon_browser();
    // The open browser shows an icon at (x, y), and its name.
    bool icon_browser_icon_at(int x, int y) const;
    std::string icon_browser_name_at(int x, int y) const;
    // An icon context command chosen over the browser's icon at (x, y): the
    // point is kept and the command runs when the browser reads the PC key
    // ICON_COMMAND (238 copies the icon to the clipboard, 239 copies it and
    // saves it as a BMP file).
    void keep_icon_point(int x, int y) { icon_point_x_ = x, icon_point_y_ = y; }
    void icon_context_command(int command);
    // The picture of an icon as the clipboard and a BMP file take it: its own
    // size, on white; null when it cannot be read.
    QImage icon_copy_image(const std::string& name);
    // A key colour 0..30 chosen from the list.
    bool choose_colour(int& colour);
    // A page or activity chosen by name (-1: cancelled or none there).
    int choose_page(const std::string& prompt);
    int choose_activity(const std::string& prompt);
    // A recording for the item named by (codes, type): recorded with the
    // level meter, or made from the message text by the synthetic voice.
    // True when the item has a new recording.
    // The new recording is kept as the temporary recording until the item is
    // saved (Speech::move_recording) or given up (drop_new_recording).
    bool record_item(const uint8_t* codes, int n, int type);
    bool synthesize_item(const std::string& message);
    // The same without a word to the user, when the PC preference for
    // automatic recordings is on.
    bool auto_recording(const std::string& message);
    void drop_new_recording();

private:
    bool icon_menu(std::string& name, bool browse);
    void show_icon(const std::string& name);
    int browser_icons_ = 0;  // icons on the open browser screen (its first items)
    const std::vector<MenuItem>* browser_items_ = nullptr;  // the items of that screen
    int icon_point_x_ = -1, icon_point_y_ = -1;  // where the icon context menu was opened
    void add_list_paging(std::vector<MenuItem>& items, int& first, bool& page_change, int n);
    struct Cell {
        int x, y;  // cell origin
    };
    Cell cell_of(const MenuItem& m) const;
    QRect button_rect(const MenuItem& m, int button) const;
    std::string caption_of(const MenuItem& m) const;
    std::string key_text(const MenuItem& m, int button) const;
    bool check_item(const MenuItem& m);
    void draw_menu();
    void draw_title();
    void draw_caption(const MenuItem& m);
    void describe_to_host();
    int read_selection();
    int find_item_with_label(int text) const;
    void loop();
    void box_restore();

    Device& dev_;
    std::vector<MenuItem>* items_ = nullptr;
    int count_ = 0;
    bool in_menu_ = false;
    int depth_ = 0;
    int box_depth_ = 0;
    int last_item_ = -1;
    int help_ = 0, next_help_ = 0;  // the open menu's help entry, the next one's
    int help_item_ = 0;             // caption text of the item last chosen in the open menu
    bool in_help_ = false;          // the help of a menu is on the screen
    void show_menu_help();
    int help_for_title(const std::string& prompt) const;
    int box_result_ = 0;
    bool ok_chosen_ = false;
    bool pending_ = false;
    bool snapshot_taken_ = false;
    CSettings snapshot_;
    std::string prompt_;
    std::string level(int v) const;
    void load_clock();
    bool wait_review_key(int ms);
    bool save_clock();

    bool box_mode_ = false;
    std::function<void()> rebuild_;
    std::function<std::string()> diagnostics_text_;
    int64_t clock_offset_ = 0;
    std::function<void()> box_text_redraw_;  // the items are a message box's buttons (no title, no screen clear)
    bool synthesize_temporary(const std::string& message, bool quiet);
    int enter_link_sequence(uint8_t* key);
    // Puts back the screen mode and page after a sequence was entered.
    std::function<void()> keep_screen();
    std::unique_ptr<SynthVoice> voice_;  // the synthetic voice, opened on first use
    // Drawn over the menu after its items (a help page); the next menu's.
    std::function<void()> overlay_, next_overlay_;
    std::vector<QImage> progress_;
    bool progress_loaded_ = false, progress_on_ = false;
    int progress_next_ = 0;
    QPoint progress_at_;
    QImage progress_saved_;
};

}  // namespace lt
