#include "rebuild/stock_arithmetic.h"

#include <cmath>

#include "binding/error.h"

namespace rebuild {
namespace {

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
// The extended-precision sums run on the x87 unit, whose control word belongs to the thread
// and decides how many significand bits each operation keeps. A thread the system starts for
// us on Windows keeps 53 (the main thread 64, set by the C runtime's start-up), and a client
// library may change the word as it pleases. So each computation sets 64 bits and rounding to
// nearest for itself and gives the caller's word back afterwards; the exception masks stay as
// the caller had them. A word already right is not loaded again.
class ExtendedPrecision {
  public:
    ExtendedPrecision() {
        __asm__ __volatile__("fnstcw %0" : "=m"(saved_));
        wanted_ = static_cast<unsigned short>((saved_ & ~kPrecisionAndRounding) | kPrecision64);
        if (wanted_ != saved_) __asm__ __volatile__("fldcw %0" : : "m"(wanted_));
    }
    ~ExtendedPrecision() {
        if (wanted_ != saved_) __asm__ __volatile__("fldcw %0" : : "m"(saved_));
    }
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

    // Ties a value to this point between the two loads of the control word: the compiler may
    // not compute it earlier (an operand) or later (a result) than here, since the asm
    // statements of the guard and these keep their order.
    static void pin(long double& value) { __asm__ __volatile__("" : "+t"(value)); }
    // A result is stored as a double here, rounded while the word is ours (a 32-bit build
    // would otherwise keep it in an x87 register, with its extra bits, past the guard).
    static void pin(double& value) { __asm__ __volatile__("" : "+m"(value)); }

  private:
    static constexpr unsigned short kPrecisionAndRounding = 0x0F00;  // bits 8-9 and 10-11
    static constexpr unsigned short kPrecision64 = 0x0300;           // rounding to nearest: 00
    unsigned short saved_;
    unsigned short wanted_;
};
#else
// Elsewhere long double keeps its precision whatever the thread's state.
class ExtendedPrecision {
  public:
    static void pin(long double&) {}
    static void pin(double&) {}
};
#endif

}  // namespace

double addTenThousandths(double sum, binding::FixedPoint value) {
    const ExtendedPrecision precision;
    long double scaled = static_cast<long double>(sum);
    long double added = static_cast<long double>(value);
    ExtendedPrecision::pin(scaled);
    ExtendedPrecision::pin(added);
    long double total = (scaled * 10000.0L + added) / 10000.0L;
    ExtendedPrecision::pin(total);
    double stored = static_cast<double>(total);
    ExtendedPrecision::pin(stored);
    return stored;
}

binding::FixedPoint toFixedPoint(double sum) {
    long double rounded;
    {
        const ExtendedPrecision precision;
        long double operand = static_cast<long double>(sum);
        ExtendedPrecision::pin(operand);
        // Rounding to nearest, ties to even, is the mode the guard sets; nearbyintl keeps to
        // the current mode without raising the inexact flag.
        rounded = std::nearbyintl(operand * 10000.0L);
        ExtendedPrecision::pin(rounded);
    }
    constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
    if (!(rounded >= -kLimit && rounded < kLimit))
        throw binding::Error("Invalid floating point operation");
    return static_cast<binding::FixedPoint>(rounded);
}

}  // namespace rebuild
