// The record of a run and the line the window keeps after it: a run over products with known
// wrong totals gives exactly their lines, an error run says how far it came, a record that
// cannot be written (or is refused half-way) never stops the run, and a product done again
// after a conflict is told once, as committed.
#include "rebuild/run_record.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/run_controller.h"
#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using fbtools::SqlSession;
using support::Program;

TEST(RecordTexts, NumbersAndNamesAsABrazilianReaderWritesThem) {
    struct Number {
        binding::FixedPoint value;
        const char* text;
    };
    for (const Number& n : {Number{0, "0,000"}, Number{12345, "1,235"}, Number{-22500, "-2,250"},
                            Number{12345670000, "1234567,000"}, Number{-4, "0,000"}})
        EXPECT_EQ(rebuild::decimalText(n.value), n.text);
    struct Count {
        std::int64_t value;
        const char* text;
    };
    for (const Count& c : {Count{0, "0"}, Count{999, "999"}, Count{2928, "2.928"},
                           Count{20000, "20.000"}, Count{1234567, "1.234.567"}})
        EXPECT_EQ(app::thousands(c.value), c.text);
    EXPECT_EQ(app::progressText(2928, 20000, std::nullopt),
              "Produtos atualizados: 2.928 de 20.000");
    // 13 December 2026, 14:15:02.5
    EXPECT_EQ(rebuild::recordFileName({46369, (14 * 3600 + 15 * 60 + 2) * 1000 + 500}),
              "atualiza-produto-2026-12-13-141502.csv");
}

