// Rows the database refuses, as a client of the port reads them: the field, the value, the row.
#include "testing.h"

namespace zf {
namespace {

// Sends deltas that mix acceptable and refused rows as the superuser, and checks both the reported
// error and what stays in the database. Each test writes its parent rows directly, starts a
// server, logs a client in and walks a table of cases. In the first three tests a refused row is
// reported inside the result while its good neighbour is kept; in the last, the key is checked
// when the delta ends, so the reply is an error for the whole delta. Cases share one database, so
// later ones see the rows that earlier ones left.
void loginSuperuser(test::Client& c) {
    Json r = c.call("TdmSAutenticacion.validarUsuario", {"SUPERUSER", "superclave", 0, "", "", ""});
    ASSERT_EQ(r["result"].back(), true) << r.dump();
}

// Each case provokes a different kind of database refusal and checks three things about it: the
// position of the row, the SQLSTATE and the start of the message. The branch with id 9000 serves
// all the cases but the product one, as the good row to update, as the duplicate and as the row
// that can't be deleted.
TEST(ProviderRefusalsTest, EachClassNamesTheFieldAndTheRowAndKeepsTheDatabaseText) {
    test::sql().exec("insert into empresas (empresa_id, razon_social) values (1, 'Uno')");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (9000, 1, 'Centro')");
    // Gives branch 9000 a dependent row; the delete in the last case is refused because of it.
    test::sql().exec("insert into sucursales_capacidades (empresa_id, sucursal_id, producto_id) values (1, 9000, 1)");
    test::TestServer server;
    test::Client c(server.port());
    loginSuperuser(c);
    // One character over the 100 that the name allows. The parentheses matter: with braces the
    // string would hold two characters, the one with code 101 and an x.
    const std::string largo(101, 'x');
    struct Case {
        const char* what;
        const char* method;
        const char* provider;
        Json row;
        const char* sqlstate;
        std::string error;  // what the text begins with; the database's own text follows
    };
    // Code 23503 appears twice, for a row that points to nothing and for a delete of a row still
    // pointed to, so only the message tells those two apart. The order of the cases matters as
    // well: the check after the loop expects the telephone to hold the label of the last one.
    const Case cases[] = {
        {"bad value", "TdmSucursales.AS_ApplyUpdates", "dspSucursales",
         {{"op", "insert"}, {"new", {{"sucursal_id", "GP"}, {"empresa_id", 1}}}}, "22P02",
         "Error en el proveedor dspSucursales, renglón 2. El valor «GP» no es válido para el campo "
         "sucursales.sucursal_id. Base de datos: invalid input syntax for type integer"},
        {"bad date", "TdmSucursales.AS_ApplyUpdates", "dspSucursales",
         {{"op", "insert"}, {"new", {{"sucursal_id", 9002}, {"empresa_id", 1}, {"momento", "2026-13-40"}}}}, "22008",
         "Error en el proveedor dspSucursales, renglón 2. El valor «2026-13-40» no es válido para el campo "
         "sucursales.momento. Base de datos: "},
        {"too long", "TdmSucursales.AS_ApplyUpdates", "dspSucursales",
         {{"op", "insert"}, {"new", {{"sucursal_id", 9003}, {"empresa_id", 1}, {"nombre", largo}}}}, "22001",
         "Error en el proveedor dspSucursales, renglón 2. El valor del campo sucursales.nombre excede los 100 "
         "caracteres. Base de datos: value too long"},
        {"duplicate key", "TdmSucursales.AS_ApplyUpdates", "dspSucursales",
         {{"op", "insert"}, {"new", {{"sucursal_id", 9000}, {"empresa_id", 1}}}}, "23505",
         "Error en el proveedor dspSucursales, renglón 2. Ya existe un registro de sucursales con sucursal_id = "
         "9000. Base de datos: duplicate key"},
        {"missing required value", "TdmSucursales.AS_ApplyUpdates", "dspSucursales",
         {{"op", "insert"}, {"new", {{"sucursal_id", 9004}, {"empresa_id", nullptr}}}}, "23502",
         "Error en el proveedor dspSucursales, renglón 2. El campo sucursales.empresa_id es obligatorio. "
         "Base de datos: null value"},
        {"missing reference", "TdmSProductos.AS_ApplyUpdates", "dspProductos",
         {{"op", "insert"}, {"new", {{"producto_id", 9005}, {"empresa_id", 1}, {"unidad_medida_id", 999999}}}},
         "23503",
         "Error en el proveedor dspProductos, renglón 2. El campo productos.unidad_medida_id apunta a un registro "
         "de unidades_medida que no existe (999999). Base de datos: insert or update"},
        {"rows that refer to it", "TdmSucursales.AS_ApplyUpdates", "dspSucursales",
         {{"op", "delete"}, {"old", {{"sucursal_id", 9000}}}}, "23503",
         "Error en el proveedor dspSucursales, renglón 2. El registro de sucursales tiene registros relacionados "
         "en sucursales_capacidades. Base de datos: update or delete"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A good row first: the refused one is the second, and the good one stays (max errors -1).
        Json good = {{"op", "update"}, {"old", {{"sucursal_id", 9000}}}, {"new", {{"telefono", k.what}}}};
        // The good row must belong to the same provider as the refused one, so the product case
        // inserts a product where the others update the branch. Json::array is spelled out because
        // a bare braced list can't be an operand of the conditional operator.
        Json rows = std::string(k.provider) == "dspSucursales"
                        ? Json::array({good, k.row})
                        : Json::array({{{"op", "insert"}, {"new", {{"producto_id", 9006}, {"empresa_id", 1}}}}, k.row});
        Json r = c.call(k.method, {k.provider, {{"rows", rows}}, -1});
        // A refused row is not a failed call: the reply has no error at its top level, and the
        // refusal is counted and listed in the result.
        ASSERT_FALSE(r.contains("error")) << r.dump();
        ASSERT_EQ(r["result"][0], 1) << r.dump();
        const Json& err = r["result"][1][0];
        // The index counts from 0 and the message from 1, so the second row is index 1 here and
        // renglón 2 in the text.
        EXPECT_EQ(err["index"], 1);
        EXPECT_EQ(err["sqlstate"], k.sqlstate);
        std::string text = err["error"].get<std::string>();
        // Only the beginning is compared, up to the length of the expected text, because what
        // follows is the wording of the database itself.
        EXPECT_EQ(text.substr(0, k.error.size()), k.error) << text;
        // Removes the good row of the product case; in the other passes it matches nothing.
        test::sql().exec("delete from productos where producto_id = 9006");
    }
    // Shows that the good row outlived the refusal next to it: each branch case writes its own
    // label as the telephone, and the last case leaves this one.
    EXPECT_EQ(test::sql().value<std::string>("select telefono from sucursales where sucursal_id = 9000"),
              "rows that refer to it");
}

// Unlike the refusals above, these messages name the missing row in a full sentence with no
// database text after it, so they are compared whole. Each case sends a row naming parents that
// exist, another naming one that doesn't, and then an attempt to move the first to a missing
// company.
TEST(ProviderRefusalsTest, ARowNamingACompanyOrBranchThatDoesNotExistIsRefusedAndTheRestStays) {
    // Every parent gets id 1, which lets the loop build a valid row by setting each reference to
    // 1.
    test::sql().exec("insert into empresas (empresa_id, razon_social) values (1, 'Uno')");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (1, 1, 'Centro')");
    test::sql().exec("insert into dispensarios (dispensario_id, empresa_id, sucursal_id) values (1, 1, 1)");
    test::sql().exec("insert into turnos (turno_id, empresa_id) values (1, 1)");
    test::sql().exec("insert into despachadores (despachador_id, empresa_id) values (1, 1)");
    test::TestServer server;
    test::Client c(server.port());
    loginSuperuser(c);
    struct Case {
        const char* cls;
        const char* provider;
        const char* key;
        Json values;  // beside the key
        const char* error;
    };
    // Each case has a single wrong reference and leaves the others at 1, so the expected message
    // can come from that one only.
    const Case cases[] = {
        {"TdmSucursales", "dspSucursales", "sucursal_id", {{"empresa_id", 77}}, "La empresa 77 no existe."},
        {"TdmSProductos", "dspProductos", "producto_id", {{"empresa_id", 77}}, "La empresa 77 no existe."},
        {"TdmClientes", "dspClientes", "cliente_id", {{"empresa_id", 77}}, "La empresa 77 no existe."},
        {"TdmTurnos", "dspTurnos", "turno_id", {{"empresa_id", 77}}, "La empresa 77 no existe."},
        {"TdmDespachador", "dspDespachador", "despachador_id", {{"empresa_id", 77}}, "La empresa 77 no existe."},
        {"TdmDispensarios", "dspDispensarios", "dispensario_id", {{"empresa_id", 77}, {"sucursal_id", 1}},
         "La empresa 77 no existe."},
        {"TdmDispensarios", "dspDispensarios", "dispensario_id", {{"empresa_id", 1}, {"sucursal_id", 88}},
         "La sucursal 88 no existe."},
        {"TdmLiqDespachador", "dspLiquidacion", "liquidacion_id",
         {{"empresa_id", 1}, {"sucursal_id", 1}, {"dispensario_id", 5}, {"turno_id", 1}, {"despachador_id", 1}},
         "El dispensario 5 no existe."},
        {"TdmLiqDespachador", "dspLiquidacion", "liquidacion_id",
         {{"empresa_id", 1}, {"sucursal_id", 1}, {"dispensario_id", 1}, {"turno_id", 6}, {"despachador_id", 1}},
         "El turno 6 no existe."},
        {"TdmLiqDespachador", "dspLiquidacion", "liquidacion_id",
         {{"empresa_id", 1}, {"sucursal_id", 1}, {"dispensario_id", 1}, {"turno_id", 1}, {"despachador_id", 7}},
         "El despachador 7 no existe."},
    };
    // Starts well above the seeded id 1, and each case takes two keys: 501 for the good row and
    // 502 for the bad one in the first, 503 and 504 in the second.
    int id = 500;
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.provider) + " " + k.values.dump());
        // The same row naming the rows that exist (each catalog has its row 1).
        Json good = k.values;
        // For the case with dispensario 5, this turns the 5 into 1 and leaves the other
        // references, already 1, as they were. The row's own key is set afterwards, so it isn't
        // overwritten.
        for (auto it = good.begin(); it != good.end(); ++it) it.value() = 1;
        good[k.key] = ++id;
        Json bad = k.values;
        bad[k.key] = ++id;
        // A new settlement brings its day and its figures, which it has no meaning without.
        if (std::string(k.provider) == "dspLiquidacion")
            for (Json* row : {&good, &bad})
                row->update({{"fecha", "2026-03-02"}, {"venta", 0}, {"pagos", 0}, {"diferencia", 0}});
        Json rows = {{{"op", "insert"}, {"new", good}}, {{"op", "insert"}, {"new", bad}}};
        Json r = c.call(std::string(k.cls) + ".AS_ApplyUpdates", {k.provider, {{"rows", rows}}, -1});
        ASSERT_FALSE(r.contains("error")) << r.dump();
        ASSERT_EQ(r["result"][0], 1) << r.dump();
        EXPECT_EQ(r["result"][1][0]["error"],
                  "Error en el proveedor " + std::string(k.provider) + ", renglón 2. " + k.error);
        // A change of the company to one that does not exist is refused the same way.
        Json change = {{"op", "update"}, {"old", {{k.key, id - 1}}}, {"new", {{"empresa_id", 77}}}};
        // The row being changed is the good one just inserted: its key is id - 1, since the bad
        // row took the last number. It is alone in its delta, hence renglón 1 in the message.
        r = c.call(std::string(k.cls) + ".AS_ApplyUpdates", {k.provider, {{"rows", {change}}}, -1});
        ASSERT_EQ(r["result"][0], 1) << r.dump();
        EXPECT_EQ(r["result"][1][0]["error"],
                  "Error en el proveedor " + std::string(k.provider) + ", renglón 1. La empresa 77 no existe.");
    }
    // The seeded row plus the good rows of the two dispensario cases make 3. A bad row that was
    // kept, or a change of company that went through, would alter the count.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from dispensarios where empresa_id = 1"), 3);
    // No settlement is seeded, so the 3 are the good rows of the three settlement cases.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from liquidaciones"), 3);
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from clientes where empresa_id = 1"), 1);
}

