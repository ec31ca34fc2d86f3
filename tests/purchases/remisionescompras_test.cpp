/*
 * Runs the TdmRemisionesCompras calls against a test database: registering, updating, cancelling
 * and looking up delivery notes, and pairing them with invoices. Registration goes through the
 * real call with a header and line dataset, and is followed into the note, its lines, bitacora and
 * the price validity it creates in emb_vigencias. Tests of states and filters insert notes and
 * invoices directly with chosen ids instead, which skips those side effects. Access tests start as
 * the superuser and then switch the session to the second user.
 */
#include "links.h"
#include "../catalogs/fixtures.h"

namespace zf {
namespace {

using test::count;

// cabecera() supplies its 23 values in exactly this order, with m3 last.
const std::vector<std::string> kCabecera = {
    "remision_id", "empresa_id", "sucursal_id", "remision", "referencia", "codigo", "folio", "tipo", "fecha_entrega",
    "proveedor_id", "subtotal", "iva_producto", "iva_flete", "iva_flete_retenido", "total", "estatus", "producto_id",
    "importe_producto", "importe_flete", "importe_otros", "importe_ieps", "descuento", "m3"};
// producto() and flete() fill these 17 columns by position. The last one, tipo_concepto, separates
// product lines ("P") from freight lines ("F").
const std::vector<std::string> kLineas = {
    "renglon", "empresa_id", "sucursal_id", "unidad", "factura_concepto_id", "concepto_descripcion", "precio_unitario",
    "importe", "producto_id", "litros", "cuota_ieps", "porcentaje_iva", "porcentaje_retencion", "iva", "retencion",
    "ieps", "tipo_concepto"};

// Company 1 with branches 10 and 11, company 2 with branch 20; SUPERUSER (1), ANA (2) linked to branch
// 10 for "ZF"; supplier 5, products MAGNA (7) and FLETE (8).
class RemisionesTest : public ::testing::Test {
protected:
    // The names given here for branches, supplier, products and status are what the listings must
    // return beside the ids. User 2 is linked to branch 10 under 'ZF' alone.
    void SetUp() override {
        test::empresa(1);
        test::empresa(2);
        test::sucursal(10, 1, 10, "NORTE");
        test::sucursal(11, 1, 11, "SUR");
        test::sucursal(20, 2, 20);
        test::usuario(1, "SUPERUSER");
        test::usuario(2, "ANA");
        test::sql().exec("insert into usuarios_sucursales values (2, 1, 10, 'ZF')");
        test::sql().exec("insert into proveedores (proveedor_id, empresa_id, descripcion) values (5, 1, 'GAS DEL NORTE')");
        test::sql().exec("insert into productos (producto_id, empresa_id, descripcion) values (7, 1, 'MAGNA'), (8, 1, 'FLETE')");
        test::sql().exec("insert into estatus (estatus_id, modulo_id, descripcion) values ('CAP', 'REM', 'CAPTURADA')");
        calls.loginAs(1, "SUPERUSER");
    }

