// Payables documents and applications of another company, reached through the port by an ordinary user of
// company 1 (linked to it and its branch): refused with nothing written; the user's own rows pass.
#include "links.h"
#include "../organisation/datasets.h"
#include "../organisation/fixtures.h"

namespace zf {
namespace {

// A is the user's own company and B the foreign one. B's number is what the expected messages end
// in.
constexpr int kA = 1, kB = 2;
// The tests append " 2." to this text, so a refusal must name company B and not merely occur.
const char* const kRefused = "El usuario de la sesión no tiene acceso a la empresa";

int64_t count(const std::string& q) { return test::sql().value<int64_t>(q); }
// Reads the value as a string, so queries that return a number alone cast it to text.
std::string texto(const std::string& q) { return test::sql().value<std::string>(q); }

class AlcanceCxPTest : public ::testing::Test {
protected:
    // Both companies get a branch and a supplier, but the user is linked to A's side alone. Login
    // goes through the port like the calls under test, and ASSERT stops a test at once if it
    // fails, since later refusals would then mean nothing.
    void SetUp() override {
        test::spreadIds();
        test::empresa(kA);
        test::empresa(kB);
        sucA = sucursal(kA);
        sucB = sucursal(kB);
        provA = proveedor(kA);
        provB = proveedor(kB);
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, kA);
        test::linkBranch(usuario, kA, sucA);
        Json r = user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""});
        ASSERT_EQ(r["result"].back(), true) << r.dump();
    }
    // Returns the generated id. Tests use these ids and never fixed numbers, so A's and B's rows
    // cannot be confused.
    static int sucursal(int empresa) {
        return test::sql().value<int>("insert into sucursales (empresa_id, clave, nombre, estatus) values ($1, 1, "
                                      "'ESTACION', 'AC') returning sucursal_id", empresa);
    }
    static int proveedor(int empresa) {
        return test::sql().value<int>("insert into proveedores (empresa_id, descripcion) values ($1, 'PROVEEDOR') "
                                      "returning proveedor_id", empresa);
    }
    // An open charge of 1000.
    static int documento(int empresa, int sucursal, int proveedor) {
        // The key is drawn explicitly from the cxp_documentos sequence although the row goes into
        // emb_documentos. Balance equals amount, so nothing has been applied yet.
        return test::sql().value<int>(R"(
            insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo, importe,
                                        saldo, iva, ieps, retencion, estatus, aplicable, referencia)
            values (nextval('cxp_documentos_documento_cxp_id_seq'), $1, $2, $3, '2026-03-02', 'C', 1000, 1000, 0, 0, 0,
                    'CAP', true, 'REF')
            returning documento_cxp_id)",
                                      empresa, sucursal, proveedor);
    }
    // Status 'AC' is an application in force; undoing it turns it into 'BA'.
    static int aplicacion(int empresa, int sucursal, int proveedor) {
        return test::sql().value<int>(R"(
            insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, estatus, fecha_aplicacion)
            values (nextval('cxp_aplicaciones_aplicacion_id_seq'), $1, $2, $3, 'AC', '2026-03-02')
            returning aplicacion_id)",
                                      empresa, sucursal, proveedor);
    }
    // One selected charge paid in full: balance 1000, final balance 0. The company is fixed to A
    // while document, branch and supplier vary, so a test can slip one foreign id into a row that
    // otherwise claims to be A's.
    static Json cargo(int documento, int sucursal, int proveedor) {
        return test::datasetJson({"seleccion", "documento_cxp_id", "empresa_id", "sucursal_id", "proveedor_id", "importe",
                                  "saldo", "saldo_final", "iva", "ieps", "retencion", "factura_id", "estatus_factura"},
                                 {{"S", documento, kA, sucursal, proveedor, "1000", "1000", "0", "0", "0", "0", nullptr,
                                   nullptr}});
    }
    // The second dataset of aplicarMovtos, with columns but no rows, so the charges are the sole
    // thing applied.
    static Json sinRenglones() {
        return test::datasetJson({"seleccion", "documento_cxp_id", "empresa_id", "sucursal_id", "proveedor_id", "importe",
                                  "saldo", "saldo_final", "iva", "ieps", "retencion", "referencia"},
                                 {});
    }
    // Must stay above user: members are initialised in declaration order, and the client needs the
    // port of a server that already exists.
    test::TestServer server;
    test::Client user{server.port()};
    int usuario = 0, sucA = 0, sucB = 0, provA = 0, provB = 0;
};

// Undoing another company's application: refused, the application stays in force and no movement is written.
TEST_F(AlcanceCxPTest, AnotherCompanysApplicationIsNotUndone) {
    // One application of each company, so the same session and method can be seen to refuse the
    // first and accept the second.
    int ajena = aplicacion(kB, sucB, provB), propia = aplicacion(kA, sucA, provA);
    Json r = user.call("TdmCompras.desaplicarMovtos", {ajena, usuario, "2026-03-03T00:00:00"});
    EXPECT_EQ(r.value("error", ""), "Error en TdmCompras.desaplicarMovtos. " + std::string(kRefused) + " 2.");
    EXPECT_EQ(texto("select estatus from emb_aplicaciones where aplicacion_id = " + std::to_string(ajena)), "AC");
    EXPECT_EQ(count("select count(*) from emb_documentos_movtos"), 0);
    // A refused call leaves no log entry either.
    EXPECT_EQ(count("select count(*) from bitacora"), 0);

    r = user.call("TdmCompras.desaplicarMovtos", {propia, usuario, "2026-03-03T00:00:00"});
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // The call works for the user's own application, so the refusal above was about the company.
    EXPECT_EQ(texto("select estatus from emb_aplicaciones where aplicacion_id = " + std::to_string(propia)), "BA");
}