// A line naming a document that does not exist fails its row; the document, while it has lines, cannot
// be deleted through its own provider.
TEST(ProviderRefusalsTest, ALineOfADocumentThatDoesNotExistIsRefusedAndTheRestStays) {
    test::sql().exec("insert into empresas (empresa_id, razon_social) values (1, 'Uno')");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, nombre) values (1, 1, 'Centro')");
    test::sql().exec("insert into inventarios.inv_requisiciones (requisicion_id, empresa_id, sucursal_id) values (1, 1, 1)");
    test::sql().exec("insert into inventarios.inv_requisiciones_servicios (requisicion_servicio_id, empresa_id, sucursal_id) "
                     "values (1, 1, 1)");
    test::sql().exec("insert into inventarios.inv_cotizaciones (cotizacion_id, empresa_id) values (1, 1)");
    test::sql().exec("insert into inventarios.inv_salidas_almacen (salida_almacen_id, empresa_id) values (1, 1)");
    test::TestServer server;
    test::Client c(server.port());
    loginSuperuser(c);
    struct Case {
        const char* cls;
        const char* provider;
        const char* table;
        const char* column;  // the line's document
        const char* parent;
        Json values;         // beside the document
        const char* header;  // the document's own provider, of the same class
    };
    // The table is written without its schema and the parent with it, because that is how the
    // expected messages show them; the queries on the line table add the schema themselves. Two
    // cases write to the same requisition lines, and their quantities, 1 and 2, let the count tell
    // the line of one from that of the other. Each case has a single value beside the document, as
    // the query below reads just the first.
    const Case cases[] = {
        {"TdmRequisiciones", "dspRequisicionesDet", "inv_requisiciones_det", "requisicion_id",
         "inventarios.inv_requisiciones", {{"cantidad", 1}}, "dspRequisiciones"},
        {"TdmRequisiciones", "dspSurtido", "inv_requisiciones_det", "requisicion_id", "inventarios.inv_requisiciones",
         {{"cantidad", 2}}, "dspRequisiciones"},
        {"TdmReqServicios", "dspReqServiciosDet", "inv_requisiciones_servicios_det", "requisicion_servicio_id",
         "inventarios.inv_requisiciones_servicios", {{"servicio_id", 1}}, "dspRequisiciones"},
        {"TdmCotizaciones", "dspCotizacionesDet", "inv_cotizaciones_detalle", "cotizacion_id",
         "inventarios.inv_cotizaciones", {{"cantidad", 1}}, "dspCotizaciones"},
        {"TdmMovimientosAlmacen", "dspSalidasAlmacenDetEdit", "inv_salidas_almacen_detalle", "salida_almacen_id",
         "inventarios.inv_salidas_almacen", {{"articulo_id", 1}}, "dspSalidasAlmacenEdit"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.provider);
        Json good = k.values, bad = k.values;
        // Document 1 is the seeded one and 999 exists in none of the parent tables, so the second
        // row alone breaks the key.
        good[k.column] = 1;
        bad[k.column] = 999;
        Json rows = {{{"op", "insert"}, {"new", good}}, {{"op", "insert"}, {"new", bad}}};
        Json r = c.call(std::string(k.cls) + ".AS_ApplyUpdates", {k.provider, {{"rows", rows}}, -1});
        ASSERT_FALSE(r.contains("error")) << r.dump();
        ASSERT_EQ(r["result"][0], 1) << r.dump();
        const Json& err = r["result"][1][0];
        EXPECT_EQ(err["sqlstate"], "23503");
        // For the first case this gives "El campo inv_requisiciones_det.requisicion_id apunta a un
        // registro de inventarios.inv_requisiciones que no existe (999)." after the provider and
        // the row.
        const std::string expected = "Error en el proveedor " + std::string(k.provider) + ", renglón 2. El campo " +
                                     k.table + "." + k.column + " apunta a un registro de " + k.parent +
                                     " que no existe (999). Base de datos: ";
        std::string text = err["error"].get<std::string>();
        EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
        // Filters by the document and by the value of the case, for example requisicion_id = 1 and
        // cantidad = 2 for dspSurtido; counting by document alone would also find the line of the
        // previous case.
        EXPECT_EQ(test::sql().value<int64_t>(std::string("select count(*) from inventarios.") + k.table + " where " +
                                             k.column + " = 1 and " + k.values.begin().key() + " = " +
                                             k.values.begin().value().dump()),
                  1)
            << "the good line stays";
        EXPECT_EQ(test::sql().value<int64_t>(std::string("select count(*) from inventarios.") + k.table + " where " +
                                             k.column + " = 999"),
                  0);

        Json borra = {{"op", "delete"}, {"old", {{k.column, 1}}}};
        // The delete goes to the provider of the document and names no lines. Its refusal also
        // keeps requisition 1 in place for the next case, which adds lines to it again.
        r = c.call(std::string(k.cls) + ".AS_ApplyUpdates", {k.header, {{"rows", {borra}}}, -1});
        ASSERT_EQ(r["result"][0], 1) << r.dump();
        const std::string refused = "Error en el proveedor " + std::string(k.header) + ", renglón 1. El registro de " +
                                    k.parent + " tiene registros relacionados en " + k.table + ". Base de datos: ";
        text = r["result"][1][0]["error"].get<std::string>();
        EXPECT_EQ(text.substr(0, refused.size()), refused) << text;
        EXPECT_EQ(test::sql().value<int64_t>(std::string("select count(*) from ") + k.parent + " where " + k.column +
                                             " = 1"),
                  1);
    }
}