    // The amounts add up: 20300 + 3248 + 48 - 12 = 23584. They stay fixed whatever lines go with
    // the header, so tests can vary the lines alone. A null id means a new note, while an update
    // passes the stored key.
    static Json cabecera(const std::string& fecha, const std::string& m3 = "35", int sucursal = 10,
                         const std::string& referencia = "R1", Json id = nullptr, int empresa = 1) {
        return test::datasetJson(kCabecera, {{id, empresa, sucursal, "REM-1", referencia, 1, 2, "RP", fecha, 5, "20300",
                                              "3248", "48", "12", "23584", "CAP", 7, "20000", "300", "0", "175", "0",
                                              m3}});
    }
    // The price fills both unit price and amount. The tax stays at 3200 for any price, so a
    // validity with another tax amount cannot have copied it from the line.
    static std::vector<Json> producto(int renglon, const std::string& precio, const std::string& cuota = "5") {
        return {renglon, 1, 10, "M3", 1, "MAGNA", precio, precio, 7, "35000", cuota, "16", "0", "3200", "0", "175", "P"};
    }
    // With the usual price of 300, the tax of 48 is 16 % and the retention of 12 is 4 %.
    static std::vector<Json> flete(int renglon, const std::string& precio) {
        return {renglon, 1, 10, "M3", 2, "FLETE", precio, precio, 8, "35000", "0", "16", "4", "48", "12", "0", "F"};
    }
    static Json lineas(const std::vector<std::vector<Json>>& rows) { return test::datasetJson(kLineas, rows); }
    // Reads the new key back as the highest one in the table, which holds as long as generated
    // keys exceed those already stored. The 9 is the user that ends up in the log.
    int registra(const Json& ds, const Json& det, double iva = 16) {
        calls.result("TdmRemisionesCompras.RegistraRemision", {ds, det, 9, iva});
        return test::sql().value<int>("select max(remision_id) from remisiones_compras");
    }
    // Stores a bare note: no lines, no log entry and no validity. The caller chooses the id, so
    // expected lists can be written as plain numbers.
    static void remision(int id, const std::string& referencia, const std::string& estatus, int sucursal = 10,
                         const std::string& tipo = "RP", int empresa = 1, const std::string& fecha = "2026-03-05") {
        test::sql().exec(R"(
            insert into remisiones_compras (remision_id, empresa_id, sucursal_id, referencia, tipo, fecha_entrega,
                                            proveedor_id, producto_id, total, litros, m3, estatus)
            values ($1, $6, $4, $2, $5, $7::date, 5, 7, 23584, 35000, 0, $3))",
                         id, referencia, estatus, sucursal, tipo, empresa, fecha);
    }
    static void factura(int id, const std::string& referencia, const std::string& estatus, const std::string& tipo = "FP",
                        int sucursal = 10, const std::string& fecha = "2026-03-06") {
        test::sql().exec(R"(
            insert into facturas_compras (factura_id, empresa_id, sucursal_id, proveedor_id, referencia, tipo, producto_id,
                                          fecha_factura, total, estatus)
            values ($1, 1, $5, 5, $2, $4, 7, $6::date, 23584, $3))",
                         id, referencia, estatus, tipo, sucursal, fecha);
        // 34990 litres differ from the 35000 of remision(), which shows whether a quantity came
        // from the invoice or from the note.
        test::sql().exec(R"(
            insert into facturas_compras_det (factura_id, renglon, empresa_id, tipo_concepto, producto_id, litros, m3)
            values ($1, 1, 1, 'P', 8, 34990, 34.99))",
                         id);
    }
    static std::string q(const std::string& sql) { return test::sql().value<std::string>(sql); }
    // Puts the validities on one line in key order, or gives an empty text when there are none.
    // The float8 casts drop trailing zeros, and the three ids at the end run together: branch 10,
    // supplier 5 and product 7 read "1057".
    static std::string vigencias() {
        return q(R"(select coalesce(string_agg(fecha_inicial || '/' || fecha_final || ' ' || costo_siva::float8 || ' ' ||
                    costo::float8 || ' ' || monto_iva::float8 || ' ' || ieps::float8 || ' ' || flete::float8 || ' ' ||
                    iva::float8 || ' ' || estatus || ' ' || sucursal_id || proveedor_id || producto_id, ',' order by costo_id), '')
                    from emb_vigencias)");
    }

    test::Calls calls;
};

