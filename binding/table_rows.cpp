// The row set of a table: selecting it, fetching and packing its rows, following the
// master, and moving through it; and the current row as field objects read it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "binding/database.h"
#include "binding/error.h"
#include "binding/table.h"

namespace binding {

void Table::ensureSelected() {
    if (stale_) select();
}

void Table::startSelecting() {
    // A run ends its transaction; whatever selects next starts the next one, as open does.
    transaction_.start();
    // Starting may have found the connection dead and attached again, closing this table
    // with the old connection: it opens anew on the new one.
    if (!active_) {
        try {
            activate();
        } catch (...) {
            closeDown();
            throw;
        }
    }
    stale_ = true;  // until the new set is in
    if (rowSource_ != nullptr && rowSource_->cursorOpen()) rowSource_->closeCursor();
    rows_.clear();
    arena_.clear();
    forgotten_ = false;
    current_ = 0;
    state_ = State::Browse;
    modified_ = false;
}

void Table::select(const Position* from) {
    startSelecting();
    ++selections_;
    const bool wholeSet = from == nullptr || std::any_of(from->values.begin(), from->values.end(),
                                                         [](auto& v) { return v.indicator < 0; });
    if (wholeSet && groupLinks_ > 0 && selectFromGroup()) {
        rowSource_ = selectStatement_.get();
        fetchedAll_ = true;
        stale_ = false;
        eof_ = rows_.empty();
        if (!eof_) loadRow(0);
        notifyDetails();
        return;
    }
    if (wholeSet) {
        rowSource_ = selectStatement_.get();
        bindLinkParameters(*rowSource_, linkColumns_.size());
    } else {
        rowSource_ = &selectFromStatement();
        bindPosition(*from);
    }
    rowSource_->execute(transaction_.handle());
    fetchedAll_ = false;
    stale_ = false;
    eof_ = !fetchRow();
    notifyDetails();
}

Table::Position Table::position() {
    checkActive();
    ensureSelected();
    if (rows_.empty())
        throw Error(
            tableMessage(componentName_, "Cannot perform this operation on an empty dataset"));
    // The row as it was read: an edit or insert under way has not moved it.
    const std::vector<char>& row = state_ != State::Browse ? savedRow_ : rowBuffer_;
    Position position;
    for (int index : orderColumns_) {
        const Column& column = columns_[static_cast<std::size_t>(index)];
        Position::Value& value = position.values.emplace_back();
        value.sqltype = column.sqltype;
        value.sqlscale = column.sqlscale;
        value.sqllen = column.sqllen;
        std::memcpy(&value.indicator, row.data() + column.nullOffset, sizeof value.indicator);
        const char* data = row.data() + column.offset;
        value.data.assign(data, data + column.slotSize());
    }
    return position;
}

void Table::selectFrom(const Position& from) {
    if (!active_) {
        if (tableName_.empty())
            throw Error(tableMessage(componentName_, "Table name not specified"));
        transaction_.start();
        try {
            activate();
        } catch (...) {
            closeDown();
            throw;
        }
    }
    postPending();
    select(&from);
}

void Table::bindPosition(const Position& from) {
    Descriptor& in = rowSource_->parameters();
    int parameter = 0;
    for (std::size_t i = 0; i < from.values.size(); ++i) {
        // Each value but the last stands twice in the condition: ">=" and ">".
        const int uses = i + 1 == from.values.size() ? 1 : 2;
        for (int use = 0; use < uses; ++use) {
            const Position::Value& value = from.values[i];
            XSQLVAR& var = in.var(parameter++);
            var.sqltype = static_cast<short>(value.sqltype | 1);
            var.sqlscale = value.sqlscale;
            var.sqllen = value.sqllen;
            var.sqldata = const_cast<char*>(value.data.data());
            var.sqlind = const_cast<short*>(&value.indicator);
        }
    }
}

bool Table::fetchRow() {
    if (fetchedAll_) return false;
    if (!rowSource_->fetch()) {
        fetchedAll_ = true;
        rowSource_->closeCursor();
        return false;
    }
    appendRow();
    current_ = rows_.size() - 1;
    return true;
}

void Table::appendRow() { packRow(arena_, rows_); }

// Packed form of a row: a bitmap of null columns, then each non-null value, varying text
// with its two-byte length and only the characters it has.
void Table::packRow(std::vector<char>& arena, std::vector<RowRef>& rows) const {
    const std::size_t start = arena.size();
    const std::size_t bitmap = (columns_.size() + 7) / 8;
    arena.resize(start + bitmap, 0);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = columns_[i];
        short indicator;
        std::memcpy(&indicator, rowBuffer_.data() + column.nullOffset, sizeof indicator);
        if (indicator < 0) {
            arena[start + i / 8] = static_cast<char>(arena[start + i / 8] | (1 << (i % 8)));
            continue;
        }
        const char* data = rowBuffer_.data() + column.offset;
        std::size_t length = static_cast<std::size_t>(column.sqllen);
        if (column.sqltype == SQL_VARYING) {
            unsigned short actual;
            std::memcpy(&actual, data, sizeof actual);
            length = 2 + std::min<std::size_t>(actual, static_cast<std::size_t>(column.sqllen));
        }
        arena.insert(arena.end(), data, data + length);
    }
    rows.push_back({start, static_cast<std::uint32_t>(arena.size() - start)});
}

