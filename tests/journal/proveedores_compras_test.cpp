/*
 * Runs the purchase providers of the journal through the RPC port and compares their rows and
 * amounts with hand-made invoices, charges, credits and applications. ComprasTest offers two ways
 * to call: filas reads the first result as a table, valor as a number. AplicacionesTest builds on
 * it with two charges paid by three credits, plus an undone application that has to stay out of
 * the sums. The last test walks the catalogue of origins and checks that codes, services and
 * argument lists agree.
 */
#include "links.h"
#include "fixtures.h"
#include "journal/proveedores.h"
#include "rpc/module.h"

namespace zf {
namespace {

const char* const Ini = "2026-03-01T00:00:00";
const char* const Fin = "2026-03-31T00:00:00";

using test::Compras;

class ComprasTest : public ::testing::Test {
protected:
    void SetUp() override { calls.loginAs(1); test::linkWithBranches(1, {1}); }
    TablePtr filas(const std::string& proveedor, Json args) {
        return test::table(calls.result("TdmPolizas." + proveedor, std::move(args))[0]);
    }
    double valor(const std::string& proveedor, Json args) {
        return calls.result("TdmPolizas." + proveedor, std::move(args)).at(0).get<double>();
    }
    test::Calls calls;
    Compras c;
};

TEST_F(ComprasTest, RelatedInvoicesByTheLetterBeforeTheLastCharacter) {
    // For product P, branch 1 and March just this invoice fits: the second is MAGNA, the next two
    // have status CAP and CAN, then come one of branch 2 and one of April. REL, APL and PAR are
    // the statuses that count in these tests.
    int premium = c.factura(1, 12, "2026-03-05", "REL", 100);
    c.factura(1, 11, "2026-03-06", "APL", 200);
    c.factura(1, 12, "2026-03-07", "CAP", 400);
    c.factura(1, 12, "2026-03-07", "CAN", 800);
    c.factura(2, 12, "2026-03-08", "PAR", 1600);
    c.factura(1, 12, "2026-04-01", "REL", 3200);
    TablePtr t = filas("detFacturasRelacionadas", {"(DFERP)", 1, 1, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "factura_id").asInt(), premium);
    EXPECT_EQ(t->cell(0, "referencia").asString(), "A1");
    EXPECT_EQ(t->cell(0, "desc").asString(), "PROVISION DE COMPRAS PREMIUM");
    // Subtotal 100 plus 10 of IEPS and 5 of freight; VAT is left out, or the amount would be 131.
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 115) << "subtotal + ieps + flete";

