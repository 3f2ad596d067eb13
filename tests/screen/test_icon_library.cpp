#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "screen/icon_library.h"
#include "screen/palette.h"
#include "screen/screen_fixture.h"
#include "screen/tw_picture.h"

using namespace lt;

namespace {

std::string record(const std::string& name, uint32_t off, uint32_t len) {
    std::string r(ICON_TBL_RECORD, '\0');
    std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), ICON_NAME_FIELD));
    for (int i = 0; i < 4; ++i) {
        r[10 + i] = char((off >> (8 * i)) & 0xFF);
        r[14 + i] = char((len >> (8 * i)) & 0xFF);
    }
    return r;
}

// An index of the names (sorted by the caller's order), with offsets i*10.
std::string table_of(const std::vector<std::string>& names) {
    std::string t;
    for (size_t i = 0; i < names.size(); ++i) t += record(names[i], uint32_t(i * 10), 10);
    return t;
}

QImage indexed(int w, int h, int fill) {
    QImage img(w, h, QImage::Format_Indexed8);
    img.setColorTable(palette_color_table());
    img.fill(uint(fill));
    return img;
}

std::string png_bytes(const QImage& img) {
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return std::string(b.constData(), size_t(b.size()));
}

}  // namespace

TEST(IconTable, BinarySearchFindsEveryNameAndMissesTheRest) {
    // Every table length from 1 to 9 records: each name is found with its own
    // record, and names before, between and after them are not.
    const std::vector<std::string> all = {"B", "BALL", "CAT", "DOG", "EAT", "GO", "HAPPY", "ME", "ZEBRA"};
    for (size_t n = 1; n <= all.size(); ++n) {
        std::vector<std::string> names(all.begin(), all.begin() + long(n));
        const std::string t = table_of(names);
        const auto* data = reinterpret_cast<const uint8_t*>(t.data());
        for (size_t i = 0; i < n; ++i) {
            auto r = tbl_find(data, t.size(), names[i]);
            ASSERT_TRUE(r) << n << " " << names[i];
            EXPECT_EQ(r->offset, i * 10);
            EXPECT_STREQ(r->name, names[i].c_str());
        }
        for (const char* miss : {"A", "BA", "BALLS", "C", "DOGS", "F", "HAPP", "ZZ", ""})
            EXPECT_FALSE(tbl_find(data, t.size(), miss)) << n << " " << miss;
    }
}

TEST(IconTable, NameFieldLimitsAndShortFiles) {
    // A name filling all ten bytes without a terminator still compares whole.
    std::string t = record("ABCDEFGHIJ", 0, 4) + record("ZED", 4, 4);
    const auto* d = reinterpret_cast<const uint8_t*>(t.data());
    EXPECT_TRUE(tbl_find(d, t.size(), "ABCDEFGHIJ"));
    EXPECT_FALSE(tbl_find(d, t.size(), "ABCDEFGHI"));
    // A name longer than the field is compared on its first ten bytes only.
    EXPECT_TRUE(tbl_find(d, t.size(), "ABCDEFGHIJK"));
    // A trailing partial record is ignored; an empty index finds nothing.
    std::string partial = t + std::string(ICON_TBL_RECORD - 1, 'Z');
    EXPECT_TRUE(tbl_find(reinterpret_cast<const uint8_t*>(partial.data()), partial.size(), "ZED"));
    EXPECT_FALSE(tbl_find(d, 0, "ZED"));
    EXPECT_FALSE(tbl_find(nullptr, 0, "ZED"));
    // Bytes above 0x7F compare as unsigned (0xF1 sorts after 'Z').
    std::string u = record("NINO", 0, 1) + record("NI\xF1O", 1, 1);
    EXPECT_TRUE(tbl_find(reinterpret_cast<const uint8_t*>(u.data()), u.size(), "NI\xF1O"));
}

class IconLibraryTest : public test::ScreenFixture {
protected:
    // Writes a library: index and image file of the pictures, sorted by name.
    void library(const std::string& base, std::map<std::string, std::string> pics) {
        std::string tbl, twk;
        for (auto& [name, bytes] : pics) {
            tbl += record(name, uint32_t(twk.size()), uint32_t(bytes.size()));
            twk += bytes;
        }
        put(base + ".tbl", tbl);
        put(base + ".twk", twk);
    }
    std::string tw(int w, int h, int fill) { return tw_encode(indexed(w, h, fill)); }
    IconLibrary& icons() { return *dev->icons; }
};

