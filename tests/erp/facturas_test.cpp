// Warehouse entries and service orders sent to the ERP's payables as invoices, written straight into
// its database, and the invoice checks.
#include <functional>
#include <future>

#include "../catalogs/fixtures.h"
#include "erp/facturas.h"
#include "fixtures.h"

namespace zf::test {
namespace {

const char* kFecha = "2026-03-20T00:00:00";
// In the form FormatAccount produces, four groups of four or fewer joined by dashes; the fixture
// registers it as an account and the test lines use it as their purchase type.
const char* kTipo = "6101-0001-0001";
// A supplier XML with text before it and an "í" read once as Windows-1252.
const std::string kXml = "basura<?xml version=\"1.0\"?><cfdi:Comprobante Nombre=\"Mar\xC3\x83\xC2\xAD" "a\"/>";
// The text before the declaration is gone and the letter repaired. The UTF-8 bytes C3 AD of í,
// read as Windows-1252, had become C3 83 and C2 AD. The literal breaks before the a because that
// letter would otherwise be taken as part of the hexadecimal escape.
const std::string kXmlEnviado = "<?xml version=\"1.0\"?><cfdi:Comprobante Nombre=\"Mar\xC3\xAD" "a\"/>";
// The tail of the log texts. Its invoice date is the entry's fecha_movimiento, 10 March, and not
// its fecha_docto of 9 March; the payment date is fecha_programacion.
const char* kFechas = "Fecha Factura: 10/03/2026, Fecha Vencimiento: 09/04/2026, Fecha Pago: 01/04/2026, "
                      "RFC Socio: PRO850101AB1";

// ERP branch 7001 of plant 700 takes the invoices (INTPE); purchase type 6101-0001-0001 and cost centres
// 15 and 16 exist in ERP company 70.
struct Cxp : Q7 {
    // The Q7 base and the member calls are built before this body runs, so both databases and the
    // caller are there for the login and the inserts.
    Cxp() {
        calls.loginAs(2, "SUPERUSER");
        sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, valor, tipo)
                      values (1, 'INTER', 'INTPE', '7001', 'Q7'))");
        erpSql().exec("insert into ge_sucursales (gesu_id_sucursal, gesu_id_planta) values (7001, 700)");
        erpSql().exec("insert into co_cuentas_contables (cocc_id_empresa, cocc_id_cuenta) values (70, $1)",
                      std::string(kTipo));
        erpSql().exec("insert into co_centros_costos (coce_id_empresa, coce_id_centro_costos) values (70, 15), (70, 16)");
    }
    // Element 0 of the result holds the answers, or null when no document qualified; tests of that
    // case must look at it before reading a table from it.
    Json envia(const std::string& lista, bool reenvio = false, const std::string& sistema = "OV") {
        return calls.result("TdmImportacionQ7.Enviar_a_CxP", {1, 10, 2, sistema, lista, kFecha, reenvio});
    }
    // The answers as "id:error", in the result's order.
    std::vector<std::string> respuestas(const Json& ds, const char* columna = "documento_id") {
        // The column is a parameter because warehouse entries answer under documento_id and
        // service orders under factura_id.
        auto t = table(ds);
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i)
            v.push_back(t->cell(i, columna).asString() + ":" + t->cell(i, "error").asString());
        return v;
    }
    // Reads a single answer, so it suits lists of one id. An empty text means the invoice was
    // accepted.
    std::string error(const std::string& lista, bool reenvio = false) {
        return test::column(envia(lista, reenvio)[0], "error");
    }
    // A column that was never set comes back as the word null, which keeps it apart from an empty
    // mark. The column name is pasted into the SQL, so it has to be a literal of the test.
    std::string marca(int id, const char* columna = "enviado_cxp") {
        return sql().value<std::optional<std::string>>(std::string("select ") + columna +
                                                           " from inventarios.inv_entradas_almacen where entrada_almacen_id = $1",
                                                       id)
            .value_or("null");
    }
    // The statuses need coalesce: in SQL a null joined with || makes the whole text null, and
    // string_agg would silently leave that row out. With it, a row without statuses shows as
    // 8/INP///. An empty log gives an empty string.
    std::string bitacora() {
        return sql().value<std::optional<std::string>>(R"(
            select string_agg(documento_id || '/' || modulo_id || '/' || coalesce(estatus_anterior, '') || '/' ||
                              coalesce(estatus_actual, '') || '/' || observaciones, '|' order by movimiento_id)
              from bitacora)")
            .value_or("");
    }
    Calls calls;
};

