/*
 * Checks the receivables movement module from two sides: by its published name, with JSON
 * parameters in and a JSON array out, and through a direct `Movimientos` handle for what the tests
 * need inside a transaction or as a struct. Rows are arranged and read back with plain SQL on the
 * tests' own connection, which sees only what the module has committed. Tests on the shared
 * fixture start from its base data, a logged-in user and two linked companies; the closing-date
 * and CFDI tests use no fixture and prepare what they need themselves.
 */
#include "links.h"
#include "receivables/smovimientoscredito.h"

#include "db/connection.h"
#include "fixtures.h"

namespace zf {
namespace {

using test::Documento;
using test::Movimientos;
namespace cxc = test::cxc;

class SMovimientosCreditoTest : public ::testing::Test {
protected:
    // The base rows go in first, then user 1 logs in and is linked to both companies. The tests
    // also ask on behalf of company 2, to check that a document of company 1 does not show there.
    void SetUp() override {
        test::cxcBase();
        calls.loginAs(1);
        test::linkCompanies(1, {1, 2});
    }
    // Parameters are positional, in the order of the published method. The answer is an array: out
    // values come first and the function's own result after them, so a method without out values
    // answers in element 0.
    Json result(const std::string& method, Json params) {
        return calls.result("TdmSMovimientosCredito." + method, std::move(params));
    }
    test::Calls calls;
};

// Amounts and dates are kept as the database's text, so a comparison such as "60.00" also pins the
// scale. The application is optional because a null there is an expected value, not a missing one.
struct Movto {
    std::string cargos, abonos, tipo, saldo, fecha;
    std::optional<int32_t> aplicacion;
};
// Reads a document's history in key order, so index 0 is the movement of its capture and higher
// indexes are later changes. Only the application id is tested for null before it is read.
std::vector<Movto> movimientos(int documento) {
    db::Result r = test::sql().query(
        "select cargos::text, abonos::text, tipo_movto, saldo_documento::text, fecha::text, aplicacion_id "
        "from documentos_movtos where documento_cxc_id = $1 order by docto_movto_id", documento);
    std::vector<Movto> v;
    for (size_t i = 0; i < r.rowCount(); ++i)
        v.push_back({r.get<std::string>(i, 0), r.get<std::string>(i, 1), r.get<std::string>(i, 2),
                     r.get<std::string>(i, 3), r.get<std::string>(i, 4),
                     r.isNull(i, 5) ? std::nullopt : std::optional<int32_t>(r.get<int32_t>(i, 5))});
    return v;
}

// The history follows the signed open balance: an application, then a cancellation; a credit mirrors it.
TEST_F(SMovimientosCreditoTest, MovementsAddUpToTheSignedOpenBalance) {
    // The same steps run for a charge and for a credit; only the column that receives each amount
    // changes sides.
    for (std::string tipo : {"C", "A"}) {
        int id = test::documento({.tipo = tipo});
        // The balance goes from 100 to 40, so one movement of 60 is expected, carrying the date
        // and application id set in this same statement.
        test::sql().exec("update documentos_cxc set saldo = 40, estatus = 'PAR', tipo_movto = 'APLIC', "
                         "ult_aplicacion_id = 7, fecha_movto = '2021-03-05' where documento_cxc_id = $1", id);
        // An update that leaves the balance alone must add no movement; with one, the size check
        // below would find four rows instead of three.
        test::sql().exec("update documentos_cxc set descripcion = 'sin cambio de saldo' where documento_cxc_id = $1", id);
        // The statement does not assign `saldo`, which stays at 40. The cancelled status alone has
        // to take those 40 out of the history.
        test::sql().exec("update documentos_cxc set estatus = 'CAN', tipo_movto = 'DOCCA', fecha_movto = '2021-03-09' "
                         "where documento_cxc_id = $1", id);
        auto v = movimientos(id);
        ASSERT_EQ(v.size(), 3u) << tipo;
        bool cargo = tipo == "C";
        // Builds the (cargos, abonos) pair for an amount that opens the document: a charge of 100
        // gives ("100.00", "0.00"), a credit gives the reverse.
        auto sube = [&](const std::string& m) { return cargo ? std::pair{m, std::string("0.00")} : std::pair{std::string("0.00"), m}; };
        // The opposite pair, for an amount that reduces the document: 60 on a charge lands in
        // abonos, on a credit in cargos.
        auto baja = [&](const std::string& m) { return cargo ? std::pair{std::string("0.00"), m} : std::pair{m, std::string("0.00")}; };
        EXPECT_EQ(std::pair(v[0].cargos, v[0].abonos), sube("100.00")) << tipo;
        EXPECT_EQ(v[0].fecha, "2021-03-01");
        EXPECT_EQ(v[0].tipo, "DOCCP");
        EXPECT_EQ(v[0].aplicacion, std::nullopt);
        EXPECT_EQ(std::pair(v[1].cargos, v[1].abonos), baja("60.00")) << tipo;
        EXPECT_EQ(v[1].fecha, "2021-03-05");
        EXPECT_EQ(v[1].aplicacion, 7);
        EXPECT_EQ(v[1].saldo, "40.00");
        EXPECT_EQ(std::pair(v[2].cargos, v[2].abonos), baja("40.00")) << tipo;
        EXPECT_EQ(v[2].tipo, "DOCCA");
        // The document still has 7 as its last application, but a cancellation is not an
        // application, so the movement must not copy it.
        EXPECT_EQ(v[2].aplicacion, std::nullopt);
        // For the charge this is 100 - 60 - 40 = 0; for the credit, -100 + 60 + 40 = 0.
        EXPECT_EQ(test::sql().value<std::string>(
                      "select sum(cargos - abonos)::text from documentos_movtos where documento_cxc_id = $1", id),
                  "0.00");
    }
}

// Keys a caller leaves out come from the sequences; a replaced document leaves the history at zero.
TEST_F(SMovimientosCreditoTest, ReplacedDocumentsAndKeysFromTheSequence) {
    Movimientos m;
    // Takes one key by hand before the insert. The document below must then get a higher one,
    // which shows that both draw on the same sequence.
    int siguiente = m->nextIdDocumentosCxC();
    int id = test::documento({.importe = "250.50"});
    EXPECT_GT(id, siguiente);
    // No balance is assigned here. Leaving the current state ('N') is what must produce a second
    // movement for the whole 250.50.
    test::sql().exec("update documentos_cxc set docto_actual = 'N', estatus = 'FAC', tipo_movto = 'FACTU' "
                     "where documento_cxc_id = $1", id);
    auto v = movimientos(id);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].abonos, "250.50");
    EXPECT_EQ(v[1].tipo, "FACTU");
}

