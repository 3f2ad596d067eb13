// Loading transfers into a device: the edge cases of the format, refusals
// before anything changes, names that must stay in their folders, failures
// midway and the backups that undo a load.
#include <gtest/gtest.h>

#include <map>

#include "menus/settings_files.h"
#include "mti/mti_fixture.h"
#include "screen/icon_library.h"
#include "vocab/activities.h"
#include "vocab/functions.h"
#include "vocab/pages.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// Everything a load could change: the files of the program directory and the
// database images.
struct Snapshot {
    // Holds each regular file, keyed by its path relative to the program directory, with its
    // bytes.
    std::map<std::string, std::string> files;
    // Indexed by area number 1 to 6; index 0 stays empty.
    std::vector<uint8_t> areas[7];

    explicit Snapshot(MtiDevice& d) {
        for (auto& e : fs::recursive_directory_iterator(d.home.path))
            if (e.is_regular_file()) files[fs::relative(e.path(), d.home.path).string()] = slurp(e.path());
        for (int a : {1, 2, 3, 4, 5, 6}) areas[a] = bytes_of(d.dev->db->AreaBytes(a));
    }
    // Equal only when the same paths have the same bytes and all six area images match.
    bool operator==(const Snapshot& o) const {
        if (files != o.files) return false;
        for (int a = 1; a <= 6; ++a)
            if (areas[a] != o.areas[a]) return false;
        return true;
    }
};

// A device with a vocabulary of its own, saved.
void own_vocabulary(MtiDevice& d) {
    // Adds page 5 with one key and a record keyed 7 8 whose message is mine. The test requires
    // load_vocab to report nothing.
    ASSERT_EQ(load_vocab(*d.dev, "page 5 \"Mine\"\n  key 0 \"keep me\" label \"Keep\"\nsequence 7 8 \"mine\"\n"), "");
    // Its home and current page are its own page, as a start would correct them.
    d.dev->status.HomePage.Set(5);
    d.dev->status.CrntPage.Set(5);
    // Saves the databases and globals so that the files on disk match the device before any load
    // is tried.
    ASSERT_TRUE(d.dev->files->DbSaveAll(true, false));
    ASSERT_TRUE(d.dev->settings->save_globals(true));
}

// Writes the text to in.mti, loads it and removes the file again, so the input does not appear
// among the files a later Snapshot collects.
MtiResult load_text(MtiDevice& d, const std::string& text, MtiLoadMode mode = MtiLoadMode::Full, int area = 0) {
    const fs::path p = d.at("in.mti");
    spit(p, text);
    MtiResult r = d.transfer().load_file(p, mode, area);
    fs::remove(p);
    return r;
}

const std::string kHeader = "v350 6 LUMENTALKER";

TEST(MtiLoad, RefusedBeforeAnythingChanges) {
    std::string junk(3000, '\0');
    // 37 is odd, so i * 37 + 11 runs through every byte value once in each 256 bytes, including
    // NULs and other bytes that are not text.
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 37 + 11);
    MtiText records;
    // Packets for one record in area 1 with no header, placed after each of the headers below.
    records.area(1, "Other").record({9, 9}, full_body("other"));
    const std::string body = records.text();
    struct Case {
        std::string text;
        MtiLoadMode mode;
        int code, text_number;
        const char* why;
    } cases[] = {
        {junk, MtiLoadMode::Full, MTI_INVALID_FILE, TXT_MTI_INVALID, "binary bytes"},
        {"v350 6 QUINTARA\r\n" + body, MtiLoadMode::Full, MTI_FOREIGN, TXT_MTI_FOREIGN, "another device's header"},
        {body, MtiLoadMode::Full, MTI_FOREIGN, TXT_MTI_FOREIGN, "packets before any header"},
        {"", MtiLoadMode::Full, MTI_FOREIGN, TXT_MTI_FOREIGN, "an empty file"},
        {"v360 6 LUMENTALKER\r\n" + body, MtiLoadMode::Full, MTI_NEWER, TXT_MTI_NEWER, "a newer format"},
        {kHeader + "\r\nV360" + body, MtiLoadMode::Full, MTI_NEWER, TXT_MTI_NEWER, "a newer version packet"},
        {kHeader + "\r\n" + body, MtiLoadMode::Area, MTI_MULTI_AREA, TXT_MTI_WHOLE, "a whole device into one area"},
        {"v350 1 LUMENTALKER\r\n" + body, MtiLoadMode::Pages, MTI_NOT_PAGES, TXT_MTI_NOT_PAGES, "no page file"},
    };
    // Each case starts from a fresh device with its own saved vocabulary. Area 2 is passed even in
    // modes that ignore it. The result text must begin with the message for the expected text
    // number.
    for (const Case& c : cases) {
        MtiDevice d;
        own_vocabulary(d);
        const Snapshot before(d);
        MtiResult r = load_text(d, c.text, c.mode, 2);
        EXPECT_EQ(r.code, c.code) << c.why;
        EXPECT_EQ(r.text_number, c.text_number) << c.why;
        EXPECT_EQ(r.text.substr(0, std::strlen(d.dev->txt(c.text_number))), d.dev->txt(c.text_number));
        // A refused load must leave every file and area image as it was, make no backup and leave
        // no transfer running.
        EXPECT_TRUE(Snapshot(d) == before) << c.why << ": something changed";
        EXPECT_TRUE(r.backup.empty());
        EXPECT_FALSE(d.transfer().doing_mti);
    }
}

