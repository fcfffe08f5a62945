#include "layout/Warm.hpp"
#include "tests/layout/TypoFixFixture.hpp"

namespace {

using namespace quorvel;
namespace Scheduler = platform::dispatch::Scheduler;

class WarmTest : public quorvel::test::TypoFixFixture {
  protected:
    void SetUp() override {
        TypoFixFixture::SetUp();
        platform::ProcessContext::current().drop<Warm::State>();
        TypoFix::shared().setReady(false);
    }
};

TEST_F(WarmTest, TwoPrimesLoadOnce) {
    LayoutData::shared(); // loaded elsewhere first: only the job makes the flag true
    Warm::prime();
    Warm::prime();
    EXPECT_FALSE(Warm::isReady()); // nothing has run on the queue yet
    EXPECT_FALSE(TypoFix::shared().ready());
    Scheduler::runUntilIdle();
    EXPECT_TRUE(Warm::isReady());
    EXPECT_TRUE(TypoFix::shared().ready());
    EXPECT_EQ(logCount("warm: языковые данные готовы"), 1);
    EXPECT_EQ(logCount("опечатки: таблица загружена (ru=3, en=2, своих слов 0)"), 1);
}

} // namespace
