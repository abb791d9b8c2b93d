// What a statement does when it meets a row another transaction holds: wait, do the work
// again in a fresh snapshot, give way, or report the error. Decided from the failed call's
// status vector, as each server version words it, and from what the monitoring tables said
// of the holder, so every server a shop runs meets the same rules.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <optional>

namespace binding {

// What another user's transaction, known by its number, is doing now.
enum class TransactionState {
    Ended,    // committed or rolled back
    Between,  // active, no statement of it running: a terminal in the middle of an edit
    Running,  // active, a statement of it running (or waiting for a row in turn)
    Unknown,  // the server has no monitoring tables, or could not say
};

// What the caller does with the failed call.
enum class WaitStep {
    Report,  // not a wait: the error goes to the user as it is
    Redo,    // a change committed after the snapshot: the work again in a fresh snapshot
    Wait,    // the holder is still at work: tell whoever waits, execute again
    Ask,     // ask the monitoring tables what the holder does, then decide again
    Again,   // the holder has ended: execute again at once (through, or a conflict)
    GiveWay  // maybe a deadlock: undo the work since the last commit and do it again
};

// Everything the decision depends on.
struct LockMeeting {
    const ISC_STATUS* status = nullptr;
    // The transaction waits with a lock timeout. False where the server refused it (before
    // 2.0): a wait lasts until the holder ends, and every failure is final.
    bool lockTimeout = true;
    // The transaction holds rows since its last commit (locked, changed): the holder may be
    // waiting for one of them.
    bool holdsRows = false;
    // The holder may be asked about now: the back-off of the questions has run out.
    bool askDue = false;
    // The server has monitoring tables (2.1 and later), as far as is known.
    bool monitoring = true;
    // Their answer, once asked.
    std::optional<TransactionState> holderState;
    // A holder the monitoring tables said had ended: meeting it again is its commit.
    std::int64_t endedHolder = 0;
};

WaitStep decideWait(const LockMeeting& meeting);

// When the monitoring tables are asked about a holder: at once when it is met, then after
// 1, 2, 4, ... up to 30 more attempts of about a second each. Reading them takes a snapshot
// of every attachment, which a busy server should not be asked for each second.
class HolderQuestions {
  public:
    // One more failed attempt that met `holder` (0: not named); true when the tables may be
    // asked now.
    bool met(std::int64_t holder) {
        if (holder != holder_) {
            *this = HolderQuestions();
            holder_ = holder;
        }
        return meetings_++ >= nextAsk_;
    }
    void asked() {
        nextAsk_ = meetings_ - 1 + interval_;
        interval_ = interval_ * 2 > kLongest ? kLongest : interval_ * 2;
    }
    // A product committed: the next holder is a new one.
    void reset() { *this = HolderQuestions(); }

    static constexpr int kLongest = 30;

  private:
    std::int64_t holder_ = 0;
    int meetings_ = 0;
    int nextAsk_ = 0;
    int interval_ = 1;
};

}  // namespace binding
