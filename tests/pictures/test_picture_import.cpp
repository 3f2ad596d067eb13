// Pictures as icons: fitting into the icon box, names, saving, bad files and
// the older run-length form.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <filesystem>
#include <string>

#include "core/device.h"
#include "core/paths.h"
#include "pictures/picture_import.h"
#include "screen/icon_library.h"
#include "screen/palette.h"
#include "screen/tw_picture.h"
#include "support/files_fixture.h"
#include "support/test_host.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

struct PicDevice {
    TempHome home;
    TestHost host;
    std::unique_ptr<Device> dev;
    PicDevice() { dev = std::make_unique<Device>(host, home.path); }
    PictureImport& pic() { return *dev->pictures; }
    fs::path file(const std::string& device_path) { return dev->paths.map(device_path); }
    // A picture file of w x h in a host format, filled with one colour.
    fs::path picture(const std::string& name, int w, int h, const char* format = "PNG") {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(QColor(200, 30, 30));
        const fs::path p = home.path / name;
        EXPECT_TRUE(img.save(QString::fromStdString(p.string()), format));
        return p;
    }
    size_t files_under_icons() {
        size_t n = 0;
        std::error_code ec;
        const fs::path icons = home.path / "ICONS";
        if (fs::exists(icons))
            for (auto it = fs::recursive_directory_iterator(icons, ec); it != fs::recursive_directory_iterator(); ++it)
                if (it->is_regular_file()) ++n;
        return n;
    }
};

TEST(PictureFit, KeepAspectRuleAndCentring) {
    struct Case {
        int w, h;
        bool keep;
        QRect r;
    } cases[] = {
        {150, 120, true, QRect(0, 3, 148, 118)},   // larger: scaled, 3 pixels from the top
        {146, 122, true, QRect(1, 1, 146, 122)},   // within 4 pixels: kept, 1 pixel in
        {148, 124, true, QRect(0, 0, 148, 124)},
        {143, 124, true, QRect(2, 0, 143, 124)},   // smaller in one direction only: kept
        {74, 62, true, QRect(0, 0, 148, 124)},     // much smaller in both: scaled up
        {10, 40, true, QRect(58, 0, 31, 124)},
        {1600, 1200, true, QRect(0, 6, 148, 111)},
        {150, 120, false, QRect(0, 0, 148, 124)},  // stretched
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_picture(c.w, c.h, 148, 124, c.keep), c.r) << c.w << " x " << c.h << " keep " << c.keep;
    EXPECT_EQ(fit_picture(80, 80, 74, 62, true), QRect(6, 0, 62, 62));
}

TEST(IconNames, DerivedFromFileNames) {
    struct Case {
        std::string path, name;
    } cases[] = {
        {"2005 trip.jpg", "I2005TRI"},
        {"C:\\Photos\\\xC9lan.png", "ELAN"},    // an accented first letter becomes its base letter
        {"/home/u/\xE9t\xE9.png", "ET\xC9"},      // later accented letters stay, in upper case
        {"/home/u/apple.png", "APPLE"},
        {"/p/__beach day.jpg", "BEACHDAY"},       // leading marks skipped, blanks dropped
        {"/p/a-b_c(1).gif", "A-B_C(1)"},
        {"/p/very long name.png", "VERYLONG"},
        {"/p/...", ""},
        {"/p/\xF1u.png", "\xD1U"},
    };
    for (const Case& c : cases) EXPECT_EQ(icon_name_base(c.path), c.name) << c.path;
    EXPECT_EQ(icon_name_numbered("APPLE", 2), "APPLE2");
    EXPECT_EQ(icon_name_numbered("ROOM1", 2), "ROOM2");   // a final digit after a letter is dropped
    EXPECT_EQ(icon_name_numbered("ABCDEFGH", 2), "ABCDEFG2");
    EXPECT_EQ(icon_name_numbered("ABCDEFGH", 12), "ABCDEF12");
    EXPECT_EQ(icon_name_numbered("R2D2", 3), "R2D3");
}

