/*
 * Rethrows the captured exception to read it: a std::exception gives its what(), anything else a
 * fixed text.
 */
#include "app/guarded_step.h"

namespace uvo {

std::string escaped_exception_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& escaped) {
    return "internal bug: " + std::string(escaped.what());
  } catch (...) {
    return "internal bug: unknown failure";
  }
}

}  // namespace uvo
