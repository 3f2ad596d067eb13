// The program directory: the user's data folder (or --home DIR), seeded on the
// first start from the installed product data without overwriting anything.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace lt {

// Returns the program directory, created and seeded; empty on failure (after
// a message on standard error).
// Before seeding it takes `lock` on the directory (waiting up to `wait`);
// when another process keeps it, `locked` is false and nothing is touched.
class DirLock;
std::filesystem::path prepare_home(const std::string& requested, DirLock& lock, std::chrono::milliseconds wait,
                                   bool& locked);

}  // namespace lt
