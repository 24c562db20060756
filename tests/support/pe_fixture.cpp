/*
 * Writes a minimal x64 PE image byte by byte and runs command-line tools that make a certificate
 * and sign such a file. Both tool steps go through run_tool() and share cert.pem and key.pem in
 * one folder, so the certificate must be made before signing.
 */
#include "support/pe_fixture.h"

#include <cstdint>

#include "platform/host/programs.h"

namespace dovrik::testing {
namespace {

// Stores the low `width` bytes of the value, lowest first as PE wants: 0x8664 with width 2 becomes
// 64 86. The string must already reach past `at + width`.
void put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string make_pe_program() {
  // 0x200 bytes of headers and 0x200 of section data; fields not set below stay zero.
  std::string image(0x400, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  put(image, 0x3C, 0x40, 4);  // where the PE header lies
  std::size_t pe = 0x40;
  image.replace(pe, 4, std::string("PE\0\0", 4));
  put(image, pe + 4, 0x8664, 2);   // x64
  put(image, pe + 6, 1, 2);        // one section
  // 112 bytes of fixed PE32+ fields and 16 directories of 8 bytes. The section header must follow
  // directly, hence `opt + 240`.
  put(image, pe + 20, 240, 2);     // optional header size
  put(image, pe + 22, 0x22, 2);    // executable, large addresses
  std::size_t opt = pe + 24;
  put(image, opt, 0x20B, 2);           // PE32+
  put(image, opt + 16, 0x1000, 4);     // entry point
  put(image, opt + 24, 0x140000000, 8);
  put(image, opt + 32, 0x1000, 4);     // section alignment
  put(image, opt + 36, 0x200, 4);      // file alignment
  put(image, opt + 40, 6, 2);
  put(image, opt + 48, 6, 2);
  // Headers and section each take one 0x1000 step of the section alignment in memory.
  put(image, opt + 56, 0x2000, 4);     // image size
  put(image, opt + 60, 0x200, 4);      // header size
  put(image, opt + 68, 3, 2);          // console
  put(image, opt + 72, 0x100000, 8);
  put(image, opt + 80, 0x1000, 8);
  put(image, opt + 88, 0x100000, 8);
  put(image, opt + 96, 0x1000, 8);
  put(image, opt + 108, 16, 4);        // data directories
  std::size_t section = opt + 240;
  image.replace(section, 5, ".text");
  put(image, section + 8, 0x1000, 4);
  put(image, section + 12, 0x1000, 4);
  put(image, section + 16, 0x200, 4);
  // File offset 0x200 is loaded at 0x1000, the entry point above, so the byte put at 0x200 is the
  // first to run.
  put(image, section + 20, 0x200, 4);
  put(image, section + 36, 0x60000020, 4);
  image[0x200] = '\xC3';  // ret
  return image;
}

ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  platform::host::SpawnPrograms programs;
  platform::ProgramRun run;
  run.program = program;
  run.arguments = arguments;
  run.output = platform::Stream::pipe;
  ToolRun out;
  auto child = programs.start(run);
  if (!child) return out;
  char buffer[4096];
  // Reading to the end comes before waiting: a child blocked on a full pipe would never exit.
  for (std::ptrdiff_t got; (got = (*child)->read_output(buffer, sizeof buffer)) > 0;) out.output.append(buffer, got);
  if (auto end = (*child)->wait_end()) out.exit_code = end->exit_code;
  (*child)->reap();
  return out;
}

bool make_signing_certificate(const std::filesystem::path& folder, const std::string& subject) {
  // -nodes leaves the key unencrypted, so signing needs no pass phrase. The subject is one
  // argument, and its spaces and commas need no quoting.
  auto made = run_tool("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                            (folder / "key.pem").string(), "-out", (folder / "cert.pem").string(),
                                            "-days", "2", "-subj", subject});
  return made.exit_code == 0;
}

bool sign_program(const std::filesystem::path& folder, const std::filesystem::path& in, const std::filesystem::path& out,
                  const std::string& description) {
  auto signed_run = run_tool("/usr/bin/osslsigncode",
                             {"sign", "-certs", (folder / "cert.pem").string(), "-key", (folder / "key.pem").string(),
                              "-n", description, "-in", in.string(), "-out", out.string()});
  // A tool that could not be started has no exit code, which is unequal to 0 and so gives false
  // too.
  return signed_run.exit_code == 0;
}

}  // namespace dovrik::testing
