/*
 * Builds a sample stock database: the text of the four tables and their indexes, small
 * deterministic helpers for random numbers, fixed-point literals, dates, times and barcodes, and a
 * Loader that fills the tables through prepared INSERT statements. createSampleDatabase checks the
 * options, creates the file and the tables in one session, turns forced writes off, then loads the
 * data and builds the indexes in a second session, and finally sets forced writes as requested.
 * Loader::run plans the product keys and writes each product's TAM_PROD and COR_PROD rows before
 * its PRODUTO row, so the stored totals can be derived from their sums; the MOV_PROD rows come
 * last. All values come from a seeded generator whose draws are consumed in a fixed order, so the
 * same options give the same data.
 */
#include "tools/sample_database.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace fbtools {

namespace {

// The column order here fixes the parameter order of the PRODUTO insert, so the Params list in
// insertProduct must give its values in exactly this order.
const char* const kProdutoTable = R"(CREATE TABLE PRODUTO (
    CODIGO INTEGER NOT NULL,
    FILIAL INTEGER NOT NULL,
    REFERENCIA VARCHAR(20),
    CODIGOBARRA VARCHAR(13),
    NOME VARCHAR(80),
    COMPLEMENTO VARCHAR(80),
    TIPO VARCHAR(13),
    ESTOQUEMINIMO INTEGER,
    ESTOQUEMAXIMO INTEGER,
    EMBALAGEM INTEGER,
    ULTIMAVENDA DATE,
    ULTIMACOMPRA DATE,
    ESTOQUEFISICO NUMERIC(18,3),
    SALDO NUMERIC(18,3),
    SITUACAO VARCHAR(1),
    PESOLIQUIDO NUMERIC(18,4),
    PESOBRUTO NUMERIC(18,4),
    CLASSIFICACAOFISCAL INTEGER,
    SITUACAOTRIBUTARIA VARCHAR(3),
    IPI NUMERIC(18,4),
    ICMS NUMERIC(18,4),
    ICMSSUBSTRIBUTARIA NUMERIC(18,4),
    REDUCAOICMS NUMERIC(18,4),
    PRECOVENDA NUMERIC(18,4),
    PRECOATACADO NUMERIC(18,4),
    PRECOCOMPRA NUMERIC(18,4),
    PERCENTUALLUCRO NUMERIC(18,4),
    PERCENTUALCOMISSAO NUMERIC(18,4),
    VALORCOMISSAO NUMERIC(18,4),
    CUSTOMEDIO NUMERIC(18,4),
    LINHA INTEGER,
    SUBGRUPO INTEGER,
    GRUPO INTEGER,
    MODELO VARCHAR(5),
    VOLUME INTEGER,
    LOTEECONOMICO INTEGER,
    FOTO VARCHAR(80),
    FOTOAMPLIADA VARCHAR(1),
    ENDERECO INTEGER,
    BASESUBSTITUICAO NUMERIC(18,4),
    TIPOPRODUTO INTEGER,
    PRECOTABELA NUMERIC(18,4),
    DATAULTIMOPRECOVENDA DATE,
    REFERENCIAFORNECEDOR VARCHAR(20),
    CPVOUTROS NUMERIC(18,4),
    CPVADMINISTRACAO NUMERIC(18,4),
    CPVFEDERAL NUMERIC(18,4),
    CPVICMS NUMERIC(18,4),
    PRECOPROMOCIONAL NUMERIC(18,4)
))";
// Must equal the number of columns in the PRODUTO text above, because insertSql builds one
// placeholder per column and insertProduct binds exactly this many values.
constexpr int kProdutoColumns = 49;

// CODIGO receives the size's 1-based position within the product, while TAMANHO receives the
// catalogue size number and is left null for one irregular product.
const char* const kTamProdTable = R"(CREATE TABLE TAM_PROD (
    PRODUTO INTEGER NOT NULL,
    FILIAL INTEGER NOT NULL,
    CODIGO INTEGER NOT NULL,
    TAMANHO INTEGER,
    PRECO NUMERIC(18,4),
    PRECOCOMPRA NUMERIC(18,4)
))";

const char* const kCorProdTable = R"(CREATE TABLE COR_PROD (
    PRODUTO INTEGER NOT NULL,
    FILIAL INTEGER NOT NULL,
    TAMANHO INTEGER NOT NULL,
    COR INTEGER NOT NULL,
    SALDO NUMERIC(18,3),
    ESTOQUEFISICO NUMERIC(18,3),
    CODIGOBARRA VARCHAR(13)
))";

