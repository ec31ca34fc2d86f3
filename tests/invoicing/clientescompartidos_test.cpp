/*
 * Tests how credit notes are shared between companies of one group: listing the notes that can be
 * transferred, copying them to the receiving company, undoing a copy and listing what was
 * transferred. The fixture creates an issuer, a receiver and a company of another group; nota()
 * inserts source notes, and listado() returns rows that traspasa() sends back, often after a test
 * has altered them. A copy points to its source through cc_documento_cxc_id, and the helpers use
 * that link to find it. Balance rebuilding is a database routine, which some tests replace to
 * record its calls or to make it fail.
 */
#include "links.h"
#include "invoicing/clientescompartidos.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "../catalogs/fixtures.h"
#include "fixtures.h"

namespace zf {
namespace {

// Companies 1 and 2 share group 1 and a customer of RFC TNO980101AB1 (40 in company 1, 55 in company 2);
// company 3 is of group 2 and has its own customer 70 of that RFC. Company 2 receives at branch 10.
constexpr const char* kRfc = "TNO980101AB1";
constexpr int kEmisora = 1, kReceptora = 2, kOtroGrupo = 3;
constexpr int kClienteEmisora = 40, kClienteReceptora = 55, kClienteOtroRfc = 56, kClienteOtroGrupo = 70;
constexpr int kSucursalEmisora = 5, kSucursalReceptora = 10, kSucursalOtroGrupo = 30;
// Company 2's counterpart of the issuer's concept 1: both have key 1 and NDV, but different ids.
// The listing has to put this id in place of the issuer's.
constexpr int kConceptoReceptora = 21;

// The defaults describe a note that the listing accepts, so a test names only what it changes.
// Designated initialisers must follow the order of these fields.
struct Nota {
    int empresa = kEmisora;
    int sucursal = kSucursalEmisora;
    int cliente = kClienteEmisora;
    std::string fecha = "2021-04-05";
    std::string importe = "100";
    std::string origen = "CAJA";
    std::string folio = "N1";
};
// Inserts the note and returns its id. The amount also becomes the balance, which makes the note
// fully open. Tax is taken out of the total at 16/116: an amount of 100 gives 13.79 of tax and a
// subtotal of 86.21. Amounts travel as text and are cast to numeric, which avoids binary rounding.
int nota(const Nota& n) {
    return test::sql().value<int32_t>(
        "insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, fecha, "
        "fecha_vencimiento, referencia, descripcion, concepto_credito_id, tipo, importe, saldo, estatus, estatus_origen, "
        "iva, subtotal, cantidad, precio_unitario, liquidacion_id, renglon, producto_id, docto_actual, serie, folio, "
        "descripcion_producto, tipo_movto, facturable, aplicable, cc_estatus) "
        "values ($1, $2, $3, 1, $4::date, $4::date + 15, 'REF-' || $7, 'NOTA DE VENTA', 1, 'C', $5::numeric, $5::numeric, "
        "'IMP', $6, round($5::numeric * 16 / 116, 2), round($5::numeric * 100 / 116, 2), 5.5, 18.18, 900, 3, 1, 'S', "
        "'A', $7, 'MAGNA', 'TRASP', true, true, 'P') returning documento_cxc_id",
        n.empresa, n.sucursal, n.cliente, n.fecha, n.importe, n.origen, n.folio);
}

// The helpers fix the receiver to company 2, branch 10 and customer 55, so the tests vary only the
// notes and the rows they send. Company 3 is there to be refused: its customer has the same RFC,
// but its group is another.
class ClientesCompartidosTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::empresa(kEmisora, 1, "GASOLINERA UNO");
        test::empresa(kReceptora, 1, "GASOLINERA DOS");
        test::empresa(kOtroGrupo, 2, "GASOLINERA TRES");
        test::sucursal(kSucursalEmisora, kEmisora, 1, "ESTACION NORTE");
        test::sucursal(kSucursalReceptora, kReceptora, 1, "ESTACION SUR");
        test::sucursal(kSucursalOtroGrupo, kOtroGrupo, 1, "ESTACION OESTE");
        test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social) values "
                         "(40, 1, 1, $1, 'TRANSPORTES NORTE UNO'), (55, 2, 1, $1, 'TRANSPORTES NORTE DOS'), "
                         "(56, 2, 2, 'OTR010101AAA', 'OTRO CLIENTE'), (70, 3, 1, $1, 'TRANSPORTES NORTE TRES')",
                         kRfc);
        // M-55 is the branch key that the listings are expected to show for the receiving
        // customer, whatever customer the source note had.
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) "
                         "values (55, 1, 2, 'M-55', 'MATRIZ'), (40, 1, 1, 'M-40', 'MATRIZ')");
        test::sql().exec("insert into conceptos_credito (concepto_credito_id, empresa_id, clave, concepto, descripcion, "
                         "tipo) values (1, 1, 1, 'NDV', 'NOTA DE VENTA', 'C'), (21, 2, 1, 'NDV', 'NOTA DE VENTA', 'C'), "
                         "(22, 2, 2, 'DEP', 'DEPOSITO', 'A'), (31, 3, 1, 'NDV', 'NOTA DE VENTA', 'C')");
        // The listing needs a closing of the receiver: with none it returns no rows at all. This
        // date leaves the default notes of April 2021 open for transfer.
        cierreReceptora("2021-03-31");
        calls.loginAs(1);
        test::linkWithBranches(1, {2, 1});
        test::linkGroup(1, 1);
    }
    // Earlier closings are removed first, so that exactly one is in force for the receiver and a
    // test can move the date either way.
    static void cierreReceptora(const std::string& fecha) {
        test::sql().exec("delete from cierres where empresa_id = 2 and modulo = 'CXC'");
        test::sql().exec("insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ('CXC', 2, null, $1::date)",
                         fecha);
    }
    // The routine the balances are rebuilt with, replaced by one that records its arguments.
    static void registraRecreaciones() {
        // The serial column keeps the order of the calls, which recreaciones() relies on.
        test::sql().exec("create table llamadas_saldos (n serial, empresa integer, cliente integer, anio integer, "
                         "mes integer, sucursal integer)");
        // PostgreSQL replaces a function only when the argument types match. With other types this
        // would become an overload beside the real routine, and nothing would be recorded.
        test::sql().exec(R"(
            create or replace function recreacion_saldos_cliente_periodo_sucursal(p_empresa integer, p_cliente integer,
                p_anio integer, p_mes integer, p_sucursal integer) returns void language sql as $$
                insert into llamadas_saldos (empresa, cliente, anio, mes, sucursal)
                values (p_empresa, p_cliente, p_anio, p_mes, p_sucursal) $$)");
    }
    // Gives each recorded call as company/customer/year/month/branch, separated by spaces in
    // calling order. string_agg over no rows is null, hence the coalesce to an empty text when
    // nothing was called.
    static std::string recreaciones() {
        return test::sql().value<std::string>(
            "select coalesce(string_agg(concat_ws('/', empresa, cliente, anio, mes, sucursal), ' ' order by n), '') "
            "from llamadas_saldos");
    }
    // Asks for the receiver's view of April 2021. The result stays in its wire form, so it can be
    // altered and passed straight to traspasa().
    Json listado(const std::string& fecfin = "2021-04-30T00:00:00") {
        return calls.result("TdmClientesCompartidos.obtenerNDVPorTraspasar",
                            {kReceptora, kSucursalReceptora, kClienteReceptora, 1, kRfc, "Sucursal",
                             "2021-04-01T00:00:00", fecfin})[0];
    }
    // Result: [exitoso, hayErrores, rows].
    Json traspasa(const Json& ds) { return calls.result("TdmClientesCompartidos.AplicacionTraspasosNotas", {ds, nullptr, nullptr, 9}); }
    // A `saldo` of -1 asks for no comparison with a known balance; other values are compared with
    // the stored one. The answer is the reasons joined into one text, empty when there are none.
    std::string valida(int documento, double saldo, bool facturacion) {
        return calls.result("TdmClientesCompartidos.validarEstatusNDV",
                            {documento, kReceptora, kSucursalReceptora, kClienteReceptora, saldo, facturacion, true})[0];
    }
    // Takes the id of the copy, not of the source note. An empty text means that the transfer was
    // undone; otherwise the text is the reason for refusing.
    std::string cancela(int copia) { return calls.result("TdmClientesCompartidos.CancelarTraspaso", {copia})[0]; }
    static std::string cadena(const std::string& q, int id) { return test::sql().value<std::string>(q, id); }
    // Counts the copies made from a source note, so 0 means never transferred or undone again.
    static int64_t copias(int fuente) {
        return test::sql().value<int64_t>("select count(*) from documentos_cxc where cc_documento_cxc_id = $1", fuente);
    }
    // Use it only while the note has exactly one copy, as after a successful transfer.
    static int copia(int fuente) {
        return test::sql().value<int32_t>("select documento_cxc_id from documentos_cxc where cc_documento_cxc_id = $1",
                                          fuente);
    }
    // concat_ws leaves out nulls, so the date is turned into the word null to keep its place
    // visible. An untouched note reads P|TRASP|t|null.
    static std::string estado(int id) {
        return cadena("select concat_ws('|', cc_estatus, tipo_movto, facturable, coalesce(cc_fecha_traspaso::text, "
                      "'null')) from documentos_cxc where documento_cxc_id = $1", id);
    }
    test::Calls calls;
};

