/*
 * Cancels stamped invoices against a fake gateway and a fake provider and compares the stored rows
 * before and after. The parameter PACFC picks the route: the gateway stamps a credit note related
 * to the invoice, while the provider route stores an acknowledgement, fetched or handed in. An
 * outcome received from outside is kept in timbrados, "TIM" until stored and then "ALM", so a
 * repeated request or completaPorGuardar can finish the work without a second outside call.
 * Refusals are checked with huella, which must read the same afterwards. Credit notes sent by the
 * client reuse the same fixture.
 */
#include <thread>

#include "links.h"
#include "core/wire.h"
#include "fake_gateway.h"
#include "fake_soap.h"
#include "fixtures.h"
#include "invoicing/sfacturascxc.h"
#include "sessions.h"

namespace zf {
namespace {

using test::FakeGateway;

// Company 1 has a stamped invoice (FA 5001, provider 5, three lines at 16 %, 8 % and 0 %) covering a
// cash-desk note and a receivables note; provider 2 is the favourite, with series "NC" for cancelling.
class CancelacionTest : public ::testing::Test {
protected:
    // Builds the rows in the order their keys are needed: the covered notes and the invoice's own
    // document first, then the invoice, then its lines and the links to the notes.
    void SetUp() override {
        // Both companies have the same RFC, so a case that mixes them up is told apart by the
        // company key alone.
        test::sql().exec(R"(insert into empresas (empresa_id, clave, razon_social, rfc, claveregimen, cp,
                                                  grupo_empresa_id, estatus)
                            values (1, 1, 'ESTACION DEMO', 'EKU9003173C9', '601', '64000', 1, 'AC'),
                                   (2, 2, 'ESTACION DOS', 'EKU9003173C9', '601', '64000', 1, 'AC'))");
        test::sucursal(12, 1, 1, "CENTRO");
        test::sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social) values "
                         "(10, 1, 1, 'AAA010101AAA', 'TRANSPORTES PEÑA')");
        // Two addresses separated by a semicolon; the gateway's document must carry them separated
        // by a comma.
        test::sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre, email) "
                         "values (10, 1, 1, 'M', 'TRANSPORTES PEÑA', 'a@peña.mx;b@peña.mx')");
        // The two accounts have different logins, so the login seen in a request tells which
        // provider's account was used.
        test::sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
                         "values (1, 2, 'cuenta', $1, true), (1, 5, 'otra-cuenta', $2, false)",
                         sealSecret(s, "clave-pac"), sealSecret(s, "otra-clave"));
        test::sql().exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_facc) "
                         "values (1, 2, 'NC', true)");
        test::sql().exec("insert into formas_pago (forma_pago_id, empresa_id, clave, descripcion, estatus) "
                         "values (3, 1, '03', 'TRANSFERENCIA', 'AC')");
        // These four set the gateway route as the default. A case for the provider calls
        // proveedor(), which changes the first two.
        test::parametro(1, "FACTU", "PACFC", "COREJX");
        test::parametro(1, "FACTU", "HTFAC", gateway.base());
        test::parametro(1, "FACTU", "NDPUF", "2");
        test::parametro(1, "FACTU", "IVA", "16");
        calls.loginAs(1);
        // Company 2 is left out on purpose: one case needs a company the session cannot reach.
        test::linkCompanies(1, {1});

        // The two origins matter: after a cancellation the note from "CAJA" returns to "TRA" and
        // the one from "CXC" to "CAP". Creating caja first also puts it first wherever rows are
        // ordered by key.
        caja = nota("CAJA", "A12");
        cxc = nota("CXC", "A13");
        // The balance equals the amount, 200, which means nothing has been applied to the invoice
        // yet; a lower balance blocks the cancellation.
        propio = test::sql().value<int32_t>(
            "insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, fecha, tipo, importe, saldo, estatus, "
            "estatus_origen, serie, folio, tipo_movto, facturable, aplicable, docto_actual) "
            "values (1, 12, 10, '2024-03-15', 'C', 200, 200, 'CAP', 'FAC', 'FA', '5001', 'FACAC', false, true, 'S') "
            "returning documento_cxc_id");
        uuid = test::freshCfdiUuid();
        // Provider 5 is not the favourite, so using the stamping provider's login and using the
        // favourite's give different results.
        factura = test::sql().value<int32_t>(
            "insert into facturas_clientes (empresa_id, sucursal_id, documento_cxc_id, concepto, serie, folio, cliente_id, "
            "cliente_sucursal_id, forma_pago_id, fecha, fecha_captura, hora, observaciones, subtotal, iva, ret_iva, "
            "ret_isr, ret_ieps, importe, claveregimen, clavetipo_comprobante, claveuso, clavemetodopago, "
            "lugar_expedicion, sucursal_equivalencia, uuid, cfd, cfd_version, pac_id, estatus) "
            "values (1, 12, $1, 'FAC', 'FA', 5001, 10, 1, 3, '2024-03-15', '2024-03-15', '10:00', 'Notas', 180, 20, 0, "
            "0, 0, 200, '601', 'I', 'G03', 'PUE', '64000', 12, $2, '<cfdi/>', '3.3', 5, 'CAP') "
            "returning factura_cliente_id",
            propio, uuid);
        // One line per rate: subtotals 100 + 50 + 30 = 180 and taxes 16 + 4 + 0 = 20, which agree
        // with the 200 of the invoice.
        test::sql().exec(R"(insert into facturas_clientes_detalle (factura_cliente_id, renglon, empresa_id, unidad,
                                cantidad, descripcion, subtotal, iva, importe, porc_iva, claveprodserv,
                                claveunidadmedida, estatus)
                            values ($1, 1, 1, 'LITRO', 5, 'MAGNA', 100, 16, 116, 16, '15101514', 'LTR', 'CAP'),
                                   ($1, 2, 1, 'LITRO', 2, 'DIESEL', 50, 4, 54, 8, '15101505', 'LTR', 'CAP'),
                                   ($1, 3, 1, 'PIEZA', 1, 'ACEITE', 30, 0, 30, 0, '15121501', 'H87', 'CAP'))",
                         factura);
        test::sql().exec("insert into facturas_clientes_documentos (factura_cliente_id, renglon, documento_id, "
                         "empresa_id, estatus) values ($1, 1, $2, 1, 'CAP'), ($1, 2, $3, 1, 'CAP')",
                         factura, caja, cxc);
    }
    // A note as it looks while an invoice covers it: status "FAC", not current, not applicable,
    // not invoiceable and with a cancellation date. A cancellation has to turn each of these back.
    static int nota(const std::string& origen, const std::string& folio) {
        return test::sql().value<int32_t>(
            "insert into documentos_cxc (empresa_id, sucursal_id, cliente_id, fecha, tipo, importe, saldo, estatus, "
            "estatus_origen, folio, fecha_cancelacion, tipo_movto, facturable, aplicable, docto_actual) "
            "values (1, 12, 10, '2024-03-01', 'C', 116, 116, 'FAC', $1, $2, '2024-03-15', 'FACTU', false, false, 'N') "
            "returning documento_cxc_id",
            origen, folio);
    }
    // Sends one cancellation and returns the whole reply. The defaults describe a request that
    // should succeed, so a case changes just the argument it is about.
    Json cancela(const std::string& metodo = "TdmSFacturasCxC.cancelarFactura33", const std::string& estatus = "CAP",
                 const std::string& origen = "CAJA", bool acuse = false, const std::string& xml = "",
                 const std::string& u = "") {
        // An empty u stands for the invoice's own UUID. The first twelve parameters are common to
        // the methods.
        Json p = {factura, 1, 9, 4, 12, "2024-03-20T00:00:00", u.empty() ? uuid : u, "CXC", estatus, "CAN", origen,
                  ""};
        // The gateway method takes no acknowledgement, so the last two parameters are left out for
        // it.
        if (metodo != "TdmSFacturasCxC.cancelarFacturaCoreJX33") p.insert(p.end(), {acuse, xml});
        return calls.reply(metodo, p);
    }
    // Everything a cancellation may touch, to compare before and after.
    static std::string huella() {
        // Documents and invoices are taken as whole rows, so a change in any of their columns
        // shows. Lines and links give their statuses; notes, log rows and timbrados give their
        // counts, so an edit inside an existing note would not be seen. The ordering keeps the
        // text equal for equal data.
        return test::sql().value<std::string>(R"(
            select concat_ws(' # ',
                (select string_agg(d::text, ' | ' order by documento_cxc_id) from documentos_cxc d),
                (select string_agg(f::text, ' | ' order by factura_cliente_id) from facturas_clientes f),
                (select string_agg(estatus, ',' order by renglon) from facturas_clientes_detalle),
                (select string_agg(estatus, ',' order by renglon) from facturas_clientes_documentos),
                (select count(*) from notas_credito), (select count(*) from notas_credito_detalle),
                (select count(*) from bitacora), (select count(*) from timbrados)))");
    }
    // The coalesce writes "null" for a cleared cancellation date; concat_ws would leave the field
    // out and shift the rest. The cash-desk note comes first because its key is lower.
    std::string cubiertos() const {
        return test::sql().value<std::string>(
            "select string_agg(concat_ws('|', estatus, tipo_movto, docto_actual, aplicable, facturable, "
            "coalesce(fecha_cancelacion::text, 'null'), fecha_movto), ' ' order by documento_cxc_id) "
            "from documentos_cxc where documento_cxc_id in ($1, $2)",
            caja, cxc);
    }
    // Ordered by movement key, so the text also fixes the order in which the rows were logged.
    std::string bitacora() const {
        return test::sql().value<std::string>(
            "select string_agg(concat_ws('|', documento_id, estatus_anterior, estatus_actual, observaciones), ' / ' "
            "order by movimiento_id) from bitacora");
    }
    // Route and host are changed together: the provider route reads the service description's
    // address from the same parameter that holds the gateway's host.
    void proveedor() {
        test::sql().exec("update parametros set valor = 'DIGIFACT' where clave = 'PACFC'");
        test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
    }
    // Keeps the calls that carry a cancellation request and passes over whatever else was posted
    // to the provider.
    std::vector<test::SoapCall> cancelaciones() {
        std::vector<test::SoapCall> v;
        for (auto& c : provider.calls())
            if (c.at("cancelacionrequest")) v.push_back(c);
        return v;
    }

    // Order matters here: the settings need the gateway's certificate bundle, and calls needs the
    // settings.
    FakeGateway gateway;
    test::FakeDigiFact provider;
    Settings s = test::facturacionSettings("[services]\nca_bundle = " + gateway.caBundle() + "\n");
    test::Calls calls{s};
    int caja = 0, cxc = 0, propio = 0, factura = 0;
    std::string uuid;
};

