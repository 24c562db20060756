#pragma once
// ComputerOpen: an item shown in its folder, a file opened in its app or in a named one, an app brought
// forward or started.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "computer/road/answers.h"

namespace dovrik::computer {
class Computer;
}
namespace dovrik::computer::frame {
class FrameRegistry;
}
namespace dovrik::computer {
class OpenHand;
}

namespace dovrik::computer::member_files {

// The family speaks the act road's words.
using namespace road;

inline constexpr std::string_view kCouldNotOpen = "It could not be opened.";

// Whether dovrik's hand started in the opened document, and why not.
struct HandOutcome {
  bool started = false;
  std::string reason;
};

// A program named to open a file: its path and what the member calls it.
struct NamedProgram {
  std::filesystem::path program;
  std::string name;
};

// What a program file's header says it is.
enum class ProgramHeader { windowed, command_line, unreadable };
// The test of a Windows program file's first bytes: a GUI image, another subsystem, or no program at all.
ProgramHeader read_program_header(std::span<const unsigned char> bytes);

std::expected<Json, Refusal> open_in_folder(Computer& computer, const std::vector<std::string>& folders,
                                            std::string_view path);

struct OpenRequest {
  std::string path, app, link, with;
  bool show = false;
  bool hand = false;
};
// `frames` learns that an app brought forward is the program's doing. Without `hand` no hand is reached.
std::expected<Json, Refusal> open_item(Computer& computer, frame::FrameRegistry& frames,
                                       const std::vector<std::string>& folders, const OpenRequest& request,
                                       const OpenHand* hand = nullptr, std::stop_token stop = {});

// Nothing when files of this kind open in a program the agent may use.
std::optional<Refusal> program_for_kind(Computer& computer, const std::filesystem::path& path);

// The name of the app that opened the file (possibly empty), or "It could not be opened.".
std::expected<std::string, Refusal> open_with_app(Computer& computer, frame::FrameRegistry& frames,
                                                  const std::filesystem::path& path,
                                                  const std::optional<std::filesystem::path>& program, bool show);

std::expected<NamedProgram, Refusal> find_app_to_open(Computer& computer, std::string_view name);
std::expected<NamedProgram, Refusal> named_app_never_check(Computer& computer, std::string_view name);

// An app by name: brought forward when running, else started. The whole answer, or a refusal.
std::expected<Json, Refusal> open_app(Computer& computer, frame::FrameRegistry& frames, std::string_view name,
                                      bool show, bool hand);

Json hand_outcome(const HandOutcome& outcome);
Json finish_open_answer(Json answer, std::string_view subject, const std::optional<HandOutcome>& hand);

}  // namespace dovrik::computer::member_files
