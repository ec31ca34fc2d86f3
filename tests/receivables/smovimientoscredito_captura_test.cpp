// Capture, edit and import of receivable documents, and the repair of invoiced documents' history.
#include "links.h"
#include "db/connection.h"
#include "fixtures.h"

namespace zf {
namespace {

using test::Captura;
namespace cxc = test::cxc;

// The fixture gives each test the base data and a session of user 1 with access to companies 1 and
// 2. Tests call the methods through calls, or directly on test::Movimientos when they need its
// fields or plain return values.
class CapturaTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
    }
    // Takes the bare method name and adds the class prefix, for calls that are expected to fail.
    std::string error(const std::string& method, Json params) {
        return calls.error("TdmSMovimientosCredito." + method, std::move(params));
    }
    static int64_t count(const std::string& q) { return test::count(q); }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    test::Calls calls;
};

// A row that already carries a key is skipped, so four captured rows add three documents to the
// existing one. The balance starts equal to the amount. The origin decides the status: the CXC row
// is stored as CXC but logged as CAP, while the others are IMP in both places.
TEST_F(CapturaTest, NewRowsAreCreatedWithTheirLogRowsAndKeyedRowsLeftAlone) {
    int existente = test::documento({});
    calls.result("TdmSMovimientosCredito.RegistraMovimiento",
                 {test::capturas({{.referencia = "A1"},
                                  {.id = existente, .referencia = "YA"},
                                  {.tipo = "C", .concepto = 1, .importe = "80.25", .origen = "CXC", .referencia = "C1"},
                                  {.referencia = "A2", .fechaPago = "2021-03-02T00:00:00"}}),
                  7});
    EXPECT_EQ(count("select count(*) from documentos_cxc"), 4);
    // A null in any joined column would make the whole string null, and string_agg would drop that
    // document from the list, so a missing value shows up as a missing entry.
    EXPECT_EQ(q("select string_agg(referencia || ':' || tipo || ':' || importe || ':' || saldo || ':' || estatus, ',' "
                "order by documento_cxc_id) from documentos_cxc where documento_cxc_id <> " + std::to_string(existente)),
              "A1:A:150.00:150.00:IMP,C1:C:80.25:80.25:CXC,A2:A:150.00:150.00:IMP");
    // The join ties each log row to its new document, and the 7 is the user passed in the call.
    // The previous status is an empty string, since a null would remove the row from the result.
    EXPECT_EQ(q("select string_agg(b.estatus_anterior || '>' || b.estatus_actual || ':' || b.usuario_id || ':' || "
                "d.referencia, ',' order by b.movimiento_id) from bitacora b "
                "join documentos_cxc d on d.documento_cxc_id = b.documento_id where b.modulo_id = 'CXC'"),
              ">IMP:7:A1,>CAP:7:C1,>IMP:7:A2");
    // Empty dates are null, whether the client sent none or its zero date.
    EXPECT_EQ(count("select count(*) from documentos_cxc where referencia = 'A1' and fecha_pago is null "
                    "and cc_fecha_traspaso is null and fecha_cancelacion is null and cuenta_ordenante = ''"),
              1);
    EXPECT_EQ(q("select fecha_pago::text from documentos_cxc where referencia = 'A2'"), "2021-03-02");
}

TEST_F(CapturaTest, TheCaptureKeepsTheKeysItCreatedForTheCardTerminalFlow) {
    test::Movimientos m;
    // This calls the object itself because the keys are kept in its fields. With three rows the
    // first two keys sit at positions 0 and 1 of the array, and DocCXCGenerado holds the key of
    // the last row.
    m->RegistraMovimiento(test::table(test::capturas({{.referencia = "X1"}, {.referencia = "X2"}, {.referencia = "X3"}})),
                          1);
    std::vector<int32_t> ids;
    db::Result r = test::sql().query("select documento_cxc_id from documentos_cxc order by documento_cxc_id");
    for (size_t i = 0; i < r.rowCount(); ++i) ids.push_back(r.get<int32_t>(i, 0));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(m->DocCXCGeneradosTPV[0], ids[0]);
    EXPECT_EQ(m->DocCXCGeneradosTPV[1], ids[1]);
    EXPECT_EQ(m->DocCXCGenerado, ids[2]);
}

