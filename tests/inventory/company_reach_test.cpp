// An ordinary user of company A, through the port, against the rows of company B: orders, articles and
// their suppliers, credit notes, requisitions and the catalog providers reach only A's rows.
#include "fixtures.h"
#include "movimientos.h"
#include "links.h"

namespace zf {
namespace {

// The text names company 2, so a call that fails for some other reason, such as a bad parameter,
// does not pass for a refusal.
constexpr const char* kRefusedB = "El usuario de la sesión no tiene acceso a la empresa 2.";
constexpr const char* kDia = "2026-12-01T00:00:00";

// Builds the same set of rows twice, for company 1 in a and for company 2 in b, and logs in a user
// linked only to company 1 and its branch 10. Calls under test go through the client; sql()
// reaches the database directly, to prepare rows and to see what a call really wrote.
class InventoryReachTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::spreadIds();
        test::empresa(1);
        test::empresa(2);
        test::sucursal(10, 1, 1);
        test::sucursal(20, 2, 1);
        usuario = test::addLoginUser("ORDINARIO", "clave1");
        test::linkCompany(usuario, 1);
        test::linkBranch(usuario, 1, 10);
        // A fatal failure in SetUp keeps the test body from running, so a failed login shows up
        // here and not as a string of confusing errors later.
        ASSERT_EQ(user.call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""})["result"].back(),
                  true);
        // Company 1 pairs with branch 10 and fills a; company 2 pairs with branch 20 and fills b.
        // Both get the same keys (warehouse 01, partner 7, article A1), so the generated ids are
        // what tells the two sets apart.
        for (int e : {1, 2}) {
            const int s = e == 1 ? 10 : 20;
            Mine& m = e == 1 ? a : b;
            m.almacen = test::almacen(e, s, "01");
            m.centro = test::centro(e, s, m.almacen, "C1", 3);
            m.socio = sql().value<int>("insert into clientes (empresa_id, clave, razon_social, acreedor) "
                                       "values ($1, 7, 'PROVEEDOR', 'S') returning cliente_id",
                                       e);
            m.unidad = sql().value<int>("insert into unidades_medida (empresa_id, clave, descripcion, abreviatura) "
                                        "values ($1, 1, 'PIEZA', 'PZA') returning unidad_medida_id",
                                        e);
            m.tipo = test::tipoLinea(e, "M");
            m.linea = test::linea(e, m.tipo, "001");
            m.sublinea = test::sublinea(e, m.linea, m.tipo, "002");
            m.articulo = sql().value<int>(R"(insert into inventarios.inv_articulos
                                                 (empresa_id, codigo_articulo, clave, descripcion, linea_id, sublinea_id,
                                                  iva, unidad_med_consumo, estatus)
                                             values ($1, 'A1', '1', 'ARTICULO', $2, $3, 16, $4, 'AC') returning articulo_id)",
                                          e, m.linea, m.sublinea, m.unidad);
            sql().exec(R"(insert into inventarios.inv_articulos_unidades_compra (articulo_id, unidad_compra_id,
                                                                                equivalencia_unidad_consumo)
                          values ($1, $2, 1))",
                       m.articulo, m.unidad);
            // The stored totals start at 0 although the line below adds up to 40 plus 6.4 tax.
            // That gap is what makes a recalculation visible.
            m.orden = sql().value<int>(R"(insert into inventarios.inv_ordenes_compra
                                              (empresa_id, sucursal_id, almacen_id, fecha_movimiento, socio_negocio_id,
                                               estatus, origen, subtotal_estimado, iva_estimado, total_estimado)
                                          values ($1, $2, $3, '2026-12-01', $4, 'CAP', 'CAP', 0, 0, 0)
                                          returning orden_compra_id)",
                                       e, s, m.almacen, m.socio);
            // The line id is worked out by hand from the current maximum plus 1000 per company.
            // Starting from an empty table, A's line gets 0 + 1 + 1000 = 1001 and B's 1001 + 1 +
            // 2000 = 3002.
            sql().exec(R"(insert into inventarios.inv_ordenes_compra_det
                              (orden_compra_det_id, orden_compra_id, articulo_id, codigo_articulo, unidad_medida_id,
                               cantidad, preciou_estimado, subtotal_estimado, iva_estimado, total_estimado)
                          values ((select coalesce(max(orden_compra_det_id), 0) + 1 + $1 * 1000
                                     from inventarios.inv_ordenes_compra_det),
                                  $2, $3, 'A1', $4, 4, 10, 40, 6.4, 46.4))",
                       e, m.orden, m.articulo, m.unidad);
        }
        // The refusal text ends in the company number 2. If one of B's ids were also 2, a check
        // that mistook the id for a company number would give the same text, and the refusal would
        // prove nothing.
        ASSERT_NE(b.orden, 2);
        ASSERT_NE(b.articulo, 2);
        ASSERT_NE(b.socio, 2);
    }
    static db::Connection& sql() { return test::sql(); }
    static int64_t count(const std::string& q) { return sql().value<int64_t>(q); }
    Json call(const std::string& method, Json params) { return user.call(method, std::move(params)); }
    // A reply without an error reads as an empty string here, so an accepted call fails the check
    // and its whole reply is printed.
    static void refused(const Json& r, const std::string& what) {
        EXPECT_NE(r.value("error", "").find(kRefusedB), std::string::npos) << what << " " << r.dump();
    }
    // Tells only that no error came back. Tests that care about the effect also read the rows or
    // the returned columns.
    static void passes(const Json& r, const std::string& what) {
        EXPECT_FALSE(r.contains("error")) << what << " " << r.dump();
    }

    struct Mine {
        int almacen = 0, centro = 0, socio = 0, unidad = 0, tipo = 0, linea = 0, sublinea = 0, articulo = 0, orden = 0;
    };
    Mine a, b;
    int usuario = 0;
    // Must stay above the client: members are built in order of declaration and the client needs
    // the port. On the way out the client goes first, while the server is still there.
    test::TestServer server;
    test::Client user{server.port()};
};

