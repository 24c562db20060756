// Build step: fills the site address and the wordmark font into the start page, writes the page
// as it will be served (for the page tests) and a source file holding it Brotli-compressed.
// Usage: embed_start_page <index.html> <font.woff> <site address> <out.html> <out.cpp>
#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/encoding.h"

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  auto temporary = path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

// Each marker must stand exactly once, so a renamed marker fails the build instead of shipping it.
bool fill_once(std::string& page, const std::string& marker, const std::string& value) {
  auto at = page.find(marker);
  if (at == std::string::npos || page.find(marker, at + 1) != std::string::npos) return false;
  page.replace(at, marker.size(), value);
  return true;
}

// A JSON string is a JavaScript string literal; "<" is escaped too so that no "</script>" can close
// the script element it stands in.
std::string script_string(const std::string& text) {
  std::string quoted = nlohmann::json(text).dump();
  std::string out;
  for (char c : quoted) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return out;
}

std::optional<std::string> brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

std::string source_file(const std::string& stored) {
  std::ostringstream cpp;
  cpp << "// Made by the build from src/context/bootstrap/index.html; do not edit.\n"
      << "#include \"context/start_assets.h\"\n\n"
      << "namespace dovrik::context {\nnamespace {\nconstexpr unsigned char kStored[] = {";
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i % 16 == 0) cpp << "\n ";
    cpp << ' ' << static_cast<unsigned>(static_cast<unsigned char>(stored[i])) << ',';
  }
  cpp << "\n};\n}  // namespace\n\n"
      << "std::string_view stored_start_page() {\n"
      << "  return {reinterpret_cast<const char*>(kStored), sizeof kStored};\n}\n\n"
      << "}  // namespace dovrik::context\n";
  return cpp.str();
}

int fail(const std::string& why) {
  std::fprintf(stderr, "embed_start_page: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return fail("usage: embed_start_page <index.html> <font.woff> <site> <out.html> <out.cpp>");
  auto page = read_whole(argv[1]);
  if (!page) return fail(std::string("cannot read ") + argv[1]);
  auto font = read_whole(argv[2]);
  if (!font) return fail(std::string("cannot read ") + argv[2]);
  if (!fill_once(*page, "\"@SITE_ADDRESS@\"", script_string(argv[3])))
    return fail("the page must hold the site address marker exactly once");
  if (!fill_once(*page, "@WORDMARK_WOFF@", dovrik::base::base64_encode(*font)))
    return fail("the page must hold the font marker exactly once");
  auto stored = brotli(*page);
  if (!stored) return fail("Brotli compression failed");
  if (!write_whole(argv[4], *page)) return fail(std::string("cannot write ") + argv[4]);
  if (!write_whole(argv[5], source_file(*stored)))
    return fail(std::string("cannot write ") + argv[5]);
  return 0;
}
