/*
 * Exercises the CFDI 3.2 route of TdmSFacturasCxC end to end: invoices over notes, global invoices
 * over tickets, and the cancellation of both. A test builds a positional argument list, sends it
 * through test::Calls, then reads the calls the fake SOAP service recorded and the rows left in
 * the database. The base fixture seeds the company, customer, settings and two notes and gives the
 * service its default answers; the derived fixtures add an issued invoice or the core's tickets.
 * Failure tests put a trigger on a table so that the service answers but the store fails, then
 * drop it and repeat the request. Snapshots of rows and sequences, taken before a call, show that
 * a refusal left nothing behind.
 */
#include "links.h"
#include "bases_externas.h"
#include "core/wire.h"
#include "fake_gateway.h"
#include "fake_soap.h"
#include "fixtures.h"

namespace zf {
namespace {

constexpr const char* kNs = "urn:/FacturacionCore/srvFacturacion.php";
// Expected whenever the status the caller passes is not the one stored, for an invoice and a
// global invoice alike. The method name goes in front of it.
const char* const kCambio =
    "El estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";

// The legacy invoicing service.
struct Legado : test::FakeSoap11Service {
    Legado() : FakeSoap11Service("/FacturacionCore/srvFacturacion.php", kNs, "srvFacturacion", "srvFacturacionPort") {}
    // Matches by the end of the operation name, so a prefix on it does not matter. It returns
    // copies of what has been recorded so far, so a test must ask again after a further request to
    // see a new count.
    std::vector<test::SoapCall> de(const std::string& operacion) const {
        std::vector<test::SoapCall> v;
        for (auto& c : calls())
            if (std::string(c.operation.name()).ends_with(operacion)) v.push_back(c);
        return v;
    }
};

// A stamped CFDI 3.2 as the service returns it.
std::string cfdi32(const std::string& uuid, int folio = 881) {
    // The default folio 881 is the number the tests expect back in the stored rows, references and
    // log remarks, since the folio comes from this answer and not from the request. The series
    // here stays FA even when a global invoice asks for FG.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/3\" "
           "xmlns:tfd=\"http://www.sat.gob.mx/TimbreFiscalDigital\" version=\"3.2\" serie=\"FA\" folio=\"" +
        std::to_string(folio) +
        "\" total=\"126.50\"><cfdi:Complemento><tfd:TimbreFiscalDigital version=\"1.0\" UUID=\"" + uuid +
        "\"/></cfdi:Complemento></cfdi:Comprobante>";
}
// A cancellation answer that is not OK. The text inside mensaje is what the caller must get as the
// error.
const std::string kRechazo = "<respuesta><mensaje codigo=\"205\">UUID no encontrado</mensaje></respuesta>";

std::string texto(const test::SoapCall& c, const std::string& ruta) { return c.at(ruta).text().get(); }
// The items of an encoded array, each as its children's texts joined by "|".
std::vector<std::string> items(const test::SoapCall& c, const std::string& ruta) {
    std::vector<std::string> v;
    // Text nodes between the elements are skipped, so the layout of the XML does not change the
    // result.
    for (pugi::xml_node i : c.at(ruta).children()) {
        if (i.type() != pugi::node_element) continue;
        // The separator is added once something has been collected, so an empty first child would
        // leave no leading bar. The items compared here start with a filled field.
        std::string s;
        for (pugi::xml_node x : i.children())
            if (x.type() == pugi::node_element) s += (s.empty() ? "" : "|") + std::string(x.text().get());
        v.push_back(s);
    }
    return v;
}

// Mind the order when writing literals: the amount without tax comes before the tax and the unit
// price. {4, 12.5, 2, 3.125} is 4 units for 12.5 plus 2 of IVA at 3.125 each.
struct Linea {
    double cantidad, importe, iva, pu;
};

// Makes argument 0 of both issuing calls: a table written as a stream and then in base64.
// Withholdings are zero on each line; the tests pass them as totals in the argument list.
std::string renglones(const std::vector<Linea>& ls) {
    // The values appended below follow this column order, so a column added or moved here needs
    // the same change there.
    Table t({{"renglon", FieldKind::Integer}, {"tipo", FieldKind::String, 10}, {"unidad", FieldKind::String, 10},
             {"descripcion", FieldKind::String, 100}, {"cantidad", FieldKind::Float}, {"pu", FieldKind::Float},
             {"precio_unitario", FieldKind::Float}, {"importe_siva", FieldKind::Float}, {"iva", FieldKind::Float},
             {"ret_iva", FieldKind::Float}, {"ret_isr", FieldKind::Float}, {"ret_ieps", FieldKind::Float}});
    // Numbered from 1, which is the line number the refusal texts quote: a bad second line is
    // reported as "línea 2".
    int n = 0;
    for (const Linea& l : ls)
        t.appendRow({int32_t(++n), "P", "LITRO", "GASOLINA MAGNA", l.cantidad, l.pu, l.pu * 1.16, l.importe, l.iva,
                     0.0, 0.0, 0.0});
    return base64Encode(tableToStream(t));
}

// One row of payment and print data, sent as argument 1. The tests find the payment method, the
// account and the PDF message again in the DatosCFD part of the request.
std::string datosCFD() {
    Table t({{"metodoPago", FieldKind::String, 50}, {"condicionesPago", FieldKind::String, 100},
             {"lugarExpedicion", FieldKind::String, 100}, {"mensajePDF", FieldKind::String, 500},
             {"numero_cuenta", FieldKind::String, 4}});
    t.appendRow({"TRANSFERENCIA", "CONTADO", "MONTERREY", "GRACIAS", "1234"});
    return base64Encode(tableToStream(t));
}

// Company 1 (branch 12, station 7 of the core) issues through the legacy service at its
// host_fact_ventas with the login "emisor"; customer 10 has four e-mail addresses; notes A1 (cash desk)
// and B2 (receivables) wait for an invoice.
class Cfd32Test : public ::testing::Test {
protected:
    // Runs before each test: rows first, then the login and the branch link, then the two notes
    // and the service's default answers.
    void SetUp() override {
        test::sql().exec(R"(insert into empresas (empresa_id, clave, razon_social, rfc, claveregimen, cp,
                                                  grupo_empresa_id, estatus)
                            values (1, 1, 'ESTACION DEMO', 'EKU9003173C9', '601', '64000', 1, 'AC'))");
        test::sucursal(12, 1, 7, "CENTRO");
        // Four addresses with a blank before the third, so that both the cut to three and the kept
        // blank can be seen in the request.
        test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, "
                         "correo_destino_facturacion) values (10, 1, 1, 'AAA010101AAA', 'TRANSPORTES PEÑA', "
                         "'a@x.mx;b@x.mx; c@x.mx;d@x.mx')");
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre, email) "
                         "values (10, 1, 1, 'M', 'TRANSPORTES PEÑA', 'm@x.mx')");
        // The password is stored sealed under the same settings the calls use. The service must
        // still receive the plain "clave-ws", which the first test checks.
        test::sql().exec("insert into empresas_facturacion_config (empresa_id, host_fact_ventas, usuario_emision_cfdi, "
                         "contrasenia_emision_cfdi) values (1, $1, 'emisor', $2)",
                         legado.url(), sealSecret(s, "clave-ws"));
        test::sql().exec("insert into conceptos_credito (empresa_id, clave, concepto, descripcion, tipo, estatus) "
                         "values (1, 1, 'FAC', 'FACTURA', 'C', 'AC')");
        // Two decimals for the unit price sent to the service; with this value 3.125 goes out as
        // 3.12.
        test::parametro(1, "FACTU", "NDPUF", "2");
        test::sql().exec("insert into parametros (modulo_id, clave, tipo, valor) values ('GNRAL', 'PIVA', 'GENERAL', "
                         "'16')");
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
        // A1 is inserted first and so gets the lower document key. The tests that expect the order
        // A1, B2 depend on this.
        a1 = nota("CAJA", "A1");
        b2 = nota("CXC", "B2");
        // A new UUID for each test, built into the canned stamp, so a stored UUID can be traced to
        // the answer of this very test.
        uuid = test::freshCfdiUuid();
        legado.answer("GeneraCFD", test::rpcString(cfdi32(uuid)));
        legado.answer("CancelarCFDI", test::rpcString("OK"));
    }
    // Inserts one open note of 63.25 (5 at 12.65) and returns its key. Two of them add up to the
    // 126.5 that argumentos sends as the total. The origin decides which status the note gets back
    // when its invoice is cancelled.
    static int nota(const std::string& origen, const std::string& folio) {
        return test::sql().value<int32_t>(
            "insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, fecha, tipo, importe, saldo, estatus, "
            "estatus_origen, folio, concepto_credito_id, cantidad, iva, subtotal, precio_unitario, renglon, "
            "descripcion, tipo_movto, facturable, aplicable, docto_actual, cc_estatus) "
            "values (1, 12, 10, '2024-03-01', 'C', 63.25, 63.25, 'IMP', $1, $2, 1, 5, 9, 56.25, 12.65, 1, "
            "'NOTA', 'TRASP', true, true, 'S', 'P') returning documento_cxc_id",
            origen, folio);
    }
    // The arguments are positional, and the bad-figure tests replace them by index: 12 and 13 are
    // the capture and due dates, 21 to 26 subtotal, total, IVA, ret_ieps, ret_iva and ret_isr. The
    // amounts agree with the lines: 12.5 + 100 = 112.5, 2 + 16 = 18, and 112.5 + 18 - 4 = 126.5,
    // with the 1.5 of ret_ieps left out. The note keys go in reverse, B2 before A1, so that the
    // sorted output proves something.
    Json argumentos(bool detallaNotas = true, const std::string& email = "  ") const {
        return {renglones({{4, 12.5, 2, 3.125}, {10, 100, 16, 10}}), datosCFD(),
                std::to_string(b2) + "," + std::to_string(a1), 10, 1, 12, 1, 0, 0, 0, 9, 1,
                "2024-03-15T00:00:00", "2024-04-15T00:00:00", "FA", "FAC", "OBS", "CAP", "CXC", "", "",
                112.5, 126.5, 18, 1.5, 4, 0, detallaNotas, "1,3", email};
    }
    // Returns the whole reply. A first result of false means the invoice was issued, true means
    // its notes were already taken, and a refusal comes under "error".
    Json emite(bool detallaNotas = true, const std::string& email = "  ") {
        return calls.reply("TdmSFacturasCxC.generarFactura", argumentos(detallaNotas, email));
    }
    // The keys issuing draws, to tell that a refused call drew none.
    static std::string llaves() {
        // A sequence does not go back when a transaction is rolled back, so this shows a key drawn
        // and then discarded, which huella cannot. is_called is needed because a fresh sequence
        // reads 1 both before and after its first draw.
        return test::sql().value<std::string>(R"(
            select concat_ws('|', (select last_value || '' || is_called from documentos_cxc_documento_cxc_id_seq),
                             (select last_value || '' || is_called from facturas_clientes_factura_id_seq),
                             (select last_value || '' || is_called from facturas_globales_factura_global_id_seq)))");
    }
    // The highest key is the invoice issued last, so call it right after issuing.
    int factura() const { return test::sql().value<int32_t>("select max(factura_cliente_id) from facturas_clientes"); }
    // Everything issuing or cancelling may touch, to compare before and after.
    static std::string huella() {
        // Documents, movements and invoices are compared as whole rows, the detail tables by
        // status and the log and stamps by count. A change of state inside an existing timbrados
        // row therefore needs a check of its own, and global invoices are not covered.
        return test::sql().value<std::string>(R"(
            select concat_ws(' # ',
                (select string_agg(d::text, ' | ' order by documento_cxc_id) from documentos_cxc d),
                (select string_agg(m::text, ' | ' order by docto_movto_id) from documentos_movtos m),
                (select string_agg(f::text, ' | ' order by factura_cliente_id) from facturas_clientes f),
                (select string_agg(estatus, ',' order by renglon) from facturas_clientes_detalle),
                (select string_agg(estatus, ',' order by renglon) from facturas_clientes_documentos),
                (select count(*) from bitacora), (select count(*) from timbrados)))");
    }
    // Makes each update of a row in the table fail while inserts still pass. Issuing can thus
    // write its first row and get the stamp, and fails when it comes to store the result. The
    // trigger stays until the test drops it.
    static void fallaGuardado(const char* tabla) {
        test::sql().exec("create or replace function no_guarda() returns trigger language plpgsql as "
                         "$$ begin raise exception 'almacenamiento caído'; end $$");
        test::sql().exec(std::string("create trigger no_guarda before update on ") + tabla +
                         " for each row execute function no_guarda()");
    }

    Legado legado;
    // Must be declared before calls, which is built from it; members are initialised in order of
    // declaration.
    Settings s = test::facturacionSettings();
    test::Calls calls{s};
    int a1 = 0, b2 = 0;
    std::string uuid;
};

