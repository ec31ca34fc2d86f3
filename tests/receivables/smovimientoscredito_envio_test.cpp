// The export of captured credits and cancellations to the station system: the outbox, the file, the FTP
// upload and the small reads around them.
#include <regex>

#include "links.h"
#include "db/connection.h"
#include "fake_ftp.h"
#include "fixtures.h"

namespace zf {
namespace {

using test::Captura;

// Each test starts with the base receivables data, a credit concept marked for export, an FTP
// folder "entrada" and user 1 logged in and linked with branches 1 and 2. The interface parameters
// are left to the tests, because they decide whether a capture is queued, uploaded or ignored.
class EnvioTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::cxcBase();
        test::conceptoExportado();
        ftp.folder("entrada");
        calls.loginAs(1);
        test::linkWithBranches(1, {1, 2});
    }
    static int64_t count(const std::string& q) { return test::count(q); }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    // Flattens the whole outbox into one string in id order, so a single comparison covers the
    // rows, their order and their sent flags. 10:3:A:150.00:true is customer 10, branch 3,
    // movement A, amount 150.00, already sent. coalesce turns an empty table into an empty string
    // instead of null.
    static std::string envios() {
        return q("select coalesce(string_agg(concat_ws(':', cliente_id, sucursal_id, movimiento, importe, enviado::text), ',' "
                 "order by envio_abonos_id), '') from envio_abonos");
    }
    // The default {{}} is one row with the defaults of Captura, which the tests see exported as a
    // credit of 150.00 for customer 10.
    void captura(std::vector<Captura> filas = {{}}) {
        calls.result("TdmSMovimientosCredito.RegistraMovimiento", {test::capturas(filas), 1});
    }
    // Export rows as a client passes them.
    static Json filas(const std::vector<std::tuple<std::string, std::string, std::string, int>>& v) {
        std::vector<std::vector<Json>> rows;
        // enviado goes in as false, so a true found later in the outbox was set by the upload and
        // not by the caller.
        for (const auto& [cliente, movimiento, importe, documento] : v)
            rows.push_back({cliente, movimiento, importe, documento, false});
        return test::datasetJson({"cliente_id", "movimiento", "importe", "documento_cxc_id", "enviado"}, rows);
    }
    // Declared before calls and so destroyed after it: the server is still there while the client
    // side is torn down.
    test::FakeFtp ftp;
    test::Calls calls;
};

TEST_F(EnvioTest, ACaptureIsUploadedAfterItsCommitAndMarkedSent) {
    // The lower-case s still switches the interface on. The first flag is INTIS, whether captures
    // are exported at all; the second is INTEL, whether they are uploaded at once.
    test::interfazTnvl("s", "S", ftp.host());
    std::string antes = DateTime::now().date().toString();
    captura({{.importe = "150"}, {.tipo = "C", .concepto = 1, .importe = "40"}});
    auto archivos = ftp.files("entrada");
    ASSERT_EQ(archivos.size(), 1u);
    EXPECT_TRUE(std::regex_match(archivos[0], std::regex(R"(AbonosCancelaciones_00000012_\d{8}_\d{6}\.xml)")))
        << archivos[0];
    // 2021-03-05 becomes 20210305, the form of the date inside the file name.
    std::string fecha = antes.substr(0, 4) + antes.substr(5, 2) + antes.substr(8, 2);
    // "AbonosCancelaciones_" has 20 characters and "00000012_" nine more, so the date begins at
    // position 29.
    EXPECT_EQ(archivos[0].substr(29, 8), fecha);
    std::string xml = ftp.read("entrada/" + archivos[0]);
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<envios>\n  <cliente id=\"10\">\n"
                   "    <abono>150.00</abono>\n  </cliente>\n</envios>\n");
    EXPECT_EQ(test::validateXml(xml, "receivables/envio_abonos.xsd"), "");
    EXPECT_EQ(envios(), "10:3:A:150.00:true") << "the charge is never exported";
}

TEST_F(EnvioTest, QueuedWhenNotSentAtOnceOrWhenTheServerIsDown) {
    test::interfazTnvl("S", "N", ftp.host());
    captura();
    EXPECT_TRUE(ftp.files("entrada").empty());
    EXPECT_EQ(envios(), "10:3:A:150.00:false");

    // With sending at once switched on and the server stopped, the failed upload may cost no more
    // than the sent flag: both documents are stored and both rows wait with false.
    test::sql().exec("update parametros set valor = 'S' where clave = 'INTEL'");
    ftp.stop();
    captura();
    EXPECT_EQ(count("select count(*) from documentos_cxc"), 2) << "the capture stands";
    EXPECT_EQ(envios(), "10:3:A:150.00:false,10:3:A:150.00:false");

    test::sql().exec("update parametros set valor = '' where clave = 'INTIS'");
    captura();
    EXPECT_EQ(count("select count(*) from envio_abonos"), 2) << "interface off: nothing is exported";
}

