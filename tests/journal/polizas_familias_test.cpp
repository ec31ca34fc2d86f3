/*
 * Checks the preview of a journal entry for the formula codes whose lines expand into rows:
 * receivable documents and applications, fuel invoices and payments, inventory exits, partners and
 * portfolio types. A test stores source documents and one or more lines of the model entry, runs
 * previo and compares the records with text joined by bars or commas. The code in a line's formula
 * selects the provider of the rows, and the line's flags decide how its own texts combine with
 * those of each row. Lines of one run share the current partner and the totals behind the
 * balancing record. The last test checks the table of row-set types itself, without running a
 * preview.
 */
#include "journal/formula.h"
#include "journal/proveedores.h"
#include "previo.h"

namespace zf {
namespace {

using test::Linea;
using test::Prefijo;
using test::PrevioTest;

// An evaluation failure carries three layers: the preview's prefix, the name of the method that
// failed and the formula module's own prefix. Tests append the evaluator's message to this.
const std::string ErrorFormula = Prefijo + "Error en TdmPolizas.EvaluaFormula.\r\n" + journal::formula::Prefijo;

// Receivable documents of company 1 on branches 9 and 8: charges "CAR", credits "ABO" and documents of a
// concept without journal code ("NAP"), two customers with ledger accounts, one bank account.
class CxcTest : public PrevioTest {
protected:
    // The base setup runs first and the bank accounts follow, because doc() stores bank account 31
    // in its documents.
    void SetUp() override {
        PrevioTest::SetUp();
        cuentasBancarias();
        test::sql().exec(R"(
            insert into conceptos_credito (concepto_credito_id, empresa_id, concepto, concepto_poliza_cxc)
            values (61, 1, 'CAR', 'CAR'), (64, 1, 'ABO', 'ABO'), (65, 1, 'NAP', 'NAP'))");
        // Both accounts need a description here, since the preview shows it next to the account
        // number.
        test::sql().exec(R"(
            insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion)
            values (1, '1103-01', 'CLIENTE SUR'), (1, '1103-02', 'CLIENTE PEREZ'))");
        test::sql().exec(R"(
            insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, apellido_materno, rfc,
                                  cuenta_contable_id)
            values (501, 1, 'GASOLINERA SUR', null, null, 'GSU010101AAA', '1103-01'),
                   (502, 1, 'JUAN', 'PEREZ', 'LOPEZ', 'PELJ010101AAA', '1103-02'))");
    }
    // id, branch, customer, concept, tipo, status, date, importe, subtotal, iva
    static void doc(int id, int sucursal, int cliente, int concepto, const char* tipo, const char* estatus,
                    const char* fecha, double importe, double subtotal = 0, double iva = 0) {
        // Reference and description are built from the id, so an expected REF5 or DOCTO 1 tells
        // which document produced a record.
        test::sql().exec(R"(
            insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, cliente_id, concepto_credito_id,
                                        cuenta_bancaria_id, tipo, estatus_origen, estatus, fecha, importe, subtotal,
                                        iva, referencia, descripcion)
            values ($1, 1, $2, $3, $4, 31, $5, 'CXC', $6, $7::date, $8, $9, $10, 'REF' || $1, 'DOCTO ' || $1))",
                         id, sucursal, cliente, concepto, tipo, estatus, fecha, importe, subtotal, iva);
    }
    // Applications go to branch 8 while the tests ask for branch 9, which shows whether the branch
    // of an application limits the rows.
    static void aplicacion(int id, const char* fecha) {
        test::sql().exec("insert into aplicaciones (aplicacion_id, empresa_id, sucursal_id, fecha_aplicacion, origen) "
                         "values ($1, 1, 8, $2::date, 'CXC')",
                         id, fecha);
    }
    static void aplicado(int aplicacion, int documento, double aplicado, double iva, double ieps) {
        test::sql().exec("insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza, "
                         "iva, ieps) values ($1, $2, $3, 'C', $4, $5)",
                         aplicacion, documento, aplicado, iva, ieps);
    }
};