TEST_F(Cfd32Test, AnInvoiceOverTwoNotesSendsOneGeneraCFDAndStoresTheStamp) {
    Json r = emite();
    ASSERT_EQ(r["result"][0], false) << r.dump();
    auto gen = legado.de("GeneraCFD");
    ASSERT_EQ(gen.size(), 1u);
    const test::SoapCall& c = gen[0];
    EXPECT_EQ(texto(c, "Usuario"), "emisor");
    EXPECT_EQ(texto(c, "Contrasena"), "clave-ws");
    // Precio is importe_siva / cantidad at NDPUF decimals, ties to even: 12.5 / 4 = 3.125 gives 3.12.
    auto conceptos = items(c, "Conceptos");
    ASSERT_EQ(conceptos.size(), 2u);
    // The rounded price does not touch the amount: 4 x 3.12 would be 12.48, yet 12.5 is sent.
    EXPECT_EQ(conceptos[0], "4|LITRO|GASOLINA MAGNA|3.12|12.5");
    EXPECT_EQ(conceptos[1], "10|LITRO|GASOLINA MAGNA|10|100");
    // IVA at PIVA (a percentage) and the VAT withholding; the IEPS withholding is never sent.
    EXPECT_EQ(items(c, "Impuestos"), (std::vector<std::string>{"IVA|16|18", "IVAR|0|4"}));
    EXPECT_EQ(texto(c, "DatosCFD/TipodeComprobante"), "F");
    EXPECT_EQ(texto(c, "DatosCFD/FormadePago"), "Pago en una sola exhibición");
    EXPECT_EQ(texto(c, "DatosCFD/Moneda"), "MXP");
    EXPECT_EQ(texto(c, "DatosCFD/TipoCambio"), "0");
    EXPECT_EQ(texto(c, "DatosCFD/StatusCFD"), "PAGADO");
    EXPECT_EQ(texto(c, "DatosCFD/MetododePago"), "TRANSFERENCIA");
    EXPECT_EQ(texto(c, "DatosCFD/Cuenta"), "1234");
    // The remark argument goes to the service here, while the stored invoice's observaciones holds
    // the note list instead.
    EXPECT_EQ(texto(c, "DatosCFD/DatosAdicionales"), "OBS");
    // The notes in document-key order, no blank before the parenthesis.
    EXPECT_EQ(texto(c, "DatosCFD/MensajePDF"), "GRACIAS Notas(A1,B2)");
    // A blank e-mail falls back to the customer's first e-mail, cut to three pieces, blanks kept.
    EXPECT_EQ(texto(c, "Receptor/Email1"), "a@x.mx");
    EXPECT_EQ(texto(c, "Receptor/Email2"), "b@x.mx");
    EXPECT_EQ(texto(c, "Receptor/Email3"), " c@x.mx");
    // The message address is the first piece alone, not the whole list.
    EXPECT_EQ(texto(c, "DatosCFD/EmailMensaje"), "a@x.mx");
    EXPECT_EQ(texto(c, "Receptor/RFC"), "AAA010101AAA");
    EXPECT_EQ(texto(c, "Emisor/proveedor_cfdi"), "DIGIFACT");

    const int f = factura();
    // UUID and folio come out of the returned XML. ret_ieps is stored although it is not sent, and
    // the note list keeps the leading blank that separates it from the message in the PDF text.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', uuid, folio, cfd_version, observaciones, ret_ieps, estatus, serie) "
                  "from facturas_clientes where factura_cliente_id = $1", f),
              uuid + "|881|3.2| Notas(A1,B2)|1.50|CAP|FA");
    // The XML is kept exactly as received, not parsed and written again.
    EXPECT_EQ(test::sql().value<std::string>("select cfd from facturas_clientes where factura_cliente_id = $1", f),
              cfdi32(uuid));
    // The reference contains the folio the service assigned, so it can be completed only after the
    // stamp. The balance starts at the full total.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', d.referencia, d.ieps::numeric(8,2), d.importe, d.saldo, d.estatus_origen, "
                  "d.tipo_movto, d.concepto_credito_id = c.concepto_credito_id) from documentos_cxc d, "
                  "facturas_clientes f, conceptos_credito c where f.factura_cliente_id = $1 "
                  "and d.documento_cxc_id = f.documento_cxc_id and c.concepto = 'FAC'", f),
              "FACFA881|1.50|126.50|126.50|FAC|FACAC|t");
    // Both notes are closed with the invoice's own date. FACTU is the mark by which a later
    // request sees that a note is taken.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concat_ws('|', estatus, tipo_movto, docto_actual, fecha_cancelacion), ' ' "
                  "order by documento_cxc_id) from documentos_cxc where documento_cxc_id in ($1, $2)", a1, b2),
              "FAC|FACTU|N|2024-03-15 FAC|FACTU|N|2024-03-15");
    // The detail keeps the unrounded price 3.125, unlike the request, and an amount that includes
    // IVA: 12.50 + 2 = 14.50 and 100 + 16 = 116.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concat_ws('|', renglon, precio_unitario, importe, subtotal, cfs, estatus), ' ' "
                  "order by renglon) from facturas_clientes_detalle where factura_cliente_id = $1", f),
              "1|3.1250000|14.50|12.50|cfs|CAP 2|10.0000000|116.00|100.00|cfs|CAP");
    // The invoice's own document, then each covered note by its origin.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concat_ws('|', modulo_id, coalesce(estatus_anterior, ''), estatus_actual, "
                  "observaciones), ' / ' order by movimiento_id) from bitacora"),
              "CXC||CAP|FACTURA FA881 / CXC|TRA|FAC|FACTURA FA881, FECHA FACTURA 15/03/2024 / "
              "CXC|CAP|FAC|FACTURA FA881, FECHA FACTURA 15/03/2024");
    // ALM is the final state of a stamp whose invoice has been stored; TIM, seen in the failure
    // tests, is a stamp still waiting for that.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',') from timbrados"), "ALM");
}

