#include "computer/member_files/copy_file.h"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/try.h"
#include "computer/road/answers.h"
#include "computer/files/sibling_file.h"

namespace dovrik::computer::member_files {

using namespace files;
namespace {

// Feeds `digest` the file's bytes in order, holes as the zeros they read as.
class StreamDigest {
 public:
  void data(std::uint64_t offset, std::string_view bytes) {
    zeros_to(offset);
    digest_.update(bytes);
    at_ = offset + bytes.size();
  }
  void zeros_to(std::uint64_t offset) {
    static const std::string zeros(1 << 16, '\0');
    while (at_ < offset) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), offset - at_));
      digest_.update(std::string_view(zeros.data(), n));
      at_ += n;
    }
  }
  std::string hex(std::uint64_t size) {
    zeros_to(size);
    return digest_.hex();
  }

 private:
  base::Sha256 digest_;
  std::uint64_t at_ = 0;
};

// What was written reads back as the same bytes.
std::expected<bool, std::error_code> reads_back(const platform::NewFile& into, std::uint64_t offset,
                                                std::string_view written, std::vector<char>& buffer) {
  for (std::size_t done = 0; done < written.size();) {
    DOVRIK_TRY(n, into.read_at(offset + done, std::span<char>(buffer.data(), written.size() - done)));
    if (*n == 0 || std::string_view(buffer.data(), *n) != written.substr(done, *n)) return false;
    done += *n;
  }
  return true;
}

// Only the stretches that hold data are copied; the holes between them stay holes in the copy. Where the answer
// names the digest, the bytes pass through this process once: hashed on the way, and each piece written read back
// and compared, so the copy holds what was hashed without a second digest. Otherwise the kernel copies them and the
// size tells whether all came. Gives the size the copy ended with; errc::bad_message when a piece read back
// otherwise.
std::expected<std::uint64_t, std::error_code> pour(const platform::OpenFile& from, std::uint64_t size,
                                                   platform::NewFile& into, const std::stop_token& stop,
                                                   StreamDigest* digest) {
  // Kept per thread: fresh megabytes for each of thousands of small files cost more in page faults than the copy.
  thread_local std::vector<char> buffer(1 << 20), back(1 << 20);
  std::uint64_t at = 0, written = 0;
  while (at < size) {
    auto stretch = from.next_data(at);
    if (!stretch) break;
    std::uint64_t end = std::min(stretch->end, size);
    for (std::uint64_t offset = std::max(stretch->begin, at); offset < end;) {
      if (stop.stop_requested()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
      std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - offset));
      std::expected<std::size_t, std::error_code> n = 0;
      if (digest == nullptr) {
        n = into.copy_from(from, offset, want);
      } else {
        n = from.read_at(offset, std::span<char>(buffer.data(), want));
        if (n && *n > 0) {
          std::string_view piece(buffer.data(), *n);
          digest->data(offset, piece);
          if (auto error = into.write_at(offset, piece)) return std::unexpected(error);
          DOVRIK_TRY(same, reads_back(into, offset, piece, back));
          if (!*same) return std::unexpected(std::make_error_code(std::errc::bad_message));
        }
      }
      DOVRIK_TRY_DO(n);
      // The file became shorter while it was copied; the size check tells.
      if (*n == 0) {
        end = offset;
        size = offset;
        break;
      }
      offset += *n;
      written = offset;
    }
    at = std::max(end, at + 1);
  }
  // A copy that ends in a hole is made as long as its original.
  if (written < size)
    if (auto error = into.set_size(size)) return std::unexpected(error);
  return size;
}

CopyFailure failed(std::error_code error) { return {CopyFailure::failed, error.message()}; }

// The bytes that hold data; holes take no room in the copy.
std::uint64_t data_bytes(const platform::OpenFile& from, std::uint64_t size) {
  std::uint64_t total = 0;
  for (std::uint64_t at = 0; at < size;) {
    auto stretch = from.next_data(at);
    if (!stretch) break;
    std::uint64_t end = std::min(stretch->end, size);
    if (end > stretch->begin) total += end - stretch->begin;
    at = std::max(end, at + 1);
  }
  return total;
}

std::string amount(std::uint64_t bytes) {
  constexpr const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  if (unit == 0) return fmt::format("{} bytes", bytes);
  return fmt::format("{:.1f} {}", value, units[unit]);
}

