// Writing rows: editing, inserting, posting, cancelling and deleting the current row, and
// the row buffer as field objects write it.
#include <algorithm>
#include <cstring>

#include "binding/error.h"
#include "binding/table.h"

namespace binding {

void Table::edit() {
    checkActive();
    ensureSelected();
    if (state_ != State::Browse) return;
    if (rows_.empty())
        throw Error(
            tableMessage(componentName_, "Cannot perform this operation on an empty dataset"));
    savedRow_ = rowBuffer_;
    state_ = State::Edit;
    modified_ = false;
    notifyDetails();
}

void Table::insert() {
    checkActive();
    postPending();
    // A row set due to be selected again stays so: the new row needs none of it, and the
    // next read selects the set with this row in it.
    savedRow_ = rowBuffer_;
    for (std::size_t i = 0; i < columns_.size(); ++i) setColumnNull(static_cast<int>(i));
    Table* master = master_;
    if (master != nullptr && master->active_ && !master->rows_.empty()) {
        for (std::size_t i = 0; i < linkColumns_.size(); ++i) {
            const Column& from = master->columns_[static_cast<std::size_t>(masterColumns_[i])];
            const Column& to = columns_[static_cast<std::size_t>(linkColumns_[i])];
            short indicator;
            std::memcpy(&indicator, master->rowBuffer_.data() + from.nullOffset, sizeof indicator);
            if (indicator < 0) continue;
            if (from.sqltype != to.sqltype || from.sqllen != to.sqllen ||
                from.sqlscale != to.sqlscale)
                throw Error(tableMessage(
                    componentName_, "Field '" + to.name + "' does not match its master field"));
            std::memcpy(rowBuffer_.data() + to.nullOffset, &indicator, sizeof indicator);
            std::memcpy(rowBuffer_.data() + to.offset, master->rowBuffer_.data() + from.offset,
                        from.slotSize());
        }
    }
    state_ = State::Insert;
    modified_ = false;
    notifyDetails();
}

void Table::post() {
    checkActive();
    if (state_ == State::Browse) return;
    if (!modified_) {
        cancel();
        return;
    }
    for (Field* field : fieldList_)
        if (field->required() && field->isNull())
            throw Error("Field '" + field->fieldName() + "' must have a value");
    transaction_.start();
    // Starting may have found the connection dead and attached again, closing this table
    // and dropping the row it was writing: there is nothing left to write.
    checkActive();
    if (state_ == State::Edit) {
        writer(updateStatement_, updateSql_, writableColumns_, true).execute(transaction_.handle());
        storeRow(current_);
    } else {
        writer(insertStatement_, insertSql_, writableColumns_, false)
            .executeReturning(transaction_.handle());
        if (stale_) {
            // The next read selects the set afresh, with this row in it.
            state_ = State::Browse;
            modified_ = false;
            notifyDetails();
            return;
        }
        appendRow();
        const RowRef ref = rows_.back();
        rows_.pop_back();
        const std::size_t at = std::min(current_, rows_.size());
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), ref);
        current_ = at;
    }
    state_ = State::Browse;
    modified_ = false;
    eof_ = false;
    notifyDetails();
}

void Table::cancel() {
    if (state_ == State::Browse) return;
    if (state_ == State::Insert && !stale_ && current_ < rows_.size()) {
        loadRow(current_);
    } else {
        rowBuffer_ = savedRow_;
    }
    state_ = State::Browse;
    modified_ = false;
}

void Table::refresh() {
    checkActive();
    post();
    markStale();
}

void Table::remove() {
    checkActive();
    ensureSelected();
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    cancel();
    if (rows_.empty())
        throw Error(
            tableMessage(componentName_, "Cannot perform this operation on an empty dataset"));
    writer(deleteStatement_, deleteSql_, {}, true).execute(transaction_.handle());
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(current_));
    if (current_ < rows_.size()) {
        loadRow(current_);
    } else if (!fetchRow() && !rows_.empty()) {
        current_ = rows_.size() - 1;
        loadRow(current_);
    } else if (rows_.empty() && forgotten_) {
        // The preceding row was forgotten: the set is selected again, to its last row.
        select();
        while (fetchRow()) {
        }
        if (!rows_.empty()) loadRow(current_);
    }
    eof_ = rows_.empty();
    if (rows_.empty()) current_ = 0;
    notifyDetails();
}

