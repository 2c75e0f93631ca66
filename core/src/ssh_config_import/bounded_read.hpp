#pragma once

// Reads a small regular file whole, without trusting what the file claims to be: a FIFO, a
// device or a folder is refused before anything is read, and never more than the limit plus one
// byte is read even when the file grows while it is read.

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

namespace talvik::ssh_config_import {

struct FileTooLarge {};
struct NotRegularFile {};

using BoundedReadResult = std::variant<std::string, FileTooLarge, NotRegularFile, std::error_code>;

// The whole file when it holds at most `limit` bytes.
BoundedReadResult read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace talvik::ssh_config_import
