// The PC tools that need no window: ZIP archives, bitmap files, the registry
// store, the preferences and the sibling table.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/paths.h"
#include "host/bmp_writer.h"
#include "host/preferences.h"
#include "host/registry.h"
#include "host/zip_writer.h"

using namespace lt;
namespace fs = std::filesystem;

namespace {

// Makes a fresh scratch directory named from the process id and a random number. The destructor
// passes an error_code so that a failed removal cannot throw.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("lt-pc-tools-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Reads a little-endian 32-bit value at offset at, the way ZIP and BMP headers store it; bytes 01
// 02 03 04 give 0x04030201. Each byte goes through uint8_t first so a signed char cannot spread
// into the high bits.
uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
// The 16-bit form of the same read; at + 1 must lie inside b.
uint16_t le16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// Creates missing parent directories first, so cases can write into nested paths such as a
// directory whose name has a space.
void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Records a failure when the file cannot be read, yet still returns whatever was read.
std::string slurp(const fs::path& p) {
    std::string s;
    EXPECT_TRUE(read_file(p, s)) << p;
    return s;
}

// Runs a command and returns its exit status and standard output.
std::pair<int, std::string> shell(const std::string& cmd) {
    // Reads all output before pclose so the child never blocks on a full pipe. A failed popen, or
    // a command that did not exit normally, reports -1.
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return {-1, out};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = ::pclose(f);
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// The same seed always gives the same bytes, so the incompressible case and the multi-file
// contents repeat exactly on every run.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(g());
    return s;
}

}  // namespace

// ---- ZIP ------------------------------------------------------------------------

TEST(ZipWriter, ArchivePassesUnzipAndHoldsEachFileByteForByte) {
    // Covers an empty file, short text, long repetitive data that deflates well and random data
    // that barely deflates. Each is checked both by the unzip tool and against the record layout
    // byte by byte.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "[Settings]\r\nVolume=10\r\n"},
        {"repetitive", std::string(300000, 'A') + "tail"},
        {"incompressible", random_bytes(70000, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        const fs::path file = t.path / "src dir" / "ABC.MTI";
        write(file, c.bytes);
        // The archive goes into EmailZIPs under the given directory and is named after the file's
        // stem.
        const fs::path zip = email_archive_path(t.path, file);
        std::vector<ZipEntryInfo> info;
        ASSERT_EQ(write_zip(zip, {file}, &info), ZipResult::Ok);
        EXPECT_EQ(zip, t.path / "EmailZIPs" / "ABC.zip");

        auto [rc, out] = shell("unzip -t '" + zip.string() + "' 2>&1");
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
        auto [rc2, content] = shell("unzip -p '" + zip.string() + "' ABC.MTI");
        EXPECT_EQ(rc2, 0);
        EXPECT_EQ(content, c.bytes);

        // The records as the format gives them.
        const std::string a = slurp(zip);
        ASSERT_EQ(info.size(), 1u);
        // CRC-32 of the whole content, started from zlib's initial value, which the local header
        // must carry.
        const uint32_t crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(c.bytes.data()),
                                   static_cast<uInt>(c.bytes.size()));
        // The fixed part of the local header is 30 bytes, and the sizes at 18 and 22 sit in the
        // header itself. So the name directly follows, then the compressed data, then the central
        // directory.
        EXPECT_EQ(le32(a, 0), 0x04034B50u);
        EXPECT_EQ(le16(a, 4), 20);  // version needed
        EXPECT_EQ(le16(a, 6), 2);   // flags
        EXPECT_EQ(le16(a, 8), 8);   // deflate
        EXPECT_EQ(le32(a, 14), crc);
        EXPECT_EQ(le32(a, 18), info[0].compressed);
        EXPECT_EQ(le32(a, 22), c.bytes.size());
        EXPECT_EQ(le16(a, 26), 7);  // "ABC.MTI", no directory
        EXPECT_EQ(le16(a, 28), 0);
        EXPECT_EQ(a.substr(30, 7), "ABC.MTI");
        // Worked: the central directory begins after 30 header bytes, the 7-byte name and the
        // compressed data, so at 37 + compressed size.
        const size_t central = 30 + 7 + info[0].compressed;
        EXPECT_EQ(le32(a, central), 0x02014B50u);
        EXPECT_EQ(le16(a, central + 4), 20);
        EXPECT_EQ(le16(a, central + 6), 20);
        EXPECT_EQ(le16(a, central + 8), 2);
        EXPECT_EQ(le32(a, central + 38), 0u);  // external attributes
        EXPECT_EQ(le32(a, central + 42), 0u);  // local header offset
        // A central record is 46 fixed bytes plus the 7-byte name, so the end record sits at
        // central + 53. It counts one entry on this disk and in total, gives the directory size 53
        // and its offset, and at 22 bytes with no comment it ends the file.
        const size_t end = central + 46 + 7;
        EXPECT_EQ(le32(a, end), 0x06054B50u);
        EXPECT_EQ(le16(a, end + 8), 1);
        EXPECT_EQ(le16(a, end + 10), 1);
        EXPECT_EQ(le32(a, end + 12), 46u + 7u);
        EXPECT_EQ(le32(a, end + 16), central);
        EXPECT_EQ(a.size(), end + 22);
    }
}

