#pragma once
// A copy of one file that never replaces anything and is only put in place when it arrived whole.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/files/sibling_file.h"
#include "platform/file_writes.h"


namespace dovrik::computer::member_files {

struct CopiedFile {
  base::Json before;  // the original's file facts, taken before the copy
  base::Json after;   // the copy's
};

struct CopyFailure {
  enum Kind { exists, failed, not_whole, stopped, no_room } kind = failed;
  std::string text;  // the system's error text of a failure
  std::uint64_t needed = 0, free = 0;  // of no_room, in bytes
};

// "Nothing was copied: {name} needs {} and the disk it would go to has {} free."
std::string no_room_sentence(std::string_view name, const CopyFailure& failure);
// The answer of a copy of one file that the program's quitting stopped.
std::string stopped_sentence(std::string_view name);

// Whether the copy's facts are answered, the original's digest among them; a folder copy answers none.
enum class Facts { answered, skipped };

// The room on the disk that the many files of one copy go to: asked once, then counted down by each file copied.
struct RoomLeft {
  std::optional<std::uint64_t> bytes;
  bool asked = false;
};

// Copies the open file `from` to the entry `name` of `into`, where nothing may be. The copy is made in the
// sibling, from `from`'s own descriptor and no further than the size it had when it was opened, keeping its
// holes. Where its facts name the original's digest, it is taken from the same reads, and each piece of the copy is
// read back once as it is written and checked against what was read; otherwise (no facts, or a file too large to
// hash) the kernel copies the bytes and the size they came to is checked. It is renamed to `name` only while
// nothing is there. An original that changed while it was read does not arrive whole. A copy that failed, was
// stopped or did not arrive whole is removed. When the disk of `into` lacks the room for the original's data,
// nothing is made; with `room`, the room is the one asked for the whole act, less what its files took before. With
// `records`, the sibling is recorded while it exists. Made in a new folder (`into` being one that NewFolderWhole
// fills), the copy is made under `name` itself and stays there, to reach the disk and its place with the folder;
// otherwise it is put on the disk and in place at once.
std::expected<CopiedFile, CopyFailure> copy_file_new(const platform::OpenFile& from, platform::OpenFolder& into,
                                                     std::string_view name, std::stop_token stop = {},
                                                     files::SiblingRecords* records = nullptr,
                                                     files::MadeIn made_in = files::MadeIn::sibling,
                                                     Facts facts = Facts::answered, RoomLeft* room = nullptr);

// The same for files named by their paths.
std::expected<CopiedFile, CopyFailure> copy_file_new(platform::FileWrites& writes, const std::filesystem::path& from,
                                                     const std::filesystem::path& to);

}  // namespace dovrik::computer::member_files
