// Cancellation requests with their notice by mail, and the cancellation of receivable documents.
#include "links.h"
#include "../organisation/fake_smtp.h"
#include "db/connection.h"
#include "fixtures.h"

namespace zf {
namespace {

namespace cxc = test::cxc;

// Each test starts from the base receivables data and a session of user 1 that reaches companies 1
// and 2. The requests go through calls by method name, and the outcome is read back from the
// tables as one compact string, so an expectation pins several columns at once.
class CancelacionTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
    }
    static int64_t count(const std::string& q) { return test::count(q); }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    // Since concat_ws skips nulls, the nullable columns are coalesced to keep their place. A
    // document with no facturable value reads "IMP:AC:DOCCP:true::100.00:-", with an empty fifth
    // field, and "-" stands for no cancellation date.
    static std::string estado(int id) {
        return q("select concat_ws(':', estatus, estatus_cancelacion, tipo_movto, aplicable::text, "
                 "coalesce(facturable::text, ''), saldo, coalesce(fecha_cancelacion::text, '-')) from documentos_cxc where documento_cxc_id = " +
                 std::to_string(id));
    }
    // Rows are joined in the order they were written, so expectations also check the sequence of
    // log entries. string_agg gives null over no rows, and the coalesce turns that into an empty
    // string.
    static std::string bitacora() {
        return q("select coalesce(string_agg(concat_ws('|', modulo_id, estatus_anterior, estatus_actual, observaciones), "
                 "',' order by movimiento_id), '') from bitacora");
    }
    // Users 20 (through a profile), 21 (his own grant) and 22 (granted, without e-mail) may authorise.
    static void autorizadores() {
        // User 22 has an address of blanks rather than null, and user 23 has a good address but is
        // granted the action in company 2 only. Both must be left out of a notice for company 1.
        test::sql().exec("insert into usuarios (usuario_id, nombre, clave, correo_electronico) values "
                         "(20, 'Ana Perfil', 'ANA', 'ana@zf.test'), (21, 'Beto Directo', 'BETO', 'beto@zf.test'), "
                         "(22, 'Ciro Sin Correo', 'CIRO', '  '), (23, 'Dora Otra Empresa', 'DORA', 'dora@zf.test')");
        int perfil = test::sql().value<int32_t>("insert into seguridad.ss_perfiles (empresa_id, aplicacion_id, "
                                                "descripcion) values (1, 'ZF', 'AUTORIZA') returning perfil_id");
        test::sql().exec("insert into seguridad.ss_perfiles_acciones (perfil_id, empresa_id, aplicacion_id, modulo, "
                         "forma, accion) values ($1, 1, 'ZF', 'CXC', 'frmConsultaSolicitudCancelacionesCxC', 'X')",
                         perfil);
        // The row of user 20 names a profile and leaves module, form and action null, so the right
        // is found only by following perfil_id to ss_perfiles_acciones. The other rows name the
        // action directly and have no profile.
        test::sql().exec("insert into seguridad.ss_usuarios_permisos (usuario_id, empresa_id, perfil_id, modulo, forma, "
                         "accion, operador, aplicacion_id) values "
                         "(20, 1, $1, null, null, null, 'A', 'ZF'), "
                         "(21, 1, null, 'CXC', 'frmConsultaSolicitudCancelacionesCxC', 'X', 'A', 'ZF'), "
                         "(22, 1, null, 'CXC', 'frmConsultaSolicitudCancelacionesCxC', 'X', 'A', 'ZF'), "
                         "(23, 2, null, 'CXC', 'frmConsultaSolicitudCancelacionesCxC', 'X', 'A', 'ZF')",
                         perfil);
    }
    // The port is text so that a test can pass either the port of its fake server or a blank,
    // which counts as a missing parameter.
    static void correo(const std::string& puerto) {
        for (auto [clave, valor] : std::vector<std::pair<const char*, std::string>>{
                 {"EMHOS", "127.0.0.1"}, {"EMHUS", ""}, {"EMHCV", ""}, {"EMHPT", puerto}, {"EMTMO", "1"},
                 {"EMEMN", "Cobranza"}, {"EMEMC", "cobranza@zf.test"}})
            test::parametro(1, "CORRE", clave, valor);
    }
    // The arguments are positional. The first nine are those of AsignaEstatusSolicitudCancelacion,
    // with the company second and the document fourth; client, reference and amount follow and
    // appear in the mail text. The last is "S" to send the notice or "N" to skip it.
    static Json solicitud(int id, const std::string& enviar) {
        return {"CXC", 1, 1, id, "IMP", "IMP", "AC", 5, "duplicado", "GASOLINERA", "R-1", "150.00", enviar};
    }
    test::Calls calls;
};

