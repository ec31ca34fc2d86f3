/*
 * Exercises the daily report of a fuel station, its configuration and its check for untransferred
 * notes by calling server methods by name against a seeded test database. The fixture logs in one
 * user and saves a baseline configuration through the same call the tests later examine; each test
 * then inserts its own rows and asks for the report. Report rows are found by block and
 * description and flattened to text joined by bars, so an expected string pins figures, nulls and
 * column order together. The same numeric columns carry different meanings from block to block, so
 * a figure must be read by its block and not by its column name.
 */
#include "links.h"
#include "fixtures.h"

// A search with rfind limited to position 0 can match nowhere but at the start, so the result is 0
// exactly when the text begins with the prefix. On failure the text expression is evaluated a
// second time for the message, which repeats any call written inside it.
#define EXPECT_PREFIX(text, prefix) EXPECT_EQ((text).rfind(prefix, 0), 0u) << (text)

namespace zf {
namespace {

using namespace test::estacion;

// This order fixes the position of each figure in the strings built by fila, so changing it breaks
// every expectation written against those strings.
const std::vector<std::string> kNumeros = {"credito_litros", "credito_importe", "debito_litros", "debito_importe",
                                           "contado_litros", "contado_importe", "servicios",     "porcentaje",
                                           "total_litros",   "total_importe"};
// These ids must match the rows inserted in SetUp. The third type is active but is put in neither
// the credit nor the debit configuration, which gives the tests a customer that belongs to
// neither.
constexpr int kCarteraCredito = 1, kCarteraDebito = 2, kCarteraLibre = 3;
constexpr int kClienteCredito = 10, kClienteDebito = 11, kClienteLibre = 12;

class InformeDiarioTest : public ::testing::Test {
protected:
    // The portfolio types are inserted before configura saves references to them. Type 4 has
    // status BA so that the configuration test can show it missing from the lists, and the second
    // company exists to prove that its data stays out of the first one's figures.
    void SetUp() override {
        test::estacionBase();
        test::usuario(7, "PRUEBA");
        calls.loginAs(7);
        test::linkWithBranches(7, {1, 2});
        test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id)"
                         " values (7, 1, 1, 'ZF')");
        test::empresa(2);
        test::sql().exec(R"(insert into tipos_cartera (tipo_cartera_id, empresa_id, clave, descripcion, estatus)
                            values (1, 1, 1, 'CREDITO', 'AC'), (2, 1, 2, 'DEBITO', 'AC'), (3, 1, 3, 'LIBRE', 'AC'),
                                   (4, 1, 4, 'BAJA', 'BA'))");
        test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, razon_social, tipo_cartera_id, estatus)
                            values (10, 1, 10, 'CREDITO SA', 1, 'AC'), (11, 1, 11, 'DEBITO SA', 2, 'AC'),
                                   (12, 1, 12, 'LIBRE SA', 3, 'AC'))");
        configura("C", {kCarteraCredito});
        configura("D", {kCarteraDebito});
        configura("EJR", {kJarreo});
    }
    // Saves through the server call and not by SQL, so each use also exercises the save. The rows
    // sent replace what the type had: an empty list of ids leaves the type with no rows at all, as
    // the configuration test checks for EJR.
    void configura(const std::string& tipo, const std::vector<int>& ids) {
        std::vector<Json> filas;
        for (int id : ids) filas.push_back({true, id});
        // An unselected row goes along with every save, so the server has to look at the flag and
        // not store each id it receives. It also keeps the dataset from being empty when no ids
        // are given.
        filas.push_back({false, 99});
        calls.result("TdmInformeDiario.GuardarConfiguracion",
                     {kEmpresa, tipo, test::clientDataset({{"seleccionado", "Boolean"}, {"id", "Integer"}}, filas)});
    }
    // The closing date is fixed at March 10, which is the day of the report, while ini opens the
    // accumulated period. Branch 0 asks for the whole company. The user id has to be the one
    // logged in by SetUp, or the call is refused.
    Json informe(int sucursal, bool previo = false, bool anexo = false, const std::string& ini = "2021-03-01") {
        return calls.result("TdmInformeDiario.ObtenerInformeDiario",
                            {kEmpresa, sucursal, 7, "ZF", ini + "T00:00:00", "2021-03-10T00:00:00", previo, anexo})[0];
    }
    // The figures of one row, found by block and description.
    static std::string fila(const Json& ds, int bloque, const std::string& descripcion) {
        TablePtr t = test::table(ds);
        for (size_t i = 0; i < t->rowCount(); ++i) {
            if (t->cell(i, "bloque_id").asInt() != bloque || t->cell(i, "descripcion").asString() != descripcion)
                continue;
            std::string out;
            for (const auto& c : kNumeros) out += (out.empty() ? "" : "|") + test::plano(t->cell(i, c));
            return out;
        }
        return "missing";
    }
    // Lists block ids in row order, adding one only when the text so far does not already end with
    // it: rows 10, 10, 20 give "10,20". A block split in two by another would appear twice, so the
    // result also proves that each block's rows are contiguous.
    static std::string bloques(const Json& ds) {
        TablePtr t = test::table(ds);
        std::string out;
        for (size_t i = 0; i < t->rowCount(); ++i) {
            std::string b = std::to_string(t->cell(i, "bloque_id").asInt());
            if (out.size() < b.size() || out.substr(out.size() - b.size()) != b) out += (out.empty() ? "" : ",") + b;
        }
        return out;
    }
    // A settlement of branch 1 on the day, applied unless told.
    void liquidacion(int id, const std::string& estatus = "APL", const std::string& fecha = "2021-03-10") {
        test::liquidacion({.id = id, .estatus = estatus, .fecha = fecha});
    }
    // Moves a note to another customer. Credit or debit follows the portfolio type of the customer
    // and not the type of the note, so this is how a test turns a credit note into a debit sale.
    void cliente(int liquidacion, int renglon, int cliente) {
        test::sql().exec("update liquidaciones_ventas set cliente_id = $3 where liquidacion_id = $1 and renglon = $2",
                         liquidacion, renglon, cliente);
    }
    test::Calls calls;
};

