#pragma once
// Whether a fetched installer carries a signature that holds now, and who signed it.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "computer/road/answers.h"
#include "platform/signature_check.h"

namespace dovrik::computer::programs {

struct SealFacts {
  std::string developer;  // the signer's common name
  std::string team;       // the first 12 characters of the signer certificate's thumbprint
  std::string version;
  std::string product;
};

// The common name of a subject: the quoted value whole, else up to the first ", ".
std::string developer_of(std::string_view subject);

// The signer's facts, or the refusal: could not be read, or not signed or not holding ("never").
std::expected<SealFacts, road::Refusal> check_installer_signature(platform::SignatureCheck* check,
                                                                  const std::filesystem::path& installer);

}  // namespace dovrik::computer::programs
