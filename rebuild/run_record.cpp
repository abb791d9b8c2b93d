/*
 * Writes the record of a run: a semicolon-separated file with CRLF line ends. It is made at the
 * first product whose totals changed and gets one line per such product, plus a closing line with
 * begin, end and outcome. Day counts become calendar fields through civil, shared by the file name
 * and the closing line; totals go through decimalText. Any failure is kept in problem_, after
 * which no further line is written while the counts go on.
 */
#include "rebuild/run_record.h"

#include <cstdio>
#include <cstdlib>

#include "platform/new_file.h"
#include "platform/platform.h"

namespace rebuild {
namespace {

// 1 January 1970 counted from 30 December 1899.
constexpr std::int64_t kUnixEpochDay = 25569;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

// Inverse of the day count. Example: date 25570 gives days 719469, era 4, dayOfEra 135081,
// yearOfEra 369, dayOfYear 307 and shifted 10, hence day 2, month 1 and year 369 + 1600 + 1 =
// 1970.
Civil civil(LocalTime time) {
    // Days since 1970 to year, month, day (the proleptic Gregorian calendar).
    std::int64_t days = time.date - kUnixEpochDay + 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const unsigned month = shifted < 10 ? shifted + 3 : shifted - 9;
    const auto year =
        static_cast<int>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
    // Milliseconds are dropped, so 51302250 becomes 14:15:02.
    const auto seconds = static_cast<unsigned>(time.timeOfDay / 1000);
    return {year, month, day, seconds / 3600, seconds / 60 % 60, seconds % 60};
}

// "13/12/2026 14:15:02", as a Brazilian spreadsheet reads a date and time.
std::string dateTimeText(LocalTime time) {
    const Civil c = civil(time);
    char text[32];
    std::snprintf(text, sizeof text, "%02u/%02u/%04d %02u:%02u:%02u", c.day, c.month, c.year,
                  c.hour, c.minute, c.second);
    return text;
}

// A field as a spreadsheet reads it back: quoted, its quotes doubled, when it holds the
// separator, a quote or a line break.
std::string field(const std::string& text) {
    // Example: ab;"c is written as "ab;""c".
    if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string before(const std::optional<binding::FixedPoint>& value) {
    // An unknown total leaves the field empty, telling it apart from 0,000.
    return value ? decimalText(*value) : std::string();
}

std::string problemText(const platform::FileError& error) {
    switch (error.problem()) {
        case platform::FileProblem::NoPermission:
            return "sem permissão para gravar na pasta";
        case platform::FileProblem::DiskFull:
            return "disco cheio";
        case platform::FileProblem::NameTaken:
            return "já existe um arquivo com esse nome";
        case platform::FileProblem::Other:
            break;
    }
    // Other problems fall back to the error's own message.
    return error.what();
}

constexpr const char* kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kHeader =
    "CODIGO;FILIAL;NOME;SALDO anterior;SALDO novo;ESTOQUEFISICO anterior;ESTOQUEFISICO novo;"
    "Movimentos substituídos";

}  // namespace

// Reading the date, then the time, then the date again catches a midnight crossed between
// readings. Example: day D at 23:59:59.999 followed by day D+1 rereads the time, so no D+1 time is
// paired with D.
LocalTime localTimeNow(const Surroundings& surroundings) {
    LocalTime now{surroundings.localDate(), surroundings.localTimeOfDay()};
    // A reading across midnight takes the time again, on the new day.
    const std::int32_t date = surroundings.localDate();
    if (date != now.date) now = {date, surroundings.localTimeOfDay()};
    return now;
}

std::string recordFileName(LocalTime begin) {
    const Civil c = civil(begin);
    char name[64];
    std::snprintf(name, sizeof name, "atualiza-produto-%04d-%02u-%02u-%02u%02u%02u.csv", c.year,
                  c.month, c.day, c.hour, c.minute, c.second);
    return name;
}

std::string decimalText(binding::FixedPoint value) {
    // Ten-thousandths to thousandths as the database rounds a fourth decimal: half away
    // from zero. The run's sums of three-decimal rows have none.
    const bool negative = value < 0;
    // Negated in unsigned arithmetic, so the magnitude is taken without a signed negation.
    // Rounding works on it and the sign is restored only in the text.
    const std::uint64_t magnitude =
        (negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
    // Example: -12345 gives magnitude 12345 and thousandths 1235, printed as "-1,235". A value of
    // -4 rounds to 0 and prints "0,000", with no minus sign.
    const std::uint64_t thousandths = (magnitude + 5) / 10;
    char text[40];
    std::snprintf(text, sizeof text, "%s%llu,%03llu", negative && thousandths != 0 ? "-" : "",
                  static_cast<unsigned long long>(thousandths / 1000),
                  static_cast<unsigned long long>(thousandths % 1000));
    return text;
}

RunRecord::RunRecord(std::string folder, LocalTime begin)
    : folder_(std::move(folder)), begin_(begin) {}

RunRecord::~RunRecord() = default;

void RunRecord::add(const CommittedProduct& product) noexcept {
    // Every committed product counts, even once the file has failed or when nothing changed.
    ++products_;
    movements_ += product.movementsReplaced;
    // A null total reads as 0 everywhere: it changed only when the new total is not 0.
    const bool changed = product.saldoBefore.value_or(0) != product.saldoAfter ||
                         product.estoqueFisicoBefore.value_or(0) != product.estoqueFisicoAfter;
    if (!changed) return;
    ++changed_;
    // Once the record is broken, the count of changed products still grows but no line is tried.
    if (!problem_.empty()) return;
    if (folder_.empty()) {
        problem_ = "a pasta do banco de dados não pôde ser lida";
        return;
    }
    try {
        if (!file_) {
            // The name is set before the file is made, so fileName() shows it even when making the
            // file fails.
            fileName_ = recordFileName(begin_);
            file_ =
                std::make_unique<platform::NewFile>(platform::fileInDirectory(folder_, fileName_));
            // The byte order mark tells a spreadsheet that the accented text is UTF-8.
            write(std::string(kByteOrderMark) + kHeader + "\r\n");
        }
        write(std::to_string(product.codigo) + ';' + std::to_string(product.filial) + ';' +
              field(product.nome) + ';' + before(product.saldoBefore) + ';' +
              decimalText(product.saldoAfter) + ';' + before(product.estoqueFisicoBefore) + ';' +
              decimalText(product.estoqueFisicoAfter) + ';' +
              std::to_string(product.movementsReplaced) + "\r\n");
    } catch (const platform::FileError& error) {
        problem_ = problemText(error);
    } catch (const std::exception& error) {
        problem_ = error.what();
    }
}

void RunRecord::finish(LocalTime end, RunOutcome outcome, const std::string& errorText) noexcept {
    // A record that was never made, or that already lacks a line, gets no closing line.
    if (!file_ || !problem_.empty()) return;
    try {
        std::string how;
        switch (outcome) {
            case RunOutcome::Finished:
                how = "Concluída";
                break;
            case RunOutcome::Failed:
                how = "Interrompida por erro: " + errorText;
                break;
            case RunOutcome::Stopped:
                how = "Interrompida: o programa foi encerrado";
                break;
        }
        write("Início;" + dateTimeText(begin_) + ";Fim;" + dateTimeText(end) + ';' + field(how) +
              "\r\n");
    } catch (const std::exception& error) {
        problem_ = error.what();
    }
}

void RunRecord::write(const std::string& line) noexcept {
    if (!problem_.empty()) return;
    try {
        file_->write(line);
    } catch (const platform::FileError& error) {
        problem_ = problemText(error);
    } catch (const std::exception& error) {
        problem_ = error.what();
    }
}

}  // namespace rebuild
