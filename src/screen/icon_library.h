// The icon library: finds the picture of an icon name in the symbol libraries
// (an index file ".tbl" and an image file ".twk" per set and size), decodes it
// for the device screen, and keeps the icon categories of the chooser
// ("ICONS\CATS\"), the extra set definition ("ICONS\XTRA.def") and the
// imported-icons category.
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lt {

class Device;

constexpr int ICON_SETS = 3;             // 0 standard, 1 PCS, 2 extra
constexpr int ICON_SET_STANDARD = 0;
constexpr int ICON_SET_PCS = 1;
constexpr int ICON_SET_EXTRA = 2;
constexpr int ICON_SLOTS = 3;            // size slots of a set
constexpr int ICON_NAME_FIELD = 10;      // name field of an index record
constexpr int ICON_TBL_RECORD = 18;      // bytes of one index record
constexpr int ICON_NAME_MAX = 8;         // letters of an icon name without the set marker
constexpr int MAX_CATEGORY_NUMBER = 254; // category numbers 0..254
constexpr int CATEGORY_NAME_SIZE = 46;   // a category name is shorter than this
constexpr int MAX_CAT_ICONS = 2000;      // icons listed per category
constexpr int CATEGORY_PATH_SIZE = 80;   // path buffer of the category listing

// Size classes of drawn icons.
constexpr int ICON_SIZE_SMALL = 1;       // 74 x 62
constexpr int ICON_SIZE_LARGE = 2;       // 148 x 124
constexpr int ICON_SMALL_W = 74, ICON_SMALL_H = 62;
constexpr int ICON_LARGE_W = 148, ICON_LARGE_H = 124;

// One record of an index file.
struct IconRecord {
    char name[ICON_NAME_FIELD + 1] = {};
    uint32_t offset = 0;
    uint32_t length = 0;
};

// Binary search of an index image (a whole ".tbl" file) for a name. The name
// field is compared as at most 10 bytes, zero-terminated within them.
std::optional<IconRecord> tbl_find(const uint8_t* data, size_t size, std::string_view name);

// Decodes the stored bytes of a picture (see IconLibrary::decode_picture).
bool decode_icon_picture(const std::string& bytes, QImage& out);

// Where a picture was found.
struct IconLocation {
    int set = -1;
    int slot = -1;        // size slot; -1 for an imported picture file
    uint32_t offset = 0;
    uint32_t length = 0;
    int size_class() const { return slot == 0 ? ICON_SIZE_SMALL : ICON_SIZE_LARGE; }
};

// One category of the chooser.
struct IconCategory {
    std::string entry;     // directory (or imports file) name under "ICONS\CATS\"
    std::string name;      // the category name (the entry up to its number)
    std::string caption;   // caption of the category key (".NAM" file, else the name)
    bool imports = false;  // the imported-icons category
};

class IconLibrary {
public:
    explicit IconLibrary(Device& dev);
    ~IconLibrary();
    IconLibrary(const IconLibrary&) = delete;
    IconLibrary& operator=(const IconLibrary&) = delete;

    // Start-up (also run when the library is created): reads
    // "ICONS\XTRA.def" and builds the category list with imports. Index and
    // image files are opened on first use.
    void start();

    // Set of a name by its last character: '!' the PCS set, the extra set's
    // marker the extra set, anything else the standard set.
    int icon_set_of(std::string_view name) const;
    // Marker character of the extra set (255 when the set is absent).
    unsigned char extra_marker() const { return extra_marker_; }
    // Lines 2 to 5 of "ICONS\XTRA.def" (the first is the extra set's category
    // directory name); empty when absent.
    const std::string& extra_text(int i) const { return extra_texts_[i & 3]; }

    // Finds the picture of a name in its set's libraries: the preferred slot
    // first, then the other slots from 2 down to 0.
    std::optional<IconLocation> find_picture(std::string_view name, int preferred_slot = 0);
    // Known as a library picture or as an imported icon.
    bool icon_exists(std::string_view name);
    // Size class of the picture of a name: 1 or 2, or 0 when there is none.
    int icon_size_class(std::string_view name, int preferred_slot = 0);

    // The stored bytes of a name's picture (a TW record or a picture in a
    // common format): the libraries first, then the imported picture file.
    bool load_picture(std::string_view name, std::string& bytes, int preferred_slot = 0);
    // Decodes picture bytes: a TW record becomes a Format_Indexed8 image with
    // the screen palette; any other bytes are read as a common picture format
    // (PNG, BMP ...) into Format_ARGB32_Premultiplied. False when unreadable.
    static bool decode_picture(const std::string& bytes, QImage& out);

    // The icon for the screen's 8-bit drawing buffer: the picture of `name`
    // as a Format_Indexed8 image of the size class (74 x 62 or 148 x 124),
    // scaled when its own size differs. With key_colour >= 0 the picture's
    // background (white reaching the border, or transparency) takes the key
    // colour's fill; otherwise transparency becomes 255, the transparency key.
    // Returns false, with the image filled with colour 245, when the picture
    // is missing or cannot be read.
    bool render_icon8(std::string_view name, int size_class, int key_colour, QImage& out);

    // Picture file of an imported icon: "ICONS\" + first character + "\" +
    // group of the second + "\" + name + ".TWK" (0xF1 becomes '~').
    static std::string imported_picture_path(std::string_view name);

    // Categories.
    void rebuild_categories(bool include_imports);
    int category_count() const { return static_cast<int>(categories_.size()); }
    // Category n (0 .. count-1); an unused number has an empty entry.
    const IconCategory& category(int n) const;
    // Items of the chooser: count + 8 (at most 32) with imports, else count + 4
    // (at most 28).
    int chooser_item_count(bool include_imports) const;
    // The icon names of category n: for a directory its files whose extension
    // begins with '0', ordered by extension then name; for the imports
    // category the lines of its list.
    std::vector<std::string> category_icons(int n);
    // Searches the set's category directory (standard: "Alphabet", PCS: "PCS",
    // extra: line 2 of XTRA.def) for the icon's file and remembers the
    // category and file. A standard icon missing from "Alphabet" is logged to
    // "IconCats.log" when "WriteDebugLogs.txt" exists.
    bool locate_in_categories(std::string_view name);
    const std::string& located_category() const { return located_category_; }
    const std::string& located_file() const { return located_file_; }

    // Imported icons: the category file follows the language; its name is
    // the language's text _IMPDIR576 ("IMPORTS", "IMPORTADOS" ...).
    static std::string imports_category_name(int language);
    // Device path of the imported-icons list of the current language.
    std::string imports_list_path() const;
    // The names in the imported-icons list (a line ends at a tab or its end).
    std::vector<std::string> imported_icons() const;
    bool is_imported(std::string_view name) const;

    // Language hook, called by the text tables before every language change
    // (also when the language stays; the library registers it with
    // dev.texts->icon_language_hook when it is created): renames the imported-icons category
    // file from another language's name to this language's, deleting a stale
    // file of the target name first.
    void language_hook(int language);

    // Forgets the loaded index and image files (after the files changed).
    void close_libraries();
    // Called by whoever writes or deletes an imported picture: what was drawn
    // from the old picture is stale.
    void pictures_changed() { ++generation_; }
    // Counts the changes above and the closings of the libraries; a drawn icon
    // kept from another generation is drawn again.
    uint64_t generation() const { return generation_; }

private:
    struct Library;
    Library* library(int set, int slot);
    bool library_present(int set, int slot);
    void load_extra_definition();
    std::string category_dir_of_set(int set) const;
    void log_not_in_alphabet(std::string_view name);

    Device& dev_;
    std::unique_ptr<Library> libs_[ICON_SETS][ICON_SLOTS];
    unsigned char extra_marker_ = 255;
    std::string extra_texts_[4];
    std::vector<IconCategory> categories_;
    const IconCategory no_category_{};
    std::string located_category_, located_file_;
    int language_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace lt
