#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace dovrik::base {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

struct FileDigest {
  std::string sha256;
  std::uint64_t bytes = 0;
};

// Streams the file through SHA-256. Fails when the file cannot be opened or read.
std::expected<FileDigest, std::string> sha256_file(const std::filesystem::path& path);

// Random bytes from the system's cryptographic generator.
std::string random_bytes(std::size_t count);

}  // namespace dovrik::base
