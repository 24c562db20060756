/*
 * Packs a file or a folder into a new ZIP through libzip. Items are gathered and measured first,
 * then registered with libzip, whose zip_close pulls each file's data through ItemSource and
 * writes the archive through ArchiveTarget. Both are callback sources, so their state must live
 * until libzip is done with them. The archive is written under a sibling's name and takes its own
 * name as the last step. Each stage that fails returns a refusal, and the folder for the archive
 * is made only after gathering has succeeded.
 */
#include "computer/archive/pack_archive.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <span>

#include <fmt/format.h>
#include <zip.h>

#include "base/try.h"
#include "computer/computer_files.h"
#include "computer/road/member_paths.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/files/folder_walk.h"
#include "computer/files/sibling_file.h"
#include "computer/files/sibling_records.h"

namespace dovrik::computer::archive {
namespace {

namespace fs = std::filesystem;

struct Item {
  // Starts with the packed item's own name, which `relative` leaves out: a/b.txt in the packed
  // folder Docs has the name "Docs/a/b.txt" and the relative path "a/b.txt".
  std::string name;   // in the archive
  fs::path relative;  // beneath the packed folder; empty for the packed item itself
  bool folder = false;
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
};

// The first failure met while libzip pulls the items' data, worded for the answer.
struct PackFailure {
  // Shared by the ItemSources of one pack through a pointer, so it must outlive zip_close, where
  // their callbacks run.
  std::string text;
};

// The answer libzip expects for a command that is not served: -1, with the reason kept for
// ZIP_SOURCE_ERROR.
zip_int64_t unsupported(zip_error_t* error) {
  zip_error_set(error, ZIP_ER_OPNOTSUPP, 0);
  return -1;
}

// One packed file's data: opened beneath the packed folder only when libzip comes to it, so that a pack of
// thousands of files holds one of them open at a time, and never read past the size it had when gathered.
struct ItemSource {
  // Borrowed, and null for a single packed file; OPEN and CLOSE go by this difference.
  const platform::OpenFolder* root = nullptr;
  std::unique_ptr<platform::OpenFile> file;  // held from the start for a single packed file
  Item item;
  PackFailure* failure = nullptr;
  std::uint64_t offset = 0;
  // Set before a callback returns -1; libzip then fetches it with ZIP_SOURCE_ERROR.
  zip_error_t error{};

  ItemSource() { zip_error_init(&error); }
  ~ItemSource() { zip_error_fini(&error); }

  // Keeps the first text only, as later failures may merely follow from it. The text names the
  // item, which libzip's own error does not.
  zip_int64_t fail(std::string text, int code, int system) {
    if (failure->text.empty()) failure->text = std::move(text);
    zip_error_set(&error, code, system);
    return -1;
  }

  // libzip is a C library and takes one plain function for all commands, with the object passed
  // back as `state`. Zero or more means success and -1 means failure.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<ItemSource*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self->offset = 0;
        // A single packed file arrives open; an item of a folder is opened here, at the moment its
        // data is wanted.
        if (!self->file) {
          auto open = self->root->open_file(self->item.relative);
          if (!open)
            return self->fail(fmt::format("could not read {}: {}", self->item.name, open.error().message()),
                              ZIP_ER_OPEN, open.error().value());
          self->file = std::move(*open);
        }
        return 0;
      case ZIP_SOURCE_READ: {
        // The inner min keeps the subtraction from wrapping below zero. With size 100, offset 96
        // and a length of 8192, `left` and `want` are 4. A file that has grown since it was
        // gathered is thus cut at its gathered size, and the pack stays within the measured total.
        std::uint64_t left = self->item.size - std::min(self->offset, self->item.size);
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        // Zero tells libzip that the data has ended.
        if (want == 0) return 0;
        auto got = self->file->read_at(self->offset, std::span<char>(static_cast<char*>(data), want));
        if (!got)
          return self->fail(fmt::format("could not pack {}: {}", self->item.name, got.error().message()), ZIP_ER_READ,
                            got.error().value());
        self->offset += *got;
        return static_cast<zip_int64_t>(*got);
      }
      case ZIP_SOURCE_CLOSE:
        // A single packed file has no root to be opened from again, so it stays open until the
        // source is freed.
        if (self->root != nullptr) self->file.reset();
        return 0;
      case ZIP_SOURCE_FREE:
        // The last command a source gets. It ends the ownership that write_items gave up with
        // release().
        delete self;
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        // The same figure at which READ stops, so that the size announced and the data delivered
        // agree.
        st->size = self->item.size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_SUPPORTS:
        // The closing -1 ends the variable argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      default:
        return unsupported(&self->error);
    }
  }
};