// A listing's rows in the wire form, with one column of each row changed.
Json conColumna(Json ds, const std::string& columna, const std::vector<Json>& valores) {
    // The wire form holds one array per column, so this replaces the whole column; `valores` needs
    // one entry for each row of the listing.
    ds[columna] = valores;
    return ds;
}

// Rows of a listing with only these notes, in order (a note may appear twice).
Json soloNotas(const Json& ds, const std::vector<int>& notas) {
    Json out = ds;
    // Empties the columns but keeps "table", which is not a column of values.
    for (auto& [k, v] : out.items())
        if (k != "table") v = Json::array();
    const Json& ids = ds["cc_documento_cxc_id"];
    // The requested notes drive the outer loop, which gives the rows their order and repeats a
    // note asked for twice. Values are read from `ds`, since the columns of `out` start empty; a
    // note missing from the listing adds no row.
    for (int n : notas)
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == n)
                for (auto& [k, v] : out.items())
                    if (k != "table") v.push_back(ds[k][i]);
    return out;
}

TEST_F(ClientesCompartidosTest, TheStateCatalogHasItsThreeRowsAndTheCreationClosesTheSession) {
    // The whole reply is needed here because closeSession stands beside the result, not inside it.
    Json r = calls.reply("TdmClientesCompartidos.obtenerEstatusCC");
    EXPECT_EQ(r["closeSession"], true);
    auto t = test::table(r["result"][0]);
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"tipo_id", "descripcion"}));
    EXPECT_EQ(test::column(r["result"][0], "tipo_id"), "P,T,D");
    EXPECT_EQ(test::column(r["result"][0], "descripcion"), "PROPIA,TRASPASADA,DELEGADA");
}

