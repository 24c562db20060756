#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::base {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

struct FileDigest {
  std::string sha256;
  std::uint64_t bytes = 0;
};

// SHA-256 over bytes given in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // The lower-case hexadecimal digest of everything given.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Streams the file through SHA-256. Fails when the file cannot be opened or read.
std::expected<FileDigest, Refusal> sha256_file(const std::filesystem::path& path);

// Random bytes from the system's cryptographic generator.
std::string random_bytes(std::size_t count);

}  // namespace dovrik::base
