// Supplier credit notes sent to the ERP's payables as credits, written straight into its database.
#include <future>
#include <thread>

#include "../catalogs/fixtures.h"
#include "fixtures.h"

namespace zf::test {
namespace {

// The date passed with the sends. It shows up as the log's movement date, while the credit's own
// date comes from the note, such as 20260303 for note 3.
const char* kFecha = "2026-03-20T00:00:00";

// Logs in once and wraps the send call, so a test only names the list, the resend flag and the
// system. Each test builds one before it adds its notes.
struct Envio : Q7 {
    Envio() { calls.loginAs(2, "SUPERUSER"); }
    Json envia(const std::string& lista, bool reenvio = false, const std::string& sistema = "OV") {
        return calls.result("TdmImportacionQ7.Enviar_a_Abonos", {1, 10, 2, sistema, lista, kFecha, reenvio});
    }
    // The answer of each note, in the result's order, as "id:error".
    std::vector<std::string> respuestas(const Json& ds) {
        // An accepted note reads as its id and a bare colon, such as "3:". Rows keep the order of
        // the result, so comparisons with the returned vector also check ordering.
        auto t = table(ds);
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i)
            v.push_back(t->cell(i, "documento_id").asString() + ":" + t->cell(i, "error").asString());
        return v;
    }
    // Reads a sending mark of a note, with SQL null turned into the word "null" so that it can be
    // compared as text. The column name is joined into the statement, so it must be a plain column
    // name from the test; the note id is bound.
    std::string marca(int nota, const char* columna = "enviado_cxp") {
        return sql().value<std::optional<std::string>>(std::string("select ") + columna +
                                                           " from inventarios.inv_notas_credito where nota_credito_id = $1",
                                                       nota)
            .value_or("null");
    }
    Calls calls;
};

TEST(AbonosTest, NotesOfTheListBecomeCreditsInIdOrderWithTheirOwnAttachments) {
    Envio e;
    // Notes are inserted as 7, 3, 8 and listed as "7, 3,8", yet answered as 3 then 7, so neither
    // order explains the result. Note 8 has 2 as its second argument where the others have 1; it
    // gets no answer and stays at NO. The space after a comma in the list is accepted.
    nota(7, 1, "116.50", "NO", "", "REF7", "2026-03-07");
    nota(3, 1, "50", "RE", "", "REF3", "2026-03-03");
    nota(8, 2, "80", "NO");
    adjunto(1, 3, 1);
    adjunto(1, 7, 1);
    adjunto(1, 7, 2);
    LoggedServer srv;
    Json r = srv.result("TdmImportacionQ7.Enviar_a_Abonos", {1, 10, 2, "OV", "7, 3,8", kFecha, false});
    EXPECT_EQ(e.respuestas(r[0]), (std::vector<std::string>{"3:", "7:"}));

    db::Result c = erpSql().query(R"(
        select cpabo_id, cpabo_id_documento, cpabo_id_empresa, cpabo_id_planta, cpabo_fecha, cpabo_id_socio_negocio,
               cpabo_importe::text, cpabo_saldo::text, cpabo_estatus, cpabo_tipo_aplicacion, cpabo_tipo_abono,
               cpabo_referencia, cpabo_usuariosis, cpabo_id_sistema, cpabo_versionxml, cpabo_fechasis
          from cp_abonos order by cpabo_id)");
    ASSERT_EQ(c.rowCount(), 2u);
    // Holds the first 15 of the 16 selected columns. The last, cpabo_fechasis, is checked below by
    // its length alone. Keys follow the order of sending: NC3 gets 1 and NC7 gets 2.
    const char* esperado[2][15] = {
        {"1", "NC3", "70", "700", "20260303", "5001", "50.00", "50.00", "A", "I", "NOCRE", "REF3", "WSGENERACXP", "OV", "3.3"},
        {"2", "NC7", "70", "700", "20260307", "5001", "116.50", "116.50", "A", "I", "NOCRE", "REF7", "WSGENERACXP", "OV",
         "3.3"}};
    for (size_t i = 0; i < 2; ++i)
        for (size_t k = 0; k < 15; ++k) EXPECT_EQ(c.get<std::string>(i, k), esperado[i][k]) << i << "," << k;
    EXPECT_EQ(c.get<std::string>(0, 15).size(), 8u);
    EXPECT_EQ(test::column(srv.result("TdmImportacionQ7.Enviar_a_Abonos", {1, 10, 2, "OV", "3", kFecha, true})[0],
                           "error"),
              "");  // a resend in place keeps the credit's key
    // Attachments hang from the credit's key, not from the note's id: the file of note 3 is under
    // document 1 and the two of note 7 are under document 2. This runs after the resend of note 3,
    // so it also shows that its attachment was not doubled.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(gead_id_documento || '/' || gead_id_adjunto || '/' || gead_nombre_archivo || '/' || gead_modulo,
                          ',' order by gead_id_documento, gead_id_adjunto) from ge_adjuntos)"),
              "1/1/nota3_1.pdf/CPABO,2/1/nota7_1.pdf/CPABO,2/2/nota7_2.pdf/CPABO");
    EXPECT_EQ(e.marca(3), "SI");
    EXPECT_EQ(e.marca(7), "SI");
    EXPECT_EQ(e.marca(8), "NO");
    // Sending leaves the note's status alone, so the previous and current status are both CAP. The
    // resend adds a third row with its own wording instead of changing the first.
    EXPECT_EQ(sql().value<std::string>(R"(
        select string_agg(documento_id || '/' || modulo_id || '/' || estatus_anterior || '/' || estatus_actual || '/' ||
                          observaciones || '/' || fecha_movimiento::date, ',' order by movimiento_id)
          from bitacora)"),
              "3/INN/CAP/CAP/ENVIADO A ABONOS/2026-03-20,7/INN/CAP/CAP/ENVIADO A ABONOS/2026-03-20,"
              "3/INN/CAP/CAP/REENVIADO A ABONOS/2026-03-20");
    // The status is found by the pair of arguments: 1 with 3 gives CAP, while 2 with 3 gives an
    // empty answer and no error.
    EXPECT_EQ(srv.result("TdmImportacionQ7.obtenerEstatusActualNotaCredito", {1, 3})[0], "CAP");
    EXPECT_EQ(srv.result("TdmImportacionQ7.obtenerEstatusActualNotaCredito", {2, 3})[0], "");
}