// A valid warehouse entry of `empresa` with `lineas` lines of 2 × 50.
void entrada(int id, int empresa = 1, const std::string& enviado = "NO", int lineas = 1, int centro = 15) {
    // The values sit on the edge of what is accepted: 10 March plus 30 days of credit is 9 April,
    // exactly the due date. The branch is the company times 10, the subtotal is 100 for each line
    // and the total adds 16 of tax, so two lines give 200 and 216. A test that changes one value
    // can expect the messages of that value alone.
    sql().exec(R"(insert into inventarios.inv_entradas_almacen
                      (entrada_almacen_id, empresa_id, sucursal_id, almacen_id, numero_docto, fecha_movimiento, fecha_docto,
                       descripcion, cliente_id, dias_credito, fecha_vencimiento, fecha_programacion, observaciones,
                       subtotal, iva, retencion_iva, retencion_isr, retencion_ice, retencion_flete, ieps, total, xml,
                       cfd_version, centro_costos, alertadup, estatus, enviado_cxp)
                  values ($1, $2, $2 * 10, 1, 'F-' || $1, '2026-03-10', '2026-03-09', 'COMPRA ' || $1,
                          case when $2 = 1 then 300 else 301 end, 30, '2026-04-09', '2026-04-01', 'OBS', $4::numeric, 16,
                          0, 0, 0, 0, 0, $4::numeric + 16, $5, '3.3', $6, 'NO', 'CAP', $3))",
               id, empresa, enviado, std::to_string(100 * lineas), kXml, centro);
    // The counter serves as both article and line number, which keeps the lines of an entry
    // distinct.
    for (int r = 1; r <= lineas; ++r)
        sql().exec(R"(insert into inventarios.inv_entradas_almacen_detalle
                          (entrada_almacen_id, articulo_id, empresa_id, renglon, cantidad, descripcion, costo_unitario,
                           subtotal, tipo_compra)
                      values ($1, $2, 1, $2, 2, 'ARTICULO ' || $2, 50, 100, $3))",
                   id, r, std::string(kTipo));
}

// An attachment belongs to a document through company, module and id together. Ids repeat between
// modules, so the module decides whether a sending picks it up: INVEN for entries, INVPE for
// service orders.
void adjuntoEntrada(int empresa, int id, int adjunto, const char* modulo = "INVEN") {
    sql().exec(R"(insert into adjuntos.adjuntos (empresa_id, modulo, documento_id, adjunto_id, ruta_almacen, nombre_archivo,
                                                 tipo, md5)
                  values ($1, $4, $2, $3, 'ruta/' || $2, 'doc' || $2 || '_' || $3 || '.pdf', 'pdf', 'md5-' || $3))",
               empresa, id, adjunto, std::string(modulo));
}

TEST(FacturasCxpTest, TwoEntriesBecomeInvoicesWithLinesNumberedOnAndTheirLog) {
    Cxp e;
    entrada(41, 1, "NO", 2, 15);
    entrada(42, 1, "NO", 1, 16);
    adjuntoEntrada(1, 41, 1);
    adjuntoEntrada(1, 42, 1);
    adjuntoEntrada(1, 42, 2, "INVNC");  // another module's attachment stays out
    LoggedServer srv;
    // The list is in reverse order and has a blank after the comma. Neither matters: the entries
    // are handled by ascending id, which also fixes the invoice numbers.
    Json r = srv.result("TdmImportacionQ7.Enviar_a_CxP", {1, 10, 2, "OV", "42, 41", kFecha, false});
    EXPECT_EQ(e.respuestas(r[0]), (std::vector<std::string>{"41:", "42:"}));

    // Amounts are cast to text so that the comparison includes their two decimals, as in 200.00.
    db::Result c = erpSql().query(R"(
        select cpfac_id_factura, cpfac_id_documento, cpfac_estatus, cpfac_fecha_factura, cpfac_factura_fecha,
               cpfac_fecha_vence, cpfac_fecha_programada, cpfac_origen_xml, cpfac_id_sucursal, cpfac_id_planta,
               cpfac_id_socio_negocio, cpfac_num_factura, cpfac_subtotal::text, cpfac_iva::text, cpfac_importe_total::text,
               cpfac_modulo, cpfac_origen, cpfac_id_sistema, cpfac_usuariosis, cpfac_versionxml, cpfac_dias_credito,
               cpfac_descripcion, cpfac_id_empresa
          from cp_facturas order by cpfac_id_factura)");
    ASSERT_EQ(c.rowCount(), 2u);
    // The invoice number is new, while the link back to the source is E plus the entry's id. The
    // ERP branch 7001 comes from INTPE and the plant 700 from the branch equivalence; the two
    // dates differ because fecha_factura takes the movement and factura_fecha the supplier's
    // document.
    const char* esperado[2][23] = {
        {"1", "E41", "CAP", "20260310", "20260309", "20260409", "20260401", "S", "7001", "700", "5001", "F-41",
         "200.00", "16.00", "216.00", "CXP", "WS", "OV", "WSGENERACXP", "3.3", "30", "COMPRA 41", "70"},
        {"2", "E42", "CAP", "20260310", "20260309", "20260409", "20260401", "S", "7001", "700", "5001", "F-42",
         "100.00", "16.00", "116.00", "CXP", "WS", "OV", "WSGENERACXP", "3.3", "30", "COMPRA 42", "70"}};
    for (size_t i = 0; i < 2; ++i)
        for (size_t k = 0; k < 23; ++k) EXPECT_EQ(c.get<std::string>(i, k), esperado[i][k]) << i << "," << k;
    EXPECT_EQ(erpSql().value<Bytes>("select cpfac_cfd from cp_facturas where cpfac_id_factura = 1").data, kXmlEnviado);

    // Line numbers do not restart with each invoice: the first takes 1 and 2, so the only line of
    // the second is 3. The cost centre stands in the entry's heading and is copied to its lines.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(cpfad_id_factura || '/' || cpfad_renglon || '/' || cpfad_id_centro_costos || '/' ||
                          cpfad_tipo_compra || '/' || cpfad_importe || '/' || cpfad_id_sucursal || '/' || cpfad_id_planta,
                          ',' order by cpfad_id_factura, cpfad_renglon) from cp_facturas_det)"),
              "1/1/15/6101-0001-0001/100.00/7001/700,1/2/15/6101-0001-0001/100.00/7001/700,"
              "2/3/16/6101-0001-0001/100.00/7001/700");
    // Attachments are filed under the new invoice's id, not the entry's, and under the ERP's own
    // module.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(gead_id_documento || '/' || gead_id_adjunto || '/' || gead_nombre_archivo || '/' || gead_modulo,
                          ',' order by gead_id_documento, gead_id_adjunto) from ge_adjuntos)"),
              "1/1/doc41_1.pdf/CXP,2/1/doc42_1.pdf/CXP");
    // A new invoice has a blank as its previous status, not an empty text or null; the brackets
    // make it visible.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(geetr_id || '/' || geetr_referencia || '/[' || geetr_id_estatus_ant || ']/' ||
                          geetr_id_estatus_nvo || '/' || geetr_modulo || '/' || geetr_observaciones, ',' order by geetr_id)
          from ge_estatus_transicion where geetr_id_empresa = 70)"),
              std::string("1/1/[ ]/CAP/CXPFA/") + kFechas + ",2/2/[ ]/CAP/CXPFA/" + kFechas);

    EXPECT_EQ(e.marca(41), "SI");
    EXPECT_EQ(e.marca(42), "SI");
    // The local log carries the same dates as the ERP's transition, after its own opening words.
    EXPECT_EQ(e.bitacora(), std::string("41/INE/CAP/CAP/ENVIADO A CXP. ") + kFechas + "|42/INE/CAP/CAP/ENVIADO A CXP. " +
                                kFechas);
}

