/*
 * Decides whether a classified press may go ahead or must be answered as held. The classes are
 * narrowed to those that need asking, a document describing the press is drawn, and a sign-off is
 * checked against that drawing and an id. Without an accepted one, the same drawing and id go back
 * in the held answer.
 */
#include "computer/files_for_good/press_gate.h"

#include <fmt/format.h>

#include "base/digest.h"

namespace dovrik::computer::files_for_good {

using base::Json;

std::string press_doc_id(std::int64_t window, std::string_view title, std::string_view label) {
  // The most negative handle has no positive of its own type.
  std::uint64_t magnitude = window < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(window)
                                       : static_cast<std::uint64_t>(window);
  std::string text = fmt::format("{}\n{}", title, label);
  return fmt::format("{}:{}", magnitude, base::sha256_hex(text).substr(0, 32));
}

std::optional<Json> gate_press(signoffs::UsedSignoffIds& used, const Json& arguments, const Json* signoff,
                               std::string_view app, std::int64_t window, std::string_view title,
                               std::string_view label, const Classes& classes) {
  Classes pending = unapproved_classes(classes, arguments);
  if (pending.empty()) return std::nullopt;
  Json document = Json::object();
  // The pending classes are part of what is drawn, so the drawing reflects the member's current
  // choice of classes.
  document["class"] = pending;
  Json press = Json::object();
  press["kind"] = "control";
  press["label"] = label;
  document["press"] = std::move(press);
  document["site"] = app;
  document["window"] = title;
  std::string drawing = signoffs::draw_document(document);
  std::string doc = press_doc_id(window, title, label);
  // Checked only once something is pending, so a press that needs no approval leaves the sign-off
  // and `used` untouched.
  if (signoffs::accept_signoff(used, signoff, drawing, doc)) return std::nullopt;
  std::string receipt =
      fmt::format("Pressing “{}” in {} waits for the member's approval; nothing was pressed.", label, app);
  return held_answer(pending, drawing, doc, receipt, "press", app);
}

}  // namespace dovrik::computer::files_for_good