TEST(AbonosTest, NothingToSendGivesANullResultAndWritesNothing) {
    Envio e;
    nota(3, 1, "50", "SI");
    // Note 4 is written directly with only three columns, and neither a send nor a resend picks it
    // up. Note 3 is already marked SI, so a plain send passes over it. With no note left the
    // result is null, not an empty table, and callers must expect that.
    sql().exec("insert into inventarios.inv_notas_credito (nota_credito_id, empresa_id, total) values (4, 1, 10)");
    EXPECT_TRUE(e.envia("3,4")[0].is_null());
    EXPECT_TRUE(e.envia("4", true)[0].is_null());
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_abonos"), 0);
}

TEST(AbonosTest, AListItemThatIsNoIntegerIsRefusedBeforeAnyRead) {
    Envio e;
    // The parameter is overwritten before the calls, yet the message about the list is still the
    // one expected.
    sql().exec("update parametros set valor = '' where clave = 'INTCB'");
    // The offending item is quoted as it was split, with its leading space, which is why two
    // spaces stand before 4x. One bad item refuses the whole list, including the valid 3.
    EXPECT_EQ(e.calls.error("TdmImportacionQ7.Enviar_a_Abonos", {1, 10, 2, "OV", "3, 4x", kFecha, false}),
              "Error en TdmNotasCredito.Enviar_a_Abonos. La lista contiene un identificador que no es un número entero: "
              " 4x");
    // The gap between two commas counts as an item that is not an integer; it is not skipped.
    EXPECT_NE(e.calls.error("TdmImportacionQ7.Enviar_a_Abonos", {1, 10, 2, "OV", "3,,4", kFecha, false})
                  .find("no es un número entero: "),
              std::string::npos);
}

