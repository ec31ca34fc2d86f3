/*
 * Exercises the remote methods of TdmVigenciaPrecios that register, edit, cancel, mass-generate
 * and list price periods, against a real test database. The fixture loads the base rows and logs
 * in user 1 before each test; calls go through its helpers, and their effect is read back with
 * plain SQL from productos_vigencia_precios and bitacora. The tests centre on one rule: a scope
 * (company, branch, product) has successive periods, so a new one must end its predecessor. An
 * open period is one that ends on 2099-12-31. Refused calls must leave both tables as they were.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

int64_t count(const std::string& q) { return test::count(q); }
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

// A price period as the client sends it (fixture period 1: branch 1 magna from 2021-02-01, open).
Json periodo(int sucursal, const std::string& desde, const std::string& hasta, double precio, int id = 0) {
    // A one-row dataset: column names with their types first, then the values in the same order.
    // An id of 0 stands for a period not yet stored; an edit passes the stored id. The product is
    // fixed to magna, so a test that needs another product has to use other means.
    return test::clientDataset({{"vigencia_precios_id", "Integer"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"},
                                {"producto_id", "Integer"}, {"fecha_inicial", "Date"}, {"fecha_final", "Date"},
                                {"precio", "FMTBCD"}, {"estatus", "String"}},
                               {{id, kEmpresa, sucursal, kMagna, desde, hasta, precio, "AC"}});
}

class VigenciaPreciosTest : public ::testing::Test {
protected:
    // Runs before each test, on top of the shared station rows. The state goes in before the
    // municipality that refers to it, and the update has no filter, so every branch gets both.
    void SetUp() override {
        test::estacionBase();
        test::usuario(1, "SUPERUSER");
        calls.loginAs(1, "SUPERUSER");
        test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre) values (1, 'JALISCO')");
        test::sql().exec("insert into municipios (municipio_id, entidad_federativa_id, nombre) values (1, 1, 'ZAPOPAN')");
        test::sql().exec("update sucursales set entidad_federativa_id = 1, municipio_id = 1");
    }
    Json result(const std::string& method, Json params) {
        return calls.result("TdmVigenciaPrecios." + method, std::move(params));
    }
    // Expects the call to fail and yields the message the client would see. The expected texts
    // show that it begins with the class and method name, which some messages join to the text
    // without a space.
    std::string error(const std::string& method, Json params) {
        return calls.error("TdmVigenciaPrecios." + method, std::move(params));
    }
    // End date of one period as yyyy-mm-dd text, the value that shows whether a period was closed,
    // moved or left open.
    std::string fin(int id) {
        return texto("select fecha_final::text from productos_vigencia_precios where vigencia_precios_id = " +
                     std::to_string(id));
    }
    test::Calls calls;
};

TEST_F(VigenciaPreciosTest, RegisteringClosesThePreviousPeriodOnTheGivenDayAndLogsInTheSameTransaction) {
    result("RegistraVigencia", {periodo(kSucursal, "2021-04-01", "2099-12-31", 21.5), 5, 1, "2021-03-31T00:00:00"});
    EXPECT_EQ(fin(1), "2021-03-31");
    // Fixture rows and the ids inserted by hand stay below 100, so this filter picks out the rows
    // that the called method numbered itself.
    db::Result n = test::sql().query("select * from productos_vigencia_precios where vigencia_precios_id > 100");
    ASSERT_EQ(n.rowCount(), 1u);
    EXPECT_EQ(n.get<std::string>(0, "estatus"), "AC");
    EXPECT_EQ(texto("select observaciones || '|' || modulo_id || '|' || estatus_actual || '|' || sucursal_id"
                    " from bitacora"),
              "Vigencia del 01/04/2021 al 31/12/2099, Precio: 21.5|VIG|INS|1");

    // The same period again changes nothing.
    result("RegistraVigencia", {periodo(kSucursal, "2021-04-01", "2099-12-31", 21.5), 5, 1, "2021-01-01T00:00:00"});
    // Three fixture periods plus the one registered above; a second insert would make it 5.
    EXPECT_EQ(count("select count(*) from productos_vigencia_precios"), 4);
    // The repeated call passed 2021-01-01 as closing day, so finding 2021-03-31 here proves that
    // the predecessor was not closed a second time.
    EXPECT_EQ(fin(1), "2021-03-31");
    EXPECT_EQ(count("select count(*) from bitacora"), 1);
    // The first period of a scope names no previous one.
    result("RegistraVigencia", {periodo(kOtraSucursal, "2021-04-01", "2099-12-31", 21.7), 5, 0, "2021-03-31T00:00:00"});
    EXPECT_EQ(count("select count(*) from productos_vigencia_precios where sucursal_id = 2"), 1);
}

TEST_F(VigenciaPreciosTest, APeriodThatCannotCloseItsPredecessorChangesNothing) {
    const std::string fallo =
        "TdmVigenciaPrecios.RegistraVigenciaOcurrió un error intente nuevamente o contacte al departamento de sistemas.";
    // The closing day 2099-12-31 lies after the new start 2021-04-01, so the two periods would
    // overlap. The counts at the end of the test show that the new period was not stored either.
    EXPECT_EQ(error("RegistraVigencia", {periodo(kSucursal, "2021-04-01", "2099-12-31", 21.5), 5, 1,
                                         "2099-12-31T00:00:00"}),
              fallo);
    EXPECT_EQ(fin(1), "2099-12-31");
    // Period 2 is premium's, not magna's: another scope.
    EXPECT_EQ(error("RegistraVigencia", {periodo(kSucursal, "2021-04-01", "2099-12-31", 21.5), 5, 2,
                                         "2021-03-31T00:00:00"}),
              fallo);
    EXPECT_EQ(fin(2), "2099-12-31");
    // Period 50 is branch 2's magna: another branch.
    test::sql().exec(R"(insert into productos_vigencia_precios (vigencia_precios_id, empresa_id, sucursal_id, producto_id,
                                                                fecha_inicial, fecha_final, precio, estatus)
                        values (50, 1, 2, 1, '2021-02-01', '2099-12-31', 20.9, 'AC'))");
    // Period 50 has the right company and product but belongs to branch 2, while the new period is
    // for branch 1, so only the branch can cause the refusal.
    EXPECT_EQ(error("RegistraVigencia", {periodo(kSucursal, "2021-04-01", "2099-12-31", 21.5), 5, 50,
                                         "2021-03-31T00:00:00"}),
              fallo);
    EXPECT_EQ(fin(50), "2099-12-31");
    // Removes the test's own row so that the count below compares with the three fixture periods
    // alone.
    test::sql().exec("delete from productos_vigencia_precios where vigencia_precios_id = 50");
    EXPECT_EQ(count("select count(*) from productos_vigencia_precios"), 3);
    // None of the three refused calls may leave a log entry, just as none may leave a period.
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
}

TEST_F(VigenciaPreciosTest, EditingAndCancellingLogTheirChange) {
    result("RegistraVigencia", {periodo(kSucursal, "2021-04-01", "2099-12-31", 21.5), 5, 1, "2021-03-31T00:00:00"});
    // Ids grow, so the highest one is the period registered on the line before.
    int id = test::sql().value<int>("select max(vigencia_precios_id) from productos_vigencia_precios");
    // After the edited row come the previous period's id, then the old start, end and price as
    // display text, and last the day on which the previous period must now end. The old texts
    // reappear in the ANTERIOR half of the log entry.
    result("ActualizaVigencia", {periodo(kSucursal, "2021-04-02", "2099-12-31", 21.75, id), 5, 1, "01/04/2021",
                                 "31/12/2099", "21.5", "2021-04-01T00:00:00"});
    // The start moved from 2021-04-01 to 2021-04-02, so the predecessor's end follows from
    // 2021-03-31 to 2021-04-01 and no day is left without a price.
    EXPECT_EQ(fin(1), "2021-04-01");
    EXPECT_EQ(texto("select observaciones from bitacora where estatus_actual = 'UPD'"),
              "ANTERIOR Vigencia del 01/04/2021 al 31/12/2099, Precio:21.5 - ACTUAL Vigencia del 02/04/2021 al "
              "31/12/2099, Precio: 21.75");

    // Cancelling keeps the row and changes its estatus to CA. The id 1 and the date name the
    // predecessor and the end it gets back.
    result("cancelarVigencia", {id, kEmpresa, 5, kSucursal, 1, "2099-12-31T00:00:00"});
    EXPECT_EQ(texto("select estatus from productos_vigencia_precios where vigencia_precios_id = " + std::to_string(id)), "CA");
    EXPECT_EQ(fin(1), "2099-12-31") << "the previous period opens again";
    EXPECT_EQ(count("select count(*) from bitacora where estatus_actual = 'DEL' and documento_id = " + std::to_string(id)), 1);
    // Another company's id finds nothing.
    EXPECT_EQ(error("cancelarVigencia", {1, 2, 5, kSucursal, 0, "2099-12-31T00:00:00"}),
              "TdmVigenciaPrecios.cancelarVigenciaOcurrió un error intente nuevamente o contacte al departamento de "
              "sistemas.");
    EXPECT_EQ(texto("select estatus from productos_vigencia_precios where vigencia_precios_id = 1"), "AC");
}

TEST_F(VigenciaPreciosTest, TheMassGenerationClosesOpenPeriodsTheDayBefore) {
    // Asks for products 1 and 2 from 2021-04-01. The result has one row per branch and product,
    // branch 1 first, and is later sent back with the user's choices filled in.
    Json base = result("base_cargamasiva", {kEmpresa, 1, "ZF", "1, 2", "2021-04-01", "2021-04-01T00:00:00"})[0];
    auto t = test::table(base);
    ASSERT_EQ(t->rowCount(), 4u) << "two branches by magna and premium";
    // ultimoid is the period that a new one would close; it is null where the scope has none, as
    // for branch 2 below.
    EXPECT_EQ(t->cell(0, "ultimoid").asInt(), 1);
    EXPECT_EQ(t->cell(0, "fechavalida").asString(), "S");
    EXPECT_EQ(t->cell(2, "fechavalida").asString(), "S") << "never priced at branch 2";
    EXPECT_TRUE(t->cell(2, "ultimoid").isNull());

    // Branch 1 magna at 21.5; branch 1 premium selected at 0 and branch 2 magna left "N".
    base["seleccionado"] = {"S", "S", "N", "N"};
    // The dataset keeps one array per column, so these assignments replace whole columns and need
    // one value per row, in row order. Row 0 has both "S" and a price; row 1 lacks a price, row 2
    // lacks the selection although it is priced at 30, and row 3 lacks both.
    base["preciovta"] = {21.5, 0, 30, 0};
    result("GeneraVigencias", {base, 5});
    // The closing day is derived from the new start: 2021-04-01 less one day.
    EXPECT_EQ(fin(1), "2021-03-31");
    EXPECT_EQ(fin(2), "2099-12-31");
    EXPECT_EQ(count("select count(*) from productos_vigencia_precios"), 4);
    EXPECT_EQ(texto("select fecha_inicial || ' ' || fecha_final from productos_vigencia_precios where vigencia_precios_id > 100"),
              "2021-04-01 2099-12-31");
    EXPECT_EQ(texto("select modulo_id || '/' || estatus_actual || ' ' || observaciones from bitacora"),
              "VIG/INS Vigencia del 01/04/2021 al 31/12/2099, Precio: 21.5");

    // A new start not after the start of the period it closes refuses the whole call.
    Json otra = result("base_cargamasiva", {kEmpresa, 1, "ZF", "1", "2021-02-01", "2021-04-01T00:00:00"})[0];
    EXPECT_EQ(test::table(otra)->cell(0, "fechavalida").asString(), "N");
    // Both branches are selected with a price. Branch 2 has no magna period to close, yet the
    // count below stays at 4, so one bad row also stops the good ones.
    otra["seleccionado"] = {"S", "S"};
    otra["preciovta"] = {22, 22};
    EXPECT_EQ(error("GeneraVigencias", {otra, 5}),
              "TdmVigenciaPrecios.GeneraVigenciasLa nueva vigencia no inicia después de la vigencia que cierra.");
    EXPECT_EQ(count("select count(*) from productos_vigencia_precios"), 4);
    EXPECT_EQ(count("select count(*) from bitacora"), 1);
}

TEST_F(VigenciaPreciosTest, TheMassBaseShowsOnlyTheUsersBranches) {
    test::usuario(8, "CAPTURISTA");
    // User 8 is linked to branch 2 only, which is why one row comes back for magna where user 1
    // gets two.
    test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (8, 1, 2, 'ZF')");
    calls.loginAs(8);
    test::linkCompanies(8, {1});
    auto t = test::table(result("base_cargamasiva", {kEmpresa, 8, "ZF", "1", "2021-04-01", "2021-04-01T00:00:00"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "sucursal_id").asInt(), kOtraSucursal);
    // The session still belongs to user 8, so naming user 1 in the parameters must not widen what
    // is shown.
    EXPECT_EQ(error("base_cargamasiva", {kEmpresa, 1, "ZF", "1", "2021-04-01", "2021-04-01T00:00:00"}),
              "Error en TdmVigenciaPrecios.base_cargamasiva El usuario indicado no es el usuario de la sesión.");
}

TEST_F(VigenciaPreciosTest, ListingsOfTheLatestPeriods) {
    result("RegistraVigencia", {periodo(kSucursal, "2021-04-01", "2099-12-31", 21.5), 5, 1, "2021-03-31T00:00:00"});
    auto ultima = test::table(result("UltimaVigencia", {kEmpresa, kSucursal, kMagna})[0]);
    ASSERT_EQ(ultima->rowCount(), 1u);
    // Prices come back as text with seven decimals.
    EXPECT_EQ(ultima->cell(0, "precio").asString(), "21.5000000");
    auto penultima = test::table(result("PenultimaVigencia", {kEmpresa, kSucursal, kMagna})[0]);
    ASSERT_EQ(penultima->rowCount(), 1u);
    // The penultimate period is the fixture's period 1, which the registration above closed.
    EXPECT_EQ(penultima->cell(0, "vigencia_precios_id").asInt(), 1);

    // Premium's last period ends before the branch's latest end: it shows 0.
    test::sql().exec("update productos_vigencia_precios set fecha_final = '2030-01-01' where vigencia_precios_id = 2");
    auto ultimas = test::table(result("UltimasVigenciasxSucursal", {kEmpresa, kSucursal})[0]);
    ASSERT_EQ(ultimas->rowCount(), 3u);
    EXPECT_EQ(ultimas->cell(0, "preciocap").asString(), "21.5000000");
    // Premium ends on 2030-01-01 while the branch's latest end is 2099-12-31, so its price is
    // replaced by 0 and the row itself stays in the list.
    EXPECT_EQ(ultimas->cell(1, "preciocap").asString(), "0.0000000");
    auto lista = test::table(result("obtenerVigenciasPrecios", {kEmpresa, kSucursal, kMagna})[0]);
    ASSERT_EQ(lista->rowCount(), 2u);
    EXPECT_EQ(lista->cell(1, "ultima_fecha").asString(), "2099-12-31");
    // Four periods exist, but the one starting on 2021-04-01 lies outside the single day asked
    // for, 2021-03-01, which leaves three.
    EXPECT_EQ(test::table(result("VigenciasxEmpresa", {kEmpresa, 0, "2021-03-01T00:00:00", "2021-03-01T00:00:00"})[0])
                  ->rowCount(), 3u);

    Json info = result("obtenerInfoProducto_Facturas", {kEmpresa, "2021-04-01T00:00:00", "PREMIUM", 0, 0.0});
    EXPECT_EQ(info[0], kPremium);
    // An unknown product name gives id 0 and no error, so callers have to test for 0.
    EXPECT_EQ(result("obtenerInfoProducto_Facturas", {kEmpresa, "2021-04-01T00:00:00", "NADA", 0, 0.0})[0], 0);
}

}  // namespace
}  // namespace zf