// The module's writes join a transaction its caller opened: the caller's rollback takes them all, and
// a failure after the start of a transaction leaves nothing either.
TEST_F(SMovimientosCreditoTest, WritesJoinTheCallersTransaction) {
    int id = test::documento({});
    // Counts on the tests' connection, not on the module's, so a row the module has written but
    // not committed is not counted.
    auto bitacora = [] { return test::count("select count(*) from bitacora where modulo_id = 'CXC'"); };
    {
        Movimientos m;
        // The first transaction on the connection is its owner. It is declared after `m`, so it is
        // destroyed first, while the connection it must roll back still exists; no commit is
        // called in this block.
        db::Transaction tx(m->db());
        ASSERT_TRUE(tx.owner());
        m->RegistraBitacora("CXC", 1, id, "IMP", "CAN", 1, "");
        m->actualizaxmldocto(id, Bytes{"<x/>"}, "3.3", "U-1", "PPD");
        // A second transaction on the same connection joins the open one. If its commit took
        // effect, the count that follows would be 1 and the outer rollback would come too late.
        db::Transaction interna(m->db());
        EXPECT_FALSE(interna.owner());
        interna.commit();  // not the owner: commits nothing
        EXPECT_EQ(bitacora(), 0);
    }
    EXPECT_EQ(bitacora(), 0);
    // The log and the XML are written by two different methods, so both are checked: the rollback
    // has to cover the two of them.
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where xml is not null"), 0);
    {
        Movimientos m;
        db::Transaction tx(m->db());
        m->RegistraBitacora("CXC", 1, id, "IMP", "CAN", 1, "");
        // The bytes ff and fe cannot occur in UTF-8 text, so storing them as XML fails. The log
        // row written just before belongs to the same transaction and must go with it.
        EXPECT_THROW(m->actualizaxmldocto(id, Bytes{"\xff\xfe"}, "3.3", "U-1", "PPD"), Error);
    }
    EXPECT_EQ(bitacora(), 0);
    {
        Movimientos m;
        // With no transaction opened by the caller, the write stands on its own. It is the only
        // row found below, which also confirms that the two blocks above left none.
        m->RegistraBitacora("CXC", 1, id, "", "", 1, "");
    }
    db::Result r = test::sql().query("select sucursal_id, estatus_anterior, observaciones from bitacora");
    ASSERT_EQ(r.rowCount(), 1u);
    // The branch is stored as null, while empty status and remarks texts read back as empty
    // strings.
    EXPECT_TRUE(r.isNull(0, 0));
    EXPECT_EQ(r.get<std::string>(0, 1), "");
    EXPECT_EQ(r.get<std::string>(0, 2), "");
}

