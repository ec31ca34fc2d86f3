/*
 * Seeds sales, deposits and receivable documents straight into the SQL database, asks the
 * TdmPolizas providers for totals or row sets over March 2026, and compares the replies with sums
 * worked out by hand. The base fixture logs the client in and holds it for its tests; the derived
 * one adds a fixed set of receivables on top. Data must be in the tables before the call that
 * reads it, and several tests add rows between calls to see a total move. Most requests go in
 * under a provider's name, while the receivables fixture can also start from a catalog code and
 * let the journal code build the arguments.
 */
#include <algorithm>

#include "links.h"
#include "fixtures.h"
#include "journal/origenes.h"
#include "journal/proveedores.h"
#include "rpc/module.h"

namespace zf {
namespace {

// Both bounds are midnight, yet rows of 31 March count, because the providers compare dates and
// not times.
const char* const Ini = "2026-03-01T00:00:00";
const char* const Fin = "2026-03-31T00:00:00";

// A single amount comes back as element 0 of the reply array, not as a bare number.
double numero(const Json& r) { return r.at(0).get<double>(); }

using test::Ventas;

class ProveedoresTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1, 2, 3}); }
    // Wraps the argument order shared by the scalar providers called here: company, branch, start,
    // end. Branch 0 means all branches, so a test can compare one branch with the company total by
    // changing a single number.
    double valor(const std::string& proveedor, int empresa, int sucursal, const char* ini = Ini,
                 const char* fin = Fin) {
        return numero(calls.result("TdmPolizas." + proveedor, {empresa, sucursal, ini, fin}));
    }
    // Takes the arguments as free JSON because row-set providers do not all share one signature;
    // docCxCTipoCartera, for one, starts with a type letter and takes no branch.
    TablePtr filas(const std::string& proveedor, Json args) {
        return test::table(calls.result("TdmPolizas." + proveedor, std::move(args))[0]);
    }
    test::Calls calls;
};

TEST_F(ProveedoresTest, FuelSalesFloorAtZeroAndTreatNullTaxesAsThePartSays) {
    Ventas v(1);
    v.producto(11, "MAGNA");
    v.producto(12, "PREMIUM");
    v.linea(1, 11, "2026-03-05", "100", "16", "10");
    v.linea(1, 11, "2026-03-06", "50", "8", "null");  // counts whole in VentaMagna
    v.linea(1, 12, "2026-03-05", "200", "32", "20");
    v.linea(1, 12, "2026-03-06", "80", "10", "null");  // adds nothing to VentaPremium
    v.linea(1, 12, "2026-03-07", "999", "1", "1", "CAN");
    // Amount less both taxes: 100 + 50 - (16 + 8) - 10 = 116. The null IEPS is read as 0, so its
    // line still contributes 50 - 8.
    EXPECT_DOUBLE_EQ(valor("VentaMagna", 1, 0), 150 - 24 - 10);
    // Here a null IEPS voids its whole line, so 80 - 10 never enters and the result is 148. The
    // cancelled line of 999 is left out as well.
    EXPECT_DOUBLE_EQ(valor("VentaPremium", 1, 0), 200 - 32 - 20);
    EXPECT_DOUBLE_EQ(valor("IEPSMagna", 1, 0), 10);
    EXPECT_DOUBLE_EQ(valor("IEPS_Productos", 1, 0), 30);
    // The tax totals do not share the null rule of VentaPremium: 16 + 8 + 32 + 10 = 66 includes
    // the tax of the PREMIUM line with null IEPS. Only the cancelled line's 1 is missing.
    EXPECT_DOUBLE_EQ(valor("IVAProductos", 1, 0), 66);
    EXPECT_DOUBLE_EQ(valor("VentaDiesel", 1, 0), 0) << "no DIESEL product";

    // The two lines net to 30 - 32 - 10 = -12, which must come out as 0. Company 3 gets no sales
    // at all and must give 0 too, not an error or a null.
    Ventas n(2);
    n.producto(21, "MAGNA");
    n.linea(1, 21, "2026-03-05", "10", "16", "5");
    n.linea(1, 21, "2026-03-09", "20", "16", "5");
    EXPECT_DOUBLE_EQ(valor("VentaMagna", 2, 0), 0) << "a negative month gives 0";
    EXPECT_DOUBLE_EQ(valor("VentaMagna", 3, 0), 0) << "a company without MAGNA";
}

