// A table component: the row set of one database table, its field objects, and the
// statements that select, delete, insert and update its rows. A detail table follows
// the current row of its master through a data source. Rows fetched are kept, packed,
// so that First goes back to them without selecting again; a table without a master walked
// past kKeptRows rows forgets those behind the current one, so a walk over a large table
// takes the memory of a few rows, and First then selects the set again. A detail whose master
// is itself a detail (a product's colour rows under its sizes) selects the rows of its
// master's whole row set at once and hands each master row its share of them, so that
// through a server a product costs one select of its colour rows instead of one per size.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/field.h"
#include "binding/statement.h"
#include "binding/transaction.h"

namespace binding {

class Database;
class DataSource;

class Table : private TransactionListener {
  public:
    Table(std::string componentName, Database& database, Transaction& transaction);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& componentName() const { return componentName_; }

    // Configuration, before the table opens.
    void setTableName(std::string name) { tableName_ = std::move(name); }
    const std::string& tableName() const { return tableName_; }
    // The table's name as statements of this connection's dialect must write it.
    std::string quotedTableName() const { return quote(tableName_); }
    void setMaster(DataSource* source, std::vector<std::string> masterFields);
    void setIndexFieldNames(std::vector<std::string> names) { indexFieldNames_ = std::move(names); }
    // Field objects; a table with none exposes every column as a field once open.
    Field& addField(std::unique_ptr<Field> field);

    // Reads the table's definition, prepares its statements, selects and moves to the
    // first row. Connects and starts the transaction if needed. Open already: nothing.
    void open();
    bool active() const { return active_; }

    // The current row's place in the row set's order: the values of the columns the set is
    // ordered by (for a table without a master, its primary key), kept apart from the row
    // buffer so that it outlives the row set and its transaction.
    struct Position {
        struct Value {
            short sqltype = 0, sqlscale = 0, sqllen = 0;
            short indicator = -1;
            std::vector<char> data;
        };
        std::vector<Value> values;
    };
    Position position();
    // Selects the row set again with only the rows from `from` on, in the same order, and
    // moves to the first of them (the row at `from` itself when it is still there). A table
    // closed meanwhile (a connection attached again) opens first, its definition read anew.
    // Only for a table without a master. A position holding a null selects the whole set.
    void selectFrom(const Position& from);

    void first();
    void next();
    // Past the last row: Next found no further row, or First found the set empty.
    bool eof();
    bool isEmpty();

    void edit();
    void insert();
    // Writes a pending edit or insert (dropped when no field was set since it began).
    void post();
    // Drops a pending edit or insert without writing it.
    void cancel();
    // Writes a pending row, then selects the row set again.
    void refresh();
    // Deletes the current row from the database and moves to the following row, else
    // the preceding one.
    void remove();
    // Deletes every row of the row set from the database, first to last, and leaves the set
    // empty: what Delete repeated from the first row until the set is empty does, with the
    // same rows (by their row keys), in the same order, each delete firing the same
    // triggers. A set due to be selected (its master moved) is, on a server from Firebird
    // 3.0 on, selected and deleted by the server in one statement: the set's own select,
    // each row deleted by its key as it comes, one round trip however many rows. Otherwise
    // the rows are fetched and their keys reach the database kDeleteBlock at a time in one
    // statement, a single round trip through a server; a server without such statements
    // (before Firebird 2.0) gets one delete per row, as Delete sends. A failure is reported
    // as the delete of the failing row alone reports it; the rows of the blocks before stay
    // deleted and the failing statement is undone as a whole, so only a caller that undoes
    // its work since the last commit (as the rebuild does) sees the same database either
    // way. Returns the number of rows deleted.
    std::size_t removeAll();
    // Row keys per statement at most: a statement text of about 12 KB and a parameter buffer
    // of about 1.3 KB, whatever the history of a product.
    static constexpr int kDeleteBlock = 128;
    // The sizes of block prepared, each when first needed: the rows left go in the smallest
    // that holds them, so a short history does not carry a long block's empty places.
    static constexpr int kBlockSizes[] = {8, 32, kDeleteBlock};

