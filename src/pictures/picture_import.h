// Picture import: the user's own pictures as icons. A picture file (or picture
// bytes) is read with its EXIF orientation applied, turned by the rotation
// state, fitted into the icon box of a size class and kept as the imported
// icon until it is saved as "ICONS\<c>\<group>\<NAME>.TWK" (a PNG) and listed
// among the imported icons. Also derives and checks icon names, and rewrites
// older run-length ("TW") picture files as PNG.
#pragma once

#include <QImage>
#include <QRect>

#include <functional>
#include <string>
#include <vector>

namespace lt {

class Device;

// Rotation states: 0 turns by 90 degrees, 1 by 180, 2 by 270, 3 leaves the
// picture as it is.
constexpr int IMG_ROTATE_90 = 0;
constexpr int IMG_ROTATE_180 = 1;
constexpr int IMG_ROTATE_270 = 2;
constexpr int IMG_ROTATE_0 = 3;

// Largest picture read, in either direction and in pixels: a bigger one is
// refused before it is decoded.
constexpr int PICTURE_MAX_SIDE = 16384;
constexpr long long PICTURE_MAX_PIXELS = 64LL * 1024 * 1024;
// The name buffer of a picture dialog that takes several files.
constexpr size_t PICTURE_NAME_BUFFER = 32u << 10;
// Largest picture file read.
constexpr size_t PICTURE_MAX_FILE = 64u << 20;

// The characters allowed in icon names besides letters and digits, in the
// order the error message shows them.
extern const char kIconNameExtra[];

// Where a picture of w x h lands in a W x H box: with keep_aspect, scaled by
// the smaller ratio when it is larger than the box in either direction or
// smaller by more than 4 pixels in both, else kept; without, stretched.
// Centred with integer division.
QRect fit_picture(int w, int h, int W, int H, bool keep_aspect);

// Steps 1 to 5 of deriving an icon name from a path (Windows-1252), before
// the name is made unique: the file name up to its first '.', leading
// characters that are neither letters nor digits skipped, an accented first
// letter replaced by its base letter (anything else not a letter gets 'I' in
// front), the following valid characters up to 8, in upper case. Empty when
// nothing is left.
std::string icon_name_base(const std::string& path);
// The n-th candidate (n >= 2) for a base that is taken: the base cut so that
// base + n fits 8 characters; a final digit right after a letter is dropped.
std::string icon_name_numbered(const std::string& base, int n);
// Windows-1252 letter and upper-case tests of icon names.
bool icon_name_letter(unsigned char c);
unsigned char icon_name_upper(unsigned char c);

// Decodes the bytes of a user's picture file with its EXIF orientation
// applied, refusing pictures larger than PICTURE_MAX_SIDE or
// PICTURE_MAX_PIXELS before they are decoded. A drawing (SVG) is drawn to
// fit `draw_box`. False when the bytes are no picture that can be read.
bool read_user_picture(const std::string& bytes, QSize draw_box, QImage& out);

// Whether the names of the files chosen in one picture dialog fit its 32 KB
// name buffer (each name and its separator); more are refused with "Too many
// files chosen".
bool picture_list_fits(const std::vector<std::string>& paths);

// The filter of the picture dialogs: picture files, then all files.
std::string picture_dialog_filter(Device& dev, const char* patterns);

// The picture dialog that takes several files, titled `title`: the files
// chosen, or none when it is cancelled or the list is refused (with "Too many
// files chosen").
std::vector<std::string> choose_picture_files(Device& dev, const char* title);

// The 1078-byte header of an 8-bit run-length bitmap of w x h with
// `data_length` bytes of pixel data, with the fixed screen palette.
std::string rle8_bitmap_header(int w, int h, uint32_t data_length);

class PictureImport {
public:
    explicit PictureImport(Device& dev);

    // ---- the imported-icon object
    int rotation() const { return rotation_; }
    // States outside 0..3 are an internal error and leave the state.
    void set_rotation(int state);
    // One turn: 0 -> 1 -> 2 -> 3 -> 0.
    void rotate();
    const QImage& imported_icon() const { return icon_; }
    QRect placement() const { return placement_; }
    // Forgets the converted picture and the rotation (state 3).
    void reset();

    // Reads a picture file (the path as the host names it), turns it, fits it
    // into the box of the size class (1 and 3: 74 x 62, others 148 x 124) and
    // keeps it as the imported icon. 1 on success; 0 after showing the
    // picture error with the file name.
    int convert_picture(const std::string& path, bool keep_aspect, int size_class);
    // The same for picture bytes; `name` is the file name shown in the error.
    int convert_picture_bytes(const std::string& bytes, const std::string& name, bool keep_aspect, int size_class);

    // Writes the imported icon as PNG to the icon's picture file (atomically)
    // and adds the name to the imported-icon list. 1 when both were written.
    int save_imported_icon(const std::string& name);

    // A unique icon name for a picture file (Windows-1252 path). `taken` adds
    // names that count as existing besides the library's and the picture
    // files' (names planned but not yet saved). Empty when no name can be
    // derived or every numbered candidate is taken.
    std::string make_icon_name(const std::string& path, const std::function<bool(const std::string&)>& taken = {});
    // 1 when the typed name is valid and free; else 0 with the message.
    int check_icon_name(const std::string& name, std::string* message = nullptr);
    // Known as a library icon, an imported icon or a picture file.
    bool icon_name_exists(const std::string& name);

    // Rewrites an older-form ("TW") picture file of an icon as PNG (through
    // a run-length bitmap, converted with size class 1). An empty file is
    // left alone. True when the file now holds a PNG (or was left alone).
    bool upgrade_picture(const std::string& name);

    // The last message shown (the picture or name error); empty after success.
    const std::string& last_message() const { return message_; }
    // While quiet a picture error is only kept in last_message() (a caller
    // that reports it in its own way).
    void set_quiet(bool q) { quiet_ = q; }
    bool quiet() const { return quiet_; }

    // Import Icon: the file dialog for several pictures, then for each the
    // import menu (name, rotate, accept, skip, apply to all); accepted
    // pictures become imported icons. Returns the names saved.
    std::vector<std::string> import_pictures();

private:
    int fail(const std::string& name);
    int convert_image(QImage img, bool keep_aspect, int size_class);

    Device& dev_;
    QImage icon_;
    QRect placement_;
    int rotation_ = IMG_ROTATE_0;
    std::string message_;
    bool quiet_ = false;
};

}  // namespace lt