// A row posted through the provider with nothing but its customer takes the new-row defaults.
TEST_F(SMovimientosCreditoTest, ProviderReadsAndWritesOneDocument) {
    test::LoggedServer srv;
    // A new document brings its date and amount, which it has no meaning without; the rest takes its defaults.
    Json delta = {{"rows",
                   {{{"op", "insert"},
                     {"new", {{"empresa_id", 1}, {"cliente_id", cxc::kCliente}, {"fecha", "2021-03-01"}, {"importe", 0}}}}}}};
    // The delta names its operation and only the new values. The first element of the answer is
    // compared with 0, and the whole answer is printed if it differs.
    Json r = srv.result("TdmSMovimientosCredito.AS_ApplyUpdates", {"dspMovimientosCredito", delta, 0});
    ASSERT_EQ(r[0], 0) << r.dump();
    // The delta carried no key, so the new row is found as the one with the highest id.
    int id = test::sql().value<int32_t>("select max(documento_cxc_id) from documentos_cxc");
    Json leido = srv.result("TdmSMovimientosCredito.AS_GetRecords",
                            {"dspMovimientosCredito", {{"documento_cxc_id", id}}})[0];
    auto t = test::table(leido);
    ASSERT_EQ(t->rowCount(), 1u);
    // None of the columns checked from here on was in the delta, so their values were filled in on
    // the way to the table.
    EXPECT_EQ(t->cell(0, "estatus").asString(), "IMP");
    EXPECT_EQ(t->cell(0, "estatus_origen").asString(), "IMP");
    EXPECT_EQ(t->cell(0, "tipo_movto").asString(), "DOCCP");
    EXPECT_EQ(t->cell(0, "estatus_cancelacion").asString(), "NO");
    EXPECT_EQ(t->cell(0, "cliente_sucursal_id").asString(), "1");
    EXPECT_EQ(t->cell(0, "saldo").asCurrency(), Currency::parse("0"));
    EXPECT_TRUE(t->cell(0, "aplicable").asBool());
    EXPECT_EQ(t->cell(0, "docto_actual").asString(), "S");
}

