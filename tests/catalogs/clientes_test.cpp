/*
 * Tests the business-partner module TdmClientes: keys, lists, bank accounts, commercial
 * conditions, fuel distribution, default catalog rows and updates through providers. Helpers
 * insert partners and branches by SQL, calls go through the test client or a logged-in server, and
 * results are checked in the reply or by reading the tables back. Derived fixtures add commercial
 * conditions or products on top of the base login, which has to come first. Much of what is fixed
 * here is exact: padding in names, error prefixes, row order and company filters.
 */
#include "links.h"
#include "catalogs/clientes.h"

#include "../organisation/datasets.h"
#include "fixtures.h"
#include "services/srv_zentrafil.h"

namespace zf {
namespace {

// Only the first four values are required; the defaults let a test name just what it is about.
// Partners share the default RFC, so a test that searches or groups by RFC has to give its own. A
// null surname pointer is stored as SQL null, not as an empty text.
struct Socio {
    int id;
    int empresa;
    int clave;
    const char* razon;
    const char* paterno = nullptr;
    const char* materno = nullptr;
    const char* rfc = "XAXX010101000";
    const char* estatus = "AC";
};

void socio(const Socio& s) {
    test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, razon_social, apellido_paterno,
                                              apellido_materno, rfc, estatus)
                        values ($1, $2, $3, $4, $5, $6, $7, $8))",
                     s.id, s.empresa, s.clave, s.razon, s.paterno ? Value(s.paterno) : Value(),
                     s.materno ? Value(s.materno) : Value(), s.rfc, s.estatus);
}

// Stores no address, email or municipality, which lets tests tell the branch's own data from what
// is taken from the partner.
void sucursalSocio(int cliente, int empresa, int numero, const std::string& nombre, const std::string& clave) {
    test::sql().exec(R"(insert into clientes_sucursales (cliente_id, empresa_id, sucursal_id, nombre, clave, estatus)
                        values ($1, $2, $3, $4, $5, 'AC'))",
                     cliente, empresa, numero, nombre, clave);
}

class ClientesTest : public ::testing::Test {
protected:
    // The links must exist before the first call. Company 9 is there for a sale in the
    // capture-date test, and company 3 for the payment-form test.
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 2, 3, 9}); }
    Json result(const std::string& method, Json params = Json::array()) {
        return calls.result("TdmClientes." + method, std::move(params));
    }
    TablePtr lista(const std::string& method, Json params = Json::array()) {
        // Takes the last element of the reply as the table. Methods that put an error text before
        // the table are read through result instead, where both parts are checked.
        return test::table(result(method, std::move(params)).back());
    }
    std::string error(const std::string& method, Json params = Json::array()) {
        return calls.error("TdmClientes." + method, std::move(params));
    }
    test::Calls calls;
};

// rfind with position 0 can match only at the start, so 0 means that the text begins with the
// prefix; the full text is printed on failure.
#define EXPECT_PREFIX(text, prefix) EXPECT_EQ((text).rfind(prefix, 0), 0u) << (text)

TEST_F(ClientesTest, KeysAndExistenceChecks) {
    EXPECT_EQ(result("nextClave", {1})[0], 0) << "no partners: 0, nothing reserved";
    socio({10, 1, 1, "UNO"});
    socio({11, 1, 2, "DOS", nullptr, nullptr, "BBB010101BBB", "BA"});
    socio({12, 1, 7, "SIETE"});
    socio({20, 2, 9, "OTRA"});
    // The largest key of company 1 is 7, so the next is 8, and company 2's 9 is not counted. The
    // second call gives 8 again because asking reserves nothing; two stations that ask before
    // saving get the same key.
    EXPECT_EQ(result("nextClave", {1})[0], 8);
    EXPECT_EQ(result("nextClave", {1})[0], 8);

    // Leaves key 7 only in company 2, which separates the check over all companies from the one
    // that takes a company.
    test::sql().exec("delete from clientes where empresa_id = 1 and clave = 7");
    socio({21, 2, 7, "SIETE DE LA DOS"});
    EXPECT_EQ(result("existeClave", {"7"})[0], true) << "any company";
    EXPECT_EQ(result("existeClaveSocio", {1, 7})[0], false);
    EXPECT_EQ(result("existeClaveSocio", {2, 7})[0], true);
    EXPECT_PREFIX(error("existeClave", {"siete"}), "TdmClientes.existeClave ");

    EXPECT_EQ(result("existeRFC", {"BBB010101BBB", 1})[0], false) << "an inactive partner does not count";
    // The same inactive partner that existeRFC ignores is still returned here, so the two methods
    // must not be swapped for one another.
    auto t = lista("obtenerClientexRFC", {"BBB010101BBB", 1});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "cliente_id").asInt(), 11);

    // Unlike nextClave, each call gives a larger id even though no partner is saved in between.
    int a = result("NextIdCliente")[0], b = result("NextIdCliente")[0];
    EXPECT_LT(a, b);
}

TEST_F(ClientesTest, BranchChecksStatusAndEmail) {
    socio({10, 1, 1, "UNO"});
    sucursalSocio(10, 1, 1, "MATRIZ", "M1");
    sucursalSocio(10, 1, 2, "NORTE", "N2");
    test::sql().exec("insert into liquidaciones (liquidacion_id, empresa_id) values (1, 1)");
    // The only sale is at branch 2 in company 1, so changing either the branch or the company in
    // the calls below must give false.
    test::sql().exec("insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, cliente_id,"
                     " sucursal_cliente_id, fecha) values (1, 1, 1, 10, 2, '2026-01-05')");
    EXPECT_EQ(result("existeSucursalXCliente", {2, 10})[0], true);
    EXPECT_EQ(result("existeSucursalXCliente", {3, 10})[0], false);
    EXPECT_EQ(result("sucursalTieneMovtos", {2, 10, 1})[0], true);
    EXPECT_EQ(result("sucursalTieneMovtos", {1, 10, 1})[0], false);
    EXPECT_EQ(result("sucursalTieneMovtos", {2, 10, 2})[0], false) << "sales of another company";

    calls.result("TdmClientes.ModificaEstatusCliente", {10, "BA", 1});
    EXPECT_EQ(test::sql().value<std::string>("select estatus from clientes where cliente_id = 10"), "BA");
    // Only branch 1 takes the address. The coalesce in the check is needed because string_agg
    // skips nulls, which would hide branch 2 altogether.
    calls.result("TdmClientes.ActualizarEmailSuc1", {10, "a@b.mx"});
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(coalesce(email, '-'), ',' order by sucursal_id)"
                                             " from clientes_sucursales"),
              "a@b.mx,-");
}