// The two routes word this refusal differently, "terminar" here and "ejecutar" below, so a case
// has to expect the text of the route it takes.
const char* const kCambioProveedor =
    "El estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede terminar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";
const char* const kCambioGateway =
    "El estatus de la factura ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. "
    "Vuelva a ejecutar la consulta para ver los registros actualizados.";

TEST_F(CancelacionTest, AnInvoiceWithApplicationsOrAStaleStatusIsNotCancelledByAnyRoute) {
    // Three ways in: the gateway, the provider, and the provider with an acknowledgement handed
    // in. Each must refuse for the same two reasons, under its own prefix.
    struct Caso {
        const char* pacfc;
        bool acuse;
        std::string prefijo;
        const char* cambio;
    };
    const std::string despacho = "TdmSFacturasCxC.cancelarFactura33. Error: ";
    // The gateway case has to come first, since it relies on the host set in SetUp and the other
    // two replace it.
    const Caso casos[] = {
        {"COREJX", false, despacho + "Error en TdmSFacturasCxC.cancelarFactura33. ", kCambioGateway},
        {"DIGIFACT", false, despacho + "Error en TdmSFacturasCxC.cancelarFacturaDigifact33. ", kCambioProveedor},
        {"DIGIFACT", true, despacho + "Error en TdmSFacturasCxC.cancelarFacturaDigifact33. ", kCambioProveedor},
    };
    for (const Caso& c : casos) {
        test::sql().exec("update parametros set valor = $1 where clave = 'PACFC'", c.pacfc);
        if (std::string(c.pacfc) == "DIGIFACT")
            test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", provider.descriptionUrl());
        // A balance of 150 against an amount of 200 means 50 was applied.
        test::sql().exec("update documentos_cxc set saldo = 150 where documento_cxc_id = $1", propio);
        std::string antes = huella();
        EXPECT_EQ(cancela("TdmSFacturasCxC.cancelarFactura33", "CAP", "CAJA", c.acuse, "<acuse/>").value("error", ""),
                  c.prefijo + "La factura ya tuvo aplicaciones. No se puede cancelar")
            << c.pacfc;
        EXPECT_EQ(huella(), antes);
        // The balance is restored so that the stale status is the one reason left, and the
        // fingerprint is taken again because this update changed the document's row.
        test::sql().exec("update documentos_cxc set saldo = 200 where documento_cxc_id = $1", propio);
        antes = huella();
        // The request says "IMP" while the invoice is "CAP": the status the client saw must still
        // be the stored one.
        EXPECT_EQ(cancela("TdmSFacturasCxC.cancelarFactura33", "IMP", "CAJA", c.acuse, "<acuse/>").value("error", ""),
                  c.prefijo + c.cambio)
            << c.pacfc;
        EXPECT_EQ(huella(), antes);
    }
    // The checks come before the outside call; after it, a refusal here would leave the invoice
    // cancelled outside and active in the database.
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_TRUE(cancelaciones().empty());
}

