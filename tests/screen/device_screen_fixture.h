// A device over a temporary program directory with a GUI application for the
// fonts (offscreen platform), for pixel tests of the device screen.
#pragma once

#include <QGuiApplication>

#include <gtest/gtest.h>

#include "screen/palette.h"
#include "screen/screen.h"
#include "support/files_fixture.h"

namespace lt::test {

// One QGuiApplication for the whole test program.
inline void ensure_gui() {
    static int argc = 1;
    static char name[] = "screen-tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

struct ScreenTest : ::testing::Test {
    ScreenTest() { ensure_gui(); }
    DeviceOnDisk d;
    Device& dev() { return *d.dev; }
    Screen& screen() { return *d.dev->screen; }
    QRgb rgb(int x, int y) { return screen().snapshot().pixel(x, y) & 0xFFFFFFu; }
    static QRgb pal(int index) { return palette_rgb(index) & 0xFFFFFFu; }
    void set_wide(bool on) { dev().globals.WideScreen.value = on ? 1 : 0; }
};

}  // namespace lt::test
