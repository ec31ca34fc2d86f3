// The invoice lists, one invoice with its parties, its lines with what is left to credit, and the
// discount line on its open balance.
#include "links.h"
#include "fixtures.h"
#include "invoicing/sfacturascxc.h"

namespace zf {
namespace {

// Runs the TdmSFacturasCxC list methods against rows inserted straight into a test database and
// compares the returned tables cell by cell. A base fixture sets up two companies, two branches
// and two customers, and its helpers insert invoices, notes and links and hand back generated ids
// that the expectations are built from. A derived fixture adds one invoice with two lines and an
// open balance, for the credit and discount tests. Most cases plant rows of another company, date
// or key beside the wanted ones, so a query that drops a condition returns extra rows. The last
// test drops tables to see how failures are reported.
constexpr const char* kMarzo1 = "2021-03-01T00:00:00";
// Upper bound of the range, and inclusive: invoices captured on 31 March are expected in the
// lists, one of 1 April is not.
constexpr const char* kMarzo31 = "2021-03-31T00:00:00";

class ListasTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(1);
        test::empresa(2);
        // The ids 3 and 4 differ from the keys 7 and 8, so a list that returned the id in place of
        // the key would be noticed.
        test::sucursal(3, 1, 7, "CENTRO");
        test::sucursal(4, 1, 8, "NORTE");
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
        // Customer 5 has a surname and customer 6 has none, which exercises both ways of building
        // the name: "PEREZ LOPEZ" and plain "ROJAS".
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, razon_social, apellido_paterno, rfc)
                            values (5, 1, 50, 'PEREZ', 'LOPEZ', 'PELJ800101AAA'), (6, 1, 60, 'ROJAS', null, null))");
        // Customer 5 gets two branches of its own, distinct from the company's branches 3 and 4;
        // customer 6 gets none.
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, clave, nombre) "
                         "values (5, 1, 'S1', 'MATRIZ'), (5, 2, 'S2', 'BODEGA')");
    }
    // Inserts a customer invoice and returns its generated id. sucursal is the issuing branch,
    // while clienteSucursal is the customer's own branch, by default 1 (MATRIZ for customer 5).
    int factura(int empresa, int sucursal, int cliente, const char* fecha, int clienteSucursal = 1) {
        return test::sql().value<int32_t>(R"(
            insert into facturas_clientes (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, fecha_captura)
            values ($1, $2, $3, $4, $5::date) returning factura_cliente_id)", empresa, sucursal, cliente,
                                          clienteSucursal, fecha);
    }
    // Inserts a receivable document with amount and balance of 100. Company 1 and customer 5 are
    // fixed, even when the document is later linked to an invoice of another customer or company.
    int nota(int sucursal, const char* fecha) {
        return test::sql().value<int32_t>(R"(
            insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, fecha, tipo, importe, saldo)
            values (1, $1, 5, $2::date, 'C', 100, 100) returning documento_cxc_id)", sucursal, fecha);
    }
    void cubre(int factura, int documento, int empresa = 1) {
        test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, renglon, documento_id, "
                         "empresa_id, estatus) values ($1, 1, $2, $3, 'FAC')", factura, documento, empresa);
    }
    // Inserts a general invoice and returns its id. A nullptr cfd is stored as null, which the
    // tests keep apart from an empty string.
    int general(int empresa, int sucursal, int cliente, const char* fecha, int clienteSucursal, const char* cfd) {
        return test::sql().value<int32_t>(R"(
            insert into facturas_general (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, fecha_captura, cfd)
            values ($1, $2, $3, $4, $5::date, $6) returning factura_general_id)", empresa, sucursal, cliente,
                                          clienteSucursal, fecha, cfd);
    }
    // Calls the method by its full name and takes the first element of the result, which holds the
    // table. params is positional, with the company first.
    Json lista(const char* metodo, Json params) { return calls.result(std::string("TdmSFacturasCxC.") + metodo, params)[0]; }
    test::Calls calls;
};

