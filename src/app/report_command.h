// The batch report command:
//   lumentalker --report KIND [ARG] [--area N] --out FILE
// KIND: core-keys, starts-with ICON, ends-with ICON, contains ICON,
// dyn-starts-with ICON, dyn-ends-with ICON, dyn-contains ICON, activity NAME,
// page NAME, lookup WORD, write-with-icons TEXTFILE, board PAGE-NAME | core |
// activity NAME, book. The format follows FILE's extension (.txt, .rtf, .pdf;
// boards and books are PDF only). Prints the report's messages; exit 0 only
// when a report was written.
#pragma once

#include <ostream>
#include <string>

namespace lt {

class Device;

struct ReportCommand {
    std::string kind, arg, arg2, out;
    bool given = false;
};

// Takes argv[i] (and its values) when it is --report or --out; false otherwise.
bool parse_report_option(const std::string& arg, int argc, char** argv, int& i, ReportCommand& cmd,
                         std::string& error);
// What is missing or wrong in a parsed command ("" when it can run).
std::string check_report_command(const ReportCommand& cmd);
// Starts the device's vocabulary (user area `area`, 0: the current one),
// makes the report and writes it. Returns the exit code.
int run_report_command(Device& dev, const ReportCommand& cmd, int area, std::ostream& out);

}  // namespace lt
