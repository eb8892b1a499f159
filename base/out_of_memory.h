// An allocator that refuses, as one more failure of a reader of outside bytes
// rather than an exception for its caller: what such a reader builds is
// bounded, but the allocator may still say no.
#pragma once

#include <new>
#include <stdexcept>

#include "base/result.h"

namespace uvo {

// `run()`, a Result; when it runs out of memory, the failure `text()`.
template <class Run, class Text>
auto failing_out_of_memory(Run&& run, Text&& text) -> decltype(run()) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    return fail(text());
  } catch (const std::length_error&) {
    return fail(text());
  }
}

}  // namespace uvo
