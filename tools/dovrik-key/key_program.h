#pragma once
// The approval-key program: makes ECDSA P-256 keys, keeps each in a file of its own form (the private key
// sealed with the user's data protection) and signs only what the member confirms.
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_protection.h"

namespace dovrik::key_program {

enum class Confirmed { yes, no, cannot_ask };

// Shows the one-line prompt and waits for the member's answer.
using Confirm = std::function<Confirmed(std::string_view prompt)>;

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kStopped = 2;
inline constexpr int kNoKey = 3;

// "status" | "make" <key file> | "sign" <key file> <prompt> <message in base64>; answers the exit code.
int run(const std::vector<std::string>& args, const Confirm& confirm, platform::DataProtection& protection,
        std::ostream& out);

// The prompt a new key is made under.
inline constexpr std::string_view kMakePrompt = "make a dovrik approval key on this computer";

}  // namespace dovrik::key_program