// The date range applies to the invoice, not to the note: n1 is dated 27 February and is still
// listed through f1, while n3 of 5 March stays out because f3 is of April.
TEST_F(ListasTest, NotasDeFacturasListCoveredDocumentsOfTheRangeWithTheTrimmedName) {
    int f1 = factura(1, 3, 5, "2021-03-02");
    int f2 = factura(1, 4, 6, "2021-03-31");
    int f3 = factura(1, 3, 5, "2021-04-01");  // after the range
    int f4 = factura(2, 3, 5, "2021-03-02");  // another company
    int n1 = nota(3, "2021-02-27"), n2 = nota(4, "2021-03-01"), n3 = nota(3, "2021-03-05"), n4 = nota(3, "2021-03-06");
    // The links are inserted with f2 before f1, yet the list is expected to start with n1, so the
    // result can't just follow insertion order.
    cubre(f2, n2), cubre(f1, n1), cubre(f3, n3), cubre(f4, n4, 2);

    // Zero for branch and customer means no filter.
    Json todas = lista("obtenerFacturasClientesNotas", {1, 0, 0, kMarzo1, kMarzo31});
    EXPECT_EQ(test::column(todas, "documento_cxc_id"), std::to_string(n1) + "," + std::to_string(n2));
    EXPECT_EQ(test::column(todas, "factura_cliente_id"), std::to_string(f1) + "," + std::to_string(f2));
    EXPECT_EQ(test::column(todas, "sucursal_nombre"), "CENTRO,NORTE");  // the note's branch
    // Note n2 belongs to customer 5 but covers an invoice of customer 6, so ROJAS shows that the
    // name comes from the invoice's customer.
    EXPECT_EQ(test::column(todas, "razon_social"), "PEREZ LOPEZ,ROJAS");
    EXPECT_EQ(test::table(todas)->cell(0, "fecha").asString().substr(0, 10), "2021-02-27");

    // A negative branch also means no filter. Customer 5 yields f1 alone although both notes are
    // customer 5's, so this filter too looks at the invoice.
    for (auto [sucursal, cliente, esperada] : {std::tuple{4, 0, f2}, std::tuple{-1, 5, f1}})
        EXPECT_EQ(test::column(lista("obtenerFacturasClientesNotas", {1, sucursal, cliente, kMarzo1, kMarzo31}),
                               "factura_cliente_id"), std::to_string(esperada));
}

