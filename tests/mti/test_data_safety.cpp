// Nothing the user has is lost by a load that dies, a failed write, a missing
// or damaged file, or a temporary planted by someone else; backups are
// listed, pruned and restored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "core/cp1252.h"
#include "core/paths.h"
#include "core/texts.h"
#include "dbase/area_journal.h"
#include "menus/settings_files.h"
#include "mti/mti_fixture.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

std::map<std::string, std::string> files_of(const fs::path& home) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(home)) {
        const std::string rel = fs::relative(e.path(), home).string();
        if (e.is_regular_file() && rel.rfind("BACKUP", 0) != 0 && rel.rfind("JOURNAL", 0) != 0) out[rel] = slurp(e.path());
    }
    return out;
}

void own_vocabulary(MtiDevice& d, const char* word = "keep me") {
    ASSERT_EQ(load_vocab(*d.dev, std::string("page 5 \"Mine\"\n  key 0 \"") + word + "\" label \"Keep\"\nsequence 7 8 \"mine\"\n"), "");
    spit(d.at("RSP/1/P0500.WAV"), "RIFF mine");
    ASSERT_TRUE(d.dev->files->DbSaveAll(true, false));
    ASSERT_TRUE(d.dev->settings->save_globals(true));
}

// A single-area transfer file with one page of its own.
fs::path area_file(const std::string& word) {
    static int n = 0;
    MtiDevice src;
    EXPECT_EQ(load_vocab(*src.dev, "page 5 \"From the file\"\n  key 0 \"" + word + "\"\n"), "");
    MtiSaveRequest one;
    one.whole_device = false;
    one.area = 1;
    const fs::path file = fs::temp_directory_path() / ("lt-safety-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".mti");
    EXPECT_TRUE(src.transfer().save_file(file, one).ok());
    return file;
}

TEST(AreaChange, AKilledOperationIsUndoneAtTheNextStart) {
    MtiDevice d;
    own_vocabulary(d);
    const auto before = files_of(d.home.path);
    {
        // The operation began (backup and record) and changed some files
        // (as the program changes them: a new file renamed over the old),
        // then the process died.
        AreaJournal& j = d.dev->files->journal;
        ASSERT_TRUE(j.begin(1, "MTI", "Load of test.mti into user area 1"));
        ASSERT_TRUE(fs::exists(d.at("JOURNAL/UNDO.TXT")));
        ASSERT_TRUE(write_file_atomic(d.at("VOC/PAGE.1"), "\xFF half", 5));
        spit(d.at("RSP/1/NEW.WAV"), "new");
        fs::remove(d.at("RSP/1/P0500.WAV"));
        ASSERT_TRUE(write_file_atomic(d.at("VOC/LT.INI"), "[Globals]\r\nArea=4\r\n", 19));
        spit(d.at("VOC/.SEMACODE.1.123-abc.tmp~"), "stale");
        fs::create_directories(d.at("BACKUP/MTI-20200101-000000/VOC"));  // a backup never finished
        d.dev.reset();
    }
    d.dev = std::make_unique<Device>(d.host, d.home.path);
    d.dev->areas->open_program_directory();
    EXPECT_EQ(files_of(d.home.path), before);
    EXPECT_FALSE(fs::exists(d.at("JOURNAL/UNDO.TXT")));
    EXPECT_FALSE(fs::exists(d.at("BACKUP/MTI-20200101-000000")));
    ASSERT_FALSE(d.host.boxes.empty());
    EXPECT_NE(d.host.boxes.back().find("was undone"), std::string::npos);

    // A committed operation stays; a save whose record was written is completed.
    d.dev->files->journal.begin(2, "MTI", "");
    spit(d.at("VOC/PAGE.2"), "\xFF new");
    d.dev->files->journal.commit();
    fs::path t1, f1, t2, f2;
    ASSERT_EQ(write_temporary(d.at("VOC/KEYS.1"), "new keys", 8, t1, f1), 0);
    ASSERT_EQ(write_temporary(d.at("VOC/AREA.1"), "New", 3, t2, f2), 0);
    spit(d.at("JOURNAL/SAVE.LST"), t1.string() + "\t" + f1.string() + "\n" + t2.string() + "\t" + f2.string() + "\nEND\n");
    d.dev->files->journal.recover();
    EXPECT_EQ(slurp(d.at("VOC/PAGE.2")), "\xFF new");
    EXPECT_EQ(slurp(d.at("VOC/KEYS.1")), "new keys");
    EXPECT_EQ(slurp(d.at("VOC/AREA.1")), "New");
    EXPECT_FALSE(fs::exists(d.at("JOURNAL/SAVE.LST")));
}

// The backup keeps the recordings without copying them; replacing or
// removing a live recording afterwards leaves the backup's bytes as they were,
// and a roll-back brings them back.
TEST(AreaChange, BackedUpRecordingsKeepTheirBytesWhileTheLiveOnesChange) {
    MtiDevice d;
    own_vocabulary(d);
    spit(d.at("RSP/1/P0501.WAV"), "RIFF second");
    AreaJournal& j = d.dev->files->journal;
    ASSERT_TRUE(j.begin(1, "MTI", "Load of test.mti into user area 1"));
    const fs::path backup = d.dev->paths.map(j.backup_dir());
    const std::string replaced = "RIFF replaced";
    ASSERT_EQ(d.dev->paths.write(d.at("RSP/1/P0500.WAV"), replaced.data(), replaced.size()), 0);
    fs::remove(d.at("RSP/1/P0501.WAV"));
    EXPECT_EQ(slurp(backup / "RSP/1/P0500.WAV"), "RIFF mine");
    EXPECT_EQ(slurp(backup / "RSP/1/P0501.WAV"), "RIFF second");
    ASSERT_TRUE(j.rollback());
    EXPECT_EQ(slurp(d.at("RSP/1/P0500.WAV")), "RIFF mine");
    EXPECT_EQ(slurp(d.at("RSP/1/P0501.WAV")), "RIFF second");
}

TEST(AreaChange, LoadReportsSuccessOnlyWhenSavedAndKeepsTheUsersArea) {
    MtiDevice d;
    own_vocabulary(d);
    const fs::path file = area_file("loaded word");
    MtiResult r = d.transfer().load_file(file, MtiLoadMode::Area, 3);
    ASSERT_TRUE(r.ok()) << r.text;
    // Everything is on disk when success is reported, and the record is gone.
    EXPECT_NE(slurp(d.at("VOC/PAGE.3")).find("loaded word"), std::string::npos);
    EXPECT_FALSE(fs::exists(d.at("JOURNAL/UNDO.TXT")));
    EXPECT_EQ(d.dev->globals.Area, 1);
    EXPECT_NE(slurp(d.at("VOC/LT.INI")).find("Area=1\r\n"), std::string::npos);
    // A save of the whole device passes through every area and leaves LT.INI alone.
    ASSERT_TRUE(d.transfer().save_file(d.at("all.mti"), MtiSaveRequest{}).ok());
    EXPECT_NE(slurp(d.at("VOC/LT.INI")).find("Area=1\r\n"), std::string::npos);
    fs::remove(file);
}

TEST(AreaChange, DiskFullDuringALoadLeavesTheOldAreaWhole) {
    MtiDevice d;
    own_vocabulary(d);
    const auto before = files_of(d.home.path);
    const fs::path file = area_file("never kept");
    // The disk fills up once the load writes the area's pages.
    d.dev->paths.fail_write = [](const fs::path& p) { return p.filename() == "PAGE.1" ? ENOSPC : 0; };
    MtiResult r = d.transfer().load_file(file, MtiLoadMode::Area, 1);
    d.dev->paths.fail_write = nullptr;
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.text.find("No space left on device"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("as it was before the load"), std::string::npos) << r.text;
    EXPECT_TRUE(d.host.checks.empty());
    EXPECT_EQ(files_of(d.home.path), before);
    EXPECT_STREQ(d.dev->pages->page_name(5), "Mine");
    fs::remove(file);
}

TEST(StockVocabulary, AMissingSetChangesNothing) {
    MtiDevice d;
    own_vocabulary(d);
    const auto before = files_of(d.home.path);
    EXPECT_FALSE(d.dev->areas->MapLoadIntoArea("NOSUCH", 1, false));
    EXPECT_EQ(files_of(d.home.path), before);
    ASSERT_FALSE(d.host.boxes.empty());
    EXPECT_NE(d.host.boxes.back().find("VOC\\NOSUCH\\SETTINGS.1 is missing"), std::string::npos) << d.host.boxes.back();
    EXPECT_FALSE(fs::exists(d.at("BACKUP")));
    // A set that is there replaces the area after a backup of it.
    spit(d.at("VOC/SET1/SETTINGS.1"), "[Settings]\r\n");
    EXPECT_TRUE(d.dev->areas->MapLoadIntoArea("SET1", 1, false));
    const auto backups = d.dev->files->journal.list_backups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(slurp(d.home.path / "BACKUP" / backups[0].name / "RSP/1/P0500.WAV"), "RIFF mine");
}

TEST(DamagedFiles, KeysAndSettingsKeepWhatCanBeReadAndACopy) {
    MtiDevice d;
    own_vocabulary(d);
    d.dev->files->keys.key(0, 0).Label.Set("First");
    d.dev->files->keys.key(4, 7).Label.Set("Last");
    ASSERT_TRUE(d.dev->files->DbSaveKeys());
    const std::string keys = slurp(d.at("VOC/KEYS.1"));
    spit(d.at("VOC/KEYS.1"), keys.substr(0, keys.size() / 2));
    EXPECT_FALSE(d.dev->files->DbLoadKeys(1));
    EXPECT_STREQ(d.dev->files->keys.key(0, 0).Label.c_str(), "First");
    EXPECT_STREQ(d.dev->files->keys.key(4, 7).Label.c_str(), "");
    EXPECT_EQ(slurp(d.at("VOC/KEYS.1.bad")), keys.substr(0, keys.size() / 2));
    EXPECT_NE(d.host.boxes.back().find("KEYS.1 is damaged"), std::string::npos) << d.host.boxes.back();

    spit(d.at("VOC/SETTINGS.1"), std::string("\x01\x02junk\x7f", 7));
    EXPECT_FALSE(d.dev->settings->load_area(1));
    EXPECT_TRUE(fs::exists(d.at("VOC/SETTINGS.1.bad")));
    EXPECT_NE(d.host.boxes.back().find("SETTINGS.1 is damaged"), std::string::npos) << d.host.boxes.back();
}

TEST(Temporaries, UniqueNamesNeverFollowAPlantedLinkAndKeepModeAndLinks) {
    TempHome t;
    const fs::path outside = t.path / "outside.txt";
    spit(outside, "outside");
    fs::create_directories(t.path / "VOC");
    // The old fixed temporary name planted as a link to a file outside.
    fs::create_symlink(outside, t.path / "VOC" / "SETTINGS.1.tmp~");
    ASSERT_TRUE(write_file_atomic(t.path / "VOC" / "SETTINGS.1", "new", 3));
    EXPECT_EQ(slurp(outside), "outside");
    EXPECT_EQ(slurp(t.path / "VOC" / "SETTINGS.1"), "new");
    // A file's mode is kept; a link is written through, not replaced.
    ::chmod((t.path / "VOC" / "SETTINGS.1").c_str(), 0600);
    ASSERT_TRUE(write_file_atomic(t.path / "VOC" / "SETTINGS.1", "newer", 5));
    struct stat st {};
    ASSERT_EQ(::stat((t.path / "VOC" / "SETTINGS.1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    spit(t.path / "real.INI", "old");
    fs::create_symlink(t.path / "real.INI", t.path / "VOC" / "LT.INI");
    ASSERT_TRUE(write_file_atomic(t.path / "VOC" / "LT.INI", "linked", 6));
    EXPECT_TRUE(fs::is_symlink(t.path / "VOC" / "LT.INI"));
    EXPECT_EQ(slurp(t.path / "real.INI"), "linked");
    // Stale temporaries go; the planted link itself is a temporary name too.
    EXPECT_EQ(remove_stale_temporaries(t.path), 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.path / "VOC" / "SETTINGS.1.tmp~")));
    EXPECT_EQ(slurp(outside), "outside");
}

// Writes a sweep record naming each directory as it stands now, as a sweep
// does once the directories' changes have settled.
void record_as_clean(const fs::path& root, const fs::path& record, const std::vector<std::string>& dirs) {
    std::string text = "LT-SWEEP 1\n";
    for (const std::string& rel : dirs) {
        struct stat st {};
        EXPECT_EQ(::lstat((rel == "." ? root : root / rel).c_str(), &st), 0) << rel;
        text += std::to_string(st.st_ino) + " " + std::to_string(st.st_ctim.tv_sec) + " " +
                std::to_string(st.st_ctim.tv_nsec) + " " + rel + "\n";
    }
    spit(record, text);
}

TEST(Temporaries, TheSweepRecordSkipsOnlyDirectoriesUnchangedSinceTheLastSweep) {
    TempHome t;
    const fs::path rec = t.path / "JOURNAL" / "SWEEP.LST";
    for (const char* d : {"ICONS/CATS", "RSP/1", "VOC", "JOURNAL"}) fs::create_directories(t.path / d);
    spit(t.path / "RSP/1/.P1.WAV.1-a.tmp~", "stale");
    spit(t.path / "ICONS/CATS/.X.NAM.1-b.tmp~", "stale");
    // Without a record: every directory is listed, and the record is written.
    EXPECT_EQ(remove_stale_temporaries(t.path, rec), 2);
    EXPECT_TRUE(fs::exists(rec));
    EXPECT_EQ(remove_stale_temporaries(t.path, rec), 0);

    // A directory recorded clean and unchanged is not listed: a temporary
    // there (which no real change could leave unnoticed) stays.
    const std::vector<std::string> all = {".", "ICONS", "ICONS/CATS", "RSP", "RSP/1", "VOC", "JOURNAL"};
    spit(t.path / "RSP/1/.P2.WAV.1-c.tmp~", "stale");
    record_as_clean(t.path, rec, all);
    EXPECT_EQ(remove_stale_temporaries(t.path, rec), 0);
    EXPECT_TRUE(fs::exists(t.path / "RSP/1/.P2.WAV.1-c.tmp~"));

    // A change in it, and a changed directory below an unchanged one, are found.
    record_as_clean(t.path, rec, all);
    spit(t.path / "RSP/1/P3.WAV", "new");
    spit(t.path / "ICONS/CATS/.Y.NAM.1-d.tmp~", "stale");
    EXPECT_EQ(remove_stale_temporaries(t.path, rec), 2);
    EXPECT_FALSE(fs::exists(t.path / "RSP/1/.P2.WAV.1-c.tmp~"));
    EXPECT_TRUE(fs::exists(t.path / "RSP/1/P3.WAV"));

    // A new directory under an unchanged record is found through its parent's change.
    record_as_clean(t.path, rec, all);
    fs::create_directories(t.path / "RSP/2");
    spit(t.path / "RSP/2/.P4.WAV.1-e.tmp~", "stale");
    EXPECT_EQ(remove_stale_temporaries(t.path, rec), 1);

    // A damaged record is ignored: a full walk.
    const std::string cut = [&] {
        record_as_clean(t.path, rec, all);
        std::string r = slurp(rec);
        r.pop_back();
        return r;
    }();
    for (const std::string& bad : {std::string(), std::string("garbage\n"), std::string("LT-SWEEP 1\nx y z VOC\n"),
                                   std::string("LT-SWEEP 1\n1 2 3\n"), cut}) {
        spit(t.path / "VOC/.A.1-f.tmp~", "stale");
        record_as_clean(t.path, rec, all);
        spit(rec, bad);
        EXPECT_EQ(remove_stale_temporaries(t.path, rec), 1) << bad;
        EXPECT_NE(slurp(rec).rfind("LT-SWEEP 1\n", 0), std::string::npos);
    }
}

TEST(Backups, PrunedWithinTheLimitNeverTheLastThreeAndRestoredFromTheMenu) {
    MtiDevice d;
    own_vocabulary(d, "first");
    AreaJournal& j = d.dev->files->journal;
    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i) {
        d.host.clock += std::chrono::seconds(10);
        made.push_back(j.make_backup(1, "MTI", "test " + std::to_string(i)));
        ASSERT_FALSE(made.back().empty());
    }
    fs::create_directories(d.at("BACKUP/MTI-19990101-000000/VOC"));  // half-made: never listed
    EXPECT_EQ(j.list_backups().size(), 5u);
    j.limit_bytes = 0;
    EXPECT_EQ(j.prune(), 2);
    const auto left = j.list_backups();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0].dir, made[4]);
    EXPECT_EQ(left[2].dir, made[2]);
    EXPECT_NE(left[0].describe(*d.dev).find("user area 1"), std::string::npos);

    // The menu: the newest backup chosen, the question answered Yes; what it
    // replaces is backed up first.
    j.limit_bytes = 1ull << 30;
    ASSERT_EQ(load_vocab(*d.dev, "page 6 \"Second\"\n  key 0 \"second\"\n"), "");
    ASSERT_TRUE(d.dev->files->DbSaveAll(false, false));
    d.host.choice_answers = {0};
    d.dev->seams.restore_backup_menu();
    EXPECT_NE(d.host.boxes.back().find("was restored"), std::string::npos) << d.host.boxes.back();
    EXPECT_NE(slurp(d.at("VOC/PAGE.1")).find("first"), std::string::npos);
    EXPECT_EQ(slurp(d.at("VOC/PAGE.1")).find("second"), std::string::npos);
    EXPECT_STRNE(d.dev->pages->page_name(6), "Second");
    const auto after = j.list_backups();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].what_text(*d.dev), "Replaced by the restore of " + left[0].name);
    // Read back from its folder, it is shown in the language of the moment.
    d.dev->texts->set_language(LANG_SPANISH);
    EXPECT_EQ(cp1252_to_utf8(after[0].what_text(*d.dev)), "Reemplazado al restaurar " + left[0].name);
    EXPECT_NE(cp1252_to_utf8(after[0].describe(*d.dev)).find("área de usuario 1"), std::string::npos);
    EXPECT_NE(slurp(d.home.path / "BACKUP" / after[0].name / "VOC/PAGE.1").find("second"), std::string::npos);
}

