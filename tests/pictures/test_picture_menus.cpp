// The device's picture menus over a copy of the generated program directory:
// importing several pictures as icons (names, turns, skips, bad files, the
// same for all), importing scenes, a page's scene menu and its drawing, the
// icon browser, and a page with an imported icon and a scene carried to
// another device in a transfer file.
#include <QImage>

#include <filesystem>
#include <string>

#include "core/buffers.h"
#include "core/keys.h"
#include "dbase/database.h"
#include "menus/menu_fixture.h"
#include "mti/transfer.h"
#include "pictures/picture_import.h"
#include "pictures/visual_scene.h"
#include "screen/icon_library.h"
#include "screen/screen.h"
#include "support/files_fixture.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace lt::test {
namespace {

std::string backspaces(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "pc Backspace\n";
    return s;
}

// A picture file: w x h, a colour with a band of another along its top.
fs::path picture(const fs::path& dir, const std::string& name, int w, int h, QColor c, const char* format) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    for (int y = 0; y < h / 5; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(250, 230, 0));
    const fs::path p = dir / name;
    EXPECT_TRUE(img.save(QString::fromStdString(p.string()), format));
    return p;
}

struct PictureMenus : MenuDevice {
    fs::path pics;
    PictureMenus() {
        pics = hd.home / "photos";
        fs::create_directories(pics);
        drive("wait 1\n", [this] { dev.seams.start_device(); });
        drive("wait 1\n", [this] { dev.areas->AreaSwitch(2, true); });  // pages of 15 keys
    }
    size_t files_under(const std::string& dir) {
        size_t n = 0;
        std::error_code ec;
        if (fs::exists(hd.home / dir))
            for (auto it = fs::recursive_directory_iterator(hd.home / dir, ec); it != fs::recursive_directory_iterator(); ++it)
                if (it->is_regular_file()) ++n;
        return n;
    }
    QImage icon_file(const std::string& name) {
        QImage img;
        img.load(QString::fromStdString(dev.paths.map(IconLibrary::imported_picture_path(name)).string()), "PNG");
        return img;
    }
    // Runs f once the device has read its first key ("pc Space"), so that the
    // script's answer lines before that key are waiting for f's file dialog.
    std::function<void()> after_key(std::function<void()> f) {
        return [this, f] {
            dev.keys->get_key(GK_ACCEPT_PC_KEYS);
            dev.keys->clear_current_pc_key();
            f();
        };
    }
    // The script of a file dialog's answer.
    static std::string files(const std::vector<fs::path>& paths) {
        std::string line = "file ";
        for (size_t i = 0; i < paths.size(); ++i) line += (i ? "|" : "") + paths[i].string();
        return line + "\npc Space\n";
    }
    // The centre of a page location of the current page.
    std::string touch(int code) {
        KeyFace k;
        k.type = dev.pages->layout_type();
        k.row = code >> 4;
        k.col = code & 15;
        const QRect r = key_rect(k, false, grid_top(dev, k.type, false));
        return "touch " + std::to_string(r.center().x()) + " " + std::to_string(r.center().y()) + "\n";
    }
};

