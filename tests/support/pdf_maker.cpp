/*
 * Builds small PDFs in memory with qpdf and reads PDFs back into plain strings for comparison. The
 * makers start from an empty document, add pages from labelled_page() and serialize through
 * pdf_bytes(); the nested tree is wired by hand, and the looping one is patched after writing.
 * view_pdf() goes the other way and finds pages again by the /Label that labelled_page() set.
 */
#include "support/pdf_maker.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace dovrik::testing {
namespace {

QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(text); }

}  // namespace

QPDFObjectHandle labelled_page(QPDF& pdf, const std::string& label, bool with_box) {
  QPDFObjectHandle page = parse("<< /Type /Page >>");
  // /MediaBox can be inherited, so a page made without one takes it from a /Pages node above it.
  if (with_box) page.replaceKey("/MediaBox", parse("[0 0 612 792]"));
  page.replaceKey("/Label", QPDFObjectHandle::newString(label));
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf 72 720 Td (" + label + ") Tj ET"));
  // The page belongs to `pdf` now but is not in its page tree yet; the caller adds it or links it
  // by hand.
  return pdf.makeIndirectObject(page);
}

std::string pdf_bytes(QPDF& pdf) {
  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  // A fixed /ID in place of a generated one, so that the file's bytes do not differ from run to
  // run on its account.
  writer.setStaticID(true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

std::string simple_pdf(const std::vector<std::string>& labels) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  for (const auto& label : labels) pages.addPage(labelled_page(pdf, label), false);
  return pdf_bytes(pdf);
}

std::string nested_arrays_pdf(int depth) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle page = labelled_page(pdf, "arrays");
  const auto count = static_cast<std::size_t>(depth);
  // A depth of 3 gives "[[[]]]". The depth must not be negative: the cast would turn it into a
  // huge count.
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, std::string(count, '[') + std::string(count, ']')));
  QPDFPageDocumentHelper(pdf).addPage(page, false);
  return pdf_bytes(pdf);
}

std::string nested_pdf(int inner_rotate) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  // Parent and kids point at each other, so the node must be an indirect object that both sides
  // can refer to.
  QPDFObjectHandle inner = pdf.makeIndirectObject(parse("<< /Type /Pages /Count 2 >>"));
  inner.replaceKey("/MediaBox", parse("[0 0 300 400]"));
  inner.replaceKey("/Resources", parse("<< /ProcSet [/PDF /Text] >>"));
  // 0 is written as an explicit /Rotate 0, which differs from no entry at all.
  if (inner_rotate >= 0) inner.replaceKey("/Rotate", QPDFObjectHandle::newInteger(inner_rotate));
  QPDFObjectHandle p1 = labelled_page(pdf, "p1"), p2 = labelled_page(pdf, "p2", false),
                   p3 = labelled_page(pdf, "p3", false);
  p1.replaceKey("/Parent", root);
  p2.replaceKey("/Parent", inner);
  p3.replaceKey("/Parent", inner);
  inner.replaceKey("/Parent", root);
  inner.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{p2, p3}));
  root.replaceKey("/Kids", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{p1, inner}));
  // /Count is the number of pages below a node, not of its kids: the root has two kids, p1 and the
  // inner node, but 1 + 2 = 3 pages.
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(3));
  return pdf_bytes(pdf);
}

