/*
 * Serves a ZIP's entries and their bytes out of a file that is already open, through libzip.
 * Opening wraps the file in a callback source that libzip calls for each read, seek and size
 * query, and the archive object keeps that source alive for as long as the reader needs it.
 * Listing turns the central directory into entries with cleaned names, and a single entry leading
 * outside refuses the whole archive. Reading one entry checks the name, opens, lists, tests what
 * the archive states about the entry, and only then unpacks it in chunks under a byte limit.
 */
#include "computer/archive/zip_archive.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>
#include <zip.h>

#include "base/text.h"
#include "base/try.h"
#include "computer/archive/archive_paths.h"
#include "computer/computer.h"

namespace dovrik::computer::archive {

namespace {

// Filled with the archive's name first and the entry's stored path second, so the order of the two
// placeholders matters.
constexpr std::string_view kOutside =
    "Nothing was done: {} holds an entry whose path leads outside it ({}), so dovrik does not open it.";

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

// True for anything that starts with a letter and a colon, so "C:" and "c:notes" both count, while
// "1:" does not.
bool is_drive(std::string_view component) {
  return component.size() >= 2 && component[1] == ':' &&
         ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

}  // namespace

// The reading side of a libzip source over a file held open: the archive is read through that descriptor only.
struct ZipArchive::Source {
  std::unique_ptr<platform::OpenFile> file;
  // Taken once at opening. Reads, seeks and the stated size all go by it, so bytes appended to the
  // file later are not seen.
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  // Holds the last failure of a callback. The callback itself can only return -1, and libzip then
  // fetches the details with ZIP_SOURCE_ERROR.
  zip_error_t error{};

  Source() { zip_error_init(&error); }
  ~Source() { zip_error_fini(&error); }