TEST(AbonosTest, ChecksOfTheCredit) {
    Envio e;
    // One case changes a fresh note or its surroundings, sends it and states the expected answer.
    // Each message ends in a carriage return, and several are joined in sequence. An empty errores
    // means acceptance, and the loop derives the expected mark and credit count from it. The
    // limits are tested on both sides: 9999999999999.99 passes and one cent more is refused.
    struct Caso {
        const char* nombre;
        std::function<void()> prepara;
        std::string sistema;
        std::string errores;
    } casos[] = {
        {"sistema", [] {}, "XX", "V00101 - El sistema proporcionado no está habilitado para generar abonos en el sistema Q7.\r"},
        {"cero", [] { sql().exec("update inventarios.inv_notas_credito set total = 0"); }, "OV",
         "E01119 - No se especificó el importe del abono.\r"},
        {"negativo", [] { sql().exec("update inventarios.inv_notas_credito set total = -5"); }, "OV",
         "E01121 - El importe no puede ser menor a 0.\r"},
        {"tope", [] { sql().exec("update inventarios.inv_notas_credito set total = 9999999999999.99"); }, "OV", ""},
        {"sobre el tope", [] { sql().exec("update inventarios.inv_notas_credito set total = 10000000000000.00"); }, "OV",
         "E01122 - El importe no puede ser mayor a 9,999,999,999,999.99\r"},
        {"decimales", [] { sql().exec("update inventarios.inv_notas_credito set total = 10.555"); }, "OV",
         "E01120 - El importe debe ser un número de 15 dígitos con 2 decimales.\r"},
        {"referencia", [] { sql().exec("update inventarios.inv_notas_credito set referencia = $1", std::string(31, 'R')); },
         "OV", "E01123 - La referencia no debe exceder los 30 caracteres.\r"},
        {"varias",
         [] {
             // Breaks several rules on one note to show that checking goes on after the first
             // failure: eight messages come back, in ascending code order. The reference has 31
             // letters after its leading space, so it is over 30 with or without trimming, and the
             // observations are one over 200.
             sql().exec(R"(update inventarios.inv_notas_credito
                              set fecha_movimiento = null, referencia = ' ' || repeat('R', 31), cliente_id = 999,
                                  observaciones = repeat('O', 201))");
             // A single wrong branch brings two messages, E01111 and E01112, just as the shortened
             // RFC below brings E01107 and E01108.
             sql().exec("update orvantis.equivalencia_sucursales set sucursal_ov = 701");
             sql().exec("update empresas set rfc = 'GNO0101' where empresa_id = 1");
         },
         "OV",
         "E01107 - El RFC de la empresa no es válido.\r"
         "E01108 - El RFC de la empresa no corresponde a la empresa especificada.\r"
         "E01111 - No se encontró el identificador único de la sucursal.\r"
         "E01112 - La sucursal no pertenece a la empresa especificada.\r"
         "E01113 - No se especificó la fecha del abono.\r"
         "E01114 - No se especificó el RFC del socio de negocio.\r"
         "E01123 - La referencia no debe exceder los 30 caracteres.\r"
         "E01124 - Las observaciones no debe exceder los 200 caracteres.\r"},
        {"periodo", [] { erpSql().exec("insert into ge_cierres values (70, 'CXP', 2026, 3)"); }, "OV",
         "V01010 - El periodo de CXP correspondiente a la fecha del abono, ya fue cerrado.\r"},
    };
    // Incremented before use, so the first case is note 101 and "cero", the second, is 102, the id
    // looked up in the log after the loop. A case inserted ahead of "cero" shifts that number.
    // Fresh ids also matter because cp_abonos is not emptied between cases, and a reused id would
    // meet its earlier credit.
    int id = 100;
    for (const Caso& c : casos) {
        // The cases update without a where clause, so the note under test must be the only one.
        // The resets that follow undo what an earlier case changed: without them "periodo" would
        // inherit the wrong branch and RFC left by "varias".
        sql().exec("delete from inventarios.inv_notas_credito");
        sql().exec("update orvantis.equivalencia_sucursales set sucursal_ov = 700");
        sql().exec("update empresas set rfc = 'GNO010101AAA'");
        erpSql().exec("delete from ge_cierres");
        nota(++id, 1, "100");
        // Must follow the insertion of the note, since most cases work by updating it.
        c.prepara();
        Json r = e.envia(std::to_string(id), false, c.sistema);
        EXPECT_EQ(e.respuestas(r[0]), std::vector<std::string>{std::to_string(id) + ":" + c.errores}) << c.nombre;
        EXPECT_EQ(e.marca(id), c.errores.empty() ? "SI" : "RE") << c.nombre;
        EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_abonos where cpabo_id_documento = $1",
                                          "NC" + std::to_string(id)),
                  c.errores.empty() ? 1 : 0)
            << c.nombre;
    }
    // The refusal is the log row's observations.
    EXPECT_EQ(sql().value<std::string>("select observaciones from bitacora where documento_id = 102"),
              "E01119 - No se especificó el importe del abono.\r");
}

