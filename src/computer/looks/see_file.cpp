/*
 * Turns a file into a picture answer. A path is resolved and its kind checked, the file is copied
 * into a private work folder, and the kind then picks the road: a picture is sent or re-encoded
 * here, while web pages and drawn documents go to their own roads. Throughout, the copy is what
 * gets read, and the original path supplies the name, the kind and the path shown. look_at_file
 * and look_at_pages also take a LookedFile made by own_file, so they check the kind again
 * themselves.
 */
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/try.h"
#include "computer/road/member_paths.h"
#include "computer/road/gates.h"
#include "computer/archive/zip_archive.h"
#include "computer/computer.h"
#include "computer/files/sibling_file.h"
#include "computer/looks/roads.h"
#include "computer/looks/work_folder.h"
#include "computer/office/office_apps.h"
#include "platform/file_writes.h"
#include "platform/pictures.h"

namespace dovrik::computer::looks {
namespace {

template <std::size_t N>
bool among(std::string_view kind, const std::array<std::string_view, N>& kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool is_web_kind(std::string_view kind) { return kind == "htm" || kind == "html" || kind == "svg"; }

bool is_drawn_kind(std::string_view kind) { return kind == "pdf" || office::is_office_extension(kind); }

// The type a picture of this kind goes with unchanged; empty when it is always decoded.
std::string_view sent_type(std::string_view kind) {
  if (kind == "png") return "image/png";
  if (kind == "jpg" || kind == "jpeg") return "image/jpeg";
  if (kind == "gif") return "image/gif";
  if (kind == "webp") return "image/webp";
  return {};
}

// These kinds have no sent type, so even a small one goes out as a JPEG. A picture kind added to
// neither this list nor sent_type is refused by decode_picture.
bool always_decoded(std::string_view kind) { return kind == "bmp" || kind == "tif" || kind == "tiff"; }

std::expected<std::string, Refusal> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Refusal(std::error_code(errno, std::generic_category()).message()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(Refusal("the file could not be read to its end"));
  return bytes;
}

constexpr std::string_view kSeenKinds =
    "Only a picture, a PDF, a web page or a document an app here draws is seen this way \u2014 a PowerPoint or "
    "Keynote deck, a Word or Pages document, an Excel or Numbers sheet. For anything else, AppSee is a picture of "
    "an app's window.";
constexpr std::string_view kSeenWholeKinds =
    "Only a picture, a PDF or a document an app here draws is seen this way \u2014 a PowerPoint or Keynote deck, a "
    "Word or Pages document, an Excel or Numbers sheet. For anything else, AppSee is a picture of an app's "
    "window.";

// The member's file at `text` taken for a look, once its kind is one a look shows.
std::expected<LookedFile, Refusal> take_for_look(Computer& computer, const std::vector<std::string>& folders,
                                                 std::string_view text, bool whole) {
  DOVRIK_TRY(item, road::resolve_member_item(computer, folders, text, true));
  const std::string kind = road::file_kind(item->path.string());
  // The kind is settled before anything is copied. A web page passes only when one view is asked
  // for: page.html with `whole` set is refused, because look_at_pages has no road for it.
  if (!road::is_picture_kind(kind) && !is_drawn_kind(kind) && (whole || !is_web_kind(kind)))
    return std::unexpected(Refusal(whole ? kSeenWholeKinds : kSeenKinds));
  auto file = take_member_file(computer, *item);
  if (file) return std::move(*file);
  const std::string name = archive::file_name_text(item->path);
  // A folder can bear a name such as "notes.pdf" and pass the kind check; it is found out on being
  // taken, and gets a sentence of its own.
  if (file.error() == std::errc::is_a_directory)
    return std::unexpected(Refusal(fmt::format("Nothing was seen: {} is a folder.", name)));
  return std::unexpected(
      Refusal(fmt::format("Nothing was seen: {} could not be read ({}).", name, file.error().message())));
}

// Decoded, upright, within the look's square, on white, as a JPEG of quality 85.
std::expected<std::string, Refusal> reencoded(const platform::Pictures& pictures, const std::filesystem::path& path) {
  DOVRIK_TRY(image, pictures.decode(path));
  // Fitting comes before laying on white, so the flattening handles only the pixels that are kept.
  PixelSize fitted = fit_in_square({image->width, image->height}, kLookSide);
  if (fitted != PixelSize{image->width, image->height}) {
    image = pictures.resize_linear(*image, fitted.width, fitted.height);
    // `image` now holds the result of the resize, which can fail on its own, so it is checked
    // again before it is used below.
    DOVRIK_TRY_DO(image);
  }
  // JPEG has no alpha channel, so transparency has to be settled before encoding.
  DOVRIK_TRY(jpeg, pictures.encode_jpeg(lay_on_white(*image), 85));
  return std::move(*jpeg);
}

}  // namespace

Refusal not_reached() { return road::Refusal("no_means", road::kNotReachedSentence); }

std::uint32_t slide_argument(const Json* slide) {
  if (slide == nullptr) return 1;
  if (slide->is_number_unsigned()) return static_cast<std::uint32_t>(slide->get<std::uint64_t>());
  // Reached by numbers held as signed, which is how a negative one arrives.
  if (slide->is_number_integer()) {
    auto n = slide->get<std::int64_t>();
    return n >= 0 ? static_cast<std::uint32_t>(n) : 1;
  }
  return 1;
}

std::expected<LookedFile, std::error_code> take_member_file(const Computer& computer, const road::MemberPath& item) {
  DOVRIK_TRY(open, road::open_member_file(computer, item));
  return take_open_file(computer, item.path, **open);
}

// Facts, size and copied bytes all come from the one open file, not from opening the path again,
// so another file put at that path meanwhile does not get mixed in.
std::expected<LookedFile, std::error_code> take_open_file(const Computer& computer, const std::filesystem::path& path,
                                                          const platform::OpenFile& open) {
  DOVRIK_TRY(info, open.info());
  LookedFile out;
  out.path = path;
  out.facts = road::file_facts(open);
  out.size = info->size;
  out.modified = info->modified;
  DOVRIK_TRY(folder, make_work_folder(computer));
  // The record shares ownership of the folder its copy lies in, so the folder object lasts as long
  // as some copy of the record does.
  out.folder = *folder;
  // The copy keeps the file's own name, and with it the extension.
  out.copy = out.folder->path() / path.filename();

  DOVRIK_TRY(copy, out.folder->folder().create_new(path.filename().string(), nullptr));
  // Never past the size it tells: a file that grows meanwhile is taken as it was.
  if (std::error_code error = platform::copy_whole(open, **copy)) return std::unexpected(error);
  return out;
}

// Wraps a file that needs no copying: `copy` is the path itself and `folder` stays empty. Nothing
// here keeps the file in place, so the caller must hold on to its folder until the look is over,
// as witness_picture does.
LookedFile own_file(const Computer& computer, const std::filesystem::path& path) {
  LookedFile out;
  out.path = path;
  out.copy = path;
  auto folder = files::open_holder(*computer.platform().writes, path);
  // A holder that cannot be opened does not stop the look; the facts are then null.
  out.facts = folder ? road::file_facts(**folder, path.filename().native()) : Json(nullptr);
  const Json* bytes = base::member(out.facts, "bytes");
  // Facts without an unsigned "bytes" leave the size at 0, so 0 can mean unknown as well as empty.
  out.size = bytes != nullptr && bytes->is_number_unsigned() ? bytes->get<std::uint64_t>() : 0;
  return out;
}

LookOutcome see_slide(Computer& computer, const std::vector<std::string>& folders, std::string_view path,
                      std::uint32_t slide) {
  DOVRIK_TRY(file, take_for_look(computer, folders, path, false));
  return look_at_file(computer, *file, slide);
}

LookOutcome see_whole(Computer& computer, const std::vector<std::string>& folders, std::string_view path) {
  DOVRIK_TRY(file, take_for_look(computer, folders, path, true));
  return look_at_pages(computer, *file);
}

// The slide matters only to drawn documents; pictures and web pages ignore it. The last refusal is
// for callers that did not pass through take_for_look, such as a look at a workspace file.
LookOutcome look_at_file(Computer& computer, const LookedFile& file, std::uint32_t slide) {
  const std::string name = archive::file_name_text(file.path);
  const std::string kind = road::file_kind(file.path.string());
  if (road::is_picture_kind(kind)) return decode_picture(computer, file, name);
  if (is_web_kind(kind)) return look_at_web_page(computer, file, name);
  if (is_drawn_kind(kind)) return look_at_pdf_page(computer, file, name, kind, slide);
  return std::unexpected(Refusal(kSeenKinds));
}

// Web kinds fall through to the refusal here. A caller that wants an SVG shown must send it to
// look_at_file instead.
LookOutcome look_at_pages(Computer& computer, const LookedFile& file) {
  const std::string name = archive::file_name_text(file.path);
  const std::string kind = road::file_kind(file.path.string());
  if (road::is_picture_kind(kind)) return decode_picture(computer, file, name);
  if (is_drawn_kind(kind)) return look_at_sheet(computer, file, name, kind);
  return std::unexpected(Refusal(kSeenWholeKinds));
}

LookOutcome decode_picture(Computer& computer, const LookedFile& file, std::string_view name) {
  const std::string kind = road::file_kind(file.path.string());
  std::string_view type = sent_type(kind);
  // Stops a kind that counts as a picture elsewhere but is neither sent unchanged nor decoded
  // here, before any bytes are read.
  if (type.empty() && !always_decoded(kind))
    return std::unexpected(Refusal(fmt::format(
        "Nothing was seen: on a Windows computer a PNG, JPEG, GIF, WebP, BMP or TIFF picture is seen \u2014 not {}.",
        name)));

  std::string bytes;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file.copy, error);
  // Only a kind with a sent type and a size of at most kPictureSentWhole goes out byte for byte. A
  // larger PNG, a BMP of any size, or a copy whose size cannot be told is decoded instead.
  if (!error && !type.empty() && size <= kPictureSentWhole) {
    auto whole = read_whole(file.copy);
    if (!whole)
      return std::unexpected(
          Refusal(fmt::format("Nothing was seen: {} could not be read ({}).", name, whole.error().sentence)));
    bytes = std::move(*whole);
  } else {
    // Asked for only on this branch, so a small PNG is still seen where there is no picture
    // service.
    const auto& pictures = computer.platform().pictures;
    if (!pictures) return std::unexpected(not_reached());
    auto jpeg = reencoded(*pictures, file.copy);
    if (!jpeg)
      return std::unexpected(Refusal(fmt::format("Nothing was seen: {} could not be read as a picture.", name)));
    bytes = std::move(*jpeg);
    // The bytes are JPEG now whatever the file was, so the type has to change with them.
    type = "image/jpeg";
  }
  Json answer = image_answer(computer, file.path, name, file.facts, fmt::format("Looked at {}.", name), bytes);
  // image_answer does not set a type, so it is added here, where it is known whether the bytes
  // were re-encoded.
  answer["image_type"] = type;
  return answer;
}

// Builds the answer shared by looks at files: receipt, picture, and a witness naming the file by
// its display path with the facts taken earlier. The facts are not read again, so they describe
// the file as it was when taken.
Json image_answer(const Computer& computer, const std::filesystem::path& path, std::string_view name,
                  const Json& facts, std::string receipt, std::string_view bytes, std::optional<PixelSize> size) {
  Json answer = road::done_answer(std::move(receipt), road::act_record("looked", name, false));
  // JSON strings hold text, so the raw picture bytes travel as base64.
  answer["image"] = base::base64_encode(bytes);
  // Without a size the answer has no width or height at all, rather than zeros.
  if (size) {
    answer["width"] = size->width;
    answer["height"] = size->height;
  }
  Json witness = Json::array();
  witness.push_back(road::change_record(computer.display_path(path.string()), facts, nullptr));
  road::set_witness(answer, std::move(witness));
  return answer;
}

}  // namespace dovrik::computer::looks
