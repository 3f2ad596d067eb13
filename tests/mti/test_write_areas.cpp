// Saving user areas that are not the current one: they are written from their
// files, and what the user sees and what ends up in the transfer and on disk
// is what making the area current and saving it from memory gives.
#include <gtest/gtest.h>

#include <map>

#include "mti/mti_fixture.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// A device over a program directory that may already hold files.
struct HomeDevice {
    TestHost host;
    std::unique_ptr<Device> dev;
    explicit HomeDevice(const fs::path& home, bool start = true) {
        dev = std::make_unique<Device>(host, home);
        host.on_pump = [this](bool) { dev->timers->tick(); };
        // The current user area from its files, as the device starts.
        if (start) dev->transfer->reload_current_area();
    }
    fs::path file(const std::string& device_path) const { return dev->paths.map(device_path); }
    // What the user was shown: message boxes and device boxes.
    std::vector<std::string> shown() const {
        std::vector<std::string> v = host.boxes;
        for (const std::string& o : host.outputs)
            if (o.rfind("box ", 0) == 0) v.push_back(o);
        return v;
    }
};

// Areas 1 to 3 with pages, sequences, key-layout keys and settings of their own, saved.
void build_home(const fs::path& home) {
    HomeDevice d(home, false);
    Device& dev = *d.dev;
    for (int a = 1; a <= 3; ++a) {
        ASSERT_TRUE(dev.transfer->switch_area_here(a));
        const std::string n = std::to_string(a);
        ASSERT_EQ(load_vocab(dev, "page 5 \"Food " + n + "\"\n  key 0 \"apple\" icon APPLE label \"Apple\" colour 3\n" +
                                      "page 6 \"Drinks\"\n  key 1 \"milk \" colour 27\n" +
                                      "sequence 12 34 \"hello " + n + "\" flag colour 12\n" +
                                      "layout 3 185 \"{58}\" label \"Clear\"\n"),
                  "");
        dev.status.Volume.Set(a + 2);
        dev.status.HomePage.Set(5);
        dev.status.CrntPage.Set(6);
        dev.stored[1].Volume.Set(a);
    }
    ASSERT_TRUE(dev.transfer->switch_area_here(1));
    ASSERT_TRUE(dev.files->DbSaveAll(true, false));
}

std::map<std::string, std::string> files_of(const fs::path& home, const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(home)) {
        const std::string rel = fs::relative(e.path(), home).string();
        if (e.is_regular_file() && rel.rfind(prefix, 0) == 0) out[rel] = slurp(e.path());
    }
    return out;
}

void replace_in(const fs::path& p, const std::string& from, const std::string& to) {
    std::string s = slurp(p);
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
    spit(p, s);
}

// The same change left unsaved in the current area of either device (and
// the toolbox page, which is not kept in the area files).
void change_unsaved(Device& dev) {
    ASSERT_EQ(load_vocab(dev, "toolbox \"Tools\"\n  key 0 \"tool\"\n"), "");
    dev.status.Volume.Set(9);
    const uint8_t key[2] = {20, 21};
    ASSERT_EQ(dev.db->DbAdd(DB_AREA_SEMACODE, key, 2, reinterpret_cast<const uint8_t*>("unsaved"), 7, nullptr,
                            nullptr, 0, 0),
              DB_OK);
}

std::string save_area(Device& dev, int area) {
    MtiSaveRequest one;
    one.whole_device = false;
    one.area = area;
    MtiMemoryTransport t;
    EXPECT_TRUE(dev.transfer->save(t, one).ok());
    return t.data;
}

struct Damage {
    const char* what;
    std::function<void(HomeDevice&)> apply;
    bool unused = false;  // the area has no file at all
};

