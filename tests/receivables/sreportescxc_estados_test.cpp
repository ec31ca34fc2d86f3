/*
 * Sets up receivables data in a test database, calls the report methods of TdmSReportesCxC through
 * test::Calls, and compares the returned rows as text. SetUp builds the companies, customers,
 * employees and users first and logs in the superuser. Each test then adds its own documents and
 * calls one or more reports, so expected figures come from the rows inserted in that test or by
 * the helper it runs. Tests on access rights log in again as the cashier before calling. Row order
 * is part of nearly every expectation, because the rows are joined into a single string.
 */
#include "fixtures.h"

namespace zf {
namespace {

using test::Documento;
using test::sql;
namespace cxc = test::cxc;

// User ids, passed both to the login and as the user argument of the reports.
constexpr int kCajero = 5, kSuper = 9;
// Customer ids. 11, 13 and 14 belong to company 1, 12 to company 2 and 15 to company 3; a document
// for one of them must name the matching company.
constexpr int kTransportes = 11, kCero = 13, kFacturado = 14, kSur = 12, kAutos = 15;

// Companies 1 and 2 of group 1 and company 3 of group 2, over 2020 and 2021: statements of customer 10,
// sales of customers 10, 11 and 13, invoices of customer 14, overdue charges in companies 1 and 2 and the
// movement aging in company 3. The cashier (5) is linked to company 1 and its station 1, user 7 to company 2; 9 is the
// superuser.
class EstadosCuentaTest : public ::testing::Test {
protected:
    // The order matters: the base data comes first, and the updates without a where clause touch
    // just the rows present when they run.
    void SetUp() override {
        test::cxcBase();
        auto& s = sql();
        test::empresa(3);
        // Runs after company 3 exists, so that it lands in group 2; the group report relies on
        // this to leave its documents out.
        s.exec("update empresas set grupo_empresa_id = case when empresa_id = 3 then 2 else 1 end");
        test::sucursal(2, cxc::kEmpresa, 2, "ESTACION NORTE");
        // Runs before the other customers are inserted, so these keep their own address or none.
        // Customer 14, for instance, must show an empty street in the statement.
        s.exec("update clientes set calle = 'JUAREZ', numero_exterior = '5', numero_interior = 'B', pais_id = 1, "
               "entidad_federativa_id = 9, municipio_id = 15");
        s.exec("insert into paises (pais_id, nombre) values (1, 'MEXICO')");
        s.exec("insert into entidades_federativas (entidad_federativa_id, nombre, pais_id) values (9, 'CDMX', 1)");
        s.exec("insert into municipios (municipio_id, entidad_federativa_id, nombre, pais_id) "
               "values (15, 9, 'CUAUHTEMOC', 1)");
        s.exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, clave, descripcion, estatus) "
               "values (1, 1, 1, 'CREDITO', 'AC')");
        s.exec("insert into empleados (empleado_id, empresa_id, clave, nombre, estatus) "
               "values (1, 1, 1, 'ANA LOPEZ', 'AC'), (2, 1, 2, '', 'AC')");
        // The name parts are joined with a space each: 11 reads "TRANSPORTES DEL NORTE", while 13
        // without surnames reads "CERO" followed by two spaces. Some reports trim this and others
        // do not, so the expected strings differ in it.
        s.exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, "
               "apellido_materno, calle, numero_exterior, tipo_cartera_id, ejecutivo_ventas, ejecutivo_cartera) values "
               "(11, 1, 101, 'TRA010101AAA', 'TRANSPORTES', 'DEL', 'NORTE', 'REFORMA', '12', 1, 1, null), "
               "(13, 1, 102, 'CER010101AAA', 'CERO', null, null, null, null, 1, 1, 2), "
               "(14, 1, 103, 'FAC010101AAA', 'FACTURADOS', null, null, null, null, null, null, null), "
               "(12, 2, 200, 'SUR010101AAA', 'COMBUSTIBLES', 'SUR', null, null, null, null, null, null), "
               "(15, 3, 300, 'AUT010101AAA', 'AUTOTRANSPORTES', null, null, null, null, null, null, null)");
        s.exec("update clientes set cc_cred_dias = 30 where cliente_id = 15");
        // The aging reports show this branch name, CEDIS, in their column nombre, not the
        // customer's AUTOTRANSPORTES.
        s.exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, nombre) values (15, 1, 3, 'CEDIS')");
        test::usuario(kCajero, "CAJERO");
        test::usuario(kSuper, "SUPERUSER");
        test::usuario(7, "OTRO");
        s.exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) "
               "values (5, 1, 'ZF'), (7, 2, 'ZF')");
        s.exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) "
               "values (5, 1, 1, 'ZF')");
        // The superuser is the default session. A test about an ordinary user has to log in again,
        // which replaces the session for the calls that follow.
        calls.loginAsStored(kSuper);
    }
    // Returns the whole reply, so that tests can also look at the error text or at closeSession.
    Json reply(const std::string& method, Json params) {
        return calls.reply("TdmSReportesCxC." + method, std::move(params));
    }
    // Runs a report and renders the chosen columns of its first result: cells separated by "|",
    // rows by "; ", a null as the word null. A reply without a result is recorded as a non-fatal
    // failure with its full text, so the remaining checks of the test still run.
    std::string filas(const std::string& method, Json params, const std::vector<std::string>& cols) {
        Json r = reply(method, std::move(params));
        if (!r.contains("result")) {
            ADD_FAILURE() << method << ": " << r.dump();
            return "";
        }
        return test::filas(r["result"][0], cols);
    }
    test::Calls calls;
};