TEST_F(Cfd32Test, AGivenEmailAndNoNoteListAreSentAsTheyAre) {
    // With two addresses given, the customer's own are not used to fill the third place, which
    // goes empty. Without the note detail the PDF message gets no addition and the stored remark
    // is blank.
    ASSERT_EQ(emite(false, "x@y.mx;z@y.mx")["result"][0], false);
    const test::SoapCall c = legado.de("GeneraCFD").at(0);
    EXPECT_EQ(texto(c, "Receptor/Email1"), "x@y.mx");
    EXPECT_EQ(texto(c, "Receptor/Email2"), "z@y.mx");
    EXPECT_EQ(texto(c, "Receptor/Email3"), "");
    EXPECT_EQ(texto(c, "DatosCFD/MensajePDF"), "GRACIAS");
    EXPECT_EQ(test::sql().value<std::string>("select observaciones from facturas_clientes"), "");
}

TEST_F(Cfd32Test, RefusalsBeforeTheServiceCostNoStampAndStoreNothing) {
    // Compared again at the end, so each change a case makes below has to be put back first.
    const std::string antes = huella();
    // A note another invoice took meanwhile: true, nothing stored, no call.
    test::sql().exec("update documentos_cxc set tipo_movto = 'FACTU' where documento_cxc_id = $1", a1);
    // A second snapshot is needed because the update above has itself changed the note's row.
    const std::string tomada = huella();
    EXPECT_EQ(emite()["result"][0], true);
    EXPECT_EQ(huella(), tomada);
    test::sql().exec("update documentos_cxc set tipo_movto = 'TRASP' where documento_cxc_id = $1", a1);
    // Confirms that the note is back as it was, so the first snapshot still holds for the last
    // check.
    EXPECT_EQ(huella(), antes);
    // No FAC concept: it is not created here.
    test::sql().exec("update conceptos_credito set estatus = 'BA'");
    EXPECT_EQ(emite()["error"], "Error en TdmSFacturasCxC.generarFactura No se ha definido el concepto de crédito "
                                "para las facturas");
    test::sql().exec("update conceptos_credito set estatus = 'AC'");
    // No service address.
    test::sql().exec("update empresas_facturacion_config set host_fact_ventas = ' '");
    // An address of one blank counts as missing. The line break before the text is part of the
    // expected message.
    EXPECT_EQ(emite()["error"], "Error en TdmSFacturasCxC.generarFactura \r\nNo se ha establecido el parámetro del WS");
    test::sql().exec("update empresas_facturacion_config set host_fact_ventas = $1", legado.url());
    // The service refuses: phase 1 undone exactly.
    legado.answerRaw("GeneraCFD", test::FakeHttpResponse::text(500, test::soap11Fault("Sello inválido"), "text/xml"));
    // The text of the SOAP fault becomes the error. Nothing was stamped, so no cancellation may be
    // sent either.
    std::string e = emite()["error"];
    EXPECT_EQ(e, "Error en TdmSFacturasCxC.generarFactura Sello inválido");
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(legado.de("CancelarCFDI").empty());
}

