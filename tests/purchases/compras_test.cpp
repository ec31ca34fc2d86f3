/*
 * Exercises the TdmCompras methods by name against a test database: purchase invoices, their
 * import, the payables ledger, the relation of invoices to delivery notes, cost sheet adjustments,
 * attachments and reports. ComprasTest seeds companies, branches, users and status steps and logs
 * in as user 1; the fixtures derived from it add the rows their subject needs. A test writes rows
 * with SQL helpers, calls a method through calls.result or calls.error, then reads tables,
 * balances and the bitacora log back with SQL. Refusals are checked twice, by their exact text and
 * by row counts or statuses that must not have moved.
 */
#include <map>
#include <thread>
#include <tuple>

#include "links.h"
#include "core/json_writer.h"
#include "core/wire.h"
#include "purchases/compras.h"

#include "../catalogs/fixtures.h"

namespace zf {
namespace {

using test::count;

// Company 1 with branches 10, 11 and 12, company 2 with branch 20; SUPERUSER (1), ANA (2) linked to
// branch 10 of company 1 for "ZF", LUIS (3) without branches; supplier 5, products MAGNA (7) and FLETE (8).
class ComprasTest : public ::testing::Test {
protected:
    // Derived fixtures call this first and rely on its companies, branches and session. The RFC
    // values reappear in the list of invoices without XML, as receiver and issuer.
    void SetUp() override {
        test::empresa(1);
        test::empresa(2);
        test::sql().exec("update empresas set rfc = 'EMP010101AAA' where empresa_id = 1");
        for (int s : {10, 11, 12}) test::sucursal(s, 1, s);
        test::sucursal(20, 2, 20);
        test::usuario(1, "SUPERUSER");
        test::usuario(2, "ANA");
        test::usuario(3, "LUIS");
        // The link holds for the application "ZF" alone, so the same user asking as "OV" sees no
        // branch.
        test::sql().exec("insert into usuarios_sucursales values (2, 1, 10, 'ZF')");
        test::sql().exec("insert into proveedores (proveedor_id, empresa_id, descripcion, rfc) values (5, 1, 'GAS DEL NORTE', 'GNO010101AAA')");
        test::sql().exec("insert into productos (producto_id, empresa_id, descripcion) values (7, 1, 'MAGNA PREMIUM'), (8, 1, 'FLETE')");
        test::sql().exec(R"(insert into estatus (estatus_id, modulo_id, descripcion) values
            ('CAP', 'FAC', 'CAPTURADA'), ('VAL', 'FAC', 'VALIDADA'), ('REL', 'FAC', 'RELACIONADA'), ('CAN', 'FAC', 'CANCELADA'))");
        // Each tuple allows one status change. An import goes from the empty status to CAP, and
        // CAP may become VAL or CAN. The step from VAL to REL is present too, yet a direct status
        // change to REL is still refused, as the CambiarEstatusFactura test shows.
        test::sql().exec(R"(insert into configuracion_procesos
            (empresa_id, modulo_id, proceso_id, subproceso_id, estatus_actual, estatus_siguiente) values
            (1, 'FAC', 'IMP', 'IMP', '', 'CAP'), (1, 'FAC', 'CAP', 'CAP', 'CAP', 'VAL'), (1, 'FAC', 'CAP', 'CAN', 'CAP', 'CAN'),
            (1, 'FAC', 'VAL', 'INV', 'VAL', 'CAP'), (1, 'FAC', 'REL', 'REL', 'VAL', 'REL'), (1, 'FAC', 'CRE', 'INV', 'REL', 'VAL'))");
        // The session's user must match the user number that the list methods receive, so calls in
        // this session pass 1.
        calls.loginAs(1, "SUPERUSER");
    }

    // The defaults give a captured invoice of March 2026 whose figures add up: 1000 + 150 + 10 =
    // 1160, with 4 retained. numero_factura is 'N' plus the id, so two invoices never share it
    // unless a test updates it. Pass Value() for a null cfd; the default is an empty text, and the
    // XML list tells the two apart.
    static void factura(int id, int sucursal, const std::string& serie, const std::string& folio,
                        const std::string& estatus = "CAP", const std::string& fecha = "2026-03-10",
                        const Value& cfd = Value(""), int empresa = 1) {
        test::sql().exec(R"(
            insert into facturas_compras (factura_id, empresa_id, sucursal_id, proveedor_id, serie, folio, numero_factura,
                                          fecha_factura, tipo, producto_id, subtotal, total, iva_productos, iva_flete,
                                          retencion_flete, ieps, estatus, cfd)
            values ($1, $7, $2, 5, $3, $4, 'N' || $1, $5::date, 'FP', 7, 1000, 1160, 150, 10, 4, 100, $6, $8))",
                         id, sucursal, serie, folio, fecha, estatus, empresa, cfd);
    }
    // Amounts travel as text and are cast to numeric, so 20.5 is stored exactly. Litres come from
    // the cubic metres, 20.5 giving 20500, and the IEPS quota is 0.5 on each line. The line's
    // branch and its IEPS amount are not filled; tests that need them update the table afterwards.
    static void linea(int factura, int renglon, const std::string& tipo, const std::string& m3, const std::string& importe,
                      int producto, int empresa = 1) {
        test::sql().exec(R"(
            insert into facturas_compras_det (factura_id, renglon, empresa_id, tipo_concepto, m3, importe, cuota_ieps,
                                              producto_id, litros)
            values ($1, $2, $6, $3, $4::numeric, $5::numeric, 0.5, $7, $4::numeric * 1000))",
                         factura, renglon, tipo, m3, importe, empresa, producto);
    }

    // Asks for March 2026 of company 1. Branch 0 means the branches the user may see, and an empty
    // status list means no status filter. The first result is the dataset.
    Json lista(const char* metodo, int sucursal, int usuario, const std::string& estatus, const std::string& app = "ZF") {
        return calls.result(std::string("TdmCompras.") + metodo,
                            {1, sucursal, usuario, "2026-03-01T00:00:00", "2026-03-31T00:00:00", estatus, app})[0];
    }

    test::Calls calls;
};

TEST_F(ComprasTest, ObtenerFacturasFiltersByTheQuotedStatusListAsValues) {
    factura(1, 10, "A", "1", "CAP");
    factura(2, 10, "A", "2", "VAL");
    factura(3, 10, "A", "3", "REL");
    factura(4, 10, "A", "4", "CAN");
    factura(5, 10, "A", "5", "VAL", "2026-04-01");  // outside the period
    // A blank list returns the cancelled invoice as well, and blanks around a quoted status are
    // ignored. The last list is compared as a value, so it matches no status and returns no rows
    // instead of becoming part of the condition.
    struct Caso { std::string lista, ids; };
    for (const Caso& c : std::vector<Caso>{{"'VAL','REL'", "2,3"},
                                           {"  ", "1,2,3,4"},
                                           {"", "1,2,3,4"},
                                           {" 'CAN' ", "4"},
                                           {"'VAL') or ('1'='1", ""}})
        EXPECT_EQ(test::column(lista("obtenerFacturas", 0, 1, c.lista), "factura_id"), c.ids) << c.lista;
}

TEST_F(ComprasTest, ObtenerFacturasJoinsItsLinesAndCutsTheFacturaColumn) {
    // Series and folio join to ABCDE-123456, and the column keeps ten characters of it:
    // ABCDE-1234.
    factura(1, 10, "ABCDE", "123456", "CAP", "2026-03-10", Value("<cfdi/>"));
    linea(1, 1, "P", "20.5", "900", 7);
    linea(1, 2, "F", "20.5", "100", 8);
    factura(2, 11, "B", "9");
    auto t = test::table(lista("obtenerFacturas", 0, 1, ""));
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "factura").asString(), "ABCDE-1234");
    EXPECT_EQ(t->cell(0, "proveedor").asString(), "GAS DEL NORTE");
    EXPECT_EQ(t->cell(0, "producto_fac").asString(), "MAGNA PREMIUM");
    // Both lines carry 20.5 cubic metres, yet the invoice shows 20500 litres and not 41000: the
    // freight line moves the same fuel and must not add to it. The amounts are split by line type
    // into product and freight.
    EXPECT_EQ(t->cell(0, "litros").asString(), "20500.0000");
    EXPECT_EQ(t->cell(0, "importe_producto").asString(), "900.0000");
    EXPECT_EQ(t->cell(0, "importe_flete").asString(), "100.0000");
    EXPECT_EQ(t->cell(0, "tiene_cfd").asInt(), 1);
    EXPECT_EQ(t->cell(0, "cfd3").asString(), "<cfdi/>");
    EXPECT_EQ(t->cell(1, "tiene_cfd").asInt(), 0);
    // An invoice without a freight line gives null here, not 0.
    EXPECT_TRUE(t->cell(1, "importe_flete").isNull());
}

TEST_F(ComprasTest, TheListsShowTheBranchesOfTheSessionsUserAndRefuseAnother) {
    factura(1, 10, "A", "1");
    factura(2, 11, "A", "2");
    factura(3, 12, "A", "3");
    // Branch 20 belongs to company 2, so this invoice must stay out even for the superuser, who
    // sees the three branches of company 1.
    factura(4, 20, "A", "4", "CAP", "2026-03-10", Value(""), 2);
    EXPECT_EQ(test::column(lista("obtenerFacturas", 0, 1, ""), "sucursal_id"), "10,11,12");
    EXPECT_EQ(test::column(lista("obtenerFacturas", 11, 1, ""), "sucursal_id"), "11");

    calls.loginAsStored(2);
    test::linkCompanies(2, {1});
    EXPECT_EQ(test::column(lista("obtenerFacturas", 0, 2, ""), "sucursal_id"), "10");
    EXPECT_EQ(test::column(lista("obtenerFacturas", 0, 2, "", "OV"), "sucursal_id"), "");
    // With the flag set the period is ignored: the range covers one day of January, yet the March
    // invoice is returned. The branch limit still holds, so ANA gets invoice 1 and not 2 or 3.
    auto xml = calls.result("TdmCompras.obtenerFacturasXml", {1, 0, 2, "2026-01-01T00:00:00", "2026-01-02T00:00:00", true, "ZF"});
    EXPECT_EQ(test::column(xml[0], "factura_id"), "1");

    const std::string otro = "El usuario indicado no es el usuario de la sesión.";
    // The session is now ANA's, user 2, while these parameters name user 1. The user sent is
    // checked against the session and refused, even though user 1 exists.
    Json params = {1, 0, 1, "2026-03-01T00:00:00", "2026-03-31T00:00:00", "", "ZF"};
    EXPECT_EQ(calls.error("TdmCompras.obtenerFacturas", params), "Error en TdmCompras.obtenerFacturas " + otro);
    // The method is called as obtenerFacturasPmx but its error text spells PMX; the whole text is
    // compared, so the spelling has to stay.
    EXPECT_EQ(calls.error("TdmCompras.obtenerFacturasPmx", params), "Error en TdmCompras.obtenerFacturasPMX " + otro);
    EXPECT_EQ(calls.error("TdmCompras.obtenerFacturasXml",
                          {1, 0, 1, "2026-03-01T00:00:00", "2026-03-31T00:00:00", true, "ZF"}),
              "Error en TdmCompras.obtenerFacturasXml " + otro);

    // A user without branches gets an empty list, not an error.
    calls.loginAsStored(3);
    test::linkCompanies(3, {1});
    EXPECT_EQ(test::column(lista("obtenerFacturas", 0, 3, ""), "sucursal_id"), "");
    EXPECT_EQ(test::column(lista("obtenerFacturasPmx", 0, 3, ""), "sucursal_id"), "");
}

TEST_F(ComprasTest, ObtenerFacturasPmxGivesAProductRowAndAFreightRow) {
    factura(1, 10, "A", "1", "VAL");
    linea(1, 1, "P", "20", "900", 7);
    linea(1, 2, "F", "20", "100", 8);
    auto t = test::table(lista("obtenerFacturasPmx", 0, 1, ""));
    ASSERT_EQ(t->rowCount(), 2u);
    // The order of the two rows is not part of the contract, so each is found by its description
    // before its cells are read.
    size_t p = t->cell(0, "producto_descripcion").asString() == "FLETE" ? 1 : 0, f = 1 - p;
    EXPECT_EQ(t->cell(p, "producto_descripcion").asString(), "MAGNA PREM");
    EXPECT_EQ(t->cell(p, "litros").asString(), "20000.0000");
    EXPECT_EQ(t->cell(p, "importe").asString(), "1000.0000") << "the subtotal";
    EXPECT_EQ(t->cell(p, "total").asString(), "1160.0000");
    // The freight line's amount does not enter this cost: 900 / 20000 = 0.045, less the quota of
    // 0.5, is -0.455. The importe column above is the invoice's subtotal instead, so the two
    // columns do not divide into each other.
    EXPECT_EQ(t->cell(p, "costo_litro").asString(), "-0.45500000") << "900 / 20000 - 0.5";
    // 1160 less the 160 of IVA plus the 4 retained is 1004, and 1004 / 20000 litres is 0.0502.
    EXPECT_EQ(t->cell(p, "importe_ant_imp").asString(), "1004.0000");
    EXPECT_EQ(t->cell(p, "costo_ant_imp").asString(), "0.05020000");
    EXPECT_EQ(t->cell(p, "importe_flete").asString(), "0.0000");
    EXPECT_EQ(t->cell(p, "descripcion_estatus").asString(), "VALIDADA");
    EXPECT_EQ(t->cell(f, "producto_descripcion").asString(), "FLETE");
    EXPECT_TRUE(t->cell(f, "costo_litro").isNull());
    // The freight row has zeros where the product row has the invoice's figures, so adding up a
    // column of the list counts each of them once.
    for (const char* col : {"total", "iva_productos", "ieps", "litros", "importe", "importe_ant_imp", "costo_ant_imp"})
        EXPECT_EQ(t->cell(f, col).asDouble(), 0.0) << col;
    EXPECT_EQ(t->cell(f, "importe_flete").asString(), "100.0000");
}

TEST_F(ComprasTest, ObtenerFacturasPmxGroupOfTwoLinesCarriesTwiceItsTypesTotals) {
    factura(1, 10, "A", "1");
    linea(1, 1, "P", "10", "400", 7);
    linea(1, 2, "P", "10", "500", 7);
    auto t = test::table(lista("obtenerFacturasPmx", 0, 1, ""));
    ASSERT_EQ(t->rowCount(), 1u);
    // Both lines share type and product and fall into one row. The row shows the litres of one
    // line, 10000, while the cost takes the type's totals twice: 1800 / 10000 = 0.18, less 2, is
    // -1.82. A change in the grouping would move these figures.
    EXPECT_EQ(t->cell(0, "litros").asString(), "10000.0000");
    EXPECT_EQ(t->cell(0, "costo_litro").asString(), "-1.82000000") << "2 × 900 / 10000 - 2 × 1.0";
}

TEST_F(ComprasTest, ObtenerFacturasXmlListsOnlyInvoicesWithAnEmptyXml) {
    // Each invoice tests one condition: empty XML inside the period, null XML, cancelled, outside
    // the period, and XML present. Without the flag only the first qualifies; with it the period
    // is dropped and the fourth joins it.
    factura(1, 10, "A", "1", "CAP", "2026-03-10", Value(""));
    factura(2, 10, "A", "2", "CAP", "2026-03-10", Value());  // null: not "without XML"
    factura(3, 10, "A", "3", "CAN", "2026-03-10", Value(""));
    factura(4, 10, "A", "4", "VAL", "2026-05-10", Value(""));
    factura(5, 10, "A", "5", "VAL", "2026-03-11", Value("<x/>"));
    auto xml = [&](bool todas) {
        return calls.result("TdmCompras.obtenerFacturasXml",
                            {1, 0, 1, "2026-03-01T00:00:00", "2026-03-31T00:00:00", todas, "ZF"})[0];
    };
    EXPECT_EQ(test::column(xml(false), "factura_id"), "1");
    auto t = test::table(xml(true));
    EXPECT_EQ(test::column(xml(true), "factura_id"), "1,4");
    EXPECT_EQ(t->cell(0, "rfc_receptor").asString(), "EMP010101AAA");
    EXPECT_EQ(t->cell(0, "rfc_emisor").asString(), "GNO010101AAA");
    EXPECT_EQ(t->cell(0, "importe").asString(), "1160.0000");
    // Rows arrive unticked, and asignarXML later loads just those the client has ticked.
    EXPECT_FALSE(t->cell(0, "relacionar").asBool());
    EXPECT_EQ(t->cell(0, "relacion").asInt(), 4);
}

