// A shop's PRODUTO and COR_PROD may carry columns of their own, of any kind the shop's server
// has: a run through the server leaves every one of them exactly as it was, at the edges of
// its range, null or not. The server's major version decides the kinds (4.0 adds INT128,
// DECFLOAT, NUMERIC of 38 digits, times with a time zone, BINARY and VARBINARY).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch.h"
#include "tools/sample_database.h"

namespace {

using fbtools::SqlSession;

struct Kind {
    const char* type;
    const char* value;  // an SQL literal
    int since;          // the first server major version that has it
    bool binary = false;
};

const Kind kKinds[] = {
    {"SMALLINT", "-32768", 3},
    {"INTEGER", "-2147483648", 3},
    {"BIGINT", "9223372036854775807", 3},
    {"FLOAT", "1.5", 3},
    {"DOUBLE PRECISION", "0.1", 3},
    {"NUMERIC(18,4)", "-92233720368547.7580", 3},
    {"DECIMAL(9,2)", "1234567.89", 3},
    {"DATE", "'2024-02-29'", 3},
    {"TIME", "'23:59:59.9999'", 3},
    {"TIMESTAMP", "'2024-02-29 23:59:59.9999'", 3},
    {"CHAR(3)", "'a '", 3},
    {"VARCHAR(20) CHARACTER SET UTF8", "'ação'", 3},
    {"BOOLEAN", "TRUE", 3},
    {"BLOB SUB_TYPE TEXT", "'a longer note'", 3},
    {"BLOB SUB_TYPE BINARY", "x'00FF10'", 3, true},
    {"CHAR(2) CHARACTER SET OCTETS", "x'FF00'", 3, true},
    {"INT128", "-170141183460469231731687303715884105728", 4},
    {"DECFLOAT(16)", "1.234567890123456E+300", 4},
    {"DECFLOAT(34)", "-1.234567890123456789012345678901234E-6000", 4},
    {"NUMERIC(38,4)", "1234567890123456789012345678901234.5678", 4},
    {"TIME WITH TIME ZONE", "'13:45:00.1234 America/Sao_Paulo'", 4},
    {"TIMESTAMP WITH TIME ZONE", "'2024-02-29 13:45:00.1234 +05:30'", 4},
    {"BINARY(4)", "x'00010203'", 4, true},
    {"VARBINARY(8)", "x'FF00'", 4, true},
};

TEST(ExtraColumns, EveryKindTheServerHasSurvivesARunUnchanged) {
    if (!support::serverAvailable()) GTEST_SKIP() << "the tests' Firebird server is not set up";
    support::ScratchFolder folder;
    fbtools::SampleOptions options;
    options.products = 12;
    options.forcedWrites = false;
    fbtools::createSampleDatabase(folder.database(), options);
    support::shareWithServer(folder.database());
    auto session = SqlSession::attach(support::serverDatabase(folder.database()));
    const std::string version = support::value(
        session, "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE");
    const int major = std::stoi(version);

    // Each kind in both tables, as X<n>; every other product keeps it null.
    std::vector<std::string> columns;
    for (const Kind& kind : kKinds) {
        if (kind.since > major) continue;
        const std::string name = "X" + std::to_string(columns.size());
        for (const char* table : {"PRODUTO", "COR_PROD"}) {
            session.execute(std::string("ALTER TABLE ") + table + " ADD " + name + " " + kind.type);
            session.commit();
            session.execute(std::string("UPDATE ") + table + " SET " + name + " = " + kind.value +
                            " WHERE MOD(" + (table[0] == 'P' ? "CODIGO" : "PRODUTO") + ", 2) = 1");
            session.commit();
        }
        // Compared as text (binary ones byte for byte), which every kind casts to.
        columns.push_back(std::string("CAST(") + name + " AS VARCHAR(200)" +
                          (kind.binary ? " CHARACTER SET OCTETS" : "") + ")");
    }
    auto rows = [&] {
        std::vector<std::string> all;
        for (const char* table : {"PRODUTO ORDER BY CODIGO, FILIAL",
                                  "COR_PROD ORDER BY PRODUTO, FILIAL, TAMANHO, COR"}) {
            for (const auto& column : columns) {
                std::string list;
                for (const auto& row :
                     session.query("SELECT " + column + " FROM " + std::string(table)))
                    list += row[0].value_or("<null>") + "|";
                all.push_back(std::string(table).substr(0, 8) + " " + column + ": " + list);
            }
        }
        session.commit();
        return all;
    };
    const auto before = rows();

    support::Program program(folder.path().string());
    const std::string throughServer = support::serverDatabase(folder.path().string());
    program.surroundings().currentDirectory = [throughServer] { return throughServer; };
    EXPECT_EQ(program.pressExpectingError(), "(no error)") << "Firebird " << version;
    program.close();

    EXPECT_EQ(rows(), before) << "Firebird " << version;
    EXPECT_EQ(support::disagreementsWithTotals(session), std::vector<std::string>{});
}

}  // namespace