// Several pictures in one dialog: one renamed and accepted, a bad one
// reported and skipped, one skipped by the user; then three at once with a
// turn applied to all after the question.
TEST_F(PictureMenus, ImportMenuNamesSkipsAndAppliesToAll) {
    picture(pics, "mum.jpg", 300, 200, QColor(200, 40, 40), "JPEG");
    picture(pics, "bus.png", 150, 120, QColor(40, 200, 40), "PNG");
    spit(pics / "broken.jpg", "this is a letter, not a photo\n");
    const size_t icons_before = files_under("ICONS");
    const auto lines = drive(files({pics / "mum.jpg", pics / "broken.jpg", pics / "bus.png"}) +
                                 "select Change Name\n" + backspaces(10) + "text mother\npc Enter\n"
                                 "select Accept\n"
                                 "pc Enter\n"      // the broken picture's message
                                 "select Skip\n"   // the bus
                                 "pc Enter\n",     // how many were imported
                             after_key([this] { dev.pictures->import_pictures(); }));
    EXPECT_TRUE(has(lines, "menu Change Name|Rotate|Accept|Skip|Apply to All|Cancel")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "box The picture file broken.jpg cannot be opened."));
    EXPECT_TRUE(has(lines, "box 1 icon(s) imported."));
    EXPECT_EQ(files_under("ICONS"), icons_before + 2) << "MOTHER's picture and the imported-icons list";
    EXPECT_TRUE(dev.icons->is_imported("MOTHER"));
    EXPECT_FALSE(dev.icons->is_imported("BUS"));
    EXPECT_EQ(icon_file("MOTHER").size(), QSize(ICON_LARGE_W, ICON_LARGE_H));

    // Three wide pictures, turned once and the turn applied to all.
    for (const char* n : {"a1.png", "a2.png", "a3.png"}) picture(pics, n, 140, 60, QColor(30, 30, 200), "PNG");
    const auto all = drive(files({pics / "a1.png", pics / "a2.png", pics / "a3.png"}) +
                               "select Rotate\nselect Apply to All\npc y\npc Enter\n",
                           after_key([this] { dev.pictures->import_pictures(); }));
    EXPECT_TRUE(has(all, "box Rotation will be applied to all images!")) << ::testing::PrintToString(all);
    EXPECT_TRUE(has(all, "box 3 icon(s) imported."));
    for (const char* n : {"A1", "A2", "A3"}) {
        const QImage img = icon_file(n);
        ASSERT_FALSE(img.isNull()) << n;
        // Upright now: the picture is taller than wide, its band on the right.
        EXPECT_EQ(qAlpha(img.pixel(20, 62)), 0) << n << " left of the turned picture";
        EXPECT_EQ(qAlpha(img.pixel(74, 62)), 255) << n;
        EXPECT_GT(qRed(img.pixel(95, 62)), 200) << n << " the band turned to the right";
    }
    EXPECT_EQ(dev.failed_checks, 0);
}

// The same beach photo imported twice as a scene: BEACH, then BEACH2; the
// menu shows its options and the picture.
TEST_F(PictureMenus, ScenesImportedTwiceGetNumberedNames) {
    const fs::path beach = picture(pics, "beach.jpg", 1600, 1200, QColor(30, 120, 220), "JPEG");
    for (int round = 0; round < 2; ++round) {
        const auto lines = drive(files({beach}) + "select OK\npc Enter\n",
                                 after_key([this] { dev.scenes->scene_import(); }));
        EXPECT_TRUE(has(lines, "menu Change Name|Rotate|Skip|Cancel|OK")) << ::testing::PrintToString(lines);
        EXPECT_TRUE(has(lines, "box 1 scene(s) imported."));
    }
    EXPECT_EQ(dev.scenes->scene_names(), (std::vector<std::string>{"BEACH", "BEACH2"}));
    QImage stored;
    ASSERT_TRUE(stored.load(QString::fromStdString(dev.paths.map("SCENES\\BEACH.TWK").string()), "JPEG"));
    EXPECT_EQ(stored.size(), QSize(640, SCENE_AREA_HEIGHT));
    // Several at once without asking about each.
    picture(pics, "park.png", 640, 400, QColor(40, 160, 40), "PNG");
    const auto lines = drive(files({beach, pics / "park.png"}) +
                             "select Import all scenes without asking about each one\npc Enter\n",
                             after_key([this] { dev.scenes->scene_import(); }));
    EXPECT_TRUE(has(lines, "box 2 scene(s) imported.")) << ::testing::PrintToString(lines);
    EXPECT_EQ(dev.scenes->scene_names(), (std::vector<std::string>{"BEACH", "BEACH2", "BEACH3", "PARK"}));
    // More names than the dialog's 32 KB buffer holds: refused, nothing imported.
    std::vector<fs::path> many(1200, beach);
    const auto refused = drive(files(many) + "pc Enter\n", after_key([this] { dev.scenes->scene_import(); }));
    EXPECT_TRUE(has(refused, "box Too many files chosen"));
    EXPECT_EQ(dev.scenes->scene_names().size(), 4u);
}