TEST(MtiLoad, EndOfDataAndDamagedPackets) {
    // Without end letters the file's end ends the transfer; after them nothing
    // more is read; a packet with lower-case digits fails its checksum.
    MtiText t;
    t.header(kHeader).area(1, "One").record({1, 1}, full_body("first"));
    std::string good = t.text();
    std::string lower = good + "m00020102050000004D693f\r\n";  // lower-case checksum digit
    struct Case {
        std::string text;
        int skipped;
        bool second;
    } cases[] = {
        {good, 0, false},
        {good + "eND\r\n" + MtiText().record({1, 2}, full_body("second")).text(), 0, false},
        {good + "eQ\r\n" + MtiText().record({1, 2}, full_body("second")).text(), 0, true},
        {lower, 1, false},
    };
    // The eND case stops before the second record. The eQ case reads past the e and loads the
    // second record. The lower-case checksum digit makes its packet count as one skipped item.
    for (const Case& c : cases) {
        MtiDevice d;
        MtiResult r = load_text(d, c.text);
        // Every case ends the transfer normally and keeps the first record.
        ASSERT_EQ(r.code, END_OF_TX) << r.text;
        EXPECT_EQ(r.skipped, c.skipped);
        EXPECT_EQ(message_of(*d.dev, DB_AREA_SEMACODE, {1, 1}), "first");
        EXPECT_EQ(message_of(*d.dev, DB_AREA_SEMACODE, {1, 2}), c.second ? "second" : "<missing>");
        // rfind at position 0 checks that the text begins with the done message.
        EXPECT_EQ(r.text.rfind(d.dev->txt(TXT_MTI_DONE), 0), 0u);
        if (c.skipped) {
            EXPECT_NE(r.text.find("1 damaged or refused item was left out"), std::string::npos) << r.text;
        }
    }
}