// The new archive file as libzip's writing target: written through the descriptor it was made with.
struct ArchiveTarget {
  // Borrowed from pack_archive, which keeps the file open throughout.
  platform::NewFile* file = nullptr;
  // libzip moves its reading and writing places separately, so each has its own offset. `end` is
  // the furthest byte written, whichever way the writing place has moved since.
  std::uint64_t read_offset = 0;
  std::uint64_t write_offset = 0;
  std::uint64_t end = 0;
  // Turns true once the archive is cut to size and flushed; until then STAT reports a missing
  // file.
  bool committed = false;
  zip_error_t error{};

  ArchiveTarget() { zip_error_init(&error); }
  ~ArchiveTarget() { zip_error_fini(&error); }

  zip_int64_t fail(int code, std::error_code system) {
    zip_error_set(&error, code, system.value());
    return -1;
  }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<ArchiveTarget*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self->read_offset = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // Reading stops at what has been written so far, with the same guard against wrapping as
        // in ItemSource.
        std::uint64_t left = self->end - std::min(self->read_offset, self->end);
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        if (want == 0) return 0;
        auto got = self->file->read_at(self->read_offset, std::span<char>(static_cast<char*>(data), want));
        if (!got) return self->fail(ZIP_ER_READ, got.error());
        self->read_offset += *got;
        return static_cast<zip_int64_t>(*got);
      }
      case ZIP_SOURCE_CLOSE:
      // Nothing is deleted here, unlike in ItemSource: the target lives on the stack of
      // write_items.
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_ROLLBACK_WRITE:  // the packer removes the file it made
      case ZIP_SOURCE_REMOVE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
        if (st == nullptr) return -1;
        // Until written, the file counts as missing, so that libzip makes a new archive in it.
        if (!self->committed) {
          // The pair matters: libzip takes a failed STAT for a missing archive only with this code
          // and ENOENT, and treats other errors as a failure to open.
          zip_error_set(&self->error, ZIP_ER_READ, ENOENT);
          return -1;
        }
        zip_stat_init(st);
        st->size = self->end;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_SEEK: {
        // Works out the new place from a start, current or end origin, and gives -1 with the error
        // set when it would fall outside the data.
        zip_int64_t at = zip_source_seek_compute_offset(self->read_offset, self->end, data, length, &self->error);
        if (at < 0) return -1;
        self->read_offset = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(self->read_offset);
      case ZIP_SOURCE_BEGIN_WRITE:
        self->write_offset = 0;
        self->end = 0;
        return 0;
      case ZIP_SOURCE_WRITE: {
        if (std::error_code e = self->file->write_at(self->write_offset,
                                                     std::string_view(static_cast<const char*>(data), length)))
          return self->fail(ZIP_ER_WRITE, e);
        self->write_offset += length;
        // libzip goes back to fill in an entry's header after its data. With `end` at 1000, 46
        // bytes written at 30 move the writing place to 76, and the max keeps `end` at 1000.
        self->end = std::max(self->end, self->write_offset);
        return static_cast<zip_int64_t>(length);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        zip_int64_t at = zip_source_seek_compute_offset(self->write_offset, self->end, data, length, &self->error);
        if (at < 0) return -1;
        self->write_offset = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(self->write_offset);
      case ZIP_SOURCE_COMMIT_WRITE: {
        // Size, then flush, then the flag: if either step fails, the target still counts as not
        // written, and pack_archive does not place it.
        if (std::error_code e = self->file->set_size(self->end)) return self->fail(ZIP_ER_WRITE, e);
        if (std::error_code e = self->file->flush()) return self->fail(ZIP_ER_WRITE, e);
        self->committed = true;
        return 0;
      }
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        return unsupported(&self->error);
    }
  }
};

