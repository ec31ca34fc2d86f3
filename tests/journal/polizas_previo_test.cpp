/*
 * Checks how the preview of a journal entry is built from the lines of its model: placeholders,
 * branch codes, column widths, text flags, rounding, the balancing record and the errors. A test
 * configures lines and a balancing account, stores sales, deposits or documents, and compares the
 * table that previo returns. Lines are handled in order, and both the current partner and the
 * totals pass from one to the next before the balancing record is added. One test runs
 * PrevioPoliza in process with an altered row-set definition, to reach option combinations by
 * choice. The deposit types 2 to 10 serve as examples of lines that expand into rows.
 */
#include "previo.h"
#include "journal/formula.h"
#include "journal/origenes.h"
#include "journal/polizas.h"
#include "journal/polizas_previo.h"
#include "journal/proveedores.h"
#include "rpc/module.h"

namespace zf {
namespace {

using test::Fin;
using test::Ini;
using test::Linea;
using test::Prefijo;
using test::PrevioTest;

TEST_F(PrevioTest, SingleValueLineAndItsBalancingLine) {
    test::Ventas v(1);
    v.producto(11, "MAGNA");
    v.producto(12, "PREMIUM");
    // Each sale is the amount less the two deductions: 1200.125 - 150 - 50 = 1000.125 and 600.2 -
    // 80 - 20 = 500.2. Together they make 1500.325, exactly halfway between two cents, so 1500.32
    // tells rounding to even from rounding up.
    v.linea(9, 11, "2021-03-05", "1200.125", "150", "50");  // VentaMagna 1000.125
    v.linea(9, 12, "2021-03-06", "600.2", "80", "20");      // VentaPremium 500.2
    linea({.formula = "(VTMAG)(+)(VTPRE)"});
    cuadre(std::nullopt);
    // The raw call is used instead of previo because the answer's closeSession mark is checked
    // too.
    Json r = s.call("TdmPolizas.GeneraPrevioPoliza", llamada(9));
    EXPECT_EQ(r.value("closeSession", false), true) << r.dump();
    TablePtr t = test::table(r.at("result").at(0));
    EXPECT_EQ(filas(t), (std::vector<std::string>{
                            "1|4101-0012|VENTAS SUCURSAL 12|VENTA 01/03/2021|12|12|3|REF 12||1500.32|0|D"}))
        << "the sum is rounded to cents, ties to even";
    EXPECT_TRUE(t->cell(0, "RecId").isNull());

    // The same line now gets a counterpart on the opposite side, with the rounded amount and the
    // next order number.
    cuadre("1102-&");
    EXPECT_EQ(filas(previo()),
              (std::vector<std::string>{"1|4101-0012|VENTAS SUCURSAL 12|VENTA 01/03/2021|12|12|3|REF 12||1500.32|0|D",
                                        "2|1102-0012|BANCOS SUCURSAL 12|BANCOS SUCURSAL 12 01/03/2021|12|12|3|"
                                        "BANCOS SUCURSAL 12 01/03/2021||0|1500.32|D"}));
}

TEST_F(PrevioTest, TheLayoutHasThePreviewsColumnsAndWidths) {
    // The placeholder is resolved before the cut: 4101-0012 takes 9 of the 30 characters, which
    // leaves room for 21 of the 30 X. Cutting first would have kept 24 of them.
    linea({.cuenta = "4101-&" + std::string(30, 'X'), .descripcion = std::string(120, 'd'), .formula = "(1)"});
    // An empty balancing account leaves the configured line as the only record.
    cuadre("");
    // The result is kept as received, since the kind and size of the columns are checked and not
    // just the values.
    Json r = s.result("TdmPolizas.GeneraPrevioPoliza", llamada(9))[0];
    TablePtr t = test::table(r);
    EXPECT_EQ(test::columnNames(t),
              (std::vector<std::string>{"RecId", "orden", "cuenta", "descripcion", "descripcion_movto", "sucursal",
                                        "planta", "punto_venta", "referencia", "cuc", "cargos", "abonos", "clave"}));
    EXPECT_EQ(t->column(t->columnIndex("cargos")).kind, FieldKind::Currency);
    EXPECT_EQ(t->column(t->columnIndex("clave")).kind, FieldKind::WideString);
    EXPECT_EQ(t->column(t->columnIndex("clave")).size, 1);
    EXPECT_EQ(t->cell(0, "cuenta").asString(), "4101-0012" + std::string(21, 'X')) << "cut to 30 characters";
    EXPECT_EQ(t->cell(0, "descripcion_movto").asString(), std::string(100, 'd'));
}

TEST_F(PrevioTest, PlaceholdersAndBranchCodes) {
    const std::string Plantilla = "# & %";
    // The same three marks are used in a different order in each text, so a mark replaced by the
    // wrong value would show up in one of them.
    linea({.descripcion = Plantilla, .referencia = "%&#", .formula = "(1)"});
    cuadre(std::nullopt);
    EXPECT_EQ(filas(previo(9, "ACME", "2021-03-05T00:00:00")),
              (std::vector<std::string>{
                  "1|4101-0012|VENTAS SUCURSAL 12|05/03/2021 12 ACME|12|12|3|ACME1205/03/2021||1|0|D"}));
    // The partner's name contains the other two marks. They must survive, so a change in the order
    // of the replacements must not scan inserted text again.
    EXPECT_EQ(filas(previo(9, "A#B&C")).at(0),
              "1|4101-0012|VENTAS SUCURSAL 12|01/03/2021 12 A#B&C|12|12|3|A#B&C1201/03/2021||1|0|D")
        << "marks inside the partner's name stay";
    // The account takes the branch code padded to four digits, 0007, while the texts take it
    // plain, 7.
    EXPECT_EQ(filas(previo(8, "ACME")).at(0),
              "1|4101-0007|VENTAS SUCURSAL 7|01/03/2021 7 ACME|7|7|5|ACME701/03/2021||1|0|D");
    // The blanks at both ends belong to the text that replaces the mark, which explains the double
    // blanks in the expected description.
    const std::string Marca = " (EQUIV_Q7 de la sucursal CON ID 4 NO DEFINIDA) ";
    // Without equivalence the code is -1. Padded to four characters in the account it reads 00-1,
    // and the three branch columns show -1.
    EXPECT_EQ(filas(previo(4, "ACME")).at(0),
              "1|4101-00-1||01/03/2021 " + Marca + " ACME|-1|-1|-1|ACME" + Marca + "01/03/2021||1|0|D")
        << "a branch without equivalence";
    // The padding is a minimum width: a longer code goes in whole, both in the account and in the
    // numeric column.
    test::sql().exec("update orvantis.equivalencia_sucursales set sucursal_ov = 12345 where sucursal_id = 9");
    EXPECT_EQ(previo(9)->cell(0, "cuenta").asString(), "4101-12345") << "a code of five digits is not cut";
    EXPECT_EQ(previo(9)->cell(0, "sucursal").asInt(), 12345);
}

// The totals of both sides are added without rounding, and only their difference is rounded to
// cents, with ties to even. Thus 0.005 + 0.01 = 0.015 gives 0.02, where rounding each row first
// would give 0.01, and 0.025 gives 0.02 as well. A difference of 0.004 rounds to zero and adds no
// record. Charges of 0.1 and 0.2 must cancel a credit of 0.3, which binary floating point would
// not do exactly.
TEST_F(PrevioTest, BalancingComparesExactTotalsAtCents) {
    cuentasBancarias();
    const struct {
        std::vector<Linea> lineas;
        std::vector<double> depositos;  // type 2 rows, on the side of the deposit line
        std::string cargos, abonos;     // of the balancing record; empty: none
    } Casos[] = {
        {{{.naturaleza = "A", .formula = "(100)"}, {.orden = 2, .formula = "(DPDET)"}}, {150.004}, "0", "50"},
        {{{.naturaleza = "A", .formula = "(100)"}, {.orden = 2, .formula = "(100.00)"}}, {}, "", ""},
        {{{.formula = "(0.1)"}, {.orden = 2, .formula = "(0.2)"}, {.orden = 3, .naturaleza = "A", .formula = "(0.3)"}},
         {},
         "",
         ""},
        {{{.naturaleza = "A", .formula = "(DPDET)"}, {.orden = 2, .formula = "(DPDET)"}}, {0.1, 0.2, 0.3}, "", ""},
        {{{.formula = "(DPDET)"}}, {0.004}, "", ""},
        {{{.formula = "(DPDET)"}}, {0.005, 0.01}, "0", "0.02"},
        {{{.naturaleza = "A", .formula = "(DPDET)"}}, {0.025}, "0.02", "0"},
        {{{.naturaleza = "c", .formula = "(5)"}}, {}, "5", "0"},
    };
    for (const auto& c : Casos) {
        // Lines and deposits are cleared for each case, since amounts left from the one before
        // would change the totals.
        borraLineas();
        test::sql().exec("delete from depositos");
        for (const Linea& l : c.lineas) linea(l);
        for (double d : c.depositos) deposito(d, "D", "F");
        TablePtr t = previo();
        // A deposit line yields one record per deposit and the other lines in these cases yield
        // one each; the balancing record comes on top when an amount is expected.
        size_t esperadas = 0;
        for (const Linea& l : c.lineas)
            esperadas += journal::formula::tipoFormula(l.formula) == 2 ? c.depositos.size() : 1;
        ASSERT_EQ(t->rowCount(), esperadas + (c.cargos.empty() ? 0 : 1)) << c.lineas.at(0).formula;
        if (c.cargos.empty()) continue;
        // The row count was asserted just before, so there is a last row and it is the balancing
        // one. Its index equals the number of records before it, hence order u + 1.
        size_t u = t->rowCount() - 1;
        EXPECT_EQ(t->cell(u, "cargos").asString(), c.cargos) << c.lineas.at(0).formula;
        EXPECT_EQ(t->cell(u, "abonos").asString(), c.abonos) << c.lineas.at(0).formula;
        EXPECT_EQ(t->cell(u, "orden").asInt(), int(u) + 1);
        EXPECT_EQ(t->cell(u, "cuenta").asString(), "1102-0012");
    }
}

TEST_F(PrevioTest, WithoutBalancingAccountThePreviewStaysUnbalanced) {
    linea({.formula = "(10)"});
    // Null, empty and blank accounts all switch the balancing off. No error is raised and the
    // single charge of 10 stays alone.
    for (const std::optional<std::string>& cuenta :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("   ")}) {
        cuadre(cuenta);
        EXPECT_EQ(previo()->rowCount(), 1u) << cuenta.value_or("null");
    }
    // Trimming serves only to decide whether there is an account; the text used afterwards keeps
    // its outer blanks.
    cuadre(" 1102-& ");
    TablePtr t = previo();
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(1, "cuenta").asString(), " 1102-0012 ") << "used untrimmed";
}