TEST_F(ProveedoresTest, PeriodIncludesBothEndsAndTheBranchRuleHolds) {
    Ventas v(1);
    // The taxes 1, 2, 4 and 8 are distinct powers of two, so a sum tells exactly which lines were
    // counted. 3 means the first and last day of March and neither neighbour; a 4 or an 8 inside
    // the total would name the day that leaked in.
    v.linea(1, 0, "2026-03-01", "10", "1", "0");
    v.linea(3, 0, "2026-03-31", "10", "2", "0");
    v.linea(3, 0, "2026-04-01", "10", "4", "0");
    v.linea(3, 0, "2026-02-28", "10", "8", "0");
    EXPECT_DOUBLE_EQ(valor("IVAProductos", 1, 0), 3);
    EXPECT_DOUBLE_EQ(valor("IVAProductos", 1, 3), 2);
    // The start is later in the day than the end, so comparing full timestamps would find nothing.
    // Cutting both to 1 March finds the line with tax 1.
    EXPECT_DOUBLE_EQ(valor("IVAProductos", 1, 1, "2026-03-01T18:30:00", "2026-03-01T00:00:00"), 1)
        << "only the date part counts";
    EXPECT_DOUBLE_EQ(valor("IVAProductos", 1, 0, Fin, Ini), 0) << "an inverted period finds nothing";
}

TEST_F(ProveedoresTest, IvaTrasladadoAddsBothFlooredTerms) {
    Ventas v(1);
    v.linea(1, 0, "2026-03-02", "116", "16.125", "0");
    // An item with zero tax leaves the second term at 0, so the total equals the fuel tax alone,
    // 16.125.
    v.otro(1, "2026-03-02", "58", "0");
    EXPECT_DOUBLE_EQ(valor("IvaTrasladadoXCobrar", 1, 0), valor("IVAProductos", 1, 0));
    v.otro(1, "2026-03-03", "58", "8.5");
    EXPECT_DOUBLE_EQ(valor("IvaTrasladadoXCobrar", 1, 0), 24.625);
    // The other items' tax becomes 0 + 8.5 - 20 = -11.5. It is raised to 0 before the addition, so
    // the fuel term stays whole; flooring just the final sum would give 4.625.
    v.otro(1, "2026-03-04", "0", "-20");
    EXPECT_DOUBLE_EQ(valor("IvaTrasladadoXCobrar", 1, 0), 16.125) << "a negative term counts as 0";
    // The sale of other items uses the same tax sum without flooring it: 58 + 58 + 0 - (-11.5) =
    // 127.5.
    EXPECT_DOUBLE_EQ(valor("VentaOtrosProductos", 1, 0), 116 - 8.5 + 20);
}

TEST_F(ProveedoresTest, JarreoSalesFollowTheCompanysCondition) {
    Ventas v(1);
    v.producto(11, "MAGNA");
    // 116.00005 - 16 - 10 = 90.00005, which sits on the rounding boundary of the fourth decimal
    // and must go up to 90.0001.
    v.venta(1, 11, "2026-03-02", "JARR", 116.00005, 16, 10);
    v.venta(1, 11, "2026-03-02", "JAR2", 232, 32, 20);
    EXPECT_DOUBLE_EQ(valor("jarreosVentasMagna", 1, 0), 90.0001) << "four decimals, half away from zero";
    EXPECT_DOUBLE_EQ(valor("jarreosIVA", 1, 0), 16);
    // With no parameter row the condition JARR is used. This row switches company 1 to JAR2, and
    // the same client must see it on its next call: 232 - 32 - 20 = 180. The JARR sale then drops
    // out instead of being added.
    test::sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor, tipo) values (1, 'ZFVEN', 'JARR', "
                     "'JAR2', 'VENTAS')");
    EXPECT_DOUBLE_EQ(valor("jarreosVentasMagna", 1, 0), 180);
    EXPECT_DOUBLE_EQ(valor("jarreosIEPSMagna", 1, 0), 20);
    EXPECT_DOUBLE_EQ(valor("jarreosIVA", 1, 0), 32);
}