TEST_F(InformeDiarioTest, TheBlocksOfABranchOfTheCompanyAndOfTheAnnex) {
    Json ds = informe(kSucursal);
    EXPECT_EQ(bloques(ds), "10,20,30,40");
    TablePtr t = test::table(ds);
    std::vector<std::string> cols;
    for (size_t i = 0; i < t->columnCount(); ++i) cols.push_back(t->column(i).name);
    EXPECT_EQ(cols, (std::vector<std::string>{"bloque_id", "orden", "producto_id", "descripcion", "credito_litros",
                                              "credito_importe", "debito_litros", "debito_importe", "contado_litros",
                                              "contado_importe", "servicios", "porcentaje", "total_litros",
                                              "total_importe"}));
    EXPECT_PREFIX(test::filas(ds, {"bloque_id", "orden", "producto_id", "descripcion"}),
                  "10|1|1|MAGNA; 10|2|2|PREMIUM; 10|3|3|DIESEL; 10|9999|9999|OTROS; 20|1|1|MAGNA; ");
    EXPECT_EQ(fila(ds, 40, "Inventario Final"), "0|0|0|0|0|0|null|null|null|null");
    // OTROS has no litres, hence the nulls in the litre columns. Its percentage is null because
    // the day has no services to divide by; once there are some, as in the jarreo test, the same
    // cell becomes 0.
    EXPECT_EQ(fila(ds, 10, "OTROS"), "null|0|null|0|null|0|0|null|null|0");
    // Block 50, the receivables, appears when the whole company is asked for and not for a single
    // branch. The annex adds block 25 and also fills the two total columns of the inventory block,
    // which are null without it.
    EXPECT_EQ(bloques(informe(0)), "10,20,30,40,50");
    Json anexo = informe(0, false, true);
    EXPECT_EQ(bloques(anexo), "10,20,25,30,40,50");
    EXPECT_EQ(fila(anexo, 40, "Inventario Final"), "0|0|0|0|0|0|null|null|0|0");

    // User 8 is not the one in the session, so the request is refused even though the other
    // arguments are valid.
    EXPECT_EQ(calls.error("TdmInformeDiario.ObtenerInformeDiario",
                          {kEmpresa, 0, 8, "ZF", "2021-03-01T00:00:00", "2021-03-10T00:00:00", false, false}),
              "Error en TdmInformeDiario.ObtenerInformeDiario. El usuario indicado no es el usuario de la sesión.");
}