TEST_F(IconLibraryTest, FindsPicturesBySetAndSlot) {
    library("ICONS/ICONSM", {{"APPLE", tw(74, 62, 1)}, {"DOG", tw(74, 62, 2)}});
    library("ICONS/ICONSML", {{"APPLE", tw(148, 124, 1)}, {"BIG", tw(148, 124, 3)}});
    library("ICONS/PCS", {{"APPLE!", tw(74, 62, 4)}});
    put("ICONS/XTRA.def", "#\r\nExtra\r\nline three\r\nfour\r\nfive\r\n");
    library("ICONS/XTRAM", {{"STAR#", tw(74, 62, 5)}});
    icons().start();

    struct Case {
        const char* name;
        int preferred;
        int set, slot;  // -1: not found
    } cases[] = {
        {"APPLE", 0, ICON_SET_STANDARD, 0},
        {"APPLE", 1, ICON_SET_STANDARD, 1},
        {"BIG", 0, ICON_SET_STANDARD, 1},     // only in the large slot
        {"DOG", 1, ICON_SET_STANDARD, 0},     // only in the small slot
        {"APPLE!", 0, ICON_SET_PCS, 0},       // "!" looks only in the PCS set
        {"DOG!", 0, -1, -1},                  // ... even when the standard set has DOG
        {"STAR#", 1, ICON_SET_EXTRA, 0},      // the extra set's marker
        {"STAR", 0, -1, -1},
        {"", 0, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loc = icons().find_picture(c.name, c.preferred);
        ASSERT_EQ(loc.has_value(), c.set >= 0);
        if (!loc) continue;
        EXPECT_EQ(loc->set, c.set);
        EXPECT_EQ(loc->slot, c.slot);
        EXPECT_EQ(icons().icon_size_class(c.name, c.preferred), c.slot == 0 ? ICON_SIZE_SMALL : ICON_SIZE_LARGE);
    }
    EXPECT_EQ(icons().extra_marker(), '#');
    EXPECT_EQ(icons().extra_text(0), "Extra");
    EXPECT_EQ(icons().extra_text(3), "five");
    EXPECT_TRUE(icons().icon_exists("APPLE"));
    EXPECT_FALSE(icons().icon_exists("PEAR"));
}

TEST_F(IconLibraryTest, MissingOrDamagedLibrariesFindNothing) {
    // Index without its image file: the set is absent.
    put("ICONS/ICONSM.tbl", record("APPLE", 0, 30));
    EXPECT_FALSE(icons().find_picture("APPLE"));
    icons().close_libraries();
    // A record that points past the image file: found, but unreadable.
    put("ICONS/ICONSM.twk", std::string(20, 'x'));
    ASSERT_TRUE(icons().find_picture("APPLE"));
    std::string bytes;
    EXPECT_FALSE(icons().load_picture("APPLE", bytes));
    QImage out;
    EXPECT_FALSE(icons().render_icon8("APPLE", ICON_SIZE_SMALL, -1, out));
    ASSERT_EQ(out.size(), QSize(ICON_SMALL_W, ICON_SMALL_H));
    EXPECT_EQ(out.pixelIndex(0, 0), PAL_UNREADABLE);
    EXPECT_EQ(out.pixelIndex(73, 61), PAL_UNREADABLE);
    // A picture that is neither TW nor a readable common format.
    icons().close_libraries();
    library("ICONS/ICONSM", {{"JUNK", "not a picture at all"}, {"TRUNC", tw(74, 62, 3).substr(0, 30)}});
    EXPECT_FALSE(icons().render_icon8("JUNK", ICON_SIZE_SMALL, -1, out));
    EXPECT_FALSE(icons().render_icon8("TRUNC", ICON_SIZE_SMALL, -1, out));
    EXPECT_EQ(out.pixelIndex(10, 10), PAL_UNREADABLE);
}

TEST_F(IconLibraryTest, RendersTwPicturesAndRecoloursTheirBackground) {
    // White background, a black ring, white inside the ring.
    QImage pic = indexed(74, 62, PAL_WHITE);
    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            if (y == 20 || y == 39 || x == 20 || x == 39) pic.scanLine(y)[x] = PAL_BLACK;
    library("ICONS/ICONSM", {{"RING", tw_encode(pic)}});
    QImage out;
    ASSERT_TRUE(icons().render_icon8("RING", ICON_SIZE_SMALL, -1, out));
    EXPECT_EQ(out.pixelIndex(0, 0), PAL_WHITE);
    EXPECT_EQ(out.pixelIndex(20, 20), PAL_BLACK);
    ASSERT_TRUE(icons().render_icon8("RING", ICON_SIZE_SMALL, 5, out));
    EXPECT_EQ(out.pixelIndex(0, 0), key_fill_colour(5));   // outside: key colour
    EXPECT_EQ(out.pixelIndex(30, 30), PAL_WHITE);           // inside the ring: stays
    EXPECT_EQ(out.pixelIndex(20, 20), PAL_BLACK);
    // Asked for the large size, the small picture is scaled up.
    ASSERT_TRUE(icons().render_icon8("RING", ICON_SIZE_LARGE, -1, out));
    EXPECT_EQ(out.size(), QSize(ICON_LARGE_W, ICON_LARGE_H));
    EXPECT_EQ(out.pixelIndex(40, 40), PAL_BLACK);
    // Any other size class is an internal error, drawn at the large size.
    const int before = dev->failed_checks;
    icons().render_icon8("RING", 3, -1, out);
    EXPECT_EQ(dev->failed_checks, before + 1);
    EXPECT_EQ(out.size(), QSize(ICON_LARGE_W, ICON_LARGE_H));
}

TEST_F(IconLibraryTest, RendersCommonFormatPictures) {
    // A PNG: transparent around an opaque white square with a red centre.
    QImage png(148, 124, QImage::Format_ARGB32);
    png.fill(Qt::transparent);
    for (int y = 40; y < 80; ++y)
        for (int x = 50; x < 100; ++x) png.setPixel(x, y, (y >= 55 && y < 65) ? qRgb(238, 0, 0) : qRgb(255, 255, 255));
    library("ICONS/ICONSML", {{"FLAG", png_bytes(png)}});
    QImage out;
    ASSERT_TRUE(icons().render_icon8("FLAG", ICON_SIZE_LARGE, -1, out));
    EXPECT_EQ(out.pixelIndex(0, 0), PAL_WHITE);          // transparency: the key index
    EXPECT_EQ(out.pixelIndex(60, 45), PAL_UNREADABLE);   // opaque white is never the key
    EXPECT_EQ(out.pixelIndex(60, 60), 215);              // (238, 0, 0) exactly
    ASSERT_TRUE(icons().render_icon8("FLAG", ICON_SIZE_LARGE, 3, out));
    EXPECT_EQ(out.pixelIndex(0, 0), key_fill_colour(3));
    ASSERT_TRUE(icons().render_icon8("FLAG", ICON_SIZE_SMALL, 3, out));
    EXPECT_EQ(out.size(), QSize(ICON_SMALL_W, ICON_SMALL_H));
    EXPECT_EQ(out.pixelIndex(37, 30), 215);
}

TEST_F(IconLibraryTest, ImportedPicturesAndTheirPaths) {
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"APPLE", "ICONS\\A\\OS\\APPLE.TWK"}, {"ADAM", "ICONS\\A\\AD\\ADAM.TWK"}, {"BEE", "ICONS\\B\\EH\\BEE.TWK"},
        {"BIRD", "ICONS\\B\\IN\\BIRD.TWK"},   {"BOAT", "ICONS\\B\\OS\\BOAT.TWK"}, {"BUS", "ICONS\\B\\TZ\\BUS.TWK"},
        {"bus", "ICONS\\b\\TZ\\bus.TWK"},     {"X", "ICONS\\X\\AD\\X.TWK"},       {"NI\xF1O", "ICONS\\N\\IN\\NI~O.TWK"},
        {"\xF1U", "ICONS\\~\\TZ\\~U.TWK"},
    };
    for (const auto& c : cases) EXPECT_EQ(IconLibrary::imported_picture_path(c.name), c.path) << c.name;

    QImage png(148, 124, QImage::Format_ARGB32);
    png.fill(qRgb(0, 0, 0));
    put("ICONS/T/OS/TRIP.TWK", png_bytes(png));
    EXPECT_TRUE(icons().icon_exists("TRIP"));
    EXPECT_EQ(icons().icon_size_class("TRIP"), ICON_SIZE_LARGE);
    QImage out;
    ASSERT_TRUE(icons().render_icon8("TRIP", ICON_SIZE_LARGE, -1, out));
    EXPECT_EQ(out.pixelIndex(5, 5), PAL_BLACK);
}

TEST_F(IconLibraryTest, ExtraSetDefinition) {
    struct Case {
        const char* what;
        const char* text;  // nullptr: no file
        int marker;
        const char* first_text;
        bool check_fails;
    } cases[] = {
        {"no file", nullptr, 255, "", false},
        {"five lines", "@\nSpecial\nb\nc\nd\n", '@', "Special", false},
        {"CR LF lines, fewer than five", "%\r\nOnly\r\n", '%', "Only", false},
        {"first line of two characters", "##\nX\n", 255, "", true},
        {"empty first line", "\nX\n", 255, "", true},
        {"empty file", "", 255, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(home / "ICONS" / "XTRA.def");
        if (c.text) put("ICONS/XTRA.def", c.text);
        const int before = dev->failed_checks;
        icons().start();
        EXPECT_EQ(icons().extra_marker(), c.marker);
        EXPECT_EQ(icons().extra_text(0), c.first_text);
        EXPECT_EQ(dev->failed_checks - before, c.check_fails ? 1 : 0);
        EXPECT_EQ(icons().icon_set_of(std::string("X") + char(c.marker)),
                  c.marker == 255 ? ICON_SET_STANDARD : ICON_SET_EXTRA);
    }
}
