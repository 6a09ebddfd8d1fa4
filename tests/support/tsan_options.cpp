// ThreadSanitizer reads its default options from the program itself, so every way of starting a
// test program (ctest, a debugger, by hand) gets the same options and suppressions.
#if defined(__SANITIZE_THREAD__) && defined(VT_TSAN_SUPPRESSIONS)
extern "C" char const* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" VT_TSAN_SUPPRESSIONS;
}
#endif