namespace {

// The value of an exact integer slot of a row buffer; empty when null.
std::optional<std::int64_t> integerIn(const char* row, std::size_t nullOffset, std::size_t offset,
                                      short sqltype) {
    short indicator;
    std::memcpy(&indicator, row + nullOffset, sizeof indicator);
    if (indicator < 0) return std::nullopt;
    switch (sqltype) {
        case SQL_SHORT: {
            std::int16_t value;
            std::memcpy(&value, row + offset, sizeof value);
            return value;
        }
        case SQL_LONG: {
            std::int32_t value;
            std::memcpy(&value, row + offset, sizeof value);
            return value;
        }
        default: {
            std::int64_t value;
            std::memcpy(&value, row + offset, sizeof value);
            return value;
        }
    }
}

// Whether a column of this exact integer type can hold the value: a value it cannot hold
// is refused by the database when sent as a parameter for that column.
bool holds(short sqltype, std::int64_t value) {
    switch (sqltype) {
        case SQL_SHORT:
            return value >= INT16_MIN && value <= INT16_MAX;
        case SQL_LONG:
            return value >= INT32_MIN && value <= INT32_MAX;
        default:
            return true;
    }
}

}  // namespace

// The master's current row's share of the rows of its whole row set: those whose remaining
// link columns have the master row's values, in the order they were selected in, which is
// the order the select per master row gives them (see planGroupSelect). A null value of the
// master row matches no row, as in SQL. Whatever this cannot answer as that select would (no
// master row: the select sends nulls; a value the column cannot hold: the database refuses
// it) is left to that select.
bool Table::selectFromGroup() {
    Table& master = *master_;
    if (!master.active_) return false;
    master.ensureSelected();
    if (master.rows_.empty()) return false;
    std::vector<std::optional<std::int64_t>> wanted;
    for (std::size_t i = 0; i < linkColumns_.size(); ++i) {
        const Column& from = master.columns_[static_cast<std::size_t>(masterColumns_[i])];
        const auto value =
            integerIn(master.rowBuffer_.data(), from.nullOffset, from.offset, from.sqltype);
        if (value && !holds(columns_[static_cast<std::size_t>(linkColumns_[i])].sqltype, *value))
            return false;
        if (i >= groupLinks_) wanted.push_back(value);
    }
    const bool matchesNone =
        std::any_of(wanted.begin(), wanted.end(), [](const auto& value) { return !value; });
    if (matchesNone) return true;
    if (!groupHolds(master)) fillGroup(master);
    const std::size_t width = wanted.size();
    for (std::size_t row = 0; row < group_.rows.size(); ++row) {
        const auto keys = group_.keys.begin() + static_cast<std::ptrdiff_t>(row * width);
        if (!std::equal(wanted.begin(), wanted.end(), keys)) continue;
        const RowRef ref = group_.rows[row];
        const char* packed = group_.arena.data() + ref.offset;
        rows_.push_back({arena_.size(), ref.length});
        arena_.insert(arena_.end(), packed, packed + ref.length);
    }
    return true;
}