// A bad figure in argument `argumento` of an issue (0: the lines) and the text that refuses it.
struct CifraMala {
    // Index into the positional list of the call under test. The value there is replaced whole, so
    // for 0 a complete new set of lines is given.
    size_t argumento;
    Json valor;
    // Without the method name, which each test puts in front, because the two issuing methods
    // punctuate it differently.
    std::string texto;
};

// The figures come as arguments; a bad one is refused in the words of the CFDI 3.3 invoice before any key,
// row or stamp, and the same call with good figures still stamps.
TEST_F(Cfd32Test, BadFiguresAreRefusedBeforeAnyKeyRowOrStamp) {
    // Each case spoils one value and leaves the rest good, so the text must name that field. The
    // limits show in the values: 1e-9 needs more than 7 decimals, and 1e11 has 12 integer digits
    // where 10 are allowed. Numbers are quoted in short form, as -10 or 1e-09.
    const CifraMala casos[] = {
        {0, renglones({{4, 12.5, 2, 3.125}, {-10, 100, 16, 10}}),
         "El campo cantidad de la línea 2 debe ser mayor que cero: -10."},
        {0, renglones({{0, 12.5, 2, 3.125}}), "El campo cantidad de la línea 1 debe ser mayor que cero: 0."},
        {0, renglones({{1e-9, 12.5, 2, 3.125}}),
         "El campo cantidad de la línea 1 admite a lo más 7 decimales: 1e-09."},
        {0, renglones({{4, -12.5, 2, 3.125}}), "El campo importe_siva de la línea 1 no puede ser negativo: -12.5."},
        {0, renglones({{4, 12.5, -2, 3.125}}), "El campo iva de la línea 1 no puede ser negativo: -2."},
        {21, -150, "El campo subtotal no puede ser negativo: -150."},
        {22, 1e11, "El campo importe excede el máximo de 10 dígitos enteros: 100000000000."},
        {23, -18, "El campo iva no puede ser negativo: -18."},
        {24, -1.5, "El campo ret_ieps no puede ser negativo: -1.5."},
        {25, -4, "El campo ret_iva no puede ser negativo: -4."},
        {26, -0.01, "El campo ret_isr no puede ser negativo: -0.01."},
        {12, "9999-01-01T00:00:00", "La fecha fecha_captura debe estar entre los años 1900 y 2100: 01/01/9999."},
        {13, "1850-03-15T00:00:00", "La fecha fecha_vencimiento debe estar entre los años 1900 y 2100: 15/03/1850."},
    };
    // Taken once for the whole loop: a refusal may change nothing, so every case must still match
    // the first state.
    const std::string antes = huella(), claves = llaves();
    for (const CifraMala& c : casos) {
        Json p = argumentos();
        p[c.argumento] = c.valor;
        EXPECT_EQ(calls.reply("TdmSFacturasCxC.generarFactura", p)["error"],
                  "Error en TdmSFacturasCxC.generarFactura " + c.texto);
        EXPECT_EQ(huella(), antes) << c.texto;
        EXPECT_EQ(llaves(), claves) << c.texto;
    }
    // Looks at all recorded calls, not just the stamping ones: the refusal must come before any
    // contact with the service.
    EXPECT_TRUE(legado.calls().empty());
    // An empty due date is no date out of range.
    Json p = argumentos();
    // Sent on the same fixture after all the refusals, so it also shows that they did not block a
    // good request.
    p[13] = nullptr;
    Json r = calls.reply("TdmSFacturasCxC.generarFactura", p);
    ASSERT_EQ(r["result"][0], false) << r.dump();
    EXPECT_EQ(legado.de("GeneraCFD").size(), 1u);
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados"), "ALM");
}

