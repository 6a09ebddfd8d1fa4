#pragma once
// The helper's output streams turned into lines on one channel.
#include "core/asio.hpp"
#include "core/unbounded_channel.hpp"
#include "platform/process.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tunnel {

// A line longer than this is cut here (at a character boundary) and the rest of it, up to its
// line feed, is skipped: the helper's lines are short, and a stream without line feeds must not
// grow our memory without bound.
inline constexpr std::size_t kMaxHelperLineBytes = 64 * 1024;

// Splits a byte stream into lines. A line ends at a line feed; the line feed and a carriage
// return directly before it are removed. Not thread-safe.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxHelperLineBytes) : max_line_(max_line) {}

  // Adds bytes; every line they complete is appended to `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);

  // At the end of the stream: the last line when it had no line feed (unchanged, a final
  // carriage return included), else none.
  std::optional<std::string> finish();

 private:
  std::string take_line();
  std::size_t max_line_;
  std::string pending_;
  bool overflowed_ = false;
};

// Reads one output stream of the helper (8192-byte reads) and sends each line to `lines`.
// Forwarding ends at the end of the stream, a read error, a line that is not valid UTF-8, or a
// line the receiver is no longer there to take; from then on the sender is dropped, but the
// stream is still read and discarded until it ends, because a helper whose pipe we closed would
// die of SIGPIPE at its next log line.
awaitable<void> forward_helper_lines(platform::PipeStream stream, UnboundedSender<std::string> lines);

}  // namespace vt::tunnel