TEST_F(InformeDiarioTest, ADayWithoutSettlementsAndAPushedDeposit) {
    // For branch 1 the day takes 500 and the period 500 + 40 = 540. The 70 belongs to the other
    // branch and the 9 is cancelled, so each would show up as a distinct excess if it were let in.
    test::sql().exec(R"(insert into depositos (empresa_id, sucursal_id, fecha_operacion, importe, estatus, origen)
                        values (1, 1, '2021-03-10', 500, 'APL', 'CAJA'), (1, 2, '2021-03-10', 70, 'APL', 'CAJA'),
                               (1, 1, '2021-03-02', 40, 'APL', 'CAJA'), (1, 1, '2021-03-10', 9, 'CAN', 'CAJA'))");
    Json ds = informe(kSucursal);
    // Day: amount in debito_importe, its percentage in debito_litros; period: total_litros and porcentaje.
    auto caja = [&](const std::string& d) {
        std::string f = fila(ds, 30, d);
        return f.substr(f.find('|', f.find('|') + 1) + 1);
    };
    // With no sales the percentages cannot come from a division: the total stays at 100, credit
    // and debit show 0, and the cash sale shows null.
    EXPECT_EQ(caja("Venta Total"), "100|0|null|null|null|100|0|null");
    EXPECT_EQ(caja("Venta a Crédito"), "0|0|null|null|null|0|0|null");
    EXPECT_EQ(caja("Venta Débito"), "0|0|null|null|null|0|0|null");
    EXPECT_EQ(caja("Venta de Contado"), "null|0|null|null|null|null|0|null");
    EXPECT_EQ(caja("Total a Depositar"), "null|0|null|null|null|null|0|null");
    EXPECT_EQ(caja("Depósitos"), "null|500|null|null|null|null|540|null");
    // The difference is the amount to deposit less the deposits, so it turns negative here: 0 −
    // 500 for the day and 0 − 540 for the period.
    EXPECT_EQ(caja("Diferencia"), "null|-500|null|null|null|null|-540|null");
}