// B's order keeps its totals; A's is recomputed from its lines.
TEST_F(InventoryReachTest, AnOrdersTotalsAreRecomputedOnlyInTheSessionsCompanies) {
    // Reads the total as text, so the comparison is on the exact stored digits.
    auto subtotal = [](int orden) {
        return sql().value<std::string>(
            "select subtotal_estimado::text from inventarios.inv_ordenes_compra where orden_compra_id = $1", orden);
    };
    refused(call("TdmOrdenesCompra.actualizatotales", {b.orden}), "B");
    EXPECT_EQ(subtotal(b.orden), "0");
    // The one line of 4 pieces at 10 gives 40. B's order has the same line, so its total staying
    // at 0 shows that the refused call changed nothing.
    passes(call("TdmOrdenesCompra.actualizatotales", {a.orden}), "A");
    EXPECT_EQ(subtotal(a.orden), "40");
}

// An order's lines, its requisitions and an article's purchase units are read only for A's rows.
TEST_F(InventoryReachTest, AnOrdersLinesAndAnArticlesUnitsAreReadOnlyInTheSessionsCompanies) {
    struct Case {
        const char* method;
        int mine, theirs;
    };
    // Pairs each method with the kind of id it takes: orders for the first two, articles for the
    // last two. The same method is tried with B's id and then A's, so a method that refused
    // everybody would fail too.
    for (const Case& c : {Case{"TdmOrdenesCompra.DetalleOrdenCompra", a.orden, b.orden},
                          Case{"TdmOrdenesCompra.RequisicionxOrdenCompra", a.orden, b.orden},
                          Case{"TdmOrdenesCompra.cargaUMCompraXArticulo", a.articulo, b.articulo},
                          Case{"TdmArticulos.ObtenerUMComprasActivas", a.articulo, b.articulo}}) {
        refused(call(c.method, {c.theirs}), c.method);
        passes(call(c.method, {c.mine}), c.method);
    }
    // An empty list would also count as passing above, so these two calls check that A's real line
    // and unit come back.
    Json lines = call("TdmOrdenesCompra.DetalleOrdenCompra", {a.orden});
    EXPECT_EQ(test::column(lines["result"][0], "codigo_articulo"), "A1") << lines.dump();
    Json units = call("TdmOrdenesCompra.cargaUMCompraXArticulo", {a.articulo});
    EXPECT_EQ(test::column(units["result"][0], "unidad_compra_id"), std::to_string(a.unidad)) << units.dump();
}

