/*
 * Does exact decimal arithmetic on a 128-bit integer, units, and a scale from 0 to 38, the value
 * being units × 10^-scale. Operations bring their operands to a common scale or combine the
 * scales, compute with overflow checks, and pass the result through fromUnits, which reduces it to
 * one form per value. Digits are lost only through divideRounded, which serves rounding and
 * division. A result that does not fit raises instead of wrapping.
 */
#include "core/decimal.h"

#include <algorithm>

#include "core/error.h"
#include "core/text.h"

namespace zf {

namespace {

using U128 = unsigned __int128;

// 10^38 is the largest power of ten a signed 128-bit integer holds, so potencia can't overflow for
// exponents up to this.
constexpr int kMaxScale = 38;

[[noreturn]] void fueraDeRango() { throw Error("Número fuera de rango"); }

__int128 potencia(int n) {
    __int128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// u × 10^n in place; false where it does not fit.
bool porPotencia(__int128& u, long n) {
    // Zero passes for any n, even a negative one. After a false result u may hold a wrapped
    // product, so callers must drop it.
    if (u == 0 || n == 0) return true;
    return n > 0 && n <= kMaxScale && !__builtin_mul_overflow(u, potencia(int(n)), &u);
}

// Negating as unsigned also covers -2^127, which has no positive signed counterpart.
U128 magnitud(__int128 v) { return v < 0 ? U128(0) - U128(v) : U128(v); }

// v × 10^n, raising where it does not fit.
__int128 escala(__int128 v, int n) {
    if (!porPotencia(v, n)) fueraDeRango();
    return v;
}

std::string digitosDe(U128 a) {
    std::string d;
    // The loop runs at least once so that zero gives "0" and not an empty text.
    do {
        d.insert(d.begin(), char('0' + int(a % 10)));
        a /= 10;
    } while (a != 0);
    return d;
}

// units × 10^-scale written with exactly `scale` decimals.
std::string escribe(__int128 units, int scale) {
    std::string d = digitosDe(magnitud(units));
    if (scale > 0) {
        // Pads so that a digit stands before the point: units 5 at scale 3 become "0005", then
        // "0.005".
        if (d.size() <= size_t(scale)) d.insert(d.begin(), size_t(scale) + 1 - d.size(), '0');
        d.insert(d.end() - scale, '.');
    }
    return (units < 0 ? "-" : "") + d;
}

}  // namespace

// Works on magnitudes and restores the sign last, so halves round alike on both sides of zero. 25
// / 10 gives 3 with HalfAwayFromZero and 2 otherwise, the even neighbour; 35 / 10 gives 4 either
// way.
__int128 divideRounded(__int128 n, __int128 d, Rounding r) {
    if (d == 0) throw Error("División entre cero");
    const U128 an = magnitud(n), ad = magnitud(d);
    U128 q = an / ad;
    // Comparing the remainder with what is missing to the next multiple finds the half without
    // doubling the remainder, which works for odd divisors too.
    const U128 resto = an % ad, falta = ad - resto;
    if (resto > falta || (resto == falta && (r == Rounding::HalfAwayFromZero || q % 2 == 1))) ++q;
    if (q >= U128(1) << 127) fueraDeRango();
    return (n < 0) != (d < 0) ? -__int128(q) : __int128(q);
}

// Trailing zeros of the fraction are dropped, so 1500 at scale 3 is stored as 15 at scale 1. Zeros
// of a whole number stay, since the scale never goes below 0.
Decimal Decimal::fromUnits(__int128 units, int scale) {
    if (scale < 0 || scale > kMaxScale) fueraDeRango();
    Decimal d;
    while (scale > 0 && units % 10 == 0) units /= 10, --scale;
    d.units_ = units;
    d.scale_ = units == 0 ? 0 : scale;
    return d;
}

Decimal::Decimal(Currency c) : Decimal(fromUnits(c.units(), 4)) {}

// Accepts outer spaces, a sign, digits with at most one point, and an exponent. ".5" and "5."
// pass; a lone sign or point does not.
Decimal Decimal::parse(std::string_view t) {
    const std::string_view texto = t;
    auto invalido = [&] { return Error("Número no válido: " + excerpt(texto)); };
    auto grande = [&] { return Error("Número fuera de rango: " + excerpt(texto)); };
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negativo = t[i++] == '-';
    // Zeros wait until a digit follows them, so trailing zeros of the fraction take no room.
    __int128 u = 0;
    // In "1.050" the first zero waits until the 5 arrives, giving 105 with decimales 2; the last
    // zero is never applied.
    long decimales = 0, ceros = 0;
    bool punto = false, digitos = false;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        const char c = t[i];
        if (c == '.' && !punto) {
            // Zeros waiting at the point belong to the whole part and count: without this "100.5"
            // would lose them.
            if (!porPotencia(u, ceros)) throw grande();
            punto = true, ceros = 0;
            continue;
        }
        if (c < '0' || c > '9') throw invalido();
        digitos = true;
        if (c == '0') {
            ++ceros;
            continue;
        }
        if (!porPotencia(u, ceros + 1) || __builtin_add_overflow(u, c - '0', &u)) throw grande();
        if (punto) decimales += ceros + 1;
        ceros = 0;
    }
    if (!digitos) throw invalido();
    // Without a point the waiting zeros are whole digits, as in "100".
    if (!punto && !porPotencia(u, ceros)) throw grande();
    long exponente = 0;
    if (i < t.size()) {
        ++i;
        bool expNegativo = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) expNegativo = t[i++] == '-';
        if (i == t.size()) throw invalido();
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') throw invalido();
            // Growth stops at six digits, so a long exponent can't overflow, while its remaining
            // characters are still checked.
            if (exponente < 100000) exponente = exponente * 10 + (t[i] - '0');
        }
        if (expNegativo) exponente = -exponente;
    }
    // Tested after the exponent is validated: "0e999" is zero, but "0e" is refused.
    if (u == 0) return {};
    // "1.5e3" has u 15 and one decimal, so scale is -2 and u becomes 1500 below.
    long scale = decimales - exponente;
    while (scale > kMaxScale && u % 10 == 0) u /= 10, --scale;
    if (scale > kMaxScale) throw grande();
    if (scale < 0) {
        if (!porPotencia(u, -scale)) throw grande();
        scale = 0;
    }
    return fromUnits(negativo ? -u : u, int(scale));
}

