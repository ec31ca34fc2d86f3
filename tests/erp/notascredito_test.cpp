// Supplier credit notes registered with their stock and kardex effects, and sent at once when asked.
#include "fixtures.h"

namespace zf::test {
namespace {

// The order matters: linea() fills its array by position against this list, so a column inserted
// in the middle shifts every value after it. The line tax test relies on it too, since it reaches
// the subtotal as element 12, counting from zero.
const std::vector<std::pair<std::string, std::string>> kColumnas = {
    {"empresa_id", "Integer"},     {"sucursal_id", "Integer"},    {"almacen_id", "Integer"},
    {"articulo_id", "Integer"},    {"codigo_articulo", "String"}, {"unidad_medida_id", "Integer"},
    {"cantidad", "Float"},         {"costo_unitario", "Float"},   {"cantidad_ent", "Float"},
    {"costou_ent", "Float"},       {"equivalencia_um", "Float"},  {"porc_iva", "Float"},
    {"subtotal", "Float"},         {"descripcion", "String"},     {"descto_unitario", "Float"},
    {"nuevo_precio_compra", "Float"}, {"descto_total", "Float"},  {"total_nuevo", "Float"},
    {"entrada_origen", "Integer"}, {"det_entrada_origen", "Integer"}};

// A line of article `articulo` in warehouse 5 of company 1, branch 10.
Json linea(int articulo, double cantidad, double costo, double descuento = 0, int entrada = -1, int detalle = -1,
           int empresa = 1) {
    // Equivalence 1 makes the entry quantity and cost equal to the plain ones, and 16 is the tax
    // rate. The subtotal is quantity by cost, so 2 at 10 gives 20. The discount goes into
    // descto_total, the fourth value from the end. An entry and detail of -1 name no cost layer.
    return Json::array({empresa, 10, 5, articulo, "ART" + std::to_string(articulo), 3, cantidad, costo, cantidad, costo,
                        1, 16, cantidad * costo, "ARTICULO", 0, 0, descuento, 0, entrada, detalle});
}

// Arranges and drives one registration. existencia() seeds an article, params() builds the
// positional argument list, registra() makes the call and kardex() reads back what the note wrote.
// The Q7 base runs first, so companies, supplier and ERP settings exist before the login.
struct Registro : Q7 {
    Registro() {
        calls.loginAs(2, "SUPERUSER");
        sql().exec(R"(insert into inventarios.inv_tipos_movtos_almacen (empresa_id, clave, descripcion, tipo)
                      values (1, 'SNC', 'NOTA DE CREDITO', 'S'))");
        // The id is generated by the database, so it is read back here for the kardex check that
        // expects it as tipo_movto_id.
        snc = sql().value<int>("select tipo_movto_id from inventarios.inv_tipos_movtos_almacen where clave = 'SNC'");
    }
    // Stock and latest kardex row of an article in warehouse 5: quantity, average and value.
    void existencia(int articulo, const std::string& cantidad, const std::string& costo, const std::string& saldo,
                    int entrada = 900, int detalle = 901) {
        // Quantity, cost and balance are independent arguments and nothing here reconciles them.
        // The caller must pass a balance equal to quantity by cost, such as 5, 8 and 40, or the
        // averages expected later do not follow.
        sql().exec(R"(insert into inventarios.inv_articulos_existencias
                          (empresa_id, sucursal_id, almacen_id, articulo_id, existencia, costo_promedio)
                      values (1, 10, 5, $1, $2::numeric, $3::numeric))",
                   articulo, cantidad, costo);
        // The seeded row gives no folio, which is how kardex() and the rollback counts tell it
        // from the rows of a note. Its entry and detail ids with its age date form the cost layer
        // that the FIFO test draws on.
        sql().exec(R"(insert into inventarios.inv_kardex
                          (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, entrada, salida, existencia, costo,
                           saldo, precio_unitario, fecha_antiguedad, entrada_origen, det_entrada_origen)
                      values (1, 10, 5, $1, 'E', $2::numeric, 0, $2::numeric, $3::numeric, $4::numeric, $3::numeric,
                              '2026-01-10 08:30:00', $5, $6))",
                   articulo, cantidad, costo, saldo, entrada, detalle);
    }
    // The columns are taken by value so that a test can pass an extended list. Each line must then
    // carry as many values as there are columns.
    Json params(const std::vector<Json>& lineas, bool prorrateo, const std::string& xml = "",
                const std::string& enviado = "NO", const std::string& entradas = "", bool desde = false,
                std::vector<std::pair<std::string, std::string>> columnas = kColumnas) {
        // The header amounts are fixed at 100 + 16 = 116 whatever the lines add up to, so a check
        // can tell a header figure from a line figure. The XML travels as base64, and an empty
        // text stands for a note without one.
        return Json::array({1, 10, 5, 300, 2, 100, 16, 116, "2026-03-15T10:20:00", "CAP", "OBS", "REF", enviado, "D",
                            entradas, desde, clientDataset(columnas, lineas), base64Encode(xml), "3.3", prorrateo});
    }
    // Element 0 of the answer is 0 for a registered note, even when sending it to the ERP failed
    // afterwards. Refused notes are read through calls.error instead.
    Json registra(const Json& p) { return calls.result("TdmImportacionQ7.InsertarNotaCredito", p); }
    std::string kardex(const std::string& columnas) {
        // The filter on folio leaves out the seeded rows. Callers join their columns with ||,
        // where a single null makes the whole text null, so a match also proves that none of the
        // joined columns is null.
        return sql().value<std::string>("select " + columnas + " from inventarios.inv_kardex where folio is not null");
    }
    Calls calls;
    int snc = 0;
};