TEST(ZipWriter, SeveralFilesGetOffsetsFromTheEntriesBefore) {
    TempDir t;
    std::vector<fs::path> files;
    // Each file is 1000, 6000 or 11000 random bytes followed by 4000 'x', so the compressed sizes
    // differ and each offset depends on the entries before it.
    for (int i = 0; i < 3; ++i) {
        files.push_back(t.path / ("F" + std::to_string(i) + ".BMP"));
        write(files.back(), random_bytes(1000 + i * 5000, i) + std::string(4000, 'x'));
    }
    const fs::path zip = t.path / "out.zip";
    std::vector<ZipEntryInfo> info;
    ASSERT_EQ(write_zip(zip, files, &info), ZipResult::Ok);
    EXPECT_EQ(shell("unzip -tq '" + zip.string() + "' >/dev/null 2>&1").first, 0);
    const std::string a = slurp(zip);
    // Every name such as F0.BMP is 6 bytes. The three local entries therefore take 3 × 36 bytes
    // plus their compressed data, and that sum is where the central directory begins.
    size_t local = 0, central = 30 * 3 + 6 * 3;
    for (const auto& i : info) central += i.compressed;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(le32(a, local), 0x04034B50u);
        EXPECT_EQ(le32(a, central + 42), local) << k;
        // Each central record's offset field at +42 must equal where its local header began. The
        // next local header follows 36 bytes plus this entry's data, and the next central record
        // follows 52 bytes on.
        local += 30 + 6 + info[k].compressed;
        central += 46 + 6;
    }
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(shell("unzip -p '" + zip.string() + "' F" + std::to_string(k) + ".BMP").second, slurp(files[k]));
}

TEST(ZipWriter, ArchiveNamesAndRefusals) {
    struct Case {
        const char* file;
        const char* archive;
    } names[] = {
        {"/x/ABC.MTI", "ABC.zip"},
        {"/x/noext", "noext.zip"},
        {"/x/a.b.rtf", "a.b.zip"},
        {"SCREENDUMP.BMP", "SCREENDUMP.zip"},
    };
    // Only the part after the last dot is replaced by .zip, and a bare file name still lands in
    // EmailZIPs under the given directory.
    for (const Case& c : names) EXPECT_EQ(email_archive_path("/home/p", c.file), fs::path("/home/p/EmailZIPs") / c.archive);

    TempDir t;
    const fs::path zip = t.path / "EmailZIPs" / "gone.zip";
    // A missing file and a directory both give CannotRead.
    EXPECT_EQ(write_zip(zip, {t.path / "gone.MTI"}), ZipResult::CannotRead);
    EXPECT_EQ(write_zip(zip, {t.path}), ZipResult::CannotRead);  // a directory is no file
    std::vector<fs::path> six(6, t.path / "x");
    // Six paths give TooLarge even though none of them exists, so the count is checked before any
    // file is opened.
    EXPECT_EQ(write_zip(zip, six), ZipResult::TooLarge);
    // None of these refusals leaves an archive behind.
    EXPECT_FALSE(fs::exists(zip));
}

