#pragma once
// The member's fonts: reading the fonts folders, and installing or removing a font after the member's
// sign-off. Each body runs on a blocking worker.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "computer/road/act.h"
#include "computer/fonts/font_files.h"
#include "computer/programs/signoff_docs.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::fonts {

using base::Json;

inline constexpr std::string_view kYours = "yours";
inline constexpr std::string_view kTheSystems = "the system's";
// The largest font file fetched for an install.
inline constexpr std::uint64_t kLargestFont = 64ull << 20;
// The member's fonts key, per user.
inline constexpr std::string_view kFontsKey = R"(HKEY_CURRENT_USER\Software\Microsoft\Windows NT\CurrentVersion\Fonts)";

using FontFolders = std::vector<std::pair<std::filesystem::path, std::string>>;

// The member's own fonts folder; none when this computer has no fonts service.
std::optional<std::filesystem::path> user_fonts_folder(const Computer& computer);
// (the member's folder, "yours"), (the system's folder, "the system's").
FontFolders fonts_folder(const Computer& computer);

// The files whose family is `name` (ASCII case ignored), in order.
std::vector<const FontFile*> files_of_family(const std::vector<FontFile>& files, std::string_view name);

// The value name of an installed font file: "Family (Kind)" or "Family Style (Kind)".
std::string font_value_name(const std::filesystem::path& path, std::string_view family, std::string_view style);
void register_font(Computer& computer, const std::filesystem::path& path, std::string_view family, std::string_view style);
void unregister_font(Computer& computer, const std::filesystem::path& path);

// The version text shortened for the member: "Version 2.001;PS 2.1" gives "2.001".
std::string short_version(std::string_view version);
// The licence as one line: a known licence's name, else the text's first sentence, else its address.
std::string licence_line(const FontFacts& facts);

// A done answer of a font act that changed something: {success, receipt, record, font, where}.
Json font_answer(std::string_view act_word, const programs::FontPlan& plan, std::string receipt);

Json font_read(const Computer& computer, const Json& arguments);
// `used` holds the sign-off ids already accepted.
Json font_install(Computer& computer, signoffs::UsedSignoffIds& used, const std::filesystem::path& folder,
                  const road::Act& act, std::string_view name, std::string_view bytes);
Json font_remove(Computer& computer, signoffs::UsedSignoffIds& used, const std::filesystem::path& folder,
                 const road::Act& act, std::string_view text);

}  // namespace dovrik::computer::fonts