// A sales document: a credit-sale note of a settlement.
int venta(int cliente, const std::string& fecha, const std::string& importe, const std::string& estatus = "TRA",
          const std::string& actual = "S", const std::string& origen = "CAJA") {
    // The defaults describe a document that counts as a sale; callers change status, current flag
    // or origin to test the limits of that rule. Designated initializers must follow the order in
    // which Documento declares its fields.
    return test::documento({.importe = importe, .fecha = fecha, .estatus = estatus, .origen = origen,
                            .actual = actual, .cliente = cliente, .referencia = "V-" + fecha});
}

const Json kMarzo1 = "2021-03-01T00:00:00", kMarzo31 = "2021-03-31T00:00:00";

// The opening balance is 120: the first charge at the fixture's default of 100, less the payment
// of 30, plus the 50 that was cancelled only on 5 March.
TEST_F(EstadosCuentaTest, StatementHeaderBalancesAndAddress) {
    test::documento({.fecha = "2021-02-10"});
    test::documento({.tipo = "A", .importe = "30", .fecha = "2021-02-15"});
    // Cancelled after the start: still in the opening balance; cancelled before it: never.
    test::documento({.importe = "50", .fecha = "2021-02-20", .estatus = "CAN", .cancelada = "2021-03-05"});
    test::documento({.importe = "70", .fecha = "2021-02-20", .estatus = "CAN", .cancelada = "2021-02-25"});
    test::documento({.importe = "200", .fecha = "2021-03-10", .referencia = "E"});
    // A charge cancelled after the period is still not a charge of it.
    test::documento({.importe = "999", .fecha = "2021-03-12", .estatus = "CAN", .cancelada = "2021-04-10"});
    test::documento({.tipo = "A", .importe = "80", .fecha = "2021-03-15", .referencia = "G"});
    // Dated after the period, so it enters neither the charges nor the closing balance.
    test::documento({.importe = "300", .fecha = "2021-04-02"});
    // Belongs to company 2 and must not show when all customers of company 1 are requested.
    test::documento({.importe = "40", .fecha = "2021-03-10", .empresa = 2, .cliente = kSur});

    const std::vector<std::string> cols = {"cliente_id", "clave",       "cliente_nombre", "cliente_calle",
                                           "municipio",  "pais",        "saldoinicial",   "cargo",
                                           "abono",      "saldofinal",  "diferencia",     "fechainicial"};
    // Closing balance 120 + 200 - 80 = 240, and the difference 240 - 120 = 120. The 50 cancelled
    // on 5 March stays in the closing balance as well: the cancellation is not taken off within
    // the period.
    EXPECT_EQ(filas("getEstadoCuentaGrid", {cxc::kCliente, 1, kMarzo1, kMarzo31, kSuper}, cols),
              "10|100|GASOLINERA  |JUAREZ # 5 Int. B|CUAUHTEMOC|MEXICO|120|200|80|240|120|2021-03-01T00:00:00");
    // All customers of the company: an address without interior number, customers without documents at 0.
    EXPECT_EQ(filas("getEstadoCuentaGrid", {0, 1, kMarzo1, kMarzo31, kSuper},
                    {"cliente_id", "cliente_nombre", "cliente_calle", "saldofinal"}),
              "10|GASOLINERA  |JUAREZ # 5 Int. B|240; 11|TRANSPORTES DEL NORTE|REFORMA # 12|0; 13|CERO  ||0; "
              "14|FACTURADOS  ||0");

    // The documents of the period, cancelled ones left out.
    EXPECT_EQ(filas("getEstadoCuentaDetalle", {cxc::kCliente, 1, kMarzo1, kMarzo31, kSuper},
                    {"referencia", "concepto_credito", "cargo", "abono", "estatus"}),
              "E|NDV|200|null|IMP; G|DEP|null|80|IMP");
}

