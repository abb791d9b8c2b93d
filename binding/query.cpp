#include "binding/query.h"

#include <chrono>
#include <thread>

#include "binding/client_api.h"
#include "binding/database.h"
#include "binding/error.h"
#include "binding/statement.h"
#include "binding/transaction.h"

namespace binding {

// A short transaction of its own that sees what others have committed and never waits,
// read-only unless asked.
class ShortTransaction {
  public:
    explicit ShortTransaction(Database& database, bool write = false)
        : api_(database.api()), write_(write) {
        const char kParameters[] = {isc_tpb_version3,
                                    static_cast<char>(write ? isc_tpb_write : isc_tpb_read),
                                    isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
        TransactionBlock block{database.handle(), static_cast<int>(sizeof kParameters),
                               kParameters};
        ISC_STATUS_ARRAY status;
        api_.start_multiple(status, &handle_, 1, &block);
        if (failed(status)) {
            handle_ = 0;
            check(api_, status);
        }
    }
    // A read-only one ends by its commit, which undoes nothing; one that wrote and was not
    // committed is rolled back.
    ~ShortTransaction() {
        if (handle_ == 0) return;
        ISC_STATUS_ARRAY status;
        if (!write_) api_.commit_transaction(status, &handle_);
        if (handle_ != 0) api_.rollback_transaction(status, &handle_);
    }
    ShortTransaction(const ShortTransaction&) = delete;
    ShortTransaction& operator=(const ShortTransaction&) = delete;
    isc_tr_handle* handle() { return &handle_; }
    void commit() {
        ISC_STATUS_ARRAY status;
        api_.commit_transaction(status, &handle_);
        check(api_, status);
        handle_ = 0;
    }

  private:
    const ClientApi& api_;
    const bool write_;
    isc_tr_handle handle_ = 0;
};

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

// Points a statement's parameters, all integers, at `storage`, a copy of `values`.
void bindIntegers(Statement& statement, std::vector<std::int32_t>& storage,
                  const std::vector<std::int32_t>& values) {
    Descriptor& in = statement.parameters();
    if (in.count() != static_cast<int>(values.size()))
        throw Error("Unexpected parameters in " + statement.sql());
    storage = values;
    static short present = 0;
    for (int i = 0; i < in.count(); ++i) {
        XSQLVAR& var = in.var(i);
        var.sqltype = SQL_LONG + 1;
        var.sqlscale = 0;
        var.sqllen = sizeof(std::int32_t);
        var.sqldata = reinterpret_cast<ISC_SCHAR*>(&storage[static_cast<std::size_t>(i)]);
        var.sqlind = &present;
    }
}

// The attachment's start in whole seconds since 2000, as an integer in either dialect.
constexpr const char* kAttachmentBegan =
    "CAST(DATEDIFF(SECOND FROM CAST('2000-01-01 00:00:00' AS TIMESTAMP) TO MON$TIMESTAMP) "
    "AS INTEGER)";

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
    ShortTransaction reading(database);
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

void waitForEnd(Database& database, std::int64_t number) {
    HolderQuestions& questions = database.holderQuestions();
    while (true) {
        if (number != 0 && database.monitoring() && questions.met(number)) {
            questions.asked();
            try {
                if (transactionState(database, number) == TransactionState::Ended) return;
            } catch (const Error& error) {
                if (error.connectionLost()) throw;
                database.monitoringMissing();
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        database.lockWaited();
        if (number == 0 || !database.monitoring()) return;
    }
}

std::int64_t attachmentBegan(Database& database) {
    ShortTransaction reading(database);
    Statement statement(database);
    statement.prepare(reading.handle(), std::string("SELECT ") + kAttachmentBegan +
                                            " FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = "
                                            "CURRENT_CONNECTION");
    return singleInteger(statement, reading.handle());
}

void endAttachment(Database& database, std::int64_t id, std::int64_t began) {
    ShortTransaction writing(database, true);
    Statement statement(database);
    statement.prepare(writing.handle(), "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " +
                                            std::to_string(id) + " AND " + kAttachmentBegan +
                                            " = " + std::to_string(began));
    statement.execute(writing.handle());
    writing.commit();
}

RowLock::RowLock(Transaction& transaction, std::vector<Rows> rows)
    : transaction_(transaction), rows_(std::move(rows)) {
    transaction_.addListener(this);
}

RowLock::~RowLock() { transaction_.removeListener(this); }

void RowLock::transactionEnded(TransactionEnd how) {
    // Statements outlive the transaction's end, not its connection's.
    if (how != TransactionEnd::ConnectionLost) return;
    block_.reset();
    selects_.clear();
}

namespace {

// `condition` with its parameters, "?" outside quoted names and texts, named :P0, :P1, ...
std::string withNamedParameters(const std::string& condition) {
    std::string named;
    int parameter = 0;
    char quote = 0;
    for (char c : condition) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '?') {
            named.append(":P").append(std::to_string(parameter++));
            continue;
        }
        named += c;
    }
    return named;
}

}  // namespace

void RowLock::prepare(std::size_t parameters) {
    // The rows of each table counted as they are taken, in one round trip through a server.
    std::string declarations, counts, takings, zeros;
    for (std::size_t i = 0; i < parameters; ++i)
        declarations.append(i > 0 ? ", " : "")
            .append("P")
            .append(std::to_string(i))
            .append(" INTEGER = ?");
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::string n = "N";  // appended: GCC 12 for Windows warns of "N" + a number
        n.append(std::to_string(i));
        counts.append(i > 0 ? ", " : "").append(n).append(" INTEGER");
        zeros.append(n).append(" = 0; ");
        takings.append("FOR SELECT 1 FROM ")
            .append(rows_[i].quotedTable)
            .append(" WHERE ")
            .append(withNamedParameters(rows_[i].condition))
            .append(" WITH LOCK INTO :X DO ")
            .append(n)
            .append(" = ")
            .append(n)
            .append(" + 1; ");
    }
    std::string sql = "EXECUTE BLOCK (";
    sql.append(declarations)
        .append(") RETURNS (")
        .append(counts)
        .append(") AS DECLARE X INTEGER; BEGIN ")
        .append(zeros)
        .append(takings)
        .append("SUSPEND; END");
    auto block = std::make_unique<Statement>(transaction_.database());
    if (block->prepareIfKnown(transaction_.handle(), sql)) {
        if (block->parameters().count() != static_cast<int>(parameters) ||
            block->columns().count() != static_cast<int>(rows_.size()))
            throw Error("Unexpected parameters in " + sql);
        taken_.assign(rows_.size(), 0);
        takenNulls_.assign(rows_.size(), 0);
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            XSQLVAR& var = block->columns().var(static_cast<int>(i));
            var.sqltype = SQL_LONG + 1;
            var.sqlscale = 0;
            var.sqllen = sizeof(std::int32_t);
            var.sqldata = reinterpret_cast<ISC_SCHAR*>(&taken_[i]);
            var.sqlind = &takenNulls_[i];
        }
        block_ = std::move(block);
        return;
    }
    prepareSelects();
}

