#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include "core/device.h"
#include "core/keys.h"
#include "core/main_loop.h"
#include "host/qt_host.h"

using namespace lt;

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "test_qt_host";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

struct AppFirst {
    AppFirst() { app(); }
};

struct QtHostTest : ::testing::Test, AppFirst {
    QtHost host;
    std::filesystem::path home = std::filesystem::temp_directory_path() / "lt-qt-host-test";
    Device dev{host, home};
    void SetUp() override { host.attach(&dev); }

    std::vector<InputEvent> drain() {
        std::vector<InputEvent> out;
        InputEvent e;
        while (dev.input.pop(e)) out.push_back(e);
        return out;
    }
    static std::string describe(const std::vector<InputEvent>& events) {
        std::string s;
        for (const auto& e : events) {
            switch (e.kind) {
                case InputEvent::Kind::Touch:
                    s += "touch " + std::to_string(e.x) + "," + std::to_string(e.y) + (e.pressed ? " down; " : " up; ");
                    break;
                case InputEvent::Kind::PcKey: s += "pc " + std::to_string(e.code) + "; "; break;
                case InputEvent::Kind::PostKey: s += "key " + std::to_string(e.code) + "; "; break;
                case InputEvent::Kind::Command: s += "cmd " + std::to_string(e.code) + "; "; break;
                case InputEvent::Kind::Quit: s += "quit; "; break;
            }
        }
        return s;
    }
};

}  // namespace

TEST_F(QtHostTest, WindowIsTheDeviceScreenSize) {
    EXPECT_EQ(host.window()->size(), QSize(640, 480));
}

TEST_F(QtHostTest, LeftButtonBecomesTouchPressAndRelease) {
    QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, QPoint(123, 234));
    EXPECT_EQ(describe(drain()), "touch 123,234 down; touch 123,234 up; ");
    QTest::mouseClick(host.window(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(drain().empty());
}

TEST_F(QtHostTest, KeyboardTableGivesPcKeysAndDeviceButtons) {
    struct Case {
        Qt::Key key;
        const char* want;
    } cases[] = {
        {Qt::Key_Backspace, "pc 8; "},
        {Qt::Key_Return, "pc 13; "},
        {Qt::Key_Escape, "pc 27; "},
        {Qt::Key_Left, "pc 19200; "},
        {Qt::Key_Up, "pc 18432; "},
        {Qt::Key_Right, "pc 19712; "},
        {Qt::Key_Down, "pc 20480; "},
        {Qt::Key_F1, "pc 15104; "},
        {Qt::Key_F7, "key 210; key 32978; "},
        {Qt::Key_F8, "pc 16896; key 209; key 32977; "},
        {Qt::Key_F9, "key 208; key 32976; "},
        {Qt::Key_F11, "pc 17664; "},
        {Qt::Key_F12, "pc 17920; "},
    };
    for (const Case& c : cases) {
        QTest::keyClick(host.window(), c.key);
        EXPECT_EQ(describe(drain()), c.want) << c.key;
    }
    QTest::keyClick(host.window(), 'a');
    EXPECT_EQ(describe(drain()), "pc 97; ");
    QKeyEvent e_acute(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("é"));
    QApplication::sendEvent(host.window(), &e_acute);
    EXPECT_EQ(describe(drain()), "pc 233; ");  // Windows-1252
}

TEST_F(QtHostTest, ShiftCtrlOneAndTwoDriveTheSwitchLines) {
    QTest::keyPress(host.window(), Qt::Key_Shift);
    EXPECT_EQ(dev.SwitchState.load(), 0x02u);
    QTest::keyRelease(host.window(), Qt::Key_Shift);
    EXPECT_EQ(dev.SwitchState.load(), 0u);
    QTest::keyPress(host.window(), Qt::Key_1);
    QTest::keyPress(host.window(), Qt::Key_2);
    EXPECT_EQ(dev.SwitchState.load(), 0x18u);
    EXPECT_TRUE(drain().empty());  // "1" and "2" are switches, not characters
    QTest::keyRelease(host.window(), Qt::Key_1);
    EXPECT_EQ(dev.SwitchState.load(), 0x08u);
    QTest::keyRelease(host.window(), Qt::Key_2);
    QTest::keyPress(host.window(), Qt::Key_Control);
    EXPECT_EQ(dev.SwitchState.load(), 0x10u);
    QTest::keyRelease(host.window(), Qt::Key_Control);
    EXPECT_EQ(dev.SwitchState.load(), 0u);
}

TEST_F(QtHostTest, ClosingTheWindowEndsTheMainLoopThroughTheShutdown) {
    int saves = 0;
    dev.seams.save_all = [&] { ++saves; };
    QTimer::singleShot(50, [&] { host.window()->close(); });
    dev.loop->device_main_loop();  // blocks in the Qt pump until the close arrives
    EXPECT_EQ(dev.quit, 1);
    EXPECT_EQ(saves, 1);
}

TEST_F(QtHostTest, AClickReachesTheDeviceLoop) {
    dev.status.SpCom.Set(1);  // page mode: the click maps to a page key
    std::vector<int> asked;
    dev.seams.page_message = [&](int code, unsigned char**, int*) {
        asked.push_back(code);
        return 0;
    };
    QTimer::singleShot(30, [&] { QTest::mouseClick(host.window(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 150)); });
    QTimer::singleShot(200, [&] { host.window()->close(); });
    dev.loop->device_main_loop();
    EXPECT_EQ(asked, std::vector<int>{1});
}