// Station operations read the partner branch of each credit sale in process.
TEST_F(ClientesTest, InProcessBranchLookup) {
    socio({10, 1, 1, "JUAN", "PEREZ", nullptr});
    sucursalSocio(10, 1, 1, "MATRIZ", "M1");
    sucursalSocio(10, 1, 2, "NORTE", "N2");
    socio({11, 1, 2, "SIN SUCURSALES"});
    // Partner 11 has a branch, but neither the one asked for below nor branch 1, so the fallback
    // has nothing to find.
    test::sql().exec("insert into clientes_sucursales (cliente_id, empresa_id, sucursal_id, nombre, clave)"
                     " values (11, 1, 5, 'SOLO CINCO', 'C5')");
    // The module is created on a hand-made context, because this lookup returns a C++ struct to
    // its caller and not a JSON reply.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    auto m = rpc::ServerModule(ctx).create<catalogs::TdmClientes>();

    auto dos = m->obtenerClienteSucursal(10, 1, 2);
    EXPECT_EQ(dos.nombre_sucursal, "NORTE");
    EXPECT_EQ(dos.clave_sucursal, "N2");
    // The name is joined as name, space, first surname, space, second surname, with null as empty;
    // that leaves the final space, which callers receive as it is.
    EXPECT_EQ(dos.nombre_cliente, "JUAN PEREZ ");
    auto siete = m->obtenerClienteSucursal(10, 1, 7);
    EXPECT_EQ(siete.nombre_sucursal, "MATRIZ") << "a branch that does not exist falls back to branch 1";
    EXPECT_EQ(siete.clave_sucursal, "M1");
    auto otra = m->obtenerClienteSucursal(10, 2, 2);
    EXPECT_EQ(otra.nombre_sucursal, "") << "another company";
    auto sin = m->obtenerClienteSucursal(11, 1, 1);
    EXPECT_EQ(sin.nombre_sucursal + sin.nombre_cliente + sin.clave_sucursal, "");
    socio({12, 1, 3, "NADA"});
    // A partner without branches gives an empty name as well, so an empty result does not mean
    // that the partner is missing.
    auto nada = m->obtenerClienteSucursal(12, 1, 2);
    EXPECT_EQ(nada.nombre_sucursal + nada.nombre_cliente + nada.clave_sucursal, "");
}

TEST_F(ClientesTest, PartnerListWithFilters) {
    socio({12, 1, 3, "JUAN", "PEREZ", nullptr, "PEJ800101AAA"});
    // The leading space is deliberate: composite_name is expected without it, and the name filter
    // has to match the trimmed form too.
    socio({10, 1, 1, " ANA", "LOPEZ", "DIAZ"});
    socio({11, 1, 2, "EMPRESA SA"});
    socio({20, 2, 1, "OTRA"});
    auto t = lista("ObtenerClientes", {"", "", "", 1});
    EXPECT_EQ(test::column(result("ObtenerClientes", {"", "", "", 1})[0], "cliente_id"), "10,11,12");
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "composite_name").asString(), "ANA LOPEZ DIAZ");
    EXPECT_EQ(t->cell(1, "composite_name").asString(), "EMPRESA SA");

    // Parameters are key, RFC, full name and company; a blank one does not filter, and the others
    // must all hold. The key " 2 " is trimmed before it is read. In the sixth case key 3 and the
    // RFC fit partner 12, but "JUAN" is only part of the name "JUAN PEREZ", so nothing is found.
    struct Case {
        Json params;
        const char* ids;
    } cases[] = {
        {{"", "", "JUAN PEREZ", 1}, "12"},  // a missing second surname counts as empty
        {{"", "", "EMPRESA SA", 1}, "11"},
        {{"", "", "ANA LOPEZ DIAZ", 1}, "10"},
        {{" 2 ", "", "", 1}, "11"},
        {{"", "PEJ800101AAA", "", 1}, "12"},
        {{"3", "PEJ800101AAA", "JUAN", 1}, ""},
        {{"", "", "OTRA", 1}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::column(result("ObtenerClientes", c.params)[0], "cliente_id"), c.ids) << c.params.dump();

    // The key travels as text and is converted on the server, so a text that is not a number is an
    // error and not an empty list.
    std::string e = error("ObtenerClientes", {"x", "", "", 1});
    EXPECT_EQ(e, "TdmClientes.ObtenerClientes 'x' no es un valor entero válido");
}

TEST_F(ClientesTest, SinglePartnerReadsWithPlaceNames) {
    test::sql().exec("insert into paises (pais_id, nombre) values (1, 'MEXICO')");
    test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre, pais_id) values (5, 'COAHUILA', 1)");
    // Municipality 30 exists in states 5 and 6. A join on the municipality number alone would
    // return the partner twice, which the row count of 1 below rules out.
    test::sql().exec("insert into municipios (municipio_id, entidad_federativa_id, nombre, pais_id)"
                     " values (30, 5, 'SALTILLO', 1), (30, 6, 'OTRO', 1)");
    test::sql().exec("insert into formas_pago (forma_pago_id, empresa_id, clave, estatus) values (3, 1, '01', 'AC')");
    socio({10, 1, 1, "JUAN", "PEREZ", nullptr});
    test::sql().exec("update clientes set pais_id = 1, entidad_federativa_id = 5, municipio_id = 30, forma_pago_id = 3"
                     " where cliente_id = 10");
    sucursalSocio(10, 1, 1, "MATRIZ", "M1");

    auto t = lista("obtenerCliente", {10});
    ASSERT_EQ(t->rowCount(), 1u);
    // Here RAZON_SOCIAL is the joined name with its trailing space, so a screen that edits the
    // partner must take razon_social_1, or the surname would be saved into the name.
    EXPECT_EQ(t->cell(0, "RAZON_SOCIAL").asString(), "JUAN PEREZ ");
    EXPECT_EQ(t->cell(0, "razon_social_1").asString(), "JUAN") << "the stored name travels apart";
    EXPECT_EQ(t->cell(0, "municipio").asString(), "SALTILLO");
    EXPECT_EQ(t->cell(0, "estado").asString(), "COAHUILA");
    EXPECT_EQ(t->cell(0, "pais").asString(), "MEXICO");
    EXPECT_EQ(t->cell(0, "clave_formapago").asString(), "01");

    auto s = lista("obtenerSucursalCliente", {1, 10, 1});
    ASSERT_EQ(s->rowCount(), 1u);
    EXPECT_EQ(s->cell(0, "nombre").asString(), "MATRIZ");
    // sucursalSocio stored no municipality, so this one is the partner's, not the branch's.
    EXPECT_EQ(s->cell(0, "municipio").asString(), "SALTILLO");
    EXPECT_TRUE(lista("obtenerSucursalCliente", {2, 10, 1})->empty());

    auto x = lista("obtenerClientexId", {10});
    // The expected count is read from the database's own catalog, so the test keeps holding when
    // the table gains a column; the method has to return each column of the table and add none.
    EXPECT_EQ(x->columnCount(), test::sql().value<int64_t>("select count(*) from information_schema.columns"
                                                          " where table_name = 'clientes'"));
    EXPECT_EQ(lista("getClientexId", {10})->rowCount(), 1u);
}

