// The dispatcher and credit sales that TdmLiqDespachador reads from the station sales service.
#include "links.h"
#include "fake_ventas.h"
#include "fixtures.h"

namespace zf {
namespace {

using Fake = test::FakeVentasDespachador;

// The fake service is a member built before SetUp runs, so its address can be stored as the URLWS
// parameter and the calls reach it as they would a real station. A test loads the answer first,
// then makes the call, and may look at the request the fake recorded.
class VentasWSTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::estacionBase();
        auto& s = test::sql();
        // An empty descripcion_so makes these rows valid for all systems. Later tests add rows for
        // TORNAVEL, which take precedence over them.
        s.exec(R"(insert into so_parametros (empresa_id, sucursal_id, descripcion_so, clave, valor)
                  values (1, 1, '', 'URLWS', $1), (1, 1, '', 'HOST', '10.0.0.5'))", fake.wsdl());
        // Product code M is stored under branch 2 while the sales are asked for branch 1, and it
        // must still be translated: products are matched across the branches of the company.
        // Customer 11 has an equivalence but no row in clientes_sucursales, which is a different
        // failure from having no equivalence.
        s.exec(R"(insert into so_equivalencias (empresa_id, sucursal_id, tabla, zentrafil_id, sistema_operacion_id,
                                                 cliente_sucursal_id)
                  values (1, 1, 'DESPACHADORES', 1, 'D7', null), (1, 2, 'PRODUCTOS', 1, 'M', null),
                         (1, 1, 'PRODUCTOS', 3, 'D', null), (1, 1, 'DISPENSARIOS', 1, 'B1', null),
                         (1, 1, 'CLIENTES', 10, 'C10', 1), (1, 1, 'CLIENTES', 11, 'C11', 1))");
        s.exec(R"(insert into clientes (cliente_id, empresa_id, clave, razon_social, apellido_paterno)
                  values (10, 1, 10, 'TRANSPORTES', 'DEL NORTE'), (11, 1, 11, 'SIN SUCURSAL', null))");
        s.exec(R"(insert into clientes_sucursales (cliente_id, empresa_id, sucursal_id, clave, nombre)
                  values (10, 1, 1, 'TN-1', 'MATRIZ'))");
        // DIESEL gets no quota here, so the two products cover a sale with the tax per litre and
        // one without it.
        s.exec("update productos set ieps = 0.36 where producto_id = 1");
        calls.loginAs(7);
        test::linkWithBranches(7, {1});
    }
    // [msgError, table] of a call for dispatcher 1 of branch 1 from 08:00 to 16:00.
    Json llama(const std::string& metodo, const std::string& despachador = "1") {
        // Dates go in as day/month/year, the first with seconds and the second without, and both
        // forms have to be understood. The dispatcher is text so that a test can send one that is
        // not a number.
        return calls.result("TdmLiqDespachador." + metodo,
                            {"TORNAVEL", despachador, "01/05/2024 08:00:00", "01/05/2024 16:00", 1, 1, 0, nullptr});
    }
    std::string falla(const std::string& metodo, const std::string& despachador = "1") {
        return calls.error("TdmLiqDespachador." + metodo,
                           {"TORNAVEL", despachador, "01/05/2024 08:00:00", "01/05/2024 16:00", 1, 1, 0, nullptr});
    }
    static std::vector<std::string> columnas(const TablePtr& t) {
        std::vector<std::string> c;
        for (size_t i = 0; i < t->columnCount(); ++i) c.push_back(t->column(i).name);
        return c;
    }
    Fake fake;
    test::Calls calls;
};