// Writes the items into the new file; the error text when it could not.
std::optional<std::string> write_items(platform::NewFile& file, const platform::OpenFolder* root,
                                       std::unique_ptr<platform::OpenFile> single, const std::vector<Item>& items) {
  // The target and the failure are declared before the archive handle so that they are destroyed
  // after it; on an early return libzip may still call back while the handle is let go.
  ArchiveTarget target;
  target.file = &file;
  PackFailure failure;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&ArchiveTarget::callback, &target, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
  ZipHandle archive(zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error));
  zip_t* za = archive.get();
  // libzip takes over the source only when the open succeeds, so a failed one is freed here.
  if (za == nullptr) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
  }
  zip_error_fini(&error);
  auto give_up = [](std::string text) { return std::optional<std::string>(std::move(text)); };

  for (const Item& item : items) {
    zip_int64_t index;
    if (item.folder) {
      index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      auto state = std::make_unique<ItemSource>();
      state->root = root;
      // Moved into the one file item there is; with no root, a second item could not be opened.
      if (single) state->file = std::move(single);
      state->item = item;
      state->failure = &failure;
      // Until the source exists, the unique_ptr still owns the state and deletes it on failure.
      zip_source_t* data = zip_source_function(za, &ItemSource::callback, state.get());
      if (data == nullptr) return give_up(zip_strerror(za));
      state.release();  // the source frees it
      index = zip_file_add(za, item.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        // zip_file_add owns the source only on success. Freeing it here sends FREE to the
        // callback, which deletes the state.
        zip_source_free(data);
        return give_up(zip_strerror(za));
      }
      if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0)
        return give_up(zip_strerror(za));
    }
    // Reached with a negative index only by a folder, as a file has returned above.
    if (index < 0) return give_up(zip_strerror(za));
    std::uint32_t when = zip_time(item.modified);
    // libzip wants the time first and the date second, the low and the high half of zip_time.
    if (zip_file_set_dostime(za, static_cast<zip_uint64_t>(index), static_cast<zip_uint16_t>(when & 0xFFFF),
                             static_cast<zip_uint16_t>(when >> 16), 0) != 0)
      return give_up(zip_strerror(za));
  }
  // The real work happens here: files are opened, compressed and written. The item's own failure
  // text is preferred because it says which file went wrong.
  if (zip_close(za) != 0) return failure.text.empty() ? std::string(zip_strerror(za)) : failure.text;
  // A successful zip_close has freed the archive, so the handle must not close it again.
  archive.release();  // closed
  return std::nullopt;
}

// The packing's limits, tested after each gathered item.
struct Gathered {
  // A folder stands before what it holds, and the packed folder itself comes first.
  std::vector<Item> items;
  // Bytes of files only. `files` serves the receipt, while the item limit goes by items.size(),
  // folders included.
  std::uint64_t total = 0;
  std::uint64_t files = 0;
};

std::string over_limits_text(std::string_view from_name, const PackLimits& limits) {
  return fmt::format("Nothing was packed: {} holds more than {} files or {}, more than dovrik packs at once.",
                     from_name, limits.items, size_text(static_cast<double>(limits.bytes)));
}

