// lt_crashtest: kills the emulator with SIGKILL at random moments of an area
// load, a whole-device load and a stock-vocabulary load, starts it again on
// the same program directory and checks that
//   - the start succeeds (exit 0, no failed internal check),
//   - every user area (its VOC files and its recordings) is exactly as before
//     the operation or exactly as after it,
//   - VOC\LT.INI names the area the user was in,
//   - no temporary file, commit record or half-made backup is left.
//
//   lt_crashtest --app PATH/lumentalker [--kills N] [--ops area,whole,stock]
//                [--seed S] [--work DIR] [--keep]
//
// Prints one line per operation with the counts; exits 1 when a trial failed.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Path of the emulator, set by --app; the forked child execs it with the fixed headless arguments
// in front.
std::string g_app;

// Reads a whole file as bytes; a file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// 64-bit FNV-1a over the bytes with the length folded in at the end; states compare by these
// hashes only.
uint64_t fnv(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h ^ s.size();
}

// Starts the emulator headless on `home` with `args`; stdout and stderr go to
// `log`. Returns the child's pid.
pid_t spawn(const fs::path& home, const std::vector<std::string>& args, const fs::path& log) {
    // The child sends stdout and stderr to `log`, runs Qt offscreen and execs the app with
    // "--headless --home <home>" before `args`; it exits 127 if the exec fails.
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(log.c_str(), "w");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<std::string> all = {g_app, "--headless", "--home", home.string()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(g_app.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Retries waitpid on EINTR; returns the exit code, or 128 plus the signal number, so a SIGKILLed
// child gives 137.
int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int run(const fs::path& home, const std::vector<std::string>& args, const fs::path& log) {
    return wait_exit(spawn(home, args, log));
}

// One user area's files (VOC\*.n and RSP\n\*) by name and content hash.
using AreaState = std::map<std::string, uint64_t>;

// `areas` holds per-area file hashes, `ir` the hash of VOC\IR, `ini_area` the Area= value read
// from LT.INI.
struct State {
    std::map<int, AreaState> areas;  // 1..6
    uint64_t ir = 0;
    int ini_area = 0;
};

// A VOC file whose name ends in "." plus a digit 1–6 belongs to that area, so SETTINGS.3 goes to
// area 3; missing directories yield nothing because of `ec`.
State snapshot(const fs::path& home) {
    State s;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "VOC", ec)) {
        if (!e.is_regular_file()) continue;
        const std::string n = e.path().filename().string();
        if (n.size() > 2 && n[n.size() - 2] == '.' && n.back() >= '1' && n.back() <= '6')
            s.areas[n.back() - '0']["VOC/" + n] = fnv(slurp(e.path()));
        if (n == "IR") s.ir = fnv(slurp(e.path()));
        if (n == "LT.INI") {
            const std::string t = slurp(e.path());
            // "Area=" is only found after a newline, so one on the first line leaves `ini_area` at
            // 0.
            const size_t at = t.find("\nArea=");
            if (at != std::string::npos) s.ini_area = std::atoi(t.c_str() + at + 6);
        }
    }
    for (int a = 1; a <= 6; ++a) {
        // Creates the entry even for an area with no files, so later `.at(a)` lookups find all
        // six.
        s.areas[a];
        const fs::path d = home / "RSP" / std::to_string(a);
        for (const auto& e : fs::directory_iterator(d, ec))
            if (e.is_regular_file()) s.areas[a]["RSP/" + e.path().filename().string()] = fnv(slurp(e.path()));
    }
    return s;
}

// What a finished trial left that must not be there.
std::vector<std::string> leftovers(const fs::path& home) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".tmp~") == 0) out.push_back(it->path().string());
    }
    for (const char* rec : {"JOURNAL/UNDO.TXT", "JOURNAL/SAVE.LST"})
        if (fs::exists(home / rec)) out.push_back(rec);
    for (const auto& e : fs::directory_iterator(home / "BACKUP", ec))
        if (e.is_directory() && !fs::exists(e.path() / "SCOPE.TXT")) out.push_back(e.path().string() + " (half-made)");
    return out;
}

// Replaces `to` with a copy of `from`; any copy error ends the program with exit 2.
void copy_home(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    fs::copy(from, to, fs::copy_options::recursive, ec);
    if (ec) {
        std::cerr << "lt_crashtest: cannot copy " << from << ": " << ec.message() << "\n";
        std::exit(2);
    }
}

