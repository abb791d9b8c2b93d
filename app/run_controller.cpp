/*
 * Runs the stock rebuild on a worker thread and turns its reports into the window's texts. The
 * worker swaps the surroundings' progress, waiting, stop and message callbacks for its own. These
 * store counts, the awaited product and the time-left estimate under guard_, then call changed(),
 * which coalesces and throttles the shell's runChanged(). The window's thread answers with take(),
 * which builds the status text and, once the worker has set over_, joins it and reports the end
 * once. At program end, finish() or finishWithin() request a stop, join the worker and turn a
 * failure into exit code 1.
 */
#include "app/run_controller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "platform/platform.h"
#include "rebuild/run_record.h"

namespace app {
namespace {

// How long the run must have worked before the time left is worth telling.
constexpr auto kEstimateAfter = std::chrono::seconds(2);
// Progress is told the window at most this often: more is more than a reader can follow, and
// costs the run the window's work on a busy machine. The run's start, a wait and the end are
// told at once.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Keeps at most the two largest units and drops a zero second part: 45 gives "45 s", 125 gives "2
// min 5 s", 120 gives "2 min", and 3725 gives "1 h 2 min", its 5 seconds dropped.
std::string durationText(std::chrono::seconds time) {
    const long long total = time.count();
    std::string text;
    const auto add = [&text](long long value, const char* unit) {
        if (!text.empty()) text += ' ';
        text += std::to_string(value);
        text += ' ';
        text += unit;
    };
    if (total < 60) {
        add(total, "s");
    } else if (total < 3600) {
        add(total / 60, "min");
        if (total % 60 != 0) add(total % 60, "s");
    } else {
        add(total / 3600, "h");
        if (total % 3600 / 60 != 0) add(total % 3600 / 60, "min");
    }
    return text;
}

}  // namespace

// Puts a dot before each group of three digits counted from the right: 1234567 has 7 digits, so
// dots go before indexes 1 and 4, giving "1.234.567".
std::string thousands(std::int64_t number) {
    const std::string digits = std::to_string(number < 0 ? -number : number);
    std::string text = number < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
        text += digits[i];
    }
    return text;
}

std::string progressText(std::int64_t done, std::int64_t total,
                         std::optional<std::chrono::seconds> timeLeft) {
    // Products added while the run works may be walked too: never "11 de 10".
    if (total < done) total = done;
    std::string text = "Produtos atualizados: " + thousands(done) + " de " + thousands(total);
    if (timeLeft) text += " (faltam cerca de " + durationText(*timeLeft) + ")";
    return text;
}

std::string waitingText(std::int32_t codigo, std::int32_t filial) {
    return "Aguardando o produto " + std::to_string(codigo) + " da filial " +
           std::to_string(filial) + ", em uso em outro terminal";
}

const char* const kStartingText = "Iniciando...";

std::string summaryText(const RunSummary& summary) {
    const auto counted = [](std::int64_t count, const char* one, const char* many) {
        return thousands(count) + " " + (count == 1 ? one : many);
    };
    // Products added during the run may carry done past the counted total, as in progressText.
    const std::int64_t total = std::max(summary.total, summary.done);
    std::string text = "Última atualização";
    if (summary.end == RunEnd::Finished) {
        text += ": " + counted(summary.done, "produto", "produtos");
    } else {
        text += summary.end == RunEnd::Failed ? " interrompida por erro" : " interrompida";
        // A total still at -1 means progress never reported a count, so the run ended before
        // walking any product.
        if (summary.total < 0)
            text += " antes do primeiro produto";
        else
            text +=
                " após " + thousands(summary.done) + " de " + counted(total, "produto", "produtos");
        text += ":";
    }
    // The finished form already holds its count, so a comma follows; the interrupted form ends in
    // a colon, so a space follows.
    text += (summary.end == RunEnd::Finished ? ", " : " ") +
            (summary.changed == 0 ? std::string("nenhum") : thousands(summary.changed)) +
            " com saldo corrigido, " +
            counted(summary.movements, "movimento resumido", "movimentos resumidos");
    // A problem after the file was made names the file as incomplete. A problem before it says
    // nothing was written, naming the file if a name was tried. A made file with no problem just
    // gives its name.
    if (!summary.recordProblem.empty()) {
        text += summary.recordMade ? "\nRegistro incompleto em " + summary.recordName + ": "
                                   : std::string("\nRegistro não gravado: ");
        text += summary.recordProblem;
        if (!summary.recordMade && !summary.recordName.empty())
            text += " (" + summary.recordName + ")";
    } else if (summary.recordMade) {
        text += "\nRegistro em " + summary.recordName;
    }
    return text;
}