TEST_F(SMovimientosCreditoTest, MovementListingsByStatusAndType) {
    // The first four documents belong in the listing. Each of the five after them breaks one
    // condition: status CAR, status AJS, an internal document, a date outside March, or another
    // company.
    int cargo = test::documento({});
    int abono = test::documento({.tipo = "A", .importe = "30", .xml = "<cfdi/>"});
    int cancelado = test::documento({.estatus = "CAN", .cancelacion = "AC"});
    // Has the same cancellation mark as the document before it but is not cancelled. That
    // difference separates the two in the listing of cancellation requests.
    int solicitado = test::documento({.cancelacion = "AC"});
    test::documento({.estatus = "CAR"});
    test::documento({.estatus = "AJS"});
    test::documento({.interno = true});
    test::documento({.fecha = "2021-04-01"});
    test::documento({.empresa = cxc::kOtraEmpresa});
    const Json periodo = {"2021-03-01T00:00:00", "2021-03-31T00:00:00"};
    // Company 1 and the March period are fixed; type, status and customer vary. Customer 0 means
    // no filter by customer, as the calls that leave it out return rows.
    auto listar = [&](const char* metodo, const std::string& tipo, const std::string& estatus, int cliente = 0) {
        return result(metodo, {1, 0, cliente, 0, periodo[0], periodo[1], tipo, estatus})[0];
    };
    auto todos = listar("obtenerMovimientosCredito", "T", "TODOS");
    // The ids are joined in a fixed order, so the comparison also pins the order of the listing,
    // here the order of insertion.
    auto ids = [](int a, int b, int c, int d) {
        return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d);
    };
    EXPECT_EQ(test::column(todos, "documento_cxc_id"), ids(cargo, abono, cancelado, solicitado));
    // Each amount appears in one column only. The side that does not apply is a bare 0 without
    // decimals, while a real amount keeps eight.
    EXPECT_EQ(test::column(todos, "CARGO"), "100.00000000,0,100.00000000,100.00000000");
    EXPECT_EQ(test::column(todos, "ABONO"), "0,30.00000000,0,0");
    // The flag follows the stored XML: the credit is the only listed document created with one.
    EXPECT_EQ(test::column(todos, "tienecfdi"), "0,1,0,0");
    EXPECT_EQ(test::column(todos, "CPTO_CRED_DESC"), "NOTA DE VENTA,DEPOSITO,NOTA DE VENTA,NOTA DE VENTA");
    EXPECT_EQ(test::column(todos, "RAZON_SOCIAL"), "GASOLINERA  ,GASOLINERA  ,GASOLINERA  ,GASOLINERA  ");
    EXPECT_EQ(test::column(todos, "sucursal_de_cliente"), "MATRIZ,MATRIZ,MATRIZ,MATRIZ");
    EXPECT_EQ(test::column(listar("obtenerMovimientosCredito", "A", "TODOS"), "documento_cxc_id"),
              std::to_string(abono));
    EXPECT_EQ(test::column(listar("obtenerMovimientosCredito", "T", "CAN"), "documento_cxc_id"),
              std::to_string(cancelado));
    // A customer without documents gives an empty listing, not an error.
    EXPECT_EQ(test::column(listar("obtenerMovimientosCredito", "T", "TODOS", 99), "documento_cxc_id"), "");
    for (const char* estatus : {"TODOS", "CAN", "IMP"})
        EXPECT_EQ(test::column(listar("obtenerMovimientosCreditoSolCan", "T", estatus), "documento_cxc_id"),
                  std::string(estatus) == "CAN" ? "" : std::to_string(solicitado))
            << estatus;
    auto t = test::table(listar("obtenerMovimientosCreditoSolCan", "T", "TODOS"));
    // This listing does not bring the CFDI flag, and reading a column that is not there throws
    // instead of giving a blank.
    EXPECT_THROW(t->cell(0, "tienecfdi"), std::exception);
}

TEST_F(SMovimientosCreditoTest, TotalsListTransferredChargesTwice) {
    int normal = test::documento({});
    // The two documents created here and on the next line are the ones expected twice, once with a
    // blank type and once as "TRASPASO". One is still current and the other is not, so being
    // current does not decide it.
    int traspasada = test::documento({.estatus = "TRA", .origen = "CAJA"});
    int facturada = test::documento({.estatus = "FAC", .origen = "AJUSTE", .actual = "N"});
    // A cancelled document is expected on no line, whereas the adjusted one after it is expected
    // on a single line with a blank type.
    test::documento({.estatus = "CAN", .origen = "CAJA"});
    test::documento({.estatus = "AJU", .origen = "CAJA", .actual = "N"});
    auto r = result("obtenerMovimientosCreditoTotales",
                    {1, 0, 0, "2021-03-01T00:00:00", "2021-03-31T00:00:00", "T"})[0];
    auto t = test::table(r);
    std::vector<std::pair<int, std::string>> filas;
    // Keeps only id and type from each line, enough to tell the two appearances of one document
    // apart.
    for (size_t i = 0; i < t->rowCount(); ++i)
        filas.emplace_back(std::stoi(t->cell(i, "documento_cxc_id").asString()), t->cell(i, "tipo").asString());
    std::sort(filas.begin(), filas.end());
    // The blank type is padded to eight characters, the length of "TRASPASO".
    const std::string blancos(8, ' ');
    // The id of the last document was not kept. It is the third inserted after the transferred
    // one, so this relies on the sequence giving consecutive keys: +1 invoiced, +2 cancelled, +3
    // adjusted.
    int ajustada = traspasada + 3;
    std::vector<std::pair<int, std::string>> esperadas = {
        {normal, blancos},    {traspasada, blancos}, {traspasada, "TRASPASO"}, {facturada, blancos},
        {facturada, "TRASPASO"}, {ajustada, blancos}};
    // Both lists are sorted before comparing, so the test sets no order for the totals. For equal
    // ids the blank type sorts before "TRASPASO".
    std::sort(esperadas.begin(), esperadas.end());
    EXPECT_EQ(filas, esperadas);
    EXPECT_EQ(test::column(r, "socio_negocio").substr(0, 10), "GASOLINERA");
}

