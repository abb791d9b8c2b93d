/*
 * Times the stock rebuild pass and hand-written contenders against a Firebird database. The pass
 * runs through the program's components after entering the database's folder, optionally through a
 * client library whose wrapped entries count calls, time and requests sent to the server. The
 * contenders talk to the client C API directly through the Sqlda, Prepared, RawConnection and Rows
 * helpers, or send whole statements through an SQL session. When the route prefix is set in the
 * environment, every database name is put behind a server on loopback. writeState dumps the tables
 * in a fixed order so that the results of runs can be compared.
 */
#include "bench/contenders.h"

#include <arpa/inet.h>
#include <ibase.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "app/run_controller.h"
#include "binding/client_api.h"
#include "binding/components.h"
#include "rebuild/run_record.h"
#include "rebuild/stock_rebuild.h"
#include "support/older_server.h"
#include "tools/sample_database.h"
#include "tools/sql_session.h"

namespace bench {
namespace {

// The text is read anew from the source tree on each call, in the folder the build names.
std::string componentDescription() {
    std::ifstream file(ATUALIZA_SOURCE_DIR "/app/Unit1.components");
    if (!file) throw std::runtime_error("app/Unit1.components not found");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void passIn(const std::string& folder, std::shared_ptr<const binding::ClientApi> api) {
    // The program opens the file in its working directory; so does the pass here. On the
    // server route the folder is named through the server.
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder);
    auto components = binding::Components::create(componentDescription(), std::move(api));
    {
        // The pass lives in an inner scope, so it is destroyed before the components it works on.
        rebuild::StockRebuild pass(*components);
        rebuild::Surroundings surroundings = rebuild::Surroundings::fromSystem();
        // Messages the pass would show are dropped, so nothing waits on a user.
        surroundings.showMessage = [](const std::string&) {};
        const std::string named = onRoute(folder);
        // The pass is given the folder with the route prefix, the name it attaches by.
        surroundings.currentDirectory = [named] { return named; };
        pass.run(surroundings);
    }
    // Closing the window ends the transaction and detaches; that belongs to the run.
    components.reset();
}

// ---- The counted client library --------------------------------------------------------

using Clock = std::chrono::steady_clock;

// One entry's number of calls, its time inside the real call, and the requests it sent to the
// server.
struct Tally {
    const char* name = "";
    long long calls = 0;
    long long nanoseconds = 0;
    long long roundTrips = 0;
};

// The client's connection to the server: the socket whose peer is the server's port, found
// once the attach has made it; -1 before that or on the embedded route.
int serverSocket() {
    // The socket is cached only once found. Until then every call scans again, because the
    // connection exists only after the attach.
    static int socket = -1;
    if (socket >= 0) return socket;
    const char* prefix = std::getenv(kRoutePrefixVariable);  // "127.0.0.1/PORT:"
    if (prefix == nullptr) return -1;
    const char* slash = std::strchr(prefix, '/');
    const int port = slash != nullptr ? std::atoi(slash + 1) : 0;
    // Each open descriptor is tried; descriptors that are not sockets make getpeername fail and
    // are passed over.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
            socket = fd;
            break;
        }
    }
    return socket;
}

// Requests sent to the server so far: the data segments the connection has sent. Each
// request the client library sends is answered before the call returns (requests it holds
// back travel with the next one), so the requests sent during a call are its round trips.
// -1 while there is no connection (before the attach, after the detach).
long long requestsSent() {
    const int socket = serverSocket();
    if (socket < 0) return -1;
    tcp_info info{};
    socklen_t length = sizeof info;
    // A descriptor that has since been closed makes this fail, which reads as no connection.
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    // This is Linux's count of TCP segments carrying data that the socket has sent.
    return info.tcpi_data_segs_out;
}

// One slot per wrapped client entry; kEntries is their count and sizes tallies.
enum Entry {
    kAttach,
    kDetach,
    kDatabaseInfo,
    kStart,
    kCommitRetaining,
    kCommit,
    kRollback,
    kAllocate,
    kPrepare,
    kDescribe,
    kDescribeBind,
    kExecute,
    kExecute2,
    kFetch,
    kFree,
    kInterpret,
    kEntries
};

// What one statement text, under the label labelOf gives it, cost across every handle prepared
// with that text.
struct StatementTally {
    long long prepares = 0, executes = 0, fetches = 0;
    long long nanoseconds = 0;  // executing and fetching
};

// Global because counted is a plain function with no state of its own; countedApi sets it before
// any wrapped call.
std::shared_ptr<const binding::ClientApi> realApi;
Tally tallies[kEntries];
// A handle value that a later prepare reuses takes the newer label.
std::map<isc_stmt_handle, std::string> statementLabels;
std::map<std::string, StatementTally> statementTallies;

