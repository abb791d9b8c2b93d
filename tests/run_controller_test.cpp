// The run controller below both window shells, driven as a shell drives it but without a
// window: the texts it composes, one run at a time, the end told once, and what a run that
// ends while the program is being told to end leaves the program.
#include "app/run_controller.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using std::chrono::seconds;

TEST(RunTexts, ProgressAndWaitingInPortuguese) {
    struct Case {
        std::int64_t done, total;
        std::optional<seconds> left;
        const char* text;
    };
    const Case cases[] = {
        {0, 10000, std::nullopt, "Produtos atualizados: 0 de 10.000"},
        {120, 10000, seconds(45), "Produtos atualizados: 120 de 10.000 (faltam cerca de 45 s)"},
        {120, 10000, seconds(120), "Produtos atualizados: 120 de 10.000 (faltam cerca de 2 min)"},
        {120, 10000, seconds(125),
         "Produtos atualizados: 120 de 10.000 (faltam cerca de 2 min 5 s)"},
        {5, 10000, seconds(3720), "Produtos atualizados: 5 de 10.000 (faltam cerca de 1 h 2 min)"},
        // Products added while the run works are walked too: never more done than there are.
        {11, 10, std::nullopt, "Produtos atualizados: 11 de 11"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::progressText(c.done, c.total, c.left), c.text);
    EXPECT_EQ(app::waitingText(20, 3),
              "Aguardando o produto 20 da filial 3, em uso em outro terminal");
}

// The time left, from the time the run has worked: waits for rows other terminals hold are
// left out, ended or still under way, and runs of any length give a figure.
TEST(RunTexts, TimeLeftCountsOnlyTheTimeWorked) {
    using Clock = app::TimeLeftEstimate::Clock;
    using std::chrono::hours;
    const Clock::time_point start{hours(1)};
    struct Case {
        const char* what;
        seconds worked, waitedBefore, waitingNow;
        std::int64_t done, total;
        std::optional<seconds> left;
    };
    const Case cases[] = {
        {"too early", seconds(1), seconds(0), seconds(0), 100, 1000, std::nullopt},
        {"nothing done yet", seconds(10), seconds(0), seconds(0), 0, 1000, std::nullopt},
        {"a plain run", seconds(10), seconds(0), seconds(0), 1000, 3000, seconds(20)},
        {"after a wait", seconds(10), seconds(600), seconds(0), 1000, 3000, seconds(20)},
        {"during a wait", seconds(10), seconds(0), seconds(600), 1000, 3000, seconds(20)},
        {"a wait only", seconds(1), seconds(0), seconds(600), 10, 3000, std::nullopt},
        {"all done", seconds(10), seconds(0), seconds(0), 3000, 3000, seconds(0)},
        // 3000 h worked for a billion products: clock ticks times the products left are far
        // beyond 64 bits.
        {"a very long run", hours(3000), seconds(0), seconds(0), 1000000000, 3000000000,
         hours(6000)},
    };
    for (const Case& c : cases) {
        app::TimeLeftEstimate estimate;
        estimate.walkStarted(start);
        Clock::time_point now = start + c.worked / 2;
        if (c.waitedBefore > seconds(0)) {
            estimate.waiting(now);
            now += c.waitedBefore;
            estimate.waiting(now - seconds(1));  // said again while it waits
            estimate.working(now);
        }
        now += c.worked - c.worked / 2;
        if (c.waitingNow > seconds(0)) {
            estimate.waiting(now);
            now += c.waitingNow;
        }
        EXPECT_EQ(estimate.at(now, c.done, c.total), c.left) << c.what;
    }
}

// The window's thread, as a test sees it: waits for each notification and takes what there
// is to show, until the run has ended.
class Window : public app::RunController::Shell {
  public:
    void runChanged() override {
        const std::lock_guard<std::mutex> lock(guard_);
        ++notifications_;
        changed_.notify_all();
    }
    // Takes from `runs` after each notification until the end; returns every state taken.
    std::vector<app::RunState> followToTheEnd(app::RunController& runs) {
        std::vector<app::RunState> states;
        int seen = 0;
        while (states.empty() || !states.back().ended) {
            std::unique_lock<std::mutex> lock(guard_);
            changed_.wait(lock, [&] { return notifications_ > seen; });
            seen = notifications_;
            lock.unlock();
            states.push_back(runs.take());
        }
        return states;
    }

  private:
    std::mutex guard_;
    std::condition_variable changed_;
    int notifications_ = 0;
};

class RunControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fbtools::SampleOptions options;
        options.products = 30;
        options.forcedWrites = false;
        fbtools::createSampleDatabase(folder_.database(), options);
        program_.emplace(folder_.path().string());
        rebuild_.emplace(program_->components());
    }

    support::ScratchFolder folder_;
    std::optional<support::Program> program_;
    std::optional<rebuild::StockRebuild> rebuild_;
    Window window_;
};

