// Write with Icons: typed text paired with the icon sequences that say it.
// Each time a word is ended (space, punctuation, Tab, Enter) the word, or with
// phrase handling the longest stored phrase of up to 5 words ending in it, is
// looked up in the word-search index; when a sequence says it, the word (and
// the words of the phrase already written) are replaced by the key pictures
// of the sequence and the text. The engine works on positions of the text
// before the caret, where a picture counts as one position, so the host's
// rich-text view and the batch command share it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/document.h"
#include "reports/tutor_build.h"

namespace lt {

class Device;

struct WwiSettings {
    bool instructions = true;      // ShowInstructions
    bool key_background = false;   // ShowKeyBGinWwI
    bool icons_only = false;       // ShowIconsOnlyinWwI
    bool core_only = false;        // ShowCoreOnlyinWwI
    bool sequence_choices = false; // ShowSequenceChoices
    bool phrases = true;           // ShowPhrasesinWwI
    bool one_size = true;          // DrawAllIconsOneSizeinWwI
    int size_index = 5;            // IconDisplaySize, 0..10
    bool show_setup = true;        // WWISetUpDialog
};

constexpr int WWI_SIZES = 11;
constexpr int WWI_PHRASE_WORDS = 5;
constexpr int WWI_LOOK_BACK = 25;  // characters before the caret (or the F6 mark) looked at

// The scale factor of a size index (1 with "Draw icons actual size").
double wwi_factor(int index);
// The size text of an index: inches on a US English keyboard, else millimetres;
// with or without key background.
const char* wwi_size_text(int index, bool key_background, bool us_keyboard);

// The instruction paragraphs for the top of the page.
void wwi_instructions(Device& dev, const WwiSettings& s, Document& doc);

// What to write in place of the typed word(s).
struct WwiWrite {
    bool wrote = false;
    int replace = 0;  // positions before the caret to remove first
    Document material;  // pictures and text to insert (ends with the typed character)
};

class WriteWithIcons {
public:
    WriteWithIcons(Device& dev, WwiSettings s) : dev_(dev), s_(s) {}

    static bool ends_word(char c);
    static bool closes_phrase(char c);

    // A word-ending character `typed` was entered; `before` is the text before
    // the caret (back to the writing start; a picture is any one byte below
    // 0x20 other than Tab, CR and LF). Returns what to write; wrote = false:
    // insert the character as typed.
    WwiWrite word_ended(std::string_view before, char typed);
    // F6 / F7 / Esc: mark the start or end of a forced phrase at a position
    // counted from the writing start; clear both.
    void mark_start(int pos) { forced_start_ = pos, forced_end_ = -1; }
    void mark_end(int pos) { forced_end_ = pos; }
    void clear_marks() { forced_start_ = forced_end_ = -1; }
    int forced_start() const { return forced_start_; }
    int forced_end() const { return forced_end_; }
    // Forget the current phrase (the caret moved elsewhere).
    void reset_phrase() { entries_.clear(); }

    // The Icon Sequence Selection: pick one of several paths for a word
    // (index, or -1 to use the first). Unset: the first.
    std::function<int(const std::string& word, const std::vector<Path>& paths)> choose;
    // The Choices list: a word ended by Tab may be completed to a word or
    // phrase of the vocabulary; returns the completed text, or empty to keep
    // the word as typed ("No Key"). Unset: no completion.
    std::function<std::string(const std::string& typed)> complete;
    void set_sequence_choices(bool on) { s_.sequence_choices = on; }

    const WwiSettings& settings() const { return s_; }
    // The paths usable for a word (core-only drops those with activity keys).
    std::vector<Path> usable_paths(const std::string& word_text, bool* index_ok = nullptr);

private:
    struct Entry {
        std::string text;  // the word or phrase as typed
        int words = 1;
        int span = 0;      // positions it takes now, its separator included
    };
    void write_material(const std::string& text, const Path& p, char typed, Document& out);

    Device& dev_;
    WwiSettings s_;
    std::vector<Entry> entries_;
    int forced_start_ = -1, forced_end_ = -1;
};

// The text of a completion: what was typed, then the rest of the index word
// (upper case) in the case of the typed text.
std::string completion_text(const std::string& typed, const std::string& index_word);

// A view whose caret is at the end of `doc`: the text from the writing start
// (doc.body_start) to the caret as word_ended takes it (a picture is 0x01),
// and an answer taken in (the replaced positions go, then the material or,
// when nothing was written, the typed character).
std::string wwi_text_before(const Document& doc);
void wwi_apply(Document& doc, const WwiWrite& w, char typed);
// Backspace at the end of `doc`: the last position of the body goes.
void wwi_backspace(Document& doc);

// The whole typing flow over a text (the batch command): the instructions
// when set, then every character typed in turn.
Document write_with_icons_text(Device& dev, const WwiSettings& s, std::string_view text);

}  // namespace lt