TEST_F(ProveedoresTest, CreditSalesByCustomerAccountAndPortfolioType) {
    test::sql().exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, cuenta_contable, descripcion) values "
                     "(7, 1, '1105-01', 'FLOTILLAS')");
    // Customer 501 has both an account and a portfolio type, 502 has neither. That gives one keyed
    // group and one null group in both reports below.
    test::sql().exec("insert into clientes (cliente_id, empresa_id, razon_social, cuenta_contable_id, tipo_cartera_id) "
                     "values (501, 1, 'CON CUENTA', '1103-01', 7), (502, 1, 'SIN CUENTA', null, null)");
    Ventas v(1);
    v.venta(1, 0, "2026-03-02", "CRED", 100, 16, 0, 501);
    v.venta(1, 0, "2026-03-02", "CRED", 40, 6.4, 0, 502);
    // A credit sale without a customer must not be lost in the join to customers; it lands in the
    // null group next to 502.
    v.venta(1, 0, "2026-03-03", "CRED", 10, 1.6, 0);
    // The CONT sale separates the two reports: the account report leaves its 5 out, and the
    // portfolio report adds it.
    v.venta(1, 0, "2026-03-03", "CONT", 5, 0, 0, 501, "CAP");
    v.venta(1, 0, "2026-03-03", "CRED", 1000, 0, 0, 501, "CAN");
    TablePtr t = filas("VentasCreditoCCCte", {1, 0, Ini, Fin});
    // The first row is 501's credit sale of 100. The second, with a null account, holds 40 + 10 =
    // 50 and comes last.
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1103-01");
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 100);
    EXPECT_TRUE(t->cell(1, "cuenta_contable_id").isNull());
    EXPECT_EQ(t->cell(1, "importe").asDouble(), 50);
    EXPECT_EQ(t->cell(1, "desc").asString(), "VENTAS CREDITO");
    EXPECT_EQ(t->cell(1, "referencia").asString(), "VENTAS CREDITO");
    // 16 + 6.4 + 1.6 = 24, covering the customer without an account and the sale without a
    // customer. ClientesRevolventes likewise adds 100 + 40 + 10.
    EXPECT_DOUBLE_EQ(valor("IVAVentasCredito", 1, 0), 24);
    EXPECT_DOUBLE_EQ(valor("ClientesRevolventes", 1, 0), 150);

    t = filas("VentasCreditoXTipoCartera", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 2u) << "every status but CAN, any condition";
    EXPECT_EQ(t->cell(0, "cuenta_contable").asString(), "1105-01");
    // 100 on credit plus the 5 of the CONT sale; the cancelled 1000 stays out.
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 105);
    EXPECT_EQ(t->cell(0, "referencia").asString(), "FLOTILLAS");
    EXPECT_TRUE(t->cell(1, "cuenta_contable").isNull());
    EXPECT_EQ(t->cell(1, "importe").asDouble(), 50);
}

TEST_F(ProveedoresTest, DepositsByBranchAccountAndType) {
    test::sql().exec(R"(
        insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave_cuenta, cuenta_contable_id, descripcion)
        values (31, 1, 'BAN-1', '1102-01', 'BANCO UNO'), (32, 1, 'BAN-2', '1102-02', 'BANCO DOS'))");
    test::sql().exec("insert into depositos_tipos (tipo_deposito_id, empresa_id, descripcion) values "
                     "(1, 1, 'EFECTIVO'), (2, 1, 'CHEQUE')");
    // D1 and D2 lie on the two ends of the period, D6 falls one day after it, and D5 is cancelled.
    // D4 differs in both branch and bank account, so it shows the branch filter and gives the
    // grouping a second account.
    test::sql().exec(R"(
        insert into depositos (empresa_id, sucursal_id, cuenta_bancaria_id, tipo_deposito_id, fecha_operacion,
                               estatus, importe, referencia_deposito, referencia_documento)
        values (1, 3, 31, 1, '2026-03-01', 'CAP', 100, 'D1', 'F1'), (1, 3, 31, 2, '2026-03-31', 'CAP', 50, 'D2', 'F2'),
               (1, 3, 31, 1, '2026-03-10', 'CAP', 25, 'D3', 'F3'), (1, 4, 32, 1, '2026-03-10', 'CAP', 10, 'D4', 'F4'),
               (1, 3, 32, 1, '2026-03-10', 'CAN', 999, 'D5', 'F5'), (1, 3, 31, 1, '2026-04-01', 'CAP', 7, 'D6', 'F6'))");
    // Branch 0 keeps D1 to D4, while branch 3 loses D4.
    EXPECT_EQ(filas("Depositos_Detallado", {1, 0, Ini, Fin})->rowCount(), 4u);
    TablePtr t = filas("Depositos_Detallado", {1, 3, Ini, Fin});
    // D3 was inserted after D2 but must come before it, so the rows are not returned in insertion
    // order.
    EXPECT_EQ(test::column(calls.result("TdmPolizas.Depositos_Detallado", {1, 3, Ini, Fin})[0],
                           "referencia_deposito"),
              "D1,D3,D2");
    EXPECT_EQ(t->cell(0, "clave_cuenta").asString(), "BAN-1");
    t = filas("Depositos_AgrupadoCuenta", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 2u);
    // Account 31 gathers 100 + 50 + 25 = 175 across both deposit types; the following test by type
    // splits the same money into 125 and 50.
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 175);
    EXPECT_EQ(t->cell(1, "cuenta_contable_id").asString(), "1102-02");
    t = filas("Depositos_AgrupadoCuentaTipo", {1, 3, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "tipo").asString(), "EFECTIVO");
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 125);
    EXPECT_EQ(t->cell(1, "tipo").asString(), "CHEQUE");
    // Branch 9 has no deposits. The column definitions must still travel, since a client binds to
    // them even when there are no rows.
    t = filas("Depositos_AgrupadoCuentaTipo", {1, 9, Ini, Fin});
    EXPECT_EQ(t->rowCount(), 0u);
    EXPECT_EQ(t->columnCount(), 5u) << "an empty dataset, not an error";
}

