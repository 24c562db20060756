#pragma once
// ZIP archives made by libzip for a test, with the faults a hostile archive may carry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

struct ZipEntrySpec {
  std::string name;  // stored exactly so, "../x" and "/x" included; a folder's ends in "/"
  std::string data;
  bool link = false;                         // stored with a Unix link's mode
  std::optional<std::uint32_t> stated_size;  // the uncompressed size the archive states instead of the real one
  std::optional<std::string> password;       // encrypted with AES-256
};

// The archive's bytes.
std::string make_zip(const std::vector<ZipEntrySpec>& entries);
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries);

struct ZipListing {
  std::string name;
  std::uint64_t size = 0;
  int method = 0;
  std::uint16_t dos_date = 0, dos_time = 0;
  std::string data;
};
// Every stored entry of an archive file, as libzip reads it.
std::vector<ZipListing> read_zip(const std::filesystem::path& path);

// The least a Word document holds: its parts list, its one relation and a body of these paragraphs.
std::vector<ZipEntrySpec> word_document(const std::vector<std::string>& paragraphs);
// A Word document that holds the picture `inside_png`, then one picture linked to each target, each a paragraph.
std::vector<ZipEntrySpec> word_document_linking(const std::string& inside_png,
                                                const std::vector<std::string>& targets);

}  // namespace dovrik::testing