    // The letter is the one before the last character, whatever stands there: in (DFERP)+1 that is
    // the plus sign, so MAGNA comes in as well.
    EXPECT_EQ(test::column(calls.result("TdmPolizas.detFacturasRelacionadas", {"(DFERP)+1", 1, 1, Ini, Fin})[0],
                           "desc"),
              "PROVISION DE COMPRAS PREMIUM,PROVISION DE COMPRAS MAGNA")
        << "the plus sign filters no product";
    EXPECT_EQ(filas("detFacturasRelacionadas", {"(dferm)", 1, 1, Ini, Fin})->rowCount(), 1u) << "letter case aside";
    // Branch 0 matches no invoice here, whereas the providers by credit date below take it as all
    // branches.
    EXPECT_EQ(filas("detFacturasRelacionadas", {"(DFERP)", 1, 0, Ini, Fin})->rowCount(), 0u) << "branch 0: nothing";
    EXPECT_EQ(filas("detFacturasRelacionadas", {"(DFERP)", 1, 2, Ini, Fin})->rowCount(), 1u);
}

TEST_F(ComprasTest, RelatedInvoiceAmountsOverEverySupplier) {
    int magna = c.factura(1, 11, "2026-03-05", "REL", 100, 1);
    c.factura(1, 12, "2026-03-06", "PAR", 200, 2);
    c.factura(1, 11, "2026-03-07", "CAN", 400, 2);
    int sinFlete = c.factura(1, 11, "2026-03-08", "APL", 50, 3);
    c.flete(magna, 30);
    c.flete(magna, 12.5);
    int premium = c.factura(1, 12, "2026-03-09", "REL", 10, 2);
    c.flete(premium, 7);
    // The subtotals 100, 200, 50 and 10 make 360, or 417.6 with 16 percent VAT. Each of these four
    // invoices adds 10 of IEPS and 5 of freight, together 60, free of VAT.
    EXPECT_DOUBLE_EQ(valor("impFacturasRelacionadas", {"TOFR", 1, 1, Ini, Fin}), 360 * 1.16 + 60)
        << "both suppliers together";
    EXPECT_DOUBLE_EQ(valor("impFacturasRelacionadas", {"SUFRP", 1, 1, Ini, Fin}), 210);
    // FLFR sums the lines added with flete, 30 and 12.5, not the 5 held on each invoice: with
    // those the two MAGNA invoices would give 52.5.
    EXPECT_DOUBLE_EQ(valor("impFacturasRelacionadas", {"FLFRM", 1, 1, Ini, Fin}), 42.5)
        << "freight lines of MAGNA invoices; invoice " << sinFlete << " adds nothing";
    EXPECT_DOUBLE_EQ(valor("impFacturasRelacionadas", {"flfr", 1, 1, Ini, Fin}), 49.5);
    // An unknown fifth letter filters nothing: 4 invoices at 10 each. In detFacturasAplicadas the
    // same letter gives no rows.
    EXPECT_DOUBLE_EQ(valor("impFacturasRelacionadas", {"IEFRX", 1, 1, Ini, Fin}), 40) << "an unknown letter: all";
    EXPECT_DOUBLE_EQ(valor("impFacturasRelacionadas", {"TOFR", 1, 0, Ini, Fin}), 0) << "branch 0";
    EXPECT_DOUBLE_EQ(valor("impFacturasRelacionadas", {"REFR", 1, 1, Ini, Fin}), 0) << "nothing above 0";

    EXPECT_EQ(calls.error("TdmPolizas.impFacturasRelacionadas", {"XXFR", 1, 1, Ini, Fin}),
              "Error en TdmPolizas.impFacturasRelacionadas.\r\nLa familia de origen no es válida; se espera TOFR, "
              "SUFR, IPFR, IFFR, IEFR, REFR o FLFR.");
    // Calls the provider directly, past the port, to look at the module afterwards: isOpen is
    // still false, so the family is checked before the database is opened. The dates go in as
    // DateTime values because no JSON is converted on this path.
    rpc::CallContext ctx(test::pool(), test::settings(), std::make_shared<rpc::Session>());
    rpc::ServerModule m(ctx);
    EXPECT_THROW(journal::valor(m, *journal::proveedor("impFacturasRelacionadas"),
                                {Value("XXFR"), Value(1), Value(1), Value(DateTime::parse(Ini)),
                                 Value(DateTime::parse(Fin))}),
                 Error);
    EXPECT_FALSE(m.db().isOpen()) << "no statement reached the database";
}

// Two related invoices, MAGNA and DIESEL, paid by applications of March; one application undone.
class AplicacionesTest : public ComprasTest {
protected:
    void SetUp() override {
        ComprasTest::SetUp();
        // The invoices are of February and the credits and applications of March, so a provider
        // that went by invoice date would find nothing in Ini to Fin. The charges are the
        // subtotals with 16 percent VAT: 1160 and 580.
        int magna = c.factura(1, 11, "2026-02-20", "PAR", 1000);
        int diesel = c.factura(1, 13, "2026-02-21", "APL", 500);
        // The order of creation matters: the charges become documents 1 and 2 and the credits 3 to
        // 5, and a later test expects DOCUMENTO 4 for the credit of 400.
        cargoMagna = c.documento("C", "TRASP", 1, "2026-02-20", 1160, magna);
        cargoDiesel = c.documento("C", "TRASP", 1, "2026-02-21", 580, diesel);
        int abono1 = c.documento("A", "CAPMA", 1, "2026-03-10", 600, 0, 5);
        int abono2 = c.documento("A", "CGLYT", 1, "2026-03-11", 400, 0, 5);
        int abono3 = c.documento("A", "CAPMA", 1, "2026-03-12", 580, 0, 6);
        // 1000 of the MAGNA charge from two credits dated in March.
        int a = c.aplicacion(1, "2026-03-15 17:30:00");
        c.linea(a, cargoMagna, "C", 1000, 160);
        c.linea(a, abono1, "A", 600, 96);
        c.linea(a, abono2, "A", 400, 64);
        int b = c.aplicacion(1, "2026-03-16");
        c.linea(b, cargoDiesel, "C", 580, 80);
        c.linea(b, abono3, "A", 580, 80);
        // The undone application takes the 160 left on the MAGNA charge. Were it counted, the
        // amount would reach 1160 and the VAT 262 instead of 240.
        int deshecha = c.aplicacion(1, "2026-03-17", "BA");
        c.linea(deshecha, cargoMagna, "C", 160, 22);
        c.linea(deshecha, abono3, "A", 160, 22);
    }
    int cargoMagna = 0, cargoDiesel = 0;
};

TEST_F(AplicacionesTest, AppliedInvoicesByTheFifthLetter) {
    TablePtr t = filas("detFacturasAplicadas", {"(APFRD)", 1, 1, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 580);
    EXPECT_EQ(t->cell(0, "referencia").asString(), "FA-F2");
    EXPECT_EQ(t->cell(0, "desc").asString(), "APLICACION DE PAGO DIESEL");
    EXPECT_EQ(t->cell(0, "producto_descripcion").asString(), "DIESEL");
    EXPECT_EQ(test::column(calls.result("TdmPolizas.detFacturasAplicadas", {"(APFR)", 1, 1, Ini, Fin})[0], "importe"),
              test::column(calls.result("TdmPolizas.detFacturasAplicadas", {"(APFRM)", 1, 1, Ini, Fin})[0],
                           "importe") +
                  "," + t->cell(0, "importe").asString())
        << "(APFR) filters no product; BA adds nothing";
    EXPECT_DOUBLE_EQ(filas("detFacturasAplicadas", {"(APFRM)", 1, 1, Ini, Fin})->cell(0, "importe").asDouble(), 1000);
    EXPECT_EQ(filas("detFacturasAplicadas", {"(APFRX)", 1, 1, Ini, Fin})->rowCount(), 0u);
    EXPECT_EQ(filas("detFacturasAplicadas", {"(APFR)", 1, 0, Ini, Fin})->rowCount(), 0u) << "branch 0: nothing";
    EXPECT_EQ(filas("detFacturasAplicadas", {"(APFR)", 1, 1, "2026-03-15T00:00:00", "2026-03-15T00:00:00"})->rowCount(),
              1u)
        << "an application of the 15th at 17:30 counts on the 15th";
    EXPECT_EQ(calls.error("TdmPolizas.detFacturasAplicadas", {"(APFAM)", 1, 1, Ini, Fin}),
              "La familia de origen no es válida; se espera APFR.")
        << "unwrapped";
}

TEST_F(AplicacionesTest, ByCreditDateEachChargeLineCountsOnce) {
    // The period is tested against the credits of the 10th and 11th, not the application of the
    // 15th. Both belong to one charge line of 1000, and a row per credit would give 2000 in all.
    TablePtr t = filas("detFacturasAplicadasFecAbo", {"(APFAM)", 1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 1000) << "two credits, one charge line";
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "MAGNA");
    EXPECT_EQ(filas("detFacturasAplicadasFecAbo", {"(APFA)", 1, 0, Ini, Fin})->rowCount(), 2u);
    EXPECT_EQ(filas("detFacturasAplicadasFecAbo", {"(APFA)", 1, 0, "2026-03-12T00:00:00", Fin})->rowCount(), 1u)
        << "only the DIESEL payment's credit is dated from the 12th";
    EXPECT_DOUBLE_EQ(valor("IVARealAplicadoEMB_fecAbono", {1, 0, Ini, Fin}), 240);
    // The 11th holds just the credit of 400, whose own VAT is 64; the result is the full 160 of
    // the charge line it helps to pay.
    EXPECT_DOUBLE_EQ(valor("IVARealAplicadoEMB_fecAbono", {1, 1, "2026-03-11T00:00:00", "2026-03-11T00:00:00"}), 160)
        << "the charge line's VAT once";
    EXPECT_DOUBLE_EQ(valor("IVARealAplicadoEMB_fecAbono", {1, 2, Ini, Fin}), 0);
    EXPECT_DOUBLE_EQ(valor("IVARealAplicadoEMB", {1, 0, Ini, Fin}), 240) << "BA adds nothing";
    EXPECT_DOUBLE_EQ(valor("IVARealAplicadoEMB", {1, 1, "2026-03-16T00:00:00", Fin}), 80);
    Json r = calls.result("TdmPolizas.IVARealAplicadoEMB", {1, 3, Ini, Fin});
    EXPECT_DOUBLE_EQ(r.at(0).get<double>(), 0);
}

TEST_F(AplicacionesTest, LedgerPaymentsFromBankAccounts) {
    test::sql().exec("insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave_cuenta, descripcion, "
                     "cuenta_contable_id) values (5, 1, 'BAN-5', 'BANCO CINCO', '1102-05'), "
                     "(6, 1, 'BAN-6', 'BANCO SEIS', '1102-06')");
    test::sql().exec("insert into proveedores (proveedor_id, empresa_id, razon_social) values (1, 1, 'GASES DEL NORTE')");
    // Amounts 70 to 74 tell the five added credits apart, and 70 is also the key by which the
    // update below turns its account from 0 into null. Of the five, only 74 meets every condition.
    c.documento("A", "CAPMA", 1, "2026-03-13", 70, 0, 0);         // no bank account
    c.documento("A", "CAPMA", 1, "2026-03-13", 71, 0, -1);        // nor here
    test::sql().exec("update emb_documentos set cuenta_bancaria_id = null where importe = 70");
    c.documento("A", "CAPMA", 2, "2026-03-14", 72, 0, 5, "CAN");  // cancelled
    c.documento("A", "APLIC", 2, "2026-03-14", 73, 0, 5);         // another origin
    c.documento("A", "CGLYT", 2, "2026-03-14", 74, 0, 6);
    TablePtr t = filas("pagosDetalladosEMB", {1, 0, Ini, Fin});
    EXPECT_EQ(test::column(calls.result("TdmPolizas.pagosDetalladosEMB", {1, 0, Ini, Fin})[0], "importe"),
              "600.0000,400.0000,580.0000,74.0000");
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1102-05");
    EXPECT_EQ(t->cell(0, "clave_cuenta").asString(), "BAN-5");
    EXPECT_EQ(t->cell(1, "desc").asString(), "DOCUMENTO 4");
    EXPECT_EQ(t->cell(1, "referencia").asString(), "REF4");
    EXPECT_EQ(t->cell(1, "razon_social").asString(), "GASES DEL NORTE");
    EXPECT_EQ(filas("pagosDetalladosEMB", {1, 2, Ini, Fin})->rowCount(), 1u) << "the branch rule";

    t = filas("pagosGlobalesEMB", {1, 0, Ini, Fin});
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "cuenta_contable_id").asString(), "1102-05");
    EXPECT_DOUBLE_EQ(t->cell(0, "importe").asDouble(), 1000);
    EXPECT_EQ(t->cell(0, "referencia").asString(), "DEPOSITOS");
    EXPECT_DOUBLE_EQ(t->cell(1, "importe").asDouble(), 654);
}