TEST(MtiLoad, LongBodiesTravelAsBlocks) {
    MtiDevice a;
    // Flags, label length and icon-name length, then 126 message bytes: a body of 129.
    const std::string msg(126, 'q');
    const uint8_t key[2] = {40, 41};
    ASSERT_EQ(a.dev->db->DbAdd(DB_AREA_SEMACODE, key, 2, reinterpret_cast<const uint8_t*>(msg.data()), 126, nullptr,
                               nullptr, 0, 0),
              DB_OK);
    // Saves only user area 1.
    MtiSaveRequest one;
    one.whole_device = false;
    one.area = 1;
    MtiMemoryTransport t;
    ASSERT_TRUE(a.transfer().save(t, one).ok());
    std::vector<std::string> blocks;
    std::istringstream in(t.data);
    // Keeps the first seven characters of each block line: the letter and three digit pairs.
    // x000080 is offset 0x0000 with length 0x80 = 128. x008001 is offset 0x0080 with length 1.
    // X000228 is end byte 0, key length 2 and key byte 0x28 = 40.
    for (std::string line; std::getline(in, line);)
        if (line[0] == 'x' || line[0] == 'X') blocks.push_back(line.substr(0, 7));
    // Offset 0 with 128 bytes, offset 128 with 1 byte, then the end with 0 and the key.
    EXPECT_EQ(blocks, (std::vector<std::string>{"x000080", "x008001", "X000228"}));

    MtiDevice b;
    // Rewinds the memory transport so that the second device reads what the first wrote.
    t.pos = 0;
    ASSERT_EQ(b.transfer().load(t, MtiLoadMode::Full).code, END_OF_TX);
    EXPECT_EQ(message_of(*b.dev, DB_AREA_SEMACODE, {40, 41}), msg);

    // A record-end byte other than 0 is the body's last byte.
    MtiText x;
    // Two x blocks carry the body from full_body at offsets 0 and 128. The X packet then gives '!'
    // as the end byte, key length 2 and the key 50 51.
    x.header(kHeader).area(1);
    std::vector<uint8_t> part = full_body(std::string(200, 'w'));
    x.packet('x', [&] {
        std::vector<uint8_t> p{0, 0, 128};
        p.insert(p.end(), part.begin(), part.begin() + 128);
        return p;
    }());
    x.packet('x', [&] {
        std::vector<uint8_t> p{0, 128, static_cast<uint8_t>(part.size() - 128)};
        p.insert(p.end(), part.begin() + 128, part.end());
        return p;
    }());
    x.packet('X', {'!', 2, 50, 51});
    MtiDevice c;
    ASSERT_EQ(load_text(c, x.text()).code, END_OF_TX);
    // The non-zero end byte '!' is appended after the 200 w.
    EXPECT_EQ(message_of(*c.dev, DB_AREA_SEMACODE, {50, 51}), std::string(200, 'w') + "!");
}

// Records arrive in stored order, out of order and again: the areas come out
// byte for byte as adding the surviving records one by one makes them (a
// full load keeps the last of a key, a load into one area the first).
TEST(MtiLoad, RecordsInAnyOrderGiveTheImageOfSingleAdds) {
    struct Rec {
        std::vector<uint8_t> key;
        std::string message;
    };
    const std::vector<Rec> sent = {
        {{1, 2}, "a"},      {{1, 3}, "b"},  {{1, 3, 4}, "c"}, {{2}, "d"},    {{1, 1}, "early"},
        {{2, 5}, "e"},      {{1, 3}, "b2"}, {{3, 0, 1}, "f"}, {{2}, "d2 "},  {{3, 0}, "g"},
        {{200, 7}, "last"}, {{0}, "first"},
    };
    // Full mode keeps the last message for a repeated key, as kept[] overwrites. Area mode keeps
    // the first, as emplace leaves an existing entry alone.
    for (MtiLoadMode mode : {MtiLoadMode::Full, MtiLoadMode::Area}) {
        MtiText x;
        x.header(mode == MtiLoadMode::Full ? kHeader : "v350 1 LUMENTALKER").area(1);
        std::map<std::vector<uint8_t>, std::string> kept;
        for (const Rec& r : sent) {
            x.record(r.key, full_body(r.message, "L", "IC"));
            if (mode == MtiLoadMode::Full) kept[r.key] = r.message;
            else kept.emplace(r.key, r.message);
        }
        // Spell packets hold key length 1, the key, the body length and the body. Key 0x41 comes
        // twice, with 5 0 first and 6 0 last.
        x.packet('P', {1, 0x41, 2, 5, 0});
        x.packet('P', {1, 0x40, 1, 9});
        x.packet('P', {1, 0x41, 2, 6, 0});
        MtiDevice d;
        ASSERT_EQ(load_text(d, x.text(), mode, mode == MtiLoadMode::Area ? 1 : 0).code, END_OF_TX);

        // The reference image comes from adding the surviving records in key order on a separate
        // device rooted at a path that does not exist.
        TestHost host;
        Device ref(host, "/nonexistent");
        for (const auto& [key, message] : kept)
            ASSERT_EQ(ref.db->DbAdd(DB_AREA_SEMACODE, key.data(), static_cast<int>(key.size()),
                                    reinterpret_cast<const uint8_t*>(message.data()),
                                    static_cast<int>(message.size()), "IC", "L", 0, 0),
                      DB_OK);
        const uint8_t spell_a[] = {0x40}, spell_b[] = {0x41}, a_body[] = {9}, b_full[] = {6, 0}, b_area[] = {5, 0};
        ref.db->DbAdd(DB_AREA_SPELL, spell_a, 1, a_body, 1, nullptr, nullptr, 0, 0);
        // The full load keeps the later body 6 0 for key 0x41; the load into one area keeps the
        // earlier 5 0.
        ref.db->DbAdd(DB_AREA_SPELL, spell_b, 1, mode == MtiLoadMode::Full ? b_full : b_area, 2, nullptr, nullptr, 0, 0);
        EXPECT_EQ(bytes_of(d.dev->db->AreaBytes(DB_AREA_SEMACODE)), bytes_of(ref.db->AreaBytes(DB_AREA_SEMACODE)));
        EXPECT_EQ(bytes_of(d.dev->db->AreaBytes(DB_AREA_SPELL)), bytes_of(ref.db->AreaBytes(DB_AREA_SPELL)));
        // What was saved is what the image holds.
        EXPECT_EQ(slurp(d.at("VOC/SEMACODE.1")).substr(1),
                  std::string(reinterpret_cast<const char*>(ref.db->AreaBytes(DB_AREA_SEMACODE).data()),
                              ref.db->AreaBytes(DB_AREA_SEMACODE).size()));
        // Requires DbCheck to report 1 on the loaded database.
        EXPECT_EQ(d.dev->db->DbCheck(), 1);
    }
}