// "SELECT TAM_PROD", "INSERT MOV_PROD", ...: the verb and the first table the text names.
std::string labelOf(const char* sql) {
    std::string text(sql);
    // The verb is everything before the first space, or the whole text when there is none.
    std::string verb = text.substr(0, text.find(' '));
    std::size_t at = std::string::npos;
    // The first marker found, in this order, decides: for "INSERT INTO MOV_PROD (CODIGO, ..." the
    // table begins after "INTO ".
    for (const char* before : {" FROM ", "INTO ", "UPDATE "}) {
        at = text.find(before);
        if (at != std::string::npos) {
            at += std::char_traits<char>::length(before);
            break;
        }
    }
    std::string table;
    if (at != std::string::npos) {
        // The name runs to a space or an opening parenthesis, with quotes dropped; with no marker
        // found, the label is the verb and a space.
        for (std::size_t i = at; i < text.size() && text[i] != ' ' && text[i] != '('; ++i)
            if (text[i] != '"') table += text[i];
    }
    return verb + " " + table;
}

template <int Index, auto Member, typename R, typename... A>
R counted(A... args) {
    // Requests are read before and after the real call. A call with no connection, or one whose
    // count did not grow, adds no trips, but its time and its call are still counted.
    const long long sent = requestsSent();
    const auto start = Clock::now();
    R result = ((*realApi).*Member)(args...);
    const long long spent =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    tallies[Index].nanoseconds += spent;
    const long long after = requestsSent();
    if (sent >= 0 && after >= sent) tallies[Index].roundTrips += after - sent;
    ++tallies[Index].calls;
    // Per statement: which text each handle was prepared with, and what was done with it.
    if constexpr (Index == kPrepare) {
        // The arguments follow the client API's order for isc_dsql_prepare: position 2 is the
        // statement handle's address and position 4 the SQL text.
        const auto arguments = std::tie(args...);
        const std::string label = labelOf(std::get<4>(arguments));
        statementLabels[*std::get<2>(arguments)] = label;
        ++statementTallies[label].prepares;
    } else if constexpr (Index == kExecute || Index == kExecute2) {
        const auto arguments = std::tie(args...);
        // A handle with no recorded label counts under an empty label, which operator[] creates.
        StatementTally& tally = statementTallies[statementLabels[*std::get<2>(arguments)]];
        ++tally.executes;
        tally.nanoseconds += spent;
    } else if constexpr (Index == kFetch) {
        const auto arguments = std::tie(args...);
        // isc_dsql_fetch has no transaction argument, so the statement handle's address is at
        // position 1.
        StatementTally& tally = statementTallies[statementLabels[*std::get<1>(arguments)]];
        ++tally.fetches;
        tally.nanoseconds += spent;
    }
    return result;
}

// Deduces the parameter and result types from the real function pointer, so each counted instance
// has exactly its member's type.
template <int Index, auto Member, typename R, typename... A>
auto wrapperFor(R (*)(A...)) {
    return &counted<Index, Member, R, A...>;
}

// Names the slot after the member and swaps the copy's member for its counted wrapper; the real
// pointer stays in realApi for counted to call.
#define COUNT_ENTRY(index, member) \
    tallies[index].name = #member; \
    api->member = wrapperFor<index, &binding::ClientApi::member>(realApi->member);

std::shared_ptr<const binding::ClientApi> countedApi() {
    realApi = binding::loadClientLibrary(binding::defaultClientLibraryName());
    // The api is a copy of the loaded entries, so any entry not wrapped below goes straight to the
    // library.
    auto api = std::make_shared<binding::ClientApi>(*realApi);
    COUNT_ENTRY(kAttach, attach_database)
    COUNT_ENTRY(kDetach, detach_database)
    COUNT_ENTRY(kDatabaseInfo, database_info)
    COUNT_ENTRY(kStart, start_multiple)
    COUNT_ENTRY(kCommitRetaining, commit_retaining)
    COUNT_ENTRY(kCommit, commit_transaction)
    COUNT_ENTRY(kRollback, rollback_transaction)
    COUNT_ENTRY(kAllocate, dsql_allocate_statement)
    COUNT_ENTRY(kPrepare, dsql_prepare)
    COUNT_ENTRY(kDescribe, dsql_describe)
    COUNT_ENTRY(kDescribeBind, dsql_describe_bind)
    COUNT_ENTRY(kExecute, dsql_execute)
    COUNT_ENTRY(kExecute2, dsql_execute2)
    COUNT_ENTRY(kFetch, dsql_fetch)
    COUNT_ENTRY(kFree, dsql_free_statement)
    COUNT_ENTRY(kInterpret, interpret)
    return api;
}

#undef COUNT_ENTRY

// ---- The client C API, directly --------------------------------------------------------

void check(const ISC_STATUS* status) {
    // By the client API's status vector convention, an error is a status[0] of 1 with a nonzero
    // status[1]; anything else returns.
    if (status[0] != 1 || status[1] == 0) return;
    std::string message;
    const ISC_STATUS* vector = status;
    char line[1024];
    while (fb_interpret(line, sizeof line, &vector) > 0) message += std::string(line) + "\n";
    throw std::runtime_error(message.empty() ? "Firebird error" : message);
}

