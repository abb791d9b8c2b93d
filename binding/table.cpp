// The table component's life: its configuration, its field objects, opening and closing.
// Reading the live definition and building the statements are in table_definition.cpp, the
// row set and its navigation in table_rows.cpp, writing rows in table_writing.cpp.
#include "binding/table.h"

#include <algorithm>
#include <cstring>

#include "binding/data_source.h"
#include "binding/error.h"

namespace binding {
namespace {

// Character set numbers of the text a column may hold.
constexpr short kUnicodeFss = 3;
constexpr short kUtf8 = 4;
constexpr short kIso8859_1 = 21;
constexpr short kWin1252 = 53;

// Walks the text one sequence at a time: the lead byte gives the sequence's length, 1 to 4, and
// each byte after it must have the form 10xxxxxx. A lead from 0x80 to 0xBF, or from 0xF8 on, gives
// length 0 and fails. For example, C3 A9 has the lead C3, so the length is 2; then A9 & C0 is 80,
// which passes, and the walk moves on by two.
bool isUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        // Also fails a sequence that runs past the end, and the leads C0 and C1, whose two bytes
        // could only hold values below 0x80.
        if (length == 0 || at + length > text.size() || (length == 2 && lead < 0xC2)) return false;
        for (std::size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

// Windows-1252, the code page of the shops' text; ISO 8859-1 differs from it only in the
// control characters 0x80 to 0x9F, which a name does not hold.
std::string utf8FromWin1252(const std::string& text) {
    // Only the bytes from 0x80 to 0x9F go through this table; every other byte keeps its own value
    // as its code point.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    // Only a guess at the size: table entries of 0x800 or more take three bytes, so the string may
    // still grow.
    out.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char16_t code = byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            // Each code fits in 16 bits, so three bytes at most are needed. For example, byte E9
            // gives 0xC0|(0xE9>>6) = C3, then 0x80|(0xE9&0x3F) = A9.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

}  // namespace

Table::Table(std::string componentName, Database& database, Transaction& transaction)
    : componentName_(std::move(componentName)), database_(database), transaction_(transaction) {
    // The table receives the transaction's ends through transactionEnded until the destructor
    // removes it again.
    transaction_.addListener(this);
}

Table::~Table() {
    transaction_.removeListener(this);
    // Unlinks both ways, so neither the master nor any detail keeps a pointer to this table once
    // it is gone.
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
    // Registers as the master's detail, so the master's destructor can clear master_ here.
    if (master_ != nullptr) master_->details_.push_back(this);
}

Field& Table::addField(std::unique_ptr<Field> field) {
    // With this flag set, bindFields checks these fields against the live columns instead of
    // making one per column, and closeDown keeps them.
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
    // Started first because the definition probe and the statements are prepared in this
    // transaction.
    transaction_.start();
    try {
        activate();
        select();
    } catch (...) {
        // On any failure the table goes back to closed, with no statements left and active_ false,
        // before the error goes on.
        closeDown();
        throw;
    }
}

void Table::activate() {
    readDefinition();
    bindFields();
    prepareSelect();
    // Set only after every step has succeeded, so checkActive never passes a half-built table.
    active_ = true;
    stale_ = false;
}

void Table::closeDown() {
    active_ = false;
    // rowSource_ points at one of the statements reset below, so it is cleared first.
    rowSource_ = nullptr;
    selectStatement_.reset();
    selectFromStatement_.reset();
    groupStatement_.reset();
    groupLinks_ = 0;
    dropGroup();
    deleteStatement_.reset();
    insertStatement_.reset();
    updateStatement_.reset();
    for (auto& block : deleteBlockStatements_) block.reset();
    blocks_ = Blocks::Unknown;
    selectionRemoval_.reset();
    loops_ = Loops::Unknown;
    columns_.clear();
    rows_.clear();
    arena_.clear();
    state_ = State::Browse;
    modified_ = false;
    eof_ = true;
    // Fields that bindFields made, one per column, go; fields added by addField stay for the next
    // open.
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

std::string Table::columnText(const std::string& columnName) {
    checkActive();
    const auto found = std::find_if(columns_.begin(), columns_.end(),
                                    [&](const Column& c) { return c.name == columnName; });
    // prepareSelect turns CHAR slots into varying ones, so CHAR and VARCHAR columns both reach
    // past here.
    if (found == columns_.end() || found->sqltype != SQL_VARYING) return {};
    const int column = static_cast<int>(found - columns_.begin());
    // A row set due to be selected again is selected now, so the text comes from the master's
    // current row.
    prepareRead();
    if (columnNull(column)) return {};
    const char* data = columnData(column);
    unsigned short length = 0;
    // The first two bytes hold the length; memcpy avoids an unaligned read.
    std::memcpy(&length, data, sizeof length);
    std::string text(data + 2, length);
    // For all blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so the text is
    // emptied; for "AB  " the erase starts at 2.
    text.erase(text.find_last_not_of(' ') + 1);
    // UTF-8 columns as they are; text of no declared set as it is when it reads as UTF-8.
    if (found->charset == kUtf8 || found->charset == kUnicodeFss) return text;
    if (found->charset != kWin1252 && found->charset != kIso8859_1 && isUtf8(text)) return text;
    // Text in Windows-1252 or ISO 8859-1, and text of any other set that fails isUtf8, is
    // converted.
    return utf8FromWin1252(text);
}

Field& Table::fieldByName(const std::string& fieldName) {
    if (Field* field = findField(fieldName)) return *field;
    throw Error(tableMessage(componentName_, "Field '" + fieldName + "' not found"));
}

}  // namespace binding