TEST_F(CancelacionTest, AnInvoiceOfAnotherCompanyIsNotFound) {
    // The invoice moves to company 2 while the request keeps naming company 1, so the two checks
    // below can be told apart by their messages.
    test::sql().exec("update facturas_clientes set empresa_id = 2");
    std::string antes = huella();
    // The invoice names a company the session does not reach: refused before the method looks for it.
    EXPECT_EQ(cancela().value("error", ""),
              "Error en TdmSFacturasCxC.cancelarFactura33. El usuario de la sesión no tiene acceso a la empresa 2.");
    EXPECT_EQ(huella(), antes);
    // Reaching both companies, the invoice is still not one of the company the call names.
    test::linkCompanies(1, {2});
    EXPECT_EQ(cancela().value("error", ""),
              "TdmSFacturasCxC.cancelarFactura33. Error: Error en TdmSFacturasCxC.cancelarFactura33. No se encontró la "
              "factura.");
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(CancelacionTest, AnAcknowledgementHandedInIsStoredVerbatimAndRestoresTheCoveredNotes) {
    proveedor();
    // The double space, the entity and the accent would change if the XML were parsed and written
    // again, so they show that the text is stored as received.
    const std::string acuse = "<Acuse Fecha=\"2024-03-20\">  texto &amp; más </Acuse>";
    // With the flag true the acknowledgement in the request is used and the provider is not
    // called.
    Json r = cancela("TdmSFacturasCxC.cancelarFactura33", "CAP", "CAJA", true, acuse);
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_TRUE(provider.calls().empty());
    // The invoice's own document ends neither current nor applicable, the reverse of the notes it
    // covered, and takes the request's date of the 20th for both dates.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', estatus, tipo_movto, docto_actual, aplicable, facturable, fecha_cancelacion, "
                  "fecha_movto, xml_cancelacion) from documentos_cxc where documento_cxc_id = $1",
                  propio),
              "CAN|FACCA|N|f|f|2024-03-20|2024-03-20|" + acuse);
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estatus, fecha_cancelacion) from facturas_clientes"),
              "CAN|2024-03-20");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(distinct estatus, ',') from facturas_clientes_detalle"),
              "CAN");
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(distinct estatus, ',') from facturas_clientes_documentos"),
              "CAN");
    // The status returned to depends on each note's own origin. The flags are on again and the
    // cancellation date is cleared.
    EXPECT_EQ(cubiertos(), "TRA|FACCA|S|t|t|null|2024-03-20 CAP|FACCA|S|t|t|null|2024-03-20");
    // The covered documents are logged by the request's origin, not their own.
    EXPECT_EQ(bitacora(), std::to_string(propio) + "|FAC|CAN|CANCELACION X ACUSE, Fecha Trabajo: 20/03/2024 / " +
                              std::to_string(caja) + "|FAC|TRA|CANCELACIÓN FACTURA FA5001 / " + std::to_string(cxc) +
                              "|FAC|TRA|CANCELACIÓN FACTURA FA5001");
    EXPECT_EQ(test::count("select count(*) from notas_credito"), 0);
    // A second cancellation finds the status changed.
    EXPECT_EQ(cancela("TdmSFacturasCxC.cancelarFactura33", "CAP", "CAJA", true, acuse).value("error", ""),
              std::string("TdmSFacturasCxC.cancelarFactura33. Error: Error en TdmSFacturasCxC.cancelarFacturaDigifact33. ") +
                  kCambioProveedor);
}

TEST_F(CancelacionTest, TheProviderCancelsWithTheLoginOfTheProviderThatStampedTheInvoice) {
    proveedor();
    // The provider's code and message are joined as "305 - R". This call names the provider method
    // itself, so the error lacks the prefix that cancelarFactura33 adds.
    provider.answer("CancelaCFDIV33", {{"CodigoError", "305"}, {"ErrorCancelacion", "R"}, {"CancelacionCorrecta", "false"}});
    std::string antes = huella();
    EXPECT_EQ(cancela("TdmSFacturasCxC.cancelarFacturaDigifact33", "CAP", "CXC").value("error", ""),
              "Error en TdmSFacturasCxC.cancelarFacturaDigifact33. 305 - R");
    EXPECT_EQ(huella(), antes);  // the invoice active, the mark cleared

    // The same invoice again, now accepted: the refusal must not have left anything that blocks a
    // later cancellation.
    provider.answer("CancelaCFDIV33", {{"AcuseCancelacion", "<Acuse>ok</Acuse>"}, {"CancelacionCorrecta", "true"}});
    Json r = cancela("TdmSFacturasCxC.cancelarFactura33", "CAP", "CXC");
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // The refused attempt is counted too, so the accepted one is at index 1.
    auto c = cancelaciones();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(std::string(c[1].at("cancelacionrequest/Usuario").text().get()), "otra-cuenta");
    EXPECT_EQ(std::string(c[1].at("cancelacionrequest/Contrasena").text().get()), "otra-clave");
    EXPECT_EQ(std::string(c[1].at("cancelacionrequest/UUID").text().get()), uuid);
    EXPECT_EQ(test::sql().value<std::string>("select xml_cancelacion from documentos_cxc where documento_cxc_id = $1",
                                             propio),
              "<Acuse>ok</Acuse>");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_clientes"), "CAN");
    // The request's origin is "CXC" this time, so both notes are logged with "CAP". The first
    // entry says the cancellation came from the service and not from an acknowledgement handed in.
    EXPECT_EQ(bitacora(), std::to_string(propio) + "|FAC|CAN|CANCELACION X WS, Fecha Trabajo: 20/03/2024 / " +
                              std::to_string(caja) + "|FAC|CAP|CANCELACIÓN FACTURA FA5001 / " + std::to_string(cxc) +
                              "|FAC|CAP|CANCELACIÓN FACTURA FA5001");
}

TEST_F(CancelacionTest, AnInvoiceWithoutProviderIsCancelledWithTheFavouritesLogin) {
    proveedor();
    // An invoice that does not say who stamped it falls back to the favourite account.
    test::sql().exec("update facturas_clientes set pac_id = null");
    ASSERT_FALSE(cancela().contains("error"));
    auto c = cancelaciones();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(std::string(c[0].at("cancelacionrequest/Usuario").text().get()), "cuenta");
}