// Each invoice stands on its own: the refusal of the second neither stops the third nor undoes the
// first, and its messages come joined in one answer.
TEST(FacturasCxpTest, AnInvalidEntryBetweenTwoIsRefusedAloneWithAllItsMessages) {
    Cxp e;
    entrada(1);
    entrada(2);
    entrada(3);
    // Two changes give three messages, because the 16 of tax now exceeds a subtotal of 0 as well.
    sql().exec("update inventarios.inv_entradas_almacen set numero_docto = ' ', subtotal = 0 where entrada_almacen_id = 2");
    std::vector<std::string> v = e.respuestas(e.envia("1,2,3")[0]);
    const std::string errores = "E00109 - No se especificó el número de factura.\r"
                                "E00128 - No se especificó el subtotal de la factura.\r"
                                "V00090 - La suma del IVA, ISR y retención de IVA  no puede ser mayor al Subtotal.\r";
    EXPECT_EQ(v, (std::vector<std::string>{"1:", "2:" + errores, "3:"}));
    // The refused entry uses up no invoice number, so entry 3 becomes invoice 2. The text joins
    // number and document: 1 with E1, 2 with E3.
    EXPECT_EQ(erpSql().value<std::string>(
                  "select string_agg(cpfac_id_factura || cpfac_id_documento, ',' order by cpfac_id_factura) from cp_facturas"),
              "1E1,2E3");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_facturas_det"), 2);
    EXPECT_EQ(e.marca(1), "SI");
    // RE marks a refusal. It is different from NO, yet a first send still takes it, as the end of
    // the test shows.
    EXPECT_EQ(e.marca(2), "RE");
    EXPECT_EQ(e.marca(3), "SI");
    EXPECT_EQ(sql().value<std::string>("select observaciones from bitacora where documento_id = 2"), errores);
    // A refused entry goes again with a first send.
    sql().exec("update inventarios.inv_entradas_almacen set numero_docto = 'F-2', subtotal = 100 where entrada_almacen_id = 2");
    EXPECT_EQ(e.error("2"), "");
    EXPECT_EQ(e.marca(2), "SI");
}

