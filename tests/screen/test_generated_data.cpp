// The product data the build generates into the program-directory seed:
// every selected icon is in both library sizes and decodes, the categories
// hold them, the bitmap fonts and strip images have their exact layouts.
#include <gtest/gtest.h>

#include <QImage>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/device.h"
#include "screen/bitmap_font.h"
#include "screen/fonts.h"
#include "screen/icon_library.h"
#include "screen/palette.h"
#include "support/test_host.h"

using namespace lt;

namespace {

// One row of icons.tsv; only the name and category columns are kept.
struct Selection {
    std::string name, category;
};

std::vector<Selection> selection() {
    std::vector<Selection> out;
    // A missing file yields an empty selection, which the size check in the first test rejects.
    std::ifstream in(std::string(LT_SOURCE_DIR) + "/data/symbols/icons.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        Selection s;
        std::string source;
        // Columns are tab-separated as name, source, category; the source column is read and
        // dropped, and any later columns are ignored.
        std::getline(f, s.name, '\t');
        std::getline(f, source, '\t');
        std::getline(f, s.category, '\t');
        out.push_back(s);
    }
    return out;
}

class GeneratedData : public ::testing::Test {
protected:
    test::TestHost host;
    // The device is built directly on the generated seed directory, so these tests read the
    // build's real output.
    Device dev{host, LT_HOME_SEED};
};

}  // namespace

