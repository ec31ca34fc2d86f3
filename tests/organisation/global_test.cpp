/*
 * Checks the TdmGlobal calls that look up keys, parameters and catalogs, where table names, column
 * names and conditions come from the client as text. The tests pin both what those texts may do
 * and what is refused, with the exact start of the error messages. Most tests walk a table of
 * cases, and SCOPED_TRACE names the failing one. The fixture provides a logged-in session and one
 * estatus_cfdi row in each of two companies, while one test opens a server port to compare two
 * users. A last test covers the session flag in replies of several modules.
 */
#include "links.h"
#include "testing.h"

namespace zf {
namespace {

class GlobalTest : public ::testing::Test {
protected:
    // Logs in before the calls that the tests make. The two rows sit in different companies, so a
    // check can tell "absent" from "present elsewhere". The first key is A'B, written with a
    // doubled quote in SQL, so a value pasted unescaped into a statement would break it.
    void SetUp() override {
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2, 3});
        idAB = test::sql().value<int>(
            "insert into estatus_cfdi (empresa_id, clave, descripcion, tipo) values (1, 'A''B', 'Con apóstrofo', 'CRE') "
            "returning estatus_cfdi_id");
        idZZ = test::sql().value<int>(
            "insert into estatus_cfdi (empresa_id, clave, descripcion, tipo) values (2, 'ZZ', 'Otra empresa', 'CRE') "
            "returning estatus_cfdi_id");
    }
    // An empty result counts as false, the same as an explicit false. A test that expects false
    // therefore does not prove that an answer was given.
    bool existe(const std::string& method, Json params) {
        Json r = calls.result("TdmGlobal." + method, std::move(params));
        return !r.empty() && r[0].get<bool>();
    }
    // The table name is joined into the statement as it stands, so pass only literals from the
    // tests.
    int64_t count(const std::string& table) { return test::sql().value<int64_t>("select count(*) from " + table); }

    test::Calls calls;
    // The database assigns these ids, so the cases refer to the members and not to fixed numbers.
    int idAB = 0, idZZ = 0;
};

TEST_F(GlobalTest, KeyChecksCompareValuesAsDataWithinTheCompany) {
    struct Caso {
        const char* method;
        Json params;
        bool esperado;
    };
    // Parameters run in the order table, columns, values, company. Positive cases are paired with
    // ones that differ in a single value: A'B is found for company 1 but not for company 2, and
    // with tipo CRE but not DEB. Upper case and a schema prefix in the names make no difference,
    // while the value with quotes and "or" is compared as plain text and matches nothing.
    const Caso casos[] = {
        {"existeClaveStr", {"estatus_cfdi", "clave", "A'B", 1}, true},
        {"existeClaveStr", {"estatus_cfdi", "clave", "ZZ", 1}, false},
        {"existeClaveStr", {"estatus_cfdi", "clave", "A'B", 2}, false},
        {"existeClaveStr", {"ESTATUS_CFDI", "Clave", "A'B", 1}, true},
        {"existeClaveStr", {"Public.Estatus_CFDI", "clave", "A'B", 1}, true},
        {"existeClaveStr", {"estatus_cfdi", "clave", "' or '1'='1", 1}, false},
        {"existeClaveStrSinEmpresa", {"estatus_cfdi", "clave", "ZZ"}, true},
        {"existeClaveStrSinEmpresa", {"estatus_cfdi", "clave", "YY"}, false},
        {"existeClaveInt", {"estatus_cfdi", "estatus_cfdi_id", idAB, 1}, true},
        {"existeClaveInt", {"estatus_cfdi", "estatus_cfdi_id", idZZ, 1}, false},
        {"existeClaveIntSinEmpresa", {"estatus_cfdi", "ESTATUS_CFDI_ID", idZZ}, true},
        {"existeClaveIntXDosCampos", {"estatus_cfdi", "estatus_cfdi_id", "empresa_id", idAB, 1, 1}, true},
        {"existeClaveIntXDosCampos", {"estatus_cfdi", "estatus_cfdi_id", "empresa_id", idAB, 2, 1}, false},
        {"existeClaveStrXCampoInt", {"estatus_cfdi", "clave", "estatus_cfdi_id", "A'B", idAB, 1}, true},
        {"existeClaveStrXCampoInt", {"estatus_cfdi", "clave", "estatus_cfdi_id", "A'B", idZZ, 1}, false},
        {"existeClaveStrXCampoStr", {"estatus_cfdi", "clave", "tipo", "A'B", "CRE", 1}, true},
        {"existeClaveStrXCampoStr", {"estatus_cfdi", "clave", "tipo", "A'B", "DEB", 1}, false},
    };
    // The expected answer is part of each case, so a new combination needs only a new line in the
    // table.
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.method) + c.params.dump());
        EXPECT_EQ(existe(c.method, c.params), c.esperado);
    }
    // Repeats the check on a table outside the public schema, with schema, table and column in
    // another letter case than in the insert.
    test::sql().exec("insert into seguridad.ss_menu (aplicacion_id, accion_nombre) values ('ZF', 'actTfrmBancos')");
    EXPECT_TRUE(existe("existeClaveStrSinEmpresa", {"SEGURIDAD.SS_MENU", "Accion_Nombre", "actTfrmBancos"}));
}

