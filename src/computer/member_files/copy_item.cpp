#include "computer/member_files/copy_item.h"

#include <deque>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/member_files/copy_file.h"
#include "computer/files/folder_walk.h"
#include "computer/files/sibling_file.h"
#include "computer/computer_files.h"

namespace dovrik::computer::member_files {

using namespace files;

namespace fs = std::filesystem;

namespace {

std::string into_itself() { return "A folder is not copied into itself."; }

std::string failure_of(const CopyFailure& failure, const std::string& name) {
  switch (failure.kind) {
    case CopyFailure::exists:
      return fmt::format("Could not copy it: {}", std::make_error_code(std::errc::file_exists).message());
    case CopyFailure::not_whole:
      return fmt::format("Could not copy it: {} did not arrive whole.", name);
    case CopyFailure::stopped:
      return fmt::format("Could not copy it: dovrik was quitting, so the copy stopped at {}; what was copied before it "
                         "is whole.",
                         name);
    case CopyFailure::no_room:
      return no_room_sentence(name, failure);
    case CopyFailure::failed:
      break;
  }
  return fmt::format("Could not copy it: {}", failure.text);
}

bool gone_or_shut(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels || error == std::errc::cross_device_link ||
         error == std::errc::permission_denied;
}

}  // namespace

std::expected<std::uint64_t, base::Refusal> copy_item(Computer& computer, const platform::OpenFolder& source,
                                                      platform::OpenFolder& into, std::string_view name,
                                                      std::stop_token stop) {
  const fs::path destination = into.path() / std::string(name);
  if (road::is_within(destination, source.path())) return std::unexpected(base::Refusal(into_itself()));
  if (into.entry_info(name))
    return std::unexpected(base::Refusal(
        fmt::format("{} already exists \u2014 nothing was copied.", computer.display_path(destination.native()))));

  const fs::path home = canonical_home(computer);
  auto first = source.open_folder({});
  if (!first) return std::unexpected(base::Refusal(fmt::format("Could not read it: {}", first.error().message())));
  SiblingRecords records = sibling_records(computer);
  // The tree is made beneath a hidden folder that takes its name once, so one rename puts all its files in place.
  NewFolderWhole whole(into, std::string(name), &records);
  auto top = whole.create();
  if (!top) return std::unexpected(base::Refusal(fmt::format("Could not make that folder: {}", top.error().message())));
  RoomLeft room;  // the disk is asked once for the whole tree
  // The folders still to be copied wait as their paths beneath the top, each opened only in its turn: a tree holds
  // more folders side by side than a process may hold descriptors.
  std::deque<fs::path> queue;
  queue.emplace_back();
  std::uint64_t count = 0;
  std::string failure;
  while (!queue.empty() && failure.empty()) {
    const fs::path below = std::move(queue.front());
    queue.pop_front();
    auto from = (*first)->open_folder(below);
    if (!from) {
      // One gone, made a link or shut to the member since it was listed is left out, as such a file is; any other
      // failure would leave a part of the tree out unsaid.
      if (!below.empty() && gone_or_shut(from.error())) continue;
      failure = fmt::format("Could not read it: {}", from.error().message());
      break;
    }
    auto made = (*top)->make_folders(below);
    if (!made) {
      failure = fmt::format("Could not make that folder: {}", made.error().message());
      break;
    }
    platform::OpenFolder& to = **made;
    const platform::OpenFolder& step_from = **from;
    std::error_code error = walk_folder_types(step_from, [&](const FolderEntry& entry) {
      if (stop.stop_requested()) {
        failure = failure_of(CopyFailure{CopyFailure::stopped, {}}, entry.name);
        return false;
      }
      // Links are never followed in a copy, wherever they lead.
      if (entry.info.link || road::is_never_seen_entry(computer, {}, home, entry.path, entry.info)) return true;
      if (entry.info.is_folder()) {
        queue.push_back(below / entry.name);
        return true;
      }
      // A pipe or a device would be read without end; only plain files are copied.
      if (!entry.info.is_file()) return true;
      auto file = step_from.open_file(entry.name);
      if (!file) return true;
      auto copied = copy_file_new(**file, to, entry.name, stop, nullptr, MadeIn::new_folder, Facts::skipped, &room);
      if (!copied) {
        failure = failure_of(copied.error(), entry.name);
        return false;
      }
      ++count;
      return true;
    });
    if (error && failure.empty()) failure = fmt::format("Could not read it: {}", error.message());
  }
  // What was copied before a failure or the stop is put in place too.
  if (std::error_code error = whole.place_as_new(); error && failure.empty())
    failure = error == std::errc::file_exists ? failure_of(CopyFailure{CopyFailure::exists, {}}, std::string(name))
                                              : fmt::format("Could not copy it: {}", error.message());
  if (!failure.empty()) return std::unexpected(base::Refusal(std::move(failure)));
  return count;
}

std::expected<std::uint64_t, base::Refusal> copy_item(Computer& computer, const fs::path& source,
                                                      const fs::path& destination) {
  if (road::is_within(destination, source)) return std::unexpected(base::Refusal(into_itself()));
  platform::FileWrites& writes = *computer.platform().writes;
  std::error_code error;
  fs::path canonical = fs::canonical(source, error);
  if (error) return std::unexpected(base::Refusal(fmt::format("Could not read it: {}", error.message())));
  auto from = writes.open_folder(canonical);
  if (!from) return std::unexpected(base::Refusal(fmt::format("Could not read it: {}", from.error().message())));
  auto into = open_holder(writes, destination);
  if (!into)
    return std::unexpected(base::Refusal(fmt::format("Could not make that folder: {}", into.error().message())));
  return copy_item(computer, **from, **into, destination.filename().string());
}

}  // namespace dovrik::computer::member_files