TEST(ZipWriter, DosTimeAndDate) {
    std::tm tm{};
    tm.tm_year = 2011 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 12;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    tm.tm_isdst = -1;
    uint16_t time = 0, date = 0;
    dos_time_date(std::mktime(&tm), &time, &date);
    // Worked: time packs hour << 11, minute << 5 and seconds / 2, so 31 seconds is stored as 15.
    // Date packs (year - 1980) << 9, month << 5 and day, so 2011 gives 31, and tm_mon 11, counted
    // from 0, gives month 12.
    EXPECT_EQ(time, (13 << 11) | (45 << 5) | 15);
    EXPECT_EQ(date, (31 << 9) | (12 << 5) | 12);
    dos_time_date(0, &time, &date);  // 1970 cannot be written: 1980-01-01
    EXPECT_EQ(date, (1 << 5) | 1);
}

// ---- BMP ------------------------------------------------------------------------

TEST(BmpWriter, HeadersPixelsAndResolution) {
    struct Case {
        int width, height, ppm;
    } cases[] = {{640, 480, BMP_PPM_NORMAL}, {800, 480, BMP_PPM_WIDE}, {3, 2, BMP_PPM_NORMAL}};
    // Rows of 640 and 800 pixels need no padding (1920 and 2400 bytes). A 3-pixel row takes 9
    // bytes padded to 12, so the small case checks the padding.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        QImage img(c.width, c.height, QImage::Format_RGB32);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) img.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x * 7 + y) & 0xFF));
        const std::string b = bmp_bytes(img, c.ppm);
        // Rows of 24-bit pixels are padded to a multiple of 4 bytes: adding 3 and clearing the two
        // low bits rounds 9 up to 12.
        const uint32_t stride = (uint32_t(c.width) * 3 + 3) & ~3u;
        ASSERT_EQ(b.size(), 54 + stride * uint32_t(c.height));
        EXPECT_EQ(b.substr(0, 2), "BM");
        // A 14-byte file header and a 40-byte info header, in order. They hold total size, a zero
        // reserved field, pixel offset 54, header size 40, width and a positive height (rows
        // stored bottom-up), one plane, 24 bits, no compression, image size, the same resolution
        // both ways, and no palette.
        EXPECT_EQ(le32(b, 2), b.size());
        EXPECT_EQ(le32(b, 6), 0u);
        EXPECT_EQ(le32(b, 10), 54u);
        EXPECT_EQ(le32(b, 14), 40u);
        EXPECT_EQ(le32(b, 18), uint32_t(c.width));
        EXPECT_EQ(le32(b, 22), uint32_t(c.height));
        EXPECT_EQ(le16(b, 26), 1);
        EXPECT_EQ(le16(b, 28), 24);
        EXPECT_EQ(le32(b, 30), 0u);
        EXPECT_EQ(le32(b, 34), stride * uint32_t(c.height));
        EXPECT_EQ(le32(b, 38), uint32_t(c.ppm));
        EXPECT_EQ(le32(b, 42), uint32_t(c.ppm));
        EXPECT_EQ(le32(b, 46), 0u);
        EXPECT_EQ(le32(b, 50), 0u);
        // The first stored row is the bottom one, blue first.
        const QRgb bottom_left = img.pixel(0, c.height - 1);
        EXPECT_EQ(uint8_t(b[54]), qBlue(bottom_left));
        EXPECT_EQ(uint8_t(b[56]), qRed(bottom_left));
        QImage back;
        ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(b.data()), int(b.size()), "BMP"));
        // Reading the bytes back through Qt must give the same pixels and resolution, which
        // confirms both the row order and the padding.
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), img);
        EXPECT_EQ(back.dotsPerMeterX(), c.ppm);
    }
    // A null image yields no bytes at all.
    EXPECT_TRUE(bmp_bytes(QImage(), BMP_PPM_NORMAL).empty());
}