TEST_F(InformeDiarioTest, JarreosAreNeitherCreditNorDebitAndLeaveTheCashSale) {
    liquidacion(1);
    test::combustible(1, 1, kMagna, "100", "2000");
    test::combustible(1, 2, kDiesel, "50", "1100");
    test::nota(1, 1, kJarreo, "10", "200");
    test::nota(1, 2, kCredito, "20", "450");
    test::nota(1, 3, kCredito, "5", "110");
    cliente(1, 3, kClienteDebito);
    test::nota(1, 4, kVales, "3", "60");
    cliente(1, 4, kClienteLibre);
    // Four services in all, so the percentages below are 3 of 4 = 75 for MAGNA and 1 of 4 = 25 for
    // DIESEL.
    test::sql().exec("update liquidaciones set serv_magna = 3, serv_premium = 0, serv_diesel = 1, serv_otros = 0");
    // Not counted: a cancelled settlement, and another branch's.
    liquidacion(2, "CAN");
    test::combustible(2, 1, kMagna, "999", "9999");
    test::liquidacion({.id = 3, .sucursal = kOtraSucursal, .estatus = "APL", .fecha = "2021-03-10"});
    test::combustible(3, 1, kMagna, "777", "7777");

    Json ds = informe(kSucursal);
    // Credit 20 l, debit 5 l; the jarreo and the voucher of a customer of no configured type are neither.
    EXPECT_EQ(fila(ds, 10, "MAGNA"), "20|450|5|110|65|1240|3|75|90|1800");
    EXPECT_EQ(fila(ds, 10, "DIESEL"), "0|0|0|0|50|1100|1|25|50|1100");
    EXPECT_EQ(fila(ds, 10, "PREMIUM"), "0|0|0|0|0|0|0|0|0|0");
    // Blocks 10 and 20 must agree here because the only settlement that counts falls on the
    // closing date.
    EXPECT_EQ(fila(ds, 20, "MAGNA"), "20|450|5|110|65|1240|3|75|90|1800");
    // Captures ds by reference, so after ds is assigned again further down the same lambda reads
    // the new report.
    auto caja = [&](const std::string& d) {
        std::string f = fila(ds, 30, d);
        return f.substr(f.find('|', f.find('|') + 1) + 1);
    };
    // 2000 + 1100 − 200 of the jarreo, with no other-product lines.
    EXPECT_EQ(caja("Venta Total"), "100|2900|null|null|null|100|2900|null");
    // Percentages travel at the eight decimals of the report's numeric columns.
    EXPECT_EQ(caja("Venta a Crédito"), "15.51724138|450|null|null|null|15.51724138|450|null");
    EXPECT_EQ(caja("Venta Débito"), "3.79310345|110|null|null|null|3.79310345|110|null");
    EXPECT_EQ(caja("Venta de Contado"), "80.68965517|2340|null|null|null|80.68965517|2340|null");
    // With no deposits the whole cash sale is left as the difference.
    EXPECT_EQ(caja("Diferencia"), "null|2340|null|null|null|null|2340|null");

    // An other-product line joins the total and the OTROS row; the annex takes the VAT off.
    test::otroProducto(1, 1, kAceite, 2, "232");
    // Sets the VAT by hand so that the annex figures can be worked out: 232 − 32 = 200 for the
    // other product, and 16 percent of 2000 = 320 for MAGNA.
    test::sql().exec("update liquidaciones_otros_productos set iva = 32");
    test::sql().exec("update liquidaciones_productos set iva = importe * 0.16");
    ds = informe(kSucursal, false, true);
    EXPECT_EQ(fila(ds, 10, "OTROS"), "null|0|null|0|null|232|0|0|null|232");
    // The first nine characters cover the percentage and the amount, 2900 + 232 = 3132, and the
    // closing bar keeps a longer number from matching.
    EXPECT_EQ(caja("Venta Total").substr(0, 9), "100|3132|");
    EXPECT_EQ(fila(ds, 25, "OTROS"), "null|0|null|0|null|200|0|0|null|200");
    // VAT comes off the product sale while the notes are taken at their full amount: 2000 − 320 −
    // 200 = 1480 in total, and 1480 − 450 − 110 = 920 in cash.
    EXPECT_EQ(fila(ds, 25, "MAGNA"), "20|450|5|110|65|920|3|75|90|1480") << "2000 − 320 of VAT, less the jarreo";
}

TEST_F(InformeDiarioTest, APreviewCountsATransferredPaymentAndItsDepositOnce) {
    liquidacion(1, "CAP");
    test::pago(1, 1, kTarjeta, "300", true);
    test::sql().exec("update liquidaciones_pagos set traspasado = true");
    // This deposit points to the settlement and line of the payment above, so both describe the
    // same 300. The second deposit has no such link and counts by itself.
    test::sql().exec(R"(insert into depositos (empresa_id, sucursal_id, fecha_operacion, importe, estatus, origen,
                                               liquidacion_id, renglon)
                        values (1, 1, '2021-03-10', 300, 'IMP', 'CAJA', 1, 1))");
    test::sql().exec(R"(insert into depositos (empresa_id, sucursal_id, fecha_operacion, importe, estatus, origen)
                        values (1, 1, '2021-03-10', 50, 'IMP', 'CAJA'))");
    // The preview gives 300 + 50 = 350; counting both the payment and its deposit would give 650.
    // Without the preview neither the captured settlement nor the deposits in status IMP count, so
    // the row shows 0.
    EXPECT_EQ(fila(informe(kSucursal, true), 30, "Depósitos"), "null|null|null|350|null|null|null|null|350|null");
    EXPECT_EQ(fila(informe(kSucursal, false), 30, "Depósitos"), "null|null|null|0|null|null|null|null|0|null");
}

