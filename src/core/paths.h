// Device paths ("VOC\SETTINGS.1", "Voc\Default\Toolbox.mti") resolved under the
// program directory: backslashes become '/', and each component is matched
// without regard to case against what exists on disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lt {

class PathMapper {
public:
    explicit PathMapper(std::filesystem::path home) : home_(std::move(home)) {}

    const std::filesystem::path& home() const { return home_; }

    // The host path for a device path. Existing components are matched without
    // regard to case; missing ones keep the spelling given. Absolute host paths
    // (starting with '/') pass through unchanged. ".." components are refused
    // (the result is empty) so a name read from a file never leaves home.
    std::filesystem::path map(std::string_view device_path) const;

    // Like map, and creates the missing parent directories.
    std::filesystem::path map_for_write(std::string_view device_path) const;

    bool exists(std::string_view device_path) const;

private:
    std::filesystem::path home_;
};

// True when a file name taken from outside (a packet, a catalog line) is a plain
// name: not empty, no separator, no "." or "..", no drive or control chars.
bool is_plain_file_name(std::string_view name);

// Write a whole file atomically: to a temporary name beside it, then rename.
bool write_file_atomic(const std::filesystem::path& path, const void* data, size_t size);
bool read_file(const std::filesystem::path& path, std::string& out, size_t max_size = SIZE_MAX);

}  // namespace lt
