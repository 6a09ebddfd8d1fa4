#pragma once
// What every fuzz target shares: a property check that stops the run with a message, so that a
// broken invariant is reported like a crash, with the input saved by libFuzzer.
#include <cstdio>
#include <cstdlib>

#define VT_FUZZ_CHECK(condition)                                                          \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)
