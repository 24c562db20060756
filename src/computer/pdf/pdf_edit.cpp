/*
 * Changes a PDF in place, or refuses with a sentence that says why. One digest ties the stages
 * together: the file as opened must match what the ledger says was last read, the bytes loaded for
 * editing must match it, and so must the file found under that name just before the replacement.
 * The edits are applied to bytes in memory, and the file is replaced once they have all succeeded.
 * Afterwards the new state goes into the ledger and into the answer's witness.
 */
#include "computer/pdf/pdf_edit.h"

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/try.h"
#include "computer/road/file_bytes.h"
#include "computer/road/ledger.h"
#include "computer/road/member_paths.h"
#include "computer/computer.h"
#include "computer/files/replace_file.h"
#include "computer/pdf/pdf_steps.h"
#include "platform/pdf_objects.h"

namespace dovrik::computer::pdf {
namespace {

// Gives 0 when the facts hold no unsigned "bytes", so a file of unknown size gets the general
// "could not be read" sentence and not the one about size.
std::uint64_t size_of(const base::Json& facts) {
  const base::Json* bytes = base::member(facts, "bytes");
  return bytes != nullptr && bytes->is_number_unsigned() ? bytes->get<std::uint64_t>() : 0;
}

// "Nothing was changed: " with the editor's text; "encrypted" and "loop" get sentences of their own.
std::string pdf_refusal_sentence(std::string_view text, std::string_view name) {
  // The editor's text is matched whole, so a longer text that merely contains one of these words
  // falls through to the last line and is shown as it stands.
  if (text == "encrypted")
    return fmt::format(
        "Nothing was changed: {} is protected by its maker (encrypted), and a change made here would take the "
        "protection off. It is changed where it was made.",
        name);
  if (text == "loop")
    return fmt::format(
        "Nothing was changed: {}'s list of pages leads back into itself, so it is damaged and is not changed here.",
        name);
  return fmt::format("Nothing was changed: {}", text);
}

// The edit run, with every failure worded for the act naming the file as `name`.
std::expected<platform::PdfEdited, road::Refusal> write_pdf_edits(const platform::PdfObjects& objects,
                                                                    std::string_view source,
                                                                    const std::vector<base::Json>& steps,
                                                                    std::string_view name) {
  // The error may come with or without a text. Without one there is no reason to pass on, so a
  // general sentence naming the file stands in; with one, pdf_refusal_sentence words it.
  auto edited = objects.apply_edits(source, steps);
  if (edited) return std::move(*edited);
  if (!edited.error().text)
    return std::unexpected(
        base::Refusal(fmt::format("Nothing was changed: {} could not be written with the change on this PC.", name)));
  return std::unexpected(base::Refusal(pdf_refusal_sentence(*edited.error().text, name)));
}

}  // namespace

std::expected<base::Json, road::Refusal> edit_pdf(Computer& computer, const std::vector<std::string>& folders,
                                                    std::string_view path, const base::Json& arguments) {
  // Asked before any path is resolved, because without an editor no later step could lead to a
  // change.
  if (!computer.platform().pdf_objects)
    return std::unexpected(
        road::Refusal("no_means", "Nothing was changed: changing a PDF is not reached on this computer yet."));
  DOVRIK_TRY(item, road::resolve_member_item(computer, folders, path, true));
  const std::filesystem::path* file = &item->path;
  const std::string name = file->filename().string();
  // Read and replaced beneath its granted folder, through the descriptor of the folder that holds it: a folder on
  // the way that becomes a link meanwhile leads nowhere else.
  auto open = road::open_member_file_held(computer, *item);
  // These two error codes get sentences of their own because the member can act on them; the
  // remaining ones share the general sentence below.
  if (!open && open.error() == std::errc::is_a_directory)
    return std::unexpected(base::Refusal(fmt::format("{} is a folder, not a PDF.", name)));
  if (!open && open.error() == std::errc::operation_not_supported)
    return std::unexpected(base::Refusal(
        fmt::format("Nothing was changed: {} is not a plain file (a pipe or a device), so it is not read.", name)));
  if (!open)
    return std::unexpected(base::Refusal(fmt::format("Nothing was changed: {} could not be read here.", name)));
  // The facts are taken from the descriptor that was just opened, not from the path, so they
  // describe the same file that is read further down.
  base::Json before = road::file_facts(*open->file);
  if (before.is_null()) return std::unexpected(base::Refusal(fmt::format("{} is a folder, not a PDF.", name)));
  auto digest = road::facts_digest(before);
  // Facts without a digest mean that the content cannot be compared with an earlier read, so the
  // edit stops here; the size decides which sentence explains it.
  if (!digest) {
    if (size_of(before) > kLargestEditedPdf)
      return std::unexpected(base::Refusal(fmt::format(
          "Nothing was changed: {} is larger than the 256 MB of a PDF that dovrik changes on a computer.", name)));
    return std::unexpected(base::Refusal(fmt::format("Nothing was changed: {} could not be read here.", name)));
  }

  // The page numbers and field names in the steps come from the last read, so a file with no noted
  // read, or with another digest than the noted one, is refused: "page 3" could be a different
  // page by now.
  std::optional<std::string> seen = road::seen_digest(computer, file->native());
  if (!seen)
    return std::unexpected(road::Refusal(
        "unread",
        fmt::format("Nothing was changed: you have not read {}. Read it first \u2014 the read gives its pages and fields.",
                    name)));
  if (*seen != *digest)
    return std::unexpected(road::Refusal(
        "unread", fmt::format("Nothing was changed: {} has changed since you last read it \u2014 it was edited outside "
                              "dovrik. Read it again, then make the change.",
                              name)));

  // Parsing comes before the file's bytes are loaded, so a malformed step is refused without that
  // work. It may itself read other PDFs whose pages are to be put in.
  DOVRIK_TRY(steps, parse_pdf_edits(computer, folders, arguments));

  // A file whose bytes cannot be searched for a signature is not changed unchecked.
  auto bytes = platform::read_whole(*open->file, kLargestEditedPdf);
  if (!bytes) return std::unexpected(base::Refusal(fmt::format("Nothing was changed: {}", bytes.error().message())));
  const std::string changed_meanwhile = fmt::format(
      "Nothing was changed: {} changed while dovrik was working on it. Read it again, then make the change.", name);
  // Hashing the loaded bytes proves that the signature search and the edit work on the content
  // that was compared with the ledger, even if the file was written to after its facts were taken.
  if (base::sha256_hex(*bytes) != *digest) return std::unexpected(road::Refusal("unread", changed_meanwhile));
  // The raw bytes are searched for the key that a PDF signature uses to state which bytes it
  // covers. The search does not parse the file, so the same text standing anywhere else in it
  // leads to a refusal too.
  if (bytes->find("/ByteRange") != std::string::npos)
    return std::unexpected(road::Refusal(
        "no_means", fmt::format("Nothing was changed: {} carries a digital signature, which any change would break. "
                                "It is changed by whoever signs it.",
                                name)));

  DOVRIK_TRY(edited, write_pdf_edits(*computer.platform().pdf_objects, *bytes, *steps, name));

  // Opens the name anew through the held folder. The descriptor from before would keep showing the
  // old file if another one had been put under that name.
  const auto facts_now = [&] {
    auto again = open->holder->open_file(file->filename());
    return again ? road::file_facts(**again) : base::Json(nullptr);
  };
  // The edits were worked out from bytes loaded earlier, so the comparison is repeated right
  // before the replacement; without it, a change saved in the meantime would be overwritten.
  if (road::facts_digest(facts_now()) != digest) return std::unexpected(road::Refusal("unread", changed_meanwhile));
  if (auto failure =
          files::replace_file_safely(*open->holder, file->filename().string(), edited->bytes, open->file.get()))
    return std::unexpected(base::Refusal(std::move(*failure)));

  // Taken again after the replacement, so that the ledger and the witness describe the file now on
  // disk. Without noting it as seen, the next edit would be refused as changed outside dovrik.
  base::Json after = facts_now();
  road::note_file_seen(computer, file->native(), after);
  std::string said;
  for (const auto& sentence : edited->sentences) said += (said.empty() ? "" : " ") + sentence;
  std::string receipt = fmt::format("Changed {} on their computer, on this {}. {}", name, "PC", said);
  // Trimming removes the space left at the end of the receipt when the editor returned no
  // sentences.
  base::Json answer = road::done_answer(std::string(base::trim_white_space(receipt)),
                                        road::act_record("edited", name, true));
  road::set_witness(answer,
                    base::Json::array({road::change_record(computer.display_path(file->native()), before, after)}));
  return answer;
}

}  // namespace dovrik::computer::pdf
