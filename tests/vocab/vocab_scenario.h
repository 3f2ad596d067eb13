// A headless device for scenario tests of the vocabulary model: the usage log
// is captured and the icon-mode key layout comes from the fixture's map; key
// functions run through the device's own run_function.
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
    }

    void load(const std::string& vocab) { ASSERT_EQ(load_vocab(dev, vocab), ""); }
    std::vector<std::string> run(const std::string& script) { return hd.run(script); }
    const std::string& window() const { return dev.loop->window_text(); }
};

}  // namespace lt::test
