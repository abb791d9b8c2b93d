// Reading a table's live definition from the system tables and building its statements:
// the select of its row set, the delete, insert and update, and the row buffer they share.
#include <algorithm>
#include <cstring>

#include "binding/database.h"
#include "binding/error.h"
#include "binding/table.h"

namespace binding {
namespace {

// System-table field type codes.
constexpr short kSmallint = 7, kInteger = 8, kFloat = 10, kDate = 12, kTime = 13, kChar = 14,
                kBigint = 16, kDouble = 27, kTimestamp = 35, kVarchar = 37, kBlob = 261;

constexpr std::size_t align(std::size_t offset, std::size_t to) {
    return (offset + to - 1) / to * to;
}

std::string trimRight(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string literal(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

const char* liveTypeName(short type, int decimals) {
    switch (type) {
        case kSmallint:
        case kInteger:
            return decimals != 0 ? "BCD" : type == kSmallint ? "Smallint" : "Integer";
        case kBigint:
            return decimals != 0 ? "BCD" : "Largeint";
        case kFloat:
        case kDouble:
            return decimals != 0 ? "BCD" : "Float";
        case kChar:
        case kVarchar:
            return "String";
        case kDate:
            return "Date";
        case kTime:
            return "Time";
        case kTimestamp:
            return "DateTime";
        case kBlob:
            return "Blob";
        default:
            return "Unknown";
    }
}

const char* kindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::Integer:
            return "Integer";
        case FieldKind::Fixed:
            return "BCD";
        case FieldKind::String:
            return "String";
        case FieldKind::Date:
            return "Date";
        case FieldKind::Time:
            return "Time";
        case FieldKind::Other:
            break;
    }
    return "Unknown";
}

bool kindFits(FieldKind kind, short type, int decimals) {
    switch (kind) {
        case FieldKind::Integer:
            return (type == kSmallint || type == kInteger) && decimals == 0;
        case FieldKind::Fixed:
            return type == kSmallint || type == kInteger || type == kBigint || type == kDouble;
        case FieldKind::String:
            return type == kChar || type == kVarchar;
        // A database of the older dialect keeps dates and times of day as timestamps.
        case FieldKind::Date:
            return type == kDate || type == kTimestamp;
        case FieldKind::Time:
            return type == kTime || type == kTimestamp;
        case FieldKind::Other:
            return true;
    }
    return false;
}

FieldKind kindOf(short type, int decimals) {
    switch (type) {
        case kSmallint:
        case kInteger:
            return decimals == 0 ? FieldKind::Integer : FieldKind::Fixed;
        case kBigint:
        case kDouble:
            return decimals == 0 ? FieldKind::Other : FieldKind::Fixed;
        case kChar:
        case kVarchar:
            return FieldKind::String;
        case kDate:
            return FieldKind::Date;
        case kTime:
            return FieldKind::Time;
        default:
            return FieldKind::Other;
    }
}

// A transaction of the connection's own for reading the system tables, ended at once.
class MetadataTransaction {
  public:
    explicit MetadataTransaction(Database& database) : database_(database) {
        static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                   isc_tpb_rec_version, isc_tpb_nowait};
        TransactionBlock teb{database.handle(), sizeof tpb, tpb};
        ISC_STATUS_ARRAY status;
        database.api().start_multiple(status, &handle_, 1, &teb);
        if (failed(status)) {
            handle_ = 0;
            check(database.api(), status);
        }
    }
    ~MetadataTransaction() {
        if (handle_ == 0) return;
        ISC_STATUS_ARRAY status;
        database_.api().rollback_transaction(status, &handle_);
    }
    MetadataTransaction(const MetadataTransaction&) = delete;
    MetadataTransaction& operator=(const MetadataTransaction&) = delete;

    isc_tr_handle* handle() { return &handle_; }
    void commit() {
        ISC_STATUS_ARRAY status;
        database_.api().commit_transaction(status, &handle_);
        check(database_.api(), status);
        handle_ = 0;
    }

