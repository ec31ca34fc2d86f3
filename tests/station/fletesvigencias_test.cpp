/*
 * Checks freight amounts that hold for a period of days, kept in one table per branch and in
 * another per branch and supplier. The tests call server methods by name through the shared calls
 * object, then read the period tables and the bitacora log with direct SQL to see what was stored.
 * SetUp first loads the station rows, then logs in a superuser and adds two branch periods and one
 * supplier; the supplier periods are inserted by the tests that need them. Since the session
 * decides which companies are reachable, two tests log in again as a user with fewer rights.
 */
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

// The test:: qualifier is needed: without it the name would resolve to this same function and call
// itself.
int64_t count(const std::string& q) { return test::count(q); }
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

// Equal to the literal 40 in the supplier insert of SetUp and in the period inserts of the tests.
constexpr int kProveedor = 40;

class FletesVigenciasTest : public ::testing::Test {
protected:
    // The station rows come first because the periods and the supplier belong to its company 1.
    // The user row is created before the login that names it.
    void SetUp() override {
        test::estacionBase();
        test::usuario(1, "SUPERUSER");
        calls.loginAs(1, "SUPERUSER");
        // Branch 1: a cancelled period in January, an open one from February.
        test::sql().exec(R"(insert into fletes_vigencias (flete_vigencia_id, empresa_id, sucursal_id, fecha_inicial,
                                                          fecha_final, importe, estatus)
                            values (1, 1, 1, '2021-01-01', '2021-01-31', 0.3, 'CA'),
                                   (2, 1, 1, '2021-02-01', '2099-12-31', 0.45, 'AC'))");
        // Moves the sequence past the explicit ids 1 and 2, so that a generated id is greater than
        // 100.
        test::sql().exec("select setval('fletes_vigencias_flete_vigencia_id_seq', 100)");
        test::sql().exec("insert into proveedores (proveedor_id, clave, empresa_id, descripcion, estatus)"
                         " values (40, 1, 1, 'TRANSPORTES DEL NORTE', 'AC')");
    }
    Json result(const std::string& method, Json params) { return calls.result(method, std::move(params)); }
    std::string error(const std::string& method, Json params) { return calls.error(method, std::move(params)); }
    test::Calls calls;
};

TEST_F(FletesVigenciasTest, BranchFreightChecksOverlapsAndFindsTheFirstFreeDay) {
    struct Caso {
        const char* desde;
        const char* hasta;
        bool existe;
    };
    // The first range touches only the cancelled January period and still counts as existing. The
    // second ends the day before January starts, the third spans both periods, and the fourth lies
    // within the open one.
    for (const Caso& c : {Caso{"2021-01-15", "2021-01-20", true}, Caso{"2020-12-01", "2020-12-31", false},
                          Caso{"2020-12-01", "2021-03-01", true}, Caso{"2022-01-01", "2022-01-02", true}}) {
        SCOPED_TRACE(c.desde);
        EXPECT_EQ(result("TdmFletesVigencias.ExisteVigencia", {kEmpresa, kSucursal, c.desde, c.hasta})[0].get<bool>(),
                  c.existe);
    }
    // The call returns the amount of the latest period and the first day after it: 2099-12-31
    // gives 2100-01-01. The 0.0 sent in the amount's place comes back as 0.45.
    Json ultima = result("TdmFletesVigencias.obtenerUltimaFechaVigencia", {kEmpresa, kSucursal, 0.0});
    EXPECT_DOUBLE_EQ(ultima[0].get<double>(), 0.45);
    EXPECT_EQ(ultima[1], "2100-01-01T00:00:00");
    // The same January that ExisteVigencia reports as taken yields no amount here, so the two
    // methods treat a cancelled period differently.
    EXPECT_DOUBLE_EQ(result("TdmFletesVigencias.obtenerFletesVigencias", {kEmpresa, "2021-01-15T10:00:00"})[0].get<double>(), 0)
        << "a cancelled period holds no amount";
    EXPECT_DOUBLE_EQ(result("TdmFletesVigencias.obtenerFletesVigencias", {kEmpresa, "2021-05-15T10:00:00"})[0].get<double>(), 0.45);
    // The list for the branch includes the cancelled period as well as the open one.
    EXPECT_EQ(test::table(result("TdmFletesVigencias.obtenerFletesVigenciasSucursal", {kEmpresa, kSucursal})[0])->rowCount(), 2u);
}