TEST_F(InformeDiarioTest, TheInventoryBlock) {
    // Two more products whose descriptions differ from MAGNA by case and by surrounding spaces.
    // The opening figures below show that the spaces are ignored and the case is not.
    test::sql().exec("insert into productos (producto_id, empresa_id, clave, descripcion, estatus)"
                     " values (4, 1, 4, 'Magna', 'AC'), (5, 1, 5, ' MAGNA ', 'AC')");
    test::sql().exec(R"(insert into inventarios (empresa_id, sucursal_id, producto_id, fecha, cantidad, estatus)
                        values (1, 1, 1, '2021-03-09', 1000, 'AC'), (1, 1, 4, '2021-03-09', 300, 'AC'),
                               (1, 1, 1, '2021-03-09', 55, 'BA'), (1, 1, 1, '2021-02-28', 800, 'AC'),
                               (1, 1, 5, '2021-02-28', 100, 'AC'), (1, 1, 1, '2021-03-10', 2000, 'AC'),
                               (1, 2, 1, '2021-03-10', 4444, 'AC'))");
    test::sql().exec(R"(insert into remisiones_compras (remision_id, empresa_id, sucursal_id, fecha_entrega, estatus)
                        values (1, 1, 1, '2021-03-10', 'REL'), (2, 1, 1, '2021-03-10', 'CAP'),
                               (3, 1, 1, '2021-03-10', 'CAN'), (4, 1, 1, '2021-03-03', 'REL'))");
    // Concept F repeats the litres of concept P on the same note, so adding both would double the
    // purchase to 10000.
    test::sql().exec(R"(insert into remisiones_compras_det (remision_id, renglon, empresa_id, sucursal_id, producto_id,
                                                            tipo_concepto, litros)
                        values (1, 1, 1, 1, 1, 'P', 5000), (1, 2, 1, 1, 1, 'F', 5000), (2, 1, 1, 1, 1, 'P', 700),
                               (3, 1, 1, 1, 1, 'P', 900), (4, 1, 1, 1, 1, 'P', 3000))");
    liquidacion(1);
    test::combustible(1, 1, kMagna, "4000", "80000");
    test::nota(1, 1, kJarreo, "10", "200");
    liquidacion(2, "APL", "2021-03-05");
    test::combustible(2, 1, kMagna, "1500", "30000");

    Json ds = informe(kSucursal);
    // MAGNA day|period, PREMIUM day|period, DIESEL day|period; then services, %, totals.
    EXPECT_EQ(fila(ds, 40, "Inventario Inicial"), "1000|900|0|0|0|0|null|null|null|null");
    EXPECT_EQ(fila(ds, 40, "(+) Compras"), "5000|8000|0|0|0|0|null|null|null|null");
    // Sales are net of the jarreo, 4000 − 10 = 3990, and the period adds the 1500 of March 5.
    EXPECT_EQ(fila(ds, 40, "(-) Ventas"), "3990|5490|0|0|0|0|null|null|null|null");
    // Opening plus purchases less sales: 1000 + 5000 − 3990 = 2010 for the day and 900 + 8000 −
    // 5490 = 3410 for the period.
    EXPECT_EQ(fila(ds, 40, "Inventario Final"), "2010|3410|0|0|0|0|null|null|null|null");
    EXPECT_EQ(fila(ds, 40, "Existencia Fisica"), "2000|2000|0|0|0|0|null|null|null|null");
    // The computed closing less the physical count of March 10, which serves both columns: 2010 −
    // 2000 = 10 and 3410 − 2000 = 1410.
    EXPECT_EQ(fila(ds, 40, "Diferencia"), "10|1410|0|0|0|0|null|null|null|null");

    ds = informe(kSucursal, true, true);
    // The captured note adds 700 to both the day and the period, and the cancelled one stays out
    // even in a preview. The annex repeats day and period in the last two columns as totals over
    // the fuels.
    EXPECT_EQ(fila(ds, 40, "(+) Compras"), "5700|8700|0|0|0|0|null|null|5700|8700") << "the captured note in a preview";
    EXPECT_EQ(fila(ds, 40, "Diferencia"), "710|2110|0|0|0|0|null|null|710|2110");
}