// What replaced a backup is stored as a key and shown in the current
// language; the English text older backups stored is shown as it stands.
TEST(Backups, WhatReplacedABackupIsShownInTheCurrentLanguage) {
    MtiDevice d;
    struct Case {
        std::string stored, en, es;
    } cases[] = {
        {BackupInfo::what_key("mti", {"talk.mti", "2"}), "Load of talk.mti into user area 2",
         "Carga de talk.mti en el área de usuario 2"},
        {BackupInfo::what_key("mti", {"", "0"}), "Load of a transfer into the whole device",
         "Carga de una transferencia en todo el dispositivo"},
        {BackupInfo::what_key("set", {"", "3"}), "Empty vocabulary into user area 3", "Vocabulario vacío en el área de usuario 3"},
        {BackupInfo::what_key("set", {"Words", ""}), "Load of the vocabulary Words", "Carga del vocabulario Words"},
        {BackupInfo::what_key("every"), "Load of every vocabulary", "Carga de todos los vocabularios"},
        // A name cannot break the stored line or its parts.
        {BackupInfo::what_key("restore", {"a\tb\nc"}), "Replaced by the restore of a b c", "Reemplazado al restaurar a b c"},
        {"Load of x.mti into user area 1", "Load of x.mti into user area 1", "Load of x.mti into user area 1"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        BackupInfo b;
        b.what = c.stored;
        EXPECT_EQ(c.stored.find('\n'), std::string::npos);
        d.dev->texts->set_language(LANG_ENGLISH);
        EXPECT_EQ(cp1252_to_utf8(b.what_text(*d.dev)), c.en) << c.stored;
        d.dev->texts->set_language(LANG_SPANISH);
        EXPECT_EQ(cp1252_to_utf8(b.what_text(*d.dev)), c.es) << c.stored;
    }
    BackupInfo whole, two;
    two.areas = {1, 3};
    EXPECT_EQ(whole.scope(*d.dev), "todo el dispositivo");
    EXPECT_EQ(cp1252_to_utf8(two.scope(*d.dev)), "áreas de usuario 1, 3");
}

TEST(TransferMenu, LoadIntoTheCurrentAreaAsksFirst) {
    MtiDevice d;
    own_vocabulary(d);
    const auto before = files_of(d.home.path);
    const fs::path file = area_file("asked");
    d.host.dialog_answer = file.string();
    d.host.answers = {MsgResult::No};
    MtiResult r = d.transfer().MtiOpen(1);
    EXPECT_TRUE(r.cancelled);
    ASSERT_FALSE(d.host.boxes.empty());
    EXPECT_NE(d.host.boxes.back().find("into user area 1"), std::string::npos) << d.host.boxes.back();
    EXPECT_NE(d.host.boxes.back().find(file.filename().string()), std::string::npos);
    EXPECT_EQ(files_of(d.home.path), before);
    fs::remove(file);
}

}  // namespace
}  // namespace lt::test