// Walks breadth-first. The queue holds indexes into out.items, so each folder found is both an
// item to pack and a place still to read.
std::expected<Gathered, Refusal> gather_folder(Computer& computer, const platform::OpenFolder& root,
                                               const fs::path& from, const std::string& from_name,
                                               const std::optional<std::chrono::system_clock::time_point>& modified,
                                               const PackLimits& limits) {
  const platform::FileInformation& files = *computer.platform().files;
  const fs::path home = files::canonical_home(computer);
  Gathered out;
  // An empty folder therefore still gives an archive with one entry.
  out.items.push_back({from_name, {}, true, 0, modified});
  std::deque<std::size_t> queue{0};
  while (!queue.empty()) {
    // A copy, not a reference: the push_back below may move the items in memory.
    const Item folder = out.items[queue.front()];
    queue.pop_front();
    auto open = root.open_folder(folder.relative);
    if (!open)
      return std::unexpected(Refusal(fmt::format("Could not read {}: {}", folder.name, open.error().message())));
    std::vector<std::pair<std::string, platform::FileInfo>> entries;
    std::error_code error = (*open)->list([&](std::string_view name, const platform::FileInfo& info) {
      entries.emplace_back(std::string(name), info);
      return true;
    });
    if (error) return std::unexpected(Refusal(fmt::format("Could not read {}: {}", folder.name, error.message())));
    // Sorted by name, so the order in the archive does not depend on the order the disk lists them
    // in.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, info] : entries) {
      // A folder skipped here is never queued, so nothing beneath it is looked at.
      if (name.empty() || name.starts_with('.') || name == "__MACOSX" || info.link || info.hidden) continue;
      if (!info.is_file() && !info.is_folder()) continue;
      fs::path relative = folder.relative / name;
      fs::path full = from / relative;
      if (road::is_under_appdata(home, full)) continue;
      // The hidden mark is asked for again by full path; an item this second look cannot find
      // stays in.
      auto marked = files.info(full, false);
      if (marked && marked->hidden) continue;
      Item item{folder.name + "/" + name, relative, info.is_folder(), info.is_file() ? info.size : 0, info.modified};
      // The index is taken before the push_back, so it is the one this item is about to get.
      if (item.folder) queue.push_back(out.items.size());
      else {
        out.total += item.size;
        ++out.files;
      }
      out.items.push_back(std::move(item));
      // Tested at each item, so a huge folder is given up early. Reaching a limit exactly is
      // allowed: with the default, 10,000 items pass and one more is refused.
      if (out.items.size() > limits.items || out.total > limits.bytes)
        return std::unexpected(Refusal(over_limits_text(from_name, limits)));
    }
  }
  return out;
}

}  // namespace

std::uint32_t zip_time(const std::optional<std::chrono::system_clock::time_point>& time) {
  // Year 0 from 1980, month 1 at bit 5 and day 1 at bit 0, moved to the date half; the time half
  // is zero.
  constexpr std::uint32_t kFirst = (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  if (!time) return kFirst;
  // Floor, not truncation, so a time before 1970 also falls on the start of its own day.
  auto day = std::chrono::floor<std::chrono::days>(*time);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::seconds>(*time - day)};
  int year = static_cast<int>(date.year());
  // The year has seven bits: 1980 + 127 = 2107.
  if (year < 1980 || year > 2107) return kFirst;
  // For 2024-03-15 13:45:31 the date is 44 << 9 | 3 << 5 | 15 = 22639 and the time is 13 << 11 |
  // 45 << 5 | 15 = 28079; the odd second is lost and reads back as 30.
  std::uint32_t d = static_cast<std::uint32_t>(year - 1980) << 9 | static_cast<unsigned>(date.month()) << 5 |
                    static_cast<unsigned>(date.day());
  std::uint32_t t = static_cast<std::uint32_t>(clock.hours().count()) << 11 |
                    static_cast<std::uint32_t>(clock.minutes().count()) << 5 |
                    static_cast<std::uint32_t>(clock.seconds().count() / 2);
  return d << 16 | t;
}