TEST_F(Cfd32Test, AStoreThatFailsKeepsTheStampForTheNextCallAndNeverCancelsIt) {
    // The first row of the invoice is an insert and goes through; the update that brings in the
    // stamp is what fails.
    fallaGuardado("facturas_clientes");
    std::string e = emite()["error"];
    EXPECT_NE(e.find("El CFDI " + uuid + " quedó timbrado y no se guardó"), std::string::npos) << e;
    EXPECT_NE(e.find("almacenamiento caído"), std::string::npos) << e;
    EXPECT_TRUE(legado.de("CancelarCFDI").empty());
    // The stamp survives the failed store in a row of its own, with the XML as received, which is
    // what the next call completes from.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estado, uuid, xml = $1) from timbrados",
                                             cfdi32(uuid)),
              "TIM|" + uuid + "|t");
    // The invoice row from before the stamp also stays, still with the literal text UUID in place
    // of a real one.
    EXPECT_EQ(test::count("select count(*) from facturas_clientes where uuid = 'UUID'"), 1);

    // Once the store works again the same request completes it before its own work (which finds the
    // notes taken): one stamp, stored as received.
    test::sql().exec("drop trigger no_guarda on facturas_clientes");
    // True is the answer for notes already taken: the pending invoice has been completed first and
    // now holds them.
    EXPECT_EQ(emite()["result"][0], true);
    // The two tables are joined without a condition, which works because each holds a single row
    // here.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', f.uuid, f.folio, t.estado, f.cfd = t.xml) "
                                             "from facturas_clientes f, timbrados t"),
              uuid + "|881|ALM|t");
    EXPECT_EQ(legado.de("GeneraCFD").size(), 1u);
    EXPECT_TRUE(legado.de("CancelarCFDI").empty());
}

// A stamped legacy invoice of company 1 covering A1 and B2.
class Cfd32CancelacionTest : public Cfd32Test {
protected:
    void SetUp() override {
        Cfd32Test::SetUp();
        // Stops the setup if the invoice was not issued, since the steps after it need its key.
        ASSERT_EQ(emite()["result"][0], false);
        f = factura();
        // Drops the entries written by issuing, so the log checks see just what the cancellation
        // adds.
        test::sql().exec("delete from bitacora");
    }
    // estatusAnterior is the status the caller believes the invoice has. It is compared with the
    // stored one, CAP after issuing, and a difference refuses the call.
    Json cancela(const std::string& u, const std::string& estatusAnterior = "CAP") {
        return calls.reply("TdmSFacturasCxC.cancelarFactura",
                           {f, 1, 9, "2024-03-20T00:00:00", u, "CXC", estatusAnterior, "CAN", "CAJA", ""});
    }
    int f = 0;
};

TEST_F(Cfd32CancelacionTest, AnotherUuidOrARefusalOfTheServiceChangesNothing) {
    const std::string antes = huella();
    EXPECT_EQ(cancela(test::freshCfdiUuid())["error"],
              "Error en TdmSFacturasCxC.cancelarFactura El UUID no corresponde a la factura.");
    // The UUID is right this time, but the invoice stands at CAP and not at FAC.
    EXPECT_EQ(cancela(uuid, "FAC")["error"], std::string("Error en TdmSFacturasCxC.cancelarFactura ") + kCambio);
    EXPECT_TRUE(legado.de("CancelarCFDI").empty());
    EXPECT_EQ(huella(), antes);

    // Replaces the OK set up by the base fixture, so from here on the service is reached and
    // refuses.
    legado.answer("CancelarCFDI", test::rpcString(kRechazo));
    EXPECT_EQ(cancela(uuid)["error"], "Error en TdmSFacturasCxC.cancelarFactura UUID no encontrado");
    ASSERT_EQ(legado.de("CancelarCFDI").size(), 1u);
    EXPECT_EQ(texto(legado.de("CancelarCFDI")[0], "Id"), uuid);
    // The snapshot counts stamps and log entries too, so a refused cancellation may leave no row
    // in either.
    EXPECT_EQ(huella(), antes);

    // An invoice of another company is not found.
    test::sql().exec("insert into empresas_facturacion_config (empresa_id, host_fact_ventas) values (2, $1)",
                     legado.url());
    // Company 2 has just been given a service address, so the refusal must come from the search
    // for the invoice and not from a missing setting.
    EXPECT_EQ(calls.reply("TdmSFacturasCxC.cancelarFactura",
                          {f, 2, 9, "2024-03-20T00:00:00", uuid, "CXC", "CAP", "CAN", "CAJA", ""})["error"],
              "Error en TdmSFacturasCxC.cancelarFactura No se encontró la factura.");
    EXPECT_EQ(legado.de("CancelarCFDI").size(), 1u);
    EXPECT_EQ(huella(), antes);
}