// Receivable documents of company 1 over two branches, with their concepts and applications.
class CxcTest : public ProveedoresTest {
protected:
    // Runs the base set-up first because the login is done there, then loads the receivables that
    // the expected figures below are computed from. Changing one row here moves totals in several
    // tests.
    void SetUp() override {
        ProveedoresTest::SetUp();
        // The journal providers group by concepto_poliza_cxc, which can differ from concepto: VTA
        // maps to CAR, OCA to OTC and OAB to OTA.
        test::sql().exec(R"(
            insert into conceptos_credito (concepto_credito_id, empresa_id, concepto, concepto_poliza_cxc)
            values (61, 1, 'VTA', 'CAR'), (62, 1, 'DEP', 'DEP'), (63, 1, 'ANT', 'ANT'), (64, 1, 'COM', 'COM'),
                   (65, 1, 'OCA', 'OTC'), (66, 1, 'OAB', 'OTA'), (67, 1, 'NCR', 'NCR'))");
        test::sql().exec(R"(
            insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion)
            values (1, '1103-01', 'CLIENTES UNO'))");
        test::sql().exec(R"(
            insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave_cuenta, cuenta_contable_id, descripcion)
            values (31, 1, 'BAN-1', '1102-01', 'BANCO UNO'))");
        // The padded company name and the padded surname make the partner reports show that names
        // are trimmed and joined without stray spaces, even when the surnames are null.
        test::sql().exec(R"(
            insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, apellido_materno, rfc,
                                  cuenta_contable_id)
            values (501, 1, '  GASOLINERA SUR  ', null, null, 'GSU010101AAA', '1103-01'),
                   (502, 1, 'JUAN', ' PEREZ ', 'LOPEZ', 'PELJ010101AAA', null))");
        // id, branch, customer, concept, tipo, origin, status, date, importe, subtotal, iva
        doc(1, 5, 501, 61, "C", "CXC", "CAP", "2026-03-01", 116, 100, 16);
        doc(2, 6, 502, 61, "C", "IMP", "CAP", "2026-03-31", 58, 50, 8);
        // Origin FAC counts in some providers and not in others. Its amount of 1000 is large
        // enough to make either choice obvious in a total.
        doc(3, 5, 501, 61, "C", "FAC", "CAP", "2026-03-10", 1000, 900, 100);
        doc(4, 5, 501, 61, "C", "CXC", "CAN", "2026-03-10", 7000, 7000, 0);
        doc(5, 6, 501, 62, "A", "CXC", "CAP", "2026-03-12", 232, 200, 32);
        doc(6, 5, 502, 63, "A", "CXC", "CAP", "2026-03-13", 11.6, 10, 1.6);
        doc(7, 5, 501, 64, "C", "CXC", "CAP", "2026-03-14", 3, 3, 0);
        doc(8, 5, 501, 67, "A", "CXC", "CAP", "2026-03-14", -5, -5, 0);
        // Dated one day after the period, so its 9 must not show up in the March totals.
        doc(9, 5, 501, 61, "C", "CXC", "CAP", "2026-04-01", 9, 9, 0);
        test::sql().exec(R"(
            insert into aplicaciones (aplicacion_id, empresa_id, sucursal_id, fecha_aplicacion, origen)
            values (71, 1, 5, '2026-03-15', 'CXC'), (72, 1, 6, '2026-03-16', 'CXC'), (73, 1, 5, '2026-04-02', 'CXC'))");
        // Application 71 settles charge 1 with deposit 5, and 72 settles charge 2 with advance 6.
        // Application 73 touches charge 1 again in April, so its 1 stays outside the period. The
        // single ieps of 1 sits on charge 2.
        test::sql().exec(R"(
            insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza, iva, ieps)
            values (71, 1, 116, 'C', 16, 0), (71, 5, 116, 'A', 16, 0),
                   (72, 2, 58, 'C', 8, 1), (72, 6, 11.6, 'A', 1.6, 0),
                   (73, 1, 1, 'C', 1, 0))");
        // The CON refund carries the commission that counts, 12.5; the CAP and CAN ones hold 100
        // so that including either would stand out.
        test::sql().exec(R"(
            insert into tpv_reembolsos (empresa_id, fecha, estatus, comision) values
            (1, '2026-03-02', 'CON', 12.5), (1, '2026-03-02', 'CAP', 100), (1, '2026-03-03', 'CAN', 100))");
    }
    // Company 1 and bank account 31 are fixed for all documents, so reports by bank account
    // collapse to that one account. The id also forms the reference and description, which lets a
    // row be traced back, as in DOCTO 5.
    static void doc(int id, int sucursal, int cliente, int concepto, const char* tipo, const char* origen,
                    const char* estatus, const char* fecha, double importe, double subtotal, double iva) {
        test::sql().exec(R"(
            insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, cliente_id, concepto_credito_id,
                                        cuenta_bancaria_id, tipo, estatus_origen, estatus, fecha, importe, subtotal,
                                        iva, referencia, descripcion)
            values ($1, 1, $2, $3, $4, 31, $5, $6, $7, $8::date, $9, $10, $11, 'REF' || $1, 'DOCTO ' || $1))",
                         id, sucursal, cliente, concepto, tipo, origen, estatus, fecha, importe, subtotal, iva);
    }
    // Follows the path of a journal run: the catalog code gives a service, argumentosDe builds its
    // arguments for company 1 and the March period, and these are turned into JSON for the
    // provider the service names. A test can therefore compare codes without knowing each
    // provider's signature.
    Json result(const std::string& codigo, int sucursal) {
        auto s = journal::servicio(codigo);
        EXPECT_TRUE(s) << codigo;
        std::vector<Value> args = journal::argumentosDe(*s, 1, sucursal, DateTime::parse(Ini), DateTime::parse(Fin));
        Json params = Json::array();
        // Integers keep their type and dates travel as text; anything else is sent as a string,
        // such as the concept and column selectors.
        for (const Value& v : args)
            params.push_back(v.is<int32_t>() ? Json(v.asInt()) : Json(v.is<DateTime>() ? v.asDateTime().toString() : v.asString()));
        return calls.result("TdmPolizas." + s->proveedor->nombre, params);
    }
};