// An XSQLDA whose variables point at the caller's own storage, so that executing costs
// no conversion or copying on this side.
class Sqlda {
  public:
    // The storage is zeroed, XSQLDA_LENGTH(count) bytes long. sqln and sqld both start as count; a
    // prepare that describes into it sets sqld to the real number of columns.
    explicit Sqlda(int count) : storage_(XSQLDA_LENGTH(count), 0) {
        get()->version = SQLDA_VERSION1;
        get()->sqln = get()->sqld = static_cast<ISC_SHORT>(count);
    }
    XSQLDA* get() { return reinterpret_cast<XSQLDA*>(storage_.data()); }
    int count() { return get()->sqld; }
    XSQLVAR& var(int i) { return get()->sqlvar[i]; }
    Sqlda& bind(int i, short type, short length, short scale, void* data, short* null) {
        XSQLVAR& var = get()->sqlvar[i];
        // The low bit of sqltype makes the variable nullable, read through sqlind; it is set only
        // when an indicator is given.
        var.sqltype = static_cast<short>(type | (null != nullptr ? 1 : 0));
        var.sqllen = length;
        var.sqlscale = scale;
        var.sqldata = static_cast<char*>(data);
        var.sqlind = null;
        // Returns itself, so binds chain.
        return *this;
    }

  private:
    std::vector<char> storage_;
};

class Prepared {
  public:
    // With `described`, the columns of a select are described into it (room for enough).
    Prepared(isc_db_handle* db, isc_tr_handle* tr, const char* sql, Sqlda* described = nullptr)
        : tr_(tr) {
        ISC_STATUS_ARRAY status;
        // A failure here or at the prepare throws from check before construction ends, so this
        // object's destructor does not run.
        isc_dsql_allocate_statement(status, db, &handle_);
        check(status);
        isc_dsql_prepare(status, tr, &handle_, 0, sql, SQL_DIALECT_V6,
                         described != nullptr ? described->get() : nullptr);
        check(status);
    }
    // Drops the statement without checking the status, since a destructor must not throw.
    ~Prepared() {
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &handle_, DSQL_drop);
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    void execute(Sqlda* in) {
        ISC_STATUS_ARRAY status;
        isc_dsql_execute(status, tr_, &handle_, SQLDA_VERSION1, in ? in->get() : nullptr);
        check(status);
    }
    // A singleton select: executes and hands back its one row in a single call.
    void executeInto(Sqlda& in, Sqlda& out) {
        ISC_STATUS_ARRAY status;
        isc_dsql_execute2(status, tr_, &handle_, SQLDA_VERSION1, in.get(), out.get());
        check(status);
    }
    bool fetch(Sqlda& out) {
        ISC_STATUS_ARRAY status;
        const ISC_STATUS result = isc_dsql_fetch(status, &handle_, SQLDA_VERSION1, out.get());
        // 100 is the client API's end-of-set result, taken as false rather than as an error.
        if (result == 100) return false;
        check(status);
        return true;
    }
    void close() {
        ISC_STATUS_ARRAY status;
        // DSQL_close ends the cursor but keeps the statement prepared, so it can be executed
        // again; Rows reopens its statements this way.
        isc_dsql_free_statement(status, &handle_, DSQL_close);
        check(status);
    }

  private:
    isc_tr_handle* tr_;
    isc_stmt_handle handle_ = 0;
};

// One attachment and its one transaction on the client C API, as the raw contenders work:
// SYSDBA's login and the server's default transaction.
class RawConnection {
  public:
    explicit RawConnection(const std::string& database) {
        // The attach parameters: a version byte, then each item as its tag, a length byte and its
        // text.
        const std::string dpb = std::string{isc_dpb_version1, isc_dpb_user_name, 6} + "SYSDBA" +
                                std::string{isc_dpb_password, 9} + "pinecrest";
        // With the route prefix set, the attach goes through the server.
        const std::string name = onRoute(database);
        ISC_STATUS_ARRAY status;
        isc_attach_database(status, 0, name.c_str(), &db_, static_cast<short>(dpb.size()),
                            dpb.data());
        check(status);
        // A transaction parameter block of length 0 asks for the server's default transaction.
        isc_start_transaction(status, &tr_, 1, &db_, 0, nullptr);
        check(status);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    isc_db_handle* db() { return &db_; }
    isc_tr_handle* tr() { return &tr_; }
    // Commits the work but keeps the same transaction, so the prepared statements stay usable; the
    // contenders call it once per product.
    void commitRetaining() {
        ISC_STATUS_ARRAY status;
        isc_commit_retaining(status, &tr_);
        check(status);
    }
    // Commits and detaches, once the statements have gone.
    void finish() {
        ISC_STATUS_ARRAY status;
        isc_commit_transaction(status, &tr_);
        check(status);
        isc_detach_database(status, &db_);
        check(status);
    }

  private:
    // Both handles start at 0, which the client API requires of a handle it is to fill in.
    isc_db_handle db_ = 0;
    isc_tr_handle tr_ = 0;
};

}  // namespace

std::string onRoute(const std::string& path) {
    const char* prefix = std::getenv(kRoutePrefixVariable);
    return prefix != nullptr ? prefix + path : path;
}

void runPass(const std::string& folder) { passIn(folder, nullptr); }

void runPassWithoutBlocks(const std::string& folder) {
    passIn(folder, support::libraryWithoutBlocks());
}