TEST_F(ClientesTest, PortfolioListsReportFailuresInDescError) {
    test::empresa(1);
    // Type 2 is inactive while partners 11 and 12 still point at it, so the list has to keep the
    // partner and blank only the portfolio fields.
    test::sql().exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, clave, descripcion, estatus) values"
                     " (1, 1, 1, 'CONTADO', 'AC'), (2, 1, 2, 'VIEJA', 'BA')");
    socio({10, 1, 2, "ACTIVO VIGENTE"});
    socio({11, 1, 1, "ACTIVO EN CARTERA VIEJA"});
    socio({12, 1, 3, "BAJA", nullptr, nullptr, "X", "BA"});
    test::sql().exec("update clientes set tipo_cartera_id = 1 where cliente_id = 10");
    test::sql().exec("update clientes set tipo_cartera_id = 2 where cliente_id in (11, 12)");
    test::sql().exec("insert into zf_sociosnegocio_parametros (socio_negocio_id, empresa_id, paga_con_tag)"
                     " values (10, 1, 'S')");

    // The reply has two parts, an error text that is empty on success and then the table. The true
    // asks for active partners only; with false, partner 12 joins the list. The null holds the
    // place of a parameter.
    Json r = result("obtieneListaClientesPorCartera", {1, true, nullptr});
    EXPECT_EQ(r[0], "");
    auto t = test::table(r[1]);
    EXPECT_EQ(test::column(r[1], "cliente_id"), "11,10") << "by clave, active only";
    EXPECT_TRUE(t->cell(0, "CLAVE_CARTERA").isNull()) << "an inactive portfolio type";
    EXPECT_TRUE(t->cell(0, "DESCRIPCION_CARTERA").isNull());
    EXPECT_EQ(t->cell(1, "DESCRIPCION_CARTERA").asString(), "CONTADO");
    EXPECT_EQ(test::column(result("obtieneListaClientesPorCartera", {1, false, nullptr})[1], "cliente_id"), "11,10,12");
    Json pago = result("obtieneListaClientesYModoPago_PorCartera", {1, true, nullptr});
    // Partner 11 comes first and has no parameter row, hence the empty value before the comma.
    EXPECT_EQ(test::column(pago[1], "PAGA_CON_TAG"), ",S");

    // These two methods report a failure inside a normal reply: the table is null and the first
    // element holds the method name, a carriage return and the cause. Callers must look at that
    // text, since no RPC error is raised.
    test::sql().exec("drop table clientes cascade");
    for (const char* m : {"obtieneListaClientesPorCartera", "obtieneListaClientesYModoPago_PorCartera"}) {
        Json f = result(m, {1, true, nullptr});
        EXPECT_TRUE(f[1].is_null()) << m;
        std::string d = f[0];
        EXPECT_PREFIX(d, std::string("TdmClientes.") + m + "\r");
        // The lowercase "clientes" can come only from the database's message, because the method
        // names in the prefix spell it with a capital.
        EXPECT_NE(d.find("clientes"), std::string::npos) << d;
    }
}

TEST_F(ClientesTest, BranchListsCarryConditionsAndRounding) {
    socio({10, 1, 1, "JUAN", "PEREZ", nullptr});
    socio({11, 1, 2, " BAJA ", nullptr, nullptr, "X", "BA"});
    sucursalSocio(10, 1, 1, "MATRIZ", "B");
    sucursalSocio(10, 1, 2, "NORTE", "A");
    sucursalSocio(11, 1, 1, "UNICA", "C");
    test::sql().exec("update clientes set cc_cred_dias = 15, cc_desc_comercial = 2.5, cc_desc_comercial_tipo = 'P'"
                     " where cliente_id = 10");
    // Of the four conditions, 4 and 9 are applied in company 1, 12 is only captured and 13 belongs
    // to company 2. The lists must give 9, the highest applied one of the company; dropping the
    // status filter would give 12.
    test::sql().exec("insert into condiciones_comerciales (condicion_comercial_id, cliente_id, empresa_id, estatus)"
                     " values (4, 10, 1, 'AP'), (9, 10, 1, 'AP'), (12, 10, 1, 'CA'), (13, 10, 2, 'AP')");
    test::sql().exec("insert into zf_sociosnegocio_parametros (socio_negocio_id, empresa_id, redondear_a)"
                     " values (11, 1, 2)");

    auto t = lista("obtieneListaClientesSucursales", {1});
    // A and B are branches of partner 10 created in the opposite order, so this is the order of
    // the branch keys and not that of creation.
    EXPECT_EQ(test::column(result("obtieneListaClientesSucursales", {1})[0], "clave"), "A,B,C");
    EXPECT_EQ(t->cell(0, "condicion_comercial_id").asInt(), 9);
    EXPECT_EQ(t->cell(0, "cc_cred_dias").asInt(), 15);
    EXPECT_EQ(t->cell(0, "razon_social").asString(), "JUAN PEREZ ");
    EXPECT_TRUE(t->cell(2, "condicion_comercial_id").isNull());

    EXPECT_EQ(test::column(result("obtieneListaClientesActivos", {1, false})[0], "clave"), "A,B")
        << "inactive partners are left out whatever muestraActivos says";
    // This variant trims the joined name, while the list above keeps the trailing space; the two
    // results are not interchangeable when names are compared.
    auto zf = lista("obtieneListaClientesSucursalesZF", {1});
    EXPECT_EQ(zf->cell(0, "razon_social").asString(), "JUAN PEREZ");
    EXPECT_EQ(zf->cell(0, "redondear_a").asInt(), 4) << "no parameter row";

    auto x = lista("obtieneListaSucursalesXCliente", {10, 1});
    EXPECT_EQ(test::column(result("obtieneListaSucursalesXCliente", {10, 1})[0], "sucursal_id"), "1,2");
    EXPECT_EQ(x->cell(0, "redondear_a").asInt(), 4);
    EXPECT_EQ(x->cell(0, "CC_DESC_COMERCIAL_TIPO").asString(), "P");
    // Partner 11 has a parameter row with 2, which replaces the 4 used when there is none.
    EXPECT_EQ(lista("obtieneListaSucursalesXCliente", {11, 1})->cell(0, "redondear_a").asInt(), 2);
    // The stored " BAJA " keeps its own blanks and gains one separator for each missing surname,
    // which makes three blanks at the end.
    EXPECT_EQ(lista("fntObtieneSucursalesXSocio", {11, 1})->cell(0, "RAZON_SOCIAL").asString(), " BAJA   ");
}

TEST_F(ClientesTest, BankAccountChecksAreExactAndActiveOnly) {
    socio({10, 1, 1, "UNO", "A", "B"});
    // The second account is inactive, and its exact number must still not be found. The CLABE
    // starts with 0 and is compared as text; reading it as a number would lose that digit.
    test::sql().exec(R"(insert into clientes_cuentas_bancarias (cliente_id, empresa_id, banco_id, cuenta_bancaria,
                                                                banco_clabe, estatus) values
                        (10, 1, 3, '123', '012345678901234567', 'AC'), (10, 1, 3, '999', '999999999999999999', 'BA'))");
    auto t = lista("fntValidaClabeSocio", {"012345678901234567", 1});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "composite_name").asString(), "UNO A B");
    EXPECT_TRUE(lista("fntValidaClabeSocio", {"999999999999999999", 1})->empty());
    EXPECT_TRUE(lista("fntValidaClabeSocio", {"012345678901234567", 2})->empty());
    EXPECT_EQ(lista("fntValidaCuentaBSocio", {"123", 3, 1})->rowCount(), 1u);
    // The same account number at another bank is a different account.
    EXPECT_TRUE(lista("fntValidaCuentaBSocio", {"123", 4, 1})->empty());
}

