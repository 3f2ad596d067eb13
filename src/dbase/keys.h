// The key properties of a user area's key layout (the keys file KEYS.<digit>):
// one CKey per key position, eight properties each, and the map from key code
// to layout position.
#pragma once

#include <cstdint>
#include <string>

#include "menus/settings.h"

namespace lt {

class CKey {
public:
    // Which key code (keyboard position) this key answers to; 255 = none.
    class CIcon final : public CIntSetting {
    public:
        const char* Name() const override { return "Icon"; }
        int Min() const override { return 0; }
        int Max() const override { return 255; }
        int Default() const override { return 255; }
    } Icon;
    class CColor final : public CIntSetting {
    public:
        const char* Name() const override { return "Color"; }
        int Min() const override { return 0; }
        int Max() const override { return 0xFFFFFF; }
        int Default() const override { return 0; }
    } Color;
    class CTransparent final : public CIntSetting {
    public:
        const char* Name() const override { return "Transparent"; }
        int Min() const override { return 0; }
        int Max() const override { return 1; }
        int Default() const override { return 0; }
    } Transparent;
    class CHidden final : public CIntSetting {
    public:
        const char* Name() const override { return "Hidden"; }
        int Min() const override { return 0; }
        int Max() const override { return 1; }
        int Default() const override { return 0; }
    } Hidden;
    class CLabel final : public CStringSetting {
    public:
        const char* Name() const override { return "Label"; }
        int MaxLen() const override { return 32; }
        const char* Default() const override { return ""; }
    } Label;
    class CIconFile final : public CStringSetting {
    public:
        const char* Name() const override { return "IconFile"; }
        int MaxLen() const override { return 8; }
        const char* Default() const override { return ""; }
    } IconFile;
    class CIconName final : public CStringSetting {
    public:
        const char* Name() const override { return "IconName"; }
        int MaxLen() const override { return 8; }
        const char* Default() const override { return ""; }
    } IconName;
    // Message or function reference; binary codes, written as hex pairs.
    class CContents final : public CArraySetting {
    public:
        const char* Name() const override { return "Contents"; }
        int MaxLen() const override { return 240; }
        const unsigned char* Default() const override { return reinterpret_cast<const unsigned char*>(""); }
    } Contents;

    static constexpr int kCount = 8;

    CKey() { Reset(); }
    CKey(const CKey& o) { *this = o; }
    CKey& operator=(const CKey& o);

    // The properties in file order.
    CSetting* at(int i);
    const CSetting* at(int i) const;
    void Reset();
};

// The keys of the current key layout, rows x columns (at most 5 x 8), and the
// map from key code (0..127) to layout position (row * 16 + column).
class KeyLayout {
public:
    static constexpr int kMaxRows = 5, kMaxCols = 8;
    static constexpr int kCodes = 128;
    static constexpr uint8_t kNoPosition = 0xFF;
    // Longest line looked at when searching for a key's section.
    static constexpr int kLineMax = 549;

    KeyLayout() { reset(); }

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // The layout's size; the owner of the current keyboard sets it. Values are
    // kept within 1..5 rows and 1..8 columns.
    void set_size(int rows, int cols);

    CKey& key(int row, int col) { return keys_[row][col]; }
    const CKey& key(int row, int col) const { return keys_[row][col]; }
    // Layout position of key code `code`, or kNoPosition.
    uint8_t position_of(int code) const {
        return code >= 0 && code < kCodes ? map_[code] : kNoPosition;
    }

    // Every key's properties to their defaults and the code map cleared.
    void reset();

    // The keys file text: a "[Row%d,Col%d]" section per key (row and column from
    // 1), row by row, with the eight property lines.
    std::string file_text() const;
    // Reads a keys file text. Every key is reset first; each key's section is
    // looked for and its properties read from it. A key whose section is
    // missing keeps its defaults, the others what was read, and false is
    // returned (a damaged file).
    bool read_text(SettingsReader& text);

private:
    int rows_ = kMaxRows, cols_ = kMaxCols;
    CKey keys_[kMaxRows][kMaxCols];
    uint8_t map_[kCodes];
};

}  // namespace lt
