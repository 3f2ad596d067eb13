// The tutor database: for every word the vocabulary can speak, the ways
// (paths) to reach it. One 300,000-byte image with the chain-and-record layout
// of the database (chain_image.h); keys are upper-case words of at most 32
// bytes, the message of a word is its list of paths separated by 0xFF,
// shortest first, at most 5 paths and 8150 bytes. Records carry no icon name,
// label, flag or colour and keep a trailing space as it is.
//
// Path steps: icon (1 byte, code + 1, 1..127); page key (3 bytes: 0x80 | key
// code, page lo + 1, page hi + 1); activity key (4 bytes: 0xF0 + row, then three
// bytes each one above the activity's key fields). Paths hold no 0 or 0xFF.
//
// The same image holds, once built, the word-search index of the vocabulary
// listing; it is then saved as DASEARCH.X instead of TUTOR.X.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "dbase/chain_image.h"

namespace lt {

class Device;

constexpr size_t IT_MAX_MEM = 300000;
constexpr int IT_MAX_WORD = 32;
constexpr int IT_MAX_PATHS = 5;
constexpr uint8_t IT_PATH_SEPARATOR = 0xFF;
constexpr int IT_POLL_EVERY = 1000;  // merges between keyboard polls

class TutorDb {
public:
    explicit TutorDb(Device& dev, size_t limit = IT_MAX_MEM);

    // Set the image empty; with `allocate` (re)allocate it first (the
    // constructor already allocates).
    void ItInit(bool allocate = false);
    void ItFree();

    // As the database operations of the same kind: match flags; DB_OK /
    // DB_EXISTS / DB_NOROOM (it_mem_used + needed > 300,000); message length or
    // 0; 1 / 0. Length 0 or over 32: internal error, DB_BADARG.
    int ItFind(const uint8_t* word, int len);
    int ItAdd(const uint8_t* word, int len, const uint8_t* message, int mlen);
    int ItGet(const uint8_t* word, int len, unsigned char** msgBuf);
    int ItDelete(const uint8_t* word, int len);
    // True when a record of this size (with a new chain head) would fit.
    bool ItFits(const uint8_t* word, int len, const uint8_t* message, int mlen) const;

    // Merge one path into a word's list: no duplicates, shortest first (after
    // paths of equal length), at most 5 paths (a sixth pushes out the longest,
    // or is dropped when it would be last), 8150 bytes at most. Every 1000
    // merges the keyboard is polled; a key press sets `cancel`. A full image
    // sets `cancel` too. Once `cancel` is set, merges do nothing.
    // Returns 1 merged, 0 not merged (duplicate, not among the 5 best, list
    // full, cancelled), DB_BADARG for a bad word or path.
    int ItAddPath(const uint8_t* word, int len, const uint8_t* path, int plen);
    // Number of steps of a path.
    static int PathSteps(const uint8_t* path, int plen);

    // Read "TUTOR.<digit>" from `dir` (a device directory ending in a
    // backslash) into the empty image. A missing file leaves it empty; a file
    // that is damaged or too large leaves it empty and gives DB_BADARG /
    // DB_NOROOM. Clears the dirty flag and the index flag. DB_OK otherwise.
    int ItLoad(int digit, std::string_view dir = "VOC\\");
    // Write "VOC\TUTOR.<area>" (or "DASEARCH.<area>" when the image holds the
    // built index) for the current user area, atomically: 0xFF, then the image
    // without its terminator. Clears the dirty flag. DB_OK, or 0 when the
    // write failed.
    int ItSave();

    // Seam for the vocabulary listing: the building walk over pages, Semacode
    // sequences and activities that merges every spoken word's paths with
    // ItAddPath (and sets index_built on success). Unset, nothing is built and
    // Build returns 0.
    std::function<int(TutorDb&, bool for_index)> build_walk;
    // Clear the image and the cancel flag and run the building walk. Returns
    // the walk's result; a cancelled build leaves index_built off.
    int Build(bool for_index);

    // Set by every change of the vocabulary (areas 1, 2, 5, 6).
    void MarkIndexStale() { index_stale = true; }

    bool index_built = false;  // the image holds the built word-search index
    bool index_stale = true;   // the vocabulary changed since the index was built
    bool cancel = false;       // the current build was cancelled
    int max_paths = IT_MAX_PATHS;  // paths a word keeps (the word-search index keeps more)

    int it_mem_used() const { return static_cast<int>(img_.used()); }
    ChainImage& image() { return img_; }
    std::span<const uint8_t> AreaBytes() const;
    // Validated replacement of the image's contents (see Database::ReplaceAreaBytes).
    int ReplaceAreaBytes(std::span<const uint8_t> bytes);
    bool consistent(std::string* why = nullptr) const;
    const FindResult& found() const { return found_; }

private:
    bool usable();
    bool word_ok(int len);
    void touched();

    Device& dev_;
    ChainImage img_;
    FindResult found_;  // FoundMainITLink and friends
    uint32_t merges_ = 0;
};

}  // namespace lt