TEST_F(ClientesCompartidosTest, ValidarEstatusNDVGivesTheReasonsOfOneNoteInTheirOrder) {
    int id = nota({});
    struct Caso {
        const char* cambio;
        double saldo;
        bool facturacion;
        const char* esperado;
    };
    // With -1 the balance is measured against the note's amount: 60 of 100 counts as applied. With
    // 0 or more it is measured against the value passed, and 99.999999999 still passes for 100.
    // When invoicing, a transferred note (T) is accepted but a delegated one (D) is not. An
    // adjusted note (AJU) is refused only when docto_actual is N.
    const Caso casos[] = {
        {"saldo = 60", -1, false, "La nota ha sido aplicada. "},
        {"saldo = 0", 0, false, ""},
        {"saldo = 0, cc_estatus = 'D'", 0, false, ""},
        {"saldo = 100", 0, false, "El saldo de la nota es diferente "},
        {"saldo = 100", 99.999999999, false, ""},
        {"cc_estatus = 'D'", -1, true, "La nota ha sido delegada. "},
        {"cc_estatus = 'D'", -1, false, "La nota ha sido delegada. "},
        {"cc_estatus = 'T'", -1, false, "La nota ha sido traspasada. "},
        {"cc_estatus = 'T'", -1, true, ""},
        {"saldo = 60, cc_estatus = 'D'", -1, false, "La nota ha sido aplicada. La nota ha sido delegada. "},
        {"tipo_movto = 'FACTU', estatus = 'CAN'", -1, true, "La nota ha sido facturada. La nota ha sido cancelada. "},
        {"estatus = 'AJU', docto_actual = 'N'", -1, false, "La nota ha cambiado de cliente"},
        {"estatus = 'AJU', docto_actual = 'S'", -1, false, ""},
        {"cc_estatus = null, tipo_movto = null", -1, false, ""},
    };
    for (const Caso& c : casos) {
        // Puts back every column the cases touch, so that no case inherits the changes of the one
        // before.
        test::sql().exec("update documentos_cxc set saldo = importe, cc_estatus = 'P', tipo_movto = 'TRASP', "
                         "estatus = 'IMP', docto_actual = 'S' where documento_cxc_id = $1", id);
        test::sql().exec(std::string("update documentos_cxc set ") + c.cambio + " where documento_cxc_id = $1", id);
        EXPECT_EQ(valida(id, c.saldo, c.facturacion), c.esperado) << c.cambio << " saldo " << c.saldo;
    }
    // An id that matches no note gives no reason either, so an empty answer does not prove that
    // the note exists.
    EXPECT_EQ(valida(id + 1000, -1, false), "");
}