TEST_F(InformeDiarioTest, TheReceivablesBlockStaysInTheCompany) {
    configura("OAB", {20});
    configura("OCA", {21});
    test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, razon_social, tipo_cartera_id, estatus)
                        values (30, 2, 30, 'OTRA SA', 1, 'AC'))");
    // Another company's configuration names the free type as credit: it does not count here.
    test::sql().exec("insert into configuracion_informe_diario (id, empresa_id, tipo) values (3, 2, 'C'), (22, 2, 'OAB')");
    // The opening balance takes charges less credits dated before the day or before the period, so
    // the 4000 of March 10 enters neither. The 9000 belongs to the other company.
    test::sql().exec(R"(insert into documentos_movtos (empresa_id, cliente_id, fecha_documento, cargos, abonos)
                        values (1, 10, '2021-02-15', 1000, 0), (1, 10, '2021-03-05', 300, 100),
                               (1, 11, '2021-02-20', 500, 50), (1, 12, '2021-02-01', 70, 0),
                               (2, 30, '2021-02-01', 9000, 0), (1, 10, '2021-03-10', 4000, 0))");
    // Inserts one receivables document. A null concept must reach the database as SQL NULL, hence
    // the empty Value; the casts give the text parameters their column types.
    auto documento = [&](int empresa, int cliente, const std::string& fecha, const std::string& tipo,
                         const std::string& origen, Json concepto, const std::string& importe) {
        test::sql().exec(R"(insert into documentos_cxc (empresa_id, cliente_id, fecha, tipo, estatus_origen, estatus,
                                                        docto_actual, concepto_credito_id, importe, saldo)
                            values ($1, $2, $3::date, $4, $5, 'IMP', 'S', $6::integer, $7::numeric, 0))",
                         empresa, cliente, fecha, tipo, origen, concepto.is_null() ? Value() : Value(concepto.get<int>()),
                         importe);
    };
    documento(1, 10, "2021-03-10", "C", "CAJA", nullptr, "200");
    documento(1, 11, "2021-03-04", "C", "AJUSTE", nullptr, "30");
    documento(1, 12, "2021-03-10", "C", "CAJA", nullptr, "7");
    documento(1, 10, "2021-03-10", "C", "CXC", 21, "15");
    documento(1, 10, "2021-03-10", "A", "CXC", 20, "40");
    documento(1, 10, "2021-03-10", "A", "IMP", 23, "60");
    documento(1, 12, "2021-03-10", "A", "IMP", 23, "5");
    documento(1, 11, "2021-03-02", "A", "CXC", 22, "8");
    // One document of the other company for each line of the block, with an amount large enough to
    // stand out wherever it leaked in.
    documento(2, 30, "2021-03-10", "C", "CAJA", nullptr, "5000");
    documento(2, 30, "2021-03-10", "C", "CXC", 21, "5000");
    documento(2, 30, "2021-03-10", "A", "IMP", 23, "5000");
    documento(2, 30, "2021-03-10", "A", "CXC", 20, "5000");
    // Cancels the free customer's sale, picked out by its amount, which no other document here
    // shares.
    test::sql().exec("update documentos_cxc set estatus = 'CAN' where importe = 7");

    Json ds = informe(0);
    // Day: credit, debit, all; month to date: credit, debit, all.
    auto cartera = [&](const std::string& d) {
        TablePtr t = test::table(ds);
        for (size_t i = 0; i < t->rowCount(); ++i) {
            if (t->cell(i, "bloque_id").asInt() != 50 || t->cell(i, "descripcion").asString() != d) continue;
            std::string out;
            for (const char* c : {"credito_litros", "credito_importe", "debito_litros", "contado_litros",
                                  "contado_importe", "servicios"})
                out += (out.empty() ? "" : "|") + test::plano(t->cell(i, c));
            return out;
        }
        // The explicit std::string keeps the return type the same as the other return, since a
        // lambda with a deduced type accepts only one.
        return std::string("missing");
    };
    // Credit before March 10 is 1000 + 300 − 100 = 1200, debit 500 − 50 = 450, and the third
    // figure adds the free customer's 70 to reach 1720. Before March 1 the movement of March 5
    // drops out, leaving 1000, 450 and 1520.
    EXPECT_EQ(cartera("Saldo Inicial"), "1200|450|1720|1000|450|1520");
    EXPECT_EQ(cartera("(+) Venta del día"), "200|0|200|200|30|230");
    EXPECT_EQ(cartera("(+) Otros Cargos"), "15|0|15|15|0|15");
    // The day's collection is the 60; the period adds the debit customer's 8, whose concept 22 is
    // not configured as OAB.
    EXPECT_EQ(cartera("(-) Cobranza"), "60|0|60|60|8|68") << "the OAB credit is not a collection; the free customer not at all";
    EXPECT_EQ(cartera("(-) Otros Abonos"), "40|0|40|40|0|40");
    // Opening plus sales and other charges, less collections and other credits. For the credit
    // customers that is 1200 + 200 + 15 − 60 − 40 = 1315, and for the debit period 450 + 30 − 8 =
    // 472.
    EXPECT_EQ(cartera("Saldo Final"), "1315|450|1835|1115|472|1657");
}