  private:
    Database& database_;
    isc_tr_handle handle_ = 0;
};

// Runs a query and returns every value as text (null as empty).
std::vector<std::vector<std::string>> queryText(Database& database, isc_tr_handle* transaction,
                                                const std::string& sql) {
    Statement statement(database);
    statement.prepare(transaction, sql);
    Descriptor& columns = statement.columns();
    const int count = columns.count();
    constexpr short kWidth = 256;
    std::vector<char> buffer(static_cast<std::size_t>(count) * (kWidth + 2 + sizeof(short)));
    for (int i = 0; i < count; ++i) {
        XSQLVAR& var = columns.var(i);
        var.sqltype = SQL_VARYING + 1;
        var.sqlscale = 0;
        var.sqllen = kWidth;
        char* base = buffer.data() + static_cast<std::size_t>(i) * (kWidth + 2 + sizeof(short));
        var.sqlind = reinterpret_cast<short*>(base);
        var.sqldata = base + sizeof(short);
    }
    statement.execute(transaction);
    std::vector<std::vector<std::string>> rows;
    while (statement.fetch()) {
        std::vector<std::string>& row = rows.emplace_back();
        for (int i = 0; i < count; ++i) {
            const XSQLVAR& var = columns.var(i);
            if (*var.sqlind < 0) {
                row.emplace_back();
                continue;
            }
            unsigned short length;
            std::memcpy(&length, var.sqldata, sizeof length);
            row.emplace_back(var.sqldata + 2, length);
        }
    }
    statement.closeCursor();
    return rows;
}

}  // namespace

std::string Table::quote(const std::string& identifier) const {
    if (database_.sqlDialect() < 3) return identifier;
    std::string quoted = "\"";
    for (char c : identifier) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

void Table::readDefinition() {
    const std::string relation =
        literal(database_.sqlDialect() < 3 ? upper(tableName_) : tableName_);
    MetadataTransaction metadata(database_);
    const auto columnRows = queryText(
        database_, metadata.handle(),
        "SELECT RF.RDB$FIELD_NAME, CASE WHEN F.RDB$COMPUTED_BLR IS NULL THEN 0 ELSE 1 END, "
        "COALESCE(F.RDB$FIELD_SCALE, 0), F.RDB$FIELD_TYPE "
        "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME = " +
            relation + " ORDER BY RF.RDB$FIELD_POSITION");
    const auto keyRows = queryText(
        database_, metadata.handle(),
        "SELECT S.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS RC "
        "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
        "WHERE RC.RDB$RELATION_NAME = " +
            relation + " AND RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' ORDER BY S.RDB$FIELD_POSITION");
    metadata.commit();

    if (columnRows.empty()) {
        // No such table: let the database say so in its own words, rather than report the
        // first field object as missing.
        Statement probe(database_);
        probe.prepare(transaction_.handle(), "SELECT RDB$DB_KEY FROM " + quote(tableName_));
        throw Error(tableMessage(componentName_, "Table '" + tableName_ + "' has no columns"));
    }

    columns_.clear();
    for (const auto& row : columnRows) {
        Column column;
        column.name = trimRight(row[0]);
        column.computed = row[1] == "1";
        column.liveDecimals = -std::stoi(row[2]);
        column.liveType = static_cast<short>(std::stoi(row[3]));
        columns_.push_back(std::move(column));
    }
    primaryKey_.clear();
    for (const auto& row : keyRows) primaryKey_.push_back(trimRight(row[0]));
}

void Table::bindFields() {
    auto columnIndex = [this](const std::string& name) {
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i].name == name) return static_cast<int>(i);
        return -1;
    };
    if (persistentFields_) {
        for (Field* field : fieldList_) {
            const int index = columnIndex(field->fieldName());
            if (index < 0)
                throw Error(
                    tableMessage(componentName_, "Field '" + field->fieldName() + "' not found"));
            const Column& column = columns_[static_cast<std::size_t>(index)];
            if (!kindFits(field->kind(), column.liveType, column.liveDecimals))
                throw Error(tableMessage(
                    componentName_, "Type mismatch for field '" + field->fieldName() +
                                        "', expecting: " + kindName(field->kind()) + " actual: " +
                                        liveTypeName(column.liveType, column.liveDecimals)));
            if (field->kind() == FieldKind::Fixed && column.liveDecimals != field->size())
                throw Error(tableMessage(componentName_,
                                         "Size mismatch for field '" + field->fieldName() +
                                             "', expecting: " + std::to_string(field->size()) +
                                             " actual: " + std::to_string(column.liveDecimals)));
            field->column_ = index;
        }
    } else {
        fieldList_.clear();
        ownedFields_.clear();
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column& column = columns_[i];
            const FieldKind kind = kindOf(column.liveType, column.liveDecimals);
            auto field =
                std::make_unique<Field>(column.name, column.name, kind,
                                        kind == FieldKind::Fixed ? column.liveDecimals : 0, false);
            field->table_ = this;
            field->column_ = static_cast<int>(i);
            fieldList_.push_back(field.get());
            ownedFields_.push_back(std::move(field));
        }
    }

    linkColumns_.clear();
    masterColumns_.clear();
    if (master_ != nullptr) {
        Table& master = *master_;
        if (!master.active_) master.open();
        if (masterFields_.size() != indexFieldNames_.size())
            throw Error(tableMessage(componentName_, "Master and detail fields do not pair"));
        for (std::size_t i = 0; i < masterFields_.size(); ++i) {
            const int detail = columnIndex(indexFieldNames_[i]);
            if (detail < 0)
                throw Error(
                    tableMessage(componentName_, "Field '" + indexFieldNames_[i] + "' not found"));
            int masterColumn = -1;
            for (std::size_t j = 0; j < master.columns_.size(); ++j)
                if (master.columns_[j].name == masterFields_[i]) masterColumn = static_cast<int>(j);
            if (masterColumn < 0)
                throw Error(tableMessage(master.componentName_,
                                         "Field '" + masterFields_[i] + "' not found"));
            linkColumns_.push_back(detail);
            masterColumns_.push_back(masterColumn);
        }
    }
}

