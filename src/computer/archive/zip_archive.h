#pragma once
// A ZIP archive read through the descriptor the file acts opened: its entries, and one entry's bytes.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"
#include "computer/road/member_paths.h"
#include "platform/file_writes.h"

struct zip;
struct zip_file;

namespace dovrik::computer::archive {

using road::Refusal;

// Owners of libzip's objects: an archive is discarded (its changes never written) and an entry closed when dropped.
struct ZipDiscard {
  void operator()(zip* archive) const;
};
struct ZipFileClose {
  void operator()(zip_file* file) const;
};
using ZipHandle = std::unique_ptr<zip, ZipDiscard>;

struct ArchiveEntry {
  std::string name;  // the entry's components joined with "/"
  std::uint64_t index = 0;
  std::uint64_t size = 0;  // as the archive states it
  bool is_folder = false;
  bool is_link = false;
  bool encrypted = false;
  bool operator==(const ArchiveEntry&) const = default;
};

inline constexpr std::uint64_t kPartReadLimit = 536'870'912;
inline constexpr std::uint64_t kOfficeReadLimit = 52'428'800;

// An open ZIP reader over a file held open; the file stays open while it lives.
class ZipArchive {
 public:
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  zip* handle() const { return zip_.get(); }
  // The archive's file name, as its sentences name it.
  const std::string& name() const { return name_; }

  struct Source;

 private:
  friend std::expected<std::unique_ptr<ZipArchive>, Refusal> open_zip_archive(std::unique_ptr<platform::OpenFile> file,
                                                                              std::string name);
  ZipArchive() = default;

  std::unique_ptr<Source> source_;
  ZipHandle zip_;  // after the source: the reader goes before the source it reads from
  std::string name_;
};

// The archive file's name as text, for the sentences.
std::string file_name_text(const std::filesystem::path& path);

// A byte count as the sentences show it: "2048.0 MB".
std::string size_text(double bytes);

// Opens the archive over a file the caller opened; the plain sentence when it cannot be read as a ZIP.
std::expected<std::unique_ptr<ZipArchive>, Refusal> open_zip_archive(std::unique_ptr<platform::OpenFile> file,
                                                                     std::string name);
// Opens the archive a member path names, beneath its granted folder.
std::expected<std::unique_ptr<ZipArchive>, Refusal> open_zip_archive(const Computer& computer,
                                                                     const road::MemberPath& archive);

// Every usable entry in central-directory order, hidden ones and those under "__MACOSX" left out; refuses the
// whole archive (`never`) when any entry's name leads outside it.
std::expected<std::vector<ArchiveEntry>, Refusal> list_archive_entries(const ZipArchive& archive);

// The components of a stored name that lie inside the archive, or nothing when it leads outside (a root, a
// drive, a ".." that climbs out). "\\" separates components as "/" does.
std::optional<std::vector<std::string>> enclosed_components(std::string_view stored);

std::string entry_open_failed_text(std::string_view entry, std::string_view archive, int zip_error_code,
                                   std::string_view error);
std::string entry_read_failed_text(std::string_view entry, std::string_view archive, std::string_view error);

// One entry's bytes, never more than `limit`: the stated size is tested first and the bytes really read again.
std::expected<std::string, Refusal> read_archive_entry(const Computer& computer, const road::MemberPath& archive,
                                                       std::string_view entry, std::uint64_t limit);

// The reader's open entry, closed when dropped.
class ZipEntryReader {
 public:
  // Up to `size` bytes; 0 at the end; the reader's error text on failure.
  std::expected<std::size_t, Refusal> read(char* into, std::size_t size);

 private:
  friend std::expected<std::unique_ptr<ZipEntryReader>, Refusal> open_entry(const ZipArchive& archive,
                                                                            const ArchiveEntry& entry);
  explicit ZipEntryReader(zip_file* file) : file_(file) {}
  std::unique_ptr<zip_file, ZipFileClose> file_;
};

// The entry opened by its index; the sentence of `entry_open_failed_text` when it cannot be.
std::expected<std::unique_ptr<ZipEntryReader>, Refusal> open_entry(const ZipArchive& archive,
                                                                   const ArchiveEntry& entry);

}  // namespace dovrik::computer::archive