// Orders grouped from a list of ids answer only A's, its lines even when B's carry no company.
TEST_F(InventoryReachTest, OrdersGroupedFromAListAreOnlyTheSessionsCompanies) {
    // With the company removed from the order, a filter that only shuts out rows marked with
    // another company would let B's lines through.
    sql().exec("update inventarios.inv_ordenes_compra set empresa_id = null where orden_compra_id = $1", b.orden);
    Json r = call("TdmOrdenesCompra.agrupaOrdenesCompra", {std::to_string(a.orden) + "," + std::to_string(b.orden)});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(test::column(r["result"][0], "articulo_id"), std::to_string(a.articulo)) << r.dump();
    // A list that holds only B's order gives an empty result, not an error: this method leaves
    // foreign orders out where the others refuse.
    Json theirs = call("TdmOrdenesCompra.agrupaOrdenesCompra", {std::to_string(b.orden)});
    ASSERT_TRUE(theirs.contains("result")) << theirs.dump();
    EXPECT_EQ(test::column(theirs["result"][0], "articulo_id"), "") << theirs.dump();
}

// An article's supplier is a partner (clientes): B's partner is refused, A's passes even where B has a
// fuel supplier of the same number.
TEST_F(InventoryReachTest, AnArticlesSupplierIsAPartnerOfTheSessionsCompany) {
    // Gives company 2 a row in proveedores whose id equals that of A's partner. A check that
    // looked the supplier up in that table would find company 2 and wrongly refuse the A calls
    // below.
    sql().exec("insert into proveedores (proveedor_id, empresa_id, clave, razon_social) values ($1, 2, 7, 'GASERA')",
               a.socio);
    refused(call("TdmArticulos.ExistePrecioUnidadProveedor", {a.articulo, b.socio, a.unidad}), "B's partner");
    passes(call("TdmArticulos.ExistePrecioUnidadProveedor", {a.articulo, a.socio, a.unidad}), "A's partner");
    refused(call("TdmArticulos.ObtenerArticulosXProveedor", {b.socio}), "list of B's partner");
    passes(call("TdmArticulos.ObtenerArticulosXProveedor", {a.socio}), "list of A's partner");

    const std::vector<std::string> cols = {"articulo_id", "proveedor_id", "empresa_id", "precio", "descuento",
                                           "prioridad", "ult_precio_cotizado", "unidad_medida_id", "fecha_cotizacion",
                                           "vigencia_cotizacion"};
    // Values are matched to cols by position, so a column added or moved there must be moved here
    // as well. The partner sits in the row itself, apart from the one passed as a parameter.
    auto precios = [&](int socio) {
        return test::datasetJson(cols, {{a.articulo, socio, 1, "10", "0", 1, "10", a.unidad, kDia, kDia}});
    };
    auto stored = [](int socio) {
        return count("select count(*) from inventarios.inv_articulos_proveedores where proveedor_id = " +
                     std::to_string(socio));
    };
    refused(call("TdmArticulos.GuardarArticulosXProveedor", {precios(b.socio), b.socio, 1, usuario}), "save for B's");
    // The parameter is A's own partner and only the row inside the dataset names B's. Checking the
    // parameter alone would let this one in.
    refused(call("TdmArticulos.GuardarArticulosXProveedor", {precios(b.socio), a.socio, 1, usuario}), "row of B's");
    EXPECT_EQ(stored(b.socio), 0);
    passes(call("TdmArticulos.GuardarArticulosXProveedor", {precios(a.socio), a.socio, 1, usuario}), "A's");
    EXPECT_EQ(stored(a.socio), 1);
}