TEST_F(CxcTest, BranchIsIgnoredButByClientesRevolventes) {
    const std::vector<std::string> Codigos = {"CARDS", "ABODS", "IMSNC", "IMSNA", "ANTDT", "ANTDS", "ANTGL",
                                              "DEPDT", "DEPGL", "DEPTO", "IVATO", "IMCOM", "IMOCA", "IMOAB",
                                              "IMPAP", "IANNA", "IDPNA", "IVARA", "CATSN", "DEICB", "DCCTC",
                                              "CARIT", "CARTA", "CATAS", "TPVCO"};
    // The fixture spreads its documents over branches 5 and 6, so a provider that filtered by
    // branch would return a different reply for at least one of them when its data differ. Whole
    // replies are compared, rows and columns included.
    for (const std::string& clave : Codigos) {
        EXPECT_EQ(result(clave, 5), result(clave, 0)) << clave;
        EXPECT_EQ(result(clave, 6), result(clave, 0)) << clave;
    }
    // These sales are the contrast: the branch does filter them, giving 100 for branch 5 and 100 +
    // 40 for branch 0.
    Ventas v(1);
    v.venta(5, 0, "2026-03-02", "CRED", 100, 16, 0);
    v.venta(6, 0, "2026-03-02", "CRED", 40, 6.4, 0);
    EXPECT_DOUBLE_EQ(valor("ClientesRevolventes", 1, 5), 100);
    EXPECT_DOUBLE_EQ(valor("ClientesRevolventes", 1, 0), 140);
}