TEST(FacturasCxpTest, ChecksOfTheInvoiceThroughTheSending) {
    // Each case starts from a valid entry, spoils it through prepara and states what the sending
    // must answer.
    struct Caso {
        const char* nombre;
        std::function<void(int)> prepara;
        std::string sistema;
        std::vector<std::string> mensajes;  // in order among the messages; empty: accepted
        // When true, the answer must be the listed messages joined and nothing else. When false,
        // other messages may stand between them; an empty list then demands an empty answer.
        bool exacto = false;
    } casos[] = {
        {"sistema", [](int) {}, "XX",
         {"V00001 - El sistema proporcionado no está habilitado para generar cuentas por pagar en el sistema Q7.\r"}, true},
        {"varias",
         [](int id) {
             sql().exec("update inventarios.inv_entradas_almacen set numero_docto = '', subtotal = 0 where entrada_almacen_id = $1",
                        id);
             // The middle group has three characters, so the type fails twice: by its form and
             // because no such account is stored.
             sql().exec("update inventarios.inv_entradas_almacen_detalle set tipo_compra = '6101-001-0001' where entrada_almacen_id = $1",
                        id);
         },
         "OV",
         {"E00109 - No se especificó el número de factura.\r", "E00128 - No se especificó el subtotal de la factura.\r",
          "E00215 - El tipo de compra no es válido\r", "E00216 - No se encontró el tipo de compra\r",
          "V00090 - La suma del IVA, ISR y retención de IVA  no puede ser mayor al Subtotal.\r"}},
        {"sin renglones",
         [](int id) { sql().exec("delete from inventarios.inv_entradas_almacen_detalle where entrada_almacen_id = $1", id); },
         "OV", {"V00080 - La factura debe contener al menos una partida.\r"}, true},
        {"número de 50",
         [](int id) {
             sql().exec("update inventarios.inv_entradas_almacen set numero_docto = $2 where entrada_almacen_id = $1", id,
                        std::string(50, 'N'));
         },
         "OV", {}},
        {"número de 51",
         [](int id) {
             sql().exec("update inventarios.inv_entradas_almacen set numero_docto = $2 where entrada_almacen_id = $1", id,
                        std::string(51, 'N'));
         },
         "OV", {"E00110 - La longitud del número de factura no debe exceder los 50 caracteres.\r"}, true},
        {"vence a los días de crédito",
         [](int id) {
             // The last day allowed, 10 March plus 30 days. The next case moves it by one day and
             // is refused.
             sql().exec("update inventarios.inv_entradas_almacen set fecha_vencimiento = '2026-04-09' where entrada_almacen_id = $1",
                        id);
         },
         "OV", {}},
        {"vence un día después",
         [](int id) {
             sql().exec("update inventarios.inv_entradas_almacen set fecha_vencimiento = '2026-04-10' where entrada_almacen_id = $1",
                        id);
         },
         "OV",
         {"V00020 - La fecha de vencimiento no puede ser mayor a la calculada por el sistema.  El sistema calcula la "
          "fecha de vencimiento sumando a la fecha de la factura los días  de crédito asignados al socio de negocio.\r"},
         true},
        {"periodo contable cerrado",
         [](int) { erpSql().exec("insert into ge_cierres values (70, 'CON', 2026, 4)"); }, "OV",
         {"V00060 - El periodo contable correspondiente a la fecha de programación, ya fue cerrado.\r"}, true},
        {"costo cero",
         [](int id) {
             // A zero cost raises two messages: it counts as not given and as not greater than 0.
             // The line's amount stays at 100, so nothing else is reported.
             sql().exec("update inventarios.inv_entradas_almacen_detalle set costo_unitario = 0 where entrada_almacen_id = $1",
                        id);
         },
         "OV",
         {"E00210 - No se especificó el costo unitario del artículo o servicio\r",
          "E00212 - El costo unitario debe ser mayor a 0\r"},
         true},
    };
    // Built after the table of cases, whose functions only touch the databases once they are
    // called. The cases share it, so each needs an entry id of its own, counting up from 101.
    Cxp e;
    int id = 100;
    for (const Caso& c : casos) {
        ++id;
        entrada(id);
        c.prepara(id);
        std::string error = test::column(e.envia(std::to_string(id), false, c.sistema)[0], "error");
        if (c.exacto) {
            std::string todos;
            for (const std::string& m : c.mensajes) todos += m;
            EXPECT_EQ(error, todos) << c.nombre;
        } else if (c.mensajes.empty()) {
            EXPECT_EQ(error, "") << c.nombre;
        }
        // The search goes on from the end of the previous match, so a message found out of order
        // counts as missing.
        size_t desde = 0;
        for (const std::string& m : c.mensajes) {
            size_t p = error.find(m, desde);
            EXPECT_NE(p, std::string::npos) << c.nombre << ": " << m;
            if (p != std::string::npos) desde = p + m.size();
        }
        // The mark follows the answer even when the fault lies in the system code and not in the
        // entry.
        EXPECT_EQ(e.marca(id), c.mensajes.empty() ? "SI" : "RE") << c.nombre;
        // The closing of April must go before the next case. Its entry is also programmed for 1
        // April and would get V00060 on top of its own messages.
        erpSql().exec("delete from ge_cierres");
    }
}

