/*
 * Reads an installer's signature and decides whether the install may go on. No checker, a failed
 * reading and a status other than Valid each end in a refusal. A Valid seal yields the facts, with
 * developer_of picking the signer's name out of the certificate's subject.
 */
#include "computer/programs/signature_test.h"

#include <fmt/format.h>

#include "base/text.h"

namespace dovrik::computer::programs {

// CN="Example, Inc.", O=Example gives Example, Inc., as the quotes shield the comma; CN=Example
// Ltd, O=Example stops at the comma. Without CN= the name is empty, and without an end mark the
// rest is taken.
std::string developer_of(std::string_view subject) {
  std::size_t at = subject.find("CN=");
  if (at == std::string_view::npos) return {};
  std::string_view rest = subject.substr(at + 3);
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(base::trim_white_space(rest.substr(0, rest.find(", "))));
}

std::expected<SealFacts, road::Refusal> check_installer_signature(platform::SignatureCheck* check,
                                                                  const std::filesystem::path& installer) {
  if (check == nullptr)
    return std::unexpected(
        base::Refusal("Nothing was installed: its signature could not be read (not reached on this computer yet)."));
  auto seal = check->read_seal(installer);
  if (!seal && seal.error().error.empty())
    return std::unexpected(base::Refusal("Nothing was installed: its signature could not be read."));
  if (!seal)
    return std::unexpected(
        base::Refusal(fmt::format("Nothing was installed: its signature could not be read ({}).", seal.error().error)));
  std::string status(base::trim_white_space(seal->status));
  if (status != "Valid")
    return std::unexpected(road::Refusal(
        "never", fmt::format("Nothing was installed: it is not signed by its maker, or its signature does not hold ({}), "
                             "so dovrik does not run it. Say so in a line.",
                             status)));
  std::string thumb(base::trim_white_space(seal->thumb));
  SealFacts facts;
  facts.developer = developer_of(base::trim_white_space(seal->subject));
  // A thumbprint shorter than 12 characters is kept whole, and an empty one leaves the team empty.
  facts.team = thumb.substr(0, 12);
  facts.version = std::string(base::trim_white_space(seal->version));
  facts.product = std::string(base::trim_white_space(seal->product));
  return facts;
}

}  // namespace dovrik::computer::programs