TEST_F(PrevioTest, SingleValueLinesOfZeroOrLessLeaveNoTrace) {
    EXPECT_EQ(previo()->rowCount(), 0u) << "a concept without lines";
    // A negative constant is dropped whatever the side of the line and does not move to the
    // opposite side. An empty formula behaves like zero.
    linea({.orden = 1, .formula = "(0)"});
    linea({.orden = 2, .formula = "(-5)"});
    linea({.orden = 3, .naturaleza = "A", .formula = "(-5)"});
    linea({.orden = 4, .formula = ""});
    EXPECT_EQ(previo()->rowCount(), 0u) << "nothing to balance either";
    // The line has order 5 but is the first record written. The balancing record gets 2 from the
    // count of records, not 6 from the highest order.
    linea({.orden = 5, .formula = "(0.01)"});
    TablePtr t = previo();
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(t->cell(0, "orden").asInt(), 5);
    EXPECT_EQ(t->cell(0, "cargos").asString(), "0.01");
    EXPECT_EQ(t->cell(1, "orden").asInt(), 2) << "records + 1";
    EXPECT_EQ(t->cell(1, "abonos").asString(), "0.01");
}

TEST_F(PrevioTest, FailuresReturnNoPreview) {
    linea({.formula = "(1)"});
    const std::string SinTipo = Prefijo + "La póliza modelo no tiene configurado el tipo de póliza";
    // A concept that does not exist and one whose type is not accepted give the same message, so
    // the caller cannot tell them apart.
    EXPECT_EQ(error(9, 77), SinTipo) << "no such concept";
    concepto(2, "1102-&", 0);
    concepto(3, "1102-&", 2);
    concepto(4, "1102-&", 3);
    concepto(5, "1102-&", 99);
    for (int c : {2, 3, 4, 5}) EXPECT_EQ(error(9, c), SinTipo) << c;
    // The concept number exists, but under company 2, so the lookup has to match the company as
    // well as the number.
    test::sql().exec("insert into conceptos_poliza (empresa_id, concepto_poliza_id, tipo_poliza_id) values (2, 6, 1)");
    EXPECT_EQ(error(9, 6), SinTipo) << "the concept of another company";

    // The first line is valid and the second is not. The whole call fails, so the record of the
    // first does not come back as a partial preview.
    linea({.orden = 2, .formula = "(SBEXA)"});
    EXPECT_EQ(error(), Prefijo + "Error en TdmPolizas.EvaluaFormula.\r\n" + journal::formula::Prefijo +
                           "Unknown procedure");
    borraLineas();
    // The value of a deposit line's formula is not used for its records, yet an error in it still
    // stops the preview.
    linea({.formula = "(DPDET)(/)(0)"});
    EXPECT_EQ(error(), Prefijo + "Error en TdmPolizas.EvaluaFormula.\r\n" + journal::formula::Prefijo +
                           "Division by zero")
        << "row-set lines evaluate their formula too";
    borraLineas();
    // The 0 in parentheses lets the formula evaluate, while the code after it sets the type of the
    // line. That reaches the case of a known type without family, which the code in parentheses
    // could not.
    linea({.formula = "(0) SBEXA"});
    linea({.orden = 2, .formula = "(0) TOEXA"});
    EXPECT_EQ(previo()->rowCount(), 0u) << "types without a family append nothing";
    borraLineas();
    linea({.formula = "(DPDET)"});
    // Renaming a column makes the provider's query fail. Only the start of the message is
    // compared, because the rest comes from the database.
    test::sql().exec("alter table depositos rename column importe to importe_x");
    EXPECT_EQ(error().rfind(Prefijo + "Error en TdmPolizas.Depositos_Detallado.\r\n", 0), 0u) << error();
    // The column gets its name back for whatever uses the table next. The check above is an
    // EXPECT, which does not leave the test when it fails, so this statement still runs.
    test::sql().exec("alter table depositos rename column importe_x to importe");
}