TEST(FacturasCxpTest, AnEntryTheErpAlreadyHoldsIsMarkedSent) {
    Cxp e;
    entrada(1520);
    // The ERP finds the invoice by company, system and document. Its status plays no part in a
    // first send: even a cancelled one counts as already there.
    erpSql().exec(R"(insert into cp_facturas (cpfac_id_empresa, cpfac_id_factura, cpfac_id_sistema, cpfac_id_documento,
                                              cpfac_estatus)
                     values (70, 9, 'OV', 'E1520', 'CAN'))");
    // V00070 counts even beside other messages.
    sql().exec("update inventarios.inv_entradas_almacen set observaciones = repeat('O', 201)");
    // The 201 characters of observaciones are over the limit, yet the answer is empty, since
    // finding the invoice outweighs the other messages. The log says why it was marked, and no
    // second invoice is written.
    EXPECT_EQ(e.respuestas(e.envia("1520")[0]), (std::vector<std::string>{"1520:"}));
    EXPECT_EQ(e.marca(1520), "SI");
    EXPECT_EQ(e.bitacora(), "1520/INE/CAP/CAP/Ya se encontraba la factura en Q7, se marca como enviada");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_facturas"), 1);
}

// A resend is decided by the status the ERP holds for the newest invoice of the entry. The steps
// build on each other: REZ rewrites it, CAN adds another, PAG refuses.
TEST(FacturasCxpTest, ResendsRewriteReplaceOrRefuseByTheErpStatus) {
    Cxp e;
    entrada(1, 1, "NO", 2);
    adjuntoEntrada(1, 1, 1);
    ASSERT_EQ(e.error("1"), "");
    EXPECT_TRUE(e.envia("1")[0].is_null());  // sent: only a resend takes it

    // REZ: the same id, its lines and attachments replaced.
    erpSql().exec("update cp_facturas set cpfac_estatus = 'REZ'");
    // Entry and attachment are changed so that leftovers would show: one line fewer, attachment 7
    // in place of 1 and a new number.
    sql().exec("delete from inventarios.inv_entradas_almacen_detalle where entrada_almacen_id = 1 and renglon = 2");
    sql().exec("delete from adjuntos.adjuntos");
    adjuntoEntrada(1, 1, 7);
    sql().exec("update inventarios.inv_entradas_almacen set numero_docto = 'F-1B', subtotal = 100, total = 116, alertadup = 'SI'");
    EXPECT_EQ(e.error("1", true), "");
    // The same invoice 1 is back at CAP with the new data; no second row appears.
    EXPECT_EQ(erpSql().value<std::string>(
                  "select string_agg(cpfac_id_factura || '/' || cpfac_estatus || '/' || cpfac_num_factura || '/' || "
                  "cpfac_subtotal, ',' order by cpfac_id_factura) from cp_facturas"),
              "1/CAP/F-1B/100.00");
    // The old lines are removed before the new one is numbered, so it starts at 1 again instead of
    // following on.
    EXPECT_EQ(erpSql().value<std::string>(
                  "select string_agg(cpfad_id_factura || '/' || cpfad_renglon, ',' order by cpfad_renglon) from cp_facturas_det"),
              "1/1");
    EXPECT_EQ(erpSql().value<std::string>("select string_agg(gead_id_documento || '/' || gead_id_adjunto, ',') from ge_adjuntos"),
              "1/7");
    // The newest transition records where the invoice came from, REZ, and carries the sentence on
    // a number already registered, with alertadup now at SI.
    EXPECT_EQ(erpSql().value<std::string>(
                  "select geetr_id_estatus_ant || '>' || geetr_id_estatus_nvo || '/' || geetr_observaciones "
                  "from ge_estatus_transicion order by geetr_id desc limit 1"),
              std::string("REZ>CAP/Reenvio-Número de factura previamente registrado, se graba a petición del usuario. ") +
                  kFechas);
    // A resend has a mark of its own, and enviado_cxp keeps telling that the first send succeeded.
    EXPECT_EQ(e.marca(1, "reenviado_cxp"), "SI");

    // CAN: a second invoice with the same key, the cancelled one untouched.
    erpSql().exec("update cp_facturas set cpfac_estatus = 'CAN'");
    // Unlike a first send, which takes a cancelled invoice as already sent, a resend writes a new
    // one beside it under the same document key.
    EXPECT_EQ(e.error("1", true), "");
    EXPECT_EQ(erpSql().value<std::string>(
                  "select string_agg(cpfac_id_factura || '/' || cpfac_id_documento || '/' || cpfac_estatus, ',' "
                  "order by cpfac_id_factura) from cp_facturas"),
              "1/E1/CAN,2/E1/CAP");

    // The newest decides: PAG on it refuses the resend.
    erpSql().exec("update cp_facturas set cpfac_estatus = 'PAG' where cpfac_id_factura = 2");
    // Invoice 1 is still cancelled and would allow a new one, but invoice 2 is newer and paid. The
    // refusal touches reenviado_cxp alone and adds no row.
    EXPECT_EQ(e.error("1", true), "V00100 - El estatus de la factura no es válido para reenvio\r");
    EXPECT_EQ(e.marca(1, "reenviado_cxp"), "RE");
    EXPECT_EQ(e.marca(1), "SI");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_facturas"), 2);
    // The leading bar shows that the resend has a log row of its own after the first send's.
    EXPECT_NE(e.bitacora().find("|1/INE/CAP/CAP/REENVIADO A CXP. Fecha Factura: 10/03/2026"), std::string::npos);

    // A refused entry is a first send's, not a resend's.
    entrada(5, 1, "RE");
    // Null means the entry was not selected at all, which differs from a refusal. The same entry
    // then goes through as a first send.
    EXPECT_TRUE(e.envia("5", true)[0].is_null());
    EXPECT_EQ(e.error("5"), "");
}