TEST_F(ClientesCompartidosTest, ObtenerNDVPorTraspasarShapesTheGroupsOpenCashNotesAsTheReceiversDocuments) {
    // The only one of the eleven notes created here that meets every condition; each of the others
    // is meant to be left out.
    int lista = nota({});
    nota({.fecha = "2021-03-31", .folio = "CERRADO"});           // on the receiver's closing
    nota({.fecha = "2021-05-01", .folio = "FUERA"});             // after the period
    nota({.origen = "CXC", .folio = "CAPTURA"});                 // not from a cash desk
    nota({.empresa = kOtroGrupo, .sucursal = kSucursalOtroGrupo, .cliente = kClienteOtroGrupo, .folio = "GRUPO"});
    nota({.empresa = kReceptora, .sucursal = kSucursalReceptora, .cliente = kClienteReceptora, .folio = "PROPIA"});
    // Each change spoils one condition on a note that would otherwise be listed. The folio holds
    // the change itself, so a failing dump shows which one slipped through.
    for (const char* cambio : {"saldo = 50", "tipo_movto = 'FACTU'", "cc_estatus = 'D'", "cc_estatus = 'T'",
                               "estatus = 'CAN'"}) {
        int id = nota({.folio = cambio});
        test::sql().exec(std::string("update documentos_cxc set ") + cambio + " where documento_cxc_id = $1", id);
    }
    Json ds = listado();
    auto t = test::table(ds);
    ASSERT_EQ(t->rowCount(), 1u) << ds.dump();
    EXPECT_EQ(test::columnNames(t),
              (std::vector<std::string>{
                  "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia", "descripcion",
                  "concepto_credito_id", "tipo", "importe", "saldo", "impresion", "estatus_origen", "interno", "iva",
                  "ieps", "subtotal", "cantidad", "estatus", "precio_unitario", "liquidacion_id", "renglon",
                  "producto_id", "otro_producto_id", "precio_unitario_siva", "sucursal_id", "docto_actual", "serie",
                  "folio", "cliente_sucursal_id", "despachador_id", "fecha_cancelacion", "fecha_pago", "porc_iva",
                  "cuota_ieps", "descripcion_producto", "fecha_generacion", "tipo_movto", "facturable", "aplicable",
                  "fecha_movto", "ajustado", "ult_aplicacion_id", "cuenta_bancaria_id", "cc_estatus", "cc_empresa_id",
                  "cc_sucursal_id", "cc_documento_cxc_id", "seleccionado", "razon_social", "empresa_cc", "sucursal_cc",
                  "nombre_sucursal", "cliente_sucursal", "msgError", "traspasado"}));
    // The row is already shaped as the receiver's future document: customer, company, branch and
    // concept are the receiver's, and the state is T. The issuer survives in the cc_ columns and
    // in the names shown beside them.
    const std::pair<const char*, std::string> esperados[] = {
        {"cc_documento_cxc_id", std::to_string(lista)}, {"cliente_id", "55"}, {"empresa_id", "2"},
        {"sucursal_id", "10"}, {"cliente_sucursal_id", "1"}, {"cc_estatus", "T"}, {"tipo_movto", "TRASP"},
        {"concepto_credito_id", std::to_string(kConceptoReceptora)}, {"cc_empresa_id", "1"}, {"cc_sucursal_id", "5"},
        {"folio", "N1"}, {"razon_social", "TRANSPORTES NORTE UNO"}, {"empresa_cc", "GASOLINERA UNO"},
        {"sucursal_cc", "ESTACION NORTE"}, {"nombre_sucursal", "Sucursal"}, {"cliente_sucursal", "M-55"},
        {"msgError", ""}};
    for (const auto& [columna, valor] : esperados) EXPECT_EQ(t->cell(0, columna).asString(), valor) << columna;
    EXPECT_EQ(t->cell(0, "importe").asDouble(), 100);
    EXPECT_TRUE(t->cell(0, "seleccionado").asBool());
    EXPECT_FALSE(t->cell(0, "traspasado").asBool());
    EXPECT_FALSE(t->cell(0, "ajustado").asBool());
    EXPECT_TRUE(t->cell(0, "despachador_id").isNull());

    // With the closing moved to 30 April, the note of 5 April falls in a closed period.
    cierreReceptora("2021-04-30");
    EXPECT_EQ(test::table(listado())->rowCount(), 0u);
    // No closing at all also gives an empty list; it does not mean that every period is open.
    test::sql().exec("delete from cierres");
    EXPECT_EQ(test::table(listado())->rowCount(), 0u);
}