TEST_F(ComprasTest, TheLookupsFindInvoicesNotCancelled) {
    factura(1, 10, "A", "1", "CAN");
    // A cancelled invoice counts as absent for these two lookups, which answer false and 0. That
    // lets a supplier's invoice be entered again after its cancellation.
    EXPECT_EQ(calls.result("TdmCompras.ExisteFacturaProveedor", {1, 5, "A", "1", "N1"})[0], false);
    EXPECT_EQ(calls.result("TdmCompras.recuperarFacturaID", {1, 5, "A", "1", "N1"})[0], 0);
    EXPECT_EQ(calls.result("TdmCompras.ExisteReferenciaFactura", {"1", "A", "N1"})[0], true) << "any status";
    EXPECT_EQ(calls.result("TdmCompras.ExisteReferenciaFactura", {"2", "A", "N1"})[0], false);
    EXPECT_EQ(calls.result("TdmCompras.obtenerEstatusFactura", {1, 10, 1})[0], "CAN");
    // The branch is part of the key: the right invoice number at branch 11 finds nothing and gives
    // an empty status.
    EXPECT_EQ(calls.result("TdmCompras.obtenerEstatusFactura", {1, 11, 1})[0], "");
    // Each call uses up a number, so two calls in a row differ by one even though no invoice was
    // stored between them.
    int a = calls.result("TdmCompras.NextIdFactura")[0];
    EXPECT_EQ(calls.result("TdmCompras.NextIdFactura")[0], a + 1);
}

TEST_F(ComprasTest, ObtenerInfoConceptofacturaResolvesTheSuppliersTextWithItsValidity) {
    test::sql().exec(R"(insert into facturas_conceptos (factura_concepto_id, empresa_id, descripcion, producto_id, tipo)
                        values (30, 1, 'MAGNA', 7, 'P'), (31, 1, 'FLETE MAGNA', 8, 'F'))");
    // The supplier's wording is kept apart from the concept's own description. The search goes
    // through this table, so the text MAGNA, which is only the concept's description, finds
    // nothing further down.
    test::sql().exec(R"(insert into facturas_conceptos_equivalencias (empresa_id, proveedor_id, factura_concepto_id, descripcion)
                        values (1, 5, 30, 'GASOLINA MAGNA'))");
    // On 10 March three periods overlap. The one that starts last is not active (BA) and is
    // skipped, so the period from 5 March wins with 19000. On 2 March only the first has begun,
    // which gives 18000.
    test::sql().exec(R"(insert into emb_vigencias (empresa_id, sucursal_id, producto_id, proveedor_id, fecha_inicial,
                                                   fecha_final, costo_siva, ieps, flete, costo, estatus) values
                        (1, 10, 7, 5, '2026-03-01', '2026-03-31', 18000, 4.5, 300, 20880, 'AC'),
                        (1, 10, 7, 5, '2026-03-05', '2026-03-31', 19000, 4.6, 310, 22040, 'AC'),
                        (1, 10, 7, 5, '2026-03-06', '2026-03-31', 1, 1, 1, 1, 'BA'))");
    // The nine nulls are places for the output values, which come back in the same order. The call
    // needs them even though nothing is passed in.
    Json outs = Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    auto info = [&](const std::string& texto, const std::string& fecha) {
        Json p = {1, 10, 5, texto, fecha};
        for (auto& o : outs) p.push_back(o);
        return calls.result("TdmCompras.obtenerInfoConceptofactura", p);
    };
    EXPECT_EQ(info("GASOLINA MAGNA", "2026-03-10T00:00:00"),
              Json::array({"MAGNA", 30, 7, 4.6, 22040.0, 19000.0, 310.0, "P", "MAGNA PREMIUM"}))
        << "the latest active period";
    EXPECT_EQ(info("GASOLINA MAGNA", "2026-03-02T00:00:00")[5], 18000.0);
    EXPECT_EQ(info("MAGNA", "2026-03-10T00:00:00"), Json::array({"", 0, 0, 0.0, 0.0, 0.0, 0.0, "", ""}));
    // The freight variant takes the concept's description itself, without a supplier, and matches
    // type F only. FLETE MAGNA gives the product's text FLETE and concept 31, while MAGNA, of type
    // P, gives blanks.
    EXPECT_EQ(calls.result("TdmCompras.obtenerInfoConceptofacturaFlt", {1, "FLETE MAGNA", nullptr, nullptr}),
              Json::array({"FLETE", 31}));
    EXPECT_EQ(calls.result("TdmCompras.obtenerInfoConceptofacturaFlt", {1, "MAGNA", nullptr, nullptr}),
              Json::array({"", 0}));
}

const std::vector<std::string> kXml = {"factura_id", "relacionar", "cfd"};

// Three invoices separate the cases: one ticked, one sent without a tick, and one of another
// company. The call receives the rows, the company and the user who goes into the log.
TEST_F(ComprasTest, AsignarXmlLoadsTheTickedRowsOfTheCompanyOnly) {
    factura(1, 10, "A", "1", "VAL");
    factura(2, 10, "A", "2");
    factura(3, 20, "A", "3", "CAP", "2026-03-10", Value(""), 2);
    calls.result("TdmCompras.asignarXML",
                 {test::datasetJson(kXml, {{1, true, "<uno/>"}, {2, false, "<dos/>"}}), 1, 9});
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(factura_id || '=' || cfd, ',' order by factura_id) from facturas_compras"),
              "1=<uno/>,2=,3=");
    auto b = test::sql().one("select * from bitacora");
    EXPECT_EQ(b.get<std::string>(0, "modulo_id"), "FAC");
    EXPECT_EQ(b.get<int>(0, "sucursal_id"), 0);
    EXPECT_EQ(b.get<int>(0, "documento_id"), 1);
    EXPECT_EQ(b.get<int>(0, "usuario_id"), 9);
    // Both statuses in the log read CAP although invoice 1 is VAL, so the entry does not show the
    // invoice's own status. The branch is logged as 0.
    EXPECT_EQ(b.get<std::string>(0, "estatus_anterior") + b.get<std::string>(0, "estatus_actual"), "CAPCAP");
    EXPECT_EQ(b.get<std::string>(0, "observaciones"), "Se carga XML");

    // Invoice 2 is valid and comes first, but invoice 3 belongs to company 2. The refusal undoes
    // the whole call, so invoice 2 keeps its empty XML and no log row is added.
    std::string e = calls.error("TdmCompras.asignarXML",
                                {test::datasetJson(kXml, {{2, true, "<dos/>"}, {3, true, "<tres/>"}}), 1, 9});
    EXPECT_EQ(e, "Error en TdmCompras.asignarXML La factura 3 no es de la empresa 1.");
    EXPECT_EQ(count("select count(*) from facturas_compras where cfd <> '' and factura_id <> 1"), 0);
    EXPECT_EQ(count("select count(*) from bitacora"), 1);

    // With no ticked row nothing is loaded, and nothing is logged either.
    calls.result("TdmCompras.asignarXML", {test::datasetJson(kXml, {{2, false, "<dos/>"}}), 1, 9});
    EXPECT_EQ(count("select count(*) from bitacora"), 1);
}

TEST_F(ComprasTest, CambiarEstatusFacturaTakesOnlyAConfiguredStepFromTheStoredStatus) {
    factura(1, 10, "A", "1", "CAP");
    calls.result("TdmCompras.CambiarEstatusFactura", {1, 9, 1, "FAC", "CAP", "VAL", "x"});
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_compras"), "VAL");
    // The concatenation reads as module FAC, branch 0, document 1, CAP to VAL, user 9 and the note
    // x. The branch is logged as 0 although the invoice belongs to branch 10.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select modulo_id || sucursal_id || documento_id || estatus_anterior || estatus_actual || usuario_id || observaciones from bitacora"),
              "FAC01CAPVAL9x");

    factura(2, 10, "A", "2", "CAP");
    factura(3, 10, "A", "3", "REL");
    // ant is the status the client last saw and nuevo the one it asks for; a mismatch with the
    // stored status counts as a stale list. CAP to REL and CAP to APL are not configured either,
    // yet they get the text about reserved statuses, so that check comes before the configuration.
    // Leaving REL is refused as well as entering it.
    struct Caso { const char* metodo; int factura; const char* ant; const char* nuevo; std::string causa; };
    for (const Caso& c : std::vector<Caso>{
             {"CambiarEstatusFactura", 2, "VAL", "CAP",
              "La factura ha cambiado de estatus. (Volver a ejecutar la consulta para ver los registros actualizados)"},
             {"CambiarEstatusFactura", 2, "CAP", "REL",
              "El estatus REL lo asignan la relación con la remisión y la aplicación de pagos, no se cambia por este medio."},
             {"CancelarFactura", 3, "REL", "CAN",
              "El estatus REL lo asignan la relación con la remisión y la aplicación de pagos, no se cambia por este medio."},
             {"CancelarFactura", 2, "CAP", "APL",
              "El estatus APL lo asignan la relación con la remisión y la aplicación de pagos, no se cambia por este medio."},
             {"CambiarEstatusFactura", 2, "CAP", "XYZ", "El cambio de estatus de CAP a XYZ no está configurado para la empresa."},
             {"CancelarFactura", 9, "CAP", "CAN", "La factura 9 no existe en la empresa."},
         }) {
        EXPECT_EQ(calls.error(std::string("TdmCompras.") + c.metodo, {1, 9, c.factura, "FAC", c.ant, c.nuevo, "x"}),
                  std::string("Error en TdmCompras.") + c.metodo + " " + c.causa);
    }
    // Six refusals leave the three statuses as they were and the log with the single row of the
    // first change.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estatus, ',' order by factura_id) from facturas_compras"),
              "VAL,CAP,REL");
    EXPECT_EQ(count("select count(*) from bitacora"), 1);

    calls.result("TdmCompras.CancelarFactura", {1, 9, 2, "FAC", "CAP", "CAN", "cancelada"});
    EXPECT_EQ(calls.result("TdmCompras.obtenerEstatusFactura", {1, 10, 2})[0], "CAN");
    EXPECT_EQ(count("select count(*) from bitacora"), 2);
}

// The names pair by position with the values in filaImp, and those of kDetalleImp with lineaImp,
// so a column added to one list needs a value at the same place in the other.
const std::vector<std::string> kFacturasImp = {
    "importar", "factura_id", "empresa_id", "sucursal_id", "serie", "folio", "numero_factura", "fecha_factura",
    "proveedor_id", "fecha_vencimiento", "fecha_programacion", "dias_credito", "descripcion", "subtotal", "total",
    "retencion_flete", "iva_productos", "iva_flete", "tipo", "referencia", "origen", "ieps", "producto_id", "flete"};
const std::vector<std::string> kDetalleImp = {
    "factura_id", "empresa_id", "sucursal_id", "renglon", "descripcion", "m3", "precio_unitario", "importe",
    "producto_id", "litros", "cuota_ieps", "porcentaje_iva", "porcentaje_retencion", "iva", "ieps", "retencion",
    "tipo_concepto", "factura_concepto_id", "flete"};

// provisional is the client's temporary number, which ties lines to their invoice within one call;
// the stored invoice gets another key. Series, folio and number identify the invoice, so the same
// folio makes a duplicate. Amounts are sent as text.
std::vector<Json> filaImp(const char* importar, int provisional, const std::string& folio) {
    return {importar, provisional, 1, 10, "S1", folio, "N" + folio, "2026-03-10", 5, "2026-04-10", "2026-04-09", 30,
            "PORTAL", "1000.5", "1160.58", "4", "150", "10", "FP", "REF" + folio, "POR", "100", 7, "0"};
}
// Position 5 is m3, the value that the failing-line test overwrites. The type also serves as the
// description.
std::vector<Json> lineaImp(int provisional, int renglon, const char* tipo) {
    return {provisional, 1, 10, renglon, tipo, "20.5", "43.9", "900", 7, "20500", "0.5", "16", "0", "144", "10", "0",
            tipo, 30, "0"};
}

class ImportarFacturasTest : public ComprasTest {
protected:
    // The session is a parameter because the concurrent test needs one per thread. The empty text
    // is the current status, from which the configured IMP step leads to CAP. The answer lists the
    // skipped invoices and is empty when none was.
    Json importar(const std::vector<std::vector<Json>>& facturas, const std::vector<std::vector<Json>>& lineas,
                  test::Calls& c) {
        return c.result("TdmCompras.ImportarFacturas", {test::datasetJson(kFacturasImp, facturas),
                                                         test::datasetJson(kDetalleImp, lineas), "FAC", "IMP", "IMP",
                                                         "", 9})[0];
    }
    Json importar(const std::vector<std::vector<Json>>& facturas, const std::vector<std::vector<Json>>& lineas) {
        return importar(facturas, lineas, calls);
    }
};

TEST_F(ImportarFacturasTest, SkipsTheInvoiceTheCompanyHasAndAttachesEachInvoicesOwnLines) {
    factura(50, 10, "S1", "2", "VAL");
    // The helper numbers the invoice N50. It must become N2, since the number is part of what
    // makes two invoices the same.
    test::sql().exec("update facturas_compras set numero_factura = 'N2' where factura_id = 50");
    // The lines come out of order and mixed between invoices, so they can be matched by the
    // provisional number only. The line of invoice 2 must disappear together with its skipped
    // header.
    Json r = importar({filaImp("S", 1, "1"), filaImp("S", 2, "2"), filaImp("S", 3, "3"), filaImp("N", 4, "4")},
                      {lineaImp(3, 1, "P"), lineaImp(1, 1, "P"), lineaImp(1, 2, "F"), lineaImp(2, 1, "P")});
    // Each skipped invoice gives series, folio and number followed by \n\r, in that order. The
    // unticked one is not mentioned.
    EXPECT_EQ(r, "S1-2-N2\n\r");
    EXPECT_EQ(count("select count(*) from facturas_compras"), 3) << "the one present, two new, none of the unticked";
    auto nueva = [](const char* folio) {
        return test::sql().value<int>("select factura_id from facturas_compras where folio = $1", std::string(folio));
    };
    int uno = nueva("1"), tres = nueva("3");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(renglon || tipo_concepto, ',' order by renglon) from facturas_compras_det where factura_id = $1", uno),
              "1P,2F");
    EXPECT_EQ(count("select count(*) from facturas_compras_det where factura_id = " + std::to_string(tres)), 1);
    // Two lines for the first invoice and one for the third; the skipped invoice's line was not
    // stored.
    EXPECT_EQ(count("select count(*) from facturas_compras_det"), 3);
    auto f = test::sql().one("select * from facturas_compras where factura_id = $1", uno);
    EXPECT_EQ(f.get<std::string>(0, "estatus"), "CAP");
    EXPECT_EQ(f.get<std::string>(0, "observaciones"), "");
    // The XML is stored as an empty text and not as null. The list of invoices without XML shows
    // empty ones only, so a null would hide a fresh import from it.
    EXPECT_FALSE(f.isNull(0, f.columnIndex("cfd")));
    EXPECT_EQ(f.get<std::string>(0, "cfd"), "");
    EXPECT_EQ(f.get<std::string>(0, "subtotal"), "1000.5000");
    EXPECT_EQ(f.get<std::string>(0, "fecha_programacion"), "2026-04-09");
    EXPECT_FALSE(f.isNull(0, f.columnIndex("momento")));
    EXPECT_EQ(test::sql().value<std::string>(R"(
                  select string_agg(documento_id || ':' || modulo_id || sucursal_id || '[' || estatus_anterior || '>' ||
                                    estatus_actual || ']' || observaciones, ',' order by documento_id) from bitacora)"),
              std::to_string(uno) + ":FAC0[>CAP]Importación de Factura," + std::to_string(tres) +
                  ":FAC0[>CAP]Importación de Factura");
}

