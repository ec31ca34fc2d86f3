// What the station operations system pulls (catalogs, managers, alert parameters) and the volumetric
// control records it marks.
#include "links.h"
#include "core/secret.h"
#include "fixtures.h"

namespace zf {
namespace {

using namespace test::estacion;

// Takes the first element of each entry in the dataset's "table" header, which is the column name,
// and keeps the order. Comparing the result with a list therefore fails on a renamed column and
// also on one that has moved.
std::vector<std::string> columnas(const Json& ds) {
    std::vector<std::string> out;
    for (const auto& c : ds["table"]) out.push_back(c[0]);
    return out;
}

// The tests share one session, opened as user 20, and four users who differ in a single trait, so
// a filter that stops working shows up as one extra name in a list. Rows a test adds itself are
// inserted in that test, on top of the base data.
class SincronizacionZFOTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        auto& s = test::sql();
        // User 20 is active with a barcode, 21 has a null barcode, 22 is in status BA and 23 will
        // be linked to another company. Changing one of these traits changes the expected lists of
        // several tests below.
        s.exec(R"(insert into usuarios (usuario_id, clave, nombre, codigo_barras, estatus)
                  values (20, 'ANA', 'ANA LOPEZ', 'CB-20', 'AC'), (21, 'BETO', 'BETO RUIZ', null, 'AC'),
                         (22, 'CARLA', 'CARLA DIAZ', 'CB-22', 'BA'), (23, 'OTRA', 'DE OTRA', 'CB-23', 'AC'))");
        // The two links of user 20 to company 1 are deliberate: a query that joins the links
        // without an application yields the user twice, one that filters by ZF or OV yields it
        // once. Both behaviours are asserted further down.
        s.exec(R"(insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id)
                  values (20, 1, 'ZF'), (20, 1, 'OV'), (21, 1, 'ZF'), (22, 1, 'ZF'), (23, 2, 'ZF'))");
        calls.loginAs(20, "ANA");
        test::linkCompany(20, 1); test::linkBranch(20, 1, 1);
    }
    Json result(const std::string& m, Json p) { return calls.result(m, std::move(p)); }
    std::string error(const std::string& m, Json p) { return calls.error(m, std::move(p)); }
    test::Calls calls;
};

