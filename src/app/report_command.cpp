/*
 * Parses, checks and runs the batch report command. parse_report_option consumes --out, and
 * --report with as many values as the kKinds table gives for the kind. check_report_command then
 * tests the combination against the output file's extension. run_report_command starts the device
 * and switches user area for the length of the call if asked. It then builds either a list of
 * boards written as a book, or a text document saved in the extension's format. run_report_command
 * takes the format from the extension as given, so the check comes before the run.
 */
#include "app/report_command.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "core/cp1252.h"
#include "core/device.h"
#include "core/keys.h"
#include "core/paths.h"
#include "core/texts.h"
#include "dbase/vocab_files.h"
#include "menus/settings_files.h"
#include "reports/board_book.h"
#include "reports/doc_writers.h"
#include "reports/vocab_reports.h"
#include "reports/write_icons.h"
#include "vocab/pages.h"
#include "vocab/user_areas.h"

namespace lt {

namespace {

// One report kind and how many argv values follow it; "board activity" takes one more, which
// parsing handles separately.
struct Kind {
    const char* name;
    int args;  // values after KIND
};
const Kind kKinds[] = {
    {"core-keys", 0},       {"starts-with", 1},     {"ends-with", 1}, {"contains", 1},
    {"dyn-starts-with", 1}, {"dyn-ends-with", 1},   {"dyn-contains", 1}, {"activity", 1},
    {"page", 1},            {"lookup", 1},          {"write-with-icons", 1}, {"board", 1},
    {"book", 0},
};

// Exact, case-sensitive match against the table; null for an unknown kind.
const Kind* find_kind(const std::string& k) {
    for (const Kind& x : kKinds)
        if (k == x.name) return &x;
    return nullptr;
}

}  // namespace

bool parse_report_option(const std::string& arg, int argc, char** argv, int& i, ReportCommand& cmd,
                         std::string& error) {
    if (arg == "--out") {
        // Returns true even when the file is missing: the option was recognised, and the error
        // string tells the caller the command is incomplete.
        if (i + 1 >= argc) error = "--out needs a file";
        else cmd.out = argv[++i];
        return true;
    }
    if (arg != "--report") return false;
    // Set before any validation, so check_report_command knows --report was given even when its
    // kind is missing or wrong.
    cmd.given = true;
    if (i + 1 >= argc) {
        error = "--report needs a kind";
        return true;
    }
    cmd.kind = argv[++i];
    const Kind* k = find_kind(cmd.kind);
    if (!k) {
        error = "unknown report " + cmd.kind;
        return true;
    }
    int want = k->args;
    // With want 1 the next index must exist: argc 4 and i 2 after reading the kind gives 3 < 4, so
    // argv[3] is the value.
    if (i + want >= argc) {
        error = "--report " + cmd.kind + " needs a value";
        return true;
    }
    if (want) cmd.arg = argv[++i];
    // "board activity NAME" takes one more.
    if (cmd.kind == "board" && cmd.arg == "activity") {
        if (i + 1 >= argc) error = "--report board activity needs an activity name";
        else cmd.arg2 = argv[++i];
    }
    return true;
}

// The option errors stay English: no device, so no language, exists yet.
std::string check_report_command(const ReportCommand& cmd) {
    // --out without --report is an error; neither option at all returns "" because there is
    // nothing to run.
    if (!cmd.given) return cmd.out.empty() ? "" : "--out goes with --report";
    if (cmd.out.empty()) return "--report needs --out FILE";
    const int f = format_for_extension(cmd.out);
    if (!f) return "--out FILE must end in .txt, .rtf or .pdf";
    if ((cmd.kind == "board" || cmd.kind == "book") && f != int(SaveFormat::Pdf)) return "boards are written as .pdf";
    return "";
}

int run_report_command(Device& dev, const ReportCommand& cmd, int area, std::ostream& out) {
    if (dev.seams.start_device) {
        dev.seams.start_device();
    } else {
        dev.settings->load_globals();
        dev.files->DbLoadUserArea("", true);
        dev.pages->PageLoadNames();
    }
    // A report of another user area leaves the current one as it was.
    struct AreaBack {
        Device& dev;
        int area;
        // Switches back only when the area actually differs; the result of that switch is not
        // checked.
        ~AreaBack() {
            if (area && area != int(dev.globals.Area)) dev.areas->AreaSwitch(area, false);
        }
    } back{dev, 0};
    // back.area is set before switching, so every later return, the error returns included, ends
    // with a switch back whenever the current area differs from it.
    if (area && area != int(dev.globals.Area)) {
        back.area = int(dev.globals.Area);
        if (!dev.areas->AreaSwitch(area, false)) {
            out << "user area " << area << " cannot be opened\n";
            return 1;
        }
    }
    // The device texts are Windows-1252; the command line is UTF-8.
    const std::string arg = utf8_to_cp1252(cmd.arg);
    const std::filesystem::path file = cmd.out;
    // format_for_extension gives 0 for an unknown extension, which check_report_command rejects.
    const SaveFormat format = SaveFormat(format_for_extension(file));
    std::string error;

    if (cmd.kind == "board" || cmd.kind == "book") {
        BoardOptions o;
        std::vector<Board> boards;
        // For the board kind cmd.arg is compared in UTF-8 against "core" and "activity"; any other
        // value is taken as a page name in Windows-1252.
        if (cmd.kind == "book") boards = area_book(dev, o, &error);
        else if (cmd.arg == "core") boards = core_board(dev, o, &error);
        else if (cmd.arg == "activity") boards = activity_boards(dev, utf8_to_cp1252(cmd.arg2), o, &error);
        else boards = page_board(dev, arg, o, &error);
        // An empty board list counts as failure and prints whatever error the builder left.
        if (boards.empty() || !write_board_book(dev, boards, file, o, &error)) {
            out << cp1252_to_utf8(error) << "\n";
            return 1;
        }
        out << "written " << cmd.out << "\n";
        return 0;
    }

    Document doc;
    if (cmd.kind == "write-with-icons") {
        std::string text;
        // The text file is read with a limit of 1 << 20 = 1,048,576 bytes; on failure the device's
        // file-read message names the file.
        if (!read_file(cmd.arg, text, 1 << 20)) {
            out << cp1252_to_utf8(fill_text(dev.txt(_FREAD1085), {utf8_to_cp1252(cmd.arg)})) << "\n";
            return 1;
        }
        WwiSettings s;
        s.instructions = false;
        doc = write_with_icons_text(dev, s, utf8_to_cp1252(text));
    } else {
        static const std::pair<const char*, ReportKind> kinds[] = {
            {"core-keys", ReportKind::CoreKeys},        {"starts-with", ReportKind::StartsWith},
            {"ends-with", ReportKind::EndsWith},        {"contains", ReportKind::Contains},
            {"dyn-starts-with", ReportKind::DynStartsWith}, {"dyn-ends-with", ReportKind::DynEndsWith},
            {"dyn-contains", ReportKind::DynContains},  {"activity", ReportKind::Activity},
            {"page", ReportKind::Page},                 {"lookup", ReportKind::Lookup},
        };
        // Parsing accepted only names from kKinds, and board, book and write-with-icons are
        // handled above, so one entry of this table matches; CoreKeys is only the starting value.
        ReportKind kind = ReportKind::CoreKeys;
        for (const auto& [n, k] : kinds)
            if (cmd.kind == n) kind = k;
        Report r = make_report(dev, kind, arg);
        for (const std::string& m : r.messages) out << cp1252_to_utf8(m) << "\n";
        if (!r.ok) return 1;
        doc = std::move(r.doc);
    }
    if (!save_document(doc, file, format, &error)) {
        // errno is read right after save_document fails and fills the number in the device's
        // save-error text.
        out << cp1252_to_utf8(fill_text(dev.txt(_SAVEERR877), {std::to_string(errno)})) << ": " << error << "\n";
        return 1;
    }
    out << "written " << cmd.out << "\n";
    return 0;
}

}  // namespace lt