TEST_F(ImportarFacturasTest, ACancelledCopyDoesNotStopTheImportAndARepeatInOneCallIsSkipped) {
    factura(50, 10, "S1", "1", "CAN");
    test::sql().exec("update facturas_compras set numero_factura = 'N1' where factura_id = 50");
    // Invoice 50 is cancelled, so the first row is imported. The second has the same series, folio
    // and number, finds the one just written in the same call, and is reported as skipped.
    EXPECT_EQ(importar({filaImp("S", 1, "1"), filaImp("S", 2, "1")}, {}), "S1-1-N1\n\r");
    EXPECT_EQ(calls.result("TdmCompras.ExisteFacturaProveedor", {1, 5, "S1", "1", "N1"})[0], true);
    int nueva = calls.result("TdmCompras.recuperarFacturaID", {1, 5, "S1", "1", "N1"})[0];
    EXPECT_EQ(nueva, test::sql().value<int>("select factura_id from facturas_compras where estatus = 'CAP'"));
    EXPECT_NE(nueva, 50);
    EXPECT_EQ(count("select count(*) from facturas_compras_det"), 0) << "an invoice without lines";
}

TEST_F(ImportarFacturasTest, WithoutAnImportStepTheInvoiceGetsAnEmptyStatus) {
    test::sql().exec("delete from configuracion_procesos where proceso_id = 'IMP'");
    // A missing import step does not stop the import: the invoice is stored and logged with an
    // empty status, and the answer reports nothing skipped.
    EXPECT_EQ(importar({filaImp("S", 1, "1")}, {}), "");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_compras"), "");
    EXPECT_EQ(test::sql().value<std::string>("select estatus_anterior || '>' || estatus_actual from bitacora"), ">");
}

TEST_F(ImportarFacturasTest, AFailingLineLeavesNothingOfTheCall) {
    // The first invoice and its line are valid, so they could be written before the second line
    // fails on its m3. The zero counts show that one bad value takes the whole import back, log
    // included.
    auto mala = lineaImp(2, 1, "P");
    mala[5] = "no es número";
    std::string e = calls.error("TdmCompras.ImportarFacturas",
                                {test::datasetJson(kFacturasImp, {filaImp("S", 1, "1"), filaImp("S", 2, "2")}),
                                 test::datasetJson(kDetalleImp, {lineaImp(1, 1, "P"), mala}), "FAC", "IMP", "IMP", "", 9});
    // Only the beginning is compared, because the rest is the text of the failed conversion.
    EXPECT_EQ(e.rfind("Error en TdmCompras.ImportarFacturas ", 0), 0u) << e;
    EXPECT_EQ(count("select count(*) from facturas_compras"), 0);
    EXPECT_EQ(count("select count(*) from facturas_compras_det"), 0);
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
}

TEST_F(ImportarFacturasTest, TwoImportsOfOneInvoiceAtOnceStoreItOnce) {
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates beneath them. The index is captured by value, since the loop goes on changing
    // it.
    std::vector<std::string> respuestas(4);
    std::vector<std::thread> hilos;
    for (size_t i = 0; i < respuestas.size(); ++i)
        hilos.emplace_back([&, i] {
            // Each thread opens its own session; the fixture's calls object is not shared.
            test::Calls c;
            c.loginAs(1, "SUPERUSER");
            respuestas[i] = importar({filaImp("S", 1, "7")}, {lineaImp(1, 1, "P")}, c).get<std::string>();
        });
    for (auto& h : hilos) h.join();
    EXPECT_EQ(count("select count(*) from facturas_compras"), 1);
    EXPECT_EQ(count("select count(*) from facturas_compras_det"), 1);
    // One of the four stores the invoice and the other three find it there and report it. Without
    // protection between looking and writing, several could insert it.
    EXPECT_EQ(std::count(respuestas.begin(), respuestas.end(), "S1-7-N7\n\r"), 3);
}

TEST_F(ComprasTest, ObtenerParametroRefusesPasswordKeysAndTheFixedListsKeepTheirOrder) {
    // INTCB has a stored value and is refused all the same, and the other keys are refused without
    // being stored. The answer therefore depends on the key and does not reveal whether a value
    // exists.
    test::sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor, tipo) values (1, 'INTER', 'INTHW', 'http://q7', 'B'), (1, 'INTER', 'INTCB', 'x', 'B')");
    EXPECT_EQ(calls.result("TdmCompras.obtenerParametro", {"INTHW", 1})[0], "http://q7");
    EXPECT_EQ(calls.result("TdmCompras.obtenerParametro", {"NOHAY", 1})[0], "");
    for (const char* clave : {"INTCB", "INTCW", "INTPC", "INTPP", "INTPA", "EMHCV", "FTPPA", "PATNV"})
        EXPECT_EQ(calls.error("TdmCompras.obtenerParametro", {clave, 1}),
                  std::string("Error en TdmCompras.obtenerParametro.\r\nLa clave ") + clave +
                      " guarda una contraseña y no se consulta por este medio.");

    auto tipos = test::table(calls.result("TdmCompras.obtenerFacturasTipo")[0]);
    EXPECT_EQ(test::column(calls.result("TdmCompras.obtenerFacturasTipo")[0], "clave"), "FP,FS");
    // Sizes are checked along with the values, because the dataset carries them to the client.
    EXPECT_EQ(tipos->column(0).size, 2);
    EXPECT_EQ(tipos->column(1).size, 20);
    EXPECT_EQ(test::column(calls.result("TdmCompras.obtenerRemisionesTipos")[0], "descripcion"),
              "REMISIÓN PRODUCTOS,REMISIÓN SERVICIOS");
    EXPECT_EQ(test::column(calls.result("TdmCompras.obtenerTiposImportacionFacturas")[0], "descripcion"),
              "COPIADO DESDE PORTAL DE PEMEX");
}

// Over the real server: the invoice with its nested lines, and a new one written in one delta.
TEST(ComprasServerTest, DspFacturasReadsAndWritesTheHeaderWithItsLines) {
    test::empresa(1);
    // The stored invoice has two lines, which the read must return nested inside the header's row
    // and not as two header rows.
    test::sql().exec("insert into facturas_compras (factura_id, empresa_id, sucursal_id, serie, folio) values (900, 1, 10, 'A', '1')");
    test::sql().exec("insert into facturas_compras_det (factura_id, renglon, tipo_concepto) values (900, 1, 'P'), (900, 2, 'F')");
    test::LoggedServer srv;
    auto t = test::table(srv.result("TdmCompras.AS_GetRecords",
                                    {"dspFacturas", {{"factura_id", 900}, {"empresa_id", 1}, {"sucursal_id", 10}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "qryFacturaDetalle").get<DatasetPtr>()->rowCount(), 2u);

    // The key is taken before writing because the lines have to name their header, and header and
    // lines travel together in one delta.
    int id = srv.result("TdmCompras.NextIdFactura")[0];
    Json linea1 = {{"op", "insert"}, {"new", {{"factura_id", id}, {"renglon", 1}, {"tipo_concepto", "P"}}}};
    Json linea2 = {{"op", "insert"}, {"new", {{"factura_id", id}, {"renglon", 2}, {"tipo_concepto", "F"}}}};
    Json delta = {{"rows", Json::array({{{"op", "insert"},
                                         {"new", {{"factura_id", id}, {"empresa_id", 1}, {"sucursal_id", 10},
                                                  {"serie", "B"}, {"estatus", "CAP"}}},
                                         {"details", {{"qryFacturaDetalle", Json::array({linea1, linea2})}}}}})}};
    Json r = srv.result("TdmCompras.AS_ApplyUpdates", {"dspFacturas", delta, 0});
    EXPECT_EQ(r[0], 0) << r.dump();
    EXPECT_EQ(count("select count(*) from facturas_compras_det where factura_id = " + std::to_string(id)), 2);
    // The delta does not send momento, so a value here can only come from the database.
    EXPECT_FALSE(test::sql().one("select momento from facturas_compras where factura_id = $1", id).isNull(0, 0))
        << "momento from its default";

    // A header deleted while its lines stay is refused at commit, so no line is left without its invoice.
    Json borra = {{"rows", Json::array({{{"op", "delete"}, {"old", {{"factura_id", 900}}}}})}};
    // call returns the whole reply even when it is an error, and the reply goes into the failure
    // message. The surviving row is what proves the refusal.
    Json e = srv.call("TdmCompras.AS_ApplyUpdates", {"dspFacturas", borra, 0});
    EXPECT_EQ(count("select count(*) from facturas_compras where factura_id = 900"), 1) << e.dump();

    EXPECT_EQ(test::column(srv.result("TdmCompras.AS_GetRecords", {"dspTiposFactura", Json::object()})[0], "origen_id"),
              "0");
    // The flag sits in the reply beside the result, so it is read through call. This comes last,
    // because the session is not used after it.
    EXPECT_TRUE(srv.call("TdmCompras.obtenerFacturasTipo")["closeSession"].get<bool>());
}


// ---- Shipments payables ledger ----

const std::vector<std::string> kRegistro = {
    "documento_cxp_id", "empresa_id", "sucursal_id", "proveedor_id", "fecha", "referencia", "descripcion",
    "concepto_cxp_id", "tipo", "subtotal", "iva", "retencion", "ieps", "importe", "saldo", "origen", "proceso",
    "referencia_id", "estatus", "aplicable", "cuenta_bancaria_id"};
// Rows follow this order in sel. importe, saldo and saldo_final are separate on purpose: the
// document's amount, the balance the client saw, and the balance to leave.
const std::vector<std::string> kSeleccion = {"seleccion", "documento_cxp_id", "empresa_id", "sucursal_id",
                                             "proveedor_id", "importe", "saldo", "saldo_final", "iva", "ieps",
                                             "retencion", "factura_id", "estatus_factura", "referencia"};
// Passed as the client's working date. It reaches the log as 15/03/2021, and the lists leave out
// documents dated after it.
const std::string kTrabajo = "2021-03-15T00:00:00";

// Concepts FAC (1, charge) and DEP (2, credit) of company 1; invoice 40 of reference "R40".
class EmbarquesTest : public ComprasTest {
protected:
    // Concept 3 has the name FAC too but belongs to company 2, so a search by name without the
    // company would find two. Invoice 40 is REL, the status from which an application moves it on.
    void SetUp() override {
        ComprasTest::SetUp();
        test::sql().exec(R"(insert into emb_conceptos (concepto_cxp_id, empresa_id, concepto, descripcion, naturaleza) values
            (1, 1, 'FAC', 'FACTURA', 'C'), (2, 1, 'DEP', 'DEPOSITO', 'A'), (3, 2, 'FAC', 'FACTURA', 'C'))");
        factura(40, 10, "A", "40", "REL");
        test::sql().exec("update facturas_compras set referencia = 'R40' where factura_id = 40");
    }

    // The placeholders are not in the order of the columns: $3 and $4 are amount and balance, $5
    // and $6 IVA and IEPS. The concept follows from the type, C giving 1 and A giving 2. Amount
    // and balance are separate so that a partly applied document can be set up without an
    // application.
    static void documento(int id, const char* tipo, const std::string& importe, const std::string& saldo,
                          const std::string& iva = "0", const std::string& ieps = "0", const char* origen = "CAPMA",
                          const Value& referenciaId = Value(), const std::string& referencia = "",
                          const char* estatus = "CAP", int empresa = 1, const char* fecha = "2021-03-01") {
        test::sql().exec(R"(
            insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, referencia,
                                        concepto_cxp_id, tipo, iva, ieps, retencion, importe, saldo, origen,
                                        referencia_id, estatus, aplicable)
            values ($1, $10, 10, 5, $11::date, $9, case when $2 = 'C' then 1 else 2 end, $2, $5::numeric, $6::numeric,
                    0, $3::numeric, $4::numeric, $7, $8, $12, true))",
                         id, std::string(tipo), importe, saldo, iva, ieps, std::string(origen), referenciaId,
                         referencia, empresa, std::string(fecha), std::string(estatus));
    }
    // The charge of invoice 40 as the relation opens it.
    static void cargoDeFactura(int id = 100) {
        // Origin TRASP and the invoice's id are what make an application of this charge move
        // invoice 40. The taxes of 160 and 10 are the ones later shared out over partial
        // applications.
        documento(id, "C", "1160", "1160", "160", "10", "TRASP", Value(40), "R40");
    }
    // The amount applied is the balance seen less the final balance: 1160 and 580 apply 580. The
    // invoice's id and status are sent as null, so the server has to find the invoice from the
    // stored document.
    static std::vector<Json> sel(int id, const std::string& importe, const std::string& saldo,
                                 const std::string& saldoFinal, const std::string& iva = "0",
                                 const std::string& ieps = "0", const std::string& referencia = "") {
        return {"S", id, 1, 10, 5, importe, saldo, saldoFinal, iva, ieps, "0", nullptr, nullptr, referencia};
    }
    static Json ds(const std::vector<std::vector<Json>>& rows) { return test::datasetJson(kSeleccion, rows); }
    // Returns the raw reply, success or error, for the concurrent test, where one of two calls
    // must fail. aplica expects success and rechazo expects an error.
    Json aplicar(const std::vector<std::vector<Json>>& cargos, const std::vector<std::vector<Json>>& abonos,
                 test::Calls& c) {
        return c.reply("TdmCompras.aplicarMovtos", {ds(cargos), ds(abonos), 1, 10, 5, 9, kTrabajo});
    }
    void aplica(const std::vector<std::vector<Json>>& cargos, const std::vector<std::vector<Json>>& abonos = {}) {
        calls.result("TdmCompras.aplicarMovtos", {ds(cargos), ds(abonos), 1, 10, 5, 9, kTrabajo});
    }
    std::string rechazo(const std::vector<std::vector<Json>>& cargos, const std::vector<std::vector<Json>>& abonos = {}) {
        return calls.error("TdmCompras.aplicarMovtos", {ds(cargos), ds(abonos), 1, 10, 5, 9, kTrabajo});
    }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    static std::string doc(int id) {
        return q("select saldo || ' ' || estatus from emb_documentos where documento_cxp_id = " + std::to_string(id));
    }
    static std::string estatusFactura() { return q("select estatus from facturas_compras where factura_id = 40"); }
    // Counts of applications, their lines, movements and log rows in one string. Comparing it
    // before and after a call shows that nothing was added, but not that a balance stayed, so
    // tests check doc separately.
    static std::string cuentas() {
        return q(R"(select (select count(*) from emb_aplicaciones) || ',' || (select count(*) from emb_aplicaciones_doctos)
                    || ',' || (select count(*) from emb_documentos_movtos) || ',' || (select count(*) from bitacora))");
    }
};

TEST_F(EmbarquesTest, RegistraDocumentoWritesNewRowsWithTheirMovementAndLog) {
    // A null key means a new document and a present key, here 77, makes the row be passed over.
    // The first row's balance of 900 differs from its amount of 1000 to show which of them goes
    // where.
    Json filas = test::datasetJson(kRegistro, {
        {nullptr, 1, 10, 5, "2021-03-31", "R1", "CARGO", 1, "C", "1000", "0", "0", "0", "1000", "900", "CAPMA", "", nullptr, "CAP", true, nullptr},
        {nullptr, 1, 11, 5, "2021-03-02", "R2", "DEPOSITO", 2, "A", "1000", "0", "0", "0", "1000", "1000", "CAPMA", "", nullptr, "CAP", true, 3},
        {77, 1, 10, 5, "2021-03-02", "R3", "YA", 1, "C", "5", "0", "0", "0", "5", "5", "CAPMA", "", nullptr, "CAP", true, nullptr}});
    calls.result("TdmCompras.RegistraDocumento", {filas, 9, kTrabajo});
    EXPECT_EQ(count("select count(*) from emb_documentos"), 2) << "the row with a key is skipped";
    auto d = test::sql().one("select * from emb_documentos where referencia = 'R1'");
    int id = d.get<int>(0, "documento_cxp_id");
    EXPECT_EQ(d.get<std::string>(0, "saldo"), "900.0000") << "the balance as sent";
    // The due date is the day after the document's date, which here crosses into April; the row
    // sent none.
    EXPECT_EQ(d.get<std::string>(0, "fecha_vencimiento"), "2021-04-01");
    // The movement's balance is 1000, the amount, although the document itself was stored with
    // 900. A charge fills cargos and a credit abonos. The casts to float8 drop the trailing zeros.
    EXPECT_EQ(q("select string_agg(referencia || ':' || tipo_movto || cargos::float8 || '/' || abonos::float8 || '/' || saldo_documento::float8, ',' order by docmovto_cxp_id) from emb_documentos_movtos m join emb_documentos d using (documento_cxp_id)"),
              "R1:DOCAC1000/0/1000,R2:DOCAC0/1000/1000");
    EXPECT_EQ(q("select string_agg(modulo_id || sucursal_id || '[' || estatus_anterior || '>' || estatus_actual || ']' || usuario_id, ',' order by movimiento_id) from bitacora"),
              "COM10[>CAP]9,COM11[>CAP]9");
    EXPECT_EQ(q("select documento_id from bitacora order by movimiento_id limit 1"), std::to_string(id));

    // A date that cannot be read makes the whole row fail. The error starts with the method's name
    // alone, and the cause follows at once.
    std::string e = calls.error("TdmCompras.RegistraDocumento",
                                {test::datasetJson(kRegistro, {{nullptr, 1, 10, 5, "no es fecha", "R9", "", 1, "C", "1", "0", "0", "0", "1", "1", "", "", nullptr, "CAP", true, nullptr}}), 9, kTrabajo});
    const std::string prefijo = "TdmCompras.RegistraDocumento";
    EXPECT_TRUE(e.rfind(prefijo, 0) == 0 && e.size() > prefijo.size() && e[prefijo.size()] != ' ')
        << "no blank before the cause: " << e;
    EXPECT_EQ(count("select count(*) from emb_documentos"), 2);
}