// g1 and g2 sit on the two bounds of the range, which both count. g3 is dated before g2 but is
// expected after it, so the list is not in date order.
TEST_F(ListasTest, FacturasGeneralesAndTheirLinesFilterOnTheGeneralInvoice) {
    int g1 = general(1, 3, 5, "2021-03-01", 1, "<cfdi/>");
    int g2 = general(1, 4, 5, "2021-03-31", 2, "");
    int g3 = general(1, 3, 6, "2021-03-15", 0, nullptr);
    general(1, 3, 5, "2021-02-28", 1, nullptr);  // before the range
    general(2, 3, 5, "2021-03-10", 1, nullptr);  // another company
    // Company 2 repeats the key PUE. A join on the key alone would return g1 twice, and the list
    // of ids below would no longer match.
    test::sql().exec("insert into catalogossat.sat_metodopago (empresa_id, clavemetodopago, nombre) "
                     "values (1, 'PUE', 'Pago en una sola exhibición'), (2, 'PUE', 'OTRA')");
    test::sql().exec("update facturas_general set clavemetodopago = 'PUE' where factura_general_id = $1", g1);

    Json todas = lista("obtenerFacturasGenerales", {1, 0, 0, 0, kMarzo1, kMarzo31});
    // Builds the comma-separated text that test::column returns, with a comma before every id but
    // the first: 4, 5 and 9 give "4,5,9".
    auto ids = [](std::initializer_list<int> l) {
        std::string s;
        for (int i : l) s += (s.empty() ? "" : ",") + std::to_string(i);
        return s;
    };
    EXPECT_EQ(test::column(todas, "factura_general_id"), ids({g1, g2, g3}));
    // An empty cfd (g2) counts as having none, the same as a null one (g3).
    EXPECT_EQ(test::column(todas, "tiene_cfd"), "S,N,N");
    EXPECT_EQ(test::column(todas, "nombre_sucursal"), "CENTRO,NORTE,CENTRO");
    EXPECT_EQ(test::column(todas, "clave_sucursal"), "7,8,7");
    // g3 has customer branch 0, which matches no row. The invoice must still be listed, with a
    // blank name, hence the trailing comma.
    EXPECT_EQ(test::column(todas, "sucursal_de_cliente"), "MATRIZ,BODEGA,");
    auto t = test::table(todas);
    EXPECT_EQ(t->cell(0, "razon_social").asString(), "PEREZ LOPEZ ");  // the untrimmed name
    EXPECT_EQ(t->cell(0, "rfc").asString(), "PELJ800101AAA");
    EXPECT_EQ(t->cell(0, "metodo_pago_nombre").asString(), "Pago en una sola exhibición");
    EXPECT_EQ(t->cell(0, "clave_cliente").asString(), "50");

    // sucsocio filters on the customer's branch: 2 finds g2, the invoice made out to BODEGA. The
    // last case shows that a negative value such as -3 filters nothing, as g1 has branch 1.
    struct Caso { int sucursal, cliente, sucsocio; std::string ids; };
    for (const Caso& c : {Caso{4, 0, 0, ids({g2})}, Caso{0, 6, 0, ids({g3})}, Caso{0, 0, 2, ids({g2})},
                          Caso{3, 5, -3, ids({g1})}})
        EXPECT_EQ(test::column(lista("obtenerFacturasGenerales", {1, c.sucursal, c.cliente, c.sucsocio, kMarzo1,
                                                                  kMarzo31}), "factura_general_id"), c.ids)
            << c.sucursal << " " << c.cliente << " " << c.sucsocio;

    for (auto [g, renglon, empresa] : {std::tuple{g3, 1, 1}, std::tuple{g1, 2, 1}, std::tuple{g1, 1, 1},
                                       std::tuple{g2, 1, 1}})
        test::sql().exec("insert into facturas_general_detalle (factura_general_id, renglon, empresa_id, descripcion) "
                         "values ($1, $2, $3, 'LINEA')", g, renglon, empresa);
    Json lineas = lista("obtenerFacturasGeneralesDetalle", {1, 0, 0, kMarzo1, kMarzo31});
    EXPECT_EQ(test::column(lineas, "factura_general_id"), ids({g1, g1, g2, g3}));
    EXPECT_EQ(test::column(lineas, "sucursal_nombre"), "CENTRO,CENTRO,NORTE,CENTRO");
    // Here the name is trimmed, unlike the trailing blank in the list of general invoices.
    EXPECT_EQ(test::column(lineas, "razon_social"), "PEREZ LOPEZ,PEREZ LOPEZ,PEREZ LOPEZ,ROJAS");
    EXPECT_EQ(test::column(lista("obtenerFacturasGeneralesDetalle", {1, 3, 6, kMarzo1, kMarzo31}),
                           "factura_general_id"), ids({g3}));
    EXPECT_EQ(test::column(lista("obtenerFacturasGeneralesDetalle", {1, 4, -1, kMarzo1, kMarzo31}),
                           "factura_general_id"), ids({g2}));
}