// The cases cover the four flag combinations for two codes: with detailed deposits joining takes
// precedence over replacing, and without flags the row's own text is used. The code that groups by
// account gives the line's text in all four.
TEST_F(PrevioTest, DetailedDepositsReadTheFlagsTotalsDoNot) {
    cuentasBancarias();
    deposito(100, "D1", "F1");
    // The second deposit goes to account 32, so grouping by account still leaves two rows and both
    // codes can be compared against the same lists.
    deposito(50, "D2", "F2", 32, "2021-03-06");
    const struct {
        bool concatena, reemplaza;
        std::string descripciones, referencias;
    } Casos[] = {
        {false, false, "D1,D2", "F1,F2"},
        {false, true, "VENTA 01/03/2021,VENTA 01/03/2021", "REF 12,REF 12"},
        {true, false, "D1 / VENTA 01/03/2021,D2 / VENTA 01/03/2021", "F1 / REF 12,F2 / REF 12"},
        {true, true, "D1 / VENTA 01/03/2021,D2 / VENTA 01/03/2021", "F1 / REF 12,F2 / REF 12"},
    };
    cuadre(std::nullopt);
    for (const auto& c : Casos) {
        for (const char* formula : {"(DPDET)", "(DPAGC)"}) {
            borraLineas();
            linea({.cuenta = "", .formula = formula, .descripcionConcatena = c.concatena,
                   .descripcionReemplaza = c.reemplaza, .referenciaConcatena = c.concatena,
                   .referenciaReemplaza = c.reemplaza});
            TablePtr t = previo();
            bool detalle = std::string(formula) == "(DPDET)";
            EXPECT_EQ(columna(t, "descripcion_movto"), detalle ? c.descripciones : "VENTA 01/03/2021,VENTA 01/03/2021")
                << formula << c.concatena << c.reemplaza;
            EXPECT_EQ(columna(t, "referencia"), detalle ? c.referencias : "REF 12,REF 12")
                << formula << c.concatena << c.reemplaza;
            EXPECT_EQ(columna(t, "cuenta"), "1102-01,1102-02");
            EXPECT_EQ(columna(t, "descripcion"), "BANCO UNO,BANCO DOS");
            EXPECT_EQ(columna(t, "cargos"), "100,50");
        }
    }
}

