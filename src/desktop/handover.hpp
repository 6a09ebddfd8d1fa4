#pragma once
// What a second start hands the running instance over the guard's socket: one frame of a 4-byte
// big-endian length and a body of fields, each again a 4-byte length and its bytes: the working
// folder first, then the arguments. Arguments are taken as bytes (they need not be UTF-8). The
// running instance answers a frame it took with `kHandoverAck`. Pure code: no I/O.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::desktop {

// Large enough for any command line Linux accepts in practice, small enough that a hostile peer
// cannot make the running instance hold much.
inline constexpr std::size_t kMaxHandoverBody = 256 * 1024;
inline constexpr std::string_view kHandoverAck = "OK";

struct Handover {
  std::vector<std::string> args;
  std::string working_dir;
  bool operator==(Handover const&) const = default;
};

// The whole frame, length prefix included; none when the body would exceed the cap.
std::optional<std::string> encode_handover(Handover const& handover);

// The body's fields; none when it is not exactly a sequence of whole fields with at least the
// working folder.
std::optional<Handover> decode_handover(std::string_view body);

// Collects one frame from the bytes of a stream as they arrive.
class HandoverReader {
 public:
  enum class State { need_more, complete, refused };
  // Takes the next bytes; bytes past the end of the frame, a length above the cap or a body that
  // does not decode refuse the frame.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // The frame once `complete`.
  Handover const& handover() const { return handover_; }

 private:
  State refuse();
  std::string buffer_;
  std::optional<std::uint32_t> length_;
  State state_ = State::need_more;
  Handover handover_;
};

}  // namespace vt::desktop