TEST_F(SMovimientosCreditoTest, DocumentStatusIsMatchedByCompany) {
    int id = test::documento({.estatus = "PAR", .cancelacion = "AC"});
    Json r = result("obtenerEstatusDocumento", {1, id, nullptr});  // the out value first, then the status
    EXPECT_EQ(r[0], "AC");
    EXPECT_EQ(r[1], "PAR");
    // The document exists but belongs to company 1. Asked for as company 2 it gives empty texts,
    // the same as the direct call below.
    r = result("obtenerEstatusDocumento", {2, id, nullptr});
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(r[1], "");
    Movimientos m;
    EXPECT_EQ(m->obtenerEstatusDoc(1, id), "PAR");
    EXPECT_EQ(m->obtenerEstatusDoc(2, id), "");
}

TEST_F(SMovimientosCreditoTest, StoredXmlKeepsItsBytes) {
    int id = test::documento({});
    // The accented letters take more than one byte in UTF-8, so a conversion on the way in or out
    // would change the text compared below.
    const std::string xml = "<cfdi:Comprobante Nombre=\"Pérez Ñandú\"/>";
    // The XML travels in base64 on the way in and comes back as plain text.
    result("actualizaxmldocto", {id, base64Encode(xml), "3.3", "UUID-1", "PPD"});
    EXPECT_EQ(result("recuperaxmldocto", {id})[0], xml);
    // An empty XML makes the whole call a no-op: version, UUID and payment method must also keep
    // their first values, so none of "4.0", "OTRO" or "PUE" may appear.
    result("actualizaxmldocto", {id, "", "4.0", "OTRO", "PUE"});
    db::Result r = test::sql().query("select xml, version_xml, uuid, clavemetodopago from documentos_cxc "
                                     "where documento_cxc_id = $1", id);
    EXPECT_EQ(r.get<std::string>(0, 0), xml);
    EXPECT_EQ(r.get<std::string>(0, 1), "3.3");
    EXPECT_EQ(r.get<std::string>(0, 2), "UUID-1");
    EXPECT_EQ(r.get<std::string>(0, 3), "PPD");
    EXPECT_EQ(result("recuperaxmldocto", {id + 100})[0], "");

    // Two receipts share application 5 and the same credit. The lookup by application passes over
    // the cancelled one and returns the active XML; the lookup by credit answers with the
    // cancelled one's UUID.
    test::sql().exec("insert into comprobante_pago (empresa_id, aplicacion_id, ab_documento_cxc_id, uuid, xml, estatus) "
                     "values (1, 5, $1, 'UUID-CAN', '<viejo/>', 'CAN'), (1, 5, $1, 'UUID-AC', '<pago/>', 'AC')", id);
    EXPECT_EQ(result("RecuperarXMLComprobante", {5})[0], "<pago/>");
    EXPECT_EQ(result("RecuperarXMLComprobante", {6})[0], "");
    EXPECT_EQ(result("obtenerUUIDCompPago", {id})[0], "UUID-CAN");
    EXPECT_EQ(result("obtenerUUIDCompPago", {id + 100})[0], "");
}

