/*
 * Turns a self-test result into ordered JSON and writes it to a file. result_json builds the
 * object, calling stage_json for each stage; ordered_json keeps the keys in insertion order.
 * report_document dumps it, and write_report saves it and prints one line through print_line.
 */
#include "selftest/report.hpp"

#include "platform/os_calls.hpp"
#include "platform/write_file.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace vt::selftest {

namespace {

using Json = nlohmann::ordered_json;

Json stage_json(SelftestStage const& stage) {
  Json out = Json::object();
  out["name"] = stage.name;
  out["ok"] = stage.ok;
  // A stage without an answer gets "status": null rather than no key, so every stage object
  // carries the same four keys.
  out["status"] = stage.status ? Json(*stage.status) : Json(nullptr);
  out["detail"] = stage.detail;
  return out;
}

Json result_json(SelftestResult const& result) {
  Json stages = Json::array();
  for (auto const& stage : result.stages) stages.push_back(stage_json(stage));
  Json out = Json::object();
  out["ok"] = result.ok;
  out["folder"] = result.folder;
  out["marker"] = result.marker;
  out["stages"] = std::move(stages);
  out["qr"] = result.qr;
  out["elapsed_ms"] = result.elapsed_ms;
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

// The %.*s lengths must be int, hence the casts; the flush makes each line appear at once even
// when the stream is piped.
void print_line(std::FILE* stream, std::string_view prefix, std::string_view text) {
  std::fprintf(stream, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(text.size()),
               text.data());
  std::fflush(stream);
}

}  // namespace

Result<std::string> report_document(SelftestResult const& result) {
  try {
    // Non-ASCII text is written as UTF-8, not as \u escapes; invalid UTF-8 is an error.
    return result_json(result).dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (Json::exception const& e) {
    // Strict handling throws on the first invalid UTF-8 text; the writer's message becomes the
    // failure text.
    return fail(e.what());
  }
}

void write_report(std::filesystem::path const& path, SelftestResult const& result) {
  auto document = report_document(result);
  if (!document) return print_line(stderr, "selftest: cannot serialise report: ", document.error().text);
  // A missing folder is reported by the write below.
  if (path.has_parent_path()) (void)create_private_dirs(path.parent_path());
  auto written = platform::write_file_replacing(path, *document);
  if (!written) return print_line(stderr, "selftest: cannot write report: ", written.error().text);
  print_line(stdout, "selftest report: ", path.native());
}

}  // namespace vt::selftest