std::size_t Table::removeAll() {
    checkActive();
    cancel();
    std::size_t removed = 0;
    if (stale_ && removeSelection(removed)) return removed;
    ensureSelected();
    // Every row of the set is fetched first: the rows deleted are the ones the set shows.
    while (fetchRow()) {
    }
    const std::size_t count = rows_.size();
    // The smallest size of block that holds `rows`, or the largest.
    const auto sizeClassFor = [](std::size_t rows) {
        std::size_t sizeClass = 0;
        while (sizeClass + 1 < std::size(kBlockSizes) &&
               static_cast<std::size_t>(kBlockSizes[sizeClass]) < rows)
            ++sizeClass;
        return sizeClass;
    };
    // One delete per row, as Delete sends it.
    const auto oneByOne = [this] {
        current_ = 0;
        while (!rows_.empty()) {
            loadRow(0);
            remove();
        }
    };
    if (count < 2 || deleteBlock(sizeClassFor(count)) == nullptr) {
        oneByOne();
        return count;
    }
    const Column& key = columns_[static_cast<std::size_t>(keyColumn_)];
    const std::size_t keyLength = key.slotSize();
    while (!rows_.empty()) {
        const std::size_t sizeClass = sizeClassFor(rows_.size());
        const auto size = static_cast<std::size_t>(kBlockSizes[sizeClass]);
        Statement* block = deleteBlock(sizeClass);
        if (block == nullptr) break;  // refused after all: the rest one delete per row
        const std::size_t taken = std::min(rows_.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            blockKeyNulls_[i] = -1;
            if (i >= taken) continue;
            loadRow(i);
            if (columnNull(keyColumn_)) continue;  // a row without a key matches no row
            blockKeyNulls_[i] = 0;
            std::memcpy(blockKeys_.data() + i * keyLength, columnData(keyColumn_), keyLength);
        }
        try {
            block->executeBlock(transaction_.handle());
        } catch (...) {
            // The block was undone as a whole: its first row is the current one again.
            current_ = 0;
            loadRow(0);
            throw;
        }
        rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (!rows_.empty()) {
        oneByOne();
        return count;
    }
    arena_.clear();
    current_ = 0;
    eof_ = true;
    notifyDetails();
    return count;
}

char* Table::beginWrite(int column) {
    checkActive();
    if (state_ == State::Browse)
        throw Error(tableMessage(componentName_, "Dataset not in edit or insert mode"));
    modified_ = true;
    const short indicator = 0;
    std::memcpy(rowBuffer_.data() + columns_[static_cast<std::size_t>(column)].nullOffset,
                &indicator, sizeof indicator);
    return rowBuffer_.data() + columns_[static_cast<std::size_t>(column)].offset;
}

void Table::setColumnNull(int column) {
    const short indicator = -1;
    std::memcpy(rowBuffer_.data() + columns_[static_cast<std::size_t>(column)].nullOffset,
                &indicator, sizeof indicator);
}

Statement* Table::selectionRemoval() {
    if (loops_ == Loops::Refused) return nullptr;
    if (selectionRemoval_) return selectionRemoval_.get();
    // The link values as parameters of the block, each of its column's own type, so that the
    // rows compare with them as with the select's parameters.
    std::string declarations;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < linkColumns_.size(); ++i) {
        std::string name = ":P";
        name.append(std::to_string(i));
        declarations.append(i > 0 ? ", " : " (")
            .append(name.substr(1))
            .append(" TYPE OF COLUMN ")
            .append(quote(tableName_))
            .append(".")
            .append(quote(indexFieldNames_[i]))
            .append(" = ?");
        values.push_back(name);
    }
    if (!declarations.empty()) declarations += ")";
    // The server sorts only the columns a loop reads, and rows equal in the order's columns
    // come out of its sort in an order that depends on what else it carries: the loop reads
    // every column, so that they come out in the order the set's own select gives them.
    std::string everyColumn;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (static_cast<int>(i) == keyColumn_) continue;
        everyColumn.append(everyColumn.empty() ? "" : " OR ")
            .append("C.")
            .append(quote(columns_[i].name))
            .append(" IS NULL");
    }
    // The set's own select, word for word: the same rows in the same order, each deleted by
    // its key as Delete deletes it, before the next is read; then the one row that says how
    // many (a block that returns values is a select to the server). A server before Firebird
    // 3.0 does not know a loop without INTO, nor one before 2.5 a parameter of a column's
    // type.
    std::string sql = "EXECUTE BLOCK";
    sql.append(declarations)
        .append(" RETURNS (N INTEGER) AS BEGIN N = 0; FOR ")
        .append(selectText(values))
        .append(" AS CURSOR C DO BEGIN IF (")
        .append(everyColumn)
        .append(") THEN N = N; DELETE FROM ")
        .append(quote(tableName_))
        .append(" WHERE RDB$DB_KEY = C.IBX_INTERNAL_DBKEY; N = N + 1; END SUSPEND; END");
    auto statement = std::make_unique<Statement>(database_);
    if (!statement->prepareIfKnown(transaction_.handle(), sql)) {
        loops_ = Loops::Refused;
        return nullptr;
    }
    if (statement->parameters().count() != static_cast<int>(linkColumns_.size()) ||
        statement->columns().count() != 1)
        throw Error(tableMessage(componentName_, "Unexpected parameters in " + sql));
    XSQLVAR& count = statement->columns().var(0);
    count.sqltype = SQL_LONG + 1;
    count.sqlscale = 0;
    count.sqllen = sizeof removedRows_;
    count.sqldata = reinterpret_cast<ISC_SCHAR*>(&removedRows_);
    count.sqlind = &removedRowsNull_;
    loops_ = Loops::Taken;
    selectionRemoval_ = std::move(statement);
    return selectionRemoval_.get();
}

bool Table::removeSelection(std::size_t& removed) {
    startSelecting();
    // Nothing of the set is held: it was due to be selected, and stays so if this fails.
    Statement* removal = selectionRemoval();
    if (removal == nullptr) return false;
    bindLinkParameters(*removal, linkColumns_.size());
    removedRows_ = 0;
    // A failure undoes the statement as a whole: the set stays due to be selected, and shows
    // every row again.
    removal->executeBlock(transaction_.handle());
    removed = static_cast<std::size_t>(removedRows_);
    rowSource_ = selectStatement_.get();
    fetchedAll_ = true;
    stale_ = false;
    eof_ = true;
    notifyDetails();
    return true;
}

}  // namespace binding
