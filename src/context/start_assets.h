#pragma once
// The program's own pages: the start page, kept Brotli-compressed and expanded when served.
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "base/refusal.h"

namespace dovrik::context {

// Asset path → stored (compressed) bytes.
using AssetSet = std::map<std::string, std::string>;

// Where the shell serves the assets; pages from here are the program's own.
inline constexpr std::string_view kAssetScheme = "app";
inline constexpr std::string_view kAssetHost = "localhost";

// The start set: "/index.html" alone.
AssetSet start_assets();

// Expands stored bytes; refuses a broken stream and anything that would expand past `limit`.
std::expected<std::string, base::Refusal> expand_asset(std::string_view stored, std::size_t limit = 1 << 22);

// Made by the build (tools/embed_start_page.cpp): the compressed start page.
std::string_view stored_start_page();

}  // namespace dovrik::context