TEST_F(GeneratedData, EverySelectedIconIsInBothSizesAndDecodes) {
    const auto sel = selection();
    ASSERT_GE(sel.size(), 400u);
    IconLibrary& icons = *dev.icons;
    icons.start();
    for (const auto& s : sel) {
        SCOPED_TRACE(s.name);
        // Slots 0 and 1 are the two library sizes; render_icon8 numbers the same sizes from 1.
        for (int slot = 0; slot < 2; ++slot) {
            auto loc = icons.find_picture(s.name, slot);
            ASSERT_TRUE(loc);
            EXPECT_EQ(loc->slot, slot);
            QImage img;
            ASSERT_TRUE(icons.render_icon8(s.name, slot + 1, -1, img));
            std::set<int> colours;
            // Sampling every third pixel in both directions is enough to find the background and
            // at least one other colour.
            for (int y = 0; y < img.height(); y += 3)
                for (int x = 0; x < img.width(); x += 3) colours.insert(img.pixelIndex(x, y));
            EXPECT_TRUE(colours.count(PAL_WHITE));  // the background around the picture
            EXPECT_GE(colours.size(), 2u);          // and the picture
        }
    }
    // The index files are sorted strictly by name.
    for (const char* tbl : {"ICONS/ICONSM.tbl", "ICONS/ICONSML.tbl"}) {
        std::ifstream in(std::string(LT_HOME_SEED) + "/" + tbl, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        // One fixed-size record per selected icon, with no extra entries.
        ASSERT_EQ(all.size(), sel.size() * ICON_TBL_RECORD);
        // Strictly less between neighbouring name fields means the names are sorted and none is
        // repeated.
        for (size_t i = 1; i < sel.size(); ++i)
            EXPECT_LT(all.compare((i - 1) * ICON_TBL_RECORD, ICON_NAME_FIELD, all, i * ICON_TBL_RECORD, ICON_NAME_FIELD), 0);
    }
}

TEST_F(GeneratedData, CategoriesHoldTheSelection) {
    const auto sel = selection();
    IconLibrary& icons = *dev.icons;
    icons.rebuild_categories(true);
    ASSERT_GT(icons.category_count(), 10);
    EXPECT_LE(icons.chooser_item_count(true), 32);
    // Category 0 holds every selected icon in sorted order; the real categories start at index 1.
    EXPECT_EQ(icons.category(0).name, "Alphabet");
    const auto alphabet = icons.category_icons(0);
    EXPECT_EQ(alphabet.size(), sel.size());
    EXPECT_TRUE(std::is_sorted(alphabet.begin(), alphabet.end()));
    size_t listed = 0;
    for (int n = 1; n < icons.category_count(); ++n) {
        const IconCategory& c = icons.category(n);
        ASSERT_FALSE(c.entry.empty()) << n;
        EXPECT_FALSE(c.caption.empty());
        const auto names = icons.category_icons(n);
        listed += names.size();
        for (const auto& name : names) EXPECT_TRUE(icons.icon_exists(name)) << name;
        // The chooser order is the selection's order.
        std::vector<std::string> expected;
        for (const auto& s : sel)
            if (s.category == c.name) expected.push_back(s.name);
        EXPECT_EQ(names, expected) << c.name;
    }
    // Each category must list exactly its icons from the selection, and the totals must match, so
    // every selected icon falls in exactly one category.
    EXPECT_EQ(listed, sel.size());
    for (const auto& s : sel) EXPECT_TRUE(icons.locate_in_categories(s.name)) << s.name;
}

TEST_F(GeneratedData, BitmapFontsAndStripImages) {
    for (int f = 0; f < BITMAP_FONTS; ++f) {
        SCOPED_TRACE(f);
        const BitmapFont& font = dev.fonts->bitmap_font(f);
        ASSERT_TRUE(font.loaded());
        auto ink = [&](int g) {
            int n = 0;
            for (int y = 0; y < font.shape().cell_h; ++y)
                for (int x = 0; x < font.shape().cell_w; ++x) n += font.pixel(g, x, y);
            return n;
        };
        EXPECT_EQ(ink(' '), 0);
        for (int g : {int('A'), int('g'), 0x18, 0x19, 0x8E, 0x8F, 0x90, 128, 129, 131, 177, 240, 0xD1, 0xF1}) EXPECT_GT(ink(g), 0) << g;
        // The left arrow's shaft runs on into the next cell; 0x8F is all shaft.
        const int w = font.shape().cell_w;
        bool joined = false;
        // Some row must be set at 0x8E's right edge, at both edges of 0x8F and at 0x90's left
        // edge, so the three cells drawn side by side give one unbroken arrow.
        for (int y = 0; y < font.shape().cell_h; ++y)
            joined |= font.pixel(0x8E, w - 1, y) && font.pixel(0x8F, 0, y) && font.pixel(0x8F, w - 1, y) &&
                      font.pixel(0x90, 0, y);
        EXPECT_TRUE(joined);
    }
    struct Strip {
        // Narrow width, wide width, height of one piece and piece count; the image is one piece
        // high times the count, so slot 0 must be 79 by 2790 and its wide form 99 by 2790.
        int slot, w, ww, h, pieces;
    } strips[] = {
        {0, 79, 99, 90, 31},   {1, 68, 85, 70, 31},   {2, 68, 85, 70, 31},  {3, 138, 172, 70, 31},
        {4, 208, 260, 70, 31}, {5, 208, 260, 70, 31}, {6, 5, 5, 5, 32},     {7, 379, 474, 11, 31},
        {8, 8, 8, 185, 31},    {9, 127, 159, 11, 31}, {10, 80, 100, 11, 31}, {11, 56, 70, 50, 31},
        {12, 79, 99, 90, 31},
    };
    const std::string dir = std::string(LT_HOME_SEED) + "/SYSTEM/BITMAPS/";
    for (const auto& s : strips)
        for (int wide = 0; wide < 2; ++wide) {
            char name[32];
            // The names run STRIP00.png, STRIP00W.png and so on, with W marking the wide form.
            std::snprintf(name, sizeof name, "STRIP%02d%s.png", s.slot, wide ? "W" : "");
            QImage img(QString::fromStdString(dir + name));
            ASSERT_FALSE(img.isNull()) << name;
            EXPECT_EQ(img.format(), QImage::Format_Indexed8) << name;
            EXPECT_EQ(img.size(), QSize(wide ? s.ww : s.w, s.h * s.pieces)) << name;
        }
    EXPECT_EQ(QImage(QString::fromStdString(dir + "MSGFRAME.png")).size(), QSize(319, 90));
    EXPECT_EQ(QImage(QString::fromStdString(dir + "MSGFRAMEW.png")).size(), QSize(399, 90));
    for (int id = 219; id <= 222; ++id)
        EXPECT_EQ(QImage(QString::fromStdString(dir + "SCROLL" + std::to_string(id) + ".png")).size(), QSize(19, 19));
}