bool Table::groupHolds(const Table& master) const {
    if (!group_.valid || group_.masterSelection != master.selections_ ||
        group_.era != transaction_.era() || group_.writes != database_.writes())
        return false;
    // The leading values are the same for every row of the master's set; compared anyway.
    const char* row = master.rowBuffer_.data();
    auto held = group_.leading.begin();
    for (std::size_t i = 0; i < groupLinks_; ++i) {
        const Column& from = master.columns_[static_cast<std::size_t>(masterColumns_[i])];
        if (!std::equal(row + from.nullOffset, row + from.nullOffset + sizeof(short), held))
            return false;
        held += sizeof(short);
        if (!std::equal(row + from.offset, row + from.offset + from.slotSize(), held)) return false;
        held += static_cast<std::ptrdiff_t>(from.slotSize());
    }
    return true;
}

void Table::fillGroup(const Table& master) {
    dropGroup();
    if (!groupStatement_) {
        auto statement = std::make_unique<Statement>(database_);
        statement->prepare(transaction_.handle(), groupSql_);
        if (statement->parameters().count() != static_cast<int>(groupLinks_))
            throw Error(tableMessage(componentName_, "Unexpected parameters in " + groupSql_));
        bindRowColumns(*statement);
        groupStatement_ = std::move(statement);
    }
    Statement& statement = *groupStatement_;
    bindLinkParameters(statement, groupLinks_);
    group_.masterSelection = master.selections_;
    group_.era = transaction_.era();
    group_.writes = database_.writes();
    const char* row = master.rowBuffer_.data();
    for (std::size_t i = 0; i < groupLinks_; ++i) {
        const Column& from = master.columns_[static_cast<std::size_t>(masterColumns_[i])];
        group_.leading.insert(group_.leading.end(), row + from.nullOffset,
                              row + from.nullOffset + sizeof(short));
        group_.leading.insert(group_.leading.end(), row + from.offset,
                              row + from.offset + from.slotSize());
    }
    statement.execute(transaction_.handle());
    try {
        while (statement.fetch()) {
            packRow(group_.arena, group_.rows);
            for (std::size_t i = groupLinks_; i < linkColumns_.size(); ++i) {
                const Column& column = columns_[static_cast<std::size_t>(linkColumns_[i])];
                group_.keys.push_back(
                    integerIn(rowBuffer_.data(), column.nullOffset, column.offset, column.sqltype));
            }
        }
        statement.closeCursor();
    } catch (...) {
        dropGroup();
        try {
            statement.closeCursor();
        } catch (const Error&) {
            // The failure that stopped the fetch is the one to report.
        }
        throw;
    }
    group_.valid = true;
}

void Table::dropGroup() { group_ = Group{}; }

void Table::loadRow(std::size_t index) {
    const RowRef ref = rows_[index];
    const char* packed = arena_.data() + ref.offset;
    const std::size_t bitmap = (columns_.size() + 7) / 8;
    const char* cursor = packed + bitmap;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = columns_[i];
        const bool isNull = (packed[i / 8] >> (i % 8)) & 1;
        const short indicator = isNull ? -1 : 0;
        std::memcpy(rowBuffer_.data() + column.nullOffset, &indicator, sizeof indicator);
        if (isNull) continue;
        std::size_t length = static_cast<std::size_t>(column.sqllen);
        if (column.sqltype == SQL_VARYING) {
            unsigned short actual;
            std::memcpy(&actual, cursor, sizeof actual);
            length = 2 + actual;
        }
        std::memcpy(rowBuffer_.data() + column.offset, cursor, length);
        cursor += length;
    }
}

