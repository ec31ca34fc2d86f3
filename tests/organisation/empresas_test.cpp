/*
 * Tests the company service end to end: registration with seeded catalogs, editing, access-limited
 * lists, invoicing settings, providers with their passwords, the copy of one company onto another,
 * and the provider list fetched from a gateway. Four fixtures share the pattern of logging in,
 * seeding rows by SQL, calling a method and reading the tables back. EmpresasSecretosTest extends
 * EmpresasTest with its own dispatcher, because storing a password needs a configured key.
 * CopiarEmpresaTest reads the progress rows a copy returns, and PacsDesdeCoreTest puts a fake HTTP
 * server in the gateway's place.
 */
#include "links.h"
#include "core/secret.h"
#include "fake_http.h"
#include "fixtures.h"
#include "rpc/dispatcher.h"

namespace zf {
namespace {

using test::empresaNueva;

// Goes into the settings file of EmpresasSecretosTest. The dispatcher and the test's own
// openSecret calls use the same loaded settings, which is how a stored password can be opened
// again and compared.
const char* const kLlave = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Seeded rows per table for all four options of a new company.
const std::pair<const char*, int64_t> kSembrados[] = {
    {"regimenes_fiscales", 3}, {"tipos_contacto", 6}, {"tipos_envio", 5},   {"agrupadores_tipos", 5},
    {"formas_pago", 21},       {"unidades_medida", 2}, {"depositos_tipos", 3}, {"conceptos_credito", 13},
    {"pagos_conceptos", 3},    {"pagos_tipos", 5},    {"productos", 3},      {"estatus_cfdi", 3},
    {"tipos_cartera", 3},      {"facturas_conceptos", 4}, {"emb_conceptos", 5}};

class EmpresasTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The session starts with the name SUPERUSER, while the stored name of user 1 is PRUEBA.
        // Tests that depend on what a user may see switch to loginAsStored, where user 1 is
        // limited by links and user 2 is the superuser.
        calls.loginAs(1, "SUPERUSER");
        test::usuario(1, "PRUEBA");
        test::usuario(2, "SUPERUSER");
    }
    // A table name cannot be a bound parameter, so it is joined into the text; the company is
    // bound.
    int64_t filas(const std::string& tabla, int empresa) {
        return test::sql().value<int64_t>("select count(*) from " + tabla + " where empresa_id = $1", empresa);
    }
    // Takes the highest id as the latest company, so call it right after the registration and
    // before adding companies with higher ids. It needs at least one company in the table.
    int nuevaEmpresa() { return test::sql().value<int>("select max(empresa_id) from empresas"); }

    test::Calls calls;
};

TEST_F(EmpresasTest, RegistraEmpresaWritesTheCompanyEverySeededCatalogAndTheUserLink) {
    // This COCXP row belongs to no company. Registration must neither change it nor add another,
    // which the last check of the test confirms.
    test::sql().exec("insert into parametros (empresa_id, clave, valor) values (null, 'COCXP', 'X')");
    // After the dataset come a 0, the user to link, the list of seed options and the application
    // of the link.
    calls.result("TdmEmpresas.RegistraEmpresa", {empresaNueva(), 0, 1, "2,3,4,5", "ZF"});
    ASSERT_EQ(test::count("select count(*) from empresas"), 1);
    int e = nuevaEmpresa();
    auto emp = test::sql().one("select * from empresas where empresa_id = $1", e);
    EXPECT_EQ(emp.get<std::string>(0, "razon_social"), "GASOLINERA DEL NORTE SA DE CV");
    EXPECT_EQ(emp.get<int>(0, "clave"), 7);
    // The bank stays null instead of turning into 0, which would look like a real reference.
    EXPECT_TRUE(emp.isNull(0, emp.columnIndex("banco_id")));
    EXPECT_DOUBLE_EQ(emp.get<double>(0, "iva_default"), 0.16);
    EXPECT_FALSE(emp.isNull(0, emp.columnIndex("momento")));
    for (const auto& [tabla, n] : kSembrados) EXPECT_EQ(filas(tabla, e), n) << tabla;
    EXPECT_EQ(test::count("select count(*) from usuarios_empresas where usuario_id = 1 and aplicacion_id = 'ZF'"), 1);

    // Payment concepts refer to credit concepts by generated id. Requiring the same company on
    // both sides shows that the three rows point to this company's own NDV concept and not to
    // another's.
    EXPECT_EQ(test::sql().value<int64_t>(R"(
        select count(*) from pagos_conceptos p join conceptos_credito c on c.concepto_credito_id = p.concepto_credito_id
         where p.empresa_id = $1 and c.empresa_id = $1 and c.concepto = 'NDV')", e), 3);
    EXPECT_EQ(test::sql().value<int64_t>(R"(
        select count(*) from productos p join unidades_medida u on u.unidad_medida_id = p.unidad_medida_id
         where p.empresa_id = $1 and u.descripcion = 'LITROS')", e), 3);
    // Compared as text so that the number of decimals is checked along with the value.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select precio_vigente::text from productos where empresa_id = $1 and descripcion = 'PREMIUM'", e),
              "13.3400000");
    // Follows the stored product id back to its name, which shows that block 5 links to the
    // products that block 3 created in the same call.
    EXPECT_EQ(test::sql().value<std::string>(R"(
        select p.descripcion from facturas_conceptos f join productos p on p.producto_id = f.producto_id
         where f.empresa_id = $1 and f.clave = 3)", e), "DIESEL");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select descripcion from formas_pago where empresa_id = $1 and clave = '03'", e),
              "TRANSFERENCIA ELECTRÓNICA DE FONDOS");
    EXPECT_EQ(test::sql().value<std::string>("select valor from parametros where clave = 'COCXP'"), "X")
        << "only the company's own COCXP row is set, and none is inserted";
}

TEST_F(EmpresasTest, SeedOptionsCountOnlyAsExactPiecesAndRunInTheirOwnOrder) {
    test::sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'COCXP', 'X')");
    // Split at the commas, the pieces are "5", " 2" and "1". The leading space keeps " 2" from
    // counting as option 2, and 1 seeds none of the listed tables, so block 5 alone has an effect
    // here.
    calls.result("TdmEmpresas.RegistraEmpresa", {empresaNueva(), 0, 0, "5, 2,1", "ZF"});
    int e = nuevaEmpresa();
    // The COCXP row above was written for company 1 before that company existed, so the test
    // depends on the first id being 1.
    EXPECT_EQ(e, 1);
    for (const auto& [tabla, n] : kSembrados) {
        // Block 5 fills these two tables, with 4 and 5 rows; the other tables of the list must
        // stay at zero.
        bool bloque5 = std::string(tabla) == "facturas_conceptos" || std::string(tabla) == "emb_conceptos";
        EXPECT_EQ(filas(tabla, e), bloque5 ? n : 0) << tabla;
    }
    EXPECT_EQ(test::count("select count(*) from facturas_conceptos where producto_id is not null"), 0)
        << "without block 3 there are no products to point to";
    // The company's own COCXP row goes from X to FAC, unlike the row without a company in the
    // previous test.
    EXPECT_EQ(test::sql().value<std::string>("select valor from parametros where clave = 'COCXP'"), "FAC");
    EXPECT_EQ(test::count("select count(*) from usuarios_empresas"), 0) << "user 0 gets no link";

    // With no options the catalogs stay empty, but user 1 still gets a link: linking does not
    // depend on the seed list.
    calls.result("TdmEmpresas.RegistraEmpresa", {empresaNueva(), 0, 1, "", "ZF"});
    int otra = nuevaEmpresa();
    for (const auto& [tabla, n] : kSembrados) EXPECT_EQ(filas(tabla, otra), 0) << tabla;
    EXPECT_EQ(test::count("select count(*) from usuarios_empresas"), 1);
}

