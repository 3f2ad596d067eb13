// Recorded speech for the stock sets, and the first-start user areas.
//
//   ltspeechgen speech SEEDDIR SET
//     Reads the stock set VOC\SET\ of SEEDDIR through the device's own
//     modules, synthesises one recording per record with the recorded flag,
//     and packs them into VOC\SET\RSP\catalog.txt + WAVS.MAP.
//
//   ltspeechgen preload SEEDDIR WORKDIR
//     Copies SEEDDIR's Maps.def and stock sets into
//     WORKDIR, lets a device run MapsPreload there, and copies the resulting
//     user areas (VOC\*.<digit>, VOC\IR, VOC\LT.INI and RSP\<digit>\) back into
//     SEEDDIR, so that the first start finds them ready. A map whose set is not
//     built is reported and its area left to start empty.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/device.h"
#include "dbase/vocab_files.h"
#include "host/headless_host.h"
#include "speechgen.h"
#include "vocab/user_areas.h"

namespace fs = std::filesystem;
using namespace lt;

namespace {

constexpr int kWordsPerMinute = 140;  // a little slower than the usual 175: clearer

int fail(const std::string& why) {
    std::cerr << "ltspeechgen: " << why << "\n";
    return 1;
}

int make_speech(const fs::path& seed, const std::string& set) {
    const auto started = std::chrono::steady_clock::now();
    if (!fs::is_directory(seed / "VOC" / set)) return fail("no stock set " + (seed / "VOC" / set).string());
    std::istringstream script;
    std::ostringstream out;
    HeadlessHost host(script, out);
    Device dev(host, seed);  // reads the set only; writes nothing through the device
    host.attach(&dev);
    if (!speechgen::load_set(dev, set)) return fail("the set " + set + " has no vocabulary files it can load");
    const speechgen::Collected c = speechgen::collect(dev);
    for (const std::string& s : c.skipped) std::cerr << "ltspeechgen: " << set << ": skipped " << s << "\n";

    speechgen::Synth synth;
    std::string error;
    if (!synth.open(kWordsPerMinute, error)) return fail(error);
    std::map<std::string, std::vector<uint8_t>> by_text;  // identical texts share one synthesis
    std::vector<speechgen::Packed> files;
    std::vector<int16_t> samples;
    for (const speechgen::Item& item : c.items) {
        auto it = by_text.find(item.text);
        if (it == by_text.end()) {
            if (!synth.speak(item.text, samples)) return fail(set + ": cannot synthesise \"" + item.text + "\"");
            std::vector<uint8_t> wav = speechgen::alaw_recording(samples, synth.rate());
            if (wav.empty()) return fail("cannot encode A-law");
            it = by_text.emplace(item.text, std::move(wav)).first;
        }
        files.push_back({item.name, it->second});
    }
    if (!speechgen::write_catalog(seed / "VOC" / set / "RSP", files, error)) return fail(set + ": " + error);
    size_t bytes = 0;
    for (const auto& f : files) bytes += f.bytes.size();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "ltspeechgen: " << set << ": " << files.size() << " recordings (" << by_text.size()
              << " texts, " << bytes / 1024 << " KB), " << c.skipped.size() << " skipped, " << secs << " s\n";
    return 0;
}

// VOC\*.<digit>, VOC\IR and VOC\LT.INI: the files of the user areas.
bool is_user_area_file(const std::string& name) {
    static const std::regex digit_file(R"(.*\.[1-6])", std::regex::icase);
    return std::regex_match(name, digit_file) || name == "IR" || name == "LT.INI";
}

int preload(const fs::path& seed, const fs::path& work) {
    std::error_code ec;
    if (!fs::exists(seed / "Maps.def")) return fail("no Maps.def in " + seed.string());
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    // What loading a map reads: Maps.def and the stock sets (not the user
    // areas or recordings of an older run).
    for (const auto& e : fs::directory_iterator(seed, ec)) {
        const std::string top = e.path().filename().string();
        if (top == "Maps.def") {
            fs::copy(e.path(), work / top, fs::copy_options::recursive, ec);
            if (ec) return fail("cannot copy " + e.path().string() + ": " + ec.message());
            continue;
        }
        if (top != "VOC") continue;
        fs::create_directories(work / "VOC", ec);
        for (const auto& v : fs::directory_iterator(e.path(), ec)) {
            if (v.is_directory()) fs::copy(v.path(), work / "VOC" / v.path().filename(), fs::copy_options::recursive, ec);
            if (ec) return fail("cannot copy " + v.path().string() + ": " + ec.message());
        }
    }

    std::set<int> loaded_areas;
    int expected = 0;
    {
        std::istringstream script;
        std::ostringstream out;
        HeadlessHost host(script, out);
        Device dev(host, work);
        host.attach(&dev);
        UserAreas& areas = *dev.areas;
        if (!areas.MapsLoad()) return fail("cannot read Maps.def");
        areas.start_device();
        for (const UserAreas::Map& m : areas.maps()) {
            if (m.preload_area == 0) continue;
            if (!fs::exists(work / "VOC" / m.set_name / "SETTINGS.1"))
                std::cerr << "ltspeechgen: preload: the set " << m.set_name << " is not built; user area "
                          << m.preload_area << " starts empty\n";
            else
                loaded_areas.insert(m.preload_area), ++expected;
        }
        const int n = areas.MapsPreload();
        if (n != expected)
            return fail("preload: " + std::to_string(n) + " maps loaded, " + std::to_string(expected) +
                        " expected\n" + out.str());
        // A set without a name of its own is called after its menu button
        // rather than "Area 2".
        for (const UserAreas::Map& m : areas.maps()) {
            const int a = m.preload_area;
            if (!loaded_areas.count(a) || !m.has_button) continue;
            if (areas.AreaGetName(a) == dev.files->default_area_name(a))
                areas.AreaSetName(a, m.button.substr(0, UserAreas::AREA_NAME_LEN).c_str());
        }
        if (!dev.files->DbSaveAll(true, false)) return fail("preload: cannot save the user areas");
        if (dev.failed_checks) {
            std::istringstream lines(out.str());
            for (std::string l; std::getline(lines, l);)
                if (l.rfind("check ", 0) == 0) std::cerr << "ltspeechgen: preload: " << l << "\n";
            return fail("preload: internal checks failed");
        }
        std::cout << "ltspeechgen: preload: " << n << " user areas loaded, starting in area "
                  << int(dev.globals.Area) << " (" << dev.files->area_name << ")\n";
    }

    // Replace the seed's user areas by the preloaded ones.
    for (const auto& e : fs::directory_iterator(seed / "VOC", ec))
        if (e.is_regular_file() && is_user_area_file(e.path().filename().string())) fs::remove(e.path(), ec);
    fs::remove_all(seed / "RSP", ec);
    for (const auto& e : fs::directory_iterator(work / "VOC", ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || !is_user_area_file(name)) continue;
        // Only the areas that were preloaded (and the shared files).
        const char last = name.back();
        if (last >= '1' && last <= '6' && name[name.size() - 2] == '.' && !loaded_areas.count(last - '0')) continue;
        fs::copy_file(e.path(), seed / "VOC" / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return fail("cannot copy " + name + ": " + ec.message());
    }
    for (int a : loaded_areas) {
        const fs::path from = work / "RSP" / std::to_string(a);
        fs::create_directories(seed / "RSP" / std::to_string(a), ec);
        if (fs::is_directory(from)) fs::copy(from, seed / "RSP" / std::to_string(a), fs::copy_options::recursive, ec);
        if (ec) return fail("cannot copy the recordings of area " + std::to_string(a) + ": " + ec.message());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "speech" && argc == 4) return make_speech(argv[2], argv[3]);
    if (cmd == "preload" && argc == 4) return preload(argv[2], argv[3]);
    std::cerr << "usage: ltspeechgen speech SEEDDIR SET\n"
                 "       ltspeechgen preload SEEDDIR WORKDIR\n";
    return 2;
}
