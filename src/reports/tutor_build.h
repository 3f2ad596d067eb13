// Building the tutor data and the word-search index: a walk over the Semacode
// sequences, the dynamic activity links, the activities and the pages of the
// current user area that merges, for every key that speaks text, the path that
// reaches it (TutorDb::ItAddPath). Links to activities and pages are followed
// with the path extended. Also the word rules shared with the look-up and
// Write with Icons, and the decoding of stored paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lt {

class Device;
class TutorDb;

// Paths a word keeps in the word-search index: one more than a look-up shows,
// so that "more than 40" can be told.
constexpr int LOOKUP_MAX_LOCATIONS = 40;
constexpr int IT_INDEX_MAX_PATHS = LOOKUP_MAX_LOCATIONS + 1;
constexpr int IT_MAX_PATH_STEPS = 6;  // a path is extended only while it has at most 5 steps
constexpr uint8_t WORD_CUT_MARK = 133;  // the ellipsis placed after 31 characters

// One step of a path.
struct PathStep {
    enum Kind { Icon, PageKey, ActivityKey } kind = Icon;
    int icon = 0;              // Icon: the icon code
    int page = 0, code = 0;    // PageKey: page number and key code
    int activity = 0, frame = 0, key = 0;  // ActivityKey
    bool operator==(const PathStep&) const = default;
};
using Path = std::vector<PathStep>;

// Encoding of steps (false when the step cannot be written: an icon code
// above 126, a page key code of 0x70 or more, an activity frame above 14,
// numbers out of range).
bool encode_step(const PathStep& s, std::vector<uint8_t>& out);
// Decoding; a malformed tail (a step cut short) ends the path.
Path decode_path(const uint8_t* p, int n);
std::vector<Path> decode_path_list(const uint8_t* p, int n);

// What a message says, for the tutor: its word (upper case, from the first
// letter or digit, at most 31 characters, then the cut mark, trailing
// characters that are not letters or digits removed) and the activity or page
// it links to by name (functions 139, 140, 141).
struct SpokenText {
    std::string word;  // Windows-1252; empty when the message says nothing
    enum Link { None, Activity, Page } link = None;
    std::string link_name;
};
SpokenText spoken_text(const uint8_t* msg, int len);
// The same word rules applied to typed text (look-up, Write with Icons).
std::string word_key(std::string_view text);
bool is_word_char(uint8_t c);

// The building walk (what TutorDb::build_walk runs). Returns the number of
// paths merged.
int tutor_build_walk(Device& dev, TutorDb& it, bool for_index);
// Fill dev.tutor->build_walk.
void install_tutor_builder(Device& dev);
// Build the word-search index when it is missing or stale; true when it is
// there afterwards.
bool ensure_word_index(Device& dev);

// The locations of a word (typed text) in the word-search index, shortest
// first. `more` is set when there are more than LOOKUP_MAX_LOCATIONS (the
// list then holds the first 40).
struct LookupResult {
    std::string word;  // the key looked up
    std::vector<Path> paths;
    bool more = false;
    bool index_ok = true;  // false: the index could not be built
};
LookupResult lookup_word(Device& dev, std::string_view text);

}  // namespace lt