    Field& fieldByName(const std::string& fieldName);
    Field* findField(const std::string& fieldName);
    // The current row's value of a text column that may have no field object (a product's
    // name, for what the run tells of it), in UTF-8 whatever the column's character set, its
    // trailing blanks dropped. Empty when the value is null, or the table has no such text
    // column. Never written back through this.
    std::string columnText(const std::string& columnName);
    const std::vector<Field*>& fields() const { return fieldList_; }

    // Rows held in the buffer: those of the row set. A detail of a detail also keeps the rows
    // of its master's whole row set, which these do not count.
    std::size_t bufferedRows() const { return rows_.size(); }
    // Rows a table without a master keeps behind the current one as Next walks on.
    static constexpr std::size_t kKeptRows = 1024;

  private:
    friend class Field;
    enum class State { Browse, Edit, Insert };

    struct Column {
        std::string name;
        bool computed = false;
        int liveDecimals = 0;  // from the system tables
        short liveType = 0;    // RDB$FIELD_TYPE
        short sqltype = 0;     // slot type, without the null flag
        short sqlscale = 0;
        short sqllen = 0;
        short charset = 0;       // of text slots: the character set the bytes are in
        std::size_t offset = 0;  // data in the row buffer
        std::size_t nullOffset = 0;

        // Bytes the column's value takes in the row buffer.
        std::size_t slotSize() const {
            return static_cast<std::size_t>(sqllen) + (sqltype == SQL_VARYING ? 2 : 0);
        }
    };
    struct RowRef {
        std::uint64_t offset;
        std::uint32_t length;
    };

    void transactionEnded(TransactionEnd how) override;
    // Back to closed: statements and the live layout go; field objects stay configured.
    void closeDown();

    void checkActive() const;
    // Reads the definition and prepares the select: open, without selecting.
    void activate();
    void readDefinition();
    void bindFields();
    void layOutRow();
    void prepareSelect();
    // Points a select's output at the row buffer, in the slot types of the columns.
    void bindRowColumns(Statement& statement);
    // The select of the rows from a position on, prepared when first needed.
    Statement& selectFromStatement();
    Statement& writer(std::unique_ptr<Statement>& slot, const std::string& sql,
                      const std::vector<int>& columns, bool withKey);
    std::string quote(const std::string& identifier) const;
    // The delete of up to `size` rows (one of kBlockSizes) by their keys, prepared when
    // first needed; nullptr when the server does not know it.
    Statement* deleteBlock(std::size_t sizeClass);
    // The row set's select run by the server, each row deleted as it comes, prepared when
    // first needed; nullptr when the server does not know it.
    Statement* selectionRemoval();
    // Deletes the set, due to be selected, by selectionRemoval; false, and nothing done,
    // when the server does not know it.
    bool removeSelection(std::size_t& removed);
    // Starts the transaction and, on a connection attached again, opens the table anew; then
    // drops the row set, due to be selected.
    void startSelecting();
    // The order of the row set, and its select with each of the first links compared with
    // the text `linkValues` gives for it ("?" for the table's own select, which has them all).
    std::vector<std::string> selectOrder() const;
    std::string selectText(const std::vector<std::string>& linkValues) const;

    // The row set
    void ensureSelected();
    // Selects the row set, or with `from` only its rows from that position on.
    void select(const Position* from = nullptr);
    bool fetchRow();
    // Drops the rows before the current one (see kKeptRows).
    void forgetRowsBehind();
    void loadRow(std::size_t index);
    void storeRow(std::size_t index);
    void appendRow();
    // Packs the row in the row buffer at the end of `arena`, and its place into `rows`.
    void packRow(std::vector<char>& arena, std::vector<RowRef>& rows) const;
    void postPending();
    void markStale();
    void masterChanged();
    void notifyDetails();
    // Binds the first `count` link parameters of `statement` to the master's current row.
    void bindLinkParameters(Statement& statement, std::size_t count);

    // The rows of the master's whole row set (see groupLinks_). Whether the table may select
    // them, found when it opens.
    void planGroupSelect();
    // Makes the row set the master's current row's share of them, selecting them first when
    // those held are of no use; false when the row set must be selected per master row.
    bool selectFromGroup();
    // Whether the rows held are those the master's current row set would select now.
    bool groupHolds(const Table& master) const;
    void fillGroup(const Table& master);
    void dropGroup();
    void bindPosition(const Position& from);

