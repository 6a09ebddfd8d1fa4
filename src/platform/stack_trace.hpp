#pragma once
// The calling thread's call stack as text, for the crash report.
#include <string>

namespace vt::platform {

// One frame a line ("  {n}: {symbol}", no line feed after the last), innermost first, starting with the caller of this
// function. Names are demangled where the symbol table has them (the program is linked with its
// symbols exported for this). Allocates; meant for a crash path that can still allocate.
std::string capture_stack_trace();

}  // namespace vt::platform