// The stock is 5 at 8, worth 40. Returning 2 at the line's cost of 10 takes out 20, which leaves 3
// worth 20 and an average of 20 / 3 = 6.6667.
TEST(NotasCreditoTest, AReturnTakesItsQuantityOutAtTheNegatedAverage) {
    Registro r;
    r.existencia(40, "5", "8", "40");
    EXPECT_EQ(r.registra(r.params({linea(40, 2, 10)}, false))[0], 0);
    int id = sql().value<int>("select nota_credito_id from inventarios.inv_notas_credito");
    // The return is written as a negative entry (E, -2) and not as an exit, so amount and debe are
    // -20 while salida and haber stay 0. With no layer named, the origin ids stay -1 and the age
    // date is the note's own date and time.
    EXPECT_EQ(r.kardex(R"(tipo || '|' || entrada::numeric || '|' || salida::numeric || '|' || importe::numeric || '|' ||
                         debe::numeric || '|' || haber::numeric || '|' || existencia::numeric || '|' ||
                         round(costo, 4) || '|' || round(saldo, 2) || '|' || existencia_inicial::numeric || '|' ||
                         tipo_movto_id || '|' || referencia || '|' || fecha_movimiento || '|' || fecha_antiguedad ||
                         '|' || entrada_origen || '|' || det_entrada_origen)"),
              "E|-2.00000000|0.00000000|-20.0000000000000000|-20.0000000000000000|0|3.00000000|6.6667|20.00|5.00000000|" +
                  std::to_string(r.snc) + "|SNC-" + std::to_string(id) + "|2026-03-15|2026-03-15 10:20:00|-1|-1");
    EXPECT_EQ(sql().value<std::string>(R"(select existencia::numeric(10, 2) || '|' || round(costo_promedio, 4)
                                            from inventarios.inv_articulos_existencias where articulo_id = 40)"),
              "3.00|6.6667");
    // params() sends version 3.3 here as well, but with prorrateo false it ends up null. The
    // discount test shows it kept when prorrateo is true.
    EXPECT_EQ(sql().value<std::string>(R"(
        select total || '|' || subtotal || '|' || iva || '|' || enviado_cxp || '|' || estatus || '|' ||
               fecha_movimiento || '|' || coalesce(encode(xml, 'escape'), 'null') || '|' || coalesce(cfd_version, 'null')
          from inventarios.inv_notas_credito)"),
              "116.0000|100.0000|16.0000|NO|CAP|2026-03-15|null|null");
    // The text starts with a bare separator because the previous status is an empty string. A null
    // there would have made the whole joined text null.
    EXPECT_EQ(sql().value<std::string>(R"(select estatus_anterior || '|' || estatus_actual || '|' || modulo_id || '|' ||
                                                  documento_id from bitacora)"),
              "|CAP|INN|" + std::to_string(id));
}