  // libzip's single entry point to the file, where `state` is the Source given at creation.
  // Position is kept here in `offset` and each read names its own position. Failures return -1
  // after `error` has been set.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<Source*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        self->offset = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // Clamps the request to what is left: with size 100, offset 90 and length 64, 10 bytes are
        // wanted. At or past the end this is 0, which libzip takes as end of file, and the
        // comparison keeps the unsigned subtraction from wrapping.
        std::uint64_t left = self->offset < self->size ? self->size - self->offset : 0;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        if (want == 0) return 0;
        auto got = self->file->read_at(self->offset, std::span<char>(static_cast<char*>(data), want));
        if (!got) {
          zip_error_set(&self->error, ZIP_ER_READ, got.error().value());
          return -1;
        }
        // Moves by what was really read, so after a short read the next call goes on from the
        // right byte.
        self->offset += *got;
        return static_cast<zip_int64_t>(*got);
      }
      // Nothing is released here: the file belongs to the Source and the Source to the ZipArchive,
      // so libzip may close and reopen the source freely.
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_STAT: {
        // Yields null, with `error` set, when libzip's buffer is too small for the structure.
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = self->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_SEEK: {
        // Resolves start, current and end relative seeks against the size; a target outside the
        // file comes back negative and leaves `offset` as it was.
        zip_int64_t at = zip_source_seek_compute_offset(self->offset, self->size, data, length, &self->error);
        if (at < 0) return -1;
        self->offset = static_cast<std::uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(self->offset);
      case ZIP_SOURCE_SUPPORTS:
        // A command must be listed here as well as handled above for libzip to use it. Seek and
        // tell are needed because a ZIP's directory lies at the end of the file; no write command
        // is offered. The -1 ends the list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

void ZipDiscard::operator()(zip* archive) const { zip_discard(archive); }
void ZipFileClose::operator()(zip_file* file) const { zip_fclose(file); }

ZipArchive::~ZipArchive() = default;

std::string file_name_text(const std::filesystem::path& path) { return base::utf8_lossy(path.filename().native()); }

std::string size_text(double bytes) { return fmt::format("{:.1f} MB", bytes / 1048576.0); }

std::expected<std::unique_ptr<ZipArchive>, Refusal> open_zip_archive(std::unique_ptr<platform::OpenFile> file,
                                                                     std::string name) {
  // The size is asked for first, since the callbacks need it as soon as libzip begins looking for
  // the directory.
  auto info = file->info();
  if (!info) return std::unexpected(Refusal(fmt::format("Could not open it: {}", info.error().message())));
  std::unique_ptr<ZipArchive> out(new ZipArchive());  // its constructor is private to the opening
  out->name_ = std::move(name);
  out->source_ = std::make_unique<ZipArchive::Source>();
  out->source_->file = std::move(file);
  out->source_->size = info->size;

  zip_error_t error;
  zip_error_init(&error);
  // libzip keeps the raw Source pointer, so the Source must stay at this address until the reader
  // is gone. It sits on the heap under `out`, and returning `out` does not move it.
  zip_source_t* source = zip_source_function_create(&ZipArchive::Source::callback, out->source_.get(), &error);
  if (source == nullptr) {
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(Refusal(fmt::format("Could not open it: {}", text)));
  }
  out->zip_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!out->zip_) {
    // libzip takes over the source only when the open succeeds; on failure it is still ours to
    // free. `out` is alive at this point, so the callback this triggers still has its Source.
    zip_source_free(source);
    int code = zip_error_code_zip(&error);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    // Trouble with reading or memory says nothing about the format, so it is told apart from a
    // file that is simply not a ZIP.
    if (code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_MEMORY)
      return std::unexpected(Refusal(fmt::format("Could not open it: {}", text)));
    return std::unexpected(Refusal(fmt::format("{} is not an archive dovrik can read (only a zip is).", out->name_)));
  }
  zip_error_fini(&error);
  return out;
}

std::expected<std::unique_ptr<ZipArchive>, Refusal> open_zip_archive(const Computer& computer,
                                                                     const road::MemberPath& archive) {
  auto file = road::open_member_file(computer, archive);
  if (!file) return std::unexpected(Refusal(fmt::format("Could not open it: {}", file.error().message())));
  return open_zip_archive(std::move(*file), file_name_text(archive.path));
}

std::optional<std::vector<std::string>> enclosed_components(std::string_view stored) {
  if (stored.empty() || stored.front() == '/' || stored.front() == '\\') return std::nullopt;
  std::vector<std::string> out;
  std::size_t depth = 0;
  bool first = true;
  std::size_t start = 0;
  // Runs once more when `start` equals the size, so "a/" yields "a" and then an empty part, which
  // is skipped. After the last part `start` is size + 1, which ends the loop.
  while (start <= stored.size()) {
    std::size_t end = stored.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored.size();
    std::string_view part = stored.substr(start, end - start);
    start = end + 1;
    if (first && is_drive(part)) return std::nullopt;
    first = false;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
      continue;
    }
    ++depth;
    // Bytes that are not valid UTF-8 are replaced here, so the result may differ from the stored
    // name.
    out.push_back(base::utf8_lossy(part));
  }
  return out;
}

std::expected<std::vector<ArchiveEntry>, Refusal> list_archive_entries(const ZipArchive& archive) {
  zip_t* za = archive.handle();
  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<ArchiveEntry> out;
  if (count < 0)
    return std::unexpected(Refusal(fmt::format("Could not read {}: {}", archive.name(), zip_strerror(za))));
  // Only the first reservation is capped, so a huge entry count does not claim memory up front;
  // the vector still grows past it.
  out.reserve(static_cast<std::size_t>(std::min<zip_int64_t>(count, 65536)));
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr)
      return std::unexpected(Refusal(fmt::format("Could not read {}: {}", archive.name(), zip_strerror(za))));
    std::string_view stored = st.name;
    // Tested before any entry is skipped, so even a hidden entry whose path leads outside refuses
    // the archive.
    auto components = enclosed_components(stored);
    if (!components)
      return std::unexpected(road::Refusal("never", fmt::format(fmt::runtime(kOutside), archive.name(), stored)));
    if (components->empty()) continue;
    // One hidden component anywhere hides the entry: "a/.git/config" is left out just as ".git"
    // is.
    bool hidden = std::any_of(components->begin(), components->end(),
                              [](const std::string& c) { return c.starts_with('.') || c == "__MACOSX"; });
    if (hidden) continue;