TEST_F(Cfd32CancelacionTest, AnOkCancelsTheInvoiceAndRestoresItsNotes) {
    Json r = cancela(uuid);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', estatus, fecha_cancelacion) from facturas_clientes where factura_cliente_id = $1",
                  f),
              "CAN|2024-03-20");
    // Each note goes back to the status of its origin: A1 from the cash desk to TRA, B2 from
    // receivables to CAP. Both are current documents again and can be told from untouched notes by
    // FACCA.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(estatus || '|' || tipo_movto || '|' || docto_actual, ' ' order by documento_cxc_id) "
                  "from documentos_cxc where documento_cxc_id in ($1, $2)", a1, b2),
              "TRA|FACCA|S CAP|FACCA|S");
    // No acknowledgement is kept; the log's remark names the work date.
    EXPECT_EQ(test::count("select count(*) from documentos_cxc where xml_cancelacion is not null"), 0);
    EXPECT_EQ(test::sql().value<std::string>(
                  "select string_agg(concat_ws('|', estatus_anterior, estatus_actual, observaciones), ' / ' "
                  "order by movimiento_id) from bitacora"),
              "FAC|CAN|Fecha Trabajo: 20/03/2024 / FAC|TRA|CANCELACIÓN FACTURA FA881 / "
              "FAC|TRA|CANCELACIÓN FACTURA FA881");
    // Passing the true current status does not help: a cancelled invoice is refused before the
    // service is asked again.
    EXPECT_EQ(cancela(uuid, "CAN")["error"],
              std::string("Error en TdmSFacturasCxC.cancelarFactura ") + kCambio);
    EXPECT_EQ(legado.de("CancelarCFDI").size(), 1u);
}

// The service's OK kept when the store fails: the invoice stays active, and the same cancellation stores
// it, answers success and asks the service nothing more.
TEST_F(Cfd32CancelacionTest, AnOkNotStoredIsStoredByTheSameCancellationWithoutCancellingTwice) {
    // Cancelling updates the invoice row after the service has answered, so the trigger lets the
    // OK arrive and then stops the store.
    fallaGuardado("facturas_clientes");
    const std::string e = cancela(uuid)["error"];
    EXPECT_NE(e.find("quedó hecha y no se guardó"), std::string::npos) << e;
    EXPECT_NE(test::sql().value<std::string>("select estatus from facturas_clientes where factura_cliente_id = $1", f),
              "CAN");
    // The OK is kept in timbrados under document type CAN, apart from the stamp of the invoice
    // itself, which has its own row.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estado, xml) from timbrados "
                                             "where tipo_documento = 'CAN'"),
              "TIM|OK");
    test::sql().exec("drop trigger no_guarda on facturas_clientes");
    Json r = cancela(uuid);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // Runs the completion of pending stores once more. The checks after it prove there was nothing
    // left to do: still one service call and one log entry.
    test::Facturacion(s)->completaPorGuardar(0);
    EXPECT_EQ(legado.de("CancelarCFDI").size(), 1u);
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_clientes where factura_cliente_id = $1", f),
              "CAN");
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados where tipo_documento = 'CAN'"), "ALM");
    EXPECT_EQ(test::count("select count(*) from bitacora where estatus_actual = 'CAN'"), 1);
}

// The global invoice of the legacy route over the core's tickets (three MAGNA tickets of March 2021).
class Cfd32GlobalTest : public Cfd32Test {
protected:
    void SetUp() override {
        Cfd32Test::SetUp();
        nucleo.loginAs(1);
        test::linkWithBranches(1, {1, 2});
        // Leaves just these two tickets in the core. Their 500 and 300 make the 800 that
        // argumentosGlobal sends as the total and appear one by one in the PDF message.
        test::coreSql().exec("truncate ventas_es");
        test::coreSql().exec("insert into ventas_es (estacion, fecha_hora, producto, importe, cliente, "
                             "impresion_ticket, facturado) values (7, '2021-03-01 08:00', 2, 500, 1, false, false), "
                             "(7, '2021-03-02 08:00', 2, 300, 1, false, false)");
    }
    static Settings configuracion() {
        // The settings built below carry no port, so it is passed through the environment, where
        // PostgreSQL clients look for it. This changes the whole process, and it happens before
        // nucleo is constructed.
        setenv("PGPORT", std::getenv("ZF_TEST_PGPORT") ? std::getenv("ZF_TEST_PGPORT") : "5432", 1);
        auto d = test::clusterDefinition(test::coreDatabaseName());
        return test::facturacionSettings("INTHC = " + d.host + "\nINTDC = " + d.database + "\nINTUC = " + d.user +
                                         "\nINTPC = " + d.password + "\n");
    }
    // Positions 12 and 21 to 24 mean the same as in argumentos, but 17 is the billing date here.
    // The figures agree: 40 x 17.2415 = 689.66, and 689.66 + 110.34 = 800.
    static Json argumentosGlobal(const std::string& figuras) {
        return {renglones({{40, 689.66, 110.34, 17.2415}}), datosCFD(), 10, 1, 12, 2, 1, 0, 0, 0, 9, 1,
                "2021-03-31T00:00:00", "2021-04-30T00:00:00", "FG", "FAC", "GLOBAL",
                "2021-03-31T00:00:00", "CXC", "", "", 689.66, 800, 110.34, 0, 0, 0, "MAGNA", figuras, "1"};
    }
    // Goes through nucleo, whose settings include the core database where the tickets are; calls
    // has no such connection settings added.
    Json global(const std::string& figuras) {
        return nucleo.reply("TdmSFacturasCxC.generarFacturaGlobal", argumentosGlobal(figuras));
    }
    // Declared before nucleo, which is built from it. Both come after the base fixture's members
    // and are ready when SetUp runs.
    Settings core = configuracion();
    test::Calls nucleo{core};
};