TEST_F(ClientesTest, ListsByCompanyGroupAndClassification) {
    // The second argument is the company's group: 1 and 2 belong to group 7, and 3 to group 8.
    // Partners 10 and 11 share an RFC across two companies of the group, so the list has to merge
    // them into one row.
    test::empresa(1, 7);
    test::empresa(2, 7);
    test::empresa(3, 8);
    socio({10, 1, 1, "ZETA", " ", "X", "AAA"});
    socio({11, 2, 1, "ALFA", nullptr, nullptr, "AAA"});
    socio({12, 1, 2, "BETA", nullptr, nullptr, "BBB"});
    socio({13, 3, 1, "OTRO GRUPO", nullptr, nullptr, "CCC"});
    // A group reaches its companies that the session reaches through its company links, no group link needed;
    // the group's other companies stay out of the list.
    test::empresa(5, 7);
    socio({14, 5, 1, "AJENA", nullptr, nullptr, "DDD"});
    auto t = lista("obtenerListClientesRFC", {7});
    EXPECT_EQ(test::column(result("obtenerListClientesRFC", {7})[0], "rfc"), "AAA,BBB");
    // Of the two names under RFC AAA, ALFA is expected, which comes first alphabetically although
    // its partner was inserted second.
    EXPECT_EQ(t->cell(0, "nombre").asString(), "ALFA");
    // A group of which the session reaches no company is refused, a group link notwithstanding.
    test::empresa(6, 4);
    test::linkGroup(1, 4);
    EXPECT_EQ(error("obtenerListClientesRFC", {4}),
              "Error en TdmClientes.obtenerListClientesRFC. El usuario de la sesión no tiene acceso al grupo de empresas 4.");


    test::sql().exec("update clientes set acreedor = 'S', deudor = 'N' where cliente_id = 12");
    // After the company come the creditor and debtor flags, and a blank flag does not filter.
    // Partner 10 has neither flag set: it appears when both are blank but matches no "S".
    EXPECT_EQ(test::column(result("obtenerListClientesXClasificacion", {1, "S", ""})[0], "cliente_id"), "12");
    EXPECT_EQ(test::column(result("obtenerListClientesXClasificacion", {1, "", ""})[0], "cliente_id"), "10,12");
    EXPECT_EQ(test::column(result("obtenerListClientesXClasificacion", {1, "", "S"})[0], "cliente_id"), "");
    auto l = lista("obtenerListClientes", {1});
    // The first surname is a single blank, not null, so it stands between the two separators and
    // three blanks precede the X.
    EXPECT_EQ(l->cell(0, "RAZON_SOCIAL").asString(), "ZETA   X");
    // This list leaves the rounding null when there is no parameter row, unlike the branch lists,
    // which give 4.
    EXPECT_TRUE(l->cell(0, "redondear_a").isNull());
}

// Commercial conditions

class CondicionesTest : public ClientesTest {
protected:
    // The base set-up runs first because the calls need its login and links. The partner starts
    // with one credit day and portfolio type 3, so that both a copied value and a copied null can
    // be seen.
    void SetUp() override {
        ClientesTest::SetUp();
        test::sql().exec("insert into usuarios (usuario_id, clave, nombre, abreviatura) values"
                         " (1, 'PRUEBA', 'ANA', 'AN'), (5, 'AUTORIZA', 'LUIS', 'LU')");
        socio({10, 1, 1, "UNO"});
        test::sql().exec("update clientes set tipo_cartera_id = 3, cc_cred_dias = 1 where cliente_id = 10");
        // Condition 7 is captured in the last second of 2 March to test the end of a period. Its
        // new portfolio type is null while the old one is 3, which is what the tests on nulls rely
        // on.
        test::sql().exec(R"(insert into condiciones_comerciales
            (condicion_comercial_id, cliente_id, empresa_id, estatus, momento, capturo, cred_dias_nvo, cred_limite_nvo,
             cred_porc_bloqueo_nvo, desc_comercial_nvo, desc_comercial_tipo_nvo, desc_pronto_pago_nvo,
             dias_pronto_pago_nvo, tipo_cartera_id_ant, tipo_cartera_id_nvo, observaciones)
            values (7, 10, 1, 'CA', '2026-03-02 23:59:59', 1, 30, 15000.50, 80, 2.25, 'P', 1.5, 10, 3, null, 'NUEVAS'))");
    }
};

TEST_F(CondicionesTest, ApplyingCopiesTheValuesOntoThePartner) {
    EXPECT_EQ(test::column(result("obtenerListClientesCondComer", {1})[0], "CONDICION_CAPTURADA"), "S");
    // The arguments are the condition and the user who authorises it; that user is stamped on the
    // condition and on the partner alike.
    result("aplicarCondicionComercial", {7, 5});
    auto k = test::sql().one("select estatus, autorizo, momento_autorizacion is not null as sellada"
                             " from condiciones_comerciales where condicion_comercial_id = 7");
    EXPECT_EQ(k.get<std::string>(0, "estatus"), "AP");
    EXPECT_EQ(k.get<int>(0, "autorizo"), 5);
    EXPECT_TRUE(k.get<bool>(0, "sellada"));
    // Decimals are read as text so that they are compared exactly and with their stored scale, for
    // example 80 as "80.00". The start date must equal the condition's own authorisation moment,
    // so both rows need the same time stamp and not two readings of the clock.
    auto c = test::sql().one(R"(
        select c.cc_cred_dias, c.cc_cred_limite::text, c.cc_cred_proc_bloqueo::text, c.cc_desc_comercial::text,
               c.cc_desc_comercial_tipo, c.cc_desc_pronto_pago::text, c.cc_dias_pronto_pago, c.cc_observaciones,
               c.cc_capturo, c.cc_autorizo, c.cc_a_partir_de = k.momento_autorizacion as desde,
               c.tipo_cartera_id is null as sin_cartera
          from clientes c join condiciones_comerciales k on k.cliente_id = c.cliente_id
         where c.cliente_id = 10)");
    EXPECT_EQ(c.get<int>(0, 0), 30);
    EXPECT_EQ(c.get<std::string>(0, 1), "15000.50");
    EXPECT_EQ(c.get<std::string>(0, 2), "80.00");
    EXPECT_EQ(c.get<std::string>(0, 3), "2.25");
    EXPECT_EQ(c.get<std::string>(0, 4), "P");
    EXPECT_EQ(c.get<std::string>(0, 5), "1.50");
    EXPECT_EQ(c.get<int>(0, 6), 10);
    EXPECT_EQ(c.get<std::string>(0, 7), "NUEVAS");
    EXPECT_EQ(c.get<int>(0, 8), 1);
    EXPECT_EQ(c.get<int>(0, 9), 5);
    EXPECT_TRUE(c.get<bool>(0, "desde"));
    EXPECT_TRUE(c.get<bool>(0, "sin_cartera")) << "a null new portfolio type nulls the partner's";
    EXPECT_EQ(test::column(result("obtenerListClientesCondComer", {1})[0], "CONDICION_CAPTURADA"), "N");
    EXPECT_EQ(result("condicionComercialCteYaCapturada", {10, 1})[0], true) << "an applied one counts too";
    EXPECT_EQ(result("condicionComercialCteYaCapturada", {10, 2})[0], false);

    // Applying a condition that is already applied is accepted; the second call replaces user 5
    // with user 1.
    result("aplicarCondicionComercial", {7, 1});
    EXPECT_EQ(test::sql().value<int>("select cc_autorizo from clientes where cliente_id = 10"), 1) << "re-stamped";
}

TEST_F(CondicionesTest, CaptureDateIsTheLatestSaleThenTheConditionsInForce) {
    socio({11, 1, 2, "DOS"});
    socio({12, 1, 3, "TRES"});
    test::sql().exec("insert into liquidaciones (liquidacion_id, empresa_id) values (1, 1), (2, 9)");
    // Partner 10 has sales on 5 January in company 1 and on 7 February in company 9; the later one
    // wins although the list is asked for company 1.
    test::sql().exec("insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, cliente_id, fecha) values"
                     " (1, 1, 1, 10, '2026-01-05'), (2, 1, 9, 10, '2026-02-07')");
    // Partner 10 gets this date as well, so its row shows that a sale takes precedence over it.
    // Partner 11 has only this date, and partner 12 has neither and falls back to today.
    test::sql().exec("update clientes set cc_a_partir_de = '2025-12-01 08:30:00' where cliente_id in (10, 11)");
    auto t = lista("obtenerListClientesCondComer", {1});
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "FECHA_CAPTURA").asString(), "2026-02-07T00:00:00") << "sales of any company";
    EXPECT_EQ(t->cell(1, "FECHA_CAPTURA").asString(), "2025-12-01T08:30:00");
    EXPECT_EQ(t->cell(2, "FECHA_CAPTURA").asDateTime().date(), DateTime::now().date());
    EXPECT_EQ(test::column(result("obtenerListClientesCondComer", {1})[0], "CONDICION_CAPTURADA"), "S,N,N");
}