TEST_F(ClientesCompartidosTest, ATransferCopiesTheSelectedNotesAndRefusesOneAppliedAfterTheListing) {
    // The recorder must be in place before the transfer, as the balances are rebuilt during that
    // call.
    registraRecreaciones();
    int a = nota({.folio = "A"}), b = nota({.fecha = "2021-04-06", .folio = "B"}),
        c = nota({.fecha = "2021-04-07", .folio = "C"}), libre = nota({.fecha = "2021-04-08", .folio = "D"});
    Json ds = listado();
    ASSERT_EQ(test::table(ds)->rowCount(), 4u);
    // The listing was taken before this payment, so the row sent for `b` still claims a balance of
    // 100. The transfer has to notice the difference in the stored note.
    test::sql().exec("update documentos_cxc set saldo = 40 where documento_cxc_id = $1", b);
    ds = conColumna(ds, "seleccionado", {true, true, true, false});

    Json r = traspasa(ds);
    // One refused note does not fail the batch: the call reports success together with the error
    // flag, and the other selected notes are transferred.
    EXPECT_EQ(r[0], true);
    EXPECT_EQ(r[1], true);
    auto t = test::table(r[2]);
    ASSERT_EQ(t->rowCount(), 4u);
    EXPECT_EQ(t->column(0).name, "msgError");
    EXPECT_EQ(t->cell(1, "msgError").asString(), "La nota ha sido aplicada. ");
    EXPECT_TRUE(t->cell(1, "traspasado").isNull());
    EXPECT_TRUE(t->cell(0, "traspasado").asBool());
    EXPECT_TRUE(t->cell(2, "traspasado").asBool());
    // A transferred row has a null message. The unselected fourth row comes back as well, with no
    // transfer mark at all.
    EXPECT_TRUE(t->cell(0, "msgError").isNull());
    EXPECT_TRUE(t->cell(3, "traspasado").isNull());

    std::string hoy = test::sql().value<std::string>("select current_date::text");
    for (int fuente : {a, c}) {
        ASSERT_EQ(copias(fuente), 1) << fuente;
        int id = copia(fuente);
        EXPECT_EQ(estado(id), "T|TRASP|t|" + hoy);
        // The values before the amounts are the receiver's company, branch, customer, customer
        // branch and concept (2|10|55|1|21), then the issuer's company and branch (1|5). Folio and
        // series are carried over from the source.
        EXPECT_EQ(cadena("select concat_ws('|', empresa_id, sucursal_id, cliente_id, cliente_sucursal_id, "
                         "concepto_credito_id, cc_empresa_id, cc_sucursal_id, importe, saldo, folio, serie, "
                         "producto_id, ajustado) from documentos_cxc where documento_cxc_id = $1", id),
                  "2|10|55|1|21|1|5|100.00|100.00|" + std::string(fuente == a ? "A" : "C") + "|A|1|f");
        // The source keeps its row but can no longer be invoiced, and it carries the same transfer
        // date as the copy.
        EXPECT_EQ(estado(fuente), "D|DELCC|f|" + hoy);
    }
    EXPECT_EQ(copias(b), 0);
    EXPECT_EQ(estado(b), "P|TRASP|t|null");
    EXPECT_EQ(copias(libre), 0);
    EXPECT_EQ(estado(libre), "P|TRASP|t|null");
    // Both copies fall in one period of the receiving customer: rebuilt once.
    EXPECT_EQ(recreaciones(), "2/55/2021/4/10");
    EXPECT_EQ(test::count("select count(*) from bitacora"), 0);
}

TEST_F(ClientesCompartidosTest, ATransferTakesTheNotesOwnValuesAndRefusesWhatTheReceiverMayNotTake) {
    int propia = nota({.folio = "P"}), repetida = nota({.folio = "R"});
    int grupo = nota({.empresa = kOtroGrupo, .sucursal = kSucursalOtroGrupo, .cliente = kClienteOtroGrupo, .folio = "G"});
    Json ds = listado();
    ASSERT_EQ(test::table(ds)->rowCount(), 2u);
    // Rows as a client might send them: a note of another group, a vanished note, one twice, a changed
    // amount, another customer and the receiving company's own note.
    Json filas = soloNotas(ds, {propia, propia, propia, repetida, repetida, repetida});
    // Rows 0 and 3 are the ones meant to succeed. Row 3 claims an amount of 1, yet the copy must
    // take the stored 100. Rows 4 and 5 name the note that row 3 has just transferred.
    filas["cc_documento_cxc_id"][1] = grupo;
    filas["cc_documento_cxc_id"][2] = 999999;
    filas["importe"][3] = 1;
    filas["saldo"][3] = 1;
    filas["cliente_id"][5] = kClienteOtroRfc;

    Json r = traspasa(filas);
    EXPECT_EQ(r[0], true);
    EXPECT_EQ(r[1], true);
    auto t = test::table(r[2]);
    ASSERT_EQ(t->rowCount(), 6u);
    std::vector<std::string> mensajes;
    for (size_t i = 0; i < 6; ++i) mensajes.push_back(t->cell(i, "msgError").asString());
    // Rows are handled in order and see the effect of earlier ones: row 4 finds its note delegated
    // by row 3. Row 5 collects two reasons, since another customer's RFC does not end the checks.
    EXPECT_EQ(mensajes, (std::vector<std::string>{"", "La nota es de una empresa de otro grupo. ", "La nota no existe. ",
                                                  "", "La nota ha sido delegada. ",
                                                  "El cliente de la nota tiene otro RFC. La nota ha sido delegada. "}));
    EXPECT_EQ(copias(grupo), 0);
    EXPECT_EQ(estado(grupo), "P|TRASP|t|null");
    ASSERT_EQ(copias(propia), 1);
    ASSERT_EQ(copias(repetida), 1);
    int id = copia(repetida);
    // The tax of 13.79 is the one nota() stored for 100 (100 * 16 / 116), which shows that the
    // forged amount did not reach the copy.
    EXPECT_EQ(cadena("select concat_ws('|', importe, saldo, iva, cantidad) from documentos_cxc "
                     "where documento_cxc_id = $1", id), "100.00|100.00|13.79|5.5000000");
    // The row answers with what was written.
    EXPECT_EQ(t->cell(3, "importe").asDouble(), 100);

    // The receiving company's own note, sent back as if it were another's.
    int suya = nota({.empresa = kReceptora, .sucursal = kSucursalReceptora, .cliente = kClienteReceptora});
    // The listing leaves out the receiver's own notes, so such a row has to be made by putting
    // this id into a row listed for another note.
    Json propiaFila = soloNotas(ds, {propia});
    propiaFila["cc_documento_cxc_id"][0] = suya;
    r = traspasa(propiaFila);
    EXPECT_EQ(test::table(r[2])->cell(0, "msgError").asString(), "La nota ya es de la empresa que la recibe. ");
    EXPECT_EQ(copias(suya), 0);
}