TEST(FacturasCxpTest, ServiceOrdersTakeTheirLinesPlantAndBranchFromTheConsumptionCentre) {
    Cxp e;
    // The centre's area, 7001, becomes the ERP branch of the line and its departamento, 700, the
    // plant.
    sql().exec(R"(insert into inventarios.inv_centros_consumo (centro_consumo_id, empresa_id, sucursal_id, departamento, area)
                  values (3, 1, 10, 700, 7001))");
    // The heading's subtotal of 200 is the sum of two lines of 100. One names no consumption
    // centre and no cost centre, the other has both, so a single order shows the two outcomes.
    auto pedido = [](int id, int sucursal) {
        sql().exec(R"(insert into inventarios.inv_pedidos
                          (pedido_id, empresa_id, sucursal_id, numero_factura, fecha_factura, fecha_movimiento, descripcion,
                           proveedor_id, dias_credito, fecha_vencimiento, fecha_programacion, observaciones, subtotal, iva,
                           retencion_iva, retencion_isr, retencion_ice, retencion_flete, ieps, importe_total, cfd,
                           cfd_version, alertadup, estatus, enviado_cxp)
                      values ($1, 1, $2, 'S-' || $1, '2026-03-09', '2026-03-10', 'SERVICIO', 300, 30, '2026-04-09',
                              '2026-04-01', 'OBS', 200, 16, 0, 0, 0, 0, 0, 216, $3, '3.3', 'NO', 'AUT', 'NO'))",
                   id, sucursal, Bytes{"<cfdi:Comprobante Nombre=\"Pe\xC3\x83\xC2\xB1" "a\"/>"});
        sql().exec(R"(insert into inventarios.inv_pedidos_det (pedido_id, renglon, cantidad, descripcion, costo_unidad,
                                                               tipo_compra, centro_costos, importe, centro_consumo_id)
                      values ($1, 1, 1, 'SIN CENTRO', 100, $2, 0, 100, null),
                             ($1, 2, 1, 'CON CENTRO', 100, $2, 15, 100, 3))",
                   id, std::string(kTipo));
    };
    pedido(9, 10);
    pedido(8, 11);  // another branch of the company
    adjuntoEntrada(1, 9, 1, "INVPE");
    // Answers come by ascending id here too, and under factura_id.
    Json r = e.calls.result("TdmImportacionQ7.EnviarPedido_a_CxP", {1, 10, 2, "OV", "9,8", kFecha, false});
    EXPECT_EQ(e.respuestas(r[0], "factura_id"), (std::vector<std::string>{"8:", "9:"}));
    // A line without a centre is accepted and gets 0 for cost centre, branch and plant. Numbering
    // runs on from order 8 to order 9, as with entries.
    EXPECT_EQ(erpSql().value<std::string>(R"(
        select string_agg(f.cpfac_id_documento || '/' || d.cpfad_renglon || '/' || d.cpfad_id_centro_costos || '/' ||
                          d.cpfad_id_sucursal || '/' || d.cpfad_id_planta, ',' order by d.cpfad_id_factura, d.cpfad_renglon)
          from cp_facturas_det d join cp_facturas f on f.cpfac_id_factura = d.cpfad_id_factura)"),
              "P8/1/0/0/0,P8/2/15/7001/700,P9/3/0/0/0,P9/4/15/7001/700");
    // This XML has no declaration in front, so nothing is cut off and only the letter is repaired.
    EXPECT_EQ(erpSql().value<Bytes>("select cpfac_cfd from cp_facturas where cpfac_id_documento = 'P9'").data,
              "<cfdi:Comprobante Nombre=\"Pe\xC3\xB1" "a\"/>");
    // Order 9 was sent second, so its attachment hangs on invoice 2.
    EXPECT_EQ(erpSql().value<std::string>("select string_agg(gead_id_documento || '/' || gead_modulo, ',') from ge_adjuntos"),
              "2/CXP");
    EXPECT_EQ(sql().value<std::string>("select string_agg(enviado_cxp, ',' order by pedido_id) from inventarios.inv_pedidos"),
              "SI,SI");
    // Order 8 belongs to branch 11 but was sent from branch 10: it goes through, and its log row
    // has empty statuses, whereas order 9 shows AUT.
    EXPECT_EQ(e.bitacora(), std::string("8/INP///ENVIADO A CXP. ") + kFechas + "|9/INP/AUT/AUT/ENVIADO A CXP. " + kFechas);
}