TEST_F(EmbarquesTest, ActualizaAndTheSmallLookups) {
    documento(100, "C", "1000", "1000");
    documento(101, "C", "1000", "400", "0", "0", "CAPMA", Value(), "", "PAR");
    Json fila = test::datasetJson({"documento_cxp_id", "empresa_id", "sucursal_id", "estatus", "referencia", "descripcion"},
                                  {{100, 1, 10, "CAP", "NUEVA", "OTRA"}, {101, 1, 10, "PAR", "NO", "NO"}});
    // The third argument names the document to write; rows of other documents in the same dataset
    // are passed over, here 101.
    calls.result("TdmCompras.ActualizaDocumento", {fila, 9, 100});
    EXPECT_EQ(q("select referencia || descripcion from emb_documentos where documento_cxp_id = 100"), "NUEVAOTRA");
    EXPECT_EQ(count("select count(*) from emb_documentos where documento_cxp_id = 101 and descripcion is null"), 1)
        << "another document's row is not written";
    EXPECT_EQ(q("select documento_id || estatus_anterior || estatus_actual || observaciones from bitacora"),
              "100CAPCAPModificación del documento");

    EXPECT_EQ(calls.result("TdmCompras.obtenerEstatusDocumento", {1, 10, 101})[0], "PAR");
    EXPECT_EQ(calls.result("TdmCompras.obtenerEstatusDocumento", {1, 11, 101})[0], "");
    // Document 101 has 400 left of 1000 and counts as applied, so a part is enough. A full balance
    // and an unknown key both give false.
    EXPECT_EQ(calls.result("TdmCompras.documentoAplicado", {101})[0], true);
    EXPECT_EQ(calls.result("TdmCompras.documentoAplicado", {100})[0], false);
    EXPECT_EQ(calls.result("TdmCompras.documentoAplicado", {999})[0], false);
    auto t = test::table(calls.result("TdmCompras.AS_GetRecords", {"dspDocumentosEMB", {{"documento_cxp_id", 101}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "saldo").asString(), "400.0000");
}

TEST_F(EmbarquesTest, InsertaDocumentoCxPTakesTheConceptsNatureAndRefusesAnUnknownConcept) {
    auto inserta = [&](const char* concepto) {
        // The amounts agree: 1000 + 160 - 4 + 10 = 1166. The balance of 1100 is lower on purpose,
        // so the columns and the movement show which one they took.
        return Json::array({"S", "F1", 5, 1, 10, "2021-03-01T00:00:00", "2021-03-31T00:00:00", "R40", "FACTURA", concepto,
                            "1000", "160", "4", "10", "1166", "1100", "TRASP", "VALFR", 40, "CAP", 7, "MAGNA", true, 9,
                            kTrabajo});
    };
    int id = calls.result("TdmCompras.InsertaDocumentoCxP", inserta("FAC"))[0];
    auto d = test::sql().one("select * from emb_documentos where documento_cxp_id = $1", id);
    EXPECT_EQ(d.get<std::string>(0, "tipo"), "C");
    // The client sends the concept's name and not its key or type. The lookup gives 1 and not 3,
    // the concept of the same name in company 2, and its nature C becomes the document's type.
    EXPECT_EQ(d.get<int>(0, "concepto_cxp_id"), 1);
    EXPECT_EQ(d.get<std::string>(0, "importe") + " " + d.get<std::string>(0, "saldo"), "1166.0000 1100.0000");
    // Here the movement carries the balance that was sent, 1100, unlike RegistraDocumento, which
    // writes the amount.
    EXPECT_EQ(q("select tipo_movto || cargos::float8 || '/' || abonos::float8 || '/' || saldo_documento::float8 from emb_documentos_movtos"),
              "DOCAC1166/0/1100");
    EXPECT_EQ(q("select sucursal_id || estatus_actual || usuario_id from bitacora"), "0CAP9");

    std::string antes = cuentas();
    // The unknown concept is refused before anything stays: same counts, and still one document.
    EXPECT_EQ(calls.error("TdmCompras.InsertaDocumentoCxP", inserta("XYZ")),
              "Error en TdmCompras.InsertaDocumentoCxP. El concepto XYZ no existe en la empresa 1.");
    EXPECT_EQ(cuentas(), antes);
    EXPECT_EQ(count("select count(*) from emb_documentos"), 1);

    // The dataset variant keeps the key the client brought, writes no movement and logs user 0,
    // because the call names no user.
    Json filas = test::datasetJson(
        {"documento_cxp_id", "serie", "folio", "proveedor_id", "empresa_id", "sucursal_id", "fecha", "fecha_vencimiento",
         "referencia", "descripcion", "concepto_cxp_id", "tipo", "subtotal", "iva", "retencion", "ieps", "importe",
         "saldo", "origen", "proceso", "referencia_id", "estatus", "producto_id", "descripcion_producto", "aplicable"},
        {{5000, "S", "F", 5, 1, 10, "2021-03-01", "2021-03-05", "R", "D", 2, "A", "10", "0", "0", "0", "10", "10",
          "CAPMA", "", nullptr, "CAP", nullptr, "", true}});
    calls.result("TdmCompras.InsertaDocumentoCxP_Dataset", {filas});
    EXPECT_EQ(count("select count(*) from emb_documentos_movtos where documento_cxp_id = 5000"), 0);
    EXPECT_EQ(q("select sucursal_id || estatus_actual || usuario_id from bitacora where documento_id = 5000"), "0CAP0");
    // If the sequence stayed behind 5000, a later document would in time be given a key that is
    // already taken.
    EXPECT_GT(calls.result("TdmCompras.InsertaDocumentoCxP", inserta("FAC"))[0].get<int>(), 5000)
        << "the sequence moves past a key the client brought";
}

TEST_F(EmbarquesTest, TheListsShowTheCompanysDocumentsWithOneInvoiceAtMost) {
    cargoDeFactura(100);
    // A cancelled invoice with the same reference as invoice 40. Joined by reference alone it
    // would show charge 100 twice or with the wrong status.
    factura(41, 10, "A", "41", "CAN");
    test::sql().exec("update facturas_compras set referencia = 'R40' where factura_id = 41");
    documento(101, "C", "50", "0", "0", "0", "CAPMA", Value(), "", "APL");
    documento(102, "A", "300", "300");
    documento(103, "C", "70", "70", "0", "0", "CAPMA", Value(), "", "CAN");
    documento(104, "C", "80", "80", "0", "0", "CAPMA", Value(), "", "CAP", 2);
    // Dated 20 March, after the working date of the 15th, so it is left out of the charges to
    // apply but appears in the list of the full month.
    documento(105, "C", "90", "90", "0", "0", "CAPMA", Value(), "", "CAP", 1, "2021-03-20");
    auto lista = [&](const char* metodo, Json params) { return calls.result(std::string("TdmCompras.") + metodo, params)[0]; };
    Json cargos = lista("obtenerCargosPorAplicar", {1, 0, 0, kTrabajo});
    // Of the charges, 101 has no balance, 103 is cancelled, 104 is another company's and 105 is
    // too late, which leaves 100.
    EXPECT_EQ(test::column(cargos, "documento_cxp_id"), "100");
    auto t = test::table(cargos);
    EXPECT_EQ(t->cell(0, "factura_id").asInt(), 40);
    EXPECT_EQ(t->cell(0, "estatus_factura").asString(), "REL");
    EXPECT_EQ(t->cell(0, "seleccion").asString(), "N");
    // The final balance starts equal to the present one, so a row left untouched by the client
    // applies nothing.
    EXPECT_EQ(t->cell(0, "saldo_final").asString(), "1160.0000");
    EXPECT_EQ(t->cell(0, "proveedor_descripcion").asString(), "GAS DEL NORTE");
    EXPECT_EQ(test::column(lista("obtenerAbonosPorAplicar", {1, 10, 5, kTrabajo}), "documento_cxp_id"), "102");
    EXPECT_EQ(test::column(lista("obtenerAbonosPorAplicar", {1, 11, 5, kTrabajo}), "documento_cxp_id"), "");
    EXPECT_EQ(test::column(lista("obtenerCargosAplicados", {1, 5, kTrabajo}), "documento_cxp_id"), "101");
    EXPECT_EQ(test::column(lista("obtenerAbonosAplicados", {1, 0, kTrabajo}), "documento_cxp_id"), "");

    Json todos = lista("obtenerDocumentos", {"2021-03-01T00:00:00", "2021-03-31T00:00:00", 1, 0, 0});
    // Documents 100, 101, 102, 103 and 105: the general list includes cancelled and settled ones
    // and leaves out just company 2's.
    EXPECT_EQ(test::table(todos)->rowCount(), 5u);
    EXPECT_EQ(test::column(lista("obtenerDocumentosTraspasados", {"2021-03-01T00:00:00", "2021-03-31T00:00:00", 1, 10, 5}),
                           "documento_cxp_id"), "100");
}

TEST_F(EmbarquesTest, AWholeApplicationOfAnInvoicesChargeCarriesItsTaxesAndMovesTheInvoice) {
    cargoDeFactura();
    documento(200, "A", "1160", "1160", "0", "0", "CAPMA", Value(), "DEP1");
    aplica({sel(100, "1160", "1160", "0", "160", "10")}, {sel(200, "1160", "1160", "0", "0", "0", "DEP1")});
    // The whole amount is applied, so the line takes the full taxes of 160 and 10.
    EXPECT_EQ(q("select iva || ' ' || ieps || ' ' || retencion || ' ' || importe from emb_aplicaciones_doctos where documento_cxp_id = 100"),
              "160.0000 10 0.0000 1160.0000");
    EXPECT_EQ(doc(100), "0.0000 APL");
    EXPECT_EQ(doc(200), "0.0000 APL");
    EXPECT_EQ(estatusFactura(), "APL");
    // An application moves the opposite side of the opening entry: the charge gets abonos and the
    // credit gets cargos, each ending with a balance of 0.
    EXPECT_EQ(q("select string_agg(documento_cxp_id || tipo_movto || cargos::float8 || '/' || abonos::float8 || '/' || saldo_documento::float8, ',' order by documento_cxp_id) from emb_documentos_movtos"),
              "100APLIC0/1160/0,200APLIC1160/0/0");
    // The log runs charge, its invoice, credit. Charge and invoice note the amount applied, while
    // the credit notes the balance left. The working date appears as day/month/year.
    EXPECT_EQ(q("select string_agg(modulo_id || documento_id || '[' || estatus_anterior || '>' || estatus_actual || ']' || observaciones, ',' order by movimiento_id) from bitacora"),
              "COM100[CAP>APL]APLICACIÓN, Importe Aplicado: 1160, Fecha Trabajo: 15/03/2021,"
              "FAC40[REL>APL]APLICACIÓN, Importe Aplicado: 1160, Fecha Trabajo: 15/03/2021,"
              "COM200[CAP>APL]Saldo: 0, Fecha Aplicación: 15/03/2021");
    EXPECT_EQ(q("select estatus || empresa_id || sucursal_id || proveedor_id from emb_aplicaciones"), "AC1105");
}

TEST_F(EmbarquesTest, TwoHalvesTakeTheShareThenTheRest) {
    cargoDeFactura();
    aplica({sel(100, "1160", "1160", "580", "160", "10")});
    // 580 of 1160 is one half, so IVA is 80 and IEPS 5. With a balance left, document and invoice
    // become PAR.
    EXPECT_EQ(q("select iva || ' ' || ieps from emb_aplicaciones_doctos"), "80.0000 5");
    EXPECT_EQ(doc(100), "580.0000 PAR");
    EXPECT_EQ(estatusFactura(), "PAR");
    // The second call sends 580 as the balance seen. Having reached 0, it takes what is left of
    // the taxes, 160 - 80 and 10 - 5, so rounding in earlier shares cannot leave a remainder.
    aplica({sel(100, "1160", "580", "0", "160", "10")});
    EXPECT_EQ(q("select string_agg(iva || ' ' || ieps, ',' order by aplicacion_id) from emb_aplicaciones_doctos"),
              "80.0000 5,80.0000 5");
    EXPECT_EQ(doc(100), "0.0000 APL");
    EXPECT_EQ(estatusFactura(), "APL");

    // Rounding to four decimals: 80 * 500 / 1500 = 26.66667 becomes 26.6667. In the next one
    // 2.0625 / 2 = 1.03125 lies exactly halfway and ends on the even digit, 1.0312.
    documento(101, "C", "1500", "1500", "80");
    aplica({sel(101, "1500", "1500", "1000", "80")});
    documento(102, "C", "100", "100", "2.0625");
    aplica({sel(102, "100", "100", "50", "2.0625")});
    EXPECT_EQ(q("select string_agg(iva::text, ',' order by documento_cxp_id) from emb_aplicaciones_doctos where documento_cxp_id > 100"),
              "26.6667,1.0312");
}

TEST_F(EmbarquesTest, ARefusedApplicationLeavesNothing) {
    cargoDeFactura();
    // Credit 200 is cancelled with its balance intact, 201 has a balance other than its amount,
    // and 300 belongs to company 2, so each fails one check alone.
    documento(200, "A", "500", "500", "0", "0", "CAPMA", Value(), "DEP1", "CAN");
    documento(201, "A", "500", "400", "0", "0", "CAPMA", Value(), "DEP2");
    documento(300, "C", "10", "10", "0", "0", "CAPMA", Value(), "", "CAP", 2);
    const std::string prefijo = "Error en TdmCompras.aplicarMovtos.\r\n";
    const std::string antes = cuentas();
    // The first case sends a balance of 1000 against the stored 1160. The two credit cases send a
    // valid charge along, so a refusal caused by the credit must also undo what was done for the
    // charge. Final balances above the present one or below zero are refused, and so is a document
    // selected twice.
    struct Caso { std::vector<std::vector<Json>> cargos, abonos; std::string causa; };
    for (const Caso& c : std::vector<Caso>{
             {{sel(100, "1160", "1000", "0")}, {},
              "Algunas de las notas seleccionadas para la aplicación ha cambiado de estado\n\rNo se realizó la aplicación."},
             {{sel(100, "1160", "1160", "0")}, {sel(200, "500", "500", "0", "0", "0", "DEP1")},
              "\r\nEl abono (referencia DEP1) fue cancelado. \r\nNo se realizó la aplicación"},
             {{sel(100, "1160", "1160", "0")}, {sel(201, "500", "500", "0", "0", "0", "DEP2")},
              "El abono seleccionado (referencia DEP2) ha cambiado de saldo, no se realizó la aplicación"},
             {{sel(100, "1160", "1160", "1200")}, {}, "El saldo final del documento 100 debe estar entre 0 y su saldo."},
             {{sel(100, "1160", "1160", "-1")}, {}, "El saldo final del documento 100 debe estar entre 0 y su saldo."},
             {{sel(100, "1160", "1160", "580"), sel(100, "1160", "1160", "580")}, {},
              "El documento 100 está seleccionado más de una vez."},
             {{sel(300, "10", "10", "0")}, {}, "El documento 300 no existe en la empresa."},
             {{sel(999, "10", "10", "0")}, {}, "El documento 999 no existe en la empresa."},
         }) {
        EXPECT_EQ(rechazo(c.cargos, c.abonos), prefijo + c.causa);
        EXPECT_EQ(cuentas(), antes) << c.causa;
    }
    // The counts cannot show a changed balance or status, so both are read here after the eight
    // refusals.
    EXPECT_EQ(doc(100), "1160.0000 CAP");
    EXPECT_EQ(estatusFactura(), "REL");
}

// The balance re-read just before the charge is written: a movement trigger of the installation that moves
// the balance in between makes the application refuse with the balance-changed text, leaving nothing.
TEST_F(EmbarquesTest, ABalanceMovedBeforeTheChargesWriteIsRefused) {
    cargoDeFactura();
    // The application inserts the movement before it updates the charge, and this trigger takes 1
    // off the balance between the two. That reproduces a change by someone else without needing a
    // second session.
    test::sql().exec(R"(
        create function t_mueve_saldo() returns trigger language plpgsql as $$
        begin
            update emb_documentos set saldo = saldo - 1 where documento_cxp_id = new.documento_cxp_id;
            return new;
        end $$)");
    test::sql().exec(R"(
        create trigger t_mueve_saldo after insert on emb_documentos_movtos for each row execute function t_mueve_saldo())");
    const std::string antes = cuentas();
    EXPECT_EQ(rechazo({sel(100, "1160", "1160", "0")}),
              "Error en TdmCompras.aplicarMovtos.\r\nEl saldo del documento ha cambiado. Haga Otra consulta para "
              "actualizar los datos");
    EXPECT_EQ(cuentas(), antes);
    // The balance is 1160 again and not 1159, since the trigger's own update belongs to the same
    // transaction and is undone with it.
    EXPECT_EQ(doc(100), "1160.0000 CAP");
}

TEST_F(EmbarquesTest, OfTwoApplicationsOfOneChargeAtOnceOneLands) {
    cargoDeFactura();
    std::vector<Json> respuestas(2);
    std::vector<std::thread> hilos;
    // Both threads send the same charge with the same balance seen, so both selections are valid
    // when they start. The loser must notice that the balance has gone, or the charge would be
    // paid twice.
    for (size_t i = 0; i < respuestas.size(); ++i)
        hilos.emplace_back([&, i] {
            test::Calls c;
            c.loginAs(1, "SUPERUSER");
            respuestas[i] = aplicar({sel(100, "1160", "1160", "0", "160", "10")}, {}, c);
        });
    for (auto& h : hilos) h.join();
    int bien = 0;
    // A successful reply has the member result; exactly one of the two may have it. Both replies
    // are printed if the count is wrong.
    for (const Json& r : respuestas) bien += r.contains("result");
    EXPECT_EQ(bien, 1) << respuestas[0].dump() << respuestas[1].dump();
    EXPECT_EQ(doc(100), "0.0000 APL");
    EXPECT_EQ(count("select count(*) from emb_aplicaciones"), 1);
}

TEST_F(EmbarquesTest, UnapplyRestoresTheBalancesOnce) {
    cargoDeFactura();
    documento(200, "A", "1160", "1160", "0", "0", "CAPMA", Value(), "DEP1");
    // The charge is applied in full and the credit for 1000 of its 1160, so undoing must use each
    // document's own amount.
    aplica({sel(100, "1160", "1160", "0", "160", "10")}, {sel(200, "1160", "1160", "160", "0", "0", "DEP1")});
    int ap = test::sql().value<int>("select aplicacion_id from emb_aplicaciones");
    EXPECT_EQ(calls.result("TdmCompras.obtenerEstatusAplicacion", {ap})[0], "AC");
    // Emptied so that the log comparison below sees the entries of the undo alone.
    test::sql().exec("delete from bitacora");
    calls.result("TdmCompras.desaplicarMovtos", {ap, 9, "2021-03-20T00:00:00"});
    EXPECT_EQ(doc(100), "1160.0000 CAP");
    EXPECT_EQ(doc(200), "1160.0000 CAP");
    EXPECT_EQ(estatusFactura(), "REL");
    EXPECT_EQ(q("select estatus || fecha_desaplicacion from emb_aplicaciones"), "BA2021-03-20");
    // The undo mirrors the application: cargos for the charge and abonos for the credit, each with
    // its restored balance. The credit goes from 160 back to 1160 with 1000.
    EXPECT_EQ(q("select string_agg(documento_cxp_id || tipo_movto || cargos::float8 || '/' || abonos::float8 || '/' || saldo_documento::float8, ',' order by documento_cxp_id) from emb_documentos_movtos where tipo_movto = 'APLDE'"),
              "100APLDE1160/0/1160,200APLDE0/1000/1160");
    // Lines of type D repeat the applied amounts and taxes next to the original A lines, which
    // stay in the table.
    EXPECT_EQ(q("select string_agg(documento_cxp_id || naturaleza || importe || '/' || iva || '/' || ieps, ',' order by documento_cxp_id) from emb_aplicaciones_doctos where tipo_aplicacion = 'D'"),
              "100C1160.0000/160.0000/10,200A1000.0000/0.0000/0");
    // The text runs together module, document and branch: FAC4010 is invoice 40 at branch 10,
    // COM1000 is document 100 with branch 0. The invoice is logged first, then the charge, then
    // the credit, which was PAR.
    EXPECT_EQ(q("select string_agg(modulo_id || documento_id || sucursal_id || '[' || estatus_anterior || '>' || estatus_actual || ']' || observaciones, ',' order by movimiento_id) from bitacora"),
              "FAC4010[APL>REL]DESAPLICACIÓN, Fecha Trabajo: 20/03/2021,COM1000[APL>CAP]DESAPLICACIÓN, Fecha Trabajo: 20/03/2021,"
              "COM2000[PAR>CAP]DESAPLICACIÓN, Fecha Trabajo: 20/03/2021");

    const std::string antes = cuentas();
    // The application is now BA, so a second undo is refused. Without that check the balances
    // would rise again by the same amounts.
    EXPECT_EQ(calls.error("TdmCompras.desaplicarMovtos", {ap, 9, kTrabajo}),
              "Error en TdmCompras.desaplicarMovtos. La aplicación " + std::to_string(ap) + " no está activa.");
    EXPECT_EQ(calls.error("TdmCompras.desaplicarMovtos", {9999, 9, kTrabajo}),
              "Error en TdmCompras.desaplicarMovtos. La aplicación 9999 no existe.");
    EXPECT_EQ(cuentas(), antes);
    EXPECT_EQ(doc(100), "1160.0000 CAP");

    // Applied again, the charge takes the full taxes, so the shares of an undone application no
    // longer count as used up.
    aplica({sel(100, "1160", "1160", "0", "160", "10")});
    EXPECT_EQ(q("select iva || ' ' || ieps from emb_aplicaciones_doctos where tipo_aplicacion = 'A' order by aplicacion_id desc limit 1"),
              "160.0000 10") << "whole again";
}

TEST_F(EmbarquesTest, OnlyTheRelationsChargeMovesItsInvoice) {
    // Both documents point to invoice 40, but one is a credit with origin TRASP and the other a
    // charge with origin CAPMA. Only a charge that is also TRASP may move the invoice, so it stays
    // REL through applying and undoing.
    documento(200, "A", "500", "500", "0", "0", "TRASP", Value(40), "R40");
    documento(201, "C", "500", "500", "0", "0", "CAPMA", Value(40), "R40");
    aplica({sel(201, "500", "500", "0")}, {sel(200, "500", "500", "0")});
    EXPECT_EQ(estatusFactura(), "REL");
    int ap = test::sql().value<int>("select aplicacion_id from emb_aplicaciones");
    calls.result("TdmCompras.desaplicarMovtos", {ap, 9, kTrabajo});
    EXPECT_EQ(estatusFactura(), "REL");
    EXPECT_EQ(count("select count(*) from bitacora where modulo_id = 'FAC'"), 0);
}

TEST_F(EmbarquesTest, ObtenerAplicacionesPairsChargeAndCreditLines) {
    // With no applications the answer is one row with r = 0, and its column names differ from
    // those of a filled list, as in fechaapl against fechaApla. Both sets are compared in full
    // because a client finds columns by name.
    Json vacia = calls.result("TdmCompras.obtenerAplicaciones", {1, 0, 0, kTrabajo})[0];
    auto v = test::table(vacia);
    ASSERT_EQ(v->rowCount(), 1u);
    EXPECT_EQ(v->cell(0, "r").asInt(), 0);
    EXPECT_EQ(test::columnNames(v), (std::vector<std::string>{
                  "r", "fechaapl", "aplicacion_id", "fechac", "conceptoc", "referenciac", "importec", "aplicadoc",
                  "sucursalc", "nombre_proveedorC", "fechaapl_1", "aplicacion_id_1", "fechaa", "conceptoa",
                  "referenciaa", "importea", "aplicadoa", "sucursala", "nombre_proveedorA"}));

    documento(100, "C", "100", "100", "0", "0", "CAPMA", Value(), "C1");
    documento(101, "C", "200", "200", "0", "0", "CAPMA", Value(), "C2");
    for (int id : {200, 201, 202}) documento(id, "A", "100", "100", "0", "0", "CAPMA", Value(), "A" + std::to_string(id));
    // Two charges of 100 and 200 against three credits of 100. Lines are paired by position and
    // not by amount, which gives three rows: C1 with A200, C2 with A201, and A202 alone.
    aplica({sel(100, "100", "100", "0"), sel(101, "200", "200", "0")},
           {sel(200, "100", "100", "0"), sel(201, "100", "100", "0"), sel(202, "100", "100", "0")});
    auto t = test::table(calls.result("TdmCompras.obtenerAplicaciones", {1, 10, 5, kTrabajo})[0]);
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{
                  "r", "fechaApla", "aplicacion_id", "fechaC", "conceptoC", "referenciaC", "importeC", "aplicadoC",
                  "sucursalc", "proveedor_nombreC", "estatus", "fechaApla_1", "aplicacion_id_1", "fechaA",
                  "conceptoA", "referenciaA", "descripcionA", "importeA", "aplicadoA", "sucursala",
                  "proveedor_nombreA", "estatus_1", "cuenta_bancaria_claveA"}));
    EXPECT_EQ(t->cell(0, "referenciaC").asString() + t->cell(0, "referenciaA").asString(), "C1A200");
    EXPECT_EQ(t->cell(1, "referenciaC").asString() + t->cell(1, "referenciaA").asString(), "C2A201");
    EXPECT_EQ(t->cell(2, "r").asInt(), 3);
    // The charge half of the third row is null down to its application number, and r goes on
    // counting.
    EXPECT_TRUE(t->cell(2, "referenciaC").isNull());
    EXPECT_TRUE(t->cell(2, "aplicacion_id").isNull());
    EXPECT_EQ(t->cell(2, "referenciaA").asString(), "A202");
    EXPECT_EQ(t->cell(0, "estatus").asString(), "AC");
    EXPECT_EQ(t->cell(0, "conceptoC").asString(), "FACTURA");
    EXPECT_EQ(test::table(calls.result("TdmCompras.obtenerAplicaciones", {1, 0, 0, "2021-03-14T00:00:00"})[0])->cell(0, "r").asInt(), 0)
        << "applications after the date are left out";
}

