// Setting objects: per-user settings (CSettings, the live record `status` and
// three stored sets) and machine-wide settings (CGlobalSettings). Each setting
// knows its name, range or length and default, and reads and writes itself as
// one line of a settings file.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lt {

class Device;

// The text of a settings or keys file being read: the whole file in memory with
// a read position that a section reader remembers and seeks back to.
//
// Lines are found through a list of the section's lines in file order, made
// once per starting position and line limit (the last few are kept), and
// searched from just after the line found last: settings read in the order
// they were written find their line at once, so a section costs one pass.
// What is found is exactly what reading the lines one by one from that
// position would find (a name that occurs twice is searched from the start).
class SettingsReader {
public:
    SettingsReader() = default;
    explicit SettingsReader(std::string text) : text_(std::move(text)) {}

    // Reads the next line into buf, at most `max` characters (buf holds max + 1).
    // A line ends at a carriage return, which is skipped with a line feed right
    // after it; a bare line feed also ends a line. A longer line is returned in
    // pieces of `max` characters. False at the end of the text.
    bool read_line(char* buf, int max);
    // Moves to just after the first line, from the current position on, that
    // equals `header` exactly. False (at the end) when no line does.
    bool find_line(const char* header, int max);
    // From the current position, finds the first line that begins with `name`
    // immediately followed by "=", stopping at a line that begins with "[" or at
    // the end. Returns the value text copied into buf (at most max characters
    // of the line) and moves after that line; null when not found.
    const char* find_value(const char* name, char* buf, int max);

    size_t tell() const { return pos_; }
    void seek(size_t pos) { pos_ = pos < text_.size() ? pos : text_.size(); }
    const std::string& text() const { return text_; }

private:
    struct Line {
        size_t start = 0, len = 0, next = 0;
    };
    struct Entry {
        std::string_view key;  // the whole line, or the name before "="
        Line line;
        bool repeat = false;   // an earlier line has the same key
    };
    struct Index {
        size_t from = 0;
        int max = 0;
        bool headers = false;  // keyed by whole lines, else by the name before "="
        size_t end = 0;        // where a failed search leaves the position
        std::vector<Entry> lines;
        size_t hint = 0;       // where the next search starts
    };
    static constexpr size_t kIndexesKept = 4;
    // The line at pos_ (a piece of at most max characters); false at the end.
    bool next_line(int max, Line& line) const;
    Index& index(size_t from, int max, bool headers);
    // The first line of the index with this key, or null.
    static const Line* find_in(Index& ix, std::string_view key);

    std::string text_;
    size_t pos_ = 0;
    std::vector<Index> indexes_;  // most recently made last
    std::vector<uint32_t> slots_;  // the hash table that marks repeated keys
};

// Finds the line of setting `name` in the rest of the current section: a line
// that begins with the name immediately followed by "=". Returns the value text
// (inside buf) or null when a line beginning with "[" or the end came first.
const char* settings_find_value(SettingsReader& f, const char* name, char* buf, int max);

// ---- per-user ---------------------------------------------------------------

class CSetting {
public:
    virtual ~CSetting() = default;
    virtual const char* Name() const = 0;
    virtual void Reset() = 0;
    // Reads the value from the current section (positioned after its header);
    // a setting whose line is missing from the section is Reset.
    virtual void Read(SettingsReader& f) = 0;
    // Appends the setting's line ("Name=value\r\n").
    virtual void Write(std::string& out) const = 0;
};

class CIntSetting : public CSetting {
public:
    virtual int Min() const = 0;
    virtual int Max() const = 0;
    virtual int Default() const = 0;
    int Set(int v) {
        if (v < Min()) v = Min();
        else if (v > Max()) v = Max();
        value = v;
        return value;
    }
    void Reset() override { value = Default(); }
    void Read(SettingsReader& f) override;
    void Write(std::string& out) const override;
    operator int() const { return value; }
    int value = 0;
};

class CStringSetting : public CSetting {
public:
    static constexpr int kCapacity = 63;
    virtual int MaxLen() const = 0;
    virtual const char* Default() const = 0;
    // Copies the text; a text longer than MaxLen is refused (false) and the old
    // value stays.
    bool Set(const char* text);
    void Reset() override { Set(Default()); }
    void Read(SettingsReader& f) override;
    void Write(std::string& out) const override;
    const char* c_str() const { return value; }
    char value[kCapacity + 1] = {};
};

class CArraySetting : public CSetting {
public:
    // Room for the longest byte array (a key's contents) and its terminator.
    static constexpr int kCapacity = 240;
    virtual int MaxLen() const = 0;
    virtual const unsigned char* Default() const = 0;  // zero-terminated
    // Copies up to MaxLen bytes (and at most n), stopping at a zero byte, and
    // zero-fills the rest.
    void Set(const unsigned char* bytes, size_t n = SIZE_MAX);
    void Reset() override { Set(Default()); }
    void Read(SettingsReader& f) override;
    void Write(std::string& out) const override;
    const unsigned char* bytes() const { return value; }
    size_t length() const { return std::strlen(reinterpret_cast<const char*>(value)); }
    unsigned char value[kCapacity + 1] = {};
};