// ---- registry and preferences -----------------------------------------------------------

struct PrefsTest : ::testing::Test {
    // The order is needed: members are built in declaration order, and reg is rooted in t's
    // directory while prefs reads and writes through reg.
    TempDir t;
    Registry reg{t.path};
    Preferences prefs{reg};
    const std::string pkey = std::string(PRODUCT_KEY) + "\\Preferences";
};

TEST_F(PrefsTest, KeysLiveInFilesNamedAfterTheLayout) {
    // The second and third parts of the key become a directory and a .conf file under the store's
    // root. mydocs_get reads MyDocsDir from that same key.
    ASSERT_TRUE(reg.write("Software\\Tarnwick Company\\Spanish Bilingual Lumentalker KORVO\\recent", "MyDocsDir", "/d"));
    EXPECT_TRUE(fs::exists(t.path / "Tarnwick Company" / "Spanish Bilingual Lumentalker KORVO.conf"));
    EXPECT_EQ(prefs.mydocs_get(), "/d");
    // Keys that do not name a program, or leave the store, are refused.
    for (const char* bad : {"Software\\Tarnwick Company", "Software\\..\\x", "Software\\A\\..", "Other\\A\\B", ""})
        EXPECT_FALSE(reg.locate(bad)) << bad;
}

TEST_F(PrefsTest, GetStoresTheDefaultToggleNegatesOnlyWhatIsStored) {
    // Never stored: toggling returns the default and stores nothing...
    EXPECT_TRUE(prefs.pref_toggle("ShowLabels"));
    // Toggling a never-stored preference returns its default, true for ShowLabels, and writes
    // nothing.
    EXPECT_FALSE(reg.read(pkey, "ShowLabels"));
    // ...except ActivationBeeps, which becomes 1.
    EXPECT_TRUE(prefs.pref_toggle("ActivationBeeps"));
    EXPECT_EQ(reg.read(pkey, "ActivationBeeps")->toByteArray(), QByteArray(1, '\1'));
    // Reading stores the default as one binary byte; toggling then negates it.
    for (const BoolPref& p : kBoolPrefs) {
        // ActivationBeeps was already stored by the toggle above, so reading it no longer shows
        // its default.
        if (std::string(p.name) == "ActivationBeeps") continue;
        EXPECT_EQ(prefs.pref_get(p.name), p.def) << p.name;
        EXPECT_EQ(reg.read(pkey, p.name)->toByteArray(), QByteArray(1, p.def ? '\1' : '\0')) << p.name;
        EXPECT_EQ(prefs.pref_toggle(p.name), !p.def) << p.name;
        EXPECT_EQ(prefs.pref_get(p.name), !p.def) << p.name;
    }
}

TEST_F(PrefsTest, ShowPhrasesDoesNotCreateThePreferencesKey) {
    // Reading this value before the Preferences key exists returns true without creating the key.
    // Once another read has created the key, it is stored like the rest.
    EXPECT_TRUE(prefs.pref_get("ShowPhrasesinWwI"));
    EXPECT_FALSE(reg.exists(pkey));
    prefs.pref_get("ShowTips");  // now the key exists
    EXPECT_TRUE(prefs.pref_get("ShowPhrasesinWwI"));
    EXPECT_TRUE(reg.read(pkey, "ShowPhrasesinWwI"));
}