// The peer reads these names in this order.
TEST_F(SincronizacionZFOTest, EveryCatalogKeepsItsColumnsInOrder) {
    using Cols = std::vector<std::string>;
    // One row of the table-driven test. The flag sucursal tells whether the method takes the
    // branch as a second argument, and cols holds the expected header in its exact order, suffixed
    // duplicates such as recompensa_otro_1 included.
    struct Caso {
        const char* metodo;
        bool sucursal;
        Cols cols;
    };
    const std::vector<Caso> casos = {
        {"ObtenerBancos", false, {"banco_id", "clave", "descripcion"}},
        {"ObtenerClientes", false, {"cliente_id", "clave", "rfc", "razon_social", "nombre_comercial",
                                    "apellido_paterno", "apellido_materno", "acreedor", "deudor", "tipo_tpv"}},
        {"ObtenerConceptosCredito", false, {"concepto_credito_id", "descripcion", "tipo", "clave", "concepto"}},
        {"ObtenerCuentasBancarias", true, {"cuenta_bancaria_id", "clave", "descripcion", "clave_cuenta",
                                           "cuenta_contable_id", "tipo_cuenta"}},
        {"ObtenerDepositosTipos", false, {"tipo_deposito_id", "clave", "descripcion"}},
        {"ObtenerDespachadores", false, {"despachador_id", "clave", "nombre", "codigo_barras", "jefe_turno"}},
        {"ObtenerDispensarios", true, {"dispensario_id", "clave", "descripcion"}},
        {"ObtenerEquivalenciasSO", true, {"zentrafil_id", "sistema_operacion_id", "tabla"}},
        {"ObtenerPagosConceptos", false, {"pago_concepto_id", "clave", "descripcion", "condicion_pago",
                                          "concepto_credito_id"}},
        {"ObtenerPagosTipos", false, {"pago_tipo_id", "clave", "descripcion", "traspasable"}},
        {"ObtenerProductos", false, {"producto_id", "clave", "descripcion", "unidad_medida_id", "precio_vigente",
                                     "ieps"}},
        {"ObtenerProductosOtros", false, {"otro_producto_id", "clave", "descripcion", "unidad_medida_id",
                                          "recompensa_otro", "precio_vigente", "recompensa_otro_1"}},
        {"ObtenerTiposEnvio", false, {"tipo_envio_id", "clave", "descripcion"}},
        {"ObtenerTurnos", false, {"turno_id", "clave", "descripcion", "inicia", "termina"}},
        {"ObtenerUnidadesMedida", false, {"unidad_medida_id", "descripcion", "clave", "abreviatura"}},
        {"ObtenerUsuarios", false, {"usuario_id", "nombre", "clave", "codigo_barras"}},
        {"getAlertasMiravento", false, {"alerta_id", "empresa_id", "horario_envio", "estatus", "usuario_id"}},
        {"getModificacionAlertasMiravento", false, {"empresa_id", "sucursal_id", "modificaciones"}},
        {"ObtenerParametrosMiravento", true, {"urlwsmirav", "passwsmirav", "userwsmirav", "codigo_cliente_miravento",
                                              "prefijo_estacion", "emite_alerta_miravento", "fecha_alerta",
                                              "hora_alerta"}},
    };
    // A mismatch does not stop the loop, since EXPECT_EQ goes on after a failure. The method name
    // is streamed so that the report tells which catalog failed.
    for (const auto& c : casos) {
        // Arguments are positional, so the branch may be sent just to the methods that declare it:
        // [company] or [company, branch].
        Json p = c.sucursal ? Json{kEmpresa, kSucursal} : Json{kEmpresa};
        EXPECT_EQ(columnas(result(std::string("TdmSincronizacionZFO.") + c.metodo, p)[0]), c.cols) << c.metodo;
    }
}

