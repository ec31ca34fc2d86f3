/*
 * Drives the bank-statement calls of TdmSEstadosCuentaBancos by method name and checks both the
 * reply and what edocta_pagos holds afterwards. Replies are read by position: element 0 is the
 * error text, and element 1 is the success flag of a call that changes data or the dataset of a
 * call that reads it. The fixture logs in and links the companies first, linea puts lines straight
 * into the table in the state a case needs, and cuenta counts them after the call. Refusals arrive
 * as ordinary results, so a case reads element 0 to learn the reason.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

// Searching backwards from position 0 can match only at the start, so the result is 0 when text
// begins with prefix and npos otherwise. The argument text is expanded twice, the second time
// evaluated on failure, so it must have no side effects.
#define EXPECT_PREFIX(text, prefix) EXPECT_EQ((text).rfind(prefix, 0), 0u) << (text)

// Splitting, deleting and both edits answer an invoiced line with this text, and the cases compare
// it whole.
const char* const kFacturado = "El movimiento ya se encuentra facturado, no es posible modificarlo.";

// Company 1 has accounts 5 and 6 and customers 10 (with RFC) and 11 (without); company 2 has account 7
// and customer 20.
class EstadosCuentaTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno) "
                         "values (10, 1, 1, 'AAA010101AAA', 'JUAN', 'PEREZ'), (11, 1, 2, '', 'SIN RFC', null), "
                         "(20, 2, 1, 'BBB010101BBB', 'OTRA', null)");
        // The list names both companies because one case asks about the lines of company 2 in the
        // same session.
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
    }
    // Each row gives its five values in the order of these columns, since they are matched by
    // position. An empty list of rows still makes a dataset with its columns.
    static Json listado(const std::vector<Json>& rows) {
        return test::clientDataset({{"EDCP_FECHA", "DateTime"}, {"EDCP_REFERENCIA", "String"},
                                    {"EDCP_OBSERVACIONES", "String"}, {"EDCP_IMPORTE", "Float"},
                                    {"ESTATUS_IMPORTACION", "String"}},
                                   rows);
    }
    // Inserts one line and returns its generated key. The statement number is 1 whatever the
    // account or company, and the tag and vales flags are left to the column defaults. A date
    // without a time becomes midnight, and no customer is stored as null.
    static int linea(int empresa, int cuenta, const char* fecha, double importe, const char* estatus = "AC",
                     std::optional<int> cliente = std::nullopt) {
        return test::sql().value<int32_t>(
            "insert into edocta_pagos (edcp_edc_id, edcp_empresa_id, edcp_cuenta_bancaria_id, edcp_fecha, "
            "edcp_referencia, edcp_observaciones, edcp_importe, edcp_estatus, edcp_cliente_id) "
            "values (1, $1, $2, $3::timestamp, 'REF', 'PAGO', $4, $5, $6) returning edcp_movto_id",
            empresa, cuenta, fecha, importe, estatus, cliente);
    }
    // The condition is pasted into the statement as SQL text, so pass literals written in the
    // case. Without one, the whole table is counted.
    static int64_t cuenta(const std::string& donde = "true") {
        return test::sql().value<int64_t>("select count(*) from edocta_pagos where " + donde);
    }
    test::Calls calls;
};

TEST_F(EstadosCuentaTest, RegistraStoresAStatementOnceAndTheCheckMarksItImported) {
    // The last two rows are equal on purpose: a repeat inside one listing is two payments, while a
    // repeat of the whole listing is the same statement again.
    Json l = listado({Json::array({"2021-03-10T00:00:00", "R1", "PAGO TAG", 100.5, ""}),
                      Json::array({"2021-03-11T00:00:00", "R2", "PAGO VALES", 40, ""}),
                      Json::array({"2021-03-11T00:00:00", "R2", "PAGO VALES", 40, ""})});
    // Nothing is stored yet, so the three marks are empty and join to two commas.
    Json nuevo = calls.result("TdmSEstadosCuentaBancos.validaDuplicidadMovtosEDCPagos", {1, l, nullptr});
    EXPECT_EQ(test::column(nuevo[1], "ESTATUS_IMPORTACION"), ",,") << nuevo.dump();

    Json r = calls.result("TdmSEstadosCuentaBancos.registraEDC", {1, 5, l, nullptr});
    EXPECT_EQ(r[0], "");
    EXPECT_EQ(r[1], true);
    EXPECT_EQ(cuenta(), 3) << "equal rows of one listing are all kept";
    // New lines start active, with neither flag and no customer, and carry the database's current
    // date as load date.
    EXPECT_EQ(cuenta("edcp_estatus = 'AC' and not edcp_paga_con_tag and not edcp_paga_con_vales and "
                     "edcp_cliente_id is null and edcp_fecha_carga = current_date"),
              3);
    // The three lines of one call share a statement number, which is what ties them together
    // later.
    EXPECT_EQ(test::sql().value<int64_t>("select count(distinct edcp_edc_id) from edocta_pagos"), 1);

    // Sending the statement again is answered as success although nothing is added, so a client
    // may repeat the call.
    r = calls.result("TdmSEstadosCuentaBancos.registraEDC", {1, 5, l, nullptr});
    EXPECT_EQ(r[1], true);
    EXPECT_EQ(cuenta(), 3) << "a statement sent twice is stored once";
    calls.result("TdmSEstadosCuentaBancos.registraEDC", {1, 6, l, nullptr});
    EXPECT_EQ(cuenta(), 6) << "another account is another statement";

    // The check takes a company and a listing but no account, so lines stored under any account of
    // company 1 mark a row as imported.
    Json visto = calls.result("TdmSEstadosCuentaBancos.validaDuplicidadMovtosEDCPagos", {1, l, nullptr});
    EXPECT_EQ(test::column(visto[1], "ESTATUS_IMPORTACION"), "IMPORTADO,IMPORTADO,IMPORTADO");
    Json otra = calls.result("TdmSEstadosCuentaBancos.validaDuplicidadMovtosEDCPagos", {2, l, nullptr});
    EXPECT_EQ(test::column(otra[1], "ESTATUS_IMPORTACION"), ",,") << "another company's lines do not count";

    EXPECT_EQ(calls.result("TdmSEstadosCuentaBancos.registraEDC", {1, 5, listado({}), nullptr})[1], true);
}

TEST_F(EstadosCuentaTest, RegistraStoresNothingWhenARowIsRefused) {
    // The first row is acceptable and the second carries 600 characters of observations. A count
    // of 0 afterwards shows that the good row was undone along with the refused one.
    std::string larga(600, 'X');
    Json l = listado({Json::array({"2021-03-10T00:00:00", "R1", "PAGO", 100, ""}),
                      Json::array({"2021-03-10T00:00:00", "R2", larga, 100, ""})});
    Json r = calls.result("TdmSEstadosCuentaBancos.registraEDC", {1, 5, l, nullptr});
    EXPECT_EQ(r[1], false);
    // The text after the method name and the carriage return is the cause, which is not compared
    // here.
    EXPECT_PREFIX(r[0].get<std::string>(), "TdmSEstadosCuentaBancos.registraEDC.\r");
    EXPECT_EQ(cuenta(), 0);
}

TEST_F(EstadosCuentaTest, DivideNeedsACustomerAndAmountsThatAddUp) {
    // The amounts add up (60 + 40 = 100), so the missing customer is the one reason left for the
    // refusal.
    int sin = linea(1, 5, "2021-03-10", 100);
    Json r = calls.result("TdmSEstadosCuentaBancos.divideMovtoEDC", {sin, 60.0, 40.0, nullptr});
    EXPECT_EQ(r[1], false);
    EXPECT_EQ(r[0], "El movimiento aún no se asigna a ningún cliente.\rEs necesario primeramente identificar un "
                    "cliente y posteriormente determinar su importe por TAG y VALES.");

    // Now there is a customer but 60 + 30 = 90, not 100. The count of 2 below shows that neither
    // refusal left a partial split.
    int con = linea(1, 5, "2021-03-10", 100, "AC", 10);
    r = calls.result("TdmSEstadosCuentaBancos.divideMovtoEDC", {con, 60.0, 30.0, nullptr});
    EXPECT_EQ(r[1], false);
    EXPECT_EQ(r[0], "La suma de los importes por TAG y VALES debe ser igual al importe del movimiento.");
    EXPECT_EQ(cuenta(), 2);

    // The existing line keeps its key and becomes the vales part of 40; the tag part of 60 is a
    // new line with a higher key. Ordering by key therefore puts 40 first.
    r = calls.result("TdmSEstadosCuentaBancos.divideMovtoEDC", {con, 60.0, 40.0, nullptr});
    EXPECT_EQ(r[1], true) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(edcp_importe || ':' || edcp_paga_con_tag || ':' || edcp_paga_con_vales || ':' || "
                  "edcp_cliente_id, ',' order by edcp_movto_id) from edocta_pagos where edcp_cliente_id = 10"),
              "40:false:true:10,60:true:false:10");

    // Customer and amounts are right here, which leaves the invoiced status as the cause.
    int facturada = linea(1, 5, "2021-03-10", 100, "FA", 10);
    r = calls.result("TdmSEstadosCuentaBancos.divideMovtoEDC", {facturada, 60.0, 40.0, nullptr});
    EXPECT_EQ(r[0], kFacturado);
}

TEST_F(EstadosCuentaTest, TheTagPartOfASplitLineKeepsEveryFactOfTheLine) {
    int l = linea(1, 5, "2021-03-10 09:30", 100, "AC", 10);
    // These values differ from what linea or a fresh insert would give, so a tag part filled with
    // today's load date or another statement number would show up below.
    test::sql().exec("update edocta_pagos set edcp_edc_id = 7, edcp_fecha_carga = '2021-03-11', "
                     "edcp_hora_carga = '08:15:00' where edcp_movto_id = $1", l);
    ASSERT_EQ(calls.result("TdmSEstadosCuentaBancos.divideMovtoEDC", {l, 60.0, 40.0, nullptr})[1], true);
    // Casting the row to text compares nine columns in one string. PostgreSQL quotes the timestamp
    // there because it contains a space.
    auto r = test::sql().query(R"(
        select row(edcp_edc_id, edcp_empresa_id, edcp_cuenta_bancaria_id, edcp_fecha, edcp_referencia,
                   edcp_observaciones, edcp_cliente_id, edcp_fecha_carga, edcp_hora_carga)::text as hechos,
               edcp_importe || ':' || edcp_estatus || ':' || edcp_paga_con_tag || ':' || edcp_paga_con_vales as parte
          from edocta_pagos order by edcp_movto_id)");
    ASSERT_EQ(r.rowCount(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(r.get<std::string>(i, "hechos"), R"((7,1,5,"2021-03-10 09:30:00",REF,PAGO,10,2021-03-11,08:15:00))");
    EXPECT_EQ(r.get<std::string>(0, "parte"), "40:AC:false:true");
    EXPECT_EQ(r.get<std::string>(1, "parte"), "60:AC:true:false");
}

TEST_F(EstadosCuentaTest, EliminaTheWholeMonthReachesOnlyTheLinesStatement) {
    // Only this line and the next should go. Each of the other four differs from them in one
    // respect: invoiced status, month, account or company.
    int propia = linea(1, 5, "2021-03-10", 100);
    // Late on the last day: a month that ended at midnight of the 31st would miss this line.
    linea(1, 5, "2021-03-31 23:00", 50);
    int fa = linea(1, 5, "2021-03-12", 70, "FA");
    int abril = linea(1, 5, "2021-04-01", 20);
    int otraCuenta = linea(1, 6, "2021-03-10", 100);
    int otraEmpresa = linea(2, 7, "2021-03-10", 100);

    // With true, the date gives the month and the line gives the company and account whose lines
    // are deleted. Invoiced lines are passed over without an error.
    Json r = calls.result("TdmSEstadosCuentaBancos.eliminaEDC", {true, "2021-03-10T00:00:00", propia, nullptr});
    EXPECT_EQ(r[1], true) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(edcp_movto_id::text, ',' order by edcp_movto_id) "
                                             "from edocta_pagos"),
              std::to_string(fa) + "," + std::to_string(abril) + "," + std::to_string(otraCuenta) + "," +
                  std::to_string(otraEmpresa));
    calls.result("TdmSEstadosCuentaBancos.eliminaEDC", {true, "2021-03-10T00:00:00", 99999, nullptr});
    EXPECT_EQ(cuenta(), 4) << "an unknown line deletes nothing";

    // With false, just the named line is meant, and an invoiced one is refused instead of passed
    // over.
    r = calls.result("TdmSEstadosCuentaBancos.eliminaEDC", {false, "2021-03-01T00:00:00", fa, nullptr});
    EXPECT_EQ(r[1], false);
    EXPECT_EQ(r[0], kFacturado);
    // The line is of April and the date of March: the answer is success, yet nothing is deleted.
    r = calls.result("TdmSEstadosCuentaBancos.eliminaEDC", {false, "2021-03-01T00:00:00", abril, nullptr});
    EXPECT_EQ(r[1], true);
    EXPECT_EQ(cuenta(), 4) << "a line outside the month stays";
    // The 20th removes a line of the 1st, so the month is compared and not the day.
    calls.result("TdmSEstadosCuentaBancos.eliminaEDC", {false, "2021-04-20T00:00:00", abril, nullptr});
    EXPECT_EQ(cuenta(), 3);
}

TEST_F(EstadosCuentaTest, EditsRefuseInvoicedLinesAndCustomersOfAnotherCompany) {
    int l = linea(1, 5, "2021-03-10", 100);
    int fa = linea(1, 5, "2021-03-10", 100, "FA", 10);
    Json r = calls.result("TdmSEstadosCuentaBancos.actualizaMovtoEDC", {l, 20, nullptr});
    EXPECT_EQ(r[1], false);
    EXPECT_EQ(r[0], "El cliente no pertenece a la empresa del movimiento.");
    EXPECT_EQ(calls.result("TdmSEstadosCuentaBancos.actualizaMovtoEDC", {l, 10, nullptr})[1], true);
    // The invoiced line already had customer 10, so one successful edit makes two.
    EXPECT_EQ(cuenta("edcp_cliente_id = 10"), 2);
    // Customer 11 belongs to the right company, so the refusal comes from the invoiced status
    // alone.
    EXPECT_EQ(calls.result("TdmSEstadosCuentaBancos.actualizaMovtoEDC", {fa, 11, nullptr})[0], kFacturado);
    // A line that does not exist is not an error: there is nothing to update.
    EXPECT_EQ(calls.result("TdmSEstadosCuentaBancos.actualizaMovtoEDC", {99999, 10, nullptr})[1], true);

    // Both flags may be set together here; such a line is then left out of invoicing, as the next
    // case shows.
    r = calls.result("TdmSEstadosCuentaBancos.actualizaFormaDeDespachoMovtoEDC", {l, true, true, nullptr});
    EXPECT_EQ(r[1], true);
    EXPECT_EQ(cuenta("edcp_paga_con_tag and edcp_paga_con_vales"), 1);
    EXPECT_EQ(calls.result("TdmSEstadosCuentaBancos.actualizaFormaDeDespachoMovtoEDC", {fa, true, false, nullptr})[0],
              kFacturado);
}

TEST_F(EstadosCuentaTest, OnlyLinesWithOneFlagAndACustomerWithRfcAreOfferedForInvoicing) {
    auto marca = [](int id, bool tag, bool vales) {
        test::sql().exec("update edocta_pagos set edcp_paga_con_tag = $2, edcp_paga_con_vales = $3 "
                         "where edcp_movto_id = $1", id, tag, vales);
    };
    // This line and the next qualify. The others each lack one condition: a single flag, a
    // customer with RFC, or a status that is not invoiced.
    int tag = linea(1, 5, "2021-03-10", 100, "AC", 10);
    int vales = linea(1, 5, "2021-03-12", 100, "AC", 10);
    int ambas = linea(1, 5, "2021-03-10", 100, "AC", 10);
    int ninguna = linea(1, 5, "2021-03-10", 100, "AC", 10);
    int sinRfc = linea(1, 5, "2021-03-10", 100, "AC", 11);
    int sinCliente = linea(1, 5, "2021-03-10", 100);
    int facturada = linea(1, 5, "2021-03-10", 100, "FA", 10);
    marca(tag, true, false);
    marca(vales, false, true);
    marca(ambas, true, true);
    marca(sinRfc, true, false);
    marca(sinCliente, true, false);
    marca(facturada, true, false);
    (void)ninguna;
    test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) "
                     "values (10, 1, 1, 'M', 'MATRIZ')");
    Json r = calls.result("TdmSEstadosCuentaBancos.obtenerEDCPagosAFacturar", {1, nullptr});
    EXPECT_EQ(r[0], "");
    // The line of the 12th is listed before the line of the 10th.
    EXPECT_EQ(test::column(r[1], "edcp_movto_id"), std::to_string(vales) + "," + std::to_string(tag));
    auto t = test::table(r[1]);
    // The trailing space is part of the expected value.
    EXPECT_EQ(t->cell(0, "SOCIO").asString(), "JUAN PEREZ ");
    EXPECT_EQ(t->cell(0, "SUCURSAL_DE_SOCIO").asString(), "MATRIZ");

    test::sql().exec("insert into facturas_general (factura_general_id, empresa_id, serie, folio) values (900, 1, 'A', 125)");
    test::sql().exec("update edocta_pagos set edcp_factura_id = 900 where edcp_movto_id = $1", facturada);
    // The general listing has no such filter: the seven lines come back, and the one tied to
    // invoice 900 shows its series and folio with three spaces between them.
    Json todas = calls.result("TdmSEstadosCuentaBancos.obtenerEDCPagos",
                              {"2021-03-01T00:00:00", "2021-03-31T00:00:00", 1, 5, nullptr});
    auto lt = test::table(todas[1]);
    EXPECT_EQ(lt->rowCount(), 7u);
    for (size_t i = 0; i < lt->rowCount(); ++i)
        EXPECT_EQ(lt->cell(i, "COD_FACTURA").asString(),
                  lt->cell(i, "EDCP_MOVTO_ID").asInt() == facturada ? "A   125" : "");
}

TEST_F(EstadosCuentaTest, LayoutsComeInColumnOrderAndErrorsComeBackInDescError) {
    test::sql().exec("insert into layout_edc_pagos values (1, 3, 'BANCO UNO', 2, 8)");
    // The second column is inserted before the first, so the order checked below cannot come from
    // the order of insertion.
    test::sql().exec("insert into layout_edc_pagos_det values (1, 3, 2, 'IMPORTE', 4, 'N', '', true), "
                     "(1, 3, 1, 'FECHA', 1, 'D', 'dd/mm/yyyy', true)");
    Json r = calls.result("TdmSEstadosCuentaBancos.cargaLayoutEDCPagos", {1, 8, nullptr});
    EXPECT_EQ(test::column(r[1], "lecd_concepto"), "FECHA,IMPORTE");
    EXPECT_TRUE(test::table(calls.result("TdmSEstadosCuentaBancos.cargaLayoutEDCPagos", {1, 9, nullptr})[1])->empty());

    // Dropping the table makes the query itself fail. The reply is still a result, with null in
    // place of the dataset and the cause in element 0.
    test::sql().exec("drop table layout_edc_pagos_det");
    r = calls.result("TdmSEstadosCuentaBancos.cargaLayoutEDCPagos", {1, 8, nullptr});
    EXPECT_TRUE(r[1].is_null());
    EXPECT_PREFIX(r[0].get<std::string>(), "TdmSEstadosCuentaBancos.cargaLayoutEDCPagos.\r");
}

}  // namespace
}  // namespace zf