TEST_F(PrevioTest, RowSetLinesKeepTheConfiguredAccountAsStored) {
    cuentasBancarias();
    deposito(100, "D1", "F1");
    deposito(-20, "D2", "F2", 33);
    deposito(0, "D3", "F3", 32);
    cuadre("1102-&");
    // Account 33 yields neither account nor description, so the -20 comes out with both blank. The
    // credits add up to 100 - 20 + 0 = 80, balanced by a charge of 80. The negative amount stays
    // on the credit side.
    linea({.cuenta = "", .naturaleza = "A", .formula = "(DPDET)"});
    TablePtr t = previo();
    EXPECT_EQ(filas(t), (std::vector<std::string>{
                            "1|1102-01|BANCO UNO|D1|12|12|3|F1||0|100|D",
                            "1|||D2|12|12|3|F2||0|-20|D",
                            "1|1102-02|BANCO DOS|D3|12|12|3|F3||0|0|D",
                            "4|1102-0012|BANCOS SUCURSAL 12|BANCOS SUCURSAL 12 01/03/2021|12|12|3|"
                            "BANCOS SUCURSAL 12 01/03/2021||80|0|D",
                        }))
        << "zero and negative rows append; NULL account under an empty configured one";
    // A configured account prevails over the row's account, even when it consists of two blanks,
    // and its placeholder stays unresolved.
    for (const std::string& cuenta : {std::string("4101-&"), std::string("  ")}) {
        borraLineas();
        linea({.cuenta = cuenta, .naturaleza = "A", .formula = "(DPDET)"});
        t = previo();
        // The three deposit records come first in the column, so the comparison covers three
        // accounts and two commas and leaves the balancing account out.
        EXPECT_EQ(columna(t, "cuenta").substr(0, cuenta.size() * 3 + 2), cuenta + "," + cuenta + "," + cuenta);
    }
    EXPECT_EQ(previo()->cell(0, "descripcion").asString(), "") << "blanks only: no such account";
    borraLineas();
    // The account is looked up as stored, with the mark in it. The setup has an account of exactly
    // that text, so its description appears instead of VENTAS SUCURSAL 12.
    linea({.cuenta = "4101-&", .naturaleza = "A", .formula = "(DPDET)"});
    EXPECT_EQ(previo()->cell(0, "descripcion").asString(), "CUENTA CON MARCA");
}

