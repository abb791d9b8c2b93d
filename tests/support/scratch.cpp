/*
 * Keeps one scratch root per test process and makes each ScratchFolder a uniquely named child of
 * it. Program wires the binding components and the rebuild pass to fixed surroundings and counts
 * the finished messages they show. The query helpers turn database rows into '|'-joined text, so
 * whole tables and per-product states compare as strings. disagreementsWithTotals recomputes the
 * expected sums and summary movements with set-based SQL. The server helpers read the environment
 * and a port file, then probe the port over TCP.
 */
#include "support/scratch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tools/sample_database.h"

namespace support {

namespace {

// Where a test process's scratch folders go: one folder of the process's own under the
// system's temporary folder, removed with everything in it when the process ends normally.
// Its children that are test processes too (death tests, forked or started anew) find it in
// the environment and put their folders there: one that ends without its destructors (the
// forced end, a kill) leaves its folder to the parent, which removes it with the rest.
class ScratchRoot {
  public:
    // Children inherit this variable, so a root set here is the one they find in their
    // constructor.
    static constexpr const char* kVariable = "ATUALIZA_SCRATCH_ROOT";

    ScratchRoot() : owner_(getpid()) {
        // An inherited root is used only while it still exists as a directory; the child never
        // owns it, so it never removes it.
        if (const char* inherited = std::getenv(kVariable);
            inherited != nullptr && std::filesystem::is_directory(inherited)) {
            path_ = inherited;
            return;
        }
        // mkdtemp replaces the XXXXXX in place, which is why the string's own writable buffer is
        // passed.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "atualiza-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder can be made in the temporary folder");
        path_ = pattern;
        // Every user may reach the folders inside (see ScratchFolder).
        std::filesystem::permissions(path_, std::filesystem::perms::all);
        // Overwrites any stale value, so every child started after this point sees this process's
        // root.
        setenv(kVariable, path_.c_str(), 1);
        owned_ = true;
    }
    ~ScratchRoot() {
        // A forked child has this object too: only the process that made the folder removes it.
        if (!owned_ || getpid() != owner_) return;
        // The error_code overload keeps the destructor from throwing at process exit.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    pid_t owner_;
    bool owned_ = false;
};

// A function-local static is made once, on first call, and destroyed at normal exit, which is when
// the root is removed.
const ScratchRoot& scratchRoot() {
    static const ScratchRoot root;
    return root;
}

// Made when the test process starts, before any death test can start a child that would
// otherwise make a root of its own.
[[maybe_unused]] const ScratchRoot& madeAtStart = scratchRoot();

}  // namespace

ScratchFolder::ScratchFolder() {
    std::random_device random;
    // A random number plus the attempt count names the folder. create_directory returns false when
    // the name already exists, so the loop retries until it makes a new one.
    for (int attempt = 0;; ++attempt) {
        path_ = scratchRoot().path() /
                ("scratch-" + std::to_string(random()) + std::to_string(attempt));
        if (std::filesystem::create_directory(path_)) break;
    }
    std::filesystem::permissions(path_, std::filesystem::perms::all);
}

// Restores the folder's own permissions first, in case a test changed them, so remove_all can
// still enter it. Errors are swallowed.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// Sets read and write for everyone but no execute bit. Without an error_code, a missing file
// throws.
void shareWithServer(const std::string& file) {
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_write);
}

// The schema is committed before the file is shared, so the file exists when its permissions
// change. The session is returned still attached.
fbtools::SqlSession createStockDatabase(const ScratchFolder& folder, int dialect) {
    auto session = fbtools::SqlSession::create(folder.database(), "SYSDBA", "pinecrest", dialect);
    fbtools::createSchema(session);
    session.commit();
    shareWithServer(folder.database());
    return session;
}

std::string componentDescription() {
    // The path is fixed at compile time from the source folder, not from the working directory.
    std::ifstream file(ATUALIZA_SOURCE_DIR "/app/Unit1.components");
    if (!file) throw std::runtime_error("app/Unit1.components not found");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each surrounding is a closure. The folder is captured by copy, while showMessage holds `this`
// and counts only the finished message, ignoring every other text.
Program::Program(std::string folder, std::shared_ptr<const binding::ClientApi> api) {
    components_ = binding::Components::create(componentDescription(), std::move(api));
    rebuild_ = std::make_unique<rebuild::StockRebuild>(*components_);
    surroundings_.currentDirectory = [folder] { return folder; };
    surroundings_.localDate = [] { return kDay; };
    surroundings_.localTimeOfDay = [] { return kTime; };
    surroundings_.showMessage = [this](const std::string& text) {
        if (text == rebuild::kFinishedMessage) ++finished_;
    };
}

Program::~Program() { close(); }

void Program::press() { rebuild_->run(surroundings_); }

// Returns the exception's text. If the finished message was counted during a throwing press, it
// returns a fixed complaint instead. If nothing throws, it returns "(no error)".
std::string Program::pressExpectingError() {
    const int before = finished_;
    try {
        press();
    } catch (const std::exception& error) {
        if (finished_ != before) return "finished message shown despite the error";
        return error.what();
    }
    return "(no error)";
}

void Program::close() {
    // The rebuild goes first because it was built on *components_. Resetting an empty pointer does
    // nothing, so calling close before the destructor is harmless.
    rebuild_.reset();
    components_.reset();
}

namespace {

// Values are joined with '|' and nulls are written as "<null>", e.g. {"1", null, "2.5"} gives
// "1|<null>|2.5".
std::string join(const fbtools::Row& row) {
    std::string text;
    for (const auto& value : row) {
        if (!text.empty()) text += '|';
        text += value ? *value : "<null>";
    }
    return text;
}

}  // namespace

std::string value(fbtools::SqlSession& session, const std::string& sql) {
    auto rows = session.query(sql);
    session.commit();
    // The transaction is committed before the empty check, so it ends either way.
    if (rows.empty()) return "<no row>";
    return rows[0][0].value_or("<null>");
}

Snapshot snapshot(fbtools::SqlSession& session) {
    Snapshot result;
    const char* tables[][2] = {{"PRODUTO", "CODIGO, FILIAL"},
                               {"TAM_PROD", "PRODUTO, FILIAL, CODIGO"},
                               {"COR_PROD", "PRODUTO, FILIAL, TAMANHO, COR"},
                               {"MOV_PROD", "FILIAL, PRODUTO, CODIGO, MARCA, TAMANHO, COR"}};
    // Each table has a full key order, so the text does not depend on storage order. result[table]
    // creates the entry even for an empty table, so all four keys are always present.
    for (const auto& [table, order] : tables) {
        auto& rows = result[table];
        for (const auto& row :
             session.query(std::string("SELECT * FROM ") + table + " ORDER BY " + order))
            rows.push_back(join(row));
    }
    session.commit();
    return result;
}

std::map<ProductKey, ProductState> productStates(fbtools::SqlSession& session,
                                                 bool withMovementTimes) {
    std::map<ProductKey, ProductState> states;
    for (const auto& row :
         session.query("SELECT CODIGO, FILIAL, SALDO, ESTOQUEFISICO FROM PRODUTO")) {
        // CODIGO and FILIAL are dereferenced without a null check. operator[] creates the state on
        // first sight.
        ProductState& state = states[{std::stoi(*row[0]), std::stoi(*row[1])}];
        state.saldo = row[2].value_or("<null>");
        state.estoqueFisico = row[3].value_or("<null>");
    }
    // Without times, the list drops the movement's date and time fields, so states taken at
    // different clocks still compare equal.
    const std::string columns = withMovementTimes
                                    ? "M.*"
                                    : "M.CODIGO, M.MARCA, M.TAMANHO, M.COR, M.ENTRADASAIDA, "
                                      "M.QUANTIDADE, M.SITUACAO, M.OBSERVACAO";
    for (const auto& row : session.query(
             "SELECT P.CODIGO, P.FILIAL, " + columns +
             " FROM MOV_PROD M JOIN PRODUTO P ON P.CODIGO = M.PRODUTO AND P.FILIAL = M.FILIAL "
             "ORDER BY M.FILIAL, M.PRODUTO, M.CODIGO, M.MARCA, M.TAMANHO, M.COR")) {
        // The first two columns are the key, so only the rest goes into the movement text.
        fbtools::Row rest(row.begin() + 2, row.end());
        states[{std::stoi(*row[0]), std::stoi(*row[1])}].movements.push_back(join(rest));
    }
    session.commit();
    return states;
}

// Because sums are reached through TAM_PROD, one COR_PROD row with SALDO 4 reached through two
// TAM_PROD rows for its size adds 8.
std::vector<std::string> disagreementsWithTotals(fbtools::SqlSession& session, std::int32_t day) {
    // The totals as sets: every COR_PROD row reached through each TAM_PROD row of the
    // product (a size listed twice counts twice), nulls as zero.
    const std::string totals =
        "SELECT P.CODIGO, P.FILIAL, P.SALDO, P.ESTOQUEFISICO, "
        "  CAST(COALESCE((SELECT SUM(COALESCE(C.SALDO, 0)) FROM TAM_PROD T JOIN COR_PROD C "
        "    ON C.PRODUTO = T.PRODUTO AND C.FILIAL = T.FILIAL AND C.TAMANHO = T.TAMANHO "
        "    WHERE T.PRODUTO = P.CODIGO AND T.FILIAL = P.FILIAL), 0) AS NUMERIC(18,3)), "
        "  CAST(COALESCE((SELECT SUM(COALESCE(C.ESTOQUEFISICO, 0)) FROM TAM_PROD T JOIN COR_PROD C "
        "    ON C.PRODUTO = T.PRODUTO AND C.FILIAL = T.FILIAL AND C.TAMANHO = T.TAMANHO "
        "    WHERE T.PRODUTO = P.CODIGO AND T.FILIAL = P.FILIAL), 0) AS NUMERIC(18,3)) "
        "FROM PRODUTO P ORDER BY P.CODIGO, P.FILIAL";
    std::vector<std::string> problems;
    const auto states = productStates(session, true);
    const std::string dayText = [&] {
        // The database renders the fixed day as a date; ask it, so no calendar code here.
        auto rows = session.query(
            "SELECT CAST(DATEADD(? DAY TO DATE '1899-12-30') AS DATE) "
            "FROM RDB$DATABASE",
            {fbtools::Param(std::int64_t{day})});
        return *rows.at(0).at(0);
    }();
    for (const auto& row : session.query(totals)) {
        const std::string product = *row[0] + "/" + *row[1];
        const std::string saldo = *row[4], fisico = *row[5];
        // The comparison is of text, so PRODUTO's columns must render with the same three decimals
        // as the NUMERIC(18,3) casts.
        if (row[2].value_or("<null>") != saldo || row[3].value_or("<null>") != fisico)
            problems.push_back(product + ": sums " + row[2].value_or("<null>") + "/" +
                               row[3].value_or("<null>") + ", totals " + saldo + "/" + fisico);
        std::vector<std::string> expected;
        auto summary = [&](const char* code, const std::string& quantity, const char* situation) {
            // With day 0, date and time become "*", which is the same placeholder the loop below
            // writes into the actual movements.
            const std::string date = day != 0 ? dayText : "*";
            const std::string time = day != 0 ? "12:34:56" : "*";
            expected.push_back(std::string(code) + "|" + *row[1] + "|" + *row[0] + "|0|0|0|" +
                               date + "|" + time + "|1|" + quantity + "|" + situation + "|<null>");
        };
        // Both renderings of zero count as zero, and a zero total expects no movement. For
        // example, saldo "5.000" with fisico "0.000" expects only the code-1 movement.
        const bool zeroSaldo = saldo == "0.000" || saldo == "-0.000";
        const bool zeroFisico = fisico == "0.000" || fisico == "-0.000";
        // Code 1 comes before code 2, matching the ORDER BY M.CODIGO that productStates reads
        // with.
        if (!zeroSaldo) summary("1", saldo, "1");
        if (!zeroFisico) summary("2", fisico, "0");
        std::vector<std::string> actual =
            states.at({std::stoi(*row[0]), std::stoi(*row[1])}).movements;
        if (day == 0) {
            for (std::string& movement : actual) {
                // Blank out DATA and HORA (fields 7 and 8) for a comparison without the clock.
                std::vector<std::string> parts;
                std::stringstream stream(movement);
                for (std::string part; std::getline(stream, part, '|');) parts.push_back(part);
                if (parts.size() > 7) parts[6] = parts[7] = "*";
                movement.clear();
                for (const auto& part : parts) movement += (movement.empty() ? "" : "|") + part;
            }
        }
        if (actual != expected) {
            std::string text = product + ": movements";
            for (const auto& movement : actual) text += " [" + movement + "]";
            text += ", expected";
            for (const auto& movement : expected) text += " [" + movement + "]";
            problems.push_back(text);
        }
    }
    session.commit();
    return problems;
}

namespace {

// The folder of the tests' own server, empty when none is set up for this run.
std::string serverFolder() {
    // Empty when the variable is unset. serverAvailable checks for that before anything reads the
    // port file.
    const char* folder = std::getenv("ATUALIZA_TEST_SERVER_DIR");
    return folder != nullptr ? folder : "";
}

int serverPort() {
    std::ifstream file(serverFolder() + "/port");
    int port = 0;
    // Throws when the file is missing or does not start with an integer.
    if (!(file >> port)) throw std::runtime_error("the tests' Firebird server has no port file");
    return port;
}

bool answers(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A blocking connect to 127.0.0.1. The socket is closed whether or not it connected.
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

}  // namespace

int expectStoppedAt(fbtools::SqlSession& session, const std::map<ProductKey, ProductState>& before,
                    const ProductKey failing, const std::int32_t day) {
    const auto problems = disagreementsWithTotals(session, day);
    int rebuilt = 0;
    for (const auto& [key, state] : productStates(session)) {
        const std::string name = std::to_string(key.first) + "/" + std::to_string(key.second);
        // Problem lines begin "CODIGO/FILIAL:", and the colon stops "1/1" from matching "11/1".
        const bool wrong = std::any_of(problems.begin(), problems.end(),
                                       [&](auto& p) { return p.rfind(name + ":", 0) == 0; });
        // Pairs compare CODIGO first, then FILIAL. With failing {5,1}, {4,9} counts as rebuilt and
        // {5,2} must be untouched. before.at throws if a product is absent from `before`.
        if (key < failing) {
            EXPECT_FALSE(wrong) << name << " should be rebuilt";
            ++rebuilt;
        } else {
            EXPECT_EQ(state, before.at(key)) << name << " should be untouched";
        }
    }
    return rebuilt;
}

bool serverAvailable() {
    if (serverFolder().empty()) return false;
    if (!answers(serverPort()))
        throw std::runtime_error("the tests' Firebird server in " + serverFolder() +
                                 " does not answer");
    return true;
}

std::string serverDatabase(const std::string& file) {
    return "127.0.0.1/" + std::to_string(serverPort()) + ":" + file;
}

void restartServer() {
    const std::string command = "'" ATUALIZA_SOURCE_DIR
                                "/tools/firebird-test-server.sh' restart '" +
                                serverFolder() + "' >/dev/null";
    // The empty check runs first, so no command is run without a folder. The script's output is
    // discarded and any nonzero status throws.
    if (serverFolder().empty() || std::system(command.c_str()) != 0)
        throw std::runtime_error("the tests' Firebird server could not be restarted");
}

}  // namespace support