// HORA_TYPE is replaced per dialect: dialect 1 knows no TIME.
const char* const kMovProdTable = R"(CREATE TABLE MOV_PROD (
    CODIGO INTEGER NOT NULL,
    FILIAL INTEGER NOT NULL,
    PRODUTO INTEGER NOT NULL,
    MARCA INTEGER NOT NULL,
    TAMANHO INTEGER NOT NULL,
    COR INTEGER NOT NULL,
    DATA DATE,
    HORA HORA_TYPE,
    ENTRADASAIDA VARCHAR(1),
    QUANTIDADE NUMERIC(18,3),
    SITUACAO VARCHAR(1),
    OBSERVACAO VARCHAR(80)
))";

// Index names are unquoted: in dialect 1 double quotes delimit strings.
const char* const kIndexes[] = {
    "ALTER TABLE PRODUTO ADD CONSTRAINT PK_PRODUTO PRIMARY KEY (CODIGO, FILIAL)"
    " USING INDEX RDB$PRIMARY176",
    "ALTER TABLE TAM_PROD ADD CONSTRAINT PK_TAM_PROD PRIMARY KEY (PRODUTO, FILIAL, CODIGO)"
    " USING INDEX RDB$PRIMARY226",
    "ALTER TABLE COR_PROD ADD CONSTRAINT PK_COR_PROD PRIMARY KEY (PRODUTO, FILIAL, TAMANHO, COR)"
    " USING INDEX RDB$PRIMARY61",
    "ALTER TABLE MOV_PROD ADD CONSTRAINT PK_MOV_PROD"
    " PRIMARY KEY (CODIGO, FILIAL, PRODUTO, MARCA, TAMANHO, COR) USING INDEX RDB$PRIMARY147",
    "CREATE INDEX PRODUTOPORCLASSIFICACAO ON PRODUTO (CLASSIFICACAOFISCAL, FILIAL)",
    "CREATE INDEX PRODUTOPORCODIGOBARRA ON PRODUTO (CODIGOBARRA, FILIAL)",
    "CREATE INDEX PRODUTOPOREMBALAGEM ON PRODUTO (EMBALAGEM, FILIAL)",
    "CREATE INDEX PRODUTOPORLINHA ON PRODUTO (LINHA, FILIAL, SUBGRUPO)",
    "CREATE INDEX PRODUTOPORNOME ON PRODUTO (NOME, FILIAL)",
    "CREATE INDEX PRODUTOPORREFERENCIA ON PRODUTO (REFERENCIA, FILIAL)",
    "CREATE INDEX PRODUTOPORSUBGRUPO ON PRODUTO (SUBGRUPO, FILIAL)",
    "CREATE INDEX TAM_PRODPORTAMANHO ON TAM_PROD (TAMANHO, FILIAL)",
    "CREATE INDEX COR_PRODPORCOR ON COR_PROD (COR, FILIAL)",
    "CREATE INDEX MOV_PRODPORPRODUTO ON MOV_PROD (PRODUTO, FILIAL)",
};

// std::mt19937's output sequence is fixed by the standard, unlike the
// standard distributions, so the data is the same with every library.
class Random {
  public:
    // Seeding std::mt19937 with the same value repeats the same sequence, and every generated
    // value depends on that sequence.
    explicit Random(unsigned seed) : engine_(seed) {}
    // Maps one engine output into low..high inclusive by remainder, with the span computed in
    // unsigned arithmetic; for example, between(-2, 2) has a span of 5 and returns -2 + x % 5.
    // Requires low <= high.
    int between(int low, int high) {
        const auto span = static_cast<std::uint32_t>(high - low) + 1u;
        return low + static_cast<int>(engine_() % span);
    }
    // between(1, 100) is never below 1 and never above 100, so chance(0) never holds and
    // chance(100) always does.
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) {
        // Takes one engine draw per pick. N must be at least 1.
        return items[static_cast<std::size_t>(between(0, static_cast<int>(N) - 1))];
    }
    // `count` distinct values out of 1..range, ascending.
    std::vector<int> distinct(int count, int range) {
        // Requires 0 <= count <= range; run picks its ranges so that this holds.
        std::vector<int> values(static_cast<std::size_t>(range));
        std::iota(values.begin(), values.end(), 1);
        // Partial Fisher-Yates shuffle using count draws: step i swaps slot i with a random slot
        // in i..range-1. For count 2 and range 5, slot 0 is swapped with one of slots 0..4, then
        // slot 1 with one of slots 1..4.
        for (int i = 0; i < count; ++i) {
            std::swap(values[static_cast<std::size_t>(i)],
                      values[static_cast<std::size_t>(between(i, range - 1))]);
        }
        values.resize(static_cast<std::size_t>(count));
        // The ascending order lets run use binary_search on the result and writes sizes in TAMANHO
        // order.
        std::sort(values.begin(), values.end());
        return values;
    }

  private:
    std::mt19937 engine_;
};