TEST_F(ListasTest, InfofacturaGivesTheIssuerReceiverAndBalanceOfOneInvoice) {
    test::sql().exec("insert into paises (pais_id, nombre) values (1, 'MÉXICO')");
    // State 19 and municipality 39 exist in two countries. Joined on those ids alone, two states
    // by two municipalities would turn one invoice into four rows; the row count below guards
    // against it.
    test::sql().exec("insert into entidades_federativas (entidad_federativa_id, nombre, pais_id) "
                     "values (19, 'NUEVO LEÓN', 1), (19, 'OTRO PAÍS', 2), (14, 'JALISCO', 1)");
    test::sql().exec("insert into municipios (municipio_id, entidad_federativa_id, nombre, pais_id) "
                     "values (39, 19, 'MONTERREY', 1), (39, 19, 'OTRA', 2), (120, 14, 'ZAPOPAN', 1)");
    test::sql().exec("update empresas set municipio_id = 39, entidad_federativa_id = 19, cp = '64000', "
                     "claveregimen = '601' where empresa_id = 1");
    test::sql().exec("update clientes set calle = 'AV. UNO', colonia = 'CENTRO', numero_exterior = '10', "
                     "numero_interior = 'B', codigo_postal = '45010', municipio_id = 120, entidad_federativa_id = 14, "
                     "pais_id = 1, correo_destino_facturacion = 'pagos@example.com' where cliente_id = 5");
    // The tax regime and CFDI use keys are repeated under company 2 with other names, so these
    // lookups must match the company as well as the key.
    test::sql().exec("insert into catalogossat.sat_regimenfiscal (empresa_id, claveregimen, nombre) "
                     "values (1, '601', 'General de Ley'), (2, '601', 'OTRA')");
    test::sql().exec("insert into catalogossat.sat_usocfdi (empresa_id, claveuso, nombre) "
                     "values (1, 'G03', 'Gastos en general'), (2, 'G03', 'OTRO')");
    test::sql().exec("insert into catalogossat.sat_metodopago (empresa_id, clavemetodopago, nombre) "
                     "values (1, 'PPD', 'Pago en parcialidades')");
    test::sql().exec("insert into pacs (pac_id, nombre) values (7, 'PROVEEDOR')");
    int fp = test::sql().value<int32_t>("insert into formas_pago (empresa_id, clave, descripcion) "
                                        "values (1, '03', 'TRANSFERENCIA') returning forma_pago_id");
    int doc = nota(3, "2021-03-01");
    // The balance is moved away from the document's amount of 100, so that reading the wrong
    // column would give 100 instead of 42.5.
    test::sql().exec("update documentos_cxc set saldo = 42.5 where documento_cxc_id = $1", doc);
    int f = factura(1, 3, 5, "2021-03-02", 2);
    test::sql().exec("update facturas_clientes set documento_cxc_id = $2, pac_id = 7, forma_pago_id = $3, "
                     "clavemetodopago = 'PPD', claveuso = 'G03', serie = 'FA', folio = 12 "
                     "where factura_cliente_id = $1", f, doc, fp);

    auto t = test::table(lista("obtenerInfofactura", {1, f}));
    // ASSERT stops the test here if the row count is wrong, since the reads of row 0 below depend
    // on it.
    ASSERT_EQ(t->rowCount(), 1u);
    struct Columna { const char* nombre; const char* valor; };
    // The first entry spells out its type so the loop can deduce the element type; the others can
    // then be bare braces.
    for (const Columna& c : {Columna{"serie", "FA"}, {"folio", "12"}, {"_razon_social", "EMPRESA 1"},
                             {"_regimen_fiscal", "General de Ley"}, {"_lugar_expedicion", "MONTERREY, NUEVO LEÓN"},
                             {"_cp", "64000"}, {"_cliente_clave", "50"}, {"_cliente_rfc", "PELJ800101AAA"},
                             {"_clientes_calle", "AV. UNO"}, {"_clientes_colonia", "CENTRO"},
                             {"_clientes_numero_exterior", "10"}, {"_clientes_numero_interior", "B"},
                             {"_clientes_codigo_postal", "45010"}, {"_clientes_razon_social", "PEREZ LOPEZ "},
                             {"_cliente_nombre_pais", "MÉXICO"}, {"_cliente_nombre_estado", "JALISCO"},
                             {"_cliente_nombre_municipio", "ZAPOPAN"},
                             {"correo_destino_facturacion", "pagos@example.com"},
                             {"_clientes_sucursales_clave", "S2"}, {"_pac_nombre", "PROVEEDOR"},
                             {"_forma_pago_clave", "03"}, {"_forma_pago_descripcion", "TRANSFERENCIA"},
                             {"_metodo_pago_descripcion", "Pago en parcialidades"},
                             {"_uso_cfdi_descripcion", "Gastos en general"}})
        EXPECT_EQ(t->cell(0, c.nombre).asString(), c.valor) << c.nombre;
    EXPECT_DOUBLE_EQ(t->cell(0, "saldo").asDouble(), 42.5);

    // Without a razon_social the customer name is null; an invoice of another company is not found.
    int sinNombre = factura(1, 3, 6, "2021-03-02");
    test::sql().exec("update clientes set razon_social = null where cliente_id = 6");
    EXPECT_TRUE(test::table(lista("obtenerInfofactura", {1, sinNombre}))->cell(0, "_clientes_razon_social").isNull());
    EXPECT_EQ(test::table(lista("obtenerInfofactura", {2, f}))->rowCount(), 0u);
}

