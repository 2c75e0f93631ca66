/*
 * Small helpers that let the tests set up a file and then look at its bytes, permission bits,
 * inode and neighbours straight from the file system.
 */
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvik::known_hosts::testing {

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    // An empty file sets the fail bit on content, which does no harm: str() still returns "".
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::filesystem::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

inline mode_t mode_of(const std::filesystem::path& file) {
    struct stat status {};
    ::stat(file.c_str(), &status);
    // The mask drops the file type, so 0100644 becomes 0644.
    return status.st_mode & 07777;
}

inline ino_t inode_of(const std::filesystem::path& file) {
    struct stat status {};
    ::stat(file.c_str(), &status);
    return status.st_ino;
}

// Names in the folder, to see that no temporary file was left behind.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace talvik::known_hosts::testing