TEST_F(EmpresasTest, AFailedRegistrationLeavesNoRowAnywhere) {
    struct Caso {
        Json ds;
        const char* texto;
    };
    // Three datasets refused before a company is created: one whose error must name claveregimen,
    // one that already carries company id 12, and one with no rows.
    const Caso casos[] = {
        {empresaNueva(nullptr, "claveregimen"), "claveregimen"},
        {empresaNueva(12), "ya trae la empresa 12"},
        {test::clientDataset({{"empresa_id", "Integer"}}, {}), "0 renglones"},
    };
    for (const auto& c : casos) {
        std::string e = calls.error("TdmEmpresas.RegistraEmpresa", {c.ds, 0, 1, "2,3,4,5", "ZF"});
        // rfind with position 0 tests whether the text starts with the prefix.
        EXPECT_EQ(e.rfind("TdmEmpresas.RegistraEmpresa. ", 0), 0u) << e;
        EXPECT_NE(e.find(c.texto), std::string::npos) << e;
    }
    EXPECT_EQ(test::count("select count(*) from empresas"), 0);
    EXPECT_EQ(test::count("select count(*) from usuarios_empresas"), 0);
    // Counts whole tables without a company filter, so it has to run before the product of company
    // 99 is inserted below.
    for (const auto& [tabla, n] : kSembrados) EXPECT_EQ(test::count(std::string("select count(*) from ") + tabla), 0);

    test::sql().exec(R"(insert into productos (empresa_id, descripcion) values (99, 'MAGNA'))");
    // The check accepts the MAGNA row of company 99 and refuses that name for other companies.
    // Registration therefore gets past the company row and the earlier catalogs and fails while
    // seeding products.
    test::sql().exec("alter table productos add constraint sin_magna check (descripcion <> 'MAGNA' or empresa_id = 99)");
    std::string e = calls.error("TdmEmpresas.RegistraEmpresa", {empresaNueva(), 0, 1, "2,3,4,5", "ZF"});
    EXPECT_NE(e.find("sin_magna"), std::string::npos) << e;
    EXPECT_EQ(test::count("select count(*) from empresas"), 0);
    EXPECT_EQ(test::count("select count(*) from formas_pago"), 0) << "rows seeded before the failure are undone";
}

TEST_F(EmpresasTest, SequenceResetSkipsPastTheTableMaximumButNeverMovesBack) {
    // Writing ids 1 to 40 by hand does not advance the sequence, so without a reset the seeding
    // would collide with id 1.
    test::sql().exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, clave) select g, 99, g from generate_series(1, 40) g");
    calls.result("TdmEmpresas.RegistraEmpresa", {empresaNueva(), 0, 0, "4", "ZF"});
    // The first seeded id is 42, not 41: the reset leaves the sequence at one past the maximum,
    // 41, and the next value drawn is 42.
    EXPECT_EQ(test::sql().value<int>("select min(tipo_cartera_id) from tipos_cartera where empresa_id <> 99"), 42);

    // Here the sequence is ahead of the table: it stands at 500 while the row added next has id
    // 40. Moving it back to the table maximum would hand out old numbers again, so the next id
    // must be 501.
    test::sql().exec("select setval('estatus_cfdi_estatus_cfdi_id_seq', 500)");
    test::sql().exec("insert into estatus_cfdi (estatus_cfdi_id, empresa_id, clave) values (40, 99, 'X')");
    calls.result("TdmEmpresas.RegistraEmpresa", {empresaNueva(), 0, 0, "4", "ZF"});
    EXPECT_EQ(test::sql().value<int>("select min(estatus_cfdi_id) from estatus_cfdi where empresa_id = $1",
                                     nuevaEmpresa()),
              501);
}

TEST_F(EmpresasTest, RegistraProdServAddsFromTheMasterKeepsWhatIsSelectedAndDropsTheRest) {
    test::sql().exec(R"(insert into catalogossat.claveunidad (claveunidadmedida, nombre) values
                        ('LTR', 'Litro'), ('H87', 'Pieza'), ('KGM', 'Kilogramo'))");
    test::sql().exec(R"(insert into catalogossat.claveprodserv (claveprodserv, nombre) values ('15101514', 'Gasolina'))");
    // Company 3 starts with an edited LTR and with KGM. Company 4 holds the same KGM key, to show
    // that the deletion is limited to one company.
    test::sql().exec(R"(insert into catalogossat.sat_claveunidad (empresa_id, claveunidadmedida, nombre) values
                        (3, 'LTR', 'Litro editado'), (3, 'KGM', 'Kilogramo'), (4, 'KGM', 'Otra empresa'))");
    test::sql().exec(R"(insert into catalogossat.sat_usocfdi (empresa_id, claveuso) values (3, 'G03'))");
    auto llaves = [](const char* campo, std::vector<Json> claves) {
        std::vector<Json> rows;
        // Json::array makes the one-value row explicit. Plain braces around a single Json can be
        // taken as a copy of the value instead of an array holding it.
        for (auto& c : claves) rows.push_back(Json::array({c}));
        return test::clientDataset({{campo, "String"}}, rows);
    };
    // Of the units sent, LTR is already there and is kept, H87 is added from the master, and XXX
    // is not in the master and is ignored. KGM is not sent, so it is dropped.
    calls.result("TdmEmpresas.RegistraProdServ",
                 {3, llaves("claveprodserv", {"15101514"}), llaves("claveunidadmedida", {"LTR", "H87", "XXX"}),
                  llaves("clavemetodopago", {}), llaves("claveregimen", {}), llaves("claveuso", {"G03"})});
    // LTR keeps its edited name, so existing rows are not rewritten from the master; H87 takes the
    // master's name, Pieza.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(claveunidadmedida || '=' || nombre, ',' order by claveunidadmedida) "
                  "from catalogossat.sat_claveunidad where empresa_id = 3"),
              "H87=Pieza,LTR=Litro editado");
    EXPECT_EQ(test::count("select count(*) from catalogossat.sat_claveunidad where empresa_id = 4"), 1);
    EXPECT_EQ(test::count("select count(*) from catalogossat.sat_claveprodservxempresa where idempresa = 3"), 1);
    // G03 survives although this test puts no such key in a master table: a key the company
    // already holds does not have to be found there.
    EXPECT_EQ(test::count("select count(*) from catalogossat.sat_usocfdi where empresa_id = 3"), 1);

    // An empty list means that nothing is selected, so it clears the company's units. The product
    // key sent again must stay as one row, without a duplicate.
    calls.result("TdmEmpresas.RegistraProdServ",
                 {3, llaves("claveprodserv", {"15101514"}), llaves("claveunidadmedida", {}),
                  llaves("clavemetodopago", {}), llaves("claveregimen", {}), llaves("claveuso", {"G03"})});
    EXPECT_EQ(test::count("select count(*) from catalogossat.sat_claveunidad where empresa_id = 3"), 0);
    EXPECT_EQ(test::count("select count(*) from catalogossat.sat_claveprodservxempresa where idempresa = 3"), 1);
}

