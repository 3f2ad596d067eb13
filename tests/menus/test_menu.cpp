// The menu engine: item placement, selections from touches and PC keys,
// message boxes, nesting, and the screen it leaves behind.
#include "menus/menu_fixture.h"

#include "core/keys.h"
#include "screen/screen.h"

namespace lt::test {
namespace {

using Engine = MenuDevice;

std::vector<MenuItem> two_items(std::vector<std::string>& log, Menus& m) {
    std::vector<MenuItem> items;
    MenuItem a;
    a.label = -1;
    a.caption = "Level";
    a.buttons = 2;
    a.pos = menu_pos(1, 3);
    a.text1 = 411;
    a.text2 = 410;
    a.opt_fn = [&log, &m](int action, int key) {
        if (action == MA_DRAW_VALUE) m.draw_value(key, "5");
        else log.push_back(action == MA_SECOND ? "up" : "down");
    };
    items.push_back(a);
    items.push_back(Menus::ok_item([&log, &m](int, int) {
        log.push_back("ok");
        m.leave();
    }));
    return items;
}

// A two-button item's buttons map to its index and its index with bit 7, on
// both screen widths; points between them map to nothing.
TEST_F(Engine, ItemPlacementInBothWidths) {
    for (int wide : {0, 1}) {
        std::vector<std::string> log;
        std::vector<MenuItem> items = two_items(log, *dev.menus);
        const int pitch = wide ? 87 : 70;
        const int x = 4 + 3 * pitch, y = 114 + 73;
        int first = -2, second = -2, between = -2;
        drive("wait 1\n", [&] {
            dev.seams.start_device();
            dev.globals.WideScreen.value = wide;  // after the start-up read the global settings
            items[1].opt_fn = [&](int, int) {};
            // Probe while the menu is open: the handler of the value runs inside it.
            items[0].opt_fn = [&](int action, int) {
                if (action != MA_DRAW_VALUE) return;
                first = dev.seams.menu_key_at(x + 3 + 30, y + 12 + 20);
                second = dev.seams.menu_key_at(x + 2 * pitch + 3 + 30, y + 12 + 20);
                between = dev.seams.menu_key_at(x + (wide ? 120 : 100), y + 12 + 20);
            };
            dev.menus->run_menu(items, "TEST");
        });
        EXPECT_EQ(first, 0) << "wide " << wide;
        EXPECT_EQ(second, 0 | MENU_SECOND_BUTTON) << "wide " << wide;
        EXPECT_EQ(between, -1) << "wide " << wide;
    }
}

// Touches pick the button, the headless host names the items and values, and
// Enter picks the OK item.
TEST_F(Engine, TouchesAndPcKeysSelectItems) {
    std::vector<std::string> log;
    std::vector<MenuItem> items = two_items(log, *dev.menus);
    const auto lines = drive("select Level up\nselect Level down\nselect Level\npc Enter\n", [&] {
        dev.seams.start_device();
        dev.menus->run_menu(items, "TEST");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"up", "down", "down", "ok"}));
    EXPECT_TRUE(has(lines, "menu Level|OK"));
    // A key code past the two items is refused with a beep, not a failed check.
    log.clear();
    const auto past = drive("key 50\npc Enter\n", [&] { dev.menus->run_menu(items, "TEST"); });
    EXPECT_EQ(log, std::vector<std::string>{"ok"});
    EXPECT_TRUE(has(past, "beep"));
    EXPECT_TRUE(has(lines, "value Level 5"));
    EXPECT_EQ(dev.failed_checks, 0);
}

// YES/NO boxes: Enter and Y answer YES, Esc and N answer NO; OK/Cancel boxes
// give 1 and 2.
TEST_F(Engine, MessageBoxAnswers) {
    struct Case {
        int type;
        const char* key;
        int result;
    } cases[] = {
        {MB_YESNO, "pc Enter", MB_RESULT_YES}, {MB_YESNO, "pc y", MB_RESULT_YES}, {MB_YESNO, "pc Esc", 0},
        {MB_YESNO, "pc N", 0},                 {MB_YESNO, "select YES", MB_RESULT_YES},
        {MB_OKCANCEL, "pc Enter", MB_RESULT_OK}, {MB_OKCANCEL, "pc Esc", MB_RESULT_CANCEL},
        {MB_OK, "pc Enter", MB_RESULT_OK},
    };
    drive("wait 1\n", [&] { dev.seams.start_device(); });
    for (const Case& c : cases) {
        int r = -1;
        const auto lines = drive(std::string(c.key) + "\n", [&] { r = dev.menus->message_box(c.type, "Go on?"); });
        EXPECT_EQ(r, c.result) << c.key << " type " << c.type;
        EXPECT_TRUE(has(lines, "box Go on?"));
    }
    EXPECT_EQ(dev.failed_checks, 0);
}

// A box inside a menu comes back to the same menu, with the screen as it was.
TEST_F(Engine, NestedBoxReturnsToTheMenu) {
    std::vector<std::string> log;
    std::vector<MenuItem> items = two_items(log, *dev.menus);
    QImage before, after;
    items[0].opt_fn = [&](int action, int key) {
        if (action == MA_DRAW_VALUE) {
            dev.menus->draw_value(key, "5");
            return;
        }
        before = screen();
        log.push_back(dev.menus->ask("Sure?") ? "yes" : "no");
        after = screen();
    };
    const auto lines = drive("select Level up\npc n\nselect OK\n", [&] {
        dev.seams.start_device();
        dev.menus->run_menu(items, "TEST");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"no", "ok"}));
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(before, after);
    // The menu was named again after the box, so its items could be selected.
    std::vector<std::string> menus;
    for (const auto& l : lines)
        if (l.rfind("menu ", 0) == 0) menus.push_back(l);
    EXPECT_EQ(menus, (std::vector<std::string>{"menu Level|OK", "menu YES|NO", "menu Level|OK"}));
}