// Receivable deposit and advance documents of two customers, and shipments-payables payments.
class DocumentosTest : public PrevioTest {
protected:
    // The bank accounts have to exist before the documents that refer to them. Of the three used,
    // 33 is the one without a ledger account, so its document tests the blank account.
    void SetUp() override {
        PrevioTest::SetUp();
        cuentasBancarias();
        test::sql().exec(R"(
            insert into conceptos_credito (concepto_credito_id, empresa_id, concepto, concepto_poliza_cxc)
            values (62, 1, 'DEP', 'DEP'), (63, 1, 'ANT', 'ANT'))");
        test::sql().exec(R"(
            insert into clientes (cliente_id, empresa_id, razon_social, apellido_paterno, apellido_materno)
            values (501, 1, 'GASOLINERA SUR', null, null), (502, 1, 'JUAN', 'PEREZ', 'LOPEZ'))");
        doc(1, 501, 62, "2021-03-02", 116, 31);
        doc(2, 502, 62, "2021-03-03", 58, 33);
        doc(3, 502, 63, "2021-03-04", 11.6, 32);
        test::sql().exec("insert into proveedores (proveedor_id, empresa_id, razon_social) values (1, 1, 'GASES')");
        // Both payments go through bank account 31 but have different origins, so a global row
        // must add them up: 300 + 200 = 500.
        test::sql().exec(R"(
            insert into emb_documentos (documento_cxp_id, empresa_id, sucursal_id, proveedor_id, fecha, referencia,
                                        descripcion, tipo, importe, origen, estatus, cuenta_bancaria_id)
            values (1, 1, 9, 1, '2021-03-07', 'PAGO1', 'PAGO UNO', 'A', 300, 'CAPMA', 'CAP', 31),
                   (2, 1, 9, 1, '2021-03-08', 'PAGO2', 'PAGO DOS', 'A', 200, 'CGLYT', 'CAP', 31))");
    }
    // Stores credit documents of branch 9; customer, concept, date, amount and bank account are
    // what the tests vary.
    static void doc(int id, int cliente, int concepto, const char* fecha, double importe, int cuenta) {
        test::sql().exec(R"(
            insert into documentos_cxc (documento_cxc_id, empresa_id, sucursal_id, cliente_id, concepto_credito_id,
                                        cuenta_bancaria_id, tipo, estatus_origen, estatus, fecha, importe, referencia,
                                        descripcion)
            values ($1, 1, 9, $2, $3, $4, 'A', 'CXC', 'CAP', $5::date, $6, 'REF' || $1, 'DOCTO ' || $1))",
                         id, cliente, concepto, cuenta, fecha, importe);
    }
};