namespace {

// The window as the run controller sees it: each change wakes this thread, which takes what
// there is to show (the texts composed as for the window) until the run has ended.
class HeadlessWindow : public app::RunController::Shell {
  public:
    // Called from the run's side. It only raises a flag, so several changes made before the
    // waiting thread wakes are taken as one.
    void runChanged() override {
        const std::lock_guard<std::mutex> lock(guard_);
        pending_ = true;
        changed_.notify_one();
    }
    // Returns the number of changes taken.
    long followToTheEnd(app::RunController& runs) {
        long taken = 0;
        while (true) {
            {
                std::unique_lock<std::mutex> lock(guard_);
                // The predicate covers spurious wake-ups and a change made before the wait began.
                changed_.wait(lock, [this] { return pending_; });
                pending_ = false;
            }
            // The state is taken outside the lock, so runChanged is never held up by the
            // controller.
            const app::RunState state = runs.take();
            ++taken;
            if (!state.ended) continue;
            // Any ending other than Finished throws with the run's own text.
            if (*state.ended != app::RunEnd::Finished)
                throw std::runtime_error("the run did not finish: " + state.endText);
            return taken;
        }
    }

  private:
    std::mutex guard_;
    std::condition_variable changed_;
    bool pending_ = false;
};

}  // namespace

// Like passIn with the program's own library, but a run record is filled through the committed
// callback, and the share of the pass spent adding to it is printed on standard error.
void runPassWithRecord(const std::string& folder) {
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder);
    auto components = binding::Components::create(componentDescription(), nullptr);
    {
        rebuild::StockRebuild pass(*components);
        rebuild::Surroundings surroundings = rebuild::Surroundings::fromSystem();
        const std::string named = onRoute(folder);
        surroundings.currentDirectory = [named] { return named; };
        // Beside the file on either route: the server's files are this machine's.
        rebuild::RunRecord record(folder, rebuild::localTimeNow(surroundings));
        // The time the run spends in the record itself, which a busy machine's noise between
        // two timed runs hides.
        Clock::duration inRecord{};
        // Called for each committed product; only record.add is timed, so the rest of the pass
        // stays outside this clock.
        surroundings.committed = [&](const rebuild::CommittedProduct& product) {
            const auto start = Clock::now();
            record.add(product);
            inRecord += Clock::now() - start;
        };
        const auto start = Clock::now();
        pass.run(surroundings);
        const auto passTime = Clock::now() - start;
        record.finish(rebuild::localTimeNow(surroundings), rebuild::RunOutcome::Finished, "");
        // A record that did not come out whole fails the run with its own reason.
        if (!record.whole()) throw std::runtime_error("the record: " + record.problem());
        std::fprintf(stderr,
                     "  (record: %lld of %lld products, %.3f s in it, %.2f%% of the pass)\n",
                     static_cast<long long>(record.changedProducts()),
                     static_cast<long long>(record.products()),
                     std::chrono::duration<double>(inRecord).count(),
                     100.0 * std::chrono::duration<double>(inRecord).count() /
                         std::chrono::duration<double>(passTime).count());
    }
    components.reset();
}

// Runs the pass through the run controller, while the headless window follows its changes on this
// thread until the run ends.
void runPassShowingProgress(const std::string& folder) {
    if (chdir(folder.c_str()) != 0) throw std::runtime_error("cannot enter " + folder);
    auto components = binding::Components::create(componentDescription(), nullptr);
    {
        rebuild::StockRebuild pass(*components);
        rebuild::Surroundings surroundings = rebuild::Surroundings::fromSystem();
        const std::string named = onRoute(folder);
        surroundings.currentDirectory = [named] { return named; };
        HeadlessWindow window;
        app::RunController runs(pass, window);
        // Started once the window exists and before the follow, which blocks until the run's end.
        runs.start(surroundings);
        const long taken = window.followToTheEnd(runs);
        std::fprintf(stderr, "  (progress: %ld changes shown)\n", taken);
    }
    components.reset();
}

// Runs the pass through the counted library, then prints, per entry and per statement, the calls
// and time it took for each product.
void profilePass(const std::string& folder) {
    auto api = countedApi();
    const auto start = Clock::now();
    passIn(folder, api);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    long long products = 0;
    // The number of products is taken as the executes of the statement labelled "UPDATE PRODUTO".
    // With none, the divisor is 1, so the per-product columns show totals.
    for (const auto& [label, tally] : statementTallies)
        if (label == "UPDATE PRODUTO") products = tally.executes;
    const double per = products > 0 ? static_cast<double>(products) : 1.0;
    double inLibrary = 0;
    // Round trips mean something only through a server, so without the route prefix the trips
    // column is left blank.
    const bool server = std::getenv(kRoutePrefixVariable) != nullptr;
    std::printf("client calls of the pass over %lld products (%.3f s with counting), %s\n",
                products, seconds, server ? "through a server on loopback" : "embedded engine");
    std::printf("  %-26s %10s %10s %12s %12s\n", "entry", "calls", "/product", "seconds",
                server ? "trips/prod" : "");
    long long roundTrips = 0;
    for (const Tally& tally : tallies) {
        if (tally.calls == 0) continue;
        // The time inside the library sums every entry; the rest of the measured time is put down
        // to this side's code.
        inLibrary += static_cast<double>(tally.nanoseconds) / 1e9;
        roundTrips += tally.roundTrips;
        char trips[32] = "";
        if (server)
            std::snprintf(trips, sizeof trips, "%.2f", static_cast<double>(tally.roundTrips) / per);
        std::printf("  %-26s %10lld %10.2f %12.3f %12s\n", tally.name, tally.calls,
                    static_cast<double>(tally.calls) / per,
                    static_cast<double>(tally.nanoseconds) / 1e9, trips);
    }
    if (server)
        std::printf("  round trips to the server: %lld, %.2f per product\n", roundTrips,
                    static_cast<double>(roundTrips) / per);
    std::printf("  inside the client library: %.3f s (%.1f%%), our own code: %.3f s\n", inLibrary,
                100.0 * inLibrary / seconds, seconds - inLibrary);
    std::printf("  %-26s %10s %10s %10s %10s %10s\n", "statement", "prepares", "exec/prod",
                "fetch/prod", "fetches", "seconds");
    for (const auto& [label, tally] : statementTallies)
        std::printf("  %-26s %10lld %10.2f %10.2f %10lld %10.3f\n", label.c_str(), tally.prepares,
                    static_cast<double>(tally.executes) / per,
                    static_cast<double>(tally.fetches) / per, tally.fetches,
                    static_cast<double>(tally.nanoseconds) / 1e9);
}