// A credit note of A may not name B's partner nor B's article; nothing is written.
TEST_F(InventoryReachTest, ACreditNoteNamesOnlyRowsOfTheSessionsCompany) {
    // Name and type of the 23 line columns; the line built in nota must give 23 values in this
    // same order.
    const std::vector<std::pair<std::string, std::string>> cols = {
        {"empresa_id", "Integer"},     {"sucursal_id", "Integer"},     {"almacen_id", "Integer"},
        {"articulo_id", "Integer"},    {"codigo_articulo", "String"},  {"unidad_medida_id", "Integer"},
        {"cantidad", "Float"},         {"costo_unitario", "Float"},    {"cantidad_ent", "Float"},
        {"costou_ent", "Float"},       {"equivalencia_um", "Float"},   {"porc_iva", "Float"},
        {"subtotal", "Float"},         {"iva", "Float"},               {"total", "Float"},
        {"descripcion", "String"},     {"descto_unitario", "Float"},   {"nuevo_precio_compra", "Float"},
        {"descto_total", "Float"},     {"total_nuevo", "Float"},       {"fecha_antiguedad", "DateTime"},
        {"entrada_origen", "Integer"}, {"det_entrada_origen", "Integer"}};
    // The partner goes in the header and the article in the line, so either one can be foreign
    // while the other is A's. The amounts agree on both levels: 1 piece at 10, 16 percent tax 1.6,
    // total 11.6.
    auto nota = [&](int socio, int articulo) {
        Json line = Json::array({1, 10, a.almacen, articulo, "A1", a.unidad, 1, 10, 1, 10, 1, 16, 10, 1.6, 11.6,
                                 "ARTICULO", 0, 0, 0, 0, "2026-11-01T00:00:00", -1, -1});
        return Json::array({1, 10, a.almacen, socio, usuario, 10, 1.6, 11.6, kDia, "CAP", "OBS", "REF", "NO", "DEV", "",
                            false, test::clientDataset(cols, {line}), "", "3.3", false});
    };
    refused(call("TdmNotasCredito.InsertarNotaCredito", nota(b.socio, a.articulo)), "B's partner");
    refused(call("TdmNotasCredito.InsertarNotaCredito", nota(a.socio, b.articulo)), "B's article");
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 0);
    // Stock and ledger are made to agree: 5 pieces at 10 give the balance of 50, with the same
    // 2026-11-01 age date that the note's line carries. They are added after the refusals, which
    // therefore do not depend on any stock.
    sql().exec(R"(insert into inventarios.inv_articulos_existencias
                      (empresa_id, sucursal_id, almacen_id, articulo_id, existencia, costo_promedio)
                  values (1, 10, $1, $2, 5, 10))",
               a.almacen, a.articulo);
    sql().exec(R"(insert into inventarios.inv_kardex
                      (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, entrada, salida, existencia, costo, saldo,
                       precio_unitario, fecha_antiguedad)
                  values (1, 10, $1, $2, 'E', 5, 0, 5, 10, 50, 10, '2026-11-01'))",
               a.almacen, a.articulo);
    passes(call("TdmNotasCredito.InsertarNotaCredito", nota(a.socio, a.articulo)), "A's note");
    EXPECT_EQ(count("select count(*) from inventarios.inv_notas_credito"), 1);
}

