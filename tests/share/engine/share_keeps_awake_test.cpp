// A running share holds exactly one sleep inhibitor at logind (a mock on a private bus); every stop
// path releases it, so does a start that ended the share and failed, and a start right after a
// stop keeps the system inhibited.
#include "share/engine/engine_fixture.hpp"
#include "support/mock_logind.hpp"

namespace vt::share::test {
namespace {

class KeepsAwakeTest : public EngineTest {
 protected:
  std::unique_ptr<vt::test::MockLogind> logind;
  void SetUp() override {
    EngineTest::SetUp();
    try {
      logind = std::make_unique<vt::test::MockLogind>();
    } catch (std::exception const& e) {
      GTEST_SKIP() << "no mock logind here: " << e.what();
    }
  }
};

TEST_F(KeepsAwakeTest, ASharingProgramHoldsOneInhibitorUntilItsStop) {
  started();
  EXPECT_TRUE(logind->wait_for_inhibitors(1));
  started();
  EXPECT_TRUE(logind->wait_for_inhibitors(1)) << "two starts leave one inhibitor";
  run(stop_share(app));
  EXPECT_TRUE(logind->wait_for_inhibitors(0));

  started();
  EXPECT_TRUE(logind->wait_for_inhibitors(1));
  run(stop_share(app));
  started();  // at once: the old thread withdraws while the new one asks
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(logind->wait_for_inhibitors(1));
  run(quit_after_stop(app));
  EXPECT_TRUE(logind->wait_for_inhibitors(0));
}

TEST_F(KeepsAwakeTest, AFailedStartThatEndedTheShareReleasesItsRequest) {
  started();
  EXPECT_TRUE(logind->wait_for_inhibitors(1));
  start({}, (temp.path() / "missing").string());
  EXPECT_TRUE(logind->wait_for_inhibitors(0)) << "nothing is shared, so nothing keeps the computer awake";
  started();
  EXPECT_TRUE(logind->wait_for_inhibitors(1));
  run(stop_share(app));
  EXPECT_TRUE(logind->wait_for_inhibitors(0));
}

}  // namespace
}  // namespace vt::share::test
