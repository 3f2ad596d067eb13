// A headless device over a copy of the generated program directory (fonts,
// key strips, toolbox, first-start vocabularies), for the device menus.
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "menus/menu.h"
#include "support/headless_device.h"

namespace lt::test {

namespace fs = std::filesystem;

struct MenuDevice : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;

    MenuDevice() {
        const fs::path seed = LT_HOME_SEED;
        for (const char* dir : {"SYSTEM", "VOC", "ICONS"})
            if (fs::exists(seed / dir)) fs::copy(seed / dir, hd.home / dir, fs::copy_options::recursive);
        if (fs::exists(seed / "Maps.def")) fs::copy(seed / "Maps.def", hd.home / "Maps.def");
        dev.status.Beeps.Set(0);
    }

    // Feeds a script while f runs on the device thread (f reads its keys from
    // the script); returns the lines printed meanwhile. The end of the script
    // shuts the device down, which ends f.
    std::vector<std::string> drive(const std::string& script, const std::function<void()>& f) {
        const size_t from = hd.out.str().size();
        hd.script.str(script);
        hd.script.clear();
        if (dev.quit) {
            dev.quit = 0;
            hd.host.restart();
        }
        try {
            f();
        } catch (const DeviceShutdown&) {
        }
        std::vector<std::string> lines;
        std::istringstream in(hd.out.str().substr(from));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // The device main loop over a script (start-up, toolbox, then the lines).
    std::vector<std::string> run(const std::string& script) { return hd.run(script); }

    QImage screen() {
        QImage img;
        dev.seams.with_screen([&](const QImage& i) { img = i.copy(); });
        return img;
    }

    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    static bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

}  // namespace lt::test
