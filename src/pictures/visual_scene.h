// Visual scenes: a photograph or drawing laid behind the keys of a page, so
// that the keys become hot spots on the picture. Scene pictures are read from
// PC picture files, fitted to the device's key area, stored as JPEG under
// "SCENES\" with a 74 x 62 thumbnail, and drawn under a page with an
// adjustable transparency. A page names its scene in its scene record (a
// 32-byte definition, vocab/pages.h).
#pragma once

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lt {

class Device;

constexpr int SCENE_DEF_BYTES = 32;
constexpr int SCENE_DEF_VERSION = 1;
constexpr int SCENE_NAME_MAX = 8;
constexpr int SCENE_DEFAULT_TRANSPARENCY = 30;
constexpr int SCENE_THUMB_W = 74, SCENE_THUMB_H = 62;
constexpr int SCENE_JPEG_QUALITY = 80;
// The key area a scene is fitted to: the screen's width by 476 less the
// 76-pixel message window.
constexpr int SCENE_AREA_HEIGHT = 400;

// The characters allowed in scene names besides letters and digits, in the
// order the error message shows them.
extern const char kSceneNameExtra[];

// A page's scene. Corners are one-based location numbers in the page's
// layout (row * columns + column + 1); the second values keep the corner's
// key code (row * 16 + column).
struct SceneDef {
    std::string name;  // empty: no scene
    int first = 1, first_code = 0;
    int last = 1, last_code = 0;
    int transparency = SCENE_DEFAULT_TRANSPARENCY;
    bool valid() const { return !name.empty(); }
};

// Reads a stored definition. One that is not version 1 reads as no name,
// transparency 30, corner values 0 and both corner locations 1. The corners
// are kept within the layout's `locations` (first at least 1, the opposite
// at least the first) and the transparency within 0..100.
SceneDef scene_def_read(const uint8_t* bytes, size_t size, int locations);
// The 32 bytes of a definition (version 1).
void scene_def_write(const SceneDef& def, uint8_t out[SCENE_DEF_BYTES]);

// Where a w x h picture lands in a W x H area: scaled by the smaller ratio
// when it is larger than the area in either direction or smaller in both,
// else kept (stretched without keep_aspect); centred with integer division.
QRect fit_scene(int w, int h, int W, int H, bool keep_aspect);

// The name a picture file gives before it is made unique: as icon names, but
// with 'S' in front of a name that does not start with a letter, the scene
// characters, and no folding of an accented first letter.
std::string scene_name_base(const std::string& path);

// "SCENES\NAME.TWK" and "SCENES\NAME.THB" ('ñ' becomes '~').
std::string scene_picture_path(const std::string& name);
std::string scene_thumbnail_path(const std::string& name);

class VisualScene {
public:
    explicit VisualScene(Device& dev);

    // ---- the scene object
    int rotation() const { return rotation_; }
    void set_rotation(int state);
    void rotate() { rotation_ = (rotation_ + 1) & 3; }
    // 0..100 (checked); the opacity is (100 - t) / 100.
    void set_transparency(int t);
    int transparency() const { return transparency_; }
    double opacity() const { return (100 - transparency_) / 100.0; }
    // The picture of the last conversion (or the loaded scene), and where the
    // scaled picture stands inside it.
    const QImage& image() const { return image_; }
    QRect placement() const { return placement_; }
    // Forgets the picture, the rotation and the loaded scene's image.
    void reset();

    // The key area of the current screen (640 or 800 x 400).
    QSize area() const;

    // Reads a picture file, turns it by the rotation state and fits it into
    // `area` (the key area when empty) as a 32-bit ARGB bitmap on white: 1, or
    // 0 after the picture error with the file name.
    int scene_convert(const std::string& path, bool keep_aspect, QSize area = {});
    int scene_convert_bytes(const std::string& bytes, const std::string& name, bool keep_aspect, QSize area = {});
    // Saves the converted picture as "SCENES\NAME.TWK" (JPEG, quality 80)
    // and its 74 x 62 thumbnail "SCENES\NAME.THB". 1 when both were written.
    int scene_save(const std::string& name);
    // Draws a scene's whole picture into r with the opacity, on the device
    // screen or into `target`: the named scene, or with an empty name the
    // loaded page's. 1 when drawn (transparency 100 draws nothing and is 1).
    int scene_draw(const QRect& r, const std::string& name = {}, QImage* target = nullptr);
    // The scene's picture file exists.
    bool scene_exists(const std::string& name) const;
    // Deletes the picture and the thumbnail; "*" empties the "SCENES" folder.
    // True when nothing of it is left.
    bool scene_delete(const std::string& name);
    // Scene names in the "SCENES" folder, sorted.
    std::vector<std::string> scene_names() const;

    // A unique scene name for a picture file (see scene_name_base); `taken`
    // adds names planned but not yet saved. Empty when none can be made.
    std::string make_scene_name(const std::string& path, const std::function<bool(const std::string&)>& taken = {});
    // 1 when the typed name is valid and free; else 0 with the message.
    int check_scene_name(const std::string& name, std::string* message = nullptr) const;

    // While quiet a picture error is only kept in last_message().
    void set_quiet(bool q) { quiet_ = q; }
    const std::string& last_message() const { return message_; }

    // ---- the page that shows a scene
    // Called when a page is selected: its scene record, or null.
    void load(int page, const uint8_t* record);
    bool loaded() const { return page_ >= 0 && def_.valid(); }
    const SceneDef& definition() const { return def_; }
    // The corner key codes of the loaded scene in a layout, and whether a
    // key code lies within them.
    bool covers(int layout_type, int code) const;
    // The screen rectangle the loaded scene covers on a page of this layout.
    QRect screen_rect(int layout_type) const;
    // Draws the loaded scene under a page being drawn (the page's keys follow).
    void draw_under_page(int layout_type);

    // ---- menus
    // Import Scenes: the file dialog for several pictures, then for each the
    // scene import menu (name, rotate, accept, skip, all). Returns the names
    // of the scenes saved.
    std::vector<std::string> scene_import();
    // The scene menu of a page: choose, change, rename or remove its scene,
    // its corners and its transparency.
    void page_scene_menu(int page);

private:
    int fail(const std::string& name);
    QSize area_or(QSize a) const;
    const QImage* scene_image(const std::string& name);
    bool rename_scene(const std::string& from, const std::string& to);
    void rewrite_page_scenes(const std::string& from, const std::string& to);
    std::string rewrite_area_scenes(int area, const std::string& from, const std::string& to);

    Device& dev_;
    int rotation_ = 3;  // IMG_ROTATE_0
    int transparency_ = SCENE_DEFAULT_TRANSPARENCY;
    QImage image_;
    QRect placement_;
    bool quiet_ = false;
    std::string message_;
    // The loaded page's scene and its decoded picture (with its scaled copy).
    int page_ = -1;
    SceneDef def_;
    std::string loaded_name_;
    QImage loaded_;
    QImage scaled_;
};

}  // namespace lt