std::string Decimal::toString() const { return escribe(units_, scale_); }

// Never pads: a value with fewer decimals comes back unchanged, and toFixed adds the zeros.
Decimal Decimal::rounded(int decimals, Rounding r) const {
    if (decimals < 0) decimals = 0;
    if (decimals >= scale_) return *this;
    return fromUnits(divideRounded(units_, potencia(scale_ - decimals), r), decimals);
}

std::string Decimal::toFixed(int decimals, Rounding r) const {
    if (decimals < 0) decimals = 0;
    const Decimal d = rounded(decimals, r);
    // Rounding may have shortened the scale, so the units are raised again: 2.5 with three
    // decimals goes from 25 to 2500 and prints "2.500".
    return escribe(escala(d.units_, decimals - d.scale_), decimals);
}

Currency Decimal::toCurrency(Rounding r) const {
    const Decimal d = rounded(4, r);
    __int128 u = d.units_;
    // The scaling must run first, since the range tests read the scaled u. The limits are
    // symmetric, so INT64_MIN is refused.
    if (!porPotencia(u, 4 - d.scale_) || u > INT64_MAX || u < -INT64_MAX)
        throw Error("Importe fuera de rango: " + toString());
    return Currency::fromUnits(int64_t(u));
}

// Counts significant digits without trailing zeros: 1200 has 2, 0.05 has 1 and zero has 0.
int Decimal::digits() const {
    U128 a = magnitud(units_);
    while (a != 0 && a % 10 == 0) a /= 10;
    int n = 0;
    for (; a != 0; a /= 10) ++n;
    return n;
}

Decimal Decimal::operator-() const {
    Decimal d = *this;
    if (__builtin_sub_overflow(__int128(0), units_, &d.units_)) fueraDeRango();
    return d;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    const int s = std::max(a.scale_, b.scale_);
    __int128 u;
    // 1.5 + 0.25 aligns to scale 2 as 150 + 25, giving 1.75.
    if (__builtin_add_overflow(escala(a.units_, s - a.scale_), escala(b.units_, s - b.scale_), &u)) fueraDeRango();
    return Decimal::fromUnits(u, s);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    __int128 u;
    if (__builtin_mul_overflow(a.units_, b.units_, &u)) fueraDeRango();
    // The sum can reach 76; only trailing zeros are given up to bring it within range, and the
    // product is never rounded.
    int s = a.scale_ + b.scale_;
    while (s > kMaxScale && u % 10 == 0) u /= 10, --s;
    if (s > kMaxScale) fueraDeRango();
    return Decimal::fromUnits(u, s);
}

Decimal Decimal::divide(const Decimal& a, const Decimal& b, int decimals, Rounding r) {
    if (b.units_ == 0) throw Error("División entre cero");
    if (decimals < 0) decimals = 0;
    // a.u·10^-a.s / (b.u·10^-b.s) at 10^-decimals: a.u·10^(decimals + b.s - a.s) / b.u
    const int e = decimals + b.scale_ - a.scale_;
    // A negative e scales the divisor up instead of cutting the dividend, so rounding sees every
    // digit: 1.234 / 2 at one decimal is 1234 / 200, giving 0.6.
    const __int128 n = e >= 0 ? escala(a.units_, e) : a.units_;
    const __int128 d = e >= 0 ? b.units_ : escala(b.units_, -e);
    return fromUnits(divideRounded(n, d, r), decimals);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    // Signs settle most cases without scaling; two zeros are equal here.
    const int sa = a.units_ < 0 ? -1 : a.units_ > 0, sb = b.units_ < 0 ? -1 : b.units_ > 0;
    if (sa != sb || sa == 0) return sa <=> sb;
    // Same sign: aligned, the one that overflows when scaled up is the larger in size.
    const int s = std::max(a.scale_, b.scale_);
    __int128 x, y;
    const bool grandeA = __builtin_mul_overflow(a.units_, potencia(s - a.scale_), &x);
    const bool grandeB = __builtin_mul_overflow(b.units_, potencia(s - b.scale_), &y);
    // At most one side overflows, because the one already at scale s is multiplied by 1. Among
    // negatives the larger size is the lesser value.
    if (grandeA || grandeB) return sa > 0 ? (grandeA ? std::strong_ordering::greater : std::strong_ordering::less)
                                          : (grandeA ? std::strong_ordering::less : std::strong_ordering::greater);
    return x <=> y;
}

}  // namespace zf
