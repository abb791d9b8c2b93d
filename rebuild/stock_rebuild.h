// The stock rebuild: one pass over every product that puts into its SALDO and
// ESTOQUEFISICO the totals of its size-and-colour rows, replaces its stock movements by
// at most two summary movements and commits after each product. Each pass works in a
// transaction of its own, so it sees the database as it is when "Ok" is pressed; a product
// that another user changes meanwhile is done again in a fresh one. A product the pass
// cannot finish, or that a request to end the program interrupts, is left exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "binding/components.h"
#include "binding/query.h"

namespace rebuild {

// What a run did to one product, told once its commit has gone through: its key and name, its
// two totals as the run read them from its row (unset where null) and as it wrote them, and
// how many movements the run replaced by its summary movements.
struct CommittedProduct {
    std::int32_t codigo = 0;
    std::int32_t filial = 0;
    std::string nome;
    std::optional<binding::FixedPoint> saldoBefore;
    std::optional<binding::FixedPoint> estoqueFisicoBefore;
    binding::FixedPoint saldoAfter = 0;
    binding::FixedPoint estoqueFisicoAfter = 0;
    std::int64_t movementsReplaced = 0;
};

// What the pass takes from its surroundings; the program's defaults read the operating
// system and show nothing.
struct Surroundings {
    std::function<std::string()> currentDirectory;
    std::function<std::int32_t()> localDate;       // days since 30 December 1899
    std::function<std::int32_t()> localTimeOfDay;  // milliseconds since midnight
    std::function<void(const std::string&)> showMessage;
    // Asked between products: true when the program has been told to end (a termination
    // signal); the pass then stops with every product whole. Unset: never.
    std::function<bool()> stopRequested;
    // Told at the start of the walk (done 0) and after each product's commit: how many
    // products are done of those the run's snapshot holds. Unset: not counted, not told.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
    // Told each time the run has waited a while (about a second) for a row another terminal
    // holds, with the key of the product under way: its CODIGO and FILIAL. Unset: not told.
    std::function<void(std::int32_t codigo, std::int32_t filial)> waiting;
    // Told after each product's commit has gone through, once per product: a product done
    // again after a conflict is told with the figures of the attempt that was committed. Must
    // not throw. Unset: the movements are not counted, nothing is told.
    std::function<void(const CommittedProduct&)> committed;

    static Surroundings fromSystem();
};

// The database file the pass works on, in the current folder.
inline constexpr const char* kDatabaseFileName = "Quorvale.GDB";
// The message shown when every product has been processed.
inline constexpr const char* kFinishedMessage = "Acabou";

class StockRebuild {
  public:
    // Looks up the components the pass works with; throws binding::Error naming one
    // that the description lacks.
    explicit StockRebuild(const binding::Components& components);

    // One whole pass, ended by a plain commit. Errors propagate to the caller after the
    // failing product's work has been undone; products committed before it stay committed.
    // A connection the error showed to be gone is let go of, so the next pass attaches
    // again. A stop request ends the pass quietly after the product under way.
    void run(const Surroundings& surroundings);

    // How often a product was done again in a fresh snapshot during the last pass (or the
    // one under way), because another user changed it after the pass's snapshot was taken.
    int retries() const { return retries_; }
    // How often the last pass (or the one under way) gave way to a terminal that may have
    // been waiting for a row the pass held while it waited for that terminal: the product
    // undone and done again, not counted among the retries.
    int givenWay() const { return givenWay_; }

    // How often one product is done again before its update conflict ends the pass. Each
    // attempt takes a fresh snapshot and needs only the milliseconds of one product, so a
    // product meets a second conflict only when it is changed again within those few
    // milliseconds, or when each wait for a till that holds it ends in that till's save.
    // Ten in a row leaves room for a product sold at several tills at once; more than that
    // is a row something rewrites without pause, and the pass stops and says so rather
    // than spin.
    static constexpr int kConflictRetries = 10;

  private:
    // False when a stop request ended the walk early.
    bool processProducts(const Surroundings& surroundings);
    void rebuildProduct(const Surroundings& surroundings);
    // Takes, in the run's transaction, the product row and the colour rows its sums are
    // read from, before anything of the product is changed.
    void takeProduct();
    bool startAgainAt(const binding::Table::Position& product);
    std::size_t replaceMovements(double balance, double physical, const Surroundings& surroundings);
    void insertSummary(std::int32_t code, double quantity, const char* situation,
                       const Surroundings& surroundings);
    void abandonProduct(bool connectionLost);
    // What the run tells of the product under way: its key, name and totals as read.
    CommittedProduct productAsRead();

    binding::Database& IBDatabase1;
    binding::Transaction& IBTransaction1;
    binding::Table& Produto;
    binding::Table& Tamanho;
    binding::Table& Cor;
    binding::Table& Movimento;
    binding::Field& ProdutoCODIGO;
    binding::Field& ProdutoFILIAL;
    binding::Field& ProdutoSALDO;
    binding::Field& ProdutoESTOQUEFISICO;
    binding::Field& CorSALDO;
    binding::Field& CorESTOQUEFISICO;
    binding::Field& MovimentoCODIGO;
    binding::Field& MovimentoFILIAL;
    binding::Field& MovimentoPRODUTO;
    binding::Field& MovimentoMARCA;
    binding::Field& MovimentoTAMANHO;
    binding::Field& MovimentoCOR;
    binding::Field& MovimentoDATA;
    binding::Field& MovimentoHORA;
    binding::Field& MovimentoENTRADASAIDA;
    binding::Field& MovimentoQUANTIDADE;
    binding::Field& MovimentoSITUACAO;

    int retries_ = 0;
    int givenWay_ = 0;
    // What takes a product's row and its colour rows (one statement where the server knows
    // it), made when a pass starts.
    std::unique_ptr<binding::RowLock> productLock_;
    // How many colour rows the product has by now, added ones included.
    std::unique_ptr<binding::CommittedCount> colourCount_;
    // The run under way: products committed, of the total its snapshot holds.
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
};

}  // namespace rebuild
