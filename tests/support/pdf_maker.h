#pragma once
// Small PDFs made with the PDF library for tests: labelled pages, nested page trees, forms.
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace dovrik::testing {

// A page whose /Label names it, so that a test can tell the pages of a result apart.
QPDFObjectHandle labelled_page(QPDF& pdf, const std::string& label, bool with_box = true);

// The whole file's bytes.
std::string pdf_bytes(QPDF& pdf);

// Pages labelled as given, each with its own /MediaBox, under one /Pages root.
std::string simple_pdf(const std::vector<std::string>& labels);

// Pages p1, p2, p3: p2 and p3 sit under an inner /Pages node that holds their /MediaBox [0 0 300 400],
// their /Resources and, when `inner_rotate` is not negative, a /Rotate.
std::string nested_pdf(int inner_rotate = -1);

// One page with a form: the checkbox Agree (states Yes, Off; value Off), the radio group Size (widgets with the
// states S and M) and the text field Name, then `more_pages` plain pages; `extra_catalog_entry` is set on the
// catalog (for a /ByteRange, say).
std::string form_pdf(const std::string& extra_catalog_entry = {}, int more_pages = 0);

// A file whose root /Pages node lists itself among its kids.
std::string looping_pdf();

// One page whose content is `depth` arrays each inside the last: a reader tells of every one it cannot take.
std::string nested_arrays_pdf(int depth);

// What the library reads back from bytes.
struct PdfView {
  std::vector<std::string> labels;
  std::vector<std::map<std::string, std::string>> pages;  // /Rotate, /MediaBox, /Parent-is-root ... unparsed
};
PdfView view_pdf(const std::string& bytes);

}  // namespace dovrik::testing