TEST_F(SincronizacionZFOTest, RowsServedToThePeer) {
    auto& s = test::sql();
    // Other product 1 gets a reward and product 2 keeps its null. The value is served under two
    // column names, so the expected rows are 1|5|5 and 2|null|null: an absent reward stays null
    // and does not become 0.
    s.exec("update productos_otros set recompensa_otro = 5 where otro_producto_id = 1");
    s.exec("update despachadores set codigo_barras = 'D-1', jefe_turno = 'S' where despachador_id = 1");
    // Dispatcher 2 is active but has no barcode, and is therefore missing from the expected list,
    // which holds dispatcher 1 alone.
    s.exec("insert into despachadores (despachador_id, empresa_id, clave, nombre, estatus) values (2, 1, 2, 'SIN', 'AC')");
    // The row of branch 2 must not reach branch 1. The two others are inserted with PRODUCTOS
    // first and expected with CLIENTES first, so the test also holds the order of the answer.
    s.exec("insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, tabla, sistema_operacion_id)"
           " values (1, 1, 1, 'PRODUCTOS', '10'), (1, 1, 10, 'CLIENTES', '77'), (1, 2, 2, 'PRODUCTOS', '20')");
    // Flattens the chosen columns of the first result to text, cells parted by a bar and rows by a
    // semicolon, so that one string comparison covers values, row order and row count.
    auto filas = [&](const std::string& m, Json p, const std::vector<std::string>& cols) {
        return test::filas(result("TdmSincronizacionZFO." + m, std::move(p))[0], cols);
    };
    EXPECT_EQ(filas("ObtenerUsuarios", {kEmpresa}, {"usuario_id", "codigo_barras"}), "20|CB-20; 20|CB-20")
        << "once per company link; none without a barcode, inactive or of another company";
    // The space after PEREZ belongs to the expected value. Trimming the name would change what is
    // served to the peer.
    EXPECT_EQ(filas("ObtenerDespachadores", {kEmpresa}, {"despachador_id", "nombre", "codigo_barras"}),
              "1|JUAN PEREZ |D-1");
    EXPECT_EQ(filas("ObtenerProductosOtros", {kEmpresa}, {"otro_producto_id", "recompensa_otro", "recompensa_otro_1"}),
              "1|5|5; 2|null|null");
    EXPECT_EQ(filas("ObtenerEquivalenciasSO", {kEmpresa, kSucursal}, {"tabla", "sistema_operacion_id"}),
              "CLIENTES|77; PRODUCTOS|10");

    // Customers 10 and 11 differ in their parameters, and 12 is in status BA to show that it is
    // left out.
    s.exec(R"(insert into clientes (cliente_id, empresa_id, clave, razon_social, estatus)
              values (10, 1, 10, 'CON TPV', 'AC'), (11, 1, 11, 'SIN TPV', 'AC'), (12, 1, 12, 'BAJA', 'BA'))");
    // Customer 11 has a parameter row, but under company 2. It must still be listed, with an empty
    // tipo_tpv: the expected text is "11|" and not "11|null", so a missing parameter is served as
    // an empty string. A join that ignored the company would show OTRA EMPRESA here.
    s.exec("insert into zf_sociosnegocio_parametros (socio_negocio_id, empresa_id, tipo_tpv) values (10, 1, 'TAG'),"
           " (11, 2, 'OTRA EMPRESA')");
    EXPECT_EQ(filas("ObtenerClientes", {kEmpresa}, {"cliente_id", "tipo_tpv"}), "10|TAG; 11|");
    // The rows are inserted with 18:00 before 08:00 to prove the sorting by time. The 09:00 alert
    // is in status BA and the 07:00 one belongs to company 2, so neither is served.
    s.exec(R"(insert into alertas_miravento (empresa_id, horario_envio, estatus)
              values (1, '18:00', 'AC'), (1, '08:00', 'AC'), (1, '09:00', 'BA'), (2, '07:00', 'AC'))");
    EXPECT_EQ(filas("getAlertasMiravento", {kEmpresa}, {"horario_envio"}), "08:00; 18:00");
    // Branch 2 has a row whose flag is false. It is left out, so the peer receives just the
    // branches with changes pending.
    s.exec("insert into alertas_modificaciones (empresa_id, sucursal_id, modificaciones) values (1, 1, true),"
           " (1, 2, false)");
    EXPECT_EQ(filas("getModificacionAlertasMiravento", {kEmpresa}, {"sucursal_id"}), "1");
}