// The preview is asked for branch 9, whose code is 12, and the document of branch 8 comes out with
// code 12 as well. Charges are 116 + 58 = 174 against a credit of 100, so the balancing record
// credits 74. Its order is 4 because three records precede it.
TEST_F(CxcTest, DocumentLinesTakeEveryBranchOnTheRequestedBranchsCodes) {
    doc(1, 9, 501, 61, "C", "CAP", "2021-03-01", 116);
    doc(2, 8, 502, 61, "C", "CAP", "2021-03-20", 58);
    doc(3, 9, 501, 61, "C", "CAN", "2021-03-10", 1000);
    doc(4, 9, 501, 65, "C", "CAP", "2021-03-10", 7000);
    doc(5, 9, 502, 64, "A", "CAP", "2021-03-11", 11.6);
    doc(6, 9, 502, 61, "C", "CAP", "2021-04-01", 9);
    linea({.cuenta = "", .formula = "(CATSN)"});
    linea({.orden = 2, .cuenta = "4101-&", .naturaleza = "A", .formula = "(100)"});
    EXPECT_EQ(filas(previo()), (std::vector<std::string>{
                                   "1|1103-01|CLIENTE SUR|DOCTO 1|12|12|3|REF1||116|0|D",
                                   "1|1103-02|CLIENTE PEREZ|DOCTO 2|12|12|3|REF2||58|0|D",
                                   "2|4101-0012|VENTAS SUCURSAL 12|VENTA 01/03/2021|12|12|3|REF 12||0|100|D",
                                   "4|1102-0012|BANCOS SUCURSAL 12|BANCOS SUCURSAL 12 01/03/2021|12|12|3|"
                                   "BANCOS SUCURSAL 12 01/03/2021||0|74|D"}))
        << "the cancelled, NAP and April documents are left out; the balancing line counts both charges";

    // Both formulas name the same two codes in opposite order and give the same record, so the
    // position in the text does not select the family. The amount 11.6 is that of document 5;
    // adding the totals would give 185.6. The second value of each column belongs to the balancing
    // record, whose account has no description, which leaves just a blank and the date as
    // reference.
    for (const char* formula : {"(CATSN)(+)(ABTSN)", "(ABTSN)(*)(CATSN)"}) {
        borraLineas();
        linea({.cuenta = "", .naturaleza = "A", .formula = formula});
        TablePtr t = previo(8);
        EXPECT_EQ(columna(t, "referencia"), "REF5, 01/03/2021") << formula << ": no account 1102-0007";
        EXPECT_EQ(columna(t, "abonos"), "11.6,0") << "the last code decides; the formula's value is not used";
        EXPECT_EQ(columna(t, "sucursal"), "7,7");
    }

    borraLineas();
    linea({.cuenta = "1102-&", .descripcion = "COBRO %", .formula = "(CATCB)",
           .descripcionConcatena = true});
    // This line has a constant formula and no rows of its own, so its % shows the partner that the
    // run holds by then: the customer of the last row written before it, not INICIAL.
    linea({.orden = 2, .descripcion = "ULTIMO %", .formula = "(1)"});
    // Without a balancing account the columns hold just the records of the configured lines.
    cuadre(std::nullopt);
    TablePtr t = previo(9, "INICIAL");
    EXPECT_EQ(columna(t, "cuenta"), "1102-&,1102-&,4101-0012") << "the configured account as stored";
    EXPECT_EQ(columna(t, "descripcion_movto"),
              "DOCTO 1 / COBRO GASOLINERA SUR,DOCTO 2 / COBRO JUAN PEREZ LOPEZ,ULTIMO JUAN PEREZ LOPEZ");
}

