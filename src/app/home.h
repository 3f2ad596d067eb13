// The program directory: the user's data folder (or --home DIR), seeded on the
// first start from the installed product data without overwriting anything.
#pragma once

#include <filesystem>
#include <string>

namespace lt {

// Returns the program directory, created and seeded; empty on failure (after
// a message on standard error).
std::filesystem::path prepare_home(const std::string& requested);

}  // namespace lt