TEST(MtiLoad, FileBlocksInOrderWithRepeats) {
    // Blocks 0 and 1 are 32 bytes each. Block 1 arrives twice, and the second copy replaces the
    // first.
    const std::string b0(32, 'a'), b1(32, 'b'), b1again(32, 'B'), b2 = "cc";
    MtiText t;
    t.header(kHeader).area(1);
    t.file({221, 'M', 2, 0x12, 0x0A, 0, 0, 0});
    t.block(0, b0).block(1, b1).block(1, b1again).block(2, b2).block(4, "zz");
    MtiDevice d;
    MtiResult r = load_text(d, t.text());
    ASSERT_EQ(r.code, END_OF_TX);
    // The file holds block 0, block 1 as last sent, and block 2. Block 4 does not follow block 2,
    // so it is refused and counted as skipped.
    EXPECT_EQ(slurp(d.at("RSP/1/M120A.WAV")), b0 + b1again + b2);
    EXPECT_EQ(r.skipped, 1);  // block 4 does not follow block 2
}

TEST(MtiLoad, ToolboxRecordsLandInPageThree) {
    MtiDevice d;
    // A user page 7 exists before the toolbox is loaded, so the test can see that the toolbox's
    // page 7 records go elsewhere.
    ASSERT_EQ(load_vocab(*d.dev, "page 7 \"Seven\"\n  key 0 \"user page seven\"\n"), "");
    MtiText t;
    t.header("v350 1 LUMENTALKER PAGE");
    // The page 7 header record names the toolbox page Tools.
    t.record({253, 0x40, 7, 0}, full_body(std::string(1, '\1'), "Tools"));
    t.record({253, 7, 0, 0x00}, full_body("\xA4\x0A", "Speech", "TOOLS"));
    t.record({253, 7, 0, 0x21}, full_body("\xA4\x59", "Save"));
    // A record outside the page area, which a toolbox load leaves out.
    t.record({1, 2}, full_body("no sequences from a toolbox"));
    spit(d.at("Voc/Default/Toolbox.mti"), t.text());
    // Loads the default toolbox file; it must raise no internal check.
    d.transfer().LoadToolbox();
    EXPECT_TRUE(d.host.checks.empty()) << d.host.checks.front();
    EXPECT_STREQ(d.dev->pages->page_name(TOOLBOX_PAGE), "Tools");
    // Records sent for page 7 come out in the toolbox area under page 3. The user's own page 7 key
    // is untouched.
    EXPECT_EQ(message_of(*d.dev, DB_AREA_TOOLS, {3, 0, 0x00}), "\xA4\x0A");
    EXPECT_EQ(message_of(*d.dev, DB_AREA_TOOLS, {3, 0, 0x21}), "\xA4\x59");
    EXPECT_EQ(message_of(*d.dev, DB_AREA_PAGE, {7, 0, 0x00}), "user page seven");
    EXPECT_EQ(message_of(*d.dev, DB_AREA_SEMACODE, {1, 2}), "<missing>");

    // The simple toolbox comes from its own file; a missing file is an internal error.
    d.dev->globals.SimpleMode.Set(1);
    d.transfer().LoadToolbox();
    ASSERT_EQ(d.host.checks.size(), 1u);
    EXPECT_NE(d.host.checks[0].find("Can't find Toolbox"), std::string::npos);
    EXPECT_EQ(message_of(*d.dev, DB_AREA_TOOLS, {3, 0, 0x00}), "\xA4\x0A");  // the old toolbox stays
}

