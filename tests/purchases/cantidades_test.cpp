// The payables ledger refuses amounts and dates a document gives no meaning (its side is its type, never
// its sign) before anything is written, over the real port, from an ordinary user's session.
#include <memory>

#include "../catalogs/fixtures.h"

namespace zf {
namespace {

using test::count;

// The test cases address columns by position: 0 is the key, 4 fecha, 10 iva, 13 importe, 14 saldo.
// Inserting or moving a name here shifts those indexes.
const std::vector<std::string> kRegistro = {
    "documento_cxp_id", "empresa_id", "sucursal_id", "proveedor_id", "fecha", "referencia", "descripcion",
    "concepto_cxp_id", "tipo", "subtotal", "iva", "retencion", "ieps", "importe", "saldo", "origen", "proceso",
    "referencia_id", "estatus", "aplicable", "cuenta_bancaria_id"};

// Company 1, branch 10, supplier 5, the charge concept "FAC"; user "ana" linked to them, logged in
// over the port.
class CantidadesCxpTest : public ::testing::Test {
protected:
    // Everything is seeded with fixed ids before the server starts. The stored password is the
    // upper-case MD5 text of the one the login sends.
    void SetUp() override {
        test::empresa(1);
        test::sucursal(10, 1, 10);
        test::sql().exec("insert into proveedores (proveedor_id, empresa_id, descripcion, rfc) "
                         "values (5, 1, 'GAS DEL NORTE', 'GNO010101AAA')");
        test::sql().exec("insert into emb_conceptos (concepto_cxp_id, empresa_id, concepto, descripcion, naturaleza) "
                         "values (1, 1, 'FAC', 'FACTURA', 'C')");
        test::sql().exec("insert into usuarios (usuario_id, nombre, clave, contrasenia, estatus) "
                         "values (60, 'Ana', 'ana', upper(md5('a')), 'AC')");
        test::sql().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (60, 1, 'ZF')");
        test::sql().exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) "
                         "values (60, 1, 10, 'ZF')");
        server = std::make_unique<test::TestServer>();
        cliente = std::make_unique<test::Client>(server->port());
        // The fifth element of the result says whether the login was accepted; without a session
        // the refusals below would have another cause.
        ASSERT_EQ(cliente->call("TdmSAutenticacion.validarUsuario", {"ana", "a", 0, "", "", ""})["result"][4], true);
    }
    // Row counts of documents, movements and log in one string. The separator keeps 1 and 11
    // distinct from 11 and 1.
    static std::string huella() {
        return std::to_string(count("select count(*) from emb_documentos")) + "|" +
               std::to_string(count("select count(*) from emb_documentos_movtos")) + "|" +
               std::to_string(count("select count(*) from bitacora"));
    }
    // Takes the counts before and after the call, so a refusal that comes after a partial write
    // fails too. The whole error text must match; a call that succeeds yields an empty string here
    // and is printed.
    void rechaza(const std::string& metodo, const Json& params, const std::string& esperado, const std::string& caso) {
        const std::string antes = huella();
        Json r = cliente->call(metodo, params);
        EXPECT_EQ(r.value("error", ""), esperado) << caso << ": " << r.dump();
        EXPECT_EQ(huella(), antes) << caso;
    }
    // Declared before the client, so it is destroyed after it and outlives the connection.
    std::unique_ptr<test::TestServer> server;
    std::unique_ptr<test::Client> cliente;
};

// A fixed timestamp, so the calls do not depend on the day the test runs.
constexpr const char* kTrabajo = "2021-03-01T00:00:00";