// Every new row's UUID is checked, against the company's live documents and the call's other rows.
TEST_F(CapturaTest, ADuplicateUuidFailsTheWholeCapture) {
    int activo = test::documento({});
    // Holds a UUID on a cancelled document, to show further down that such a UUID is free again.
    int cancelado = test::documento({.estatus = "CAN"});
    test::sql().exec("update documentos_cxc set uuid = 'U-ACTIVO' where documento_cxc_id = $1", activo);
    test::sql().exec("update documentos_cxc set uuid = 'U-CANCELADO' where documento_cxc_id = $1", cancelado);
    const std::string prefijo = "TdmSMovimientosCredito.RegistraMovimiento. ";
    // In the first case the valid row N1 precedes the clash with a stored document. In the second
    // the clash is between the first and third rows of the same call, with a row without UUID
    // between them.
    struct Caso {
        std::vector<Captura> filas;
        std::string error;
    } casos[] = {
        {{{.referencia = "N1"}, {.uuid = "U-ACTIVO", .referencia = "N2"}},
         "El UUID (U-ACTIVO) ya esta registrado en la empresa (1)"},
        {{{.uuid = "U-NUEVO", .referencia = "N1"}, {.referencia = "N2"}, {.uuid = "U-NUEVO", .referencia = "N3"}},
         "El UUID (U-NUEVO) ya esta registrado en la empresa (1)"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(error("RegistraMovimiento", {test::capturas(c.filas), 1}), prefijo + c.error);
        // Even the valid rows ahead of the duplicate must be gone, so the capture is stored whole
        // or not at all.
        EXPECT_EQ(count("select count(*) from documentos_cxc where referencia like 'N%'"), 0) << c.error;
    }
    // The check is made per company: the same UUID is taken in company 1 and free in company 2.
    EXPECT_EQ(test::Movimientos()->ExisteUUID(1, "U-ACTIVO"), true);
    EXPECT_EQ(test::Movimientos()->ExisteUUID(2, "U-ACTIVO"), false);
    // A cancelled document's UUID may be captured again; another company's is its own.
    calls.result("TdmSMovimientosCredito.RegistraMovimiento",
                 {test::capturas({{.uuid = "U-CANCELADO", .referencia = "N1"},
                                  {.uuid = "U-ACTIVO", .referencia = "N2", .empresa = cxc::kOtraEmpresa}}),
                  1});
    EXPECT_EQ(count("select count(*) from documentos_cxc where referencia like 'N%'"), 2);
}

TEST_F(CapturaTest, TheEditRewritesTheRowWithinItsCompanyAndLeavesTheFiscalColumns) {
    int id = test::documento({.tipo = "A", .importe = "150"});
    // These three columns get values that the edit must not overwrite.
    test::sql().exec("update documentos_cxc set uuid = 'U-1', claveformapago = '03', parcialidad = 2 "
                     "where documento_cxc_id = $1", id);
    // The row carries a different UUID, so finding U-1 afterwards proves that the edit ignores it.
    // The new amount of 90 also resets the balance, from 150 to 90.
    Json fila = test::capturas({{.id = id, .importe = "90", .origen = "CAP", .uuid = "U-OTRO", .referencia = "EDITADO"}});
    calls.result("TdmSMovimientosCredito.ActualizaMovimiento", {fila, 4, id});
    // There is no where clause because the test has a single document. The closing true says that
    // the payment date is null.
    EXPECT_EQ(q("select referencia || ':' || importe || ':' || saldo || ':' || estatus || ':' || uuid || ':' || "
                "claveformapago || ':' || parcialidad || ':' || (fecha_pago is null) from documentos_cxc"),
              "EDITADO:90.00:90.00:CAP:U-1:03:2:true");
    EXPECT_EQ(q("select empresa_id || ':' || estatus_anterior || '>' || estatus_actual || ':' || observaciones "
                "from bitacora order by movimiento_id desc limit 1"),
              "1:>CAP:Modificado");

    // A row naming another company changes nothing of this one's document.
    calls.result("TdmSMovimientosCredito.ActualizaMovimiento",
                 {test::capturas({{.id = id, .referencia = "AJENO", .empresa = cxc::kOtraEmpresa}}), 4, id});
    // The call for the other company raises no error, so only the unchanged row shows that the
    // edit is limited by company.
    EXPECT_EQ(q("select referencia || ':' || empresa_id from documentos_cxc"), "EDITADO:1");
    // A key absent from the rows changes nothing and still logs, under company 0.
    calls.result("TdmSMovimientosCredito.ActualizaMovimiento", {fila, 4, id + 100});
    // With no document to read from, the log row has company 0 and an empty status but still names
    // the key that was asked for.
    EXPECT_EQ(q("select empresa_id || ':' || documento_id || ':' || estatus_actual from bitacora "
                "order by movimiento_id desc limit 1"),
              "0:" + std::to_string(id + 100) + ":");
}

// One spreadsheet line as text, with dates as day/month/year. The defaults leave out the operation
// date and payment method and set the quantity to 0.
struct Linea {
    std::string concepto, rfc, fecha, importe, operacion = "", formaPago = "", cantidad = "0";
};
// The values of each row are positional and must stay in the order of the 22 column names below.
// Reference, description and UUID are built from the amount, so two lines with the same amount
// also share a UUID, which the capture rejects.
Json hoja(const std::vector<Linea>& lineas) {
    std::vector<std::vector<Json>> rows;
    for (const auto& l : lineas)
        rows.push_back({l.concepto, l.rfc, l.fecha, "REF-" + l.importe, "", "Linea " + l.importe, l.importe, "",
                        "16", l.cantidad, "0", "129.3104", "20.68965", "0", "0", "", "", 1, false, l.operacion,
                        l.formaPago, "U-" + l.importe});
    return test::datasetJson({"excel_concepto", "EXCEL_RFCCLIENTE", "Excel_Fecha", "Excel_Referencia",
                              "Excel_UnidadMedida", "Excel_Descripcion", "Excel_Importe", "Excel_CuentaBancaria",
                              "Excel_Porc_IVA", "Excel_Cantidad", "Excel_PrecioUnitario", "Excel_Subtotal", "Excel_IVA",
                              "Excel_ISH", "Excel_Propinas", "Observaciones", "Excel_ClaveProdServ",
                              "Excel_ClienteSucursal", "HayErrores", "Excel_FechaOperacion", "Excel_ClaveFormaPago",
                              "uuid"},
                             rows);
}

TEST_F(CapturaTest, TheImportCreatesOneImportedDocumentPerLine) {
    // The credit days move the due date of the charge only: 1 March plus 15 days gives 16 March,
    // while the credits fall due on their own date.
    test::sql().exec("update clientes set cc_cred_dias = 15");
    // This concept has genera_comp_pago on. The PAG and DEP lines carry the same operation date
    // and payment method, but only the PAG document keeps them.
    test::sql().exec("insert into conceptos_credito (concepto_credito_id, empresa_id, clave, concepto, descripcion, "
                     "tipo, genera_comp_pago, facturable) values (3, 1, 3, 'PAG', 'PAGO', 'A', true, false)");
    calls.result("TdmSMovimientosCredito.ImportarMovtosCredito",
                 {hoja({{"NDV", "XAXX010101000", "01/03/2021", "150", "", "", "2"},
                        {"PAG", "XAXX010101000", "05/03/2021", "75.5", "04/03/2021", "03"},
                        {"DEP", "NADIE", "06/03/2021", "10", "04/03/2021", "03"}}),
                  1, 1, 3, 16.0});
    // The unit price is worked out from the line, 150 / 2 = 75, and is 0 when the quantity is 0.
    // Tax and subtotal are rounded to cents, 20.68965 to 20.69 and 129.3104 to 129.31. The unknown
    // tax id NADIE does not stop its line: the document is created with client 0.
    EXPECT_EQ(q("select string_agg(concat_ws(':', referencia, cliente_id, tipo, fecha, fecha_vencimiento, fecha_movto, "
                "importe, saldo, estatus, estatus_origen, tipo_movto, estatus_cancelacion, aplicable::text, sucursal_sis, "
                "coalesce(fecha_operacion::text, '-'), coalesce(claveformapago, '-'), precio_unitario, iva, subtotal, "
                "uuid), ',' order by documento_cxc_id) from documentos_cxc"),
              "REF-150:10:C:2021-03-01:2021-03-16:2021-03-01:150.00:150.00:IMP:IMP:DOCCP:NO:true:3:-:-:75.0000000:"
              "20.69:129.31:U-150,"
              "REF-75.5:10:A:2021-03-05:2021-03-05:2021-03-05:75.50:75.50:IMP:IMP:DOCCP:NO:true:3:2021-03-04:03:"
              "0.0000000:20.69:129.31:U-75.5,"
              "REF-10:0:A:2021-03-06:2021-03-06:2021-03-06:10.00:10.00:IMP:IMP:DOCCP:NO:true:3:-:-:0.0000000:20.69:"
              "129.31:U-10");
    EXPECT_EQ(count("select count(*) from bitacora where estatus_actual = 'IMP' and usuario_id = 1"), 3);
}

// In both failures the first line is good and the second is not, so the empty tables at the end
// show that the import is undone as a whole, log rows included.
TEST_F(CapturaTest, AnUnreadableDateFailsTheImportAndLeavesNoRow) {
    std::string e = error("ImportarMovtosCredito", {hoja({{"NDV", "XAXX010101000", "01/03/2021", "150"},
                                                          {"NDV", "XAXX010101000", "2021-03-31", "20"}}),
                                                    1, 1, 3, 16.0});
    EXPECT_EQ(e, "Error en TdmSMovimientosCredito.ImportarMovtosCredito.\n\r'2021-03-31' no es una fecha válida");
    // A failure inside the capture carries the capture's own prefix.
    e = error("ImportarMovtosCredito", {hoja({{"NDV", "XAXX010101000", "01/03/2021", "150"},
                                              {"NDV", "XAXX010101000", "02/03/2021", "150"}}),
                                        1, 1, 3, 16.0});
    EXPECT_EQ(e, "Error en TdmSMovimientosCredito.ImportarMovtosCredito.\n\rTdmSMovimientosCredito.RegistraMovimiento. "
                 "El UUID (U-150) ya esta registrado en la empresa (1)");
    EXPECT_EQ(count("select count(*) from documentos_cxc"), 0);
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
}

TEST_F(CapturaTest, TheSpreadsheetStructureIsTheDocumentLayoutAndTheSpreadsheetColumns) {
    TablePtr t = test::table(calls.result("TdmSMovimientosCredito.ObtenerEstructuraDoctosCXC")[0]);
    EXPECT_EQ(t->rowCount(), 0u);
    auto nombres = test::columnNames(t);
    // More than 22 names are needed: the spreadsheet columns are the last 22, something must come
    // before them, and the unsigned subtraction below would wrap on a shorter list.
    ASSERT_GT(nombres.size(), 22u);
    EXPECT_EQ(nombres.front(), "documento_cxc_id");
    EXPECT_EQ(nombres[nombres.size() - 22], "Excel_empresa");
    EXPECT_EQ(nombres.back(), "Excel_ClaveFormaPago");
    EXPECT_EQ(t->column(t->columnIndex("Excel_Importe")).kind, FieldKind::Float);
    EXPECT_EQ(t->column(t->columnIndex("HayErrores")).kind, FieldKind::Boolean);
}

// The repair walks each invoiced document's history and marks the movements that overdraw it, for the
// company of the settings file only.
TEST_F(CapturaTest, TheRepairOfInvoicedDocumentsRunsForTheConfiguredCompanyOnly) {
    // The document helper has already written a first movement, which is why the next line updates
    // a row instead of inserting one. The three inserted below make four in the history.
    int id = test::documento({.estatus = "FAC"});
    test::sql().exec("update documentos_movtos set tipo_movto = 'TRASP' where documento_cxc_id = $1", id);
    test::sql().exec("insert into documentos_movtos (documento_cxc_id, empresa_id, cargos, abonos, tipo_movto) values "
                     "($1, 1, 100, 0, 'TRASP'), ($1, 1, 0, 100, 'FACTU'), ($1, 1, 0, 30, 'FACTU')", id);
    // Lists the movements in order, each type followed by its manual mark. The coalesce keeps
    // unmarked rows in the list, because joining a null would drop them.
    auto marcas = [&] {
        return q("select string_agg(tipo_movto || coalesce(mod_manual, ''), ',' order by docto_movto_id) "
                 "from documentos_movtos where documento_cxc_id = " + std::to_string(id));
    };
    calls.result("TdmSMovimientosCredito.actualizaDuplicadosFACT");
    EXPECT_EQ(marcas(), "TRASP,TRASP,FACTU,FACTU") << "no company configured: nothing changes";

    // The user reaches both companies, but the document belongs to company 1, so a repair set to
    // company 2 must leave it alone.
    Settings s = Settings::load(test::writeSettings("[receivables]\nempresa_duplicados_fact = 2\n", "dup2"));
    test::Calls dos(s);
    dos.loginAs(1);
    test::linkWithBranches(1, {1, 2});
    dos.result("TdmSMovimientosCredito.actualizaDuplicadosFACT");
    EXPECT_EQ(marcas(), "TRASP,TRASP,FACTU,FACTU");

    Settings uno = Settings::load(test::writeSettings("[receivables]\nempresa_duplicados_fact = 1\n", "dup1"));
    // A session that does not reach the configured company repairs nothing.
    test::Calls ajeno(uno);
    // User 3 is linked to company 2 only. The configured company is checked against the session's
    // access, and the call ends in an error with the history unchanged.
    ajeno.loginAs(3);
    test::linkWithBranches(3, {2});
    EXPECT_EQ(ajeno.error("TdmSMovimientosCredito.actualizaDuplicadosFACT"),
              "Error en TdmSMovimientosCredito.actualizaDuplicadosFACT El usuario de la sesión no tiene acceso a la "
              "empresa 1.");
    EXPECT_EQ(marcas(), "TRASP,TRASP,FACTU,FACTU");
    // Only here do the configured company, the session's access and the document's company agree,
    // so this is the one call that changes the history.
    test::Calls conUno(uno);
    conUno.loginAs(1);
    test::linkWithBranches(1, {1, 2});
    conUno.result("TdmSMovimientosCredito.actualizaDuplicadosFACT");
    // 100, 200 (above the amount: marked, back to 0), -100 (marked, back to 0), -30 (marked).
    EXPECT_EQ(marcas(), "TRASP,ERRORAX,ERRORAX,ERRORAX");
}

}  // namespace
}  // namespace zf