TEST_F(CondicionesTest, AnUnknownConditionFailsAndChangesNothing) {
    std::string e = error("aplicarCondicionComercial", {99, 5});
    EXPECT_EQ(e, "TdmClientes.aplicarCondicionComercial No existe la condición comercial 99.");
    EXPECT_EQ(test::sql().value<int>("select cc_cred_dias from clientes where cliente_id = 10"), 1);

    // The constraint accepts the partner's present 1 day but not the 30 of condition 7, so
    // applying fails at the partner's update. Status and partner values must change together or
    // not at all; otherwise a condition could read as applied without being in force.
    test::sql().exec("alter table clientes add constraint dias_cortos check (cc_cred_dias < 20)");
    e = error("aplicarCondicionComercial", {7, 5});
    EXPECT_PREFIX(e, "TdmClientes.aplicarCondicionComercial ");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from condiciones_comerciales"), "CA")
        << "the condition stays captured when the partner cannot take it";
}

TEST_F(CondicionesTest, PeriodListsAndDeletion) {
    test::sql().exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, descripcion) values (3, 1, 'CONTADO'),"
                     " (4, 1, 'CREDITO')");
    // Conditions 8 and 9 sit on the edges: the first instant of 3 March and the last second of 1
    // March. Condition 9 has no capturing user and the same type before and after.
    test::sql().exec(R"(insert into condiciones_comerciales (condicion_comercial_id, cliente_id, empresa_id, estatus,
                            momento, capturo, tipo_cartera_id_ant, tipo_cartera_id_nvo) values
                        (8, 10, 1, 'CA', '2026-03-03 00:00:00', 5, 3, 4), (9, 10, 1, 'CA', '2026-03-01 23:59:59', null, 3, 3))");
    // Only the dates of the period count. The first case starts at 12:00 and ends at 08:00 of the
    // same day, yet finds condition 7 at 23:59:59. In the second, an end at midnight of 3 March
    // still includes that day.
    struct Case {
        const char* desde;
        const char* hasta;
        const char* ids;
    } cases[] = {
        {"2026-03-02T12:00:00", "2026-03-02T08:00:00", "7"},
        {"2026-03-01T00:00:00", "2026-03-03T00:00:00", "7,8,9"},
        {"2026-03-03T00:00:00", "2026-03-09T00:00:00", "8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::column(result("obtenerCondicionesComerciales", {1, c.desde, c.hasta})[0],
                               "condicion_comercial_id"),
                  c.ids)
            << c.desde;
    auto t = lista("obtenerCondicionesComerciales", {1, "2026-03-01T00:00:00", "2026-03-03T00:00:00"});
    EXPECT_EQ(t->cell(0, "nom_capturo").asString(), "PRUEBA - ANA");
    EXPECT_TRUE(t->cell(2, "nom_capturo").isNull());
    EXPECT_EQ(t->cell(0, "tipo_cartera").asString(), "") << "no new portfolio type";
    // The text "old>>new" appears only for a real change: condition 8 goes from type 3 to 4,
    // condition 7 has no new type and condition 9 keeps type 3.
    EXPECT_EQ(t->cell(1, "tipo_cartera").asString(), "CONTADO>>CREDITO");
    EXPECT_EQ(t->cell(2, "tipo_cartera").asString(), "") << "the same type";

    auto d = lista("obtenerCondicionesComercialesDelCte", {10, 1});
    ASSERT_EQ(d->rowCount(), 3u);
    EXPECT_EQ(d->cell(0, "FECHA_INICIAL").asString(), "2026-03-01T23:59:59");
    EXPECT_EQ(d->cell(2, "FECHA_FINAL").asString(), "2026-03-03T00:00:00");

    // Puts condition 8 into the applied state while 7 stays captured, so the two deletions cover
    // both states and leave only 9.
    result("aplicarCondicionComercial", {8, 5});
    result("eliminarCondicionComercial", {8, 5});
    result("eliminarCondicionComercial", {7, 5});
    EXPECT_EQ(test::count("select count(*) from condiciones_comerciales"), 1) << "deleted in either state";
}

// Fuel distribution

class DistribucionTest : public ClientesTest {
protected:
    void SetUp() override {
        ClientesTest::SetUp();
        test::sql().exec("insert into unidades_medida (unidad_medida_id, empresa_id, clave, abreviatura, estatus)"
                         " values (1, 1, 1, 'LT', 'AC')");
        // Product 31 is inserted before 30 and 32 is inactive, so the expected 30,31 tests both
        // the order and the status filter.
        test::sql().exec(R"(insert into productos (producto_id, empresa_id, clave, descripcion, unidad_medida_id, estatus)
                            values (31, 1, 2, 'PREMIUM', 1, 'AC'), (30, 1, 1, 'MAGNA', 1, 'AC'),
                                   (32, 1, 3, 'DIESEL', 1, 'BA'))");
        socio({10, 1, 1, "UNO"});
    }
    // Builds the table as a station would send it, with these four columns; each row must give its
    // values in this order.
    Json filas(const std::vector<std::vector<Json>>& rows) {
        return test::datasetJson({"empresa_id", "cliente_id", "producto_id", "porcentaje"}, rows);
    }
    // Puts the whole table into one text, not just one partner's rows, so a row saved under a
    // wrong company or partner shows up. The coalesce turns the null that string_agg gives for no
    // rows into an empty text.
    std::string guardados() {
        return test::sql().value<std::string>(
            "select coalesce(string_agg(empresa_id || ':' || cliente_id || ':' || producto_id || '=' || porcentaje,"
            " ',' order by producto_id), '') from clientes_distribucion_combustible");
    }
};

TEST_F(DistribucionTest, SavedPercentagesComeBackAndNewProductsShowZero) {
    auto base = lista("ObtenerBaseDistribucion", {1, 10});
    EXPECT_EQ(test::column(result("ObtenerBaseDistribucion", {1, 10})[0], "producto_id"), "30,31");
    EXPECT_EQ(base->cell(0, "abreviatura_um").asString(), "LT");
    EXPECT_EQ(base->cell(0, "porcentaje").asString(), "0.00");

    // The rows' own company and partner are not trusted: every row is the arguments' partner's.
    result("RegistraDistribucion", {1, 10, filas({{1, 10, 30, 60.5}, {9, 99, 31, "39.5"}})});
    EXPECT_EQ(guardados(), "1:10:30=60.50,1:10:31=39.50");
    // Product 33 has no unit of measure, and it must still be listed, with 0.00 until a percentage
    // is saved for it.
    test::sql().exec("insert into productos (producto_id, empresa_id, clave, descripcion, estatus)"
                     " values (33, 1, 4, 'NUEVO', 'AC')");
    EXPECT_EQ(test::column(result("ObtenerBaseDistribucion", {1, 10})[0], "porcentaje"), "60.50,39.50,0.00");
    EXPECT_TRUE(lista("ObtenerBaseDistribucion", {2, 10})->empty()) << "a partner of another company";

    // Saving replaces the partner's whole distribution, so an empty table clears it.
    result("RegistraDistribucion", {1, 10, filas({})});
    EXPECT_EQ(guardados(), "");
}

