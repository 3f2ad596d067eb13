// Seeding the program directory from the installed product data.
#pragma once

#include <filesystem>

namespace lt {

// Copies every file of `seed` that `home` lacks; the user's own files always
// stay. A home that already holds a vocabulary or settings file (any
// VOC\*.<digit>) gets no user-area files at all (the files directly in the
// VOC folder and the recordings under RSP\<digit>), so that seeded files are
// never mixed into the user's areas; missing stock sets, icons and system
// files are still added. False (after a message on standard error) when a copy fails.
bool seed_home(const std::filesystem::path& seed, const std::filesystem::path& home);

// True when `home` holds a VOC\*.<digit> file (names in any case).
bool home_has_user_areas(const std::filesystem::path& home);

}  // namespace lt
