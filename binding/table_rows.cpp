// The row set of a table: selecting it, fetching and packing its rows, following the
// master, and moving through it; and the current row as field objects read it.
#include <algorithm>
#include <cstring>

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
}

void Table::select(const Position* from) {
    startSelecting();
    stale_ = true;  // until the new set is in
    if (rowSource_ != nullptr && rowSource_->cursorOpen()) rowSource_->closeCursor();
    rows_.clear();
    arena_.clear();
    forgotten_ = false;
    current_ = 0;
    state_ = State::Browse;
    modified_ = false;
    const bool wholeSet = from == nullptr || std::any_of(from->values.begin(), from->values.end(),
                                                         [](auto& v) { return v.indicator < 0; });
    if (wholeSet) {
        rowSource_ = selectStatement_.get();
        bindLinkParameters(*rowSource_);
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

// Packed form of a row: a bitmap of null columns, then each non-null value, varying text
// with its two-byte length and only the characters it has.
void Table::appendRow() {
    const std::size_t start = arena_.size();
    const std::size_t bitmap = (columns_.size() + 7) / 8;
    arena_.resize(start + bitmap, 0);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = columns_[i];
        short indicator;
        std::memcpy(&indicator, rowBuffer_.data() + column.nullOffset, sizeof indicator);
        if (indicator < 0) {
            arena_[start + i / 8] = static_cast<char>(arena_[start + i / 8] | (1 << (i % 8)));
            continue;
        }
        const char* data = rowBuffer_.data() + column.offset;
        std::size_t length = static_cast<std::size_t>(column.sqllen);
        if (column.sqltype == SQL_VARYING) {
            unsigned short actual;
            std::memcpy(&actual, data, sizeof actual);
            length = 2 + std::min<std::size_t>(actual, static_cast<std::size_t>(column.sqllen));
        }
        arena_.insert(arena_.end(), data, data + length);
    }
    rows_.push_back({start, static_cast<std::uint32_t>(arena_.size() - start)});
}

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
    if (!active_) return;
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