// Each invoice gives a FACT row with its amount in importe_factura, followed by one NOTA row per
// linked note with the amount in importe_nota and the concept indented by four spaces.
TEST_F(EstadosCuentaTest, InvoicesWithTheirNotes) {
    auto& s = sql();
    // Builds one invoice in three parts: its own charge of 500, the invoice row pointing to that
    // charge, and for each note a 250 document linked to the invoice. The notes carry status FAC
    // and current flag N, as already invoiced. The amounts need not agree: invoice 3 has a single
    // note of 250 against 500 and is still listed.
    auto factura = [&](int id, const std::string& fecha, const std::string& cancelada,
                       const std::vector<std::string>& notas) {
        int doc = test::documento({.importe = "500", .fecha = fecha, .origen = "FAC", .cliente = kFacturado,
                                   .referencia = "F-" + std::to_string(id)});
        s.exec("insert into facturas_clientes (factura_cliente_id, empresa_id, documento_cxc_id, cliente_id, fecha, "
               "fecha_cancelacion) values ($1, 1, $2, $3, $4::date, nullif($5, '')::date)",
               id, doc, kFacturado, fecha, cancelada);
        for (const auto& n : notas) {
            int nota = test::documento({.importe = "250", .fecha = fecha, .estatus = "FAC", .origen = "CAJA",
                                        .actual = "N", .cliente = kFacturado, .referencia = n});
            s.exec("insert into facturas_clientes_documentos (factura_cliente_id, documento_id, empresa_id) "
                   "values ($1, $2, 1)", id, nota);
        }
    };
    factura(1, "2021-03-20", "", {"N-1", "N-2"});
    factura(2, "2021-03-22", "2021-03-31", {"N-3"});  // cancelled on the last day: out, notes too
    factura(3, "2021-03-25", "2021-04-05", {"N-4"});  // cancelled after the period: in
    // One day after the period's end, so neither the invoice nor its note may appear.
    factura(4, "2021-04-01", "", {"N-5"});

    // The end is passed with a time, 08:00 on 31 March. Invoice 2, cancelled on that same date,
    // has to stay out all the same.
    auto ordenadas = [&](int cliente) {
        return filas("getEstadoCuentaFacturas", {cliente, 1, kMarzo1, "2021-03-31T08:00:00", kSuper},
                     {"factura_cliente_id", "tipo_nota", "concepto", "importe_factura", "importe_nota", "cliente_id"});
    };
    EXPECT_EQ(ordenadas(kFacturado), "1|FACT|NDV|500|null|14; 1|NOTA|    NDV|null|250|14; 1|NOTA|    NDV|null|250|14; "
                 "3|FACT|NDV|500|null|14; 3|NOTA|    NDV|null|250|14");
    // Customer 0 means all customers. Invoices exist just for customer 14, so both calls must give
    // the same rows.
    EXPECT_EQ(ordenadas(0), ordenadas(kFacturado));
    EXPECT_EQ(ordenadas(cxc::kCliente), "");
}

// Sales documents of customers 10, 11 and 13 in 2020 and 2021, with the documents that are not sales.
void ventas() {
    // For customer 10, March 2021 adds up to 150 + 10 + 20 = 180, and the 50 of January makes 230
    // for the year up to March.
    venta(10, "2021-03-05", "150");
    venta(10, "2021-03-31", "10");
    venta(10, "2021-03-07", "20", "FAC", "N");  // an invoiced note still counts
    venta(10, "2021-01-10", "50");
    // The previous year's side: 100 for March 2020, and 140 up to March with the 40 of February.
    venta(10, "2020-03-10", "100");
    venta(10, "2020-02-01", "40");
    // Past March, so the comparison up to month 3 ignores it, but the monthly summary shows it
    // under abril and in the total.
    venta(10, "2021-04-01", "999");
    venta(10, "2021-03-06", "777", "CAN");
    // Differs from the invoiced note of 20 in its status: with flag N, TRA does not count while
    // FAC does.
    venta(10, "2021-03-08", "666", "TRA", "N");
    venta(10, "2021-03-09", "555", "IMP", "S", "IMP");
    venta(kTransportes, "2020-03-15", "60");
    // The 50 and the adjustment of -50 cancel out. The customer still has sales rows in 2021, so
    // the reports show 0 where a customer without sales shows null or no row.
    venta(kCero, "2021-03-02", "50");
    venta(kCero, "2021-03-03", "-50", "AJU", "S", "AJUSTE");
    venta(kCero, "2020-03-03", "30");
    // A sale in company 2, which the reports on company 1 must leave out.
    test::documento({.importe = "30", .fecha = "2021-03-03", .estatus = "TRA", .origen = "CAJA", .empresa = 2,
                     .cliente = kSur});
}

