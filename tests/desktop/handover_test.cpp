/*
 * Tests for the handover frame that carries a later start's arguments and working folder to the
 * running instance. encode_handover builds a frame, and HandoverReader rebuilds it from bytes fed
 * in pieces while its state moves between need_more, complete and refused. The cases check round
 * trips under several chunk sizes, the body size cap on both the writing and the reading side, and
 * that malformed frames, or bytes after a whole frame, are refused for good.
 */
#include "desktop/handover.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vt::desktop {
namespace {

// Four bytes, most significant first: u32(4) gives three zero bytes and then 4. It is used to
// build length prefixes by hand.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

TEST(Handover, RoundTripsAnyBytesThroughEveryWayOfSplittingTheStream) {
  Handover const h{{"/usr/bin/vantorel", "", "--autostart", std::string("a\0b", 3), "\xFF\xFE not utf-8", "日本"},
                   "/home/o w/dir"};
  auto const frame = encode_handover(h);
  ASSERT_TRUE(frame);
  // Chunks of 1, 3 and 5 bytes split the four-byte prefixes in the middle; 4096 feeds the whole
  // frame at once.
  for (std::size_t chunk : {1u, 3u, 4u, 5u, 4096u}) {
    SCOPED_TRACE(chunk);
    HandoverReader reader;
    for (std::size_t at = 0; at < frame->size(); at += chunk) {
      // Checked before each feed, so the reader must not claim complete before the last byte has
      // arrived.
      ASSERT_EQ(reader.state(), HandoverReader::State::need_more);
      reader.feed(std::string_view(*frame).substr(at, chunk));
    }
    ASSERT_EQ(reader.state(), HandoverReader::State::complete);
    EXPECT_EQ(reader.handover(), h);
  }
  auto const empty = encode_handover(Handover{});
  ASSERT_TRUE(empty);
  // With no arguments, the body is just the empty folder's zero length prefix, 4 bytes in all,
  // behind the body length 4.
  EXPECT_EQ(*empty, u32(4) + u32(0)) << "an empty working folder and no arguments";
}

TEST(Handover, TheSizeCapHoldsOnBothSides) {
  std::string const big(kMaxHandoverBody, 'x');
  // One argument of kMaxHandoverBody bytes, plus its prefix and the folder, is over the cap, so
  // the writer refuses.
  EXPECT_FALSE(encode_handover(Handover{{big}, "/"}));
  // A body exactly at the cap is fine; one byte more is refused from the prefix alone, before
  // anything of the body is held.
  Handover at_cap{{std::string(kMaxHandoverBody - 4 - 1 - 4, 'x')}, "/"};
  // The body is the folder's prefix (4), "/" (1) and the argument's prefix (4) plus the argument,
  // exactly kMaxHandoverBody.
  auto const frame = encode_handover(at_cap);
  ASSERT_TRUE(frame);
  HandoverReader fits;
  EXPECT_EQ(fits.feed(*frame), HandoverReader::State::complete);
  HandoverReader too_big;
  // Only the four-byte prefix is fed; the declared length alone is enough to refuse.
  EXPECT_EQ(too_big.feed(u32(kMaxHandoverBody + 1)), HandoverReader::State::refused);
  HandoverReader huge;
  EXPECT_EQ(huge.feed(u32(0xFFFFFFFF)), HandoverReader::State::refused);
}

TEST(Handover, MalformedFramesAreRefused) {
  struct Case {
    char const* what;
    std::string bytes;
  };
  // In "argument field cut short", the body claims 10 bytes (4 + 1 for the folder, 4 + 1 for one
  // argument), but the argument's prefix claims 5 bytes.
  Case const cases[] = {
      {"empty body", u32(0)},
      {"body shorter than a field prefix", u32(2) + "ab"},
      {"field longer than the body", u32(8) + u32(10) + "abcd"},
      {"argument field cut short", u32(4 + 1 + 4 + 1) + u32(1) + "/" + u32(5) + "a"},
      {"bytes after the frame", u32(4) + u32(0) + "trailing"},
      {"garbage", std::string("GET / HTTP/1.1\r\n\r\n")},  // read as a length far above the cap
  };
  for (auto const& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    HandoverReader reader;
    EXPECT_EQ(reader.feed(bytes), HandoverReader::State::refused);
    // Once refused, feeding more bytes never revives the reader.
    EXPECT_EQ(reader.feed("more"), HandoverReader::State::refused) << "a refused frame stays refused";
  }
  HandoverReader done;
  ASSERT_EQ(done.feed(u32(4) + u32(0)), HandoverReader::State::complete);
  // A complete reader turns to refused on any further byte.
  EXPECT_EQ(done.feed("x"), HandoverReader::State::refused) << "nothing may follow a whole frame";
}

}  // namespace
}  // namespace vt::desktop