std::vector<std::string> Table::selectOrder() const {
    if (!linkColumns_.empty()) return indexFieldNames_;
    return indexFieldNames_.empty() ? primaryKey_ : indexFieldNames_;
}

std::string Table::selectText(const std::vector<std::string>& linkValues) const {
    // The first links only, when fewer values are given.
    std::string sql = "SELECT ";
    // The row key, once among the columns, is the one selected last.
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (static_cast<int>(i) != keyColumn_) sql += quote(columns_[i].name) + ", ";
    sql += "RDB$DB_KEY AS IBX_INTERNAL_DBKEY FROM " + quote(tableName_);
    for (std::size_t i = 0; i < linkValues.size(); ++i)
        sql += (i > 0 ? " AND " : " WHERE ") + quote(indexFieldNames_[i]) + " = " + linkValues[i];
    const std::vector<std::string> order = selectOrder();
    for (std::size_t i = 0; i < order.size(); ++i)
        sql += (i > 0 ? ", " : " ORDER BY ") + quote(order[i]);
    return sql;
}

void Table::prepareSelect() {
    keyColumn_ = -1;
    orderColumns_.clear();
    for (const std::string& name : selectOrder())
        for (std::size_t i = 0; i < columns_.size(); ++i)
            if (columns_[i].name == name) orderColumns_.push_back(static_cast<int>(i));
    selectSql_ = selectText(std::vector<std::string>(linkColumns_.size(), "?"));
    selectStatement_ = std::make_unique<Statement>(database_);
    selectStatement_->prepare(transaction_.handle(), selectSql_);

    Column key;
    key.name = "IBX_INTERNAL_DBKEY";
    key.computed = true;
    columns_.push_back(key);
    keyColumn_ = static_cast<int>(columns_.size()) - 1;

    // Slot types: what the server describes, with fixed-point fields carried as
    // ten-thousandths and text as varying text, so that reading and writing through a field
    // never rounds or pads on this side.
    Descriptor& out = selectStatement_->columns();
    std::vector<FieldKind> kinds(columns_.size(), FieldKind::Other);
    for (Field* field : fieldList_) kinds[static_cast<std::size_t>(field->column_)] = field->kind();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        XSQLVAR& var = out.var(static_cast<int>(i));
        Column& column = columns_[i];
        short type = static_cast<short>(var.sqltype & ~1);
        short scale = var.sqlscale;
        short length = var.sqllen;
        if (kinds[i] == FieldKind::Fixed) {
            type = SQL_INT64;
            scale = kFixedPointScale;
            length = sizeof(ISC_INT64);
        } else if (type == SQL_TEXT && static_cast<int>(i) != keyColumn_) {
            type = SQL_VARYING;
        }
        column.sqltype = type;
        column.sqlscale = scale;
        column.sqllen = length;
        if (type == SQL_VARYING) column.charset = static_cast<short>(var.sqlsubtype & 0xFF);
    }
    layOutRow();
    bindRowColumns(*selectStatement_);
    planGroupSelect();

    writableColumns_.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (!columns_[i].computed) writableColumns_.push_back(static_cast<int>(i));

    std::string names, marks, sets;
    for (int index : writableColumns_) {
        const std::string name = quote(columns_[static_cast<std::size_t>(index)].name);
        names += (names.empty() ? "" : ", ") + name;
        marks += marks.empty() ? "?" : ", ?";
        sets += (sets.empty() ? "" : ", ") + name + " = ?";
    }
    deleteSql_ = "DELETE FROM " + quote(tableName_) + " WHERE RDB$DB_KEY = ?";
    insertSql_ = "INSERT INTO " + quote(tableName_) + " (" + names + ") VALUES (" + marks +
                 ") RETURNING RDB$DB_KEY";
    updateSql_ = "UPDATE " + quote(tableName_) + " SET " + sets + " WHERE RDB$DB_KEY = ?";
}