TEST(RecordTexts, TheLineAfterARun) {
    struct Case {
        const char* name;
        app::RunSummary summary;
        const char* text;
    };
    const Case cases[] = {
        {"finished, recorded",
         {app::RunEnd::Finished, 10000, 10000, 312, 58231, "r.csv", true, ""},
         "Última atualização: 10.000 produtos, 312 com saldo corrigido, 58.231 movimentos "
         "resumidos\nRegistro em r.csv"},
        {"finished, nothing changed",
         {app::RunEnd::Finished, 1, 1, 0, 1, "", false, ""},
         "Última atualização: 1 produto, nenhum com saldo corrigido, 1 movimento resumido"},
        {"error after some products, record incomplete",
         {app::RunEnd::Failed, 2928, 20000, 12, 3000, "r.csv", true, "disco cheio"},
         "Última atualização interrompida por erro após 2.928 de 20.000 produtos: 12 com saldo "
         "corrigido, 3.000 movimentos resumidos\nRegistro incompleto em r.csv: disco cheio"},
        {"error before the products were counted",
         {app::RunEnd::Failed, 0, -1, 0, 0, "", false, ""},
         "Última atualização interrompida por erro antes do primeiro produto: nenhum com saldo "
         "corrigido, 0 movimentos resumidos"},
        {"stopped, record refused",
         {app::RunEnd::Stopped, 5, 10, 5, 7, "r.csv", false, "já existe um arquivo com esse nome"},
         "Última atualização interrompida após 5 de 10 produtos: 5 com saldo corrigido, 7 "
         "movimentos resumidos\nRegistro não gravado: já existe um arquivo com esse nome "
         "(r.csv)"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::summaryText(c.summary), c.text) << c.name;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The window, as far as these tests need it: the end is awaited by asking for it.
class Window : public app::RunController::Shell {
  public:
    void runChanged() override {}
};

app::RunState runToTheEnd(app::RunController& runs, const rebuild::Surroundings& surroundings) {
    EXPECT_TRUE(runs.start(surroundings));
    for (int i = 0; i < 60000; ++i) {
        app::RunState state = runs.take();
        if (state.ended) return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the run did not end in 10 minutes";
    runs.finish();
    return {};
}

// The calling thread writes files as the folders' permissions say, as a user other than root
// does: root's override of them is dropped for this thread (a thread's capabilities are its
// own) and comes back with the next call on it.
void writeAsPermissionsSay(bool asTheySay) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    if (asTheySay)
        data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    else
        data[0].effective |= data[0].permitted & (1u << CAP_DAC_OVERRIDE);
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
}

class RunRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        session_.emplace(support::createStockDatabase(folder_));
        for (const char* sql : {
                 // Both totals wrong; three movements.
                 "INSERT INTO PRODUTO (CODIGO, FILIAL, NOME, SALDO, ESTOQUEFISICO) "
                 "VALUES (1, 1, 'CAMISA POLO', 5, 5)",
                 "INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (1, 1, 1, 10)",
                 "INSERT INTO COR_PROD VALUES (1, 1, 10, 1, 1.5, 2, NULL)",
                 "INSERT INTO COR_PROD VALUES (1, 1, 10, 2, 1.5, 2, NULL)",
                 "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) "
                 "VALUES (1, 1, 1, 0, 0, 0)",
                 "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) "
                 "VALUES (2, 1, 1, 0, 0, 0)",
                 "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) "
                 "VALUES (3, 1, 1, 0, 0, 0)",
                 // Null totals, a name a spreadsheet must get back whole, negative sums.
                 "INSERT INTO PRODUTO (CODIGO, FILIAL, NOME) VALUES (1, 2, 'CALÇA; \"SLIM\"')",
                 "INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (1, 2, 1, 10)",
                 "INSERT INTO COR_PROD VALUES (1, 2, 10, 1, -2.25, 0.5, NULL)",
                 // Right already: no line, its movement counted.
                 "INSERT INTO PRODUTO (CODIGO, FILIAL, NOME, SALDO, ESTOQUEFISICO) "
                 "VALUES (2, 1, 'MEIA', 7, 1)",
                 "INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (2, 1, 1, 10)",
                 "INSERT INTO COR_PROD VALUES (2, 1, 10, 1, 7, 1, NULL)",
                 "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) "
                 "VALUES (1, 1, 2, 0, 0, 0)",
                 // Null totals that stay 0: nothing changed.
                 "INSERT INTO PRODUTO (CODIGO, FILIAL) VALUES (3, 1)",
                 "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) "
                 "VALUES (1, 1, 3, 0, 0, 0)",
                 "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) "
                 "VALUES (2, 1, 3, 0, 0, 0)",
                 // The smallest change there is.
                 "INSERT INTO PRODUTO (CODIGO, FILIAL, NOME, SALDO, ESTOQUEFISICO) "
                 "VALUES (4, 1, 'BONÉ', 0.001, 0)",
                 // Only the physical stock wrong.
                 "INSERT INTO PRODUTO (CODIGO, FILIAL, NOME, SALDO, ESTOQUEFISICO) "
                 "VALUES (5, 1, 'TÊNIS', 10, 12)",
                 "INSERT INTO TAM_PROD (PRODUTO, FILIAL, CODIGO, TAMANHO) VALUES (5, 1, 1, 10)",
                 "INSERT INTO COR_PROD VALUES (5, 1, 10, 1, 10, 11, NULL)",
                 "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) "
                 "VALUES (1, 1, 5, 0, 0, 0)",
             })
            session_->execute(sql);
        session_->commit();
        program_.emplace(folder_.path().string());
        rebuild_.emplace(program_->components());
    }

    std::filesystem::path record() const { return folder_.path() / kRecordName; }
    std::vector<std::string> recordFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            if (entry.path().extension() == ".csv") names.push_back(entry.path().filename());
        return names;
    }

    // The run's fixed clock: 9 December 2025, 12:34:56.
    static constexpr const char* kRecordName = "atualiza-produto-2025-12-09-123456.csv";
    static constexpr const char* kRecord =
        "\xEF\xBB\xBF"
        "CODIGO;FILIAL;NOME;SALDO anterior;SALDO novo;ESTOQUEFISICO anterior;ESTOQUEFISICO novo;"
        "Movimentos substituídos\r\n"
        "1;1;CAMISA POLO;5,000;3,000;5,000;4,000;3\r\n"
        "1;2;\"CALÇA; \"\"SLIM\"\"\";;-2,250;;0,500;0\r\n"
        "4;1;BONÉ;0,001;0,000;0,000;0,000;0\r\n"
        "5;1;TÊNIS;10,000;10,000;12,000;11,000;1\r\n"
        "Início;09/12/2025 12:34:56;Fim;09/12/2025 12:34:56;Concluída\r\n";

    support::ScratchFolder folder_;
    std::optional<SqlSession> session_;
    std::optional<Program> program_;
    std::optional<rebuild::StockRebuild> rebuild_;
    Window window_;
};