std::string form_pdf(const std::string& extra_catalog_entry, int more_pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  QPDFObjectHandle page = labelled_page(pdf, "form");
  pages.addPage(page, false);
  // The form page is the first, so numbering starts at 2: `more_pages` of 2 adds p2 and p3.
  for (int i = 0; i < more_pages; ++i) pages.addPage(labelled_page(pdf, "p" + std::to_string(i + 2)), false);
  // Builds an appearance dictionary whose /N entry has one stream per state. The key names are
  // what tell a reader which on-state the button has, so the streams can be empty.
  auto states = [&](const std::string& on) {
    QPDFObjectHandle normal = QPDFObjectHandle::newDictionary();
    normal.replaceKey("/" + on, pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "")));
    normal.replaceKey("/Off", pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf, "")));
    QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
    ap.replaceKey("/N", normal);
    return ap;
  };
  QPDFObjectHandle agree = pdf.makeIndirectObject(
      parse("<< /Type /Annot /Subtype /Widget /FT /Btn /T (Agree) /V /Off /AS /Off /Rect [10 10 20 20] >>"));
  agree.replaceKey("/AP", states("Yes"));
  // The field itself holds the type, the name and the radio flag, 32768 being 1 << 15; its widgets
  // get these through /Parent. It has no /V, so neither state is chosen.
  QPDFObjectHandle size = pdf.makeIndirectObject(parse("<< /FT /Btn /Ff 32768 /T (Size) >>"));
  std::vector<QPDFObjectHandle> widgets;
  for (const char* state : {"S", "M"}) {
    QPDFObjectHandle widget =
        pdf.makeIndirectObject(parse("<< /Type /Annot /Subtype /Widget /AS /Off /Rect [30 10 40 20] >>"));
    widget.replaceKey("/AP", states(state));
    widget.replaceKey("/Parent", size);
    widgets.push_back(widget);
  }
  size.replaceKey("/Kids", QPDFObjectHandle::newArray(widgets));
  QPDFObjectHandle name = pdf.makeIndirectObject(
      parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /V (Kim) /Rect [50 10 90 20] >>"));
  page.replaceKey("/Annots", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{agree, widgets[0], widgets[1], name}));
  QPDFObjectHandle acroform = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  // Agree and Name are field and widget in one object, so they stand both here and in the page's
  // /Annots. For Size the parent field is listed here and its two widgets there.
  acroform.replaceKey("/Fields", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{agree, size, name}));
  pdf.getRoot().replaceKey("/AcroForm", acroform);
  // The text must parse as one PDF object; it becomes the value of /Extra.
  if (!extra_catalog_entry.empty()) pdf.getRoot().replaceKey("/Extra", parse(extra_catalog_entry));
  return pdf_bytes(pdf);
}

std::string looping_pdf() {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper(pdf).addPage(labelled_page(pdf, "p1"), false);
  std::string bytes = pdf_bytes(pdf);
  // The catalog's page tree is object 2 in a file the library writes anew; its kids gain a way back to it.
  // The cross-reference offsets go wrong by the added bytes, which a reader recovers from.
  std::size_t kids = bytes.find("/Kids [");
  // "/Kids [" is 7 characters, so the reference lands right after the bracket: "/Kids [ 3 0 R ]"
  // becomes "/Kids [2 0 R  3 0 R ]". Without a match the file comes back unlooped.
  if (kids != std::string::npos) bytes.insert(kids + 7, "2 0 R ");
  return bytes;
}

PdfView view_pdf(const std::string& bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // qpdf reads from the caller's buffer, which must outlive `pdf`; the view holds strings of its
  // own. Bytes it cannot read at all make it throw, and nothing here catches that.
  pdf.processMemoryFile("view.pdf", bytes.data(), bytes.size());
  PdfView view;
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  for (QPDFObjectHandle page : pdf.getAllPages()) {
    // A page without a string /Label still gets an entry, so labels and pages keep the same
    // indexes.
    view.labels.push_back(page.getKey("/Label").isString() ? page.getKey("/Label").getStringValue() : "?");
    std::map<std::string, std::string> keys;
    for (const std::string& key : page.getKeys())
      if (key != "/Parent" && key != "/Contents") keys[key] = page.getKey(key).unparse();
    // PDF names begin with a slash, so this key cannot clash with one from the page. In
    // nested_pdf() p1 gives "yes", p2 and p3 "no".
    keys["parent is root"] = page.getKey("/Parent").getObjGen() == root.getObjGen() ? "yes" : "no";
    view.pages.push_back(std::move(keys));
  }
  return view;
}

}  // namespace dovrik::testing
