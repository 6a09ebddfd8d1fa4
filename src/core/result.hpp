#pragma once
// Failures travel as values: a Failure carries the text that the caller shows or logs.
#include <boost/system/result.hpp>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace vt {

// Made only through fail(): a Failure that could be built from a plain string would stop
// Result<std::string> from being returned from one.
struct Failure {
  struct Text {
    std::string value;
  };
  Failure() = default;
  explicit Failure(Text t) : text(std::move(t.value)) {}
  std::string text;
};

// Thrown only by Result::value() on a failure; code checks has_value() / has_error() instead.
[[noreturn]] inline void throw_exception_from_error(Failure const& f, boost::source_location const&) {
  throw std::runtime_error(f.text);
}

template <class T>
using Result = boost::system::result<T, Failure>;

inline Failure fail(std::string text) { return Failure(Failure::Text{std::move(text)}); }

}  // namespace vt