TEST_F(AplicacionesTest, ErrorsCarryTheirNames) {
    // Renaming a column makes the statement itself fail, which shows how each method words a
    // database error. Each rename is undone before the next, so that one missing column at a time
    // causes the failure.
    test::sql().exec("alter table emb_documentos rename column importe to importe_x");
    struct Caso {
        const char* proveedor;
        Json args;
        const char* prefijo;
    };
    // pagosGlobalesEMB reports itself as depositosGlobalEMB, and the test holds it to that text.
    const std::vector<Caso> casos = {
        {"pagosDetalladosEMB", {1, 0, Ini, Fin}, "Error en TdmPolizas.pagosDetalladosEMB.\r\n"},
        {"pagosGlobalesEMB", {1, 0, Ini, Fin}, "Error en TdmPolizas.depositosGlobalEMB.\r\n"},
    };
    // rfind from position 0 can match at the very start alone, so 0 means the text begins with the
    // prefix; the rest is not compared.
    for (const Caso& k : casos)
        EXPECT_EQ(calls.error(std::string("TdmPolizas.") + k.proveedor, k.args).rfind(k.prefijo, 0), 0u) << k.proveedor;
    test::sql().exec("alter table emb_documentos rename column importe_x to importe");
    test::sql().exec("alter table emb_aplicaciones_doctos rename column iva to iva_x");
    // This prefix has no period before the line break, while that of IVARealAplicadoEMB has one.
    EXPECT_EQ(calls.error("TdmPolizas.IVARealAplicadoEMB_fecAbono", {1, 0, Ini, Fin})
                  .rfind("Error en TdmPolizas.IVARealAplicadoEMB_fecAbono\r\n", 0),
              0u);
    EXPECT_EQ(calls.error("TdmPolizas.IVARealAplicadoEMB", {1, 0, Ini, Fin})
                  .rfind("Error en TdmPolizas.IVARealAplicadoEMB.\r\n", 0),
              0u);
    test::sql().exec("alter table emb_aplicaciones_doctos rename column iva_x to iva");
    test::sql().exec("alter table emb_aplicaciones_doctos rename column importe to importe_x");
    EXPECT_EQ(calls.error("TdmPolizas.detFacturasAplicadasFecAbo", {"(APFA)", 1, 0, Ini, Fin}).rfind("Error en", 0),
              std::string::npos)
        << "the cause passes unchanged";
    test::sql().exec("alter table emb_aplicaciones_doctos rename column importe_x to importe");
}

