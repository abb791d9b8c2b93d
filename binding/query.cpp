#include "binding/query.h"

#include "binding/client_api.h"
#include "binding/database.h"
#include "binding/error.h"
#include "binding/statement.h"
#include "binding/transaction.h"

namespace binding {
namespace {

// Reads the one integer column of a statement's one row: a 64-bit integer in dialect 3, a
// 32-bit one in older dialects.
std::int64_t singleInteger(Statement& statement, isc_tr_handle* transaction) {
    XSQLVAR& column = statement.columns().var(0);
    std::int64_t wide = 0;
    std::int32_t narrow = 0;
    ISC_SHORT indicator = 0;
    const bool isWide = (column.sqltype & ~1) == SQL_INT64;
    column.sqldata =
        isWide ? reinterpret_cast<ISC_SCHAR*>(&wide) : reinterpret_cast<ISC_SCHAR*>(&narrow);
    column.sqlind = &indicator;
    statement.execute(transaction);
    if (!statement.fetch()) throw Error("The query returned no row: " + statement.sql());
    statement.closeCursor();
    return isWide ? wide : narrow;
}

// A read-only transaction that sees what others have committed, ended when it goes.
class ReadingTransaction {
  public:
    explicit ReadingTransaction(Database& database) : api_(database.api()) {
        static constexpr char kParameters[] = {isc_tpb_version3, isc_tpb_read,
                                               isc_tpb_read_committed, isc_tpb_rec_version,
                                               isc_tpb_nowait};
        TransactionBlock block{database.handle(), static_cast<int>(sizeof kParameters),
                               kParameters};
        ISC_STATUS_ARRAY status;
        api_.start_multiple(status, &handle_, 1, &block);
        if (failed(status)) {
            handle_ = 0;
            check(api_, status);
        }
    }
    ~ReadingTransaction() {
        ISC_STATUS_ARRAY status;
        api_.rollback_transaction(status, &handle_);
    }
    ReadingTransaction(const ReadingTransaction&) = delete;
    ReadingTransaction& operator=(const ReadingTransaction&) = delete;
    isc_tr_handle* handle() { return &handle_; }

  private:
    const ClientApi& api_;
    isc_tr_handle handle_ = 0;
};

}  // namespace

std::int64_t countRows(Transaction& transaction, const std::string& quotedTableName) {
    if (!transaction.active()) throw Error("Transaction is not active");
    Statement statement(transaction.database());
    statement.prepare(transaction.handle(), "SELECT COUNT(*) FROM " + quotedTableName);
    return singleInteger(statement, transaction.handle());
}

TransactionState transactionState(Database& database, std::int64_t number) {
    // The monitoring tables are read afresh by each transaction, and alike by its statements:
    // this one is new, and both questions see the same moment.
    ReadingTransaction reading(database);
    const auto count = [&](const std::string& sql) {
        Statement statement(database);
        statement.prepare(reading.handle(), sql + std::to_string(number));
        return singleInteger(statement, reading.handle());
    };
    // Listed while live, between statements or in one alike.
    if (count("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = ") == 0)
        return TransactionState::Ended;
    if (count("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
              "MON$TRANSACTION_ID = ") > 0)
        return TransactionState::Running;
    return TransactionState::Between;
}

}  // namespace binding