TEST_F(PrefsTest, IconSize) {
    // icon_size_set returns its argument, yet nothing is written until a read has stored the
    // default 4. Only the set after that read sticks.
    EXPECT_EQ(prefs.icon_size_set(7), 7);
    EXPECT_FALSE(reg.read(pkey, "IconDisplaySize"));  // not stored before it was read
    EXPECT_EQ(prefs.icon_size_get(), 4);
    prefs.icon_size_set(7);
    EXPECT_EQ(prefs.icon_size_get(), 7);
    // A value out of range from the store cannot index the size table.
    for (auto [stored, read] : {std::pair{99, 10}, {-5, 0}}) {
        // Stored values are clamped when read back: 99 becomes 10 and -5 becomes 0.
        reg.write(pkey, "IconDisplaySize", stored);
        EXPECT_EQ(prefs.icon_size_get(), read);
    }
    // In the shown calls, a false second flag gives millimetres and a true one gives inches.
    EXPECT_STREQ(icon_size_text(6, false, false), "21.59 mm");
    EXPECT_STREQ(icon_size_text(4, true, true), "0.91 in");
    EXPECT_STREQ(icon_size_text(42, true, false), "1.54 in");
}

TEST_F(PrefsTest, RememberedValues) {
    // No window position is returned until one is set. Each recent-file kind has its own value
    // under the recent key, with BMP under BMPfile, and a kind never set reads as an empty string.
    EXPECT_FALSE(prefs.window_pos_get());
    prefs.window_pos_set(QPoint(100, 200));
    EXPECT_EQ(prefs.window_pos_get(), QPoint(100, 200));
    prefs.recent_set("/p/SCREENDUMP.BMP", RECENT_BMP);
    prefs.recent_set("/p/x.rtf", RECENT_RTF);
    EXPECT_EQ(prefs.recent_get(RECENT_BMP), "/p/SCREENDUMP.BMP");
    EXPECT_EQ(prefs.recent_get(RECENT_RTF), "/p/x.rtf");
    EXPECT_EQ(prefs.recent_get(RECENT_MTI), "");
    EXPECT_EQ(reg.read(std::string(PRODUCT_KEY) + "\\recent", "BMPfile")->toString(), "/p/SCREENDUMP.BMP");
}

TEST_F(PrefsTest, ExternalProgramsExpandAndForgetMissingFiles) {
    const fs::path prog = t.path / "bin" / "paint";
    write(prog, "#!/bin/sh\n");
    // program_set stores the path followed by a space, ^ and the extension, and program_get
    // returns just the path. A stored value may name environment variables between percent signs,
    // which are expanded when read.
    ASSERT_TRUE(prefs.program_set(".BMP", prog.string()));
    EXPECT_EQ(reg.read(std::string(PRODUCT_KEY) + "\\Extensions", ".BMP")->toString().toStdString(),
              prog.string() + " ^.BMP");
    EXPECT_EQ(prefs.program_get(".BMP"), prog.string());
    setenv("LT_TEST_BIN", (t.path / "bin").c_str(), 1);
    reg.write(std::string(PRODUCT_KEY) + "\\Extensions", ".RTF", "%LT_TEST_BIN%/paint ^.RTF");
    EXPECT_EQ(prefs.program_get(".RTF"), prog.string());
    // A program that was deleted is removed and the search starts again.
    fs::remove(prog);
    // Once the program file is gone, program_get returns empty and deletes the stored value.
    EXPECT_EQ(prefs.program_get(".BMP"), "");
    EXPECT_FALSE(reg.read(std::string(PRODUCT_KEY) + "\\Extensions", ".BMP"));
    // An unset variable and a doubled percent sign are both left as written.
    EXPECT_EQ(expand_environment("%NO_SUCH_VAR_LT% and %%"), "%NO_SUCH_VAR_LT% and %%");
}