    ArchiveEntry entry;
    for (const auto& c : *components) entry.name += (entry.name.empty() ? "" : "/") + c;
    entry.index = index;
    entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Read from the stored name, because joining the components has dropped the trailing
    // separator: "a\\b/" becomes "a/b".
    entry.is_folder = stored.ends_with('/') || stored.ends_with('\\');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // For entries made on Unix the upper 16 bits hold the file mode. A symbolic link has 0xA000
    // there and passes; a regular file's 0x8000 masks to 0x8000 and a folder's 0x4000 to 0, so
    // neither does.
    if (zip_file_get_external_attributes(za, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
      entry.is_link = ((attributes >> 16) & 0xA000u) == 0xA000u;
    entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string entry_open_failed_text(std::string_view entry, std::string_view archive, int zip_error_code,
                                   std::string_view error) {
  // These codes mean the entry's packing or encryption cannot be handled; every other code falls
  // through to the general read failure.
  if (zip_error_code == ZIP_ER_COMPNOTSUPP || zip_error_code == ZIP_ER_ENCRNOTSUPP ||
      zip_error_code == ZIP_ER_NOPASSWD || zip_error_code == ZIP_ER_WRONGPASSWD)
    return fmt::format("Nothing was done: {} in {} is encrypted or packed in a way dovrik does not unpack.", entry,
                       archive);
  return entry_read_failed_text(entry, archive, error);
}

std::string entry_read_failed_text(std::string_view entry, std::string_view archive, std::string_view error) {
  return fmt::format("Could not read {} in {}: {}", entry, archive, error);
}

std::expected<std::size_t, Refusal> ZipEntryReader::read(char* into, std::size_t size) {
  zip_file_t* file = file_.get();
  zip_int64_t n = zip_fread(file, into, size);
  if (n < 0) return std::unexpected(Refusal(zip_file_strerror(file)));
  return static_cast<std::size_t>(n);
}

std::expected<std::unique_ptr<ZipEntryReader>, Refusal> open_entry(const ZipArchive& archive,
                                                                   const ArchiveEntry& entry) {
  // Goes by index rather than name, so with duplicate names the very entry that was listed is
  // opened. The index must come from a listing of this same archive.
  zip_file_t* file = zip_fopen_index(archive.handle(), entry.index, 0);
  if (file == nullptr) {
    zip_error_t* error = zip_get_error(archive.handle());
    return std::unexpected(Refusal(
        entry_open_failed_text(entry.name, archive.name(), zip_error_code_zip(error), zip_error_strerror(error))));
  }
  return std::unique_ptr<ZipEntryReader>(new ZipEntryReader(file));
}

std::expected<std::string, Refusal> read_archive_entry(const Computer& computer, const road::MemberPath& archive,
                                                       std::string_view entry_text, std::uint64_t limit) {
  DOVRIK_TRY(entry, check_archive_entry_name(entry_text));
  DOVRIK_TRY(zip, open_zip_archive(computer, archive));
  DOVRIK_TRY(entries, list_archive_entries(**zip));
  const std::string& name = (*zip)->name();

  // With duplicate names the first one in the archive's order wins.
  auto found = std::find_if(entries->begin(), entries->end(),
                            [&](const ArchiveEntry& e) { return e.name == *entry && !e.is_folder; });
  if (found == entries->end()) {
    // The added slash keeps "docs" from matching "docsold/x". A folder is recognised by what lies
    // below it, so it needs no entry of its own.
    std::string below = *entry + "/";
    bool folder = std::any_of(entries->begin(), entries->end(),
                              [&](const ArchiveEntry& e) { return e.name.starts_with(below); });
    if (folder) return std::unexpected(Refusal(fmt::format("{} is a folder in {} \u2014 List it.", *entry, name)));
    return std::unexpected(Refusal(fmt::format("{} is not in {}.", *entry, name)));
  }
  if (found->encrypted)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was read: {} in {} is encrypted, and dovrik does not open a locked archive.", *entry, name)));
  if (found->is_link)
    return std::unexpected(road::Refusal(
        "never", fmt::format("Nothing was read: {} in {} is a link, and dovrik follows none.", *entry, name)));
  if (found->size > limit)
    return std::unexpected(Refusal(fmt::format(
        "Nothing was read: {} in {} is larger than dovrik reads from an archive ({} MB) \u2014 Copy it to a folder, "
        "then Read it there.",
        *entry, name, limit / 1048576)));

  // Declared after `zip`, so the entry is closed before its archive is discarded.
  DOVRIK_TRY(reader, open_entry(**zip, *found));
  // Never more than the limit and one byte: what the archive states is not trusted.
  std::string bytes;
  // The stated size has passed the limit test by now, so this reserves at most `limit` bytes.
  bytes.reserve(static_cast<std::size_t>(found->size));
  char buffer[65536];
  while (bytes.size() <= limit) {
    // Leaves room for exactly one byte over the limit: with a limit of 10 and 10 bytes read, 1
    // more is asked for. If it arrives, the size is 11 and the entry is refused below; if not, the
    // entry fits exactly.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size()));
    auto n = (*reader)->read(buffer, want);
    if (!n) return std::unexpected(Refusal(entry_read_failed_text(*entry, name, n.error().sentence)));
    if (*n == 0) break;
    bytes.append(buffer, *n);
  }
  if (bytes.size() > limit)
    return std::unexpected(
        Refusal(fmt::format("Nothing was read: {} in {} is larger than its archive says.", *entry, name)));
  // Catches data that ends early or runs past its stated size while still under the limit. An
  // entry with no stated size was listed as 0, so any data in it fails here.
  if (bytes.size() != found->size)
    return std::unexpected(
        Refusal(entry_read_failed_text(*entry, name, "its data does not match the size its archive states")));
  return bytes;
}

}  // namespace dovrik::computer::archive
