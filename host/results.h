// Passing a failure up to the caller.
#pragma once

#include "host/filter.h"
#include "talvo/com_types.h"

namespace talvo {

constexpr bool is_failure(HRESULT result) { return FAILED(result); }
constexpr bool is_failure(FilterResult result) { return result != FilterResult::kOk; }

constexpr HRESULT to_hresult(FilterResult result) { return is_failure(result) ? E_FAIL : S_OK; }

}  // namespace talvo

// Evaluates the step once and returns its result unchanged, so the enclosing function must return
// a type that accepts it. A success code such as S_FALSE does not return.
#define TALVO_RETURN_IF_FAILED(step)                                             \
  do {                                                                           \
    if (const auto outcome = (step); talvo::is_failure(outcome)) return outcome; \
  } while (false)