// The arguments are company, customer (0 for all), year, month and user. Each customer gets the
// month and the year up to that month, both beside the same span of the previous year.
TEST_F(EstadosCuentaTest, SalesAgainstThePreviousYear) {
    ventas();
    Json r = reply("getResumenVtasVSEjerAnt", {1, 0, 2021, 3, kSuper});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    auto t = test::table(r["result"][0]);
    // Fatal on purpose: the cell checks below index rows 0 to 2.
    ASSERT_EQ(t->rowCount(), 3u);
    // Customer 101 sold only in 2020, so its current amount and its difference are both null, not
    // 0 and -60. Customer 102 has a current sum of 0 and does get a difference, 0 - 30 = -30.
    EXPECT_EQ(test::filas(*t, {"clave", "importe_mesact", "importe_mesant", "diferencia", "importe_mesact_acum",
                               "importe_mesant_acum", "diferencia_acum", "tipo_cartera", "ejecutivo_ven",
                               "ejecutivo_car"}),
              "100|180|100|80|230|140|90|null|SIN ASIGNAR|SIN ASIGNAR; "
              "101|null|60|null|null|60|null|CREDITO|ANA LOPEZ|SIN ASIGNAR; "
              "102|0|30|-30|0|30|-30|CREDITO|ANA LOPEZ|SIN ASIGNAR");
    // The percentage is taken over the current amount, not the previous one: 80 of 180 is about
    // 44.44. That is why a current sum of 0 would mean a division by zero.
    EXPECT_NEAR(t->cell(0, "porcentaje").asDouble(), 80.0 * 100 / 180, 1e-4);
    EXPECT_NEAR(t->cell(0, "porcentaje_acum").asDouble(), 90.0 * 100 / 230, 1e-4);
    // Only previous-year sales, or current sales adding up to 0: no percentage, and no failure.
    for (size_t i : {1u, 2u}) {
        EXPECT_TRUE(t->cell(i, "porcentaje").isNull()) << i;
        EXPECT_TRUE(t->cell(i, "porcentaje_acum").isNull()) << i;
    }
    EXPECT_EQ(filas("getResumenVtasVSEjerAnt", {1, kTransportes, 2021, 3, kSuper}, {"clave"}), "101");
    // Neither 2019 nor 2018 has sales, so no customer is listed.
    EXPECT_EQ(filas("getResumenVtasVSEjerAnt", {1, 0, 2019, 3, kSuper}, {"clave"}), "");
    // There is no month 13. Searching backwards from position 0 tests that the message starts with
    // this prefix; the text after it is left open.
    EXPECT_EQ(reply("getResumenVtasVSEjerAnt", {1, 0, 2021, 13, kSuper}).value("error", "").rfind(
                  "Error en TdmSReportesCxC.getResumenVtasVSEjerAnt. ", 0),
              0u);
}

// Here the arguments are company, year and customer, without a user.
TEST_F(EstadosCuentaTest, MonthlySalesPerCustomer) {
    ventas();
    const std::vector<std::string> cols = {"clave", "nombre_comercial", "enero", "febrero", "marzo", "abril", "diciembre",
                                           "total", "tipo_cartera", "ejecutivo_ventas", "ejecutivo_cartera"};
    Json r = reply("obtenerResumenVentasMensuales", {1, 2021, 0});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // The total for customer 100 is 50 + 180 + 999 = 1229. Customer 101 sold nothing in 2021 and
    // has no row, while 102 is kept with zeros because its sales exist and cancel out.
    EXPECT_EQ(test::filas(r["result"][0], cols),
              "100|GASOLINERA  |50|0|180|999|0|1229|null|SIN ASIGNAR|SIN ASIGNAR; "
              "102|CERO  |0|0|0|0|0|0|CREDITO|ANA LOPEZ|SIN ASIGNAR");
    EXPECT_EQ(filas("obtenerResumenVentasMensuales", {1, 2020, kTransportes}, {"clave", "marzo", "total"}), "101|60|60");

    // A year without sales: no rows, every column.
    Json vacio = reply("obtenerResumenVentasMensuales", {1, 2019, 0});
    ASSERT_TRUE(vacio.contains("result")) << vacio.dump();
    auto t = test::table(vacio["result"][0]);
    EXPECT_EQ(t->rowCount(), 0u);
    std::string nombres;
    // Joins the column names in order, so a missing, renamed or moved column shows up in the
    // comparison.
    for (size_t c = 0; c < t->columnCount(); ++c) nombres += (c ? "," : "") + t->column(c).name;
    EXPECT_EQ(nombres, "clave,nombre_comercial,enero,febrero,marzo,abril,mayo,junio,julio,agosto,septiembre,"
                       "octubre,noviembre,diciembre,total,tipo_cartera,ejecutivo_ventas,ejecutivo_cartera");
}

