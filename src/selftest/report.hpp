#pragma once
// The self-test report: the result as JSON, indented by two spaces, without a final line feed.
#include "core/result.hpp"
#include "selftest/stage.hpp"

#include <filesystem>
#include <string>

namespace vt::selftest {

// Fails (with the JSON writer's text) only when a text is not valid UTF-8.
Result<std::string> report_document(SelftestResult const& result);

// Serialises `result` and writes it to `path` (creating missing folders, replacing an older
// file), then says so on stdout: "selftest report: {path}". A failure only adds one line on
// stderr ("selftest: cannot serialise report: {}" or "selftest: cannot write report: {}").
void write_report(std::filesystem::path const& path, SelftestResult const& result);

}  // namespace vt::selftest