// Detailed and global codes are run over the same data. For most of them the rows coincide because
// each row has a bank account of its own; the last pair differs, 300 and 200 against a single 500.
// The blank entry is the document of account 33.
TEST_F(DocumentosTest, EveryFamilyWritesOneRecordPerProviderRow) {
    cuadre(std::nullopt);
    const struct {
        const char* formula;
        std::string cuentas, importes;
    } Casos[] = {
        {"(DPDET)", "1102-01,1102-02", "100,50"},     {"(DPAGC)", "1102-01,1102-02", "100,50"},
        {"(DPACT)", "1102-01,1102-02", "100,50"},     {"(DEPDT)", "1102-01,", "116,58"},
        {"(DEPGL)", "1102-01,", "116,58"},            {"(ANTDT)", "1102-02", "11.6"},
        {"(ANTGL)", "1102-02", "11.6"},               {"(DPDEM)", "1102-01,1102-01", "300,200"},
        {"(DPGEM)", "1102-01", "500"},
    };
    deposito(100, "D1", "F1");
    deposito(50, "D2", "F2", 32, "2021-03-06");
    for (const auto& c : Casos) {
        borraLineas();
        linea({.cuenta = "", .formula = c.formula});
        TablePtr t = previo();
        EXPECT_EQ(columna(t, "cuenta"), c.cuentas) << c.formula;
        EXPECT_EQ(columna(t, "cargos"), c.importes) << c.formula;
    }
}

