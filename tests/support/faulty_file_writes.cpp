/*
 * Passes file work on to the host's real implementation and injects errors, hooks and altered
 * bytes on the way. FaultyFileWrites hands out wrapped folders and new files, and a wrapped folder
 * wraps each folder it opens or makes, so the faults follow the code down the tree. Each wrapper
 * owns its real object but only refers to the one FaultyFileWrites, which must outlive them all.
 * Most switches are read at the moment of each call, so a test can change them while files are
 * open. Flushes, syncs and a folder's renames are noted in one shared list of steps.
 */
#include "support/faulty_file_writes.h"

#include <string>

#include <fmt/format.h>

#include "platform/host/file_writes.h"

namespace dovrik::testing {
namespace {

// A new file whose writes go through the faults in a fixed order: the hook first, then the write
// error, then the altered bytes. A hook that sets write_error therefore makes that same write
// fail.
class FaultyNewFile final : public platform::NewFile {
 public:
  FaultyNewFile(std::unique_ptr<platform::NewFile> real, FaultyFileWrites& faults, std::filesystem::path path)
      : real_(std::move(real)), faults_(faults), path_(std::move(path)) {}

  std::error_code write(std::string_view bytes) override {
    if (faults_.before_write) faults_.before_write();
    if (faults_.write_error) {
      // The result of the half write is ignored, because the chosen error is returned either way.
      // The half rounds down: of 5 bytes, 2 are passed on.
      real_->write(bytes.substr(0, bytes.size() / 2));
      return *faults_.write_error;
    }
    if (faults_.spoil_bytes && !bytes.empty()) {
      std::string spoiled(bytes);
      // Flipping one bit keeps the length and always changes the byte, for example 'A' (0x41) to
      // 'a' (0x61), so only a comparison of the content can notice it.
      spoiled[0] = static_cast<char>(spoiled[0] ^ 0x20);
      return real_->write(spoiled);
    }
    return real_->write(bytes);
  }
  std::error_code write_at(std::uint64_t offset, std::string_view bytes) override {
    if (faults_.before_write) faults_.before_write();
    if (faults_.write_error) {
      real_->write_at(offset, bytes.substr(0, bytes.size() / 2));
      return *faults_.write_error;
    }
    // Returns the real result of the shorter write, so the caller sees success though 9 of 10
    // bytes were passed on. It comes before spoil_bytes, so with both set the bytes are shortened
    // and not spoiled.
    if (faults_.short_writes && !bytes.empty()) return real_->write_at(offset, bytes.substr(0, bytes.size() - 1));
    if (faults_.spoil_bytes && !bytes.empty()) {
      std::string spoiled(bytes);
      spoiled[0] = static_cast<char>(spoiled[0] ^ 0x20);
      return real_->write_at(offset, spoiled);
    }
    return real_->write_at(offset, bytes);
  }
  std::error_code set_size(std::uint64_t size) override { return real_->set_size(size); }
  std::error_code flush() override {
    // Noted before the outcome is known, so a flush that fails is in the list too, whereas renames
    // are noted only once they have succeeded.
    faults_.note_step("flush " + path_.string());
    if (faults_.flush_error) return *faults_.flush_error;
    return real_->flush();
  }
  std::error_code set_permissions(unsigned mode) override { return real_->set_permissions(mode); }
  std::expected<platform::FileInfo, std::error_code> info() const override { return real_->info(); }
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> into) const override {
    return real_->read_at(offset, into);
  }
  std::optional<Stretch> next_data(std::uint64_t offset) const override { return real_->next_data(offset); }

 private:
  std::unique_ptr<platform::NewFile> real_;
  FaultyFileWrites& faults_;
  std::filesystem::path path_;
};

// Made only when after_read is set at the time the file is opened. The hook must stay set while
// the file is in use, because calling an empty std::function throws.
class WatchedFile final : public platform::OpenFile {
 public:
  WatchedFile(std::unique_ptr<platform::OpenFile> real, FaultyFileWrites& faults)
      : real_(std::move(real)), faults_(faults) {}

  std::expected<platform::FileInfo, std::error_code> info() const override { return real_->info(); }
  std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, std::span<char> into) const override {
    auto n = real_->read_at(offset, into);
    // Reports the count actually read, which may be less than the buffer holds; a failed read is
    // not reported.
    if (n) faults_.after_read(offset, *n);
    return n;
  }
  std::optional<Stretch> next_data(std::uint64_t offset) const override { return real_->next_data(offset); }

 private:
  std::unique_ptr<platform::OpenFile> real_;
  FaultyFileWrites& faults_;
};

// A folder whose new files and no-replace renames fail where the test says.
class FaultyOpenFolder final : public platform::OpenFolder {
 public:
  FaultyOpenFolder(std::unique_ptr<platform::OpenFolder> real, FaultyFileWrites& faults)
      : real_(std::move(real)), faults_(faults) {}

