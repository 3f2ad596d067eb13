/*
 * Tests the text tables behind Texts: prompt texts and function names in each language, switching
 * and toggling the language with its icon hook, out-of-range requests reported as host checks,
 * printf conversions that must agree between translations, and finding a function by its name.
 * TextsTest builds a Device over a TestHost whose checks vector collects every failed check. The
 * helper conversions() pulls out the printf conversions of a text so that each translation can be
 * compared with English.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/texts.h"
#include "support/test_host.h"

using namespace lt;

namespace {

// A device over a nonexistent home directory is enough here; the tests read only its texts and the
// host's checks.
struct TextsTest : ::testing::Test {
    test::TestHost host;
    Device dev{host, "/nonexistent"};
    Texts& texts = *dev.texts;
};

// The printf conversions of a text, in order ("%d", "%02d", "%s", "%%" ...).
std::vector<std::string> conversions(const char* s) {
    // Scans for '%', then skips flags, width and precision (digits, '*', '.'), then length
    // modifiers, and keeps the text up to and including the conversion letter; "%02d" passes '0'
    // as a flag and '2' as a width, then stops at 'd'.
    std::vector<std::string> out;
    for (const char* p = s; *p; ++p) {
        if (*p != '%') continue;
        const char* start = p++;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '*' || *p == '.')) ++p;
        while (*p && std::strchr("hlLzjt", *p)) ++p;
        // Input that ends inside a conversion, such as "%5", keeps the whole rest of the text from
        // the '%'.
        if (!*p) {
            out.emplace_back(start);  // a dangling '%' is a conversion of its own
            break;
        }
        // For "%%" the second '%' is the conversion letter, so it is kept as one entry, and the
        // for loop's increment then steps past it.
        out.emplace_back(start, p + 1);
    }
    return out;
}

}  // namespace

TEST_F(TextsTest, StartsInEnglishAndSwitchesBetweenEnglishAndSpanish) {
    EXPECT_EQ(texts.language(), LANG_ENGLISH);
    EXPECT_STREQ(dev.txt(_AUDPR1), "Auditory Prompts");

    texts.set_language(LANG_SPANISH);  // GO-TO-SPANISH
    EXPECT_EQ(texts.language(), LANG_SPANISH);
    EXPECT_STREQ(dev.txt(_AUDPR1), "Avisos Auditivos");
    // The tables hold CP1252 bytes, so accented texts are converted to UTF-8 before comparing.
    EXPECT_EQ(cp1252_to_utf8(dev.txt(_OVER52)), "Área %d");
    EXPECT_EQ(cp1252_to_utf8(texts.function_name(206)), "IR-A-ESPAÑOL");

    texts.toggle_language();  // STATUS from Spanish
    EXPECT_STREQ(dev.txt(_AUDPR1), "Auditory Prompts");
    EXPECT_STREQ(texts.function_name(206), "GO-TO-SPANISH");
    texts.toggle_language();  // STATUS from English
    EXPECT_STREQ(dev.txt(_AUDPR1), "Avisos Auditivos");
    // None of these switches reports a failed check.
    EXPECT_TRUE(host.checks.empty());
}

TEST(TextsToggle, EnglishGoesToSpanishEverythingElseToEnglish) {
    struct Case { int from, to; } cases[] = {
        {LANG_ENGLISH, LANG_SPANISH}, {LANG_SPANISH, LANG_ENGLISH}, {LANG_GERMAN, LANG_ENGLISH},
        {LANG_ENGLISH_INTL, LANG_ENGLISH}, {LANG_ITALIAN, LANG_ENGLISH}, {LANG_NONE, LANG_ENGLISH}};
    // Only English toggles to Spanish; every other value, LANG_NONE included, toggles to English.
    for (auto c : cases) EXPECT_EQ(Texts::toggled_language(c.from), c.to) << c.from;
}

// The hook runs before the tables change, and it runs even when the requested language is already
// current.
TEST_F(TextsTest, HookRunsFirstAndEvenWhenTheLanguageIsCurrent) {
    struct Call { int asked, current; std::string text1; };
    std::vector<Call> calls;
    texts.icon_language_hook = [&](int l) { calls.push_back({l, texts.language(), dev.txt(_AUDPR1)}); };
    const char* before = dev.txt(_AUDPR1);
    const char* name_before = texts.function_name(149);

    texts.set_language(LANG_ENGLISH);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].asked, LANG_ENGLISH);
    // Pointers are compared, so an unchanged language must hand back the same table entries, not
    // copies.
    EXPECT_EQ(dev.txt(_AUDPR1), before);  // the very same entries
    EXPECT_EQ(texts.function_name(149), name_before);

    texts.set_language(LANG_SPANISH);
    ASSERT_EQ(calls.size(), 2u);
    // The hook saw the old language still in place.
    EXPECT_EQ(calls[1].asked, LANG_SPANISH);
    EXPECT_EQ(calls[1].current, LANG_ENGLISH);
    EXPECT_EQ(calls[1].text1, "Auditory Prompts");
    EXPECT_STREQ(dev.txt(_AUDPR1), "Avisos Auditivos");
}

TEST_F(TextsTest, OutOfRangeRequestsAreCheckedAndHarmless) {
    int hooks = 0;
    texts.icon_language_hook = [&](int) { ++hooks; };
    // Both requests are out of range: the hook does not run, the language stays English, and each
    // request adds a check.
    texts.set_language(9);
    texts.set_language(-1);
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(texts.language(), LANG_ENGLISH);
    // An out-of-range text number reads as an empty string and adds one check; with the two
    // language requests this makes four.
    EXPECT_STREQ(dev.txt(-1), "");
    EXPECT_STREQ(dev.txt(MAX_PROMPTS), "");
    EXPECT_EQ(host.checks.size(), 4u);
    EXPECT_STREQ(dev.txt(_AUDPR1), "Auditory Prompts");

    // Function numbers come from messages (any byte 1..255): no check.
    for (int f : {-1, 251, 255}) EXPECT_STREQ(texts.function_name(f), "UNKNOWN") << f;
    EXPECT_EQ(host.checks.size(), 4u);
}

TEST(TextTables, EmptyRowsAndTheUserAreaNameText) {
    for (int l = 0; l < NUM_LANGUAGES; ++l) {
        // Rows 0, 168 and 261 are empty in every language.
        for (int n : {0, 168, 261}) EXPECT_STREQ(Texts::text_in(n, l), "") << n << " in " << l;
        // The user-area name text must stay shorter than AREA_NAME_LEN (25).
        EXPECT_LT(std::strlen(Texts::text_in(_OVER52, l)), 25u) << l;
    }
    // The constant must equal its row number.
    EXPECT_EQ(_OVER52, 52);
}

TEST(TextTables, NumberedTextsStandAtTheirNumbers) {
    struct Case { int n; const char* english; } cases[] = {
        {1, "Auditory Prompts"},
        {46, "Select page(s) to copy, then select OK"},
        {52, "Area %d"},
        {89, "SAVING CHANGES - PLEASE WAIT..."},
        {125, "No pages available!"},
        {138, "Please Wait..."},
        {143, "DATABASE IS CORRUPT! CHANGES WILL NOT BE SAVED!"},
        {148, "Memory Transfer in Progress."},
        {157, "Not enough memory to finish the transfer"},
        {158, "This file is not a Compatible MTI file."},
        {160, "Memory Transfer Complete."},
        {161, "An error occurred during the transfer! Please try the Memory Transfer again."},
        {162, "This vocabulary will successfully load into KORVO.\nVocabulary saved from KORVO might not "
              "load into older software versions."},
        {166, "The file you are loading was created with a newer version of software and cannot be "
              "loaded into this Lumentalker."},
        {167, "This MTI file contains vocabulary from an entire device and won't fit in a single user area."},
        {169, "Not a valid MTI file!"},
        {174, "The file being loaded is not a page file!"},
        {275, "Select Area to Copy Pages to."},
        {339, "The maximum number of pages already exist!"},
        {352, "Lumentalker is busy speaking!\nPlease wait."},
        {410, "\x18"},
        {411, "\x19"},
        {414, "NO"},
        {415, "OFF"},
        {416, "ON"},
        {458, "OK"},
        {459, "Cancel"},
        {482, "More\nItems"},
        {504, "YES"},
        {535, "Previous\nItem"},
        {562, "Do you want to replace pages with the same name?"},
        {742, "DIGITIZED message with no Text to Display"},
    };
    for (auto c : cases) EXPECT_STREQ(Texts::text_in(c.n, LANG_ENGLISH), c.english) << c.n;
    // Text 761 differs between English and international English.
    EXPECT_STREQ(Texts::text_in(_ICSZIN761, LANG_ENGLISH), "Icon Size (Inches):");
    EXPECT_STREQ(Texts::text_in(_ICSZIN761, LANG_ENGLISH_INTL), "Icon Size (Millimeter):");
}

TEST(TextTables, EveryEntryExistsAndSelectableLanguagesAreComplete) {
    for (int n = 0; n < MAX_PROMPTS; ++n) {
        for (int l = 0; l < NUM_LANGUAGES; ++l) ASSERT_NE(kMasterTexts[n][l], nullptr) << n;
        bool blank_row = n == 0 || n == 168 || n == 261;
        // English and Spanish are empty exactly at the blank rows; other languages may leave rows
        // empty.
        EXPECT_EQ(*kMasterTexts[n][LANG_ENGLISH] == 0, blank_row) << n;
        EXPECT_EQ(*kMasterTexts[n][LANG_SPANISH] == 0, blank_row) << n;
    }
    for (int f = 0; f < NUM_FUNCTION_NAMES; ++f)
        for (int l = 0; l < NUM_LANGUAGES; ++l) ASSERT_NE(kFunctionNames[f][l], nullptr) << f;
}

TEST(TextTables, PrintfTextsAgreeAcrossLanguages) {
    // A translation that drops, adds or reorders a conversion makes printf
    // read the wrong argument.
    for (int n = 0; n < MAX_PROMPTS; ++n) {
        auto english = conversions(Texts::text_in(n, LANG_ENGLISH));
        for (int l = 1; l < NUM_LANGUAGES; ++l) {
            const char* t = Texts::text_in(n, l);
            // An empty translation has no conversions to compare and is skipped.
            if (!*t) continue;
            EXPECT_EQ(conversions(t), english) << "text " << n << " language " << l << ": " << t;
        }
    }
    // Checks the helper itself: "%%" counts as a conversion and length modifiers stay attached.
    EXPECT_EQ(conversions("%d%% complete"), (std::vector<std::string>{"%d", "%%"}));
    EXPECT_EQ(conversions("It is %d:%02d %s [%ld]"),
              (std::vector<std::string>{"%d", "%02d", "%s", "%ld"}));
}

// The program's own texts: the same number in every language, English where
// a translation is missing, the same conversions in each, and filled in
// order without ever reading past the arguments given.
TEST_F(TextsTest, OwnTextsFollowTheLanguageWithEnglishBehind) {
    texts.set_language(LANG_SPANISH);
    EXPECT_STREQ(dev.txt(_VFTITLE2002), "Archivo de vocabulario");
    texts.set_language(LANG_GERMAN);
    // A text that German does not have falls back to English, and that fallback is not a failed
    // check.
    EXPECT_STREQ(dev.txt(_VFTITLE2002), "Vocabulary file");
    EXPECT_EQ(dev.failed_checks, 0);
    for (int n = OWN_TEXT_BASE; n < OWN_TEXT_BASE + NUM_OWN_TEXTS; ++n) {
        const auto english = conversions(Texts::own_text(n, LANG_ENGLISH));
        for (int l = 1; l < NUM_LANGUAGES; ++l)
            EXPECT_EQ(conversions(Texts::own_text(n, l)), english) << "text " << n << " language " << l;
    }
    // Unused arguments are ignored and "%%" becomes '%'; a conversion with no argument left yields
    // nothing.
    EXPECT_EQ(fill_text("%s of %d: 100%%", {"a", "b", "c"}), "a of b: 100%");
    EXPECT_EQ(fill_text("%s and %s", {"one"}), "one and ");
}

TEST(FunctionNames, UnnamedRowsReadUnknownInEveryLanguage) {
    int unknown_everywhere = 0;
    for (int f = 0; f < NUM_FUNCTION_NAMES; ++f) {
        bool all = true;
        for (int l = 0; l < NUM_LANGUAGES; ++l) all = all && std::strcmp(kFunctionNames[f][l], "UNKNOWN") == 0;
        unknown_everywhere += all;
    }
    // The number of rows that read "UNKNOWN" in every language.
    EXPECT_EQ(unknown_everywhere, 118);
    for (int f : {0, 1, 9, 13, 17, 26, 32, 46, 151, 180, 204, 207, 210, 250})
        for (int l = 0; l < NUM_LANGUAGES; ++l)
            EXPECT_STREQ(Texts::function_name_in(f, l), "UNKNOWN") << f << " in " << l;
    // Names that only some languages have.
    EXPECT_STREQ(Texts::function_name_in(108, LANG_GERMAN), "ABWANDELN-NOMEN");
    EXPECT_STREQ(Texts::function_name_in(108, LANG_ENGLISH), "UNKNOWN");
    EXPECT_STREQ(Texts::function_name_in(108, LANG_SPANISH), "UNKNOWN");
    EXPECT_STREQ(Texts::function_name_in(7, LANG_ENGLISH), "ACCESS-METHOD-MENU");
    EXPECT_STREQ(Texts::function_name_in(7, LANG_ENGLISH_INTL), "SELECTION-TECHNIQUE-MENU");
    EXPECT_STREQ(Texts::function_name_in(149, LANG_ENGLISH_INTL), "GOTO-TOOLBOX");
    EXPECT_STREQ(Texts::function_name_in(205, LANG_ENGLISH), "GO-TO-ENGLISH");
    EXPECT_STREQ(Texts::function_name_in(206, LANG_ENGLISH), "GO-TO-SPANISH");
}

TEST(FunctionNames, CursorFunctionsCarryArrowGlyphsInEveryLanguage) {
    struct Case { int f; const char* glyph; } cases[] = {
        {51, "\x18"}, {52, "\x8E\x8F"}, {53, "\x8F\x90"}, {54, "\x19"}};
    for (auto c : cases)
        for (int l = 0; l < NUM_LANGUAGES; ++l)
            EXPECT_STREQ(Texts::function_name_in(c.f, l), c.glyph) << c.f << " in " << l;
}

TEST_F(TextsTest, FunctionsAreFoundByNameWithSpacesForHyphens) {
    struct Case { const char* name; int f; } cases[] = {
        {"GO-TO-SPANISH", 206}, {"GO TO SPANISH", 206}, {"DELETE-LAST-SELECTION", 57},
        {"Ext. Chars", 3},      {"1-ICON-THEME", 142},  // the first of two equal names
        {"go-to-spanish", 0},   {"GO-TO-SPANIS", 0},    {"UNKNOWN", 0}, {"", 0}};
    // Matching is case-sensitive and needs the whole name; a space matches a hyphen, and "UNKNOWN"
    // or an empty name finds nothing (0).
    for (auto c : cases) EXPECT_EQ(texts.function_by_name(c.name), c.f) << c.name;

    texts.set_language(LANG_SPANISH);
    // The lookup uses the current language's names, given in CP1252, so the English name no longer
    // matches; function_by_english_name still finds it.
    EXPECT_EQ(texts.function_by_name(utf8_to_cp1252("IR A ESPAÑOL")), 206);
    EXPECT_EQ(texts.function_by_name("GO-TO-SPANISH"), 0);
    EXPECT_EQ(Texts::function_by_english_name("GO TO SPANISH"), 206);
}