TEST_F(CantidadesCxpTest, TheLedgersWritersRefuseNegativeAmountsAndDatesOutOfRange) {
    // One value of a registered document (index in the row), and its refusal.
    struct Caso {
        size_t columna;
        Json valor;
        const char* texto;
    };
    // 1e15 has 16 integer digits, over the limit of 14. Messages repeat the number as it was sent,
    // but print dates as day/month/year.
    const std::vector<Caso> registro = {
        {13, "-1000", "El campo importe de la línea 2 no puede ser negativo: -1000."},
        {14, "-1", "El campo saldo de la línea 2 no puede ser negativo: -1."},
        {10, "-160", "El campo iva de la línea 2 no puede ser negativo: -160."},
        {13, "1e15", "El campo importe de la línea 2 excede el máximo de 14 dígitos enteros: 1e15."},
        {4, "0001-01-01", "La fecha fecha de la línea 2 debe estar entre los años 1900 y 2100: 01/01/0001."},
        {4, "9999-01-01", "La fecha fecha de la línea 2 debe estar entre los años 1900 y 2100: 01/01/9999."},
    };
    // A row that passes every check. Its null key marks it as new; the cases below spoil one value
    // each.
    const std::vector<Json> sano = {nullptr, 1, 10, 5, "2021-03-31", "R1", "CARGO", 1, "C", "1000", "0", "0", "0",
                                    "1000", "1000", "CAPMA", "", nullptr, "CAP", true, nullptr};
    // The sound row goes first and the spoiled one second, hence "línea 2". Unchanged counts then
    // prove that the sound row was not written before the second was checked.
    for (const Caso& c : registro) {
        std::vector<Json> fila = sano;
        fila[c.columna] = c.valor;
        rechaza("TdmCompras.RegistraDocumento", {test::datasetJson(kRegistro, {sano, fila}), 60, kTrabajo},
                std::string("TdmCompras.RegistraDocumento") + c.texto, c.texto);
    }
    // A row that already has its key is skipped, as before, whatever it holds.
    std::vector<Json> guardada = sano;
    // With a key of 77 the amount of -5 is not even examined, and the call succeeds.
    guardada[0] = 77;
    guardada[13] = "-5";
    ASSERT_TRUE(cliente->call("TdmCompras.RegistraDocumento", {test::datasetJson(kRegistro, {guardada}), 60, kTrabajo})
                    .contains("result"));

    // Replaces one argument of a sound call by position: 6 is the due date, 12 the withholding, 14
    // the amount. The figures agree: 1000 + 160 - 4 + 10 = 1166.
    auto inserta = [](size_t i, Json v) {
        Json p = Json::array({"S", "F1", 5, 1, 10, "2021-03-01T00:00:00", "2021-03-31T00:00:00", "R40", "FACTURA", "FAC",
                              "1000", "160", "4", "10", "1166", "1100", "TRASP", "VALFR", 40, "CAP", 7, "MAGNA", true,
                              60, kTrabajo});
        p[i] = std::move(v);
        return p;
    };
    // This method puts "Error en" and a full stop around its name, while RegistraDocumento joins
    // name and text directly.
    const std::string pre = "Error en TdmCompras.InsertaDocumentoCxP. ";
    rechaza("TdmCompras.InsertaDocumentoCxP", inserta(14, "-1166"), pre + "El campo Importe no puede ser negativo: -1166.",
            "amount");
    rechaza("TdmCompras.InsertaDocumentoCxP", inserta(12, "-4"), pre + "El campo retencion no puede ser negativo: -4.",
            "withholding");
    rechaza("TdmCompras.InsertaDocumentoCxP", inserta(6, "9999-01-01T00:00:00"),
            pre + "La fecha fecha_vencimiento debe estar entre los años 1900 y 2100: 01/01/9999.", "due date");
    // The test has seeded no document at this point, and the answer still speaks of the amount.
    rechaza("TdmCompras.InsertaMovimientoCxP", {1, 5, 1, 10, kTrabajo, "-10", "0", "0", "DOCAC", 0},
            "Error en TdmCompras.InsertaMovimientoCxP. El campo cargos no puede ser negativo: -10.", "movement");
    // A movement's balance may be below zero: an application past the balance leaves it so.
    test::sql().exec("insert into emb_documentos (documento_cxp_id, empresa_id) values (900, 1)");
    // With no charge and 10 applied to a document without balance, -10 is stored; the sign rule
    // covers the amounts moved, not the resulting balance.
    ASSERT_TRUE(cliente->call("TdmCompras.InsertaMovimientoCxP", {900, 5, 1, 10, kTrabajo, "0", "10", "-10", "APLIC", 0})
                    .contains("result"));
    EXPECT_EQ(count("select count(*) from emb_documentos_movtos where saldo_documento = -10"), 1);
    // 1899-12-30 is day zero of TDateTime. It lies below the lower limit of 1900 and is let
    // through as the mark of no date.
    ASSERT_TRUE(cliente->call("TdmCompras.InsertaDocumentoCxP", inserta(6, "1899-12-30T00:00:00")).contains("result"))
        << "an empty due date is taken";
}