TEST_F(VentasWSTest, DispatcherSalesAreTranslatedAndEnriched) {
    // Magna: 1250.50 litres by 0.36 give 450.18 of ieps; the amount less that, 24559.82, contains
    // 16 per cent iva, so 24559.82 * 16 / 116 = 3387.5614. The price is 25010 / 1250.5 = 20.
    // Diesel has no quota: 1160 * 16 / 116 = 160 and 1160 / 50 = 23.2. The commas in the figures
    // check that thousands separators are accepted.
    fake.agrupacion({Fake::venta("B1", "M", "1,250.50", "25,010.00"), Fake::venta("B1", "D", "50", "1160")});
    Json r = llama("obtieneVentasDespachadorWS");
    EXPECT_EQ(r[0], "");
    auto t = test::table(r[1]);
    EXPECT_EQ(columnas(t), (std::vector<std::string>{"dispensario_id", "dispensario_descripcion", "producto", "precio",
                                                     "descripcion", "porcentaje_ieps", "ieps", "porcentaje_iva", "iva",
                                                     "litros_despachados", "importe"}));
    EXPECT_EQ(test::filas(*t, columnas(t)),
              "1|DISPENSARIO 1|1|20|MAGNA|0.36|450.18|16|3387.56137931034|1250.5|25010; "
              "1|DISPENSARIO 1|3|23.2|DIESEL||0|16|160|50|1160");
    // The service's texts without their commas, the quota as stored.
    EXPECT_EQ(test::column(r[1], "litros_despachados"), "1250.50,50");
    EXPECT_EQ(test::column(r[1], "importe"), "25010.00,1160");
    // The second value is empty and not 0: a product without a quota keeps that difference,
    // although its ieps amount is 0.
    EXPECT_EQ(test::column(r[1], "porcentaje_ieps"), "0.36,");

    // The request is checked as the service received it: the host from the parameters, the
    // dispatcher translated from 1 to D7, and the dates turned to year-month-day without seconds.
    auto c = fake.calls().at(0);
    EXPECT_STREQ(c.at("host").text().get(), "10.0.0.5");
    EXPECT_STREQ(c.at("despachador").text().get(), "D7") << "the station's id of the dispatcher";
    EXPECT_STREQ(c.at("fecha_hora_inicial").text().get(), "2024-05-01 08:00");
    EXPECT_STREQ(c.at("fecha_hora_final").text().get(), "2024-05-01 16:00");
}

TEST_F(VentasWSTest, LinesWithoutEquivalencesAreListedOnce) {
    // X9 and x9 count as the same code and are reported once, in the first spelling. Dispenser 3
    // is missing in two lines and is also named once. The sale of 0.00 litres has both
    // equivalences and is dropped for its quantity.
    fake.agrupacion({Fake::venta("B1", "X9", "10", "200"), Fake::venta("3", "x9", "10", "200"),
                     Fake::venta("B1", "M", "0.00", "0"), Fake::venta("3", "M", "10", "200")});
    Json r = llama("obtieneVentasDespachadorWS");
    EXPECT_EQ(r[0], "Falta la equivalencia de los siguientes Productos:\r\n- X9\r\n"
                    "Falta la equivalencia de los siguientes Dispensarios:\r\n- 3");
    EXPECT_TRUE(test::table(r[1])->empty()) << "zero litres leave the line out without a message";

    fake.agrupacion({Fake::venta("3", "M", "10", "200"), Fake::venta("B1", "M", "10", "200")});
    r = llama("obtieneVentasDespachadorWS");
    // The line break that parts the two lists is present even when the list of products is empty,
    // so the message starts with it. The valid sale of B1 is kept beside the message.
    EXPECT_EQ(r[0], "\r\nFalta la equivalencia de los siguientes Dispensarios:\r\n- 3");
    EXPECT_EQ(test::table(r[1])->rowCount(), 1u);
}

TEST_F(VentasWSTest, AnAnswerWithoutDataIsNoInformation) {
    struct Case {
        std::vector<std::string> items;
    };
    // The no-data item comes first and a good sale follows it; the answer still counts as empty.
    // The second case has no items at all and must end the same way.
    for (const Case& c : {Case{{Fake::sinDatos("VentaDespachador"), Fake::venta("B1", "M", "10", "200")}}, Case{{}}}) {
        fake.agrupacion(c.items);
        Json r = llama("obtieneVentasDespachadorWS");
        EXPECT_EQ(r[0], "- No se encontró información de Productos");
        EXPECT_TRUE(test::table(r[1])->empty());
        // The empty table keeps its 11 columns, so a reader that looks fields up by name works
        // without rows.
        EXPECT_EQ(test::table(r[1])->columnCount(), 11u);
    }
    fake.creditos({Fake::sinDatos("VentasCredito")});
    EXPECT_EQ(llama("obtieneVentasCreditoWS")[0], "- No se encontró información de Ventas a Crédito");
    // Another error text is not looked at.
    fake.agrupacion({Fake::venta("B1", "M", "10", "200", "aviso"), Fake::venta("B1", "M", "10", "200")});
    // Two identical sales stay two rows: lines are not merged, and the text "aviso" on the first
    // does not remove it.
    EXPECT_EQ(test::table(llama("obtieneVentasDespachadorWS")[1])->rowCount(), 2u);
}