TEST_F(RemisionesTest, RegistraRemisionStoresTheNoteAndOneDayValidityOfItsProductPrice) {
    int id = registra(cabecera("2026-03-05"), lineas({producto(1, "20000"), flete(2, "300")}));
    // Price 20000 and ieps 5 come from the product line, and freight 300 from the freight line.
    // The rate argument of 16 gives 3200 of tax and 23200 in total. Both dates are the delivery
    // date.
    EXPECT_EQ(vigencias(), "2026-03-05/2026-03-05 20000 23200 3200 5 300 16 AC 1057");
    EXPECT_GT(test::sql().value<int>("select costo_id from emb_vigencias"), 0) << "the key comes from the default";
    // The header's m3 of 35 is stored in litros, while the m3 column is left at 0. The listing
    // below still returns 35 for both, so callers do not see the difference.
    EXPECT_EQ(q("select m3 || '/' || litros from remisiones_compras where remision_id = " + std::to_string(id)),
              "0.000000/35.0000");
    EXPECT_EQ(q("select string_agg(renglon || tipo_concepto || m3::float8, ',' order by renglon) from remisiones_compras_det"),
              "1P0,2F0");
    // In SQL a null operand makes the whole concatenation null, so this match also proves that
    // observaciones is an empty text and not null.
    EXPECT_EQ(q("select modulo_id || documento_id || '[' || estatus_anterior || '>' || estatus_actual || ']' || usuario_id || observaciones from bitacora"),
              "REM" + std::to_string(id) + "[>CAP]9");
    auto t = test::table(calls.result("TdmRemisionesCompras.obtenerRemisionesCompras",
                                      {1, 0, "SUPERUSER", "2026-03-01T00:00:00", "2026-03-31T00:00:00", "ZF"})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "m3").asString() + "/" + t->cell(0, "litros").asString(), "35.0000/35.0000");
    EXPECT_EQ(t->cell(0, "proveedor_nombre").asString(), "GAS DEL NORTE");
    EXPECT_EQ(t->cell(0, "sucursal_nombre").asString(), "NORTE");
    EXPECT_EQ(t->cell(0, "estatus_desc").asString(), "CAPTURADA");
    EXPECT_EQ(t->cell(0, "producto_descripcion").asString(), "MAGNA");

    const std::string una = vigencias();
    // Same day, branch, supplier and product at a price of 21000: the existing validity wins and
    // the new price is not recorded there.
    registra(cabecera("2026-03-05", "10", 10, "R2"), lineas({producto(1, "21000")}));
    EXPECT_EQ(vigencias(), una) << "a validity covers the day already";
    // These two notes use days that no validity covers, so the lack of a new one can only come
    // from their lines.
    registra(cabecera("2026-03-06", "10", 10, "R3"), lineas({flete(1, "300")}));
    registra(cabecera("2026-03-07", "10", 10, "R4"), lineas({producto(1, "0"), flete(2, "300")}));
    EXPECT_EQ(vigencias(), una) << "no product line, or one without a price, adds none";
    // Skipping the validity does not stop the registration: all four notes are stored.
    EXPECT_EQ(count("select count(*) from remisiones_compras"), 4);
}

TEST_F(RemisionesTest, TheValidityTakesTheLastProductLineAndTheRate) {
    registra(cabecera("2026-03-05"), lineas({producto(1, "19000", "4"), flete(2, "250"), producto(3, "20000", "5")}), 8);
    EXPECT_EQ(vigencias(), "2026-03-05/2026-03-05 20000 21600 1600 5 250 8 AC 1057");
    test::sql().exec("update emb_vigencias set estatus = 'BA'");
    // Without a freight line the freight is 0. The cost keeps its cents: 18000.5 plus 16 %, which
    // is 2880.08, gives 20880.58.
    registra(cabecera("2026-03-05", "1", 10, "R2"), lineas({producto(1, "18000.5")}), 16);
    EXPECT_EQ(count("select count(*) from emb_vigencias where estatus = 'AC' and costo_siva = 18000.5 and costo = 20880.58 and flete = 0"), 1)
        << "a cancelled validity does not cover the day";
}

TEST_F(RemisionesTest, AFailedRegistrationLeavesNothing) {
    // The second line has "no" as its unit price. The failure therefore comes from a line after a
    // valid header and a valid first line, and the tables must still end up empty.
    std::string e = calls.error("TdmRemisionesCompras.RegistraRemision",
                                {cabecera("2026-03-05"), lineas({producto(1, "20000"), {2, 1, 10, "M3", 2, "X", "no", "1", 8, "1", "0", "0", "0", "0", "0", "0", "F"}}), 9, 16.0});
    EXPECT_EQ(e.rfind("Error en TdmRemisionesCompras.RegistraRemision ", 0), 0u) << e;
    for (const char* t : {"remisiones_compras", "remisiones_compras_det", "bitacora", "emb_vigencias"})
        EXPECT_EQ(count(std::string("select count(*) from ") + t), 0) << t;
}

