// The program directory as processes meet it: one writer at a time, a
// read-only directory, a full disk, and command-line transfers that leave
// the user where they were.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/paths.h"
#include "support/files_fixture.h"

namespace fs = std::filesystem;

namespace lt::test {
namespace {

// Path to the built application; each test skips itself when this file is missing.
const fs::path kApp = fs::path(LT_BINARY_DIR) / "src" / "app" / "lumentalker";

// Runs the application headless with the given arguments and returns its exit code. The code is -1
// when popen fails or the process did not exit normally. Stdout and stderr are captured together
// into out.
int run(const std::string& args, std::string& out) {
    // The offscreen platform lets Qt start without a display, and "2>&1" sends error messages into
    // out as well.
    const std::string cmd = "QT_QPA_PLATFORM=offscreen " + kApp.string() + " --headless " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    out.clear();
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose returns a wait status, not the exit code, so it is decoded with WIFEXITED and
    // WEXITSTATUS.
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program directory after its first start.
struct StartedHome {
    TempHome home;
    // The --home prefix that every run in a test starts from.
    std::string h = "--home " + home.path.string();
    // One scripted start that only quits, so the directory holds what a first start writes before
    // the test begins. A nonzero exit is recorded as a failure, but construction goes on.
    StartedHome() {
        spit(home.path / "quit.txt", "quit\n");
        std::string out;
        EXPECT_EQ(run(h + " --script " + (home.path / "quit.txt").string(), out), 0) << out;
    }
    // Starts with a space so it can be appended straight after h.
    std::string quit() const { return " --script " + (home.path / "quit.txt").string(); }
};

// Tries an exclusive non-blocking flock on the directory and reports true when that fails. When
// the probe itself gets the lock, closing the descriptor releases it, so probing never leaves the
// directory locked.
bool locked_by_another(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Maps relative path to contents for every file under VOC and RSP, except files directly inside a
// DEFAULT folder. Comparing two such maps shows whether any user file changed.
std::map<std::string, std::string> user_files(const fs::path& home) {
    std::map<std::string, std::string> out;
    for (const char* dir : {"VOC", "RSP"})
        for (auto& e : fs::recursive_directory_iterator(home / dir))
            if (e.is_regular_file() && e.path().parent_path().filename() != "DEFAULT")
                out[fs::relative(e.path(), home).string()] = slurp(e.path());
    return out;
}

TEST(ProgramDirectory, ASecondProcessRefusesWhileTheFirstWrites) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    StartedHome s;
    const fs::path a = s.home.path / "a.mti", b = s.home.path / "b.mti";
    std::string out;
    // Two transfer files, one from area 2 and one from area 3, so it is clear which one ended up
    // in area 1.
    ASSERT_EQ(run(s.h + " --save-mti " + a.string() + " --area 2", out), 0) << out;
    ASSERT_EQ(run(s.h + " --save-mti " + b.string() + " --area 3", out), 0) << out;
    // The first loads area 2's file into area 1, then waits in its script.
    const std::string first = "QT_QPA_PLATFORM=offscreen " + kApp.string() + " --headless " + s.h +
                              " --script /dev/stdin --load-mti " + a.string() + " --area 1 > " +
                              (s.home.path / "first.log").string() + " 2>&1";
    // Opened for writing because the script is read from stdin. The first process keeps running,
    // holding the lock, until "quit" is written to it.
    FILE* p = popen(first.c_str(), "w");
    ASSERT_TRUE(p);
    // Waits up to 6 s for the log to appear, then up to 12 s for "Complete", which means the load
    // is done and the process is waiting on its script.
    for (int i = 0; i < 600 && !fs::exists(s.home.path / "first.log"); ++i) usleep(10000);
    for (int i = 0; i < 600 && slurp(s.home.path / "first.log").find("Complete") == std::string::npos; ++i) usleep(20000);
    ASSERT_TRUE(locked_by_another(s.home.path));
    // The second process must give up with exit code 1 rather than wait or write.
    EXPECT_EQ(run(s.h + " --load-mti " + b.string() + " --area 1", out), 1);
    EXPECT_NE(out.find("The program directory " + s.home.path.string() + " is in use"), std::string::npos) << out;
    std::fputs("quit\n", p);
    // pclose waits for the first process; it gives 0 only if that process exited with status 0.
    EXPECT_EQ(pclose(p), 0);
    // The log starts with the completion message, so nothing was reported before it.
    EXPECT_EQ(slurp(s.home.path / "first.log").rfind("Memory Transfer Complete.", 0), 0u);
    // Area 1 is area 2's vocabulary, nothing of area 3's.
    EXPECT_EQ(slurp(s.home.path / "VOC/PAGE.1"), slurp(s.home.path / "VOC/PAGE.2"));
    // Equal to area 2's files, so b's load into area 1 never happened.
    EXPECT_EQ(slurp(s.home.path / "VOC/KEYS.1"), slurp(s.home.path / "VOC/KEYS.2"));
}

TEST(ProgramDirectory, TheWindowKeepsAHeadlessLoadOut) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    StartedHome s;
    const fs::path a = s.home.path / "a.mti";
    std::string out;
    ASSERT_EQ(run(s.h + " --save-mti " + a.string() + " --area 2", out), 0) << out;
    const auto before = user_files(s.home.path);
    // The child replaces itself with the application run without --headless, as a window that
    // takes the directory lock.
    const pid_t window = fork();
    if (window == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Keeps Qt's configuration for the child under the temporary home.
        setenv("XDG_CONFIG_HOME", (s.home.path / "config").c_str(), 1);
        freopen("/dev/null", "w", stderr);
        execl(kApp.c_str(), kApp.c_str(), "--home", s.home.path.c_str(), nullptr);
        // Reached only if execl fails.
        _exit(127);
    }
    // Polls for up to 10 s until the window holds the lock.
    for (int i = 0; i < 500 && !locked_by_another(s.home.path); ++i) usleep(20000);
    ASSERT_TRUE(locked_by_another(s.home.path));
    EXPECT_EQ(run(s.h + " --load-mti " + a.string() + " --area 1", out), 1);
    EXPECT_NE(out.find("is in use by another copy"), std::string::npos) << out;
    // The window ends with its orderly shutdown; the vocabulary is the one it had.
    kill(window, SIGTERM);
    // The window is expected to handle SIGTERM and exit with status 0.
    int status = 0;
    waitpid(window, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(user_files(s.home.path), before);
}

TEST(ProgramDirectory, CommandLineTransfersLeaveTheUserWhereTheyWere) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    StartedHome s;
    std::string out;
    const fs::path shot1 = s.home.path / "before.png", shot2 = s.home.path / "after.png";
    // A start that quits at once, captured as the reference screen.
    ASSERT_EQ(run(s.h + s.quit() + " --screenshot " + shot1.string(), out), 0) << out;
    const std::string ini = slurp(s.home.path / "VOC/LT.INI");
    const fs::path all = s.home.path / "all.mti", two = s.home.path / "two.mti";
    ASSERT_EQ(run(s.h + " --save-mti " + all.string(), out), 0) << out;
    // The --save-mti, --load-mti and --area runs must leave LT.INI byte for byte as it was, so the
    // next start opens where the user left off.
    EXPECT_EQ(slurp(s.home.path / "VOC/LT.INI"), ini);
    ASSERT_EQ(run(s.h + " --save-mti " + two.string() + " --area 2", out), 0) << out;
    ASSERT_EQ(run(s.h + " --load-mti " + two.string() + " --area 5", out), 0) << out;
    EXPECT_EQ(slurp(s.home.path / "VOC/LT.INI"), ini);
    ASSERT_EQ(run(s.h + " --load-mti " + all.string(), out), 0) << out;
    EXPECT_EQ(slurp(s.home.path / "VOC/LT.INI"), ini);
    ASSERT_EQ(run(s.h + s.quit() + " --screenshot " + shot2.string(), out), 0) << out;
    const QImage a(QString::fromStdString(shot1.string())), b(QString::fromStdString(shot2.string()));
    ASSERT_FALSE(a.isNull());
    // QImage equality compares format and every pixel.
    EXPECT_TRUE(a == b) << "the start after the transfers shows another screen";
}

// A warm start reads what earlier starts left in the home (the seed's stamp,
// the sweep record, the chosen text sizes); its first screen is the first start's, pixel for pixel,
// and so is the screen when those files are damaged.
TEST(ProgramDirectory, AWarmStartShowsTheFirstStartsScreen) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    TempHome home;
    const std::string h = "--home " + home.path.string();
    spit(home.path / "quit.txt", "quit\n");
    const std::string quit = " --script " + (home.path / "quit.txt").string();
    std::string out;
    auto shot = [&](const char* name) {
        const fs::path png = home.path / name;
        EXPECT_EQ(run(h + quit + " --screenshot " + png.string(), out), 0) << out;
        return QImage(QString::fromStdString(png.string()));
    };
    const QImage cold = shot("cold.png");
    ASSERT_FALSE(cold.isNull());
    // Once the first start's changes have settled, a start records them.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // This start records the settled state; its screenshot is not compared.
    shot("settle.png");
    EXPECT_TRUE(shot("warm.png") == cold) << "a warm start shows another screen";
    // A cached text size that no longer fits its font is chosen again.
    const fs::path fonts = home.path / "CACHE" / "FONTS.LST";
    const std::string sizes = slurp(fonts);
    // Finds a line beginning "7 " and reads the number after it. For example, if that number is
    // 14, the stale cache says 16.
    const size_t line = sizes.find("\n7 ");
    ASSERT_NE(line, std::string::npos) << sizes;
    // px skips the newline, the 7 and the space.
    const size_t px = line + 3, px_end = sizes.find(' ', px);
    std::string stale = sizes;
    stale.replace(px, px_end - px, std::to_string(std::stoi(sizes.substr(px, px_end - px)) + 2));
    spit(fonts, stale);
    EXPECT_TRUE(shot("stale.png") == cold) << "a start with a stale size cache shows another screen";
    // The start chose the size again and wrote the original cache back.
    EXPECT_EQ(slurp(fonts), sizes);
    for (const fs::path& f : {home.path / "JOURNAL" / "SWEEP.LST", home.path / "SEEDED.STAMP", fonts}) {
        ASSERT_TRUE(fs::exists(f)) << f;
        // Overwrites the sweep record, the seed's stamp and the size cache with content that
        // cannot be read as any of them.
        spit(f, "LT damaged\n\x01");
    }
    EXPECT_TRUE(shot("damaged.png") == cold) << "a start over damaged start files shows another screen";
}

// Mounts need root and a kernel that allows them here; otherwise the test is skipped.
struct Mount {
    fs::path at;
    bool ok = false;
    // MNT_DETACH unmounts even while the mount is busy, and only when mounting succeeded.
    ~Mount() {
        if (ok) ::umount2(at.c_str(), MNT_DETACH);
    }
};

TEST(ProgramDirectory, AReadOnlyDirectoryIsAReadOnlySession) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    StartedHome s;
    TempHome ro;
    Mount m{ro.path};
    // Bind-mounts the started home at ro, then remounts that view read-only. Writes through ro
    // fail while s.home.path stays writable, which is why keys.txt is written through s.home.path.
    m.ok = ::mount(s.home.path.c_str(), ro.path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!m.ok) GTEST_SKIP() << "no bind mount here";
    if (::mount(nullptr, ro.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "no read-only remount here";
    spit(s.home.path / "keys.txt", "key 3\nkey 4\nquit\n");
    std::string out;
    EXPECT_EQ(run("--home " + ro.path.string() + " --script " + (ro.path / "keys.txt").string(), out), 0) << out;
    EXPECT_NE(out.find("cannot be written"), std::string::npos) << out;
    // No "check " line may appear in the output.
    EXPECT_EQ(out.find("check "), std::string::npos) << out;
    // Saving elsewhere works.
    TempHome elsewhere;
    const fs::path saved = elsewhere.path / "saved.mti";
    EXPECT_EQ(run("--home " + ro.path.string() + " --save-mti " + saved.string(), out), 0) << out;
    // A whole-device transfer file begins with this header, so the save read everything from the
    // read-only home.
    EXPECT_EQ(slurp(saved).rfind("v350 6 LUMENTALKER", 0), 0u);
}

TEST(ProgramDirectory, AFullDiskIsAMessageAndTheOldFilesStay) {
    if (!fs::exists(kApp)) GTEST_SKIP() << "the application is not built";
    StartedHome s;
    std::string out;
    const fs::path whole = s.home.path / "whole.mti";
    ASSERT_EQ(run(s.h + " --save-mti " + whole.string(), out), 0) << out;
    TempHome small;
    Mount m{small.path};
    // An 80 MB tmpfs, small enough to fill.
    m.ok = ::mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=80m") == 0;
    if (!m.ok) GTEST_SKIP() << "no tmpfs mount here";
    const fs::path home = small.path / "home";
    fs::copy(s.home.path, home, fs::copy_options::recursive);
    // Leaves only the copied home; the load reads whole.mti from the original directory.
    fs::remove(home / "whole.mti");
    // Leave 3 MB free: less than the load's backup and recordings need.
    struct statvfs v {};
    ASSERT_EQ(::statvfs(small.path.c_str(), &v), 0);
    // Bytes free to unprivileged writers: available blocks times fragment size.
    const long long free_bytes = static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
    ASSERT_GT(free_bytes, 4 << 20);
    {
        // Leaves 3 MB free; with 20 MB free, the filler is 17 MB. The block frees the large string
        // once it is written.
        std::string filler(static_cast<size_t>(free_bytes - (3 << 20)), 'f');
        spit(small.path / "filler", filler);
    }
    const auto before = user_files(home);
    const std::string h = "--home " + home.string();
    // A load into the whole device, and saving a transfer file onto the full disk.
    EXPECT_EQ(run(h + " --load-mti " + whole.string(), out), 1);
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;
    EXPECT_EQ(out.find("check "), std::string::npos) << out;
    // The failed load left every user file as before.
    EXPECT_EQ(user_files(home), before);
    // Saving onto the full disk also fails with exit code 1 and changes nothing.
    EXPECT_EQ(run(h + " --save-mti " + (home / "x.mti").string(), out), 1);
    EXPECT_EQ(out.find("check "), std::string::npos) << out;
    EXPECT_EQ(user_files(home), before);
    // The next start is whole and clean.
    spit(home / "quit.txt", "quit\n");
    EXPECT_EQ(run(h + " --script " + (home / "quit.txt").string(), out), 0) << out;
    EXPECT_EQ(user_files(home), before);
    // Nothing from the failed runs is left behind as a stale temporary file.
    EXPECT_EQ(remove_stale_temporaries(home), 0);
}

}  // namespace
}  // namespace lt::test
