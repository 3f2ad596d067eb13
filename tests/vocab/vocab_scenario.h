// A headless device for scenario tests of the vocabulary model: the usage log
// and the icon-mode key layout are captured in the fixture, and the key
// functions of activities and pages run through the device's run_function
// (a small dispatcher over the same public calls stands in while the device
// has none).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/device.h"
#include "core/main_loop.h"
#include "support/headless_device.h"
#include "support/vocab_fixture.h"
#include "vocab/activities.h"
#include "vocab/pages.h"

namespace lt::test {

struct VocabScenario : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    std::vector<std::pair<std::string, std::string>> log;  // (kind, text)
    std::map<int, std::string> layout;                      // icon-mode key code -> contents

    VocabScenario() {
        dev.status.Beeps.Set(0);
        dev.status.SpeechOn.Set(0);
        dev.status.Locations.Set(0);  // icon-mode keys are looked up by their own code
        Seams& s = dev.seams;
        s.log_enabled = [] { return true; };
        s.log_output = [this](const std::string& t, const char* kind) { log.emplace_back(kind, t); };
        s.message_text_width = [](const std::string&) { return 0; };
        s.layout_key = [this](int code, int* icon, std::string* contents) {
            *icon = code;
            auto it = layout.find(code);
            if (it == layout.end()) return false;
            *contents = it->second;
            return true;
        };
        if (!s.run_function) s.run_function = [this](int n, int) { run_vocab_function(n); };
    }

    void run_vocab_function(int n) {
        Pages& p = *dev.pages;
        Activities& a = *dev.activities;
        const char* arg = dev.loop->sel.text;
        switch (n) {
            case 43: a.choose_activity(); break;
            case 44: a.more_items(); break;
            case 45: p.PageClearTemporary(); p.go_back(); break;
            case 57: dev.loop->delete_last_selection(); break;
            case 133: p.PageClearTemporary(); p.go_home(); break;
            case 139: a.set_activity(arg); break;
            case 140: p.set_page(arg); break;
            case 141: p.set_page_temporary(arg); break;
            case 149:
                p.PageClearTemporary();
                if (dev.status.SpCom == COMM_MODE || p.current_page() != TOOLBOX_PAGE) p.PageGo(TOOLBOX_PAGE, false);
                else p.go_back();
                break;
            default: break;
        }
    }

    void load(const std::string& vocab) { ASSERT_EQ(load_vocab(dev, vocab), ""); }
    std::vector<std::string> run(const std::string& script) { return hd.run(script); }
    const std::string& window() const { return dev.loop->window_text(); }
};

}  // namespace lt::test