// Entry 1 is already sent and entry 2 belongs to another company, so nothing qualifies and the
// answer is null, not an error. Neither this nor a malformed list may leave a trace in the
// databases.
TEST(FacturasCxpTest, NothingToSendAnotherCompanyAndABadListWriteNothing) {
    Cxp e;
    entrada(1, 1, "SI");
    entrada(2, 2, "NO");
    EXPECT_TRUE(e.envia("1,2")[0].is_null());
    EXPECT_EQ(e.marca(2), "NO");
    // One piece that is no whole number rejects the list as a whole, naming that piece. The prefix
    // tells entries from orders.
    EXPECT_EQ(e.calls.error("TdmImportacionQ7.Enviar_a_CxP", {1, 10, 2, "OV", "1,x", kFecha, false}),
              "Error en TdmMovimientosAlmacen.Enviar_a_CxP. La lista contiene un identificador que no es un número "
              "entero: x");
    EXPECT_EQ(e.calls.error("TdmImportacionQ7.EnviarPedido_a_CxP", {1, 10, 2, "OV", "1,x", kFecha, false}),
              "Error en TdmPedidos.Enviar_a_CxP. La lista contiene un identificador que no es un número entero: x");
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_facturas"), 0);

    sql().exec("update parametros set valor = '' where empresa_id = 1 and clave = 'INTHB'");
    // Now entry 1 could be sent, so its mark staying at NO comes from the failed connection and
    // not from the selection.
    sql().exec("update inventarios.inv_entradas_almacen set enviado_cxp = 'NO'");
    // Both methods report a failed connection with the text used for credit notes, prefix
    // included.
    for (const char* metodo : {"TdmImportacionQ7.Enviar_a_CxP", "TdmImportacionQ7.EnviarPedido_a_CxP"})
        EXPECT_EQ(e.calls.error(metodo, {1, 10, 2, "OV", "1", kFecha, false}),
                  "Error en TdmNotasCredito.Enviar_a_Abonos. Error al intentar conectar con Q7 ");
    EXPECT_EQ(e.marca(1), "NO");
}

// Plays two senders of the same entry. If the checks ran before the lock, the second would not see
// the first one's invoice and would write a duplicate.
TEST(FacturasCxpTest, TheCompanysInvoiceLockIsTakenBeforeTheChecks) {
    Cxp e;
    entrada(51);
    db::Connection& otro = erpSql();
    db::Transaction tx(otro);
    // Asking for the next number takes the lock of company 70 and keeps it until this transaction
    // ends.
    erp::ObtenerSigIDFac(otro, 70);
    // The sending needs a thread of its own, since it blocks until the commit below.
    auto envio = std::async(std::launch::async, [&e] { return e.respuestas(e.envia("51")[0]); });
    // Still waiting after 700 milliseconds is the evidence that the sending is held up by the
    // lock.
    EXPECT_EQ(envio.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout);
    // Written while the sending waits and visible to it only after the commit. The sending then
    // finds E51 and marks the entry instead of inserting it.
    otro.exec(R"(insert into cp_facturas (cpfac_id_empresa, cpfac_id_factura, cpfac_id_sistema, cpfac_id_documento,
                                          cpfac_estatus)
                 values (70, 1, 'OV', 'E51', 'CAP'))");
    tx.commit();
    // get waits for the sending to finish, so the marks and the log are read only after it has
    // written them.
    EXPECT_EQ(envio.get(), std::vector<std::string>{"51:"});
    EXPECT_EQ(e.marca(51), "SI");
    EXPECT_EQ(e.bitacora(), "51/INE/CAP/CAP/Ya se encontraba la factura en Q7, se marca como enviada");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_facturas"), 1);
}

TEST(FacturasCxpTest, AFailedWriteRollsBackTheWholeInvoiceAndItsStatusRow) {
    Cxp e;
    entrada(1);
    adjuntoEntrada(1, 1, 1);
    // A reference the ERP holds already under the new invoice's id: the attachment's insert fails.
    erpSql().exec("insert into ge_adjuntos (gead_id_empresa, gead_modulo, gead_id_documento, gead_id_adjunto) values (70, 'CXP', 1, 1)");
    // The ERP has no invoices yet, so the new one would be number 1 and its attachment collides
    // with the row above. The database's own wording follows the prefix, so only the start is
    // compared.
    std::string error = e.error("1");
    EXPECT_EQ(error.rfind("E00100 - Ocurrió un error interno: ", 0), 0u) << error;
    // The mark lives in the other database and is not part of the rollback: the entry is left
    // refused, ready for another first send.
    EXPECT_EQ(e.marca(1), "RE");
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_facturas"), 0);
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_facturas_det"), 0);
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from ge_estatus_transicion"), 0);
}