void Table::storeRow(std::size_t index) {
    const RowRef old = rows_[index];
    const std::size_t end = arena_.size();
    appendRow();
    RowRef fresh = rows_.back();
    rows_.pop_back();
    if (fresh.length <= old.length) {
        // Written back in place, so a row edited on every run takes no more room.
        std::memmove(arena_.data() + old.offset, arena_.data() + fresh.offset, fresh.length);
        arena_.resize(end);
        fresh.offset = old.offset;
    }
    rows_[index] = fresh;
}

void Table::postPending() {
    if (state_ != State::Browse) post();
}

void Table::markStale() {
    stale_ = true;
    notifyDetails();
}

void Table::masterChanged() {
    if (!active_) return;
    postPending();
    markStale();
}

void Table::notifyDetails() {
    for (Table* detail : details_) detail->masterChanged();
}

void Table::transactionEnded(TransactionEnd how) {
    dropGroup();
    if (!active_) return;
    if (groupStatement_) groupStatement_->forgetCursor();
    if (how == TransactionEnd::ConnectionLost) {
        // Opened again on the next connection, its definition read afresh.
        closeDown();
        return;
    }
    if (rowSource_ != nullptr) rowSource_->forgetCursor();
    cancel();
    stale_ = true;
    if (how == TransactionEnd::Committed) return;
    // A run that failed may have failed on a trigger or constraint since changed by the
    // shop; writing statements prepared again compile the table's definition as it is now.
    deleteStatement_.reset();
    insertStatement_.reset();
    updateStatement_.reset();
    for (auto& block : deleteBlockStatements_) block.reset();
    selectionRemoval_.reset();
}

void Table::first() {
    checkActive();
    postPending();
    if (stale_ || forgotten_) {
        select();
        return;
    }
    if (rows_.empty()) {
        eof_ = true;
        return;
    }
    current_ = 0;
    loadRow(0);
    eof_ = false;
    notifyDetails();
}

void Table::next() {
    checkActive();
    postPending();
    ensureSelected();
    if (rows_.empty()) {
        eof_ = true;
        return;
    }
    if (current_ + 1 < rows_.size()) {
        ++current_;
        loadRow(current_);
    } else if (!fetchRow()) {
        eof_ = true;
        return;
    }
    if (master_ == nullptr && current_ >= kKeptRows) forgetRowsBehind();
    eof_ = false;
    notifyDetails();
}

// The same transaction sees the same rows when it selects again, with its own changes,
// which the held rows carry too.
void Table::forgetRowsBehind() {
    std::vector<char> kept;
    std::vector<RowRef> rows;
    for (std::size_t i = current_; i < rows_.size(); ++i) {
        const RowRef ref = rows_[i];
        rows.push_back({kept.size(), ref.length});
        kept.insert(kept.end(), arena_.begin() + static_cast<std::ptrdiff_t>(ref.offset),
                    arena_.begin() + static_cast<std::ptrdiff_t>(ref.offset + ref.length));
    }
    arena_ = std::move(kept);
    rows_ = std::move(rows);
    current_ = 0;
    forgotten_ = true;
}

bool Table::eof() {
    checkActive();
    ensureSelected();
    return eof_;
}

bool Table::isEmpty() {
    checkActive();
    ensureSelected();
    return rows_.empty();
}

void Table::prepareRead() {
    checkActive();
    if (state_ == State::Browse) ensureSelected();
}

const Table::Column& Table::liveColumn(int column) const {
    checkActive();
    return columns_[static_cast<std::size_t>(column)];
}

bool Table::columnNull(int column) const {
    short indicator;
    std::memcpy(&indicator,
                rowBuffer_.data() + columns_[static_cast<std::size_t>(column)].nullOffset,
                sizeof indicator);
    return indicator < 0 || (rows_.empty() && state_ != State::Insert);
}

const char* Table::columnData(int column) const {
    return rowBuffer_.data() + columns_[static_cast<std::size_t>(column)].offset;
}

}  // namespace binding