TEST_F(SincronizacionZFOTest, AlertParametersGoInClearToTheCompanysUsers) {
    // The same settings object has to seal the password and serve the calls, because what was
    // sealed with one key cannot be opened with another. That is why this test creates its own
    // callers from conClave and does not use the fixture's.
    const Settings conClave =
        Settings::load(test::writeSettings("[installation]\nsecrets_key = " + std::string(64, 'a'), "mirav"));
    test::Calls ana(conClave);
    ana.loginAs(20, "ANA");
    test::linkCompany(20, 1); test::linkBranch(20, 1, 1);
    const std::vector<std::string> cols = {"urlwsmirav", "passwsmirav", "emite_alerta_miravento", "hora_alerta"};
    // Takes the caller as a parameter so that different sessions can be compared on the same four
    // columns.
    auto leer = [&](test::Calls& c) {
        return test::filas(c.result("TdmSincronizacionZFO.ObtenerParametrosMiravento", {kEmpresa, kSucursal})[0], cols);
    };
    // Without a stored row the alert flag is null while the texts are empty strings, so an unset
    // flag can be told from one that is off, which reads False below.
    EXPECT_EQ(leer(ana), "||null|") << "one row of empty values without parameters";
    // The password is bound as $1 in its sealed form, and the read below must return the plain
    // text. The flag MVEMI holds X, which reads as False; once it is changed to S it reads as
    // True.
    test::sql().exec(R"(insert into parametros_sucursales (empresa_id, sucursal_id, modulo_id, clave, valor)
                        values (1, 1, 'MV', 'MVURL', 'https://alertas.example/ws'), (1, 1, 'MV', 'MVPAS', $1),
                               (1, 1, 'MV', 'MVEMI', 'X'), (1, 1, 'MV', 'MVHAL', '07:00'))",
                     sealSecret(conClave, "clave-secreta"));
    EXPECT_EQ(leer(ana), "https://alertas.example/ws|clave-secreta|False|07:00");
    test::sql().exec("update parametros_sucursales set valor = 'S' where clave = 'MVEMI'");
    EXPECT_EQ(leer(ana), "https://alertas.example/ws|clave-secreta|True|07:00");

    // User 23 is linked to company 2. The refusal comes as an error and not as an empty row, so
    // the password of company 1 does not leave through this session.
    test::Calls otra(conClave);
    otra.loginAs(23, "OTRA");
    EXPECT_EQ(otra.error("TdmSincronizacionZFO.ObtenerParametrosMiravento", {kEmpresa, kSucursal}),
              "Error en TdmSincronizacionZFO.ObtenerParametrosMiravento. El usuario de la sesión no tiene acceso a "
              "la empresa 1.");
    // User 1 gets no link to company 1 in this test and still reads the same row, unlike user 23
    // just above.
    test::Calls super(conClave);
    super.loginAs(1, "SUPERUSER");
    EXPECT_EQ(leer(super), "https://alertas.example/ws|clave-secreta|True|07:00");
}