// The documents date from February and the applications from March, so the rows are selected by
// the application's date. Document 1 gets 100 + 50 = 150; the 25 applied on April 1 stay out,
// while March 31 still counts.
TEST_F(CxcTest, ApplicationLinesSumEachDocumentsLinesOfThePeriod) {
    doc(1, 9, 501, 61, "C", "CAN", "2021-02-10", 500);
    doc(2, 9, 502, 61, "C", "CAP", "2021-02-11", 116);
    aplicacion(71, "2021-03-01");
    aplicacion(72, "2021-03-31");
    aplicacion(73, "2021-04-01");
    aplicado(71, 1, 100, 0, 0);
    aplicado(72, 1, 50, 0, 0);
    aplicado(73, 1, 25, 0, 0);
    // The tax amounts differ from each other and from the total, so a mix-up of the columns would
    // show: 116 in total, 100 after taking off the 16, then 16 and 5.
    aplicado(72, 2, 116, 16, 5);
    cuadre(std::nullopt);
    const struct {
        const char* formula;
        std::string cuentas, cargos;
    } Casos[] = {
        {"(CATAS)", "1103-01,1103-02", "150,116"},
        {"(CASAS)", "1103-01,1103-02", "150,100"},
        {"(CAIAS)", "1103-01,1103-02", "0,16"},
        {"(CAEAS)", "1103-01,1103-02", "0,5"},
        {"(CATAS)(+)(CATAB)", "1102-01,1102-01", "150,116"},
        {"(CATAB)(+)(CATAS)", "1102-01,1102-01", "150,116"},
        {"(CATSN)(+)(CATAS)", "1103-01,1103-02", "150,116"},
    };
    // A document without tax still gives a record with amount 0, as the cases for 16 and 5 show.
    // In the combined formulas the accounts tell which code prevailed: 1103 is the customer's
    // ledger account and 1102-01 the bank's.
    for (const auto& c : Casos) {
        borraLineas();
        linea({.cuenta = "", .formula = c.formula});
        TablePtr t = previo(9);
        EXPECT_EQ(columna(t, "cuenta"), c.cuentas) << c.formula;
        EXPECT_EQ(columna(t, "cargos"), c.cargos) << c.formula << ": a cancelled document counts";
        EXPECT_EQ(columna(t, "sucursal"), "12,12") << "applications of branch 8 on the requested branch's codes";
    }
    borraLineas();
    // The applications are still in the database, so the empty result shows that the second code
    // turned the line into one over inventory exits.
    linea({.cuenta = "", .formula = "(CATAS)(+)(SBSAS)"});
    EXPECT_EQ(previo(9)->rowCount(), 0u) << "type 191: no exits";
}

// Fuel invoices of branch 9 and the payments applied to them.
class ComprasPrevioTest : public PrevioTest {
protected:
    // The amounts double from one invoice to the next, so a wrongly included one would be
    // recognizable in the result. Expected charges are 15 above the number passed here: 100
    // becomes 115.
    void SetUp() override {
        PrevioTest::SetUp();
        // The id of this invoice is kept because the payment test links a charge document to it.
        magna = c.factura(9, 11, "2021-03-05", "REL", 100);
        c.factura(9, 11, "2021-03-06", "APL", 200);
        c.factura(9, 12, "2021-03-07", "PAR", 400);
        c.factura(8, 11, "2021-03-07", "REL", 800);
        c.factura(9, 11, "2021-03-08", "CAN", 1600);
        cuadre(std::nullopt);
    }
    test::Compras c;
    int magna = 0;
};

