// The PC menu (menu 191), its command ids, the key context and icon context
// menus, and the two accelerator tables: 148 while the device screen is shown,
// 149 while the vocabulary view is active.
#pragma once

#include <Qt>
#include <cstddef>
#include <cstdint>

#include "core/keys.h"

namespace lt::cmd {

// File
constexpr int NEW = 32700, OPEN = 32701, SAVE = 32702, SAVE_OPEN = 32703, PREFERENCES = 32782, EXIT = 40003;
// Open boards in and out (File menu).
constexpr int IMPORT_BOARDS = 40010, EXPORT_BOARDS = 40011;
// Edit (the vocabulary view)
constexpr int UNDO = 32707, CUT = 32708, COPY = 32709, PASTE = 32710, CLEAR = 32711, SELECT_ALL = 32712,
              FIND = 32713, FIND_NEXT = 32714;
// Special keys
constexpr int TOOLBOX = 40001, TOOLBOX_TOOLS = 40009, USER_KEY_1 = 40004, USER_KEY_2 = 40005, SETUP_KEY = 40007,
              HIDE_MENU_BAR = 40002;
// Tools and Email
constexpr int TRANSFER = 32718, SCREEN_CAPTURE = 32715, EMAIL_MTI = 32716, EMAIL_BMP = 32721, EMAIL_RTF = 32736,
              BROWSE_ICONS = 32725, SIBLING_FIRST = 32769, SIBLING_LAST = 32780;
// Vocabulary
constexpr int VOCABULARY_VIEW = 32720, CORE_KEYS = 32722, CORE_STARTS = 32730, CORE_ENDS = 32731,
              CORE_CONTAINS = 32732, DYN_STARTS = 32733, DYN_ENDS = 32734, DYN_CONTAINS = 32735,
              SPECIFIC_ACTIVITY = 32728, SPECIFIC_PAGE = 32729, PLAY_WAV = 32706, LOOKUP = 32724,
              WRITE_WITH_ICONS = 32727;
// Help
constexpr int HELP = 32739, WELCOME = 32738, ABOUT = 40006;
// Key context menu (236), the manual boards popup of menu 192, icon context menu (237)
constexpr int KEY_SETUP = 32783, KEY_CUT = 32784, KEY_COPY = 32785, KEY_PASTE = 32786, KEY_UNDO_PASTE = 32805;
constexpr int BOARDS_FIRST = 32789, BOARDS_LAST = 32804;
constexpr int ICON_TO_CLIPBOARD = 238, ICON_SAVE_BMP = 239;

// Host commands handed to the device loop as PC keys.
constexpr uint32_t PCK_SETUP_KEY = 0x4600, PCK_TRANSFER = 0x4601, PCK_BROWSE_ICONS = 0x4603, PCK_LOOKUP = 0x4604,
                   PCK_WRITE_WITH_ICONS = 0x4500, PCK_KEY_CONTEXT = 0x4606;
// The device's own codes for the commands added since (core/keys.h).
constexpr uint32_t PCK_IMPORT_BOARDS = PC_CMD_IMPORT_BOARDS, PCK_EXPORT_BOARDS = PC_CMD_EXPORT_BOARDS,
                   PCK_RESTORE_BACKUP = PC_CMD_RESTORE_BACKUP;
// "Restore a Backup..." (Tools menu, after the memory transfer).
constexpr int RESTORE_BACKUP = 32806;

constexpr bool is_key_context(int id) {
    return (id >= KEY_SETUP && id <= KEY_PASTE) || id == KEY_UNDO_PASTE || (id >= BOARDS_FIRST && id <= BOARDS_LAST);
}
constexpr bool is_sibling(int id) { return id >= SIBLING_FIRST && id <= SIBLING_LAST; }

}  // namespace lt::cmd

namespace lt {

// One line of the PC menu: a popup (its title text) up to its End, an item
// (command id and text number) or a separator. `hint` is the accelerator shown
// beside the item.
struct MenuEntry {
    enum Kind : uint8_t { Popup, End, Item, Separator };
    Kind kind;
    int id;
    int text;
    const char* hint;
};
extern const MenuEntry kPcMenu[];
extern const size_t kPcMenuSize;

// Accelerator tables.
constexpr uint8_t ACCEL_DEVICE = 1;  // table 148
constexpr uint8_t ACCEL_VIEW = 2;    // table 149

struct Accelerator {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int id;
    uint8_t tables;
};
extern const Accelerator kAccelerators[];
extern const size_t kAcceleratorCount;

// The command of a key in the given table, or 0.
int accelerator_command(uint8_t table, int key, Qt::KeyboardModifiers modifiers);

}  // namespace lt