void Table::bindRowColumns(Statement& statement) {
    Descriptor& out = statement.columns();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        XSQLVAR& var = out.var(static_cast<int>(i));
        const Column& column = columns_[i];
        var.sqltype = static_cast<short>(column.sqltype | 1);
        var.sqlscale = column.sqlscale;
        var.sqllen = column.sqllen;
        var.sqldata = rowBuffer_.data() + column.offset;
        var.sqlind = reinterpret_cast<short*>(rowBuffer_.data() + column.nullOffset);
    }
}

// The rows from a position on, for order columns k1 .. kn and the position's values v1 .. vn:
//     k1 >= v1 AND (k1 > v1 OR (k2 >= v2 AND (k2 > v2 OR ... kn >= vn)))
// which is (k1, ..., kn) >= (v1, ..., vn) in the order of the row set, written so that the
// leading "k1 >= v1" lets the engine start the walk of the ordering index at the position
// instead of at the first row. Parameters: v1, v1, v2, v2, ..., vn.
Statement& Table::selectFromStatement() {
    if (selectFromStatement_) return *selectFromStatement_;
    if (master_ != nullptr || orderColumns_.empty())
        throw Error(tableMessage(componentName_, "Cannot select from a position in this dataset"));
    std::string condition, closing;
    for (std::size_t i = 0; i < orderColumns_.size(); ++i) {
        const std::string name = quote(columns_[static_cast<std::size_t>(orderColumns_[i])].name);
        if (i + 1 == orderColumns_.size()) {
            condition += name + " >= ?";
            break;
        }
        condition += name + " >= ? AND (" + name + " > ? OR ";
        closing += ")";
    }
    const std::string order = selectSql_.substr(selectSql_.find(" ORDER BY "));
    const std::string sql = selectSql_.substr(0, selectSql_.size() - order.size()) + " WHERE " +
                            condition + closing + order;
    auto statement = std::make_unique<Statement>(database_);
    statement->prepare(transaction_.handle(), sql);
    if (statement->parameters().count() != static_cast<int>(2 * orderColumns_.size() - 1))
        throw Error(tableMessage(componentName_, "Unexpected parameters in " + sql));
    bindRowColumns(*statement);
    selectFromStatement_ = std::move(statement);
    return *selectFromStatement_;
}