TEST_F(ComprasPrevioTest, InvoiceLinesReadTheProductFromTheFormula) {
    // Of the five invoices just the first two remain: the others are of product 12, of branch 8 or
    // cancelled.
    linea({.formula = "(DFERM)"});
    EXPECT_EQ(filas(previo()), (std::vector<std::string>{
                                   "1|4101-0012|VENTAS SUCURSAL 12|PROVISION DE COMPRAS MAGNA|12|12|3|A1||115|0|D",
                                   "1|4101-0012|VENTAS SUCURSAL 12|PROVISION DE COMPRAS MAGNA|12|12|3|A2||215|0|D"}));
    EXPECT_EQ(previo(0)->rowCount(), 0u) << "all branches: no invoice";

    borraLineas();
    // Again one code prevails over the other: the record is the invoice of product 12 alone, 400 +
    // 15 = 415, and the two products are not added. The two flags act separately, joining the
    // description and replacing the reference.
    linea({.formula = "(DFERM)(+)(DFERP)", .descripcionConcatena = true, .referenciaReemplaza = true});
    TablePtr t = previo();
    EXPECT_EQ(columna(t, "descripcion_movto"), "PROVISION DE COMPRAS PREMIUM / VENTA 01/03/2021");
    EXPECT_EQ(columna(t, "referencia"), "REF 12");
    EXPECT_EQ(columna(t, "cargos"), "415");

    borraLineas();
    // An operator must stand in its own parentheses, as in (+). Without them the evaluation stops
    // with an error instead of giving a partial result.
    linea({.formula = "(DFERM)+(DFERP)"});
    EXPECT_EQ(error(), ErrorFormula + "Unknown procedure") << "the \"+\" between pieces ends the scan";
}

// The charge of 115 is tied to the invoice and the payment of 100 is applied to it. The record
// shows the 100 applied, not the document's 115 nor the tax of 16.
TEST_F(ComprasPrevioTest, AppliedPaymentsNeedTheCodeFirst) {
    int cargo = c.documento("C", "TRASP", 9, "2021-03-05", 115, magna);
    int abono = c.documento("A", "CAPMA", 9, "2021-03-10", 100);
    int ap = c.aplicacion(9, "2021-03-10 12:00:00");
    c.linea(ap, cargo, "C", 100, 16);
    c.linea(ap, abono, "A", 100, 0);
    for (const char* formula : {"(APFRM)", "(APFAM)"}) {
        borraLineas();
        linea({.naturaleza = "A", .formula = formula});
        EXPECT_EQ(filas(previo()),
                  (std::vector<std::string>{
                      "1|4101-0012|VENTAS SUCURSAL 12|APLICACION DE PAGO MAGNA|12|12|3|FA-F1||0|100|D"}))
            << formula;
    }
    borraLineas();
    // This formula never reaches the provider, so its error carries the evaluator's prefix; the
    // next one evaluates and is then refused by the provider.
    linea({.formula = "2*(APFRM)"});
    EXPECT_EQ(error(), ErrorFormula + "Unknown procedure") << "the evaluation fails first";
    borraLineas();
    linea({.formula = "(0)(+)(APFRM)"});
    // The provider is called directly with the same formula to obtain its message. The preview
    // must pass that text on behind its own prefix, without the evaluator's line.
    std::string propio = s.error("TdmPolizas.detFacturasAplicadas",
                                 Json::array({"(0)(+)(APFRM)", 1, 9, test::Ini, test::Fin}));
    EXPECT_EQ(propio, "La familia de origen no es válida; se espera APFR.");
    EXPECT_EQ(error(), Prefijo + propio);
    borraLineas();
    linea({.formula = "(APFRM)"});
    // Branch 0 gives no payments, just as it gives no invoices.
    EXPECT_EQ(previo(0)->rowCount(), 0u);
}

