// Questions to the database that the tables do not answer: how many rows a table holds, and
// whether another user's transaction is still at work. Each prepares, runs and frees a
// statement of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binding/lock_wait.h"
#include "binding/transaction.h"

namespace binding {

class Database;
class Statement;

// The number of rows that the transaction sees in the table named `quotedTableName`, written
// as a statement takes it (Table::quotedTableName). Throws Error as any statement does.
std::int64_t countRows(Transaction& transaction, const std::string& quotedTableName);

// What another user's transaction, known by its number, is doing now, from the monitoring
// tables, asked in a short read-only transaction of its own on `database`, which must be
// attached. Throws Error as any statement does (a server before 2.1 has no such tables).
TransactionState transactionState(Database& database, std::int64_t number);

// Waits, holding nothing, until another user's transaction has ended: whoever waits is told
// about once a second (see Database::setLockWaitHandler, which may end the wait by
// throwing), and the monitoring tables are asked with their back-off. A server without them
// cannot say: one wait of a second, then the caller goes on.
void waitForEnd(Database& database, std::int64_t number);

// When the server says the attachment of `database` began, in seconds since 2000: with the
// attachment's number it tells this attachment from a later one that has the number again
// (a restarted server counts anew). Throws Error as any statement does.
std::int64_t attachmentBegan(Database& database);
// Has the server end the attachment of that number if it began then, undoing its
// transaction and letting go of its locks. Throws Error as any statement does (a user other
// than the owner or the administrator may not).
void endAttachment(Database& database, std::int64_t id, std::int64_t began);

// Takes rows for the transaction, as SELECT ... WITH LOCK does, from one or more tables by
// conditions with the same integer parameters, in the order given: all in one statement (a
// block) where the server knows it (Firebird 2.0 on), one select each otherwise. Prepared when
// first used and again on a new connection. A row taken stays the transaction's until it
// commits or rolls back: nobody can change it meanwhile, and a change committed after the
// snapshot fails the taking as an update conflict.
class RowLock : private TransactionListener {
  public:
    struct Rows {
        std::string quotedTable;
        std::string condition;  // each parameter a "?", in the order of the values
    };
    RowLock(Transaction& transaction, std::vector<Rows> rows);
    ~RowLock();
    RowLock(const RowLock&) = delete;
    RowLock& operator=(const RowLock&) = delete;

    // Takes the rows with these values for the parameters, waiting for any that another
    // transaction holds (see Statement::lockRows); returns how many of each were taken.
    std::vector<int> take(const std::vector<std::int32_t>& values);

  private:
    void transactionEnded(TransactionEnd how) override;
    void prepare(std::size_t parameters);
    void prepareSelects();

    Transaction& transaction_;
    const std::vector<Rows> rows_;
    std::unique_ptr<Statement> block_;
    std::vector<std::unique_ptr<Statement>> selects_;  // where the server has no blocks
    std::vector<std::int32_t> values_;
    std::vector<std::int32_t> taken_;  // what the block returns
    std::vector<short> takenNulls_;
};

// A short read-only transaction of the connection's own that sees what others have
// committed and never waits (read-only unless asked).
class ShortTransaction;

// A count with integer parameters (SELECT COUNT(*) ... WHERE ... = ?) of what others have
// committed by now, in a read-only, read-committed transaction of its own that lasts until
// the transaction it serves ends: rows added after that transaction's snapshot, which the
// snapshot cannot see. Prepared when first used and again on a new connection.
class CommittedCount : private TransactionListener {
  public:
    CommittedCount(Transaction& transaction, std::string sql);
    ~CommittedCount();
    CommittedCount(const CommittedCount&) = delete;
    CommittedCount& operator=(const CommittedCount&) = delete;

    std::int64_t count(const std::vector<std::int32_t>& values);

  private:
    void transactionEnded(TransactionEnd how) override;

    Transaction& transaction_;
    const std::string sql_;
    std::unique_ptr<ShortTransaction> reading_;
    std::unique_ptr<Statement> statement_;
    std::vector<std::int32_t> values_;
};

}  // namespace binding