TEST_F(SincronizacionZFOTest, ManagersAreTheUsersWithABarcode) {
    // The second argument is the application whose links count. The result is reduced to key and
    // barcode, which is enough to see who is listed and why.
    auto lista = [&](const char* m) {
        return test::filas(result(std::string("TdmEncargados.") + m, {kEmpresa, "ZF"})[0], {"clave", "codigo_barras"});
    };
    // CARLA is in status BA and is listed all the same: this list does not filter by status, while
    // ObtenerUsuarios does. ANA appears once despite her two links, because one of them is for
    // another application.
    EXPECT_EQ(lista("obtenerEncargados"), "ANA|CB-20; CARLA|CB-22");
    EXPECT_EQ(lista("ObtenerUsuariosSinCodigo"), "BETO|null");
    EXPECT_EQ(test::filas(result("TdmEncargados.obtenerEncargados", {kEmpresa, "OV"})[0], {"clave"}), "ANA")
        << "links of the application only";

    result("TdmEncargados.modificarEncargado", {21, "CB-20"});
    EXPECT_EQ(lista("obtenerEncargados"), "ANA|CB-20; BETO|CB-20; CARLA|CB-22") << "barcodes need not be unique";
    // Removing a manager empties the barcode and keeps the user, so ANA moves from this list to
    // the list of users without a code, where her barcode reads null.
    result("TdmEncargados.eliminarEncargado", {20});
    EXPECT_EQ(lista("obtenerEncargados"), "BETO|CB-20; CARLA|CB-22");
    EXPECT_EQ(lista("ObtenerUsuariosSinCodigo"), "ANA|null");
    // An unknown user is no error: the call has to return normally, having changed nothing.
    result("TdmEncargados.eliminarEncargado", {999});
    // A user of another company is out of reach, like one that does not exist.
    result("TdmEncargados.modificarEncargado", {23, "NUEVO"});
    // The call for user 23 reports no refusal, so the stored value has to be read back from the
    // table to see that it was not applied.
    EXPECT_EQ(test::sql().value<std::string>("select codigo_barras from usuarios where usuario_id = 23"), "CB-23");

    // The provider takes its parameters by name, here usuario_id, and serves four columns. The
    // same four make up the old row sent back with the updates below.
    Json ds = result("TdmEncargados.AS_GetRecords", {"dspEncargados", {{"usuario_id", 22}}})[0];
    EXPECT_EQ(columnas(ds), (std::vector<std::string>{"usuario_id", "clave", "nombre", "codigo_barras"}));
    Json viejo = {{"usuario_id", 22}, {"clave", "CARLA"}, {"nombre", "CARLA DIAZ"}, {"codigo_barras", "CB-22"}};
    // Builds a change set with one update: the complete old row and, under new, just the fields
    // that change. With 0 as the last argument a refused row turns the reply into an error, as the
    // next check shows.
    auto aplica = [&](Json nuevo) {
        return calls.reply("TdmEncargados.AS_ApplyUpdates",
                           {"dspEncargados", {{"rows", {{{"op", "update"}, {"old", viejo}, {"new", nuevo}}}}}, 0});
    };
    // The key of a user cannot be changed through this provider. Both the error and the stored
    // value are checked, since a reply with an error would not by itself prove that nothing was
    // written.
    Json r = aplica({{"clave", "SUPERUSER"}});
    EXPECT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select clave from usuarios where usuario_id = 22"), "CARLA");
    // The old row is still accurate here because the update before it was refused. After this one
    // it would be stale, as the stored barcode is then CB-NUEVO.
    r = aplica({{"codigo_barras", "CB-NUEVO"}});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select codigo_barras from usuarios where usuario_id = 22"), "CB-NUEVO");
    // An insert must not create a user. The assertion is on the table alone, so it does not depend
    // on how the reply words the refusal.
    r = calls.reply("TdmEncargados.AS_ApplyUpdates",
                    {"dspEncargados", {{"rows", {{{"op", "insert"}, {"new", {{"codigo_barras", "X"}}}}}}}, 0});
    EXPECT_EQ(test::count("select count(*) from usuarios where codigo_barras = 'X'"), 0) << r.dump();

    // Through the provider too, a user of another company is neither read nor changed.
    EXPECT_EQ(test::table(result("TdmEncargados.AS_GetRecords", {"dspEncargados", {{"usuario_id", 23}}})[0])->rowCount(),
              0u);
    r = calls.reply("TdmEncargados.AS_ApplyUpdates",
                    {"dspEncargados",
                     {{"rows", {{{"op", "update"}, {"old", {{"usuario_id", 23}}}, {"new", {{"codigo_barras", "AJENO"}}}}}}},
                     -1});
    // This call was sent with -1 as its last argument, and the refusal arrives differently: the
    // reply is a normal result whose first element counts the failed rows, 1, with the reason
    // inside. Checking just for an "error" member would miss it.
    EXPECT_EQ(r["result"][0], 1) << r.dump();
    EXPECT_NE(r.dump().find("El usuario del renglón no comparte una empresa con el usuario de la sesión."),
              std::string::npos)
        << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select codigo_barras from usuarios where usuario_id = 23"), "CB-23");
}

