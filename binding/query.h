// Questions to the database that the tables do not answer: how many rows a table holds, and
// whether another user's transaction is still at work. Each prepares, runs and frees a
// statement of its own.
#pragma once

#include <cstdint>
#include <string>

namespace binding {

class Database;
class Transaction;

// The number of rows of `tableName` that the transaction sees. Throws Error as any
// statement does.
std::int64_t countRows(Transaction& transaction, const std::string& tableName);

// True while the transaction numbered `number` (any user's) is active: neither committed nor
// rolled back. Asked in a short read-only transaction of its own on `database`, which must be
// attached. Throws Error as any statement does.
bool transactionActive(Database& database, std::int64_t number);

}  // namespace binding
