#pragma once
// Looks: pictures of files, pages, sheets, web pages and windows for the agent, and the one shape of their answer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "computer/road/act_row.h"
#include "computer/road/answers.h"
#include "computer/looks/pixels.h"

namespace dovrik::computer {
class Computer;
}
namespace dovrik::computer::road {
struct MemberPath;
}
namespace dovrik::platform {
class OpenFile;
class WorkFolder;
}

namespace dovrik::computer::looks {

using road::Json;
using road::Refusal;
using LookOutcome = std::expected<Json, Refusal>;

// Pictures at most this many bytes go as they are; larger ones are re-encoded.
inline constexpr std::uint64_t kPictureSentWhole = 4'194'304;
// No picture of a look is larger than this on its longer side.
inline constexpr std::uint32_t kLookSide = 1400;

// A file as a look takes it. The member's path names and witnesses it; the drawing reads `copy`, taken through
// the granted folder's descriptor, so a link put in the file's place after the check shows nothing from outside.
struct LookedFile {
  std::filesystem::path path;
  std::filesystem::path copy;
  Json facts;  // the file facts ({sha256, bytes, modified}) of what was copied
  std::uint64_t size = 0;
  std::optional<std::chrono::system_clock::time_point> modified;
  std::shared_ptr<const platform::WorkFolder> folder;  // holds the copy while the look lasts
};

// The member's file copied into a private work folder; the error of opening or reading it.
std::expected<LookedFile, std::error_code> take_member_file(const Computer& computer, const road::MemberPath& item);
// The same of the member's file at `path` opened already (through road::open_member_file).
std::expected<LookedFile, std::error_code> take_open_file(const Computer& computer, const std::filesystem::path& path,
                                                          const platform::OpenFile& open);
// A private file of the program's own, looked at where it lies.
LookedFile own_file(const Computer& computer, const std::filesystem::path& path);

// The ComputerSee handlers: one page or slide, and a whole document on one sheet.
LookOutcome see_slide(Computer& computer, const std::vector<std::string>& folders, std::string_view path,
                      std::uint32_t slide);
LookOutcome see_whole(Computer& computer, const std::vector<std::string>& folders, std::string_view path);
// The slide number of a ComputerSee: a non-negative whole number (its low 32 bits), else 1.
std::uint32_t slide_argument(const Json* slide);

// The looks at a file taken, also made of a workspace file laid out on this computer.
LookOutcome look_at_file(Computer& computer, const LookedFile& file, std::uint32_t slide);
LookOutcome look_at_pages(Computer& computer, const LookedFile& file);

// The look at a picture file.
LookOutcome decode_picture(Computer& computer, const LookedFile& file, std::string_view name);

// The answer of every look at a file: success, receipt, record, image, then width and height when given, then
// the witness of the file looked at.
Json image_answer(const Computer& computer, const std::filesystem::path& path, std::string_view name,
                  const Json& facts, std::string receipt, std::string_view bytes,
                  std::optional<PixelSize> size = std::nullopt);

// ComputerSee of a workspace file (`from`): fetched from the server and looked at here.
road::ActAnswer see_workspace_file(road::ActContext& c);

// The AppSee handler, and the picture of an app's main window.
LookOutcome see_app(Computer& computer, std::string_view app);
LookOutcome look_at_window(const Computer& computer, std::string_view name, std::uint32_t pid);

}  // namespace dovrik::computer::looks
