// A step of a command that no exception escapes: what escapes becomes the
// call's answer, an "internal bug" text, instead of ending the process.
// Every body runs through it, and so does every later step that a dialog's
// answer or a worker runs.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "app/command_call.h"

namespace uvo {

// "internal bug: {what}" for an exception that escaped a step.
std::string escaped_exception_text(std::exception_ptr error);

template <class Step>
void run_guarded(CommandCall& call, Step&& step) {
  try {
    std::forward<Step>(step)();
  } catch (...) {
    call.answer(fail(escaped_exception_text(std::current_exception())));
  }
}

}  // namespace uvo