void RowLock::prepareSelects() {
    for (const Rows& rows : rows_) {
        auto select = std::make_unique<Statement>(transaction_.database());
        select->prepare(transaction_.handle(), "SELECT 1 FROM " + rows.quotedTable + " WHERE " +
                                                   rows.condition + " WITH LOCK");
        selects_.push_back(std::move(select));
    }
}

std::vector<int> RowLock::take(const std::vector<std::int32_t>& values) {
    if (!transaction_.active()) throw Error("Transaction is not active");
    if (!block_ && selects_.empty()) prepare(values.size());
    std::vector<int> taken;
    if (block_) {
        bindIntegers(*block_, values_, values);
        if (block_->tryBlock(transaction_.handle())) {
            taken.assign(taken_.begin(), taken_.end());
            return taken;
        }
        // A row another transaction holds: taken table by table, as a server without blocks
        // takes them, so that each wait knows whether the rows of the tables before are
        // this transaction's (a terminal that waits for them waits for this transaction).
        if (selects_.empty()) prepareSelects();
    }
    for (auto& select : selects_) {
        bindIntegers(*select, values_, values);
        taken.push_back(select->lockRows(transaction_.handle()));
    }
    return taken;
}

CommittedCount::CommittedCount(Transaction& transaction, std::string sql)
    : transaction_(transaction), sql_(std::move(sql)) {
    transaction_.addListener(this);
}

CommittedCount::~CommittedCount() {
    transaction_.removeListener(this);
    statement_.reset();
    reading_.reset();
}

// The reading transaction lasts as long as the run's: every count of a run sees what others
// have committed by then, without a transaction started and committed for each product
// (through a server two round trips, and each start a write of the database's header page).
// Being read-only and read committed, it holds back no cleaning of old row versions.
void CommittedCount::transactionEnded(TransactionEnd how) {
    if (how == TransactionEnd::ConnectionLost) statement_.reset();
    reading_.reset();
}

std::int64_t CommittedCount::count(const std::vector<std::int32_t>& values) {
    Database& database = transaction_.database();
    if (!reading_) reading_ = std::make_unique<ShortTransaction>(database);
    if (!statement_) {
        auto statement = std::make_unique<Statement>(database);
        statement->prepare(reading_->handle(), sql_);
        statement_ = std::move(statement);
    }
    bindIntegers(*statement_, values_, values);
    return singleInteger(*statement_, reading_->handle());
}

}  // namespace binding
