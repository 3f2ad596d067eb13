// The screen as the pages, the key functions and the editors reach it.
#include <gtest/gtest.h>

#include "screen/editor.h"
#include "screen/palette.h"
#include "vocab/pages.h"
#include "device_screen_fixture.h"

namespace lt::test {
namespace {

TEST_F(ScreenTest, PageKeysLeaveTheirMarksWherePredictiveSelectionReadsThem) {
    dev().status.SpCom.value = 1;
    Pages& p = *dev().pages;
    ASSERT_EQ(p.PageCreate(10, 2, "Two", nullptr), 1);
    const unsigned char hi[] = "hi";
    p.PageSetKey(10, 0x01, hi, 2, "", "hi", 0, 4);
    p.PageSetKey(10, 44, hi, 2, "", "top", 0, 9);
    p.PageGo(10, true);
    p.draw_page_keys();
    // A type-2 grid key is read one row down; the top-row keys by their codes.
    EXPECT_EQ(screen().key_drawn_mark(0x11), 16);
    EXPECT_EQ(screen().key_drawn_mark(0x10), 0);  // key 0x00 is empty
    EXPECT_EQ(screen().key_drawn_mark(44), 16);
    EXPECT_EQ(screen().key_drawn_mark(45), 0);
    KeyFace k;
    k.type = 2;
    k.col = 1;
    const QRect r = key_rect(k, false, 100);
    EXPECT_EQ(rgb(r.left() + 20, r.top() + 20), pal(key_fill_colour(4)));
    // The top-row key 44 stands where activity key 0 does.
    EXPECT_EQ(rgb(20, 30), pal(key_fill_colour(9)));
}

// A five-row type-1 page leaves row 0, columns 2 to 5 to the message window;
// the toolbox page fills that row with keys and shows none.
TEST_F(ScreenTest, TypeOnePagesShowTheMessageWindowInTheirTopRow) {
    dev().status.SpCom.value = 0;
    Pages& p = *dev().pages;
    ASSERT_EQ(p.PageCreate(10, 1, "Core", nullptr), 1);
    ASSERT_EQ(p.PageCreate(TOOLBOX_PAGE, 1, "Tools", nullptr), 1);
    struct Case {
        int page;
        int colour;
    } cases[] = {{10, PAL_WHITE}, {TOOLBOX_PAGE, PAL_BACKGROUND}};
    for (const Case& c : cases) {
        p.PageGo(c.page, true);
        screen().clear_screen();
        screen().draw_message_window("hello", false);
        EXPECT_EQ(rgb(450, 80), pal(c.colour)) << c.page;  // a corner of the text box
    }
}

TEST_F(ScreenTest, ANoticeGivesBackWhatItCovered) {
    screen().clear_screen();
    KeyFace k;
    k.row = 2;
    k.col = 3;
    k.colour = 5;
    screen().draw_key(k);
    const QImage before = screen().snapshot();
    screen().show_notice("Please Wait...", true);
    EXPECT_NE(screen().snapshot(), before);
    screen().show_notice("Please Wait...", true);  // shown twice, still one saved background
    screen().show_notice(nullptr, false);
    EXPECT_EQ(screen().snapshot(), before);
}

TEST_F(ScreenTest, EditorFunctionsActOnTheOpenEditor) {
    const int beeps = d.host.error_beeps;
    screen().editor_function(55);  // no editor open
    EXPECT_EQ(d.host.error_beeps, beeps + 1);
    Editor* e = dev().editors->create(EDITOR_MAIN, 0);
    e->insert_text("one two  ");
    struct Step {
        int function;
        const char* text;
        int caret;
    } steps[] = {{56, "one ", 4}, {52, "one ", 3}, {55, "on ", 2}, {53, "on ", 3}, {58, "", 0}};
    for (const Step& s : steps) {
        screen().editor_function(s.function);
        EXPECT_EQ(e->text(), s.text) << s.function;
        EXPECT_EQ(e->caret(), s.caret) << s.function;
    }
}

}  // namespace
}  // namespace lt::test