// A page's scene chosen from the list, its top left corner picked on the
// page and its transparency set; the page then shows the picture under the
// keys within the corners, and the other keys as before.
TEST_F(PictureMenus, PageSceneMenuAndDrawing) {
    const fs::path beach = picture(pics, "beach.jpg", 640, 400, QColor(30, 120, 220), "JPEG");
    drive(files({beach}) + "select OK\npc Enter\n", after_key([this] { dev.scenes->scene_import(); }));
    Pages& pg = *dev.pages;
    const int page = pg.current_page();
    int type = 0;
    pg.PageGetHeader(page, &type, nullptr, nullptr);
    ASSERT_EQ(type, 3);  // 3 x 5
    const QImage before = screen();
    const auto lines = drive("select Choose Scene\nselect BEACH\nselect Top Left Location\n" + touch(0x11) +
                                 "select Transparency down\nselect Transparency down\nselect OK\n",
                             [&] { dev.scenes->page_scene_menu(page); });
    uint8_t rec[PAGE_SCENE_BYTES];
    ASSERT_TRUE(pg.PageGetHeader(page, nullptr, nullptr, rec));
    const SceneDef d = scene_def_read(rec, sizeof rec, 15);
    EXPECT_EQ(d.name, "BEACH") << ::testing::PrintToString(lines);
    EXPECT_EQ(d.first, 7);   // row 1, column 1
    EXPECT_EQ(d.last, 15);
    EXPECT_EQ(d.first_code, 0x11);
    EXPECT_EQ(d.last_code, 0x24);
    EXPECT_EQ(d.transparency, 10);

    pg.PageGo(page, false);
    const QImage shown = screen();
    KeyFace in, out;
    in.type = out.type = 3;
    in.row = 2, in.col = 3;
    out.row = 0, out.col = 0;
    const QRect rin = key_rect(in, false, grid_top(dev, 3, false)), rout = key_rect(out, false, grid_top(dev, 3, false));
    // Within the scene: 90 % of the photo's blue over the grey background.
    const QRgb p = shown.pixel(rin.center() + QPoint(0, 20));
    EXPECT_NEAR(qBlue(p), 220 * 0.9 + qBlue(before.pixel(2, 470)) * 0.1, 10);
    EXPECT_NEAR(qRed(p), 30 * 0.9 + qRed(before.pixel(2, 470)) * 0.1, 10);
    // Outside it the key looks as it did.
    EXPECT_EQ(shown.copy(rout), before.copy(rout));
    EXPECT_EQ(dev.failed_checks, 0);

    // Removing the scene takes its files and the page's record.
    drive("select Remove Scene\npc y\nselect OK\n", [&] { dev.scenes->page_scene_menu(page); });
    ASSERT_TRUE(pg.PageGetHeader(page, nullptr, nullptr, rec));
    EXPECT_EQ(rec[0], 0);
    EXPECT_FALSE(dev.scenes->scene_exists("BEACH"));
}

// Browse Icons lists the categories, then the icons of one; a chosen icon
// says its name; the imported icons are a category of their own.
TEST_F(PictureMenus, IconBrowserListsCategoriesAndImportedIcons) {
    picture(pics, "zorblat.png", 120, 100, QColor(200, 40, 200), "PNG");
    const auto lines = drive("file " + (pics / "zorblat.png").string() + "\nselect Import Icon\nselect Accept\npc Enter\nselect Next Screen\nselect Imported Icons\nselect ZORBLAT\npc Enter\nselect Cancel\nselect Cancel\n",
                             [this] { dev.menus->icon_browser(); });
    EXPECT_TRUE(has_prefix(lines, "menu Spell Icon to Find|Import Icon|All A-Z|")) << ::testing::PrintToString(lines);
    bool imports = false;
    for (const std::string& l : lines) imports = imports || (l.rfind("menu ", 0) == 0 && l.find("|Imported Icons|") != std::string::npos);
    EXPECT_TRUE(imports) << "the imported icons are a category";
    EXPECT_TRUE(has_prefix(lines, "menu ZORBLAT|")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, "box Icon ZORBLAT"));
    EXPECT_EQ(dev.failed_checks, 0);
}

