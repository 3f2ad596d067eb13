// The message window editor: wrapping, trimming, units, caret movement,
// selection, scroll bar, partial redraw and token conversion.
#include <gtest/gtest.h>

#include <string>

#include "screen/editor.h"
#include "screen/fonts.h"
#include "device_screen_fixture.h"

namespace lt::test {
namespace {

const std::string AB = "\xAB", BB = "\xBB";

struct EditorTest : ScreenTest {
    Editors& eds() { return *dev().editors; }
    Editor* open(int kind, int capacity = 0, const std::string& text = {}) {
        Editor* e = eds().create(kind, capacity);
        if (!text.empty()) e->reset_from_text(text);
        return e;
    }
    // How many copies of byte c fill a line of the editor up to its wrap limit.
    static int fit(const Editor& e, unsigned char c) {
        int n = 0, w = 0;
        while (w + e.char_width(c, w) < e.rect().width() - 20) w += e.char_width(c, w), ++n;
        return n;
    }
};

TEST_F(EditorTest, AWordLongerThanTheWindowBreaksWhereTheWidthRunsOut) {
    Editor* e = open(EDITOR_ENTRY, 500);
    const int n = fit(*e, 'W');
    ASSERT_GT(n, 5);
    e->reset_from_text(std::string(size_t(n) * 2 + 3, 'W'));
    ASSERT_EQ(e->lines(), 3);
    EXPECT_EQ(e->line_start(1), n);
    EXPECT_EQ(e->line_start(2), 2 * n);
    // With a space the line breaks after it instead.
    e->reset_from_text("ab " + std::string(size_t(n), 'W'));
    ASSERT_EQ(e->lines(), 2);
    EXPECT_EQ(e->line_start(1), 3);
}

TEST_F(EditorTest, LinesEndAfterCarriageReturnLineFeedAndTabsAdvanceToMultiplesOf150) {
    Editor* e = open(EDITOR_ENTRY, 100, "one\r\ntwo\rthree\r\n");
    ASSERT_EQ(e->lines(), 4);
    EXPECT_EQ(e->line_start(1), 5);
    EXPECT_EQ(e->line_start(2), 9);
    EXPECT_EQ(e->line_start(3), 16);  // the empty line after the last break
    EXPECT_EQ(e->line_start(4), -1);
    EXPECT_EQ(e->char_width('\t', 0), 150);
    EXPECT_EQ(e->char_width('\t', 160), 140);
    e->reset_from_text("a\tb");
    EXPECT_EQ(e->text_width(0, 2), 150);
}

TEST_F(EditorTest, MainWindowKeepsAtMost2000Bytes) {
    Editor* e = open(EDITOR_MAIN);
    e->insert_text(std::string(2100, 'x'));
    EXPECT_EQ(e->text_length(), 1800);  // a single insertion over 2000 is cut to 1800
    EXPECT_EQ(e->caret(), 1800);

    // Appending past 2000 drops whole wrapped lines from the front.
    std::string words;
    while (words.size() < 1990) words += "word ";
    e->reset_from_text(words);
    const int before = e->text_length();
    e->insert_text(std::string(30, 'y'));
    const int d = before + 30 - 1800;
    EXPECT_LE(e->text_length(), 2000);
    const int dropped = before + 30 - e->text_length();
    EXPECT_GE(dropped, d);
    EXPECT_EQ(e->text().substr(0, 5), "word ");  // cut at a line start, so at a word
    EXPECT_EQ(e->caret(), e->text_length());
}

TEST_F(EditorTest, EntryFieldsKeepTheirCapacity) {
    Editor* e = open(EDITOR_ENTRY, 10, "12345678");
    e->insert_text("abcdef");
    EXPECT_EQ(e->text(), "12345678ab");  // cut to the room left
    e->reset_from_text("12345678");
    const int beeps = d.host.error_beeps;
    e->add_message_text("abc");  // would overflow: refused with the error sound
    EXPECT_EQ(e->text(), "12345678");
    EXPECT_EQ(d.host.error_beeps, beeps + 1);
    e->add_message_text("ab");
    EXPECT_EQ(e->text(), "12345678ab");
}

TEST_F(EditorTest, CarriageReturnLineFeedIsOneUnit) {
    Editor* e = open(EDITOR_MAIN);
    e->reset_from_text("ab\r\ncd");
    e->set_selection(4, 4);
    e->caret_left();
    EXPECT_EQ(e->caret(), 2);
    e->caret_right();
    EXPECT_EQ(e->caret(), 4);
    e->backspace();
    EXPECT_EQ(e->text(), "abcd");
    EXPECT_EQ(e->caret(), 2);
    e->reset_from_text("a\nb");  // a lone line feed is an ordinary byte
    e->set_selection(2, 2);
    e->backspace();
    EXPECT_EQ(e->text(), "ab");
}

TEST_F(EditorTest, TokensAreUnitsOnlyInEntryFields) {
    const std::string text = "go " + AB + "SPEECH-ON" + BB + " now";
    const int tok_begin = 3, tok_end = 3 + 11;
    struct Case {
        int kind;
        int left_from_end, right_from_begin;
        std::string after_backspace;
    } cases[] = {
        {EDITOR_ENTRY, tok_begin, tok_end, "go  now"},
        {EDITOR_MAIN, tok_end - 1, tok_begin + 1, "go " + AB + "SPEECH-ON now"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Editor* e = open(c.kind, 100, text);
        e->set_selection(tok_end, tok_end);
        e->caret_left();
        EXPECT_EQ(e->caret(), c.left_from_end);
        e->set_selection(tok_begin, tok_begin);
        e->caret_right();
        EXPECT_EQ(e->caret(), c.right_from_begin);
        e->set_selection(tok_end, tok_end);
        e->backspace();
        EXPECT_EQ(e->text(), c.after_backspace);
        eds().close(e);
    }
    // An unmatched guillemet is a plain byte.
    Editor* e = open(EDITOR_ENTRY, 100, "x" + BB);
    e->backspace();
    EXPECT_EQ(e->text(), "x");
}

TEST_F(EditorTest, VerticalMovesKeepTheStickyColumnAndStopAtTheEnds) {
    Editor* e = open(EDITOR_ENTRY, 100, "abcdef\r\nab\r\nabcdef");
    e->set_selection(4, 4);
    e->caret_down();
    EXPECT_EQ(e->caret(), 10);  // the short line's end (before its CR)
    EXPECT_GE(e->sticky_column(), 0);
    e->caret_down();
    EXPECT_EQ(e->caret(), 16);  // back at column 4 on the third line
    e->caret_down();
    EXPECT_EQ(e->caret(), e->text_length());  // from the last line: the text end
    e->caret_up(5);
    EXPECT_EQ(e->line_of(e->caret()), 0);
    e->caret_up();
    EXPECT_EQ(e->caret(), 0);  // from the first line: offset 0
    e->caret_right();
    EXPECT_EQ(e->sticky_column(), -1);  // horizontal moves forget it
}

TEST_F(EditorTest, VerticalMovesDoNotStopInsideATokenOfAnEntryField) {
    const std::string text = "xxxxxxxxxxxxxxxx\r\n" + AB + "SPEECH-ON" + BB;
    Editor* e = open(EDITOR_ENTRY, 100, text);
    e->set_selection(6, 6);
    e->caret_down();
    EXPECT_EQ(e->caret(), 18 + 11);  // the token's end, not a byte inside it
    e->caret_up();
    e->set_selection(5, 5);
    e->caret_down();
    const int c = e->caret();
    EXPECT_TRUE(c == 18 || c == 29) << c;
}

TEST_F(EditorTest, SetSelectionClampsAndChecksItsArguments) {
    Editor* e = open(EDITOR_ENTRY, 100, "hello");
    e->set_selection(1, 3);
    EXPECT_EQ(e->anchor(), 1);
    EXPECT_EQ(e->caret(), 3);
    e->set_selection(2, 2);
    EXPECT_FALSE(e->has_selection());
    EXPECT_EQ(e->caret(), 2);
    e->set_selection(0, 99);
    EXPECT_EQ(e->caret(), 5);
    e->set_selection(1, -1);
    EXPECT_EQ(e->caret(), 5);
    EXPECT_EQ(e->anchor(), 1);
    e->set_extend(true);
    e->set_selection(2, 2);
    EXPECT_EQ(e->anchor(), 2);  // extend mode keeps an anchor
    e->caret_right();
    e->caret_right();
    EXPECT_EQ(e->selection_begin(), 2);
    EXPECT_EQ(e->selection_end(), 4);
    e->set_extend(false);
    EXPECT_TRUE(d.host.checks.empty());
    e->set_selection(-2, 1);
    EXPECT_EQ(d.host.checks.size(), 1u);  // "iBeg >= -1"
    e->delete_selection();
    e->set_selection(1, 4);
    e->insert_text("EY");
    EXPECT_EQ(e->text(), "hEYo");
    EXPECT_EQ(e->caret(), 3);
}

TEST_F(EditorTest, UndoTakesBackTheLastAdditionAndClearEmpties) {
    Editor* e = open(EDITOR_MAIN);
    e->add_message_text("Hello ");
    e->add_message_text("world");
    EXPECT_EQ(e->text(), "Hello world");
    dev().seams.editor_take_back();
    EXPECT_EQ(e->text(), "Hello ");
    dev().seams.editor_take_back();  // nothing more to take back
    EXPECT_EQ(e->text(), "Hello ");
    e->clear();
    EXPECT_EQ(e->text(), "");
    Editor* full = open(EDITOR_FULL, 200, "kept");
    full->clear();  // not applied to the full-size editor
    EXPECT_EQ(full->text(), "kept");
}

TEST_F(EditorTest, FunctionCodesAreShownByTheirDisplayForm) {
    Editor* e = open(EDITOR_ENTRY, 100);
    e->add_message_text(std::string("a\xA4\x28z"));
    EXPECT_EQ(e->text(), "a" + AB + "SPEECH-ON" + BB + "z");
}

TEST_F(EditorTest, ScrollBarShowsTheThumbOnlyWhenLinesAreHidden) {
    Editor* e = open(EDITOR_ENTRY, 400, "one line");
    EXPECT_TRUE(e->thumb().isEmpty());  // everything visible: disabled arrows, no thumb
    const int v = e->visible_lines();
    std::string many;
    for (int i = 0; i < 20; ++i) many += "line\r\n";
    e->reset_from_text(many);
    ASSERT_EQ(e->lines(), 21);
    EXPECT_EQ(e->first_visible(), 21 - v);  // scrolled to the caret at the end
    const int H = e->rect().height();
    const int thumb = std::max(8, v * (H - 37) / 21);
    EXPECT_EQ(e->thumb().height(), thumb);
    EXPECT_EQ(e->thumb().bottom(), e->rect().top() + H - 19 - 1);  // at the bottom of the trough
    e->set_selection(0, 0);
    EXPECT_EQ(e->first_visible(), 0);
    EXPECT_EQ(e->thumb().top(), e->rect().top() + 19);
}

TEST_F(EditorTest, OnlyChangedLinesAreRedrawn) {
    Editor* e = open(EDITOR_FULL, 400, "first\r\nsecond\r\nthird");
    const int lh = e->line_height();
    const QRect r = e->rect();
    // Marks in the first and the third line; an edit of the third line
    // redraws that line only.
    const QPoint first(r.right() - 10, r.top() + 2 + lh / 2);
    const QPoint third(r.right() - 10, r.top() + 2 + 2 * lh + lh / 2);
    screen().fill_rect(first.x(), first.y(), first.x(), first.y(), 215);
    screen().fill_rect(third.x(), third.y(), third.x(), third.y(), 215);
    e->insert_text("!");  // at the end of the third line
    EXPECT_EQ(rgb(first.x(), first.y()), pal(215));
    EXPECT_EQ(rgb(third.x(), third.y()), pal(PAL_WHITE));

    // Suspended, nothing is drawn; the last resume redraws everything.
    e->suspend();
    e->suspend();
    d.host.invalidated.clear();
    e->insert_text("?");
    e->resume();
    EXPECT_TRUE(d.host.invalidated.empty());
    e->resume();
    ASSERT_FALSE(d.host.invalidated.empty());
    EXPECT_LE(d.host.invalidated.front().top, r.top());
    EXPECT_EQ(rgb(first.x(), first.y()), pal(PAL_WHITE));
}

TEST_F(EditorTest, EditsGroupedInOneScopeDrawOnce) {
    Editor* e = open(EDITOR_FULL, 400, "abc");
    d.host.invalidated.clear();
    eds().begin_edit();
    e->insert_text("d");
    e->insert_text("e");
    EXPECT_TRUE(d.host.invalidated.empty());
    eds().end_edit();
    EXPECT_FALSE(d.host.invalidated.empty());
    EXPECT_EQ(e->text(), "abcde");
}

TEST_F(EditorTest, OnlySizeSevenForTheMainWindow) {
    Editor* e = open(EDITOR_MAIN);
    e->set_text_size(3);
    EXPECT_EQ(e->text_size(), SET_ED1_FONT);
    ASSERT_EQ(d.host.checks.size(), 1u);
    EXPECT_NE(d.host.checks[0].find("textsize == SET_ED1_FONT"), std::string::npos);
    eds().create(7, 10);  // an unknown kind
    EXPECT_EQ(d.host.checks.size(), 2u);
}

TEST_F(EditorTest, NestedEditorsReturnToTheOneBelow) {
    Editor* main = open(EDITOR_MAIN);
    EXPECT_TRUE(dev().seams.editor_open());
    Editor* field = open(EDITOR_ENTRY, 20);
    EXPECT_EQ(eds().crntedit, field);
    eds().close(field);
    EXPECT_EQ(eds().crntedit, main);
    eds().close(main);
    EXPECT_FALSE(dev().seams.editor_open());
}

// ---- tokens to function codes -------------------------------------------------------

struct TokenTest : EditorTest {
    std::string codes(const std::string& t) { return tokens_to_codes(dev(), t); }
};

TEST_F(TokenTest, TokensBecomeFunctionCodes) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {"a" + AB + "SPEECH-ON" + BB + "b", std::string("a\xA4\x28" "b")},
        {AB + "SPEECH ON" + BB, std::string("\xA4\x28")},          // a space matches a hyphen
        {AB + "SET-PAGE(Food)" + BB + "hi", std::string("\xA4\x8C(Food)hi")},
        {AB + "SPEECH-ON(dropped)" + BB, std::string("\xA4\x28")},  // no argument taken
        {AB + "ROLL-DICE(3)" + BB, std::string("\xA5\x08\x03")},
        {AB + "ACTIVATE-KEY(2,3)" + BB, std::string("\xA5\x58\x13")},
        {AB + "ACTIVATE-KEY(0)" + BB, std::string("\xA5\x58\x01")},
        {AB + "IR(TV,On)" + BB, std::string("\xA6" "A\x10\x30")},
        {AB + "NO-SUCH-THING" + BB + "x", AB + "NO-SUCH-THING" + BB + "x"},
        {AB + "UNKNOWN" + BB, AB + "UNKNOWN" + BB},
        {"open " + AB + "SPEECH-ON", "open " + AB + "SPEECH-ON"},  // no closing guillemet
    };
    for (const Case& c : cases) EXPECT_EQ(codes(c.text), c.want) << c.text;
}

TEST_F(TokenTest, InfraredTokensLookUpLearnedCodes) {
    dev().seams.ir_code_lookup = [](const std::string& device, const std::string& code, int* di, int* ci) {
        *di = device == "TV" ? 2 : -1;
        *ci = code == "On" ? 4 : -1;
    };
    EXPECT_EQ(codes(AB + "IR(TV,On)" + BB), std::string("\xA6" "A\x03\x05"));
    EXPECT_EQ(codes(AB + "IR(TV,Off)" + BB), std::string("\xA6" "A\x03\x30"));
    EXPECT_EQ(codes(AB + "IR(Radio,On)" + BB), std::string("\xA6" "A\x10\x30"));
    EXPECT_EQ(codes(AB + "IR(TV)" + BB), std::string("\xA6" "A\x10\x30"));
}

TEST_F(TokenTest, StoredTextOfAnEditorConvertsItsTokens) {
    Editor* e = open(EDITOR_ENTRY, 100, "say " + AB + "SPEECH-ON" + BB);
    EXPECT_EQ(e->stored_text(), std::string("say \xA4\x28"));
}

}  // namespace
}  // namespace lt::test