TEST_F(ClientesCompartidosTest, ATransferRebuildsTheReceiversBalancesAndTheUndoingRebuildsThemAgain) {
    // The recorder is not installed here: the real routine has to run for clientes_saldos to be
    // filled.
    int fuente = nota({});
    traspasa(listado());
    int id = copia(fuente);
    // The receiver's rows: the issuer's note keeps its own month, kept from its movements.
    auto saldos = [] {
        return test::sql().value<std::string>(
            "select coalesce(string_agg(concat_ws('|', empresa_id, sucursal_id, cliente_id, "
            "coalesce(cliente_sucursal_id::text, '-'), anio, mes, cargos, abonos, acumulado), ' ' "
            "order by acumulado desc), '') from clientes_saldos where empresa_id = $1", kReceptora);
    };
    // One transfer gives two rows for April: a total without a customer branch (S) and one for
    // customer branch 1 (N). Sorting by acumulado downwards puts the S row first.
    EXPECT_EQ(saldos(), "2|10|55|-|2021|4|100.00|0.00|S 2|10|55|1|2021|4|100.00|0.00|N");
    EXPECT_EQ(cancela(id), "");
    // The undoing removes the rows; it does not leave them behind with zero charges.
    EXPECT_EQ(saldos(), "");
}

TEST_F(ClientesCompartidosTest, ADatabaseErrorRollsTheWholeBatchBack) {
    int a = nota({.folio = "A"}), b = nota({.fecha = "2021-04-06", .folio = "B"});
    Json ds = listado();
    // Both notes are fit to be transferred, so the failing balance routine is the only cause of
    // the error.
    test::sql().exec(R"(create or replace function recreacion_saldos_cliente_periodo_sucursal(p_empresa integer,
                        p_cliente integer, p_anio integer, p_mes integer, p_sucursal integer) returns void
                        language plpgsql as $$ begin raise exception 'saldos fuera de servicio'; end $$)");
    std::string e = calls.error("TdmClientesCompartidos.AplicacionTraspasosNotas", {ds, nullptr, nullptr, 9});
    EXPECT_EQ(e.rfind("Error en TdmClientesCompartidos.AplicacionTraspasosNotas ", 0), 0u) << e;
    EXPECT_NE(e.find("saldos fuera de servicio"), std::string::npos) << e;
    // Copies and source states belong to one transaction: after the error neither note may have a
    // copy or be marked as delegated.
    EXPECT_EQ(copias(a) + copias(b), 0);
    EXPECT_EQ(estado(a), "P|TRASP|t|null");
    EXPECT_EQ(estado(b), "P|TRASP|t|null");
}

TEST_F(ClientesCompartidosTest, CancelarTraspasoUndoesTheTransferOnce) {
    registraRecreaciones();
    int fuente = nota({});
    traspasa(listado());
    int id = copia(fuente);
    ASSERT_EQ(test::count("select count(*) from documentos_movtos where documento_cxc_id = " + std::to_string(id)), 1);
    // Forgets the call made by the transfer, so that what is recorded from here on comes from the
    // undoing.
    test::sql().exec("delete from llamadas_saldos");

    EXPECT_EQ(cancela(id), "");
    EXPECT_EQ(copias(fuente), 0);
    EXPECT_EQ(test::count("select count(*) from documentos_movtos where documento_cxc_id = " + std::to_string(id)), 0);
    // The source is fully restored, including the null transfer date, so it can be transferred
    // again.
    EXPECT_EQ(estado(fuente), "P|TRASP|t|null");
    EXPECT_EQ(recreaciones(), "2/55/2021/4/10");
    EXPECT_EQ(cancela(id), "El documento ya ha sido cancelado.");
    // Still a single call: the refused second undoing did not rebuild anything.
    EXPECT_EQ(recreaciones(), "2/55/2021/4/10");
}