TEST_F(SMovimientosCreditoTest, TaxFactorsAndRates) {
    // Flattens each row to type/tax/factor, so a whole answer can be compared as a list, order
    // included.
    auto tipos = [&] {
        auto t = test::table(result("obtenerTipoFactordeTasasCuotas", Json::array())[0]);
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i)
            v.push_back(t->cell(i, "tipo").asString() + "/" + t->cell(i, "claveimpuesto").asString() + "/" +
                        t->cell(i, "factor").asString());
        return v;
    };
    EXPECT_EQ(tipos(), std::vector<std::string>{"TRASLADO/002/Exento"});
    // The two 002 rates must fold into one TRASLADO line. The 003 quota is flagged for both uses
    // and must give a RETENCION and a TRASLADO line. The last row is inactive and must give none.
    test::sql().exec(R"(insert into catalogossat.tasaocuota
        (tasacuota_min, tasacuota_max, claveimpuesto, factor, traslado, retencion, rango, estatus) values
        (0, 0.16, '002', 'Tasa', 'Sí', 'No', 'Fijo', 'AC'),
        (0, 0.08, '002', 'Tasa', 'Sí', 'No', 'FIJO', 'AC'),
        (0, 43.77, '003', 'Cuota', 'Sí', 'Sí', 'Rango', 'AC'),
        (0, 0.30, '003', 'Tasa', 'Sí', 'Sí', 'Fijo', 'BA'))");
    EXPECT_EQ(tipos(), (std::vector<std::string>{"RETENCION/003/Cuota", "TRASLADO/002/Exento", "TRASLADO/002/Tasa",
                                                 "TRASLADO/003/Cuota"}));
    auto tasas = result("obtenerTasaCuota", Json::array())[0];
    auto t = test::table(tasas);
    std::vector<std::string> cadenas;
    // A fixed rate is shown by its maximum, 0.16 or 0.08, whichever way "Fijo" is capitalised; a
    // range shows the word "Rango" instead of 43.77. The exempt entry seen above has no line here.
    for (size_t i = 0; i < t->rowCount(); ++i)
        cadenas.push_back(t->cell(i, "cadenatasa").asString() + "/" + t->cell(i, "claveimpuesto").asString());
    std::sort(cadenas.begin(), cadenas.end());
    EXPECT_EQ(cadenas, (std::vector<std::string>{"0.08/002", "0.16/002", "Rango/003"}));
}

TEST_F(SMovimientosCreditoTest, CatalogLookups) {
    // One row matches. The second is inactive and the third belongs to the other company, so each
    // filter has a row that only it can drop.
    test::sql().exec("insert into catalogossat.sat_claveprodservxempresa (idempresa, claveprodserv, nombre, estatus) "
                     "values (1, '15101514', 'Gasolina', 'AC'), (1, '15101505', 'Diesel', 'BA'), "
                     "(2, '15101515', 'Otra', 'AC')");
    EXPECT_EQ(test::column(result("obtenerProductosServiciosSAT", {1})[0], "claveprodserv"), "15101514");
    test::sql().exec("insert into catalogossat.sat_impuesto (empresa_id, estatus) values (1, 'AC'), (1, 'BA'), (2, 'AC')");
    EXPECT_EQ(test::table(result("obtenerImpuestos", {1})[0])->rowCount(), 1u);
    test::sql().exec("insert into catalogossat.tipofactor (estatus) values ('AC'), ('BA')");
    EXPECT_EQ(test::table(result("obtenerTipoFactor", Json::array())[0])->rowCount(), 1u);
    auto clientes = result("obtenerClientesConRfc", {1})[0];
    EXPECT_EQ(test::column(clientes, "rfc"), "XAXX010101000");
    EXPECT_EQ(test::column(clientes, "socio"), "GASOLINERA  ");
    // The branch lookup takes no company. A customer of company 2 is added to show that the
    // branches of both companies come back.
    test::sql().exec("insert into clientes (cliente_id, empresa_id, razon_social) values (11, 2, 'OTRA')");
    test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, nombre) "
                     "values (11, 1, 2, 'DE OTRA EMPRESA')");
    EXPECT_EQ(test::column(result("obtenerSucursalesClientes", Json::array())[0], "nombre"), "MATRIZ,DE OTRA EMPRESA");
}