TEST_F(DocumentosTest, DetailedDocumentsResolveTheTemplateWithEachRowsCustomer) {
    // The reference is joined and the description has no flag, so COBRO does not appear: the row's
    // DOCTO text is used instead. The % in the reference changes with the customer of each row.
    linea({.cuenta = "", .descripcion = "COBRO %", .referencia = "DE % #", .formula = "(DEPDT)",
           .referenciaConcatena = true});
    // Its formula is a constant, so its % shows the partner left by the last deposit row, not the
    // INICIAL passed in the call. The amounts 116 + 58 - 150 leave 24 for the balancing record.
    linea({.orden = 2, .descripcion = "ULTIMO %", .referencia = "%", .naturaleza = "A", .formula = "(150)"});
    TablePtr t = previo(9, "INICIAL");
    EXPECT_EQ(filas(t), (std::vector<std::string>{
                            "1|1102-01|BANCO UNO|DOCTO 1|12|12|3|REF1 / DE GASOLINERA SUR 01/03/2021||116|0|D",
                            "1|||DOCTO 2|12|12|3|REF2 / DE JUAN PEREZ LOPEZ 01/03/2021||58|0|D",
                            "2|4101-0012|VENTAS SUCURSAL 12|ULTIMO JUAN PEREZ LOPEZ|12|12|3|JUAN PEREZ LOPEZ||0|150|D",
                            "4|1102-0012|BANCOS SUCURSAL 12|BANCOS SUCURSAL 12 01/03/2021|12|12|3|"
                            "BANCOS SUCURSAL 12 01/03/2021||0|24|D",
                        }));

    borraLineas();
    linea({.cuenta = "", .descripcion = "COBRO %", .formula = "(ANTDT)", .descripcionReemplaza = true});
    // Both lines have the default order. The partner passes from a customer to the supplier GASES
    // within one run, each time taken from the row being written.
    linea({.cuenta = "", .descripcion = "PAGO %", .formula = "(DPDEM)", .descripcionConcatena = true});
    t = previo(9, "INICIAL");
    EXPECT_EQ(columna(t, "descripcion_movto"),
              "COBRO JUAN PEREZ LOPEZ,PAGO UNO / PAGO GASES,PAGO DOS / PAGO GASES,BANCOS SUCURSAL 12 01/03/2021")
        << "rows in the provider's order";
    EXPECT_EQ(columna(t, "referencia"), "REF3,PAGO1,PAGO2,BANCOS SUCURSAL 12 01/03/2021");
}

// Customer 502 comes last among the rows, so its empty name becomes the current partner. The
// template must show nothing between the brackets, neither INICIAL nor the customer before. Index
// 2 is the constant line, after two deposit rows.
TEST_F(DocumentosTest, APartnerWithoutNameLeavesTheEmptyText) {
    test::sql().exec("update clientes set razon_social = null, apellido_paterno = null, apellido_materno = null "
                     "where cliente_id = 502");
    linea({.cuenta = "", .formula = "(DEPDT)"});
    linea({.orden = 2, .descripcion = "[%]", .formula = "(1)"});
    TablePtr t = previo(9, "INICIAL");
    EXPECT_EQ(t->cell(2, "descripcion_movto").asString(), "[]");
}

