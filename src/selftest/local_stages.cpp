// The nine local stages: the gate, the listing, downloads whole and ranged, the ZIP, an upload
// and a file with a non-ASCII name, each judged from the outside like a browser would see it.
#include "core/blocking.hpp"
#include "platform/write_file.hpp"
#include "selftest/probes.hpp"
#include "selftest/run_state.hpp"

namespace vt::selftest {

namespace {

// Must be refused: the stage passes only on a 401 with no set-cookie header.
constexpr std::string_view kWrongCode = "000000";
// Has non-ASCII characters, a space and a hyphen; the request sends every byte of it
// percent-encoded.
constexpr std::string_view kUnicodeName = "自检-文件 名.txt";

// For example, pid 4242 with "selftest-upload-" and ".txt" gives "selftest-upload-4242.txt".
std::string pid_text(SelftestRun const& run, std::string_view prefix, std::string_view suffix = {}) {
  return std::string(prefix) + std::to_string(run.pid) + std::string(suffix);
}

awaitable<SelftestStage> gate_blocks_anonymous(SelftestRun& run) {
  constexpr std::string_view name = "gate.blocks_anonymous";
  auto request = selftest_request("GET", run.base, std::nullopt);
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  co_return make_stage_lit(name, reply->status == 401, reply->status, "listing without a session must be refused");
}

awaitable<SelftestStage> gate_rejects_wrong_code(SelftestRun& run) {
  constexpr std::string_view name = "gate.rejects_wrong_code";
  auto request = sign_in_request(run.base, kWrongCode);
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  // A 401 that still sets a cookie fails this stage.
  bool const ok = reply->status == 401 && !first_header(*reply, "set-cookie");
  co_return make_stage_lit(name, ok, reply->status, "wrong code must not mint a session");
}

// Records its stage; the cookie, when one came, becomes the run's session cookie.
awaitable<bool> gate_accepts_code(SelftestRun& run) {
  constexpr std::string_view name = "gate.accepts_code";
  auto signed_in = co_await selftest_sign_in(run.client, run.base);
  if (!signed_in) {
    run.stages.push_back(transport_failure(name, signed_in.error()));
    co_return false;
  }
  // Passing needs both the 302 and a cookie. The run still continues whenever a cookie came, even
  // if this stage failed on its status.
  bool const ok = signed_in->status == 302 && signed_in->cookie.has_value();
  run.stages.push_back(make_stage_lit(name, ok, signed_in->status,
                                      "correct code should redirect and set the session cookie"));
  if (!signed_in->cookie) co_return false;
  run.cookie = std::move(*signed_in->cookie);
  co_return true;
}

awaitable<SelftestStage> range_download(SelftestRun& run) {
  constexpr std::string_view name = "range.download";
  auto request = selftest_request("GET", run.base + std::string(kMarkerFileName), run.cookie);
  // Asks for the first four bytes of the marker file.
  request.headers.emplace_back("Range", "bytes=0-3");
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  std::string const range = header_text(*reply, "content-range");
  std::string const text = body_text(*reply);
  // Only the start of content-range is checked; the total after the slash can be anything. If the
  // marker is shorter than four bytes, substr gives it whole.
  bool const ok = reply->status == 206 && text == run.marker.substr(0, 4) && range.starts_with("bytes 0-3/");
  co_return make_stage(name, ok, reply->status, range + " · " + text);
}

awaitable<SelftestStage> zip_download(SelftestRun& run) {
  constexpr std::string_view name = "zip";
  auto request = selftest_request("GET", run.base + "__zip", run.cookie);
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  std::string const type = header_text(*reply, "content-type");
  // The four bytes that open a ZIP local file header; the explicit length keeps the NUL-free
  // literal exact.
  bool const zip_bytes = reply->body.starts_with(std::string_view("PK\x03\x04", 4));
  // The content type only has to contain "zip" somewhere.
  bool const ok = reply->status == 200 && type.find("zip") != std::string::npos && zip_bytes;
  co_return make_stage(name, ok, reply->status,
                       type + " · " + std::to_string(reply->body.size()) + " bytes · PK=" + (zip_bytes ? "true" : "false"));
}

// Whether the upload landed under its own name with exactly the bytes sent.
awaitable<bool> upload_landed(SelftestRun& run, std::string const& file_name, std::string const& content) {
  // Looks only under the scratch folder's `_uploads`; a file saved anywhere else counts as not
  // landed.
  auto read = [path = run.folder / "_uploads" / file_name] { return platform::read_file(path); };
  auto landed = co_await run_blocking(std::move(read));
  // A failed read and differing bytes both give false.
  co_return landed && *landed == content;
}

awaitable<SelftestStage> upload(SelftestRun& run) {
  constexpr std::string_view name = "upload";
  std::string const file_name = pid_text(run, "selftest-upload-", ".txt");
  std::string const content = pid_text(run, "uploaded-");
  auto request = selftest_request("POST", run.base + "__upload", run.cookie);
  request.headers.emplace_back("X-File-Name", file_name);
  request.body = content;
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  std::string const text = body_text(*reply);
  bool const landed = co_await upload_landed(run, file_name, content);
  // The reply must contain `"ok":true` with no space after the colon, and the file must have
  // landed.
  bool const ok = reply->status == 200 && text.find(R"("ok":true)") != std::string::npos && landed;
  co_return make_stage(name, ok, reply->status, std::string("landed=") + (landed ? "true" : "false") + " · " + text);
}

awaitable<SelftestStage> unicode_file(SelftestRun& run) {
  constexpr std::string_view name = "unicode.file";
  std::string const content = pid_text(run, "unicode-");
  // Written straight to disk by the test, not uploaded, then fetched over HTTP.
  auto write = [path = run.folder / kUnicodeName, content] { return platform::write_file(path, content); };
  auto written = co_await run_blocking(std::move(write));
  if (!written) co_return make_stage(name, false, std::nullopt, "write failed: " + written.error().text);
  auto request = selftest_request("GET", run.base + percent_encode_every_byte(kUnicodeName), run.cookie);
  auto reply = co_await http_request(run.client, std::move(request));
  if (!reply) co_return transport_failure(name, reply.error());
  std::string const text = body_text(*reply);
  // Compared exactly, with no trimming, unlike the download probe.
  co_return make_stage(name, reply->status == 200 && text == content, reply->status,
                       std::string(kUnicodeName) + " · " + std::to_string(text.size()) + " bytes");
}

}  // namespace

// The two gate probes run without a session. gate_accepts_code records its own stage. Without a
// cookie, the remaining six stages are skipped and false tells the driver to skip the network
// stages. Once a cookie exists, all six run in order whatever their outcomes, and this returns
// true.
awaitable<bool> run_local_stages(SelftestRun& run) {
  auto anonymous = co_await gate_blocks_anonymous(run);
  run.stages.push_back(std::move(anonymous));
  auto wrong_code = co_await gate_rejects_wrong_code(run);
  run.stages.push_back(std::move(wrong_code));
  bool const signed_in = co_await gate_accepts_code(run);
  // Reached on a transport failure as well as on a reply without a usable cookie.
  if (!signed_in) {
    run.error = "no session cookie";
    co_return false;
  }
  auto listing = co_await probe_listing(run.client, run.base, run.cookie, kMarkerFileName);
  run.stages.push_back(std::move(listing));
  auto download = co_await probe_download(run.client, run.base, run.cookie, run.marker);
  run.stages.push_back(std::move(download));
  auto range = co_await range_download(run);
  run.stages.push_back(std::move(range));
  auto zip = co_await zip_download(run);
  run.stages.push_back(std::move(zip));
  auto uploaded = co_await upload(run);
  run.stages.push_back(std::move(uploaded));
  auto unicode = co_await unicode_file(run);
  run.stages.push_back(std::move(unicode));
  co_return true;
}

}  // namespace vt::selftest