TEST_F(CxcTest, DocumentsByPartnerTakeTheirOrigins) {
    TablePtr t = filas("CargosDoctosXSocioCXC", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "cliente_id").asInt(), 501);
    // Documents 1 and 7 make 116 + 3. Document 9 is also absent, being dated in April.
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 119) << "FAC and CAN left out";
    EXPECT_EQ(t->cell(0, "socio").asString(), "GASOLINERA SUR");
    EXPECT_EQ(t->cell(0, "rfc").asString(), "GSU010101AAA");
    EXPECT_EQ(t->cell(1, "importe").asDouble(), 58) << "IMP counts";
    EXPECT_EQ(t->cell(1, "socio").asString(), "JUAN PEREZ LOPEZ");
    t = filas("ImporteCargosXSocioCXC", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 119);
    EXPECT_EQ(t->cell(1, "importe").asDouble(), 58);
    // There are three credits, 5 and 8 for customer 501 and 6 for 502, which merge into one row
    // per partner.
    EXPECT_EQ(filas("AbonosDoctosXSocioCXC", {1, 0, Ini, Fin})->rowCount(), 2u);
}

TEST_F(CxcTest, AdvancesDepositsAndSingleValues) {
    TablePtr t = filas("depositosDetalladosCXC", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1102-01");
    EXPECT_EQ(t->cell(0, "desc").asString(), "DOCTO 5");
    t = filas("AnticiposDetalladoCXC_CCO", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    // Advance 6 belongs to customer 502, who has no account. The row must still appear with a null
    // account, so the amount is not silently dropped from the journal.
    EXPECT_TRUE(t->cell(0, "cuenta_contable_id").isNull());
    EXPECT_EQ(t->cell(0, "razon_social").asString(), "JUAN PEREZ LOPEZ");
    t = filas("AnticiposGlobalCXC", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "referencia").asString(), "ANTICIPOS");
    EXPECT_DOUBLE_EQ(numero(result("DEPTO", 0)), 232);
    // Tax of deposit 5 plus advance 6: 32 + 1.6.
    EXPECT_DOUBLE_EQ(numero(result("IVATO", 0)), 33.6);
    EXPECT_DOUBLE_EQ(numero(result("IMCOM", 0)), 3);
    // Applied charges of both applications, 116 + 58. The IMP document counts here, unlike in
    // IVARA below, where its tax of 8 is left out.
    EXPECT_DOUBLE_EQ(numero(result("IMPAP", 0)), 174);
    EXPECT_DOUBLE_EQ(numero(result("IDPNA", 0)), 16);
    EXPECT_DOUBLE_EQ(numero(result("IANNA", 0)), 1.6);
    EXPECT_DOUBLE_EQ(numero(result("IVARA", 0)), 16) << "application 72's charge is IMP";
    EXPECT_DOUBLE_EQ(numero(result("NCRIT", 0)), -5) << "as it comes, negatives included";
    EXPECT_DOUBLE_EQ(numero(calls.result("TdmPolizas.ImporteComisionesTPV", {1, Ini, Fin})), 12.5);
    t = filas("docCxCTipoCartera", {"C", 1, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    // The FAC charge of 1000 is excluded. Neither customer has a portfolio type in this fixture,
    // so everything falls into one row.
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 116 + 58 + 3);
}

TEST_F(CxcTest, EveryMatrixCodeSumsItsColumn) {
    // Recomputes each concept's three columns with its own statement instead of fixed numbers, so
    // a new entry in conceptosCxc is covered without editing the test. Origin is not filtered
    // here: CAR gives 116 + 58 + 1000 = 1174, FAC included. A concept without documents must give
    // 0.
    for (const journal::ConceptoCxc& k : journal::conceptosCxc()) {
        std::string t = k.triple;
        // The column is concatenated because a column name cannot be a bound parameter; the three
        // callers pass literals.
        auto sum = [&](const char* col) {
            return test::sql().value<double>(
                "select coalesce(sum(d." + std::string(col) + "), 0)::float8 from documentos_cxc d join "
                "conceptos_credito k on k.concepto_credito_id = d.concepto_credito_id where d.estatus <> 'CAN' and "
                "k.concepto_poliza_cxc = $1 and d.fecha between '2026-03-01' and '2026-03-31'",
                t);
        };
        EXPECT_DOUBLE_EQ(numero(result(t + "IT", 0)), sum("importe")) << t;
        EXPECT_DOUBLE_EQ(numero(result(t + "IS", 0)), sum("subtotal")) << t;
        EXPECT_DOUBLE_EQ(numero(result(t + "II", 0)), sum("iva")) << t;
    }
    // 100 for document 1 and 50 for document 2. Taking off the ieps of 1 as well would give 149.
    EXPECT_DOUBLE_EQ(numero(result("CARSA", 0)), 150);
    EXPECT_DOUBLE_EQ(numero(result("CAREA", 0)), 1);
    TablePtr t = test::table(result("CASAS", 0)[0]);
    // Charges 1 and 2 were applied in March; the second application of charge 1 is from April and
    // adds no row.
    ASSERT_EQ(t->rowCount(), 2u) << "one row per applied document";
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 100);
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "CLIENTES UNO");
    t = test::table(result("DETCB", 0)[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1102-01");
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "BANCO UNO");
    EXPECT_EQ(t->cell(0, "clave_cuenta").asString(), "BAN-1");
    t = test::table(result("CATSN", 0)[0]);
    // Documents 1, 2 and 3: FAC is kept here, whereas the cancelled 4 and the April 9 are not.
    ASSERT_EQ(t->rowCount(), 3u) << "one per document, whatever its origin";
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1103-01");
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "CLIENTES UNO");
    EXPECT_EQ(test::columnNames(t).size(), 6u) << "no clave_cuenta under SN";
}

