/*
 * Runs a list of edit steps on a PDF held in memory and gives back the new bytes with one sentence
 * per step. apply_pdf_edits loads the file, copies inherited attributes onto the pages, and then
 * lets each step change a shared Run. Page steps rearrange only the list `order`; the page tree is
 * rewritten from it once, after the last step, and then the document is saved. Page numbers in
 * steps mean the file as it was read, whatever earlier steps moved or removed. The first step that
 * fails ends the run without any output.
 */
#include "platform/host/pdf_module/pdf_pages.h"
#include "base/try.h"

#include <algorithm>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <qpdf/QPDFWriter.hh>

namespace dovrik::platform::host::pdf {
namespace {

using Pages = std::vector<QPDFObjectHandle>;

// A missing member, a negative number, a fraction or a text gives the fallback.
std::uint64_t number_or(const Json& step, std::string_view key, std::uint64_t fallback) {
  const Json* value = base::member(step, key);
  if (value == nullptr) return fallback;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
  return fallback;
}

// Keeps order and duplicates, and passes over items that are not whole numbers of zero or more:
// [3, -1, "x", 3] gives 3, 3.
std::vector<std::uint64_t> numbers_of(const Json* value) {
  std::vector<std::uint64_t> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& item : *value) {
    if (item.is_number_unsigned())
      out.push_back(item.get<std::uint64_t>());
    else if (item.is_number_integer() && item.get<std::int64_t>() >= 0)
      out.push_back(item.get<std::uint64_t>());
  }
  return out;
}

std::string text_or(const Json& step, std::string_view key, std::string fallback) {
  return base::text_member(step, key).value_or(std::move(fallback));
}

// Two handles are the same page if they have the same object number and generation; the contents
// are not compared.
bool same(const QPDFObjectHandle& a, const QPDFObjectHandle& b) { return a.getObjGen() == b.getObjGen(); }

void take_out(Pages& order, const QPDFObjectHandle& page) {
  std::erase_if(order, [&](const QPDFObjectHandle& p) { return same(p, page); });
}

// The state that the steps share. `table` holds the pages as read and stays unchanged, so that
// numbers keep their meaning; `order` is the document as it now stands; `removed` holds numbers of
// `table`. Pages put in from another PDF are only in `order`, so no step can name them by number.
struct Run {
  QPDF& pdf;
  Pages table;
  Pages order;
  std::vector<std::uint64_t> removed;
  std::vector<std::string> sentences;
};

using Step = std::expected<void, StepFailure>;

StepFailure refused(std::string text) { return StepFailure{std::move(text)}; }

std::expected<QPDFObjectHandle, StepFailure> look_up(const Run& run, std::uint64_t number) {
  return page_of_number(run.table, number, run.removed);
}

// Adds the turn to each page's own /Rotate, which pdf_page_boxes has already filled in where it
// was inherited. A missing "by" turns by 0.
Step rotate(Run& run, const Json& step) {
  auto pages = numbers_of(base::member(step, "pages"));
  std::int64_t by = 0;
  // An unsigned number is reduced before the cast, since it may be too large for a signed one.
  if (const Json* given = base::member(step, "by"); given != nullptr && given->is_number_integer())
    by = given->is_number_unsigned() ? static_cast<std::int64_t>(given->get<std::uint64_t>() % 360)
                                     : given->get<std::int64_t>();
  for (auto number : pages) {
    DOVRIK_TRY(page, look_up(run, number));
    if (!page->isDictionary()) return std::unexpected(StepFailure{});
    QPDFObjectHandle own = page->getKey("/Rotate");
    std::int64_t current = own.isInteger() ? own.getIntValue() : 0;
    // Both parts are reduced first so that the sum cannot overflow. The result is kept within 0 to
    // 359: a page at 0 turned by -90 gives -90, then 270.
    std::int64_t turned = (current % 360 + by % 360) % 360;
    if (turned < 0) turned += 360;
    page->replaceKey("/Rotate", QPDFObjectHandle::newInteger(turned));
  }
  const Json* given = base::member(step, "by");
  run.sentences.push_back(fmt::format("Turned {} {}\u00B0 clockwise.", page_list_text(pages),
                                      given != nullptr && given->is_number_integer() ? given->dump() : "0"));
  return {};
}

Step remove(Run& run, const Json& step) {
  auto pages = numbers_of(base::member(step, "pages"));
  for (auto number : pages) {
    DOVRIK_TRY(page, look_up(run, number));
    // Checked for each page before it is taken out, so the order never becomes empty: removing
    // pages 1 and 2 of a two-page file is refused at page 2.
    if (run.order.size() == 1)
      return std::unexpected(refused(fmt::format("A PDF keeps at least one page: page {} is its last.", number)));
    take_out(run.order, *page);
    run.removed.push_back(number);
  }
  run.sentences.push_back(fmt::format("Removed {}.", page_list_text(pages)));
  return {};
}

// Without a "page" the number is 0, which look_up refuses. A place of 0 counts as 1, and one
// beyond the end as the last.
Step move(Run& run, const Json& step) {
  std::uint64_t number = number_or(step, "page", 0);
  DOVRIK_TRY(page, look_up(run, number));
  std::uint64_t place = std::max<std::uint64_t>(number_or(step, "to", 1), 1);
  place = std::min<std::uint64_t>(place, run.order.size());
  // The page is taken out first, so `place` is where it ends up. With five pages and "to" 9, the
  // place is 5; four pages remain, and the page goes in at index 4, the end.
  take_out(run.order, *page);
  std::size_t at = std::min<std::size_t>(place - 1, run.order.size());
  run.order.insert(run.order.begin() + static_cast<std::ptrdiff_t>(at), *page);
  run.sentences.push_back(fmt::format("Moved page {} to place {}.", number, place));
  return {};
}

Step insert(Run& run, const Json& step) {
  // The other PDF comes as its bytes, read where its path was checked.
  const Json* bytes = base::member(step, "pdf");
  std::string name = text_or(step, "name", "the other PDF");
  if (bytes == nullptr || !bytes->is_binary())
    return std::unexpected(refused(fmt::format("{} could not be opened as a PDF.", name)));
  const auto& data = bytes->get_binary();
  auto other = std::make_unique<QPDF>();
  Pages foreign;
  try {
    other->setSuppressWarnings(true);
    other->processMemoryFile(name.c_str(), reinterpret_cast<const char*>(data.data()), data.size());
  } catch (const std::exception&) {
    return std::unexpected(refused(fmt::format("{} could not be opened as a PDF.", name)));
  }
  if (other->isEncrypted()) return std::unexpected(refused(fmt::format("{} is locked with a password.", name)));
  // Tested before the calls below that list the pages and follow the tree.
  if (page_tree_loops(*other)) return std::unexpected(refused(fmt::format("{} could not be opened as a PDF.", name)));
  try {
    // Its data is copied as the pages are taken, so nothing of it is needed after this step.
    other->setImmediateCopyFrom(true);
    // The pages will lose their /Parent, so what they inherit through it must be copied onto them
    // first.
    pdf_page_boxes(*other);
    foreign = other->getAllPages();
  } catch (const std::exception&) {
    return std::unexpected(refused(fmt::format("{} could not be opened as a PDF.", name)));
  }

  std::vector<std::uint64_t> numbers = numbers_of(base::member(step, "pages"));
  // No usable page numbers means the whole of the other PDF, in its order.
  if (numbers.empty())
    for (std::uint64_t n = 1; n <= foreign.size(); ++n) numbers.push_back(n);
  // All numbers are checked before the first copy; this keeps foreign[number - 1] in range, with 0
  // refused too.
  for (auto number : numbers)
    if (number < 1 || number > foreign.size())
      return std::unexpected(refused(fmt::format("{} has no page {}: it has {}.", name, number, foreign.size())));

  std::uint64_t after = number_or(step, "after", 0);
  std::size_t index = 0;
  // "after" names a page of the file as read, but the index is where that page stands now: with
  // the order 3, 1, 2 and "after" 1, the new pages go between 1 and 2. Without it, or with 0, they
  // go to the front.
  if (after != 0) {
    DOVRIK_TRY(page, look_up(run, after));
    auto at = std::find_if(run.order.begin(), run.order.end(), [&](const auto& p) { return same(p, *page); });
    index = at == run.order.end() ? run.order.size() : static_cast<std::size_t>(at - run.order.begin()) + 1;
  }

  // The page tree of the other file stays behind: only the pages and what they use come over.
  for (auto& page : foreign)
    if (page.isDictionary()) page.removeKey("/Parent");
  // Holds the objects already in the order, since a page object may stand in the page tree only
  // once.
  std::set<QPDFObjGen> placed;
  for (const auto& p : run.order) placed.insert(p.getObjGen());
  for (auto number : numbers) {
    QPDFObjectHandle page = run.pdf.copyForeignObject(foreign[number - 1]);
    // A page listed twice comes in as two pages.
    if (!placed.insert(page.getObjGen()).second) {
      // Copying the same foreign page again gives the object made the first time. The shallow copy
      // gets a number of its own, so it can be turned by itself, while the contents it refers to
      // are shared.
      page = run.pdf.makeIndirectObject(page.shallowCopy());
      placed.insert(page.getObjGen());
    }
    run.order.insert(run.order.begin() + static_cast<std::ptrdiff_t>(index++), page);
  }
  run.sentences.push_back(fmt::format("Put in {} page{} of {}{}.", numbers.size(), numbers.size() == 1 ? "" : "s",
                                      name, after == 0 ? std::string(" at the front") : fmt::format(" after page {}", after)));
  return {};
}

Step field(Run& run, const Json& step) {
  std::string sentence;
  if (auto failed = set_pdf_field(run.pdf, text_or(step, "name", ""), text_or(step, "value", ""),
                                  text_or(step, "old", ""), sentence))
    return std::unexpected(std::move(*failed));
  run.sentences.push_back(std::move(sentence));
  return {};
}

// Makes the tree flat: every page in the order becomes a direct kid of the root node, and the
// nodes between are left out. This loses nothing the pages inherited only because pdf_page_boxes
// ran before the steps.
Step rebuild_page_tree(Run& run) {
  QPDFObjectHandle root = run.pdf.getRoot();
  if (!root.isDictionary()) return std::unexpected(StepFailure{});
  QPDFObjectHandle tree = root.getKey("/Pages");
  // The root node must be indirect, because each page's /Parent refers to it.
  if (!tree.isIndirect() || !tree.isDictionary()) return std::unexpected(StepFailure{});
  for (auto& page : run.order)
    if (page.isDictionary()) page.replaceKey("/Parent", tree);
  tree.replaceKey("/Kids", QPDFObjectHandle::newArray(run.order));
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(run.order.size())));
  // qpdf keeps its own list of pages, which has to be renewed after /Kids is changed directly.
  run.pdf.updateAllPagesCache();
  return {};
}