TEST(ProveedoresCodigosTest, EveryPurchasesAndInventoryCodeIsServed) {
    test::modulosPoliza();
    test::Calls calls;
    calls.loginAs(1);
    test::linkWithBranches(1, {1});
    TablePtr t = test::table(calls.result("TdmPolizas.obtenerOrigenes", {"ZF"})[0]);
    size_t servidos = 0;
    for (size_t i = 0; i < t->rowCount(); ++i) {
        std::string modulo = t->cell(i, "modulo").asString(), clave = t->cell(i, "clave_origen").asString();
        if (modulo != "EMB" && modulo != "INV") continue;
        auto s = journal::servicio(clave);
        ASSERT_TRUE(s) << clave;
        EXPECT_EQ(s->proveedor->filas, t->cell(i, "tipo").asInt() == 2) << clave;
        EXPECT_EQ(journal::argumentosDe(*s, 1, 1, DateTime::parse(Ini), DateTime::parse(Fin)).size(),
                  journal::argumentos(s->proveedor->firma).size())
            << clave;
        ++servidos;
    }
    // Without this the test would pass on a catalogue with no EMB or INV code, as the loop would
    // check nothing.
    EXPECT_GT(servidos, 0u);
    // 72 providers in all: adding or removing one has to change this sum.
    EXPECT_EQ(journal::proveedores().size(), 49u + 8u + 15u);
    auto s = journal::servicio("SBSAS");
    ASSERT_TRUE(s);
    // Beyond company, branch and dates, the service fills in what the code decides: SBSAS ends
    // with the date column momento, and FLFRM starts with its own text, from which the provider
    // reads family and product.
    EXPECT_EQ(journal::argumentosDe(*s, 1, 2, DateTime::parse(Ini), DateTime::parse(Fin)).back().asString(), "momento");
    s = journal::servicio("FLFRM");
    ASSERT_TRUE(s);
    EXPECT_EQ(journal::argumentosDe(*s, 1, 2, DateTime::parse(Ini), DateTime::parse(Fin)).front().asString(), "FLFRM");
}

}  // namespace
}  // namespace zf