TEST_F(CancelacionTest, AnAcknowledgementThatCannotBeStoredIsKeptAndStoredByTheNextCall) {
    proveedor();
    provider.answer("CancelaCFDIV33", {{"AcuseCancelacion", "<Acuse>ok</Acuse>"}, {"CancelacionCorrecta", "true"}});
    // The trigger lets the provider's call succeed and then makes storing fail, because the
    // invoice's row cannot be updated.
    test::sql().exec(R"(create function falla_cancelacion() returns trigger language plpgsql as
                        $$ begin raise exception 'sin espacio'; end $$)");
    test::sql().exec("create trigger falla before update on facturas_clientes for each row "
                     "execute function falla_cancelacion()");
    std::string e = cancela().value("error", "");
    // The error has to say two things: that the cancellation was done outside but not stored, and
    // why.
    EXPECT_NE(e.find("quedó hecha y no se guardó"), std::string::npos) << e;
    EXPECT_NE(e.find("sin espacio"), std::string::npos) << e;
    // The acknowledgement survives although the changes to the invoice were undone, so it cannot
    // depend on the transaction that failed.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estado, xml) from timbrados"), "TIM|<Acuse>ok</Acuse>");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_clientes"), "CAP");
    // Meanwhile the invoice is not cancelled again, and the kept acknowledgement stays.
    e = cancela().value("error", "");
    EXPECT_NE(e.find("quedó hecha y no se guardó"), std::string::npos) << e;
    EXPECT_EQ(cancelaciones().size(), 1u);

    // Once the store works the same request completes it, answers as the first would have, and cancels
    // nothing more; the sweep finds nothing left.
    test::sql().exec("drop trigger falla on facturas_clientes");
    // The invoice is still "CAP", so the status check lets the repeat through, and the kept
    // acknowledgement takes the place of a new call.
    Json r = cancela();
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(cancelaciones().size(), 1u);
    test::Facturacion f(s);
    // By now the repeat has stored the outcome. The sweep must leave it at "ALM" and not log the
    // cancellation a second time.
    f->completaPorGuardar(1);
    EXPECT_EQ(test::sql().value<std::string>("select estado from timbrados"), "ALM");
    EXPECT_EQ(test::count("select count(*) from bitacora where estatus_actual = 'CAN'"), 1);
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estatus, xml_cancelacion) from documentos_cxc "
                                             "where documento_cxc_id = $1", propio),
              "CAN|<Acuse>ok</Acuse>");
    EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_clientes"), "CAN");
    EXPECT_EQ(cubiertos(), "TRA|FACCA|S|t|t|null|2024-03-20 CAP|FACCA|S|t|t|null|2024-03-20");
}

TEST_F(CancelacionTest, TheGatewayStampsAnEgresoNoteRelatedToTheInvoiceWithATransferPerRate) {
    Json r = cancela();
    ASSERT_FALSE(r.contains("error")) << r.dump();
    auto doc = gateway.lastDocument();
    auto& cp = doc["comprobante"];
    // The note takes "E" and use "G02" where the invoice has "I" and "G03", and its series comes
    // from the favourite provider's configuration.
    EXPECT_EQ(cp["tipoDeComprobante"], "E");
    EXPECT_EQ(cp["metodoPago"], "PUE");
    EXPECT_EQ(cp["serie"], "NC");
    EXPECT_EQ(cp["receptor"]["usoCFDI"], "G02");
    EXPECT_EQ(cp["cfdiRelacionados"]["tipoRelacion"], "01");
    // The relation carries the invoice's UUID; the note gets a UUID of its own, checked further
    // down.
    EXPECT_EQ(cp["cfdiRelacionados"]["cfdiRelacionado"][0]["uuid"], uuid);
    EXPECT_EQ(doc["email"], "a@peña.mx,b@peña.mx");
    // One transfer per rate: 8 % of 50 is 4, 16 % of 100 is 16, and the zero rate is listed too
    // instead of being dropped.
    auto traslados = cp["impuestos"]["traslados"]["traslado"];
    ASSERT_EQ(traslados.size(), 3u) << cp.dump();
    EXPECT_EQ(traslados[0]["tasaOCuota"], 0.08);
    EXPECT_EQ(traslados[0]["importe"], 4);
    EXPECT_EQ(traslados[1]["tasaOCuota"], 0.16);
    EXPECT_EQ(traslados[1]["importe"], 16);
    EXPECT_EQ(traslados[2]["tasaOCuota"], 0);

    db::Result n = test::sql().query("select nota_credito_id, origen, tipo_fac, claveuso, clavemetodopago, estatus, uuid, "
                                     "cfd, cfd_version, folio, serie, documento_relacionado, documento_cxc_id, pac_id "
                                     "from notas_credito");
    ASSERT_EQ(n.rowCount(), 1u);
    EXPECT_EQ(n.get<std::string>(0, "origen"), "CAN");
    EXPECT_EQ(n.get<std::string>(0, "tipo_fac"), "FC");
    EXPECT_EQ(n.get<std::string>(0, "claveuso"), "G02");
    EXPECT_EQ(n.get<std::string>(0, "clavemetodopago"), "PUE");
    EXPECT_EQ(n.get<std::string>(0, "estatus"), "CAP");
    // The folio is the invoice's; the series "NC" is what sets the note apart.
    EXPECT_EQ(n.get<int32_t>(0, "folio"), 5001);
    EXPECT_EQ(n.get<std::string>(0, "serie"), "NC");
    EXPECT_EQ(n.get<int32_t>(0, "documento_relacionado"), factura);
    EXPECT_EQ(n.get<int32_t>(0, "documento_cxc_id"), propio);
    // The note is stamped with the favourite's account, although the invoice itself names provider
    // 5.
    EXPECT_EQ(n.get<int32_t>(0, "pac_id"), 2);
    // The stored XML has to be valid CFDI 3.3 and contain the UUID of the note's own column, so
    // that row and document agree.
    std::string xml = n.get<std::string>(0, "cfd");
    EXPECT_EQ(test::validateCfdi33(xml), "") << xml;
    EXPECT_NE(n.get<std::string>(0, "uuid"), uuid);
    EXPECT_NE(xml.find(n.get<std::string>(0, "uuid")), std::string::npos);
    EXPECT_EQ(n.get<std::string>(0, "cfd_version"), "3.3");
    // The note copies the three lines with their numbers and subtotals, and they are active while
    // the invoice's lines are cancelled.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(concat_ws('|', renglon, subtotal, estatus), ' ' "
                                             "order by renglon) from notas_credito_detalle where nota_credito_id = $1",
                                             n.get<int32_t>(0, "nota_credito_id")),
              "1|100.0000000|CAP 2|50.0000000|CAP 3|30.0000000|CAP");
    // This route leaves no acknowledgement on the document, so the column stays null.
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', estatus, tipo_movto, xml_cancelacion is null) "
                                             "from documentos_cxc where documento_cxc_id = $1",
                                             propio),
              "CAN|FACCA|t");
    EXPECT_EQ(cubiertos(), "TRA|FACCA|S|t|t|null|2024-03-20 CAP|FACCA|S|t|t|null|2024-03-20");
    // The first entry gives just the work date, without the words that the provider route puts
    // before it.
    EXPECT_EQ(bitacora(), std::to_string(propio) + "|FAC|CAN|Fecha Trabajo: 20/03/2024 / " + std::to_string(caja) +
                              "|FAC|TRA|CANCELACIÓN FACTURA FA5001 / " + std::to_string(cxc) +
                              "|FAC|TRA|CANCELACIÓN FACTURA FA5001");
    // One row, already stored: nothing is left for the sweep.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(estado, ',') from timbrados"), "ALM");
}