// Exits of branch 9 in March 2024 through consumption centre 7 (cost centre 71, department 72, area 73).
class InventarioPrevioTest : public PrevioTest {
protected:
    static constexpr const char* Marzo = "2024-03-01T00:00:00";
    static constexpr const char* FinMarzo = "2024-03-31T00:00:00";
    // A balancing account is configured on purpose: when no balancing record appears in these
    // tests, the reason is that the rows are not summed and not that the account is absent.
    void SetUp() override {
        PrevioTest::SetUp();
        test::sql().exec(R"(
            insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion)
            values (1, '1151-01', 'ALMACEN PAPELERIA'), (1, '5101-01', 'COSTO PAPELERIA'),
                   (1, '6101-07', 'GASTOS CENTRO 7'))");
        cuadre("1102-&");
    }
    // Returns the id as text because the expected descriptions contain it. The header and its
    // single line are stored on branch 9, and the default moment is left empty.
    std::string salida(const std::string& fecha, double importe, const std::string& estatus = "CAP",
                       const std::string& cancelada = "", const std::string& momento = "") {
        int id = a.salida(1, fecha, estatus, cancelada, momento, 9);
        a.linea(id, 100, importe, 0, 9);
        return std::to_string(id);
    }
    // The period lies in 2024, outside the default dates of previo, so both ends have to be
    // passed.
    TablePtr marzo() { return previo(9, "", Marzo, 1, FinMarzo); }
    test::Almacen a;
};

// The exit's centre replaces the branch codes: department 72 goes to the branch column, area 73 to
// the plant column and cost centre 71 to cuc, while the point of sale stays 3. The second line
// also has an account of its own, yet its record carries the row's 1151-01. Charges of 40 + 40
// stay without a counterpart.
TEST_F(InventarioPrevioTest, ArticleLinesTakeTheConsumptionCentresCodes) {
    salida("2024-03-05", 40);
    linea({.descripcion = "CONSUMO #", .formula = "(SBSXA)", .descripcionReemplaza = true});
    linea({.orden = 2, .formula = "(TOSXA)"});
    EXPECT_EQ(filas(marzo()), (std::vector<std::string>{
                                  "1|4101-&|CUENTA CON MARCA|CONSUMO 01/03/2024|72|73|3|PAPELERIA|71|40|0|D",
                                  "2|1151-01|ALMACEN PAPELERIA|TOTAL SALIDAS HOJAS|72|73|3|PAPELERIA|71|40|0|D"}))
        << "not summed: no balancing line";

    borraLineas();
    // With the join flag the row's text comes first, then a slash and the resolved template.
    linea({.cuenta = "", .formula = "(SBSXA)", .descripcionConcatena = true});
    EXPECT_EQ(columna(marzo(), "descripcion_movto"), "SUBTOTAL SALIDAS HOJAS / VENTA 01/03/2024");
    EXPECT_EQ(previo(0, "", Marzo, 1, FinMarzo)->rowCount(), 0u) << "all branches: no exits";

    // Clearing the cost centre separates the two ways of reading it: a null read as a number gives
    // 0, read as text it gives an empty string.
    test::sql().exec("update inventarios.inv_centros_consumo set centro_costos = null");
    borraLineas();
    linea({.cuenta = "", .formula = "(SBSXA)"});
    linea({.orden = 2, .cuenta = "", .formula = "(TSCCA)"});
    EXPECT_EQ(columna(marzo(), "cuc"), "0,") << "as integer for type 19, as text for type 27";
}

