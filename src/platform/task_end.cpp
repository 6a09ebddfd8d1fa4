/*
 * Turns a caught failure back into words by rethrowing the exception_ptr and catching
 * std::exception, PanicUnwind, and anything else, in that order. task_error_text returns that
 * text; log_task_end writes it as one "error" line.
 */
#include "platform/task_end.hpp"

#include "platform/log_file.hpp"
#include "core/panic.hpp"

namespace vt {

std::string task_error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (std::exception const& e) {
    return e.what();
  } catch (PanicUnwind const& p) {
    return p.message;
  } catch (...) {
    return "unknown error";
  }
}

void log_task_end(std::string_view what, std::exception_ptr error) noexcept {
  // A null pointer is a normal end: nothing is rethrown or logged.
  if (!error) return;
  try {
    std::string const name(what);
    try {
      std::rethrow_exception(error);
    } catch (std::exception const& e) {
      log_line("error", name + " ended with error: " + e.what());
    } catch (PanicUnwind const& p) {
      log_line("error", name + " panicked: " + p.message);
    } catch (...) {
      log_line("error", name + " ended with an unknown error");
    }
  } catch (...) {
    // Out of memory while writing the line: nothing more can be said.
  }
}

}  // namespace vt