TEST_F(EmpresasTest, ActualizaEmpresaKeepsAMissingBankNullAndReadsOtherNullNumbersAsZero) {
    calls.result("TdmEmpresas.RegistraEmpresa", {empresaNueva(), 0, 0, "", "ZF"});
    int e = nuevaEmpresa();
    // Gives the row a bank, an account and an old date, so that the update has something to clear
    // and something to renew.
    test::sql().exec("update empresas set banco_id = 4, cuenta_bancaria_id = 5, momento = '2020-01-01' where empresa_id = $1", e);
    Json ds = empresaNueva(e);
    // A dataset holds one array per column, so index 0 is the value in the first row.
    ds["razon_social"][0] = "NUEVO NOMBRE";
    ds["grupo_empresa_id"][0] = nullptr;
    calls.result("TdmEmpresas.ActualizaEmpresa", {ds});
    auto r = test::sql().one("select * from empresas where empresa_id = $1", e);
    EXPECT_EQ(r.get<std::string>(0, "razon_social"), "NUEVO NOMBRE");
    EXPECT_TRUE(r.isNull(0, r.columnIndex("banco_id")));
    EXPECT_TRUE(r.isNull(0, r.columnIndex("cuenta_bancaria_id")));
    // The null group is stored as 0, while the null bank and account above stay null.
    EXPECT_EQ(r.get<int>(0, "grupo_empresa_id"), 0);
    EXPECT_GT(r.get<DateTime>(0, "momento").year, 2020);

    // The second update must fail, and the name written by the first one must remain.
    std::string err = calls.error("TdmEmpresas.ActualizaEmpresa", {empresaNueva(e, "email")});
    EXPECT_EQ(err.rfind("TdmEmpresas.ActualizaEmpresa", 0), 0u) << err;
    EXPECT_EQ(test::sql().value<std::string>("select razon_social from empresas"), "NUEVO NOMBRE");
}