TEST_F(InformeDiarioTest, TheConfigurationListsAndSaves) {
    auto lista = [&](const std::string& tipo) {
        return test::filas(calls.result("TdmInformeDiario.ObtenerRegistrosConfig", {kEmpresa, tipo})[0],
                           {"seleccionado", "seleccionable", "clave", "descripcion", "id"});
    };
    // A type already taken by the opposite configuration is listed but cannot be selected: 1
    // belongs to C, so D shows it as not selectable, and the next line shows the reverse for 2.
    EXPECT_EQ(lista("D"), "False|False|1|CREDITO|1; True|True|2|DEBITO|2; False|True|3|LIBRE|3");
    EXPECT_EQ(lista("C"), "True|True|1|CREDITO|1; False|False|2|DEBITO|2; False|True|3|LIBRE|3");
    EXPECT_EQ(lista("EJR"), "False|True|CRED|CREDITO|2; True|True|JARR|JARREO|1; False|True|VALE|VALES|3");
    test::sql().exec(R"(insert into conceptos_credito (concepto_credito_id, empresa_id, clave, concepto, descripcion,
                                                       tipo, estatus)
                        values (20, 1, 20, 'BON', 'BONIFICACION', 'A', 'AC'), (21, 1, 21, 'INT', 'INTERESES', 'C', 'AC'),
                               (22, 1, 22, 'ABO', 'ABONO', 'A', 'BA'))");
    configura("OAB", {20});
    // OAB offers concepts of type A and OCA those of type C. Concept 22 is of type A but in status
    // BA, so it is not offered.
    EXPECT_EQ(lista("OAB"), "True|True|BON|BONIFICACION|20");
    EXPECT_EQ(lista("OCA"), "False|True|INT|INTERESES|21");
    EXPECT_EQ(calls.error("TdmInformeDiario.ObtenerRegistrosConfig", {kEmpresa, "X"}),
              "Error en TdmInformeDiario.ObtenerRegistrosConfig. Tipo de configuración no válido: X");

    EXPECT_EQ(calls.result("TdmInformeDiario.ExisteConfiguracionExclusiones", {kEmpresa})[0], true);
    EXPECT_EQ(calls.result("TdmInformeDiario.ExisteConfiguracionExclusiones", {2})[0], false);
    configura("EJR", {});
    EXPECT_EQ(calls.result("TdmInformeDiario.ExisteConfiguracionExclusiones", {kEmpresa})[0], false);
    EXPECT_EQ(test::count("select count(*) from configuracion_informe_diario where tipo = 'EJR'"), 0);

    // A portfolio type is credit or debit, never both; the refused save keeps what was there.
    Json ds = test::clientDataset({{"seleccionado", "Boolean"}, {"id", "Integer"}}, {{true, 3}, {true, 1}});
    EXPECT_EQ(calls.error("TdmInformeDiario.GuardarConfiguracion", {kEmpresa, "D", ds}),
              "Error en TdmInformeDiario.GuardarConfiguracion. El tipo de cartera 1 ya está configurado en C.");
    EXPECT_EQ(lista("D"), "False|False|1|CREDITO|1; True|True|2|DEBITO|2; False|True|3|LIBRE|3");
}