// Scene files are shared by the user areas: a scene renamed from a page of
// one area is renamed on the pages of the others (their corners and
// transparency kept), and one removed leaves the pages of every area.
TEST_F(PictureMenus, SceneRenameAndRemoveReachEveryUserArea) {
    const fs::path beach = picture(pics, "beach.jpg", 640, 400, QColor(30, 120, 220), "JPEG");
    drive(files({beach}) + "select OK\npc Enter\n", after_key([this] { dev.scenes->scene_import(); }));
    Pages& pg = *dev.pages;
    auto scene_of = [&](int page) {
        uint8_t rec[PAGE_SCENE_BYTES] = {};
        EXPECT_TRUE(pg.PageGetHeader(page, nullptr, nullptr, rec)) << page;
        return scene_def_read(rec, sizeof rec, 15);
    };
    auto switch_to = [&](int area) { drive("wait 1\n", [&] { dev.areas->AreaSwitch(area, true); }); };
    const int in2 = pg.current_page();
    drive("select Choose Scene\nselect BEACH\nselect Transparency down\nselect OK\n",
          [&] { dev.scenes->page_scene_menu(in2); });
    ASSERT_EQ(scene_of(in2).name, "BEACH");
    switch_to(3);
    const std::vector<int> pages = pg.PageList(false);
    ASSERT_FALSE(pages.empty());
    const int in3 = pages.front();
    drive("select Choose Scene\nselect BEACH\nselect OK\n", [&] { dev.scenes->page_scene_menu(in3); });
    ASSERT_EQ(scene_of(in3).name, "BEACH");

    const auto renamed = drive("select Rename Scene\n" + backspaces(10) + "text sea\npc Enter\nselect OK\n",
                               [&] { dev.scenes->page_scene_menu(in3); });
    EXPECT_EQ(scene_of(in3).name, "SEA") << ::testing::PrintToString(renamed);
    EXPECT_TRUE(dev.scenes->scene_exists("SEA"));
    EXPECT_FALSE(dev.scenes->scene_exists("BEACH"));
    switch_to(2);
    const SceneDef there = scene_of(in2);
    EXPECT_EQ(there.name, "SEA");
    EXPECT_EQ(there.transparency, 20) << "only the name changed";

    drive("select Remove Scene\npc y\nselect OK\n", [&] { dev.scenes->page_scene_menu(in2); });
    EXPECT_FALSE(scene_of(in2).valid());
    switch_to(3);
    EXPECT_FALSE(scene_of(in3).valid()) << "the other area's page shows no removed scene";
    EXPECT_FALSE(dev.scenes->scene_exists("SEA"));
    EXPECT_EQ(dev.failed_checks, 0);
}

// The icon context menu of the browser: the icon under the pointer goes to
// the clipboard, and with "Copy and Save as BMP" also into a BMP file (a
// cancelled dialog writes nothing, a failed write says so); a right click
// beside the icons, on a box over them or outside the browser offers no icon
// menu.
TEST_F(PictureMenus, IconBrowserCopiesTheIconUnderThePointer) {
    picture(pics, "zorblat.png", 60, 100, QColor(200, 40, 200), "PNG");
    picture(pics, "bluey.png", 120, 100, QColor(30, 60, 220), "PNG");
    drive(files({pics / "zorblat.png", pics / "bluey.png"}) + "select Accept\nselect Accept\npc Enter\n",
          after_key([this] { dev.pictures->import_pictures(); }));
    ASSERT_TRUE(dev.icons->is_imported("ZORBLAT"));
    ASSERT_TRUE(dev.icons->is_imported("BLUEY"));
    const KeyGeometry g = key_geometry(SM_FACE_KEY, false);
    auto at = [&](int slot) {
        return "rightclick " + std::to_string(g.x0 + slot * g.col_pitch + g.width / 2) + " " +
               std::to_string(4 + g.height / 2) + "\n";
    };
    const fs::path out = hd.home / "saved";
    fs::create_directories(out);
    const std::string menu = "context Copy to &Clipbaord|Copy and &Save as BMP";
    const auto lines = drive("select Next Screen\nselect Imported Icons\n"
                  "choose 0\n" + at(1) +                                        // BLUEY to the clipboard
                  "choose 1\nfile " + (out / "zorblat").string() + "\n" + at(0) +  // ZORBLAT, saved
                  "choose 1\n" + at(1) +                                        // saving cancelled
                  "choose 1\nfile /nonexistent-dir/x.bmp\n" + at(0) +
                  "rightclick 317 289\n"                                        // the box's OK: no icon there
                  "pc Enter\n" +
                  at(5) +                                                       // no icon there
                  "select Cancel\nselect Cancel\n",
                  [this] { dev.menus->icon_browser(); });
    ASSERT_TRUE(has_prefix(lines, "menu ZORBLAT|BLUEY|")) << ::testing::PrintToString(lines);
    int menus = 0, copied = 0;
    for (const std::string& l : lines) {
        menus += l == menu;
        copied += l.rfind("clipboard image ", 0) == 0;
    }
    EXPECT_EQ(menus, 4) << "four icon menus: none beside the icons or over the box" << ::testing::PrintToString(lines);
    EXPECT_EQ(copied, 4);
    EXPECT_TRUE(has(lines, "box The icon could not be saved as /nonexistent-dir/x.bmp (No such file or directory)."))
        << ::testing::PrintToString(lines);

    // The last copy was ZORBLAT (the failed save copied it first): magenta
    // under the yellow band, and its transparent margin white.
    const QImage clip = hd.host.clipboard();
    ASSERT_FALSE(clip.isNull());
    EXPECT_EQ(clip.size(), QSize(ICON_LARGE_W, ICON_LARGE_H));
    const QRgb body = clip.pixel(clip.width() / 2, clip.height() * 3 / 4);
    EXPECT_GT(qRed(body), 150);
    EXPECT_LT(qGreen(body), 90);
    EXPECT_EQ(clip.pixel(0, clip.height() / 2), qRgb(255, 255, 255)) << "beside the tall picture";

    // One BMP written, under the name given with its extension added, holding
    // the same picture; the cancelled dialog and the failed write left nothing.
    std::vector<fs::path> written;
    for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path());
    ASSERT_EQ(written, std::vector<fs::path>{out / "zorblat.bmp"});
    QImage bmp;
    ASSERT_TRUE(bmp.load(QString::fromStdString(written[0].string()), "BMP"));
    EXPECT_EQ(bmp.convertToFormat(QImage::Format_RGB32), clip.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(dev.failed_checks, 0);
}