TEST_F(EmpresasTest, CompanyLists) {
    test::sql().exec("insert into bancos (banco_id, empresa_id, descripcion) values (4, 1, 'BANORTE')");
    test::empresa(1, 7);
    test::empresa(2, 7);
    test::empresa(3, 8);
    // A clave of 30 puts company 1 after companies 2 and 3 in lists ordered by clave, so that
    // order can be told apart from the order by id.
    test::sql().exec("update empresas set banco_id = 4, clave = 30 where empresa_id = 1");
    // User 1 is linked to company 2 in ZF and to company 3 in OV. Company 1 has no link, which
    // makes it the one that must stay hidden.
    test::sql().exec("insert into usuarios_empresas values (1, 2, 'ZF'), (1, 3, 'OV')");

    auto t = test::table(calls.result("TdmEmpresas.ObtenerEmpresas")[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    // The first row is company 1, the one given bank 4, even though its clave is the highest: this
    // list does not go by clave.
    EXPECT_EQ(t->cell(0, "banco_descripcion").asString(), "BANORTE");
    EXPECT_EQ(t->cell(0, "seleccionado").asInt(), 0);

    calls.loginAsStored(1);
    // Asking for user 1 in ZF gives company 2 alone; the link to company 3 belongs to OV. The eu
    // column holds the linked company.
    t = test::table(calls.result("TdmEmpresas.ObtenerEmpresasxUsuario", {1, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "eu").asInt(), 2);
    // 0 is every company: the session's, companies 2 and 3.
    t = test::table(calls.result("TdmEmpresas.ObtenerEmpresasxUsuario", {0, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    for (size_t i = 0; i < t->rowCount(); ++i) EXPECT_NE(t->cell(i, "empresa_id").asInt(), 1) << i;
    // User 2 is stored as SUPERUSER and has no links, yet asking with 0 returns the three
    // companies. The order is 2, 3 and then 1, whose clave is 30.
    calls.loginAsStored(2);
    t = test::table(calls.result("TdmEmpresas.ObtenerEmpresasxUsuario", {0, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "empresa_id").asInt(), 2) << "ordered by clave";
    EXPECT_EQ(t->cell(1, "eu").asInt(), 3) << "a link of any application counts";
    // Company 1 has no link from anyone, so eu is null for it although the row is listed.
    EXPECT_TRUE(t->cell(2, "eu").isNull());
    EXPECT_TRUE(test::table(calls.result("TdmEmpresas.ObtenerEmpresasxUsuario", {2, "ZF"})[0])->empty())
        << "no superuser exception";
    EXPECT_EQ(test::table(calls.result("TdmEmpresas.ObtenerEmpresasxUsuario", {1, "ZF"})[0])->rowCount(), 1u)
        << "the superuser asks for another user's list";
    calls.loginAsStored(1);

    // The companies grouped with company 2 that the session reaches: a link to the group adds none.
    test::linkGroup(1, 7);
    // The list opens with a TODAS row, so two rows mean a single company.
    t = test::table(calls.result("TdmEmpresas.ObtenerEmpresasCC", {2})[0]);
    ASSERT_EQ(t->rowCount(), 2u) << "company 1 is of the group, not of the user";
    EXPECT_EQ(t->cell(0, "razon_social").asString(), "TODAS");
    EXPECT_EQ(t->cell(1, "clave").asString(), "2");
    // A direct link to company 1 is what adds it to the list. It comes last because of its clave,
    // 30.
    test::linkCompany(1, 1);
    t = test::table(calls.result("TdmEmpresas.ObtenerEmpresasCC", {2})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(2, "clave").asString(), "30");
    // Group 8 holds company 3, linked in another application: reached.
    EXPECT_EQ(test::table(calls.result("TdmEmpresas.ObtenerEmpresasxGrupo", {8})[0])->rowCount(), 1u);
    test::empresa(4, 9);
    test::linkGroup(1, 9);
    // Group 9 holds company 4, to which the user has no company link. The link to the group does
    // not open it, and the call is refused instead of returning an empty list.
    EXPECT_EQ(calls.error("TdmEmpresas.ObtenerEmpresasxGrupo", {9}),
              "Error en TdmEmpresas.ObtenerEmpresasxGrupo. El usuario de la sesión no tiene acceso al grupo de empresas 9.");
}

TEST_F(EmpresasTest, ObtenerInfoEmpresaNamesTheRegimeAndThePlaceOfIssue) {
    test::empresa(1);
    test::sql().exec("update empresas set claveregimen = '601', municipio_id = 53, entidad_federativa_id = 16, cp = '58000'");
    // The municipality number 53 exists in two states, so the lookup has to match the state as
    // well. Matching by number alone would bring in OTRO.
    test::sql().exec("insert into municipios (municipio_id, entidad_federativa_id, nombre) values (53, 16, 'MORELIA'), (53, 15, 'OTRO')");
    test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre) values (16, 'MICHOACAN')");
    // The regime key 601 repeats across companies; joining without the company would give two rows
    // or the wrong name.
    test::sql().exec(R"(insert into catalogossat.sat_regimenfiscal (empresa_id, claveregimen, nombre)
                        values (1, '601', 'General de Ley'), (2, '601', 'Otra empresa'))");
    auto t = test::table(calls.result("TdmEmpresas.ObtenerInfoEmpresa", {1})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "regimen_fiscal").asString(), "General de Ley");
    EXPECT_EQ(t->cell(0, "lugar_expedicion").asString(), "MORELIA, MICHOACAN");
    EXPECT_EQ(t->cell(0, "cp").asString(), "58000");
}

// A client that sends no dataset gets the method's error, nothing changes and the server stays up.
TEST_F(EmpresasTest, AMissingDatasetIsRefusedAndChangesNothing) {
    // The setup leaves one row in each table that the refused calls could touch, so that a partial
    // change shows in the counts at the end.
    test::empresa(1);
    test::sql().exec("insert into empresas_facturacion_config (empresa_id, host_fact_ventas) values (1, 'http://h/')");
    test::sql().exec("insert into empresas_series values (1, 'A', true)");
    test::sql().exec("insert into pacs values (1, 'PAC UNO')");
    test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, es_favorito) values (1, 1, 'u', true)");
    test::sql().exec("insert into catalogossat.sat_claveunidad (empresa_id, claveunidadmedida) values (1, 'LTR')");
    // These datasets are present but have no rows. They fill the other dataset positions, so that
    // the null one is what causes the refusal.
    Json vacio = test::clientDataset({{"serie", "String"}, {"predeterminada", "Boolean"}}, {});
    Json sinPacs = test::clientDataset(
        {{"pac_id", "Integer"}, {"usuario", "String"}, {"password", "String"}, {"es_favorito", "Boolean"}}, {});
    Json sinLlaves = test::clientDataset({{"claveunidadmedida", "String"}}, {});
    struct Caso {
        const char* metodo;
        Json params;
        const char* prefijo;
    };
    // Each case puts null where a dataset belongs. The prefix expected for RegistrarParametrosFact
    // names ActualizaParametrosFact, another method. ActualizaPacsdeEmpresa takes two datasets, so
    // each is tried as the missing one.
    const Caso casos[] = {
        {"TdmEmpresas.RegistraEmpresa", {nullptr, 0, 1, "2,3,4,5", "ZF"}, "TdmEmpresas.RegistraEmpresa. "},
        {"TdmEmpresas.ActualizaEmpresa", {nullptr}, "TdmEmpresas.ActualizaEmpresa"},
        {"TdmEmpresas.RegistraProdServ", {1, sinLlaves, sinLlaves, sinLlaves, sinLlaves, nullptr},
         "TdmEmpresas.RegistraProdServ"},
        {"TdmEmpresas.InsertaParametrosFact", {nullptr, 1, "http://otro/", "u", "", "P"},
         "Error en TdmEmpresas.InsertaParametrosFact. "},
        {"TdmEmpresas.RegistrarParametrosFact", {nullptr, 1, "http://otro/", "u", "", "P"},
         "Error en TdmEmpresas.ActualizaParametrosFact. "},
        {"TdmEmpresas.ActualizaPacsdeEmpresa", {1, nullptr, vacio}, "Error en TdmEmpresas.ActualizaPacsdeEmpresa. "},
        {"TdmEmpresas.ActualizaPacsdeEmpresa", {1, sinPacs, nullptr}, "Error en TdmEmpresas.ActualizaPacsdeEmpresa. "},
    };
    for (const auto& c : casos) {
        std::string e = calls.error(c.metodo, c.params);
        EXPECT_EQ(e.rfind(c.prefijo, 0), 0u) << e;
        EXPECT_NE(e.find("No se recibió el conjunto de datos"), std::string::npos) << e;
    }
    EXPECT_EQ(test::count("select count(*) from empresas"), 1);
    EXPECT_EQ(test::sql().value<std::string>("select host_fact_ventas from empresas_facturacion_config"), "http://h/");
    EXPECT_EQ(test::count("select count(*) from empresas_series"), 1);
    EXPECT_EQ(test::count("select count(*) from empresas_pacs"), 1);
    // The RegistraProdServ case sent an empty unit list, which would have deleted LTR. That the
    // row is still there shows that nothing was applied before the missing last list was noticed.
    EXPECT_EQ(test::count("select count(*) from catalogossat.sat_claveunidad"), 1);

    // A dataset that arrives without rows is a different error from one that does not arrive.
    std::string e = calls.error("TdmEmpresas.ActualizaEmpresa",
                    {test::clientDataset({{"empresa_id", "Integer"}, {"razon_social", "String"}}, {})});
    EXPECT_NE(e.find("no trae renglones"), std::string::npos) << e;
}

// The settings row is keyed by company: a second insert updates it, so concurrent first saves make one row.
TEST_F(EmpresasTest, InsertingTheSettingsTwiceKeepsOneRowWithTheSecondValues) {
    test::empresa(1);
    auto series = [](const char* serie) {
        return test::clientDataset({{"serie", "String"}, {"predeterminada", "Boolean"}}, {{serie, true}});
    };
    // The password is empty in both calls. A non-empty one would be refused here, since this
    // fixture has no installation key.
    calls.result("TdmEmpresas.InsertaParametrosFact", {series("A"), 1, "http://h1/", "u1", "", "PAC1"});
    calls.result("TdmEmpresas.InsertaParametrosFact", {series("B"), 1, "http://h2/", "u2", "", "PAC2"});
    auto r = test::sql().one("select * from empresas_facturacion_config");
    EXPECT_EQ(r.get<std::string>(0, "host_fact_ventas"), "http://h2/");
    EXPECT_EQ(r.get<std::string>(0, "usuario_emision_cfdi"), "u2");
    EXPECT_EQ(r.get<std::string>(0, "pac"), "PAC2");
    // The series are replaced along with the settings: A is gone, not joined by B.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(serie, ',') from empresas_series"), "B");
}

TEST_F(EmpresasTest, CompanyRowsAreEditedThroughTheProviderByTheirKeyAlone) {
    test::empresa(1);
    test::sql().exec("update empresas set razon_social = 'CAMBIADA POR OTRO' where empresa_id = 1");
    // The old name sent no longer matches the stored one, as when someone else saved in between.
    // The update must still find the row by empresa_id and overwrite the name.
    Json old = {{"empresa_id", 1}, {"razon_social", "EMPRESA 1"}};
    Json r = calls.result("TdmEmpresas.AS_ApplyUpdates",
                          {"dspEmpresas",
                           {{"rows", {{{"op", "update"}, {"old", old}, {"new", {{"razon_social", "MIA"}}}}}}}, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select razon_social from empresas"), "MIA");
}

// Invoicing settings and providers hold passwords: these calls run with an installation key.
class EmpresasSecretosTest : public EmpresasTest {
protected:
    void SetUp() override {
        // The base SetUp has to run first: it logs in, and the session copied below must already
        // carry that login. Later logins through calls would not reach the copy.
        EmpresasTest::SetUp();
        settings_ = Settings::load(test::writeSettings(std::string("[installation]\nsecrets_key = ") + kLlave, "llave"));
        session_ = std::make_shared<rpc::Session>(calls.session());
        test::empresa(1);
        test::empresa(2);
    }
    // Sends one request through a dispatcher built with settings_, which holds the key; the calls
    // helper works without one. The reply arrives in pieces that are joined before parsing. An
    // error fails the test and gives back an empty array.
    Json llama(const std::string& method, Json params) {
        rpc::Dispatcher d(test::registry(), test::pool(), settings_);
        std::string out;
        d.handle(Json{{"id", 1}, {"method", method}, {"params", params}}.dump(), session_,
                 [&](std::string_view s) { out.append(s); });
        Json r = Json::parse(out);
        EXPECT_FALSE(r.contains("error")) << method << ": " << r.dump();
        return r.value("result", Json::array());
    }
    static Json series(std::vector<std::pair<std::string, bool>> s) {
        std::vector<Json> rows;
        for (auto& [serie, pred] : s) rows.push_back({serie, pred});
        return test::clientDataset({{"serie", "String"}, {"predeterminada", "Boolean"}}, rows);
    }
    Settings settings_;
    std::shared_ptr<rpc::Session> session_;
};

TEST_F(EmpresasSecretosTest, SavingTheSettingsTwiceLeavesOneRowAndTheSecondSeries) {
    llama("TdmEmpresas.RegistrarParametrosFact", {series({{"A", true}, {"B", false}}), 1, "http://h/", "u1", "clave1", "PAC1"});
    llama("TdmEmpresas.RegistrarParametrosFact", {series({{"C", true}}), 1, "http://h2/", "u2", "clave2", "PAC2"});
    EXPECT_EQ(test::count("select count(*) from empresas_facturacion_config"), 1);
    auto r = test::sql().one("select * from empresas_facturacion_config");
    EXPECT_EQ(r.get<std::string>(0, "host_fact_ventas"), "http://h2/");
    EXPECT_EQ(r.get<std::string>(0, "pac"), "PAC2");
    // The stored value must not contain the password, and opening it with the same settings must
    // give it back. The two checks together rule out both clear text and a value that cannot be
    // recovered.
    std::string guardada = r.get<std::string>(0, "contrasenia_emision_cfdi");
    EXPECT_EQ(guardada.find("clave2"), std::string::npos) << "never stored in the clear";
    EXPECT_EQ(openSecret(settings_, guardada), "clave2");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(serie, ',') from empresas_series"), "C");

    EXPECT_TRUE(llama("TdmEmpresas.ExisteRegistroParametrosFact", {1})[0].get<bool>());
    EXPECT_FALSE(llama("TdmEmpresas.ExisteRegistroParametrosFact", {2})[0].get<bool>());

    test::sql().exec("insert into usuarios_empresas values (1, 1, 'ZF'), (1, 2, 'ZF')");
    // Company 2 has no settings and still gets a row, with null in the settings columns. For
    // company 1 the password comes out as the mask, not as the stored value.
    auto t = test::table(llama("TdmEmpresas.ObtenerParametrosFacturacion", {0, 1, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "contrasenia_emision_cfdi").asString(), kSecretMask);
    EXPECT_EQ(t->cell(0, "serie").asString(), "C");
    EXPECT_TRUE(t->cell(1, "host_fact_ventas").isNull());

    // A client that read the settings sends the mask back unless the user typed a new password.
    // Storing it as it came would destroy the real one, so clave2 must remain. The empty series
    // list sent here removes C.
    llama("TdmEmpresas.RegistrarParametrosFact", {series({}), 1, "http://h3/", "u3", std::string(kSecretMask), "PAC3"});
    EXPECT_EQ(openSecret(settings_, test::sql().value<std::string>("select contrasenia_emision_cfdi from empresas_facturacion_config")),
              "clave2")
        << "the mask sent back keeps the stored password";
    EXPECT_EQ(test::count("select count(*) from empresas_series"), 0);
    // With no series left, the list still returns one row, the empty choice.
    t = test::table(llama("TdmEmpresas.ObtenerSeriesFacturacion", {1})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "serie").asString(), "");
}

TEST_F(EmpresasSecretosTest, SeriesListFlagsTheDefaultFirstAndTheEmptyChoice) {
    // B is inserted before A, so that the order of the list cannot come from the order of
    // insertion.
    llama("TdmEmpresas.InsertaParametrosFact", {series({{"B", false}, {"A", true}}), 1, "h", "u", "", "P"});
    auto t = test::table(llama("TdmEmpresas.ObtenerSeriesFacturacion", {1})[0]);
    // Three rows for two series: the default A, then the empty choice, then B.
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "serie").asString(), "A");
    EXPECT_TRUE(t->cell(0, "predeterminada").asBool());
    EXPECT_EQ(t->cell(1, "serie").asString(), "");
    EXPECT_EQ(t->cell(2, "serie").asString(), "B");
}

TEST_F(EmpresasSecretosTest, ProvidersAndTheirSeriesAreReplacedAsAWhole) {
    test::sql().exec("insert into pacs values (1, 'PAC UNO'), (2, 'PAC DOS')");
    // HTFAC holds the gateway address of company 1, which ObtenerPacsFavoritos must return as
    // host. Company 2 has neither this parameter nor a favourite provider.
    test::sql().exec("insert into parametros (empresa_id, clave, tipo, valor) values (1, 'HTFAC', 'F', 'https://gw/')");
    auto pacs = [](std::vector<Json> rows) {
        return test::clientDataset(
            {{"pac_id", "Integer"}, {"usuario", "String"}, {"password", "String"}, {"es_favorito", "Boolean"}}, rows);
    };
    auto series = [](std::vector<Json> rows) {
        return test::clientDataset({{"pac_id", "Integer"}, {"serie", "String"}, {"predeterminada", "Boolean"},
                                    {"fav_facf", "Boolean"}, {"fav_facc", "Boolean"}, {"fav_fglf", "Boolean"},
                                    {"fav_fglc", "Boolean"}, {"fav_pag", "Boolean"}, {"fav_ncr", "Boolean"}},
                                   rows);
    };
    // The flags follow the column order of the series lambda. For provider 1, A is the default and
    // has fav_facf, and G has fav_fglf alone; Z of provider 2 has the whole set.
    llama("TdmEmpresas.ActualizaPacsdeEmpresa",
          {1, pacs({{1, "usr1", "secreto1", true}, {2, "usr2", "secreto2", false}}),
           series({{1, "A", true, true, false, false, false, false, false},
                   {1, "G", false, false, false, true, false, false, false},
                   {2, "Z", true, true, true, true, true, true, true}})});
    auto t = test::table(llama("TdmEmpresas.ObtenerPacs", {1})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "pac").asString(), "PAC UNO");
    EXPECT_EQ(t->cell(0, "password").asString(), kSecretMask);

    // The arguments are company, provider and process. GEN_FACGLO finds G, the series of provider
    // 1 marked with fav_fglf.
    Json proc = {1, 1, "GEN_FACGLO"};
    EXPECT_EQ(llama("TdmEmpresas.seriefavxproc", proc)[0], "G");
    // The process name is matched exactly, so lowercase finds nothing. Provider 1 has no series
    // marked for GEN_NCRED, and the answer is then empty instead of its default series A; provider
    // 2 answers Z.
    EXPECT_EQ(llama("TdmEmpresas.seriefavxproc", {1, 1, "gen_facglo"})[0], "");
    EXPECT_EQ(llama("TdmEmpresas.seriefavxproc", {1, 1, "GEN_NCRED"})[0], "");
    EXPECT_EQ(llama("TdmEmpresas.seriefavxproc", {1, 2, "GEN_NCRED"})[0], "Z");

    test::sql().exec("insert into usuarios_empresas values (1, 1, 'ZF'), (1, 2, 'ZF')");
    t = test::table(llama("TdmEmpresas.ObtenerPacsFavoritos", {0, 1, "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "host").asString(), "https://gw/");
    EXPECT_EQ(t->cell(0, "pac_favorito").asString(), "PAC UNO");
    EXPECT_EQ(t->cell(0, "serie_favorita").asString(), "A");
    EXPECT_TRUE(t->cell(1, "host").isNull()) << "a company without a favourite provider";

    // Provider 1 is left out and must disappear, and the empty series list clears the series.
    // Provider 2 comes with a new user and the mask, so its old password, secreto2, has to be
    // carried over to the new row.
    llama("TdmEmpresas.ActualizaPacsdeEmpresa",
          {1, pacs({{2, "usr2b", std::string(kSecretMask), true}}), series({})});
    auto r = test::sql().one("select * from empresas_pacs");
    EXPECT_EQ(r.get<std::string>(0, "usuario"), "usr2b");
    EXPECT_EQ(openSecret(settings_, r.get<std::string>(0, "password")), "secreto2");
    EXPECT_EQ(test::count("select count(*) from empresas_pacs_series"), 0);
    EXPECT_EQ(test::table(llama("TdmEmpresas.ObtenerSeriesPacs", {1})[0])->rowCount(), 0u);
}

TEST_F(EmpresasTest, PasswordsAreNotStoredWithoutAnInstallationKey) {
    test::empresa(1);
    // Same kind of call as in the earlier settings test, but with a password and no key. It must
    // fail with a text that points to secrets_key, and write no row, not even one without the
    // password.
    std::string e = calls.error("TdmEmpresas.InsertaParametrosFact",
                                {test::clientDataset({{"serie", "String"}, {"predeterminada", "Boolean"}}, {}), 1, "h",
                                 "u", "clave", "P"});
    EXPECT_EQ(e.rfind("Error en TdmEmpresas.InsertaParametrosFact. ", 0), 0u) << e;
    EXPECT_NE(e.find("secrets_key"), std::string::npos) << e;
    EXPECT_EQ(test::count("select count(*) from empresas_facturacion_config"), 0);
}


// The tables a copy empties, as the progress rows name them (cut to the 20 characters of their field).
std::vector<std::string> tablasCopia() {
    // The order counts: the copy test compares this list one by one with progress rows 1 to 70.
    // Names are cut at 20 characters, so sucursales_capacidades appears as sucursales_capacidad.
    return {"addendas", "adjuntos", "agrupadores_tipos", "ajustes", "aplicaciones", "bitacora", "cierres", "clientes",
            "clientes_agrupadores", "clientes_contactos", "clientes_saldos", "clientes_sucursales",
            "clientes_tratamiento", "conceptos_credito", "conceptos_credito_mo", "conceptos_poliza",
            "condiciones_comercia", "configuracion_proces", "corte_caja", "cuentas_bancarias", "cuentas_contables",
            "depositos", "depositos_tipos", "despachadores", "dias_festivos", "dispensarios", "documentos_cxc",
            "documentos_movtos", "empleados", "estatus_cfdi", "facturas", "facturas_clientes",
            "facturas_clientes_de", "facturas_clientes_do", "facturas_clientes_pd", "facturas_conceptos",
            "facturas_detalle", "inventarios", "liquidaciones", "liquidaciones_otros_", "liquidaciones_pagos",
            "liquidaciones_produc", "liquidaciones_ventas", "formas_pago", "pagos_conceptos", "pagos_tipos",
            "parametros", "perfiles", "polizas_x_proceso", "productos", "productos_otros", "productos_vigencia_p",
            "proveedores", "proveedores_contacto", "proveedores_parametr", "regimenes_fiscales", "so_equivalencias",
            "so_parametros", "subconceptos_configu", "sucursales", "sucursales_capacidad", "tipos_cartera",
            "tipos_contacto", "tipos_envio", "turnos", "unidades_medida", "usuarios", "usuarios_empresas",
            "usuarios_perfiles", "usuarios_sucursales"};
}

class CopiarEmpresaTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1, "SUPERUSER");
        test::usuario(1, "PRUEBA");
        test::empresa(1);
        test::empresa(2);
        // Both companies get the same set: two addendas and one row in each of six other tables,
        // which makes the 8 that filasDe adds up before a copy.
        for (int e : {1, 2}) {
            // The company number is part of the names, so ADDENDA A1 found in company 2 can only
            // have come from company 1.
            test::sql().exec("insert into addendas (empresa_id, nombre, abreviatura, estatus) values "
                             "($1, 'ADDENDA A' || $1, 'A' || $1, 'AC'), ($1, 'ADDENDA B' || $1, 'B' || $1, 'BA')", e);
            test::sql().exec("insert into conceptos_credito (empresa_id, concepto) values ($1, 'NDV')", e);
            test::sql().exec(R"(insert into pagos_conceptos (empresa_id, concepto_credito_id)
                                select $1, concepto_credito_id from conceptos_credito where empresa_id = $1)", e);
            test::sucursal(10 * e, e, 1);
            test::sql().exec("insert into sucursales_capacidades values ($1, $2, 1, 100, 10)", e, 10 * e);
            test::sql().exec("insert into usuarios_empresas values (1, $1, 'ZF')", e);
            test::sql().exec("insert into parametros (empresa_id, clave, valor) values ($1, 'HTFAC', 'x')", e);
        }
        // Company 2, the destination, gets its own invoicing settings and provider, which a copy
        // must not touch.
        test::sql().exec("insert into empresas_facturacion_config (empresa_id, pac) values (2, 'P')");
        test::sql().exec("insert into pacs values (1, 'PAC')");
        test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, es_favorito) values (2, 1, true)");
    }
    // Rows of the company in every table the copy empties, counted together.
    int64_t filasDe(int empresa) {
        int64_t n = 0;
        for (const char* t : {"addendas", "conceptos_credito", "pagos_conceptos", "sucursales", "sucursales_capacidades",
                              "usuarios_empresas", "parametros"})
            n += test::sql().value<int64_t>(std::string("select count(*) from ") + t + " where empresa_id = $1", empresa);
        return n;
    }
    // A copy that fails still answers with a normal result: the failure is in the estatus and
    // error columns of the progress rows. That is why this goes through calls.result in the
    // failing tests too.
    TablePtr copia(int origen, int destino) {
        return test::progreso(calls.result("TdmEmpresas.CopiarEmpresa", {origen, destino})[0]);
    }
    test::Calls calls;
};

TEST_F(CopiarEmpresaTest, ACopyEmptiesTheDestinationAndGivesItTheSourceAddenda) {
    // Turns whole rows into text, sorted, so that a change in any column of these three tables
    // shows when the snapshots taken before and after are compared.
    auto propias = [] {
        std::string s;
        for (const char* t : {"empresas", "empresas_facturacion_config", "empresas_pacs"})
            s += test::sql().value<std::string>(std::string("select string_agg(t::text, ';' order by t::text) from ") +
                                                t + " t where empresa_id = 2") + "|";
        return s;
    };
    std::string antes = propias();
    auto p = copia(1, 2);
    // One row for the start, 70 for the emptied tables, one for the addenda copy and one for the
    // commit make 73.
    ASSERT_EQ(p->rowCount(), 73u);
    auto tablas = test::columna(p, "tabla");
    // Skips row 0, the start, and takes rows 1 to 70, the deletions.
    EXPECT_EQ(std::vector<std::string>(tablas.begin() + 1, tablas.begin() + 71), tablasCopia());
    EXPECT_EQ(p->cell(0, "proceso").asString(), "Inicia transacción");
    for (size_t i = 1; i <= 70; ++i) {
        EXPECT_EQ(p->cell(i, "proceso").asString(), "Borrado de datos");
        EXPECT_EQ(p->cell(i, "estatus").asString(), "OK") << tablas[i];
    }
    EXPECT_EQ(p->cell(71, "tabla").asString(), "addendas");
    EXPECT_EQ(p->cell(71, "proceso").asString(), "Inserción de datos");
    EXPECT_EQ(p->cell(71, "estatus").asString(), "OK");
    EXPECT_EQ(p->cell(72, "proceso").asString(), "Commit realizado");
    EXPECT_EQ(p->column(0).size, 20);
    EXPECT_EQ(p->column(3).size, 500);

    EXPECT_EQ(test::sql().value<std::string>(R"(
        select string_agg(nombre || '/' || abreviatura || '/' || estatus, ',' order by nombre) from addendas
         where empresa_id = 2)"),
              "ADDENDA A1/A1/AC,ADDENDA B1/B1/BA");
    // The copies must have ids of their own: no addenda of company 2 shares an id with one of
    // company 1.
    EXPECT_EQ(test::count("select count(*) from addendas a join addendas b on a.addenda_id = b.addenda_id "
                          "where a.empresa_id = 2 and b.empresa_id = 1"),
              0);
    // Of the 8 rows that company 2 had, none remain; the 2 counted are the new addendas.
    EXPECT_EQ(filasDe(2), 2) << "only the copied addenda";
    EXPECT_EQ(filasDe(1), 8) << "the source keeps its rows";
    EXPECT_EQ(test::count("select count(*) from empresas where empresa_id = 2"), 1);
    EXPECT_EQ(test::count("select count(*) from empresas_facturacion_config where empresa_id = 2"), 1);
    EXPECT_EQ(test::count("select count(*) from empresas_pacs where empresa_id = 2"), 1);
    // The table usuarios has its own step among the 70 and reports OK, but user 1 must still exist
    // afterwards.
    EXPECT_EQ(test::count("select count(*) from usuarios"), 1) << "users are shared by every company";
    EXPECT_EQ(propias(), antes) << "the company row, its invoicing settings and providers are untouched";
}

// A deferred key still refuses at the end: a row of another company pointing to a deleted branch.
TEST_F(CopiarEmpresaTest, ADeferredKeyThatStillRefusesUndoesTheCopy) {
    // A row of company 1 points to branch 20, which belongs to company 2. The copy deletes that
    // branch but not this row.
    test::sql().exec("insert into sucursales_capacidades values (1, 20, 2, 100, 10)");
    int64_t antes = filasDe(2);
    auto p = copia(1, 2);
    ASSERT_EQ(p->rowCount(), 73u);
    // The key is checked at commit, so the deletions and the addenda copy report OK and the error
    // appears in the last row, 72. An OK in the earlier rows does not mean that the copy was kept.
    EXPECT_EQ(p->cell(71, "estatus").asString(), "OK");
    EXPECT_EQ(p->cell(72, "estatus").asString(), "ERROR");
    EXPECT_NE(p->cell(72, "error").asString().find("sucursales_capacidades"), std::string::npos)
        << p->cell(72, "error").asString();
    EXPECT_EQ(filasDe(2), antes);
    // Names ending in 1 come from company 1; finding none shows that the inserted addendas were
    // undone as well.
    EXPECT_EQ(test::count("select count(*) from addendas where empresa_id = 2 and nombre like '%1'"), 0);
}

// The destination's documents and catalogs go with their lines, whether the lines' table is on the list
// (deferred keys) or not (keys that delete them along).
TEST_F(CopiarEmpresaTest, TheDestinationsHeadersGoWithTheirLines) {
    // Four headers of company 2, each with one line: an application, a client invoice, a supplier
    // and a policy concept. A line left behind, or a header that its line holds back, would stop
    // the copy or show in the final sum.
    auto& s = test::sql();
    s.exec("insert into aplicaciones (aplicacion_id, empresa_id) values (7, 2)");
    s.exec("insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado) values (7, 70, 1)");
    s.exec("insert into facturas_clientes (factura_cliente_id, empresa_id) values (8, 2)");
    s.exec("insert into facturas_clientes_pdf (empresa_id, factura_cliente_id, factura_pdf) values (2, 8, 'JVBERi0x')");
    s.exec("insert into proveedores (proveedor_id, empresa_id, clave) values (9, 2, 1)");
    s.exec("insert into proveedores_contactos (proveedor_id, nombre, empresa_id) values (9, 'ANA', 2)");
    s.exec("insert into conceptos_poliza (empresa_id, concepto_poliza_id) values (2, 5)");
    s.exec("insert into subconceptos_configuracion (subconcepto_id, empresa_id, concepto_poliza_id) values (1, 2, 5)");
    auto p = copia(1, 2);
    ASSERT_EQ(p->rowCount(), 73u);
    EXPECT_EQ(p->cell(72, "proceso").asString(), "Commit realizado") << p->cell(72, "error").asString();
    // Adds up the four line tables without a company filter; company 1 has no rows in them, so the
    // total must be zero.
    EXPECT_EQ(test::count(R"(select (select count(*) from aplicaciones_documentos) + (select count(*) from facturas_clientes_pdf)
                                  + (select count(*) from proveedores_contactos) + (select count(*) from subconceptos_configuracion))"),
              0);
}

TEST_F(CopiarEmpresaTest, AKeyFromOutsideTheListStopsTheCopyAtItsStepAndUndoesEverything) {
    test::sql().exec("insert into agrupadores_tipos (agrupador_tipo_id, empresa_id) values (5, 2)");
    // This key is checked at once, not at commit, and its table is not one the copy empties.
    // Deleting type 5 is therefore refused within its own step.
    test::sql().exec("create table prueba_fuera (agrupador_tipo_id integer references agrupadores_tipos)");
    test::sql().exec("insert into prueba_fuera values (5)");
    int64_t antes = filasDe(2);
    auto p = copia(1, 2);
    // The copy stops at the first failure: the start, addendas and adjuntos as OK, and
    // agrupadores_tipos, third in the list, as ERROR. No later step is reported.
    ASSERT_EQ(p->rowCount(), 4u);
    EXPECT_EQ(test::columna(p, "estatus"), (std::vector<std::string>{"", "OK", "OK", "ERROR"}));
    EXPECT_EQ(p->cell(3, "tabla").asString(), "agrupadores_tipos");
    // A failed deletion leaves the error column empty, unlike a failed addenda copy or commit,
    // which give their cause.
    EXPECT_EQ(p->cell(3, "error").asString(), "");
    EXPECT_EQ(filasDe(2), antes);
    EXPECT_EQ(test::count("select count(*) from agrupadores_tipos"), 1);
}

TEST_F(CopiarEmpresaTest, AFailedAddendaCopyCarriesItsCause) {
    // The copy asks for the sequence by name, so renaming it makes the insertion fail after the 70
    // deletions have gone through.
    test::sql().exec("alter sequence addendas_addenda_id_seq rename to otra_secuencia");
    auto p = copia(1, 2);
    // The start, 70 deletions and the failed insertion make 72 rows; there is no commit row. The
    // deletions are undone, so company 2 has its 8 rows again.
    ASSERT_EQ(p->rowCount(), 72u);
    EXPECT_EQ(p->cell(71, "estatus").asString(), "ERROR");
    EXPECT_EQ(p->cell(71, "error").asString(), "Error al obtener secuencia addendas_addenda_id_seq");
    EXPECT_EQ(filasDe(2), 8);
}

// The copy empties the destination first: onto itself it would only delete the company's data.
TEST_F(CopiarEmpresaTest, ACompanyIsNotCopiedOntoItself) {
    // The refusal comes as an error of the call, not as progress rows, and no deletion takes
    // place.
    EXPECT_EQ(calls.error("TdmEmpresas.CopiarEmpresa", {2, 2}),
              "Error en TdmEmpresas.CopiarEmpresa. La empresa origen y la empresa destino deben ser distintas.");
    EXPECT_EQ(filasDe(2), 8);
    EXPECT_EQ(filasDe(1), 8);
}


class PacsDesdeCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.loginAs(1, "SUPERUSER");
        test::empresa(1);
        // Provider 2 is there to be renamed. Provider 9 is in none of the gateway's answers and
        // must keep its name.
        test::sql().exec("insert into pacs values (2, 'VIEJO'), (9, 'SIN CAMBIO')");
    }
    // Kept out of SetUp so that a test can also call the method while the company has no gateway
    // address.
    void gateway(const std::string& url) {
        test::sql().exec("insert into parametros (empresa_id, clave, tipo, valor) values (1, 'HTFAC', 'FACTURACION', $1)",
                         url);
    }
    // Gives the whole provider table as one line ordered by id, so a single comparison catches
    // additions, renames and losses.
    std::string pacs() {
        return test::sql().value<std::string>("select string_agg(pac_id || '=' || nombre, ',' order by pac_id) from pacs");
    }
    test::FakeHttpServer server;
    test::Calls calls;
};