// Any company is any of the session's companies: over the port, a user of company 1 alone does not learn
// that a value exists in company 2's rows; the superuser does, and a table of no company answers as it is.
TEST_F(GlobalTest, KeyChecksOfAnyCompanyAnswerWithinTheSessionsCompanies) {
    test::sql().exec("insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus) "
                     "values (60, 'Ana', 'ana', upper(md5('a')), 'AC')");
    // The link to company 1 is the only one this user gets, and it decides which rows count as
    // existing for the user.
    test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (60, 1, 'ZF')");
    test::sql().exec("insert into seguridad.ss_menu (aplicacion_id, accion_nombre) values ('ZF', 'actTfrmBancos')");
    // Two clients on one server each keep their own login, so the same call can be compared for
    // both users.
    test::TestServer server;
    test::Client ana(server.port()), su(server.port());
    // The outcome is read from the end of the result array, whatever entries come before it. A
    // failed login stops the test, since the comparisons below would mean nothing.
    ASSERT_EQ(ana.call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"].back(), true);
    ASSERT_EQ(su.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""})["result"].back(),
              true);
    struct Caso {
        const char* method;
        Json params;
        bool ana, superuser;
    };
    // The ZZ row belongs to company 2, so only the superuser gets true for it, by key or by id.
    // The A'B row of company 1 is visible to both.
    const Caso casos[] = {
        {"existeClaveStrSinEmpresa", {"estatus_cfdi", "clave", "ZZ"}, false, true},
        {"existeClaveStrSinEmpresa", {"estatus_cfdi", "clave", "A'B"}, true, true},
        {"existeClaveIntSinEmpresa", {"estatus_cfdi", "estatus_cfdi_id", idZZ}, false, true},
        {"existeClaveIntSinEmpresa", {"estatus_cfdi", "estatus_cfdi_id", idAB}, true, true},
        {"existeClaveStrSinEmpresa", {"seguridad.ss_menu", "accion_nombre", "actTfrmBancos"}, true, true},
    };
    // Each case goes to both clients with identical parameters, so a differing answer can come
    // only from the session.
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.method) + c.params.dump());
        Json r = ana.call(std::string("TdmGlobal.") + c.method, c.params);
        EXPECT_EQ(r["result"].back(), c.ana) << r.dump();
        r = su.call(std::string("TdmGlobal.") + c.method, c.params);
        EXPECT_EQ(r["result"].back(), c.superuser) << r.dump();
    }
}

