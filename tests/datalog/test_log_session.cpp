// The usage log of a real session: the headless program on the first-start
// vocabularies with logging switched on in the data logging menu; sequences,
// activity keys, a page change and an area switch give DATA.LOG with its
// header, the date header and one line per selection in order; and what was
// logged before an autosave survives a kill -9.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

struct Program {
    fs::path home;
    Program() {
        home = fs::temp_directory_path() / ("lt-log-session-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
    }
    ~Program() { fs::remove_all(home); }

    // The program on a script given on its standard input; returns its output
    // lines. With `kill_after`, the program is killed (SIGKILL) as soon as a
    // line starting so has been printed, and the rest of the script never runs.
    Lines run(const std::string& script, const std::string& kill_after = {}) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(LT_APP, LT_APP, "--headless", "--home", home.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        (void)!::write(in[1], script.data(), script.size());
        // Without a kill the script ends with the input; with one, the input
        // stays open so that the program waits for more.
        if (kill_after.empty()) ::close(in[1]);
        Lines lines;
        std::string buf;
        char c;
        bool killed = false;
        while (::read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                buf += c;
                continue;
            }
            lines.push_back(buf);
            if (!kill_after.empty() && !killed && buf.rfind(kill_after, 0) == 0) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
            buf.clear();
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!kill_after.empty()) {
            ::close(in[1]);
            EXPECT_TRUE(killed) << "no line " << kill_after;
        }
        return lines;
    }
    std::string log() const {
        std::ifstream f(home / "VOC" / "DATA.LOG", std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    static Lines body_lines(const std::string& file) {
        Lines v;
        std::istringstream in(file);
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            v.push_back(l);
        }
        return v;
    }
};

const char kLoggingOn[] = "pc DataLog\nselect Data Logging up\nselect OK\n";

TEST(LogSession, SelectionsPageAndAreaChangesInOrder) {
    Program r;
    // Area 1: two sequences, an activity key; then area 2 and one of its
    // pages; a key there.
    const Lines out = r.run(std::string(kLoggingOn) +
                            "key 0\nkey 55\n"          // I, say it
                            "key 0\nkey 7\n"           // I + no
                            "key 112\n"                // an activity key
                            "pc UserAreas\nselect Switch to User Area\nselect User Area 2: Beginner 15\n"
                            "touch 60 160\n"          // I
                            "touch 190 290\n"         // the Food page
                            "touch 60 160\n"          // a food
                            "quit\n");
    const std::string file = r.log();
    ASSERT_FALSE(file.empty()) << "no DATA.LOG";
    EXPECT_EQ(file.rfind("        ### CAUTION ###\r\n", 0), 0u);
    const Lines l = Program::body_lines(file);
    ASSERT_GE(l.size(), 9u);
    EXPECT_TRUE(std::regex_match(l[8], std::regex(R"(\*\[YY-MM-DD=\d\d-\d\d-\d\d\]\*)"))) << l[8];
    std::vector<std::string> kinds;
    for (size_t i = 9; i < l.size(); ++i) {
        ASSERT_TRUE(std::regex_match(l[i], std::regex(R"(\d\d:\d\d:\d\d .*)"))) << l[i];
        kinds.push_back(l[i].substr(9, 3));
    }
    // Every output line of the run is a log line of its kind, in order.
    Lines outputs;
    for (const std::string& o : out)
        if (o.rfind("output ", 0) == 0 && o.size() > 11) outputs.push_back(o);  // only selections with text are logged
    std::string all;
    for (const auto& k : l) all += k + "\n";
    ASSERT_GE(kinds.size(), 3u) << all;
    EXPECT_EQ(l[9].substr(9), "RECORD ON") << all;
    size_t at = 10;
    for (const std::string& o : outputs) {
        const std::string kind = o.substr(7, 3);
        // Control entries (page and area changes) may come between.
        while (at < l.size() && l[at].substr(9, 3) == "CTL") ++at;
        ASSERT_LT(at, l.size()) << o << "\n" << all;
        EXPECT_EQ(l[at].substr(9, 3), kind) << o << "\n" << all;
        ++at;
    }
    EXPECT_NE(all.find("SEM \"I \""), std::string::npos) << all;
    EXPECT_NE(all.find("CTL \"Switch User Area from Default to Beginner 15\""), std::string::npos) << all;
    EXPECT_NE(all.find("CTL \"Page transition from "), std::string::npos) << all;
}

TEST(LogSession, SurvivesAKillAfterAnAutosave) {
    Program r;
    // The selections, eleven minutes (an autosave), one more selection whose
    // output line tells that the autosave is behind us; then the kill.
    r.run(std::string(kLoggingOn) + "key 0\nkey 55\nwait 660000\nkey 0\nkey 7\n", "output SEM no");
    const std::string file = r.log();
    EXPECT_NE(file.find("RECORD ON\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find(" SEM \"I \"\r\n"), std::string::npos) << file;
    // No temporary is left beside it that a reader could take for the log.
    for (const auto& e : fs::directory_iterator(r.home / "VOC"))
        EXPECT_EQ(e.path().filename().string().find("DATA.LOG."), std::string::npos) << e.path();
}

}  // namespace
