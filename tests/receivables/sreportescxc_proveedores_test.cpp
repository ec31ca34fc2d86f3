/*
 * Checks the report datasets of the receivables module: the account statement, the branch balances
 * and the collection list, where a cell of a master row can hold a nested detail table. A test
 * asks for a provider by name, compares chosen columns as one string and then steps into the
 * nested tables. The expected sums come from the documents of the base fixture plus the charge and
 * the invoice added in SetUp, so a change to either moves figures in several tests. The last test
 * makes sure that the same providers refuse updates.
 */
#include "links.h"
#include "fixtures.h"

namespace zf {
namespace {

namespace saldo = test::saldo;

// March 2021 (SaldosMarzoTest), with a charge of customer 10 without station due 15 March and the
// note without branch invoiced within the month. Customer 12 has no documents.
class ProveedoresCxCTest : public test::SaldosMarzoTest {
protected:
    // The base SetUp has to run first, since it creates sinRama, which the invoice line refers to.
    // The charge of 15 has no station but still counts under branch 1 of the customer, and this
    // difference is what the station filter is tested with.
    void SetUp() override {
        SaldosMarzoTest::SetUp();
        sinEstacion = test::documento({.importe = "15", .fecha = "2021-03-11", .vence = "2021-03-15",
                                       .sucursal = std::nullopt});
        test::sql().exec("insert into facturas_clientes (factura_cliente_id, empresa_id, sucursal_id, cliente_id, fecha, "
                         "fecha_captura, importe, estatus) values (900, 1, 1, 10, '2021-03-25', '2021-03-25', 50, 'CAP')");
        test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, renglon, documento_id, "
                         "empresa_id, descripcion, importe, estatus) values (900, 1, $1, 1, 'NOTA', 50, 'CAP')",
                         sinRama);
    }
    // Asks for one provider's records and returns the first element of the result as a table. An
    // error reply is recorded as a non-fatal failure with its text and gives an empty table,
    // because a helper that returns a value cannot use the ASSERT macros.
    TablePtr registros(const std::string& proveedor, Json params) {
        Json r = calls.reply("TdmSReportesCxC.AS_GetRecords", {proveedor, std::move(params)});
        if (!r.contains("result")) {
            ADD_FAILURE() << proveedor << ": " << r.dump();
            return std::make_shared<Table>();
        }
        return test::table(r["result"][0]);
    }
    // Reads the dataset held in one cell. The reference keeps nothing alive, so the outer table
    // must stay in a variable while the nested one is read.
    static const DataSource& anidado(const DataSource& t, size_t fila, const char* campo) {
        return *t.cell(fila, campo).get<DatasetPtr>();
    }
    // A cliente of 0 asks for every customer. mes and anio must name the same month as the two
    // dates. saldoXnota switches the overdue balance to the calculation by note.
    Json estadoCuenta(int cliente, bool ignoreZeros, bool saldoXnota = false) {
        return {{"fechaInicial", "2021-03-01T00:00:00"}, {"fechaFinal", "2021-03-31T00:00:00"},
                {"saldoXnota", saldoXnota}, {"mes", 3}, {"anio", 2021}, {"ignoreZeros", ignoreZeros},
                {"cliente_id", cliente}, {"empresa_id", 1}};
    }
    int sinEstacion = 0;
};

TEST_F(ProveedoresCxCTest, TheStatementTreeCarriesEachCustomersMovementsAndInvoices) {
    // For customer 10 the charges are 100 + 50 + 15 = 165, the final balance is 70 + 165 - 40 =
    // 195 and the difference is 165 - 40 = 125, without the opening balance. Customer 12 is
    // missing because ignoreZeros is false.
    TablePtr t = registros("dspEstadoCuentaMaster", estadoCuenta(0, false));
    EXPECT_EQ(test::filas(*t, {"cliente_id", "nombre_cliente", "saldo_inicial", "cargos", "abonos", "saldo_final",
                               "diferencia", "saldo_vencido", "saldo_por_vencer"}),
              "10|GASOLINERA  |70|165|40|195|125|45|100; 11|TRANSPORTES DEL NORTE|0|30|0|30|30|0|0");
    // The rows add up to the master's 165 of charges and 40 of payments. Only the charge created
    // without station has a null station name.
    const DataSource& movtos = anidado(*t, 0, "qryEstadoCuentaMovtos");
    EXPECT_EQ(test::filas(movtos, {"documento_cxc_id", "cargo", "abono", "concepto_credito", "sucursal_nombre"}),
              std::to_string(marzo) + "|100|null|NDV|ESTACION CENTRO; " + std::to_string(sinRama) +
                  "|50|null|NDV|ESTACION CENTRO; " + std::to_string(credito) + "|null|40|DEP|ESTACION CENTRO; " +
                  std::to_string(sinEstacion) + "|15|null|NDV|null");
    const DataSource& facturas = anidado(*t, 0, "qryEstadoCuentaFacturas");
    ASSERT_EQ(facturas.rowCount(), 1u);
    // The covered document's columns that repeat the line's arrive with "_1".
    const DataSource& notas = anidado(facturas, 0, "qryEstadoCuentaNotasXFactura");
    EXPECT_EQ(test::filas(notas, {"documento_id", "importe", "importe_1", "empresa_id_1", "estatus_1", "concepto"}),
              std::to_string(sinRama) + "|50|50|1|IMP|NDV");
    // An invoiced note takes the date of its invoice and the list follows that date, so sinRama
    // comes last with 25 March and invoice 900. The others keep their own date and a null invoice.
    const DataSource& fac = anidado(*t, 0, "qryEstadoCuentaMovtosFac");
    EXPECT_EQ(test::filas(fac, {"documento_cxc_id", "fecha_factura", "factura_id"}),
              std::to_string(marzo) + "|2021-03-05|null; " + std::to_string(credito) + "|2021-03-10|null; " +
                  std::to_string(sinEstacion) + "|2021-03-11|null; " + std::to_string(sinRama) + "|2021-03-25|900");
    EXPECT_EQ(anidado(*t, 1, "qryEstadoCuentaMovtos").rowCount(), 1u);
    // The details served by themselves.
    Json porCliente = {{"cliente_id", 10}, {"empresa_id", 1}, {"fechaInicial", "2021-03-01"},
                       {"fechaFinal", "2021-03-31"}};
    // Asked for directly, the details take the customer and the dates from the parameters instead
    // of from a master row, and must give the same number of rows as the nested ones.
    EXPECT_EQ(registros("dspEstadoCuentaMovtos", porCliente)->rowCount(), 4u);
    EXPECT_EQ(registros("dspEstadoCuentaMovtosFac", porCliente)->rowCount(), 4u);
    TablePtr sueltas = registros("dspEstadoCuentaFacturas", porCliente);
    EXPECT_EQ(anidado(*sueltas, 0, "qryEstadoCuentaNotasXFactura").rowCount(), 1u);
    EXPECT_EQ(registros("dspEstadoCuentaNotasXFactura", {{"factura_cliente_id", 900}})->rowCount(), 1u);
}

TEST_F(ProveedoresCxCTest, TheStatementMasterKeepsZeroRowsOnlyWhenAsked) {
    // The same customer is asked for twice and only ignoreZeros changes: false drops the row of
    // zeros, true keeps it.
    EXPECT_EQ(registros("dspEstadoCuentaMaster", estadoCuenta(saldo::kSinMovimientos, false))->rowCount(), 0u);
    TablePtr t = registros("dspEstadoCuentaMaster", estadoCuenta(saldo::kSinMovimientos, true));
    EXPECT_EQ(test::filas(*t, {"cliente_id", "saldo_inicial", "cargos", "saldo_vencido", "saldo_por_vencer"}),
              "12|0|0|0|0");
    EXPECT_EQ(anidado(*t, 0, "qryEstadoCuentaMovtos").rowCount(), 0u);
    // Customers 10 and 11 with their movements, plus customer 12 with zeros.
    EXPECT_EQ(registros("dspEstadoCuentaMaster", estadoCuenta(0, true))->rowCount(), 3u);
}

TEST_F(ProveedoresCxCTest, ByNoteTheOverdueBalanceSubtractsTheInvoicePaymentsOfItsNotes) {
    // With a due date of 20 March the 50 of sinRama becomes overdue, which raises the 45 of the
    // plain statement to 95.
    test::sql().exec("update documentos_cxc set fecha_vencimiento = '2021-03-20' where documento_cxc_id = $1", sinRama);
    test::sql().exec("insert into facturas_abonos (documento_cxc_id, abono, fecha, estatus) values "
                     "($1, 20, '2021-03-28', 'ACT'), ($1, 5, '2021-03-28', 'CAN'), ($1, 7, '2021-04-02', 'ACT')",
                     sinRama);
    auto vencidos = [&](bool porNota) {
        return test::filas(*registros("dspEstadoCuentaMaster", estadoCuenta(10, false, porNota)),
                           {"saldo_vencido", "saldo_por_vencer"});
    };
    EXPECT_EQ(vencidos(false), "95|100");
    // Only the active payment of 20 made by the end of March comes off: 95 - 20 = 75. The
    // cancelled 5 and the 7 of 2 April do not count.
    EXPECT_EQ(vencidos(true), "75|100");
}

TEST_F(ProveedoresCxCTest, TheBranchBalanceTreesNestTheirDocuments) {
    // The sucursal_id asked for is a station, while the sucursal_id of the rows is a branch of the
    // customer, with 0 for documents that have none.
    Json p = {{"fecini", "2021-03-01"}, {"fecfin", "2021-03-31"}, {"sucursal_id", 0}, {"mes", 3}, {"anio", 2021},
              {"empresa_id", 1}, {"cliente", 0}, {"cliente_id", 10}};
    // Only the rows of cliente_id, even with cliente 0.
    TablePtr t = registros("dspBalanzaSucursales", p);
    // The final balances 50 + 185 - 40 give the 195 of the statement. Branch 1 has charges of 115,
    // the 100 of marzo and the 15 without station.
    EXPECT_EQ(test::filas(*t, {"cliente_id", "sucursal_id", "clave", "saldo_inicial", "cargos", "abonos",
                               "saldo_final", "sucursal"}),
              "10|0|100                 |0|50|0|50|0; 10|1|S1|70|115|0|185|0; 10|2|S2|0|0|40|-40|0");
    EXPECT_EQ(test::filas(anidado(*t, 0, "qryBalanzaNotas"), {"documento_cxc_id"}), std::to_string(sinRama));
    EXPECT_EQ(test::filas(anidado(*t, 1, "qryBalanzaNotas"), {"documento_cxc_id"}),
              std::to_string(marzo) + "; " + std::to_string(sinEstacion));
    EXPECT_EQ(test::filas(anidado(*t, 2, "qryBalanzaNotas"), {"documento_cxc_id", "abonos"}),
              std::to_string(credito) + "|40");
    // A station filter reaches the nested documents too.
    p["sucursal_id"] = 1;
    t = registros("dspBalanzaSucursales", p);
    // Station 1 takes out the charge without station, so branch 1 falls from 115 to 100. The three
    // branch rows remain, even branch 2 with no charges.
    EXPECT_EQ(test::filas(*t, {"sucursal_id", "cargos"}), "0|50; 1|100; 2|0");
    EXPECT_EQ(test::filas(anidado(*t, 1, "qryBalanzaNotas"), {"documento_cxc_id"}), std::to_string(marzo));

    Json r1 = {{"anio", 2021}, {"mes", 3}, {"empresa_id", 1}, {"cliente_id", 0}, {"fecini", "2021-03-01"},
               {"fecfin", "2021-03-31"}};
    // Here a cliente_id of 0 covers every customer with movements. The branch rows below must add
    // up to the customer's row: 50 + 115 = 165 of charges.
    TablePtr resumen = registros("dspBalanzaResumen1", r1);
    EXPECT_EQ(test::filas(*resumen, {"cliente_id", "razon_social", "saldo_inicial", "cargos", "abonos", "cliente"}),
              "10|GASOLINERA|70|165|40|0; 11|TRANSPORTES|0|30|0|0");
    const DataSource& ramas = anidado(*resumen, 0, "qryBalanzaSucursales1");
    EXPECT_EQ(test::filas(ramas, {"sucursal_id", "saldo_inicial", "cargos", "abonos"}), "0|0|50|0; 1|70|115|0; 2|0|0|40");
    EXPECT_EQ(anidado(ramas, 1, "qryBalanzaNotas1").rowCount(), 2u);

    // The columns cliente and sucursal_id give back the 11 and the 4 that were asked for.
    TablePtr cs = registros("dspBalanzaResumen", {{"anio", 2021}, {"mes", 3}, {"empresa_id", 1}, {"cliente_id", 11},
                                                  {"fecini", "2021-03-01"}, {"fecfin", "2021-03-31"},
                                                  {"sucursal_id", 4}});
    EXPECT_EQ(test::filas(*cs, {"cliente_id", "razon_social", "cargos", "diferencia", "cliente", "sucursal_id",
                                "ejecutivo_cartera"}),
              "11|TRANSPORTES NORTE DEL|30|30|11|4|SIN ASIGNAR");
}

TEST_F(ProveedoresCxCTest, TheCollectionListShowsWhatTheSessionsUserMaySee) {
    // Returns the nested documents and, after the slash, the user the report was really made for.
    // The customer row is checked on each call, because it stays the same even when the user sees
    // fewer documents.
    auto doctos = [&](int usuario) {
        TablePtr t = registros("dspRelacionCobranzaCtes", {{"usuario_id", usuario}, {"fecha_vencimiento", "2021-03-31"},
                                                           {"sucursal_id", 1}, {"empresa_id", 1}, {"cliente_id", 10}});
        EXPECT_EQ(test::filas(*t, {"cliente_id", "sucursal", "cobrador", "en_ciclo_revision"}),
                  "10|ESTACION CENTRO|COBRADOR UNO|S");
        return test::filas(anidado(*t, 0, "qryRelacionCobranzaDoctos"), {"documento_cxc_id", "saldo"}) + " / " +
               test::filas(*t, {"usuario_id"});
    };
    const std::string todos = std::to_string(febrero) + "|30; " + std::to_string(marzo) + "|100; " +
                              std::to_string(sinEstacion) + "|15";
    EXPECT_EQ(doctos(saldo::kCajero), todos + " / 5");
    // Without linked stations only the open charges without station; another user's id is read as the
    // session's user.
    calls.loginAsStored(saldo::kSinSucursal);
    // The 6 after the slash is the session's user, and it also appears when the superuser's id is
    // sent.
    EXPECT_EQ(doctos(saldo::kSinSucursal), std::to_string(sinEstacion) + "|15 / 6");
    EXPECT_EQ(doctos(saldo::kSuper), std::to_string(sinEstacion) + "|15 / 6");
    // The detail provider asked for directly must apply the same restriction, or it would be a way
    // around the master's.
    EXPECT_EQ(registros("dspRelacionCobranzaDoctos", {{"fecha_vencimiento", "2021-03-31"}, {"usuario_id", saldo::kSuper},
                                                     {"empresa_id", 1}, {"cliente_id", 0}})->rowCount(), 1u);
    calls.loginAsStored(saldo::kSuper);
    EXPECT_EQ(doctos(saldo::kSuper), todos + " / 9");
    // The limit of 14 March is one day before the due date of the charge without station, which
    // therefore drops out.
    EXPECT_EQ(registros("dspRelacionCobranzaDoctos", {{"fecha_vencimiento", "2021-03-14"}, {"usuario_id", saldo::kSuper},
                                                     {"empresa_id", 1}, {"cliente_id", 0}})->rowCount(), 1u);
}

TEST_F(ProveedoresCxCTest, TheReportProvidersTakeNoDelta) {
    Json names = calls.result("TdmSReportesCxC.AS_GetProviderNames")[0];
    for (const char* p : {"dspEstadoCuentaMaster", "dspEstadoCuentaMovtos", "dspEstadoCuentaFacturas",
                          "dspEstadoCuentaNotasXFactura", "dspEstadoCuentaMovtosFac", "dspBalanzaResumen",
                          "dspBalanzaSucursales", "dspBalanzaNotas", "dspBalanzaResumen1", "dspBalanzaSucursales1",
                          "dspBalanzaNotas1", "dspRelacionCobranzaCtes", "dspRelacionCobranzaDoctos"}) {
        // The name is looked up first, so that the refusal below cannot come from a provider that
        // does not exist.
        EXPECT_NE(std::find(names.begin(), names.end(), p), names.end()) << p;
        Json delta = Json::array({{{"op", "delete"}, {"old", {{"cliente_id", 10}}}}});
        // The delta asks to delete customer 10. The text of the error is not compared; the count
        // after the loop shows that the customer is still there.
        calls.error("TdmSReportesCxC.AS_ApplyUpdates", {p, delta, 0});
    }
    EXPECT_EQ(test::count("select count(*) from clientes where cliente_id = 10"), 1);
}

}  // namespace
}  // namespace zf
