/*
 * Defines the PC menu and the accelerator table as constant arrays, and looks up the command for a
 * key press. The menu is one flat array in which each Popup opens a level that its matching End
 * closes, so nested popups such as E-mail under Tools are expressed purely by order, and anything
 * building the menu must walk it from the start. accelerator_command scans the accelerator array
 * for the first entry that belongs to the requested table and matches key and modifiers exactly.
 */
#include "host/commands.h"

#include "core/text_ids.h"

namespace lt {

using namespace cmd;

// Each macro fills MenuEntry in field order kind, id, text, hint; popups, ends and separators
// carry id 0.
#define POPUP(text) {MenuEntry::Popup, 0, text, nullptr}
#define END {MenuEntry::End, 0, 0, nullptr}
#define ITEM(id, text, hint) {MenuEntry::Item, id, text, hint}
#define SEP {MenuEntry::Separator, 0, 0, nullptr}

// The hint strings are display text only; the keys that actually trigger commands are in
// kAccelerators, so changing a shortcut means editing both tables. TOOLBOX_TOOLS shows F9, but F9
// maps only to TOOLBOX there.
const MenuEntry kPcMenu[] = {
    POPUP(_MFILE765),
        ITEM(NEW, _CNEW779, "Ctrl+N"),
        ITEM(OPEN, _COPEN780, "Ctrl+O"),
        ITEM(SAVE, _CSAVE781, "Ctrl+S"),
        ITEM(SAVE_OPEN, _CSAVOPN782, nullptr),
        ITEM(PRINT, _PRINT2100, "Ctrl+P"),
        ITEM(EXPORT_PDF, _EXPPDF2101, nullptr),
        ITEM(PRINT_BOOK, _PRBOOK2102, nullptr),
        SEP,
        ITEM(PREFERENCES, _CPREFS783, nullptr),
        SEP,
        ITEM(EXIT, _CEXIT784, nullptr),
    END,
    POPUP(_MEDIT766),
        ITEM(UNDO, _CUNDO785, "Ctrl+Z"),
        SEP,
        ITEM(CUT, _CCUT786, "Ctrl+X"),
        ITEM(COPY, _CCOPY787, "Ctrl+C"),
        ITEM(PASTE, _CPASTE788, "Ctrl+V"),
        ITEM(CLEAR, _CCLEAR789, "Del"),
        SEP,
        ITEM(SELECT_ALL, _CSELALL790, "Ctrl+A"),
        SEP,
        ITEM(FIND, _CFIND791, "Ctrl+F"),
        ITEM(FIND_NEXT, _CFINDNX792, "F3"),
    END,
    POPUP(_MSPEC767),
        ITEM(TOOLBOX, _CTOOLBX793, "F9"),
        ITEM(USER_KEY_1, _CUSERA794, "Alt+1"),
        ITEM(USER_KEY_2, _CUSERB795, "Alt+2"),
        ITEM(SETUP_KEY, _CSETUP796, "F12"),
        SEP,
        ITEM(HIDE_MENU_BAR, _CHIDEMB797, "F4"),
    END,
    POPUP(_MTOOLS768),
        ITEM(TRANSFER, _CMTI798, nullptr),
        ITEM(SCREEN_CAPTURE, _CSCAP799, "Ctrl+G"),
        POPUP(_MEMAIL769),
            ITEM(EMAIL_MTI, _CEMTI800, nullptr),
            ITEM(EMAIL_BMP, _CEBMP801, nullptr),
            ITEM(EMAIL_RTF, _CERTF802, nullptr),
        END,
        ITEM(BROWSE_ICONS, _CBRWIC803, nullptr),
        ITEM(TOOLBOX_TOOLS, _CTOOLBX793, "F9"),
        SEP,
        ITEM(SIBLING_FIRST, _CGOBH804, "Ctrl+Shift+V"),
        ITEM(SIBLING_FIRST + 1, _CGOQ805, "Ctrl+Shift+P"),
    END,
    POPUP(_MVOCAB770),
        ITEM(VOCABULARY_VIEW, _CRETEM807, "F2"),
        SEP,
        ITEM(CORE_KEYS, _CCOREKA811, nullptr),
        POPUP(_MCORE772),
            ITEM(CORE_STARTS, _CSTARTS812, nullptr),
            ITEM(CORE_ENDS, _CENDS813, nullptr),
            ITEM(CORE_CONTAINS, _CCONTNS814, nullptr),
        END,
        POPUP(_MDYN773),
            ITEM(DYN_STARTS, _CSTARTS812, nullptr),
            ITEM(DYN_ENDS, _CENDS813, nullptr),
            ITEM(DYN_CONTAINS, _CCONTNS814, nullptr),
        END,
        ITEM(SPECIFIC_ACTIVITY, _CSPACT815, nullptr),
        ITEM(SPECIFIC_PAGE, _CSPPG816, nullptr),
        SEP,
        ITEM(PLAY_WAV, _CPLAYW817, nullptr),
        ITEM(LOOKUP, _CLOOKUP818, nullptr),
        ITEM(WRITE_WITH_ICONS, _CWWI819, "F11"),
    END,
    POPUP(_MHELP771),
        ITEM(HELP, _CHELP820, "F1"),
        ITEM(WELCOME, _CWELC821, nullptr),
        SEP,
        ITEM(ABOUT, _CABOUT822, nullptr),
    END,
};
// The count covers every entry, End and Separator entries included.
const size_t kPcMenuSize = sizeof kPcMenu / sizeof kPcMenu[0];

#undef POPUP
#undef END
#undef ITEM
#undef SEP

namespace {
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
// tables is a bit mask, so kBoth makes an accelerator active both on the device screen and in the
// vocabulary view.
constexpr uint8_t kBoth = ACCEL_DEVICE | ACCEL_VIEW;
}  // namespace

// When two entries share key, modifiers and table, the first one wins. A command may have several
// keys: USER_KEY_1 answers both Alt+1 and F8. Ctrl+S, Ctrl+P and the edit keys are view-only, so
// on the device screen they find no command.
const Accelerator kAccelerators[] = {
    {Qt::Key_N, kCtrl, NEW, kBoth},
    {Qt::Key_O, kCtrl, OPEN, kBoth},
    {Qt::Key_S, kCtrl, SAVE, ACCEL_VIEW},
    {Qt::Key_Z, kCtrl, UNDO, ACCEL_VIEW},
    {Qt::Key_X, kCtrl, CUT, ACCEL_VIEW},
    {Qt::Key_C, kCtrl, COPY, ACCEL_VIEW},
    {Qt::Key_V, kCtrl, PASTE, ACCEL_VIEW},
    {Qt::Key_Delete, kNone, CLEAR, ACCEL_VIEW},
    {Qt::Key_F, kCtrl, FIND, ACCEL_VIEW},
    {Qt::Key_F3, kNone, FIND_NEXT, ACCEL_VIEW},
    {Qt::Key_F9, kNone, TOOLBOX, kBoth},
    {Qt::Key_1, kAlt, USER_KEY_1, ACCEL_DEVICE},
    {Qt::Key_F8, kNone, USER_KEY_1, ACCEL_DEVICE},
    {Qt::Key_2, kAlt, USER_KEY_2, ACCEL_DEVICE},
    {Qt::Key_F7, kNone, USER_KEY_2, ACCEL_DEVICE},
    {Qt::Key_F4, kNone, HIDE_MENU_BAR, kBoth},
    {Qt::Key_G, kCtrl, SCREEN_CAPTURE, ACCEL_DEVICE},
    {Qt::Key_V, kCtrlShift, SIBLING_FIRST, kBoth},
    {Qt::Key_P, kCtrlShift, SIBLING_FIRST + 1, kBoth},
    {Qt::Key_F2, kNone, VOCABULARY_VIEW, kBoth},
    {Qt::Key_P, kCtrl, PRINT, ACCEL_VIEW},
};
const size_t kAcceleratorCount = sizeof kAccelerators / sizeof kAccelerators[0];

int accelerator_command(uint8_t table, int key, Qt::KeyboardModifiers modifiers) {
    // Only Ctrl, Shift and Alt take part in matching; keypad and Meta bits are dropped. Shift
    // stays, so Shift+F3 does not match the F3 entry.
    modifiers &= Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;
    for (size_t i = 0; i < kAcceleratorCount; ++i) {
        const Accelerator& a = kAccelerators[i];
        // Example: Ctrl+S asked with ACCEL_DEVICE (1) meets tables ACCEL_VIEW (2); 2 & 1 is 0, so
        // that entry is skipped.
        if ((a.tables & table) && a.key == key && a.modifiers == modifiers) return a.id;
    }
    // 0 means the key has no command in this table.
    return 0;
}

}  // namespace lt