TEST(AbonosTest, ACreditAlreadyInTheErpMarksTheNoteSent) {
    Envio e;
    nota(15, 1, "100");
    // The existing credit belongs to ERP company 71, whereas notes like this one are sent to
    // company 70. It is still found, so the duplicate check goes by system and document and not by
    // company.
    erpSql().exec(R"(insert into cp_abonos (cpabo_id_empresa, cpabo_id, cpabo_id_sistema, cpabo_id_documento, cpabo_estatus)
                     values (71, 4, 'OV', 'NC15', 'A'))");
    EXPECT_EQ(e.respuestas(e.envia("15")[0]),
              std::vector<std::string>{"15:V01020 - Ya existe un abono para el documento: NC15\r"});
    // Unlike other refusals, which leave RE, this one marks the note SI although an error is
    // returned: the credit does exist in the ERP.
    EXPECT_EQ(e.marca(15), "SI");
    EXPECT_EQ(sql().value<std::string>("select observaciones from bitacora where documento_id = 15"),
              "V01020 - Ya existe un abono para el documento: NC15\r");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_abonos"), 1);
}

TEST(AbonosTest, Resends) {
    Envio e;
    for (int id : {21, 22, 23, 24}) nota(id, 1, "200", "SI");
    adjunto(1, 21, 5);
    // Sets up one outcome for each note. 21 has an active credit with its balance intact, 22 has a
    // balance of 100 against an amount of 150, 23 has a cancelled credit, and 24 has none.
    erpSql().exec(R"(
        insert into cp_abonos (cpabo_id_empresa, cpabo_id, cpabo_id_sistema, cpabo_id_documento, cpabo_estatus,
                               cpabo_importe, cpabo_saldo, cpabo_referencia)
        values (70, 1, 'OV', 'NC21', 'A', 150, 150, 'VIEJA'), (70, 2, 'OV', 'NC22', 'A', 150, 100, 'VIEJA'),
               (70, 3, 'OV', 'NC23', 'C', 150, 150, 'VIEJA'))");
    // An old attachment of credit 1, numbered 9, while note 21 now has only number 5. The resend
    // must replace the set, not add to it.
    erpSql().exec(R"(insert into ge_adjuntos (gead_id_empresa, gead_modulo, gead_id_documento, gead_id_adjunto)
                     values (70, 'CPABO', 1, 9))");
    EXPECT_EQ(e.respuestas(e.envia("21,22,23,24", true)[0]),
              (std::vector<std::string>{
                  "21:", "22:V01040 - El saldo del abono es diferente al importe, no es válido para reenvio\r", "23:",
                  "24:V01030 - El estatus del abono no es válido para reenvio\r"}));
    // Credit 1 is rewritten under its own key with amount and balance at 200. Credit 2 keeps its
    // old values because the resend was refused. The cancelled credit 3 is left as it was, and
    // note 23 gets a new one with the next key, 4.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(cpabo_id || '/' || cpabo_id_documento || '/' || cpabo_estatus || '/' || cpabo_importe || '/' ||
                          cpabo_saldo || '/' || cpabo_referencia, ',' order by cpabo_id) from cp_abonos)"),
              "1/NC21/A/200.00/200.00/REF,2/NC22/A/150.00/100.00/VIEJA,3/NC23/C/150.00/150.00/VIEJA,"
              "4/NC23/A/200.00/200.00/REF");
    EXPECT_EQ(erpSql().value<std::string>(
                  "select string_agg(gead_id_documento || '/' || gead_id_adjunto, ',' order by 1) from ge_adjuntos"),
              "1/5");
    // A refused resend does not take back the earlier sending: enviado_cxp stays SI for all four,
    // and the outcome goes to reenviado_cxp.
    for (int id : {21, 22, 23, 24}) EXPECT_EQ(e.marca(id), "SI") << id;
    EXPECT_EQ(e.marca(21, "reenviado_cxp"), "SI");
    EXPECT_EQ(e.marca(22, "reenviado_cxp"), "RE");
    EXPECT_EQ(e.marca(23, "reenviado_cxp"), "SI");
    EXPECT_EQ(e.marca(24, "reenviado_cxp"), "RE");
    // The cancelled credit and its successor share the key: a resend takes the newest, in place.
    sql().exec("update inventarios.inv_notas_credito set referencia = 'OTRA' where nota_credito_id = 23");
    // Had the cancelled credit 3 been chosen again, a further credit would have been created. The
    // two rows checked below show that only credit 4 changed.
    EXPECT_EQ(e.respuestas(e.envia("23", true)[0]), std::vector<std::string>{"23:"});
    EXPECT_EQ(erpSql().value<std::string>(
                  "select string_agg(cpabo_id || '/' || cpabo_referencia, ',' order by cpabo_id) from cp_abonos "
                  "where cpabo_id_documento = 'NC23'"),
              "3/VIEJA,4/OTRA");
}

