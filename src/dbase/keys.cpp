/*
 * Implements copying, indexed access and reset for a key's eight properties, plus the layout's
 * sizing, reset and text save and load. file_text and read_text both walk rows then columns with
 * the same "[RowN,ColM]" header and the same CKey::at order, so saved text reads back into the
 * same positions. read_text also rebuilds the code-to-position map from each key's Icon value.
 */
#include "dbase/keys.h"

#include <cstdio>
#include <cstring>

namespace lt {

CKey& CKey::operator=(const CKey& o) {
    // Self-assignment returns early, leaving the buffers untouched.
    if (this == &o) return *this;
    Icon.value = o.Icon.value;
    Color.value = o.Color.value;
    Transparent.value = o.Transparent.value;
    Hidden.value = o.Hidden.value;
    std::memcpy(Label.value, o.Label.value, sizeof Label.value);
    std::memcpy(IconFile.value, o.IconFile.value, sizeof IconFile.value);
    std::memcpy(IconName.value, o.IconName.value, sizeof IconName.value);
    std::memcpy(Contents.value, o.Contents.value, sizeof Contents.value);
    return *this;
}

CSetting* CKey::at(int i) {
    // Index order here is the file order used by both file_text and read_text; an index outside
    // 0..kCount-1 gives nullptr.
    CSetting* list[kCount] = {&Icon, &Color, &Transparent, &Hidden, &Label, &IconFile, &IconName, &Contents};
    return i >= 0 && i < kCount ? list[i] : nullptr;
}

const CSetting* CKey::at(int i) const { return const_cast<CKey*>(this)->at(i); }

void CKey::Reset() {
    // Safe to dereference because every index 0..kCount-1 maps to a member.
    for (int i = 0; i < kCount; ++i) at(i)->Reset();
}

void KeyLayout::set_size(int rows, int cols) {
    // Clamps each value separately; for example set_size(0, 12) gives 1 row and 8 columns.
    rows_ = rows < 1 ? 1 : rows > kMaxRows ? kMaxRows : rows;
    cols_ = cols < 1 ? 1 : cols > kMaxCols ? kMaxCols : cols;
}

void KeyLayout::reset() {
    for (auto& row : keys_)
        for (CKey& k : row) k.Reset();
    // Filling byte by byte works because map_ holds uint8_t entries.
    std::memset(map_, kNoPosition, sizeof map_);
}

std::string KeyLayout::file_text() const {
    std::string out;
    // About 160 bytes per key; a full 5 x 8 layout reserves 6400.
    out.reserve(static_cast<size_t>(rows_ * cols_) * 160);
    char header[32];
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) {
            std::snprintf(header, sizeof header, "[Row%d,Col%d]\r\n", r + 1, c + 1);
            out += header;
            for (int i = 0; i < CKey::kCount; ++i) keys_[r][c].at(i)->Write(out);
        }
    return out;
}

bool KeyLayout::read_text(SettingsReader& text) {
    reset();
    bool complete = true;
    char header[32];
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) {
            std::snprintf(header, sizeof header, "[Row%d,Col%d]", r + 1, c + 1);
            // Rewinding for each key lets sections appear in any order in the file.
            text.seek(0);
            if (!text.find_line(header, kLineMax)) {
                // A damaged file keeps what can be read; this key stays at its defaults.
                complete = false;
                continue;
            }
            const size_t start = text.tell();
            CKey& k = keys_[r][c];
            for (int i = 0; i < CKey::kCount; ++i) {
                // Every property's Read starts just after the header, whatever the previous Read
                // consumed.
                text.seek(start);
                k.at(i)->Read(text);
            }
            // Position packs row and column as r * 16 + c, so row 2, column 3 (from 0) gives 35.
            // An Icon of 255 (none) fails the range check, and with duplicate codes the later key
            // in row order wins.
            if (k.Icon.value >= 0 && k.Icon.value < kCodes) map_[k.Icon.value] = static_cast<uint8_t>(r * 16 + c);
        }
    return complete;
}

}  // namespace lt