// ---- global -----------------------------------------------------------------

class CGlobalSettings;

class CGSetting {
public:
    explicit CGSetting(CGlobalSettings* owner) : owner_(owner) {}
    virtual ~CGSetting() = default;
    virtual int Resettable() const = 0;
    virtual const char* Name() const = 0;
    virtual void Reset() = 0;
    virtual void Read(SettingsReader& f) = 0;
    virtual void Write(std::string& out) const = 0;

protected:
    void mark_dirty();
    CGlobalSettings* owner_;
};

class CGIntSetting : public CGSetting {
public:
    using CGSetting::CGSetting;
    virtual int Min() const = 0;
    virtual int Max() const = 0;
    virtual int Default() const = 0;
    int Set(int v, int mark = 1);
    void Reset() override;
    void Read(SettingsReader& f) override;
    void Write(std::string& out) const override;
    operator int() const { return value; }
    int value = 0;
};

class CGStringSetting : public CGSetting {
public:
    static constexpr int kCapacity = 63;
    using CGSetting::CGSetting;
    virtual int MaxLen() const = 0;
    virtual const char* Default() const = 0;
    // Rejects texts longer than MaxLen (the old value stays); returns false then.
    bool Set(const char* text, int mark = 1);
    void Reset() override;
    void Read(SettingsReader& f) override;
    void Write(std::string& out) const override;
    const char* c_str() const { return value; }
    char value[kCapacity + 1] = {};
};

// X-macro lists, in member order (the order of lines in the files).
// X(name, min, max, default)
#define LT_USER_INT_SETTINGS(X) \
    X(CrntActivity, 0, 32767, 0) \
    X(CrntActRow, 0, 32767, 0) \
    X(DynAct, 0, 1, 1) \
    X(DynActTemp, 0, 1, 1) \
    X(GetActivity, 0, 1, 1) \
    X(HomePage, 0, 32767, 0) \
    X(CrntPage, 0, 32767, 1) \
    X(Volume, 0, 20, 10) \
    X(EarVolume, 0, 20, 10) \
    X(Beeps, 0, 1, 1) \
    X(BeepVolume, 0, 5, 3) \
    X(ScanBeepVolume, 0, 5, 3) \
    X(Locations, 0, 7, 1) \
    X(Theme, 0, 2, 0) \
    X(ThemeIcon1, 0, 255, 0) \
    X(ThemeIcon2, 0, 255, 0) \
    X(SpeechOn, 0, 1, 1) \
    X(SpCom, 0, 2, 2) \
    X(CapsLock, 0, 1, 0) \
    X(IconPred, 0, 3, 2) \
    X(EditorLines, 0, 1, 1) \
    X(NoRasp, 0, 1, 0) \
    X(LabelsOnTop, 0, 1, 0) \
    X(ExtSpeaker, 0, 1, 0) \
    X(UseEarphone, 0, 1, 0) \
    X(ShowEmbellished, 0, 1, 1) \
    X(ShowLabels, 0, 1, 1) \
    X(ITShowActKey, 0, 1, 0) \
    X(QwertySpell, 0, 1, 1) \
    X(Output, 0, 1, 0) \
    X(BaudRate, 0, 8, 2) \
    X(Pacing, 0, 1, 0) \
    X(AutoLF, 0, 1, 1) \
    X(OutMethod, 1, 2, 1) \
    X(MtiBaudRate, 0, 9, 8) \
    X(AudPrompts, 0, 1, 0) \
    X(KeyPrompts, 0, 1, 0) \
    X(TimeFormat, 0, 1, 1) \
    X(DateFormat, 0, 1, 0) \
    X(AutoPowerDown, 0, 3, 2) \
    X(AutoRepeat, 0, 21, 0) \
    X(SpeakDisplay, 0, 1, 1) \
    X(SelTech, 0, 4, 0) \
    X(Rescans, 0, 10, 3) \
    X(AccTime, 0, 21, 0) \
    X(ReleaseTime, 0, 21, 0) \
    X(AccTimeHp, 2, 21, 10) \
    X(ScanType, 0, 2, 0) \
    X(Manual, 0, 1, 0) \
    X(ScanSpeed, 0, 21, 10) \
    X(ActDelay, 0, 1, 0) \
    X(Highlight, 0, 1, 0) \
    X(QuarterRC, 0, 1, 0) \
    X(ScanMode1, 0, 1, 1) \
    X(PredSel, 0, 1, 0) \
    X(Averaging, 0, 5, 1) \
    X(AutoRestart, 0, 1, 1) \
    X(UseKeyRelease, 0, 1, 0) \
    X(ScreenAsSwitch, 0, 1, 0) \
    X(HpColor, 0, 7, 0) \
    X(HorizAdjust, 0, 10, 5) \
    X(VertAdjust, 0, 10, 5) \
    X(ScanDirection, 0, 3, 0) \
    X(ScanDirection8, 0, 3, 0) \
    X(SkipTextArea, 0, 1, 0) \
    X(Tracker, 0, 1, 1) \
    X(FieldOfView, 0, 2, 0) \
    X(ScanActLast, 0, 1, 0)