TEST_F(RunControllerTest, OneRunAtATimeItsEndToldOnceAndAnotherRunAfterIt) {
    app::RunController runs(*rebuild_, window_);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(runs.start(program_->surroundings()));
        EXPECT_TRUE(runs.running());
        EXPECT_FALSE(runs.start(program_->surroundings())) << "a second run started";
        const auto states = window_.followToTheEnd(runs);
        for (std::size_t i = 0; i + 1 < states.size(); ++i) {
            EXPECT_TRUE(states[i].running);
            EXPECT_FALSE(states[i].statusText.empty());
            EXPECT_FALSE(states[i].ended);
        }
        const app::RunState& end = states.back();
        EXPECT_EQ(end.ended, app::RunEnd::Finished);
        EXPECT_EQ(end.endText, "Acabou");
        EXPECT_FALSE(end.running);
        // The line tells what the run did, and stays.
        EXPECT_EQ(end.statusText.rfind("Última atualização: 30 produtos, ", 0), 0u)
            << end.statusText;
        EXPECT_FALSE(runs.running());
        // Told once: a late notification finds the window at rest.
        EXPECT_FALSE(runs.take().ended);
        EXPECT_EQ(runs.take().statusText, end.statusText);
    }
    auto session = fbtools::SqlSession::attach(folder_.database());
    EXPECT_EQ(support::disagreementsWithTotals(session), std::vector<std::string>{});
    EXPECT_EQ(runs.finish(), 0);
}

// A press for which the system gives no thread (here every new thread asks for more stack
// than there is address space) fails, and leaves the controller at rest: the next press runs.
TEST_F(RunControllerTest, APressWithNoThreadLeavesTheNextPressFree) {
    app::RunController runs(*rebuild_, window_);
    pthread_attr_t usual, unobtainable;
    ASSERT_EQ(pthread_getattr_default_np(&usual), 0);
    pthread_attr_init(&unobtainable);
    ASSERT_EQ(pthread_attr_setstacksize(&unobtainable, std::size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&unobtainable), 0);
    bool refused = false;
    try {
        runs.start(program_->surroundings());
    } catch (const std::system_error&) {
        refused = true;
    }
    pthread_setattr_default_np(&usual);
    pthread_attr_destroy(&unobtainable);
    pthread_attr_destroy(&usual);
    ASSERT_TRUE(refused) << "the system gave a thread all the same";
    EXPECT_FALSE(runs.running());
    ASSERT_TRUE(runs.start(program_->surroundings()));
    EXPECT_EQ(window_.followToTheEnd(runs).back().ended, app::RunEnd::Finished);
}

// The program ends during a run that fails for a reason of its own (here the shop's rule
// refuses every product): no box will show the error, so it goes to standard error and the
// program's exit code says so.
TEST_F(RunControllerTest, ARealErrorAtTheProgramsEndIsWrittenAndGivesItsExitCode) {
    {
        auto session = fbtools::SqlSession::attach(folder_.database());
        session.execute("CREATE EXCEPTION REFUSED 'refused by the shop''s rules'");
        session.commit();
        session.execute(
            "CREATE TRIGGER REFUSE FOR PRODUTO BEFORE UPDATE AS BEGIN EXCEPTION REFUSED; END");
        session.commit();
    }
    app::RunController runs(*rebuild_, window_);
    ASSERT_TRUE(runs.start(program_->surroundings()));
    runs.requestStop();
    testing::internal::CaptureStderr();
    const int code = runs.finish();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(errors.find("refused by the shop's rules"), std::string::npos) << errors;
}

// A stop that ends a run between products ends it quietly: exit code 0, nothing written.
TEST_F(RunControllerTest, AStopEndsTheRunQuietly) {
    app::RunController runs(*rebuild_, window_);
    ASSERT_TRUE(runs.start(program_->surroundings()));
    runs.requestStop();
    testing::internal::CaptureStderr();
    EXPECT_EQ(runs.finish(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The program's end gives a run the grace to stop; one that stops in time ends the program
// as usual, and one that cannot stop (here a call that never returns, as a call to a stalled
// server or network may not) does not keep the program alive: once the grace is over the
// program ends on the spot, saying so, with an exit code of its own.
TEST_F(RunControllerTest, TheProgramsEndWaitsForTheRunOnlyForTheGrace) {
    {
        app::RunController runs(*rebuild_, window_);
        ASSERT_TRUE(runs.start(program_->surroundings()));
        EXPECT_EQ(runs.finishWithin(app::RunController::kEndGrace), 0);
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rebuild::Surroundings surroundings = program_->surroundings();
            surroundings.currentDirectory = []() -> std::string {
                while (true) std::this_thread::sleep_for(std::chrono::hours(1));
            };
            app::RunController runs(*rebuild_, window_);
            runs.start(surroundings);
            runs.finishWithin(std::chrono::milliseconds(200));
        },
        ::testing::ExitedWithCode(platform::kForcedEndExitCode), "did not end in time");
}

}  // namespace
