/*
 * Checks that service methods declared as rows of name, parameters, SQL, answer shape and error
 * prefix behave like methods coded by hand. Each test publishes a small TdmTurnos module in a
 * registry of its own, sends JSON requests through a dispatcher and compares the parsed replies.
 * The rows read and write the table t_form, which the fixture has to create before a call that
 * uses it. Wrong parameters are judged by comparison with a coded twin, the rest by fixed expected
 * values.
 */
#include "catalogs/catalogform.h"
#include "rpc/dispatcher.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

using catalogs::Arg;
namespace answer = catalogs::answer;

// A coded method with one parameter of every kind, to compare with the same method declared as a row.
class TdmCodificado final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    // Returns 1 because the declared twin counts a subquery of one row, which also gives 1; that
    // lets the replies to valid parameters be compared whole.
    int todos(int32_t, int64_t, bool, const std::string&, double, Currency, DateTime, Value, const std::string&) {
        return 1;
    }
};

const std::vector<catalogs::Parameter> kEveryKind = {
    {"a", Arg::Integer}, {"b", Arg::LargeInt}, {"c", Arg::Boolean}, {"d", Arg::String},  {"e", Arg::Double},
    {"f", Arg::Currency}, {"g", Arg::DateTime}, {"h", Arg::Variant}, {"i", Arg::IdList}};

// Each call gets its own dispatcher and session, so nothing but the registry and the database
// carries over from one call to the next. The reply may arrive in several pieces and is parsed
// only once it has been gathered.
Json call(const std::shared_ptr<rpc::Registry>& reg, const std::string& method, Json params = Json::array()) {
    rpc::Dispatcher d(reg, test::pool(), test::settings());
    std::string out;
    Json req = {{"id", 1}, {"method", method}, {"params", std::move(params)}};
    d.handle(req.dump(), std::make_shared<rpc::Session>(), [&](std::string_view s) { out.append(s); });
    return Json::parse(out);
}

// A module declared only here, over a table of its own.
std::shared_ptr<rpc::Registry> declared(catalogs::Creation creation = catalogs::Creation::CloseSession) {
    auto r = std::make_shared<rpc::Registry>();
    catalogs::publish(*r, {"TdmTurnos", creation, {}, {
        {"todos", kEveryKind, "select count(*) from (select $1, $2, $3, $4::text, $5, $6, $7, $8::text, $9) x",
         answer::integer(0), ""},
        {"lista", {{"n", Arg::Integer}}, "select * from t_form where n >= $1 order by n", answer::rows, "Error en lista "},
        {"existe", {{"n", Arg::Integer}}, "select 1 from t_form where n = $1", answer::found, "Error en existe "},
        {"usado", {{"n", Arg::Integer}}, "select count(*) from t_form where n = $1", answer::countAboveZero, ""},
        {"maximo", {{"n", Arg::Integer}}, "select max(n) from t_form where n < $1", answer::integer(0), "Error en maximo. "},
        {"texto", {{"n", Arg::Integer}}, "select t from t_form where n = $1", answer::text("ninguno"), ""},
        {"borra", {{"n", Arg::Integer}}, "delete from t_form where n = $1", answer::nothing, ""},
        {"varios", {{"ns", Arg::IdList}}, "select n from t_form where n = any($1) order by n", answer::rows, "Error en varios "},
        catalogs::activos("listaActivos", {}, "select n from t_form where btrim($1) = '' or e = $1 order by n", "Error en L "),
        catalogs::todos("listaTodos", {}, "select n from t_form where btrim($1) = '' or e = $1 order by n", "Error en L "),
    }});
    return r;
}

class CatalogFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::sql().exec("create table t_form (n integer, t text, e varchar(2))");
        // Row 2 has both a null text and the status BA, so it serves the default-text case and the
        // status lists.
        test::sql().exec("insert into t_form values (1, 'uno', 'AC'), (2, null, 'BA'), (3, 'tres', 'AC')");
    }
    std::shared_ptr<rpc::Registry> reg = declared();
};

TEST_F(CatalogFormTest, WrongParametersGetTheRepliesOfACodedMethod) {
    auto coded = std::make_shared<rpc::Registry>();
    // Registered under the same module name and with the same close-session flag as the declared
    // module, since whole replies are compared and either could show in them.
    coded->module<TdmCodificado>("TdmTurnos").closeSessionOnCreate().method("todos", &TdmCodificado::todos,
                                                                   {"a", "b", "c", "d", "e", "f", "g", "h", "i"});
    Json good = {1, 2, true, "a", 1.5, "2.5", "2024-01-02T03:04:05", nullptr, "1,2"};
    // Copies the valid list and replaces one position, so each case built this way has a single
    // wrong value.
    auto with = [&](size_t i, Json v) {
        Json p = good;
        p[i] = std::move(v);
        return p;
    };
    Json fewer = good;
    fewer.erase(fewer.size() - 1);
    Json more = good;
    more.push_back(1);
    // Wrong counts come first (8, 10 and 0 values for nine parameters), then values of the wrong
    // kind. 4294967296 is 2 to the 32nd, a whole number that does not fit the 32-bit parameter.
    const Json cases[] = {
        fewer, more, Json::array(),
        with(0, "7"), with(0, 1.5), with(0, 4294967296LL), with(1, "x"), with(2, 1), with(3, 5), with(4, "uno"),
        with(5, Json::array()), with(6, 20240102), with(6, "ayer"), with(7, Json::object()), with(8, 12),
    };
    for (const Json& params : cases) {
        Json a = call(coded, "TdmTurnos.todos", params), b = call(reg, "TdmTurnos.todos", params);
        // Without this check, two equal successful replies would pass as equal errors.
        ASSERT_TRUE(a.contains("error")) << params.dump();
        EXPECT_EQ(b, a) << params.dump();
    }
    // The differing letter case shows that module and method names are matched without regard to
    // case.
    EXPECT_EQ(call(reg, "tdmturnos.TODOS", good), call(coded, "TdmTurnos.todos", good));
}