TEST(MtiLoad, OlderFormatLoadsWithItsReferencesByName) {
    MtiText t;
    t.header("v340 6 LUMENTALKER").area(1, "Old");
    // Flags byte: flag 1, colour 4 (bits 1..7).
    t.record({253, 0x40, 5, 0}, {0, 4, 'F', 'o', 'o', 'd', 0, 1});
    // The activity header record keyed by 'H' and activity 9, named Play.
    t.record({254, 'H', 9, 0}, {0, 4, 'P', 'l', 'a', 'y', 0, 0, 0, 0, 2});
    // The flags byte 1 | 4 << 1 = 9 gives flag 1 and colour 4. The message holds three references
    // by number: to page 5, activity 9 and page 99.
    t.record({12, 13}, {static_cast<uint8_t>(1 | 4 << 1), 0, 0, 'g', 'o', 0xA5, 46, 5, 0xA5, 78, 9, 0xA5, 61, 99});
    // A spell-area packet whose one-byte body is an activity link in the older form.
    t.packet('P', {2, 0x30, 12, 1, 0x47});  // an activity link of the one-byte form
    MtiDevice d;
    MtiResult r = load_text(d, t.text());
    ASSERT_EQ(r.code, END_OF_TX) << r.text;
    // The only note says the file was in an older format.
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], d.dev->txt(TXT_MTI_OLDER));
    int flag = 0, colour = 0;
    // References to page 5 and activity 9 by name; page 99 has none and stays.
    EXPECT_EQ(message_of(*d.dev, DB_AREA_SEMACODE, {12, 13}, nullptr, nullptr, &flag, &colour),
              "go\xA4\x8C(Food)\xA4\x8B(Play)\xA5\x3D\x63");
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(colour, 4);
    // The one-byte link comes out as two bytes.
    EXPECT_EQ(message_of(*d.dev, DB_AREA_SPELL, {0x30, 12}), std::string("\x08\x02", 2));
}

