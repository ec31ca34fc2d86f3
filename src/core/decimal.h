// Exact decimals of any scale the columns use (money at 4, taxes at 6, costs at 8, the ERP's records at
// 12) and the one rounding every figure goes through. Nothing here passes through a double.
#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"

namespace zf {

enum class Rounding { HalfAwayFromZero, HalfEven };

// n / d rounded to a whole number; a zero divisor raises.
__int128 divideRounded(__int128 n, __int128 d, Rounding r);

// A decimal held as units × 10^-scale in 128 bits (38 significant digits), kept at its shortest scale.
// What does not fit raises "Número fuera de rango"; nothing wraps round or is cut.
class Decimal {
public:
    Decimal() = default;
    Decimal(int64_t whole) : units_(whole) {}
    Decimal(Currency c);  // exact
    // "12.5", "-0.001", "+3", ".5", "1e-3", surrounding blanks allowed; any other text raises.
    static Decimal parse(std::string_view text);
    static Decimal fromUnits(__int128 units, int scale);  // units × 10^-scale, scale 0..38

    std::string toString() const;  // shortest exact form: "12.5", "-3", "0"
    // Rounded to `decimals` and written with exactly that many: toFixed(2) of 17.295 is "17.30".
    std::string toFixed(int decimals, Rounding r = Rounding::HalfAwayFromZero) const;
    Decimal rounded(int decimals, Rounding r = Rounding::HalfAwayFromZero) const;
    // At four decimals; what exceeds the money range raises "Importe fuera de rango".
    Currency toCurrency(Rounding r = Rounding::HalfAwayFromZero) const;

    int decimals() const { return scale_; }  // after dropping trailing zeros
    int digits() const;                      // significant digits, trailing zeros of the whole part dropped
    bool isZero() const { return units_ == 0; }
    bool isNegative() const { return units_ < 0; }

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b) { return a + -b; }
    friend Decimal operator*(const Decimal& a, const Decimal& b);  // exact
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    // a / b rounded to `decimals`; a zero divisor raises.
    static Decimal divide(const Decimal& a, const Decimal& b, int decimals, Rounding r = Rounding::HalfAwayFromZero);

    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    friend bool operator==(const Decimal& a, const Decimal& b) { return a.units_ == b.units_ && a.scale_ == b.scale_; }

private:
    __int128 units_ = 0;
    int scale_ = 0;
};

}  // namespace zf