// The writer follows references from the trailer, so objects that nothing refers to any more are
// not written.
std::expected<std::string, StepFailure> save(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // Streams go out as they came in: nothing is decoded or compressed again.
  writer.setCompressStreams(false);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

}  // namespace

void load_pdf(QPDF& pdf, std::string_view description, std::string_view bytes) {
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile(std::string(description).c_str(), bytes.data(), bytes.size());
}

// Follows /Kids with a stack rather than by recursion, so a deep tree cannot exhaust the call
// stack. The set covers the whole walk: a node with /Kids that is reached from two branches counts
// as a loop too. A page listed twice does not, as it has no /Kids.
bool page_tree_loops(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  if (!root.isDictionary()) return false;
  std::vector<QPDFObjectHandle> stack{root.getKey("/Pages")};
  std::set<QPDFObjGen> nodes;
  while (!stack.empty()) {
    QPDFObjectHandle node = stack.back();
    stack.pop_back();
    if (!node.isDictionary()) continue;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    if (node.isIndirect() && !nodes.insert(node.getObjGen()).second) return true;
    for (int i = 0; i < kids.getArrayNItems(); ++i) stack.push_back(kids.getArrayItem(i));
  }
  return false;
}

// `number` counts from 1. With five pages and page 2 removed, 3 still gives the third page as
// read, and 2 is refused.
std::expected<QPDFObjectHandle, StepFailure> page_of_number(const Pages& table, std::uint64_t number,
                                                            const std::vector<std::uint64_t>& removed) {
  if (number >= 1 && number <= table.size()) {
    if (std::find(removed.begin(), removed.end(), number) != removed.end())
      return std::unexpected(refused(fmt::format("Page {} is removed by an earlier step.", number)));
    return table[number - 1];
  }
  return std::unexpected(refused(
      fmt::format("There is no page {}: the PDF has {} page{}.", number, table.size(), table.size() == 1 ? "" : "s")));
}