TEST(MtiLoad, NamesStayInTheirFolders) {
    MtiText t;
    t.header(kHeader).area(1);
    // An icon file head: 28, then the name padded or cut to 8 bytes.
    auto icon = [](const std::string& name) {
        std::vector<uint8_t> h{28};
        std::string n = name;
        n.resize(8, '\0');
        h.insert(h.end(), n.begin(), n.end());
        return h;
    };
    // A scene file head: 92, then the name as it stands.
    auto scene = [](const std::string& name) {
        std::vector<uint8_t> h{92};
        h.insert(h.end(), name.begin(), name.end());
        return h;
    };
    // Twelve file heads, each followed by one block. They are names with parent steps or
    // separators, an empty name, a dot, a 16-character scene name, two 221 heads and a head of
    // kind 99.
    for (const std::vector<uint8_t>& head :
         {icon(".."), icon("A/B"), icon("..\\X"), icon(""), scene("../../ESCAPE"), scene("..\\X.TWK"), scene("."),
          scene("A/B.TWK"), scene("VERYLONGNAME.TWK"), std::vector<uint8_t>{221, 'C', 1, 1, 0, 0, 0, 0},
          std::vector<uint8_t>{221, 'M', 9, 1, 0, 0, 0, 0}, std::vector<uint8_t>{99, 1, 2}})
        t.file(head).block(0, "escaped");
    // A good icon with a description that tries to start a new list line.
    std::vector<uint8_t> ok = icon("GOOD");
    // The description stops at the CR, so BAD never becomes a line of its own in the imports list.
    ok.insert(ok.end(), {'n', 'i', 'c', 'e', '\r', '\n', 'B', 'A', 'D'});
    t.file(ok).block(0, "picture");
    MtiDevice d;
    MtiResult r = load_text(d, t.text());
    ASSERT_EQ(r.code, END_OF_TX) << r.text;
    // One skip for each of the twelve refused heads.
    EXPECT_EQ(r.skipped, 12);
    // Nothing arrived outside the folders: not beside the program directory,
    // not above it, and inside it only the good picture.
    for (const fs::path& dir : {d.home.path.parent_path(), d.home.path.parent_path().parent_path()})
        for (const char* name : {"ESCAPE", "X", "X.TWK", "B", "B.TWK"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
    // No file anywhere under the program directory holds the refused block.
    for (auto& e : fs::recursive_directory_iterator(d.home.path))
        if (e.is_regular_file()) {
            EXPECT_NE(slurp(e.path()), "escaped") << e.path();
        }
    EXPECT_EQ(slurp(d.dev->paths.map(IconLibrary::imported_picture_path("GOOD"))), "picture");
    EXPECT_EQ(slurp(d.dev->paths.map(d.dev->icons->imports_list_path())), "GOOD\tnice\r\n");

    // Over-long names in fixed fields: cut after the internal check.
    MtiText p;
    p.header("v350 1 LUMENTALKER PAGE");
    // A page file head of 238 and 0, then a name longer than the field.
    std::vector<uint8_t> page{238, 0};
    const std::string long_name = "A page name of 26 letters";
    page.insert(page.end(), long_name.begin(), long_name.end());
    p.file(page).block(0, "");
    // A page key with a 10-letter icon name.
    p.record({253, 0, 0, 0x11}, full_body("key", "", "ICONNAMEXX"));
    MtiDevice e;
    r = load_text(e, p.text(), MtiLoadMode::Pages);
    ASSERT_EQ(r.code, END_OF_TX) << r.text;
    // Each over-long name raises one internal check and is then cut: the page name to A page name
    // of 26, the icon to its first 8 letters.
    ASSERT_EQ(e.host.checks.size(), 2u);
    EXPECT_NE(e.host.checks[0].find("count < sizeof(name)"), std::string::npos);
    EXPECT_NE(e.host.checks[1].find("len <= ICONNAMELEN"), std::string::npos);
    // The page is found by its cut name and must have a number of 4 or above.
    const int page_no = e.dev->pages->page_find("A page name of 26");
    ASSERT_GE(page_no, 4);
    char icon_out[ICON_BUF];
    // The page key splits the page number into its low 6 bits and the bits above them; page 70,
    // for example, gives 6 and 1.
    EXPECT_EQ(message_of(*e.dev, DB_AREA_PAGE, {static_cast<uint8_t>(page_no & 63), static_cast<uint8_t>(page_no >> 6), 0x11},
                         icon_out),
              "key");
    EXPECT_STREQ(icon_out, "ICONNAME");
}

TEST(MtiLoad, FailureMidwayTellsWhatWasAppliedAndTheBackupUndoesIt) {
    // A source with more than the target's image can hold.
    MtiDevice a;
    for (int area = 1; area <= 2; ++area) {
        a.area(area);
        // 40 records in area 1 and 100 in area 2, each message over 100 bytes, well above the 9000
        // the target is given.
        for (int i = 0; i < (area == 1 ? 40 : 100); ++i) {
            const std::string m = "message number " + std::to_string(i) + std::string(100, '.');
            const uint8_t key[2] = {static_cast<uint8_t>(area), static_cast<uint8_t>(i)};
            ASSERT_EQ(a.dev->db->DbAdd(DB_AREA_SEMACODE, key, 2, reinterpret_cast<const uint8_t*>(m.data()),
                                       static_cast<int>(m.size()), nullptr, nullptr, 0, 0),
                      DB_OK);
        }
    }
    const fs::path file = a.at("big.mti");
    ASSERT_TRUE(a.transfer().save_file(file, MtiSaveRequest{}).ok());

    MtiDevice b;
    // The target gets a database built with limits of 9000 and 9000, so area 1 fits and area 2
    // runs out partway.
    b.dev->db = std::make_unique<Database>(*b.dev, DbLimits{9000, 9000});
    own_vocabulary(b);
    const Snapshot before(b);
    MtiResult r = b.transfer().load_file(file, MtiLoadMode::Full);
    EXPECT_EQ(r.code, MTI_NO_ROOM);
    EXPECT_EQ(r.text_number, TXT_MTI_NO_MEMORY);
    // The message lists what was applied: area 1 complete and area 2 only in part. It also names
    // the backup file.
    EXPECT_NE(r.text.find("Applied before the transfer stopped: user area 1 (complete); user area 2 ("),
              std::string::npos)
        << r.text;
    ASSERT_FALSE(r.backup.empty());
    EXPECT_NE(r.text.find(r.backup), std::string::npos);
    // The device is left in user area 1.
    EXPECT_EQ(b.dev->globals.Area, 1);
    // The record keyed 7 8 from own_vocabulary is gone, replaced by the loaded areas.
    EXPECT_EQ(message_of(*b.dev, DB_AREA_SEMACODE, {7, 8}), "<missing>");  // replaced by the load

    // Restoring brings back that record and the page name. After saving, the files equal the
    // earlier snapshot once the BACKUP files are set aside.
    ASSERT_TRUE(b.transfer().restore_backup(r.backup));
    EXPECT_EQ(message_of(*b.dev, DB_AREA_SEMACODE, {7, 8}), "mine");
    EXPECT_STREQ(b.dev->pages->page_name(5), "Mine");
    ASSERT_TRUE(b.dev->files->DbSaveAll(true, false));
    Snapshot after(b);
    for (auto it = after.files.begin(); it != after.files.end();)
        it = it->first.rfind("BACKUP", 0) == 0 ? after.files.erase(it) : std::next(it);
    for (const auto& [path, bytes] : before.files) EXPECT_TRUE(after.files.count(path) && after.files[path] == bytes) << path;
    for (const auto& [path, bytes] : after.files) EXPECT_TRUE(before.files.count(path)) << path;
}

TEST(MtiLoad, OpenAndSaveThroughTheDialogs) {
    MtiDevice d;
    own_vocabulary(d);
    d.area(3);
    // Saving appends the extension; the result goes to the user.
    std::vector<std::string> notices;
    // Records each notice with + when it is shown and - when it is removed.
    d.transfer().hooks.notice = [&](const char* text, bool on) { notices.push_back((on ? "+" : "-") + std::string(text)); };
    d.host.dialog_answer = d.at("saved").string();
    // The dialog answer has no extension, and the save adds .mti.
    MtiResult r = d.transfer().MtiSave(0, true);
    ASSERT_TRUE(r.ok()) << r.text;
    ASSERT_TRUE(fs::exists(d.at("saved.mti")));
    ASSERT_EQ(d.host.dialogs.size(), 1u);
    EXPECT_TRUE(d.host.dialogs[0].save);
    EXPECT_EQ(d.host.dialogs[0].filter, "Memory Transfer Files (*.mti);;All Files (*.*)");
    EXPECT_EQ(d.dev->globals.Area, 3);
    EXPECT_EQ(notices, (std::vector<std::string>{"+Memory Transfer in Progress.", "-Memory Transfer in Progress."}));
    EXPECT_EQ(d.host.boxes.back(), std::string("|") + d.dev->txt(TXT_MTI_DONE));

    // Opening it back into the whole device, from area 3, returns to area 3.
    d.host.dialog_answer = d.at("saved.mti").string();
    // Opens the saved file into the whole device. The user area chosen before, 3, is selected
    // again afterwards.
    r = d.transfer().MtiOpen(0);
    ASSERT_EQ(r.code, END_OF_TX) << r.text;
    EXPECT_EQ(d.dev->globals.Area, 3);
    EXPECT_EQ(d.host.error_beeps, 0);

    // A failure beeps twice; a file that cannot be opened says so; cancel does nothing.
    spit(d.at("junk.mti"), std::string("\x01\x02\x03", 3));
    d.host.dialog_answer = d.at("junk.mti").string();
    // Three control bytes are no transfer file, so the open fails with two error beeps and the
    // invalid-file message.
    r = d.transfer().MtiOpen(0);
    EXPECT_EQ(r.code, MTI_INVALID_FILE);
    EXPECT_EQ(d.host.error_beeps, 2);
    EXPECT_EQ(d.host.boxes.back(), std::string("|") + d.dev->txt(TXT_MTI_INVALID));
    d.host.dialog_answer = d.at("missing.mti").string();
    r = d.transfer().MtiOpen(0);
    EXPECT_EQ(d.host.boxes.back(), "|Cannot open the file missing.mti.");
    // With no dialog answer the dialog counts as cancelled; the result says so, and no transfer
    // stays running.
    d.host.dialog_answer.reset();
    r = d.transfer().MtiOpen(2);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(d.transfer().doing_mti);
}

}  // namespace
}  // namespace lt::test