TEST_F(EmbarquesTest, CancelarDocumentoUsesTheStoredDocument) {
    // The document is dated on the working day itself, so that day passes the date check and the
    // day before fails.
    documento(200, "A", "500", "500", "0", "0", "CAPMA", Value(), "DEP1", "CAP", 1, "2021-03-15");
    documento(100, "C", "500", "500");
    aplica({sel(100, "500", "500", "0")}, {sel(200, "500", "500", "0")});
    // The client's fields contradict the stored document on purpose: type C for a credit and an
    // amount of 1 for one of 500. The results below must follow the stored values.
    auto cancela = [&](int id, const char* trabajo) {
        return Json::array({1, id, 5, 10, 9, "C", "DEP", "CAPMA", "DEP1", "1", "2021-03-15T00:00:00", trabajo});
    };
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumento", cancela(200, "2021-03-14T00:00:00")),
              "La fecha del documento debe ser mayor a la fecha de trabajo");
    const std::string antes = cuentas();
    // An applied document cannot be cancelled; it has to be undone first, as happens further down.
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumento", cancela(200, kTrabajo.c_str())),
              "TdmCompras.CancelarDocumento. \r\n\r\nEl documento de embarque ya ha sido aplicado.\r\n"
              "Para completar este proceso, es necesario primero desaplicar el documento.");
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumento", cancela(999, kTrabajo.c_str())),
              "TdmCompras.CancelarDocumento. El documento 999 no existe en la empresa 1.");
    EXPECT_EQ(cuentas(), antes);

    int ap = test::sql().value<int>("select aplicacion_id from emb_aplicaciones");
    calls.result("TdmCompras.desaplicarMovtos", {ap, 9, kTrabajo});
    test::sql().exec("delete from bitacora");
    EXPECT_EQ(calls.result("TdmCompras.CancelarDocumento", cancela(200, kTrabajo.c_str()))[0], "");
    // The cancelled document keeps its balance of 500, stops being applicable and takes the
    // working date as its cancellation date.
    EXPECT_EQ(q("select saldo || estatus || aplicable || fecha_cancelacion from emb_documentos where documento_cxp_id = 200"),
              "500.0000CANfalse2021-03-15");
    // Cancelling a credit writes to cargos, the opposite of its opening side. With the client's
    // type and amount it would have been an abono of 1.
    EXPECT_EQ(q("select string_agg(tipo_movto || cargos::float8 || '/' || abonos::float8 || '/' || saldo_documento::float8 || '/' || proveedor_id || '/' || sucursal_id, ',') from emb_documentos_movtos where tipo_movto = 'DOCCA'"),
              "DOCCA500/0/500/5/10");
    EXPECT_EQ(q("select modulo_id || documento_id || sucursal_id || '[' || estatus_anterior || '>' || estatus_actual || ']' || observaciones from bitacora"),
              "COM20010[CAP>CAN]Fecha de Trabajo: 15/03/2021");
    const std::string despues = cuentas();
    // Repeating the cancellation answers with an empty text, the same as success, and adds no
    // movement or log row.
    EXPECT_EQ(calls.result("TdmCompras.CancelarDocumento", cancela(200, kTrabajo.c_str()))[0], "");
    EXPECT_EQ(cuentas(), despues) << "a second call writes nothing";
}

// The company's flows and statuses as seeded, concept FAC; invoice 50 ("VAL", reference "R50", lines
// with IEPS 10 and 5) and note 60 ("CAP") of the same reference.
class RelacionTest : public ComprasTest {
protected:
    void SetUp() override {
        ComprasTest::SetUp();
        // Seeds the flows that the relation and its undoing look up, including the invalidation
        // steps of both documents that a later test deletes. It runs after the base setup has
        // created the company.
        calls.result("TdmProcesos.InicializarModulos", {1, "ZFEMB"});
        test::sql().exec(R"(insert into emb_conceptos (concepto_cxp_id, empresa_id, concepto, descripcion, naturaleza)
                            values (1, 1, 'FAC', 'FACTURA', 'C'))");
        par(50, 60, "R50");
    }

