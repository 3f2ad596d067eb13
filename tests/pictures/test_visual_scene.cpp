// Visual scenes: fitting into the key area, names, the page's scene
// definition, saving as JPEG with its thumbnail, drawing with the opacity,
// deleting, and bad pictures.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/device.h"
#include "core/paths.h"
#include "pictures/picture_import.h"
#include "pictures/visual_scene.h"
#include "support/files_fixture.h"
#include "support/test_host.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// A PNG whose header (with a right checksum) claims w x h pixels over the
// pixel data of a small picture.
std::string png_claiming(std::string png, uint32_t w, uint32_t h) {
    auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
    };
    png.replace(16, 4, be(w));
    png.replace(20, 4, be(h));
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {  // "IHDR" and its 13 bytes
        crc ^= static_cast<unsigned char>(png[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    png.replace(29, 4, be(~crc));
    return png;
}

struct SceneDevice {
    TempHome home;
    TestHost host;
    std::unique_ptr<Device> dev;
    SceneDevice() { dev = std::make_unique<Device>(host, home.path); }
    VisualScene& scene() { return *dev->scenes; }
    // A photo of w x h: left half red, right half blue.
    fs::path photo(const std::string& name, int w, int h, const char* format = "JPEG") {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(220, 20, 20));
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x) img.setPixel(x, y, qRgb(20, 20, 220));
        const fs::path p = home.path / name;
        EXPECT_TRUE(img.save(QString::fromStdString(p.string()), format));
        return p;
    }
    fs::path file(const std::string& device_path) { return dev->paths.map(device_path); }
};

TEST(SceneFit, KeyAreaAndKeepAspect) {
    struct Case {
        int w, h;
        bool keep;
        QRect r;
    } cases[] = {
        {1600, 1200, true, QRect(133, 0, 533, 400)},  // larger: by min(800 / 1600, 400 / 1200)
        {400, 300, true, QRect(133, 0, 533, 400)},    // smaller in both: scaled up the same way
        {1000, 200, true, QRect(0, 120, 800, 160)},   // wider only: to the width
        {800, 300, true, QRect(0, 50, 800, 300)},     // as wide, lower: kept
        {1600, 1200, false, QRect(0, 0, 800, 400)},   // stretched
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_scene(c.w, c.h, 800, 400, c.keep), c.r) << c.w << " x " << c.h << " keep " << c.keep;
}

