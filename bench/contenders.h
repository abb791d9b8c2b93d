// The work each benchmark child process does on its own copy of the database: the
// program's rebuild pass and the two floors it is measured against, plus the set-up and
// the read-back of the result. Each runs in a process of its own (see stock_bench.cpp),
// so none of them shares engine state or memory peaks with another.
#pragma once

#include <string>

namespace bench {

// Set by the parent for the server route: the prefix ("127.0.0.1/PORT:") that names a file
// through the server. Unset, the contenders open their files through the embedded engine.
inline constexpr const char* kRoutePrefixVariable = "STOCK_BENCH_ROUTE";
// `path` as the contenders name it on the route of this run.
std::string onRoute(const std::string& path);

// The rebuild exactly as "Ok" runs it: the window's components and the pass, in `folder`
// (which holds Quorvale.GDB) as the working directory.
void runPass(const std::string& folder);

// The pass alone, writing the record of the run beside the database as the window's run
// does: what the record costs, against runPass. Throws when the record could not be written.
void runPassWithRecord(const std::string& folder);

// The same pass over a client library that refuses blocks of statements, as a server before
// Firebird 2.0 does: the movements are deleted one round trip each.
void runPassWithoutBlocks(const std::string& folder);

// The same pass as the window runs it: on the run controller's worker thread, with its
// progress taken and composed into the window's texts on this thread after each change.
void runPassShowingProgress(const std::string& folder);

// The same pass over a client library whose every call is counted and timed; prints the
// calls per product, on the server route the round trips to the server they cost, and the
// share of the run spent inside the library.
void profilePass(const std::string& folder);

// The least client work that still commits once per product, on the client C API.
void runPerProductFloor(const std::string& database);

// The pattern of statements the rebuild is specified by, issued on the client C API with
// nothing in between: every column selected with the row key, the sizes, the colours of
// each size, the movements deleted one by one as they are fetched, each summary inserted
// and the movements selected again, the product row updated with every column, commit with
// retaining.
void runSpecifiedPattern(const std::string& database);

// The whole rebuild as a few set-based statements in one transaction.
void runSetBasedFloor(const std::string& database);

// Writes the sums of every product and every movement (dates and times aside) as text,
// one row a line, in key order, so two results compare as files.
void writeState(const std::string& database, const std::string& output);

// Creates the sample database, forced writes off (the contenders' copies set their own).
void makeSample(const std::string& database, int products, int movements, unsigned seed);
// Creates a database with the four tables and no rows.
void makeEmpty(const std::string& database);
void setForcedWrites(const std::string& database, bool on);

}  // namespace bench