// The month rule, on the closing the caller passes.
TEST(SMovimientosCreditoCierres, MonthRuleOfTheClosingDate) {
    Movimientos m;
    // The day defaults to the middle of the month because the rule compares months; the closings
    // give their last day explicitly.
    auto d = [](int y, int mo, int dd = 15) { return DateTime{y, mo, dd}; };
    // With a closing on 2021-03-31, April passes and May passes only if later captures are
    // permitted. December 2020 is followed by January 2021, so the year counts: January 2022 is
    // refused. Dates before the closing pass, and so does 2030 against an empty date or
    // 1899-12-31.
    struct Case {
        DateTime fecha, cierre;
        bool permitido, valida;
    } cases[] = {
        {d(2021, 4), d(2021, 3, 31), false, true},  {d(2021, 5), d(2021, 3, 31), false, false},
        {d(2021, 5), d(2021, 3, 31), true, true},   {d(2021, 1), d(2020, 12, 31), false, true},
        {d(2021, 2), d(2020, 12, 31), false, false}, {d(2019, 11), d(2021, 3, 31), false, true},
        {d(2022, 1), d(2020, 12, 31), false, false}, {d(2021, 1), d(2020, 11, 30), false, false},
        {d(2030, 1), DateTime{}, false, true},      {d(2030, 1), d(1899, 12, 31), false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m->ValidaFechaMovimientoCxC(c.fecha, c.cierre, c.permitido), c.valida)
            << c.fecha.toString() << " " << c.cierre.toString() << " " << c.permitido;
}

TEST(SMovimientosCreditoCierres, CapturesAfterTheClosing) {
    test::empresa(1);
    test::Calls calls;
    calls.loginAs(1);
    test::linkCompanies(1, {1, 2});
    const std::string mensaje =
        "Algunas de las notas seleccionadas para la aplicación se encuentran un mes posterior de un periodo no "
        "cerrado\n\rVuelva a realizar la selección de notas.";
    // An empty text means that the date is accepted; otherwise the answer is the message for the
    // user.
    auto valida = [&](const char* fecha) {
        return calls.result("TdmSMovimientosCredito.ValidaCapturasCierre", {1, 0, fecha})[0].get<std::string>();
    };
    EXPECT_EQ(valida("2021-05-02T00:00:00"), "");  // no closing row
    Movimientos m;
    // The call also leaves the date it found in `FechaUltimoCorteCxC`, so the field is read after
    // it. Without a closing the field holds an empty date.
    EXPECT_FALSE(m->ExistenCierres(1));
    EXPECT_EQ(m->FechaUltimoCorteCxC, DateTime{});

    // The closing that counts is the one of company 1 for module CXC, 2021-03-31. April is the
    // month after it and is accepted; May is one too many.
    test::sql().exec("insert into cierres (empresa_id, modulo, fecha) values (1, 'CXC', '2021-03-31'), "
                     "(1, 'KDX', '2020-01-31'), (2, 'CXC', '2020-01-31')");
    test::parametro(1, "CXC", "PCSCA", "N");
    EXPECT_EQ(valida("2021-05-02T00:00:00"), mensaje);
    EXPECT_EQ(valida("2021-04-30T00:00:00"), "");
    EXPECT_TRUE(m->ExistenCierres(1));
    EXPECT_EQ(m->FechaUltimoCorteCxC, (DateTime{2021, 3, 31}));
    EXPECT_FALSE(m->PermitirCapturasDespuesCierre(1));

    // The switch is an exact capital "S". A lower-case one leaves later captures forbidden.
    test::sql().exec("update parametros set valor = 's' where clave = 'PCSCA'");
    EXPECT_FALSE(m->PermitirCapturasDespuesCierre(1));
    EXPECT_EQ(valida("2021-05-02T00:00:00"), mensaje);
    test::sql().exec("update parametros set valor = 'S' where clave = 'PCSCA'");
    EXPECT_TRUE(m->PermitirCapturasDespuesCierre(1));
    EXPECT_EQ(valida("2021-05-02T00:00:00"), "");
}

TEST_F(SMovimientosCreditoTest, StampingLookupsReadTheIssuerReceiverAndProvider) {
    // The provider password is sealed with these settings, and the module below is built from the
    // same ones, which lets it return the password in clear.
    Settings s = test::facturacionSettings();
    test::sql().exec("update empresas set rfc = 'EKU9003173C9', claveregimen = '601', cp = '64000' where empresa_id = 1");
    // The name holds the two bytes of a UTF-8 "ñ" read as two separate letters. The lookup must
    // give back a single "Ñ", followed by the surname and a trailing space.
    test::sql().exec("update clientes set razon_social = 'PEÃ±A', apellido_paterno = 'ACEVES', "
                     "correo_destino_facturacion = 'a@b.mx', codigo_postal = '64000' where cliente_id = $1",
                     cxc::kCliente);
    test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                     "values (1, 2, 'cuenta', $1, true)", sealSecret(s, "clave-pac"));
    test::sql().exec("insert into formas_pago (forma_pago_id, empresa_id, clave, estatus) values (4, 1, '03', 'AC'), "
                     "(5, 1, '04', 'BA')");
    Movimientos m(s);
    auto emisor = m->obtenerInfoEmpresaFacturacion(1);
    EXPECT_EQ(emisor.rfc, "EKU9003173C9");
    EXPECT_EQ(emisor.regimen_fiscal, "601");
    EXPECT_EQ(emisor.lugar_expedicion, "64000");
    // For an unknown company, as for a customer or branch that does not match further down, the
    // lookup returns an empty struct; callers test a field instead of catching an error.
    EXPECT_EQ(m->obtenerInfoEmpresaFacturacion(9).rfc, "");
    auto cliente = m->obtenerInfoCliente(1, cxc::kCliente);
    EXPECT_EQ(cliente.RazonSocial, "PEÑA ACEVES ");
    EXPECT_EQ(cliente.NoCliente, std::to_string(cxc::kCliente));
    EXPECT_EQ(cliente.correo_facturacion, "a@b.mx");
    EXPECT_EQ(cliente.Referencia, "x");
    EXPECT_EQ(m->obtenerInfoCliente(2, cxc::kCliente).RFC, "");
    auto sucursal = m->obtenerInfoClienteSucursal(1, cxc::kCliente, 1);
    EXPECT_EQ(sucursal.RazonSocial, "MATRIZ");
    EXPECT_EQ(sucursal.correo_facturacion, "");
    EXPECT_EQ(m->obtenerInfoClienteSucursal(1, cxc::kCliente, 9).RazonSocial, "");
    // With provider 0 and the last argument true the favourite is picked. Provider 3 is not
    // registered for the company, so the next lookup comes back with id 0 and no user.
    EXPECT_EQ(m->obtenerInfoPAC(1, 0, true).password, "clave-pac");
    auto ninguno = m->obtenerInfoPAC(1, 3, false);
    EXPECT_EQ(ninguno.pac_id, 0);
    EXPECT_EQ(ninguno.usuario, "");
    // Payment form 4 is active and gives its code; 5 exists but is inactive and gives an empty
    // text, as if it were not there.
    EXPECT_EQ(m->obtenerFormaPagoSAT(1, 4), "03");
    EXPECT_EQ(m->obtenerFormaPagoSAT(1, 5), "");
    EXPECT_EQ(m->obtenerClaveSucursalFacturacion(1, 1), 1);
    EXPECT_EQ(m->obtenerClaveSucursalFacturacion(1, 9), 0);
    EXPECT_EQ(m->obtenerParametro(1, "PACFC"), "");
    // None of these is published: the provider password never reaches a client.
    for (const char* metodo : {"obtenerInfoPAC", "obtenerParametro", "obtenerInfoCliente"})
        EXPECT_NE(calls.error(std::string("TdmSMovimientosCredito.") + metodo, {1, 0, true}), "") << metodo;
}

