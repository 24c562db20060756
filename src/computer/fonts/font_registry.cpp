// The per-user fonts key: one text value per installed font file, naming it by its path.
#include <fmt/format.h>

#include "base/text.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/fonts/font_acts.h"
#include "platform/registry.h"

namespace dovrik::computer::fonts {

// The kind follows the file's extension, not its outlines: Inter with style Bold in an .otf gives
// "Inter Bold (OpenType)", while style Regular in a .ttc gives "Inter (TrueType)".
std::string font_value_name(const std::filesystem::path& path, std::string_view family, std::string_view style) {
  std::string_view kind = road::file_kind(path.string()) == "otf" ? "OpenType" : "TrueType";
  if (style.empty() || base::equal_ignoring_ascii_case(style, "regular")) return fmt::format("{} ({})", family, kind);
  return fmt::format("{} {} ({})", family, style, kind);
}

void register_font(Computer& computer, const std::filesystem::path& path, std::string_view family,
                   std::string_view style) {
  // Without a registry this does nothing, and a failed write is not reported to the caller.
  if (const auto& registry = computer.platform().registry)
    (void)registry->set_text(kFontsKey, font_value_name(path, family, style), path.string());
}

void unregister_font(Computer& computer, const std::filesystem::path& path) {
  const auto& registry = computer.platform().registry;
  if (!registry) return;
  auto values = registry->values(kFontsKey);
  if (!values) return;
  // Searches by path, since the value's name depends on a family and style not known here; the
  // first match is deleted and the search ends.
  for (const platform::RegistryValue& value : *values) {
    const auto* text = std::get_if<platform::RegistryText>(&value.data);
    if (text == nullptr) continue;
    // Registry text may carry its terminating zeros, which would make an equal path look
    // different.
    std::string_view data = text->text;
    while (data.ends_with('\0')) data.remove_suffix(1);
    if (base::equal_ignoring_ascii_case(data, path.string())) {
      (void)registry->delete_value(kFontsKey, value.name);
      return;
    }
  }
}

}  // namespace dovrik::computer::fonts
