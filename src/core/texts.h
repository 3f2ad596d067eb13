// Language text tables: every user-visible text of the device and of the PC
// shell is text number n of the current language, and every key function has
// a name per language. Both tables are constant data generated at build time
// from data/texts (core/text_ids.h gives the symbolic text numbers such as
// _OVER52); the current language selects one column of each as the active
// arrays. Nothing is copied: the active arrays point into the constant tables.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text_ids.h"

namespace lt {

class Device;

// Language columns of both tables.
enum Language : int {
    LANG_NONE = -1,
    LANG_ENGLISH = 0,  // United States: inches
    LANG_GERMAN = 1,
    LANG_FRENCH = 2,
    LANG_DANISH = 3,
    LANG_SWEDISH = 4,
    LANG_SPANISH = 5,
    LANG_DUTCH = 6,
    LANG_ENGLISH_INTL = 7,  // millimetres
    LANG_ITALIAN = 8,
};

class Texts {
public:
    explicit Texts(Device& dev);
    Texts(const Texts&) = delete;
    Texts& operator=(const Texts&) = delete;

    // Seam for the icon library: called with the new language before every
    // language change, even when that language is current already. The icon
    // library sets it when it starts; it renames the imported-icons category
    // file to the form of the new language.
    std::function<void(int language)> icon_language_hook;

    // Set language L (0..8): run the icon-library hook, then, unless L is the
    // current language, select column L of both tables. Any other L is an
    // internal error and changes nothing.
    void set_language(int language);
    // The toggle of the language key function: English becomes Spanish, any
    // other language becomes English.
    static int toggled_language(int current) { return current != LANG_ENGLISH ? LANG_ENGLISH : LANG_SPANISH; }
    void toggle_language() { set_language(toggled_language(language_)); }

    // The current language index; -1 until the first set_language.
    int language() const { return language_; }

    // Entry n of the active text array (TXT[n]), or of the program's own
    // texts (OWN_TEXT_BASE..; English where a language has none); never
    // null. Any other number is an internal error and gives "".
    const char* txt(int n) const;
    static const char* own_text(int n, int language);
    // The active name of function f; "UNKNOWN" for a function without a name,
    // including numbers outside 0..250 (messages may carry any number 1..255).
    const char* function_name(int f) const;

    // The function whose active name matches `name`, a space in one matching a
    // hyphen in the other (how typed function tokens are recognised), or 0
    // when none does. Functions without a name never match.
    int function_by_name(std::string_view name) const;
    // The same against the English names (column 0), whatever the language.
    static int function_by_english_name(std::string_view name);

    // Direct reads of the constant tables, for code that needs a text of a
    // language other than the current one (the icon library's hook).
    static const char* text_in(int n, int language);
    static const char* function_name_in(int f, int language);

private:
    Device& dev_;
    int language_ = LANG_NONE;
    const char* txt_[MAX_PROMPTS];
    const char* function_names_[NUM_FUNCTION_NAMES];
};

// `format` with each %s, %d, %u (and %ld ...) replaced by the next of
// `args` in turn ("%%" is "%"); never reads past the arguments given.
std::string fill_text(const char* format, std::initializer_list<std::string> args);

}  // namespace lt
