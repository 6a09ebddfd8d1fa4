/*
 * Splits the helper's piped output into bounded lines and forwards the lines that are valid UTF-8
 * to a channel. feed keeps the unfinished tail in pending_. take_line and finish end a line and
 * cut an overflowed one back to a character boundary. forward_helper_lines reads the pipe until it
 * ends, dropping the sender at the first bad line or gone receiver.
 */
#include "tunnel/helper_output.hpp"

#include "core/unicode.hpp"

#include <array>

namespace vt::tunnel {

namespace {

// The longest prefix of `text` that does not end inside a UTF-8 sequence.
std::size_t character_boundary(std::string_view text) {
  std::size_t end = text.size();
  // Steps back over at most three continuation bytes to the lead byte. A line ending E4 B8 has
  // back 1, and lead E4 needs 3 bytes, so both bytes are cut; a line ending E4 B8 AD has back 2
  // and is kept whole.
  std::size_t back = 0;
  while (back < 3 && back < end && (static_cast<unsigned char>(text[end - 1 - back]) & 0xC0) == 0x80) ++back;
  if (back == end) return end;  // nothing but continuation bytes: leave it to the UTF-8 check
  auto const lead = static_cast<unsigned char>(text[end - 1 - back]);
  std::size_t const need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return need > back + 1 ? end - 1 - back : end;
}

}  // namespace

std::string LineSplitter::take_line() {
  std::string line = std::move(pending_);
  pending_.clear();
  if (overflowed_)
    line.resize(character_boundary(line));
  else if (!line.empty() && line.back() == '\r')
    line.pop_back();
  overflowed_ = false;
  return line;
}

void LineSplitter::feed(std::string_view bytes, std::vector<std::string>& out) {
  while (!bytes.empty()) {
    auto const lf = bytes.find('\n');
    auto const segment = bytes.substr(0, lf);
    // Once a line has overflowed, room stays 0, so its rest is skipped up to the line feed. With a
    // maximum of 10 and 8 bytes pending, a 5-byte segment keeps 2 bytes.
    auto const room = max_line_ > pending_.size() ? max_line_ - pending_.size() : 0;
    if (segment.size() > room) overflowed_ = true;
    pending_.append(segment.substr(0, room));
    if (lf == std::string_view::npos) return;
    out.push_back(take_line());
    bytes.remove_prefix(lf + 1);
  }
}

std::optional<std::string> LineSplitter::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string line = std::move(pending_);
  pending_.clear();
  if (overflowed_) line.resize(character_boundary(line));
  overflowed_ = false;
  return line;
}

namespace {

// Hands one line on while forwarding lasts; ends forwarding at an invalid line or a gone receiver.
void deliver(std::string line, std::optional<UnboundedSender<std::string>>& sender) {
  if (!sender) return;
  if (!is_valid_utf8(line) || !sender->send(std::move(line))) sender.reset();
}

}  // namespace

awaitable<void> forward_helper_lines(platform::PipeStream stream, UnboundedSender<std::string> lines) {
  std::optional<UnboundedSender<std::string>> sender(std::move(lines));
  LineSplitter splitter;
  std::array<char, 8192> buffer;
  std::vector<std::string> ready;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    if (ec) break;
    if (!sender) continue;  // draining only
    splitter.feed(std::string_view(buffer.data(), n), ready);
    for (auto& line : ready) deliver(std::move(line), sender);
    ready.clear();
  }
  if (auto last = splitter.finish()) deliver(std::move(*last), sender);
}

}  // namespace vt::tunnel