    // Current row buffer access, for fields
    // Before a read: a row set due to be selected again (its master moved) is selected now,
    // so a field never shows the previous master's row. A row being inserted is kept.
    void prepareRead();
    const Column& liveColumn(int column) const;
    bool columnNull(int column) const;
    const char* columnData(int column) const;
    char* beginWrite(int column);
    void setColumnNull(int column);

    // Constant after construction
    const std::string componentName_;
    Database& database_;
    Transaction& transaction_;

    // Configuration
    std::string tableName_;
    Table* master_ = nullptr;
    std::vector<std::string> masterFields_;
    std::vector<std::string> indexFieldNames_;
    std::vector<std::unique_ptr<Field>> ownedFields_;
    std::vector<Field*> fieldList_;
    bool persistentFields_ = false;
    std::vector<Table*> details_;

    // Set when the table opens
    bool active_ = false;
    std::vector<Column> columns_;  // the table's columns, then the row key
    std::vector<std::string> primaryKey_;
    std::vector<int> linkColumns_;  // detail columns matched to the master's
    std::vector<int> masterColumns_;
    std::vector<int> writableColumns_;  // not computed, in table order
    std::vector<int> orderColumns_;     // the row set's order
    int keyColumn_ = -1;
    std::unique_ptr<Statement> selectStatement_;
    std::unique_ptr<Statement> selectFromStatement_;
    Statement* rowSource_ = nullptr;  // the select whose cursor the row set is fetched from
    // How many leading link columns the master's own selection holds at one value for all
    // of its rows (for a product's colour rows: the product and the branch, not the size),
    // when the table selects by them alone the rows of the master's whole row set; 0 when it
    // selects per master row.
    std::size_t groupLinks_ = 0;
    std::string groupSql_;
    std::unique_ptr<Statement> groupStatement_;  // prepared when first needed
    std::unique_ptr<Statement> deleteStatement_;
    std::unique_ptr<Statement> insertStatement_;
    std::unique_ptr<Statement> updateStatement_;
    std::unique_ptr<Statement> deleteBlockStatements_[std::size(kBlockSizes)];
    // Whether the server takes a block of deletes, found out once on each connection.
    enum class Blocks { Unknown, Taken, Refused } blocks_ = Blocks::Unknown;
    std::unique_ptr<Statement> selectionRemoval_;
    enum class Loops { Unknown, Taken, Refused } loops_ = Loops::Unknown;
    std::int32_t removedRows_ = 0;  // what selectionRemoval_ returns
    short removedRowsNull_ = 0;
    // The blocks' parameters: the keys, then their null indicators (unused places null).
    std::vector<char> blockKeys_;
    std::vector<short> blockKeyNulls_;
    std::string selectSql_, deleteSql_, insertSql_, updateSql_;

    // The row set and the current row
    std::vector<char> rowBuffer_;
    std::vector<char> savedRow_;  // the row as it was when the edit began
    std::vector<char> arena_;     // packed rows
    std::vector<RowRef> rows_;
    std::size_t current_ = 0;
    bool eof_ = true;
    bool stale_ = false;
    bool fetchedAll_ = true;
    bool forgotten_ = false;  // rows before the first held one were dropped
    State state_ = State::Browse;
    bool modified_ = false;
    // Selections of the row set so far, for the details that keep rows of it (see Group).
    std::uint64_t selections_ = 0;

    // The rows of the master's whole row set, in the row set's order, packed as the row set's
    // own, with the moment they belong to: they serve only while the master's row set, the
    // transaction's snapshot and the connection's writes are those they were selected in.
    struct Group {
        bool valid = false;
        std::uint64_t masterSelection = 0;
        std::uint64_t era = 0;
        std::uint64_t writes = 0;
        std::vector<char> leading;  // the master's values selected by, null indicator first
        std::vector<char> arena;
        std::vector<RowRef> rows;
        // Of each row, the values of the link columns after the leading ones; null: none.
        std::vector<std::optional<std::int64_t>> keys;
    } group_;
};

}  // namespace binding
