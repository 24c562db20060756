/*
 * Draws the document a member approves, and uses one drawing both to ask and to test. The hold
 * functions put it in a held answer; the accept functions draw it again from the facts at hand and
 * pass it to accept_signoff with the sign-off that came back. Programs and fonts differ in their
 * facts and site, and share label_of, draw and hold. Both steps need the same class word, facts
 * and document id to give the same text.
 */
#include "computer/programs/signoff_docs.h"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "computer/files_for_good/held_answer.h"

namespace dovrik::computer::programs {
namespace {

using base::Json;

bool is_removal(std::string_view class_word) { return class_word == kRemoves; }

// Any class word other than kRemoves reads as an install: "removes" with Notes gives "Remove
// Notes", "installs" gives "Install Notes".
std::string label_of(std::string_view class_word, std::string_view name) {
  return fmt::format("{} {}", is_removal(class_word) ? "Remove" : "Install", name);
}

// Members in ascending byte order of their keys, whatever order they were put in.
std::string draw(std::string_view class_word, std::string_view kind, std::string_view label,
                 std::map<std::string, std::string> facts, std::string_view site) {
  std::map<std::string, Json> members;
  members["class"] = Json::array({std::string(class_word)});
  Json press = Json::object();
  press["kind"] = kind;
  press["label"] = label;
  members["press"] = std::move(press);
  members["site"] = site;
  // An empty fact is left out, not drawn as a blank. The values can be moved from because the map
  // was passed by value.
  for (auto& [key, value] : facts)
    if (!value.empty()) members[key] = std::move(value);
  Json doc = Json::object();
  for (auto& [key, value] : members) doc[key] = std::move(value);
  return signoffs::draw_document(doc);
}

// Facts without a site, such as those of a removal, put the program's name in its place.
std::string drawing_of(std::string_view class_word, std::string_view label, const ProgramFacts& f) {
  return draw(class_word, "program", label,
              {{"program", f.program}, {"developer", f.developer}, {"team", f.team}, {"version", f.version},
               {"form", f.form}, {"from", f.from}, {"size", f.size}, {"where", f.where}, {"replaces", f.replaces},
               {"stays", f.stays}},
              f.site.empty() ? f.program : f.site);
}

std::string drawing_of(std::string_view class_word, std::string_view label, const FontPlan& p) {
  return draw(class_word, "font", label,
              {{"font", p.family}, {"style", p.style}, {"version", p.version}, {"maker", p.maker},
               {"licence", p.licence}, {"embedding", p.embedding}, {"from", p.from}, {"size", p.size},
               {"where", p.where}, {"replaces", p.replaces}, {"files", p.files}},
              p.family);
}

Json hold(std::string_view class_word, std::string_view name, std::string_view drawing, std::string_view doc_id) {
  std::string label = label_of(class_word, name);
  return files_for_good::held_answer({std::string(class_word)}, drawing, doc_id,
                                     fmt::format("{} waits for the member's approval; nothing was changed.", label),
                                     is_removal(class_word) ? "remove" : "install", name, "held");
}

}  // namespace

// A megabyte here is a million bytes: 1,000,001 gives "2 MB", 1,500,000,000 gives "1.5 GB" and 0
// gives "0 MB". The limit is tested before rounding up, so 999,500,000 gives "1000 MB".
std::string size_text(std::uint64_t bytes) {
  double x = static_cast<double>(bytes) / 1'000'000.0;
  if (x < 1000) return fmt::format("{} MB", static_cast<std::uint64_t>(std::ceil(x)));
  return fmt::format("{:.1f} GB", x / 1000);
}

// A 64-digit SHA-256 loses its last 24 digits here; a digest shorter than 40 characters is used
// whole.
std::string signoff_doc_id(std::string_view digest) { return fmt::format("0:{}", digest.substr(0, 40)); }

std::string draw_program_signoff(std::string_view class_word, std::string_view label, const ProgramFacts& facts) {
  return drawing_of(class_word, label, facts);
}

Json hold_program_act(std::string_view class_word, const ProgramFacts& facts, std::string_view doc_id) {
  return hold(class_word, facts.program, drawing_of(class_word, label_of(class_word, facts.program), facts), doc_id);
}

// The label is made here, not taken from the caller, so it is the one hold_program_act draws for
// the same class word and name.
bool accept_program_signoff(signoffs::UsedSignoffIds& used, const Json* signoff, std::string_view class_word,
                            const ProgramFacts& facts, std::string_view doc_id) {
  return signoffs::accept_signoff(used, signoff, drawing_of(class_word, label_of(class_word, facts.program), facts),
                                  doc_id);
}

std::string draw_font_signoff(std::string_view class_word, std::string_view label, const FontPlan& plan) {
  return drawing_of(class_word, label, plan);
}

Json hold_font_act(std::string_view class_word, const FontPlan& plan, std::string_view doc_id) {
  return hold(class_word, plan.family, drawing_of(class_word, label_of(class_word, plan.family), plan), doc_id);
}

bool accept_font_signoff(signoffs::UsedSignoffIds& used, const Json* signoff, std::string_view class_word,
                         const FontPlan& plan, std::string_view doc_id) {
  return signoffs::accept_signoff(used, signoff, drawing_of(class_word, label_of(class_word, plan.family), plan),
                                  doc_id);
}

}  // namespace dovrik::computer::programs