// A fixed-point literal from an integer count of 10^-decimals units.
std::string fixed(std::int64_t units, int decimals) {
    const bool negative = units < 0;
    std::string digits = std::to_string(negative ? -units : units);
    const auto width = static_cast<std::size_t>(decimals);
    // Pads so that at least one digit stays left of the point: fixed(5, 3) turns "5" into "0005"
    // and then into "0.005", fixed(12345, 4) gives "1.2345", and fixed(-2000, 3) gives "-2.000".
    if (digits.size() <= width) digits.insert(0, width + 1 - digits.size(), '0');
    digits.insert(digits.size() - width, 1, '.');
    return negative ? "-" + digits : digits;
}

// Days since 1970-01-01 to "YYYY-MM-DD" (proleptic Gregorian calendar).
std::string isoDate(int days) {
    // Shifts the count to a year that starts in March, so leap days fall at the end of the year,
    // and splits it into 400-year eras of 146097 days. For day 0 this gives era 4, day of era
    // 135080, year of era 369, day of year 306, mp 10, and therefore 1970, month 1, day 1.
    int z = days + 719468;
    const int era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = z - era * 146097;
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March: values 0..9 are March to December, and 10 and 11 are January
    // and February, which belong to the next year, hence the adjustment to year.
    const int month = mp < 10 ? mp + 3 : mp - 9;
    const int year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year % 10000, (month % 100 + 100) % 100,
                  (day % 100 + 100) % 100);
    return buffer;
}

// A fixed "today" keeps the data reproducible: 2024-06-28.
constexpr int kToday = 19902;

// Formats seconds since midnight as HH:MM:SS; for example, 45296 gives 12:34:56. The only caller
// passes times from 8:00 to 20:00.
std::string clockTime(int seconds) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return buffer;
}

