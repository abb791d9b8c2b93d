#include "rebuild/stock_rebuild.h"

#include <optional>

#include "binding/error.h"
#include "binding/query.h"
#include "platform/platform.h"
#include "rebuild/stock_arithmetic.h"

namespace rebuild {

Surroundings Surroundings::fromSystem() {
    Surroundings surroundings;
    surroundings.currentDirectory = platform::currentDirectory;
    surroundings.localDate = platform::localDate;
    surroundings.localTimeOfDay = platform::localTimeOfDay;
    surroundings.showMessage = [](const std::string&) {};
    surroundings.stopRequested = platform::terminationRequested;
    return surroundings;
}

StockRebuild::StockRebuild(const binding::Components& c)
    : IBDatabase1(c.database("IBDatabase1")),
      IBTransaction1(c.transaction("IBTransaction1")),
      Produto(c.table("Produto")),
      Tamanho(c.table("Tamanho")),
      Cor(c.table("Cor")),
      Movimento(c.table("Movimento")),
      ProdutoCODIGO(c.field("ProdutoCODIGO")),
      ProdutoFILIAL(c.field("ProdutoFILIAL")),
      ProdutoSALDO(c.field("ProdutoSALDO")),
      ProdutoESTOQUEFISICO(c.field("ProdutoESTOQUEFISICO")),
      CorSALDO(c.field("CorSALDO")),
      CorESTOQUEFISICO(c.field("CorESTOQUEFISICO")),
      MovimentoCODIGO(c.field("MovimentoCODIGO")),
      MovimentoFILIAL(c.field("MovimentoFILIAL")),
      MovimentoPRODUTO(c.field("MovimentoPRODUTO")),
      MovimentoMARCA(c.field("MovimentoMARCA")),
      MovimentoTAMANHO(c.field("MovimentoTAMANHO")),
      MovimentoCOR(c.field("MovimentoCOR")),
      MovimentoDATA(c.field("MovimentoDATA")),
      MovimentoHORA(c.field("MovimentoHORA")),
      MovimentoENTRADASAIDA(c.field("MovimentoENTRADASAIDA")),
      MovimentoQUANTIDADE(c.field("MovimentoQUANTIDADE")),
      MovimentoSITUACAO(c.field("MovimentoSITUACAO")) {}

namespace {

// While a run is under way, a request to end the program counts it as work under way, which
// the request waits for (and ends the program on the spot if it has not ended 10 s later).
// The run ends by itself, with every product whole: after the product under way, or at the
// next report of a wait for a row another terminal holds, within a second. It is not
// cancelled from the outside: through a server, the client library could lose the answer
// to a cancelled call, and the run then never ended.
class RunUnderWay {
  public:
    RunUnderWay() {
        platform::setTerminationInterrupt([] {});
    }
    ~RunUnderWay() { platform::setTerminationInterrupt(nullptr); }
    RunUnderWay(const RunUnderWay&) = delete;
    RunUnderWay& operator=(const RunUnderWay&) = delete;
};

// While a run is under way, a statement that waits for a row another terminal holds tells
// the surroundings, about once a second, which product waits; and a stop request ends the
// wait, as the interruption of that statement.
class LockWaitReports {
  public:
    LockWaitReports(binding::Database& database, const Surroundings& surroundings,
                    binding::Field& codigo, binding::Field& filial)
        : database_(database) {
        database_.setLockWaitHandler([&surroundings, &codigo, &filial] {
            if (surroundings.stopRequested && surroundings.stopRequested())
                throw binding::Error(kInterruptedText, isc_cancelled);
            if (surroundings.waiting) surroundings.waiting(codigo.asInteger(), filial.asInteger());
        });
    }
    ~LockWaitReports() { database_.setLockWaitHandler(nullptr); }
    LockWaitReports(const LockWaitReports&) = delete;
    LockWaitReports& operator=(const LockWaitReports&) = delete;

    static constexpr const char* kInterruptedText = "operation was cancelled";

