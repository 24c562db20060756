#include "computer/share/workspaces_file.h"

#include <fstream>
#include <iterator>

#include "computer/computer.h"

namespace dovrik::computer::share {

void write_workspaces_file(const std::filesystem::path& share_folder, const base::Json& workspaces) {
  base::Json entries = base::Json::array();
  if (workspaces.is_array())
    for (const base::Json& w : workspaces) {
      auto id = base::text_member(w, "id");
      auto name = base::text_member(w, "name");
      if (id && name) entries.push_back(base::Json::object({{"id", *id}, {"name", *name}}));
    }
  std::string text = base::to_compact(base::Json::object({{"workspaces", std::move(entries)}}));
  std::filesystem::path path = share_folder / "workspaces.json";
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && old == text) return;
    }
  }
  (void)write_file_whole(path, text);
}

}  // namespace dovrik::computer::share