TEST_F(EnvioTest, AMissingFtpParameterLeavesTheMovementQueued) {
    // The empty last argument is the remote folder, INTRR. Without it the upload has no
    // destination, yet the capture itself succeeds and its row waits unsent.
    test::interfazTnvl("S", "S", ftp.host(), "envios", "clave-ftp", "");
    captura();
    EXPECT_EQ(envios(), "10:3:A:150.00:false");
    EXPECT_TRUE(ftp.files("entrada").empty());
}

// The upload waits for the commit of the transaction that owns the capture: a rolled-back capture never
// reaches the station system.
TEST_F(EnvioTest, ARolledBackCaptureSendsNothing) {
    test::interfazTnvl("S", "S", ftp.host());
    {
        test::Movimientos m;
        // The test opens the transaction itself, so RegistraMovimiento works inside it and does
        // not own the commit. Leaving the block without commit() rolls back, and tx, declared
        // after m, goes first while the connection it uses still exists.
        db::Transaction tx(m->db());
        m->RegistraMovimiento(test::table(test::capturas({{}})), 1);
        EXPECT_TRUE(ftp.files("entrada").empty()) << "nothing leaves before the commit";
    }
    EXPECT_EQ(count("select count(*) from envio_abonos"), 0);
    EXPECT_TRUE(ftp.files("entrada").empty());
    {
        test::Movimientos m;
        db::Transaction tx(m->db());
        m->RegistraMovimiento(test::table(test::capturas({{}})), 1);
        tx.commit();
        // When the caller owns the transaction, the caller also starts the upload:
        // enviaPendientesTnvl comes after commit(), when the queued rows are sure to stay.
        m->enviaPendientesTnvl();
    }
    EXPECT_EQ(ftp.files("entrada").size(), 1u);
    EXPECT_EQ(envios(), "10:3:A:150.00:true");
}

TEST_F(EnvioTest, AnExportedCancellationIsUploadedWithItsAmountNegated) {
    test::interfazTnvl("S", "S", ftp.host());
    captura({{.importe = "75.5"}});
    int id = test::sql().value<int32_t>("select documento_cxc_id from documentos_cxc");
    calls.result("TdmSMovimientosCredito.cancelarDocto", {id, "2021-03-15T00:00:00", 5});
    auto archivos = ftp.files("entrada");
    ASSERT_EQ(archivos.size(), 2u) << "two uploads of one branch never share a name";
    std::string xml = ftp.read("entrada/" + archivos[1]);
    EXPECT_NE(xml.find("<cancelacion>-75.50</cancelacion>"), std::string::npos) << xml;
    EXPECT_EQ(test::validateXml(xml, "receivables/envio_abonos.xsd"), "");
    // The cancellation is a row of its own. The credit's row keeps its amount and flag, so the two
    // rows add up to zero.
    EXPECT_EQ(envios(), "10:3:A:75.50:true,10:3:CAN:-75.50:true");
}

TEST_F(EnvioTest, TheFileGroupsRunsOfOneCustomer) {
    test::interfazTnvl("S", "S", ftp.host());
    // A new cliente element starts when the customer differs from the row before. Customers 5, 5,
    // 7, 5 give three elements, with customer 5 in two of them, and the order of the rows is kept.
    // Amounts are written with two decimals: 1234.567 becomes 1234.57 and 0 becomes 0.00.
    Json r = calls.result("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
                          {1, 3, filas({{"5", "A", "10", 1}, {"5", "CAN", "-2.5", 2}, {"7", "A", "1234.567", 3},
                                        {"5", "CAN", "0", 4}}),
                           false})[0];
    EXPECT_EQ(r, "");
    auto archivos = ftp.files("entrada");
    ASSERT_EQ(archivos.size(), 1u);
    std::string xml = ftp.read("entrada/" + archivos[0]);
    EXPECT_EQ(xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<envios>\n"
                   "  <cliente id=\"5\">\n    <abono>10.00</abono>\n    <cancelacion>-2.50</cancelacion>\n  </cliente>\n"
                   "  <cliente id=\"7\">\n    <abono>1234.57</abono>\n  </cliente>\n"
                   "  <cliente id=\"5\">\n    <cancelacion>0.00</cancelacion>\n  </cliente>\n</envios>\n");
    EXPECT_EQ(test::validateXml(xml, "receivables/envio_abonos.xsd"), "");
    EXPECT_EQ(envios(), "5:3:A:10.00:true,5:3:CAN:-2.50:true,7:3:A:1234.57:true,5:3:CAN:0.00:true");
}