// EAN-13 with the Brazilian 789 prefix.
std::string barcode(int code, int variant) {
    char digits[16];
    // Twelve digits: the three-digit prefix, the variant mod 100 in two digits and the code mod
    // 10^7 in seven digits; the thirteenth digit is the check digit.
    std::snprintf(digits, sizeof digits, "789%02d%07d", variant % 100, code % 10000000);
    int sum = 0;
    // Weights alternate 1 and 3 from the left. For code 42 and variant 0 the sum is 7 + 24 + 9 + 4
    // + 6 = 50, so the check digit is (10 - 0) % 10 = 0 and the barcode ends in 0420.
    for (int i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    digits[12] = static_cast<char>('0' + (10 - sum % 10) % 10);
    digits[13] = '\0';
    return digits;
}

// insertProduct compares these texts to detect footwear, so editing one of the three footwear
// entries changes TIPO and TIPOPRODUTO for its products.
constexpr std::array<std::string_view, 16> kKinds = {
    "CAMISETA",    "CALÇA JEANS", "BERMUDA",  "BLUSA", "VESTIDO",      "SAIA",
    "JAQUETA",     "TÊNIS",       "SANDÁLIA", "BOTA",  "MEIA SOQUETE", "CUECA",
    "CAMISA POLO", "MOLETOM",     "REGATA",   "SHORT"};
constexpr std::array<std::string_view, 10> kStyles = {
    "MASCULINA", "FEMININA", "INFANTIL", "BÁSICA",  "ESTAMPADA",
    "LISTRADA",  "SLIM",     "CONFORTO", "ESPORTE", "GOLA V"};
constexpr std::array<std::string_view, 8> kBrands = {
    "ATLÂNTICA", "SERRA AZUL", "PÉ DE VENTO", "CORAÇÃO", "MARÉ ALTA", "IPÊ", "JANGADA", "SOL"};
constexpr std::array<std::string_view, 6> kMaterials = {
    "ALGODÃO 100%", "POLIÉSTER", "COURO SINTÉTICO", "MALHA PENTEADA", "LINHO", "VISCOSE"};
constexpr std::array<std::string_view, 5> kNotes = {
    "VENDA BALCÃO", "COMPRA NF", "AJUSTE DE INVENTÁRIO", "TRANSFERÊNCIA", "DEVOLUÇÃO"};

// One PRODUTO row's share of the generated data.
struct ProductRow {
    // The same code repeats across branches when the product is stocked in several of them.
    int code = 0;
    int branch = 0;
};

// Stock quantity in thousandths: mostly small positive whole units, some
// fractional, some zero, some negative; nullopt for a missing value.
std::optional<std::int64_t> stockQuantity(Random& random) {
    // A single draw decides the case. Rolls 1-3 (3%) give null, 4-15 give zero, 16-23 give minus
    // 1..5 whole units, 24-33 give a fraction from 0.001 to 9.999, and the remaining 67% give
    // 1..30 whole units, all in thousandths to match NUMERIC(18,3).
    const int roll = random.between(1, 100);
    if (roll <= 3) return std::nullopt;
    if (roll <= 15) return 0;
    if (roll <= 23) return -std::int64_t{random.between(1, 5)} * 1000;
    if (roll <= 33) return std::int64_t{random.between(1, 9999)};
    return std::int64_t{random.between(1, 30)} * 1000;
}

// A missing quantity becomes std::monostate, the same empty Param the inserts use for absent
// values; any other quantity becomes a fixed-point literal.
Param optionalFixed(const std::optional<std::int64_t>& units, int decimals) {
    if (!units) return std::monostate{};
    return fixed(*units, decimals);
}

// Holds the four prepared inserts and the shared generator for one load. options_ is a reference,
// so the SampleOptions passed in must outlive the Loader.
class Loader {
  public:
    // Prepares all four inserts before any row is written; each placeholder count must match its
    // table's column count.
    Loader(SqlSession& session, const SampleOptions& options)
        : session_(session),
          options_(options),
          random_(options.seed),
          produto_(session.prepare(insertSql("PRODUTO", kProdutoColumns))),
          tamProd_(session.prepare(insertSql("TAM_PROD", 6))),
          corProd_(session.prepare(insertSql("COR_PROD", 7))),
          movProd_(session.prepare(insertSql("MOV_PROD", 12))) {}

    SampleSummary run() {
        SampleSummary summary;
        // rows holds exactly options.products keys, so the indices 10, 20, 30 and 40 used below
        // exist whenever there are at least 50 products.
        const std::vector<ProductRow> rows = planProducts();
        summary.products = static_cast<int>(rows.size());
        // Codes are handed out in ascending order, so the last row carries the highest code.
        summary.productCodes = rows.empty() ? 0 : rows.back().code;

        const bool irregular = options_.products >= 50;
        const auto irregularAt = [&](std::size_t index) -> std::optional<ProductKey> {
            if (!irregular) return std::nullopt;
            return ProductKey{rows[index].code, rows[index].branch};
        };
        summary.withoutSizes = irregularAt(10);
        summary.withNullSize = irregularAt(20);
        summary.sizeWithoutColours = irregularAt(30);
        summary.strayColourSize = irregularAt(40);

        // sizeRange always exceeds the number of sizes, which leaves at least one catalogue size
        // for the stray case: 4 sizes give a range of 12, and 20 sizes give 21. colourRange is
        // never below the number of colours, so distinct always has enough values to choose from.
        const int sizeRange = std::max(options_.sizes + 1, 12);
        const int colourRange = std::max(options_.colours, 30);
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const ProductRow& row = rows[index];
            // Sizes and colours are drawn for every product, including the one that gets no rows,
            // so the random sequence does not depend on where the irregular products sit.
            const std::vector<int> sizes = random_.distinct(options_.sizes, sizeRange);
            const std::vector<int> colours = random_.distinct(options_.colours, colourRange);
            const bool noSizes = irregular && index == 10;
            const bool nullSize = irregular && index == 20;
            const bool lastSizeBare = irregular && index == 30 && !sizes.empty();
            const bool straySize = irregular && index == 40;

            // Running sums, in thousandths, of this product's COR_PROD SALDO and ESTOQUEFISICO,
            // including the stray-size rows. insertProduct stores drifted versions of them.
            std::int64_t saldo = 0;
            std::int64_t fisico = 0;
            // Prices run from 9.90 to 399.90 in whole cents; for example, 990 * 100 = 99000 is
            // 9.9000 at four decimals.
            const std::int64_t price = random_.between(990, 39990) * 100;  // 4 decimals
            if (!noSizes) {
                for (std::size_t s = 0; s < sizes.size(); ++s) {
                    // TAM_PROD.CODIGO receives the 1-based position of the size within the
                    // product.
                    insertSize(row, static_cast<int>(s) + 1, sizes[s], price);
                    ++summary.sizeRows;
                    // Skips the colour rows for the product's last size only.
                    if (lastSizeBare && s + 1 == sizes.size()) continue;
                    for (int colour : colours) {
                        insertColour(row, sizes[s], colour, saldo, fisico);
                        ++summary.colourRows;
                    }
                }
                if (nullSize) {
                    // The null-size row takes the position after the real sizes, so its TAM_PROD
                    // key stays unique.
                    insertSize(row, static_cast<int>(sizes.size()) + 1, std::nullopt, price);
                    ++summary.sizeRows;
                }
                if (straySize) {
                    // The first catalogue size the product doesn't carry.
                    int stray = 1;
                    while (std::binary_search(sizes.begin(), sizes.end(), stray)) ++stray;
                    // The search ends at sizeRange at the latest, because sizes holds fewer values
                    // than the range; for example, sizes {1, 2, 5, 9} give stray size 3.
                    summary.strayColourTamanho = stray;
                    for (int colour : colours) {
                        insertColour(row, stray, colour, saldo, fisico);
                        ++summary.colourRows;
                    }
                }
            }
            // Written after the sizes and colours because the stale totals are derived from the
            // sums collected above.
            insertProduct(row, price, saldo, fisico);
            // Movements use the drawn sizes and colours, even for the product written without
            // TAM_PROD rows.
            summary.movementRows += insertMovements(row, sizes, colours);
        }
        if (irregular) {
            // One past the highest planned code, so no PRODUTO row has this code.
            const ProductRow orphan{summary.productCodes + 1, 1};
            summary.orphanMovements = ProductKey{orphan.code, orphan.branch};
            const std::vector<int> sizes = random_.distinct(options_.sizes, sizeRange);
            const std::vector<int> colours = random_.distinct(options_.colours, colourRange);
            summary.movementRows += insertMovements(orphan, sizes, colours);
        }
        // Commits whatever rows remain since the last batch commit in rowDone.
        session_.commit();
        return summary;
    }

  private:
    // For example, insertSql("TAM_PROD", 6) gives INSERT INTO TAM_PROD VALUES (?, ?, ?, ?, ?, ?),
    // so values bind by column position.
    static std::string insertSql(std::string_view table, int columns) {
        std::string sql = "INSERT INTO " + std::string(table) + " VALUES (";
        for (int i = 0; i < columns; ++i) sql += i == 0 ? "?" : ", ?";
        return sql + ")";
    }

    // Codes 1, 2, ...; most products are stocked in every branch, the rest in one.
    std::vector<ProductRow> planProducts() {
        std::vector<ProductRow> rows;
        rows.reserve(static_cast<std::size_t>(std::max(options_.products, 0)));
        // Runs until exactly options.products keys exist; the break below can stop a multi-branch
        // code partway. For example, with 5 products and 2 branches, if codes 1 and 2 go to every
        // branch, code 3 gets only branch 1.
        for (int code = 1; static_cast<int>(rows.size()) < options_.products; ++code) {
            // With a single branch no chance is drawn, so the random sequence differs from
            // multi-branch runs with the same seed.
            if (options_.branches == 1 || random_.chance(75)) {
                for (int branch = 1; branch <= options_.branches; ++branch) {
                    if (static_cast<int>(rows.size()) == options_.products) break;
                    rows.push_back({code, branch});
                }
            } else {
                rows.push_back({code, random_.between(1, options_.branches)});
            }
        }
        return rows;
    }

    // Commits after every 5000 inserted rows, counted across all four tables, so each transaction
    // stays bounded in size.
    void rowDone() {
        if (++pending_ >= 5000) {
            session_.commit();
            pending_ = 0;
        }
    }

    void insertSize(const ProductRow& row, int code, std::optional<int> size, std::int64_t price) {
        // Cost is 40 to 70% of the price, truncated to whole cents: price 99000 at 55% gives
        // 54450, then 544, then 54400, which is 5.4400.
        const std::int64_t cost = price * random_.between(40, 70) / 100 / 100 * 100;
        // PRECO and PRECOCOMPRA are each left empty in 70% of rows.
        tamProd_.execute({std::int64_t{row.code}, std::int64_t{row.branch}, std::int64_t{code},
                          size ? Param{std::int64_t{*size}} : Param{},
                          random_.chance(70) ? Param{} : Param{fixed(price, 4)},
                          random_.chance(70) ? Param{} : Param{fixed(cost, 4)}});
        rowDone();
    }

    void insertColour(const ProductRow& row, int size, int colour, std::int64_t& saldo,
                      std::int64_t& fisico) {
        // counted starts equal to balance, moves by -2..2 whole units in 20% of rows and is
        // cleared in 3%, so SALDO and ESTOQUEFISICO usually agree but not always.
        const auto balance = stockQuantity(random_);
        std::optional<std::int64_t> counted = balance;
        if (counted && random_.chance(20)) *counted += random_.between(-2, 2) * 1000;
        if (random_.chance(3)) counted.reset();
        // Missing values count as zero in the product totals.
        saldo += balance.value_or(0);
        fisico += counted.value_or(0);
        // CODIGOBARRA is filled in 40% of rows, using the variant size * 3 + colour; for example,
        // size 4 and colour 7 give variant 19.
        corProd_.execute(
            {std::int64_t{row.code}, std::int64_t{row.branch}, std::int64_t{size},
             std::int64_t{colour}, optionalFixed(balance, 3), optionalFixed(counted, 3),
             random_.chance(60) ? Param{} : Param{barcode(row.code, size * 3 + colour)}});
        rowDone();
    }

    // The stored totals are off from the real COR_PROD sums, as they are in a
    // shop whose totals drifted; a few are missing altogether.
    std::int64_t staleTotal(std::int64_t real) {
        // The drift is 0.250 to 10.000 units in steps of 0.250, added or subtracted with equal
        // chance, so the stored total never equals the real sum.
        std::int64_t drift = std::int64_t{random_.between(1, 40)} * 250;
        return random_.chance(50) ? real + drift : real - drift;
    }

    void insertProduct(const ProductRow& row, std::int64_t price, std::int64_t saldo,
                       std::int64_t fisico) {
        // Every branch sells the same article under a code: derive the
        // descriptive fields from the code alone.
        Random article(options_.seed * 7919u + static_cast<unsigned>(row.code));
        const int kind = article.between(0, static_cast<int>(kKinds.size()) - 1);
        const bool footwear = kKinds[static_cast<std::size_t>(kind)] == "TÊNIS" ||
                              kKinds[static_cast<std::size_t>(kind)] == "SANDÁLIA" ||
                              kKinds[static_cast<std::size_t>(kind)] == "BOTA";
        std::string name = std::string(kKinds[static_cast<std::size_t>(kind)]) + ' ' +
                           std::string(article.pick(kStyles)) + ' ' +
                           std::string(article.pick(kBrands));
        const int line = article.between(1, 12);
        const int subgroup = article.between(1, 40);
        const int group = article.between(1, 8);
        const int ncm =
            article.pick(std::array<int, 5>{61091000, 62034200, 64039990, 61044300, 61159500});
        char reference[24];
        std::snprintf(reference, sizeof reference, "%c%c-%06d", 'A' + line, 'A' + group - 1,
                      row.code);
        char supplierRef[24];
        std::snprintf(supplierRef, sizeof supplierRef, "F%03d/%05d", article.between(1, 250),
                      article.between(1, 99999));
        char model[8];
        std::snprintf(model, sizeof model, "M%03d", article.between(1, 999));
        char photo[40];
        std::snprintf(photo, sizeof photo, "FOTOS\\%07d.JPG", row.code);
        const bool hasPhoto = article.chance(40);
        const bool hasBarcode = article.chance(90);
        const int packing = article.pick(std::array<int, 4>{1, 1, 6, 12});
        const std::int64_t weight = article.between(80, 2500) * 10;  // 4 decimals, kg

        // Uses the same formula as insertSize but a fresh draw, so PRODUTO's cost need not match
        // any TAM_PROD cost.
        const std::int64_t cost = price * random_.between(40, 70) / 100 / 100 * 100;
        // The ratio of profit to cost in units of 10^-4: price 99000 and cost 54400 give 446000000
        // / 54400 = 8198, stored as 0.8198. The max keeps the divisor at least 1.
        const std::int64_t markup = (price - cost) * 10000 / std::max<std::int64_t>(cost, 1);
        // 90% of the price truncated to whole cents: 99000 gives 89100.
        const std::int64_t wholesale = price * 9 / 10 / 100 * 100;
        const std::int64_t average = cost + random_.between(-500, 500);
        const int icms = article.pick(std::array<int, 4>{18, 18, 12, 7});
        const int commission = random_.between(0, 5);
        const bool active = random_.chance(92);
        const int lastSale = kToday - random_.between(0, 400);
        const int lastPurchase = kToday - random_.between(30, 900);
        const bool onSale = random_.chance(10);

        // Braced initialisation evaluates its elements left to right, so the random_ and article
        // draws inside happen in column order; reordering entries changes both the column mapping
        // and all later random data.
        Params params{
            std::int64_t{row.code},
            std::int64_t{row.branch},
            std::string(reference),
            hasBarcode ? Param{barcode(row.code, 0)} : Param{},
            name,
            article.chance(70) ? Param{std::string(article.pick(kMaterials))} : Param{},
            std::string(footwear ? "CALÇADO" : "CONFECÇÃO"),
            std::int64_t{random_.between(0, 5)},
            std::int64_t{random_.between(20, 200)},
            std::int64_t{packing},
            random_.chance(90) ? Param{isoDate(lastSale)} : Param{},
            isoDate(lastPurchase),
            random_.chance(97) ? Param{fixed(staleTotal(fisico), 3)} : Param{},
            random_.chance(97) ? Param{fixed(staleTotal(saldo), 3)} : Param{},
            std::string(active ? "A" : "I"),
            fixed(weight, 4),
            fixed(weight + 500, 4),
            std::int64_t{ncm},
            std::string(icms == 18 ? "000" : "060"),
            fixed(0, 4),
            fixed(icms * 10000, 4),
            fixed(0, 4),
            fixed(0, 4),
            fixed(price, 4),
            fixed(wholesale, 4),
            fixed(cost, 4),
            fixed(markup, 4),
            fixed(commission * 10000, 4),
            fixed(price * commission / 100, 4),
            fixed(average, 4),
            std::int64_t{line},
            std::int64_t{subgroup},
            std::int64_t{group},
            std::string(model),
            std::int64_t{1},
            std::int64_t{packing * 10},
            hasPhoto ? Param{std::string(photo)} : Param{},
            std::string(hasPhoto ? "S" : "N"),
            std::int64_t{random_.between(1, 600)},
            fixed(0, 4),
            std::int64_t{footwear ? 1 : 0},
            fixed(price, 4),
            isoDate(kToday - random_.between(10, 700)),
            std::string(supplierRef),
            fixed(random_.between(0, 300) * 100, 4),
            fixed(random_.between(0, 500) * 100, 4),
            fixed(36500, 4),
            fixed(icms * 10000, 4),
            onSale ? Param{fixed(price * 8 / 10 / 100 * 100, 4)} : Param{},
        };
        produto_.execute(params);
        rowDone();
    }

    long long insertMovements(const ProductRow& row, const std::vector<int>& sizes,
                              const std::vector<int>& colours) {
        // With no movements nothing is written and 0 is returned, so movementRows stays 0.
        if (options_.movements <= 0) return 0;
        const bool dialect1 = session_.dialect() == 1;
        // Dates start 400 to 1500 days before the fixed today and advance 0 to 30 days per
        // movement, so they never decrease within a product.
        int day = kToday - random_.between(400, 1500);
        for (int code = 1; code <= options_.movements; ++code) {
            day += random_.between(0, 30);
            // MOV_PROD's TAMANHO and COR are NOT NULL, so 0 is written when the product has no
            // sizes or colours.
            const int size = sizes.empty() ? 0
                                           : sizes[static_cast<std::size_t>(random_.between(
                                                 0, static_cast<int>(sizes.size()) - 1))];
            const int colour = colours.empty() ? 0
                                               : colours[static_cast<std::size_t>(random_.between(
                                                     0, static_cast<int>(colours.size()) - 1))];
            const bool incoming = random_.chance(30);
            // 85% of movements are 1..12 whole units; the rest are 0.001..5.000, all in
            // thousandths.
            const std::int64_t quantity = random_.chance(85)
                                              ? std::int64_t{random_.between(1, 12)} * 1000
                                              : std::int64_t{random_.between(1, 5000)};
            const std::string time = clockTime(random_.between(8 * 3600, 20 * 3600));
            // Incoming rows take note index 1; outgoing rows take index 0 in 80% of cases and
            // index 2 otherwise.
            const std::string_view note = kNotes[incoming ? 1 : random_.chance(80) ? 0 : 2];
            char observation[64];
            std::snprintf(observation, sizeof observation, "%.*s %d", static_cast<int>(note.size()),
                          note.data(), random_.between(1, 99999));
            // CODIGO is the movement number 1..movements, which keeps the primary key unique per
            // product and branch whatever size and colour are drawn. In dialect 1, HORA is a DATE
            // column, so it gets the date and time together.
            movProd_.execute(
                {std::int64_t{code}, std::int64_t{row.branch}, std::int64_t{row.code},
                 std::int64_t{random_.between(1, 3)}, std::int64_t{size}, std::int64_t{colour},
                 isoDate(day), dialect1 ? isoDate(day) + ' ' + time : time,
                 std::string(incoming ? "1" : "0"), fixed(quantity, 3),
                 std::string(random_.chance(50) ? "1" : "0"), std::string(observation)});
            rowDone();
        }
        // Each call with a positive count writes exactly options.movements rows.
        return options_.movements;
    }

    SqlSession& session_;
    const SampleOptions& options_;
    Random random_;
    SqlSession::Statement produto_;
    SqlSession::Statement tamProd_;
    SqlSession::Statement corProd_;
    SqlSession::Statement movProd_;
    // Rows inserted since the last commit; rowDone resets it at 5000.
    int pending_ = 0;
};

}  // namespace