// The per-product loop at its least cost on the client C API: each product read once in key order,
// then one singleton select for both sums, one delete of its movements, at most two inserts, an
// update by row key and a commit that keeps the transaction.
void runPerProductFloor(const std::string& database) {
    RawConnection connection(database);
    isc_db_handle* db = connection.db();
    isc_tr_handle* tr = connection.tr();
    {
        Prepared products(db, tr,
                          "SELECT CODIGO, FILIAL, RDB$DB_KEY FROM PRODUTO ORDER BY CODIGO, FILIAL");
        Prepared sums(db, tr,
                      "SELECT SUM(C.SALDO), SUM(C.ESTOQUEFISICO) FROM TAM_PROD T "
                      "JOIN COR_PROD C ON C.PRODUTO = T.PRODUTO AND C.FILIAL = T.FILIAL "
                      "AND C.TAMANHO = T.TAMANHO WHERE T.PRODUTO = ? AND T.FILIAL = ?");
        Prepared removal(db, tr, "DELETE FROM MOV_PROD WHERE FILIAL = ? AND PRODUTO = ?");
        const char* insert =
            "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, DATA, HORA, "
            "ENTRADASAIDA, QUANTIDADE, SITUACAO) VALUES (%d, ?, ?, 0, 0, 0, ?, ?, '1', ?, '%s')";
        char sql[512];
        // Both inserts come from one text: the first with CODIGO 1 and SITUACAO '1', the second
        // with 2 and '0'.
        std::snprintf(sql, sizeof sql, insert, 1, "1");
        Prepared balanceMovement(db, tr, sql);
        std::snprintf(sql, sizeof sql, insert, 2, "0");
        Prepared physicalMovement(db, tr, sql);
        Prepared update(db, tr,
                        "UPDATE PRODUTO SET SALDO = ?, ESTOQUEFISICO = ? WHERE RDB$DB_KEY = ?");

        // The fetch writes straight into these variables, and every later parameter list reads the
        // same variables, so nothing is copied between statements.
        ISC_LONG code = 0, branch = 0;
        // Eight bytes, the length of a single table's row key.
        char key[8];
        ISC_INT64 balance = 0, physical = 0;
        short balanceNull = 0, physicalNull = 0;
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        ISC_DATE date;
        ISC_TIME time;
        isc_encode_sql_date(&local, &date);
        isc_encode_sql_time(&local, &time);

        Sqlda product(3);
        product.bind(0, SQL_LONG, 4, 0, &code, nullptr)
            .bind(1, SQL_LONG, 4, 0, &branch, nullptr)
            .bind(2, SQL_TEXT, 8, 0, key, nullptr);
        Sqlda productKey(2);
        productKey.bind(0, SQL_LONG, 4, 0, &code, nullptr)
            .bind(1, SQL_LONG, 4, 0, &branch, nullptr);
        // The delete names FILIAL before PRODUTO, so this list binds the branch first.
        Sqlda movementKey(2);
        movementKey.bind(0, SQL_LONG, 4, 0, &branch, nullptr)
            .bind(1, SQL_LONG, 4, 0, &code, nullptr);
        Sqlda totals(2);
        // Scale -3 makes the 64-bit integers thousandths: 12.5 is held as 12500.
        totals.bind(0, SQL_INT64, 8, -3, &balance, &balanceNull)
            .bind(1, SQL_INT64, 8, -3, &physical, &physicalNull);
        Sqlda balanceRow(5), physicalRow(5);
        // Both rows share the branch, code, date and time, and differ only in the quantity they
        // point at.
        for (auto [row, quantity] : {std::pair{&balanceRow, &balance}, {&physicalRow, &physical}})
            row->bind(0, SQL_LONG, 4, 0, &branch, nullptr)
                .bind(1, SQL_LONG, 4, 0, &code, nullptr)
                .bind(2, SQL_TYPE_DATE, 4, 0, &date, nullptr)
                .bind(3, SQL_TYPE_TIME, 4, 0, &time, nullptr)
                .bind(4, SQL_INT64, 8, -3, quantity, nullptr);
        Sqlda newTotals(3);
        newTotals.bind(0, SQL_INT64, 8, -3, &balance, nullptr)
            .bind(1, SQL_INT64, 8, -3, &physical, nullptr)
            .bind(2, SQL_TEXT, 8, 0, key, nullptr);

        products.execute(nullptr);
        while (products.fetch(product)) {
            sums.executeInto(productKey, totals);
            // A sum over no rows comes back null, shown by a negative indicator, and counts as 0.
            if (balanceNull < 0) balance = 0;
            if (physicalNull < 0) physical = 0;
            removal.execute(&movementKey);
            // A movement is inserted only for a nonzero sum.
            if (balance != 0) balanceMovement.execute(&balanceRow);
            if (physical != 0) physicalMovement.execute(&physicalRow);
            update.execute(&newTotals);
            connection.commitRetaining();
        }
    }
    // Runs after the block has freed the statements.
    connection.finish();
}