TEST_F(GlobalTest, KeyChecksRefuseNamesOutsideTheCatalogAndSecretColumns) {
    // The values asked for below are really stored in these two rows. A check that ran in spite of
    // the refusal would find them, so the test does not rest on absent data.
    test::sql().exec("insert into usuarios (usuario_id, clave, contrasenia) values (7, 'ANA', 'E10ADC3949BA59ABBE56E057F20F883E')");
    test::sql().exec("insert into parametros (empresa_id, clave, tipo, valor) values (1, 'EMPSW', 'CORREO', 'secreto')");
    struct Caso {
        const char* method;
        Json params;
        // Either the full message or a fragment of it, since it is searched for anywhere in the
        // error.
        const char* mensaje;
    };
    // Covers three refusals: a table that cannot be found, a column that cannot be found, and a
    // column that exists but may not be queried. System catalogs are reported like absent tables.
    // Letter case does not get round the column rule, as USUARIOS with CONTRASENIA shows, and the
    // rule also holds when the column is the second of a pair.
    const Caso casos[] = {
        {"existeClaveStr", {"no_existe", "clave", "x", 1}, "TdmGlobal.existeClaveStr La tabla no_existe no existe"},
        {"existeClaveStr", {"estatus_cfdi; delete from estatus_cfdi", "clave", "x", 1}, "no existe"},
        {"existeClaveStr", {"estatus_cfdi", "clave = clave or true; delete from estatus_cfdi; --", "x", 1},
         "TdmGlobal.existeClaveStr La columna clave = clave or true; delete from estatus_cfdi; -- no existe"},
        {"existeClaveIntXDosCampos", {"estatus_cfdi", "estatus_cfdi_id", "nada", 1, 1, 1},
         "TdmGlobal.existeClaveIntXDosCampos La columna nada no existe en la tabla estatus_cfdi"},
        {"existeClaveStrSinEmpresa", {"pg_catalog.pg_authid", "rolname", "zentrafil"}, "pg_catalog.pg_authid no existe"},
        {"existeClaveStrSinEmpresa", {"pg_user", "usename", "zentrafil"}, "pg_user no existe"},
        {"existeClaveStrSinEmpresa", {"information_schema.tables", "table_name", "usuarios"}, "no existe"},
        {"existeClaveStrSinEmpresa", {"usuarios", "contrasenia", "E10ADC3949BA59ABBE56E057F20F883E"},
         "TdmGlobal.existeClaveStrSinEmpresa La columna contrasenia de la tabla usuarios no se puede consultar"},
        {"existeClaveStrXCampoStr", {"USUARIOS", "clave", "CONTRASENIA", "ANA", "x", 1}, "no se puede consultar"},
        {"existeClaveStr", {"parametros", "Valor", "secreto", 1}, "TdmGlobal.existeClaveStr La columna Valor de la tabla parametros no se puede consultar"},
        {"existeClaveStr", {"empresas_pacs", "password", "secreto", 1}, "La columna password de la tabla empresas_pacs"},
        {"existeClaveStrXCampoStr", {"empresas_facturacion_config", "usuario_emision_cfdi", "contrasenia_emision_cfdi",
                                     "u", "secreto", 1}, "no se puede consultar"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.method) + c.params.dump());
        std::string e = calls.error(std::string("TdmGlobal.") + c.method, c.params);
        // rfind with position 0 can match only at the very start, so this tests for a prefix. It
        // is the module and method name followed by a space, without the "Error en" that
        // cargaCatalogo puts first.
        EXPECT_EQ(e.rfind(std::string(c.method).insert(0, "TdmGlobal.") + " ", 0), 0u) << e;
        EXPECT_NE(e.find(c.mensaje), std::string::npos) << e;
    }
    // Both fixture rows are still there, so the delete statements inside the names were not
    // executed.
    EXPECT_EQ(count("estatus_cfdi"), 2);
}