TEST_F(VentasWSTest, CreditSalesWithTheirInvoiceFigures) {
    // This row is for TORNAVEL, the system named in the calls, and sets a tolerance of 30 minutes.
    test::sql().exec(R"(insert into so_parametros (empresa_id, sucursal_id, descripcion_so, clave, valor)
                        values (1, 1, 'TORNAVEL', 'TOLTR', '30'))");
    fake.creditos({Fake::credito("C10", "88123", "M", "10", "20.00", "200"),
                   Fake::credito("C10", "88124", "M", "1,000", "20.00", "0")});
    Json r = llama("obtieneVentasCreditoWS");
    EXPECT_EQ(r[0], "");
    auto t = test::table(r[1]);
    EXPECT_EQ(columnas(t),
              (std::vector<std::string>{"cliente", "ticket", "producto", "producto_descripcion", "unidad_medida",
                                        "cantidad", "precio", "importe", "cliente_1", "nombre_sucursal",
                                        "cliente_nombre", "clave_sucursal", "fac_porc_iva", "precio_descto", "fac_iva",
                                        "fac_ieps", "fac_importe", "fac_subtotal", "fac_precio_unitario",
                                        "fac_porc_iva_1", "precio_descto_1", "cuota_ieps", "fecha_hora"}));
    ASSERT_EQ(t->rowCount(), 2u);
    // Reads the stored text of a cell, which shows the four decimals. The flattened rows further
    // down print the same figures without trailing zeros, 3.6 for 3.6000.
    auto celda = [&](size_t i, const char* col) { return t->cell(i, col).asString(); };
    // The unit price without iva is (20 - 0.36) / 1.16 + 0.36 = 17.2910, as the quota carries no
    // iva. Ten litres give a subtotal of 172.91 with 3.60 of ieps inside it, and 172.91 + 27.09 of
    // iva closes at the 200 of the ticket.
    EXPECT_EQ(celda(0, "fac_precio_unitario"), "17.2910");
    EXPECT_EQ(celda(0, "fac_ieps"), "3.6000");
    EXPECT_EQ(celda(0, "fac_subtotal"), "172.9100");
    EXPECT_EQ(celda(0, "fac_iva"), "27.0900");
    EXPECT_EQ(celda(0, "fac_importe"), "200.0000");
    EXPECT_EQ(celda(0, "precio_descto"), "20.0000");
    EXPECT_EQ(celda(0, "cuota_ieps"), "0.3600");
    // Customer and product are shown by the ids of this system, 10 and 1, not by the C10 and M
    // that the service sent. The space that ends the customer's name is part of the expected text.
    EXPECT_EQ(test::filas(*t, {"cliente", "ticket", "producto", "producto_descripcion", "nombre_sucursal",
                               "cliente_nombre", "clave_sucursal", "fecha_hora"}),
              "10|88123|1|MAGNA|MATRIZ|TRANSPORTES DEL NORTE |TN-1|2024-05-01 07:12:33; "
              "10|88124|1|MAGNA|MATRIZ|TRANSPORTES DEL NORTE |TN-1|2024-05-01 07:12:33");
    EXPECT_TRUE(t->cell(0, "cliente_1").isNull());
    // A line of amount 0 carries zeros but the rate and the quota.
    EXPECT_EQ(test::filas(*t, {"cantidad", "fac_iva", "fac_ieps", "fac_importe", "fac_subtotal",
                               "fac_precio_unitario", "precio_descto", "fac_porc_iva", "cuota_ieps"}),
              "10|27.09|3.6|200|172.91|17.291|20|16|0.36; 1000|0|0|0|0|0|0|16|0.36");

    // The tolerance widens the window by its minutes on both sides.
    auto c = fake.calls().at(0);
    // 08:00 less 30 minutes is 07:30, and 16:00 plus 30 is 16:30.
    EXPECT_STREQ(c.at("fecha_hora_inicial").text().get(), "2024-05-01 07:30");
    EXPECT_STREQ(c.at("fecha_hora_final").text().get(), "2024-05-01 16:30");
}

