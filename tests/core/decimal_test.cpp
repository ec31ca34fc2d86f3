// The exact decimal: texts read and written back exactly, sums and products with no loss, the two
// roundings at their ties, and what does not fit refused in words rather than cut.
#include <functional>

#include "core/decimal.h"
#include "testing.h"

namespace zf {
namespace {

// Runs f and returns the text of the Error it throws, so one comparison checks both that a call is
// refused and in what words. A call that goes through gives "(sin error)", which matches none of
// the expected messages.
std::string mensaje(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(sin error)";
}

TEST(DecimalTest, TextsReadExactlyAndWriteBackAtTheirShortest) {
    struct Case {
        const char* text;
        const char* exact;
        // decimals counts the places left after the point once trailing zeros are gone, and digits
        // the significant figures without leading or trailing zeros: "1200" has 0 and 2, "1.5E-3"
        // is 0.0015 with 4 and 2, and zero has 0 of both.
        int decimals, digits;
    } cases[] = {
        {"0", "0", 0, 0},
        {"-0.000", "0", 0, 0},
        {"12.50", "12.5", 1, 3},
        {"+3", "3", 0, 1},
        {".5", "0.5", 1, 1},
        {"-0.00000001", "-0.00000001", 8, 1},
        {" 17.2910 ", "17.291", 3, 5},
        {"1200", "1200", 0, 2},
        {"1e2", "100", 0, 1},
        {"1.5E-3", "0.0015", 4, 2},
        {"9999999999999.999999999999", "9999999999999.999999999999", 12, 25},
        {"0.33333333333333333333", "0.33333333333333333333", 20, 20},  // numeric's own division
        {"5.000000000000000000000000000000000000000000000000", "5", 0, 1},
        {"00012.3400", "12.34", 2, 4},
    };
    for (const auto& c : cases) {
        Decimal d = Decimal::parse(c.text);
        EXPECT_EQ(d.toString(), c.exact) << c.text;
        EXPECT_EQ(d.decimals(), c.decimals) << c.text;
        EXPECT_EQ(d.digits(), c.digits) << c.text;
        // The shortest form must itself be readable and equal to the value it came from, so
        // storing and rereading it changes nothing.
        EXPECT_EQ(Decimal::parse(d.toString()), d) << c.text;
    }
    // Two kinds of refusal, told apart by their words: what is no number, and a number too large
    // or too fine to hold. "1e-40" is refused rather than turned into zero, and the comma is not
    // taken for a decimal point.
    for (auto [text, error] : {std::pair{"", "Número no válido: "}, {"-", "Número no válido: -"},
                               {".", "Número no válido: ."}, {"1.2.3", "Número no válido: 1.2.3"},
                               {"diez", "Número no válido: diez"}, {"1e", "Número no válido: 1e"},
                               {"1,5", "Número no válido: 1,5"}, {"NaN", "Número no válido: NaN"},
                               {"1000000000000000000000000000000000000000",
                                "Número fuera de rango: 1000000000000000000000000000000000000000"},
                               {"1e40", "Número fuera de rango: 1e40"},
                               {"1e-40", "Número fuera de rango: 1e-40"}})
        EXPECT_EQ(mensaje([&] { Decimal::parse(text); }), error) << text;
}

TEST(DecimalTest, ArithmeticIsExactAcrossScales) {
    auto d = [](const char* t) { return Decimal::parse(t); };
    EXPECT_EQ((d("0.1") + d("0.2")).toString(), "0.3");
    EXPECT_EQ((d("10.00000001") - d("10")).toString(), "0.00000001");
    EXPECT_EQ((d("1.5") - d("3.25")).toString(), "-1.75");
    // The decimals of the factors add up: four places times two give the six of 19.753072, with
    // nothing rounded.
    EXPECT_EQ((d("123.4567") * d("0.160000")).toString(), "19.753072");
    EXPECT_EQ((-d("4.2")).toString(), "-4.2");
    EXPECT_EQ((Decimal(Currency::parse("17.291")) + Decimal(3)).toString(), "20.291");
    // Sums of many costs of 8 decimals stay exact where doubles drift.
    Decimal total;
    for (int i = 0; i < 1000; ++i) total += d("0.00000001");
    EXPECT_EQ(total.toString(), "0.00001");
    EXPECT_EQ(mensaje([&] { d("99999999999999999999") * d("99999999999999999999"); }), "Número fuera de rango");
    // The first operand is 2^127 - 1 and must still be read. Parsing would quote the text in its
    // refusal, so the bare message shows that the sum is what failed.
    EXPECT_EQ(mensaje([&] { d("170141183460469231731687303715884105727") + d("1"); }), "Número fuera de rango");
    EXPECT_EQ(mensaje([&] { Decimal::divide(d("1"), d("0"), 2); }), "División entre cero");
}

TEST(DecimalTest, ComparisonsAreByValueWhateverTheScale) {
    auto d = [](const char* t) { return Decimal::parse(t); };
    EXPECT_EQ(d("1.50"), d("1.5"));
    EXPECT_GT(d("0.00000002"), d("0.00000001"));
    EXPECT_LT(d("-2"), d("-1.99999999"));
    EXPECT_LT(d("-0.5"), d("0"));
    // Brought to one scale, these two would need some fifty digits, more than the overflow checks
    // above allow, so the comparison has to answer without failing on that step.
    EXPECT_GT(d("100000000000000000000000000000"), d("0.00000000000000000000001"));
    EXPECT_LT(d("-100000000000000000000000000000"), d("-0.00000000000000000000001"));
    EXPECT_FALSE(d("3") > d("3.0000"));
}

TEST(DecimalTest, RoundingTiesGoAwayFromZeroOrToTheEvenNeighbour) {
    struct Case {
        const char* text;
        int decimals;
        const char* away;
        const char* even;
    } cases[] = {
        {"2.5", 0, "3", "2"},           {"3.5", 0, "4", "4"},           {"-2.5", 0, "-3", "-2"},
        {"-3.5", 0, "-4", "-4"},        {"17.295", 2, "17.30", "17.30"}, {"17.285", 2, "17.29", "17.28"},
        {"17.2851", 2, "17.29", "17.29"}, {"-17.2849", 2, "-17.28", "-17.28"}, {"0.004", 2, "0.00", "0.00"},
        {"-0.004", 2, "0.00", "0.00"},  {"1.123456785", 8, "1.12345679", "1.12345678"},
        {"12", 4, "12.0000", "12.0000"}, {"0.5", 0, "1", "0"},
    };
    for (const auto& c : cases) {
        Decimal d = Decimal::parse(c.text);
        // With no mode given, ties go away from zero. toFixed also pads to the places asked, so
        // "12" at 4 gives "12.0000", and a negative that rounds to zero loses its sign.
        EXPECT_EQ(d.toFixed(c.decimals), c.away) << c.text;
        EXPECT_EQ(d.toFixed(c.decimals, Rounding::HalfEven), c.even) << c.text;
        // Rounding first and formatting afterwards must agree with doing both at once: 17.285
        // becomes 17.28, which has no tie left to round again.
        EXPECT_EQ(d.rounded(c.decimals, Rounding::HalfEven).toFixed(c.decimals), c.even) << c.text;
    }
    // Quotients: the tie is the exact one, not a double's neighbour of it.
    auto q = [](const char* a, const char* b, int n, Rounding r) {
        return Decimal::divide(Decimal::parse(a), Decimal::parse(b), n, r).toString();
    };
    // 1/8 is exactly 0.125, a tie at two places: away from zero gives 0.13, and the even neighbour
    // is 0.12.
    EXPECT_EQ(q("1", "8", 2, Rounding::HalfAwayFromZero), "0.13");
    EXPECT_EQ(q("1", "8", 2, Rounding::HalfEven), "0.12");
    EXPECT_EQ(q("-1", "8", 2, Rounding::HalfAwayFromZero), "-0.13");
    EXPECT_EQ(q("1", "-8", 2, Rounding::HalfEven), "-0.12");
    EXPECT_EQ(q("2", "3", 6, Rounding::HalfEven), "0.666667");
    EXPECT_EQ(q("160.000000", "0.0003", 0, Rounding::HalfEven), "533333");
    // The quotient ends at nine places, so the tenth one asked for is a zero that toString drops.
    EXPECT_EQ(q("0.0003", "160", 10, Rounding::HalfAwayFromZero), "0.000001875");
}

TEST(DecimalTest, MoneyConvertsExactlyBothWays) {
    // 922337203685477.5807 is 2^63 - 1 ten-thousandths, the largest amount Currency holds; one
    // ten-thousandth more is refused below.
    for (const char* t : {"0", "17.291", "-0.0001", "922337203685477.5807", "-922337203685477.5807"})
        EXPECT_EQ(Decimal(Currency::parse(t)).toCurrency().toString(), t) << t;
    // The fifth decimal is a tie. Away from zero gives 2.0001, while half-even keeps the even
    // 2.0000; in -2.00015 the fourth decimal is an odd 1, so half-even moves it to 2.
    EXPECT_EQ(Decimal::parse("2.00005").toCurrency().toString(), "2.0001");
    EXPECT_EQ(Decimal::parse("2.00005").toCurrency(Rounding::HalfEven).toString(), "2");
    EXPECT_EQ(Decimal::parse("-2.00015").toCurrency(Rounding::HalfEven).toString(), "-2.0002");
    EXPECT_EQ(mensaje([] { Decimal::parse("922337203685477.5808").toCurrency(); }),
              "Importe fuera de rango: 922337203685477.5808");
    EXPECT_EQ(Currency::parse("17.295").toCents(), "17.30");
    EXPECT_EQ(Currency::parse("-17.295").toCents(), "-17.30");
}

}  // namespace
}  // namespace zf
