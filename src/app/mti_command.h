// The transfer options of the headless command line:
//   --load-mti FILE [--area N]   load a transfer file (the whole device, or
//                                into user area N as a single-area load)
//   --save-mti FILE [--area N]   write the whole vocabulary, or user area N
// Each prints the transfer's result text; with --script the script runs
// between the load and the save.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace lt {

class Device;

struct MtiCommand {
    std::string load, save;
    int area = 0;
    bool any() const { return !load.empty() || !save.empty(); }
};

// Takes argv[i] (and its value) when it is a transfer option; false otherwise.
// A bad value sets error.
bool parse_mti_option(const std::string& arg, int argc, char** argv, int& i, MtiCommand& cmd, std::string& error);

// Starts the device's vocabulary from its files, loads, runs `script` (when
// given) and saves. Returns the exit code: 0 when every transfer succeeded.
int run_mti_command(Device& dev, const MtiCommand& cmd, const std::function<void()>& script, std::ostream& out);

}  // namespace lt
