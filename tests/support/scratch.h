// What the database tests share: a scratch folder holding a Quorvale.GDB, the program's
// own components run without the window, and an independent set-based check of the
// rebuild's result.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "binding/components.h"
#include "rebuild/stock_rebuild.h"
#include "tools/sql_session.h"

namespace support {

// A folder of its own under the system's temporary folder, removed with everything in it.
// Readable and writable by every user, so a database server running as another user can
// open the files in it too. The folders of one test process, and of the test processes it
// starts (death tests), lie in one folder of that process's own, which it removes when it
// ends: a child that ends without its destructors leaves nothing behind for long.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string database() const { return (path_ / "Quorvale.GDB").string(); }

  private:
    std::filesystem::path path_;
};

// Creates Quorvale.GDB in the folder with the four stock tables, empty, and hands the file
// to every user (see ScratchFolder).
fbtools::SqlSession createStockDatabase(const ScratchFolder& folder, int dialect = 3);
void shareWithServer(const std::string& file);

// The main window's component description, as the program compiles it in.
std::string componentDescription();

// The binding components and the rebuild pass exactly as the "Ok" button runs them, in
// `folder`, with a fixed clock. Destroying it shuts the components down as closing the
// window does.
class Program {
  public:
    explicit Program(std::string folder, std::shared_ptr<const binding::ClientApi> api = nullptr);
    ~Program();

    // One press of "Ok"; throws what the error box would show.
    void press();
    // One press that must fail; returns the error's text.
    std::string pressExpectingError();
    // Closes the program: the components go as with the window.
    void close();

    int finishedMessages() const { return finished_; }
    // Products done again in a fresh snapshot during the last press.
    int retries() const { return rebuild_->retries(); }
    // Products undone and done again during the last press to let a terminal through.
    int givenWay() const { return rebuild_->givenWay(); }
    rebuild::Surroundings& surroundings() { return surroundings_; }
    binding::Components& components() { return *components_; }

    static constexpr std::int32_t kDay = 46000;                               // 9 December 2025
    static constexpr std::int32_t kTime = 12 * 3600000 + 34 * 60000 + 56789;  // 12:34:56.789

  private:
    std::unique_ptr<binding::Components> components_;
    std::unique_ptr<rebuild::StockRebuild> rebuild_;
    rebuild::Surroundings surroundings_;
    int finished_ = 0;
};

// The first column of the first row a query returns, "<null>" for a null and "<no row>"
// when it returns none; the session's transaction is committed.
std::string value(fbtools::SqlSession& session, const std::string& sql);

// Every row of the four tables as text, keyed by table, for comparing whole databases.
using Snapshot = std::map<std::string, std::vector<std::string>>;
Snapshot snapshot(fbtools::SqlSession& session);

// The per-product state the rebuild is about: the two sums and the movement rows.
struct ProductState {
    std::string saldo, estoqueFisico;
    std::vector<std::string> movements;
    bool operator==(const ProductState&) const = default;
};
using ProductKey = std::pair<int, int>;  // CODIGO, FILIAL
std::map<ProductKey, ProductState> productStates(fbtools::SqlSession& session,
                                                 bool withMovementTimes = false);

// Products whose sums or movements do not match what a set-based query over TAM_PROD and
// COR_PROD says the rebuild must leave; empty when all agree. Dates and times of the
// summary movements are checked against `day` unless it is 0.
std::vector<std::string> disagreementsWithTotals(fbtools::SqlSession& session,
                                                 std::int32_t day = Program::kDay);

// Checks, as test expectations, a run stopped at `failing`: every product before it agrees
// with its totals (see disagreementsWithTotals), and it and every product after it are as
// `before` holds them. Returns how many products came before it.
int expectStoppedAt(fbtools::SqlSession& session, const std::map<ProductKey, ProductState>& before,
                    ProductKey failing, std::int32_t day = Program::kDay);

// The tests' own Firebird server (tools/firebird-test-server.sh), named by the environment
// variable ATUALIZA_TEST_SERVER_DIR that CTest sets. True when it answers on 127.0.0.1;
// false when no server is set up for this run (a test program started by hand); throws when
// one is set up but does not answer, so a test run never skips the server's cases quietly.
bool serverAvailable();
// `file` as reached through that server: "127.0.0.1/<port>:" + file.
std::string serverDatabase(const std::string& file);
// Stops the server and starts it again on the same port, as a shop's server restarts: every
// attachment to it is lost.
void restartServer();

}  // namespace support
