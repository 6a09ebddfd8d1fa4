#pragma once
// A failed step of an archive build: the text for the log, and whether the step failed for want of
// descriptors or kernel memory. Such a failure says nothing about the folder and passes by itself
// as other work ends, so the visitor is told to come back instead of that packing failed.
#include "core/os_error.hpp"
#include "core/result.hpp"
#include "platform/file.hpp"

#include <boost/system/result.hpp>

#include <string>
#include <system_error>
#include <utility>

namespace vt::server {

struct ZipError {
  ZipError() = default;
  // Implicit, so every step returns its own failure as it is: a text, or an OS error.
  ZipError(Failure failure) : text(std::move(failure.text)) {}  // NOLINT(google-explicit-constructor)
  ZipError(std::error_code ec)                                  // NOLINT(google-explicit-constructor)
      : text(os_error_text(ec)), out_of_resources(platform::is_out_of_resources(ec)) {}

  // The same failure, its text led by what failed ("docs/a.txt: ...").
  ZipError about(std::string const& what) && {
    text = what + ": " + text;
    return std::move(*this);
  }

  std::string text;
  bool out_of_resources = false;
};

template <class T>
using ZipResult = boost::system::result<T, ZipError>;

}  // namespace vt::server
