/*
 * Packs entry specs into ZIP bytes in memory with libzip, reads archives back, and assembles the
 * parts of small Word documents. The document builders return specs rather than bytes, so a caller
 * can add or change entries before make_zip() or write_zip() packs them. make_zip() patches false
 * sizes into the finished bytes, since libzip writes the true ones itself. read_zip() relies on
 * libzip for names and data but scans the raw central directory for the DOS time fields.
 */
#include "support/zip_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zip.h>

namespace dovrik::testing {
namespace {

// Lowest byte first: 50 4b 01 02 gives 0x02014b50. The uint8_t casts stop a negative char from
// filling the higher bits with ones, and the top byte is widened so its shift stays out of an
// int's sign bit. The caller keeps at + 3 inside the string.
std::uint32_t u32(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::uint16_t u16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes `size` as the stated uncompressed size of `name` in its central record and its local header.
void state_size(std::string& bytes, const std::string& name, std::uint32_t size) {
  // A central record has a 46-byte fixed part: uncompressed size at 24, name length at 28, local
  // header offset at 42. The bound also keeps compare()'s start in range, as it throws past the
  // end. The whole name must match, so "a" doesn't hit "ab". The local header holds the size at
  // 22.
  for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
    if (u32(bytes, at) != 0x02014b50) continue;
    std::uint16_t length = u16(bytes, at + 28);
    if (bytes.compare(at + 46, length, name) != 0) continue;
    put32(bytes, at + 24, size);
    put32(bytes, u32(bytes, at + 42) + 22, size);
    return;
  }
  throw std::runtime_error("no entry " + name);
}

}  // namespace

std::string make_zip(const std::vector<ZipEntrySpec>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open_from_source");
  // zip_close() drops the archive's hold on the source; this extra reference keeps the buffer
  // readable afterwards, until zip_source_free() below.
  zip_source_keep(buffer);
  for (const auto& entry : entries) {
    zip_int64_t index;
    if (entry.name.ends_with('/') && entry.data.empty()) {
      index = zip_dir_add(za, entry.name.substr(0, entry.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The last 0 leaves the memory with the caller; libzip reads it at zip_close(), so `entries`
      // has to outlive that call.
      zip_source_t* data = zip_source_buffer(za, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(za, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
      // A stated size is written over a stored entry, whose data is read as it lies.
      if (index >= 0 && entry.stated_size) zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(za));
    // Unix systems keep the file mode in the upper 16 bits of the external attributes: 0120777 is
    // a symbolic link with mode 0777, giving 0xA1FF0000. The entry's data then serves as the
    // link's target.
    if (entry.link) zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, 0120777u << 16);
    if (entry.password) zip_file_set_encryption(za, index, ZIP_EM_AES_256, entry.password->c_str());
  }
  if (zip_close(za) != 0) throw std::runtime_error(std::string("zip close: ") + zip_strerror(za));
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  for (const auto& entry : entries)
    if (entry.stated_size) state_size(bytes, entry.name, *entry.stated_size);
  return bytes;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string bytes = make_zip(entries);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// zip_stat_t gives the time already converted to a time_t, so the stored DOS words come from the
// raw record: time at 12, date at 14. An entry that libzip can't open, such as an encrypted one
// with no password set, is still listed, with empty data.
std::vector<ZipListing> read_zip(const std::filesystem::path& path) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) throw std::runtime_error("cannot open " + path.string());
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<ZipListing> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    ZipListing item;
    item.name = st.name;
    item.size = st.size;
    item.method = st.comp_method;
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
      if (u32(bytes, at) != 0x02014b50 || bytes.compare(at + 46, u16(bytes, at + 28), item.name) != 0) continue;
      item.dos_time = u16(bytes, at + 12);
      item.dos_date = u16(bytes, at + 14);
      break;
    }
    zip_file_t* file = zip_fopen_index(za, i, 0);
    if (file) {
      item.data.resize(st.size);
      zip_fread(file, item.data.data(), st.size);
      zip_fclose(file);
    }
    out.push_back(std::move(item));
  }
  // Closes without writing anything back. The names were copied before this, because st.name
  // points into the archive.
  zip_discard(za);
  return out;
}

namespace {

constexpr std::string_view kWordNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")";

// `body` goes in as it stands, so it must be well-formed XML already. The Override gives the main
// document its own type, where the Default for "xml" would otherwise apply.
std::vector<ZipEntrySpec> word_parts(const std::string& body) {
  return {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
       R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
       R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/>)"
       R"(<Override PartName="/word/document.xml" )"
       R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
       R"(Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml", R"(<?xml version="1.0" encoding="UTF-8"?><w:document )" + std::string(kWordNamespaces) +
                                "><w:body>" + body + "</w:body></w:document>"},
  };
}

// A paragraph of one picture, 5 by 2.5 cm, held in the document (`r:embed`) or linked (`r:link`).
std::string picture_paragraph(const std::string& relation, bool linked, int id) {
  const std::string n = std::to_string(id);
  // Sizes are in EMU, 360000 to the centimetre: 1800000 is 5 cm and 900000 is 2.5 cm. They are
  // stated twice, so change both together.
  return R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="1800000" cy="900000"/><wp:docPr id=")" + n +
         R"(" name="p"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
         R"(<pic:pic><pic:nvPicPr><pic:cNvPr id=")" + n + R"(" name="p"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>)"
         R"(<a:blip r:)" + (linked ? "link" : "embed") + R"(=")" + relation +
         R"("/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>)"
         R"(<a:ext cx="1800000" cy="900000"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr>)"
         R"(</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
}

}  // namespace

std::vector<ZipEntrySpec> word_document(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const auto& text : paragraphs) body += "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  return word_parts(body);
}

std::vector<ZipEntrySpec> word_document_linking(const std::string& inside_png,
                                                const std::vector<std::string>& targets) {
  const std::string image = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
  std::string relations = R"(<Relationship Id="inside" Type=")" + image + R"(" Target="media/inside.png"/>)";
  std::string body = picture_paragraph("inside", false, 1);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Target i gets relationship "link" + i and drawing id i + 2, as the held picture has id 1:
    // two targets give link0 with 2 and link1 with 3. The relationship id ties a picture to its
    // target.
    const std::string id = "link" + std::to_string(i);
    relations += R"(<Relationship Id=")" + id + R"(" Type=")" + image + R"(" Target=")" + targets[i] +
                 R"(" TargetMode="External"/>)";
    body += picture_paragraph(id, true, static_cast<int>(i) + 2);
  }
  auto entries = word_parts(body);
  entries.push_back({"word/_rels/document.xml.rels",
                     R"(<?xml version="1.0" encoding="UTF-8"?><Relationships )"
                     R"(xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
                         relations + "</Relationships>"});
  // Relationship targets are relative to the folder of word/document.xml, so "media/inside.png"
  // means this entry.
  entries.push_back({"word/media/inside.png", inside_png});
  return entries;
}

}  // namespace dovrik::testing