// With prorrateo true the line's discount of 100 comes off the value alone: 1000 - 100 = 900 over
// the same 4 units gives 225. The kardex row is an exit with zero quantities whose amount goes to
// haber.
TEST(NotasCreditoTest, ADiscountLowersTheValueAloneAndKeepsTheXml) {
    Registro r;
    r.existencia(41, "4", "250", "1000");
    EXPECT_EQ(r.registra(r.params({linea(41, 4, 250, 100)}, true, "<cfdi:Comprobante/>"))[0], 0);
    EXPECT_EQ(r.kardex(R"(tipo || '|' || entrada::numeric || '|' || salida::numeric || '|' || importe::numeric || '|' ||
                         haber::numeric || '|' || existencia::numeric || '|' || saldo::numeric || '|' ||
                         costo::numeric || '|' || precio_unitario::numeric || '|' || entrada_origen)"),
              "S|0.00000000|0.00000000|100.00000000|100.00000000|4.00000000|900.00000000|225.00000000|100.00000000|-1");
    // The stock row keeps 4 at 250 even though the kardex row now shows 225, so the two have to be
    // checked separately.
    EXPECT_EQ(sql().value<std::string>(R"(select existencia::numeric || '|' || costo_promedio::numeric
                                            from inventarios.inv_articulos_existencias where articulo_id = 41)"),
              "4.00000000|250.00000000");
    EXPECT_EQ(sql().value<std::string>("select encode(xml, 'escape') || '|' || cfd_version from inventarios.inv_notas_credito"),
              "<cfdi:Comprobante/>|3.3");
    EXPECT_EQ(sql().value<std::string>("select descto_total::numeric(10, 2)::text from inventarios.inv_notas_credito_detalle"),
              "100.00");
    // An empty stream stores no XML.
    r.existencia(42, "4", "250", "1000");
    // Article 42 gets stock of its own, so this second note does not build on the discounted
    // balance of article 41.
    r.registra(r.params({linea(42, 4, 250, 100)}, true, ""));
    // The first note has XML, so the count of 1 can come from the second alone: its version is
    // kept although its XML is null.
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito where xml is null and cfd_version = '3.3'"), 1);
}

TEST(NotasCreditoTest, LineTaxesAreRecomputedAndTheHeaderKeepsItsAmounts) {
    Registro r;
    r.existencia(43, "10", "5", "50");
    Json l = linea(43, 1, 5);
    // The subtotal is set apart from quantity by cost, which would be 5. The expected tax of 16.00
    // is 16 % of 100; worked from 1 x 5 it would be 0.80. The line carries a rate but no tax
    // amount, so both tax and total are worked out during registration.
    l[12] = 100;  // subtotal
    r.registra(r.params({l}, false));
    EXPECT_EQ(sql().value<std::string>(R"(select iva::numeric(10, 2) || '|' || total::numeric(10, 2) || '|' || renglon
                                            from inventarios.inv_notas_credito_detalle)"),
              "16.00|116.00|1");
}