// The row loop's other options, over the detailed deposits in process.
TEST_F(PrevioTest, FamilyOptionsOverridesSidesAndTotals) {
    cuentasBancarias();
    deposito(100, "D1", "7");
    deposito(-30, "D2", "", 32);
    // A null in the column that will feed the branch code shows what the conversion to a number
    // does with it: the first row gives 7, this one 0.
    test::sql().exec("update depositos set referencia_documento = null where referencia_deposito = 'D2'");
    rpc::CallContext ctx{test::pool(), test::settings(), std::make_shared<rpc::Session>()};
    rpc::ServerModule m{ctx};
    TablePtr origenes;
    // The definition is copied so that its options can be changed here without touching the shared
    // table.
    journal::formula::Conjunto c = *journal::formula::conjunto(2);
    // The lambda captures by reference, so changes to c made between two calls take effect in the
    // next preview.
    auto genera = [&] {
        journal::PeticionPrevio p{1, 9, DateTime::parse(Ini), DateTime::parse(Fin), 1, "SOCIO"};
        // PrevioPoliza gets its three dependencies as functions: load the origins, evaluate a
        // formula and find a definition. The evaluator uses the table that the first one stores in
        // origenes, so loading must come before evaluating. Type 2 is answered with the altered
        // copy and other types with the regular table.
        journal::Formulas f{[&] { origenes = journal::obtenerOrigenes(m.db(), "ZF"); },
                            [&](const std::string& formula) {
                                return journal::evaluaFormula(m, origenes.get(), formula, p.empresa, p.sucursal,
                                                              p.fechaini, p.fechafin);
                            },
                            [&](int tipo) { return tipo == 2 ? &c : journal::formula::conjunto(tipo); }};
        return journal::PrevioPoliza(m, p, f).genera();
    };
    using journal::formula::ReglaTexto;
    using journal::formula::Sustitucion;
    // The line sets no flags, so the texts come from these rules alone. The description is the
    // resolved template, and the reference is a prefix plus the row's column, as in DEP D1.
    c.descripcion = {ReglaTexto::Plantilla, "", ""};
    c.referencia = {ReglaTexto::FilaSobreLinea, "referencia_deposito", "DEP "};
    c.cuenta = journal::formula::ReglaCuenta::Fila;
    // The first substitution copies the column as text, BAN-1, and the second reads a number. Both
    // replace values that otherwise come from the line and its branch.
    c.sustituciones = {{Sustitucion::Cuc, "clave_cuenta", true}, {Sustitucion::Sucursal, "referencia_documento"}};
    // With this option -30 on a debit line becomes a credit of 30.
    c.negativoAlOtroLado = true;
    c.suma = false;
    linea({.cuenta = "9999", .descripcion = "% #", .formula = "(DPDET)"});
    EXPECT_EQ(filas(genera()), (std::vector<std::string>{
                                   "1|1102-01|BANCO UNO|SOCIO 01/03/2021|7|12|3|DEP D1|BAN-1|100|0|D",
                                   "1|1102-02|BANCO DOS|SOCIO 01/03/2021|0|12|3|DEP D2|BAN-2|0|30|D"}))
        << "not summed: no balancing line; a negative row on the other side";

    // With this rule the line's 9999 prevails over the account of the row, and without
    // substitutions the branch column returns to 12.
    c.cuenta = journal::formula::ReglaCuenta::Linea;
    c.suma = true;
    c.sustituciones.clear();
    TablePtr t = genera();
    EXPECT_EQ(columna(t, "cuenta"), "9999,9999,1102-0012") << "the line's account stays";
    EXPECT_EQ(columna(t, "sucursal"), "12,12,12");
    // The moved amount counts on the side where it was written: charges of 100 against credits of
    // 30 leave 70 to balance.
    EXPECT_EQ(columna(t, "abonos"), "0,30,70");
}

TEST(PrevioFamiliasTest, TheNineDepositFamiliesAreSummedRowSets) {
    // The position in this list matters: the entry at tipo - 2 is the provider of that type, so
    // the order must follow the types 2 to 10.
    const char* const Proveedores[] = {"Depositos_Detallado", "Depositos_AgrupadoCuenta",
                                       "Depositos_AgrupadoCuentaTipo", "depositosDetalladosCXC",
                                       "depositosGlobalCXC", "AnticiposDetalladoCXC", "AnticiposGlobalCXC",
                                       "pagosDetalladosEMB", "pagosGlobalesEMB"};
    for (int tipo = 2; tipo <= 10; ++tipo) {
        const journal::formula::Conjunto* c = journal::formula::conjunto(tipo);
        ASSERT_TRUE(c) << tipo;
        EXPECT_EQ(c->proveedor, Proveedores[tipo - 2]);
        EXPECT_TRUE(c->suma);
        EXPECT_NE(journal::proveedor(c->proveedor), nullptr) << c->proveedor;
    }
    // The types on both sides of the range have no row-set definition, which marks where the
    // deposit block begins and ends.
    EXPECT_EQ(journal::formula::conjunto(1), nullptr);
    EXPECT_EQ(journal::formula::conjunto(11), nullptr);
}

}  // namespace
}  // namespace zf
