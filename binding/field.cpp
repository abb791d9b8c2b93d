/*
 * Reads and writes one column of a table's current row in the program's own types: integers,
 * fixed-point numbers, text and day counts. Each getter goes through isNull, which has the table
 * prepare the row, returns a zero value for NULL, then decodes the column's raw bytes by its
 * sqltype and sqlscale. Each setter checks that the slot type fits, then writes into the buffer
 * that beginWrite hands back. Dates are shifted by a constant day offset, and times are kept as
 * whole seconds in the engine's time units.
 */
#include "binding/field.h"

#include <cstring>
#include <limits>

#include "binding/error.h"
#include "binding/table.h"

namespace binding {
namespace {

// Day 0 of the program's dates (30 December 1899) in the database's day count.
constexpr std::int32_t kDateOffset = 15018;
constexpr std::int32_t kTimeUnitsPerSecond = ISC_TIME_SECONDS_PRECISION;

template <typename T>
T load(const char* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

template <typename T>
void save(char* data, T value) {
    std::memcpy(data, &value, sizeof value);
}

// The scaled whole number held in an integer slot of any width; false for other slots.
bool loadWhole(short sqltype, const char* data, std::int64_t& value) {
    switch (sqltype) {
        case SQL_SHORT:
            value = load<ISC_SHORT>(data);
            return true;
        case SQL_LONG:
            value = load<ISC_LONG>(data);
            return true;
        case SQL_INT64:
            value = load<ISC_INT64>(data);
            return true;
        default:
            return false;
    }
}

// Character set numbers of the text slots that hold UTF-8.
constexpr short kUnicodeFss = 3;
constexpr short kUtf8 = 4;

// The bytes of the longest start of `text` with at most `characters` characters and at most
// `bytes` bytes, ending between two characters.
std::size_t utf8Prefix(std::string_view text, std::size_t characters, std::size_t bytes) {
    std::size_t end = 0;
    std::size_t count = 0;
    while (end < text.size() && count < characters) {
        std::size_t next = end + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        // Stops before a character that would cross the byte limit: for "aé", where é takes two
        // bytes, with 2 characters and 2 bytes allowed, 'a' ends at 1 and é would end at 3, so 1
        // is returned.
        if (next > bytes) break;
        end = next;
        ++count;
    }
    return end;
}

}  // namespace

Field::Field(std::string name, std::string fieldName, FieldKind kind, int size, bool required)
    : name_(std::move(name)),
      fieldName_(std::move(fieldName)),
      kind_(kind),
      size_(size),
      required_(required) {}

bool Field::isNull() const {
    table_->prepareRead();
    return table_->columnNull(column_);
}

std::int32_t Field::asInteger() const {
    // NULL reads as 0, the same as a stored zero; callers that must tell the two apart ask isNull.
    if (isNull()) return 0;
    const auto& column = table_->liveColumn(column_);
    const char* data = table_->columnData(column_);
    std::int64_t value = 0;
    if (!loadWhole(column.sqltype, data, value))
        throw Error("Field '" + fieldName_ + "' is not an integer");
    // Each negative scale step drops one decimal digit toward zero: 12345 at scale -2 gives 123,
    // and -12345 gives -123. The range check comes after scaling, so a large INT64 may still fit
    // once scaled.
    for (short s = column.sqlscale; s < 0; ++s) value /= 10;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw Error(tableMessage(table_->componentName(),
                                 "Value of field '" + fieldName_ + "' is out of range"));
    return static_cast<std::int32_t>(value);
}

FixedPoint Field::asFixedPoint() const {
    if (isNull()) return 0;
    const auto& column = table_->liveColumn(column_);
    const char* data = table_->columnData(column_);
    // An INT64 already at the fixed-point scale is returned as stored, with no rescaling.
    if (column.sqltype == SQL_INT64 && column.sqlscale == kFixedPointScale)
        return load<ISC_INT64>(data);
    std::int64_t value = 0;
    if (!loadWhole(column.sqltype, data, value))
        throw Error("Field '" + fieldName_ + "' is not a number");
    short scale = column.sqlscale;
    // A column coarser than the fixed-point scale is multiplied by 10 per step, with each step
    // checked for overflow; a finer column is divided, dropping digits toward zero.
    for (; scale > kFixedPointScale; --scale) {
        if (__builtin_mul_overflow(value, 10, &value))
            throw Error(tableMessage(table_->componentName(),
                                     "Value of field '" + fieldName_ + "' is out of range"));
    }
    for (; scale < kFixedPointScale; ++scale) value /= 10;
    return value;
}

std::string Field::asString() const {
    if (isNull()) return {};
    const auto& column = table_->liveColumn(column_);
    const char* data = table_->columnData(column_);
    switch (column.sqltype) {
        case SQL_VARYING:
            return std::string(data + 2, load<unsigned short>(data));
        case SQL_TEXT:
            // A fixed-width slot comes back at its full byte width, padding included.
            return std::string(data, static_cast<std::size_t>(column.sqllen));
        case SQL_SHORT:
        case SQL_LONG:
            // Small and plain integers come back as decimal digits after asInteger's scaling;
            // INT64 and the other types are refused as text.
            return std::to_string(asInteger());
        default:
            throw Error("Field '" + fieldName_ + "' is not text");
    }
}

std::int32_t Field::asDate() const {
    if (isNull()) return 0;
    const auto& column = table_->liveColumn(column_);
    if (column.sqltype == SQL_TIMESTAMP)
        return load<ISC_TIMESTAMP>(table_->columnData(column_)).timestamp_date - kDateOffset;
    if (column.sqltype != SQL_TYPE_DATE) throw Error("Field '" + fieldName_ + "' is not a date");
    return load<ISC_DATE>(table_->columnData(column_)) - kDateOffset;
}

void Field::setInteger(std::int32_t value) {
    const auto& column = table_->liveColumn(column_);
    // Only unscaled slots take an integer, so 5 is never stored as a raw 5 that a scale of -2
    // would read as 0.05.
    if (column.sqlscale != 0) throw Error("Field '" + fieldName_ + "' is not an integer");
    switch (column.sqltype) {
        case SQL_SHORT:
            // An int32 always fits a LONG or INT64 slot, so only a SHORT slot needs the range
            // check.
            if (value < std::numeric_limits<ISC_SHORT>::min() ||
                value > std::numeric_limits<ISC_SHORT>::max())
                throw Error(tableMessage(table_->componentName(),
                                         "Value of field '" + fieldName_ + "' is out of range"));
            save(table_->beginWrite(column_), static_cast<ISC_SHORT>(value));
            return;
        case SQL_LONG:
            save(table_->beginWrite(column_), static_cast<ISC_LONG>(value));
            return;
        case SQL_INT64:
            save(table_->beginWrite(column_), static_cast<ISC_INT64>(value));
            return;
        default:
            throw Error("Field '" + fieldName_ + "' is not an integer");
    }
}

void Field::setFixedPoint(FixedPoint value) {
    const auto& column = table_->liveColumn(column_);
    if (column.sqltype != SQL_INT64 || column.sqlscale != kFixedPointScale)
        throw Error("Field '" + fieldName_ + "' is not a fixed-point field");
    save(table_->beginWrite(column_), static_cast<ISC_INT64>(value));
}

void Field::setString(std::string_view value) {
    const auto& column = table_->liveColumn(column_);
    if (column.sqltype != SQL_VARYING) throw Error("Field '" + fieldName_ + "' is not text");
    const std::size_t room = static_cast<std::size_t>(column.sqllen);
    std::size_t length = value.size();
    // Text in a UTF-8 slot is cut to at most size_ characters and sqllen bytes; text in other
    // character sets is cut in bytes to the smaller of the two limits. A size_ of 0 or less sets
    // no character limit.
    if (column.charset == kUtf8 || column.charset == kUnicodeFss) {
        // Characters of one to four bytes: the cut falls between characters.
        length =
            utf8Prefix(value, size_ > 0 ? static_cast<std::size_t>(size_) : value.size(), room);
    } else {
        if (size_ > 0) length = std::min(length, static_cast<std::size_t>(size_));
        length = std::min(length, room);
    }
    // An empty result, whether from empty input or from a cut that kept nothing, is stored as
    // NULL.
    if (length == 0) {
        setNull();
        return;
    }
    char* data = table_->beginWrite(column_);
    // The two-byte length prefix goes before the bytes, so the room checked above is for the text
    // alone.
    save(data, static_cast<unsigned short>(length));
    std::memcpy(data + 2, value.data(), length);
}

void Field::setDate(std::int32_t daysSince1899) {
    const auto& column = table_->liveColumn(column_);
    // Program day 0 becomes the database's day 15018, and day 1 becomes 15019.
    const auto day = static_cast<ISC_DATE>(daysSince1899 + kDateOffset);
    if (column.sqltype == SQL_TIMESTAMP) {
        // A date kept as a timestamp gets midnight as its time.
        save(table_->beginWrite(column_), ISC_TIMESTAMP{day, 0});
        return;
    }
    if (column.sqltype != SQL_TYPE_DATE) throw Error("Field '" + fieldName_ + "' is not a date");
    save(table_->beginWrite(column_), day);
}

void Field::setTime(std::int32_t millisecondsOfDay) {
    const auto& column = table_->liveColumn(column_);
    // Milliseconds below a whole second are dropped: 3723456 ms gives 3723 s, which is then scaled
    // to the engine's time units.
    const auto seconds = static_cast<ISC_TIME>(millisecondsOfDay / 1000);
    const auto time = static_cast<ISC_TIME>(seconds * kTimeUnitsPerSecond);
    if (column.sqltype == SQL_TIMESTAMP) {
        // A time of day kept as a timestamp sits on the program's day 0.
        save(table_->beginWrite(column_), ISC_TIMESTAMP{kDateOffset, time});
        return;
    }
    if (column.sqltype != SQL_TYPE_TIME) throw Error("Field '" + fieldName_ + "' is not a time");
    save(table_->beginWrite(column_), time);
}

void Field::setNull() {
    // beginWrite comes first, as in every other setter; the column is then marked NULL whatever
    // its slot held.
    table_->beginWrite(column_);
    table_->setColumnNull(column_);
}

}  // namespace binding