// Nineteen figures followed by a twentieth piece and a closing bar. The 99 appears in none of the
// columns read back, so extra pieces do no harm.
const char* const kFiguras = "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19.5|99|";

TEST_F(Cfd32GlobalTest, NineteenFiguresFillTheColumnsInOrderAndEighteenFailBeforeTheService) {
    // The trailing "|" makes an empty nineteenth piece.
    EXPECT_EQ(global("1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|")["error"],
              "Error en TdmSFacturasCxC.generarFacturaGlobal. El valor 19 de la lista de cálculo ('') no es un número.");
    // Without the closing bar there are 18 pieces, so the count is refused; with it the count is
    // right and the empty piece is refused as not a number.
    EXPECT_EQ(global("1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18")["error"],
              "Error en TdmSFacturasCxC.generarFacturaGlobal. La lista de valores de cálculo trae 18 valores y debe "
              "traer diecinueve.");
    EXPECT_TRUE(legado.calls().empty());
    EXPECT_EQ(test::count("select count(*) from facturas_globales"), 0);

    Json r = global(kFiguras);
    ASSERT_EQ(r["result"][0], false) << r.dump();
    const test::SoapCall c = legado.de("GeneraCFD").at(0);
    // The price keeps its four decimals here, while the invoice over notes sends it at the two of
    // NDPUF.
    EXPECT_EQ(items(c, "Conceptos"), (std::vector<std::string>{"40|LITRO|GASOLINA MAGNA|17.2415|689.66"}));
    EXPECT_EQ(items(c, "Impuestos"), (std::vector<std::string>{"IVA|16|110.34"}));
    // The line break goes as CR LF (an XML reader sees LF).
    EXPECT_EQ(texto(c, "DatosCFD/MensajePDF"), "Importes de notas que amparan la factura global: \n500,300,");
    EXPECT_NE(c.http.body.find("global: \r\n500,300,<"), std::string::npos);
    EXPECT_EQ(texto(c, "Receptor/Email3"), " c@x.mx");
    // Each figure equals its position up to 18, so two columns filled in the wrong order would
    // show at once.
    EXPECT_EQ(test::sql().value<std::string>(R"(
        select concat_ws('|', idlitros, idimportesiva, idimporte, cxclitros, cxcimportesiva, cxcimporte, contlitros,
                         contimportesiva, contimporte, subtlitros, subtimportesiva, subtimporte, ajustelitros,
                         ajusteimportesiva, ajusteimporte, totallitros, totalimportesiva, totalimporte,
                         preciounitario)::text
          from facturas_globales_calculos)"),
              "1.0000|2.0000|3.0000|4.0000|5.0000|6.0000|7.0000|8.0000|9.0000|10.0000|11.0000|12.0000|13.0000|14.0000|15.0000|16.0000|17.0000|18.0000|19.5000");
    // The series is the FG of the request although the returned XML says FA. The notas column
    // keeps the heading and its line break without the ticket amounts, and no CFDI version is
    // recorded.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', uuid, folio, serie, estatus, observaciones, producto_id, notas, "
                  "coalesce(cfd_version, 'null'), cfd = $1) from facturas_globales", cfdi32(uuid)),
              uuid + "|881|FG|CAP||2|Importes de notas que amparan la factura global:\r\n|null|t");
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', precio_unitario, importe, subtotal, importe_iva, estatus) "
                  "from facturas_globales_detalle"),
              "17.2415000|800.0000000|689.6600000|800.00|CAP");
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', modulo_id, estatus_actual, observaciones) "
                                             "from bitacora"),
              "CXC|CAP|FACTURA FG881");
}

TEST_F(Cfd32GlobalTest, BadFiguresAreRefusedBeforeAnyKeyRowOrStamp) {
    // The quantity is limited to 3 decimals here, against 7 for the invoice over notes, so 40.0001
    // is refused. The billing date is checked as well as the capture date.
    const CifraMala casos[] = {
        {0, renglones({{-40, 689.66, 110.34, 17.2415}}),
         "El campo cantidad de la línea 1 debe ser mayor que cero: -40."},
        {0, renglones({{40.0001, 689.66, 110.34, 17.2415}}),
         "El campo cantidad de la línea 1 admite a lo más 3 decimales: 40.0001."},
        {0, renglones({{40, 689.66, -110.34, 17.2415}}), "El campo iva de la línea 1 no puede ser negativo: -110.34."},
        {21, -689.66, "El campo subtotal no puede ser negativo: -689.66."},
        {22, 1e11, "El campo importe excede el máximo de 10 dígitos enteros: 100000000000."},
        {23, -110.34, "El campo iva no puede ser negativo: -110.34."},
        {24, -1, "El campo ret_ieps no puede ser negativo: -1."},
        {12, "2101-01-01T00:00:00", "La fecha fecha_captura debe estar entre los años 1900 y 2100: 01/01/2101."},
        {17, "1850-03-15T00:00:00", "La fecha fechaFacturacion debe estar entre los años 1900 y 2100: 15/03/1850."},
    };
    // The sequences are compared but not huella, which does not look at the global invoice tables;
    // the counts after the loop cover those.
    const std::string claves = llaves();
    for (const CifraMala& c : casos) {
        Json p = argumentosGlobal(kFiguras);
        p[c.argumento] = c.valor;
        EXPECT_EQ(nucleo.reply("TdmSFacturasCxC.generarFacturaGlobal", p)["error"],
                  "Error en TdmSFacturasCxC.generarFacturaGlobal. " + c.texto);
        EXPECT_EQ(llaves(), claves) << c.texto;
    }
    EXPECT_TRUE(legado.calls().empty());
    // Counts cannot be negative, so a sum of zero means that each of the five tables is empty.
    EXPECT_EQ(test::count("select (select count(*) from facturas_globales) + (select count(*) from "
                          "facturas_globales_detalle) + (select count(*) from facturas_globales_calculos) + "
                          "(select count(*) from timbrados) + (select count(*) from bitacora)"),
              0);
    // The adjustment among the nineteen figures may be negative.
    Json r = global("1|2|3|4|5|6|7|8|9|10|11|12|13|14|-15|16|17|18|19.5|99|");
    ASSERT_EQ(r["result"][0], false) << r.dump();
    EXPECT_EQ(legado.de("GeneraCFD").size(), 1u);
    // The fifteenth figure fills ajusteimporte. The not-negative rule for the call's totals does
    // not reach this list.
    EXPECT_EQ(test::sql().value<std::string>("select ajusteimporte::text from facturas_globales_calculos"), "-15.0000");
}