TEST(MtiWriteAreas, AnotherAreaIsWrittenAsEnteringItWouldWriteIt) {
    const Damage cases[] = {
        {"sound files", [](HomeDevice&) {}},
        {"settings not in the form a save writes",
         [](HomeDevice& d) { replace_in(d.file("VOC\\SETTINGS.2"), "[Settings1]\r\n", "[Settings1]\r\nOld=1\r\n"); }},
        {"a stored set missing",
         [](HomeDevice& d) {
             const fs::path p = d.file("VOC\\SETTINGS.2");
             const std::string s = slurp(p);
             spit(p, s.substr(0, s.find("[Settings3]")));
         }},
        {"no live settings",
         [](HomeDevice& d) { replace_in(d.file("VOC\\SETTINGS.2"), "[Settings]\r\n", "[Other]\r\n"); }},
        {"a key's section missing",
         [](HomeDevice& d) { replace_in(d.file("VOC\\KEYS.2"), "[Row5,Col8]", "[Row9,Col9]"); }},
        {"a damaged Semacode file",
         [](HomeDevice& d) {
             const fs::path p = d.file("VOC\\SEMACODE.2");
             std::string s = slurp(p);
             s[1] = '\x81';
             spit(p, s);
         }},
        {"the home page gone", [](HomeDevice& d) { replace_in(d.file("VOC\\SETTINGS.2"), "HomePage=5", "HomePage=77"); }},
        {"the current page gone",
         [](HomeDevice& d) { replace_in(d.file("VOC\\SETTINGS.2"), "CrntPage=6", "CrntPage=88"); }},
        {"no settings file", [](HomeDevice& d) { fs::remove(d.file("VOC\\SETTINGS.2")); }},
        {"no file at all",
         [](HomeDevice& d) {
             for (const char* f : {"SETTINGS", "SEMACODE", "SPELL", "PAGE", "ACT", "KEYS", "AREA", "TUTOR", "DASEARCH"}) {
                 std::error_code ec;
                 fs::remove(d.file(std::string("VOC\\") + f + ".2"), ec);
             }
         },
         true},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home_a, home_b;
        build_home(home_a.path);
        {
            HomeDevice d(home_a.path, false);
            c.apply(d);
        }
        fs::copy(home_a.path, home_b.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);

        // Area 2 saved while area 1 stays current ...
        HomeDevice a(home_a.path);
        change_unsaved(*a.dev);
        a.host.boxes.clear();
        a.host.outputs.clear();
        const std::string written = save_area(*a.dev, 2);
        EXPECT_EQ(a.dev->globals.Area, 1);
        EXPECT_EQ(a.dev->status.Volume, 9);
        const uint8_t key[2] = {20, 21};
        EXPECT_EQ(a.dev->db->DbFind(DB_AREA_SEMACODE, key, 2) & DB_MATCH_EXACT, DB_MATCH_EXACT);

        // ... as when the user enters area 2 and saves it from there.
        HomeDevice b(home_b.path);
        change_unsaved(*b.dev);
        b.host.boxes.clear();
        b.host.outputs.clear();
        ASSERT_TRUE(b.dev->transfer->switch_area_here(2));
        EXPECT_EQ(written, save_area(*b.dev, 2));
        EXPECT_EQ(a.shown(), b.shown());
        EXPECT_TRUE(a.host.checks.empty()) << a.host.checks.front();
        // Files moved aside or rewritten once the area is left are the same
        // too; only an unused area is no longer created by a save.
        ASSERT_TRUE(b.dev->transfer->switch_area_here(1));
        auto area2 = [](const fs::path& home) {
            std::map<std::string, std::string> all = files_of(home, "VOC"), out;
            for (auto& [name, bytes] : all)
                if (name.find(".2") != std::string::npos) out[name] = bytes;
            return out;
        };
        if (c.unused) EXPECT_TRUE(area2(home_a.path).empty());
        else EXPECT_EQ(area2(home_a.path), area2(home_b.path));
    }
}

// A whole-device save from a home with unsaved changes and unused areas
// writes nothing into the home and leaves the device as it was.
TEST(MtiWriteAreas, AWholeDeviceSaveLeavesTheHomeAndTheDeviceAlone) {
    TempHome home;
    build_home(home.path);
    HomeDevice d(home.path);
    Device& dev = *d.dev;
    ASSERT_TRUE(dev.transfer->switch_area_here(2));
    change_unsaved(dev);
    const int page = dev.status.CrntPage;
    const std::map<std::string, std::string> before = files_of(home.path, "");

    MtiMemoryTransport t;
    ASSERT_TRUE(dev.transfer->save(t, MtiSaveRequest{}).ok());
    EXPECT_EQ(files_of(home.path, ""), before);
    EXPECT_EQ(dev.globals.Area, 2);
    EXPECT_EQ(dev.status.Volume, 9);
    EXPECT_EQ(dev.status.CrntPage, page);
    EXPECT_TRUE(dev.db->dirty.semacode);
    EXPECT_STREQ(dev.pages->page_name(5), "Food 2");

    // What was written holds every area as it is: the unsaved change, the
    // saved areas, and areas 4 to 6 empty under the settings of the area before.
    TempHome other;
    HomeDevice e(other.path);
    MtiMemoryTransport in(t.data);
    ASSERT_EQ(e.dev->transfer->load(in, MtiLoadMode::Full).code, END_OF_TX);
    ASSERT_TRUE(e.dev->transfer->switch_area_here(2));
    EXPECT_EQ(e.dev->status.Volume, 9);
    const uint8_t key[2] = {20, 21};
    EXPECT_EQ(e.dev->db->DbFind(DB_AREA_SEMACODE, key, 2) & DB_MATCH_EXACT, DB_MATCH_EXACT);
    for (int area : {1, 3}) {
        ASSERT_TRUE(e.dev->transfer->switch_area_here(area));
        EXPECT_EQ(e.dev->status.Volume, area + 2) << area;
        EXPECT_STREQ(e.dev->pages->page_name(5), ("Food " + std::to_string(area)).c_str());
    }
    ASSERT_TRUE(e.dev->transfer->switch_area_here(5));
    EXPECT_EQ(e.dev->status.Volume, 5);
    EXPECT_EQ(e.dev->db->DbAreaSize(DB_AREA_SEMACODE), static_cast<int>(MAIN_LINK_SIZE));
}

}  // namespace
}  // namespace lt::test