TEST_F(SincronizacionZFOTest, VolumetricRecordsAndPrices) {
    auto& s = test::sql();
    // Record 500 lacks the premium litres, 501 is of branch 2, and 502 is of the day before with
    // another status. Together they cover the null sum, the branch filter and the order by date.
    s.exec(R"(insert into control_volumetrico (control_volumetrico_id, empresa_id, sucursal_id, fecha, lts_magna,
                                               lts_premium, lts_diesel, imp_magna, imp_premium, imp_diesel, estatus)
              values (500, 1, 1, '2021-03-05', 10, null, 30, 100, 200, 300, 'CAP'),
                     (501, 1, 2, '2021-03-05', 1, 2, 3, 10, 20, 30, 'CAP'),
                     (502, 1, 1, '2021-03-04', 1, 1, 1, 1, 1, 1, 'APL'))");
    s.exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (20, 1, 2, 'ZF')");
    const Json dia = {kEmpresa, kSucursal, "2021-03-05T00:00:00"};
    // The amounts add up to 100 + 200 + 300 = 600. The litres are 10 + null + 30, which SQL
    // addition turns into null and not into 40.
    EXPECT_EQ(test::filas(result("TdmControlVolumetrico.ObtenerImpuestoVolumetrico", dia)[0],
                          {"lts_magna", "lts_total", "imp_total"}),
              "10|null|600") << "an empty litre empties the total";
    EXPECT_EQ(test::filas(result("TdmControlVolumetrico.ObtenerControlVolumetrico",
                                 {kEmpresa, 0, 20, "ZF", "2021-03-01T00:00:00", "2021-03-31T00:00:00"})[0],
                          {"control_volumetrico_id", "sucursal"}),
              "502|ESTACION CENTRO; 500|ESTACION CENTRO; 501|ESTACION NORTE")
        << "branch 0: the user's branches (1 from the set-up, 2)";
    // Naming branch 1 drops record 501. Record 502 still comes first, being of the 4th, although
    // its key is the higher one.
    EXPECT_EQ(test::filas(result("TdmControlVolumetrico.ObtenerControlVolumetrico",
                                 {kEmpresa, 1, 20, "ZF", "2021-03-01T00:00:00", "2021-03-31T00:00:00"})[0],
                          {"control_volumetrico_id"}),
              "502; 500");
    // The session belongs to user 20, so asking for the branches of user 21 is refused before a
    // list is given.
    EXPECT_EQ(error("TdmControlVolumetrico.ObtenerControlVolumetrico",
                    {kEmpresa, 0, 21, "ZF", "2021-03-01T00:00:00", "2021-03-31T00:00:00"}),
              "Error en TdmControlVolumetrico.ObtenerControlVolumetrico El usuario indicado no es el usuario de la "
              "sesión.");
    EXPECT_EQ(result("TdmControlVolumetrico.ExisteRegistro", {kEmpresa, kSucursal, "2021-03-06T00:00:00"})[0], false);
    // On 15 January no price applies yet, and the three products are still listed. A caller gets a
    // row per product on either date and has to read 0 as "no price".
    EXPECT_EQ(test::filas(result("TdmControlVolumetrico.ObtenerVigenciasPrecios",
                                 {kEmpresa, kSucursal, "2021-01-15T00:00:00"})[0], {"descripcion", "precio"}),
              "MAGNA|0; PREMIUM|0; DIESEL|0") << "no price in force is 0";
    EXPECT_EQ(test::filas(result("TdmControlVolumetrico.ObtenerVigenciasPrecios",
                                 {kEmpresa, kSucursal, "2021-03-05T00:00:00"})[0], {"producto_id", "precio"}),
              "1|20.5; 2|22.3; 3|21.9");

    // Through the provider a record gets a key of its own, or keeps the one sent.
    Json r = calls.reply("TdmControlVolumetrico.AS_ApplyUpdates",
                         {"dspControlVolumetrico",
                          {{"rows", {{{"op", "insert"}, {"new", {{"empresa_id", 1}, {"sucursal_id", 1},
                                                                  {"fecha", "2021-03-07"}, {"estatus", "CAP"}}}},
                                     {{"op", "insert"}, {"new", {{"control_volumetrico_id", 900}, {"empresa_id", 1},
                                                                  {"sucursal_id", 1}, {"fecha", "2021-03-08"},
                                                                  {"estatus", "CAP"}}}}}}},
                          0});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // The records of the set-up are dated the 4th and the 5th, so what is counted from the 7th on
    // can come just from the change set. Two rows mean that the insert without a key was stored as
    // well.
    EXPECT_EQ(test::count("select count(*) from control_volumetrico where fecha >= '2021-03-07'"), 2);
    EXPECT_EQ(test::count("select count(*) from control_volumetrico where control_volumetrico_id = 900"), 1);
}

}  // namespace
}  // namespace zf
