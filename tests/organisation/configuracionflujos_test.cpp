/*
 * Exercises the service that keeps each company's flow configuration, by calling it as a client
 * would and then reading the database directly. The fixture logs in, seeds modules and flows, and
 * offers helpers that send a call, reset flows or plant a marker row. A typical test plants a
 * marker with addRow, resets through inicializar and counts what is left in
 * configuracion_procesos. Other tests make the database fail, to check the error text and the
 * rollback, or read the lists and the provider.
 */
#include "datasets.h"
#include "fixtures.h"
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

class ConfiguracionFlujosTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2, 7});
        test::sql().exec(R"(
            insert into aplicaciones.apl_modulos (modulo_id, descripcion, aplicacion_id)
            values ('JXINV', 'INVENTARIOS', 'JX'), ('OVINV', 'INVENTARIO ADMINISTRATIVO', 'OV'))");
        // Two rows here are negative cases: ISX is not a flow and should be missing from the
        // lists, and OVX hangs from a module of application OV, so it should appear just when OV
        // is asked for.
        test::sql().exec(R"(
            insert into modulos_procesos (modulo_id, descripcion, modulo_aplicacion_id, es_flujo)
            values ('INA', 'REQUISICIONES ALMACEN', 'JXINV', true), ('INC', 'REQUISICIONES COMPRAS', 'JXINV', true),
                   ('INO', 'ORDENES DE COMPRA', 'JXINV', true), ('ISX', 'SIN FLUJO', 'JXINV', false),
                   ('OVX', 'OTRA APLICACION', 'OVINV', true))");
    }
    Json reply(const std::string& method, Json params) {
        // The default of true makes a successful reply without closeSession fail the check, so the
        // field has to be present and false. Error replies skip the check and go back to the
        // caller as they are.
        Json r = calls.reply("TdmConfiguracionFlujos." + method, std::move(params));
        if (!r.contains("error")) {
            EXPECT_EQ(r.value("closeSession", true), false) << method;
        }
        return r;
    }
    Json one(const std::string& method, Json params) { return reply(method, std::move(params))["result"][0]; }
    // Sends the ids as a one-column dataset, one inner vector per row. An empty list still sends
    // the column, with no values.
    void inicializar(std::vector<std::vector<Json>> modulos, int empresa) {
        Json r = reply("InicializarFlujos", {test::datasetJson({"modulo_id"}, modulos), empresa});
        EXPECT_FALSE(r.contains("error")) << r.dump();
    }
    // The condition is pasted into the SQL text, so pass literals; "true" counts the whole table.
    static int64_t count(const std::string& where) {
        return test::sql().value<int64_t>("select count(*) from configuracion_procesos where " + where);
    }
    // Plants a row that the default sets do not contain. If it is still there after a reset, that
    // flow was left alone; if it is gone, the flow's old rows were deleted.
    static void addRow(int empresa, const char* modulo, const char* proceso) {
        test::sql().exec(R"(
            insert into configuracion_procesos (empresa_id, modulo_id, proceso_id, subproceso_id, estatus_actual, estatus_siguiente)
            values ($1, $2, $3, 'MIO', '', 'CAP'))", empresa, modulo, proceso);
    }
    test::Calls calls;
};