TEST_F(EstadosCuentaTest, SalesSummaryConfigurationIsReplacedWhole) {
    // Concept 4 has status BA and concept 5 belongs to company 2; neither may be offered in the
    // configuration of company 1.
    sql().exec("insert into pagos_conceptos (pago_concepto_id, empresa_id, clave, descripcion, estatus) values "
               "(1, 1, 1, 'JARREO', 'AC'), (2, 1, 2, 'CREDITO', 'AC'), (3, 1, 3, 'VALES', 'AC'), "
               "(4, 1, 4, 'BAJA', 'BA'), (5, 2, 1, 'OTRA', 'AC')");
    // Saves the rows as the new configuration of company 1 and expects no error. What was stored
    // is checked afterwards by reading it back.
    auto guarda = [&](const std::vector<std::vector<Json>>& rows) {
        Json r = reply("GuardaConfigReporteResumenVentas",
                       {1, test::datasetJson({"seleccionado", "id", "descripcion"}, rows)});
        EXPECT_FALSE(r.contains("error")) << r.dump();
    };
    const std::vector<std::string> cols = {"seleccionado", "id", "empresa_id", "clave", "descripcion"};
    guarda({{true, 1, "JARREO"}, {false, 2, "CREDITO"}, {true, 3, "VALES"}});
    EXPECT_EQ(filas("ObtenerRegistrosConfig", {1}, cols),
              "True|1|1|1|JARREO; False|2|1|2|CREDITO; True|3|1|3|VALES");
    // Concept 2 comes twice but must be stored once, as the count of 1 below shows. Concept 3 is
    // not sent at all and thereby loses its earlier selection.
    guarda({{false, 1, "JARREO"}, {true, 2, "CREDITO"}, {true, 2, "CREDITO"}});
    EXPECT_EQ(filas("ObtenerRegistrosConfig", {1}, {"seleccionado"}), "False; True; False");
    EXPECT_EQ(sql().value<int64_t>("select count(*) from configuracion_resumen_ventas"), 1);
    // Deselecting everything leaves the table empty: unselected concepts are not stored as rows.
    guarda({{false, 1, "JARREO"}, {false, 2, "CREDITO"}});
    EXPECT_EQ(sql().value<int64_t>("select count(*) from configuracion_resumen_ventas"), 0);
    // A failure leaves the saved configuration as it was.
    guarda({{true, 3, "VALES"}});
    // The first row is valid and the second has an id that is not a number. Afterwards concept 1
    // must not be selected and concept 3 must still be, so neither the removal of the old rows nor
    // the first new row may persist.
    Json mal = reply("GuardaConfigReporteResumenVentas",
                     {1, test::datasetJson({"seleccionado", "id"}, {{true, "1"}, {true, "x"}})});
    EXPECT_EQ(mal.value("error", "").rfind("Error en TdmSReportesCxC.GuardaConfigReporteResumenVentas. ", 0), 0u)
        << mal.dump();
    EXPECT_EQ(filas("ObtenerRegistrosConfig", {1}, {"seleccionado"}), "False; False; True");
}

TEST_F(EstadosCuentaTest, OverdueChargesOfTheGroup) {
    // Varies the due date and fixes the document date at 1 May. The reference comes from the due
    // date, so documents due on the same day share one.
    auto vencido = [](int empresa, int cliente, const std::string& vence, const std::string& importe,
                      const std::string& estatus = "IMP", const std::string& saldo = "") {
        return test::documento({.importe = importe, .fecha = "2021-05-01", .estatus = estatus, .empresa = empresa,
                                .cliente = cliente, .saldo = saldo, .vence = vence, .referencia = "D-" + vence});
    };
    vencido(1, 10, "2021-06-14", "100");
    vencido(1, 10, "2021-06-15", "90");  // due on the cut-off day: not overdue
    vencido(2, kSur, "2021-06-01", "250");
    // Long overdue, but already invoiced, so it is not listed; the next one is left out because
    // its balance is 0.
    vencido(1, 10, "2021-05-01", "70", "FAC");
    vencido(1, 10, "2021-05-01", "60", "IMP", "0");
    vencido(3, kAutos, "2021-05-01", "40");  // another group
    vencido(1, 10, "2021-06-01", "80");
    // The time of day does not count: what falls due on 15 June is not yet overdue at 18:00, and
    // 14 June gives exactly 1 day.
    const Json corte = "2021-06-15T18:00:00";
    const std::vector<std::string> detalle = {"clave1", "descripcion_cliente", "descripcion_empresa", "referencia",
                                              "importe", "dias_vencidos"};
    // Variant 2 lists single documents. Those due on 1 June are 15 - 1 = 14 days overdue at the
    // cut-off.
    EXPECT_EQ(filas("obtenerDocumentosCreditoVencidos", {1, 0, 2, kSuper, "", corte}, detalle),
              "200|COMBUSTIBLES SUR|EMPRESA 2|D-2021-06-01|250|14; 100|GASOLINERA|EMPRESA 1|D-2021-06-01|80|14; "
              "100|GASOLINERA|EMPRESA 1|D-2021-06-14|100|1");
    // The second argument narrows the list to one company; 0 takes those of the group.
    EXPECT_EQ(filas("obtenerDocumentosCreditoVencidos", {1, 2, 2, kSuper, "", corte}, {"referencia"}), "D-2021-06-01");

    // Taken from the database, not from the test's own clock, so that both sides agree on the
    // current date.
    std::string hoy = sql().value<std::string>("select current_date::text");
    // Variant 1 gives one row per customer: 80 + 100 = 180 for customer 10. In this variant
    // dias_vencidos equals the number of documents summed, 2 and 1 here, and both dates are
    // today's.
    EXPECT_EQ(filas("obtenerDocumentosCreditoVencidos", {1, 0, 1, kSuper, "", corte},
                    {"clave1", "rfc", "descripcion_cliente", "rfc_1", "fecha", "fecha_vencimiento", "dias_vencidos",
                     "importe", "saldo"}),
              "0|SUR010101AAA|COMBUSTIBLES SUR||" + hoy + "|" + hoy + "|1|250|250; 0|XAXX010101000|GASOLINERA||" + hoy +
                  "|" + hoy + "|2|180|180");

    // An ordinary session sees its own companies, also when it names the superuser, in a group it is linked to.
    calls.loginAsStored(kCajero);
    test::linkGroup(kCajero, 1);
    // Two rows, not three: the documents of 80 and 100 from company 1. The 250 of company 2 shares
    // the reference D-2021-06-01 but has to be missing, whichever user id is passed, because the
    // session decides.
    for (int usuario : {kCajero, kSuper})
        EXPECT_EQ(filas("obtenerDocumentosCreditoVencidos", {1, 0, 2, usuario, "", corte}, {"referencia"}),
                  "D-2021-06-01; D-2021-06-14")
            << usuario;
    EXPECT_EQ(reply("obtenerDocumentosCreditoVencidos", {1, 0, 3, kCajero, "", corte}).value("error", ""),
              "Error en TdmSReportesCxC.obtenerDocumentosCreditoVencidos. La variante 3 del reporte no existe.");
}