TEST_F(RunRecordTest, KnownWrongProductsGiveExactlyTheirLinesAndTheWindowSaysWhatTheRunDid) {
    app::RunController runs(*rebuild_, window_);
    app::RunState end = runToTheEnd(runs, program_->surroundings());
    EXPECT_EQ(end.ended, app::RunEnd::Finished);
    EXPECT_EQ(end.statusText,
              std::string("Última atualização: 6 produtos, 4 com saldo corrigido, 7 movimentos "
                          "resumidos\nRegistro em ") +
                  kRecordName);
    EXPECT_EQ(readFile(record()), kRecord);
    EXPECT_EQ(support::disagreementsWithTotals(*session_), std::vector<std::string>{});
    // The line stays at rest.
    EXPECT_EQ(runs.take().statusText, end.statusText);

    // Nothing left to put right: no record, and the line says so.
    end = runToTheEnd(runs, program_->surroundings());
    EXPECT_EQ(end.statusText,
              "Última atualização: 6 produtos, nenhum com saldo corrigido, 8 movimentos resumidos");
    EXPECT_EQ(recordFiles(), std::vector<std::string>{kRecordName});
}

// A run an error ends: the line says how far it came, the record holds the products
// committed before the error and a last line with the error, and the error box is as it was.
TEST_F(RunRecordTest, ARunAnErrorEndsSaysHowFarItCame) {
    session_->execute("CREATE EXCEPTION REFUSED 'refused by the shop''s rules'");
    session_->commit();
    session_->execute(
        "CREATE TRIGGER REFUSE FOR PRODUTO BEFORE UPDATE AS BEGIN "
        "IF (NEW.CODIGO = 4) THEN EXCEPTION REFUSED; END");
    session_->commit();
    app::RunController runs(*rebuild_, window_);
    const app::RunState end = runToTheEnd(runs, program_->surroundings());
    EXPECT_EQ(end.ended, app::RunEnd::Failed);
    EXPECT_NE(end.endText.find("refused by the shop's rules"), std::string::npos) << end.endText;
    EXPECT_EQ(end.statusText,
              std::string("Última atualização interrompida por erro após 4 de 6 produtos: 2 com "
                          "saldo corrigido, 6 movimentos resumidos\nRegistro em ") +
                  kRecordName);
    const std::string record = readFile(this->record());
    const std::string committed(kRecord, std::strstr(kRecord, "4;1;"));
    EXPECT_EQ(record.substr(0, committed.size()), committed);
    const std::string last = record.substr(committed.size());
    EXPECT_EQ(last.rfind("Início;09/12/2025 12:34:56;Fim;09/12/2025 12:34:56;\"Interrompida por "
                         "erro: ",
                         0),
              0u)
        << last;
    EXPECT_NE(last.find("refused by the shop's rules"), std::string::npos) << last;
    EXPECT_TRUE(last.ends_with("\"\r\n")) << last;
}