TEST_F(EnvioTest, AReSendUpdatesTheListedRows) {
    test::interfazTnvl("S", "N", ftp.host());
    captura({{.importe = "150"}, {.importe = "20", .referencia = "R-2"}});
    Json lista = calls.result("TdmSMovimientosCredito.getEnvioACTnvl",
                              {1, 3, "2000-01-01T00:00:00", "2099-12-31T00:00:00"})[0];
    TablePtr t = test::table(lista);
    ASSERT_EQ(t->rowCount(), 2u);
    EXPECT_EQ(test::columnNames(t), (std::vector<std::string>{"seleccion", "envio_abonos_id", "cliente_id",
                                                              "movimiento", "documento_cxc_id", "cliente",
                                                              "tipo_movimiento", "importe", "enviado", "referencia",
                                                              "descripcion"}));
    EXPECT_EQ(test::column(lista, "importe"), "20.00,150.00") << "ordered by customer, movement and amount";
    EXPECT_EQ(test::column(lista, "cliente"), "GASOLINERA,GASOLINERA");
    EXPECT_EQ(test::column(lista, "tipo_movimiento"), "Abono,Abono");
    EXPECT_EQ(test::column(lista, "referencia"), "R-2,R-1");
    // The list goes back as it came, envio_abonos_id included, and the final true marks it as a
    // re-send: the listed rows are updated, where false in the other tests adds new ones.
    EXPECT_EQ(calls.result("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl", {1, 3, lista, true})[0], "");
    EXPECT_EQ(count("select count(*) from envio_abonos"), 2) << "no row is added";
    // The order here is by id, the order of capture, so 150.00 comes first although the list above
    // put 20.00 first.
    EXPECT_EQ(envios(), "10:3:A:150.00:true,10:3:A:20.00:true");
    EXPECT_EQ(ftp.files("entrada").size(), 1u);
}

TEST_F(EnvioTest, ADirectSendKeepsItsMessagesAndRecordsNothingOnThem) {
    test::interfazTnvl("S", "S", ftp.host(), "envios", "clave-ftp", "");
    // A missing parameter is answered as a text in the result, while an unreachable server raises
    // an error. In both cases the rows given are not stored, so repeating the call does not double
    // them.
    EXPECT_EQ(calls.result("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
                           {1, 3, filas({{"5", "A", "10", 1}}), false})[0],
              "No se encontraron los parametros para la ruta de envío.");
    test::sql().exec("update parametros set valor = 'entrada' where clave = 'INTRR'");
    std::string host = ftp.host();
    ftp.stop();
    EXPECT_EQ(calls.error("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
                          {1, 3, filas({{"5", "A", "10", 1}}), false}),
              "Error en TdmSMovimientosCredito.envioAbonosCancelacionesTnvl No se ha podido conectar con el servidor " +
                  host);
    EXPECT_EQ(count("select count(*) from envio_abonos"), 0);
}

TEST_F(EnvioTest, ARefusedLoginIsAConnectionFailureAndAMissingFolderAnUploadNotDone) {
    test::interfazTnvl("S", "S", ftp.host(), "envios", "otra-clave", "entrada");
    EXPECT_NE(calls.error("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
                          {1, 3, filas({{"5", "A", "10", 1}}), false})
                  .find("No se ha podido conectar con el servidor "),
              std::string::npos);
    // From here on the password is right and the folder is wrong. Connected but unable to store
    // the file, the call answers "" and keeps the row with false. The refused login before it left
    // no row, which is why a single one is expected.
    test::sql().exec("update parametros set valor = 'clave-ftp' where clave = 'INTPA'");
    test::sql().exec("update parametros set valor = 'no-existe' where clave = 'INTRR'");
    EXPECT_EQ(calls.result("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
                           {1, 3, filas({{"5", "A", "10", 1}}), false})[0],
              "");
    EXPECT_EQ(envios(), "5:3:A:10.00:false");
}