TEST_F(CancelacionTest, AGatewayRefusalOrAReplyWithoutTheNoteLeavesEverythingAsBefore) {
    // A refusal with a message, an approval without the CFDI, and an empty body. An approval alone
    // is not enough, since without the stamped XML there is no note to store.
    const std::pair<std::string, std::string> casos[] = {
        {R"({"codigo":"ERR","mensaje":"RFC inválido"})", "RFC inválido"},
        {R"({"codigo":"OK","mensaje":"listo"})", "no trae el CFDI timbrado."},
        {"", "cancelarFactura33. Error al cancelar CFDI.\r\n\r\n"},
    };
    std::string antes = huella();
    for (const auto& [respuesta, motivo] : casos) {
        gateway.script(FakeGateway::json(respuesta));
        std::string e = cancela().value("error", "");
        EXPECT_EQ(e.rfind("TdmSFacturasCxC.cancelarFactura33. Error: Error en TdmSFacturasCxC.cancelarFactura33. ", 0), 0u)
            << e;
        EXPECT_NE(e.find(motivo), std::string::npos) << e;
        // The fingerprint counts timbrados as well, so this also shows that the mark set before
        // the call was removed.
        EXPECT_EQ(huella(), antes) << respuesta;
    }
    // The mark gone, the next cancellation goes through.
    ASSERT_FALSE(cancela().contains("error"));
    EXPECT_EQ(test::count("select count(*) from notas_credito"), 1);
}