TEST_F(PrefsTest, SelfRegistrationWritesInstallAndTheSharedEntry) {
    // The install location is the directory of the given program and the program name is its file
    // name. The entry under APPS_KEY points back to PRODUCT_KEY through KeyName.
    ASSERT_TRUE(prefs.register_self("/opt/lt/bin/lumentalker"));
    EXPECT_EQ(prefs.install_location(PRODUCT_KEY), "/opt/lt/bin");
    EXPECT_EQ(prefs.install_program_name(PRODUCT_KEY), "lumentalker");
    const std::string own = std::string(APPS_KEY) + "\\Spanish Bilingual Lumentalker KORVO";
    EXPECT_EQ(reg.read(own, "KeyName")->toString().toStdString(), PRODUCT_KEY);
    ASSERT_TRUE(prefs.register_self("/usr/local/bin/lumentalker"));  // moved: rewritten
    EXPECT_EQ(prefs.install_location(PRODUCT_KEY), "/usr/local/bin");
    // Our own entry is never a sibling.
    EXPECT_TRUE(prefs.siblings().empty());
}

namespace {
// Writes the Install values a sibling needs; a null argument leaves that value out, as for Half
// below.
void install(Registry& reg, const std::string& key, const char* location, const char* name) {
    if (location) reg.write(key + "\\Install", "Location", location);
    if (name) reg.write(key + "\\Install", "Program Name", name);
}
// Lists an entry under APPS_KEY whose KeyName points at a program's key.
void list_app(Registry& reg, const std::string& entry, const std::string& key) {
    reg.write(std::string(APPS_KEY) + "\\" + entry, "KeyName", QString::fromStdString(key));
}
}  // namespace

TEST_F(PrefsTest, SiblingTable) {
    // siblings reports through fixed whether each of the two fixed sibling keys is installed. With
    // nothing installed, both come back false and the table is empty.
    bool fixed[2] = {true, true};
    EXPECT_TRUE(prefs.siblings(fixed).empty());
    EXPECT_FALSE(fixed[0]);
    EXPECT_FALSE(fixed[1]);

    prefs.register_self("/opt/lt/lumentalker");
    install(reg, SIBLING_KEY_2, "/opt/q", "quintara");
    const std::string zeta = "Software\\Tarnwick Company\\Zeta Suite";
    install(reg, zeta, "/opt/z", "zeta");
    list_app(reg, "Zeta Suite", zeta);
    list_app(reg, "Zeta Again", zeta);  // the same program twice
    const std::string half = "Software\\Tarnwick Company\\Half";
    install(reg, half, "/opt/h", nullptr);  // no program name
    list_app(reg, "Half", half);
    list_app(reg, "Quintara", SIBLING_KEY_2);  // already in the table
    // Only SIBLING_KEY_2 and Zeta make the table. Zeta, though listed twice, appears once. Half
    // has no program name and is left out. The Quintara listing repeats SIBLING_KEY_2, and the
    // entry made by register_self is skipped.
    const auto table = prefs.siblings(fixed);
    EXPECT_FALSE(fixed[0]);
    EXPECT_TRUE(fixed[1]);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, 32770);  // the fixed id, though the first one is missing
    EXPECT_EQ(table[0].key, SIBLING_KEY_2);
    // Listed siblings are numbered after the fixed ones, starting at 32771.
    EXPECT_EQ(table[1].id, 32771);
    EXPECT_EQ(table[1].key, zeta);
}

TEST_F(PrefsTest, SiblingIdsStopAt32780) {
    // Fifteen listed programs with no fixed sibling installed: numbering still starts at 32771,
    // and the table stops at 32780 after ten entries.
    for (int i = 0; i < 15; ++i) {
        const std::string key = "Software\\Tarnwick Company\\P" + std::to_string(100 + i);
        install(reg, key, "/opt/p", "p");
        list_app(reg, "P" + std::to_string(100 + i), key);
    }
    const auto table = prefs.siblings();
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table.front().id, 32771);
    EXPECT_EQ(table.back().id, 32780);
}