TEST(PictureImport, ConvertsSavesAndListsAnIcon) {
    PicDevice d;
    ASSERT_EQ(d.pic().convert_picture(d.picture("apple.png", 150, 120).string(), true, ICON_SIZE_LARGE), 1);
    EXPECT_EQ(d.pic().placement(), QRect(0, 3, 148, 118));
    const std::string name = d.pic().make_icon_name("/x/apple.png");
    ASSERT_EQ(name, "APPLE");
    ASSERT_EQ(d.pic().save_imported_icon(name), 1);
    const fs::path f = d.file("ICONS\\A\\OS\\APPLE.TWK");
    ASSERT_TRUE(fs::exists(f));
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(f.string()), "PNG"));
    EXPECT_EQ(saved.size(), QSize(148, 124));
    EXPECT_TRUE(saved.hasAlphaChannel());
    EXPECT_EQ(qAlpha(saved.pixel(70, 1)), 0);     // outside the picture: transparent
    EXPECT_EQ(qAlpha(saved.pixel(70, 60)), 255);
    EXPECT_TRUE(d.dev->icons->is_imported("APPLE"));
    // The library now knows the name: the next apple is APPLE2, a room after ROOM1 ROOM2.
    EXPECT_EQ(d.pic().make_icon_name("/y/Apple.jpg"), "APPLE2");
    ASSERT_EQ(d.pic().save_imported_icon("ROOM1"), 1);
    EXPECT_EQ(d.pic().make_icon_name("/y/room1.jpg"), "ROOM2");
    EXPECT_EQ(d.pic().make_icon_name("/y/beach.jpg", [](const std::string& n) { return n == "BEACH"; }), "BEACH2");
    // The 'ñ' of a name becomes '~' in its path, and the list names it once.
    ASSERT_EQ(d.pic().save_imported_icon("\xF1U"), 1);
    EXPECT_TRUE(fs::exists(d.file("ICONS\\~\\TZ\\~U.TWK")));
    ASSERT_EQ(d.pic().save_imported_icon("APPLE"), 1);
    const std::string list = slurp(d.file(d.dev->icons->imports_list_path()));
    EXPECT_EQ(list, "APPLE\r\nROOM1\r\n\xF1U\r\n");
}

TEST(PictureImport, CheckedNamesSayWhatIsWrong) {
    PicDevice d;
    ASSERT_EQ(d.pic().convert_picture(d.picture("p.png", 20, 20).string(), true, ICON_SIZE_LARGE), 1);
    ASSERT_EQ(d.pic().save_imported_icon("TAKEN"), 1);
    struct Case {
        std::string name, message;
    } cases[] = {
        {"", "You must enter an icon name!"},
        {"1DOG", "Icon names must begin with an alphabetic character."},
        {"DO*G",
         "* is not a valid character.\nValid characters are $%\x91^-_@{}~!#(), digits, and letters of the alphabet."},
        {"TAKEN", "An icon with the name TAKEN already exists.\nPlease choose a different name."},
        {"DOG$1", ""},
    };
    for (const Case& c : cases) {
        std::string m = "unset";
        EXPECT_EQ(d.pic().check_icon_name(c.name, &m), c.message.empty() ? 1 : 0) << c.name;
        EXPECT_EQ(m, c.message) << c.name;
    }
}