// The exit belongs to February and was cancelled in March, so the March rows have the amount -150.
// Two of the codes move a negative amount to the opposite side as a positive one: 150 as a credit
// on a debit line and as a charge on a credit line. The other two keep -150 on the line's own
// side.
TEST_F(InventarioPrevioTest, ConsumptionTextsAndTheNegativeRowRule) {
    // In March only its reversal, -150.
    const std::string Id = salida("2024-02-20", 150, "CAN", "2024-03-10 11:00:00");
    const struct {
        Linea linea;
        std::string descripcion, referencia, cargos, abonos;
    } Casos[] = {
        {{.cuenta = "", .formula = "(SSSUB)"},
         "ENTRADAS POR CANCELACION DE SALIDAS DEL 01/03/2024",
         "ENTRADAS POR CANCELACION DE SALIDAS DEL 01/03/2024",
         "0",
         "150"},
        {{.cuenta = "", .formula = "(TSSUB)", .descripcionConcatena = true, .referenciaConcatena = true},
         "TOTAL SALIDAS DEL 01/03/2024  / VENTA 01/03/2024",
         "TOTAL SALIDAS DEL 01/03/2024 / REF 12",
         "-150",
         "0"},
        {{.cuenta = "", .formula = "(TSCCA)"}, "TOTAL SALIDAS DEL 01/03/2024 SALIDA " + Id, "HOJAS", "-150", "0"},
        {{.cuenta = "", .naturaleza = "A", .formula = "(SSCCA)"},
         "CANC SURTIDO ALMACEN " + Id + " DEL 01/03/2024",
         "HOJAS",
         "150",
         "0"},
    };
    for (const auto& c : Casos) {
        borraLineas();
        linea(c.linea);
        // A single row is expected although a balancing account is configured, so an amount of 150
        // on one side is not balanced. The double blank in one expected text is intended: that
        // description ends with a blank before the separator is added.
        TablePtr t = marzo();
        ASSERT_EQ(t->rowCount(), 1u) << c.linea.formula;
        EXPECT_EQ(t->cell(0, "descripcion_movto").asString(), c.descripcion) << c.linea.formula;
        EXPECT_EQ(t->cell(0, "referencia").asString(), c.referencia) << c.linea.formula;
        EXPECT_EQ(t->cell(0, "cargos").asString(), c.cargos) << c.linea.formula;
        EXPECT_EQ(t->cell(0, "abonos").asString(), c.abonos) << c.linea.formula;
    }
    borraLineas();
    // The whole record is compared because the two codes fill the columns differently. The first
    // overrides plant and cuc, giving 12, 72, 3 and 71; the second below overrides branch and
    // point of sale too, giving 73, 72, 73 and 71.
    linea({.cuenta = "", .formula = "(TSCCA)"});
    EXPECT_EQ(fila(marzo(), 0),
              "1|6101-07|GASTOS CENTRO 7|TOTAL SALIDAS DEL 01/03/2024 SALIDA " + Id + "|12|72|3|HOJAS|71|-150|0|D")
        << "cost centre and department as text, the branch from the line frame";
    borraLineas();
    linea({.cuenta = "", .formula = "(SSCCA)"});
    EXPECT_EQ(fila(marzo(), 0),
              "1|6101-07|GASTOS CENTRO 7|CANC SURTIDO ALMACEN " + Id + " DEL 01/03/2024|73|72|73|HOJAS|71|0|150|D");
}

TEST_F(InventarioPrevioTest, AnExitRecordedNextMonthCountsOnceByEachDate) {
    // The movement is dated March 31 and its moment is April 1, so each date falls into a
    // different month. Summed over both months a code must give one row, neither zero nor two.
    salida("2024-03-31", 40, "CAP", "", "2024-04-01 08:00:00");
    const char* const Abril = "2024-04-01T00:00:00";
    const char* const FinAbril = "2024-04-30T00:00:00";
    for (const char* formula : {"(SBSXA)", "(SBSAS)", "(SSCCA)", "(SSCCS)"}) {
        borraLineas();
        linea({.formula = formula});
        // Of the four codes, those ending in S select by moment and those ending in A by movement
        // date.
        bool momento = std::string(formula).ends_with("S)");
        EXPECT_EQ(marzo()->rowCount(), momento ? 0u : 1u) << formula;
        EXPECT_EQ(previo(9, "", Abril, 1, FinAbril)->rowCount(), momento ? 1u : 0u) << formula;
    }
}