// Four users hold the action in some way, yet two messages are expected: user 22 has no usable
// address and user 23 belongs to another company. The fake server must exist before correo()
// because its port goes into the parameters.
TEST_F(CancelacionTest, ARequestIsMarkedAndMailedToEveryAuthoriser) {
    test::FakeSmtp smtp;
    autorizadores();
    correo(smtp.portText());
    int id = test::documento({.tipo = "A", .importe = "150"});
    calls.result("TdmSMovimientosCredito.SolicitudCancelacionDocumento", solicitud(id, "S"));
    // A request changes the cancellation status and the movement type and turns both flags off,
    // while the document's own status and balance stay as they were.
    EXPECT_EQ(estado(id), "IMP:AC:SOCAN:false:false:150.00:-");
    EXPECT_EQ(bitacora(), "CXC|IMP|IMP|Sol. Cancelación: AC. duplicado");
    auto m = smtp.messages();
    // This is an ASSERT because the next lines index the first two messages.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]["rcpt_tos"], Json::parse(R"(["ana@zf.test"])"));
    EXPECT_EQ(m[1]["rcpt_tos"], Json::parse(R"(["beto@zf.test"])"));
    for (const auto& mensaje : m) {
        std::string data = mensaje["data"];
        EXPECT_EQ(mensaje["mail_from"], "cobranza@zf.test");
        // The accented subject travels as a base64 encoded word. The line breaks on both sides
        // make the search match the whole header line.
        EXPECT_NE(data.find("\r\nSubject: =?UTF-8?B?" + base64Encode("Solicitud de Cancelación. EMPRESA 1") + "?=\r\n"),
                  std::string::npos)
            << data;
        // The blank line that ends the headers is part of the search, so the text must open the
        // body. Quoted-printable writes the two UTF-8 bytes of "ó" as =C3=B3.
        EXPECT_NE(data.find("\r\n\r\nSe ha solicitado la cancelaci=C3=B3n del documento.\r\nCliente:       GASOLINERA\r\n"
                            "Referencia:    R-1\r\nMonto:         150.00\r\nObservaciones: duplicado\r\n"),
                  std::string::npos)
            << data;
    }
}

// Marking and logging come before the mail and are kept when it fails. The caller gets an error
// although the request stands, so an error reply here does not mean that nothing was saved.
TEST_F(CancelacionTest, ARequestWhoseMailCannotGoStaysWithItsLogRows) {
    autorizadores();
    correo(" ");
    int id = test::documento({.tipo = "A", .importe = "150"});
    std::string e = calls.error("TdmSMovimientosCredito.SolicitudCancelacionDocumento", solicitud(id, "S"));
    // The reply joins the outer method's text and the inner method's error without a separator.
    // The list in brackets names all four required parameters even though only the port is blank.
    EXPECT_EQ(e, "Error en TdmSMovimientosCredito.SolicitudCancelacionDocumento. La solicitud se realizó de forma "
                 "correcta, pero ocurrió un error al enviar el correo de notificación de solicitud.Revise la "
                 "configuración en los parámetros por empresa y actualize la consulta.Error en "
                 "TdmSMovimientosCredito.EnviarNotificacionCancelacion. Faltan parámetros de conexión, verifique en "
                 "parámetros por empresa (HOST,EMISOR,CORREO EMISOR,PUERTO)");
    EXPECT_EQ(estado(id), "IMP:AC:SOCAN:false:false:150.00:-");
    EXPECT_EQ(bitacora(), "CXC|IMP|IMP|Sol. Cancelación: AC. duplicado,"
                          "CXC|IMP|IMP|Error al notificar solicitud. Revisar parámetros por empresa");
}