// X(name, max_len, default bytes as a string literal)
#define LT_USER_ARRAY_SETTINGS(X) \
    X(SerialDel, 20, "\x1B" "BACKSPACE.") \
    X(Udk1, 37, "\xA4\x2B") \
    X(Udk2, 37, "\xA4\x65")

// X(name, min, max, default, resettable)
#define LT_GLOBAL_INT_SETTINGS(X) \
    X(Area, 1, 6, 1, 0) \
    X(MicGain, 0, 15, 2, 1) \
    X(RecordQuality, 0, 1, 1, 1) \
    X(AutoContrast, 0, 1, 1, 0) \
    X(Contrast, 0, 10, 6, 0) \
    X(Brightness, 0, 7, 6, 0) \
    X(DataLogging, 0, 1, 0, 1) \
    X(Bass, 0, 12, 4, 1) \
    X(Treble, 0, 12, 8, 1) \
    X(Mp3Volume, 0, 9, 4, 1) \
    X(Mp3Bass, 0, 12, 4, 1) \
    X(Mp3Treble, 0, 12, 8, 1) \
    X(Mp3Earphone, 0, 1, 0, 1) \
    X(Mp3Source, 0, 3, 3, 1) \
    X(Mp3SpchOption, 0, 2, 0, 1) \
    X(SystemLock, 0, 2, 0, 1) \
    X(KbdLayout, 0, 11, 0, 0) \
    X(WideScreen, 0, 1, 0, 0) \
    X(SimpleMode, 0, 1, 0, 0) \
    X(BTHighPower, 0, 1, 0, 0) \
    X(WWUseAnimation, 0, 1, 1, 1)

// X(name, max_len, default, resettable)
#define LT_GLOBAL_STRING_SETTINGS(X) X(SysLockPassword, 15, "", 1)

constexpr int COMM_MODE = 2;

class CSettings {
public:
#define LT_DECL_INT(N, MIN, MAX, DEF)                         \
    class C##N final : public CIntSetting {                   \
    public:                                                   \
        const char* Name() const override { return #N; }      \
        int Min() const override { return MIN; }              \
        int Max() const override { return MAX; }              \
        int Default() const override { return DEF; }          \
    } N;
    LT_USER_INT_SETTINGS(LT_DECL_INT)
#undef LT_DECL_INT
#define LT_DECL_ARR(N, LEN, DEF)                                                  \
    class C##N final : public CArraySetting {                                     \
    public:                                                                       \
        const char* Name() const override { return #N; }                          \
        int MaxLen() const override { return LEN; }                               \
        const unsigned char* Default() const override {                           \
            return reinterpret_cast<const unsigned char*>(DEF);                   \
        }                                                                         \
    } N;
    LT_USER_ARRAY_SETTINGS(LT_DECL_ARR)
#undef LT_DECL_ARR

    static constexpr int kCount = 71;

    CSettings();
    CSettings(const CSettings& other);
    CSettings& operator=(const CSettings& other);

    // Every setting in member order.
    CSetting* at(int i);
    const CSetting* at(int i) const;

    void ResetAll();

private:
    CSetting* list_[kCount];
    void build_list();
};

class CGlobalSettings {
public:
#define LT_DECL_GINT(N, MIN, MAX, DEF, RES)                   \
    class C##N final : public CGIntSetting {                  \
    public:                                                   \
        using CGIntSetting::CGIntSetting;                     \
        int Resettable() const override { return RES; }       \
        const char* Name() const override { return #N; }      \
        int Min() const override { return MIN; }              \
        int Max() const override { return MAX; }              \
        int Default() const override { return DEF; }          \
    } N{this};
    LT_GLOBAL_INT_SETTINGS(LT_DECL_GINT)
#undef LT_DECL_GINT
#define LT_DECL_GSTR(N, LEN, DEF, RES)                        \
    class C##N final : public CGStringSetting {               \
    public:                                                   \
        using CGStringSetting::CGStringSetting;               \
        int Resettable() const override { return RES; }       \
        const char* Name() const override { return #N; }      \
        int MaxLen() const override { return LEN; }           \
        const char* Default() const override { return DEF; }  \
    } N{this};
    LT_GLOBAL_STRING_SETTINGS(LT_DECL_GSTR)
#undef LT_DECL_GSTR

    static constexpr int kCount = 22;

    CGlobalSettings();
    CGlobalSettings(const CGlobalSettings&) = delete;
    CGlobalSettings& operator=(const CGlobalSettings&) = delete;

    CGSetting* at(int i) { return list_[i]; }
    const CGSetting* at(int i) const { return list_[i]; }

    // Reset every global setting, or only the resettable ones.
    void ResetAll(bool only_resettable);

    bool dirty = false;

private:
    CGSetting* list_[kCount];
};

}  // namespace lt
