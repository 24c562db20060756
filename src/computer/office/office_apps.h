#pragma once
// The fixed table of which document kinds belong to which office app.
#include <array>
#include <string_view>

namespace dovrik::platform {
class OfficeApps;
}

namespace dovrik::computer::office {

struct OfficeApp {
  std::string_view app;   // display name; also how the app is found running
  std::string_view noun;  // one of its documents
  std::array<std::string_view, 1> kinds;
  std::array<std::string_view, 1> imports;  // an empty text: none
  std::string_view pdf_script;
  bool iwork = false;
};

// In search order. LibreOffice's rows come last, so a kind's first row stays the one named for it wherever no app
// here says otherwise.
inline constexpr std::array<OfficeApp, 9> OFFICE_APPS = {{
    {"Microsoft Word", "document", {"docx"}, {""}, "save as document i file name dest file format format PDF", false},
    {"Microsoft Excel", "workbook", {"xlsx"}, {""}, "save workbook as workbook i filename dest file format PDF file format",
     false},
    {"Microsoft PowerPoint", "presentation", {"pptx"}, {""}, "save presentation i in (POSIX file dest) as save as PDF",
     false},
    {"Pages", "document", {"pages"}, {"docx"}, "export document i to (POSIX file dest) as PDF", true},
    {"Numbers", "document", {"numbers"}, {"xlsx"}, "export document i to (POSIX file dest) as PDF", true},
    {"Keynote", "document", {"key"}, {"pptx"}, "export document i to (POSIX file dest) as PDF", true},
    {"LibreOffice Writer", "document", {"docx"}, {""}, "", false},
    {"LibreOffice Calc", "spreadsheet", {"xlsx"}, {""}, "", false},
    {"LibreOffice Impress", "presentation", {"pptx"}, {""}, "", false},
}};

// The row that owns the lower-case extension in its kinds; exact, so "DOCX" has none.
const OfficeApp* office_app_for_extension(std::string_view kind);
// The row of the kind whose app this computer's office automation drives, else the kind's first row.
const OfficeApp* office_app_here(const platform::OfficeApps* automation, std::string_view kind);
// Some row owns or imports the extension.
bool is_office_extension(std::string_view kind);

}  // namespace dovrik::computer::office