TEST_F(CancelacionTest, RequestsWithoutMailOrWithoutRecipientsOnlyMarkTheDocument) {
    int id = test::documento({.tipo = "A", .importe = "150"});
    calls.result("TdmSMovimientosCredito.SolicitudCancelacionDocumento", solicitud(id, "N"));
    EXPECT_EQ(bitacora(), "CXC|IMP|IMP|Sol. Cancelación: AC. duplicado");
    // A second request on a document already marked AC is accepted and logged again. With no
    // authoriser set up, the missing recipients add a log row and are not an error.
    calls.result("TdmSMovimientosCredito.SolicitudCancelacionDocumento", solicitud(id, "S"));
    EXPECT_EQ(bitacora(), "CXC|IMP|IMP|Sol. Cancelación: AC. duplicado,CXC|IMP|IMP|Sol. Cancelación: AC. duplicado,"
                          "CXC|IMP|IMP|No se encontraron usuarios con correo, para la notificación");
    EXPECT_EQ(estado(id), "IMP:AC:SOCAN:false:false:150.00:-");
}

TEST_F(CancelacionTest, ARejectedRequestMakesTheDocumentUsableAsItsConceptAllows) {
    // Only the NDV concept is left invoiceable, so the two documents must differ after the
    // rejection: the charge gets facturable back as true, the credit as false.
    test::sql().exec("update conceptos_credito set facturable = (concepto = 'NDV')");
    int credito = test::documento({.tipo = "A"}), cargo = test::documento({.tipo = "C"});
    for (int id : {credito, cargo}) {
        // The request comes first because it turns the flags off; otherwise the true values after
        // the rejection would prove nothing.
        calls.result("TdmSMovimientosCredito.AsignaEstatusSolicitudCancelacion",
                     {"CXC", 1, 1, id, "IMP", "IMP", "AC", 5, ""});
        calls.result("TdmSMovimientosCredito.AsignaEstatusSolicitudCancelacion",
                     {"CXC", 1, 1, id, "IMP", "IMP", "RE", 5, "no procede"});
    }
    EXPECT_EQ(estado(credito), "IMP:RE:RECAN:true:false:100.00:-");
    EXPECT_EQ(estado(cargo), "IMP:RE:RECAN:true:true:100.00:-");
    // Another company's call leaves the document as it is.
    calls.result("TdmSMovimientosCredito.AsignaEstatusSolicitudCancelacion",
                 {"CXC", 2, 1, credito, "IMP", "IMP", "AC", 5, ""});
    // Had the call for company 2 gone through, this would read AC and SOCAN again.
    EXPECT_EQ(estado(credito), "IMP:RE:RECAN:true:false:100.00:-");
}

TEST_F(CancelacionTest, ANeverAppliedDocumentIsCancelledAndItsRequestApproved) {
    int id = test::documento({.tipo = "A", .importe = "150", .cancelacion = "AC"});
    // An empty string means the document was cancelled; a refusal comes back as text in the same
    // place. The time of day is dropped when the date is stored, and the balance is not cleared.
    Json r = calls.result("TdmSMovimientosCredito.cancelarDocto", {id, "2021-03-15T10:30:00", 5})[0];
    EXPECT_EQ(r, "");
    EXPECT_EQ(estado(id), "CAN:AP:SOAPL:false:false:150.00:2021-03-15");
    // The cancellation is logged before the approval, and the approval row has an empty previous
    // status.
    EXPECT_EQ(bitacora(), "CXC|IMP|CAN|Cancelación. Fecha Trabajo: 15/03/2021,CXC||IMP|Sol. Cancelación: AP. ");
    EXPECT_EQ(count("select count(*) from envio_abonos"), 0) << "never exported: nothing is queued";
}

