#pragma once
// ComputerUploadFile's side on this computer: the file checked, read whole, and the answer to the server's reply.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/road/answers.h"

namespace dovrik::computer {
class Computer;
}

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

inline constexpr std::uint64_t kLargestUpload = 104'857'600;

struct UploadSource {
  std::filesystem::path path;
  std::string name;
  Json facts;  // of what was read
  std::string bytes;
};

// `from` is the act's file on this computer, read whole once through its descriptor. Runs on a blocking worker.
std::expected<UploadSource, Refusal> read_upload(Computer& computer, std::string_view from);
Json upload_done_answer(const Computer& computer, const UploadSource& source, const Json& server_answer);

}  // namespace dovrik::computer::member_files
