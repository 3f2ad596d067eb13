// A headless device for scenario tests of the vocabulary model: the usage log
// is captured and the icon-mode key layout comes from the fixture's map; key
// functions run through the device's own run_function.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datalog/datalog.h"
#include "menus/settings_files.h"
#include "core/device.h"
#include "core/main_loop.h"
#include "support/headless_device.h"
#include "support/vocab_fixture.h"
#include "vocab/activities.h"
#include "vocab/pages.h"
#include "dbase/keys.h"
#include "vocab/sequence.h"

namespace lt::test {

struct VocabScenario : ::testing::Test {
    HeadlessDevice hd;
    Device& dev = *hd.dev;
    // (kind, text) of every output the usage log holds (its page-change
    // control entries left out), read back from the device's log.
    std::vector<std::pair<std::string, std::string>> logged() const {
        std::vector<std::pair<std::string, std::string>> v;
        for (const LogLine& l : DataLog::parse(dev.log->body()))
            if (l.kind != "CTL") v.emplace_back(l.kind, l.text);
        return v;
    }
    std::map<int, std::string> layout;                      // icon-mode key code -> contents

    VocabScenario() {
        // Logging on from the start: the globals file the start reads says so.
        dev.globals.DataLogging.Set(1);
        dev.settings->save_globals(true);
        dev.status.Beeps.Set(0);
        dev.status.SpeechOn.Set(0);
        dev.status.Locations.Set(0);  // icon-mode keys are looked up by their own code
        Seams& s = dev.seams;
        s.message_text_width = [](const std::string&) { return 0; };
        s.layout_key = [this](int code, int* icon, std::string* contents) {
            *icon = code;
            auto it = layout.find(code);
            if (it == layout.end()) return false;
            *contents = it->second;
            return true;
        };
    }

    // A key of the icon-mode layout with contents of its own: in the map the
    // main loop reads, and in the device's key layout the sequence reads.
    void set_layout_key(int code, const std::string& contents) {
        layout[code] = contents;
        if (CKey* k = key_at_position(dev, code))
            k->Contents.Set(reinterpret_cast<const unsigned char*>(contents.c_str()));
    }

    void load(const std::string& vocab) { ASSERT_EQ(load_vocab(dev, vocab), ""); }
    std::vector<std::string> run(const std::string& script) { return hd.run(script); }
    const std::string& window() const { return dev.loop->window_text(); }
};

}  // namespace lt::test