TEST_F(PacsDesdeCoreTest, TheGatewayListAddsAndRenamesProvidersAndLeavesTheOthers) {
    server.on("GET", "/gw/obtenerPacs", [](const test::FakeHttpRequest&) {
        // The two entries differ in the letter case of their keys, and one id is a number while
        // the other is text. Both forms must be read: 1 is added and 2 is renamed.
        return test::FakeHttpResponse::text(
            200, R"([{"IDPAC": 1, "NOMBRE": "Facturación Ágil"}, {"idPac": "2", "Nombre": "RENOMBRADO"}])",
            "application/json");
    });
    // The stored address ends in a slash and obtenerPacs is appended to it, which gives the path
    // registered on the server.
    gateway(server.url("/gw/"));
    calls.result("TdmEmpresas.ActualizaPacsdesdeCore", {1});
    EXPECT_EQ(pacs(), "1=Facturación Ágil,2=RENOMBRADO,9=SIN CAMBIO");
    auto req = server.requests();
    // One call must make one request, and the header checks below fix exactly what the gateway
    // receives.
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].method, "GET");
    EXPECT_EQ(req[0].header("content-type"), "application/json");
    EXPECT_EQ(req[0].header("accept"), "text/html, */*");
    EXPECT_EQ(req[0].header("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

TEST_F(PacsDesdeCoreTest, AnUnreachableGatewayGivesTheAccessError) {
    // The body is a valid empty list, so the status 500 alone must cause the failure.
    server.on("GET", "/gw/obtenerPacs",
              [](const test::FakeHttpRequest&) { return test::FakeHttpResponse::text(500, "[]"); });
    const char* kTexto = "Error en TdmEmpresas.ActualizaPacsdesdeCore. No pudo acceder al WS obtenerPacs";
    // The first call runs before the address is stored, the second one after. A missing address
    // and a failing server give the same text.
    EXPECT_EQ(calls.error("TdmEmpresas.ActualizaPacsdesdeCore", {1}), kTexto) << "no HTFAC";
    gateway(server.url("/gw/"));
    EXPECT_EQ(calls.error("TdmEmpresas.ActualizaPacsdesdeCore", {1}), kTexto) << "HTTP 500";
    EXPECT_EQ(pacs(), "2=VIEJO,9=SIN CAMBIO");
}

TEST_F(PacsDesdeCoreTest, AnAnswerThatIsNoListOfProvidersChangesNothing) {
    std::string cuerpo;
    // The handler holds cuerpo by reference, so changing the variable changes the next answer
    // without registering the path again.
    server.on("GET", "/obtenerPacs",
              [&](const test::FakeHttpRequest&) { return test::FakeHttpResponse::text(200, cuerpo, "application/json"); });
    gateway(server.url("/"));
    // An object instead of a list, text that is not JSON, a list with a stray number, an id that
    // is not numeric and an entry without an id. The last three begin with a valid provider, so an
    // unchanged table shows that nothing is kept from an answer that is partly wrong.
    for (const char* malo : {R"({"IDPAC": 1, "NOMBRE": "X"})", "no es json", R"([{"IDPAC": 1, "NOMBRE": "X"}, 7])",
                             R"([{"IDPAC": 3, "NOMBRE": "X"}, {"IDPAC": "tres", "NOMBRE": "Y"}])",
                             R"([{"IDPAC": 4, "NOMBRE": "X"}, {"NOMBRE": "SIN ID"}])"}) {
        cuerpo = malo;
        std::string e = calls.error("TdmEmpresas.ActualizaPacsdesdeCore", {1});
        EXPECT_EQ(e.rfind("Error en TdmEmpresas.ActualizaPacsdesdeCore. ", 0), 0u) << e;
        EXPECT_EQ(pacs(), "2=VIEJO,9=SIN CAMBIO") << malo;
    }
    // Blank characters count as an empty answer, which is accepted without an error, unlike the
    // malformed ones above.
    cuerpo = "  \r\n";
    calls.result("TdmEmpresas.ActualizaPacsdesdeCore", {1});
    EXPECT_EQ(pacs(), "2=VIEJO,9=SIN CAMBIO") << "an empty answer changes nothing";
}

}  // namespace
}  // namespace zf