TEST_F(DistribucionTest, AProductListedTwiceIsRefusedAndTheOldRowsStay) {
    result("RegistraDistribucion", {1, 10, filas({{1, 10, 30, 100}})});
    // The two halves add up to 100, yet the repeated product is refused. Since a save replaces the
    // old rows, the refusal has to leave them in place, as the last check shows.
    std::string e = error("RegistraDistribucion", {1, 10, filas({{1, 10, 31, 50}, {1, 10, 31, 50}})});
    EXPECT_EQ(e, "TdmClientes.RegistraDistribucion El producto 31 aparece más de una vez en la distribución.");
    EXPECT_EQ(guardados(), "1:10:30=100.00");
}

TEST_F(DistribucionTest, ACompanyWithoutActiveProductsGivesOnePlaceholderRow) {
    test::sql().exec("update productos set estatus = 'BA'");
    Json base = result("ObtenerBaseDistribucion", {1, 10})[0];
    auto t = test::table(base);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_TRUE(t->cell(0, "producto_id").isNull());
    EXPECT_EQ(t->cell(0, "cliente_id").asInt(), 10);
    // The placeholder is sent back exactly as received, as a screen does that saves without
    // changes; a row with a null product must be skipped and not fail.
    result("RegistraDistribucion", {1, 10, base});
    EXPECT_EQ(guardados(), "") << "the placeholder names no product";
}

// Partner catalog validation

TEST_F(ClientesTest, DefaultCatalogRowsAreCreatedOnce) {
    // The lowercase "pf" does not count as the existing key PF, so PF is still created beside it.
    test::sql().exec("insert into regimenes_fiscales (empresa_id, clave, nombre) values (1, 'pf', 'minusculas')");
    // Keys are stored as text. Compared as text the largest would be 9 and the next 10, which is
    // taken; the expected 22 requires comparing them as numbers.
    for (int i = 1; i <= 21; ++i)
        test::sql().exec("insert into formas_pago (empresa_id, clave, descripcion) values (1, $1, 'F')", std::to_string(i));
    test::sql().exec("insert into tipos_cartera (empresa_id, clave, descripcion) values (1, 4, 'X')");
    result("ValidarCatSocios", {1});
    // The second run must add nothing; duplicates would show in the joined keys below.
    result("ValidarCatSocios", {1});
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(clave, ',' order by regimen_fiscal_id) from regimenes_fiscales where empresa_id = 1"),
              "pf,PF,PM,PFAE");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select clave || tipo_persona || nombre from regimenes_fiscales where clave = 'PFAE'"),
              "PFAEPFPERSONA FISICA CON ACTIVIDAD EMPRESARIAL");
    EXPECT_EQ(test::sql().value<std::string>("select clave from formas_pago where descripcion = 'NO IDENTIFICADO'"), "22");
    EXPECT_EQ(test::sql().value<int>("select clave from tipos_cartera where descripcion = 'NO IDENTIFICADO'"), 5);
    // Key 1, abbreviation NO_IDEN and status AC, joined without separators.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select clave || abreviatura || estatus from empleados where nombre = 'NO IDENTIFICADO'"),
              "1NO_IDENAC");

    auto t = lista("ObtenerClavesCatSocios", {1});
    // The list gives one row per default, under short codes of its own and in this fixed order.
    // Company 2 was never validated and gets no rows at all.
    EXPECT_EQ(test::column(result("ObtenerClavesCatSocios", {1})[0], "clave"), "METPG,TIPCA,EMPLE,REGPF,REGPM,RPFAE");
    EXPECT_EQ(t->cell(0, "id").asInt(),
              test::sql().value<int>("select forma_pago_id from formas_pago where descripcion = 'NO IDENTIFICADO'"));
    EXPECT_EQ(test::column(result("ObtenerClavesCatSocios", {2})[0], "clave"), "");
}

TEST_F(ClientesTest, PaymentFormKeysOfARegisteredCompanyAreReadAsNumbers) {
    for (int i = 1; i <= 30; ++i) {
        // Room for two digits and the final zero; the loop stops at 30, so the text is never cut.
        char clave[3];
        std::snprintf(clave, sizeof clave, "%02d", i);
        test::sql().exec("insert into formas_pago (empresa_id, clave, descripcion) values (1, $1, 'F')", std::string(clave));
    }
    // The next key is 99 + 1 = 100. "ABC" is not a number and must be passed over without failing
    // the conversion, and 500 belongs to another company.
    test::sql().exec("insert into formas_pago (empresa_id, clave, descripcion) values (1, '99', 'POR DEFINIR'),"
                     " (1, 'ABC', 'LETRAS'), (2, '500', 'OTRA EMPRESA')");
    result("ValidarCatSocios", {1});
    EXPECT_EQ(test::sql().value<std::string>("select clave from formas_pago where descripcion = 'NO IDENTIFICADO'"),
              "100");
    // Without earlier payment forms the numbering starts at 1, written without a leading zero.
    result("ValidarCatSocios", {3});
    EXPECT_EQ(test::sql().value<std::string>(
                  "select clave from formas_pago where descripcion = 'NO IDENTIFICADO' and empresa_id = 3"),
              "1");
}

TEST_F(ClientesTest, AFailedDefaultKeepsTheRowsBeforeItAndARepeatCompletes) {
    // Blocks only the default employee, whose creation comes after the other catalogs.
    test::sql().exec("alter table empleados add constraint sin_defecto check (nombre <> 'NO IDENTIFICADO')");
    std::string e = error("ValidarCatSocios", {1});
    EXPECT_PREFIX(e, "Error en TdmClientes.ValidarCatSocios ");
    // Three tax regimes, one payment form and one portfolio type make the 5 rows that survive. The
    // defaults are therefore not undone together when one fails, and a repeat has to add only what
    // is lacking.
    EXPECT_EQ(test::count("select count(*) from regimenes_fiscales") + test::count("select count(*) from formas_pago") +
                  test::count("select count(*) from tipos_cartera"),
              5);
    test::sql().exec("alter table empleados drop constraint sin_defecto");
    result("ValidarCatSocios", {1});
    EXPECT_EQ(test::column(result("ObtenerClavesCatSocios", {1})[0], "clave"), "METPG,TIPCA,EMPLE,REGPF,REGPM,RPFAE");
}

TEST_F(ClientesTest, CreditorAndSynchronisationChecks) {
    socio({10, 1, 1, "UNO"});
    // The new partner's flag is null; only an explicit false marks it as pending.
    EXPECT_EQ(result("HaySociosParaSincronizar", {1})[0], false) << "null does not count";
    test::sql().exec("update clientes set sincronizado = false");
    EXPECT_EQ(result("HaySociosParaSincronizar", {1})[0], true);

    // True means that no purchase order stands in the way: orders in CAN and REA do not count,
    // while one in CAP does, even in company 2.
    test::sql().exec("insert into inventarios.inv_ordenes_compra (orden_compra_id, empresa_id, socio_negocio_id, estatus)"
                     " values (1, 1, 10, 'CAN'), (2, 2, 10, 'REA')");
    EXPECT_EQ(result("ValidarAcreedor", {10})[0], true);
    test::sql().exec("insert into inventarios.inv_ordenes_compra (orden_compra_id, empresa_id, socio_negocio_id, estatus)"
                     " values (3, 2, 10, 'CAP')");
    EXPECT_EQ(result("ValidarAcreedor", {10})[0], false) << "over all companies";
    test::sql().exec("drop table inventarios.inv_ordenes_compra cascade");
    EXPECT_PREFIX(error("ValidarAcreedor", {10}), "TdmClientes.ValidarAcreedor");
}

