/*
 * Drives provider reads and writes end to end: a request goes as JSON text through a dispatcher to
 * providers over two tables made for the purpose, and the outcome is checked in the reply and by
 * direct SQL. The fixture builds the tables, one bank with two accounts, and a registry whose
 * providers differ mainly in their rules. Refusals come in two kinds: a delta refused as a whole
 * answers with error, while a row that fails is counted inside result. The session lasts for a
 * whole test, the dispatcher for one call.
 */
#include <algorithm>

#include "rpc/dispatcher.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

// A module that exists only here: two providers over one real table, one with the default rule and one by key.
class TdmPruebaProveedor final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
};

class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The quotes make PostgreSQL keep the capital in Alias, so SQL that names it unquoted
        // fails; the test on name case depends on that. No foreign key ties accounts to banks, so
        // a cascade seen in a test is the provider's doing.
        test::sql().exec(
            "create table prueba_bancos (banco_id int primary key, empresa_id int not null, clave varchar(10), "
            "descripcion varchar(60), saldo numeric(18,4), alta timestamp, activo boolean, \"Alias\" varchar(20))");
        test::sql().exec(
            "create table prueba_cuentas (banco_id int, cuenta_id int, numero varchar(20), primary key (banco_id, cuenta_id))");
        // Alias gets no value and stays null. The other values are repeated in row1(), and the two
        // must agree.
        test::sql().exec("insert into prueba_bancos values (1, 1, 'B1', 'Banco uno', 10.5, '2026-01-02 03:04:05', true)");
        test::sql().exec("insert into prueba_cuentas values (1, 1, '111'), (1, 2, '222')");
        auto reg = std::make_shared<rpc::Registry>();
        // Without keyOnly() an update or delete must match every original value sent, not just the
        // key.
        auto byAll = rpc::Provider::make("dspBancos", "select * from prueba_bancos where banco_id = :banco_id",
                                         "prueba_bancos");
        byAll->key({"banco_id"}).detail({"cuentas", "select * from prueba_cuentas where banco_id = :banco_id",
                                         "prueba_cuentas", {"banco_id", "cuenta_id"}, true, true});
        auto byKey = rpc::Provider::make("dspBancosLlave", "select * from prueba_bancos where banco_id = :banco_id",
                                         "prueba_bancos");
        byKey->key({"banco_id"}).keyOnly();
        // A column policy: saldo hidden, alta kept by the server, activo not selected, mayus computed.
        auto policy = rpc::Provider::make("dspPolitica", R"(
            select banco_id, empresa_id, clave, descripcion, saldo, alta, "Alias", upper(descripcion) as mayus
              from prueba_bancos where banco_id = :banco_id)", "prueba_bancos");
        policy->key({"banco_id"}).hide({"saldo"}).readOnly({"alta"});
        auto readOnly = rpc::Provider::make("dspSoloLectura", "select * from prueba_bancos where banco_id = :banco_id",
                                            "prueba_bancos");
        readOnly->key({"banco_id"}).readOnly();
        auto updates = rpc::Provider::make("dspSoloCambios", "select * from prueba_bancos where banco_id = :banco_id",
                                           "prueba_bancos");
        updates->key({"banco_id"}).keyOnly().allow({rpc::Operation::Update});
        auto guarded = rpc::Provider::make("dspProtegidos", "select * from prueba_bancos where banco_id = :banco_id",
                                           "prueba_bancos");
        guarded->key({"banco_id"}).keyOnly().superuserRows("clave = 'SU'", "Solo el superusuario toca este banco.");
        // Every account's number with a mark; the mark is read once per fetch.
        auto calculated = rpc::Provider::make("dspCalculadas", "select * from prueba_bancos where empresa_id = :empresa_id",
                                              "prueba_bancos");
        // Works in two stages: the outer function runs once for a fetch and prepares the mark, and
        // the function it returns runs for each account row. The mark is captured by value because
        // the local is gone by the time rows are filled. In a test's first fetch account 111 reads
        // 111#1.
        rpc::CalculatedColumn marcado{"marcado", 30, [this](db::Connection&) -> rpc::CalculatedColumn::Fill {
                                          std::string marca = "#" + std::to_string(++preparations_);
                                          return [marca](const DataSource& rows, size_t r) {
                                              return Value(rows.cell(r, "numero").asString() + marca);
                                          };
                                      }};
        calculated->key({"banco_id"}).detail({"cuentas", "select * from prueba_cuentas where banco_id = :banco_id",
                                              "prueba_cuentas", {"banco_id", "cuenta_id"}, true, false, {marcado}});
        // The module is registered as TdmBancos, the prefix the calls here use.
        // AS_GetProviderNames lists the providers in the order of this chain, so reordering it
        // breaks the test that compares them.
        reg->module<TdmPruebaProveedor>("TdmBancos")
            .provider(calculated)
            .provider(byAll)
            .provider(byKey)
            .provider(policy)
            .provider(readOnly)
            .provider(updates)
            .provider(guarded);
        registry_ = reg;
        // Shared by all calls of a test, so a flag set on it, such as superuser, holds for the
        // calls that follow.
        session_ = std::make_shared<rpc::Session>();
    }

    Json call(const std::string& method, Json params) {
        rpc::Dispatcher d(registry_, test::pool(), test::settings());
        std::string out;
        d.handle(Json{{"id", 1}, {"method", method}, {"params", params}}.dump(), session_,
                 [&](std::string_view s) { out.append(s); });
        return Json::parse(out);
    }
    // For deltas expected to be accepted as a whole: an error for the request fails the test here.
    // Row failures don't; they are in the returned pair, the count first and then a list with
    // index and error. A test that expects the whole delta refused uses call() instead.
    Json apply(const std::string& provider, Json rows, int maxErrors = 0) {
        Json r = call("TdmBancos.AS_ApplyUpdates", {provider, {{"rows", rows}}, maxErrors});
        EXPECT_FALSE(r.contains("error")) << r.dump();
        return r["result"];
    }
    std::string descripcion(int id) {
        return test::sql().value<std::string>("select descripcion from prueba_bancos where banco_id = $1", id);
    }
    int64_t count() { return test::sql().value<int64_t>("select count(*) from prueba_bancos"); }

    // Bank 1 as a client would have read it, less the null Alias. Under the default rule, a single
    // value here that differs from the stored row makes the change stale.
    Json row1() {
        return {{"banco_id", 1}, {"empresa_id", 1}, {"clave", "B1"}, {"descripcion", "Banco uno"},
                {"saldo", 10.5}, {"alta", "2026-01-02T03:04:05"}, {"activo", true}};
    }

    std::shared_ptr<const rpc::Registry> registry_;
    std::shared_ptr<rpc::Session> session_;
    int preparations_ = 0;
};

