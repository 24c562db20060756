#pragma once
// File writes that go to the disk but fail, stall or change bytes where a test says.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_writes.h"

namespace dovrik::testing {

class FaultyFileWrites final : public platform::FileWrites {
 public:
  FaultyFileWrites();

  std::optional<std::error_code> create_error;
  // After half of a write's bytes are on the disk.
  std::optional<std::error_code> write_error;
  std::optional<std::error_code> rename_error;
  // Putting a new file's bytes on the disk fails (a disk that lost them).
  std::optional<std::error_code> flush_error;
  // The room a folder's disk tells, in place of the real one.
  std::optional<std::uint64_t> free_space;
  // Runs before each write of a file's bytes, for a test to hold the write while something else happens.
  std::function<void()> before_write;
  // Flips one byte of every write.
  bool spoil_bytes = false;
  // Leaves the last byte of every write out, and says all were written.
  bool short_writes = false;
  // Runs before a rename, for a test to put something in the way.
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> before_rename;
  std::atomic<int> renames{0};
  // When set, files opened for reading are read through it: it is told each read's offset and length after it.
  std::function<void(std::uint64_t offset, std::size_t bytes)> after_read;
  // Removing an entry of this name from an open folder fails with `remove_error`.
  std::string remove_fails_for;
  std::optional<std::error_code> remove_error;

  // The steps that decide what a power cut leaves, in order: "flush {file}", "rename {from} over {to}" (replacing),
  // "rename {from} to {to}" (never replacing), "flush folder {folder}" and "sync {folder}" (its file system).
  std::vector<std::string> steps() const;
  void note_step(std::string step);

  std::expected<std::unique_ptr<platform::NewFile>, std::error_code> create_new(
      const std::filesystem::path& path, const std::filesystem::path& like) override;
  std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& path) override;

 private:
  std::shared_ptr<platform::FileWrites> real_;
  mutable std::mutex steps_mutex_;
  std::vector<std::string> steps_;
};

}  // namespace dovrik::testing
