/*
 * Exercises dataset cloning, the text helpers, the JSON form in which tables travel, and the
 * parsing, rounding and printing of money and dates. The query clone reads a real table through
 * test::sql(), while the other tests work on values built in memory. Most are lists of inputs with
 * the exact result expected, so a new edge case is usually one more row. Refusals are checked as
 * thrown Errors, and where the user reads the message, by its words.
 */
#include <utility>
#include <vector>

#include "core/clientdataset.h"
#include "core/generalutils.h"
#include "core/text.h"
#include "testing.h"

namespace zf {
namespace {

TEST(CloneTest, QueryCloneKeepsAllButTheTimestampAndNulls) {
    // The table is created without "if not exists", so the test needs a database where clon is not
    // there yet.
    test::sql().exec("create table clon (entero int, texto text, importe numeric(10,2), momento timestamp, bandera bool)");
    test::sql().exec("insert into clon values (1, 'uno', 1.5, now(), true), (2, null, null, null, false)");
    auto r = test::sql().query("select * from clon order by entero");
    Table dst;
    // The answer is the number of rows copied. Five columns go in and four come out, since momento
    // is left out altogether rather than copied empty.
    EXPECT_EQ(CloneClientDataSet(&r, dst), 2);
    ASSERT_EQ(dst.columnCount(), 4u);
    EXPECT_EQ(dst.findColumn("momento"), -1);
    EXPECT_EQ(dst.column(size_t(dst.findColumn("importe"))).precision, 10);
    EXPECT_EQ(dst.cell(0, "texto").asString(), "uno");
    EXPECT_TRUE(dst.cell(1, "texto").isNull());
    EXPECT_TRUE(dst.cell(1, "importe").isNull());
    EXPECT_FALSE(dst.cell(1, "bandera").asBool());
}

TEST(CloneTest, WideStringBecomesMemoOfTheSameSizeAndAbsentSourcesAnswerMinusOne) {
    Table src({{"nombre", FieldKind::WideString, 40}, {"uuid", FieldKind::GUID, 38}});
    src.appendRow({Value("Ana"), Value("{00000000-0000-0000-0000-000000000000}")});
    Table dst;
    EXPECT_EQ(CloneClientDataSet(&src, dst), 1);
    EXPECT_EQ(dst.column(0).kind, FieldKind::Memo);
    // The kind changes but the size does not: the 40 of the wide string stays on the memo.
    EXPECT_EQ(dst.column(0).size, 40);
    EXPECT_EQ(dst.column(1).kind, FieldKind::String) << "a GUID is copied as a string";
    // Minus one stands for an absent table, source or destination, and cannot be mistaken for a
    // row count such as the 1 above.
    EXPECT_EQ(CloneClientDataSet(nullptr, dst), -1);
    EXPECT_EQ(CopiaEstructuraClientDataSet(nullptr, dst), -1);
    EXPECT_EQ(CopiaDatosClientDataSet(&src, nullptr), -1);
}

TEST(StringHelpersTest, StringIndex) {
    // Case is ignored and the first match wins: the answer is 1, the place of "ABC", although
    // "abc" at 2 is the closer match.
    EXPECT_EQ(StringIndex("abc", {"X", "ABC", "abc"}), 1);
    EXPECT_EQ(StringIndex("abc", {}), -1);
}

TEST(StringHelpersTest, StripKeepsSpanishLettersAndDropsLineBreaksAndApostrophes) {
    // The tab, the ø and the € go as well, while the space before the ø stays, so the result ends
    // in one.
    EXPECT_EQ(StripNonAsciiExceptCRLF("L'año\r\nÁÉÍÓÚ áéíóú Üü\tÑ ø€"), "LañoÁÉÍÓÚ áéíóú ÜüÑ ");
}

TEST(StringHelpersTest, ParseDelimitedKeepsEveryPiece) {
    struct Case {
        std::string value, delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"", ",", {""}},
        {"a,", ",", {"a", ""}},
        {"uno  dos", "  ", {"uno", "dos"}},
        {"2, 5", ",", {"2", " 5"}},
    };
    for (const auto& c : cases) {
        // The vector starts with an old entry to show that ParseDelimited replaces what it is
        // given instead of adding to it.
        std::vector<std::string> out{"viejo"};
        // Pieces are not trimmed and empty ones count: "a," gives two, and an empty text gives one
        // empty piece rather than none. The delimiter may be longer than one character.
        ParseDelimited(out, c.value, c.delimiter);
        EXPECT_EQ(out, c.pieces) << "'" << c.value << "'";
    }
    std::vector<std::string> out;
    EXPECT_THROW(ParseDelimited(out, "abc", ""), Error);
}

TEST(StringHelpersTest, IdListReadsIntegersOrRefusesTheItem) {
    struct Case {
        std::string text;
        std::vector<int32_t> ids;
    } good[] = {
        {"", {}}, {"   ", {}}, {"7", {7}}, {" 10 , 11 ", {10, 11}}, {"-3,2147483647", {-3, 2147483647}},
    };
    // A blank list means no ids, and spaces around an item are ignored.
    for (const auto& c : good) EXPECT_EQ(parseIdList(c.text), c.ids) << "'" << c.text << "'";
    // An empty item between or after commas is an error, unlike a wholly blank list. The whole
    // item must be an integer of 32 bits, so 2147483648, one past the largest, is refused. The
    // message quotes the item with its spaces, as ' x' shows.
    for (auto [text, item] : {std::pair{"1,,2", "''"}, {"1, x", "' x'"}, {"1;2", "'1;2'"}, {"2147483648", "'2147483648'"},
                              {"1.5", "'1.5'"}, {"1,", "''"}, {"1) or (1=1", "'1) or (1=1'"}}) {
        try {
            parseIdList(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string(item) + " no es un valor entero válido");
        }
    }
}

TEST(StringHelpersTest, IfThenAndIffChooseACopyOfOneValue) {
    EXPECT_EQ(IfThen(true, std::string("uno"), "dos"), "uno");
    EXPECT_EQ(IfThen(false, " and id <> $3", ""), std::string(""));
    // An int and a double meet in a type that holds both, so 2.5 is not cut to 2.
    EXPECT_EQ(iff(false, 1, 2.5), 2.5);
    Value v = IfThen(true, Value(16), Value("x"));
    EXPECT_EQ(v.asInt(), 16);
    std::string kept = "valor";
    std::string copy = iff(true, kept, std::string());
    copy += "!";
    EXPECT_EQ(kept, "valor") << "the chosen value is a copy";
}

TEST(WireTest, DatasetRoundTripKeepsKindsAndExactDecimals) {
    Table t({{"id", FieldKind::Integer}, {"importe", FieldKind::BCD, 0, 18, 4}, {"nombre", FieldKind::String, 20},
             {"fecha", FieldKind::DateTime}, {"foto", FieldKind::Blob}, {"ok", FieldKind::Boolean}});
    // The amount has 18 digits, more than a double can keep, so passing through one on the way
    // would change it. The blob starts with a zero byte, which would end it early if it were
    // handled as a C string.
    t.appendRow({Value(1), Value("12345678901234.5678"), Value("Ñandú \"x\"\n"), Value(DateTime{2026, 3, 1, 8, 0, 0, 0}),
                 Value(Bytes{std::string("\0\1", 2)}), Value(true)});
    // Six default Values make a row of nulls, which must come back as nulls and not as zeros or
    // empty texts.
    t.appendRow(std::vector<Value>(6));
    std::string s = tableToStream(t);
    // The name holds a line break, which has to travel escaped so that the stream stays on one
    // line.
    EXPECT_EQ(s.find('\n'), std::string::npos);
    auto back = tableFromStream(s);
    ASSERT_EQ(back->rowCount(), 2u);
    EXPECT_EQ(back->column(1).scale, 4);
    EXPECT_EQ(back->cell(0, "importe").asString(), "12345678901234.5678");
    EXPECT_EQ(back->cell(0, "nombre").asString(), "Ñandú \"x\"\n");
    EXPECT_EQ(back->cell(0, "fecha").asDateTime().toString(), "2026-03-01T08:00:00");
    EXPECT_EQ(back->cell(0, "foto").get<Bytes>().data, std::string("\0\1", 2));
    for (size_t c = 0; c < 6; ++c) EXPECT_TRUE(back->cell(1, c).isNull());
    EXPECT_THROW(tableFromStream("{\"table\": 5}"), Error);
}

TEST(ValueTest, CurrencyIsExactAndDatesAreChecked) {
    // Doubles would miss here, as 0.1 + 0.2 is not exactly 0.3 in them.
    EXPECT_EQ(Currency::parse("0.1").units() + Currency::parse("0.2").units(), Currency::parse("0.3").units());
    EXPECT_EQ(Currency::parse("-12.34565").toString(), "-12.3457");
    EXPECT_EQ(Currency::fromDouble(1234567.89).toString(), "1234567.89");
    EXPECT_THROW(Currency::parse("1,5"), Error);
    EXPECT_THROW(DateTime::parse("2026-02-30"), Error);
    // A space is accepted between date and time but a T is written, and a fraction prints with six
    // digits.
    EXPECT_EQ(DateTime::parse("2026-12-21 10:11:12.5").toString(), "2026-12-21T10:11:12.500000");
}

TEST(ValueTest, CentsRoundHalvesAwayFromZero) {
    // Rounding happens once, from the full value: 12.3449 gives 12.34, where going first to 12.345
    // would end at 12.35. An amount that rounds to zero shows no minus sign.
    for (auto [texto, centavos] : std::vector<std::pair<const char*, const char*>>{
             {"12.345", "12.35"}, {"-12.345", "-12.35"}, {"12.3449", "12.34"}, {"-0.004", "0.00"},
             {"0", "0.00"}, {"7", "7.00"}, {"-0.005", "-0.01"}})
        EXPECT_EQ(Currency::parse(texto).toCents(), centavos) << texto;
}

TEST(WireTest, TextsAreEscapedAndIllFormedBytesReplaced) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"", R"("\"")"},
        {"a\\b\"c", R"("a\\b\"c")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"ñandú €uro 𝄞", R"("ñandú €uro 𝄞")"},
        {"a\xff", R"("a\ufffd")"},
        {"\xc3", R"("\ufffd")"},                     // cut before its second byte
        {"\xc3(x", R"("\ufffd(x")"},
        {"\xe2\x82", R"("\ufffd\ufffd")"},          // a three-byte sequence cut short
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // a surrogate
        {"\xc0\xaf ok", R"("\ufffd\ufffd ok")"},    // overlong
        {"ok\xf4\x90\x80\x80ñ\"", R"("ok\ufffd\ufffd\ufffd\ufffdñ\"")"},  // past U+10FFFF
    };
    for (const auto& c : cases) {
        JsonWriter w;
        w.string(c.in);
        EXPECT_EQ(w.take(), c.out) << excerpt(c.in);
    }
    // Texts are scanned eight bytes at a time: the same pieces at every place of a longer text, with plain
    // bytes on either side, are written the same.
    const std::string inner[] = {"abcdefghijklmnopq", "~ }{"};
    for (const auto& c : cases)
        for (const std::string& pad : inner)
            for (size_t before = 0; before <= 9; ++before) {
                // The 17-letter pad puts 0 to 9 bytes before the piece, which covers each position
                // in an eight-byte block and goes past it. The four-character pad wraps at its
                // length and shifts by 0 to 3.
                std::string a = pad.substr(0, before % pad.size()), b = pad.substr(0, (9 - before) % pad.size());
                JsonWriter w;
                w.string(a + c.in + b + pad);
                // The outer quotes are taken off the expected text so that it can sit inside the
                // longer one.
                std::string inside = c.out.substr(1, c.out.size() - 2);
                EXPECT_EQ(w.take(), "\"" + a + inside + b + pad + "\"") << excerpt(c.in) << " at " << before;
            }
}

TEST(ValueTest, DatesPrintAsPrintfDid) {
    // Fields set directly are not checked as parsed texts are, so odd ones must print too: the
    // sign counts in the width, making year -1 "-001", and year 12345 simply runs wider.
    const DateTime cases[] = {{2026, 12, 26, 18, 14, 26, 0}, {1, 1, 1, 0, 0, 0, 1}, {9999, 12, 31, 23, 59, 59, 999999},
                              {1899, 12, 30, 0, 0, 0, 0}, {12345, 1, 2, 3, 4, 5, 6}, {-1, -2, -3, 100, 0, 0, -7}};
    for (const auto& t : cases) {
        char d[16], dt[40];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", t.year, t.month, t.day);
        if (t.micro)
            std::snprintf(dt, sizeof dt, "%04d-%02d-%02dT%02d:%02d:%02d.%06d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, t.micro);
        else
            std::snprintf(dt, sizeof dt, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
        EXPECT_EQ(t.date().toString(), d);
        EXPECT_EQ(t.toString(), dt);
    }
}

}  // namespace
}  // namespace zf
