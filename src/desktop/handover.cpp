/*
 * Encodes and decodes the hand-over frame, and HandoverReader builds one frame from a byte stream.
 * The reader first collects the four length bytes, then buffers exactly that many body bytes, then
 * decodes them. A length above kMaxHandoverBody, extra bytes or a body that does not decode move
 * the reader to refused for good.
 */
#include "desktop/handover.hpp"

namespace vt::desktop {

namespace {

constexpr std::size_t kPrefix = 4;

// Writes the value big-endian: 0x00000102 becomes the bytes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t get_u32(std::string_view in) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < kPrefix; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  return v;
}

// Takes one length-prefixed field off the front of `in`.
std::optional<std::string> take_field(std::string_view& in) {
  if (in.size() < kPrefix) return std::nullopt;
  std::uint32_t const n = get_u32(in);
  in.remove_prefix(kPrefix);
  // A field length larger than the bytes that are left means a truncated body, so nothing is
  // taken.
  if (n > in.size()) return std::nullopt;
  std::string field(in.substr(0, n));
  in.remove_prefix(n);
  return field;
}

}  // namespace

std::optional<std::string> encode_handover(Handover const& handover) {
  std::size_t body = kPrefix + handover.working_dir.size();
  for (auto const& a : handover.args) body += kPrefix + a.size();
  // The cap is checked before anything is built; since every field and the body fit under it, the
  // uint32 casts below cannot truncate.
  if (body > kMaxHandoverBody) return std::nullopt;
  std::string out;
  out.reserve(kPrefix + body);
  put_u32(out, static_cast<std::uint32_t>(body));
  put_u32(out, static_cast<std::uint32_t>(handover.working_dir.size()));
  out += handover.working_dir;
  for (auto const& a : handover.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

std::optional<Handover> decode_handover(std::string_view body) {
  Handover h;
  auto dir = take_field(body);
  if (!dir) return std::nullopt;
  h.working_dir = std::move(*dir);
  while (!body.empty()) {
    auto arg = take_field(body);
    if (!arg) return std::nullopt;
    h.args.push_back(std::move(*arg));
  }
  return h;
}

HandoverReader::State HandoverReader::refuse() {
  buffer_.clear();
  return state_ = State::refused;
}

HandoverReader::State HandoverReader::feed(std::string_view bytes) {
  // Once the reader is complete or refused, empty input leaves the state as it is, and any further
  // bytes turn even a complete frame into refused.
  if (state_ != State::need_more) return bytes.empty() ? state_ : refuse();
  buffer_.append(bytes);
  if (!length_) {
    if (buffer_.size() < kPrefix) return state_;
    length_ = get_u32(buffer_);
    buffer_.erase(0, kPrefix);
    if (*length_ > kMaxHandoverBody) return refuse();
  }
  if (buffer_.size() < *length_) return state_;
  if (buffer_.size() > *length_) return refuse();
  auto decoded = decode_handover(buffer_);
  if (!decoded) return refuse();
  handover_ = std::move(*decoded);
  buffer_.clear();
  return state_ = State::complete;
}

}  // namespace vt::desktop