TEST_F(CxcTest, SelectorsAreRefusedBeforeAnyStatement) {
    // A real table for the selectors below to name. If their text were ever run as SQL, the drop
    // would succeed and the count after the loop would fail.
    test::sql().exec("create table x (y integer)");
    struct Caso {
        const char* proveedor;
        Json args;
        const char* texto;
    };
    // The selectors become part of the SQL text, so they must match a known name. The first
    // provider reports itself under a name ending in _naturaleza, and the comparison covers the
    // whole message, line break included.
    const std::vector<Caso> casos = {
        {"CXC_concepto_importe", {"CAR", "importe; drop table x", 1, Ini, Fin},
         "Error en TdmPolizas.CXC_concepto_importe_naturaleza.\r\nEl importe indicado no es válido."},
        {"CXC_aplicacion_concepto", {"CAR", "importe", 1, Ini, Fin},
         "Error en TdmPolizas.CXC_aplicacion_concepto.\r\nEl importe indicado no es válido."},
        {"CXC_concepto_importe_cuenta", {"CAR", "importe", "XX", 1, 0, Ini, Fin},
         "Error en TdmPolizas.CXC_concepto_importe_cuenta.\r\nLa cuenta contable indicada no es válida; se espera SN o CB."},
        {"CXC_concepto_importe_cuenta_aplicado", {"CAR", "apd.iva) from x; --", "SN", 1, Ini, Fin},
         "Error en TdmPolizas.CXC_concepto_importe_cuenta_aplicado.\r\nEl importe indicado no es válido."},
    };
    for (const Caso& c : casos) EXPECT_EQ(calls.error(std::string("TdmPolizas.") + c.proveedor, c.args), c.texto);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from x"), 0) << "table x stays";

    // Calls the journal function directly on a fresh module, because there it can be seen whether
    // the database was opened at all. The check has to come before the connection, not merely
    // before the statement.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    rpc::ServerModule m(ctx);
    EXPECT_THROW(journal::valor(m, *journal::proveedor("CXC_concepto_importe"),
                                {Value("CAR"), Value("importe; drop table x"), Value(1), Value(DateTime::parse(Ini)),
                                 Value(DateTime::parse(Fin))}),
                 Error);
    EXPECT_FALSE(m.db().isOpen()) << "no statement reached the database";
    // An upper-case selector is accepted, and the amount comes back as text: 100 + 50 + 900 =
    // 1050.
    EXPECT_EQ(journal::valor(m, *journal::proveedor("CXC_concepto_importe"),
                             {Value("CAR"), Value("SUBTOTAL"), Value(1), Value(DateTime::parse(Ini)),
                              Value(DateTime::parse(Fin))}),
              "1050")
        << "letter case aside";
}

