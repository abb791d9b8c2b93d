// Runs the stock rebuild on a worker thread while the window stays live, written once below
// both window shells. It owns the worker, refuses a second run while one is under way, turns
// what the run reports into the Portuguese texts the window shows, and tells the shell when
// there is something new to show. The window's thread calls everything but requestStop().
//
// One thread at a time uses the connection: the window's thread creates and destroys the
// components and never touches them while a run is under way; start() hands them to the
// worker, and the worker hands them back by ending, which the window's thread waits for
// (joins) before it learns that the run has ended (take() or finish()). No call of the
// client library is made from any other thread: a stop request only sets a flag, which the
// run reads between products and at each report of a wait (about once a second).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rebuild/stock_rebuild.h"

namespace app {

// How a run ended.
enum class RunEnd {
    Finished,  // every product processed: the closing message is shown
    Failed,    // an error ended it: its text goes to the error box
    Stopped,   // a request to stop ended it between products (or ended a wait): nothing shown
};

// What the window shows of the run, read on the window's thread.
struct RunState {
    // True from start() until the take() that reports the end.
    bool running = false;
    // What the window shows while the run works: how far it is and, on a second line (after
    // a "\n"), the product it waits for, if it waits. After a run, from the take() that
    // reports its end on: what the run did and where its record is (summaryText). Empty
    // before the first run. UTF-8.
    std::string statusText;
    // The same in numbers, for a bar: products done of `total` (-1 until the products are
    // counted), and whether the run waits for a row another terminal holds.
    std::int64_t done = 0;
    std::int64_t total = -1;
    bool waiting = false;
    // Set in the one take() that follows the run's end; the worker has ended by then and the
    // components belong to the window's thread again.
    std::optional<RunEnd> ended;
    // Finished: the closing message ("Acabou"); Failed: the error's text, for the error box.
    std::string endText;
};

// The time a run has left, told from how fast it has gone so far: the time it spent waiting
// for rows other terminals hold is left out, as it says nothing of the products to come. Any
// length of run and number of products gives a figure (no overflow). The caller gives the
// times, so that the figures follow from them alone.
class TimeLeftEstimate {
  public:
    using Clock = std::chrono::steady_clock;
    // The walk over the products begins: everything before is forgotten.
    void walkStarted(Clock::time_point at);
    // The run waits for a row another terminal holds (said again while it goes on waiting).
    void waiting(Clock::time_point at);
    // The run goes on: a product was done.
    void working(Clock::time_point at);
    // The time left with `done` of `total` products done at `now`; nothing before the run
    // has worked 2 s and done a product.
    std::optional<std::chrono::seconds> at(Clock::time_point now, std::int64_t done,
                                           std::int64_t total) const;

  private:
    Clock::time_point start_{};
    Clock::duration waited_{};                    // in waits that have ended
    std::optional<Clock::time_point> waitSince_;  // the wait under way
};

class RunController {
  public:
    // The window, as a run sees it.
    class Shell {
      public:
        // Called on the worker's thread: there is something new to show. The shell only
        // arranges for take() to be called on its own thread (Qt: a queued call; Win32:
        // PostMessage) and does nothing else here. Notifications are coalesced: the next one
        // comes only after take() has been called, and progress at most ten times a second,
        // so one may stand for many reports.
        virtual void runChanged() = 0;

      protected:
        ~Shell() = default;
    };

    RunController(rebuild::StockRebuild& rebuild, Shell& shell);
    // Stops a run under way and waits for its end (as finish() does).
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // Starts a run with the given surroundings (their progress, waiting, stop and message
    // parts are the controller's own). Returns false, doing nothing, while a run is under
    // way, that is until the take() that reports its end. Throws std::system_error when the
    // system gives no thread for the run; the controller is then at rest, as before.
    bool start(const rebuild::Surroundings& surroundings);
    // True from start() until the take() that reports the end.
    bool running() const;
    // Any thread. The run stops after the product under way, or ends its wait for a row
    // another terminal holds; the product under way is left whole either way.
    void requestStop();
    // After runChanged(): what to show now. Reports the end once, after joining the worker.
    RunState take();
    // When the program ends: stops a run under way and waits for its end. Returns the exit
    // code the run leaves the program: 0, or 1 when it ended with an error other than the
    // interruption (that error is then written to standard error, as no box will show it).
    int finish();
    // As finish(), at the end of the program (its window closed, the session ending): a run
    // that has not stopped `grace` after the request (a call that a stalled server or network
    // never answers) ends the process on the spot, as a request to end from outside does
    // (platform::endOnTheSpot): a program told to end always ends.
    int finishWithin(std::chrono::steady_clock::duration grace);
    // The grace the window gives a run when the program ends, as long as a request to end from
    // outside gives it.
    static constexpr std::chrono::seconds kEndGrace{10};

  private:
    void work(rebuild::Surroundings surroundings);
    // Tells the shell, unless it has yet to take the last change or, for a change that is not
    // `urgent`, was told a moment ago.
    void changed(bool urgent);

    // Constant after construction
    rebuild::StockRebuild& rebuild_;
    Shell& shell_;

    // The window's thread only
    std::thread worker_;
    bool running_ = false;

    // Any thread
    std::atomic<bool> stop_{false};

    // Shared with the worker, guarded by guard_
    mutable std::mutex guard_;
    bool notified_ = false;  // a runChanged() awaits its take()
    std::chrono::steady_clock::time_point lastNotice_{};
    bool over_ = false;  // the worker has nothing left to do but end
    std::condition_variable overChanged_;
    std::int64_t done_ = 0;
    std::int64_t total_ = -1;  // unknown until the run has counted the products
    TimeLeftEstimate estimate_;
    std::optional<std::pair<std::int32_t, std::int32_t>> waitingFor_;  // CODIGO, FILIAL
    RunEnd end_ = RunEnd::Finished;
    std::string endText_;
    std::string summary_;  // what the last run did, once it has ended
};

// The texts the window shows during a run, in Portuguese, written once below both shells.
// Before the products are counted:
extern const char* const kStartingText;
// How far the run is: "Produtos atualizados: 120 de 10000", with the time left once known.
std::string progressText(std::int64_t done, std::int64_t total,
                         std::optional<std::chrono::seconds> timeLeft);
// The second line while the run waits for a row another terminal holds.
std::string waitingText(std::int32_t codigo, std::int32_t filial);
// A count as a Brazilian reader writes it: "20.000".
std::string thousands(std::int64_t number);

// What a run did, for the line the window keeps after it.
struct RunSummary {
    RunEnd end = RunEnd::Finished;
    std::int64_t done = 0;    // products committed
    std::int64_t total = -1;  // of those the run's snapshot held; -1: never counted
    std::int64_t changed = 0;
    std::int64_t movements = 0;
    std::string recordName;     // the record's file name, once made or tried
    bool recordMade = false;    // the file was made
    std::string recordProblem;  // why it could not be made or written whole
};
// "Última atualização: 10.000 produtos, 312 com saldo corrigido, 58.231 movimentos
// resumidos", and on a second line where the record is, or why it could not be written.
std::string summaryText(const RunSummary& summary);

}  // namespace app