// Adds one invoice, f, and the document doc that carries its balance. The base SetUp has to run
// first, because it creates the customer and branches these rows refer to and logs in.
class LineasTest : public ListasTest {
protected:
    void SetUp() override {
        ListasTest::SetUp();
        doc = nota(3, "2021-03-01");
        f = factura(1, 3, 5, "2021-03-02");
        // The header agrees with its two lines: 50 + 50 = 100 before tax and 58 + 58 = 116 in
        // total, a VAT rate of 16%.
        test::sql().exec("update facturas_clientes set documento_cxc_id = $2, subtotal = 100, iva = 16, ret_iva = 0, "
                         "ret_isr = 0, ret_ieps = 0, importe = 116 where factura_cliente_id = $1", f, doc);
        test::sql().exec(R"(insert into facturas_clientes_detalle (factura_cliente_id, renglon, empresa_id, subtotal,
                            importe, ret_ieps) values ($1, 1, 1, 50, 58, 5), ($1, 2, 1, 50, 58, 0))", f);
    }
    // Creates one credit note with a single line against invoice relacionado. The company is
    // stored on the header alone, and importe travels as text so that it reaches the numeric
    // column without passing through a double.
    void notaCredito(int empresa, int relacionado, const char* estatus, int renglon, const char* importe) {
        int n = test::sql().value<int32_t>("insert into notas_credito (empresa_id, documento_relacionado, estatus) "
                                           "values ($1, $2, $3) returning nota_credito_id", empresa, relacionado, estatus);
        test::sql().exec("insert into notas_credito_detalle (nota_credito_id, renglon, importe) "
                         "values ($1, $2, $3::numeric)", n, renglon, importe);
    }
    int doc = 0, f = 0;
};

TEST_F(LineasTest, LinesLeftToCreditCountOnlyAppliedNotesWhileTheCreditedSumsCountEvery) {
    notaCredito(1, f, "APL", 1, "20");
    notaCredito(1, f, "APL", 1, "8.5");
    notaCredito(1, f, "CAN", 1, "100");     // not applied: still counts among the credited sums
    notaCredito(2, f, "APL", 2, "50");      // another company
    notaCredito(1, f + 1, "APL", 2, "50");  // another invoice
    auto t = test::table(lista("obtenerInfofacturaDetalle", {1, f}));
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_DOUBLE_EQ(t->cell(0, "saldo").asDouble(), 58 - 28.5);
    EXPECT_DOUBLE_EQ(t->cell(1, "saldo").asDouble(), 58);
    // The factor is the line's own ret_ieps over its subtotal, 5 / 50 = 0.1; the header's ret_ieps
    // is 0.
    EXPECT_DOUBLE_EQ(t->cell(0, "factor_ieps").asDouble(), 0.1);
    EXPECT_DOUBLE_EQ(t->cell(1, "factor_ieps").asDouble(), 0);

    Json sumas = lista("obtenerImportesAplicadosNotaCredito", {1, f});
    EXPECT_EQ(test::column(sumas, "renglon"), "1");
    EXPECT_DOUBLE_EQ(test::table(sumas)->cell(0, "sum").asDouble(), 128.5);
    // The invoice is company 1's, yet asking as company 2 finds that company's note of 50, so the
    // filter is on the note's company and not the invoice's.
    EXPECT_EQ(test::table(lista("obtenerImportesAplicadosNotaCredito", {2, f}))->rowCount(), 1u);
    EXPECT_EQ(test::table(lista("obtenerImportesAplicadosNotaCredito", {1, f + 2}))->rowCount(), 0u);
}