// The charges 116 + 58 = 174 equal the constant credit of the second line, so no balancing record
// follows. The credit document of 20 does not take part in the first line.
TEST_F(CxcTest, PartnerLinesWriteEachCustomer) {
    doc(1, 9, 501, 61, "C", "CAP", "2021-03-02", 116);
    doc(2, 8, 502, 61, "C", "CAP", "2021-03-03", 58);
    doc(3, 9, 502, 64, "A", "CAP", "2021-03-04", 20);
    // The code stands outside the parentheses: the evaluator gets by with the 0, while the type of
    // the line is still found from IMSNC. Inside parentheses the same code fails, as the end of
    // this test shows.
    linea({.cuenta = "", .descripcion = "COBRO %", .referencia = "R %", .formula = "(0) IMSNC",
           .descripcionConcatena = true});
    linea({.orden = 2, .descripcion = "ULTIMO %", .naturaleza = "A", .formula = "(174)"});
    EXPECT_EQ(filas(previo(9, "INICIAL")),
              (std::vector<std::string>{"1|1103-01|CLIENTE SUR|COBRO GASOLINERA SUR|12|12|3|R GASOLINERA SUR||116|0|D",
                                        "1|1103-02|CLIENTE PEREZ|COBRO JUAN PEREZ LOPEZ|12|12|3|R JUAN PEREZ LOPEZ||58|0|D",
                                        "2|4101-0012|VENTAS SUCURSAL 12|ULTIMO JUAN PEREZ LOPEZ|12|12|3|REF 12||0|174|D"}));

    // For these codes the reference is the customer's rfc, and neither flag brings in the
    // configured template. The last value in each list is the reference of the balancing record.
    for (const char* formula : {"(CARDS)", "(ABODS)"}) {
        borraLineas();
        linea({.cuenta = "", .referencia = "R %", .formula = formula, .referenciaConcatena = true,
               .referenciaReemplaza = true});
        EXPECT_EQ(columna(previo(), "referencia"), std::string(formula) == "(CARDS)"
                                                       ? "GSU010101AAA,PELJ010101AAA,BANCOS SUCURSAL 12 01/03/2021"
                                                       : "PELJ010101AAA,BANCOS SUCURSAL 12 01/03/2021")
            << formula;
    }
    borraLineas();
    linea({.formula = "(IMSNC)"});
    EXPECT_EQ(error(), ErrorFormula + "Unknown procedure") << "IMSNC is not in the catalog";
}

// Customer 501 has a portfolio type and 502 has none. The latter still gets a record, with blank
// account and texts, so its amount is not lost from the preview.
TEST_F(CxcTest, PortfolioLinesAreNotSummedCreditSalesAre) {
    test::sql().exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, cuenta_contable, descripcion) values "
                     "(7, 1, '1103-01', 'FLOTILLAS')");
    test::sql().exec("update clientes set tipo_cartera_id = 7 where cliente_id = 501");
    doc(1, 9, 501, 61, "C", "CAP", "2021-03-02", 116);
    doc(2, 8, 502, 61, "C", "CAP", "2021-03-03", 58);
    test::Ventas v(1);
    // Sales pass net amount and tax separately; the credit-sales records further down show 100 and
    // 40, so the tax of 16 and 6.4 stays out.
    v.venta(9, 0, "2021-03-02", "CRED", 100, 16, 0, 501);
    v.venta(8, 0, "2021-03-02", "CRED", 40, 6.4, 0, 502);
    linea({.cuenta = "", .formula = "(DCCTC)"});
    EXPECT_EQ(filas(previo(8)), (std::vector<std::string>{"1|1103-01|CLIENTE SUR|FLOTILLAS|7|7|5|FLOTILLAS||116|0|D",
                                                          "1||||7|7|5|||58|0|D"}))
        << "a customer without portfolio type; no balancing line";
    linea({.orden = 2, .cuenta = "", .formula = "(VCLTC)", .descripcionConcatena = true});
    // Branch 0 returns rows here, unlike with invoices, payments and exits. Joining to an absent
    // row text keeps the separator, hence the value that starts with a blank and a slash.
    EXPECT_EQ(columna(previo(0), "descripcion_movto"), "FLOTILLAS,,FLOTILLAS / VENTA 01/03/2021, / VENTA 01/03/2021");

    borraLineas();
    linea({.cuenta = "", .descripcion = "CREDITO %", .naturaleza = "A", .formula = "(VTCCI)",
           .descripcionReemplaza = true});
    // Branch 0 has no equivalence, so the three branch columns read -1 and the balancing account
    // becomes 1102-00-1, which has no description. The credits 100 + 40 are balanced by a charge
    // of 140.
    EXPECT_EQ(filas(previo(0, "INICIAL")),
              (std::vector<std::string>{
                  "1|1103-01|CLIENTE SUR|CREDITO INICIAL|-1|-1|-1|VENTAS CREDITO||0|100|D",
                  "1|1103-02|CLIENTE PEREZ|CREDITO INICIAL|-1|-1|-1|VENTAS CREDITO||0|40|D",
                  "3|1102-00-1|| 01/03/2021|-1|-1|-1| 01/03/2021||140|0|D"}))
        << "summed; the call's partner";
}