TEST_F(GlobalTest, ParametersOfTheCompanyAndTheSuperuser) {
    // XX appears twice for company 1, with the ZETA row inserted first. YY exists for company 2
    // and for no company, but not for company 1.
    test::sql().exec(R"(insert into parametros (empresa_id, clave, tipo, valor) values
        (1, 'XX', 'ZETA', 'segundo'), (1, 'XX', 'ALFA', 'primero'), (2, 'YY', 'ALFA', 'otra'), (null, 'YY', 'A', 'general'))");
    // The ALFA row answers although it was inserted second, so the choice does not follow the
    // order of insertion.
    EXPECT_EQ(calls.result("TdmGlobal.obtenerParametro", {"XX", 1}), Json::parse(R"(["primero"])"));
    // Neither the row of company 2 nor the one with a null company stands in for the missing
    // parameter. The answer is an empty string and not an error.
    EXPECT_EQ(calls.result("TdmGlobal.obtenerParametro", {"YY", 1}), Json::parse(R"([""])"));
    // Only the two XX rows count: the row with a null company is not added to the list.
    EXPECT_EQ(test::table(calls.result("TdmGlobal.obtenerParametros", {1})[0])->rowCount(), 2u);
    EXPECT_EQ(test::table(calls.result("TdmGlobal.obtenerParametros", {3})[0])->rowCount(), 0u);

    // Zero stands for "no such user".
    EXPECT_EQ(calls.result("TdmGlobal.ObtenerIdSUPERUSER"), Json::parse("[0]"));
    // User 4 has the key in lower case and must not be picked, so the comparison respects letter
    // case. User 9 matches by clave although its abreviatura is AD.
    test::sql().exec("insert into usuarios (usuario_id, clave, abreviatura) values (4, 'superuser', 'SU'), (9, 'SUPERUSER', 'AD')");
    EXPECT_EQ(calls.result("TdmGlobal.ObtenerIdSUPERUSER"), Json::parse("[9]"));
}