    // Values differ by source so a test can see where a result came from: the lines' IEPS add up
    // to 15 while the header says 100, and the note's product is 8 while the invoice's is 7. The
    // note has its freight line first, so taking the first line would give the wrong product name.
    static void par(int f, int r, const std::string& referencia, const std::string& tipoRem = "RP", int sucursal = 10) {
        factura(f, sucursal, "A", std::to_string(f), "VAL", "2021-03-10");
        test::sql().exec(R"(update facturas_compras set referencia = $2, fecha_vencimiento = '2021-04-10', descripcion = 'COMPRA'
                             where factura_id = $1)", f, referencia);
        linea(f, 1, "P", "20", "900", 7);
        linea(f, 2, "F", "20", "100", 8);
        test::sql().exec("update facturas_compras_det set ieps = case renglon when 1 then 10 else 5 end where factura_id = $1", f);
        test::sql().exec(R"(
            insert into remisiones_compras (remision_id, empresa_id, sucursal_id, referencia, tipo, fecha_entrega, proveedor_id,
                                            producto_id, total, litros, m3, estatus)
            values ($1, 1, $4, $2, $3, '2021-03-09', 5, 8, 1160, 20000, 0, 'CAP'))", r, referencia, tipoRem, sucursal);
        test::sql().exec(R"(insert into remisiones_compras_det (remision_id, renglon, empresa_id, factura_concepto_id,
                                                                concepto_descripcion, tipo_concepto)
                            values ($1, 1, 1, 2, 'FLETE', 'F'), ($1, 2, 1, 1, 'MAGNA', 'P'))", r);
    }
    // antFac and antRem are the statuses the client saw; both documents are to become REL. The 8
    // is the product that a service note puts on the invoice, and FAC names the concept of the
    // charge to open.
    static Json relacion(int f, int r, const std::string& observaciones = "", const std::string& tipoRem = "RP",
                         int empresa = 1, const char* antFac = "VAL", const char* antRem = "CAP") {
        return {f, r, empresa, 9, antFac, "REL", antRem, "REL", observaciones, kTrabajo, "FAC", 8, tipoRem};
    }
    void relaciona(int f = 50, int r = 60, const std::string& observaciones = "", const std::string& tipoRem = "RP") {
        EXPECT_EQ(calls.result("TdmCompras.validarFacturasRemisiones", relacion(f, r, observaciones, tipoRem))[0], "");
    }
    // Cancelled charges are excluded, so after an invoice is related again this gives the new
    // charge and not the old one.
    static int cargo(int f = 50) {
        return test::sql().value<int>(
            "select documento_cxp_id from emb_documentos where referencia_id = $1 and estatus <> 'CAN'", f);
    }
    static Json cancelacion(int documento, const char* origen = "TRASP", const char* proceso = "VALFR",
                            const std::string& trabajo = kTrabajo) {
        return {1, documento, 5, 10, 9, 50, "C", "FAC", origen, "R50", proceso, "1160", "2021-03-10T00:00:00", trabajo};
    }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    // Gives invoice, note and relations, as in REL/REL/CA,AC, with the relations from oldest to
    // newest. The coalesce is needed because joining a null text would turn the whole string into
    // null.
    static std::string estados(int f = 50, int r = 60) {
        return q("select (select estatus from facturas_compras where factura_id = " + std::to_string(f) +
                 ") || '/' || (select estatus from remisiones_compras where remision_id = " + std::to_string(r) +
                 ") || '/' || coalesce((select string_agg(estatus, ',' order by relacion_id) from facturas_remisiones where factura_id = " +
                 std::to_string(f) + "), '')");
    }
    static std::string cuentas() {
        return q(R"(select (select count(*) from emb_documentos) || ',' || (select count(*) from emb_documentos_movtos) || ',' ||
                           (select count(*) from facturas_remisiones) || ',' || (select count(*) from bitacora) || ',' ||
                           (select string_agg(coalesce(estatus, '-'), '' order by documento_cxp_id) from emb_documentos))");
    }
};

TEST_F(RelacionTest, RelatingOpensTheInvoicesChargeAndLogsBothDocuments) {
    relaciona(50, 60, "CON FALTANTE");
    EXPECT_EQ(estados(), "REL/REL/AC");
    EXPECT_EQ(q("select observaciones || ' ' || fecha_relacion from facturas_remisiones"), "CON FALTANTE 2021-03-15");
    int id = cargo();
    auto d = test::sql().one("select * from emb_documentos where documento_cxp_id = $1", id);
    // Read as text so that the comparisons also cover the number of decimals.
    auto texto = [&](const char* col) { return d.get<std::string>(0, col); };
    EXPECT_EQ(texto("origen") + texto("proceso") + texto("estatus") + texto("tipo"), "TRASPVALFRCAPC");
    EXPECT_EQ(texto("importe") + " " + texto("saldo") + " " + texto("subtotal"), "1160.0000 1160.0000 1000.0000");
    // IVA joins product and freight, 150 + 10. The IEPS of 15 comes from the lines, 10 + 5, and
    // not from the header's 100.
    EXPECT_EQ(texto("iva") + " " + texto("ieps") + " " + texto("retencion"), "160.0000 15.0000 4.0000");
    EXPECT_EQ(texto("referencia") + " " + texto("fecha") + " " + texto("fecha_vencimiento") + " " + texto("descripcion"),
              "R50 2021-03-10 2021-04-10 COMPRA");
    EXPECT_EQ(d.get<int>(0, "referencia_id"), 50);
    EXPECT_EQ(d.get<int>(0, "producto_id"), 7);
    EXPECT_EQ(q("select tipo_movto || cargos::float8 || '/' || saldo_documento::float8 from emb_documentos_movtos"), "DOCAC1160/1160");
    // The charge is logged first, then the invoice with the charge's number, then the note with
    // the invoice's. All three carry branch 0.
    EXPECT_EQ(q(R"(select string_agg(modulo_id || documento_id || ':' || sucursal_id || '[' || estatus_anterior || '>' ||
                   estatus_actual || ']' || observaciones, ',' order by movimiento_id) from bitacora)"),
              "COM" + std::to_string(id) + ":0[>CAP],FAC50:0[VAL>REL]Documento: " + std::to_string(id) +
                  ",REM60:0[CAP>REL]Factura Relacionada: 50");
    EXPECT_EQ(q("select producto_id from facturas_compras where factura_id = 50"), "7") << "a product note leaves it";

    par(51, 61, "R51", "RS");
    relaciona(51, 61, "", "RS");
    EXPECT_EQ(q("select producto_id from facturas_compras where factura_id = 51"), "8") << "a service note sets it";
}

TEST_F(RelacionTest, ARelationFromAStaleListWritesNothing) {
    par(51, 61, "R51");
    // Each pair now has one side out of date: invoice 51 went back to CAP, and note 60 is already
    // REL. Crossing the pairs checks one side at a time.
    test::sql().exec("update facturas_compras set estatus = 'CAP' where factura_id = 51");
    test::sql().exec("update remisiones_compras set estatus = 'REL' where remision_id = 60");
    const std::string prefijo = "Ocurrieron errores durante la relación de las facturas/remisiones.\r\n";
    const std::string sigue = " ha cambiado de estatus y no se relacionó. (Volver a ejecutar la consulta para ver los "
                              "registros actualizados)\r\n";
    const std::string antes = cuentas();
    struct Caso { Json params; std::string causa; };
    // An invoice of another company and one that does not exist get the same text as a changed
    // status, so the caller does not learn which it was.
    for (const Caso& c : std::vector<Caso>{
             {relacion(51, 61), "La factura con ID 51" + sigue},
             {relacion(50, 60), "La remisión con ID 60" + sigue},
             {relacion(50, 61, "", "RP", 2), "La factura con ID 50" + sigue},  // another company's invoice
             {relacion(99, 61), "La factura con ID 99" + sigue}}) {
        EXPECT_EQ(calls.error("TdmCompras.validarFacturasRemisiones", c.params), prefijo + c.causa);
        EXPECT_EQ(cuentas(), antes) << c.causa;
    }
    // Without the concept the charge cannot be opened. The failure must leave both documents in
    // their former status and no relation, which the last line reads as VAL/CAP/ with nothing
    // after it.
    test::sql().exec("delete from emb_conceptos");
    test::sql().exec("update remisiones_compras set estatus = 'CAP' where remision_id = 60");
    EXPECT_NE(calls.error("TdmCompras.validarFacturasRemisiones", relacion(50, 60)).find("El concepto FAC no existe"),
              std::string::npos);
    EXPECT_EQ(cuentas(), antes);
    EXPECT_EQ(estados(), "VAL/CAP/");
}

TEST_F(RelacionTest, CancellingTheChargeUndoesTheRelation) {
    relaciona();
    int id = cargo();
    // The charge carries the invoice's date, 10 March, so a working date of the 9th is too early.
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumentoTrasp", cancelacion(id, "TRASP", "VALFR", "2021-03-09T00:00:00")),
              "La fecha del documento debe ser mayor a la fecha de trabajo");
    test::sql().exec("delete from bitacora");
    EXPECT_EQ(calls.result("TdmCompras.CancelarDocumentoTrasp", cancelacion(id))[0], "");
    EXPECT_EQ(estados(), "VAL/CAP/CA");
    // The balance stays at 1160 and is not set to zero; the status is what takes the charge out of
    // use.
    EXPECT_EQ(q("select estatus || saldo || fecha_cancelacion from emb_documentos where documento_cxp_id = " + std::to_string(id)),
              "CAN1160.00002021-03-15");
    EXPECT_EQ(q("select string_agg(tipo_movto, ',' order by docmovto_cxp_id) from emb_documentos_movtos"), "DOCAC,DOCCA");
    // The undoing of the relation is logged before the cancellation itself: invoice, note, then
    // charge.
    EXPECT_EQ(q(R"(select string_agg(modulo_id || documento_id || '[' || estatus_anterior || '>' || estatus_actual || ']' ||
                   observaciones, ',' order by movimiento_id) from bitacora)"),
              "FAC50[REL>VAL]Invalidación,REM60[REL>CAP]Invalidación,COM" + std::to_string(id) +
                  "[CAP>CAN]Fecha de Trabajo: 15/03/2021");

    relaciona();
    // The first relation remains as CA and a second one is added, so the history of the pair is
    // kept.
    EXPECT_EQ(estados(), "REL/REL/CA,AC") << "related again";
    int otro = cargo();
    // With 500 left of 1160 the charge is no longer whole, as if partly paid. The refusal comes
    // back as the method's result and not as an error, so a caller has to look at the text.
    test::sql().exec("update emb_documentos set saldo = 500 where documento_cxp_id = $1", otro);
    std::string antes = cuentas();
    EXPECT_EQ(calls.result("TdmCompras.CancelarDocumentoTrasp", cancelacion(otro))[0],
              "El documento no es válido para cancelación");
    EXPECT_EQ(cuentas(), antes);
    EXPECT_EQ(estados(), "REL/REL/CA,AC");
}

TEST_F(RelacionTest, OnlyTheStoredOriginAndProcessUndoARelation) {
    relaciona();
    // A charge that refers to invoice 50 but was entered by hand: its origin is CAPMA and its
    // process is empty.
    test::sql().exec(R"(insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, tipo,
                                                    importe, saldo, origen, proceso, referencia_id, estatus, aplicable)
                        values (900, 1, 10, 5, '2021-03-01', 'C', 50, 50, 'CAPMA', '', 50, 'CAP', true))");
    const std::string antes = cuentas();
    EXPECT_EQ(calls.result("TdmCompras.CancelarDocumentoTrasp", cancelacion(900, "CAPMA", ""))[0], "");
    // The client claims the origin and process of a relation's charge. Trusting them would undo
    // the relation of invoice 50 through a document that did not open it.
    EXPECT_EQ(calls.result("TdmCompras.CancelarDocumentoTrasp", cancelacion(900))[0], "")
        << "the client's origin and process are not the document's";
    EXPECT_EQ(cuentas(), antes);
    EXPECT_EQ(estados(), "REL/REL/AC");
    EXPECT_EQ(calls.result("TdmCompras.CancelarDocumentoTrasp", cancelacion(999))[0],
              "El documento no es válido para cancelación");
}

TEST_F(RelacionTest, WithoutTheInvalidationStepTheCancellationChangesNothing) {
    relaciona();
    int id = cargo();
    const std::string antes = cuentas();
    const std::string prefijos = "Error en TdmCompras.CancelarDocumentoTrasp. Error. TdmCompras.EjecutarAccionPostCancelacion. ";
    // The order of the deletions matters. The invoice's step is looked up before the note's, so
    // the note's text appears only while the invoice's step is still there.
    test::sql().exec("delete from configuracion_procesos where modulo_id = 'REM' and proceso_id = 'CRE'");
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumentoTrasp", cancelacion(id)),
              prefijos + "No está configurado el subproceso (Remisiones.Invalidación)");
    test::sql().exec("delete from configuracion_procesos where modulo_id = 'FAC' and proceso_id = 'CRE'");
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumentoTrasp", cancelacion(id)),
              prefijos + "No está configurado el subproceso (Facturas Compras.Invalidación)");
    EXPECT_EQ(cuentas(), antes);
    EXPECT_EQ(estados(), "REL/REL/AC");

    // Both steps are still missing here, yet the text is about the note's status, so statuses are
    // checked before steps. After the next update both statuses are wrong, and the invoice's is
    // reported first.
    test::sql().exec("update remisiones_compras set estatus = 'CAP' where remision_id = 60");
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumentoTrasp", cancelacion(id)),
              prefijos + "El estatus de la remisión, no es válido para anular la relación, no se puede continuar con el proceso.");
    test::sql().exec("update facturas_compras set estatus = 'VAL' where factura_id = 50");
    EXPECT_EQ(calls.error("TdmCompras.CancelarDocumentoTrasp", cancelacion(id)),
              prefijos + "El estatus de la factura relacionada al documento, no es válido para anular la relación, no se "
                         "puede continuar con el proceso.");
    EXPECT_EQ(cuentas(), antes);
}

TEST_F(RelacionTest, InvalidatingOneOfTwoInvoicesOfOneReferenceCancelsItsOwnCharge) {
    relaciona(50, 60);
    // The second invoice has the reference R50 as well. A search by reference would find two
    // charges, so the charge must be found through the invoice's id.
    par(51, 61, "R50");
    relaciona(51, 61);
    int primero = cargo(50), segundo = cargo(51);
    auto invalida = [&](int f, int r) {
        // The order is invoice, note, company and user, then the status seen and the new one for
        // each document, then the working date.
        return Json::array({f, r, 1, 9, "REL", "VAL", "REL", "CAP", kTrabajo});
    };
    calls.result("TdmCompras.InvalidarFacturaRemision", invalida(51, 61));
    EXPECT_EQ(q("select string_agg(documento_cxp_id || estatus, ',' order by documento_cxp_id) from emb_documentos"),
              std::to_string(primero) + "CAP," + std::to_string(segundo) + "CAN");
    EXPECT_EQ(estados(51, 61), "VAL/CAP/CA");
    EXPECT_EQ(estados(50, 60), "REL/REL/AC");

    const std::string antes = cuentas();
    // The invoice is back to VAL, so the same request no longer matches what is stored.
    EXPECT_EQ(calls.error("TdmCompras.InvalidarFacturaRemision", invalida(51, 61)),
              "TdmCompras.InvalidarFacturaRemision La factura ha cambiado de estatus. (Volver a ejecutar la consulta para "
              "ver los registros actualizados)");
    test::sql().exec("update remisiones_compras set estatus = 'CAP' where remision_id = 60");
    EXPECT_EQ(calls.error("TdmCompras.InvalidarFacturaRemision", invalida(50, 60)),
              "TdmCompras.InvalidarFacturaRemision La remisión ha cambiado de estatus. (Volver a ejecutar la consulta para "
              "ver los registros actualizados)");
    EXPECT_EQ(cuentas(), antes);
    test::sql().exec("update remisiones_compras set estatus = 'REL' where remision_id = 60");
    // Both statuses are right again but the relation has no live charge. The method refuses, and
    // the invoice, the note and the relation stay as they were.
    test::sql().exec("update emb_documentos set estatus = 'CAN' where documento_cxp_id = $1", primero);
    const std::string sinCargo = cuentas();
    EXPECT_EQ(calls.error("TdmCompras.InvalidarFacturaRemision", invalida(50, 60)),
              "TdmCompras.InvalidarFacturaRemision No se ha encontrado el documento de embarque a cancelar");
    EXPECT_EQ(cuentas(), sinCargo);
    EXPECT_EQ(estados(50, 60), "REL/REL/AC");
}

