// The stock sums must agree with the shop's figures to the last decimal: additions in
// ten-thousandths, conversion back rounded half to even, and no silent wrap-around.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

#include "binding/error.h"
#include "rebuild/stock_arithmetic.h"

using rebuild::addTenThousandths;
using rebuild::toFixedPoint;

TEST(StockArithmetic, SumsOfThreeDecimalValuesComeBackExact) {
    struct Case {
        std::vector<binding::FixedPoint> values;
        binding::FixedPoint expected;
    } cases[] = {
        {{}, 0},
        {{1230, 4560}, 5790},     // 0.123 + 0.456
        {{50000, -50000}, 0},     // cancel out to exactly zero
        {{-12340, -10}, -12350},  // negative stays negative
        {{1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 10000},  // 10 x 0.1
        {{99999990000, 10}, 99999990010},                                       // 9 999 999.001
        {{9000000000000000000, 0}, 9000000000000000000},  // near the top of the type
    };
    for (const Case& c : cases) {
        double sum = 0;
        for (binding::FixedPoint value : c.values) sum = addTenThousandths(sum, value);
        EXPECT_EQ(toFixedPoint(sum), c.expected) << "expected " << c.expected;
    }
}

TEST(StockArithmetic, ConversionRoundsHalfToEven) {
    // Multiples of 1/32 are the doubles whose ten-thousandths end in exactly one half.
    struct Case {
        double sum;
        binding::FixedPoint expected;
    } cases[] = {
        {1.0 / 32, 312},   // 312.5 -> 312
        {3.0 / 32, 938},   // 937.5 -> 938
        {5.0 / 32, 1562},  // 1562.5 -> 1562
        {-1.0 / 32, -312}, {-3.0 / 32, -938}, {0.12345678, 1235}, {-0.12344999, -1234},
    };
    for (const Case& c : cases) EXPECT_EQ(toFixedPoint(c.sum), c.expected) << c.sum;
}

TEST(StockArithmetic, SumsBeyondTheFixedPointTypeAreAnErrorNotAWrappedNumber) {
    const double tooLarge[] = {1e15, -1e15, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    for (double value : tooLarge) EXPECT_THROW(toFixedPoint(value), binding::Error) << value;
    EXPECT_EQ(toFixedPoint(922337203685477.0), 9223372036854770000);
}

// The cases a 53-bit significand would get wrong: each result differs from the one worked
// with the 64 bits of extended precision.
struct ExtendedResults {
    double difference;             // 2.4019 - 2.0709, summed in ten-thousandths
    binding::FixedPoint large;     // a sum of 15 digits and 4 decimals, back to ten-thousandths
    binding::FixedPoint largeSum;  // 8 763 702 122 172.7352 summed and converted back
    bool operator==(const ExtendedResults&) const = default;
};
void PrintTo(const ExtendedResults& r, std::ostream* out) {
    *out << std::hexfloat << r.difference << std::defaultfloat << ", " << r.large << ", "
         << r.largeSum;
}
ExtendedResults extendedResults() {
    return {addTenThousandths(addTenThousandths(0, 24019), -20709), toFixedPoint(922337203685477.0),
            toFixedPoint(addTenThousandths(0, 87637021221727352))};
}
// With 53 bits: 0x1.52f1a9fbe76c9p-2 (0.331 rounded once), 9223372036854769664 and
// 87637021221727360.
const ExtendedResults kExtended{0x1.52f1a9fbe76c7p-2, 9223372036854770000, 87637021221727354};

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
constexpr bool kX87 = true;
std::uint16_t x87ControlWord() {
    std::uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}
void setX87ControlWord(std::uint16_t word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }
#else
constexpr bool kX87 = false;
std::uint16_t x87ControlWord() { return 0; }
void setX87ControlWord(std::uint16_t) {}
#endif

#ifdef _WIN32
DWORD WINAPI callWork(void* work) {
    (*static_cast<std::function<void()>*>(work))();
    return 0;
}
#endif

// Runs `work` on a new thread and waits for its end: one the C++ library starts, as the program
// starts the run's thread, or one started by the system's own call, in its first state.
void onNewThread(bool systemThread, std::function<void()> work) {
#ifdef _WIN32
    if (systemThread) {
        HANDLE thread = CreateThread(nullptr, 0, callWork, &work, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return;
    }
#endif
    (void)systemThread;
    std::thread(work).join();
}

// The pass runs on a thread of the window's own, whose floating-point state the system and the
// client library decide: a new Windows thread starts at 53-bit precision, and a library may
// set any precision or rounding. The sums come out the same on each, and the thread's own
// setting is left as it was.
TEST(StockArithmetic, SumsKeepExtendedPrecisionOnAnyThread) {
    EXPECT_EQ(extendedResults(), kExtended) << "on the test's own thread";

    struct Case {
        const char* thread;
        bool systemThread;
        bool setWord;
        std::uint16_t word;  // precision bits 8-9, rounding bits 10-11, every exception masked
    } cases[] = {
        {"a new thread of the C++ library", false, false, 0},
        {"a new thread as the system starts it (on Windows: 53-bit)", true, false, 0},
        {"a new thread at 53-bit precision", false, true, 0x027f},
        {"a new thread at 53-bit precision rounding upward", false, true, 0x0a7f},
        {"a new thread at 24-bit precision rounding toward zero", false, true, 0x0c7f},
    };
    for (const Case& c : cases) {
        if (c.setWord && !kX87) continue;  // no x87 unit: nothing a thread could set
        ExtendedResults results{};
        std::uint16_t wordBefore = 0;
        std::uint16_t wordAfter = 0;
        onNewThread(c.systemThread, [&] {
            if (c.setWord) setX87ControlWord(c.word);
            wordBefore = x87ControlWord();
            results = extendedResults();
            wordAfter = x87ControlWord();
        });
        EXPECT_EQ(results, kExtended) << c.thread;
        EXPECT_EQ(wordAfter, wordBefore) << c.thread << ": the thread's setting was changed";
        if (c.setWord) {
            EXPECT_EQ(wordBefore, c.word) << c.thread;
        }
    }
}