TEST_F(Cfd32GlobalTest, AStoreThatFailsKeepsTheStampAndTheSameRequestStoresIt) {
    fallaGuardado("facturas_globales");
    std::string e = global(kFiguras)["error"];
    EXPECT_NE(e.find("El CFDI " + uuid + " quedó timbrado y no se guardó"), std::string::npos) << e;
    EXPECT_TRUE(legado.de("CancelarCFDI").empty());
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados"), "TIM");
    test::sql().exec("drop trigger no_guarda on facturas_globales");
    // Here the repeated request answers false, as a normal issue does, because the stored stamp is
    // its own result. The invoice over notes answers true at this point, as it finds its notes
    // taken.
    Json r = global(kFiguras);
    ASSERT_EQ(r["result"][0], false) << r.dump();
    EXPECT_EQ(legado.de("GeneraCFD").size(), 1u);
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', g.uuid, t.estado, g.cfd = t.xml) "
                                             "from facturas_globales g, timbrados t"),
              uuid + "|ALM|t");
    // The calculation row must not be inserted a second time when the request is repeated.
    EXPECT_EQ(test::count("select count(*) from facturas_globales_calculos"), 1);
}

TEST_F(Cfd32GlobalTest, CancellationComparesWithTheCurrentStatusAndNeedsAnOk) {
    ASSERT_EQ(global(kFiguras)["result"][0], false);
    const int g = test::sql().value<int32_t>("select factura_global_id from facturas_globales");
    // Goes through calls, without the core settings: cancelling needs no tickets. The last
    // argument is the status the caller saw, and the UUID must be the stored one.
    auto cancela = [&](const std::string& u, const std::string& actual) {
        return calls.reply("TdmSFacturasCxC.cancelarFacturaGlobal",
                           {g, 1, 9, "2021-04-02T00:00:00", u, "CXC", "", actual});
    };
    EXPECT_EQ(cancela(uuid, "CAN")["error"],
              std::string("Error en TdmSFacturasCxC.cancelarFacturaGlobal. ") + kCambio);
    EXPECT_EQ(cancela(test::freshCfdiUuid(), "CAP")["error"],
              "Error en TdmSFacturasCxC.cancelarFacturaGlobal. El UUID no corresponde a la factura.");
    legado.answer("CancelarCFDI", test::rpcString(kRechazo));
    EXPECT_EQ(cancela(uuid, "CAP")["error"], "Error en TdmSFacturasCxC.cancelarFacturaGlobal. UUID no encontrado");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_globales"), "CAP");

    // Puts the good answer back after the refusal, on the same invoice, which shows that the
    // refused attempt left it open to cancelling.
    legado.answer("CancelarCFDI", test::rpcString("OK"));
    test::sql().exec("delete from bitacora");
    Json r = cancela(uuid, "CAP");
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estatus, fecha_cancelacion) from facturas_globales"),
              "CAN|2021-04-02");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estatus, ',') from facturas_globales_detalle"), "CAN");
    // A global invoice is logged under module FPG, and the remark carries its key, not the series
    // and folio used when it was issued.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', documento_id, modulo_id, estatus_anterior, estatus_actual, observaciones) "
                  "from bitacora"),
              std::to_string(g) + "|FPG|CAP|CAN|CANCELACIÓN FACTURA " + std::to_string(g));
    EXPECT_EQ(test::count("select count(*) from notas_credito"), 0);
}

TEST_F(Cfd32Test, ExisteFacturaGlobalCountsTheLastDayOfTheMonthAndIgnoresCancelledInvoices) {
    // Asks for company 1, branch 3, product 2 and January 2021.
    auto existe = [&] { return calls.result("TdmSFacturasCxC.existeFacturaGlobal", {1, 3, 2, 2021, 1})[0]; };
    EXPECT_EQ(existe(), false);
    // Each row misses by one condition: cancelled, first day of the next month, another branch,
    // another product. None of them may count.
    test::sql().exec("insert into facturas_globales (empresa_id, sucursal_id, producto_id, fecha_captura, estatus) "
                     "values (1, 3, 2, '2021-01-31', 'CAN'), (1, 3, 2, '2021-02-01', 'CAP'), "
                     "(1, 4, 2, '2021-01-15', 'CAP'), (1, 3, 1, '2021-01-15', 'CAP')");
    EXPECT_EQ(existe(), false);
    // Differs from the first row above in its status alone, so the change to true comes from an
    // active invoice dated on the 31st.
    test::sql().exec("insert into facturas_globales (empresa_id, sucursal_id, producto_id, fecha_captura, estatus) "
                     "values (1, 3, 2, '2021-01-31', 'CAP')");
    EXPECT_EQ(existe(), true);
}

}  // namespace
}  // namespace zf