TEST_F(ClientesCompartidosTest, CancelarTraspasoRefusesWhileEitherSideWasTouched) {
    int fuente = nota({});
    traspasa(listado());
    int id = copia(fuente);
    std::string c = std::to_string(id), f = std::to_string(fuente);
    struct Caso {
        const char* copia;
        const char* fuente;
        std::string esperado;
    };
    // Reasons are joined without a separator, so the second starts right after the first one's
    // document id. Those about the transferred document carry the copy's id, those about the
    // delegated one the source's. "saldo = importe" is the neutral change for the side that a case
    // leaves alone.
    const Caso casos[] = {
        {"saldo = 0, tipo_movto = 'FACTU'", "saldo = importe",
         "El documento traspasado ya ha sido aplicado. Documento: " + c +
             "El documento traspasado ya ha sido facturado. Documento: " + c},
        {"cc_estatus = 'P'", "saldo = importe", "El documento traspasado ha cambiado de estado. Documento: " + c},
        {"saldo = importe", "saldo = 1, cc_estatus = 'P'",
         "El documento delegado ya ha sido aplicado. Documento: " + f +
             "El documento delegado ha cambiado de estado. Documento: " + f},
    };
    for (const Caso& k : casos) {
        // Both rows return to their state after the transfer before each case. This works because
        // a refused undoing leaves the copy in place.
        test::sql().exec("update documentos_cxc set saldo = importe, tipo_movto = 'TRASP', cc_estatus = 'T' "
                         "where documento_cxc_id = $1", id);
        test::sql().exec("update documentos_cxc set saldo = importe, cc_estatus = 'D' where documento_cxc_id = $1",
                         fuente);
        test::sql().exec(std::string("update documentos_cxc set ") + k.copia + " where documento_cxc_id = $1", id);
        test::sql().exec(std::string("update documentos_cxc set ") + k.fuente + " where documento_cxc_id = $1", fuente);
        EXPECT_EQ(cancela(id), k.esperado) << k.copia << " / " << k.fuente;
        EXPECT_EQ(copias(fuente), 1);
    }
}

TEST_F(ClientesCompartidosTest, CancelarTraspasoRollsBackAndNamesItselfOnADatabaseError) {
    int fuente = nota({});
    traspasa(listado());
    int id = copia(fuente);
    // Replaced only after the transfer, which needs a working routine to create the copy in the
    // first place.
    test::sql().exec(R"(create or replace function recreacion_saldos_cliente_periodo_sucursal(p_empresa integer,
                        p_cliente integer, p_anio integer, p_mes integer, p_sucursal integer) returns void
                        language plpgsql as $$ begin raise exception 'saldos fuera de servicio'; end $$)");
    std::string e = calls.error("TdmClientesCompartidos.CancelarTraspaso", {id});
    // This prefix ends in a period and \n\r, in that order, whereas the one for a batch ends in a
    // space.
    EXPECT_EQ(e.rfind("Error en TdmClientesCompartidos.CancelarTraspaso.\n\r", 0), 0u) << e;
    EXPECT_EQ(copias(fuente), 1);
    // The eight characters cover state and movement type, D|DELCC|, and leave out the rest, which
    // includes the date of the day.
    EXPECT_EQ(estado(fuente).substr(0, 8), "D|DELCC|");
}

// The test's own transaction holds the row both calls need; released, they run one after the other.
template <class F>
std::vector<std::string> aLaVez(const std::string& bloqueo, int id, F llamada) {
    // `bloqueo` must lock the row, with its id as $1, and the lock lasts until the commit below.
    // `llamada` runs on two threads at once, so it must share no connection between them and let
    // no exception out, which would end the process.
    test::sql().begin();
    test::sql().query(bloqueo, id);
    // Sized before the threads start: each writes only its own element, so no mutex is needed.
    std::vector<std::string> r(2);
    std::thread t1([&] { r[0] = llamada(); }), t2([&] { r[1] = llamada(); });
    // Gives both calls time to reach the locked row. A call that comes later still runs against
    // the same data, so the expected results do not depend on the exact timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    test::sql().commit();
    t1.join();
    t2.join();
    // Either call may win the row, so the answers are sorted to compare them in a fixed order; the
    // winner's empty text comes first.
    std::sort(r.begin(), r.end());
    return r;
}

