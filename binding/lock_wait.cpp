#include "binding/lock_wait.h"

#include "binding/error.h"

namespace binding {

// The vectors a snapshot transaction gets, by server version:
// - 3.0 and later: a wait that ran out its lock timeout and a row changed by a transaction
//   that committed after the snapshot both give "deadlock", "update conflicts with
//   concurrent update", "concurrent transaction number is N" (N as text). How long the call
//   took cannot tell them apart (the engine counts the timeout in whole seconds of its
//   clock, so it may run out at once): only the holder's state does, ended or not.
// - 2.1 and 2.5: the timed-out wait puts "lock time-out on wait transaction" first (the
//   conflict codes may follow it); the committed change gives the conflict codes alone, N
//   as a number.
// - 2.0: as 2.1, without the holder's number.
// - before 2.0 no lock timeout exists: a wait lasts until the holder ends, and each failure
//   (the committed change, a deadlock the engine found) is final.
WaitStep decideWait(const LockMeeting& meeting) {
    const ISC_STATUS* status = meeting.status;
    if (!failed(status) || reportsLostConnection(status)) return WaitStep::Report;
    // A no-wait transaction's conflict keeps its own code first; this transaction waits.
    if (status[1] == isc_lock_conflict) return WaitStep::Report;
    const bool timeoutCode = reportsLockTimeout(status);
    if (!timeoutCode && !reportsUpdateConflict(status)) return WaitStep::Report;
    if (!meeting.lockTimeout) return WaitStep::Redo;
    const std::int64_t holder = conflictingTransaction(status);
    // Without a timeout code, a vector that names no holder is final; one that names a
    // holder that has ended is its commit.
    if (!timeoutCode && (holder == 0 || holder == meeting.endedHolder)) return WaitStep::Redo;
    if (meeting.holderState) {
        switch (*meeting.holderState) {
            case TransactionState::Ended:
                return WaitStep::Again;
            case TransactionState::Between:
                // A transaction between statements waits for nothing, so for nothing of ours.
                return WaitStep::Wait;
            case TransactionState::Running:
            case TransactionState::Unknown:
                // Busy: a long statement, or a wait for a row this transaction holds, which
                // the engine cannot find while this side gives up its wait each second.
                // Holding nothing, this side can be waited for by no one.
                return meeting.holdsRows ? WaitStep::GiveWay : WaitStep::Wait;
        }
    }
    if (!meeting.askDue) return WaitStep::Wait;
    if (holder != 0 && meeting.monitoring) return WaitStep::Ask;
    // Nobody to ask (2.0, or no monitoring tables): a possible deadlock is broken at each
    // due question.
    return meeting.holdsRows ? WaitStep::GiveWay : WaitStep::Wait;
}

}  // namespace binding