// A requisition of A may not name B's warehouse, consumption centre or article; nothing is written.
TEST_F(InventoryReachTest, ARequisitionNamesOnlyRowsOfTheSessionsCompany) {
    const std::vector<std::string> cols = {"req_tipo", "articulo_id", "codigo_articulo", "unidad_medida_id", "cantidad",
                                           "ultimo_preciocompra", "preciou_estimado", "subtotal_estimado", "porc_iva",
                                           "iva_estimado", "total_estimado", "observaciones"};
    // One line of 2 pieces at an estimated 5 makes 10, plus 1.6 tax, 11.6; the headers below
    // repeat these totals, so change them together.
    auto detalle = [&](int articulo) {
        return test::datasetJson(cols, {{"A", articulo, "A1", a.unidad, "2", "1", "5", "10", "16", "1.6", "11.6", ""}});
    };
    auto todas = [&](int centro, int almacen, int articulo) {
        return Json::array({1, 10, centro, almacen, usuario, "REQ", "SUC 10", "CAP", "09:30", "18:00", kDia,
                            "2026-12-05T00:00:00", "10", "1.6", "11.6", detalle(articulo), "obs"});
    };
    // Takes the same 17 positions as todas, but the sixth and seventh differ: "SUC 10", "A" here
    // against "REQ", "SUC 10" there. Swapping the two builders would shift the values without
    // changing their number.
    auto almacen = [&](int centro, int almacen, int articulo) {
        return Json::array({1, 10, centro, almacen, usuario, "SUC 10", "A", "CAP", "09:30", "18:00", kDia,
                            "2026-12-05T00:00:00", "10", "1.6", "11.6", detalle(articulo), "obs"});
    };
    const auto requisiciones = [] { return count("select count(*) from inventarios.inv_requisiciones"); };
    for (const char* m : {"TdmRequisiciones.guardarRequisiciones", "TdmRequisiciones.guardaRequisicionAlmacen"}) {
        // The method's name picks the parameter layout: guardaRequisicionAlmacen ends in Almacen
        // and gets the shorter builder's order, guardarRequisiciones gets the other.
        const bool soloAlmacen = std::string(m).ends_with("Almacen");
        auto params = [&](int c, int w, int art) { return soloAlmacen ? almacen(c, w, art) : todas(c, w, art); };
        // One id at a time is B's and the other two are A's, so each refusal can be put down to
        // that single id.
        refused(call(m, params(b.centro, a.almacen, a.articulo)), std::string(m) + " B's centre");
        refused(call(m, params(a.centro, b.almacen, a.articulo)), std::string(m) + " B's warehouse");
        refused(call(m, params(a.centro, a.almacen, b.articulo)), std::string(m) + " B's article");
        // Holds for both rounds because the accepted saves come after the loop; an accepted save
        // inside it would leave 1 for the second method.
        EXPECT_EQ(requisiciones(), 0) << m;
    }
    passes(call("TdmRequisiciones.guardarRequisiciones", todas(a.centro, a.almacen, a.articulo)), "A's");
    EXPECT_EQ(requisiciones(), 1);
    passes(call("TdmRequisiciones.guardaRequisicionAlmacen", almacen(a.centro, a.almacen, a.articulo)), "A's");
    EXPECT_EQ(requisiciones(), 2);
}

// An entry of A received from purchase orders may not name B's order in its list; from A's own it is written.
TEST_F(InventoryReachTest, AnEntryFromOrdersNamesOnlyOrdersOfTheSessionsCompanies) {
    sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                      estatus_siguiente, activo)
                  values ('INO', 1, 'REA', 'REA', 'CAP', 'REA', true))");
    // The entry type is asked of the server instead of being written as a constant, and goes into
    // the header below. The assert stops the test before a missing result is read.
    Json tipo = call("TdmMovimientosAlmacen.tipoentradaxcompra", {1});
    ASSERT_TRUE(tipo.contains("result")) << tipo.dump();
    // Orders travel as comma-separated text in the header, not in the lines. The line receives 4
    // pieces at 10, the same as A's order holds.
    auto entrada = [&](const std::string& ordenes) {
        Json head = test::clientDataset(test::kEncabezado,
                                        {Json::array({1, 10, a.almacen, kDia, "CAP", "ENTRADA", tipo["result"][0], usuario,
                                                      a.socio, "F-1", true, ordenes, nullptr, "NO", "NO", 0})});
        Json line = Json::array({1, 10, a.almacen, a.articulo, "A1", a.unidad, 4, 10, 4, 10, 1, 16});
        return call("TdmMovimientosAlmacen.InsertarEntradaAlmacen", {head, test::clientDataset(test::kLineaEntrada, {line})});
    };
    const auto entradas = [] { return count("select count(*) from inventarios.inv_entradas_almacen"); };
    refused(entrada(std::to_string(b.orden)), "B's order");
    // One foreign order spoils the whole list: the entry is refused instead of being written for
    // A's order alone, unlike the grouping call, which just leaves B's out.
    refused(entrada(std::to_string(a.orden) + "," + std::to_string(b.orden)), "A's and B's orders");
    EXPECT_EQ(entradas(), 0);
    // The links between entries and orders are counted too, so a refusal that left a link behind
    // without its entry would be noticed.
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_ordenes"), 0);
    passes(entrada(std::to_string(a.orden)), "A's order");
    EXPECT_EQ(entradas(), 1);
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_ordenes where orden_compra_id = " +
                    std::to_string(a.orden)),
              1);
}