TEST_F(ClientesCompartidosTest, TwoBatchesTakingTheSameNoteAtOnceMakeOneCopy) {
    int fuente = nota({});
    Json ds = listado();
    // Both threads send the same listing, taken before either transfer, so both rows claim that
    // the note is free.
    auto r = aLaVez("select 1 from documentos_cxc where documento_cxc_id = $1 for update", fuente, [&] {
        // Each thread logs in with its own Calls object and leaves the fixture's one alone.
        test::Calls c;
        c.loginAs(1);
        Json x = c.result("TdmClientesCompartidos.AplicacionTraspasosNotas", {ds, nullptr, nullptr, 9});
        return test::table(x[2])->cell(0, "msgError").asString();
    });
    // The call that waited must look at the state again once it has the row; trusting what it had
    // read before would make a second copy.
    EXPECT_EQ(r, (std::vector<std::string>{"", "La nota ha sido delegada. "}));
    EXPECT_EQ(copias(fuente), 1);
}

TEST_F(ClientesCompartidosTest, TwoUndoingsOfOneTransferAtOnceUndoItOnce) {
    registraRecreaciones();
    int fuente = nota({});
    traspasa(listado());
    int id = copia(fuente);
    test::sql().exec("delete from llamadas_saldos");
    // The lock is on the copy, the row that the undoing deletes. The call that waits then finds it
    // gone and answers as for a repeated undoing.
    auto r = aLaVez("select 1 from documentos_cxc where documento_cxc_id = $1 for update", id, [&] {
        test::Calls c;
        c.loginAs(1);
        return c.result("TdmClientesCompartidos.CancelarTraspaso", {id})[0].get<std::string>();
    });
    EXPECT_EQ(r, (std::vector<std::string>{"", "El documento ya ha sido cancelado."}));
    // One rebuild for two calls: the loser stops before it reaches the balances.
    EXPECT_EQ(recreaciones(), "2/55/2021/4/10");
    EXPECT_EQ(estado(fuente), "P|TRASP|t|null");
}

TEST_F(ClientesCompartidosTest, ObtenerVentasTraspasadasListsCopiesAndDelegatedNotesWithTheOtherSide) {
    int a = nota({.folio = "A"}), b = nota({.fecha = "2021-04-06", .importe = "50", .folio = "B"});
    nota({.fecha = "2021-04-07", .folio = "PROPIA"});
    // The third note is left out of the batch, so it stays in state P and can be told apart in the
    // last queries.
    traspasa(soloNotas(listado(), {a, b}));
    // A customer of 0 sets no restriction, as the queries for either company show; a real id
    // narrows the list.
    auto lista = [&](int empresa, const std::string& estatus, int cliente = 0) {
        return calls.result("TdmClientesCompartidos.obtenerVentasTraspasadas",
                            {"2021-04-01T00:00:00", "2021-04-30T00:00:00", cliente, empresa, 0, 0, 0, estatus})[0];
    };
    Json copias = lista(kReceptora, "T");
    auto t = test::table(copias);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(test::columnNames(t),
              (std::vector<std::string>{"documento_cxc_id", "fecha", "sucursal_nombre", "cliente_sucursal",
                                        "razon_social", "serie", "folio", "descripcion_producto", "precio_unitario",
                                        "cantidad", "importe", "cc_estatus", "empresa_0", "empresa_cc", "sucursal_cc",
                                        "cantidad_empresa", "importe_empresa"}));
    EXPECT_EQ(test::column(copias, "folio"), "A,B");
    EXPECT_EQ(test::column(copias, "sucursal_nombre"), "ESTACION SUR,ESTACION SUR");
    EXPECT_EQ(test::column(copias, "cliente_sucursal"), "M-55,M-55");
    EXPECT_EQ(test::column(copias, "empresa_0"), "GASOLINERA DOS,GASOLINERA DOS");
    EXPECT_EQ(test::column(copias, "empresa_cc"), "GASOLINERA UNO,GASOLINERA UNO");
    EXPECT_EQ(test::column(copias, "sucursal_cc"), "ESTACION NORTE,ESTACION NORTE");
    // The company total stands on the row itself: 100 for A plus 50 for B.
    EXPECT_EQ(t->cell(0, "importe_empresa").asDouble(), 150);

    Json delegadas = lista(kEmisora, "D");
    EXPECT_EQ(test::column(delegadas, "folio"), "A,B");
    // Seen from the issuer, the other side is the receiver, so the same columns now name company 2
    // and its branch.
    EXPECT_EQ(test::column(delegadas, "empresa_cc"), "GASOLINERA DOS,GASOLINERA DOS");
    EXPECT_EQ(test::column(delegadas, "sucursal_cc"), "ESTACION SUR,ESTACION SUR");
    // Empty: every shared state but "P".
    EXPECT_EQ(test::column(lista(kEmisora, ""), "folio"), "A,B");
    EXPECT_EQ(test::column(lista(kEmisora, "P"), "folio"), "PROPIA");
    // The copies belong to customer 55, so asking for another customer of the same company finds
    // none.
    EXPECT_EQ(test::table(lista(kReceptora, "T", kClienteOtroRfc))->rowCount(), 0u);
}

}  // namespace
}  // namespace zf