  const std::filesystem::path& path() const override { return real_->path(); }
  std::expected<std::unique_ptr<platform::OpenFile>, std::error_code> open_file(
      const std::filesystem::path& relative) const override {
    auto file = real_->open_file(relative);
    // The hook is looked at here, so a file opened before a test sets it stays unwatched.
    if (!file || !faults_.after_read) return file;
    return std::make_unique<WatchedFile>(std::move(*file), faults_);
  }
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> open_folder(
      const std::filesystem::path& relative) const override {
    return wrap(real_->open_folder(relative));
  }
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> make_folders(
      const std::filesystem::path& relative) override {
    return wrap(real_->make_folders(relative));
  }
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> make_folder(std::string_view name) override {
    return wrap(real_->make_folder(name));
  }
  std::expected<platform::FileInfo, std::error_code> entry_info(std::string_view name) const override {
    return real_->entry_info(name);
  }
  std::error_code list(const std::function<bool(std::string_view, const platform::FileInfo&)>& take) const override {
    return real_->list(take);
  }
  std::expected<std::unique_ptr<platform::NewFile>, std::error_code> create_new(std::string_view name,
                                                                                const platform::OpenFile* like) override {
    // Returns before the real folder is asked, so a refused creation leaves no file on the disk.
    if (faults_.create_error) return std::unexpected(*faults_.create_error);
    auto made = real_->create_new(name, like);
    if (!made) return made;
    // The joined path serves only to name the file in the flush step.
    return std::make_unique<FaultyNewFile>(std::move(*made), faults_, path() / name);
  }
  std::expected<std::uint64_t, std::error_code> append(std::string_view name, std::string_view bytes) override {
    // Unlike a write to a new file, a failing append puts no bytes on the disk.
    if (faults_.write_error) return std::unexpected(*faults_.write_error);
    return real_->append(name, bytes);
  }
  std::error_code rename_no_replace(std::string_view from, platform::OpenFolder& into, std::string_view to) override {
    // Counts attempts, including those that fail, in the same counter as the renames by full path.
    ++faults_.renames;
    // Runs before both the injected error and the real rename, so something the hook puts at the
    // target is already there when the rename that must not replace it runs.
    if (faults_.before_rename) faults_.before_rename(path() / from, into.path() / to);
    if (faults_.rename_error) return *faults_.rename_error;
    // The target may itself be a wrapper, so the real folder is given the real one behind it.
    std::error_code error = real_->rename_no_replace(from, into.underlying(), to);
    if (!error)
      faults_.note_step(fmt::format("rename {} to {}", (path() / from).string(), (into.path() / to).string()));
    return error;
  }
  // Not touched by rename_error, before_rename or the rename counter; those concern only renames
  // that do not replace.
  std::error_code rename_over(std::string_view from, std::string_view to) override {
    std::error_code error = real_->rename_over(from, to);
    if (!error) faults_.note_step(fmt::format("rename {} over {}", (path() / from).string(), (path() / to).string()));
    return error;
  }
  std::error_code remove(std::string_view name) override {
    // Both must be set for a removal to fail, and the name must match exactly; other entries are
    // really removed.
    if (faults_.remove_error && name == faults_.remove_fails_for) return *faults_.remove_error;
    return real_->remove(name);
  }
  std::optional<std::uint64_t> free_bytes() const override {
    // Tests whether a value is set, not whether it is nonzero, so a free space of 0 is reported as
    // a full disk.
    return faults_.free_space ? faults_.free_space : real_->free_bytes();
  }
  // Asks the real folder in turn, so the answer is never this wrapper.
  platform::OpenFolder& underlying() override { return real_->underlying(); }
  std::error_code flush() override {
    faults_.note_step("flush folder " + shown());
    return real_->flush();
  }
  std::error_code sync_file_system() override {
    faults_.note_step("sync " + shown());
    return real_->sync_file_system();
  }

 private:
  // Errors pass through unchanged; a folder that opened is wrapped with the same faults, so its
  // own files and subfolders are covered as well.
  std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> wrap(
      std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> folder) const {
    if (!folder) return folder;
    return std::make_unique<FaultyOpenFolder>(std::move(*folder), faults_);
  }

  // The folder's path without the separator a folder opened again by an empty path ends with.
  std::string shown() const { return path().has_filename() ? path().string() : path().parent_path().string(); }

  std::unique_ptr<platform::OpenFolder> real_;
  FaultyFileWrites& faults_;
};

}  // namespace

FaultyFileWrites::FaultyFileWrites() : real_(std::make_shared<platform::host::HostFileWrites>()) {}

std::expected<std::unique_ptr<platform::NewFile>, std::error_code> FaultyFileWrites::create_new(
    const std::filesystem::path& path, const std::filesystem::path& like) {
  if (create_error) return std::unexpected(*create_error);
  auto made = real_->create_new(path, like);
  if (!made) return made;
  return std::make_unique<FaultyNewFile>(std::move(*made), *this, path);
}

std::vector<std::string> FaultyFileWrites::steps() const {
  std::lock_guard lock(steps_mutex_);
  return steps_;
}

// Locked because wrappers may note steps from several threads; steps hands out a copy under the
// same lock.
void FaultyFileWrites::note_step(std::string step) {
  std::lock_guard lock(steps_mutex_);
  steps_.push_back(std::move(step));
}

std::error_code FaultyFileWrites::rename_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  ++renames;
  // The order matters as it does for a folder's rename: the hook may still set rename_error, or
  // create the target, before either takes effect.
  if (before_rename) before_rename(from, to);
  if (rename_error) return *rename_error;
  return real_->rename_no_replace(from, to);
}

}  // namespace dovrik::testing

namespace dovrik::testing {

std::expected<std::unique_ptr<platform::OpenFolder>, std::error_code> FaultyFileWrites::open_folder(
    const std::filesystem::path& path) {
  // This is where wrapping of folders starts; everything reached from the returned folder is
  // wrapped by the folder itself.
  auto folder = real_->open_folder(path);
  if (!folder) return folder;
  return std::make_unique<FaultyOpenFolder>(std::move(*folder), *this);
}

}  // namespace dovrik::testing