TEST_F(RelacionTest, ObtenerFacturasRemisionesValidadasListsTheRelationsInForce) {
    relaciona(50, 60);
    par(51, 61, "R51", "RP", 11);
    relaciona(51, 61, "FALTAN 10 LITROS");
    par(52, 62, "R52");
    relaciona(52, 62);
    calls.result("TdmCompras.InvalidarFacturaRemision", {52, 62, 1, 9, "REL", "VAL", "REL", "CAP", kTrabajo});
    auto lista = [&](int sucursal, const char* desde = "2021-03-01T00:00:00") {
        return calls.result("TdmCompras.obtenerFacturasRemisionesValidadas", {1, sucursal, desde, "2021-03-31T00:00:00"})[0];
    };
    Json todas = lista(0);
    auto t = test::table(todas);
    ASSERT_EQ(t->rowCount(), 2u);
    // The order of the rows is not assumed; the position of invoice 50 is looked up first.
    size_t a = t->cell(0, "factura_id").asInt() == 50 ? 0 : 1, b = 1 - a;
    // A relation without observations is marked S and one with them P, here the missing litres of
    // pair 51.
    EXPECT_EQ(t->cell(a, "relacionado").asString(), "S");
    EXPECT_EQ(t->cell(b, "relacionado").asString(), "P");
    EXPECT_EQ(t->cell(b, "observaciones").asString(), "FALTAN 10 LITROS");
    EXPECT_EQ(t->cell(a, "remision_id").asInt(), 60);
    EXPECT_EQ(t->cell(a, "m3_fac").asString(), "20.000000");
    EXPECT_EQ(t->cell(a, "producto_fac").asString(), "MAGNA PREMIUM");
    EXPECT_EQ(t->cell(a, "producto_rem").asString(), "MAGNA") << "the line of concept 1";
    EXPECT_EQ(t->cell(a, "estatus_documento").asString(), "CAP");
    EXPECT_EQ(t->cell(a, "estatus_factura").asString(), "REL");
    EXPECT_EQ(t->cell(a, "importe_rem").asString(), "1160.0000");
    EXPECT_EQ(test::column(lista(11), "factura_id"), "51");
    // The invoices are dated 10 March, the notes 9 March and the relations 15 March. Starting on
    // the 11th gives nothing, so the period does not go by the date of the relation.
    EXPECT_EQ(test::column(lista(0, "2021-03-11T00:00:00"), "factura_id"), "");
}

// Company 2's fuels Magna (21), PREMIUM (22) and diesel (23), and an additive (24) outside the grid.
class AjustesCedulaTest : public ComprasTest {
protected:
    void SetUp() override {
        ComprasTest::SetUp();
        // Upper and lower case are mixed on purpose: the three fuels must be recognised whatever
        // the case. The additive has no columns in the grid.
        test::sql().exec(R"(insert into productos (producto_id, empresa_id, descripcion) values
            (21, 2, 'Magna'), (22, 2, 'PREMIUM'), (23, 2, 'diesel'), (24, 2, 'ADITIVO'))");
    }
    Json grid(int sucursal = 20, int periodo = 2026) {
        return calls.result("TdmCompras.obtenerAjustesCedula", {2, sucursal, periodo})[0];
    }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    // A grid as the client sends it back.
    static Json comoCliente(const TablePtr& t) {
        // Writes the table as the server would send it and parses that text, so a saved grid
        // passes through the same JSON form as a real one. The caller's table is not changed.
        JsonWriter w;
        writeDataset(w, *t);
        return Json::parse(w.take());
    }
};

TEST_F(AjustesCedulaTest, AnEmptyYearGivesTwelveMonthsWithTheProductsAndZeros) {
    auto t = test::table(grid());
    ASSERT_EQ(t->rowCount(), 12u);
    EXPECT_EQ(test::columnNames(t),
              (std::vector<std::string>{"mes", "mes_descripcion", "producto_magna", "litros_magna", "importe_magna",
                                        "producto_premium", "litros_premium", "importe_premium", "producto_diesel",
                                        "litros_diesel", "importe_diesel", "empresa_id", "periodo", "sucursal_id",
                                        "litros_real_magna", "importe_real_magna", "litros_real_premium",
                                        "importe_real_premium", "litros_real_diesel", "importe_real_diesel"}));
    EXPECT_EQ(t->cell(8, "mes_descripcion").asString(), "SEPTIEMBRE");
    EXPECT_EQ(t->cell(11, "mes").asInt(), 12);
    for (size_t i = 0; i < 12; ++i) {
        // One number covers the three products of a row: 21 * 10000 + 22 * 100 + 23 = 212223.
        EXPECT_EQ(t->cell(i, "producto_magna").asInt() * 10000 + t->cell(i, "producto_premium").asInt() * 100 +
                      t->cell(i, "producto_diesel").asInt(), 212223);
        EXPECT_EQ(t->cell(i, "litros_diesel").asDouble() + t->cell(i, "importe_real_magna").asDouble(), 0.0);
        EXPECT_EQ(t->cell(i, "periodo").asInt() + t->cell(i, "sucursal_id").asInt(), 2046);
    }
    // Month numbers outside 1 to 12 give an empty name and not an error.
    for (int m : {0, 13}) EXPECT_EQ(purchases::obtenerMesNombre(m), "");
}

TEST_F(AjustesCedulaTest, SavingAGridReplacesTheWholeYear) {
    // The first row is of the year being saved, with a month the grid does not have, and must go.
    // The other two belong to another year and another branch, and must survive.
    test::sql().exec(R"(insert into ajustes_cedula (empresa_id, sucursal_id, periodo, mes, producto_id, litros, importe)
                        values (2, 20, 2026, 13, 21, 1, 1), (2, 20, 2025, 1, 21, 7, 7), (2, 21, 2026, 1, 21, 8, 8))");
    auto t = test::table(grid());
    // Row 2 is March, because rows count from 0. The changes touch different months, products and
    // figures, so a mixed-up column would show on reading back.
    t->set(2, "litros_premium", 150.5);
    t->set(2, "importe_premium", 3000.25);
    t->set(2, "litros_real_premium", 149.0);
    t->set(0, "importe_real_diesel", -12.0);
    calls.result("TdmCompras.GuardaAjustes", {comoCliente(t)});
    // Twelve months of three products are written, zeros included, which makes 36 rows whichever
    // cells were changed.
    EXPECT_EQ(test::count("select count(*) from ajustes_cedula where empresa_id = 2 and sucursal_id = 20 and periodo = 2026"), 36);
    EXPECT_EQ(test::count("select count(*) from ajustes_cedula where mes = 13"), 0) << "a month the grid no longer holds";
    EXPECT_EQ(test::count("select count(*) from ajustes_cedula"), 38) << "other years and branches stay";
    EXPECT_EQ(q("select litros || ' ' || importe || ' ' || litros_real from ajustes_cedula where periodo = 2026 and mes = 3 and producto_id = 22"),
              "150.5000 3000.2500 149.0000");

    auto leido = test::table(grid());
    EXPECT_EQ(leido->cell(2, "litros_premium").asDouble(), 150.5);
    EXPECT_EQ(leido->cell(2, "importe_premium").asDouble(), 3000.25);
    EXPECT_EQ(leido->cell(0, "importe_real_diesel").asDouble(), -12.0);
    EXPECT_EQ(leido->cell(2, "litros_magna").asDouble(), 0.0);

    Json doble = comoCliente(leido);
    auto dos = test::table(doble);
    // Repeats January, so the same month and product come twice. The save replaces the year, and
    // the 36 rows must still be there after the refusal, even if the old ones had been deleted
    // first.
    dos->appendRow([&] { std::vector<Value> v; for (size_t c = 0; c < dos->columnCount(); ++c) v.push_back(dos->cell(0, c)); return v; }());
    EXPECT_EQ(calls.error("TdmCompras.GuardaAjustes", {comoCliente(dos)}).rfind("Error en TdmCompras.GuardaAjustes. ", 0), 0u);
    EXPECT_EQ(test::count("select count(*) from ajustes_cedula where periodo = 2026 and sucursal_id = 20"), 36)
        << "a refused save leaves the year as it was";
}

TEST_F(ComprasTest, AttachmentsKeepTheNamesTheServerBuilds) {
    // The file comes as a path on the user's machine, and the server derives its own name and
    // folder from it. The last two values are the user and the moment of upload as text.
    auto ins = [&](const std::string& serie, const std::string& folio, const std::string& archivo) {
        return Json::array({1, 3, serie, folio, archivo, 7, "26/12/2026 10:00:00"});
    };
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoSEL", {1, 3, "A", "15"})[0], "");
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoINS", ins("A", "15", "C:\\docs\\factura.pdf"))[0], true);
    auto r = test::sql().one("select * from facturas_compras_adjuntos");
    EXPECT_EQ(r.get<int>(0, "renglon"), 1);
    // The folder is made of the two leading numbers of the call, and the stored name puts series
    // and folio before the file's name, so equal file names of different invoices do not collide.
    EXPECT_EQ(r.get<std::string>(0, "servrutaarchivo"), "\\1\\3\\");
    EXPECT_EQ(r.get<std::string>(0, "servnombarchivo"), "(A-15)factura.pdf");
    EXPECT_EQ(r.get<std::string>(0, "usernombarchivo"), "factura.pdf");
    EXPECT_EQ(r.get<int>(0, "cargausuario"), 7);
    // The answer is a count followed by a name and a folder for each file, all ended by bars.
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoSEL", {1, 3, "A", "15"})[0], "1|factura.pdf|\\1\\3\\|");
    // A drive letter without a backslash is cut off too, which leaves xml.xml.
    calls.result("TdmCompras.archAdjuntoINS", ins("A", "15", "D:xml.xml"));
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoSEL", {1, 3, "A", "15"})[0], "2|factura.pdf|\\1\\3\\|xml.xml|\\1\\3\\|");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(renglon::text, ',' order by renglon) from facturas_compras_adjuntos"), "1,2");

    // Series and folio go into the stored name, so separators, colons and control characters are
    // refused there. A path that ends without a name, or in dots, is refused, and so is a name
    // that still has a slash or a tab after the cut.
    for (const auto& [serie, folio, archivo] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"..\\x", "15", "a.pdf"}, {"A/B", "15", "a.pdf"}, {"A", "1:5", "a.pdf"}, {"A", std::string("1\n5"), "a.pdf"},
             {"A", "15", "C:\\docs\\"}, {"A", "15", "C:\\docs\\.."}, {"A", "15", "..\\."}, {"A", "15", "x/../y.pdf"},
             {"A", "15", std::string("a\tb.pdf")}}) {
        std::string e = calls.error("TdmCompras.archAdjuntoINS", ins(serie, folio, archivo));
        EXPECT_EQ(e.rfind("TdmCompras.archAdjuntoINS ", 0), 0u) << e;
    }
    EXPECT_EQ(test::count("select count(*) from facturas_compras_adjuntos"), 2);

    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoGET", {1, 3, "A", "15", "xml.xml"})[0], "(A-15)xml.xml");
    // An unknown file gives an empty text for reading and for deleting; a known one gives the name
    // the server built.
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoGET", {1, 3, "A", "16", "xml.xml"})[0], "");
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoDEL", {1, 3, "A", "15", "otro.pdf"})[0], "");
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoDEL", {1, 3, "A", "15", "factura.pdf"})[0], "(A-15)factura.pdf");
    EXPECT_EQ(calls.result("TdmCompras.archAdjuntoSEL", {1, 3, "A", "15"})[0], "1|xml.xml|\\1\\3\\|");
}

TEST_F(EmbarquesTest, TheShipmentListGroupsTheLinesOfTheVisibleBranches) {
    factura(41, 10, "A", "41", "VAL", "2021-03-10");
    linea(41, 1, "P", "10", "900", 7);
    linea(41, 2, "P", "10", "900", 7);
    linea(41, 3, "F", "10", "100", 8);
    factura(42, 11, "A", "42", "VAL", "2021-03-11");
    linea(42, 1, "S", "0", "500", 7);
    factura(43, 10, "A", "43", "CAN", "2021-03-10");
    linea(43, 1, "P", "10", "900", 7);
    // The line helper leaves branch and IEPS empty, and this list needs both: the branch to limit
    // what a user sees and the IEPS to be taken off the amount.
    test::sql().exec("update facturas_compras_det set sucursal_id = f.sucursal_id, ieps = 10 from facturas_compras f where f.factura_id = facturas_compras_det.factura_id");
    test::sql().exec("update facturas_compras_det set precio_unitario = 90 where tipo_concepto = 'F'");
    auto lista = [&](int sucursal, int usuario) {
        return calls.result("TdmCompras.obtenerListadoEmbarques", {1, sucursal, 0, usuario, "2021-03-01T00:00:00", "2021-03-31T00:00:00"})[0];
    };
    auto t = test::table(lista(0, 1));
    // Invoice 43 is cancelled and invoice 40 of the setup is dated 2026, so two rows remain.
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "numero_factura").asString(), "N41");
    EXPECT_EQ(t->cell(0, "litros").asString(), "20000.0000");
    // The two product lines form one group: 2 * 900 - 2 * 10 = 1780, and 1780 / 20000 litres =
    // 0.089. The freight keeps its full 100, without taking off its IEPS.
    EXPECT_EQ(t->cell(0, "importe").asString(), "1780.0000") << "the group's amount less its IEPS";
    EXPECT_EQ(t->cell(0, "costo").asDouble(), 0.089);
    EXPECT_EQ(t->cell(0, "flete").asString(), "100.0000");
    EXPECT_EQ(t->cell(0, "cuota_flete").asDouble(), 90.0);
    EXPECT_EQ(t->cell(0, "Ant").asString(), "1004.0000");
    EXPECT_EQ(t->cell(0, "estatus_descripcion").asString(), "VALIDADA");
    EXPECT_EQ(t->cell(1, "numero_factura").asString(), "N42");
    // The service line has no litres: 500 - 10 = 490 is divided by 1 instead of 0. The unit price
    // of 1004 comes out the same way.
    EXPECT_EQ(t->cell(1, "costo").asDouble(), 490.0) << "no litres: divided by 1";
    EXPECT_EQ(t->cell(1, "Unitario").asDouble(), 1004.0);
    calls.loginAsStored(2);
    test::linkCompanies(2, {1});
    // ANA is linked to branch 10 alone, so the invoice of branch 11 drops out of the same request.
    EXPECT_EQ(test::column(lista(0, 2), "numero_factura"), "N41");
    EXPECT_EQ(calls.error("TdmCompras.obtenerListadoEmbarques", {1, 0, 0, 1, "2021-03-01T00:00:00", "2021-03-31T00:00:00"}),
              "Error en TdmCompras.obtenerListadoEmbarques El usuario indicado no es el usuario de la sesión.");
}

TEST_F(EmbarquesTest, ThePaidAndPendingReportReadsTheChargesBalance) {
    test::sql().exec("update facturas_compras set estatus = 'APL', fecha_factura = '2021-03-10' where factura_id = 40");
    linea(40, 1, "P", "20", "900", 7);
    documento(100, "C", "1160", "0", "160", "10", "TRASP", Value(40), "R40", "APL");
    documento(200, "A", "1160", "0", "0", "0", "CAPMA", Value(), "DEP1", "APL");
    test::sql().exec("update emb_documentos set descripcion = 'DEPOSITO BANCO' where documento_cxp_id = 200");
    // The application is written directly, with its own date of 12 March. That differs from the
    // credit's 1 March and the invoice's 10 March, so each date column and filter shows which date
    // it uses.
    test::sql().exec(R"(insert into emb_aplicaciones (aplicacion_id, empresa_id, sucursal_id, proveedor_id, fecha_aplicacion, estatus)
                        values (1, 1, 10, 5, '2021-03-12 10:00', 'AC'))");
    test::sql().exec(R"(insert into emb_aplicaciones_doctos (aplicacion_id, documento_cxp_id, naturaleza, importe, tipo_aplicacion)
                        values (1, 100, 'C', 1160, 'A'), (1, 200, 'A', 1160, 'A'))");
    factura(41, 10, "A", "41", "PAR", "2021-03-10");
    test::sql().exec("update facturas_compras set referencia = 'R41' where factura_id = 41");
    documento(101, "C", "1160", "160", "160", "10", "TRASP", Value(41), "R41", "PAR");
    // This invoice has no charge at all and a total of 0, which tests both the missing balance and
    // the share of IVA, where the total is the divisor.
    factura(42, 11, "A", "42", "VAL", "2021-03-10");
    test::sql().exec("update facturas_compras set total = 0 where factura_id = 42");
    auto reporte = [&](int tipoFecha, const char* estado) {
        return calls.result("TdmCompras.obtenerRepFacturasPagadasPendientes",
                            {1, 0, 0, 0, tipoFecha, "2021-03-01T00:00:00", "2021-03-31T00:00:00", estado})[0];
    };
    // Date type 4 finds nothing although three invoices fall in the period; types 1 and 3 below do
    // find rows.
    EXPECT_EQ(test::column(reporte(4, ""), "numero_factura"), "");
    auto t = test::table(reporte(1, ""));
    ASSERT_EQ(t->rowCount(), 3u);
    EXPECT_EQ(t->cell(0, "numero_factura").asString() + t->cell(0, "estatus").asString(), "N40PAGADA");
    EXPECT_EQ(t->cell(0, "saldo").asDouble(), 0.0);
    EXPECT_EQ(t->cell(0, "pago_aplicado").asDouble(), 1160.0);
    EXPECT_EQ(t->cell(0, "iva_pagado").asDouble(), 160.0);
    EXPECT_EQ(t->cell(0, "aplicacion_id").asInt(), 1);
    // Description and payment date come from the credit that paid, hence 1 March and not the
    // application's 12 March.
    EXPECT_EQ(t->cell(0, "descripcion").asString(), "DEPOSITO BANCO");
    EXPECT_EQ(t->cell(0, "fecha_abono").asString(), "2021-03-01");
    EXPECT_EQ(t->cell(0, "litros").asString(), "20000.0000");
    EXPECT_EQ(t->cell(1, "numero_factura").asString() + t->cell(1, "estatus").asString(), "N41PENDIENTE");
    // The IVA still due is in proportion to the balance: 160 * 160 / 1160, about 22.07.
    EXPECT_NEAR(t->cell(1, "iva_x_pagar").asDouble(), 160.0 * 160 / 1160, 1e-6);
    EXPECT_TRUE(t->cell(1, "fecha_abono").isNull());
    EXPECT_EQ(t->cell(2, "numero_factura").asString() + t->cell(2, "estatus").asString(), "N42PENDIENTE");
    EXPECT_EQ(t->cell(2, "iva_pagado").asDouble() + t->cell(2, "iva_x_pagar").asDouble(), 0.0) << "total 0";
    // An invoice without a charge counts as pending, and so does a partly paid one.
    EXPECT_EQ(test::column(reporte(1, "PEN"), "numero_factura"), "N41,N42");
    EXPECT_EQ(test::column(reporte(1, "APL"), "numero_factura"), "N40");
    EXPECT_EQ(test::column(reporte(3, ""), "numero_factura"), "N40") << "by the latest application's date";
    EXPECT_EQ(test::column(calls.result("TdmCompras.obtenerRepFacturasPagadasPendientes",
                                        {1, 11, 0, 0, 1, "2021-03-01T00:00:00", "2021-03-31T00:00:00", ""})[0], "numero_factura"),
              "N42");
}

