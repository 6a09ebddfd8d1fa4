/*
 * Checks that error_kind maps a failure text to a kind name, and that classify_error keeps the
 * text unchanged while appending one log line per call that names the kind. The first test's table
 * pins the order of the rules: a text that matches several rules must land on the earlier kind,
 * even when only a folder name in the text triggers that rule.
 */
#include "tunnel/classify_error.hpp"

#include "platform/log_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"
#include "tunnel/url_capture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

namespace vt::tunnel {
namespace {

struct Case {
  std::string_view text;
  std::string_view kind;
};

TEST(ClassifyError, FirstMatchingRuleNamesTheKind) {
  constexpr std::array cases{
      Case{"429 Too Many Requests after TLS setup", "throttled"},  // rule 1 before rule 2
      Case{"failed to reach TunnelStore", "throttled"},
      Case{"dial tcp 198.41.192.7:7844: i/o timeout", "blocked"},  // rule 2 before rule 5
      Case{"remote error: TLS HANDSHAKE failure", "blocked"},
      Case{"无法读取文件夹：tls", "blocked"},  // a folder name can trigger an earlier rule
      Case{"7844 address in use", "blocked"},  // rule 2 before rule 3
      Case{"Address already in use (os error 98)", "port"},
      Case{"bind: Address already in use", "port"},
      Case{"listen failed (os error 98)", "port"},
      Case{"bind: ADDRESS IN USE", "port"},
      Case{"10048 network", "port"},  // rule 3 before rule 5
      Case{"Only one usage of each socket address (protocol/network address/port) is normally permitted. "
           "(os error 10048)",
           "port"},
      Case{"无法读取文件夹：D:\\照片", "folder"},
      Case{"无法建立公网隧道：ERR Connection terminated", "offline"},
      Case{"helper disconnected", "offline"},
      Case{"Request TIMEOUT", "offline"},
      Case{"Network is unreachable (os error 101)", "offline"},
      Case{"无法建立公网隧道：请稍后再试", "unknown"},
      Case{"", "unknown"},
      Case{"Cloudflare 暂时限制了新建隧道的频率，请等 1–2 分钟后再试。", "throttled"},
      Case{"无法建立公网隧道：Cloudflare 暂时限制了新建隧道的频率，请等 1–2 分钟后再试。", "throttled"},
  };
  // SCOPED_TRACE prints the text of each failing case, so a mismatch names its row of the table.
  for (auto const& [text, kind] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(error_kind(text), kind);
  }
}

TEST(ClassifyError, KeepsTheTextAndLogsTheKind) {
  test::TempTree scratch;
  test::ScopedEnv env;
  // The log is read back from log_file_path() after XDG_DATA_HOME points at the fresh scratch
  // tree. The expected result of exactly two lines depends on that log starting empty. ScopedEnv
  // restores the variable afterwards.
  env.set("XDG_DATA_HOME", scratch.path().string());

  auto const port = classify_error("Address already in use (os error 98)");
  EXPECT_EQ(port.kind, "port");
  EXPECT_EQ(port.message, "Address already in use (os error 98)");
  // An empty text still gets the kind unknown and, as the expected log shows, a line that ends
  // right after the kind.
  auto const empty = classify_error("");
  EXPECT_EQ(empty.kind, "unknown");
  EXPECT_EQ(empty.message, "");

  std::ifstream in(log_file_path(), std::ios::binary);
  std::vector<std::string> lines;
  // The first 19 characters of each line are dropped before comparing, so a prefix of that fixed
  // width is never compared. The compared text starts at the space before the level.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(19));
  EXPECT_EQ(lines, (std::vector<std::string>{" [error] kind=port Address already in use (os error 98)",
                                             " [error] kind=unknown "}));
}

}  // namespace
}  // namespace vt::tunnel