TEST_F(RemisionesTest, ActualizaRemisionRenumbersTheLinesAndRefusesANoteOfAnotherCompany) {
    int id = registra(cabecera("2026-03-05"), lineas({producto(1, "20000"), flete(2, "300")}));
    const std::string validez = vigencias();
    // The lines arrive numbered 5 and 9 and are stored as 1 and 2, following their order in the
    // dataset. The header moves to branch 11 as well, so an update may change the branch within
    // the company.
    calls.result("TdmRemisionesCompras.ActualizaRemision",
                 {cabecera("2026-03-09", "40", 11, "R9", id), lineas({producto(5, "22000"), flete(9, "310")})});
    EXPECT_EQ(q("select sucursal_id || referencia || fecha_entrega || ' ' || m3 || '/' || litros from remisiones_compras"),
              "11R92026-03-09 0.000000/40.0000");
    EXPECT_EQ(q("select string_agg(renglon || tipo_concepto || precio_unitario::float8, ',' order by renglon) from remisiones_compras_det"),
              "1P22000,2F310");
    // The update brought another day and a price of 22000, yet the validity written at
    // registration keeps its values.
    EXPECT_EQ(vigencias(), validez) << "the validity is left alone";
    // The one entry dates from the registration; updating adds none.
    EXPECT_EQ(count("select count(*) from bitacora"), 1);

    // Tries an unknown key in company 1, then the stored key under company 2. Both get the same
    // message, so a note of another company is reported as not existing.
    for (Json otra : {Json(id + 1), Json(id)}) {
        int empresa = otra == id ? 2 : 1;
        EXPECT_EQ(calls.error("TdmRemisionesCompras.ActualizaRemision",
                              {cabecera("2026-03-09", "1", 10, "X", otra, empresa), lineas({producto(1, "1")})}),
                  "Error en TdmRemisionesCompras.ActualizaRemision La remisión con ID " + otra.dump() +
                      " no existe en la empresa " + std::to_string(empresa) + ".");
    }
    // Each refused call carried a single line, so finding two shows that the stored lines were not
    // replaced.
    EXPECT_EQ(count("select count(*) from remisiones_compras_det"), 2);
    EXPECT_EQ(q("select referencia from remisiones_compras"), "R9");
}

TEST_F(RemisionesTest, CancelarRemisionTakesOnlyACapturedNote) {
    remision(1, "R1", "CAP");
    remision(2, "R2", "REL");
    // The call takes only the key. The move is from CAP to CAN, and any other status met here,
    // including CAN itself on a second try, is refused with the status named.
    calls.result("TdmRemisionesCompras.CancelarRemision", {1});
    EXPECT_EQ(calls.result("TdmRemisionesCompras.obtenerEstatusRemision", {1, 10, 1})[0], "CAN");
    EXPECT_EQ(calls.error("TdmRemisionesCompras.CancelarRemision", {2}),
              "TdmRemisionesCompras.CancelarRemisionLa remisión con ID 2 no está capturada (estatus REL), no se puede cancelar.");
    EXPECT_EQ(calls.error("TdmRemisionesCompras.CancelarRemision", {1}),
              "TdmRemisionesCompras.CancelarRemisionLa remisión con ID 1 no está capturada (estatus CAN), no se puede cancelar.");
    EXPECT_EQ(calls.error("TdmRemisionesCompras.CancelarRemision", {99}),
              "TdmRemisionesCompras.CancelarRemisionLa remisión con ID 99 no existe.");
    // The refused cancellation must not have touched the released note.
    EXPECT_EQ(q("select estatus from remisiones_compras where remision_id = 2"), "REL");
}