// A's article may not sit on B's line, nor A's consumption centre on B's warehouse; on A's own they are written.
TEST_F(InventoryReachTest, ACatalogRowNamesOnlyRowsOfTheSessionsCompany) {
    // Sends one inserted row through the catalog's update method, so the foreign ids arrive as
    // plain column values and not as parameters of their own.
    auto apply = [&](const std::string& cls, const std::string& provider, Json values) {
        return call(cls + ".AS_ApplyUpdates", {provider, Json::array({{{"op", "insert"}, {"new", values}}}), -1});
    };
    // The company is 1 in each row and only the line or sub-line changes, so a check on empresa_id
    // alone would let B's ids in.
    auto articulo = [&](int linea, int sublinea, const std::string& codigo) {
        return Json{{"empresa_id", 1}, {"codigo_articulo", codigo}, {"clave", codigo}, {"descripcion", "NUEVO"},
                    {"linea_id", linea}, {"sublinea_id", sublinea}, {"estatus", "AC"}};
    };
    refused(apply("TdmArticulos", "dspArticulos", articulo(b.linea, a.sublinea, "X1")), "B's line");
    refused(apply("TdmArticulos", "dspArticulos", articulo(a.linea, b.sublinea, "X2")), "B's sub-line");
    passes(apply("TdmArticulos", "dspArticulos", articulo(a.linea, a.sublinea, "X3")), "A's line");
    // Each attempt has its own code, X1 to X3. One row for the prefix and one for X3 together mean
    // that neither refused article was stored.
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos where codigo_articulo like 'X%'"), 1);
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos where codigo_articulo = 'X3'"), 1);

    // The branch defaults to A's 10, so B's warehouse is tried with A's branch, and B's branch 20
    // with A's warehouse.
    auto centro = [&](int almacen, const std::string& clave, int sucursal = 10) {
        return Json{{"empresa_id", 1}, {"sucursal_id", sucursal}, {"almacen_id", almacen}, {"clave", clave},
                    {"descripcion", "CENTRO"}, {"estatus", "AC"}};
    };
    refused(apply("TdmCentrosConsumo", "dspCentrosConsumo", centro(b.almacen, "Y1")), "B's warehouse");
    refused(apply("TdmCentrosConsumo", "dspCentrosConsumo", centro(a.almacen, "Y3", 20)), "B's branch");
    passes(apply("TdmCentrosConsumo", "dspCentrosConsumo", centro(a.almacen, "Y2")), "A's warehouse");
    EXPECT_EQ(count("select count(*) from inventarios.inv_centros_consumo where clave like 'Y%'"), 1);
    EXPECT_EQ(count("select count(*) from inventarios.inv_centros_consumo where clave = 'Y2'"), 1);

    auto almacen = [&](const std::string& clave, int sucursal) {
        return Json{{"empresa_id", 1}, {"sucursal_id", sucursal}, {"clave", clave}, {"descripcion", "ALMACEN"}};
    };
    // The row says company 1 but branch 20 belongs to company 2; the branch has to be checked by
    // its own company, not by the one the row claims.
    refused(apply("TdmAlmacenes", "dspAlmacenes", almacen("Z1", 20)), "warehouse on B's branch");
    passes(apply("TdmAlmacenes", "dspAlmacenes", almacen("Z2", 10)), "warehouse on A's branch");
    EXPECT_EQ(count("select count(*) from inventarios.inv_almacenes where clave like 'Z%'"), 1);
    EXPECT_EQ(count("select count(*) from inventarios.inv_almacenes where clave = 'Z2'"), 1);
}

}  // namespace
}  // namespace zf