void createTables(SqlSession& session, bool fixedLengthText) {
    std::string movProd = kMovProdTable;
    // HORA_TYPE is nine characters long; it is replaced with TIME, or with DATE when the session's
    // dialect is 1.
    movProd.replace(movProd.find("HORA_TYPE"), 9, session.dialect() == 1 ? "DATE" : "TIME");
    for (std::string table : {std::string(kProdutoTable), std::string(kTamProdTable),
                              std::string(kCorProdTable), movProd}) {
        if (fixedLengthText) {
            // Erasing the three letters VAR turns VARCHAR( into CHAR(. The next search starts at
            // the same position, where CHAR( no longer matches, so each occurrence changes once.
            for (auto at = table.find("VARCHAR("); at != std::string::npos;
                 at = table.find("VARCHAR(", at))
                table.erase(at, 3);
        }
        session.execute(table);
    }
    session.commit();
}

void createIndexes(SqlSession& session) {
    // Runs the primary keys first and then the secondary indexes, in array order, with a single
    // commit at the end.
    for (const char* sql : kIndexes) session.execute(sql);
    session.commit();
}

void createSchema(SqlSession& session) {
    // Uses the default fixedLengthText of false, so text columns stay VARCHAR.
    createTables(session);
    createIndexes(session);
}

SampleSummary createSampleDatabase(const std::string& path, const SampleOptions& options) {
    // Rejects negative counts and branch counts below one before any file is created.
    if (options.products < 0 || options.branches < 1 || options.sizes < 0 || options.colours < 0 ||
        options.movements < 0) {
        throw std::invalid_argument("sample sizes must not be negative, branches at least 1");
    }
    {
        // This session ends at the closing brace, before forced writes are changed on the file.
        SqlSession session =
            SqlSession::create(path, "SYSDBA", "pinecrest", options.dialect, 8192, options.charset);
        createTables(session, options.fixedLengthText);
    }
    // Synchronous writes would make the load many times slower.
    SqlSession::setForcedWrites(path, false);
    SampleSummary summary;
    {
        SqlSession session = SqlSession::attach(path);
        // Loader commits its own rows, so the indexes below are built over tables that are already
        // loaded and committed.
        summary = Loader(session, options).run();
        // Building the indexes over loaded tables beats maintaining them row by row.
        createIndexes(session);
    }
    // The requested setting is applied only after all rows and indexes have been written.
    SqlSession::setForcedWrites(path, options.forcedWrites);
    return summary;
}

}  // namespace fbtools