TEST(NotasCreditoTest, EntryLinksAreWrittenOnce) {
    Registro r;
    r.existencia(44, "10", "5", "50");
    sql().exec(R"(insert into inventarios.inv_entradas_almacen (entrada_almacen_id, empresa_id, fecha_movimiento)
                  values (61, 1, '2026-02-02'), (60, 1, '2026-02-01'), (62, 2, '2026-01-01'))");
    // Details 601, 602 and 611 are of article 44 in entries of company 1 and must be linked.
    // Detail 612 is of another article, and 621 belongs to an entry of company 2.
    sql().exec(R"(insert into inventarios.inv_entradas_almacen_detalle (entrada_almacen_det_id, entrada_almacen_id, articulo_id)
                  values (601, 60, 44), (602, 60, 44), (611, 61, 44), (612, 61, 45), (621, 62, 44))");
    // Two lines of the same article must not double the links, and the blank after a comma in the
    // list is accepted. The code and unit in the links, ART44 and 3, match the note's line; the
    // entry details are seeded without them.
    r.registra(r.params({linea(44, 1, 5), linea(44, 1, 5)}, false, "", "NO", "61, 60,62", true));
    EXPECT_EQ(sql().value<std::string>(R"(
        select string_agg(entrada_almacen_id || '/' || entrada_almacen_det_id || '/' || codigo_articulo || '/' ||
                          unidad_medida_id, ',' order by entrada_almacen_det_id)
          from inventarios.inv_notas_credito_entradas_almacen)"),
              "60/601/ART44/3,60/602/ART44/3,61/611/ART44/3");
    EXPECT_EQ(r.calls.error("TdmImportacionQ7.InsertarNotaCredito", r.params({linea(44, 1, 5)}, false, "", "NO", "61,x", true)),
              "TdmNotasCredito.InsertarNotaCredito. La lista contiene un identificador que no es un número entero: x");
    // The bad identifier refuses the whole note, so the count stays at the one registered before.
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 1);
}

// In both cases the first line is valid and the second one fails, so stock and kardex effects of
// the first must be undone together with the header, the details and the log.
TEST(NotasCreditoTest, AFailingLineLeavesNothing) {
    Registro r;
    r.existencia(45, "10", "5", "50");
    struct Caso {
        const char* nombre;
        std::vector<Json> lineas;
        bool prorrateo;
        std::string texto;
    } casos[] = {
        {"descuento sin existencia", {linea(45, 1, 5), linea(46, 0, 0, 50)}, true,
         "TdmNotasCredito.InsertarNotaCredito. Error en TdmNotasCredito.AfectaKardex. El artículo ART46 no tiene "
         "existencia en el almacén, no se puede aplicar el importe de la nota."},
        {"otra empresa", {linea(45, 1, 5), linea(45, 1, 5, 0, -1, -1, 2)}, false,
         "TdmNotasCredito.InsertarNotaCredito. El renglón 2 de la nota es de otra empresa."},
    };
    // Both cases share one database state. The second starts from 10.00 in stock because the first
    // left nothing behind.
    for (const Caso& c : casos) {
        EXPECT_EQ(r.calls.error("TdmImportacionQ7.InsertarNotaCredito", r.params(c.lineas, c.prorrateo)), c.texto)
            << c.nombre;
        EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 0) << c.nombre;
        EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito_detalle"), 0) << c.nombre;
        EXPECT_EQ(count("select count(*) from inventarios.inv_kardex where folio is not null"), 0) << c.nombre;
        EXPECT_EQ(count("select count(*) from bitacora"), 0) << c.nombre;
        EXPECT_EQ(sql().value<std::string>("select existencia::numeric(10, 2)::text from inventarios.inv_articulos_existencias"),
                  "10.00");
    }
}

