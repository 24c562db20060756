#pragma once
// Passing a failure up unchanged: the step that failed already says why, so its caller answers with the same
// error rather than writing the forwarding out by hand each time.
#include <expected>
#include <utility>

// Declares `var` as the expected that the expression gives and returns its error from the enclosing function when
// it holds none:  DOVRIK_TRY(file, open_file(path));  then  file->size.
#define DOVRIK_TRY(var, ...)  \
  auto var = (__VA_ARGS__);   \
  if (!var) return std::unexpected(std::move(var).error())

// The same for a step whose value is not kept, or for an expected that already stands.
#define DOVRIK_TRY_DO(...)                                                   \
  if (auto&& dovrik_tried_ = (__VA_ARGS__); !dovrik_tried_) \
  return std::unexpected(dovrik_tried_.error())