namespace {

// The rows of a select of every column (and the row key), in buffers of their own as the
// server describes them: the row set of one table as the rebuild's table reads it.
class Rows {
  public:
    // Room is described for at most this many columns; a select with more throws in the
    // constructor.
    static constexpr int kMostColumns = 64;
    Rows(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql)
        : out_(kMostColumns), statement_(db, tr, sql.c_str(), &out_) {
        const int count = out_.count();
        if (count > kMostColumns) throw std::runtime_error("too many columns in " + sql);
        offsets_.resize(static_cast<std::size_t>(count));
        nulls_.assign(static_cast<std::size_t>(count), 0);
        std::size_t size = 0;
        for (int i = 0; i < count; ++i) {
            const XSQLVAR& var = out_.var(i);
            offsets_[static_cast<std::size_t>(i)] = size;
            // Each column gets its length plus 2, for a VARCHAR's leading length, rounded up to 8:
            // a 4-byte column takes 8 bytes and an 8-byte one 16.
            size += (static_cast<std::size_t>(var.sqllen) + 2 + 7) / 8 * 8;
        }
        data_.assign(size, 0);
        for (int i = 0; i < count; ++i) {
            XSQLVAR& var = out_.var(i);
            // Every column is made nullable, so each fetch fills its indicator in nulls_, whatever
            // the column allows.
            var.sqltype = static_cast<short>(var.sqltype | 1);
            // These pointers into data_ and nulls_ hold because neither vector is resized after
            // this.
            var.sqldata = data_.data() + offsets_[static_cast<std::size_t>(i)];
            var.sqlind = &nulls_[static_cast<std::size_t>(i)];
        }
    }
    // Matches the described name exactly, case included; a name not found throws.
    int column(const char* name) {
        for (int i = 0; i < out_.count(); ++i)
            if (std::string(out_.var(i).sqlname,
                            static_cast<std::size_t>(out_.var(i).sqlname_length)) == name)
                return i;
        throw std::runtime_error(std::string("no column ") + name);
    }
    XSQLVAR& var(int i) { return out_.var(i); }
    int count() { return out_.count(); }
    // A NUMERIC(18,3) column in thousandths, null as 0.
    ISC_INT64 thousandths(int i) {
        // A negative indicator means null.
        if (nulls_[static_cast<std::size_t>(i)] < 0) return 0;
        ISC_INT64 value;
        std::memcpy(&value, out_.var(i).sqldata, sizeof value);
        return value;
    }
    void open(Sqlda* in) { statement_.execute(in); }
    // False at the end of the set, the cursor then closed.
    bool fetch() {
        // At the end of the set the cursor is closed, so the next open can execute the statement
        // again.
        if (statement_.fetch(out_)) return true;
        statement_.close();
        return false;
    }

  private:
    Sqlda out_;
    Prepared statement_;
    std::vector<std::size_t> offsets_;
    std::vector<short> nulls_;
    std::vector<char> data_;
};

}  // namespace