std::string page_list_text(const std::vector<std::uint64_t>& numbers) {
  if (numbers.size() == 1) return fmt::format("page {}", numbers.front());
  return fmt::format("pages {}", fmt::join(numbers, ", "));
}

void pdf_page_boxes(QPDF& pdf) {
  // The four attributes that PDF lets a page inherit from the nodes above it.
  static constexpr const char* kKeys[] = {"/MediaBox", "/CropBox", "/Resources", "/Rotate"};
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    if (!page.isDictionary()) continue;
    std::vector<std::pair<const char*, QPDFObjectHandle>> found;
    for (const char* key : kKeys) {
      if (page.hasKey(key)) continue;
      // A /Parent chain that comes back to a node already seen ends the walk.
      std::set<QPDFObjGen> seen;
      QPDFObjectHandle up = page.getKey("/Parent");
      // The nearest node that has the key wins, and the walk stops there.
      while (up.isIndirect() && up.isDictionary() && seen.insert(up.getObjGen()).second) {
        if (up.hasKey(key)) {
          QPDFObjectHandle value = up.getKey(key);
          // A direct value is copied so that pages do not share one object; an indirect one is
          // passed on as the reference it is.
          found.emplace_back(key, value.isIndirect() ? value : value.shallowCopy());
          break;
        }
        up = up.getKey("/Parent");
      }
    }
    for (auto& [key, value] : found) page.replaceKey(key, value);
  }
}