TEST_F(ConfiguracionFlujosTest, EachFlowResetGivesItsDefaultRows) {
    struct Case { const char* modulo; int64_t rows; };
    // The expected number of default rows per flow. SetUp adds no modulos_procesos row for INS,
    // INP, INE or ISA, yet their resets must give rows too.
    const Case cases[] = {{"INA", 16}, {"INC", 19}, {"INO", 11}, {"INS", 12}, {"INP", 9}, {"INE", 2}, {"ISA", 2}};
    for (const auto& c : cases) {
        addRow(1, c.modulo, "ZZZ");
        // The same flow is sent twice on purpose. INA must end with 16 rows, not 32, and the
        // marker planted just before must be gone.
        inicializar({{c.modulo}, {c.modulo}}, 1);
        EXPECT_EQ(count(std::string("empresa_id = 1 and modulo_id = '") + c.modulo + "'"), c.rows) << c.modulo;
    }
    EXPECT_EQ(count("proceso_id = 'ZZZ'"), 0);
    struct Row { const char* where; const char* expected; };
    // Expected text reads current status, next status, active, modifiable, order and protected.
    // "AU2>AU3 f t 4 f" is a step from AU2 to AU3 that is inactive, modifiable, fourth and
    // unprotected. The cast to char keeps one letter, so true becomes t.
    const Row rows[] = {
        {"modulo_id = 'INA' and proceso_id = 'AU3' and subproceso_id = 'AUT'", "AU2>AU3 f t 4 f"},
        {"modulo_id = 'INO' and proceso_id = 'AU3' and subproceso_id = 'AUT'", "AU2>AU3 t t 4 f"},
        {"modulo_id = 'INP' and proceso_id = 'AU2' and subproceso_id = 'REC'", "AU1>REC t f 3 f"},
        {"modulo_id = 'INC' and proceso_id = 'OCO' and subproceso_id = 'OCC'", "ORD>CAP t f 5 t"},
        {"modulo_id = 'ISA' and proceso_id = 'CAP' and subproceso_id = 'CAP'", ">CAP t f 1 t"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(test::sql().value<std::string>(
                      "select estatus_actual || '>' || estatus_siguiente || ' ' || activo::text::char || ' ' || "
                      "modificable::text::char || ' ' || orden || ' ' || protegido::text::char "
                      "from configuracion_procesos where " + std::string(r.where)),
                  r.expected)
            << r.where;
}

TEST_F(ConfiguracionFlujosTest, OnlyKnownFlowsOfTheCompanyAreReset) {
    addRow(1, "INA", "ZZZ");
    addRow(1, "XYZ", "ZZZ");
    addRow(1, "ina", "ZZZ");
    addRow(1, "INC", "ZZZ");
    addRow(2, "INA", "ZZZ");
    // INA is known and gets reset. XYZ is unknown and lowercase ina does not match, so both keep
    // their marker without raising an error. INC is not sent, and company 2 is not the one asked
    // for.
    inicializar({{"INA"}, {"XYZ"}, {"ina"}}, 1);
    EXPECT_EQ(count("empresa_id = 1 and modulo_id = 'INA'"), 16);
    EXPECT_EQ(count("empresa_id = 1 and modulo_id = 'INA' and proceso_id = 'ZZZ'"), 0);
    EXPECT_EQ(count("empresa_id = 1 and modulo_id in ('XYZ', 'ina', 'INC') and proceso_id = 'ZZZ'"), 3);
    EXPECT_EQ(count("empresa_id = 2"), 1);

    inicializar({}, 1);
    // An empty list resets nothing: the 16 rows of INA, the three markers of company 1 and the one
    // of company 2 still add up to 20.
    EXPECT_EQ(count("true"), 20);
}

TEST_F(ConfiguracionFlujosTest, AFailureRollsBackEveryFlowOfTheCall) {
    addRow(1, "INA", "ZZZ");
    test::sql().exec(R"(
        create function prueba_rechaza() returns trigger language plpgsql as $$
        begin if new.modulo_id = 'INC' then raise exception 'rechazado'; end if; return new; end $$)");
    // The trigger refuses rows of INC alone, so INA has already been reset when the call fails.
    // The marker is added before this, and it must come back with the rollback.
    test::sql().exec(
        "create trigger prueba_rechaza before insert on configuracion_procesos for each row execute function prueba_rechaza()");
    Json r = reply("InicializarFlujos", {test::datasetJson({"modulo_id"}, {{"INA"}, {"INC"}}), 1});
    EXPECT_EQ(r.value("error", ""), "Error en TdmConfiguracionFlujos.InicializarFlujos.\r\nrechazado");
    // One row in total means that INA's 16 defaults were undone and its deleted marker restored.
    EXPECT_EQ(count("true"), 1);
    EXPECT_EQ(count("proceso_id = 'ZZZ'"), 1);
}

TEST_F(ConfiguracionFlujosTest, FlowListsMarkTheUnconfiguredFlows) {
    inicializar({{"INA"}}, 1);
    addRow(1, "INC", "ZZZ");
    addRow(2, "INO", "ZZZ");
    addRow(2, "INO", "ZZY");
    auto t = test::table(one("ObtenerFlujosInicializacion", {"ZF", 1}));
    ASSERT_EQ(t->rowCount(), 3u);
    std::string got;
    for (size_t i = 0; i < t->rowCount(); ++i)
        got += t->cell(i, "modulo_id").asString() + (t->cell(i, "seleccionado").asBool() ? "+" : "-") + " ";
    // A plus is a flow marked for initialization. INC is marked although company 1 has one row for
    // it, while INO, with two rows in company 2, is unmarked there further down: a single row does
    // not count as configured. Rows of company 2 do not affect company 1, so INO is marked here.
    EXPECT_EQ(got, "INA- INC+ INO+ ");
    EXPECT_EQ(t->cell(0, "modulo_ap").asString(), "INVENTARIOS");
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "REQUISICIONES ALMACEN");
    EXPECT_EQ(test::column(one("ObtenerFlujosInicializacion", {"OV", 2}), "modulo_id"), "INA,INC,INO,OVX");
    EXPECT_EQ(test::column(one("ObtenerFlujosInicializacion", {"OV", 2}), "seleccionado"), "True,True,False,True");

    // Company 7 has no configuration rows and still gets its flows, with the requested company in
    // empresa_id. The expected order follows the descriptions: ORDENES, then REQUISICIONES
    // ALMACEN, then REQUISICIONES COMPRAS.
    auto f = test::table(one("ObtenerConfiguracionFlujos", {7, "JXINV", "ZF"}));
    EXPECT_EQ(test::column(one("ObtenerConfiguracionFlujos", {7, "JXINV", "ZF"}), "modulo_id"), "INO,INA,INC");
    EXPECT_EQ(f->cell(0, "empresa_id").asInt(), 7);
    EXPECT_EQ(test::column(one("ObtenerConfiguracionFlujos", {7, "OVINV", "ZF"}), "modulo_id"), "");
    EXPECT_EQ(test::column(one("ObtenerConfiguracionFlujos", {7, "OVINV", "OV"}), "modulo_id"), "OVX");
}

TEST_F(ConfiguracionFlujosTest, ErrorsNameTheMethodBeforeTheCause) {
    std::string sin[4];
    const char* tablas[] = {"modulos_procesos", "procesos", "subprocesos", "estatus"};
    for (int i = 0; i < 4; ++i) {
        test::sql().exec(std::string("alter table ") + tablas[i] + " rename to " + tablas[i] + "_x");
        // Takes the database's own message for the table just renamed, so the expected texts do
        // not depend on its wording or language. It must run after the rename, or there would be
        // no error to capture.
        sin[i] = test::dbError(std::string("select 1 from ") + tablas[i]);
    }
    test::sql().exec("alter table configuracion_procesos rename to configuracion_procesos_x");
    struct Case { const char* method; Json params; std::string expected; };
    // The list methods put a space between their name and the cause, whereas InicializarFlujos
    // uses a full stop and a line break. Build this table after the last rename, because its final
    // entry queries the missing configuracion_procesos.
    const Case cases[] = {
        {"ObtenerConfiguracionFlujos", {1, "JXINV", "ZF"},
         "Error en TdmConfiguracionFlujos.ObtenerConfiguracionFlujos " + sin[0]},
        {"ObtenerProcesos", {"INA"}, "Error en TdmConfiguracionFlujos.ObtenerProcesos " + sin[1]},
        {"ObtenerSubprocesos", {"INA"}, "Error en TdmConfiguracionFlujos.ObtenerSubprocesos " + sin[2]},
        {"ObtenerEstatus", {"INA"}, "Error en TdmConfiguracionFlujos.ObtenerEstatus " + sin[3]},
        {"ObtenerFlujosInicializacion", {"ZF", 1},
         "Error en TdmConfiguracionFlujos.ObtenerFlujosInicializacion " + sin[0]},
        {"InicializarFlujos", {test::datasetJson({"modulo_id"}, {{"INA"}}), 1},
         "Error en TdmConfiguracionFlujos.InicializarFlujos.\r\n" +
             test::dbError("select 1 from configuracion_procesos")},
    };
    for (const auto& c : cases) {
        Json r = reply(c.method, c.params);
        EXPECT_EQ(r.value("error", ""), c.expected) << c.method;
    }
}

TEST_F(ConfiguracionFlujosTest, CatalogListsAndTheProviderOfAFlow) {
    // SetUp inserts no processes, subprocesses or statuses, so this call has to come before the
    // three lists that expect them.
    calls.result("TdmProcesos.InicializarModulos", {1, "JXINV"});
    EXPECT_EQ(test::column(one("ObtenerProcesos", {"INC"}), "proceso_id"), "CAP,COM");
    EXPECT_EQ(test::column(one("ObtenerSubprocesos", {"INC"}), "subproceso_id"), "CAN,CAP,COM,REC");
    EXPECT_EQ(test::column(one("ObtenerEstatus", {"INC"}), "estatus_id"), "CAN,CAP,COM");

    inicializar({{"INE"}}, 1);
    auto rows = test::table(one("AS_GetRecords", {"dspConfiguracionFlujos", {{"modulo_id", "INE"}, {"empresa_id", 1}}}));
    EXPECT_EQ(rows->rowCount(), 2u);
    // By key alone: the values the client read may be stale.
    Json old = {{"modulo_id", "INE"}, {"empresa_id", 1}, {"proceso_id", "CAP"}, {"subproceso_id", "CAN"},
                {"estatus_actual", "XXX"}};
    Json res = one("AS_ApplyUpdates",
                   {"dspConfiguracionFlujos", {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"activo", false}}}}}}}, 0});
    EXPECT_EQ(res, 0);
    // INE has two default rows, and one of them turns inactive: the key reaches a single row even
    // though the old estatus_actual sent, XXX, matches nothing.
    EXPECT_EQ(count("modulo_id = 'INE' and not activo"), 1);
}

}  // namespace
}  // namespace zf
