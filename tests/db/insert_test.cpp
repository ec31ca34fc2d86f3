/*
 * Checks db::Insert twice over: by the SQL text and parameters it builds, and by what PostgreSQL
 * stores when that SQL runs. A statement is built by chained calls, then sent through exec, which
 * gives the number of rows written, or run, which gives the returned rows. The fixture tests share
 * the table t_ins on the connection from sql() and count on finding it empty.
 */
#include "db/insert.h"

#include "testing.h"

namespace zf {
namespace {

using test::sql;

// The table outlives a test, so the truncate gives each one an empty start. Because of "if not
// exists", a change to the column list has no effect where an older t_ins is still present.
class InsertTest : public ::testing::Test {
protected:
    void SetUp() override {
        sql().exec("create table if not exists t_ins (id int primary key, texto text, importe numeric(15,2), "
                   "fecha date, hecho timestamp default now(), activo boolean)");
        sql().exec("truncate t_ins");
    }
};

TEST_F(InsertTest, PairsBecomeOneStatementWithValuesNumberedInOrder) {
    db::Insert ins("t_ins");
    // Numbering runs on across columns: id takes $1, the two placeholders of round take $2 and $3,
    // and texto takes $4. The amount travels as text, so the server computes 10.005 * 2 = 20.01 in
    // exact numeric.
    ins.value("id", 1).expr("importe", "round({}::numeric * {}, 2)", std::string("10.005"), 2).value("texto", "a");
    EXPECT_EQ(ins.text(), "insert into t_ins (id, importe, texto) values ($1, round($2::numeric * $3, 2), $4)");
    ASSERT_EQ(ins.params().size(), 4u);
    EXPECT_EQ(ins.exec(sql()), 1);
    EXPECT_EQ(sql().value<std::string>("select importe::text from t_ins where id = 1"), "20.01");
}

TEST_F(InsertTest, ValuesKeepTheirKindAndOutsideTextStaysAValue) {
    const std::string evil = "x'); drop table t_ins; --";
    db::Connection& c = sql();
    db::Insert("t_ins")
        .value("id", 2)
        .value("texto", evil)
        .value("importe", Currency::parse("12.34"))
        .value("fecha", Date{2021, 2, 28})
        .value("activo", nullptr)
        .exec(c);
    // No filter is needed, since the row just written is the only one. Casting to text compares
    // the stored digits and date exactly.
    auto r = c.query("select texto, importe::text, fecha::text, activo is null, hecho is not null from t_ins");
    ASSERT_EQ(r.rowCount(), 1);
    EXPECT_EQ(r.get<std::string>(0, 0), evil);
    EXPECT_EQ(r.get<std::string>(0, 1), "12.34");
    EXPECT_EQ(r.get<std::string>(0, 2), "2021-02-28");
    EXPECT_TRUE(r.get<bool>(0, 3));
    EXPECT_TRUE(r.get<bool>(0, 4)) << "a column left out takes its default";
}

TEST_F(InsertTest, SelectFormCastsWhereTheServerCannotInferAndReturns) {
    sql().exec("insert into t_ins (id, texto, importe) values (1, 'origen', 5)");
    db::Insert ins("t_ins");
    // A third argument to value adds a cast, giving $3::numeric, and the placeholder in from
    // continues the count as $4.
    ins.value("id", 3)
        .expr("texto", "o.texto || {}::text", std::string("-copia"))
        .value("importe", std::string("7.5"), "numeric")
        .expr("activo", "true")
        .from("t_ins o where o.id = {}", 1)
        .returning("id, texto");
    EXPECT_EQ(ins.text(), "insert into t_ins (id, texto, importe, activo) select $1, o.texto || $2::text, "
                          "$3::numeric, true from t_ins o where o.id = $4 returning id, texto");
    auto r = ins.run(sql());
    ASSERT_EQ(r.rowCount(), 1);
    EXPECT_EQ(r.get<std::string>(0, 1), "origen-copia");
    EXPECT_EQ(sql().value<std::string>("select importe::text from t_ins where id = 3"), "7.50");
}

TEST_F(InsertTest, AConditionWithoutRowsWritesTheRowOnlyWhereItHolds) {
    auto escribe = [](int id) {
        db::Insert ins("t_ins");
        // The id is bound twice, as $1 and $3. A select without a from yields one row or none, so
        // the condition alone decides whether exec returns 1 or 0.
        ins.value("id", id, "integer").value("texto", "c", "text").where("not exists (select 1 from t_ins where id = {})", id);
        EXPECT_EQ(ins.text(), "insert into t_ins (id, texto) select $1::integer, $2::text "
                              "where not exists (select 1 from t_ins where id = $3)");
        return ins.exec(sql());
    };
    EXPECT_EQ(escribe(5), 1);
    EXPECT_EQ(escribe(5), 0) << "the second finds the first";
}

TEST_F(InsertTest, ConflictClauseGoesBeforeReturning) {
    sql().exec("insert into t_ins (id, texto) values (4, 'antes')");
    db::Insert ins("t_ins");
    ins.value("id", 4).value("texto", "después").then("on conflict (id) do update set texto = excluded.texto");
    ins.returning("texto");
    EXPECT_EQ(ins.run(sql()).get<std::string>(0, 0), "después");
}

TEST(InsertText, MistakesOfTheCodeAreCaughtBeforeTheServer) {
    // No connection is passed here, so the exception must come from building the chain: first a
    // repeated column, then too few values for the placeholders, then too many.
    EXPECT_THROW(db::Insert("t").value("a", 1).value("a", 2), std::logic_error);
    EXPECT_THROW(db::Insert("t").expr("a", "{} + {}", 1), std::logic_error);
    EXPECT_THROW(db::Insert("t").expr("a", "{}", 1, 2), std::logic_error);
}

}  // namespace
}  // namespace zf