TEST_F(ProviderTest, GetRecordsReturnsTheRowWithItsDetailsAndNothingForAnUnknownKey) {
    Json r = call("TdmBancos.AS_GetRecords", {"dspBancos", {{"banco_id", 1}}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    auto t = test::table(r["result"][0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "Banco uno");
    auto cuentas = t->cell(0, "cuentas").get<DatasetPtr>();
    EXPECT_EQ(cuentas->rowCount(), 2u);
    Json none = call("TdmBancos.AS_GetRecords", {"dspBancos", {{"banco_id", 99}}});
    EXPECT_EQ(test::table(none["result"][0])->rowCount(), 0u);
    EXPECT_EQ(call("TdmBancos.AS_GetProviderNames", Json::array())["result"][0],
              Json::parse(R"(["dspCalculadas","dspBancos","dspBancosLlave","dspPolitica","dspSoloLectura","dspSoloCambios","dspProtegidos"])"));
    EXPECT_EQ(call("TdmBancos.AS_GetParams", {"dspBancos"})["result"][0], Json::parse(R"(["banco_id"])"));
}

TEST_F(ProviderTest, CalculatedDetailColumnsAreFilledOncePerFetchAndNeverWritten) {
    // A second bank makes the fetch carry two sets of accounts. Were the mark prepared for each
    // bank, they could not all end in #1.
    test::sql().exec("insert into prueba_bancos (banco_id, empresa_id) values (2, 1)");
    test::sql().exec("insert into prueba_cuentas values (2, 1, '333')");
    auto t = test::table(call("TdmBancos.AS_GetRecords", {"dspCalculadas", {{"empresa_id", 1}}})["result"][0]);
    ASSERT_EQ(t->rowCount(), 2u);
    std::vector<std::string> marcados;
    for (size_t m = 0; m < t->rowCount(); ++m) {
        const auto& cuentas = *t->cell(m, "cuentas").get<DatasetPtr>();
        for (size_t i = 0; i < cuentas.rowCount(); ++i) marcados.push_back(cuentas.cell(i, "marcado").asString());
    }
    // The statements have no order by, so the values are sorted before comparing.
    std::sort(marcados.begin(), marcados.end());
    EXPECT_EQ(marcados, (std::vector<std::string>{"111#1", "222#1", "333#1"}));
    EXPECT_EQ(preparations_, 1);

    Json master = row1();
    Json cuenta = {{"banco_id", 1}, {"cuenta_id", 1}, {"numero", "111"}, {"marcado", "111#1"}};
    // Wraps one account's change in an update of its bank that changes nothing, since details
    // travel inside their master's row. The account's old values include the calculated marcado,
    // as a client sends back what it fetched.
    auto change = [&](Json nuevo) {
        Json line = {{"op", "update"}, {"old", cuenta}, {"new", std::move(nuevo)}};
        Json rows = {{{"op", "update"}, {"old", master}, {"new", Json::object()},
                      {"details", {{"cuentas", Json::array({line})}}}}};
        return call("TdmBancos.AS_ApplyUpdates", {"dspCalculadas", {{"rows", rows}}, 0});
    };
    // Writing a calculated column refuses the whole delta, whereas the next call shows that having
    // one among the old values is accepted.
    EXPECT_EQ(change({{"marcado", "x"}}).value("error", ""),
              "El campo marcado del proveedor dspCalculadas es de solo lectura.");
    EXPECT_EQ(change({{"numero", "999"}}).value("result", Json()), Json::array({0, Json::array()}))
        << "an unchanged master applies its details' changes; the calculated old value matches nothing";
    EXPECT_EQ(test::sql().value<std::string>("select numero from prueba_cuentas where banco_id = 1 and cuenta_id = 1"),
              "999");
}

TEST_F(ProviderTest, InsertUpdateAndDeleteLand) {
    Json res = apply("dspBancos", {{{"op", "insert"}, {"new", {{"banco_id", 2}, {"empresa_id", 1}, {"clave", "B2"},
                                                               {"descripcion", "Dos"}, {"saldo", "1.2345"}}}}});
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(descripcion(2), "Dos");
    EXPECT_EQ(test::sql().value<std::string>("select saldo::text from prueba_bancos where banco_id = 2"), "1.2345");
    apply("dspBancos", {{{"op", "update"}, {"old", row1()}, {"new", {{"descripcion", "Banco 1"}}}}});
    EXPECT_EQ(descripcion(1), "Banco 1");
    // dspBancos matches every value sent, so the delete must carry the description the update just
    // wrote; row1() as it stands would be stale.
    Json old = row1();
    old["descripcion"] = "Banco 1";
    apply("dspBancos", {{{"op", "delete"}, {"old", old}}});
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from prueba_cuentas"), 0) << "the delete cascades";
}

TEST_F(ProviderTest, ChangedMasterKeyCarriesItsDetailsAlong) {
    // The delta names only the bank. Its two accounts must move from banco_id 1 to 7 all the same,
    // or they would be left without a master.
    apply("dspBancos", {{{"op", "update"}, {"old", row1()}, {"new", {{"banco_id", 7}}}}});
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from prueba_cuentas where banco_id = 7"), 2);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from prueba_cuentas where banco_id = 1"), 0);
}

TEST_F(ProviderTest, StaleUpdateFailsUnderTheDefaultRuleAndIsAppliedByKey) {
    test::sql().exec("update prueba_bancos set descripcion = 'Otro usuario' where banco_id = 1");
    // The stored description is now Otro usuario and the old one sent is Banco uno, so no row
    // matches and the update counts as one error.
    Json res = apply("dspBancos", {{{"op", "update"}, {"old", row1()}, {"new", {{"descripcion", "Mío"}}}}}, -1);
    EXPECT_EQ(res[0], 1);
    EXPECT_NE(res[1][0]["error"].get<std::string>().find("modificado"), std::string::npos);
    EXPECT_EQ(descripcion(1), "Otro usuario");

    res = apply("dspBancosLlave", {{{"op", "update"}, {"old", row1()}, {"new", {{"descripcion", "Mío"}}}}}, -1);
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(descripcion(1), "Mío");
}

TEST_F(ProviderTest, UnknownColumnIsRefusedAndWritesNothing) {
    // Column names can't be bound as parameters, so a name has to be one the provider knows before
    // it may go into SQL. This one carries a quote and a second statement; it comes back only
    // inside the message.
    Json r = call("TdmBancos.AS_ApplyUpdates",
                  {"dspBancos",
                   {{"rows", {{{"op", "insert"},
                               {"new", {{"banco_id", 3}, {"empresa_id", 1}, {"clave\" = 1; drop table x; --", "x"}}}}}}},
                   0});
    EXPECT_EQ(r["error"], "El proveedor dspBancos no tiene el campo clave\" = 1; drop table x; --.") << r.dump();
    EXPECT_EQ(count(), 1);
}

// The state of row 1 that a refused delta must leave as it was.
std::string banco1() {
    // concat_ws leaves nulls out, so the text begins with Banco uno|10.5000| and grows if Alias
    // gets a value.
    return test::sql().value<std::string>(
        "select concat_ws('|', descripcion, saldo, alta, activo, \"Alias\", count(*) over ()) from prueba_bancos "
        "where banco_id = 1");
}

TEST_F(ProviderTest, ThePolicyHidesColumnsAndRefusesWholeDeltasThatNameWhatItMayNotWrite) {
    auto t = test::table(call("TdmBancos.AS_GetRecords", {"dspPolitica", {{"banco_id", 1}}})["result"][0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->findColumn("saldo"), -1) << "a hidden column is never served";
    EXPECT_EQ(t->cell(0, "mayus").asString(), "BANCO UNO");
    // A row request is a second way to read, and the column has to be hidden there too.
    EXPECT_EQ(test::table(call("TdmBancos.AS_RowRequest", {"dspPolitica", {{"banco_id", 1}}})["result"][0])
                  ->findColumn("saldo"),
              -1);

    const std::string before = banco1();
    Json good = {{"op", "update"}, {"old", {{"banco_id", 1}}}, {"new", {{"descripcion", "Cambiada"}}}};
    struct Case { Json rows; std::string error; };
    // Two answers are told apart. A hidden or unselected column is reported as one the provider
    // doesn't have; a column that is served but can't be written is reported as read-only. The
    // message echoes the client's spelling, such as SALDO or MAYUS.
    const Case cases[] = {
        {{{{"op", "insert"}, {"new", {{"banco_id", 3}, {"empresa_id", 1}, {"saldo", 1}}}}},
         "El proveedor dspPolitica no tiene el campo saldo."},
        {{{{"op", "update"}, {"old", {{"banco_id", 1}, {"SALDO", 10.5}}}, {"new", {{"descripcion", "x"}}}}},
         "El proveedor dspPolitica no tiene el campo SALDO."},  // not even to match the row by it
        {{{{"op", "update"}, {"old", {{"banco_id", 1}}}, {"new", {{"activo", false}}}}},
         "El proveedor dspPolitica no tiene el campo activo."},  // a column the statement does not select
        {{{{"op", "update"}, {"old", {{"banco_id", 1}}}, {"new", {{"alta", "2026-02-02T00:00:00"}}}}},
         "El campo alta del proveedor dspPolitica es de solo lectura."},
        {{{{"op", "update"}, {"old", {{"banco_id", 1}}}, {"new", {{"MAYUS", "X"}}}}},
         "El campo MAYUS del proveedor dspPolitica es de solo lectura."},  // computed by the statement
        {{good, {{"op", "insert"}, {"new", {{"banco_id", 4}, {"empresa_id", 1}, {"saldo", 2}}}}},
         "El proveedor dspPolitica no tiene el campo saldo."},  // the good row is not written either
    };
    for (const auto& c : cases) {
        // Even -1, which otherwise keeps the good rows, must write nothing, because the refusal
        // concerns the delta and not a single row.
        for (int maxErrors : {0, -1}) {
            Json r = call("TdmBancos.AS_ApplyUpdates", {"dspPolitica", {{"rows", c.rows}}, maxErrors});
            EXPECT_EQ(r["error"], c.error) << c.rows.dump();
            EXPECT_EQ(banco1(), before) << c.rows.dump();
        }
    }
}

TEST_F(ProviderTest, ComputedColumnsAmongTheOriginalValuesAreLeftOutOfTheMatch) {
    // mayus exists only in the select, so a condition on it would fail against the table and has
    // to be dropped. The read-only alta is accepted among the old values, and the null Alias must
    // be matched as null, since "= null" is true for no row in SQL.
    Json old = {{"banco_id", 1},          {"empresa_id", 1},     {"clave", "B1"},     {"descripcion", "Banco uno"},
                {"alta", "2026-01-02T03:04:05"}, {"Alias", nullptr}, {"mayus", "BANCO UNO"}};
    Json res = apply("dspPolitica", {{{"op", "update"}, {"old", old}, {"new", {{"descripcion", "Nuevo"}}}}});
    EXPECT_EQ(res[0], 0) << res.dump();
    EXPECT_EQ(descripcion(1), "Nuevo");
}

TEST_F(ProviderTest, ColumnNamesAreMatchedWithoutRegardToCaseAndWrittenAsTheTableSpellsThem) {
    // alias has to be written as the quoted "Alias"; taken as the client spells it, the statement
    // would name a column the table lacks.
    Json res = apply("dspBancosLlave", {{{"op", "update"},
                                         {"old", {{"BANCO_ID", 1}}},
                                         {"new", {{"DESCRIPCION", "Mayúsculas"}, {"alias", "a1"}}}}});
    EXPECT_EQ(res[0], 0) << res.dump();
    EXPECT_EQ(descripcion(1), "Mayúsculas");
    EXPECT_EQ(test::sql().value<std::string>("select \"Alias\" from prueba_bancos where banco_id = 1"), "a1");

    res = apply("dspBancos", {{{"op", "insert"}, {"new", {{"Banco_Id", 4}, {"EMPRESA_ID", 1}, {"ALIAS", "a4"}}}}});
    EXPECT_EQ(res[0], 0) << res.dump();
    EXPECT_EQ(test::sql().value<std::string>("select \"Alias\" from prueba_bancos where banco_id = 4"), "a4");
    // Only the values sent are compared: clave and other columns of bank 4 are null, and leaving
    // them out doesn't stop the delete.
    res = apply("dspBancos", {{{"op", "delete"}, {"old", {{"BANCO_ID", 4}, {"Empresa_Id", 1}, {"alias", "a4"}}}}});
    EXPECT_EQ(res[0], 0) << res.dump();
    EXPECT_EQ(count(), 1);
}

TEST_F(ProviderTest, OperationsAProviderDoesNotAllowAreRefused) {
    Json ins = {{"op", "insert"}, {"new", {{"banco_id", 5}, {"empresa_id", 1}}}};
    Json upd = {{"op", "update"}, {"old", {{"banco_id", 1}}}, {"new", {{"descripcion", "Permitido"}}}};
    Json del = {{"op", "delete"}, {"old", {{"banco_id", 1}}}};
    struct Case { const char* provider; Json row; const char* error; };
    const Case cases[] = {
        {"dspSoloLectura", ins, "El proveedor dspSoloLectura no admite altas."},
        {"dspSoloLectura", upd, "El proveedor dspSoloLectura no admite cambios."},
        {"dspSoloLectura", del, "El proveedor dspSoloLectura no admite bajas."},
        {"dspSoloCambios", ins, "El proveedor dspSoloCambios no admite altas."},
        {"dspSoloCambios", del, "El proveedor dspSoloCambios no admite bajas."},
    };
    for (const auto& c : cases) {
        // The operation is refused for the request as a whole, so error is set even with -1.
        Json r = call("TdmBancos.AS_ApplyUpdates", {c.provider, {{"rows", {c.row}}}, -1});
        EXPECT_EQ(r["error"], c.error) << c.provider << " " << c.row.dump();
    }
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(descripcion(1), "Banco uno");
    // The same update that dspSoloLectura refused goes through here, which shows the row itself
    // was valid.
    EXPECT_EQ(apply("dspSoloCambios", {upd})[0], 0);
    EXPECT_EQ(descripcion(1), "Permitido");
}

TEST_F(ProviderTest, RowsOnlyTheSuperuserMayTouchAreRefusedToEveryoneElse) {
    test::sql().exec("insert into prueba_bancos (banco_id, empresa_id, clave, descripcion) values (2, 1, 'SU', 'Suyo')");
    // The old values hold just the key, so the guard has to look at the stored clave for bank 2
    // and at the new one for the rows that would become SU. The delete stays last because the loop
    // at the end applies these rows in turn, and the update needs bank 2.
    const Json cases[] = {
        {{"op", "update"}, {"old", {{"banco_id", 2}}}, {"new", {{"descripcion", "Mío"}}}},
        {{"op", "update"}, {"old", {{"banco_id", 1}}}, {"new", {{"clave", "SU"}}}},  // turned into one
        {{"op", "insert"}, {"new", {{"banco_id", 3}, {"empresa_id", 1}, {"clave", "SU"}}}},
        {{"op", "delete"}, {"old", {{"banco_id", 2}}}},
    };
    auto state = [] {
        return test::sql().value<std::string>(
            "select string_agg(banco_id || clave || descripcion, ',' order by banco_id) from prueba_bancos");
    };
    const std::string before = state();
    for (const auto& row : cases) {
        // Unlike a column policy, the guard fails a row: the reply has a result that counts one
        // error, not an error for the request.
        Json res = apply("dspProtegidos", {row}, 0);
        ASSERT_EQ(res[0], 1) << row.dump();
        EXPECT_EQ(res[1][0]["error"], "Solo el superusuario toca este banco.") << row.dump();
        EXPECT_EQ(state(), before) << row.dump();
    }
    // Matched by every value sent, without the key: still the guarded row.
    Json res = apply("dspBancos", {{{"op", "delete"}, {"old", {{"clave", "SU"}}}}}, 0);
    EXPECT_EQ(res[0], 0) << "another provider of the table has no such rule";
    // The delete above really removed bank 2, and the update and delete below need it again.
    test::sql().exec("insert into prueba_bancos (banco_id, empresa_id, clave, descripcion) values (2, 1, 'SU', 'Suyo')");

    session_->superuser = true;
    for (const auto& row : cases) EXPECT_EQ(apply("dspProtegidos", {row}, 0)[0], 0) << row.dump();
}

TEST_F(ProviderTest, MaxErrorsDecidesWhatStays) {
    auto ins = [](int id) {
        return Json{{"op", "insert"}, {"new", {{"banco_id", id}, {"empresa_id", 1}, {"clave", "K"}}}};
    };
    // The middle row repeats an existing key.
    Json rows = {ins(5), ins(1), ins(6)};
    // Bank 5 goes in before the repeated key 1 fails, so a single bank left means that insert was
    // undone too. The index counts from zero within the delta.
    Json res = apply("dspBancos", rows, 0);
    EXPECT_EQ(res[0], 1);
    EXPECT_EQ(res[1][0]["index"], 1);
    EXPECT_EQ(count(), 1) << "max errors 0: everything rolled back";

    // The rolled-back rows can be sent again as they are. Banks 5 and 6 now stay beside bank 1, so
    // the failure between them must be confined to its own row, although PostgreSQL aborts a
    // transaction on an error unless it goes back to a savepoint.
    res = apply("dspBancos", rows, -1);
    EXPECT_EQ(res[0], 1);
    EXPECT_EQ(count(), 3) << "max errors -1: the good rows stay";
}

TEST_F(ProviderTest, CommandTextFromTheClientIsRefused) {
    // A client may name a provider but not supply SQL for it; the unchanged count shows the text
    // wasn't run.
    Json r = call("TdmBancos.AS_Execute", {"dspBancos", "delete from prueba_bancos", Json::object()});
    ASSERT_TRUE(r.contains("error"));
    EXPECT_EQ(count(), 1);
    r = call("TdmBancos.AS_GetRecords", {"dspNoExiste", Json::object()});
    EXPECT_NE(r["error"].get<std::string>().find("Proveedor desconocido"), std::string::npos);
}

}  // namespace
}  // namespace zf