// A detail of a detail selects the rows of its master's whole row set at once (see
// groupLinks_) only where that changes nothing it shows:
// - Each master row's share is found by comparing values here, which must be comparing them
//   as the database does: every link column is an exact integer on both sides (no collation,
//   no padding, no rounding).
// - The leading link columns are those the master's own selection holds at one value for all
//   of its rows; the rest, at least one, are compared for each master row.
// - The order. The select per master row (every link column "= ?") and this one (the leading
//   ones) have the same ORDER BY, the link columns; rows equal in those come in whatever
//   order the engine walks them. So both are only made when the link columns lead the table's
//   primary key: the engine then walks both on the key's index, bounded by the equalities
//   (Firebird 3.0 and 4.0 plan both "ORDER" on it: for a product's colour rows "PLAN
//   (COR_PROD ORDER RDB$PRIMARY61)"), the index's order is the whole key's, which tells every
//   two rows apart (by COR within one TAMANHO), and the rows of one master row are those of
//   the walk over the whole set that have its values, in the same order. The colour totals
//   are added in the order the rows come, so they come out the same to the last bit.
void Table::planGroupSelect() {
    groupLinks_ = 0;
    groupSql_.clear();
    if (master_ == nullptr || master_->linkColumns_.empty()) return;
    const Table& master = *master_;
    const auto exactInteger = [](const Column& column) {
        return (column.sqltype == SQL_SHORT || column.sqltype == SQL_LONG ||
                column.sqltype == SQL_INT64) &&
               column.sqlscale == 0;
    };
    for (std::size_t i = 0; i < linkColumns_.size(); ++i)
        if (!exactInteger(columns_[static_cast<std::size_t>(linkColumns_[i])]) ||
            !exactInteger(master.columns_[static_cast<std::size_t>(masterColumns_[i])]))
            return;
    std::size_t leading = 0;
    while (leading < masterColumns_.size() &&
           std::find(master.linkColumns_.begin(), master.linkColumns_.end(),
                     masterColumns_[leading]) != master.linkColumns_.end())
        ++leading;
    if (leading == 0 || leading == linkColumns_.size()) return;
    if (indexFieldNames_.size() > primaryKey_.size() ||
        !std::equal(indexFieldNames_.begin(), indexFieldNames_.end(), primaryKey_.begin()))
        return;
    groupSql_ = selectText(std::vector<std::string>(leading, "?"));
    groupLinks_ = leading;
}

void Table::layOutRow() {
    std::size_t offset = 0;
    for (Column& column : columns_) {
        offset = align(offset, alignof(short));
        column.nullOffset = offset;
        offset += sizeof(short);
        offset = align(offset, 8);
        column.offset = offset;
        offset += column.slotSize();
    }
    rowBuffer_.assign(offset, 0);
    savedRow_.assign(offset, 0);
    for (const Column& column : columns_)
        setColumnNull(static_cast<int>(&column - columns_.data()));
}

Statement& Table::writer(std::unique_ptr<Statement>& slot, const std::string& sql,
                         const std::vector<int>& columns, bool withKey) {
    if (slot) return *slot;
    auto statement = std::make_unique<Statement>(database_);
    statement->prepare(transaction_.handle(), sql);
    Descriptor& in = statement->parameters();
    std::vector<int> bound = columns;
    if (withKey) bound.push_back(keyColumn_);
    if (in.count() != static_cast<int>(bound.size()))
        throw Error(tableMessage(componentName_, "Unexpected parameters in " + sql));
    for (std::size_t i = 0; i < bound.size(); ++i) {
        const Column& column = columns_[static_cast<std::size_t>(bound[i])];
        XSQLVAR& var = in.var(static_cast<int>(i));
        var.sqltype = static_cast<short>(column.sqltype | 1);
        var.sqlscale = column.sqlscale;
        var.sqllen = column.sqllen;
        var.sqldata = rowBuffer_.data() + column.offset;
        var.sqlind = reinterpret_cast<short*>(rowBuffer_.data() + column.nullOffset);
    }
    // The insert hands back the new row's key into the row buffer.
    Descriptor& out = statement->columns();
    if (out.count() == 1) {
        const Column& key = columns_[static_cast<std::size_t>(keyColumn_)];
        XSQLVAR& var = out.var(0);
        var.sqltype = static_cast<short>(key.sqltype | 1);
        var.sqldata = rowBuffer_.data() + key.offset;
        var.sqlind = reinterpret_cast<short*>(rowBuffer_.data() + key.nullOffset);
    }
    slot = std::move(statement);
    return *slot;
}

