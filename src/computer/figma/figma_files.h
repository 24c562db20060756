#pragma once
// Figma's files as its settings record them (the tabs of its windows, the files closed lately), the Figma links
// the agent hands over, and the loose comparison and shortening of the texts shown with them.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "computer/road/refusal.h"
#include "platform/platform.h"

namespace dovrik::computer::figma {

inline constexpr std::string_view kFigmaWebAddress = "https://www.figma.com";
inline constexpr std::string_view kFigmaBareAddress = "https://figma.com";

struct FigmaFile {
  std::string name;
  std::string link;
  std::string key;
  bool operator==(const FigmaFile&) const = default;
};

struct FigmaFiles {
  std::vector<FigmaFile> open;    // most recently viewed first, one per key
  std::vector<FigmaFile> recent;  // latest closed first, at most 30, none that is open
};

struct FigmaLink {
  std::string link;  // in the full form, query and fragment kept
  std::string key;
  std::optional<std::string> name;  // from the link's own words
};

// Figma's desktop app as its desktop entry names it; none when it is not installed.
std::optional<std::filesystem::path> figma_app_path(const platform::InstalledApps* apps);

// None when Figma's settings cannot be read; empty lists when they are no JSON.
std::optional<FigmaFiles> figma_open_files(const platform::Platform& platform);
std::optional<FigmaFile> figma_tab_file(const base::Json& tab);
std::expected<FigmaLink, road::Refusal> open_figma_link(std::string_view text);
std::optional<std::string> figma_file_path(const FigmaLink& link, const FigmaFiles* files);
base::Json figma_file_entry(const FigmaFile& file);

// Equal letters and digits, lower-cased, and at least one of them.
bool loose_name_match(std::string_view a, std::string_view b);
// One line of at most `most` characters, ending in "…" where it was cut.
std::string shorten_text(std::string_view text, std::size_t most);

}  // namespace dovrik::computer::figma