TEST_F(FletesVigenciasTest, BranchFreightRegistersEditsAndCancelsWithLogRows) {
    int id = result("TdmFletesVigencias.nextIdFletesVigencias", {})[0].get<int>();
    EXPECT_GT(id, 100);
    // Builds a one-row dataset for branch 2, which has no periods from SetUp, so the seeded ones
    // of branch 1 cannot overlap it.
    auto ds = [&](int key, const std::string& desde, double importe, const std::string& estatus) {
        return test::clientDataset({{"flete_vigencia_id", "Integer"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"},
                                    {"fecha_inicial", "Date"}, {"fecha_final", "Date"}, {"importe", "FMTBCD"},
                                    {"estatus", "String"}},
                                   {{key, kEmpresa, kOtraSucursal, desde, "2099-12-31", importe, estatus}});
    };
    result("TdmFletesVigencias.RegistraVigencia", {ds(id, "2021-06-01", 0.5, "AC"), 5, id});
    EXPECT_EQ(texto("select estatus from fletes_vigencias where flete_vigencia_id = " + std::to_string(id)), "AC");
    // The dataset holds the new values, while the old period travels beside it as formatted text.
    // That text appears again in the ANTERIOR half of the log entry.
    result("TdmFletesVigencias.ActualizaVigencia", {ds(id, "2021-06-02", 0.55, "AC"), 5, "01/06/2021", "31/12/2099", "0.5"});
    result("TdmFletesVigencias.cancelarVigencia", {id, kEmpresa, 5, "2021-06-02T00:00:00", "2099-12-31T00:00:00", 0.55});
    // Ordering by movimiento_id puts the registration at row 0, the edit at row 1 and the
    // cancellation at row 2.
    db::Result b = test::sql().query("select modulo_id, estatus_actual, observaciones, sucursal_id from bitacora order by movimiento_id");
    ASSERT_EQ(b.rowCount(), 3u);
    EXPECT_EQ(b.get<std::string>(0, 0), "VGF");
    EXPECT_TRUE(b.isNull(0, 3)) << "branch freight logs no branch";
    EXPECT_EQ(b.get<std::string>(0, 2), "Vigencia del 01/06/2021 al 31/12/2099, Precio: 0.5");
    // The text is compared character by character, including the missing space after the first
    // "Precio:" and the space after the second.
    EXPECT_EQ(b.get<std::string>(1, 2),
              "ANTERIOR Vigencia del 01/06/2021 al 31/12/2099, Precio:0.5 - ACTUAL Vigencia del 02/06/2021 al 31/12/2099, "
              "Precio: 0.55");
    EXPECT_EQ(b.get<std::string>(2, 1), "DEL");
    EXPECT_EQ(b.get<std::string>(2, 2), "Vigencia del 02/06/2021 al 31/12/2099, Precio: 0.55");
    // Cancelling keeps the row and changes its status.
    EXPECT_EQ(texto("select estatus from fletes_vigencias where flete_vigencia_id = " + std::to_string(id)), "CA");
}

TEST_F(FletesVigenciasTest, ShipmentMassGenerationClosesTheMatchedPeriodTheDayBefore) {
    test::sql().exec(R"(insert into fletes_vigencias_emb (empresa_id, sucursal_id, proveedor_id, fecha_inicial,
                                                          fecha_final, importe, estatus)
                        values (1, 1, 40, '2021-01-01', '2099-12-31', 0.8, 'AC'))");
    // The insert leaves the id to the database, so it is read back instead of assumed.
    int anterior = test::sql().value<int>("select flete_vigencia_id from fletes_vigencias_emb");
    // The base holds one row per branch with the proposed period. Branch 1 has a period to close
    // and carries its id; branch 2 has none and carries 0.
    Json base = result("TdmFletesVigenciasEMB.obtenerBaseMasiva",
                       {kEmpresa, kProveedor, "2021-05-10T00:00:00", "2099-12-31T00:00:00", 0.95})[0];
    auto t = test::table(base);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "estacion").asString(), "ESTACION CENTRO");
    EXPECT_EQ(t->cell(0, "flete_vigencia_id").asInt(), anterior);
    EXPECT_EQ(t->cell(0, "fechavalida").asString(), "S");
    EXPECT_EQ(t->cell(0, "fecha_inicialnva").asString(), "10/05/2021");
    EXPECT_EQ(t->cell(1, "flete_vigencia_id").asInt(), 0);

    // A dataset keeps each column as an array over the rows, so this selects branch 1 and leaves
    // branch 2 out.
    base["seleccionado"] = {"S", "N"};
    result("TdmFletesVigenciasEMB.registraVigenciasMasivas", {base, kEmpresa, kProveedor});
    // The new period starts on 2021-05-10, so the old one is cut from 2099-12-31 to the day
    // before, leaving no gap and no overlap.
    EXPECT_EQ(texto("select fecha_final::text from fletes_vigencias_emb where flete_vigencia_id = " + std::to_string(anterior)),
              "2021-05-09");
    EXPECT_EQ(texto("select fecha_inicial || ' ' || fecha_final || ' ' || importe::float8 from fletes_vigencias_emb"
                    " where flete_vigencia_id <> " + std::to_string(anterior)),
              "2021-05-10 2099-12-31 0.95");
    EXPECT_EQ(count("select count(*) from fletes_vigencias_emb where sucursal_id = 2"), 0);
    // Unlike single registration, mass generation leaves no log rows.
    EXPECT_EQ(count("select count(*) from bitacora"), 0);

    // The same base again would end the new period before it starts: refused, nothing written.
    base["flete_vigencia_id"][0] = test::sql().value<int>("select max(flete_vigencia_id) from fletes_vigencias_emb");
    EXPECT_EQ(error("TdmFletesVigenciasEMB.registraVigenciasMasivas", {base, kEmpresa, kProveedor}),
              "TdmFletesVigenciasEMB.registraVigenciasMasivasLa nueva vigencia no inicia después de la vigencia que cierra.");
    // The base carries this column as day/month/year, as in 10/05/2021 above; a date in
    // year-month-day form is refused.
    base["fecha_inicialnva"][0] = "2021-06-01";
    EXPECT_EQ(error("TdmFletesVigenciasEMB.registraVigenciasMasivas", {base, kEmpresa, kProveedor}),
              "TdmFletesVigenciasEMB.registraVigenciasMasivasFecha no válida: 2021-06-01");
    // The closed period and its successor: neither refused call added a row.
    EXPECT_EQ(count("select count(*) from fletes_vigencias_emb"), 2);
}

