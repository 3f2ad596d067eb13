// Seeding the program directory from the installed product data.
#pragma once

#include <filesystem>
#include <string>

namespace lt {

// Copies every file of `seed` that `home` lacks; the user's own files always
// stay. A home that already holds a vocabulary or settings file (any
// VOC\*.<digit>) gets no user-area files at all (the files directly in the
// VOC folder and the recordings under RSP\<digit>), so that seeded files are
// never mixed into the user's areas; missing stock sets, icons and system
// files are still added. False (after a message on standard error) when a copy fails.
//
// The seed's stamp file (written by the build: a digest of every file's name,
// size and content) makes later starts cheap: after a complete seeding the
// home keeps the stamp it was seeded from (the seed's path and stamp and this
// program's file identity); while that still matches, the seed is not walked
// at all. A seed without a stamp file is walked at every start.
bool seed_home(const std::filesystem::path& seed, const std::filesystem::path& home);

// Stamp file of the seed and the one the home keeps.
inline constexpr const char* SEED_STAMP_FILE = "SEED.STAMP";
inline constexpr const char* HOME_STAMP_FILE = "SEEDED.STAMP";
// What the home keeps after seeding from `seed` (empty: the seed has no stamp).
std::string seed_stamp_text(const std::filesystem::path& seed);

// True when `home` holds a VOC\*.<digit> file (names in any case).
bool home_has_user_areas(const std::filesystem::path& home);

}  // namespace lt