// March 2026 at branch 10: MAGNA (7) sold 12,345.9 net litres (jarreo left out), a related product note,
// readings on both month ends and a validity covering the month; adjustments of March.
class CedulaTest : public ComprasTest {
protected:
    void SetUp() override {
        ComprasTest::SetUp();
        test::sql().exec("insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, fecha, estatus) values (1, 1, 10, '2026-03-05', 'APL')");
        // 10000.5 + 2445.4 = 12445.9 litres count. The cancelled sale and the one of 1 April carry
        // 999 litres each, so including either would show at once.
        venta(1, "2026-03-05", "10000.5", "232000", "32000");
        venta(2, "2026-03-20", "2445.4", "58000", "8000");
        venta(3, "2026-03-21", "999", "20000", "2000", "CAN");
        venta(4, "2026-04-01", "999", "20000", "2000");
        // Only the JARR line is taken off the sales; the CRED line has the same figures and must
        // not be, or the total would lose another 100 litres.
        test::sql().exec(R"(insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id, fecha,
                                                             estatus, condicion_pago, litros, importe, fac_iva)
                            values (1, 1, 1, 10, 7, '2026-03-06', 'APL', 'JARR', 100, 2320, 320),
                                   (1, 2, 1, 10, 7, '2026-03-06', 'APL', 'CRED', 100, 2320, 320))");
        // The product amount already contains its IEPS: 400000 less 100000 leaves 300000. The
        // February note gives the opening price, (190000 + 3000) / 10000 = 19.3. The third note is
        // not related yet and must not count.
        remision(1, "2026-03-10", "RP", "REL", 7, {{"P", "20000", "400000", "100000"}, {"F", "20000", "6000", "0"}});
        remision(2, "2026-02-10", "RP", "REL", 7, {{"P", "10000", "190000", "50000"}, {"F", "10000", "3000", "0"}});
        remision(3, "2026-03-11", "RP", "CAP", 7, {{"P", "5000", "1", "0"}});
        // The reading of the last day of February is March's opening stock, and that of 31 March
        // the closing stock.
        lectura("2026-02-28", "5000", "40000");
        lectura("2026-03-31", "12000.7", "40000");
        // The cost is per cubic metre: 20000 / 1000 = 20 a litre, 5 of it IEPS. The validity
        // starts in February so that it also prices the opening stock.
        test::sql().exec(R"(insert into emb_vigencias (empresa_id, sucursal_id, producto_id, proveedor_id, fecha_inicial,
                                                       fecha_final, costo_siva, ieps, flete, estatus)
                            values (1, 10, 7, 5, '2026-02-01', '2026-03-31', 20000, 5, 0, 'AC'))");
        // The April adjustment checks that the month is respected; adding it would change the
        // litres by 7.
        test::sql().exec(R"(insert into ajustes_cedula (empresa_id, sucursal_id, periodo, mes, producto_id, litros, importe)
                            values (1, 10, 2026, 3, 7, 100, 2000), (1, 10, 2026, 4, 7, 7, 7))");
        test::sql().exec("insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ('VTA', 1, 10, '2026-04-02')");
    }
    static void venta(int renglon, const char* fecha, const char* litros, const char* importe, const char* iva,
                      const char* estatus = "APL") {
        test::sql().exec(R"(insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, producto_id,
                                                                fecha, estatus, litros_despachados, importe, iva)
                            values (1, $1, 1, 10, 7, $2::date, $3, $4::numeric, $5::numeric, $6::numeric))",
                         renglon, fecha, estatus, litros, importe, iva);
    }
    struct Linea { const char* tipo; const char* litros; const char* importe; const char* ieps; };
    static void remision(int id, const char* fecha, const char* tipo, const char* estatus, int producto,
                         const std::vector<Linea>& lineas) {
        test::sql().exec(R"(insert into remisiones_compras (remision_id, empresa_id, sucursal_id, tipo, fecha_entrega, producto_id, estatus)
                            values ($1, 1, 10, $2, $3::date, $4, $5))", id, tipo, fecha, producto, estatus);
        int n = 0;
        for (const Linea& l : lineas)
            test::sql().exec(R"(insert into remisiones_compras_det (remision_id, renglon, empresa_id, sucursal_id, tipo_concepto,
                                                                    producto_id, litros, importe, ieps)
                                values ($1, $2, 1, 10, $3, 7, $4::numeric, $5::numeric, $6::numeric))",
                             id, ++n, l.tipo, l.litros, l.importe, l.ieps);
    }
    static void lectura(const char* fecha, const char* cantidad, const char* capacidad, int producto = 7) {
        test::sql().exec(R"(insert into inventarios (empresa_id, sucursal_id, producto_id, fecha, cantidad, capacidad, estatus)
                            values (1, 10, $3, $1::date, $2::numeric, $4::numeric, 'AC'))", fecha, cantidad, producto, capacidad);
    }
    Json cedula(int sucursal, bool unico, bool detalleProductos = false, bool detalleCompras = false) {
        return calls.result("TdmCompras.obtenerCedulaCosto", {1, sucursal, "7", "10", "2026-03-01T00:00:00", "2026-03-31T00:00:00",
                                                              unico, detalleProductos, detalleCompras, 16.0, false, 0.0})[0];
    }
    std::string valida(const char* productos = "7", const char* sucursales = "10") {
        return calls.result("TdmCompras.validaCedulaCosto", {1, productos, sucursales, "2026-03-01T00:00:00", "2026-03-31T00:00:00"})[0];
    }
    // Indexes the sheet by caption, each with litres, amount and price as text. Captions that
    // repeat overwrite one another, so it suits rows whose caption is unique.
    static std::map<std::string, std::vector<std::string>> filas(const Json& ds) {
        auto t = test::table(ds);
        std::map<std::string, std::vector<std::string>> m;
        for (size_t i = 0; i < t->rowCount(); ++i)
            m[t->cell(i, "concepto").asString()] = {t->cell(i, "litros").asString(), t->cell(i, "importe").asString(),
                                                    t->cell(i, "precio").asString()};
        return m;
    }
};

TEST_F(CedulaTest, TheOneProductSheetOfAFixtureMonth) {
    Json ds = cedula(10, true);
    auto t = test::table(ds);
    EXPECT_EQ(test::column(ds, "concepto"),
              "Total Ventas,Reserva de Inventario,Litros por Costear,Inventario Inicial,Compras,Compras MAGNA PREMIUM,IEPS,"
              "Flete,Total Compras,Inventario Final (Físico),Costo de Venta,Capacidad Utilizada,Capacidad Total (Lts)");
    auto f = filas(ds);
    // 12,445.9 dispatched less 100 jarreo litres: 12,345.9, counted as 12,345, plus the March adjustment.
    EXPECT_EQ(f["Total Ventas"][0], "12445.00");
    EXPECT_EQ(f["Total Ventas"][1], "250000.00") << "(290000 - 2320) - (40000 - 320) + 2000";
    EXPECT_EQ(f["Compras"][0] + " " + f["Compras"][1] + " " + f["Compras"][2], "20000.00 300000.00 15.0000000");
    EXPECT_EQ(f["IEPS"][1], "100000.00");
    EXPECT_EQ(f["Flete"][1], "6000.00");
    // 300000 + 100000 + 6000 = 406000, and over 20000 litres that is 20.3.
    EXPECT_EQ(f["Total Compras"][0] + " " + f["Total Compras"][1] + " " + f["Total Compras"][2], "20000.00 406000.00 20.3000000");
    EXPECT_EQ(f["Inventario Inicial"][0] + " " + f["Inventario Inicial"][2], "5000.00 19.3000000");
    EXPECT_EQ(f["Inventario Final (Físico)"][0], "12000.00");
    auto num = [&](const char* c, int k) { return std::stod(f[c][static_cast<size_t>(k)]); };
    // The three amounts were each rounded to cents before being sent, so their sum may differ by
    // about a cent.
    EXPECT_NEAR(num("Costo de Venta", 1), num("Inventario Inicial", 1) + num("Total Compras", 1) - num("Inventario Final (Físico)", 1), 0.011);
    EXPECT_EQ(f["Capacidad Utilizada"][0], "30.00");
    // 40000 litres at the validity's price of 20.
    EXPECT_EQ(f["Capacidad Total (Lts)"][0] + " " + f["Capacidad Total (Lts)"][1], "40000.00 800000.00");
    EXPECT_EQ(t->cell(0, "dibujar_marco").asBool(), true);
    EXPECT_EQ(t->cell(6, "ver_litros").asBool(), false) << "IEPS";
    EXPECT_EQ(t->cell(11, "formato_porcentaje").asBool(), true);

    // The other layouts, with one or several branches and with or without detail, must reach the
    // same total of litres from the same data.
    for (auto [sucursal, unico, detalle] : std::vector<std::tuple<int, bool, bool>>{{10, false, false}, {0, true, false},
                                                                                     {0, false, false}, {0, false, true}})
        EXPECT_EQ(filas(cedula(sucursal, unico, detalle))["Total Ventas"][0], "12445.00") << sucursal << unico << detalle;
}

TEST_F(CedulaTest, WithoutRelatedPurchasesOrSales) {
    // Taking the March note out of REL removes the month's purchases but keeps February's, so the
    // opening price of 19.3 still exists.
    test::sql().exec("update remisiones_compras set estatus = 'CAP' where remision_id = 1");
    auto f = filas(cedula(10, true));
    EXPECT_EQ(f["Total Compras"][0], "0.00");
    EXPECT_EQ(f["Total Compras"][2], "20.0000000") << "the previous month's stock price: 5000 x 20000 / 1000 / 5000";
    EXPECT_EQ(f["Inventario Final (Físico)"][2], "19.3000000") << "valued at the opening price";
    // The JARR line remains in the other table, but on its own it does not bring the sales total
    // back.
    test::sql().exec("delete from liquidaciones_productos");
    EXPECT_EQ(filas(cedula(10, true)).count("Total Ventas"), 0u);
}

TEST_F(CedulaTest, ABranchUnderOneLitreGetsAnEmptyPrice) {
    // The adjustment's 100 litres and the jarreo's 100 would each hide the case, so both go. What
    // is left is 2 * 0.25 = 0.5 litres, under one.
    test::sql().exec("delete from ajustes_cedula");
    test::sql().exec("update liquidaciones_productos set litros_despachados = 0.25 where renglon in (1, 2)");
    test::sql().exec("delete from liquidaciones_ventas");
    auto t = test::table(cedula(0, true));
    EXPECT_EQ(t->cell(0, "concepto").asString(), "SUCURSAL 10");
    EXPECT_TRUE(t->cell(0, "precio").isNull());
    EXPECT_EQ(t->cell(1, "concepto").asString() + t->cell(1, "precio").asString(), "Total Ventas0.0000000");
}

TEST_F(CedulaTest, ValidaCedulaCostoNamesWhatIsMissingInOrder) {
    EXPECT_EQ(valida(), "");
    test::sql().exec("delete from cierres");
    // A reading of 0 counts as not captured, just like a missing one.
    test::sql().exec("update inventarios set cantidad = 0 where fecha = '2026-03-31'");
    test::sql().exec("update emb_vigencias set estatus = 'BA'");
    EXPECT_EQ(valida(), "Faltan cierres en las siguientes sucursales:\r\nSUCURSAL 10\r\n\r\n"
                        "Faltan inventarios por capturar:\r\nSUCURSAL 10-MAGNA PREMIUM\r\n\r\n"
                        "No hay vigencias capturadas en el periodo");
    // Product 8 has no reading at all, so its line has no branch name before the dash.
    EXPECT_EQ(valida("7,8"), "Faltan cierres en las siguientes sucursales:\r\nSUCURSAL 10\r\n\r\n"
                             "Faltan inventarios por capturar:\r\nSUCURSAL 10-MAGNA PREMIUM\r\n-FLETE\r\n\r\n"
                             "No hay vigencias capturadas en el periodo");
    // An active validity with a cost of 0 moves the complaint from missing validities to missing
    // costs. Only the last paragraph is compared; the 4 skips the blank line that separates the
    // paragraphs.
    test::sql().exec("update emb_vigencias set estatus = 'AC', costo_siva = 0");
    EXPECT_EQ(valida().substr(valida().rfind("\r\n\r\n") + 4), "Faltan costos por capturar (vigencias):\r\nSUCURSAL 10-MAGNA PREMIUM");
    EXPECT_NE(calls.error("TdmCompras.validaCedulaCosto", {1, "7,x", "10", "2026-03-01T00:00:00", "2026-03-31T00:00:00"}), "");
}

TEST_F(CedulaTest, BasePricesAndTheSystemsSalesOfAMonth) {
    auto t = test::table(calls.result("TdmCompras.obtenerPreciosBase", {1, "7", "10", "2026-03-01T00:00:00", "2026-03-31T00:00:00"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "sucursal").asString() + "|" + t->cell(0, "producto").asString(), "SUCURSAL 10|MAGNA PREMIUM");
    // 20000 / 1000 less the IEPS of 5 is 15 a litre, and with the IEPS back it is 20.
    EXPECT_EQ(t->cell(0, "preciolitro").asDouble(), 15.0);
    EXPECT_EQ(t->cell(0, "total").asDouble(), 20.0);
    Json outs = Json::array({1, 10, 2026, 3, 7, nullptr, nullptr});
    Json r = calls.result("TdmCompras.CalculaVentaSistema", outs);
    // The 12345.9 litres are cut, and the amount is (290000 - 40000) - (2320 - 320) = 248000. The
    // month's adjustment of 2000 is not in it, unlike Total Ventas on the sheet. A product without
    // sales gives two zeros.
    EXPECT_EQ(r.dump(), "[12345,248000]");
    Json ninguna = calls.result("TdmCompras.CalculaVentaSistema", {1, 10, 2026, 3, 8, nullptr, nullptr});
    EXPECT_EQ(ninguna.dump(), "[0,0]");
    EXPECT_EQ(calls.error("TdmCompras.obtenerCedulaCosto", {1, 10, "7,x", "10", "2026-03-01T00:00:00", "2026-03-31T00:00:00",
                                                            true, false, false, 16.0, false, 0.0}),
              "Error en TdmCompras.obtenerCedulaCosto. 'x' no es un valor entero válido");
}

}  // namespace
}  // namespace zf