TEST_F(FletesVigenciasTest, ShipmentFreightLogsRegistrationAndEditButNotCancellation) {
    // The id is null on registration and is assigned on storing, so the edit below has to fill it
    // in first.
    Json ds = test::clientDataset({{"flete_vigencia_id", "Integer"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"},
                                   {"proveedor_id", "Integer"}, {"fecha_inicial", "Date"}, {"fecha_final", "Date"},
                                   {"importe", "FMTBCD"}, {"estatus", "String"}},
                                  {{nullptr, kEmpresa, kSucursal, kProveedor, "2021-03-01", "2099-12-31", 0.7, "AC"}});
    result("TdmFletesVigenciasEMB.registraVigencia", {ds, 5});
    int id = test::sql().value<int>("select flete_vigencia_id from fletes_vigencias_emb");
    ds["flete_vigencia_id"][0] = id;
    ds["importe"][0] = 0.75;
    ds["estatus"][0] = "BA";
    // No old values are sent with this edit, so the 0.7 in its log entry comes from what was
    // already stored.
    result("TdmFletesVigenciasEMB.actualizaVigencia", {ds, 5});
    db::Result b = test::sql().query(
        "select estatus_anterior, estatus_actual, observaciones, sucursal_id, modulo_id from bitacora order by movimiento_id");
    ASSERT_EQ(b.rowCount(), 2u);
    EXPECT_EQ(b.get<std::string>(0, 0) + b.get<std::string>(0, 1), "ACAC");
    EXPECT_EQ(b.get<std::string>(0, 2), "NUEVA VIGENCIA DEL 01/03/2021 al 31/12/2099, IMPORTE: 0.7");
    EXPECT_EQ(b.get<int32_t>(0, 3), kSucursal);
    EXPECT_EQ(b.get<std::string>(1, 4), "VFE");
    // The registration logs AC as both the old and the new status; the edit logs the real change
    // from AC to BA.
    EXPECT_EQ(b.get<std::string>(1, 0) + b.get<std::string>(1, 1), "ACBA");
    EXPECT_EQ(b.get<std::string>(1, 2),
              "ANTERIOR VIGENCIA DEL 01/03/2021 al 31/12/2099, IMPORTE: 0.7 - ACTUAL VIGENCIA DEL 01/03/2021 al "
              "31/12/2099, IMPORTE: 0.75");

    // Cancelling reaches only the companies of the session's user, and logs nothing.
    test::usuario(8, "CAPTURISTA");
    calls.loginAs(8);
    EXPECT_EQ(error("TdmFletesVigenciasEMB.cancelaVigencia", {id}),
              "Error en TdmFletesVigenciasEMB.cancelaVigencia. El usuario de la sesión no tiene acceso a la empresa 1.");
    test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (8, 1, 'ZF')");
    // The edit above already left the status at BA. It is set back to AC so that the BA checked
    // below can only come from the cancellation.
    test::sql().exec("update fletes_vigencias_emb set estatus = 'AC'");
    result("TdmFletesVigenciasEMB.cancelaVigencia", {id});
    EXPECT_EQ(texto("select estatus from fletes_vigencias_emb"), "BA");
    EXPECT_EQ(count("select count(*) from bitacora"), 2);
}

TEST_F(FletesVigenciasTest, TheMassBaseProviderServesOnlyTheUsersCompanies) {
    // Two companies hold one period each, so the row count tells which of them a user can reach.
    test::sql().exec(R"(insert into fletes_vigencias_emb (empresa_id, sucursal_id, proveedor_id, fecha_inicial,
                                                          fecha_final, importe, estatus)
                        values (1, 1, 40, '2021-01-01', '2099-12-31', 0.8, 'AC'), (2, 1, 40, '2021-01-01', '2099-12-31', 0.9, 'AC'))");
    auto filas = [&] {
        return test::table(result("TdmFletesVigenciasEMB.AS_GetRecords", {"dspBaseMasiva", {{"usuario_sesion", 0}}})[0])
            ->rowCount();
    };
    // The superuser sees both companies although no usuarios_empresas row links user 1 to either.
    EXPECT_EQ(filas(), 2u);
    test::usuario(8, "CAPTURISTA");
    test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (8, 2, 'ZF')");
    calls.loginAs(8);
    EXPECT_EQ(filas(), 1u) << "the client's value of the session parameter is not used";
}

}  // namespace
}  // namespace zf
