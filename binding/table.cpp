// The table component's life: its configuration, its field objects, opening and closing.
// Reading the live definition and building the statements are in table_definition.cpp, the
// row set and its navigation in table_rows.cpp, writing rows in table_writing.cpp.
#include "binding/table.h"

#include <algorithm>

#include "binding/data_source.h"
#include "binding/error.h"

namespace binding {

Table::Table(std::string componentName, Database& database, Transaction& transaction)
    : componentName_(std::move(componentName)), database_(database), transaction_(transaction) {
    transaction_.addListener(this);
}

Table::~Table() {
    transaction_.removeListener(this);
    if (master_ != nullptr) {
        auto& siblings = master_->details_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    for (Table* detail : details_) detail->master_ = nullptr;
}

void Table::setMaster(DataSource* source, std::vector<std::string> masterFields) {
    // The master table itself is kept: the data source may go before this table does.
    master_ = source != nullptr ? source->dataSet() : nullptr;
    masterFields_ = std::move(masterFields);
    if (master_ != nullptr) master_->details_.push_back(this);
}

Field& Table::addField(std::unique_ptr<Field> field) {
    persistentFields_ = true;
    field->table_ = this;
    fieldList_.push_back(field.get());
    ownedFields_.push_back(std::move(field));
    return *fieldList_.back();
}

void Table::checkActive() const {
    if (!active_)
        throw Error(
            tableMessage(componentName_, "Cannot perform this operation on a closed dataset"));
}

void Table::open() {
    if (active_) return;
    if (tableName_.empty()) throw Error(tableMessage(componentName_, "Table name not specified"));
    transaction_.start();
    try {
        activate();
        select();
    } catch (...) {
        closeDown();
        throw;
    }
}

void Table::activate() {
    readDefinition();
    bindFields();
    prepareSelect();
    active_ = true;
    stale_ = false;
}

void Table::closeDown() {
    active_ = false;
    rowSource_ = nullptr;
    selectStatement_.reset();
    selectFromStatement_.reset();
    deleteStatement_.reset();
    insertStatement_.reset();
    updateStatement_.reset();
    for (auto& block : deleteBlockStatements_) block.reset();
    blocks_ = Blocks::Unknown;
    columns_.clear();
    rows_.clear();
    arena_.clear();
    state_ = State::Browse;
    modified_ = false;
    eof_ = true;
    if (!persistentFields_) {
        fieldList_.clear();
        ownedFields_.clear();
    }
}

Field* Table::findField(const std::string& fieldName) {
    for (Field* field : fieldList_)
        if (field->fieldName() == fieldName) return field;
    return nullptr;
}

Field& Table::fieldByName(const std::string& fieldName) {
    if (Field* field = findField(fieldName)) return *field;
    throw Error(tableMessage(componentName_, "Field '" + fieldName + "' not found"));
}

}  // namespace binding