// Lists the payments of one day with the charges they were applied to. A payment without
// applications still gets a row, with nulls on the charge's side.
TEST_F(EstadosCuentaTest, CollectionOfADay) {
    int cargo = test::documento({.importe = "200", .fecha = "2021-06-20", .estatus = "APL", .saldo = "0",
                                 .iva = "27.59", .referencia = "Q-1"});
    int otro = test::documento({.importe = "150", .fecha = "2021-06-25", .origen = "CXC", .saldo = "50",
                                .referencia = "Q-2"});
    auto abono = [](const std::string& origen, const std::string& fecha, const std::string& estatus,
                    const std::string& ref) {
        return test::documento({.tipo = "A", .importe = "300", .fecha = fecha, .estatus = estatus, .origen = origen,
                                .referencia = ref});
    };
    // Of these five payments K-1 and K-2 are expected. K-3 is cancelled, K-4 has origin CXC and
    // K-5 is dated a day later.
    int pagado = abono("IMP", "2021-07-01", "APL", "K-1");
    abono("CAJA", "2021-07-01", "IMP", "K-2");
    abono("IMP", "2021-07-01", "CAN", "K-3");
    abono("CXC", "2021-07-01", "IMP", "K-4");
    abono("IMP", "2021-07-02", "IMP", "K-5");
    int nota = test::documento({.importe = "30", .fecha = "2021-06-26", .origen = "CAJA", .saldo = "30",
                                .referencia = "Q-3"});
    // The payment of 300 is split into 200 for Q-1 and 100 for Q-2, which leaves Q-2 its balance
    // of 50.
    test::aplicacion(1, "2021-07-01", {{pagado, "300", "A"}, {cargo, "200", "C"}, {otro, "100", "C"}});
    // An application of 0 must also be listed. Its charge Q-3, with balance 30, comes between Q-1
    // with 0 and Q-2 with 50, although those two belong to the other application.
    test::aplicacion(2, "2021-07-01", {{pagado, "0", "A"}, {nota, "0", "C"}});

    // Ordered by the applied charge's remaining balance within an application.
    EXPECT_EQ(filas("rptCorteCobranza", {1, 0, 0, "2021-07-01T00:00:00"},
                    {"referencia", "concepto_credito", "razon_social", "saldo_abono", "cargo_referencia",
                     "cargo_tipo_docto", "cargo_importe", "importe_aplicado", "iva", "saldo_cargo", "fecha_aplicacion"}),
              "K-1|DEPOSITO|GASOLINERA|300|Q-1|NDV|200|200|27.59|0|2021-07-01; "
              "K-1|DEPOSITO|GASOLINERA|300|Q-3|NDV|30|0|null|30|2021-07-01; "
              "K-1|DEPOSITO|GASOLINERA|300|Q-2|CXC|150|100|null|50|2021-07-01; "
              "K-2|DEPOSITO|GASOLINERA|300|null|null|null|null|null|null|null");
    // The column documento_cxc_id_1 holds the id of the charge; the last row is the unapplied K-2
    // and has none.
    EXPECT_EQ(filas("rptCorteCobranza", {1, 0, 2, "2021-07-01T00:00:00"}, {"documento_cxc_id_1"}),
              std::to_string(cargo) + "; " + std::to_string(nota) + "; " + std::to_string(otro) + "; null");
    EXPECT_EQ(filas("rptCorteCobranza", {1, kTransportes, 0, "2021-07-01T00:00:00"}, {"referencia"}), "");
    EXPECT_EQ(filas("rptCorteCobranza", {1, 0, 1, "2021-07-01T00:00:00"}, {"referencia"}), "");
}

