// The record of one run, a file beside the database that a spreadsheet opens: one line per
// product whose SALDO or ESTOQUEFISICO the run changed, with both totals before and after and
// the movements it replaced, and a last line with when the run began and ended and how. A
// line is written as soon as its product has been committed, so a program ended on the spot
// leaves every product committed before. The record never stands in the run's way: a file
// that cannot be made or written is remembered, with why, and the run goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rebuild/stock_rebuild.h"

namespace platform {
class NewFile;
}

namespace rebuild {

// A moment of the local clock: days since 30 December 1899, milliseconds since midnight.
struct LocalTime {
    std::int32_t date = 0;
    std::int32_t timeOfDay = 0;
};
// The surroundings' clock now, date and time of one reading even at midnight.
LocalTime localTimeNow(const Surroundings& surroundings);

// How a run ended, for the record's last line.
enum class RunOutcome { Finished, Failed, Stopped };

// "atualiza-produto-2026-12-13-141502.csv": the record of a run begun at that moment.
std::string recordFileName(LocalTime begin);
// A total as the record writes it: decimal comma, three decimals (those of PRODUTO's
// columns), no thousands separator: "-1234,500".
std::string decimalText(binding::FixedPoint value);

class RunRecord {
  public:
    // The record of a run begun at `begin` in `folder`, the database's (empty: it could not
    // be read). The file is made at the first product whose totals changed: a run that
    // changes none leaves no record.
    RunRecord(std::string folder, LocalTime begin);
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // One product whose commit has gone through. Never throws.
    void add(const CommittedProduct& product) noexcept;
    // The last line, when there is a file. Never throws.
    void finish(LocalTime end, RunOutcome outcome, const std::string& errorText) noexcept;

    // Products told, those among them whose totals changed, and the movements replaced.
    std::int64_t products() const { return products_; }
    std::int64_t changedProducts() const { return changed_; }
    std::int64_t movementsReplaced() const { return movements_; }
    // The file's name without its folder, once made (or tried); empty before.
    const std::string& fileName() const { return fileName_; }
    // True when the file holds every line it should.
    bool whole() const { return problem_.empty(); }
    // Why the file could not be made or written, in Portuguese; empty when all went well.
    const std::string& problem() const { return problem_; }
    // True once the file was made, whole or not.
    bool made() const { return file_ != nullptr; }

  private:
    void write(const std::string& line) noexcept;

    // Constant after construction
    const std::string folder_;
    const LocalTime begin_;

    std::unique_ptr<platform::NewFile> file_;
    std::string fileName_;
    std::string problem_;
    std::int64_t products_ = 0;
    std::int64_t changed_ = 0;
    std::int64_t movements_ = 0;
};

}  // namespace rebuild
