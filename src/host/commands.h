// The PC menu (menu 191), its command ids, the key context and icon context
// menus, and the two accelerator tables: 148 while the device screen is shown,
// 149 while the vocabulary view is active.
#pragma once

#include <Qt>
#include <cstddef>
#include <cstdint>

#include "core/command_ids.h"
#include "core/keys.h"

namespace lt::cmd {

// The command ids (NEW, OPEN, ... KEY_SETUP ...) are in core/command_ids.h.

// Host commands handed to the device loop as PC keys.
constexpr uint32_t PCK_SETUP_KEY = PC_CMD_SETUP_KEY, PCK_TRANSFER = PC_CMD_TRANSFER,
                   PCK_BROWSE_ICONS = PC_CMD_BROWSE_ICONS, PCK_LOOKUP = PC_CMD_LOOKUP,
                   PCK_WRITE_WITH_ICONS = PC_F11, PCK_KEY_CONTEXT = PC_CMD_KEY_CONTEXT,
                   PCK_IMPORT_BOARDS = PC_CMD_IMPORT_BOARDS, PCK_EXPORT_BOARDS = PC_CMD_EXPORT_BOARDS,
                   PCK_RESTORE_BACKUP = PC_CMD_RESTORE_BACKUP;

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