TEST_F(EstadosCuentaTest, DocumentsToCollectByBranch) {
    // Without a value for sucursal the document belongs to no branch.
    auto cobrar = [](const std::string& ref, std::optional<int> sucursal, const std::string& vence,
                     bool aplicable = true, const std::string& saldo = "") {
        test::documento({.fecha = "2021-05-01", .saldo = saldo, .vence = vence, .referencia = ref,
                         .sucursal = sucursal, .aplicable = aplicable});
    };
    // Due on the requested day itself and therefore to be collected; A-2, due one day later, is
    // not. This differs from the overdue report, where the cut-off day is excluded.
    cobrar("A-1", 1, "2021-06-14");
    cobrar("A-2", 1, "2021-06-15");
    cobrar("A-3", 1, "2021-06-01", true, "0");
    cobrar("A-4", 1, "2021-06-01", false);
    cobrar("B-1", 2, "2021-06-01");
    cobrar("S-1", std::nullopt, "2021-06-10");
    // 14 June 2021 is a Monday, so the review day LUNES matches and en_ciclo_revision becomes S.
    sql().exec("update clientes set ciclo_revision = 'LUNES' where cliente_id = 10");
    const Json dia = "2021-06-14T00:00:00";
    const std::vector<std::string> cols = {"referencia", "sucursal", "concepto_credito", "cliente", "ciclo_revision",
                                           "en_ciclo_revision"};
    EXPECT_EQ(filas("rptRelacionCobranzaDoctos", {0, kSuper, 1, 0, dia}, cols),
              "A-1|ESTACION CENTRO|NDV|GASOLINERA  |LUNES|S; B-1|ESTACION NORTE|NDV|GASOLINERA  |LUNES|S; "
              "S-1|null|NDV|GASOLINERA  |LUNES|S");
    // The cashier asks for branch 2 but is linked to station 1. The result must be A-1 and the
    // document without a branch, never B-1, also when the superuser's id is passed.
    calls.loginAsStored(kCajero);
    for (int usuario : {kCajero, kSuper}) {
        Json r = reply("rptRelacionCobranzaDoctos", {2, usuario, 1, 0, dia});
        ASSERT_TRUE(r.contains("result")) << r.dump();
        EXPECT_EQ(test::filas(r["result"][0], {"referencia"}), "A-1; S-1") << usuario;
        EXPECT_TRUE(r.value("closeSession", false));
    }
    EXPECT_EQ(filas("rptRelacionCobranzaDoctos", {0, kCajero, 1, kTransportes, dia}, {"referencia"}), "");
}

TEST_F(EstadosCuentaTest, DocumentsToApply) {
    test::documento({.tipo = "A", .importe = "80", .fecha = "2021-03-15", .referencia = "G"});
    // P-1 and P-2 are both charges marked as not applicable. Just P-1 gets cancellation status AC
    // below, and that alone brings it into the list.
    test::documento({.importe = "120", .fecha = "2021-03-15", .cliente = kTransportes, .referencia = "P-1",
                     .aplicable = false});
    sql().exec("update documentos_cxc set estatus_cancelacion = 'AC' where referencia = 'P-1'");
    test::documento({.importe = "130", .fecha = "2021-03-15", .cliente = kTransportes, .referencia = "P-2",
                     .aplicable = false});
    test::documento({.importe = "140", .fecha = "2021-03-15", .estatus = "CAN", .referencia = "P-3"});
    test::documento({.importe = "150", .fecha = "2021-03-15", .saldo = "0", .referencia = "P-4"});
    test::documento({.importe = "160", .fecha = "2021-03-16", .referencia = "P-5"});
    const std::vector<std::string> cols = {"clave", "cliente_nombre", "tipo", "cargo", "abono", "saldo"};
    // A charge fills cargo and a payment abono, with 0 in the other column. P-3 is cancelled, P-4
    // has no balance left and P-5 is dated the next day.
    EXPECT_EQ(filas("fn_DocumentosPorAplicar", {1, "2021-03-15T00:00:00", "2021-03-15T23:59:59"}, cols),
              "100|GASOLINERA  |A|0|80| ; 101|TRANSPORTES DEL NORTE|C|120|0| ");
    // Full date-times: the day's documents lie at its first instant.
    EXPECT_EQ(filas("fn_DocumentosPorAplicar", {1, "2021-03-15T00:00:01", "2021-03-16T00:00:00"}, {"clave", "cargo"}),
              "100|160");
}

