// The link service's replies: any status with any body, read as an update and as a clear reply,
// and the target check over any text.
#include "fuzz_check.hpp"

#include "stable_link/protocol.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vt;
using stable_link::StableLinkError;

namespace {

bool is_reply_error(StableLinkError const& error) {
  using Kind = StableLinkError::Kind;
  return error.kind == Kind::BadResponse || error.kind == Kind::Rejected || error.kind == Kind::HttpStatus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  auto const status = input.ConsumeIntegral<std::uint16_t>();
  bool const body_read = input.ConsumeIntegralInRange<int>(0, 7) != 0;
  std::string const body = input.ConsumeRemainingBytesAsString();

  stable_link::LinkReply reply{status, body_read ? Result<std::string>(body) : Result<std::string>(fail("cut off"))};
  auto const update = stable_link::read_update_reply(reply);
  auto const clear = stable_link::read_clear_reply(reply);
  bool const success_status = status >= 200 && status <= 299;
  if (update) VT_FUZZ_CHECK(success_status && body_read);
  if (clear) VT_FUZZ_CHECK(success_status && body_read);
  if (!update) VT_FUZZ_CHECK(is_reply_error(update.error()) && !stable_link::stable_link_error_text(update.error()).empty());
  if (!clear) VT_FUZZ_CHECK(is_reply_error(clear.error()));
  // A reply good enough for an update is good enough for a clear.
  if (update) VT_FUZZ_CHECK(clear.has_value());

  if (stable_link::is_quick_tunnel_target(body)) VT_FUZZ_CHECK(body.find("https://") != std::string::npos);
  return 0;
}
