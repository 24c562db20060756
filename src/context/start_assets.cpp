/*
 * Hands out the compressed start page and expands Brotli bytes in memory, one 16 KiB chunk at a
 * time, under a size limit.
 */
#include "context/start_assets.h"

#include <brotli/decode.h>

#include <memory>

#include "base/refusal.h"

namespace dovrik::context {

AssetSet start_assets() { return AssetSet{{"/index.html", std::string(stored_start_page())}}; }

std::expected<std::string, base::Refusal> expand_asset(std::string_view stored, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected(base::Refusal("the asset decoder could not be made"));
  std::string out;
  auto* in = reinterpret_cast<const uint8_t*>(stored.data());
  size_t in_left = stored.size();
  uint8_t chunk[16384];
  for (;;) {
    uint8_t* next_out = chunk;
    size_t out_left = sizeof chunk;
    // The whole input is offered on the first call; the decoder moves in and in_left forward, so
    // later turns only drain more output.
    auto result = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next_out, nullptr);
    size_t produced = sizeof chunk - out_left;
    // Checked before the append, so out cannot grow past the limit; an asset of exactly that size
    // still passes.
    if (out.size() + produced > limit) return std::unexpected(base::Refusal("the asset expands past its limit"));
    out.append(reinterpret_cast<const char*>(chunk), produced);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (in_left != 0) return std::unexpected(base::Refusal("the asset has bytes after its end"));
      return out;
    }
    // No further input exists, so a decoder that asks for more has met a truncated stream. The one
    // result not tested here, a full chunk, goes round the loop again.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected(base::Refusal("the asset is cut short"));
    if (result == BROTLI_DECODER_RESULT_ERROR)
      return std::unexpected(base::Refusal(std::string("the asset is not valid Brotli: ") +
                                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
  }
}

}  // namespace dovrik::context