TEST_F(CancelacionTest, RefusalsAreReturnedAndStillApproveTheRequest) {
    int aplicado = test::documento({.tipo = "A", .importe = "150"});
    test::sql().exec("update documentos_cxc set saldo = 50, estatus = 'PAR' where documento_cxc_id = $1", aplicado);
    // This row makes the document one already exported, so a cancellation that went through would
    // be queued. The final count of 1 is this row alone.
    test::sql().exec("insert into envio_abonos (documento_cxc_id, empresa_id, cliente_id, sucursal_id, movimiento, "
                     "importe, enviado) values ($1, 1, 10, 3, 'A', 150, true)", aplicado);
    int desaplicado = test::documento({.tipo = "A", .importe = "80"});
    // A movement with no charges or credits leaves the balance at the full 80, yet its type alone
    // is enough to block the cancellation.
    test::sql().exec("insert into documentos_movtos (documento_cxc_id, empresa_id, cargos, abonos, tipo_movto) "
                     "values ($1, 1, 0, 0, 'APLDE')", desaplicado);
    struct Caso {
        int id;
        std::string respuesta, estado;
    } casos[] = {
        {aplicado, "El documento ya tiene aplicaciones. No puede ser cancelado", "PAR:AP:SOAPL:false:false:50.00:-"},
        {desaplicado, "Para cancelar este documento, es necesario comunicarse con el área de sistemas.",
         "IMP:AP:SOAPL:false:false:80.00:-"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(calls.result("TdmSMovimientosCredito.cancelarDocto", {c.id, "2021-03-15T00:00:00", 5})[0],
                  c.respuesta);
        EXPECT_EQ(estado(c.id), c.estado);
    }
    EXPECT_EQ(count("select count(*) from envio_abonos"), 1) << "a refused cancellation is not reported";
    EXPECT_EQ(count("select count(*) from bitacora where estatus_actual = 'CAN'"), 0);
}

// Unlike the refusals above, this one is raised as an error and leaves everything untouched: the
// request stays at AC instead of being approved, and nothing is logged.
TEST_F(CancelacionTest, ACardTerminalCreditIsNotCancelledHere) {
    int id = test::documento({.tipo = "A", .origen = "TPV", .cancelacion = "AC"});
    std::string e = calls.error("TdmSMovimientosCredito.cancelarDocto", {id, "2021-03-15T00:00:00", 5});
    EXPECT_EQ(e, "TdmSMovimientosCredito.cancelarDocto El abono fue generado por medio de la conciliación de "
                 "reembolsos TPV, no se puede cancelar por medio de este proceso, reporte el error a Sistemas");
    EXPECT_EQ(estado(id), "IMP:AC:DOCCP:true::100.00:-");
    EXPECT_EQ(bitacora(), "");
}

// A document exported once has its cancellation queued, also with the interface switched off since.
TEST_F(CancelacionTest, TheCancellationOfAnExportedDocumentIsQueued) {
    int id = test::documento({.tipo = "A", .importe = "75.5"});
    test::sql().exec("update documentos_cxc set sucursal_sis = 3 where documento_cxc_id = $1", id);
    test::sql().exec("insert into envio_abonos (documento_cxc_id, empresa_id, cliente_id, sucursal_id, movimiento, "
                     "importe, enviado) values ($1, 1, 10, 3, 'A', 75.5, true)", id);
    EXPECT_EQ(calls.result("TdmSMovimientosCredito.cancelarDocto", {id, "2021-03-15T00:00:00", 5})[0], "");
    // The filter leaves out the original export. The new row repeats its client and branch,
    // carries the amount negated, 75.5 becoming -75.50, and waits as not sent.
    EXPECT_EQ(q("select string_agg(concat_ws(':', documento_cxc_id, cliente_id, sucursal_id, movimiento, importe, "
                "enviado::text), ',' order by envio_abonos_id) from envio_abonos where movimiento = 'CAN'"),
              std::to_string(id) + ":10:3:CAN:-75.50:false");
}

}  // namespace
}  // namespace zf