// The waits are cleared too, so a walk that starts again starts its estimate afresh.
void TimeLeftEstimate::walkStarted(Clock::time_point at) {
    start_ = at;
    waited_ = {};
    waitSince_.reset();
}

void TimeLeftEstimate::waiting(Clock::time_point at) {
    // A repeated wait report keeps the first moment, so the whole wait is measured.
    if (!waitSince_) waitSince_ = at;
}

void TimeLeftEstimate::working(Clock::time_point at) {
    // Closes a wait under way and adds its length to the ended waits; with no wait nothing
    // changes.
    if (!waitSince_) return;
    waited_ += at - *waitSince_;
    waitSince_.reset();
}

std::optional<std::chrono::seconds> TimeLeftEstimate::at(Clock::time_point now, std::int64_t done,
                                                         std::int64_t total) const {
    // Leaves out the ended waits and any wait still under way. Example: started at 0 s, now 10 s,
    // 4 s waited, 3 of 9 done: 6 s worked, 6 left, 6 × 6 / 3 = 12 s.
    auto worked = now - start_ - waited_;
    if (waitSince_) worked -= now - *waitSince_;
    if (done <= 0 || worked < kEstimateAfter) return std::nullopt;
    // In floating point: the time worked in clock ticks times the products left overflows
    // 64 bits within hours on a large database.
    const double remaining = static_cast<double>(std::max<std::int64_t>(total - done, 0));
    const double seconds =
        std::chrono::duration<double>(worked).count() * remaining / static_cast<double>(done);
    // Beyond any run's length, and within what the text can hold.
    constexpr double kLongest = 1e12;
    // Rounded up, so 0.3 s left is told as 1 s, never 0.
    return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, kLongest))));
}

RunController::RunController(rebuild::StockRebuild& rebuild, Shell& shell)
    : rebuild_(rebuild), shell_(shell) {}

RunController::~RunController() { finish(); }

bool RunController::start(const rebuild::Surroundings& surroundings) {
    // The reset below clears the last run's end and counts; summary_ stays until this run
    // overwrites it.
    if (running_) return false;
    {
        const std::lock_guard<std::mutex> lock(guard_);
        over_ = false;
        lastNotice_ = {};
        done_ = 0;
        total_ = -1;
        waitingFor_.reset();
        endText_.clear();
    }
    stop_ = false;
    // Running only once the worker exists: a thread the system refuses fails this press
    // (the error box tells why) and leaves the next press free to start.
    worker_ = std::thread(&RunController::work, this, surroundings);
    running_ = true;
    return true;
}

bool RunController::running() const { return running_; }

void RunController::requestStop() { stop_ = true; }

