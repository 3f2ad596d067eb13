// The open-board options of the command line:
//   --import-obf FILE [--area N]                 boards into user area N (or the current one)
//   --export-obf FILE [--area N] [--pages A,B]   pages of user area N as a package or board file
// Each prints a summary (boards, buttons, pictures, sounds, what was skipped
// and why) and sets the exit code: 0 only when it succeeded.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lt {

class Device;

struct ObfCommand {
    std::string import_file, export_file;
    std::vector<std::string> pages;  // UTF-8
    bool any() const { return !import_file.empty() || !export_file.empty(); }
};

// Takes argv[i] (and its value) when it is an open-board option; false otherwise.
bool parse_obf_option(const std::string& arg, int argc, char** argv, int& i, ObfCommand& cmd, std::string& error);

// Starts the device's vocabulary, switches to `area` (0: the current one),
// imports and/or exports, saves, and returns the exit code.
int run_obf_command(Device& dev, const ObfCommand& cmd, int area, std::ostream& out);

}  // namespace lt
