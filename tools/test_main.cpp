// The main of the test programs that use the Firebird client: the tests, then the client
// stopped before the process ends (see fbtools::shutDownClient).
#include <gtest/gtest.h>

#include "tools/sql_session.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fbtools::shutDownClient();
    return result;
}
