// Questions to the database that the tables do not answer: how many rows a table holds, and
// whether another user's transaction is still at work. Each prepares, runs and frees a
// statement of its own.
#pragma once

#include <cstdint>
#include <string>

namespace binding {

class Database;
class Transaction;

// The number of rows that the transaction sees in the table named `quotedTableName`, written
// as a statement takes it (Table::quotedTableName). Throws Error as any statement does.
std::int64_t countRows(Transaction& transaction, const std::string& quotedTableName);

// What another user's transaction, known by its number, is doing now.
enum class TransactionState {
    Ended,    // committed or rolled back
    Between,  // active, no statement of it running: a terminal in the middle of an edit
    Running,  // active, a statement of it running (or waiting for a row in turn)
};
// Asked in a short read-only transaction of its own on `database`, which must be attached.
// Throws Error as any statement does.
TransactionState transactionState(Database& database, std::int64_t number);

}  // namespace binding
