// Drawing only what changed (kept key faces, keys that stand unchanged left
// alone) must end in exactly the screen a full redraw from nothing gives. Two
// devices run the same presses on the default vocabulary; after each step the
// second forgets every kept face and redraws the whole screen, the first goes
// on with what it drew, and the two screens are compared pixel for pixel.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <functional>
#include <string>

#include "core/device.h"
#include "vocab/activities.h"
#include "dbase/vocab_files.h"
#include "screen/icon_library.h"
#include "screen/screen.h"
#include "support/headless_device.h"

namespace lt::test {
namespace {

namespace fs = std::filesystem;

struct Pair {
    HeadlessDevice partial, full;
    Pair() {
        for (HeadlessDevice* d : {&partial, &full}) {
            std::error_code ec;
            fs::copy(fs::path(LT_HOME_SEED) / "VOC", d->home / "VOC", fs::copy_options::recursive, ec);
            d->run("");
        }
    }
    // Runs `script` on both; the first screen as drawn, the second redrawn whole.
    // (An empty script compares the screens as they stand.)
    void step(const std::string& script, const std::string& what) {
        if (!script.empty()) {
            partial.run(script);
            full.run(script);
        }
        const QImage a = partial.dev->screen->snapshot();
        full.dev->screen->forget_key_caches();
        full.dev->screen->redraw_all();
        const QImage b = full.dev->screen->snapshot();
        ASSERT_EQ(a.size(), b.size()) << what;
        int differ = 0, first_x = -1, first_y = -1;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y) && differ++ == 0) first_x = x, first_y = y;
        EXPECT_EQ(differ, 0) << what << ": first difference at " << first_x << "," << first_y;
    }
};

TEST(PartialRedraw, PressesEndInTheImageOfAFullRedraw) {
    Pair p;
    const struct {
        const char* script;
        const char* what;
    } steps[] = {
        {"key 0\n", "first icon of a sequence"},
        {"key 3\n", "second icon"},
        {"key 55\n", "the say-it key"},
        {"key 0\nkey 0\n", "the same icon twice"},
        {"key 17\nkey 34\nkey 51\n", "a dead end"},
        {"key 113\n", "an activity key"},
        {"key 127\n", "the message window"},
        {"key 0\nkey 3\nkey 55\nkey 1\n", "a sequence and a new start"},
    };
    for (const auto& s : steps) p.step(s.script, s.what);
}

TEST(PartialRedraw, SettingsAndPicturesThatShapeKeysRedrawThem) {
    Pair p;
    p.step("key 0\n", "start");
    // Label settings change what every key shows; the keys are drawn again
    // over what stands there.
    auto keys_again = [&](const std::function<void(Device&)>& change, bool activity_row = true) {
        for (HeadlessDevice* d : {&p.partial, &p.full}) {
            change(*d->dev);
            if (activity_row) d->dev->activities->redraw_activity_row();
            d->dev->screen->draw_key_grid();
        }
    };
    keys_again([](Device& d) { d.status.LabelsOnTop.value = 1; });
    p.step("", "labels on top");
    keys_again([](Device& d) { d.status.ShowLabels.value = 0; });
    p.step("key 3\n", "labels off");
    // A key shows an imported picture, which is then replaced: the icon
    // library's generation moves on, and no face drawn from the old picture
    // is used again.
    auto picture = [&](QRgb colour) {
        keys_again([&](Device& d) {
            d.status.IconPred.value = 0;
            QImage img(74, 62, QImage::Format_RGB32);
            img.fill(colour);
            const fs::path file = d.paths.map_for_write(IconLibrary::imported_picture_path("ZZPIC"));
            fs::create_directories(file.parent_path());
            ASSERT_TRUE(img.save(QString::fromStdString(file.string()), "PNG"));
            d.files->keys.key(1, 0).IconName.Set("ZZPIC");
            d.icons->pictures_changed();
        }, false);
    };
    const uint64_t before = p.partial.dev->icons->generation();
    picture(0xFFCC0000u);
    EXPECT_NE(p.partial.dev->icons->generation(), before);
    p.step("", "an imported picture");
    const QRgb red = p.partial.dev->screen->snapshot().pixel(38, 125);
    picture(0xFF0000CCu);
    p.step("", "the picture replaced");
    EXPECT_NE(p.partial.dev->screen->snapshot().pixel(38, 125), red);
}

}  // namespace
}  // namespace lt::test