TEST_F(RemisionesTest, TheLookups) {
    remision(1, "R1", "CAN");
    remision(2, "R2", "REL");
    // The arguments are reference, company and supplier. A cancelled note does not count, so its
    // reference can be used again.
    EXPECT_EQ(calls.result("TdmRemisionesCompras.existeRemision", {"R1", 1, 5})[0], false) << "only cancelled";
    EXPECT_EQ(calls.result("TdmRemisionesCompras.existeRemision", {"R2", 1, 5})[0], true);
    EXPECT_EQ(calls.result("TdmRemisionesCompras.existeRemision", {"R2", 2, 5})[0], false);
    EXPECT_EQ(calls.result("TdmRemisionesCompras.obtenerEstatusRemision", {1, 10, 2})[0], "REL");
    // An unknown key gives an empty text and no error, and so does a known key asked for under the
    // wrong branch.
    EXPECT_EQ(calls.result("TdmRemisionesCompras.obtenerEstatusRemision", {1, 10, 99})[0], "");
    EXPECT_EQ(calls.result("TdmRemisionesCompras.obtenerEstatusRemision", {1, 11, 2})[0], "");
    EXPECT_EQ(test::column(calls.result("TdmRemisionesCompras.obtenerRemision", {1, 2})[0], "referencia"), "R2");
    EXPECT_EQ(test::column(calls.result("TdmRemisionesCompras.obtenerRemision", {2, 2})[0], "referencia"), "");
    // Two calls in a row give consecutive numbers although no note is stored between them, so
    // asking already uses up a number.
    int a = calls.result("TdmRemisionesCompras.NextIdRemision")[0];
    EXPECT_EQ(calls.result("TdmRemisionesCompras.NextIdRemision")[0], a + 1);

    int id = registra(cabecera("2026-03-05"), lineas({producto(1, "20000"), flete(2, "300")}));
    EXPECT_EQ(test::column(calls.result("TdmRemisionesCompras.obtenerRemisionDetalle", {1, id})[0], "concepto_descripcion"),
              "MAGNA,FLETE");
    // The provider needs all three parts of the key: note, company and branch.
    auto t = test::table(calls.result("TdmRemisionesCompras.AS_GetRecords",
                                      {"dspRemisionesCompras", {{"remision_id", id}, {"empresa_id", 1}, {"sucursal_id", 10}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    // The lines travel inside the header row as a dataset held in a field. The assertion on its
    // type stops the test before get() is tried on something else.
    Value nested = t->cell(0, "qryRemisionComprasDetalle");
    ASSERT_TRUE(nested.is<DatasetPtr>());
    EXPECT_EQ(nested.get<DatasetPtr>()->rowCount(), 2u);
}

TEST_F(RemisionesTest, ObtenerRemisionesComprasShowsTheBranchesOfTheSessionsUserKey) {
    // Of the four notes, the third belongs to company 2 and the fourth is dated 1 April, after the
    // range. Neither may show up in any list below.
    remision(1, "R1", "CAP", 10);
    remision(2, "R2", "CAP", 11);
    remision(3, "R3", "CAP", 20, "RP", 2);
    remision(4, "R4", "CAP", 10, "RP", 1, "2026-04-01");
    auto lista = [&](int sucursal, const std::string& usuario, const char* app = "ZF") {
        return test::column(calls.result("TdmRemisionesCompras.obtenerRemisionesCompras",
                                         {1, sucursal, usuario, "2026-03-01T00:00:00", "2026-03-31T00:00:00", app})[0],
                            "remision_id");
    };
    // Branch 0 stands for no branch filter, so the superuser gets both branches of company 1.
    EXPECT_EQ(lista(0, "SUPERUSER"), "1,2");
    EXPECT_EQ(lista(11, "SUPERUSER"), "2");
    EXPECT_EQ(lista(0, "ANA"), "1") << "the superuser may ask as another user";
    calls.loginAsStored(2);
    test::linkWithBranches(2, {1});
    EXPECT_EQ(lista(0, "ANA"), "1");
    // The link of user 2 exists for "ZF" only, so the same question under "OV" finds no branch.
    EXPECT_EQ(lista(0, "ANA", "OV"), "");
    EXPECT_EQ(lista(11, "ANA"), "2");
    // Users are given here by name key and not by number. Once the session belongs to ANA, asking
    // as SUPERUSER is an error.
    EXPECT_EQ(calls.error("TdmRemisionesCompras.obtenerRemisionesCompras",
                          {1, 0, "SUPERUSER", "2026-03-01T00:00:00", "2026-03-31T00:00:00", "ZF"}),
              "Error en TdmRemisionesCompras.obtenerRemisionesCompras El usuario indicado no es el usuario de la sesión.");
}

TEST_F(RemisionesTest, TheRelationListPairsCapturedNotesWithTheirInvoiceAndAddsInvoicesWithoutANote) {
    // Each reference sets up one case: R1 a full match, R2 a type mismatch, R3 a cancelled note,
    // R4 a released one and R5 an invoice with no note at all. R5 stays out because its invoice is
    // CAP, where the listed ones are VAL.
    remision(1, "R1", "CAP", 10, "RP");
    factura(11, "R1", "VAL", "FP");
    remision(2, "R2", "CAP", 11, "RS");
    factura(12, "R2", "VAL", "FP");  // a product invoice does not match a service note
    remision(3, "R3", "CAN");
    factura(13, "R3", "VAL", "FS", 10, "2026-03-07");  // its reference is only on a cancelled note
    remision(4, "R4", "REL");
    factura(14, "R4", "VAL");        // a note in force carries its reference
    factura(15, "R5", "CAP");
    auto relacion = [&](int sucursal, int usuario, const char* app = "ZF") {
        return calls.result("TdmRemisionesCompras.ObtenerRelacionRemisionesFacturas", {1, sucursal, usuario, app})[0];
    };
    auto t = test::table(relacion(0, 1));
    // The three rows are the R1 pair, invoice 13 alone and note 2 alone. Invoice 12 is missing
    // because note 2, which is not cancelled, carries its reference even though the types differ.
    ASSERT_EQ(t->rowCount(), 3u);
    // The whole header is compared, so order and letter case count too: "Observaciones" and
    // "productoId" break the lower-case pattern and must stay as they are.
    EXPECT_EQ(test::columnNames(t),
              (std::vector<std::string>{"validar", "nombre_sucursal_factura", "nombre_sucursal_remision", "factura_id",
                                        "tipo_fac", "referencia_fac", "fecha_fac", "importe_fac", "litros_fac",
                                        "producto_fac", "relacionado", "relacion_manual", "tiene_obs", "Observaciones",
                                        "obs_usuario", "sucursal_factura", "sucursal_remision", "remision_id",
                                        "referencia_rem", "fecha_rem", "importe_rem", "litros_rem", "producto_rem",
                                        "tipo_rem", "tipofac", "productoId"}));
    auto fila = [&](const char* col, size_t i) { return t->cell(i, col); };
    // By invoice date, the note without an invoice last.
    const size_t a = 0, b = 1;
    // Invoice 11 is dated 6 March and invoice 13 the 7th, which fixes their order.
    EXPECT_EQ(fila("factura_id", a).asInt(), 11);
    EXPECT_TRUE(fila("validar", a).asBool());
    EXPECT_EQ(fila("relacionado", a).asString(), "S");
    EXPECT_EQ(fila("remision_id", a).asInt(), 1);
    EXPECT_EQ(fila("nombre_sucursal_factura", a).asString() + "|" + fila("nombre_sucursal_remision", a).asString(), "NORTE|NORTE");
    // The litres are those of the invoice line; the note has 35000.
    EXPECT_EQ(fila("litros_fac", a).asString(), "34990.0000");
    EXPECT_EQ(fila("producto_fac", a).asString(), "MAGNA");
    // Reads as "RP" followed by "P": the type of the note, then the one-letter kind of the
    // invoice.
    EXPECT_EQ(fila("tipo_rem", a).asString() + fila("tipofac", a).asString(), "RPP");
    // A matched pair reports product 7, not the 8 of the invoice's line.
    EXPECT_EQ(fila("productoId", a).asInt(), 7);

    EXPECT_EQ(fila("factura_id", b).asInt(), 13);
    EXPECT_FALSE(fila("validar", b).asBool());
    EXPECT_EQ(fila("relacionado", b).asString(), "N");
    EXPECT_TRUE(fila("remision_id", b).isNull());
    EXPECT_EQ(fila("nombre_sucursal_remision", b).asString(), "");
    // There is no note here, so "RS" cannot have been read from one; it corresponds to the
    // invoice's type FS, and "S" is its kind.
    EXPECT_EQ(fila("tipo_rem", b).asString() + fila("tipofac", b).asString(), "RSS");
    EXPECT_EQ(fila("productoId", b).asInt(), 8) << "the product of the invoice's line 1";

    // Note 2 has no invoice it can pair with. Its invoice key is null, it is not ticked for
    // validation, and its kind "S" has to follow from its own type RS.
    EXPECT_TRUE(fila("factura_id", 2).isNull());
    EXPECT_EQ(fila("remision_id", 2).asInt(), 2);
    EXPECT_FALSE(fila("validar", 2).asBool());
    EXPECT_EQ(fila("relacionado", 2).asString(), "N");
    EXPECT_EQ(fila("tipofac", 2).asString(), "S");
    EXPECT_EQ(fila("nombre_sucursal_factura", 2).asString(), "");

    // Filtering by branch 11 leaves only the unpaired note, as both listed invoices belong to
    // branch 10.
    EXPECT_EQ(test::column(relacion(11, 1), "remision_id"), "2");
    calls.loginAsStored(2);
    test::linkWithBranches(2, {1});
    // User 2 is linked to branch 10, so the row of note 2 in branch 11 disappears and the two
    // invoice rows remain.
    EXPECT_EQ(test::column(relacion(0, 2), "factura_id"), "11,13");
    EXPECT_EQ(test::column(relacion(0, 2, "OV"), "factura_id"), "");
    // This call identifies the user by number, and number 1 does not match the session of user 2.
    EXPECT_EQ(calls.error("TdmRemisionesCompras.ObtenerRelacionRemisionesFacturas", {1, 0, 1, "ZF"}),
              "Error en TdmRemisionesCompras.ObtenerRelacionRemisionesFacturas El usuario indicado no es el usuario de la sesión.");
}

}  // namespace
}  // namespace zf
