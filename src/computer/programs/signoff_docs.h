#pragma once
// The documents the member signs off before a program or a font is installed or removed, the held answer
// that asks for it, and the test of the sign-off that comes back with the act.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "computer/signoffs/accept_signoff.h"

namespace dovrik::computer::programs {

inline constexpr std::string_view kInstalls = "installs";
inline constexpr std::string_view kRemoves = "removes";

struct ProgramFacts {
  std::string program, developer, team, version, from, site, size, where, replaces, stays, form;
};

struct FontPlan {
  std::string family, style, version, maker, licence, embedding, from, size, where, replaces, files;
};

// A byte count as the member reads it: "{} MB" below 1000 MB (rounded up), else "{:.1} GB".
std::string size_text(std::uint64_t bytes);

// "0:" and the first 40 characters of a hex digest.
std::string signoff_doc_id(std::string_view digest);

std::string draw_program_signoff(std::string_view class_word, std::string_view label, const ProgramFacts& facts);
base::Json hold_program_act(std::string_view class_word, const ProgramFacts& facts, std::string_view doc_id);
bool accept_program_signoff(signoffs::UsedSignoffIds& used, const base::Json* signoff, std::string_view class_word,
                            const ProgramFacts& facts, std::string_view doc_id);

std::string draw_font_signoff(std::string_view class_word, std::string_view label, const FontPlan& plan);
base::Json hold_font_act(std::string_view class_word, const FontPlan& plan, std::string_view doc_id);
bool accept_font_signoff(signoffs::UsedSignoffIds& used, const base::Json* signoff, std::string_view class_word,
                         const FontPlan& plan, std::string_view doc_id);

}  // namespace dovrik::computer::programs