TEST_F(CatalogFormTest, EachAnswerShape) {
    auto t = test::table(call(reg, "TdmTurnos.lista", {2})["result"][0]);
    EXPECT_EQ(test::column(call(reg, "TdmTurnos.lista", {2})["result"][0], "n"), "2,3");
    EXPECT_EQ(t->columnCount(), 3u);
    // "maximo" with 3 takes the largest n below 3, which is 2; with 1 no row is left, max gives
    // null and the default 0 answers. "texto" gives its default both for the null text of row 2
    // and for the missing row 9.
    struct Case {
        const char* method;
        Json param;
        Json result;
    } cases[] = {
        {"existe", 3, {true}},       {"existe", 9, {false}},        {"usado", 1, {true}},   {"usado", 9, {false}},
        {"maximo", 3, {2}},          {"maximo", 1, {0}},            {"texto", 1, {"uno"}},  {"texto", 2, {"ninguno"}},
        {"texto", 9, {"ninguno"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(reg, std::string("TdmTurnos.") + c.method, {c.param})["result"], c.result) << c.method << " " << c.param;
    EXPECT_EQ(call(reg, "TdmTurnos.borra", {1})["result"], Json::array());
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from t_form"), 2);
}

TEST_F(CatalogFormTest, PrefixOrTheCauseUnchanged) {
    std::string cause;
    // Runs the same failing statement directly to learn the database's own message instead of
    // fixing its wording here. The drop must succeed first; the select is the one that throws.
    try {
        test::sql().exec("drop table t_form");
        test::sql().exec("select count(*) from t_form where n = 1");
    } catch (const std::exception& e) {
        cause = e.what();
    }
    ASSERT_FALSE(cause.empty());
    EXPECT_EQ(call(reg, "TdmTurnos.existe", {1})["error"], "Error en existe " + cause);
    EXPECT_EQ(call(reg, "TdmTurnos.usado", {1})["error"], cause);
}

TEST_F(CatalogFormTest, IdListIsBoundAsOneArrayOrRefusedWithThePrefix) {
    // Blanks around a number are accepted, and the order 1,3 comes from the SQL, not from the
    // list. An empty text is an empty list that matches no row, whereas an empty piece between
    // commas, as in "1,,3", is an error.
    EXPECT_EQ(test::column(call(reg, "TdmTurnos.varios", {" 3 ,1"})["result"][0], "n"), "1,3");
    EXPECT_EQ(test::table(call(reg, "TdmTurnos.varios", {""})["result"][0])->rowCount(), 0u);
    EXPECT_EQ(call(reg, "TdmTurnos.varios", {"1) or (1=1"})["error"],
              "Error en varios '1) or (1=1' no es un valor entero válido");
    EXPECT_EQ(call(reg, "TdmTurnos.varios", {"1,,3"})["error"], "Error en varios '' no es un valor entero válido");
}

TEST_F(CatalogFormTest, ListByStatusUnderItsTwoNames) {
    // Both rows share one statement, which filters on $1 unless it is blank. 1,3 are the AC rows
    // and 1,2,3 is the unfiltered table, so the two declarations differ in the status they bind.
    EXPECT_EQ(test::column(call(reg, "TdmTurnos.listaActivos")["result"][0], "n"), "1,3");
    EXPECT_EQ(test::column(call(reg, "TdmTurnos.listaTodos")["result"][0], "n"), "1,2,3");
}

TEST_F(CatalogFormTest, CreationSetsTheFlagHasAnEmptyHandlerOrNone) {
    using catalogs::Creation;
    struct Case {
        Creation creation;
        bool closeSession;
        bool handler;
    } cases[] = {{Creation::CloseSession, true, true}, {Creation::EmptyHandler, false, true}, {Creation::None, false, false}};
    for (const auto& c : cases) {
        auto r = declared(c.creation);
        EXPECT_EQ(call(r, "TdmTurnos.existe", {1})["closeSession"], c.closeSession);
        Json h = call(r, "TdmTurnos.DSServerModuleCreate", {nullptr});
        EXPECT_EQ(h.contains("result"), c.handler) << h.dump();
    }
}

TEST_F(CatalogFormTest, ProvidersAreServedBesideTheRows) {
    auto dsp = rpc::Provider::make("dspForm", "select * from t_form where n = :n", "t_form");
    dsp->key({"n"});
    auto r = std::make_shared<rpc::Registry>();
    // An empty list of rows is valid: the module then serves only its provider, whose :n is filled
    // from the request's named parameters.
    catalogs::publish(*r, {"TdmTurnos", catalogs::Creation::None, {dsp}, {}});
    EXPECT_EQ(call(r, "TdmTurnos.AS_GetProviderNames")["result"], Json::parse(R"([["dspForm"]])"));
    EXPECT_EQ(test::column(call(r, "TdmTurnos.AS_GetRecords", {"dspForm", {{"n", 3}}})["result"][0], "t"), "tres");
}

}  // namespace
}  // namespace zf