Statement* Table::deleteBlock(std::size_t sizeClass) {
    if (blocks_ == Blocks::Refused) return nullptr;
    std::unique_ptr<Statement>& slot = deleteBlockStatements_[sizeClass];
    if (slot) return slot.get();
    const int size = kBlockSizes[sizeClass];
    const Column& key = columns_[static_cast<std::size_t>(keyColumn_)];
    // Each key a parameter of its own; a place the last block of a product does not fill
    // is null and deletes nothing.
    // Composed by appending: GCC 12 for Windows warns of an overlapping copy in chained sums.
    std::string type = " CHAR(";
    type.append(std::to_string(key.sqllen)).append(") CHARACTER SET OCTETS = ?");
    std::string removal = " IS NOT NULL) THEN DELETE FROM ";
    removal.append(quote(tableName_)).append(" WHERE RDB$DB_KEY = :");
    std::string declarations, deletes;
    for (int i = 0; i < size; ++i) {
        std::string name = "K";
        name.append(std::to_string(i));
        if (i > 0) declarations += ", ";
        declarations.append(name).append(type);
        deletes.append("IF (").append(name).append(removal).append(name).append("; ");
    }
    std::string sql = "EXECUTE BLOCK (";
    sql.append(declarations).append(") AS BEGIN ").append(deletes).append("END");
    auto statement = std::make_unique<Statement>(database_);
    if (!statement->prepareIfKnown(transaction_.handle(), sql)) {
        blocks_ = Blocks::Refused;
        return nullptr;
    }
    Descriptor& in = statement->parameters();
    if (in.count() != size)
        throw Error(tableMessage(componentName_, "Unexpected parameters in " + sql));
    blockKeys_.resize(static_cast<std::size_t>(kDeleteBlock) * key.slotSize());
    blockKeyNulls_.resize(static_cast<std::size_t>(kDeleteBlock), -1);
    for (int i = 0; i < size; ++i) {
        XSQLVAR& var = in.var(i);
        var.sqltype = static_cast<short>(key.sqltype | 1);
        var.sqlscale = 0;
        var.sqllen = key.sqllen;
        var.sqldata = blockKeys_.data() + static_cast<std::size_t>(i) * key.slotSize();
        var.sqlind = &blockKeyNulls_[static_cast<std::size_t>(i)];
    }
    blocks_ = Blocks::Taken;
    slot = std::move(statement);
    return slot.get();
}

void Table::bindLinkParameters(Statement& statement, std::size_t count) {
    if (linkColumns_.empty()) return;
    Descriptor& in = statement.parameters();
    Table* master = master_;
    if (master != nullptr && master->active_) master->ensureSelected();
    const bool hasRow = master != nullptr && master->active_ && !master->rows_.empty();
    static short nullIndicator = -1;
    static ISC_INT64 nothing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        XSQLVAR& var = in.var(static_cast<int>(i));
        if (!hasRow) {
            var.sqltype = SQL_INT64 + 1;
            var.sqlscale = 0;
            var.sqllen = sizeof nothing;
            var.sqldata = reinterpret_cast<char*>(&nothing);
            var.sqlind = &nullIndicator;
            continue;
        }
        const Column& column = master->columns_[static_cast<std::size_t>(masterColumns_[i])];
        var.sqltype = static_cast<short>(column.sqltype | 1);
        var.sqlscale = column.sqlscale;
        var.sqllen = column.sqllen;
        var.sqldata = master->rowBuffer_.data() + column.offset;
        var.sqlind = reinterpret_cast<short*>(master->rowBuffer_.data() + column.nullOffset);
    }
}

}  // namespace binding