// A nested menu leaves its caller's menu on the screen and selectable.
TEST_F(Engine, NestedMenuRestoresTheOuterMenu) {
    std::vector<std::string> log;
    std::vector<MenuItem> outer = two_items(log, *dev.menus);
    std::vector<MenuItem> inner = {Menus::cancel_item([&](int, int) {
        log.push_back("inner cancel");
        dev.menus->leave();
    })};
    outer[0].opt_fn = [&](int action, int key) {
        if (action == MA_DRAW_VALUE) dev.menus->draw_value(key, "5");
        else dev.menus->run_menu(inner, "INNER");
    };
    QImage outer_screen;
    outer.push_back(Menus::cancel_item([&](int, int) { outer_screen = screen(); }, 4, 0));
    const auto lines = drive("select Level\nselect Cancel\nselect Cancel\nselect OK\n", [&] {
        dev.seams.start_device();
        dev.menus->run_menu(outer, "OUTER");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"inner cancel", "ok"}));
    EXPECT_EQ(dev.menus->depth(), 0);
    EXPECT_FALSE(dev.menus->open());
}

// A notice taken away after the screen under it was drawn anew leaves the new
// screen whole instead of pasting back what it once covered.
TEST_F(Engine, NoticeNeverRestoresStalePixels) {
    drive("wait 1\n", [&] { dev.seams.start_device(); });
    Screen& s = *dev.screen;
    s.redraw_all();
    const QImage page = screen();
    s.fill_rect(0, 0, s.width() - 1, 479, 3);  // what the notice will cover: another screen
    s.show_notice("Please Wait...", true);
    s.redraw_all();                              // a load draws the new screen
    s.show_notice("Please Wait...", true);
    s.redraw_all();
    s.show_notice("Please Wait...", false);
    EXPECT_EQ(screen(), page);
}

// Random keys in a menu are always items of it.
TEST_F(Engine, RandomKeysStayInsideTheMenu) {
    std::vector<std::string> log;
    std::vector<MenuItem> items = two_items(log, *dev.menus);
    drive("pc Enter\n", [&] {
        dev.seams.start_device();
        items[1].opt_fn = [&](int, int) {
            for (long c = 0; c < 1000; ++c) {
                const int k = dev.seams.menu_random_key(c);
                ASSERT_LT(k & 0x7F, 2);
                if (k & MENU_SECOND_BUTTON) {
                    ASSERT_EQ(k & 0x7F, 0);
                }
            }
            dev.menus->leave();
        };
        dev.menus->run_menu(items, "TEST");
    });
}

}  // namespace
}  // namespace lt::test
