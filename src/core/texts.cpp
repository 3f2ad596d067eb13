/*
 * Keeps the current language's prompt texts and function names as pointers copied from the master
 * tables by set_language, so txt and function_name are plain array reads. Own texts are looked up
 * on each call with an English fallback instead. Function names can be searched in the current
 * language or in English, and fill_text puts strings into printf-style formats.
 */
#include "core/texts.h"

#include <cstring>

#include "core/check.h"
#include "core/device.h"

namespace lt {

namespace {

constexpr const char* kUnknown = "UNKNOWN";

bool valid_language(int language) { return language >= 0 && language < NUM_LANGUAGES; }

// A name taken from the table matches a typed name when both have the same
// length and agree byte by byte, a space in one standing for a hyphen in the
// other.
bool same_function_name(const char* stored, std::string_view typed) {
    if (std::strlen(stored) != typed.size()) return false;
    for (size_t i = 0; i < typed.size(); ++i) {
        char a = stored[i] == ' ' ? '-' : stored[i];
        char b = typed[i] == ' ' ? '-' : typed[i];
        if (a != b) return false;
    }
    return true;
}

template <typename NameOf>
int find_function(std::string_view name, NameOf name_of) {
    // 0 is both the answer for an empty name and for no match, since the search starts at function
    // 1.
    if (name.empty()) return 0;
    for (int f = 1; f < NUM_FUNCTION_NAMES; ++f) {
        const char* stored = name_of(f);
        // Unnamed entries are skipped, so typing "UNKNOWN" never finds a function.
        if (std::strcmp(stored, kUnknown) == 0) continue;
        if (same_function_name(stored, name)) return f;
    }
    return 0;
}

}  // namespace

Texts::Texts(Device& dev) : dev_(dev) {
    // Until a language is chosen every text reads as empty and every
    // function as unnamed; the device chooses English at construction.
    for (auto& t : txt_) t = "";
    for (auto& f : function_names_) f = kUnknown;
}

void Texts::set_language(int language) {
    if (!LT_CHECK(dev_, language >= 0 && language < NUM_LANGUAGES)) return;
    // The hook runs before the same-language check, so it fires even when the language does not
    // change.
    if (icon_language_hook) icon_language_hook(language);
    if (language == language_) return;
    language_ = language;
    for (int n = 0; n < MAX_PROMPTS; ++n) txt_[n] = kMasterTexts[n][language];
    for (int f = 0; f < NUM_FUNCTION_NAMES; ++f) function_names_[f] = kFunctionNames[f][language];
}

const char* Texts::txt(int n) const {
    // Own texts are resolved from language_ on each call rather than copied at set_language.
    if (n >= OWN_TEXT_BASE && n < OWN_TEXT_BASE + NUM_OWN_TEXTS) return own_text(n, language_);
    if (!LT_CHECK(dev_, n >= 0 && n < MAX_PROMPTS)) return "";
    return txt_[n];
}

const char* Texts::own_text(int n, int language) {
    if (n < OWN_TEXT_BASE || n >= OWN_TEXT_BASE + NUM_OWN_TEXTS) return "";
    const char* const* row = kOwnTexts[n - OWN_TEXT_BASE];
    const char* t = valid_language(language) ? row[language] : "";
    // An empty entry or an invalid language falls back to the English text of the same row.
    return *t ? t : row[LANG_ENGLISH];
}

std::string fill_text(const char* format, std::initializer_list<std::string> args) {
    std::string out;
    auto next = args.begin();
    // A null format gives an empty result.
    for (const char* p = format ? format : ""; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        const char* q = p + 1;
        while (*q == 'l') ++q;
        if (*q == 's' || *q == 'd' || *q == 'u') {
            if (next != args.end()) out += *next++;
            p = q;
            continue;
        }
        // Any other conversion, such as "%x", is copied literally.
        out += *p;
    }
    return out;
}

const char* Texts::function_name(int f) const {
    // Out of range gives "UNKNOWN" without a check failure, unlike txt.
    if (f < 0 || f >= NUM_FUNCTION_NAMES) return kUnknown;
    return function_names_[f];
}

int Texts::function_by_name(std::string_view name) const {
    return find_function(name, [this](int f) { return function_names_[f]; });
}

int Texts::function_by_english_name(std::string_view name) {
    return find_function(name, [](int f) { return kFunctionNames[f][LANG_ENGLISH]; });
}

const char* Texts::text_in(int n, int language) {
    if (n < 0 || n >= MAX_PROMPTS || !valid_language(language)) return "";
    return kMasterTexts[n][language];
}

const char* Texts::function_name_in(int f, int language) {
    if (f < 0 || f >= NUM_FUNCTION_NAMES || !valid_language(language)) return kUnknown;
    return kFunctionNames[f][language];
}

}  // namespace lt