TEST_F(ClientesTest, RfcLookupAnswersOnlyTheAction) {
    socio({10, 1, 1, "UNO", nullptr, nullptr, "AAA010101AAA", "BA"});
    // The request has 20 values: RFC and company, 17 nulls that hold the place of output values,
    // and a last 1. The reply returns just the 17 outputs.
    Json outs = Json::array({"AAA010101AAA", 1});
    for (int i = 0; i < 17; ++i) outs.push_back(nullptr);
    outs.push_back(1);
    Json r = result("buscarRFC", outs);
    ASSERT_EQ(r.size(), 17u);
    EXPECT_EQ(r[0], "EBDL") << "an inactive partner is found";
    // Apart from the action the outputs stay blank: eleven texts and then five zeros. A caller
    // that needs the partner's data has to read it with another method.
    for (size_t i = 1; i < 12; ++i) EXPECT_EQ(r[i], "") << i;
    for (size_t i = 12; i < 17; ++i) EXPECT_EQ(r[i], 0) << i;
    outs[1] = 2;
    EXPECT_EQ(result("buscarRFC", outs)[0], "NE") << "another company";
}

TEST_F(ClientesTest, RegistryMessageIsBuiltAndNothingIsWritten) {
    // Called as a plain function, with no server involved. For "PM" the surnames passed in are
    // dropped, while "PF" below keeps them.
    auto pm = catalogs::mensajeRegistroRFC("AAA010101AAA", "EMPRESA", "PEREZ", "LOPEZ", "CALLE", "1", "2", "CENTRO",
                                           "25000", "PM", 2, 3, 4, 5, 6);
    EXPECT_EQ(pm.apellido_paterno + pm.apellido_materno, "");
    EXPECT_EQ(pm.nombre, "EMPRESA");
    EXPECT_EQ(pm.pais_id, 6);
    auto pf = catalogs::mensajeRegistroRFC("AAA010101AAA", "JUAN", "PEREZ", "LOPEZ", "", "", "", "", "", "PF", 0, 0, 0,
                                           0, 0);
    EXPECT_EQ(pf.apellido_paterno + "/" + pf.apellido_materno, "PEREZ/LOPEZ");

    // The count taken before the call is compared with the one after it, since registering must
    // not insert a partner here.
    int64_t antes = test::count("select count(*) from clientes");
    result("registrarCliente",
           {"AAA010101AAA", "RAZON", "JUAN", "PEREZ", "LOPEZ", "", "", "", "", "", "PM", 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(test::count("select count(*) from clientes"), antes);
    EXPECT_EQ(result("SincronizarSociosQ7", {1, 1, "Q7", true})[0], "");
}

TEST_F(ClientesTest, ScreenLookups) {
    // One postal code can belong to several municipalities, so the lookup returns a list and not a
    // single row.
    test::sql().exec("insert into codigos_postales (codigo_postal, municipio_id) values ('25000', 1), ('25000', 2), ('25001', 3)");
    test::sql().exec("insert into catalogossat.sat_metodopago (empresa_id, clavemetodopago, estatus) values"
                     " (1, 'PUE', 'AC'), (1, 'PPD', 'BA'), (2, 'PUE', 'AC')");
    test::sql().exec("insert into catalogossat.sat_usocfdi (empresa_id, claveuso, estatus) values (1, 'G03', 'AC')");
    test::sql().exec("insert into catalogossat.pais (clavepais, pais, formatorit) values ('USA', 'ESTADOS UNIDOS', '[0-9]{9}'),"
                     " ('MEX', 'MEXICO', null)");
    EXPECT_EQ(test::column(result("ObtenerDatosCP", {"25000"})[0], "municipio_id"), "1,2");
    EXPECT_EQ(test::column(result("obtenerMetodosPagoxEmpresa", {1})[0], "clavemetodopago"), "PUE");
    EXPECT_EQ(test::column(result("obtenerUsoCFDxEmpresa", {1})[0], "claveuso"), "G03");
    // USA before MEX shows that the list is not ordered by clavepais.
    EXPECT_EQ(test::column(result("obtenerPaisesSAT")[0], "clavepais"), "USA,MEX");
}

TEST_F(ClientesTest, ErrorPrefixes) {
    // With both tables gone, each method below fails in the database after its parameters have
    // been accepted.
    test::sql().exec("drop table clientes_sucursales");
    test::sql().exec("drop table clientes cascade");
    // Prefixes are compared letter by letter and cannot be derived from the method name: they
    // differ in "Error en", "Error em" or nothing, in the dot and blank at the end, and even in
    // case, as with ObtenerCliente for obtenerCliente. Changing one changes the text that clients
    // receive.
    struct Case {
        const char* method;
        Json params;
        const char* prefix;
    } cases[] = {
        {"nextClave", {1}, "Error en TdmClientes.nextClave "},
        {"obtenerCliente", {1}, "TdmClientes.ObtenerCliente "},
        {"ObtenerSucursales", {}, "Error em TdmClientes.ObtenerSucursales. "},
        {"ObtenerClientesTodos", {}, "Error em TdmClientes.ObtenerClientesTodos. "},
        {"obtenerListClientesXClasificacion", {1, "", ""}, "Error en TdmClientes.obtenerListClientesXClasificacion. "},
        {"fntObtieneSucursalesXSocio", {1, 1}, "Error en TdmClientes.fntObtieneSucursalesXSocio "},
        {"HaySociosParaSincronizar", {1}, "TdmClientes.HaySociosParaSincronizar"},
        {"ModificaEstatusCliente", {1, "BA", 1}, "TdmClientes.ModificaEstatusCliente "},
        {"existeRFC", {"X", 1}, "TdmClientes.existeRFC "},
        {"buscarRFC", {"X", 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1},
         "TdmClientes.buscarRFC "},
    };
    for (const auto& c : cases) {
        std::string e = error(c.method, c.params);
        EXPECT_PREFIX(e, c.prefix);
        // The prefixes only have "Clientes" with a capital, so this match proves that the
        // database's cause follows the prefix.
        EXPECT_NE(e.find("clientes"), std::string::npos) << e;
    }
}

// Partners through the providers, on the real server.

// One row of a dataset in wire form as a delta's "old" values; nested details left out.
Json fila(const Json& ds, size_t i) {
    Json o = Json::object();
    // In wire form "table" lists the columns as name and type, and the values are held by column:
    // ds[name][i] is row i.
    for (const auto& col : ds["table"])
        if (col[1] != "DataSet") o[col[0].get<std::string>()] = ds[col[0].get<std::string>()][i];
    return o;
}

class ClientesProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        socio({10, 1, 1, "UNO"});
        sucursalSocio(10, 1, 1, "MATRIZ", "M1");
        sucursalSocio(10, 1, 2, "NORTE", "N2");
        test::sql().exec("insert into clientes_tratamientos_fiscales (cliente_id, tratamiento_fiscal_id, empresa_id)"
                         " values (10, 4, 1)");
        // The second contact has the same partner but another company, so it must neither be shown
        // nor touched through company 1.
        test::sql().exec("insert into clientes_contactos (cliente_id, empresa_id, nombre) values (10, 1, 'ANA'),"
                         " (10, 2, 'DE OTRA EMPRESA')");
        test::sql().exec("insert into clientes_cuentas_bancarias (cliente_id, empresa_id, banco_id, cuenta_bancaria)"
                         " values (10, 1, 3, '123')");
    }
    // The reply starts with the number of rows that failed, followed by a list that gives each
    // one's index and error text.
    Json aplicar(const std::string& provider, Json rows) {
        return srv.result("TdmClientes.AS_ApplyUpdates", {provider, {{"rows", std::move(rows)}}, -1});
    }
    test::LoggedServer srv;
};