TEST_F(VentasWSTest, CreditLinesWithoutEquivalencesOrCustomerData) {
    // Each line fails in its own way: C99 has no equivalence, Z is an unknown product, C11 is
    // translated but lacks its branch data, and c99 repeats the first in another case. The last
    // list names customer 11 by its id here, because the translation had already succeeded.
    fake.creditos({Fake::credito("C99", "1", "M", "10", "20", "200"), Fake::credito("C10", "2", "Z", "10", "20", "200"),
                   Fake::credito("C11", "3", "M", "10", "20", "200"), Fake::credito("c99", "4", "M", "10", "20", "200")});
    Json r = llama("obtieneVentasCreditoWS");
    EXPECT_EQ(r[0], "Faltan equivalencias de los siguientes Clientes:\r\n- C99\r\n"
                    "Faltan equivalencias de los siguientes Productos:\r\n- Z\r\n"
                    "No se pudo obtener información de los siguientes Clientes:\r\n- 11");
    EXPECT_TRUE(test::table(r[1])->empty());
    auto c = fake.calls().at(0);
    EXPECT_STREQ(c.at("fecha_hora_inicial").text().get(), "2024-05-01 08:00") << "no TOLTR, no tolerance";

    // With no customers missing the message starts with the line break, as in the dispatcher
    // sales.
    fake.creditos({Fake::credito("C10", "2", "Z", "10", "20", "200")});
    EXPECT_EQ(llama("obtieneVentasCreditoWS")[0], "\r\nFaltan equivalencias de los siguientes Productos:\r\n- Z");
}

TEST_F(VentasWSTest, FailuresCarryTheMethodsPrefix) {
    fake.agrupacion({Fake::venta("B1", "M", "10", "200")});
    // The text "uno" fails while the equivalence is looked up, so the message carries two
    // prefixes, the outer method first. Callers that compare messages depend on this nesting.
    EXPECT_EQ(falla("obtieneVentasDespachadorWS", "uno"),
              "Error en TdmLiqDespachador.obtieneVentasDespachadorWS. Error en TdmSEquivalenciasSO.obtieneEquivalencia. "
              "'uno' no es un número entero válido.");
    // Just the reason is searched for, so this check does not fix the prefixes before it.
    fake.agrupacion({Fake::venta("B1", "M", "diez", "200")});
    EXPECT_NE(falla("obtieneVentasDespachadorWS").find("'diez' no es un valor numérico válido."), std::string::npos);

    // The row applies to all systems, and a tolerance that is not a whole number stops the credit
    // call; it is not taken as 0.
    test::sql().exec("insert into so_parametros (empresa_id, sucursal_id, descripcion_so, clave, valor)"
                     " values (1, 1, '', 'TOLTR', 'media')");
    EXPECT_EQ(falla("obtieneVentasCreditoWS"),
              "Error en TdmLiqDespachador.obtieneVentasCreditoWS. El parámetro TOLTR no es un número entero: 'media'.");

    // A row for the named system wins over the one for all systems.
    test::sql().exec("insert into so_parametros (empresa_id, sucursal_id, descripcion_so, clave, valor)"
                     " values (1, 1, 'TORNAVEL', 'URLWS', '  ')");
    // The value for TORNAVEL is blank and counts as not configured. There is no return to the
    // general row, although that one still holds a valid address.
    EXPECT_EQ(falla("obtieneVentasDespachadorWS"),
              "Error en TdmLiqDespachador.obtieneVentasDespachadorWS. No se ha configurado el parámetro URLWS.");

    // The blank URLWS of the previous step is still in place, yet the error names PIVA: the tax
    // rate is checked before the address. A missing parameter is quoted as an empty text.
    test::sql().exec("delete from parametros where clave = 'PIVA'");
    EXPECT_EQ(falla("obtieneVentasDespachadorWS"),
              "Error en TdmLiqDespachador.obtieneVentasDespachadorWS. El parámetro PIVA no es numérico: ''.");
}

}  // namespace
}  // namespace zf