// A record that cannot be written: the run finishes all the same, every product right, and
// the line says why there is no record. A file of the record's name is left as it was.
TEST_F(RunRecordTest, ARecordThatCannotBeWrittenNeverStopsTheRun) {
    struct Case {
        const char* name;
        bool readOnlyFolder;
        const char* line;
    };
    const Case cases[] = {
        {"read-only folder", true,
         "Registro não gravado: sem permissão para gravar na pasta "
         "(atualiza-produto-2025-12-09-123456.csv)"},
        {"name taken", false,
         "Registro não gravado: já existe um arquivo com esse nome "
         "(atualiza-produto-2025-12-09-123456.csv)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.readOnlyFolder) {
            std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec |
                                                             std::filesystem::perms::others_read |
                                                             std::filesystem::perms::others_exec);
        } else {
            std::ofstream(record()) << "kept";
        }
        rebuild::Surroundings surroundings = program_->surroundings();
        // The run's thread, which makes the record, writes as the folder's permissions say.
        surroundings.currentDirectory = [outer = surroundings.currentDirectory] {
            writeAsPermissionsSay(true);
            return outer();
        };
        app::RunController runs(*rebuild_, window_);
        const app::RunState end = runToTheEnd(runs, surroundings);
        EXPECT_EQ(end.ended, app::RunEnd::Finished);
        EXPECT_EQ(end.statusText,
                  std::string("Última atualização: 6 produtos, 4 com saldo corrigido, 7 "
                              "movimentos resumidos\n") +
                      c.line);
        EXPECT_EQ(support::disagreementsWithTotals(*session_), std::vector<std::string>{});
        if (!c.readOnlyFolder) {
            EXPECT_EQ(readFile(record()), "kept");
        }
        std::filesystem::permissions(folder_.path(), std::filesystem::perms::all);

        // The pass before the components it works with, as the window lets them go.
        rebuild_.reset();
        program_.reset();
        session_.reset();
        std::filesystem::remove_all(folder_.path());
        std::filesystem::create_directory(folder_.path());
        std::filesystem::permissions(folder_.path(), std::filesystem::perms::all);
        SetUp();
    }
}

// A write of the record the system refuses half-way (here a limit on the size of the files
// this process writes, as a disk filling up refuses): the record keeps the whole lines written
// before, the run finishes, and the line says the record is incomplete and why. The database
// is reached through the tests' server, so that only the record is this process's file.
TEST_F(RunRecordTest, ARecordCutShortByARefusedWriteKeepsItsWholeLinesAndNeverStopsTheRun) {
    if (!support::serverAvailable()) GTEST_SKIP() << "no Firebird server is set up for the tests";
    session_.reset();
    session_.emplace(SqlSession::attach(support::serverDatabase(folder_.database())));
    const std::string upToFirstLine(kRecord, std::strstr(kRecord, "1;2;"));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = upToFirstLine.size() + 10;
    const auto savedSignal = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    app::RunController runs(*rebuild_, window_);
    const app::RunState end = runToTheEnd(runs, program_->surroundings());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(end.ended, app::RunEnd::Finished);
    EXPECT_EQ(end.statusText,
              std::string("Última atualização: 6 produtos, 4 com saldo corrigido, 7 movimentos "
                          "resumidos\nRegistro incompleto em ") +
                  kRecordName + ": " + std::strerror(EFBIG));
    EXPECT_EQ(readFile(record()), upToFirstLine);
    EXPECT_EQ(support::disagreementsWithTotals(*session_), std::vector<std::string>{});
}

// The name the run tells of each product is the product's NOME as UTF-8, whatever the
// column's character set, without the blanks a CHAR column pads it with.
TEST(RunRecordNames, NamesComeInUtf8FromEveryKindOfTextColumn) {
    struct Case {
        const char* name;
        bool fixedLengthText;
        const char* charset;
    };
    for (const Case& c :
         {Case{"VARCHAR text, WIN1252", false, "WIN1252"},
          Case{"CHAR text, WIN1252", true, "WIN1252"}, Case{"CHAR text, UTF8", true, "UTF8"}}) {
        SCOPED_TRACE(c.name);
        support::ScratchFolder folder;
        fbtools::SampleOptions options;
        options.products = 40;
        options.forcedWrites = false;
        options.fixedLengthText = c.fixedLengthText;
        options.charset = c.charset;
        fbtools::createSampleDatabase(folder.database(), options);
        std::map<support::ProductKey, std::string> told;
        {
            Program program(folder.path().string());
            program.surroundings().committed = [&](const rebuild::CommittedProduct& product) {
                told.emplace(support::ProductKey{product.codigo, product.filial}, product.nome);
            };
            program.press();
        }
        auto session = SqlSession::attach(folder.database());
        std::map<support::ProductKey, std::string> names;
        bool accented = false;
        for (const auto& row : session.query("SELECT CODIGO, FILIAL, TRIM(NOME) FROM PRODUTO")) {
            names.emplace(support::ProductKey{std::stoi(*row[0]), std::stoi(*row[1])},
                          row[2].value_or(""));
            accented = accented || row[2].value_or("").find('\xC3') != std::string::npos;
        }
        EXPECT_TRUE(accented) << "no name to convert";
        EXPECT_EQ(told, names);
    }
}