TEST_F(GlobalTest, CargaCatalogoFiltersAndOrdersWithTheClientsConditionAsData) {
    // The third row has an apostrophe in both key and name and the status BA, so it serves the
    // quoting check and drops out of the filter on AC.
    test::sql().exec(R"(insert into catalogossat.metodopago (clavemetodopago, nombre, estatus) values
        ('PUE', 'Pago en una sola exhibición', 'AC'), ('PPD', 'Pago en parcialidades o diferido', 'AC'),
        ('P''X', 'Pago d''prueba', 'BA'))");
    // The condition is one text that holds both the filter and the order, keywords included.
    auto t = test::table(calls.result("TdmGlobal.cargaCatalogo",
                                      {"metodopago", "WHERE clavemetodopago = 'PUE' ORDER BY nombre DESC", "*"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "nombre").asString(), "Pago en una sola exhibición");

    // Here the table has a schema and mixed case, and the columns are listed by name. "Pago en
    // una" sorts after "Pago en parcialidades", so descending order puts PUE first.
    t = test::table(calls.result("TdmGlobal.cargaCatalogo",
                                 {"CATALOGOSSAT.MetodoPago", "where estatus = 'AC' order by nombre desc", "NOMBRE, clavemetodopago"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    ASSERT_EQ(t->columnCount(), 2u);
    // The column asked for as NOMBRE comes back in lower case and in the position the client gave
    // it.
    EXPECT_EQ(t->column(0).name, "nombre");
    EXPECT_EQ(t->cell(0, "clavemetodopago").asString(), "PUE");
    EXPECT_EQ(t->cell(1, "clavemetodopago").asString(), "PPD");

    // The doubled quote inside the literal stands for one, so the pattern ends in d'prueba and
    // finds the key P'X.
    t = test::table(calls.result("TdmGlobal.cargaCatalogo", {"metodopago", "WHERE nombre LIKE '%d''prueba'", "clavemetodopago"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "clavemetodopago").asString(), "P'X");
    // An empty condition means no filter, so the row with status BA is listed too.
    EXPECT_EQ(test::table(calls.result("TdmGlobal.cargaCatalogo", {"metodopago", "", "*"})[0])->rowCount(), 3u);
}

TEST_F(GlobalTest, CargaCatalogoOrdersByColumnPosition) {
    // Names and keys are ordered differently on purpose, so sorting by the wrong column gives
    // another sequence.
    test::sql().exec(R"(insert into catalogossat.metodopago (clavemetodopago, nombre) values
        ('ZRV1', 'B'), ('ZRV2', 'C'), ('ZRV3', 'A'), ('OTRO', 'D'))");
    // Asks for the key first and the name second, which makes position 1 the key and position 2
    // the name in the conditions below.
    auto claves = [&](const char* condicion) {
        return test::column(calls.result("TdmGlobal.cargaCatalogo", {"metodopago", condicion, "clavemetodopago, nombre"})[0],
                            "clavemetodopago");
    };
    // By name descending the rows run D, C, B, A, which are the keys OTRO, ZRV2, ZRV1, ZRV3.
    EXPECT_EQ(claves("ORDER BY 2 DESC"), "OTRO,ZRV2,ZRV1,ZRV3");
    EXPECT_EQ(claves("ORDER BY 2"), "ZRV3,ZRV1,ZRV2,OTRO");
    EXPECT_EQ(claves("WHERE clavemetodopago LIKE 'ZRV%' ORDER BY 1 DESC"), "ZRV3,ZRV2,ZRV1");
    // Positions start at 1 and two columns are requested, so 0 and 3 are the nearest values
    // outside the range.
    for (const char* condicion : {"ORDER BY 3", "ORDER BY 0"}) {
        std::string e = calls.error("TdmGlobal.cargaCatalogo", {"metodopago", condicion, "clavemetodopago, nombre"});
        EXPECT_EQ(e.rfind("Error en TdmGlobal.cargaCatalogo. La condición no es válida: la posición ", 0), 0u) << e;
    }
    // With every column the positions run over the table's columns.
    int columnas = test::sql().value<int>(
        "select count(*)::integer from information_schema.columns "
        "where table_schema = 'catalogossat' and table_name = 'metodopago'");
    // The last column is still a valid position, and all four rows come back.
    auto all = "ORDER BY " + std::to_string(columnas);
    EXPECT_EQ(test::table(calls.result("TdmGlobal.cargaCatalogo", {"metodopago", all, "*"})[0])->rowCount(), 4u);
    // One past the last column is refused, which fixes the upper limit exactly.
    all = "ORDER BY " + std::to_string(columnas + 1);
    EXPECT_NE(calls.error("TdmGlobal.cargaCatalogo", {"metodopago", all, "*"}).find("la posición"), std::string::npos);
}

TEST_F(GlobalTest, CargaCatalogoRefusesOtherTablesColumnsAndStatementsAndTouchesNothing) {
    test::sql().exec("insert into catalogossat.metodopago (clavemetodopago, nombre) values ('PUE', 'Pago')");
    // Each case is a full parameter list: table, condition, columns. The first three put a second
    // statement or a subquery in the condition, the next three give a malformed column list, and
    // the rest name a table outside the SAT catalogs or add a statement to the table name.
    const std::vector<Json> casos = {
        {"metodopago", "WHERE 1=1; DELETE FROM catalogossat.metodopago", "*"},
        {"metodopago", "WHERE clavemetodopago IN (SELECT clave FROM estatus_cfdi)", "*"},
        {"metodopago", "; DELETE FROM catalogossat.metodopago", "*"},
        {"metodopago", "", "clavemetodopago; DELETE FROM catalogossat.metodopago"},
        {"metodopago", "", "clavemetodopago,,nombre"},
        {"metodopago", "", "(select 1)"},
        {"estatus_cfdi", "", "*"},
        {"public.estatus_cfdi", "", "*"},
        {"seguridad.ss_menu", "", "*"},
        {"metodopago; DELETE FROM catalogossat.metodopago", "", "*"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.dump());
        std::string e = calls.error("TdmGlobal.cargaCatalogo", c);
        // Each refusal has to come from cargaCatalogo with its own prefix. What follows the prefix
        // differs by case and is left open.
        EXPECT_EQ(e.rfind("Error en TdmGlobal.cargaCatalogo. ", 0), 0u) << e;
    }
    // One row here and two in estatus_cfdi are the counts from before the loop, so none of the
    // embedded statements ran.
    EXPECT_EQ(count("catalogossat.metodopago"), 1);
    EXPECT_EQ(count("estatus_cfdi"), 2);
}

// Each SAT catalog: its master list, the company selection, their key and company column.
struct Par {
    // Method that lists the master entries the given company has not chosen yet.
    const char* sinSeleccionar;
    // Method that lists the entries the given company has chosen.
    const char* seleccionados;
    const char* maestro;
    const char* seleccion;
    // The same column name is used in the master and in the selection table.
    const char* llave;
    // Column of the selection table only. It is idempresa for products and empresa_id for the
    // other catalogs, so it cannot be a constant in the test.
    const char* empresa;
};
const Par kPares[] = {
    {"cargaProductos", "cargaPSEmpresa", "catalogossat.claveprodserv", "catalogossat.sat_claveprodservxempresa",
     "claveprodserv", "idempresa"},
    {"cargaUnidadesMedida", "cargaUnidadesMedidaEmpresa", "catalogossat.claveunidad", "catalogossat.sat_claveunidad",
     "claveunidadmedida", "empresa_id"},
    {"cargaMetodosPago", "cargaMetodosPagoEmpresa", "catalogossat.metodopago", "catalogossat.sat_metodopago",
     "clavemetodopago", "empresa_id"},
    {"cargaRegimenesFiscales", "cargaRegimenesFiscalesEmpresa", "catalogossat.regimenfiscal",
     "catalogossat.sat_regimenfiscal", "claveregimen", "empresa_id"},
    {"cargaUsoCFDI", "cargaUsoCFDIEmpresa", "catalogossat.usocfdi", "catalogossat.sat_usocfdi", "claveuso",
     "empresa_id"},
};

// Keeps the row order, so comparing the result with a list checks the sorting as well as the
// content.
std::vector<std::string> keys(const TablePtr& t, const std::string& col) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t->rowCount(); ++i) out.push_back(t->cell(i, col).asString());
    return out;
}

TEST_F(GlobalTest, SelectedAndNotSelectedListsPartitionEachSatCatalog) {
    for (const auto& p : kPares) {
        SCOPED_TRACE(p.maestro);
        std::string k = p.llave, m = p.maestro, s = p.seleccion, e = p.empresa;
        // The names sort as Beta, Cero, Uno, which gives the keys B, C, A. Sorting by key or by
        // insertion would show a different order.
        test::sql().exec("insert into " + m + " (" + k + ", nombre) values ('C', 'Cero'), ('A', 'Uno'), ('B', 'Beta')");
        // Company 1 selected A; company 2 selected B.
        test::sql().exec("insert into " + s + " (" + e + ", " + k + ", nombre) select 1, " + k + ", nombre from " + m +
                         " where " + k + " = 'A' union all select 2, " + k + ", nombre from " + m + " where " + k + " = 'B'");
        // Company 1 has taken only A. B must still be offered to it, because the choice made by
        // company 2 does not count here.
        auto libres = test::table(calls.result(std::string("TdmGlobal.") + p.sinSeleccionar, {1})[0]);
        EXPECT_EQ(libres->column(0).name, "seleccionado");
        // The flag is a one-character column placed before the catalog's own columns.
        EXPECT_EQ(libres->column(0).size, 1);
        EXPECT_EQ(keys(libres, k), (std::vector<std::string>{"B", "C"})) << "ordered by nombre";
        EXPECT_EQ(keys(libres, "seleccionado"), (std::vector<std::string>{"N", "N"}));
        auto elegidos = test::table(calls.result(std::string("TdmGlobal.") + p.seleccionados, {1})[0]);
        EXPECT_EQ(elegidos->column(0).name, "seleccionado");
        EXPECT_GE(elegidos->findColumn(e), 0);
        EXPECT_EQ(keys(elegidos, k), (std::vector<std::string>{"A"}));
        // The flag is N for chosen entries too, so it does not tell which of the two lists a row
        // came from.
        EXPECT_EQ(keys(elegidos, "seleccionado"), (std::vector<std::string>{"N"}));

        // Every entry selected: nothing left to choose, all of them chosen.
        test::sql().exec("insert into " + s + " (" + e + ", " + k + ", nombre) select 1, " + k + ", nombre from " + m +
                         " where " + k + " <> 'A'");
        EXPECT_EQ(test::table(calls.result(std::string("TdmGlobal.") + p.sinSeleccionar, {1})[0])->rowCount(), 0u);
        // Three and not four: the row of company 2 stays out of the list.
        EXPECT_EQ(test::table(calls.result(std::string("TdmGlobal.") + p.seleccionados, {1})[0])->rowCount(), 3u);
    }
}

TEST_F(GlobalTest, SatListsFailWithTheirOwnPrefixes) {
    // Without its tables each list call must fail in the database, which is the way to reach its
    // error path.
    for (const auto& p : kPares) test::sql().exec(std::string("drop table ") + p.maestro + ", " + p.seleccion);
    // The prefixes are written out because they do not always follow from the method name: the two
    // cargaUsoCFDI methods answer with cargaRUsoCFDI in the text.
    const std::pair<const char*, const char*> casos[] = {
        {"cargaProductos", "Error en TdmGlobal.cargaProductos. "},
        {"cargaUnidadesMedida", "Error en TdmGlobal.cargaUnidadesMedida. "},
        {"cargaMetodosPago", "Error en TdmGlobal.cargaMetodosPago. "},
        {"cargaRegimenesFiscales", "Error en TdmGlobal.cargaRegimenesFiscales. "},
        {"cargaUsoCFDI", "Error en TdmGlobal.cargaRUsoCFDI. "},
        {"cargaPSEmpresa", "Error en TdmGlobal.cargaPSEmpresa. "},
        {"cargaUnidadesMedidaEmpresa", "Error en TdmGlobal.cargaUnidadesMedidaEmpresa. "},
        {"cargaMetodosPagoEmpresa", "Error en TdmGlobal.cargaMetodosPagoEmpresa. "},
        {"cargaRegimenesFiscalesEmpresa", "Error en TdmGlobal.cargaRegimenesFiscalesEmpresa. "},
        {"cargaUsoCFDIEmpresa", "Error en TdmGlobal.cargaRUsoCFDIEmpresa. "},
    };
    for (const auto& [method, prefix] : casos) {
        std::string e = calls.error(std::string("TdmGlobal.") + method, {1});
        EXPECT_EQ(e.rfind(prefix, 0), 0u) << e;
        // The schema name must appear after the prefix, so the message still tells which object
        // the failure was about.
        EXPECT_NE(e.find("catalogossat."), std::string::npos) << e;
    }
}

TEST_F(GlobalTest, TheLookupModulesSetTheCloseSessionFlag) {
    // One call from each of three modules, chosen so that it succeeds even without matching data.
    const std::pair<const char*, Json> casos[] = {
        {"TdmGlobal.ObtenerIdSUPERUSER", Json::array()},
        {"TdmEstatus.obtenerEstatus", {""}},
        {"TdmEstatusCFDI.obtenerEstatusCFDI", {1}},
    };
    for (const auto& [method, params] : casos) {
        // reply() gives access to the whole answer, since closeSession stands beside the result
        // and not inside it.
        Json r = calls.reply(method, params);
        EXPECT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["closeSession"], true) << method;
    }
}

}  // namespace
}  // namespace zf