TEST_F(EnvioTest, TheBranchOfTheFileName) {
    test::interfazTnvl("S", "S", ftp.host());
    // zentrafil_id is the branch the caller passes and sistema_operacion_id the text that goes
    // into the file name. Branch 9, used below, has no equivalence.
    test::sql().exec("insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, tabla, sistema_operacion_id) "
                     "values (1, 1, 4, 'SUCURSALES', '123456789'), (1, 1, 5, 'SUCURSALES', '../x')");
    for (int sucursal : {4, 9})
        calls.result("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
                     {1, sucursal, filas({{"5", "A", "10", 1}}), false});
    auto archivos = ftp.files("entrada");
    ASSERT_EQ(archivos.size(), 2u);
    // The listing is by name and not by time of upload: the zeros of branch 9 come first although
    // branch 4 was sent before it.
    EXPECT_EQ(archivos[0].substr(0, 29), "AbonosCancelaciones_00000000_") << "no equivalence";
    EXPECT_EQ(archivos[1].substr(0, 30), "AbonosCancelaciones_123456789_") << "longer than 8: unpadded";
    // The equivalence becomes part of a remote path, so one that holds separators is refused with
    // an error and no third file appears.
    EXPECT_EQ(calls.error("TdmSMovimientosCredito.envioAbonosCancelacionesTnvl",
                          {1, 5, filas({{"5", "A", "10", 1}}), false}),
              "Error en TdmSMovimientosCredito.envioAbonosCancelacionesTnvl La sucursal del sistema de operación (../x) "
              "no es válida para el nombre del archivo.");
    EXPECT_EQ(ftp.files("entrada").size(), 2u);
}

TEST_F(EnvioTest, TheSmallReads) {
    test::Movimientos m;
    // The last argument gives the direction: true turns branch 3 into 12, false turns 12 back into
    // 3. A second argument of 0 or 1 finds the row and 2 does not; nothing found is an empty
    // string, not an error.
    EXPECT_EQ(m->GetSOEquivalencia(1, 0, "SUCURSALES", "3", true), "12");
    EXPECT_EQ(m->GetSOEquivalencia(1, 1, "SUCURSALES", "3", true), "12");
    EXPECT_EQ(m->GetSOEquivalencia(1, 2, "SUCURSALES", "3", true), "");
    EXPECT_EQ(m->GetSOEquivalencia(1, 0, "SUCURSALES", "12", false), "3");
    EXPECT_EQ(m->GetSOEquivalencia(2, 0, "SUCURSALES", "3", true), "");
    EXPECT_TRUE(m->getConceptoCredImportaTnvl(1, 2));
    EXPECT_FALSE(m->getConceptoCredImportaTnvl(2, 2));
    test::sql().exec("update conceptos_credito set exporta_tnvl = true where concepto_credito_id = 1");
    EXPECT_FALSE(m->getConceptoCredImportaTnvl(1, 1)) << "a charge concept never exports";
    EXPECT_FALSE(m->getExisteDoctoEnEnvios(1, 77));
    // The row itself carries enviado false and is stored as false with the date given, although
    // the fourth argument is true.
    calls.result("TdmSMovimientosCredito.guardaAbonosCancelacionesTnvl",
                 {1, 3, filas({{"10", "A", "10", 77}}), true, "2021-03-01T10:00:00"});
    EXPECT_TRUE(m->getExisteDoctoEnEnvios(1, 77));
    EXPECT_FALSE(m->getExisteDoctoEnEnvios(2, 77));
    EXPECT_EQ(q("select enviado || ' ' || fecha_envio from envio_abonos"), "false 2021-03-01 10:00:00")
        << "a row not marked sent is queued";
}

// Queuing raises its database errors: swallowed, the caller's commit would turn into a rollback that
// reports success.
TEST_F(EnvioTest, AFailedQueuingFailsTheCapture) {
    // Sending at once is off, so the insert into the outbox, refused by the constraint for
    // movement A, is the one failure in play.
    test::interfazTnvl("S", "N", ftp.host());
    test::sql().exec("alter table envio_abonos add constraint sin_envios check (movimiento <> 'A')");
    std::string e = calls.error("TdmSMovimientosCredito.RegistraMovimiento", {test::capturas({{}}), 1});
    // The message names the outer method and then the inner one, which shows that the error
    // travelled through RegistraMovimiento instead of being swallowed on the way.
    EXPECT_NE(e.find("TdmSMovimientosCredito.RegistraMovimiento. Error en "
                     "TdmSMovimientosCredito.guardaAbonosCancelacionesTnvl "),
              std::string::npos)
        << e;
    EXPECT_EQ(count("select count(*) from documentos_cxc"), 0);
}

}  // namespace
}  // namespace zf