// BLUEY, not its neighbour, is what the first right click copied.
TEST_F(PictureMenus, IconBrowserCopiesTheRightIcon) {
    picture(pics, "zorblat.png", 120, 100, QColor(200, 40, 200), "PNG");
    picture(pics, "bluey.png", 120, 100, QColor(30, 60, 220), "PNG");
    drive(files({pics / "zorblat.png", pics / "bluey.png"}) + "select Accept\nselect Accept\npc Enter\n",
          after_key([this] { dev.pictures->import_pictures(); }));
    const KeyGeometry g = key_geometry(SM_FACE_KEY, false);
    const auto lines = drive("select Next Screen\nselect Imported Icons\nchoose 0\nrightclick " +
                                 std::to_string(g.x0 + g.col_pitch + g.width / 2) + " " +
                                 std::to_string(4 + g.height / 2) + "\nselect Cancel\nselect Cancel\n",
                             [this] { dev.menus->icon_browser(); });
    const QImage clip = hd.host.clipboard();
    ASSERT_FALSE(clip.isNull()) << ::testing::PrintToString(lines);
    const QRgb body = clip.pixel(clip.width() / 2, clip.height() * 3 / 4);
    EXPECT_GT(qBlue(body), 180);
    EXPECT_LT(qRed(body), 80);

    // Outside the browser a right click over a key offers the key's menu only.
    const auto top = run("rightclick 40 150\n");
    EXPECT_TRUE(has_prefix(top, "context ")) << ::testing::PrintToString(top);
    EXPECT_FALSE(has_prefix(top, "context Copy to &Clipbaord"));
}