// Refuses a copy of `size` bytes that the disk has no room for, counting down `room` where the act keeps one.
std::expected<void, CopyFailure> make_room(const platform::OpenFile& from, std::uint64_t size,
                                           const platform::OpenFolder& into, RoomLeft* room) {
  RoomLeft asked_now;
  if (room == nullptr) room = &asked_now;
  if (!room->asked) {
    room->bytes = into.free_bytes();
    room->asked = true;
  }
  if (!room->bytes) return {};
  std::uint64_t needed = size;
  // The holes are looked for only when the whole size would not fit.
  if (size > *room->bytes) needed = data_bytes(from, size);
  if (needed > *room->bytes) return std::unexpected(CopyFailure{CopyFailure::no_room, {}, needed, *room->bytes});
  *room->bytes -= needed;
  return {};
}

}  // namespace

std::string no_room_sentence(std::string_view name, const CopyFailure& failure) {
  return fmt::format("Nothing was copied: {} needs {} and the disk it would go to has {} free.", name,
                     amount(failure.needed), amount(failure.free));
}

std::string stopped_sentence(std::string_view name) {
  return fmt::format("Nothing was copied: dovrik was quitting, so the copy of {} was stopped and nothing of it was "
                     "left.",
                     name);
}

std::expected<CopiedFile, CopyFailure> copy_file_new(const platform::OpenFile& from, platform::OpenFolder& into,
                                                     std::string_view name, std::stop_token stop,
                                                     SiblingRecords* records, MadeIn made_in,
                                                     Facts facts, RoomLeft* room) {
  auto info = from.info_when_opened();
  if (!info) return std::unexpected(failed(info.error()));
  if (!info->is_file()) return std::unexpected(failed(std::make_error_code(std::errc::operation_not_supported)));
  DOVRIK_TRY_DO(make_room(from, info->size, into, room));
  CopiedFile out;
  SiblingWrite sibling(into, std::string(name), records, made_in);
  auto file = sibling.create(&from);
  if (!file) return std::unexpected(failed(file.error()));
  const bool hashed = facts == Facts::answered && info->size <= road::kMaxHashedBytes;
  std::optional<StreamDigest> digest;
  if (hashed) digest.emplace();
  auto poured = pour(from, info->size, **file, stop, digest ? &*digest : nullptr);
  if (!poured) {
    if (poured.error() == std::errc::operation_canceled) return std::unexpected(CopyFailure{CopyFailure::stopped, {}});
    if (poured.error() == std::errc::bad_message) return std::unexpected(CopyFailure{CopyFailure::not_whole, {}});
    return std::unexpected(failed(poured.error()));
  }
  // An original written to while it was read may have given a mix of old and new bytes.
  auto later = from.info();
  if (!later || later->size != info->size || later->modified != info->modified)
    return std::unexpected(CopyFailure{CopyFailure::not_whole, {}});
  // Every piece came (and, where a digest is named, read back the same), so the copy's digest is the original's
  // once its size is too.
  auto copied = (*file)->info();
  if (!copied || !copied->is_file() || copied->size != info->size)
    return std::unexpected(CopyFailure{CopyFailure::not_whole, {}});
  if (facts == Facts::answered) {
    out.before = base::Json::object();
    out.before["sha256"] = digest && *poured == info->size ? base::Json(digest->hex(info->size)) : base::Json();
    out.before["bytes"] = info->size;
    out.before["modified"] = road::utc_text(info->modified);
    out.after = base::Json::object();
    out.after["sha256"] = out.before["sha256"];
    out.after["bytes"] = copied->size;
    out.after["modified"] = road::utc_text(copied->modified);
  }
  if (made_in == MadeIn::new_folder) {
    sibling.keep_in_new_folder();
    return out;
  }
  if (auto error = sibling.place_as_new()) {
    if (error == std::errc::file_exists) return std::unexpected(CopyFailure{CopyFailure::exists, {}});
    return std::unexpected(failed(error));
  }
  return out;
}

std::expected<CopiedFile, CopyFailure> copy_file_new(platform::FileWrites& writes, const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  auto source_folder = open_holder(writes, from);
  if (!source_folder) return std::unexpected(failed(source_folder.error()));
  auto source = (*source_folder)->open_file(from.filename());
  if (!source) return std::unexpected(failed(source.error()));
  auto into = open_holder(writes, to);
  if (!into) return std::unexpected(failed(into.error()));
  return copy_file_new(**source, **into, to.filename().string());
}

}  // namespace dovrik::computer::member_files