std::expected<Json, Refusal> pack_archive(Computer& computer, const std::vector<std::string>& folders,
                                          std::string_view from_text, std::string_view to_text,
                                          const PackLimits& limits) {
  DOVRIK_TRY(from, road::resolve_member_item(computer, folders, from_text, true));
  DOVRIK_TRY(to, road::resolve_member_item(computer, folders, to_text, false));
  const std::string shown_to = computer.display_path(to->path.native());
  const std::string from_name = file_name_text(from->path);
  if (road::is_within(to->path, from->path))
    return std::unexpected(Refusal("Nothing was packed: an archive is not made inside what it packs."));

  auto info = computer.platform().files->info(from->path, false);
  if (!info)
    return std::unexpected(Refusal(
        fmt::format("Could not read it: {}", std::make_error_code(std::errc::no_such_file_or_directory).message())));

  // Everything is gathered and measured before anything is made.
  std::unique_ptr<platform::OpenFolder> root;
  // Either `root` or `single` is set, never both. `root` stays owned here because the items are
  // opened from it until write_items returns.
  std::unique_ptr<platform::OpenFile> single;
  Gathered gathered;
  if (info->is_folder()) {
    auto open = road::open_member_folder(computer, *from);
    if (!open) return std::unexpected(Refusal(fmt::format("Could not read it: {}", open.error().message())));
    root = std::move(*open);
    DOVRIK_TRY(found, gather_folder(computer, *root, from->path, from_name, info->modified, limits));
    gathered = std::move(*found);
  } else {
    auto open = road::open_member_file(computer, *from);
    if (!open) return std::unexpected(Refusal(fmt::format("Could not read it: {}", open.error().message())));
    // The size comes from the open file, the very one that will be read, not from the earlier look
    // at its path.
    auto facts = (*open)->info();
    if (!facts) return std::unexpected(Refusal(fmt::format("Could not read it: {}", facts.error().message())));
    if (facts->size > limits.bytes)
      return std::unexpected(Refusal(fmt::format("Nothing was packed: {} is larger than the {} dovrik packs at once.",
                                                 from_name, size_text(static_cast<double>(limits.bytes)))));
    gathered.items.push_back({from_name, {}, false, facts->size, facts->modified});
    gathered.files = 1;
    single = std::move(*open);
  }

  auto holder = road::open_member_holder(computer, *to, true);
  if (!holder) return std::unexpected(Refusal(fmt::format("Could not make its folder: {}", holder.error().message())));
  const std::string archive_name = to->path.filename().native();
  auto already_there = [&] {
    return fmt::format("{} already exists \u2014 nothing was packed. Give the archive another name.", shown_to);
  };
  // Spares the writing when the name is already taken; place_as_new below decides for good.
  if ((*holder)->entry_info(archive_name)) return std::unexpected(Refusal(already_there()));
  // Made whole in its sibling, so that a kill midway leaves no archive that does not read under its name.
  files::SiblingRecords records = files::sibling_records(computer);
  files::SiblingWrite sibling(**holder, archive_name, &records);
  auto file = sibling.create();
  if (!file) return std::unexpected(Refusal(fmt::format("Could not make {}: {}", shown_to, file.error().message())));
  if (auto failed = write_items(**file, root.get(), std::move(single), gathered.items))
    return std::unexpected(Refusal(fmt::format("Nothing was packed: {}", *failed)));
  if (std::error_code error = sibling.place_as_new()) {
    // The name was taken while the archive was being written, so the answer is the same as for the
    // early look.
    if (error == std::errc::file_exists) return std::unexpected(Refusal(already_there()));
    return std::unexpected(Refusal(fmt::format("Could not make {}: {}", shown_to, error.message())));
  }
  return road::done_answer(fmt::format("Packed {} into {} ({} files). What was packed is as it was.", from_name,
                                       shown_to, gathered.files),
                           road::act_record("copied", file_name_text(to->path), true));
}

}  // namespace dovrik::computer::archive