TEST(AbonosTest, XmlIsCutAtItsFirstElementRepairedAndStoredAsUtf8) {
    Envio e;
    // The declaration goes because the stored text starts at the first element. The pair Ã¡ is the
    // UTF-8 form of á read as single bytes, and it is turned back into á; the À that follows is
    // stored as a plain A.
    nota(31, 1, "10", "NO", "<?xml version=\"1.0\"?>\n<cfdi:Comprobante Lugar=\"Ã¡Àrea\"/>");
    // Text ahead of the first element is dropped. The lone byte E1 is á in Windows-1252 and is
    // stored as the two UTF-8 bytes C3 A1.
    nota(32, 1, "10", "NO", "basura <xml a=\"\xE1\"/>");  // Windows-1252
    nota(33, 1, "10", "NO", "");
    e.envia("31,32,33");
    // The expected literal is split after \xA1 because a hex escape takes in all hex digits that
    // follow, and the A of Area would be read as one of them.
    EXPECT_EQ(erpSql().value<Bytes>("select cpabo_xml from cp_abonos where cpabo_id_documento = 'NC31'").data,
              "<cfdi:Comprobante Lugar=\"\xC3\xA1" "Area\"/>");
    EXPECT_EQ(erpSql().value<Bytes>("select cpabo_xml from cp_abonos where cpabo_id_documento = 'NC32'").data,
              "<xml a=\"\xC3\xA1\"/>");
    EXPECT_EQ(erpSql().value<Bytes>("select cpabo_xml from cp_abonos where cpabo_id_documento = 'NC33'").data, "");
}