// The per-product loop done as the rebuild's tables do it. Every column of each row is read, and
// the sums are built by walking the sizes and then their colours. Movements are deleted one row at
// a time by row key, each summary is inserted and the movements are selected again, and the whole
// product row is written back.
void runSpecifiedPattern(const std::string& database) {
    RawConnection connection(database);
    isc_db_handle* db = connection.db();
    isc_tr_handle* tr = connection.tr();
    {
        Rows product(db, tr, "SELECT P.*, P.RDB$DB_KEY FROM PRODUTO P ORDER BY CODIGO, FILIAL");
        Rows sizes(db, tr,
                   "SELECT T.*, T.RDB$DB_KEY FROM TAM_PROD T WHERE PRODUTO = ? AND FILIAL = ? "
                   "ORDER BY PRODUTO, FILIAL");
        Rows colours(db, tr,
                     "SELECT C.*, C.RDB$DB_KEY FROM COR_PROD C WHERE PRODUTO = ? AND FILIAL = ? "
                     "AND TAMANHO = ? ORDER BY PRODUTO, FILIAL, TAMANHO");
        Rows movements(db, tr,
                       "SELECT M.*, M.RDB$DB_KEY FROM MOV_PROD M WHERE FILIAL = ? AND PRODUTO = ? "
                       "ORDER BY FILIAL, PRODUTO");
        Prepared removal(db, tr, "DELETE FROM MOV_PROD WHERE RDB$DB_KEY = ?");
        Prepared insert(db, tr,
                        "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, DATA, "
                        "HORA, ENTRADASAIDA, QUANTIDADE, SITUACAO, OBSERVACAO) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Every column set again, as read, but the two sums.
        std::string sets;
        // The select names P.* and then the row key, so the last column is the key and the others
        // are the table's own.
        const int productColumns = product.count() - 1;  // the row key last
        for (int i = 0; i < productColumns; ++i)
            sets += (i > 0 ? ", " : "") +
                    std::string(product.var(i).sqlname,
                                static_cast<std::size_t>(product.var(i).sqlname_length)) +
                    " = ?";
        // The text comes out as "UPDATE PRODUTO SET CODIGO = ?, FILIAL = ?, ... WHERE RDB$DB_KEY =
        // ?".
        Prepared update(db, tr, ("UPDATE PRODUTO SET " + sets + " WHERE RDB$DB_KEY = ?").c_str());
        Sqlda productRow(productColumns + 1);
        // Copying a described variable copies its data pointer, so this list sends whatever the
        // last fetch left in product's buffers, with the row key last for the WHERE.
        for (int i = 0; i <= productColumns; ++i) productRow.var(i) = product.var(i);
        const int code = product.column("CODIGO"), branch = product.column("FILIAL");
        const int saldo = product.column("SALDO"), fisico = product.column("ESTOQUEFISICO");
        const int sizeProduct = sizes.column("PRODUTO"), sizeBranch = sizes.column("FILIAL"),
                  size = sizes.column("TAMANHO");
        const int colourSaldo = colours.column("SALDO"),
                  colourFisico = colours.column("ESTOQUEFISICO");
        const int movementKey = movements.count() - 1;

        Sqlda productKey(2), movementLink(2), sizeKey(3), rowKey(1);
        // The same sharing of pointers lets these keys read the current product and size rows
        // without a copy; movementLink names the branch first, as the movement select does.
        for (auto [to, from] : {std::pair{0, code}, {1, branch}})
            productKey.var(to) = product.var(from);
        for (auto [to, from] : {std::pair{0, branch}, {1, code}})
            movementLink.var(to) = product.var(from);
        for (auto [to, from] : {std::pair{0, sizeProduct}, {1, sizeBranch}, {2, size}})
            sizeKey.var(to) = sizes.var(from);
        // Each delete targets the movement row fetched last.
        rowKey.var(0) = movements.var(movementKey);

        ISC_LONG movementCode = 0, zero = 0;
        ISC_INT64 quantity = 0;
        char entradaSaida = '1', situacao = '1';
        // present marks a given value; null, at -1, makes OBSERVACAO null.
        short null = -1, present = 0;
        ISC_DATE date;
        ISC_TIME time;
        Sqlda summary(12);
        // The parameters follow the insert's column order: CODIGO first, then FILIAL and PRODUTO
        // from the current product row, then zero for MARCA, TAMANHO and COR.
        summary.bind(0, SQL_LONG, 4, 0, &movementCode, &present);
        summary.var(1) = product.var(branch);
        summary.var(2) = product.var(code);
        summary.bind(3, SQL_LONG, 4, 0, &zero, &present)
            .bind(4, SQL_LONG, 4, 0, &zero, &present)
            .bind(5, SQL_LONG, 4, 0, &zero, &present)
            .bind(6, SQL_TYPE_DATE, 4, 0, &date, &present)
            .bind(7, SQL_TYPE_TIME, 4, 0, &time, &present)
            .bind(8, SQL_TEXT, 1, 0, &entradaSaida, &present)
            .bind(9, SQL_INT64, 8, -3, &quantity, &present)
            .bind(10, SQL_TEXT, 1, 0, &situacao, &present)
            .bind(11, SQL_TEXT, 1, 0, &entradaSaida, &null);
        // Takes the time at each insert, so the two summaries of one product can differ in it.
        auto insertSummary = [&](ISC_LONG codigo, ISC_INT64 sum, char situation) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            isc_encode_sql_date(&local, &date);
            isc_encode_sql_time(&local, &time);
            movementCode = codigo;
            quantity = sum;
            situacao = situation;
            insert.execute(&summary);
            // Refresh: the table is selected again.
            movements.open(&movementLink);
            // The rows are read only to pay for the refresh; the loop ends with the cursor closed.
            while (movements.fetch()) {
            }
        };

        product.open(nullptr);
        while (product.fetch()) {
            ISC_INT64 balance = 0, physical = 0;
            sizes.open(&productKey);
            while (sizes.fetch()) {
                colours.open(&sizeKey);
                while (colours.fetch()) {
                    // The sums build up over every colour row of every size row of the product.
                    balance += colours.thousandths(colourSaldo);
                    physical += colours.thousandths(colourFisico);
                }
            }
            // Delete the current row, move on to the next, until none is left.
            movements.open(&movementLink);
            while (movements.fetch()) removal.execute(&rowKey);
            if (balance != 0) insertSummary(1, balance, '1');
            if (physical != 0) insertSummary(2, physical, '0');
            for (auto [column, sum] : {std::pair{saldo, balance}, {fisico, physical}}) {
                XSQLVAR& var = product.var(column);
                // The constructor made every column nullable, so the expected type carries the low
                // bit; any other type or scale throws rather than have 8 bytes written into the
                // column.
                if (var.sqltype != (SQL_INT64 | 1) || var.sqlscale != -3)
                    throw std::runtime_error("PRODUTO sums are not NUMERIC(18,3)");
                std::memcpy(var.sqldata, &sum, sizeof sum);
                *var.sqlind = 0;
            }
            update.execute(&productRow);
            connection.commitRetaining();
        }
    }
    connection.finish();
}

