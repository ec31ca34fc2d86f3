// A query result written straight from libpq's text must match, byte for byte, the wire form built
// from each cell's Value.
#include "testing.h"

namespace zf {
namespace {

using test::sql;

// The same rows seen only through cell(), so writeDataset takes the general path.
class ThroughCells final : public DataSource {
public:
    explicit ThroughCells(const DataSource& inner) : inner_(inner) {}
    size_t columnCount() const override { return inner_.columnCount(); }
    const Column& column(size_t i) const override { return inner_.column(i); }
    size_t rowCount() const override { return inner_.rowCount(); }
    Value cell(size_t row, size_t col) const override { return inner_.cell(row, col); }
    // What cannot be written at all is refused alike on both paths, before either writes.
    void checkWritable() const override { inner_.checkWritable(); }
private:
    const DataSource& inner_;
};

// The wire text, or the error raised while writing it.
std::string wire(const DataSource& ds) {
    try {
        return tableToStream(ds);
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

struct Kind {
    const char* type;
    std::vector<const char*> values;  // SQL literals of text, cast to the type
};

const Kind kKinds[] = {
    {"text", {"''", "'plain'", "E'quote \" and back\\\\slash'", "E'tab\\t new\\nline cr\\r'",
              "E'\\x01\\x1f\\x7f'", "'ñandú €uro 𝄞'", "repeat('x', 70000)"}},
    {"varchar(20)", {"''", "'María'", "E'\"\\\\\"'"}},
    {"char(3)", {"'a'", "'abc'"}},
    {"name", {"'pg_class'"}},
    {"smallint", {"'0'", "'-32768'", "'32767'"}},
    {"integer", {"'0'", "'-2147483648'", "'2147483647'", "'42'"}},
    {"bigint", {"'-9223372036854775808'", "'9223372036854775807'", "'-1'"}},
    {"oid", {"'0'", "'4294967295'", "'2147483648'"}},
    {"numeric", {"'0'", "'-0.5'", "'12345678901234567890.123456789012345678'", "'1e-20'", "'NaN'", "'100'"}},
    {"numeric(18,4)", {"'0'", "'-99999999999999.9999'", "'1.5'"}},
    {"numeric(10,2)", {"'3.10'", "'-0.01'"}},
    {"real", {"'1.5'", "'-0'", "'3.4028235e38'", "'NaN'", "'Infinity'"}},
    {"double precision", {"'0.1'", "'1e308'", "'-2.2250738585072014e-308'", "'123456789012'"}},
    {"boolean", {"'true'", "'false'"}},
    {"date", {"'2026-12-26'", "'0001-01-01'", "'9999-12-31'", "'2024-02-29'", "'infinity'", "'0044-03-15 BC'"}},
    {"timestamp", {"'2026-12-26 18:14:26'", "'2026-12-26 18:14:26.5'", "'2026-12-26 00:00:00.000001'",
                   "'1999-12-31 23:59:59.999999'", "'-infinity'", "'0010-01-01 12:00 BC'"}},
    {"timestamptz", {"'2026-12-26 18:14:26+00'", "'2026-12-26 18:14:26.123456-06'", "'infinity'"}},
    {"time", {"'10:11:12'", "'23:59:59.5'"}},
    {"uuid", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"}},
    {"bytea", {"''", "'\\x00ff41'", "convert_to('ñ', 'UTF8')::text"}},
    {"json", {"'{\"a\": [1, \"b\"]}'"}},
};

class ResultWireTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ResultWireTest, WritesWhatTheCellsWrite) {
    const Kind& k = GetParam();
    std::string rows = "(null::text)";
    for (const char* v : k.values) rows += std::string(", (") + v + ")";
    sql().exec("set timezone = 'America/Mexico_City'");
    db::Result r = sql().query("select v::" + std::string(k.type) + " as v from (values " + rows + ") as t(v)");
    ASSERT_EQ(r.rowCount(), k.values.size() + 1);
    EXPECT_EQ(wire(r), wire(ThroughCells(r))) << k.type;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ResultWireTest, ::testing::ValuesIn(kKinds), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.type; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
});

TEST(ResultWireTest, ColumnsOfEveryKindSideBySide) {
    db::Result r = sql().query(
        "select i, i::text || E'\\t\"' as t, i * 1.25 as n, i % 2 = 0 as b, date '2026-01-01' + i as d,"
        " timestamp '2026-01-01 08:00' + i * interval '1.5 second' as ts, null::int as nada,"
        " decode(lpad(to_hex(i), 2, '0'), 'hex') as raw from generate_series(-3, 300) as i");
    std::string fast = wire(r);
    EXPECT_EQ(fast, wire(ThroughCells(r)));
    EXPECT_EQ(fast.rfind("error:", 0), std::string::npos) << fast.substr(0, 200);
}

// A result of many rows is written from an index of its cells: a date out of range is refused there too.
TEST(ResultWireTest, ManyRowsWithADateOutOfRangeAreRefusedAlike) {
    db::Result r = sql().query(
        "select i, case when i = 150 then 'infinity'::date else date '2026-01-01' + i end as d"
        " from generate_series(1, 200) as i");
    std::string fast = wire(r);
    EXPECT_EQ(fast, wire(ThroughCells(r)));
    EXPECT_EQ(fast.rfind("error:", 0), 0u) << fast.substr(0, 200);
}

}  // namespace
}  // namespace zf
