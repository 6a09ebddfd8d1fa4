// Files anyone may have put into a shared folder (uploads) are served so that the browser never
// sniffs a type and never runs a page's or a drawing's script with the share's session; a
// website's own pages keep their scripts.
#include "integration/live_server.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using server::ServerConfig;

// Each of the ten files under _uploads holds the same script-bearing SVG text, so any difference
// in the served headers can come only from the file's name.
class UploadServed : public ::testing::Test {
 protected:
  UploadServed() {
    for (char const* name : {"page.HTML", "page.htm", "drawing.svg", "doc.xhtml", "data.xml", "notes.txt", "paper.pdf",
                             "photo.jpg", "no-extension", "script.js"})
      tree.file(std::string("_uploads/") + name, "<svg onload=alert(1)>");
  }
  IoThreads io;
  TempTree tree;
};

TEST_F(UploadServed, FolderFilesAreNeverSniffedAndScriptTypesAreSandboxed) {
  ServerConfig config;
  config.folder = tree.root();
  config.allow_uploads = true;
  LiveServer server(io, std::move(config));
  struct Case {
    char const* name;
    bool sandboxed;
  };
  // Only the HTML, HTM (upper case too), SVG, XHTML and XML names expect the sandbox policy; text,
  // PDF, image, extension-less and JavaScript files get nosniff alone.
  constexpr Case cases[] = {{"page.HTML", true},   {"page.htm", true},    {"drawing.svg", true},
                            {"doc.xhtml", true},   {"data.xml", true},    {"notes.txt", false},
                            {"paper.pdf", false},  {"photo.jpg", false},  {"no-extension", false},
                            {"script.js", false}};
  for (auto const& [name, sandboxed] : cases) {
    // Every file is asked three ways: a whole GET, a HEAD, and a GET for bytes 1 to 4, so the
    // headers must hold for full, bodiless and partial replies alike.
    for (auto const& [method, range] : {std::pair{"GET", ""}, std::pair{"HEAD", ""}, std::pair{"GET", "range: bytes=1-4\r\n"}}) {
      SCOPED_TRACE(std::string(method) + " " + name + " " + range);
      auto const reply = request(server.port(), method, std::string("/_uploads/") + name, range);
      // `*range` reads the first character: the empty string yields '\0', so plain requests expect
      // 200 and the ranged one expects 206.
      EXPECT_EQ(reply.status, *range ? 206 : 200);
      EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
      EXPECT_EQ(reply.header("content-security-policy"), sandboxed ? std::optional<std::string>("sandbox") : std::nullopt);
      // Index 3 is the fourth header; cache-control must sit there in all three request kinds.
      EXPECT_EQ(reply.headers.at(3), (std::pair<std::string, std::string>{"cache-control", "no-store"}))
          << "the file headers come first, in their order";
    }
  }
}

// In website mode the same script-bearing files lose both nosniff and the sandbox, so pages and
// drawings run their scripts.
TEST_F(UploadServed, WebsitePagesKeepTheirScripts) {
  ServerConfig config;
  config.folder = tree.root();
  config.website = true;
  LiveServer server(io, std::move(config));
  for (char const* name : {"page.HTML", "drawing.svg", "notes.txt"}) {
    SCOPED_TRACE(name);
    auto const reply = request(server.port(), "GET", std::string("/_uploads/") + name);
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.header("x-content-type-options"));
    EXPECT_FALSE(reply.header("content-security-policy"));
  }
}

}  // namespace
}  // namespace vt::test