// The whole rebuild as four statements and one commit. The sums are set first, then the movements
// of every product are deleted, then the summaries are inserted from the new sums. The inserts
// must read the sums the update wrote, and must come after the delete, which would otherwise
// remove them.
void runSetBasedFloor(const std::string& database) {
    auto session = fbtools::SqlSession::attach(onRoute(database));
    // COALESCE makes a product with no colour rows 0 rather than null.
    const std::string total =
        "COALESCE((SELECT SUM(C.%s) FROM TAM_PROD T JOIN COR_PROD C ON C.PRODUTO = T.PRODUTO "
        "AND C.FILIAL = T.FILIAL AND C.TAMANHO = T.TAMANHO "
        "WHERE T.PRODUTO = P.CODIGO AND T.FILIAL = P.FILIAL), 0)";
    char saldo[512], fisico[512];
    std::snprintf(saldo, sizeof saldo, total.c_str(), "SALDO");
    std::snprintf(fisico, sizeof fisico, total.c_str(), "ESTOQUEFISICO");
    session.execute(std::string("UPDATE PRODUTO P SET SALDO = ") + saldo +
                    ", ESTOQUEFISICO = " + fisico);
    session.execute(
        "DELETE FROM MOV_PROD M WHERE EXISTS (SELECT 1 FROM PRODUTO P "
        "WHERE P.CODIGO = M.PRODUTO AND P.FILIAL = M.FILIAL)");
    const char* insert =
        "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, DATA, HORA, "
        "ENTRADASAIDA, QUANTIDADE, SITUACAO) SELECT %d, FILIAL, CODIGO, 0, 0, 0, CURRENT_DATE, "
        "CURRENT_TIME, '1', %s, '%s' FROM PRODUTO WHERE %s <> 0";
    char sql[512];
    // As in the per-product floor: CODIGO 1 and SITUACAO '1' for SALDO, 2 and '0' for
    // ESTOQUEFISICO, each only for rows where that sum is not 0.
    std::snprintf(sql, sizeof sql, insert, 1, "SALDO", "1", "SALDO");
    session.execute(sql);
    std::snprintf(sql, sizeof sql, insert, 2, "ESTOQUEFISICO", "0", "ESTOQUEFISICO");
    session.execute(sql);
    session.commit();
}

// Writes PRODUTO's sums and then every MOV_PROD row, one line per row with | after each value and
// <null> for a null. The fixed order lets two runs that leave the same data give the same file.
void writeState(const std::string& database, const std::string& output) {
    auto session = fbtools::SqlSession::attach(database);
    std::ofstream out(output);
    auto dump = [&](const char* sql) {
        for (const auto& row : session.query(sql)) {
            std::string line;
            for (const auto& value : row) line += (value ? *value : "<null>") + "|";
            out << line << '\n';
        }
    };
    dump("SELECT 'P', CODIGO, FILIAL, SALDO, ESTOQUEFISICO FROM PRODUTO ORDER BY CODIGO, FILIAL");
    // A summary movement without a date or time would be a fault too, so their presence
    // is kept even though their values differ from run to run.
    dump(
        "SELECT 'M', FILIAL, PRODUTO, CODIGO, MARCA, TAMANHO, COR, ENTRADASAIDA, QUANTIDADE, "
        "SITUACAO, OBSERVACAO, DATA IS NULL, HORA IS NULL FROM MOV_PROD "
        "ORDER BY FILIAL, PRODUTO, CODIGO, MARCA, TAMANHO, COR");
    session.commit();
    // The stream is checked once, after every line, so a failed write anywhere shows here.
    if (!out) throw std::runtime_error("cannot write " + output);
}

// A sample of the given size and seed, with fixed shape values and forced writes off.
void makeSample(const std::string& database, int products, int movements, unsigned seed) {
    fbtools::SampleOptions options;
    options.products = products;
    options.branches = 2;
    options.sizes = 4;
    options.colours = 5;
    options.movements = movements;
    options.seed = seed;
    options.dialect = 3;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(database, options);
}

// A new database holding only the schema, committed.
void makeEmpty(const std::string& database) {
    auto session = fbtools::SqlSession::create(database);
    fbtools::createSchema(session);
    session.commit();
}

void setForcedWrites(const std::string& database, bool on) {
    fbtools::SqlSession::setForcedWrites(database, on);
}

}  // namespace bench