// The surroundings are this thread's copy, so changing their callbacks leaves the window's own as
// they were.
void RunController::work(rebuild::Surroundings surroundings) {
    bool finished = false;
    std::string message;
    // The rebuild's closing message is kept, not shown; calling it is what makes the run Finished,
    // and the window shows the text after the end.
    surroundings.showMessage = [&](const std::string& text) {
        finished = true;
        message = text;
    };
    // The caller's own stop test, if any, still counts beside requestStop().
    surroundings.stopRequested = [this, outer = surroundings.stopRequested] {
        return stop_.load() || (outer && outer());
    };
    surroundings.progress = [this](std::int64_t done, std::int64_t total) {
        {
            const std::lock_guard<std::mutex> lock(guard_);
            const auto now = std::chrono::steady_clock::now();
            // A report of zero done marks the walk's start: the estimate restarts and the window
            // is told at once. Later reports are throttled.
            if (done == 0) estimate_.walkStarted(now);
            estimate_.working(now);
            done_ = done;
            total_ = total;
            waitingFor_.reset();
        }
        changed(done == 0);
    };
    // A wait is told at once; the next progress report clears it and closes the wait in the
    // estimate.
    surroundings.waiting = [this](std::int32_t codigo, std::int32_t filial) {
        {
            const std::lock_guard<std::mutex> lock(guard_);
            estimate_.waiting(std::chrono::steady_clock::now());
            waitingFor_.emplace(codigo, filial);
        }
        changed(true);
    };

    // The record beside the database, written as products are committed. The folder is read
    // again by the run, which reports it when it cannot be read.
    std::string folder;
    try {
        folder = surroundings.currentDirectory();
    } catch (const std::exception&) {
    }
    rebuild::RunRecord record(folder, rebuild::localTimeNow(surroundings));
    surroundings.committed = [&record](const rebuild::CommittedProduct& product) {
        record.add(product);
    };

    // Stopped unless the rebuild returned after giving its closing message, or threw.
    RunEnd end = RunEnd::Stopped;
    try {
        rebuild_.run(surroundings);
        if (finished) end = RunEnd::Finished;
    } catch (const std::exception& error) {
        end = RunEnd::Failed;
        message = error.what();
    }
    record.finish(rebuild::localTimeNow(surroundings),
                  end == RunEnd::Finished ? rebuild::RunOutcome::Finished
                  : end == RunEnd::Failed ? rebuild::RunOutcome::Failed
                                          : rebuild::RunOutcome::Stopped,
                  message);
    {
        const std::lock_guard<std::mutex> lock(guard_);
        end_ = end;
        // A stopped run leaves no text, so no box is shown for it.
        endText_ = end == RunEnd::Stopped ? std::string() : message;
        summary_ = summaryText({end, record.products(), total_, record.changedProducts(),
                                record.movementsReplaced(), record.fileName(), record.made(),
                                record.problem()});
        // Set before the last changed(), so the take() that notice brings finds the run over.
        over_ = true;
    }
    overChanged_.notify_all();
    changed(true);
}

void RunController::changed(bool urgent) {
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard<std::mutex> lock(guard_);
        // While a notice awaits its take(), later changes fold into it, since take() reads the
        // latest state.
        if (notified_) return;
        // Progress within 100 ms of the last notice is dropped; a later report or an urgent change
        // brings the window up to date.
        if (!urgent && now - lastNotice_ < kProgressInterval) return;
        notified_ = true;
        lastNotice_ = now;
    }
    shell_.runChanged();
}

RunState RunController::take() {
    RunState state;
    bool over = false;
    {
        const std::lock_guard<std::mutex> lock(guard_);
        // Cleared first, so a change during this read can notify again.
        notified_ = false;
        over = over_;
    }
    // running_ is this thread's alone, so it is read without the lock.
    if (!running_) {
        // At rest: what the last run did stays.
        const std::lock_guard<std::mutex> lock(guard_);
        state.statusText = summary_;
        return state;
    }
    // The worker has only its last changed() left, so the join is short. running_ turns false, so
    // the next take() finds rest and the end is reported once.
    if (over) {
        // The worker has made its last call; once it has ended, the components are this
        // thread's again.
        worker_.join();
        running_ = false;
        const std::lock_guard<std::mutex> lock(guard_);
        state.ended = end_;
        state.endText = endText_;
        state.statusText = summary_;
        return state;
    }
    state.running = true;
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(guard_);
    state.done = done_;
    state.total = total_;
    state.waiting = waitingFor_.has_value();
    if (total_ < 0) {
        state.statusText = kStartingText;
    } else if (waitingFor_) {
        // How far the run is, and why it goes no further for now.
        state.statusText = progressText(done_, total_, std::nullopt) + "\n" +
                           waitingText(waitingFor_->first, waitingFor_->second);
    } else {
        state.statusText = progressText(done_, total_, estimate_.at(now, done_, total_));
    }
    return state;
}

// Waits at most the grace for over_; past it the process ends on the spot, so finish() joins only
// a worker that has set over_.
int RunController::finishWithin(std::chrono::steady_clock::duration grace) {
    if (!running_) return 0;
    requestStop();
    {
        std::unique_lock<std::mutex> lock(guard_);
        if (!overChanged_.wait_for(lock, grace, [this] { return over_; })) platform::endOnTheSpot();
    }
    return finish();
}

// Once take() has reported the end, running_ is false and this returns 0; only a failure the
// window has not yet shown gives 1.
int RunController::finish() {
    if (!running_) return 0;
    requestStop();
    worker_.join();
    running_ = false;
    const std::lock_guard<std::mutex> lock(guard_);
    if (end_ != RunEnd::Failed) return 0;
    std::cerr << endText_ << std::endl;
    return 1;
}

}  // namespace app