TEST(SceneNames, DerivedCheckedAndUnique) {
    struct Case {
        std::string path, name;
    } cases[] = {
        {"/p/beach.jpg", "BEACH"},
        {"C:\\Photos\\2005 trip.jpg", "S2005TRI"},  // not a letter first: 'S' in front
        {"/p/\xC9lan.png", "\xC9LAN"},            // no folding of an accented first letter
        {"/p/rock&roll.png", "ROCK&ROL"},         // '&' is a scene character
        {"/p/a@b.png", "AB"},                      // '@' is not
        {"/p/...", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(scene_name_base(c.path), c.name) << c.path;

    SceneDevice d;
    ASSERT_EQ(d.scene().scene_convert(d.photo("beach.jpg", 64, 48).string(), true), 1);
    const std::string first = d.scene().make_scene_name((d.home.path / "beach.jpg").string());
    ASSERT_EQ(first, "BEACH");
    ASSERT_EQ(d.scene().scene_save(first), 1);
    EXPECT_EQ(d.scene().make_scene_name("/other/Beach.JPG"), "BEACH2");
    EXPECT_EQ(d.scene().scene_names(), std::vector<std::string>{"BEACH"});

    struct Msg {
        std::string name, message;
    } msgs[] = {
        {"", "You must enter a scene name!"},
        {"9LIVES", "Scene names must begin with an alphabetic character."},
        {"AB@C", "@ is not a valid character.\nValid characters are $\x91^&-_{}~!#(), digits, and letters of the alphabet."},
        {"BEACH", "A scene with the name BEACH already exists.\nPlease choose a different name."},
        {"PARK&RD", ""},
    };
    for (const Msg& m : msgs) {
        std::string got = "unset";
        EXPECT_EQ(d.scene().check_scene_name(m.name, &got), m.message.empty() ? 1 : 0) << m.name;
        EXPECT_EQ(got, m.message) << m.name;
    }
}

TEST(SceneDefinition, VersionOneFallbackAndLimits) {
    SceneDef def;
    def.name = "BEACH";
    def.first = 2;
    def.first_code = 1;
    def.last = 12;
    def.last_code = 0x23;
    def.transparency = 30;
    uint8_t b[SCENE_DEF_BYTES];
    scene_def_write(def, b);
    EXPECT_EQ(b[0] | b[1] << 8, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 2)), "BEACH");
    EXPECT_EQ(b[11], 0);
    EXPECT_EQ(b[28], 30);
    SceneDef back = scene_def_read(b, sizeof b, 15);
    EXPECT_EQ(back.name, "BEACH");
    EXPECT_EQ(back.first, 2);
    EXPECT_EQ(back.last, 12);
    EXPECT_EQ(back.last_code, 0x23);
    EXPECT_EQ(back.transparency, 30);

    // Another version: no name, transparency 30, both corners 1.
    uint8_t old[SCENE_DEF_BYTES];
    std::memcpy(old, b, sizeof old);
    old[0] = 2;
    old[28] = 80;
    back = scene_def_read(old, sizeof old, 15);
    EXPECT_FALSE(back.valid());
    EXPECT_EQ(back.transparency, 30);
    EXPECT_EQ(back.first, 1);
    EXPECT_EQ(back.last, 1);
    EXPECT_EQ(back.first_code, 0);
    // Corners beyond the page and a transparency past 100 are kept within
    // bounds; a name that could leave the scene folder is no name.
    scene_def_write(def, b);
    b[12] = 0;     // first corner 0 -> 1
    b[20] = 200;   // past the 4 locations -> 4
    b[28] = 250;
    back = scene_def_read(b, sizeof b, 4);
    EXPECT_EQ(back.first, 1);
    EXPECT_EQ(back.last, 4);
    EXPECT_EQ(back.transparency, 100);
    std::memcpy(b + 2, "..\\X\0", 5);
    EXPECT_FALSE(scene_def_read(b, sizeof b, 4).valid());
    EXPECT_FALSE(scene_def_read(b, 20, 4).valid()) << "a short record";
}