// Two photos imported as icons, one put on a page key through the key setup,
// the page given a scene at transparency 30; a transfer file of the area
// loaded into another device's area brings the icon and the scene, and the
// page draws the same there.
TEST_F(PictureMenus, IconAndSceneTravelInATransferFileAndDrawTheSame) {
    picture(pics, "granny.jpg", 400, 300, QColor(180, 90, 40), "JPEG");
    picture(pics, "school bus.png", 200, 150, QColor(250, 200, 0), "PNG");
    drive(files({pics / "granny.jpg", pics / "school bus.png"}) + "select Accept\nselect Accept\npc Enter\n",
          after_key([this] { dev.pictures->import_pictures(); }));
    ASSERT_TRUE(dev.icons->is_imported("GRANNY"));
    ASSERT_TRUE(dev.icons->is_imported("SCHOOLBU"));
    Pages& pg = *dev.pages;
    const int page = pg.current_page();
    drive("select Icon\nselect Spell Icon to Find\ntext granny\npc Enter\nselect OK\npc n\n",
          [this] { dev.menus->setup_key(0x00); });
    char icon[ICON_BUF] = {};
    unsigned char* msg = nullptr;
    pg.PageGetKey(page, 0x00, &msg, icon, nullptr, nullptr, nullptr);
    if (msg) dev.buffers->buffer_free(&msg);
    ASSERT_STREQ(icon, "GRANNY");
    const fs::path beach = picture(pics, "beach.jpg", 1600, 1200, QColor(30, 120, 220), "JPEG");
    drive(files({beach}) + "select OK\npc Enter\n", after_key([this] { dev.scenes->scene_import(); }));
    drive("select Choose Scene\nselect BEACH\nselect Top Left Location\n" + touch(0x10) + "select OK\n",
          [&] { dev.scenes->page_scene_menu(page); });
    uint8_t rec[PAGE_SCENE_BYTES];
    ASSERT_TRUE(pg.PageGetHeader(page, nullptr, nullptr, rec));
    ASSERT_EQ(scene_def_read(rec, sizeof rec, 15).transparency, 30);
    char page_name[LABEL_BUF + 1] = {};
    pg.PageGetHeader(page, nullptr, page_name, nullptr);
    pg.PageGo(page, false);
    const QImage here = screen();

    const fs::path mti = hd.home / "area2.mti";
    MtiSaveRequest what;
    what.whole_device = false;
    what.area = 2;
    ASSERT_EQ(dev.transfer->save_file(mti, what).code, MTI_OK);

    // Another device, whose user area 4 takes the transfer.
    HeadlessDevice other;
    for (const char* dir : {"SYSTEM", "VOC", "ICONS"})
        fs::copy(fs::path(LT_HOME_SEED) / dir, other.home / dir, fs::copy_options::recursive);
    Device& od = *other.dev;
    od.status.Beeps.Set(0);
    other.script.str("wait 1\n");
    try {
        od.seams.start_device();
    } catch (const DeviceShutdown&) {
    }
    ASSERT_FALSE(od.icons->is_imported("GRANNY"));
    const MtiResult r = od.transfer->load_file(mti, MtiLoadMode::Area, 4);
    ASSERT_EQ(r.code, END_OF_TX) << r.text;
    EXPECT_TRUE(od.icons->is_imported("GRANNY"));
    EXPECT_TRUE(od.scenes->scene_exists("BEACH"));
    EXPECT_EQ(slurp(od.paths.map(IconLibrary::imported_picture_path("GRANNY"))),
              slurp(dev.paths.map(IconLibrary::imported_picture_path("GRANNY"))));
    other.script.str("wait 1\n");
    other.script.clear();
    try {
        od.areas->AreaSwitch(4, true);
        const int there = od.pages->page_find(page_name);
        ASSERT_GE(there, 0);
        od.pages->PageGo(there, false);
    } catch (const DeviceShutdown&) {
    }
    QImage copy;
    od.seams.with_screen([&](const QImage& i) { copy = i.copy(); });
    // The keys and the scene, pixel for pixel (the top row holds the
    // message window and the area's own activity keys).
    const QRect grid(0, 100, here.width(), here.height() - 100);
    EXPECT_EQ(here.copy(grid), copy.copy(grid));
    // The icon and the scene are both on it.
    KeyFace k;
    k.type = 3;
    const QRect key0 = key_rect(k, false, grid_top(dev, 3, false));
    EXPECT_NE(here.copy(key0), QImage()) << "drawn";
    k.row = 2;
    k.col = 2;
    const QRect in_scene = key_rect(k, false, grid_top(dev, 3, false));
    const QRgb p = copy.pixel(in_scene.center() + QPoint(0, 20));
    EXPECT_GT(qBlue(p), qRed(p) + 60) << "the blue beach at 70 %";
    EXPECT_EQ(od.failed_checks, 0);
    EXPECT_EQ(dev.failed_checks, 0);
}

}  // namespace
}  // namespace lt::test