TEST(AbonosTest, ADatabaseErrorFailsThatCreditAloneAndAnUnstoredXmlFailsIt) {
    Envio e;
    for (int id : {41, 42, 43}) nota(id, 1, "10");
    // Rejects the insertion of NC42 only and returns the other rows unchanged. The 1200 repeated
    // letters make the error long enough to reveal any shortening in the log.
    erpSql().exec(R"(
        create function rechaza_nc42() returns trigger language plpgsql as $$
        begin
            if new.cpabo_id_documento = 'NC42' then
                raise exception 'abono rechazado por el ERP: %', repeat('x', 1200);
            end if;
            return new;
        end $$)");
    erpSql().exec("create trigger rechaza before insert on cp_abonos for each row execute function rechaza_nc42()");
    // A before-update trigger that returns null makes PostgreSQL skip the row without an error, so
    // the failure can be noticed only from the missing effect. "is distinct from" is needed
    // because a plain comparison with a null old value would yield null and let the update
    // through.
    erpSql().exec(R"(
        create function sin_xml() returns trigger language plpgsql as $$
        begin
            if new.cpabo_id_documento = 'NC43' and new.cpabo_xml is distinct from old.cpabo_xml then return null; end if;
            return new;
        end $$)");
    erpSql().exec("create trigger sin_xml before update on cp_abonos for each row execute function sin_xml()");
    auto r = e.respuestas(e.envia("41,42,43")[0]);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], "41:");
    EXPECT_EQ(r[1].rfind("42:E00100 - Ocurrió un error interno: ", 0), 0u) << r[1];
    EXPECT_NE(r[1].find("abono rechazado por el ERP"), std::string::npos) << r[1];
    EXPECT_EQ(r[2], "43:E00100 - Ocurrió un error interno: No se guardó el XML del abono NC43");
    // NC43 had already been inserted when its XML failed to be stored, so its row must be undone
    // with it. NC41, sent in the same call, has to survive both failures.
    EXPECT_EQ(erpSql().value<std::string>("select string_agg(cpabo_id_documento, ',') from cp_abonos"), "NC41");
    EXPECT_EQ(e.marca(41), "SI");
    EXPECT_EQ(e.marca(42), "RE");
    EXPECT_EQ(e.marca(43), "RE");
    // The log keeps the whole answer.
    EXPECT_GT(sql().value<int64_t>("select length(observaciones) from bitacora where documento_id = 42"), 1200);
}

// The sender takes the company's credit lock before its checks: a credit written meanwhile by another
// sender is seen, not duplicated.
TEST(AbonosTest, TheCompanysCreditLockIsTakenBeforeTheChecks) {
    Envio e;
    nota(51, 1, "10");
    db::Connection& otro = erpSql();
    db::Transaction tx(otro);
    // Called for its lock: the open transaction holds company 70's codes until the commit. The
    // returned code is not used, since the row below is written with key 1 by hand.
    db::nextCode(otro, "cp_abonos", "cpabo_id", "cpabo_id_empresa = $1", 70);
    // Runs the send on another thread, because it has to wait for the lock held here. It uses e by
    // reference, so this thread leaves e alone until get returns.
    auto envio = std::async(std::launch::async, [&e] { return e.respuestas(e.envia("51")[0]); });
    // A timeout shows that the send is waiting. This is an EXPECT because an ASSERT would leave
    // the test early: the future is destroyed before tx and waits for its thread, which would
    // still be waiting for the lock held by tx.
    EXPECT_EQ(envio.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout);
    otro.exec(R"(insert into cp_abonos (cpabo_id_empresa, cpabo_id, cpabo_id_sistema, cpabo_id_documento, cpabo_estatus)
                 values (70, 1, 'OV', 'NC51', 'A'))");
    // Publishes the credit and frees the lock in one step. Had the sender made its checks before
    // waiting, it would have found no credit and written a second one; the refusal and the count
    // of 1 rule that out.
    tx.commit();
    EXPECT_EQ(envio.get(), std::vector<std::string>{"51:V01020 - Ya existe un abono para el documento: NC51\r"});
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_abonos"), 1);
}

}  // namespace
}  // namespace zf::test