TEST_F(CancelacionTest, AUuidThatIsNotTheInvoicesStampsNothing) {
    std::string antes = huella();
    // The method compares the UUID sent with the stored one before it calls the gateway; a
    // mismatch costs no stamp.
    EXPECT_EQ(cancela("TdmSFacturasCxC.cancelarFactura33", "CAP", "CAJA", false, "", test::freshCfdiUuid())
                  .value("error", ""),
              "TdmSFacturasCxC.cancelarFactura33. Error: Error en TdmSFacturasCxC.cancelarFactura33. El UUID no "
              "corresponde a la factura.");
    EXPECT_EQ(huella(), antes);
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(CancelacionTest, TwoConcurrentCancellationsMakeOneNote) {
    Json a, b;
    {
        // The second thread needs a session and login of its own; the helper cancela() always goes
        // through the fixture's calls.
        test::Calls otra{s};
        otra.loginAs(1);
        test::linkCompanies(1, {1});
        std::thread t1([&] { a = cancela(); });
        std::thread t2([&] {
            // The parameters are written out to match what cancela() sends by default, so both
            // requests are the same one.
            b = otra.reply("TdmSFacturasCxC.cancelarFactura33",
                           {factura, 1, 9, 4, 12, "2024-03-20T00:00:00", uuid, "CXC", "CAP", "CAN", "CAJA", "", false, ""});
        });
        // Both threads must end before the replies are read and before otra goes out of scope.
        t1.join();
        t2.join();
    }
    // The later one is refused, or, when it comes between the first's stamp and its storing, completes
    // that cancellation as the same request sent again does and is answered as done: one note either way,
    // one cancellation sent.
    const bool primeraBien = !a.contains("error"), segundaBien = !b.contains("error");
    EXPECT_TRUE(primeraBien || segundaBien) << a.dump() << b.dump();
    EXPECT_EQ(test::count("select count(*) from notas_credito"), 1);
    EXPECT_EQ(gateway.requests().size(), 1u) << a.dump() << b.dump();
}

TEST_F(CancelacionTest, ARouteNotConfiguredInTheseLettersCancelsNothing) {
    // The value is compared exactly: lower case, a leading space or an empty value picks no route.
    for (const char* valor : {"corejx", " DIGIFACT", ""}) {
        test::sql().exec("update parametros set valor = $1 where clave = 'PACFC'", valor);
        std::string antes = huella();
        // The line break in this message is a line feed followed by a carriage return, in that
        // order.
        EXPECT_EQ(cancela().value("error", ""), "TdmSFacturasCxC.cancelarFactura33. Error: No se ha configurado el PAC "
                                                "de facturación.\n\rReporte a sistemas.")
            << valor;
        EXPECT_EQ(huella(), antes);
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(CancelacionTest, ANoteCopiedFromAGlobalInvoiceKeepsItsDatesAndPaymentMethod) {
    // Capture date, date and time all differ from each other and from today, so a field taken from
    // the wrong column or the clock would show.
    int global = test::sql().value<int32_t>(
        "insert into facturas_globales (empresa_id, sucursal_id, fecha_captura, fecha, hora, folio, clavemetodopago, "
        "subtotal, iva, importe, uuid, cliente_sucursal_id) values (1, 12, '2024-02-01', '2024-02-02', '08:15', 90, "
        "'PPD', 100, 16, 116, 'U-G', 3) returning factura_global_id");
    test::sql().exec("insert into facturas_globales_detalle (factura_global_id, renglon, empresa_id, cantidad, subtotal, "
                     "iva, porc_iva) values ($1, 1, 1, 2, 100, 16, 16)",
                     global);
    test::Facturacion f(s);
    // The last argument tells that the key belongs to a global invoice and not to a customer's.
    // The call returns the key of the new note.
    int nota = f->GuardaNotaCreditoXCancelacionFactura(1, global, 9, 12, true);
    // Dates, time, "PPD", folio and UUID are copied from the invoice, while the use becomes "G02".
    // The series is stored as empty text, not null, and the customer branch 3 is not carried over.
    EXPECT_EQ(test::sql().value<std::string>(
                  "select concat_ws('|', origen, tipo_fac, fecha_captura, fecha, hora, clavemetodopago, claveuso, "
                  "coalesce(serie, 'null'), folio, uuid, estatus, documento_relacionado = $2, sucursal_equivalencia, "
                  "coalesce(cliente_sucursal_id, 0)) from notas_credito where nota_credito_id = $1",
                  nota, global),
              "CAP|FG|2024-02-01|2024-02-02|08:15:00|PPD|G02||90|U-G|CAP|t|12|0");
    EXPECT_EQ(test::count("select count(*) from notas_credito_detalle where nota_credito_id = " + std::to_string(nota)), 1);
    // The invoice exists but belongs to company 1, so asking as company 2 has to fail. ADD_FAILURE
    // is reached only if the call returns.
    try {
        f->GuardaNotaCreditoXCancelacionFactura(2, global, 9, 12, true);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Error en TdmSFacturasCxC.GuardaNotaCreditoXCancelacionFactura. No se encontró la factura.");
    }
}

TEST_F(CancelacionTest, GeneralInvoicesAreNotCancelledHere) {
    std::string antes = huella();
    // The arguments are those of a real invoice, so the refusal does not come from a missing row
    // but from the method itself, which points to the other module.
    EXPECT_EQ(calls.reply("TdmSFacturasCxC.cancelarFacturaGeneral",
                          {factura, 1, 9, "2024-03-20T00:00:00", uuid, "CXC", "CAP", "CAN", "CAJA", ""})
                  .value("error", ""),
              "Error en TdmSFacturasCxC.cancelarFacturaGeneral. Las facturas generales se cancelan con "
              "TdmFacturacionGeneral.cancelarFacturaGeneral.");
    EXPECT_EQ(huella(), antes);
}


// Credit notes as the client sends them, and the stored PDFs.
class NotaCreditoTest : public CancelacionTest {
protected:
    // Builds one header row per key, the same apart from the key. The values below follow the
    // order of these columns, so a column added or moved here needs the same change in the row.
    // The last value, a date in 2001, is there to show that the stored date is not taken from it.
    static Json encabezado(const std::vector<int>& ids) {
        std::vector<std::pair<std::string, std::string>> cols = {
            {"nota_credito_id", "Integer"}, {"fecha_captura", "DateTime"}, {"concepto", "String"},
            {"serie", "String"}, {"folio", "Integer"}, {"cliente_id", "Integer"}, {"observaciones", "String"},
            {"subtotal", "Float"}, {"iva", "Float"}, {"ret_iva", "Float"}, {"ret_isr", "Float"},
            {"ret_ieps", "Float"}, {"importe", "Float"}, {"documento_cxc_id", "Integer"},
            {"condicion_pago_id", "Integer"}, {"forma_pago_id", "Integer"}, {"estatus_cfdi_id", "Integer"},
            {"tipo_electronico", "String"}, {"serie_cfd", "String"}, {"folioe", "String"}, {"hora", "String"},
            {"uuid", "String"}, {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"cfd", "String"},
            {"dias_credito", "Integer"}, {"estatus", "String"}, {"fecha_cancelacion", "DateTime"},
            {"fecha_vencimiento", "DateTime"}, {"numero_cuenta", "String"}, {"borrar", "Boolean"},
            {"cliente_sucursal_id", "Integer"}, {"lista_metodos_pago_id", "String"}, {"claveregimen", "String"},
            {"clavetipo_comprobante", "String"}, {"claveuso", "String"}, {"clavemetodopago", "String"},
            {"lugar_expedicion", "String"}, {"cfd_version", "String"}, {"pac_id", "Integer"}, {"origen", "String"},
            {"documento_relacionado", "Integer"}, {"es_factura_global", "Boolean"}, {"fecha", "DateTime"}};
        std::vector<Json> rows;
        for (int id : ids)
            rows.push_back(Json::array({id, "2024-03-18T00:00:00", "NCR", "NC", 7, 10, "DEVOLUCION", 100, 16, 0, 0, 0,
                                        116, nullptr, 1, 3, nullptr, "TE", "", "", "11:30:00", "", 1, 12, "", 0, "CAP",
                                        nullptr, nullptr, "", false, 1, "", "601", "E", "G02", "PUE", "64000", "3.3",
                                        2, "NCR", nullptr, false, "2001-01-01T00:00:00"}));
        return test::clientDataset(cols, rows);
    }
    // Each pair gives the note and the line number. A field named in sinCampo is left out of the
    // dataset altogether, which is not the same as sending it null.
    static Json detalle(const std::vector<std::pair<int, int>>& lineas, const std::string& sinCampo = "") {
        std::vector<std::pair<std::string, std::string>> cols = {
            {"nota_credito_id", "Integer"}, {"renglon", "Integer"}, {"tipo_producto", "String"}, {"unidad", "String"},
            {"cantidad", "Float"}, {"descripcion", "String"}, {"iva", "Float"}, {"precio_unitario", "Float"},
            {"importe", "Float"}, {"precio_unitario_iva", "Float"}, {"subtotal", "Float"}, {"importe_iva", "Float"},
            {"ret_iva", "Float"}, {"ret_isr", "Float"}, {"ret_ieps", "Float"}, {"cfs", "String"},
            {"empresa_id", "Integer"}, {"estatus", "String"}, {"borrar", "Boolean"}, {"claveprodserv", "String"},
            {"claveunidadmedida", "String"}, {"porc_iva", "Float"}};
        std::vector<Json> rows;
        for (auto [nota, renglon] : lineas) {
            Json todo = Json::array({nota, renglon, "P", "LITRO", 5, "MAGNA", 16, 20, 116, 23.2, 100, 116, 0, 0, 0, "",
                                     1, "CAP", false, "15101514", "LTR", 16});
            Json row = Json::array();
            // The row is filtered by the names in cols, so the column itself may be erased only
            // after the rows are built. Columns and values then still match by position.
            for (size_t i = 0; i < cols.size(); ++i)
                if (cols[i].first != sinCampo) row.push_back(todo[i]);
            rows.push_back(row);
        }
        std::erase_if(cols, [&](const auto& c) { return c.first == sinCampo; });
        return test::clientDataset(cols, rows);
    }
    // The work date, the 19th, differs from the capture date of the 18th and from the date in the
    // header, so the stored date shows where it came from.
    Json registra(const Json& e, const Json& d) {
        return calls.reply("TdmSFacturasCxC.RegistraNotaCredito", {e, d, "2024-03-19T00:00:00"});
    }
};

TEST_F(NotaCreditoTest, TheClientsNoteIsStoredAsSentWithTheWorkDate) {
    // Two header rows and no lines: a note without detail is accepted.
    Json r = registra(encabezado({40, 41}), detalle({}));
    ASSERT_FALSE(r.contains("error")) << r.dump();
    // Only the current (first) row of the header, dated by the work date, no log row.
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(concat_ws('|', nota_credito_id, fecha, fecha_captura, "
                                             "hora, serie, folio, importe, es_factura_global), ' ') from notas_credito"),
              "40|2024-03-19|2024-03-18|11:30:00|NC|7|116.00|f");
    EXPECT_EQ(test::count("select count(*) from notas_credito_detalle"), 0);
    EXPECT_EQ(test::count("select count(*) from bitacora"), 0);

    // Lines keep their own note; the shared sequence has moved past every key the client sent.
    ASSERT_FALSE(registra(encabezado({50}), detalle({{50, 1}, {51, 1}})).contains("error"));
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(nota_credito_id || '/' || renglon, ' ' order by "
                                             "nota_credito_id) from notas_credito_detalle"),
              "50/1 51/1");
    // The gateway route takes its note's key from the sequence. The client sent keys up to 51, one
    // of them only in a line, so the next must be 52; a sequence left behind would collide.
    Json r2 = cancela();
    ASSERT_FALSE(r2.contains("error")) << r2.dump();
    EXPECT_EQ(test::count("select max(nota_credito_id) from notas_credito"), 52);
}

TEST_F(NotaCreditoTest, ADuplicateKeyOrAMissingFieldLeavesNothing) {
    ASSERT_FALSE(registra(encabezado({40}), detalle({{40, 1}})).contains("error"));
    std::string antes = huella();
    // The second line repeats the key 41/1. The prefix is checked and not the rest, which is the
    // cause.
    std::string e = registra(encabezado({41}), detalle({{41, 1}, {41, 1}})).value("error", "");
    EXPECT_EQ(e.rfind("Error en TdmSFacturasCxC.RegistraNotaCredito. ", 0), 0u) << e;
    // The fingerprint counts notes and lines, so header 41 and its first line were undone with the
    // duplicate.
    EXPECT_EQ(huella(), antes);
    // A missing field is an error that names it, and not a value silently left empty.
    e = registra(encabezado({42}), detalle({{42, 1}}, "porc_iva")).value("error", "");
    EXPECT_NE(e.find("porc_iva"), std::string::npos) << e;
    EXPECT_EQ(huella(), antes);
}

TEST_F(NotaCreditoTest, StoredPdfsKeepTheInvoicesCompanyAndEachCallAddsARow) {
    test::Facturacion f(s);
    // The third argument is a user; the company is not passed and has to come from the invoice. A
    // second PDF does not replace the first.
    f->GuardaPDF(factura, "JVBERi0x", 9);
    f->GuardaPDF(factura, "JVBERi0y", 9);
    EXPECT_EQ(test::sql().value<std::string>("select string_agg(concat_ws('|', factura_cliente_id, empresa_id, "
                                             "factura_pdf), ' ' order by factura_pdf) from facturas_clientes_pdf"),
              std::to_string(factura) + "|1|JVBERi0x " + std::to_string(factura) + "|1|JVBERi0y");
    // This invoice belongs to company 2, while the session logged in for company 1's cases, so a
    // stored 2 can come only from the invoice.
    int global = test::sql().value<int32_t>("insert into facturas_globales (empresa_id) values (2) "
                                            "returning factura_global_id");
    f->GuardaPDFGlobal(global, "JVBERi0z");
    EXPECT_EQ(test::sql().value<std::string>("select concat_ws('|', factura_global_id, empresa_id, factura_pdf) "
                                             "from facturas_globales_pdf"),
              std::to_string(global) + "|2|JVBERi0z");
}

// A payment receipt cancelled at the gateway, in process.
TEST_F(CancelacionTest, APaymentReceiptIsCancelledAtTheGatewayOnlyWithItsAcknowledgement) {
    const std::string recibo = test::freshCfdiUuid();
    // Two companies share the application number and the UUID, so an update that forgot the
    // company would change both rows.
    test::sql().exec("insert into comprobante_pago (empresa_id, aplicacion_id, uuid, estatus) "
                     "values (1, 70, $1, 'CAP'), (2, 70, $1, 'CAP')",
                     recibo);
    // The request is filled by hand with what should go to the gateway; the method adds nothing to
    // it but the form of the JSON.
    invoicing::TFactura33Cancelar k;
    k.email = "a@peña.mx";
    k.sucursal = 12;
    k.rfc = "EKU9003173C9";
    k.userid = "cuenta";
    k.password = "clave-pac";
    k._uuid = recibo;
    test::Facturacion f(s);
    // A null acknowledgement is written as "-", and the date is reduced to whether it is set.
    auto estado = [] {
        return test::sql().value<std::string>(
            "select string_agg(concat_ws('|', empresa_id, estatus, coalesce(xml_cancelacion, '-'), "
            "fecha_cancelacion is not null), ' ' order by empresa_id) from comprobante_pago");
    };
    // A refusal, an empty body and an approval without the acknowledgement: none of the three may
    // mark the receipt as cancelled.
    const std::pair<std::string, std::string> fallas[] = {
        {R"({"codigo":"ERR","mensaje":"No cancelable"})", "Error al cancelar el comprobante: \r\nNo cancelable"},
        {"", "sin contenido"},
        {R"({"codigo":"OK"})", "no trae el acuse"},
    };
    for (const auto& [respuesta, motivo] : fallas) {
        gateway.script(FakeGateway::json(respuesta));
        try {
            f->cancelarComprobantePago(k, 1, 70);
            ADD_FAILURE() << respuesta;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Error en TdmSFacturasCxC.cancelarComprobantePago ", 0), 0u);
            EXPECT_NE(std::string(e.what()).find(motivo), std::string::npos) << e.what();
        }
        EXPECT_EQ(estado(), "1|CAP|-|f 2|CAP|-|f");
        // No kept outcome may remain after a failure; there is none to complete, and the next
        // attempt must be able to start.
        EXPECT_EQ(test::count("select count(*) from timbrados"), 0);
    }
    // The gateway sends the acknowledgement in base64, and it is stored decoded.
    gateway.script(FakeGateway::json(R"({"codigo":"OK","xml":")" + base64Encode("<Acuse/>") + R"("})"));
    f->cancelarComprobantePago(k, 1, 70);
    // A receipt's cancelled status is "CA", not the "CAN" of invoices, and the row of company 2 is
    // unchanged.
    EXPECT_EQ(estado(), "1|CA|<Acuse/>|t 2|CAP|-|f");
    auto doc = gateway.lastDocument();
    // The ordered type keeps its members as written, so comparing the two texts also fixes their
    // order. The branch, a number in the request, goes out as the text "12".
    EXPECT_EQ(doc.dump(), nlohmann::ordered_json({{"email", "a@peña.mx"}, {"sucursal", "12"}, {"rfc", "EKU9003173C9"},
                                                  {"userid", "cuenta"}, {"password", "clave-pac"}, {"UUID", recibo}})
                              .dump());
    EXPECT_EQ(gateway.requests().back().path, "/api/cancelarCFDI");
}

// The gateway's refusal of the cancelling note reads without "(core) ", as the route's own text.
TEST_F(CancelacionTest, AGatewayRefusalOfTheCancellingNoteReadsWithoutTheCoreMark) {
    // The reason comes in "detalle" here, where the earlier refusal used "mensaje".
    gateway.script(FakeGateway::json(R"({"codigo":"ERR","detalle":"R"})"));
    EXPECT_EQ(cancela().value("error", ""), "TdmSFacturasCxC.cancelarFactura33. Error: Error en "
                                            "TdmSFacturasCxC.cancelarFactura33. \r\nError al timbrar la factura: \r\nR");
}

// Both routes with the outcome received and then its store refused (a trigger that raises), or the
// session to the database dropped while the route waited on the outside call; then the same request
// again, which completes it and answers success, and the sweep: one outcome asked for, the invoice
// cancelled once.
TEST_F(CancelacionTest, ACancellationKeepsItsOutcomeThroughAFailedStoreOrADroppedSessionAndAnswersTheRepeat) {
    provider.answer("CancelaCFDIV33", {{"AcuseCancelacion", "<Acuse>ok</Acuse>"}, {"CancelacionCorrecta", "true"}});
    // gateway chooses the route. sesion chooses the failure: true drops the database sessions
    // during the outside call, false makes storing fail.
    struct Caso {
        bool gateway, sesion;
    };
    for (const Caso c : {Caso{true, false}, Caso{true, true}, Caso{false, false}, Caso{false, true}}) {
        SCOPED_TRACE(std::string(c.gateway ? "gateway" : "proveedor") + (c.sesion ? ", sesión" : ", guardado"));
        // Each case cancels the invoice afresh.
        test::sql().exec("update facturas_clientes set estatus = 'CAP'");
        // The covered notes go back to "FAC" and the invoice's own document to "CAP", the statuses
        // a cancellation expects to find.
        test::sql().exec("update documentos_cxc set estatus = 'FAC', xml_cancelacion = null where documento_cxc_id "
                         "in ($1, $2)", caja, cxc);
        test::sql().exec("update documentos_cxc set estatus = 'CAP', xml_cancelacion = null where documento_cxc_id = $1",
                         propio);
        // An outcome kept by the previous case would be reused instead of calling outside again,
        // and old log rows would spoil the count of one at the end.
        test::sql().exec("delete from timbrados");
        test::sql().exec("delete from bitacora");
        // Both parameters are set for either route, so a case does not depend on which one ran
        // before it.
        if (c.gateway) {
            test::sql().exec("update parametros set valor = 'COREJX' where clave = 'PACFC'");
            test::sql().exec("update parametros set valor = $1 where clave = 'HTFAC'", gateway.base());
        } else {
            proveedor();
        }
        // Adds up the requests of both fakes, so one number covers either route.
        auto salidas = [&] { return gateway.requests().size() + cancelaciones().size(); };
        // The fakes keep their requests and the notes are not deleted between cases, so the checks
        // below compare against these starting values.
        const size_t antes = salidas();
        const int64_t notas = test::count("select count(*) from notas_credito");
        if (c.sesion) {
            // The hook runs when the request has arrived outside, so the session is lost after the
            // cancellation was asked for and before its outcome can be stored.
            auto cortar = [](const test::FakeHttpRequest&) { test::dropOtherSessions(); };
            if (c.gateway) gateway.onRequest = cortar;
            else provider.onPost = cortar;
        } else {
            // Replaced if present, because dropping the trigger at the end of a case leaves the
            // function behind.
            test::sql().exec("create or replace function falla_cancelacion() returns trigger language plpgsql as "
                             "$$ begin raise exception 'sin espacio'; end $$");
            test::sql().exec("create trigger falla before update on facturas_clientes for each row "
                             "execute function falla_cancelacion()");
        }
        Json r = cancela();
        // Without clearing the hooks, later requests would drop the sessions again.
        gateway.onRequest = nullptr;
        provider.onPost = nullptr;
        // A dropped session does not reach the client: the first call itself finishes and answers
        // success. A refused store is reported, with the invoice still active.
        if (c.sesion) {
            EXPECT_FALSE(r.contains("error")) << r.dump();
        } else {
            EXPECT_NE(r.value("error", "").find("quedó hecha y no se guardó"), std::string::npos) << r.dump();
            EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_clientes"), "CAP");
            // The trigger has to go before the repeat, or storing would fail once more.
            test::sql().exec("drop trigger falla on facturas_clientes");
        }
        // A repeat that completes the kept outcome answers as the first call would have; after a first call that
        // stored it, the repeat is a second cancellation and finds the status changed.
        r = cancela();
        if (c.sesion) {
            EXPECT_NE(r.value("error", "").find("El estatus de la factura ha cambiado"), std::string::npos) << r.dump();
        } else {
            EXPECT_FALSE(r.contains("error")) << r.dump();
        }
        // The sweep runs after the repeat and should find nothing to do; a second storing would
        // show in the counts below.
        test::Facturacion(s)->completaPorGuardar(0);

        // First call, repeat and sweep together made a single outside request.
        EXPECT_EQ(salidas() - antes, 1u);
        EXPECT_EQ(test::sql().value<std::string>("select estatus from facturas_clientes"), "CAN");
        EXPECT_EQ(test::sql().value<std::string>("select estatus from documentos_cxc where documento_cxc_id = $1",
                                                 propio),
                  "CAN");
        EXPECT_EQ(test::count("select count(*) from bitacora where estatus_actual = 'CAN'"), 1);
        db::Result t = test::sql().query("select xml, estado from timbrados");
        ASSERT_EQ(t.rowCount(), 1u);
        EXPECT_EQ(t.get<std::string>(0, "estado"), "ALM");
        if (c.gateway) {
            // The newest note is the one of this case, as notes of earlier cases are still in the
            // table.
            db::Result n = test::sql().query("select cfd, estatus from notas_credito order by nota_credito_id desc limit 1");
            EXPECT_EQ(test::count("select count(*) from notas_credito") - notas, 1);
            // The note's XML is the very text kept in timbrados, so finishing later used the stamp
            // already obtained and not a new one.
            EXPECT_EQ(n.get<std::string>(0, "cfd"), t.get<std::string>(0, "xml"));
            EXPECT_EQ(n.get<std::string>(0, "estatus"), "CAP");
            EXPECT_EQ(test::validateCfdi33(n.get<std::string>(0, "cfd")), "");
        } else {
            EXPECT_EQ(test::sql().value<std::string>("select xml_cancelacion from documentos_cxc "
                                                     "where documento_cxc_id = $1", propio),
                      "<Acuse>ok</Acuse>");
        }
    }
}

}  // namespace
}  // namespace zf
