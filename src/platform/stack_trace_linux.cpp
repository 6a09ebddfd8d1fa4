/*
 * Captures up to 64 return addresses of the calling thread with backtrace, turns them into text
 * with backtrace_symbols, and passes each line through readable_frame to demangle its name. Frame
 * numbers in the output start at 0 with the caller.
 */
#include "platform/stack_trace.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <memory>
#include <string_view>

namespace vt::platform {

namespace {

constexpr int kMaxFrames = 64;

// backtrace_symbols gives "binary(mangled+0xoff) [0xaddr]"; the mangled part is made readable.
std::string readable_frame(std::string_view raw) {
  auto const open = raw.find('(');
  // The '+' is searched from the '(' on, so a '+' in the binary's path is never taken for the
  // offset's.
  auto const plus = raw.find('+', open == std::string_view::npos ? 0 : open);
  // plus == open + 1 is a frame with no symbol name, as in "app(+0x10)"; such lines are kept as
  // they are.
  if (open == std::string_view::npos || plus == std::string_view::npos || plus == open + 1) return std::string(raw);
  // For "app(_Z3foov+0x1a) [0x401a]" this is "_Z3foov", and the result is "app(foo()+0x1a)
  // [0x401a]".
  std::string const mangled(raw.substr(open + 1, plus - open - 1));
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
  if (status != 0 || !name) return std::string(raw);
  std::string out(raw.substr(0, open + 1));
  out.append(name.get()).append(raw.substr(plus));
  return out;
}

}  // namespace

std::string capture_stack_trace() {
  void* frames[kMaxFrames];
  int const count = ::backtrace(frames, kMaxFrames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  std::string out;
  // Frame 0 is this function itself.
  for (int i = 1; i < count; ++i) {
    if (i > 1) out.push_back('\n');
    out.append("  ").append(std::to_string(i - 1)).append(": ");
    // When backtrace_symbols fails, every frame prints as "?".
    out.append(symbols ? readable_frame(symbols.get()[i]) : std::string("?"));
  }
  return out;
}

}  // namespace vt::platform
