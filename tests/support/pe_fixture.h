#pragma once
// Small Windows programs made at test time, and signing them with a certificate made at test time.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace dovrik::testing {

// A 64-bit PE image with one code section that only returns: enough for signing tools to take.
std::string make_pe_program();

struct ToolRun {
  std::optional<int> exit_code;
  std::string output;
};
// Runs a program of this machine with an argument vector, its standard output captured.
ToolRun run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// A self-signed code-signing certificate and its key in `folder` (cert.pem, key.pem) for `subject`,
// such as "/C=NO/O=Test/CN=Test Maker, Inc."; false when it could not be made.
bool make_signing_certificate(const std::filesystem::path& folder, const std::string& subject);
// Signs `in` into `out` with the certificate of `folder`, naming the program `description`.
bool sign_program(const std::filesystem::path& folder, const std::filesystem::path& in, const std::filesystem::path& out,
                  const std::string& description);

}  // namespace dovrik::testing