TEST(NotasCreditoTest, UnderFifoTheReturnLeavesItsOpenLayer) {
    Registro r;
    // This parameter switches company 1 to FIFO costing. It has to be in place before the note is
    // registered.
    sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor) values (1, 'INV', 'METCS', 'PEPS')");
    r.existencia(47, "5", "8", "40", 900, 901);
    // Under FIFO a line carries its layer's age date; a null one takes the layer's oldest open date.
    auto columnas = kColumnas;
    // The extra column goes last, matching fifo(), which appends the date as the last value of the
    // line.
    columnas.push_back({"fecha_antiguedad", "DateTime"});
    auto fifo = [](Json l, Json fecha = nullptr) {
        l.push_back(fecha);
        return l;
    };
    // Two of the five units leave layer 900/901. Unlike the average cost test, the kardex row
    // keeps the layer's ids and age date instead of -1 and the note's date.
    r.registra(r.params({fifo(linea(47, 2, 8, 0, 900, 901))}, false, "", "NO", "", false, columnas));
    EXPECT_EQ(r.kardex("entrada_origen || '/' || det_entrada_origen || '/' || fecha_antiguedad || '/' || existencia::numeric"),
              "900/901/2026-01-10 08:30:00/3.00000000");
    // Three are left in the layer: four cannot leave it, nor can a layer never opened or one at another cost.
    for (Json l : {linea(47, 4, 8, 0, 900, 901), linea(47, 1, 8, 0, 900, 902), linea(47, 1, 9, 0, 900, 901)})
        EXPECT_EQ(r.calls.error("TdmImportacionQ7.InsertarNotaCredito", r.params({fifo(l)}, false, "", "NO", "", false, columnas)),
                  "TdmNotasCredito.InsertarNotaCredito. La capa de costo indicada para el artículo ART47 no existe o "
                  "no tiene la cantidad a devolver.")
            << l.dump();
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 1);
    // A row that names its layer's age date is taken at it.
    r.registra(r.params({fifo(linea(47, 1, 8, 0, 900, 901), "2026-01-10T08:30:00")}, false, "", "NO", "", false, columnas));
    // Three rows share the age date: the seeded one, which this query does not filter out, and one
    // for each of the two accepted notes.
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex where fecha_antiguedad = '2026-01-10 08:30:00'"), 3);
}

TEST(NotasCreditoTest, ImmediateSendingWhenTheCompanyAsksForIt) {
    Registro r;
    r.existencia(48, "10", "5", "50");
    // With these two parameters set to S, registering the note also sends it, within the same
    // call.
    sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, valor)
                  values (1, 'INTER', 'INTAC', 'S'), (1, 'INTER', 'INTGL', 'S'))");
    r.registra(r.params({linea(48, 1, 5)}, false));
    int id = sql().value<int>("select max(nota_credito_id) from inventarios.inv_notas_credito");
    EXPECT_EQ(sql().value<std::string>("select enviado_cxp from inventarios.inv_notas_credito where nota_credito_id = $1", id),
              "SI");
    // The credit in the ERP is the header total of 116.00, not the line's 1 x 5, and its document
    // id is NC followed by the note's id.
    EXPECT_EQ(erpSql().value<std::string>("select cpabo_id_documento || '/' || cpabo_id_sistema || '/' || cpabo_importe from cp_abonos"),
              "NC" + std::to_string(id) + "/OV/116.00");

    // A note given as sent is not sent again.
    r.registra(r.params({linea(48, 1, 5)}, false, "", "SI"));
    EXPECT_EQ(erpSql().value<int64_t>("select count(*) from cp_abonos"), 1);

    // An ERP out of reach: the note stays registered, unsent, with the failure in its log.
    sql().exec("update parametros set valor = 'no-existe.invalid' where empresa_id = 1 and clave = 'INTHB'");
    // The failed connection may write to stderr. Capturing and dropping that text keeps it out of
    // the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(r.registra(r.params({linea(48, 1, 5)}, false))[0], 0);
    testing::internal::GetCapturedStderr();
    id = sql().value<int>("select max(nota_credito_id) from inventarios.inv_notas_credito");
    EXPECT_EQ(sql().value<std::string>("select enviado_cxp from inventarios.inv_notas_credito where nota_credito_id = $1", id),
              "NO");
    std::string observaciones = sql().value<std::string>(
        R"(select string_agg(coalesce(observaciones, ''), '|' order by movimiento_id) from bitacora where documento_id = $1)",
        id);
    // The log rows are joined in order of movement, and the one for the registration has no
    // remark, hence the leading separator. Only the start is compared, because the rest of the
    // message depends on the system's name resolver.
    EXPECT_EQ(observaciones.rfind("|No se pudo conectar a la base de datos: could not translate host name", 0), 0u)
        << observaciones;
}

}  // namespace
}  // namespace zf::test