TEST_F(ClientesProvidersTest, APartnerTravelsWithItsFourDetails) {
    Json ds = srv.result("TdmClientes.AS_GetRecords", {"dspClientes", {{"cliente_id", 10}}})[0];
    auto t = test::table(ds);
    ASSERT_EQ(t->rowCount(), 1u);
    auto detalle = [&](const char* campo) {
        // The shared pointer taken from the cell keeps the nested table alive after the lambda
        // returns; the cast gives access to the reading methods.
        return std::static_pointer_cast<const DataSource>(t->cell(0, campo).get<DatasetPtr>());
    };
    EXPECT_EQ(detalle("sucursales")->rowCount(), 2u);
    EXPECT_EQ(detalle("tratamientos_fiscales")->rowCount(), 1u);
    EXPECT_EQ(detalle("cuentas_bancarias")->rowCount(), 1u);
    ASSERT_EQ(detalle("contactos")->rowCount(), 1u) << "contacts of the partner's own company";
    EXPECT_EQ(detalle("contactos")->cell(0, "nombre").asString(), "ANA");
}

TEST_F(ClientesProvidersTest, OneDeltaWritesAPartnerWithItsBranchesAndContact) {
    // The id is taken before saving because the branches and the contact in the same delta must
    // already carry it.
    int id = srv.result("TdmClientes.NextIdCliente")[0];
    Json rows = Json::array({{{"op", "insert"},
                              {"new", {{"cliente_id", id}, {"empresa_id", 1}, {"clave", 2}, {"razon_social", "NUEVO"},
                                       {"estatus", "AC"}}},
                              {"details",
                               {{"sucursales",
                                 {{{"op", "insert"}, {"new", {{"cliente_id", id}, {"empresa_id", 1}, {"sucursal_id", 1},
                                                              {"nombre", "MATRIZ"}}}},
                                  {{"op", "insert"}, {"new", {{"cliente_id", id}, {"empresa_id", 1}, {"sucursal_id", 2},
                                                              {"nombre", "SUR"}}}}}},
                                {"contactos",
                                 {{{"op", "insert"},
                                   {"new", {{"cliente_id", id}, {"empresa_id", 1}, {"nombre", "LUIS"}}}}}}}}}});
    Json r = aplicar("dspClientes", rows);
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select razon_social from clientes where cliente_id = $1", id), "NUEVO");
    EXPECT_EQ(test::count("select count(*) from clientes_sucursales where cliente_id = " + std::to_string(id)), 2);
    EXPECT_EQ(test::sql().value<std::string>("select nombre from clientes_contactos where cliente_id = $1", id), "LUIS");

    // A branch that another client changes meanwhile still takes a change made through the partner.
    Json leido = srv.result("TdmClientes.AS_GetRecords", {"dspClientes", {{"cliente_id", id}}})[0];
    test::sql().exec("update clientes_sucursales set nombre = 'CAMBIADA' where cliente_id = $1 and sucursal_id = 2", id);
    // Row 1 is branch 2, with the name as it was read before the change above, so these old values
    // are out of date on purpose.
    Json sur = fila(leido["sucursales"][0], 1);
    // The partner's own "new" is empty: the row is sent only to carry the branch's change.
    r = aplicar("dspClientes", {{{"op", "update"}, {"old", fila(leido, 0)}, {"new", Json::object()},
                                 {"details", {{"sucursales", {{{"op", "update"}, {"old", sur},
                                                               {"new", {{"email", "sur@x.mx"}}}}}}}}}});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select email from clientes_sucursales where sucursal_id = 2"
                                             " and cliente_id = $1", id),
              "sur@x.mx");
}

TEST_F(ClientesProvidersTest, PartnersUpdateByKeyWhileBranchesUpdateByTheirValues) {
    Json leido = srv.result("TdmClientes.AS_GetRecords", {"dspClientes", {{"cliente_id", 10}}})[0];
    // Changes a column after the row was read. The old values sent next no longer match, but the
    // partner is found by its key alone, so the update still goes through.
    test::sql().exec("update clientes set nombre_comercial = 'OTRO CLIENTE LO CAMBIO' where cliente_id = 10");
    Json r = aplicar("dspClientes", {{{"op", "update"}, {"old", fila(leido, 0)}, {"new", {{"razon_social", "UNO SA"}}}}});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select razon_social from clientes where cliente_id = 10"), "UNO SA");

    Json suc = srv.result("TdmClientes.AS_GetRecords", {"dspClientesSucursales", {{"cliente_id", 10}}})[0];
    ASSERT_EQ(suc["nombre"].size(), 2u);
    // The same kind of change on a branch sent through its own provider is a conflict, because
    // there the old values are compared as well.
    test::sql().exec("update clientes_sucursales set nombre = 'CAMBIADA' where cliente_id = 10 and sucursal_id = 1");
    r = aplicar("dspClientesSucursales",
                {{{"op", "update"}, {"old", fila(suc, 0)}, {"new", {{"email", "a@x.mx"}}}},
                 {{"op", "update"}, {"old", fila(suc, 1)}, {"new", {{"email", "b@x.mx"}}}}});
    // One failure does not stop the rest: row 0 is refused and keeps its empty email, while row 1
    // is written.
    ASSERT_EQ(r[0], 1) << r.dump();
    EXPECT_EQ(r[1][0]["index"], 0);
    EXPECT_EQ(r[1][0]["error"], "El registro fue modificado o eliminado por otro usuario");
    EXPECT_EQ(test::column(srv.result("TdmClientes.AS_GetRecords", {"dspClientesSucursales", {{"cliente_id", 10}}})[0],
                           "email"),
              ",b@x.mx");
}

TEST_F(ClientesProvidersTest, ConditionsAndContactsThroughTheirProviders) {
    Json r = aplicar("dspCondicionesComerciales",
                     {{{"op", "insert"}, {"new", {{"cliente_id", 10}, {"empresa_id", 1}, {"estatus", "CA"},
                                                  {"cred_dias_nvo", 45}}}}});
    EXPECT_EQ(r[0], 0) << r.dump();
    // The insert gave no id, so the one assigned is read back from the table's only row.
    int id = test::sql().value<int>("select condicion_comercial_id from condiciones_comerciales");
    srv.result("TdmClientes.aplicarCondicionComercial", {id, 1});
    EXPECT_EQ(test::sql().value<int>("select cc_cred_dias from clientes where cliente_id = 10"), 45);

    Json c = srv.result("TdmClientes.AS_GetRecords", {"dspClientesContactos", {{"cliente_id", 10}, {"empresa_id", 1}}})[0];
    // The deletion is identified by the old values of the row as it was read. The fixture has two
    // contacts for partner 10, and only that of company 1 may go.
    r = aplicar("dspClientesContactos", {{{"op", "delete"}, {"old", fila(c, 0)}}});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(test::count("select count(*) from clientes_contactos"), 1) << "the other company's contact stays";
}

}  // namespace
}  // namespace zf
