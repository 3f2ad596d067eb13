// The neutral model of a report: a flow of text and pictures, written by the
// report generators and read by the savers (plain text, rich text, PDF) and by
// the host's rich-text view. Text is Windows-1252; "\r\n" or "\n" breaks a
// line. A picture is a drawn key with a short description for the textized
// form and the key-detail pop-up.
#pragma once

#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

namespace lt {

struct DocPicture {
    QImage image;
    std::string alt;     // the textized description, "[key: ...]"
    std::string detail;  // the key-detail text, empty when there is none
    int icon = -1;       // the core icon it shows (Core Key Assignments), else -1
};

struct DocRun {
    std::string text;  // when picture < 0
    int picture = -1;  // index into Document::pictures
};

// One item of the play list: a recorded message the report mentions.
struct PlayItem {
    std::string file;  // device path of the recording ("RSP\1\M09.WAV")
    std::string text;  // what it says
    std::vector<uint8_t> codes;  // the recording's speech codes
    char type = 'M';             // and its speech type letter
};

struct Document {
    std::string title;
    bool read_only = false;
    std::vector<DocRun> runs;
    std::vector<DocPicture> pictures;
    std::vector<PlayItem> play_list;  // at most PLAY_LIST_MAX
    size_t body_start = 0;            // runs before it are the instructions (Write with Icons)

    static constexpr size_t PLAY_LIST_MAX = 100;

    void text(std::string_view s) {
        if (!runs.empty() && runs.back().picture < 0) runs.back().text += s;
        else runs.push_back(DocRun{std::string(s), -1});
    }
    void picture(QImage img, std::string alt, std::string detail = {}, int icon = -1) {
        pictures.push_back(DocPicture{std::move(img), std::move(alt), std::move(detail), icon});
        runs.push_back(DocRun{{}, int(pictures.size()) - 1});
    }
    void play(std::string file, std::string what, std::vector<uint8_t> codes = {}, char type = 'M') {
        if (play_list.size() < PLAY_LIST_MAX)
            play_list.push_back(PlayItem{std::move(file), std::move(what), std::move(codes), type});
    }
    bool empty() const { return runs.empty(); }
};

}  // namespace lt