std::expected<PdfEdited, StepFailure> apply_pdf_edits(std::string_view source, const std::vector<Json>& steps) {
  try {
    QPDF pdf;
    // A file that does not load is a failure without text, unlike the two refusals below.
    try {
      load_pdf(pdf, "edited.pdf", source);
    } catch (const std::exception&) {
      return std::unexpected(StepFailure{});
    }
    if (pdf.isEncrypted()) return std::unexpected(refused("encrypted"));
    if (page_tree_loops(pdf)) return std::unexpected(refused("loop"));
    pdf_page_boxes(pdf);
    Run run{pdf, pdf.getAllPages(), {}, {}, {}};
    // Both lists start equal; from here on only `order` changes.
    run.order = run.table;
    for (const Json& step : steps) {
      const Json* op = base::member(step, "op");
      std::string name = op != nullptr && op->is_string() ? op->get<std::string>() : std::string();
      Step done = name == "rotate"   ? rotate(run, step)
                  : name == "remove" ? remove(run, step)
                  : name == "move"   ? move(run, step)
                  : name == "insert" ? insert(run, step)
                  : name == "field"  ? field(run, step)
                                     : std::unexpected(refused("unknown step"));
      if (!done) return std::unexpected(std::move(done.error()));
    }
    DOVRIK_TRY_DO(rebuild_page_tree(run));
    DOVRIK_TRY(bytes, save(pdf));
    return PdfEdited{std::move(run.sentences), std::move(*bytes)};
  } catch (const std::exception&) {
    // The library reports broken objects by throwing, also during steps and while writing; the run
    // then fails without text.
    return std::unexpected(StepFailure{});
  }
}

}  // namespace dovrik::platform::host::pdf