// A delta may delete a header before the lines it names, so these lines' key is checked when the delta
// ends: a line of a header that does not exist refuses the whole delta, the good rows with it.
TEST(ProviderRefusalsTest, ALineCheckedAtTheEndRefusesTheWholeDeltaAndAHeaderGoesWithTheLinesItNames) {
    test::sql().exec("insert into empresas (empresa_id, razon_social) values (1, 'Uno')");
    test::sql().exec("insert into inventarios.inv_ordenes_compra (orden_compra_id, empresa_id, estatus) values (1, 1, 'CAP')");
    // The line's own key is not given here, so the loop reads it from the table before naming it
    // in a delta.
    test::sql().exec("insert into inventarios.inv_ordenes_compra_det (orden_compra_id, articulo_id, cantidad) values (1, 1, 2)");
    test::sql().exec("insert into proveedores (proveedor_id, empresa_id, clave) values (1, 1, 1)");
    test::sql().exec("insert into proveedores_contactos (proveedor_id, nombre, empresa_id) values (1, 'ANA', 1)");
    test::TestServer server;
    test::Client c(server.port());
    loginSuperuser(c);
    struct Case {
        const char* cls;
        const char* header;  // provider, with its lines nested as `field`
        const char* lines;   // the lines' own provider
        const char* field;
        const char* headerTable;
        const char* headerKey;
        const char* table;
        const char* key;
        const char* column;
        // The name of the foreign key is looked for in the reply, since an error raised at the end
        // of the delta is not tied here to a row or a field.
        const char* constraint;
    };
    const Case cases[] = {
        {"TdmOrdenesCompra", "dspOrdenesCompra", "dspOrdenesCompraDet", "qryOrdenesCompraDet",
         "inventarios.inv_ordenes_compra", "orden_compra_id", "inventarios.inv_ordenes_compra_det", "orden_compra_det_id",
         "orden_compra_id", "inv_ordenes_compra_det_orden_compra_id_fkey"},
        {"TdmSProveedores", "dspProveedores", "dspProveedoresContactos", "qryProveedoresContactos", "proveedores",
         "proveedor_id", "proveedores_contactos", "proveedor_contacto_id", "proveedor_id",
         "proveedores_contactos_proveedor_id_fkey"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lines);
        const std::string lineas = std::string("select count(*) from ") + k.table;
        Json good = {{"op", "insert"}, {"new", {{k.column, 1}}}};
        Json bad = {{"op", "insert"}, {"new", {{k.column, 999}}}};
        // Allows errors with -1, as the tests above do, yet the good row is not kept: the failure
        // comes when the delta ends and takes all of it back.
        Json r = c.call(std::string(k.cls) + ".AS_ApplyUpdates", {k.lines, {{"rows", {good, bad}}}, -1});
        ASSERT_TRUE(r.contains("error")) << r.dump();
        EXPECT_NE(r["error"].dump().find(k.constraint), std::string::npos) << r.dump();
        // Still the one seeded line: if the good row had stayed, the count would be 2.
        EXPECT_EQ(test::sql().value<int64_t>(lineas), 1);

        // Reads a single value without a filter, which is enough because the table holds just one
        // line at this point.
        int linea = test::sql().value<int>(std::string("select ") + k.key + " from " + k.table);
        Json borra = {{"op", "delete"},
                      {"old", {{k.headerKey, 1}}},
                      {"details", {{k.field, {{{"op", "delete"}, {"old", {{k.key, linea}}}}}}}}};
        // The header delete carries the delete of its line as a nested detail under the field
        // name. Here the maximum of errors is 0, and the result must report none.
        r = c.call(std::string(k.cls) + ".AS_ApplyUpdates", {k.header, {{"rows", {borra}}}, 0});
        ASSERT_FALSE(r.contains("error")) << r.dump();
        EXPECT_EQ(r["result"][0], 0) << r.dump();
        // Both tables end up empty, which shows that the nested line was deleted along with its
        // header and not left behind.
        EXPECT_EQ(test::sql().value<int64_t>(std::string("select count(*) from ") + k.headerTable), 0);
        EXPECT_EQ(test::sql().value<int64_t>(lineas), 0);
    }
}

}  // namespace
}  // namespace zf