TEST(PrevioFamiliasTest, EveryRowSetTypeHasItsFamily) {
    namespace f = journal::formula;
    // Walks through the types 0 to 389 and demands that the family and the row-set definition
    // agree: a definition exists exactly when the family is neither Ninguna nor ValorUnico. A new
    // type has to be entered in both places.
    for (int tipo = 0; tipo <= 389; ++tipo) {
        f::Familia familia = f::familia(tipo);
        const f::Conjunto* c = f::conjunto(tipo);
        bool filas = familia != f::Familia::Ninguna && familia != f::Familia::ValorUnico;
        ASSERT_EQ(c != nullptr, filas) << tipo;
        if (!c) continue;
        // Definitions refer to providers by name, so a misspelt name would otherwise surface only
        // when a preview runs. The provider must also be one that returns rows.
        const journal::Proveedor* p = journal::proveedor(c->proveedor);
        ASSERT_NE(p, nullptr) << c->proveedor;
        EXPECT_TRUE(p->filas) << c->proveedor;
        // Four families are written without entering the totals; a line of theirs therefore causes
        // no balancing record by itself.
        bool sumadas = familia != f::Familia::Articulos && familia != f::Familia::Consumos &&
                       familia != f::Familia::PorMomento && familia != f::Familia::Cartera;
        EXPECT_EQ(c->suma, sumadas) << tipo;
        EXPECT_EQ(c->negativoAlOtroLado, tipo == 29 || tipo == 30 || tipo == 196 || tipo == 197) << tipo;
    }
    // Each receivables member passes its code's constants, as the single-value table names them.
    for (const char* clave : {"CATSN", "DEICB", "CBTCB", "CATAS", "NDIAB", "DEEAB"}) {
        const f::Conjunto* c = f::conjunto(f::tipoFormula(clave));
        std::optional<journal::Servicio> s = journal::servicio(clave);
        ASSERT_TRUE(s) << clave;
        EXPECT_EQ(c->proveedor, s->proveedor->nombre) << clave;
        // The service holds its constants as Value and the definition as strings, so they are
        // converted before comparing.
        std::vector<std::string> constantes;
        for (const Value& v : s->constantes) constantes.push_back(v.asString());
        EXPECT_EQ(c->constantes, constantes) << clave;
    }
    // The moment twins differ from their movement-date types by the date column alone.
    const std::pair<int, int> Gemelos[] = {{19, 191}, {20, 192}, {21, 193}, {27, 194},
                                           {28, 195}, {29, 196}, {30, 197}, {33, 198}};
    for (auto [movimiento, momento] : Gemelos) {
        const f::Conjunto *a = f::conjunto(movimiento), *b = f::conjunto(momento);
        EXPECT_EQ(a->proveedor, b->proveedor);
        EXPECT_EQ(a->constantes, std::vector<std::string>{"fecha_movimiento"}) << movimiento;
        EXPECT_EQ(b->constantes, std::vector<std::string>{"momento"}) << momento;
        EXPECT_EQ(a->descripcion.sola, b->descripcion.sola) << momento;
        // Only the number of substitutions is compared, not the columns they read.
        EXPECT_EQ(a->sustituciones.size(), b->sustituciones.size()) << momento;
    }
}

}  // namespace
}  // namespace zf