TEST_F(LineasTest, DiscountLineSplitsTheOpenBalanceAtTheInvoicesRate) {
    // At the invoice's rate of 16 / 100, a balance of 58 splits into 58 / 1.16 = 50 of base and 8
    // of VAT.
    test::sql().exec("update documentos_cxc set saldo = 58 where documento_cxc_id = $1", doc);
    auto t = test::table(lista("obtenerInfofacturaDetalleDescto", {1, f, "84111506XYZ"}));
    ASSERT_EQ(t->rowCount(), 1u);
    struct Columna { const char* nombre; const char* valor; };
    for (const Columna& c : {Columna{"renglon", "1"}, {"tipo_producto", "CRE"}, {"unidad", "ACT"},
                             {"descripcion", "DESCUENTO DEL BIEN O SERVICIO"}, {"cfs", ""}, {"estatus", "CAP"},
                             {"claveprodserv", "84111506XY"}, {"claveunidadmedida", "ACT"}})
        EXPECT_EQ(t->cell(0, c.nombre).asString(), c.valor) << c.nombre;
    struct Cifra { const char* nombre; double valor; };
    // With a quantity of 1, the unit figures equal the line's totals, and both importe and saldo
    // are the whole balance.
    for (const Cifra& c : {Cifra{"cantidad", 1}, {"iva", 8}, {"precio_unitario_iva", 8}, {"importe_iva", 8},
                           {"precio_unitario", 50}, {"subtotal", 50}, {"importe", 58}, {"saldo", 58},
                           {"porc_iva", 16}, {"factor_ieps", 0}, {"ret_iva", 0}})
        EXPECT_DOUBLE_EQ(t->cell(0, c.nombre).asDouble(), c.valor) << c.nombre;
    EXPECT_EQ(t->cell(0, "factura_cliente_id").asInt(), f);
    EXPECT_EQ(t->cell(0, "borrar").asBool(), false);

    // Cents: the VAT is rounded, the base takes the rest, so the two still add up to the balance.
    test::sql().exec("update documentos_cxc set saldo = 10 where documento_cxc_id = $1", doc);
    t = test::table(lista("obtenerInfofacturaDetalleDescto", {1, f, "84111506"}));
    // 10 / 1.16 = 8.6207, so the VAT of 1.3793 rounds to 1.38 and the base is 10 - 1.38 = 8.62.
    EXPECT_DOUBLE_EQ(t->cell(0, "iva").asDouble(), 1.38);
    EXPECT_DOUBLE_EQ(t->cell(0, "subtotal").asDouble(), 8.62);

    // IEPS inside the subtotal: the VAT rate is taken on the base without it.
    test::sql().exec("update facturas_clientes set ret_ieps = 20, subtotal = 120, importe = 136 "
                     "where factura_cliente_id = $1", f);
    t = test::table(lista("obtenerInfofacturaDetalleDescto", {1, f, "84111506"}));
    // The VAT of 16 set in SetUp is divided by 120 - 20 = 100, which keeps the rate at 16; over
    // the full 120 it would be 13.33.
    EXPECT_DOUBLE_EQ(t->cell(0, "porc_iva").asDouble(), 16);
    // The IEPS factor, by contrast, is taken over the full subtotal. 20 / 120 has no exact decimal
    // form, so it is compared with a tolerance.
    EXPECT_NEAR(t->cell(0, "factor_ieps").asDouble(), 20.0 / 120, 1e-6);
    EXPECT_DOUBLE_EQ(t->cell(0, "ret_ieps").asDouble(), 20);

    EXPECT_EQ(test::table(lista("obtenerInfofacturaDetalleDescto", {2, f, "84111506"}))->rowCount(), 0u);
}

TEST_F(ListasTest, ErrorsCarryTheirPrefixes) {
    // With these tables gone, the five queries fail before looking at any row, so the ids passed
    // below need not exist. cascade also removes objects that depend on the tables, which would
    // otherwise block the drop.
    test::sql().exec("drop table documentos_cxc cascade");
    test::sql().exec("drop table notas_credito_detalle cascade");
    struct Caso { const char* metodo; Json params; const char* prefijo; };
    // The prefixes are compared character by character: the one for obtenerFacturasClientesNotas
    // ends in a space without the full stop that the other four have.
    const Caso casos[] = {
        {"obtenerInfofactura", {1, 1}, "Error en TdmSFacturasCxC.obtenerInfofactura. "},
        {"obtenerInfofacturaDetalleDescto", {1, 1, "X"}, "Error en TdmSFacturasCxC.obtenerInfofacturaDetalleDescto. "},
        {"obtenerInfofacturaDetalle", {1, 1}, "Error en TdmSFacturasCxC.obtenerInfofacturaDetalle. "},
        {"obtenerImportesAplicadosNotaCredito", {1, 1}, "Error en TdmSFacturasCxC.obtenerImportesAplicadosNotaCredito. "},
        {"obtenerFacturasClientesNotas", {1, 0, 0, kMarzo1, kMarzo31}, "Error en TdmSFacturasCxC.obtenerFacturasClientesNotas "}};
    for (const Caso& c : casos) {
        std::string e = calls.error(std::string("TdmSFacturasCxC.") + c.metodo, c.params);
        // rfind with position 0 can match only at the start, so this is a starts-with test. The
        // size check then requires some error text after the prefix.
        EXPECT_EQ(e.rfind(c.prefijo, 0), 0u) << e;
        EXPECT_GT(e.size(), std::string(c.prefijo).size()) << e;
    }
}

}  // namespace
}  // namespace zf