TEST(PictureImport, RotationAndExifOrientation) {
    PicDevice d;
    const fs::path wide = d.picture("wide.png", 120, 40);
    d.pic().set_rotation(IMG_ROTATE_90);
    ASSERT_EQ(d.pic().convert_picture(wide.string(), true, ICON_SIZE_LARGE), 1);
    EXPECT_EQ(d.pic().placement(), QRect(54, 2, 40, 120));  // upright now, and within 4 pixels of the height: kept
    d.pic().rotate();
    d.pic().rotate();
    d.pic().rotate();
    EXPECT_EQ(d.pic().rotation(), IMG_ROTATE_0);
    ASSERT_EQ(d.pic().convert_picture(wide.string(), true, ICON_SIZE_LARGE), 1);
    EXPECT_EQ(d.pic().placement(), QRect(0, 37, 148, 49));
    // A photo whose EXIF orientation says "turn by 90 degrees" is turned before anything else.
    QImage img(120, 40, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const fs::path jpg = d.home.path / "phone.jpg";
    QImageWriter w(QString::fromStdString(jpg.string()), "jpeg");
    w.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(w.write(img));
    ASSERT_EQ(d.pic().convert_picture(jpg.string(), true, ICON_SIZE_LARGE), 1);
    EXPECT_EQ(d.pic().placement(), QRect(54, 2, 40, 120));
    d.pic().set_rotation(7);  // not a state: refused as an internal error
    EXPECT_EQ(d.pic().rotation(), IMG_ROTATE_0);
    EXPECT_EQ(d.host.checks.size(), 1u);
}

TEST(PictureImport, BadPicturesAreSkippedWithTheMessage) {
    PicDevice d;
    const fs::path good = d.picture("good.png", 60, 60);
    const std::string png = slurp(good);
    // A PNG whose header claims 20000 x 20000 pixels.
    std::string huge = png.substr(0, 33);
    const unsigned char side[4] = {0x00, 0x00, 0x4E, 0x20};
    huge.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    huge.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    huge += png.substr(33);
    struct Case {
        std::string file, bytes;
    } cases[] = {
        {"truncated.png", png.substr(0, png.size() / 2)},
        {"words.jpg", "this is a letter, not a photo\n"},
        {"empty.png", ""},
        {"huge.png", huge},
    };
    for (const Case& c : cases) {
        spit(d.home.path / c.file, c.bytes);
        d.pic().reset();
        d.host.boxes.clear();
        EXPECT_EQ(d.pic().convert_picture((d.home.path / c.file).string(), true, ICON_SIZE_LARGE), 0) << c.file;
        ASSERT_EQ(d.host.boxes.size(), 1u) << c.file;
        EXPECT_EQ(d.host.boxes[0], "|The picture file " + c.file + " cannot be opened.") << c.file;
        EXPECT_TRUE(d.pic().imported_icon().isNull()) << c.file;
    }
    EXPECT_EQ(d.files_under_icons(), 0u);
    // The good one still goes through.
    EXPECT_EQ(d.pic().convert_picture(good.string(), true, ICON_SIZE_LARGE), 1);
}

TEST(PictureImport, OlderFormPictureBecomesAPngOnce) {
    PicDevice d;
    QImage ind(20, 10, QImage::Format_Indexed8);
    ind.setColorTable(palette_color_table());
    ind.fill(5);
    for (int x = 0; x < 20; ++x) ind.setPixel(x, 0, 200);
    const std::string tw = tw_encode(ind);
    const fs::path f = d.dev->paths.map_for_write("ICONS\\O\\IN\\OLDPIC.TWK");
    fs::create_directories(f.parent_path());
    spit(f, tw);
    ASSERT_TRUE(d.pic().upgrade_picture("OLDPIC"));
    std::string now = slurp(f);
    ASSERT_EQ(now.substr(1, 3), "PNG");
    QImage img;
    ASSERT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(now.data()), int(now.size()), "PNG"));
    EXPECT_EQ(img.size(), QSize(ICON_SMALL_W, ICON_SMALL_H));
    // The picture's colours came through the bitmap: its top row is colour 200.
    const QRect r = fit_picture(20, 10, ICON_SMALL_W, ICON_SMALL_H, true);
    EXPECT_EQ(img.pixel(r.center().x(), r.top()) & 0xFFFFFF, palette_rgb(200) & 0xFFFFFF);
    EXPECT_EQ(img.pixel(r.center().x(), r.bottom()) & 0xFFFFFF, palette_rgb(5) & 0xFFFFFF);
    // A second upgrade leaves the PNG alone; an empty file is left as it is.
    ASSERT_TRUE(d.pic().upgrade_picture("OLDPIC"));
    EXPECT_EQ(slurp(f), now);
    spit(f, "");
    EXPECT_TRUE(d.pic().upgrade_picture("OLDPIC"));
    EXPECT_EQ(fs::file_size(f), 0u);
    EXPECT_TRUE(d.host.checks.empty());
}

// An older-form picture found when icons load is rewritten as a PNG once;
// later loads read the PNG and leave the file as it is.
TEST(PictureImport, OlderFormPictureUpgradedWhenIconsLoad) {
    PicDevice d;
    QImage ind(30, 20, QImage::Format_Indexed8);
    ind.setColorTable(palette_color_table());
    ind.fill(30);
    const fs::path f = d.dev->paths.map_for_write(IconLibrary::imported_picture_path("TRUCK"));
    fs::create_directories(f.parent_path());
    spit(f, tw_encode(ind));
    std::string bytes;
    ASSERT_TRUE(d.dev->icons->load_picture("TRUCK", bytes));
    ASSERT_EQ(bytes.substr(1, 3), "PNG");
    EXPECT_EQ(slurp(f), bytes);
    const auto stamp = fs::last_write_time(f);
    std::string again;
    ASSERT_TRUE(d.dev->icons->load_picture("TRUCK", again));
    EXPECT_EQ(again, bytes);
    EXPECT_EQ(fs::last_write_time(f), stamp);
    // Drawn on a key it shows the picture's colour.
    QImage icon;
    ASSERT_TRUE(d.dev->icons->render_icon8("TRUCK", ICON_SIZE_LARGE, -1, icon));
    EXPECT_EQ(icon.pixelIndex(74, 62), 30);
    EXPECT_TRUE(d.host.boxes.empty());
}

}  // namespace
}  // namespace lt::test
