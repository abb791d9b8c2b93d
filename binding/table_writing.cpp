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
    }
    eof_ = rows_.empty();
    if (rows_.empty()) current_ = 0;
    notifyDetails();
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

}  // namespace binding