// A movement of A's document may not name B's supplier or B's application.
TEST_F(AlcanceCxPTest, AMovementOfTheCompanysDocumentMayNotPointAtAnotherCompanysRows) {
    int doc = documento(kA, sucA, provA);
    int apB = aplicacion(kB, sucB, provB), apA = aplicacion(kA, sucA, provA);
    // Document, company and branch are always A's; supplier and application alone vary. The
    // amounts take 10 from the open 1000, leaving 990.
    auto inserta = [&](int proveedor, int aplicacion) {
        return user.call("TdmCompras.InsertaMovimientoCxP",
                         {doc, proveedor, kA, sucA, "2026-03-02T00:00:00", 0, 10, 990, "APLIC", aplicacion});
    };
    // Each pair holds exactly one foreign id, so each check has to catch its case by itself.
    for (auto [proveedor, ap] : {std::pair{provB, apA}, std::pair{provA, apB}}) {
        Json r = inserta(proveedor, ap);
        EXPECT_EQ(r.value("error", ""), "Error en TdmCompras.InsertaMovimientoCxP. " + std::string(kRefused) + " 2.");
    }
    EXPECT_EQ(count("select count(*) from emb_documentos_movtos"), 0);
    Json r = inserta(provA, apA);
    EXPECT_FALSE(r.contains("error")) << r.dump();
    r = inserta(provA, 0);  // 0: a movement of no application
    EXPECT_FALSE(r.contains("error")) << r.dump();
    // The two accepted movements: one with an application and one with 0.
    EXPECT_EQ(count("select count(*) from emb_documentos_movtos where documento_cxp_id = " + std::to_string(doc)), 2);
}

// An application of A's charge whose row names B's supplier or branch, or whose supplier is B's: refused,
// nothing applied.
TEST_F(AlcanceCxPTest, AnApplicationMayNotPointAtAnotherCompanysRows) {
    int doc = documento(kA, sucA, provA);
    // The call's own company and branch are A's. A foreign id can enter through the charge row or
    // through the supplier argument.
    auto aplica = [&](const Json& cargos, int proveedor) {
        return user.call("TdmCompras.aplicarMovtos",
                         {cargos, sinRenglones(), kA, sucA, proveedor, usuario, "2026-03-03T00:00:00"});
    };
    const std::string prefijo = "Error en TdmCompras.aplicarMovtos. " + std::string(kRefused) + " 2.";
    // Three places for B's id: the row's supplier, the row's branch, the call's supplier. The
    // first two show that rows are checked too, not just the arguments.
    EXPECT_EQ(aplica(cargo(doc, sucA, provB), provA).value("error", ""), prefijo);
    EXPECT_EQ(aplica(cargo(doc, sucB, provA), provA).value("error", ""), prefijo);
    EXPECT_EQ(aplica(cargo(doc, sucA, provA), provB).value("error", ""), prefijo);
    EXPECT_EQ(count("select count(*) from emb_aplicaciones"), 0);
    EXPECT_EQ(count("select count(*) from emb_documentos_movtos"), 0);
    // The integer cast drops the decimals, so the comparison does not depend on the column's
    // scale.
    EXPECT_EQ(texto("select saldo::integer::text from emb_documentos where documento_cxp_id = " + std::to_string(doc)),
              "1000");

    // The same document, untouched by three refusals, is now applied: 1000 less 1000 leaves 0 and
    // the status becomes 'APL'.
    Json r = aplica(cargo(doc, sucA, provA), provA);
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(texto("select estatus || '/' || saldo::integer from emb_documentos where documento_cxp_id = " +
                    std::to_string(doc)),
              "APL/0");
}

// Another company's document named among the charges is refused by its stored company.
TEST_F(AlcanceCxPTest, AnotherCompanysChargeIsNotApplied) {
    int ajeno = documento(kB, sucB, provB);
    // Every id in the row is A's except the document's. Nothing sent betrays B, so the refusal has
    // to come from the company stored with the document.
    Json cargos = cargo(ajeno, sucA, provA);
    Json r = user.call("TdmCompras.aplicarMovtos",
                       {cargos, sinRenglones(), kA, sucA, provA, usuario, "2026-03-03T00:00:00"});
    EXPECT_EQ(r.value("error", ""), "Error en TdmCompras.aplicarMovtos. " + std::string(kRefused) + " 2.");
    // Status and balance in one string, still as inserted.
    EXPECT_EQ(texto("select estatus || '/' || saldo::integer from emb_documentos where documento_cxp_id = " +
                    std::to_string(ajeno)),
              "CAP/1000");
}

}  // namespace
}  // namespace zf
