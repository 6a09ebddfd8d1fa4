#pragma once
// A result whose failure keeps the OS error number, for callers that answer differently by cause
// (a full disk, a missing entry, a lookup the kernel refused).
#include <boost/system/result.hpp>

#include <system_error>

namespace vt::platform {

template <class T>
using FsResult = boost::system::result<T, std::error_code>;

}  // namespace vt::platform