TEST_F(CxcTest, ErrorsCarryTheProvidersNames) {
    // Renaming a column the provider reads forces a database failure. The database's own text
    // follows the prefix, so only the start is compared; rfind with position 0 tests just that.
    test::sql().exec("alter table tpv_reembolsos rename column comision to comision_x");
    EXPECT_EQ(calls.error("TdmPolizas.ImporteComisionesTPV", {1, Ini, Fin}).rfind(
                  "Error en TdmPolizas.ImporteComisionesTPV.\r\n", 0),
              0u);
    test::sql().exec("alter table tpv_reembolsos rename column comision_x to comision");
    test::sql().exec("alter table documentos_cxc rename column descripcion to descripcion_x");
    // The name in the message is fixed per provider and need not equal the called one: this one
    // says Detallados, and the CCO variant has no module prefix.
    EXPECT_EQ(calls.error("TdmPolizas.AnticiposDetalladoCXC", {1, 0, Ini, Fin}).rfind(
                  "Error en TdmPolizas.AnticiposDetalladosCXC.\r\n", 0),
              0u);
    EXPECT_EQ(calls.error("TdmPolizas.AnticiposDetalladoCXC_CCO", {1, 0, Ini, Fin}).rfind(
                  "Error en AnticiposDetalladoCXC_CCO.\r\n", 0),
              0u);
    test::sql().exec("alter table documentos_cxc rename column descripcion_x to descripcion");
}

TEST(ProveedoresServidorTest, AValueAndTwoRowSetsThroughTheServer) {
    Ventas v(4);
    v.producto(41, "MAGNA");
    v.linea(2, 41, "2026-03-02", "1160.123456", "160", "100");
    // This deposit has no bank account and no type, and it must still form a group of its own.
    test::sql().exec("insert into depositos (empresa_id, sucursal_id, fecha_operacion, estatus, importe) values "
                     "(4, 2, '2026-03-02', 'CAP', 10)");
    test::LoggedServer s;
    Json r = s.result("TdmPolizas.VentaMagna", {4, 2, Ini, Fin});
    // 1160.123456 - 160 - 100 = 900.123456, rounded to four decimals, still holds after the trip
    // through the server.
    EXPECT_DOUBLE_EQ(numero(r), 900.1235) << r.dump();
    TablePtr t = test::table(s.result("TdmPolizas.Depositos_AgrupadoCuenta", {4, 0, Ini, Fin})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 10);
    EXPECT_EQ(test::table(s.result("TdmPolizas.VentasCreditoCCCte", {4, 0, Ini, Fin})[0])->rowCount(), 0u);
    EXPECT_FALSE(s.error("TdmPolizas.VentaMagna", {4, 2, Ini}).empty()) << "a missing argument is refused";
}

TEST_F(ProveedoresTest, EveryCodeOfTheCatalogIsServed) {
    test::modulosPoliza();
    TablePtr t = test::table(calls.result("TdmPolizas.obtenerOrigenes", {"ZF"})[0]);
    size_t servidos = 0;
    for (size_t i = 0; i < t->rowCount(); ++i) {
        std::string modulo = t->cell(i, "modulo").asString(), clave = t->cell(i, "clave_origen").asString();
        // The catalog also lists modules that these providers do not serve, so they are skipped.
        if (modulo != "VEN" && modulo != "CXC") continue;
        auto s = journal::servicio(clave);
        ASSERT_TRUE(s) << clave;
        // Type 2 in the catalog must go with a provider that returns rows, and any other type with
        // one that returns a single value; a mismatch would make the caller read the reply
        // wrongly.
        EXPECT_EQ(s->proveedor->filas, t->cell(i, "tipo").asInt() == 2) << clave;
        ++servidos;
    }
    // The count keeps the loop from passing on an empty or shortened catalog. The 274 codes share
    // 72 providers, since a provider can serve several codes with different arguments.
    EXPECT_EQ(servidos, 24u + 250u);
    EXPECT_EQ(journal::proveedores().size(), 49u + 8u + 15u);
}

}  // namespace
}  // namespace zf