// Cases use positions 8 (fecha_entrega), 14 (total) and 22 (m3) of this list.
const std::vector<std::string> kRemision = {
    "remision_id", "empresa_id", "sucursal_id", "remision", "referencia", "codigo", "folio", "tipo", "fecha_entrega",
    "proveedor_id", "subtotal", "iva_producto", "iva_flete", "iva_flete_retenido", "total", "estatus", "producto_id",
    "importe_producto", "importe_flete", "importe_otros", "importe_ieps", "descuento", "m3"};
// Cases use positions 6 (precio_unitario) and 9 (litros).
const std::vector<std::string> kLineasRemision = {
    "renglon", "empresa_id", "sucursal_id", "unidad", "factura_concepto_id", "concepto_descripcion", "precio_unitario",
    "importe", "producto_id", "litros", "cuota_ieps", "porcentaje_iva", "porcentaje_retencion", "iva", "retencion",
    "ieps", "tipo_concepto"};

TEST_F(CantidadesCxpTest, ADeliveryNoteRefusesNegativeLitresAmountsAndDatesBeforeAnythingIsWritten) {
    // Delivery notes write to other tables than the ledger, so they need their own counts: notes,
    // lines, emb_vigencias and log.
    auto huellaNotas = [] {
        return std::to_string(count("select count(*) from remisiones_compras")) + "|" +
               std::to_string(count("select count(*) from remisiones_compras_det")) + "|" +
               std::to_string(count("select count(*) from emb_vigencias")) + "|" +
               std::to_string(count("select count(*) from bitacora"));
    };
    struct Caso {
        // Chooses whether the position refers to the line or to the header. Messages about a line
        // give its number; those about the header do not.
        bool enLinea;
        size_t columna;
        Json valor;
        const char* texto;
    };
    // The unit price allows 10 integer digits, fewer than the 14 of a document's amount.
    const std::vector<Caso> casos = {
        {false, 22, "-35", "El campo m3 no puede ser negativo: -35."},
        {false, 14, "-23584", "El campo total no puede ser negativo: -23584."},
        {false, 8, "9999-03-05", "La fecha fecha_entrega debe estar entre los años 1900 y 2100: 05/03/9999."},
        {true, 9, "-35000", "El campo litros de la línea 1 no puede ser negativo: -35000."},
        {true, 6, "-20000", "El campo precio_unitario de la línea 1 no puede ser negativo: -20000."},
        {true, 6, "1e15", "El campo precio_unitario de la línea 1 excede el máximo de 10 dígitos enteros: 1e15."},
    };
    for (const Caso& c : casos) {
        // Built afresh for each case, so one bad value is present at a time. The total agrees:
        // 20300 + 3248 + 48 - 12 = 23584.
        std::vector<Json> h = {nullptr, 1, 10, "REM-1", "R1", 1, 2, "RP", "2026-03-05", 5, "20300", "3248", "48", "12",
                               "23584", "CAP", 7, "20000", "300", "0", "175", "0", "35"};
        // Consistent with the header: 35000 litres are its 35 m3, and 16% of 20000 is 3200.
        std::vector<Json> l = {1, 1, 10, "M3", 1, "MAGNA", "20000", "20000", 7, "35000", "5", "16", "0", "3200", "0",
                               "175", "P"};
        (c.enLinea ? l : h)[c.columna] = c.valor;
        // Taken once for both calls below, so neither registering nor updating may write.
        const std::string antes = huellaNotas();
        Json r = cliente->call("TdmRemisionesCompras.RegistraRemision",
                               {test::datasetJson(kRemision, {h}), test::datasetJson(kLineasRemision, {l}), 60, 16});
        EXPECT_EQ(r.value("error", ""), std::string("Error en TdmRemisionesCompras.RegistraRemision ") + c.texto)
            << r.dump();
        // The same bad value is sent as an update of note 1. No such note was stored, yet the
        // expected answer is about the value, so values are checked before the note is missed.
        h[0] = 1;
        r = cliente->call("TdmRemisionesCompras.ActualizaRemision",
                          {test::datasetJson(kRemision, {h}), test::datasetJson(kLineasRemision, {l})});
        EXPECT_EQ(r.value("error", ""), std::string("Error en TdmRemisionesCompras.ActualizaRemision ") + c.texto)
            << r.dump();
        EXPECT_EQ(huellaNotas(), antes) << c.texto;
    }
}

}  // namespace
}  // namespace zf
