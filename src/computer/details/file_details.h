#pragma once
// A file's details beside its content: tags, comment, a photo's facts and where a downloaded file came from.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"
#include "platform/file_details.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::details {

using road::Json;
using road::Refusal;

// Where the mark says the file came from: the page it was fetched from, then the page that led there.
std::vector<std::string> read_came_from(const std::optional<platform::OriginMark>& mark);

// The camera as the details show it: the model alone when it already names the maker.
std::optional<std::string> camera_text(const std::optional<std::string>& maker, const std::optional<std::string>& model);
// "48.85837, 2.29448"; none unless both are known and not both zero.
std::optional<std::string> place_text(const std::optional<double>& latitude, const std::optional<double>& longitude);

// The details object of a file opened through the descriptor road; none when it has no details. `path` tells
// its kind.
std::optional<Json> read_details(const platform::FileDetails& details, const platform::OpenFile& file,
                                 std::string_view path);

// Each tag trimmed, blank ones dropped, order kept.
std::vector<std::string> clean_tags(const std::vector<std::string>& tags);
// The elements as texts; none as soon as one is not a text.
std::optional<std::vector<std::string>> text_list(const Json& array);

// ComputerEditFile with `set`: the file's tags and comment, its content unchanged.
std::expected<Json, Refusal> set_details(Computer& computer, const std::vector<std::string>& folders,
                                         std::string_view path, const Json& set);

// The answer of a whole read of a file, with its details after the receipt where it has any.
Json attach_file_details(Computer& computer, const Json& arguments, Json answer);

}  // namespace dovrik::computer::details
