#include "support/faulty_file_writes.h"

#include <string>

#include "platform/host/file_writes.h"

namespace dovrik::testing {
namespace {

class FaultyNewFile final : public platform::NewFile {
 public:
  FaultyNewFile(std::unique_ptr<platform::NewFile> real, const FaultyFileWrites& faults)
      : real_(std::move(real)), faults_(faults) {}

  std::error_code write(std::string_view bytes) override {
    if (faults_.write_error) {
      real_->write(bytes.substr(0, bytes.size() / 2));
      return *faults_.write_error;
    }
    if (faults_.spoil_bytes && !bytes.empty()) {
      std::string spoiled(bytes);
      spoiled[0] = static_cast<char>(spoiled[0] ^ 0x20);
      return real_->write(spoiled);
    }
    return real_->write(bytes);
  }
  std::error_code flush() override { return real_->flush(); }

 private:
  std::unique_ptr<platform::NewFile> real_;
  const FaultyFileWrites& faults_;
};

}  // namespace

FaultyFileWrites::FaultyFileWrites() : real_(std::make_shared<platform::host::HostFileWrites>()) {}

std::expected<std::unique_ptr<platform::NewFile>, std::error_code> FaultyFileWrites::create_new(
    const std::filesystem::path& path, const std::filesystem::path& like) {
  if (create_error) return std::unexpected(*create_error);
  auto made = real_->create_new(path, like);
  if (!made) return made;
  return std::make_unique<FaultyNewFile>(std::move(*made), *this);
}

std::error_code FaultyFileWrites::rename_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  ++renames;
  if (before_rename) before_rename(from, to);
  if (rename_error) return *rename_error;
  return real_->rename_no_replace(from, to);
}

}  // namespace dovrik::testing