  private:
    binding::Database& database_;
};

// The call a request to end interrupted: the database's cancel, or a wait for a held row
// ended by the stop request.
bool isInterruption(const binding::Error& error) { return error.engineCode() == isc_cancelled; }

}  // namespace

void StockRebuild::run(const Surroundings& surroundings) {
    IBDatabase1.setDatabaseName(
        platform::fileInDirectory(surroundings.currentDirectory(), kDatabaseFileName));
    const bool stoppable = static_cast<bool>(surroundings.stopRequested);
    std::optional<RunUnderWay> underWay;
    if (stoppable) underWay.emplace();
    const LockWaitReports waits(IBDatabase1, surroundings, ProdutoCODIGO, ProdutoFILIAL);
    bool finished = false;
    try {
        if (!IBDatabase1.connected()) IBDatabase1.open();
        IBTransaction1.start();
        if (surroundings.progress) {
            done_ = 0;
            total_ = binding::countRows(IBTransaction1, Produto.quotedTableName());
            surroundings.progress(done_, total_);
        }
        finished = processProducts(surroundings);
        // Ends the snapshot: the next press selects every table afresh, products added
        // meanwhile included, and the engine may clear the row versions this run left. A
        // run stopped between two attempts at a product has undone that product and ended
        // the transaction already.
        if (IBTransaction1.active()) IBTransaction1.commit();
    } catch (const binding::Error& error) {
        abandonProduct(error.connectionLost());
        // Asked to end, the program goes quietly when the error is the call that the request
        // interrupted; any other error (a refusal, a conflict) is the user's to know.
        if (stoppable && isInterruption(error) && surroundings.stopRequested()) return;
        throw;
    } catch (...) {
        abandonProduct(false);
        throw;
    }
    if (finished) surroundings.showMessage(kFinishedMessage);
}

bool StockRebuild::processProducts(const Surroundings& surroundings) {
    retries_ = 0;
    givenWay_ = 0;
    Produto.open();
    Tamanho.open();
    Cor.open();
    Movimento.open();
    if (!productLock_) {
        // The product's row first, then the colour rows its sums come from.
        productLock_ = std::make_unique<binding::RowLock>(
            IBTransaction1, std::vector<binding::RowLock::Rows>{
                                {Produto.quotedTableName(), "CODIGO = ? AND FILIAL = ?"},
                                {Cor.quotedTableName(), "PRODUTO = ? AND FILIAL = ?"}});
        colourCount_ = std::make_unique<binding::CommittedCount>(
            IBTransaction1,
            "SELECT COUNT(*) FROM " + Cor.quotedTableName() + " WHERE PRODUTO = ? AND FILIAL = ?");
    }

    Produto.first();
    int conflicts = 0;  // met by the product under way
    while (!Produto.eof()) {
        const binding::Table::Position product = Produto.position();
        try {
            rebuildProduct(surroundings);
        } catch (const binding::Error& error) {
            const bool redo = error.updateConflict() && conflicts < kConflictRetries;
            if (!redo && !error.givesWay()) throw;
            if (redo) {
                ++conflicts;
                ++retries_;
            } else {
                ++givenWay_;
            }
            if (!startAgainAt(product)) throw;
            // Given way: the terminal goes through now; the run takes the product again only
            // once that terminal has ended, so as not to take its rows back before it can.
            if (error.givesWay()) binding::waitForEnd(IBDatabase1, error.holder());
            if (surroundings.stopRequested && surroundings.stopRequested()) {
                // Told to end between two attempts: the product stays as it was.
                abandonProduct(false);
                return false;
            }
            continue;
        }
        // One more product committed: reached once per product, however often it was tried.
        conflicts = 0;
        if (surroundings.progress) surroundings.progress(++done_, total_);
        if (surroundings.stopRequested && surroundings.stopRequested()) return false;
    }
    return true;
}

void StockRebuild::takeProduct() {
    const std::vector<std::int32_t> key{ProdutoCODIGO.asInteger(), ProdutoFILIAL.asInteger()};
    const int taken = productLock_->take(key).back();
    // A colour row another terminal added and committed after the run's snapshot is not
    // among those taken: the product is done again in a fresh snapshot, as for a change.
    if (colourCount_->count(key) > taken) {
        const ISC_STATUS conflict[] = {isc_arg_gds, isc_update_conflict, isc_arg_end};
        throw binding::Error::fromStatus(IBDatabase1.api(), conflict);
    }
}

// The product under way (the current row of Produto): its sums, its movements and its row,
// committed with retaining, Produto moved on to the next product. Its row and colour rows
// are taken first: a change another terminal committed to them after the run's snapshot
// fails the taking as an update conflict (the product is done again in a fresh snapshot),
// one still open is waited for, and while it waits the run has changed nothing of the
// product, so a terminal working on its movements is never held up by the run. Once taken,
// nobody can change them before the product's commit: the sums are those of the colour rows
// as they are at that commit.
void StockRebuild::rebuildProduct(const Surroundings& surroundings) {
    takeProduct();
    // What is told of the product once committed: its row as this attempt read it.
    std::optional<CommittedProduct> report;
    if (surroundings.committed) report = productAsRead();
    double balance = 0;
    double physical = 0;
    Tamanho.first();
    while (!Tamanho.eof()) {
        Cor.first();
        while (!Cor.eof()) {
            balance = addTenThousandths(balance, CorSALDO.asFixedPoint());
            physical = addTenThousandths(physical, CorESTOQUEFISICO.asFixedPoint());
            Cor.next();
        }
        Tamanho.next();
    }
    const std::size_t replaced = replaceMovements(balance, physical, surroundings);
    Produto.edit();
    ProdutoSALDO.setFixedPoint(toFixedPoint(balance));
    ProdutoESTOQUEFISICO.setFixedPoint(toFixedPoint(physical));
    Produto.next();
    IBTransaction1.commitRetaining();
    if (!report) return;
    report->movementsReplaced = static_cast<std::int64_t>(replaced);
    report->saldoAfter = toFixedPoint(balance);
    report->estoqueFisicoAfter = toFixedPoint(physical);
    surroundings.committed(*report);
}

CommittedProduct StockRebuild::productAsRead() {
    CommittedProduct product;
    product.codigo = ProdutoCODIGO.asInteger();
    product.filial = ProdutoFILIAL.asInteger();
    product.nome = Produto.columnText("NOME");
    if (!ProdutoSALDO.isNull()) product.saldoBefore = ProdutoSALDO.asFixedPoint();
    if (!ProdutoESTOQUEFISICO.isNull())
        product.estoqueFisicoBefore = ProdutoESTOQUEFISICO.asFixedPoint();
    return product;
}

// Another user changed something of this product after the run's snapshot was taken. The
// product's work is undone, which ends the transaction and with it the snapshot; the next
// transaction sees that user's change. PRODUTO is selected again from the product on, in the
// same order, so the products committed before it are not done again and none after it is
// skipped; the product's row, its size and colour rows and its movements are then all read
// in the new snapshot, and its row is written back as read there. False when the rollback
// found the connection gone (let go of, so the next press attaches again).
bool StockRebuild::startAgainAt(const binding::Table::Position& product) {
    if (!IBTransaction1.rollbackToLastCommit()) {
        IBDatabase1.abandonLostConnection();
        return false;
    }
    IBTransaction1.start();
    Produto.selectFrom(product);
    // Opened again when the new transaction had to attach again; nothing otherwise.
    Tamanho.open();
    Cor.open();
    Movimento.open();
    return true;
}

// Returns how many movements the product had.
std::size_t StockRebuild::replaceMovements(double balance, double physical,
                                           const Surroundings& surroundings) {
    // Every movement of the product, as Delete from the first row until none is left; through
    // a server in one round trip however long the product's history.
    const std::size_t removed = Movimento.removeAll();
    if (balance != 0) insertSummary(1, balance, "1", surroundings);
    if (physical != 0) insertSummary(2, physical, "0", surroundings);
    return removed;
}

void StockRebuild::insertSummary(std::int32_t code, double quantity, const char* situation,
                                 const Surroundings& surroundings) {
    Movimento.insert();
    MovimentoCODIGO.setInteger(code);
    MovimentoFILIAL.setInteger(ProdutoFILIAL.asInteger());
    MovimentoPRODUTO.setInteger(ProdutoCODIGO.asInteger());
    MovimentoMARCA.setInteger(0);
    MovimentoTAMANHO.setInteger(0);
    MovimentoCOR.setInteger(0);
    MovimentoDATA.setDate(surroundings.localDate());
    MovimentoHORA.setTime(surroundings.localTimeOfDay());
    MovimentoENTRADASAIDA.setString("1");
    MovimentoQUANTIDADE.setFixedPoint(toFixedPoint(quantity));
    MovimentoSITUACAO.setString(situation);
    Movimento.refresh();
}

// Everything since the last commit belongs to the product that failed: undo it, and have
// every table drop the row it was holding, so the product stays exactly as it was and
// neither the next run nor the shutdown commit carries half of it. When the connection is
// gone the server has undone it already; every handle of the connection is let go of, so
// the next run attaches again instead of failing until the program is restarted.
void StockRebuild::abandonProduct(bool connectionLost) {
    if (connectionLost) {
        IBTransaction1.abandonLostConnection();
        IBDatabase1.abandonLostConnection();
        return;
    }
    if (!IBTransaction1.active()) return;
    try {
        if (!IBTransaction1.rollbackToLastCommit()) IBDatabase1.abandonLostConnection();
    } catch (const std::exception&) {
        // The user is shown the error that stopped the run; a transaction that cannot be
        // restarted shows itself again at the start of the next run.
    }
}

}  // namespace rebuild