namespace lt::test {
namespace {

TEST(MtiLoad, TransferMenuRunsTheChosenOperation) {
    MtiDevice d;
    own_vocabulary(d);
    // The device menu offers the six operations and the file browser; "Save to File" is chosen.
    d.host.selects = {"Save to File"};
    d.host.dialog_answer = d.at("menu.mti").string();
    d.dev->functions->run_function(14, 1);
    ASSERT_FALSE(d.host.menus.empty());
    EXPECT_EQ(d.host.menus.front(), "Load from File|Save to File|Load into Current User Area|Save Current User Area|"
                                    "Load Pages/Activities|Save Pages/Activities|FILE BROWSER|Cancel");
    EXPECT_TRUE(fs::exists(d.at("menu.mti")));
    // With no choices queued the menu is cancelled: no dialog opens and nothing beeps.
    d.dev->functions->run_function(14, 1);  // cancelled: nothing happens
    EXPECT_EQ(d.host.dialogs.size(), 1u);
    EXPECT_EQ(d.host.error_beeps, 0);

    // "Save Pages/Activities": the pages ticked in the device list are saved,
    // and another device imports them.
    d.host.selects = {"Save Pages/Activities", "Mine", "OK"};
    // Chooses Save Pages/Activities, ticks Mine in the page list and confirms with OK.
    d.host.dialog_answer = d.at("pages.mti").string();
    d.dev->functions->run_function(14, 1);
    ASSERT_TRUE(fs::exists(d.at("pages.mti")));
    MtiDevice other;
    // Another device loads the page file and ends up with exactly one page, named Mine.
    ASSERT_TRUE(other.transfer().load_file(d.at("pages.mti"), MtiLoadMode::Pages).ok());
    const std::vector<int> imported = other.dev->pages->PageList(false);
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_STREQ(other.dev->pages->page_name(imported[0]), "Mine");
    // With only OK queued nothing is ticked, so no file is written.
    d.host.selects = {"Save Pages/Activities", "OK"};  // nothing ticked: nothing saved
    d.host.dialog_answer = d.at("none.mti").string();
    d.dev->functions->run_function(14, 1);
    EXPECT_FALSE(fs::exists(d.at("none.mti")));
    d.host.dialogs.clear();

    // "Load from File" asks first: the whole device is replaced.
    d.host.selects = {"Load from File"};
    d.host.dialog_answer = d.at("menu.mti").string();
    // Load from File asks for the open dialog only, and shows a warning box before the done box.
    d.dev->functions->run_function(14, 1);
    ASSERT_EQ(d.host.dialogs.size(), 1u);
    EXPECT_FALSE(d.host.dialogs[0].save);
    // The box before the last one warns that all vocabulary is replaced.
    EXPECT_NE(d.host.boxes[d.host.boxes.size() - 2].find("replaces all vocabulary"), std::string::npos);
    EXPECT_EQ(d.host.boxes.back().rfind(std::string("|") + d.dev->txt(TXT_MTI_DONE), 0), 0u);
    // The whole run needs no error beeps, no menu choices left unmatched and no failed checks.
    EXPECT_EQ(d.host.error_beeps, 0);
    EXPECT_TRUE(d.host.select_misses.empty());
    EXPECT_EQ(d.dev->failed_checks, 0);
}

}  // namespace
}  // namespace lt::test