// A till sells a product while the run is on it, after the run read it: the run does it again
// with the sale in it, and tells it once, with what that committed attempt read and wrote.
TEST(RunRecordRedo, AProductDoneAgainIsToldOnceAsCommitted) {
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = 30;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(folder.database(), options);
    auto till = SqlSession::attach(folder.database());
    const support::ProductKey sold{10, 1};
    const auto count = [&](const std::string& sql) {
        return std::stoll(support::value(till, sql));
    };
    const std::string where = " WHERE PRODUTO = 10 AND FILIAL = 1";
    const long long movementsBefore = count("SELECT COUNT(*) FROM MOV_PROD" + where);
    ASSERT_GT(movementsBefore, 0);

    Program program(folder.path().string());
    binding::Field& code = program.components().field("ProdutoCODIGO");
    binding::Field& branch = program.components().field("ProdutoFILIAL");
    bool soldOnce = false;
    // Asked once the product before it is committed: the moment after the run's snapshot and
    // before the run takes the product's rows, when a till's sale makes the run do it again.
    program.surroundings().stopRequested = [&] {
        if (!soldOnce && support::ProductKey{code.asInteger(), branch.asInteger()} == sold) {
            soldOnce = true;
            till.execute("UPDATE COR_PROD SET SALDO = SALDO - 1" + where +
                         " AND TAMANHO = (SELECT MIN(T.TAMANHO) FROM TAM_PROD T" +
                         " WHERE T.PRODUTO = 10 AND T.FILIAL = 1)");
            till.execute("UPDATE PRODUTO SET SALDO = 100 WHERE CODIGO = 10 AND FILIAL = 1");
            till.execute(
                "INSERT INTO MOV_PROD (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR, QUANTIDADE) "
                "VALUES (900, 1, 10, 1, 1, 1, 1)");
            till.commit();
        }
        return false;
    };
    std::vector<rebuild::CommittedProduct> told;
    program.surroundings().committed = [&](const rebuild::CommittedProduct& product) {
        told.push_back(product);
    };
    program.press();
    ASSERT_TRUE(soldOnce);
    EXPECT_EQ(program.retries(), 1);
    EXPECT_EQ(support::disagreementsWithTotals(till), std::vector<std::string>{});

    ASSERT_EQ(told.size(), 30u);
    for (std::size_t i = 1; i < told.size(); ++i)
        EXPECT_LT(std::make_pair(told[i - 1].codigo, told[i - 1].filial),
                  std::make_pair(told[i].codigo, told[i].filial));
    const auto product = std::find_if(
        told.begin(), told.end(), [](const auto& p) { return p.codigo == 10 && p.filial == 1; });
    ASSERT_NE(product, told.end());
    EXPECT_EQ(product->saldoBefore, 100 * binding::kFixedPointOne);
    EXPECT_EQ(product->movementsReplaced, movementsBefore + 1);
    EXPECT_EQ(rebuild::decimalText(product->saldoAfter), [&] {
        std::string saldo =
            support::value(till, "SELECT SALDO FROM PRODUTO WHERE CODIGO = 10 AND FILIAL = 1");
        std::replace(saldo.begin(), saldo.end(), '.', ',');
        return saldo;
    }());
}

}  // namespace