TEST(VisualScene, SavedAsJpegWithThumbnailAndDrawnWithItsOpacity) {
    SceneDevice d;
    VisualScene& s = d.scene();
    ASSERT_EQ(s.scene_convert(d.photo("park.jpg", 1600, 1200).string(), true, QSize(800, 400)), 1);
    EXPECT_EQ(s.placement(), QRect(133, 0, 533, 400));
    EXPECT_EQ(s.image().size(), QSize(800, 400));
    ASSERT_EQ(s.scene_save("PARK"), 1);
    const std::string pic = slurp(d.file("SCENES\\PARK.TWK")), thumb = slurp(d.file("SCENES\\PARK.THB"));
    ASSERT_GE(pic.size(), 3u);
    EXPECT_EQ(pic.substr(0, 3), "\xFF\xD8\xFF") << "a JPEG";
    QImage t;
    ASSERT_TRUE(t.loadFromData(reinterpret_cast<const uchar*>(thumb.data()), int(thumb.size()), "JPEG"));
    EXPECT_EQ(t.size(), QSize(SCENE_THUMB_W, SCENE_THUMB_H));
    // Quality 80: far smaller than the same picture at 100, well larger than at 10.
    auto jpeg_size = [&](int q) {
        QByteArray a;
        QBuffer b(&a);
        b.open(QIODevice::WriteOnly);
        s.image().convertToFormat(QImage::Format_RGB32).save(&b, "JPEG", q);
        return size_t(a.size());
    };
    EXPECT_EQ(pic.size(), jpeg_size(80));

    // Drawn over grey at transparency 30: 70 % picture, 30 % what was there.
    const QRgb grey = qRgb(100, 100, 100);
    struct Case {
        int transparency;
        double picture_share;
    } cases[] = {{30, 0.7}, {0, 1.0}, {100, 0.0}};
    for (const Case& c : cases) {
        QImage target(800, 400, QImage::Format_RGB32);
        target.fill(grey);
        s.set_transparency(c.transparency);
        EXPECT_NEAR(s.opacity(), c.picture_share, 1e-9);
        ASSERT_EQ(s.scene_draw(QRect(0, 0, 800, 400), "PARK", &target), 1);
        const QRgb red_part = target.pixel(200, 200), blue_part = target.pixel(600, 200), margin = target.pixel(20, 200);
        auto expect = [&](QRgb got, int r, int g, int b, const char* where) {
            EXPECT_NEAR(qRed(got), r * c.picture_share + 100 * (1 - c.picture_share), 8) << where << " " << c.transparency;
            EXPECT_NEAR(qGreen(got), g * c.picture_share + 100 * (1 - c.picture_share), 8) << where << " " << c.transparency;
            EXPECT_NEAR(qBlue(got), b * c.picture_share + 100 * (1 - c.picture_share), 8) << where << " " << c.transparency;
        };
        expect(red_part, 220, 20, 20, "red half");
        expect(blue_part, 20, 20, 220, "blue half");
        expect(margin, 255, 255, 255, "white margin");
    }
    EXPECT_EQ(s.scene_draw(QRect(0, 0, 10, 10), "NOSUCH"), 0);

    // Deleting one scene takes both files; "*" empties the folder.
    ASSERT_EQ(s.scene_save("OTHER"), 1);
    EXPECT_TRUE(s.scene_delete("PARK"));
    EXPECT_FALSE(fs::exists(d.file("SCENES\\PARK.TWK")));
    EXPECT_FALSE(fs::exists(d.file("SCENES\\PARK.THB")));
    EXPECT_TRUE(s.scene_exists("OTHER"));
    spit(d.home.path / "SCENES" / "STRAY.BIN", "x");
    EXPECT_TRUE(s.scene_delete("*"));
    EXPECT_TRUE(fs::is_empty(d.home.path / "SCENES"));
    s.set_transparency(101);  // not a transparency: an internal error, nothing changes
    EXPECT_EQ(s.transparency(), 100);
    EXPECT_EQ(d.host.checks.size(), 1u);
}

TEST(VisualScene, BadPicturesAreRefusedWithTheMessageAndNothingWritten) {
    SceneDevice d;
    const std::string png = [&] {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(Qt::green);
        const fs::path p = d.home.path / "ok.png";
        img.save(QString::fromStdString(p.string()), "PNG");
        return slurp(p);
    }();
    const std::string huge = png_claiming(png, 20000, 20000);
    // The size is read from the header: refused before any decoding.
    QImage probe;
    EXPECT_FALSE(read_user_picture(huge, QSize(800, 400), probe));
    EXPECT_TRUE(read_user_picture(png_claiming(png, 40, 30), QSize(800, 400), probe)) << "the checksum is right";
    struct Case {
        std::string file, bytes;
    } cases[] = {
        {"cut.png", png.substr(0, png.size() / 2)},
        {"letter.jpg", "Dear Sir, this is no photo.\n"},
        {"empty.png", ""},
        {"huge.png", huge},
        // A placeable metafile header: metafiles cannot be read here.
        {"drawing.wmf", std::string("\xD7\xCD\xC6\x9A\0\0\0\0\0\0\x40\x01\xF0\0\x60\0\0\0\0\0\x31\x0F", 22) +
                            std::string(40, '\0')},
    };
    for (const Case& c : cases) {
        spit(d.home.path / c.file, c.bytes);
        d.host.boxes.clear();
        EXPECT_EQ(d.scene().scene_convert((d.home.path / c.file).string(), true), 0) << c.file;
        ASSERT_EQ(d.host.boxes.size(), 1u) << c.file;
        EXPECT_EQ(d.host.boxes[0], "|The picture file " + c.file + " cannot be opened.");
    }
    EXPECT_FALSE(fs::exists(d.home.path / "SCENES"));
    EXPECT_EQ(d.scene().scene_convert((d.home.path / "ok.png").string(), true), 1);
}

}  // namespace
}  // namespace lt::test
