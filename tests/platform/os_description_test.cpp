// The system's description from os-release text and the kernel release.
#include "platform/os_description.hpp"

#include <gtest/gtest.h>

namespace vt::platform {
namespace {

TEST(OsDescription, PrettyNameWithKernelElseLinux) {
  struct Row {
    char const* os_release;
    char const* kernel;
    char const* description;
  };
  Row const rows[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n", "6.1.0-18-amd64",
       "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"},
      {"PRETTY_NAME=Arch\n", "6.6.1", "Arch (6.6.1)"},
      {"PRETTY_NAME='Single quoted \\n kept'\n", "", "Single quoted \\n kept"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\\\ \\q\"\r\n", "5", "Say \"hi\" $HOME \\ \\q (5)"},
      {"  PRETTY_NAME=\"Indented\"  \n", "5", "Indented (5)"},
      {"PRETTY_NAME=\"First\"\nPRETTY_NAME=\"Last\"\n", "5", "Last (5)"},
      {"# PRETTY_NAME=\"Comment\"\nNAME=Foo\n", "5", "Linux"},
      {"XPRETTY_NAME=\"Other key\"\n", "5", "Linux"},
      {"PRETTY_NAME=\"\"\n", "5", "Linux"},
      {"", "6.1", "Linux"},
  };
  for (auto const& [text, kernel, description] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(os_description_from(text, kernel), description);
  }
  // On the running system the description must not be empty.
  EXPECT_FALSE(os_description().empty());
}

}  // namespace
}  // namespace vt::platform
