#include "tunnel/helper_output.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace vt::tunnel {
namespace {

struct SplitResult {
  std::vector<std::string> lines;
  std::optional<std::string> last;
};

SplitResult split(std::vector<std::string_view> chunks, std::size_t max_line = kMaxHelperLineBytes) {
  LineSplitter splitter(max_line);
  SplitResult r;
  for (auto chunk : chunks) splitter.feed(chunk, r.lines);
  r.last = splitter.finish();
  return r;
}

TEST(LineSplitter, LinesEndAtLineFeedsWhateverTheChunkBoundaries) {
  auto const r = split({"first li", "ne\r", "\nsec", "ond\n\r\nthird\r"});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"first line", "second", ""}));
  // The last line had no line feed: delivered unchanged, its carriage return included.
  EXPECT_EQ(r.last, "third\r");
}

TEST(LineSplitter, StreamEndingWithALineFeedHasNoLastLine) {
  auto const r = split({"a\n", "\n"});
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a", ""}));
  EXPECT_FALSE(r.last);
  EXPECT_FALSE(split({}).last);
}

TEST(LineSplitter, OverlongLinesAreCutAtACharacterBoundaryAndTheRestSkipped) {
  // "é" is two bytes: a cut through it backs off to the character before.
  auto const r = split({"abcdé", "éxyz\nnext\n"}, 5);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"abcd", "next"}));
  auto const exact = split({"abcdef\r\n"}, 6);  // only the carriage return is past the limit
  EXPECT_EQ(exact.lines, (std::vector<std::string>{"abcdef"}));
  auto const unfinished = split({std::string(20, 'x'), std::string(20, 'y')}, 8);
  EXPECT_TRUE(unfinished.lines.empty());
  EXPECT_EQ(unfinished.last, std::string(8, 'x'));
}

}  // namespace
}  // namespace vt::tunnel