TEST_F(EstadosCuentaTest, MovementAgingInFixedPeriods) {
    // Creates a charge of 100 in company 3. The due date decides its period; document date and
    // payment date decide whether it is there at the cut-off at all.
    auto mov = [](const std::string& ref, const std::string& vence, const std::string& fecha = "2021-03-01",
                  const std::string& pago = "") {
        test::documento({.importe = "100", .fecha = fecha, .empresa = 3, .cliente = kAutos, .vence = vence,
                         .pago = pago, .referencia = ref});
    };
    mov("AL-DIA", "2021-06-30");
    mov("FUTURO", "2999-01-01");
    // Days overdue at 30 June: due on 31 May gives 30, on 30 May 31, on 1 April 90 and on 1 March
    // 121. D30 and D31 thus sit on either side of the limit between the first two periods.
    mov("D30", "2021-05-31");
    mov("D31", "2021-05-30");
    mov("D90", "2021-04-01");
    mov("D121", "2021-03-01");
    // Paid before the cut-off and so left out. EL-DIA, paid on the cut-off day itself, still
    // counts as open, with 60 days in periodo2.
    mov("PAGADO", "2021-05-01", "2021-03-01", "2021-06-10");
    mov("EL-DIA", "2021-05-01", "2021-03-01", "2021-06-30");
    // Its document date lies after the cut-off, so it stays out even though it was due on 1 May.
    mov("DESPUES", "2021-05-01", "2021-07-05");
    // A payment of 40 on D31 is a movement of its own.
    sql().exec("update documentos_cxc set saldo = 60, fecha_movto = '2021-06-20' where referencia = 'D31'");

    const Json corte = "2021-06-30T00:00:00";
    const std::vector<std::string> cols = {"referencia", "nombre",   "concepto", "cc_cred_dias", "saldo",
                                           "alcorriente", "periodo1", "periodo2", "periodo3",     "periodo4",
                                           "periodo5"};
    Json r = reply("AntiguedadSaldosBrasvel", {3, corte});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // Rows come by due date, oldest first. D31 appears twice: with its original 100 and with the
    // movement 60 - 100 = -40, which falls into the same period as its charge, so that periodo2
    // nets to 60 for it.
    EXPECT_EQ(test::filas(r["result"][0], cols),
              "D121|CEDIS|NDV|30|100|0|0|0|0|0|100; D90|CEDIS|NDV|30|100|0|0|0|100|0|0; "
              "EL-DIA|CEDIS|NDV|30|100|0|0|100|0|0|0; D31|CEDIS|NDV|30|100|0|0|100|0|0|0; "
              "D31|CEDIS|NDV|30|-40|0|0|-40|0|0|0; D30|CEDIS|NDV|30|100|0|100|0|0|0|0; "
              "AL-DIA|CEDIS|NDV|30|100|100|0|0|0|0|0; FUTURO|CEDIS|NDV|30|100|100|0|0|0|0|0");
    // The movement of D31 dated after the cut-off date is not yet there.
    EXPECT_EQ(filas("AntiguedadSaldosBrasvel", {3, "2021-06-19T00:00:00"}, {"referencia", "saldo"}).find("-40"),
              std::string::npos);

    // This report counts the days up to today, not up to the cut-off passed in, so the expected
    // number has to be computed at run time.
    std::string d30 = std::to_string(sql().value<int32_t>("select current_date - '2021-05-31'::date"));
    std::string pendientes = filas("AntiguedadSaldosPendientesBrasvel", {3, corte},
                                   {"referencia", "nombre", "total", "cc_cred_dias", "dias_vencido"});
    // The closing semicolon makes the day count match in full and not just by its first digits.
    EXPECT_NE(pendientes.find("D30|CEDIS|100|30|" + d30 + ";"), std::string::npos) << pendientes;
    EXPECT_NE(pendientes.find("D31|CEDIS|-40|30|"), std::string::npos) << pendientes;
    // Not yet due: the days stay at 0 and do not turn negative.
    EXPECT_NE(pendientes.find("FUTURO|CEDIS|100|30|0"), std::string::npos) << pendientes;
    EXPECT_EQ(pendientes.find("PAGADO"), std::string::npos) << pendientes;
    EXPECT_EQ(pendientes.find("DESPUES"), std::string::npos) << pendientes;
}

TEST_F(EstadosCuentaTest, NotificationErrorsNewestFirst) {
    // Inserted oldest first, so that returning the rows in insertion order would fail the check.
    sql().exec("insert into logs.log_notificaciones (momento, empresa_id, proceso, destinatario, error) values "
               "('2021-03-01 10:00', 1, 'CANCELACION', 'a@b.mx', 'sin servidor'), "
               "('2021-03-02 09:00', 1, 'CANCELACION', 'c@d.mx', 'buzón lleno')");
    EXPECT_EQ(filas("obtenerLogErroresNotificacion", Json::array(), {"destinatario", "error"}),
              "c@d.mx|buzón lleno; a@b.mx|sin servidor");
}

}  // namespace
}  // namespace zf