TEST(SMovimientosCreditoCFDI, ReadsTheStampedInvoice) {
    Movimientos m;
    std::string xml = test::fixture("services/cfdi33_factura.xml");
    auto info = m->obtieneInfoCFDI(xml, 1);
    EXPECT_EQ(info.uuid, "6F1C2A9E-5B3D-4E7A-9C21-0A8B7D4E3F12");
    EXPECT_EQ(info.folio, 1501);
    EXPECT_EQ(info.serie, "FA");
    EXPECT_EQ(info.cfd_version, "3.3");

    // The cut runs from the opening tag through the end of the closing one, hence the closing
    // tag's length added to `fin`. Leaving that tag behind would make the XML malformed and test a
    // different error.
    size_t ini = xml.find("<cfdi:Complemento"), fin = xml.find("</cfdi:Complemento>");
    ASSERT_NE(fin, std::string::npos);
    std::string sinComplemento = xml.substr(0, ini) + xml.substr(fin + std::string("</cfdi:Complemento>").size());
    // Written out instead of using EXPECT_THROW because the text is compared as well; reaching the
    // line after the call is itself a failure.
    try {
        m->obtieneInfoCFDI(sinComplemento, 1);
        ADD_FAILURE() << "read without Complemento";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Error en TdmSMovimientosCredito.obtieneInfoCFDI El CFDI no trae el nodo Complemento.");
    }
    // Everything before the root element is replaced by a DOCTYPE that declares an entity. The
    // rest is the invoice that was read correctly above, so the declaration is what gets refused.
    std::string conEntidad = "<!DOCTYPE r [<!ENTITY x \"y\">]>" + xml.substr(xml.find("<cfdi:Comprobante"));
    EXPECT_THROW(m->obtieneInfoCFDI(conEntidad, 1), Error);
}

}  // namespace
}  // namespace zf
