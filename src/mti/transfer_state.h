// The state of one load in progress (private to the transfer's sources).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbase/keys.h"
#include "dbase/vocab_files.h"
#include "menus/settings.h"
#include "mti/transfer.h"
#include "vocab/pages.h"

namespace lt {

// The file the last 'N' packet opened; its 'n' blocks gather here and it is
// written (or loaded) when the next 'N', 'a' or the end closes it.
struct Transfer::OpenFile {
    int type = -1;           // -1: no file open
    bool drop = false;       // refused: its blocks are read and left out
    std::string target;      // device path of the file written
    std::string data;
    int last_block = -1;
    bool keep_existing = false;  // an existing file of that name is kept
    // type 28
    std::string icon_name, description;
    // type 175 and 238: the contents of an imported activity or page
    bool contents = false;
    bool page = false;
    int number = -1;
    std::string page_name;
};

struct Transfer::LoadState {
    int former_area = 1;  // current before the load
    int chosen_area = 1;  // the user area of an Area load
    bool header_ok = false;
    int version = MTI_VERSION;
    bool erased = false;
    bool journaled = false;  // the change of the areas is recorded (backup made)
    bool area_entered = false;  // an 'a' packet made an area current
    bool changed = false;       // something was changed on the device
    std::string backup;
    std::vector<std::string> notes;

    OpenFile file;

    // A long record body gathered from 'x' blocks.
    std::vector<uint8_t> long_body = std::vector<uint8_t>(MTI_MAX_BODY);
    int long_len = 0;

    // Renumbering of imported pages and activities (old number -> new),
    // initialised to the identity.
    std::array<int16_t, MAX_PAGES> page_map{};
    std::array<int16_t, MAX_PAGES> act_map{};
    std::array<bool, MAX_PAGES> page_mapped{};
    std::array<bool, MAX_PAGES> act_mapped{};
    bool page_import = false, act_import = false;
    int pending_activity = -1;  // the activity the last type-170 packet created
    bool activity_refused = false;
    int activity_frames = 0, activity_listed = 0;
    char activity_icon[ICON_BUF] = {};
    char activity_name[LABEL_BUF] = {};

    // Records of formats before 350 whose references are converted before
    // the area changes and at the end: (database area, key).
    std::vector<std::pair<int, std::vector<uint8_t>>> older_records;

    // What was applied, for the text after a failure.
    struct AreaProgress {
        int area = 0;
        int records = 0, files = 0;
    };
    std::vector<AreaProgress> areas;
    int records = 0, files = 0, pages = 0, activities = 0;

    LoadState() {
        for (int i = 0; i < MAX_PAGES; ++i) page_map[static_cast<size_t>(i)] = act_map[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    }

    void count_record() {
        ++records;
        if (!areas.empty()) ++areas.back().records;
    }
    void count_file() {
        ++files;
        if (!areas.empty()) ++areas.back().files;
    }

    std::string applied_summary() const {
        std::string s = "Applied before the transfer stopped:";
        bool any = false;
        for (size_t i = 0; i < areas.size(); ++i) {
            const AreaProgress& a = areas[i];
            s += any ? "; " : " ";
            any = true;
            s += "user area " + std::to_string(a.area);
            if (i + 1 < areas.size()) s += " (complete)";
            else s += " (" + std::to_string(a.records) + " records, " + std::to_string(a.files) + " files)";
        }
        if (pages || activities) {
            s += any ? "; " : " ";
            any = true;
            s += std::to_string(pages) + " pages, " + std::to_string(activities) + " activities";
        }
        if (!any) s += " " + std::to_string(records) + " records, " + std::to_string(files) + " files";
        return s + ".";
    }
};

// What a save keeps from area to area. A user area that is not the live one
// is written from its files, read as switching to it would read them;
// `live` and `stored` are the settings such a switch would leave behind (an
// area without any file takes them over).
struct Transfer::WriteState {
    CSettings live;
    CSettings stored[3];
    KeyLayout keys;          // the keys of an area read from its file
    std::string text;        // a file's text as read
    std::string settings_text, keys_text;
    std::string area_files[4];  // Spell, Semacode, Page, Activity contents (without the first byte)
    char name[VocabFiles::AREA_NAME_LEN + 1] = {};
};

}  // namespace lt