TEST_F(InformeDiarioTest, CreditNotesStillWaitingForReceivables) {
    liquidacion(1);
    test::nota(1, 1, kJarreo, "10", "200");
    test::sql().exec("update liquidaciones_ventas set corte_aplicado = 'SI', estatuscxc = 'PTR'");
    test::sql().exec("update parametros set valor = 'JARR' where clave = 'JARR'");
    auto valida = [&](const std::string& dia) {
        return calls.result("TdmInformeDiario.ValidaNotasTraspasadas", {kEmpresa, 7, dia + "T00:00:00", "ZF"})[0];
    };
    EXPECT_EQ(valida("2021-03-10"), false) << "a jarreo note is never transferred";
    test::nota(1, 2, kCredito, "10", "200");
    // Repeated because the note just added did not exist when the first update ran. Both notes are
    // now pending, and the credit one is what turns the answer to true.
    test::sql().exec("update liquidaciones_ventas set corte_aplicado = 'SI', estatuscxc = 'PTR'");
    EXPECT_EQ(valida("2021-03-10"), true);
    EXPECT_EQ(valida("2021-03-11"), false);
    test::sql().exec("update liquidaciones_ventas set estatuscxc = 'TRA'");
    EXPECT_EQ(valida("2021-03-10"), false);
}

TEST_F(InformeDiarioTest, TheErrorNamesEveryStep) {
    // Taking the table away makes the innermost query fail, so the message shows each method
    // adding its own name in front, outermost first. Only the prefix is compared because the rest
    // is the text of the underlying error.
    test::sql().exec("alter table liquidaciones_ventas rename to liquidaciones_ventas_fuera");
    EXPECT_PREFIX(calls.error("TdmInformeDiario.ObtenerInformeDiario",
                              {kEmpresa, 1, 7, "ZF", "2021-03-01T00:00:00", "2021-03-10T00:00:00", false, false}),
                  "Error en TdmInformeDiario.ObtenerInformeDiario. Error en TdmInformeDiario.ObtenerDetalleVentas. "
                  "Error en TdmInformeDiario.ObtenerVentas. ");
    // The sales table has to be back before the next call, or the report would fail again in the
    // sales step and not reach the receivables. That call uses branch 0 because the receivables
    // block belongs to the whole company.
    test::sql().exec("alter table liquidaciones_ventas_fuera rename to liquidaciones_ventas");
    test::sql().exec("alter table documentos_movtos rename to documentos_movtos_fuera");
    EXPECT_PREFIX(calls.error("TdmInformeDiario.ObtenerInformeDiario",
                              {kEmpresa, 0, 7, "ZF", "2021-03-01T00:00:00", "2021-03-10T00:00:00", false, false}),
                  "Error en TdmInformeDiario.ObtenerInformeDiario. Error en TdmInformeDiario.SaldoInicial. ");
}

}  // namespace
}  // namespace zf