// Calls the check directly with a record built by hand, to reach limits that are awkward to set up
// through stored rows.
TEST(FacturasCxpTest, LineChecksOfTheRecordItselfAndLinesOfOtherInvoices) {
    Cxp e;
    erp::ConexionQ7 q7(settings());
    ASSERT_TRUE(q7.ConectarQ7(sql(), 1));
    erp::TFactura f;
    f.documento_id = "E9";
    f.factura_id = 9;
    f.empresa_id = 70;
    f.empresa_rfc = "GNO010101AAA";
    f.num_factura = " " + std::string(50, 'N') + " ";  // blanks around do not count
    // In the record 700 goes in sucursal_id and 7001 in planta_id, the reverse of the columns
    // cpfac_id_sucursal and cpfac_id_planta in the written invoice. Mind this when filling one
    // from the other.
    f.sucursal_id = 700;
    f.planta_id = 7001;
    f.fecha_factura = f.factura_fecha = f.fecha_programada = Date::parse("2026-03-10");
    f.fecha_vencimiento = Date::parse("2026-03-10");
    f.socio_negocio_rfc = "PRO850101AB1";
    f.subtotal = Decimal::parse("100");
    f.importe_total = Decimal::parse("100");
    erp::TFacturaDet d;
    d.factura_id = 9;
    d.renglon = 1;
    d.cantidad = Decimal::parse("1");
    // Exactly at the limit once the trailing blanks are dropped.
    d.descripcion = std::string(2000, 'D') + "  ";
    d.costo_unidad = Decimal::parse("12.123456");
    d.tipo_compra = kTipo;
    d.importe = Decimal::parse("100");
    // A line of another invoice, with a line number of 0. It is passed after and before the real
    // line to show that lines are picked by factura_id and that foreign ones are not checked.
    erp::TFacturaDet otra = d;
    otra.factura_id = 10;
    otra.renglon = 0;
    EXPECT_EQ(erp::validaFactura(q7.db(), f, {d, otra}, "OV").errorDesc, "");
    // The added letter turns the two trailing blanks into inner ones, so trimming no longer helps:
    // 2000 + 2 + 1 = 2003 characters.
    d.descripcion += "D";
    d.costo_unidad = Decimal::parse("12.1234567");
    // Only 15 and 16 are registered. Left unset, as before, the cost centre raises no message.
    d.centro_costos_id = 99;
    EXPECT_EQ(erp::validaFactura(q7.db(), f, {otra, d}, "OV").errorDesc,
              "E00209 - La descripción de la partida no debe exceder los 2000 caracteres.\r"
              "E00211 - El costo unitario debe ser un número de 15 dígitos con 6 decimales\r"
              "E00218 - No se encontró el centro de costos\r");
    // Lines were passed, but none of this invoice, so it counts as having no lines.
    EXPECT_EQ(erp::validaFactura(q7.db(), f, {otra}, "OV").errorDesc,
              "V00080 - La factura debe contener al menos una partida.\r");
}

// FormatAccount splits at the dashes and brings each group to four characters: 1 becomes 0001, and
// 00123 loses a zero to become 0123. A blank account gives an empty text.
TEST(FacturasCxpTest, AccountFormAndDecimals) {
    EXPECT_EQ(erp::FormatAccount("1105-1-20"), "1105-0001-0020");
    EXPECT_EQ(erp::FormatAccount("601-00123"), "0601-0123");
    EXPECT_EQ(erp::FormatAccount("  "), "");
    for (const char* valida : {"6101-0001-0001", "ABCD"}) EXPECT_TRUE(erp::esTipoCompraValida(valida)) << valida;
    // The check does not normalise: 6101-1-1 is refused although FormatAccount would complete it.
    // An empty group, a leading blank and a dash at the end fail too.
    for (const char* invalida : {"6101-1-1", "6101--0001", " 6101", "6101-"})
        EXPECT_FALSE(erp::esTipoCompraValida(invalida)) << invalida;
    EXPECT_TRUE(erp::esFlotanteValido6(Decimal::parse("12.123456")));
    EXPECT_FALSE(erp::esFlotanteValido6(Decimal::parse("12.1234567")));
    // Thirteen digits and two decimals, the full fifteen.
    EXPECT_TRUE(erp::esFlotanteValido(Decimal::parse("9999999999999.98")));
    EXPECT_FALSE(erp::esFlotanteValido(Decimal::parse("0.001")));
    EXPECT_FALSE(erp::esFlotanteValido(Decimal::parse("1234567890123456")));  // 16 significant digits
    // Leading and trailing zeros are not significant, so they do not count towards digits or
    // decimals.
    EXPECT_EQ(Decimal::parse("-0012.500000").toString(), "-12.5");
    EXPECT_EQ((Decimal::parse("0.1") + Decimal::parse("0.2")).toString(), "0.3");
    // The sum is -12.499, whose third decimal makes it invalid although -12.5 alone would pass.
    EXPECT_FALSE(erp::esFlotanteValido(Decimal::parse("-0012.500000") + Decimal::parse("0.001")));
}

}  // namespace
}  // namespace zf::test
