// What the end of a detached task leaves in the log.
#include "platform/log_file.hpp"
#include "core/panic.hpp"
#include "platform/task_end.hpp"
#include "support/read_file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_tree.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vt {
namespace {

TEST(TaskEnd, LogsTheExceptionOrPanicThatEndedATaskAndNothingForANormalEnd) {
  test::TempTree tree;
  // XDG_DATA_HOME points at the temporary tree for as long as env lives, and it is set before
  // log_file_path() is first asked for below.
  test::ScopedEnv env("XDG_DATA_HOME", tree.path().string());
  struct Case {
    std::exception_ptr error;
    char const* line;  // what the log gains; none for a normal end
  };
  // Four kinds of end: none, a std::exception whose what() text is kept, a PanicUnwind whose
  // message is kept, and a thrown int, which carries no text and is logged as unknown.
  Case const cases[] = {
      {nullptr, nullptr},
      {std::make_exception_ptr(std::runtime_error("disk gone")), "[error] reader ended with error: disk gone\n"},
      {std::make_exception_ptr(PanicUnwind{"bad state"}), "[error] reader panicked: bad state\n"},
      {std::make_exception_ptr(42), "[error] reader ended with an unknown error\n"},
  };
  for (Case const& c : cases) {
    // The cases share one log file, so each compares only what its own call appended;
    // substr(before.size()) relies on the log never shrinking between the two reads.
    std::string const before = test::read_file(log_file_path());
    logged_task_end("reader")(c.error);
    std::string const added = test::read_file(log_file_path()).substr(before.size());
    // A null exception_ptr is a normal end and must add nothing at all.
    if (!c.line) {
      EXPECT_EQ(added, "");
      continue;
    }
    SCOPED_TRACE(c.line);
    // Only the tail of the added text is compared, so anything the log writes before the expected
    // line is allowed; the size check stops early when too little was written.
    ASSERT_GE(added.size(), std::string_view(c.line).size());
    EXPECT_TRUE(added.ends_with(c.line)) << added;
  }
}

// A handler called from C: what it throws, a panic included, is logged and goes no further.
TEST(TaskEnd, GuardedCallLogsWhatAHandlerThrowsAndStopsIt) {
  test::TempTree tree;
  test::ScopedEnv env("XDG_DATA_HOME", tree.path().string());
  // Each throwing handler must come back normally from guarded_call; an exception let through
  // would end the test here.
  guarded_call("tray menu handler", [] { throw std::runtime_error("menu gone"); });
  guarded_call("folder dialog answer", [] { throw PanicUnwind{"no window"}; });
  bool ran = false;
  guarded_call("quiet handler", [&] { ran = true; });
  EXPECT_TRUE(ran);
  auto const log = test::read_file(log_file_path());
  EXPECT_NE(log.find("[error] tray menu handler ended with error: menu gone\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[error] folder dialog answer panicked: no window\n"), std::string::npos) << log;
  // A handler that ends normally leaves no line naming it.
  EXPECT_EQ(log.find("quiet handler"), std::string::npos) << log;
}

TEST(TaskEnd, ErrorTextKeepsAPanicsMessage) {
  EXPECT_EQ(task_error_text(std::make_exception_ptr(std::runtime_error("disk gone"))), "disk gone");
  EXPECT_EQ(task_error_text(std::make_exception_ptr(PanicUnwind{"bad state"})), "bad state");
  // A thrown value with no message gets the same words the log uses for it.
  EXPECT_EQ(task_error_text(std::make_exception_ptr(42)), "unknown error");
}

}  // namespace
}  // namespace vt