struct Op {
    std::string name;
    std::vector<std::string> args;
};

}  // namespace

// Each option's value is the next argument; a missing value reads as empty, so a trailing
// "--kills" sets 0 kills. An unknown option prints the usage and exits 2.
int main(int argc, char** argv) {
    int kills = 200;
    std::string ops_arg = "area,whole,stock";
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    fs::path work;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--app") g_app = next();
        else if (a == "--kills") kills = std::atoi(next().c_str());
        else if (a == "--ops") ops_arg = next();
        else if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--work") work = next();
        else if (a == "--keep") keep = true;
        else {
            std::cerr << "usage: lt_crashtest --app PATH [--kills N] [--ops area,whole,stock] [--seed S] [--work DIR] [--keep]\n";
            return 2;
        }
    }
    if (g_app.empty() || !fs::exists(g_app)) {
        std::cerr << "lt_crashtest: --app names no program\n";
        return 2;
    }
    // The default work directory includes the pid, so concurrent runs do not share one.
    if (work.empty()) work = fs::temp_directory_path() / ("lt-crashtest-" + std::to_string(getpid()));
    fs::create_directories(work);
    // The same seed gives the same sequence of kill delays.
    std::mt19937 rng(seed);
    std::cout << "lt_crashtest: seed " << seed << ", " << kills << " kills per operation, work " << work << "\n";

    // A script that only quits: a start, run to its end.
    const fs::path script = work / "quit.txt";
    std::ofstream(script) << "quit\n";
    // The stock load: the user-area menu, "Load a vocabulary", the 32-key pages
    // set (its question answered Yes), into the current area 1.
    const fs::path stock_script = work / "stock.txt";
    std::ofstream(stock_script) << "pc UserAreas\nselect LOAD VOCABULARY MENU\nselect 32 Location Pages\npc Enter\nquit\n";

    // The program directory of every trial: the first start, then one more
    // start so that it is settled.
    const fs::path base = work / "base";
    if (run(base, {"--script", script.string()}, work / "base.log") != 0 ||
        run(base, {"--script", script.string()}, work / "base.log") != 0) {
        std::cerr << "lt_crashtest: the first start failed (" << (work / "base.log") << ")\n";
        return 2;
    }
    // The files loaded: area 2 as a single-area file; a whole device whose
    // areas 1 and 2 are areas 3 and 2 of the first start.
    const fs::path area_mti = work / "area.mti", whole_mti = work / "whole.mti", src = work / "src";
    // The transfer files are made on a copy, `src`, so `base` stays the untouched starting point
    // of every trial.
    copy_home(base, src);
    if (run(src, {"--save-mti", area_mti.string(), "--area", "2"}, work / "src.log") != 0) return 2;
    const fs::path area3 = work / "area3.mti";
    if (run(src, {"--save-mti", area3.string(), "--area", "3"}, work / "src.log") != 0) return 2;
    if (run(src, {"--load-mti", area3.string(), "--area", "1"}, work / "src.log") != 0) return 2;
    if (run(src, {"--save-mti", whole_mti.string()}, work / "src.log") != 0) return 2;

    std::vector<Op> ops;
    // Ops are chosen by substring of --ops, and they always run in the order area, whole, stock.
    for (const char* name : {"area", "whole", "stock"}) {
        if (ops_arg.find(name) == std::string::npos) continue;
        if (name == std::string("area")) ops.push_back({name, {"--load-mti", area_mti.string(), "--area", "1"}});
        if (name == std::string("whole")) ops.push_back({name, {"--load-mti", whole_mti.string()}});
        if (name == std::string("stock")) ops.push_back({name, {"--script", stock_script.string()}});
    }

    int failed_total = 0;
    for (const Op& op : ops) {
        // Before: the settled directory after a start; after: the operation
        // run to its end, then a start.
        const fs::path ref = work / ("after-" + op.name);
        copy_home(base, ref);
        const State before = snapshot(base);
        const auto t0 = Clock::now();
        if (run(ref, op.args, work / "ref.log") != 0) {
            std::cerr << "lt_crashtest: " << op.name << " fails without a kill (" << (work / "ref.log") << ")\n";
            return 2;
        }
        const double span = std::chrono::duration<double>(Clock::now() - t0).count();
        if (run(ref, {"--script", script.string()}, work / "ref.log") != 0) return 2;
        const State after = snapshot(ref);
        int changed_areas = 0;
        // Counts areas whose files differ; with none, before and after coincide and no kill could
        // show a mixed state.
        for (int a = 1; a <= 6; ++a) changed_areas += before.areas.at(a) != after.areas.at(a);
        if (changed_areas == 0) {
            std::cerr << "lt_crashtest: " << op.name << " changes no area; nothing to test\n";
            return 2;
        }

        int as_before = 0, as_after = 0, mixed = 0, bad_start = 0, bad_ini = 0, left = 0, killed = 0;
        const fs::path trial = work / "trial";
        for (int k = 0; k < kills; ++k) {
            copy_home(base, trial);
            // Delays reach 10% past the reference duration, so some kills land after the operation
            // has already exited.
            std::uniform_real_distribution<double> when(0.0, span * 1.1);
            const double delay = when(rng);
            const pid_t pid = spawn(trial, op.args, work / "trial.log");
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            int st = 0;
            // WNOHANG skips the kill when the child has already finished; `killed` counts only
            // real kills.
            if (waitpid(pid, &st, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                ++killed;
                wait_exit(pid);
            }
            const int rc = run(trial, {"--script", script.string()}, work / "start.log");
            const std::string start_log = slurp(work / "start.log");
            std::vector<std::string> problems;
            // A nonzero exit or a "check " line in the start log counts as a failed start.
            if (rc != 0 || start_log.find("check ") != std::string::npos) {
                ++bad_start;
                problems.push_back("the start after the kill failed (exit " + std::to_string(rc) + ")");
            }
            const State s = snapshot(trial);
            bool all_before = true, all_after = true, any_mixed = false;
            for (int a = 1; a <= 6; ++a) {
                // An area the operation does not touch matches both states, so only areas that
                // change decide before or after.
                const bool b = s.areas.at(a) == before.areas.at(a), f = s.areas.at(a) == after.areas.at(a);
                all_before = all_before && b;
                all_after = all_after && f;
                if (!b && !f) {
                    any_mixed = true;
                    problems.push_back("user area " + std::to_string(a) + " is neither as before nor as after");
                }
            }
            if (s.ir != before.ir && s.ir != after.ir) problems.push_back("the IR file is mixed");
            // Any area matching neither state is mixed; otherwise all before or all after pass,
            // and a combination of the two is also mixed.
            if (any_mixed) ++mixed;
            else if (all_before) ++as_before;
            else if (all_after) ++as_after;
            else {
                ++mixed;
                problems.push_back("some areas are as before and others as after");
            }
            // The operations do not move the user, so LT.INI must still name the area from before.
            if (s.ini_area != before.ini_area) {
                ++bad_ini;
                problems.push_back("LT.INI names area " + std::to_string(s.ini_area));
            }
            const std::vector<std::string> rest = leftovers(trial);
            if (!rest.empty()) {
                ++left;
                problems.push_back("left behind: " + rest.front());
            }
            if (!problems.empty()) {
                std::cout << "  " << op.name << " kill " << k + 1 << " at " << static_cast<int>(delay * 1000)
                          << " ms:";
                for (const std::string& p : problems) std::cout << " " << p << ";";
                std::cout << "\n";
                // With --keep each failing trial's directory is copied aside for inspection.
                if (keep) copy_home(trial, work / ("failed-" + op.name + "-" + std::to_string(k + 1)));
            }
        }
        // Trials are counted per category, so one trial with both a mixed area and leftovers adds
        // 2.
        const int failed = mixed + bad_start + bad_ini + left;
        failed_total += failed;
        std::cout << op.name << ": " << kills << " kills (operation " << static_cast<int>(span * 1000)
                  << " ms, " << killed << " killed while running): " << as_before << " as before, " << as_after
                  << " as after, " << mixed << " mixed, " << bad_start << " failed starts, " << bad_ini
                  << " LT.INI wrong, " << left << " with leftovers\n";
    }
    if (!keep) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    // Exit 1 when any trial failed, 0 otherwise; setup errors already returned 2.
    return failed_total ? 1 : 0;
}
