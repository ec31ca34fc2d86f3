/*
 * Drives the article, supplier price and parameter calls of TdmArticulos through a logged-in
 * server and checks both the answers and the rows left in the database. The fixture inserts two
 * units of measure, and its helpers build client datasets whose values follow the column lists by
 * position, so a list and its row builder have to change together. Articles are registered through
 * the server, while earlier supplier prices are inserted straight into the table to give a save
 * something known to compare with. The two supplier saves keep different rules for the price
 * history, so their tests count its rows after each call.
 */
#include "fixtures.h"

namespace zf {
namespace {

// The 18 columns match the 18 values of articulo() one by one. The tax is declared BCD but sent as
// the text "16", and is read back from the table as 16.0000.
const std::vector<std::pair<std::string, std::string>> kArticulo = {
    {"articulo_id", "Integer"},   {"empresa_id", "Integer"},     {"clave", "String"},
    {"linea_id", "Integer"},      {"sublinea_id", "Integer"},    {"codigo_barras", "String"},
    {"codigo_articulo", "String"}, {"descripcion", "String"},    {"tipo_moneda_id", "Integer"},
    {"iva", "BCD"},               {"unidad_med_consumo", "Integer"}, {"nivel_compras", "Boolean"},
    {"nivel_ventas", "Boolean"},  {"nivel_lista_precios", "Boolean"}, {"estatus", "String"},
    {"usuario", "Integer"},       {"req_tipo", "String"},        {"disponible_req", "Boolean"}};

// The order matters beyond the row builder: the price is at index 4, and the binary number check
// further down changes the type of that index in a copy of this list.
const std::vector<std::pair<std::string, std::string>> kProveedor = {
    {"articulo_id", "Integer"}, {"proveedor_id", "Integer"}, {"empresa_id", "Integer"},
    {"unidad_medida_id", "Integer"}, {"precio", "FMTBCD"}, {"descuento", "FMTBCD"},
    {"ult_precio_cotizado", "FMTBCD"}, {"fecha_cotizacion", "DateTime"}, {"vigencia_cotizacion", "DateTime"},
    {"prioridad", "Integer"}, {"fecha_preciocompra", "DateTime"}, {"iva", "FMTBCD"},
    {"porcentaje_iva", "FMTBCD"}, {"ult_precio_civa", "FMTBCD"}};

// The columns are given apart from the rows, so an empty list still makes a dataset with its
// columns, which is how an article without purchase units is sent.
Json unidades(const std::vector<std::pair<int, std::string>>& filas) {
    std::vector<Json> rows;
    for (const auto& [u, eq] : filas) rows.push_back(Json::array({u, eq}));
    return test::clientDataset({{"unidad_compra_id", "Integer"}, {"equivalencia_unidad_consumo", "BCD"}}, rows);
}

class ArticulosTest : public ::testing::Test {
protected:
    void SetUp() override {
        pza = unidad("PZA");
        caja = unidad("CJA");
    }
    // Every unit gets the same clave, so the abbreviation tells them apart. It also forms the
    // description, as in "UNIDAD PZA", which the test of a change reads back.
    int unidad(const std::string& abreviatura) {
        return test::sql().value<int>(R"(insert into unidades_medida (empresa_id, clave, descripcion, abreviatura, estatus)
                                         values (1, 1, 'UNIDAD ' || $1, $1, 'AC') returning unidad_medida_id)", abreviatura);
    }
    // An id of 0 registers a new article, and a real id goes with a change. The default currency
    // 99 is there to be replaced: a registration stores the peso instead, while a change stores
    // the currency sent.
    Json articulo(Json id, const std::string& clave, const std::string& codigo, int moneda = 99) {
        return test::clientDataset(kArticulo, {Json::array({id, 1, clave, l, s, "750100", codigo, "ARTICULO " + codigo,
                                                            moneda, "16", pza, true, false, true, "AC", 7, "A", true})});
    }
    // Goes through the server, so the first registration in a test also creates the peso currency.
    // Returns the id the database gave, which the supplier rows need.
    int registra(const std::string& clave, const std::string& codigo) {
        return srv.result("TdmArticulos.RegistraArticulo", {articulo(0, clave, codigo), unidades({})})[0].get<int>();
    }
    // One supplier row as the grids send it; dates as text, null when empty.
    Json proveedor(int articulo, int prov, Json precio, Json descuento, Json cotizado, Json prioridad,
                   Json fechaCotizacion = nullptr) {
        // The company, the unit and the last four values are fixed. The tax amounts do not follow
        // the price passed in, so a test can check that they are stored but not that they add up.
        return Json::array({articulo, prov, 1, caja, precio, descuento, cotizado, fechaCotizacion, nullptr, prioridad,
                            "2026-11-02T10:00:00", "1.6", "16", "11.6"});
    }
    // Stores discount 0, quoted price 9.5 and a quotation date, and leaves the purchase date and
    // tax columns unset. A test that sends back "0" and "9.5" therefore changes nothing but what
    // it means to change.
    void proveedorGuardado(int articulo, int prov, const std::string& precio, int prioridad) {
        test::sql().exec(R"(insert into inventarios.inv_articulos_proveedores
                                (articulo_id, proveedor_id, empresa_id, unidad_medida_id, precio, descuento,
                                 ult_precio_cotizado, prioridad, fecha_cotizacion)
                            values ($1, $2, 1, $3, $4::numeric, 0, 9.5, $5, '2026-10-01'))",
                         articulo, prov, caja, precio, prioridad);
    }
    // The condition is pasted into the SQL as it stands, so callers write it as complete SQL;
    // without one, every history row is counted.
    int64_t historial(const std::string& donde = "true") {
        return test::count("select count(*) from inventarios.inv_articulos_historial_precios where " + donde);
    }
    test::Clasificacion clasificacion;
    // Members are initialised in the order they are declared, so this line has to stay below
    // clasificacion. The two units stay 0 until SetUp inserts them.
    int l = clasificacion.l, s = clasificacion.s, pza = 0, caja = 0;
    test::LoggedServer srv;
};

TEST_F(ArticulosTest, CodeRuleConcatenatesTheTokensValues) {
    struct Case { Json formula; const char* clave; const char* codigo; };
    // The arguments after the formula are bar code, line type, line, subline and key. The first
    // case joins M, 001, 002 and 0007. In the second the unknown token XX adds nothing and the key
    // is used twice, giving 55. In the last, only CODBA and the exact CVEAR count, so 750 and 5
    // give 7505.
    const Case cases[] = {
        {{"TIPLN", "LINEA", "SUBLN", "CVEAR"}, "0007", "M0010020007"},
        {{"CVEAR", "XX", "CVEAR"}, "5", "55"},
        {Json::array(), "5", ""},
        {{"CODBA", "cvear", " CVEAR", "CVEAR"}, "5", "7505"},  // exact tokens: case and blanks count
    };
    for (const Case& c : cases)
        EXPECT_EQ(srv.result("TdmArticulos.GeneraCodigoArticulo", {c.formula, "750", "M", "001", "002", c.clave}),
                  Json::array({c.codigo})) << c.formula.dump();
    // An empty bar code does no harm when the formula does not ask for it.
    EXPECT_EQ(srv.result("TdmArticulos.GeneraCodigoArticulo",
                         {{"TIPLN", "LINEA", "SUBLN", "CVEAR"}, "", "M", "001", "002", "0007"}),
              Json::array({"M0010020007"}));
}

TEST_F(ArticulosTest, SuggestedKeyComparesKeysAsText) {
    EXPECT_EQ(srv.result("TdmArticulos.ObtenerClaveSugerida", {1, l, s}), Json::array({1}));
    // With no articles the suggestion is 1. After 0001 to 0009 the highest key is 0009, so the
    // next one is 10.
    for (int i = 1; i <= 9; ++i) registra("000" + std::to_string(i), "C" + std::to_string(i));
    EXPECT_EQ(srv.result("TdmArticulos.ObtenerClaveSugerida", {1, l, s}), Json::array({10}));
    // Code C9 already belongs to key 0009, and the registration takes it a second time. Key "9"
    // now sorts above both "0009" and "10", so the suggestion stays 9 + 1 = 10 even with "10"
    // registered; a comparison as numbers would give 11.
    registra("9", "C9");
    registra("10", "C10");
    EXPECT_EQ(srv.result("TdmArticulos.ObtenerClaveSugerida", {1, l, s}), Json::array({10})) << "\"9\" > \"10\" as text";
    // No article has subline 0, so the count starts again at 1: the suggestion looks only at keys
    // of the same classification.
    EXPECT_EQ(srv.result("TdmArticulos.ObtenerClaveSugerida", {1, l, 0}), Json::array({1}));
    EXPECT_EQ(srv.result("TdmArticulos.ExisteClaveArticulo", {1, "10"}), Json::array({true}));
    EXPECT_EQ(srv.result("TdmArticulos.ExisteCodigoArticulo", {1, "C10"}), Json::array({true}));
    // The same code is found in company 1 and not in company 2, so codes are looked up per
    // company.
    EXPECT_EQ(srv.result("TdmArticulos.ExisteCodigoArticulo", {2, "C10"}), Json::array({false}));
}

TEST_F(ArticulosTest, RegistrationStoresThePesoCurrencyCreatedOnce) {
    // Neither row may be taken for the currency wanted: one is of company 1 but another currency,
    // the other is the peso of company 2.
    test::sql().exec("insert into jx_monedas_tipo (clave, descripcion, empresa_id, estatus) values ('USD', 'DOLAR', 1, 'AC'), ('MXP', 'PESOS', 2, 'AC')");
    int id = srv.result("TdmArticulos.RegistraArticulo", {articulo(0, "0001", "M-1"), unidades({{caja, "12"}, {pza, "1"}})})[0];
    int segundo = registra("0002", "M-2");
    EXPECT_NE(id, segundo);
    EXPECT_EQ(test::count("select count(*) from jx_monedas_tipo where clave = 'MXP' and empresa_id = 1 and "
                          "descripcion = 'PESOS' and estatus = 'AC' and momento is not null"), 1);
    int mxp = test::sql().value<int>("select tipo_moneda_id from jx_monedas_tipo where clave = 'MXP' and empresa_id = 1");
    // Both articles were sent with currency 99, and both must carry the id of the one peso row
    // that the first registration created.
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_articulos where tipo_moneda_id = " + std::to_string(mxp)), 2);
    auto a = test::sql().query("select * from inventarios.inv_articulos where articulo_id = $1", id);
    EXPECT_EQ(a.get<std::string>(0, "codigo_articulo"), "M-1") << "the row's own code";
    EXPECT_EQ(a.get<std::string>(0, "iva"), "16.0000");
    EXPECT_EQ(a.get<std::string>(0, "req_tipo"), "A");
    // Ordering by the equivalence makes the joined text the same on every run. The dataset sends
    // neither a status nor a default mark, so "AC" and false are what the registration fills in.
    EXPECT_EQ(test::sql().value<std::string>(R"(select string_agg(equivalencia_unidad_consumo::text || ' ' || estatus || ' ' ||
                                                   predeterminada::text, ',' order by equivalencia_unidad_consumo)
                                                 from inventarios.inv_articulos_unidades_compra where articulo_id = $1)", id),
              "1.000000 AC false,12.000000 AC false");
    auto t = test::table(srv.result("TdmArticulos.AS_GetRecords", {"dspArticulos", {{"articulo_id", id}}})[0]);
    ASSERT_EQ(t->rowCount(), 1u);
    EXPECT_EQ(t->cell(0, "clave").asString(), "0001");
}

TEST_F(ArticulosTest, ChangeWithADuplicatedPurchaseUnitKeepsTheArticle) {
    int id = srv.result("TdmArticulos.RegistraArticulo", {articulo(0, "0001", "M-1"), unidades({{caja, "12"}})})[0];
    Json cambio = articulo(id, "0001", "M-1-NUEVO", 5);
    // The two rows have different equivalences, 1 and 2, but the same unit, and the unit alone
    // makes them duplicates. The checks that follow show that neither the new code nor the new
    // units were kept.
    EXPECT_EQ(srv.error("TdmArticulos.ModificaArticulo", {cambio, unidades({{pza, "1"}, {pza, "2"}})}),
              "Error en TdmArticulos.ModificaArticulo. \n\rExisten unidades de medida de compras duplicadas.");
    EXPECT_EQ(test::sql().value<std::string>("select codigo_articulo from inventarios.inv_articulos"), "M-1");
    EXPECT_EQ(test::count("select count(*) from inventarios.inv_articulos_unidades_compra where unidad_compra_id = " +
                          std::to_string(caja)), 1);

    srv.result("TdmArticulos.ModificaArticulo", {cambio, unidades({{pza, "1"}})});
    EXPECT_EQ(test::sql().value<std::string>("select codigo_articulo || ' ' || tipo_moneda_id from inventarios.inv_articulos"),
              "M-1-NUEVO 5") << "a change writes the currency sent";
    // The units sent replace the stored ones: the article had CJA and now has PZA alone.
    EXPECT_EQ(test::column(srv.result("TdmArticulos.obtenerUnidadesCompra", {id})[0], "descripcion"), "UNIDAD PZA");
}

TEST_F(ArticulosTest, SupplierSideSaveNumbersMissingPrioritiesAndRecordsNewRows) {
    int a = registra("0001", "M-1");
    proveedorGuardado(a, 101, "10", 1);
    proveedorGuardado(a, 102, "11", 2);
    // Priority 0 stands for missing. The article already has priorities 1 and 2, so the new row
    // gets 3. Further down, -1 is treated the same way and gets 4.
    Json ds = test::clientDataset(kProveedor, {proveedor(a, 103, "12.5", "0", "9.5", 0)});
    srv.result("TdmArticulos.GuardarArticulosXProveedor", {ds, 103, 1, 7});
    auto r = test::sql().query("select * from inventarios.inv_articulos_proveedores where proveedor_id = 103");
    ASSERT_EQ(r.rowCount(), 1u);
    EXPECT_EQ(r.get<int>(0, "prioridad"), 3) << "after 1 and 2 of the other suppliers";
    EXPECT_TRUE(r.isNull(0, r.columnIndex("fecha_preciocompra"))) << "not written by this save";
    EXPECT_TRUE(r.isNull(0, r.columnIndex("porcentaje_iva")));
    // On this side a new row already makes a history entry, unlike the save from the article's
    // side, where only a change to an existing row does.
    EXPECT_EQ(historial(), 1);
    EXPECT_EQ(historial("proveedor_id = 103 and precio = 12.5 and usuario_id = 7 and momento = current_date "
                        "and fecha_preciocompra is null"), 1);

    // A quotation date alone is a change too.
    Json fecha = test::clientDataset(kProveedor, {proveedor(a, 103, "12.5", "0", "9.5", 3, "2026-11-20T00:00:00")});
    // The price, discount, quoted price and priority are those already stored; only the quotation
    // date goes from null to a value. Sending the same dataset once more finds no difference and
    // adds nothing.
    srv.result("TdmArticulos.GuardarArticulosXProveedor", {fecha, 103, 1, 7});
    EXPECT_EQ(historial(), 2);
    srv.result("TdmArticulos.GuardarArticulosXProveedor", {fecha, 103, 1, 7});
    EXPECT_EQ(historial(), 2) << "nothing changed";
    Json otra = test::clientDataset(kProveedor, {proveedor(a, 104, "3", "0", "9.5", -1)});
    srv.result("TdmArticulos.GuardarArticulosXProveedor", {otra, 104, 1, 7});
    EXPECT_EQ(historial(), 3);
    EXPECT_EQ(test::sql().value<int>("select prioridad from inventarios.inv_articulos_proveedores where proveedor_id = 104"), 4);
}

TEST_F(ArticulosTest, ArticleSideSaveRecordsOnlyChangedPricesOfExistingRows) {
    int a = registra("0001", "M-1");
    proveedorGuardado(a, 101, "10.1", 1);
    // "10.100" equals the stored 10.1 because prices are compared as numbers and not as text. The
    // stored quotation date is also missing from this row, and on this side that alone makes no
    // history entry.
    Json ds = test::clientDataset(kProveedor, {proveedor(a, 101, "10.100", "0", "9.5", 1),  // the same numbers
                                               proveedor(a, 102, "20", "0", "19", 2)});     // new: no history
    srv.result("TdmArticulos.GuardarProveedoresXArticulo", {ds, a, 1, 7});
    EXPECT_EQ(historial(), 0);
    auto r = test::sql().query("select * from inventarios.inv_articulos_proveedores where proveedor_id = 102");
    ASSERT_EQ(r.rowCount(), 1u);
    // This save writes the tax percentage, the price with tax and the purchase date, which the
    // save from the supplier's side leaves null.
    EXPECT_EQ(r.get<std::string>(0, "porcentaje_iva"), "16.0000");
    EXPECT_EQ(r.get<std::string>(0, "ult_precio_civa"), "11.600000");
    EXPECT_EQ(r.get<std::string>(0, "fecha_preciocompra"), "2026-11-02 10:00:00");
    EXPECT_TRUE(r.isNull(0, r.columnIndex("fecha_cotizacion")));

    // The discount moves by one unit of the sixth decimal, the smallest step the table keeps, and
    // must still count as a change. Supplier 102 is sent unchanged, so exactly one history row is
    // due.
    Json descuento = test::clientDataset(kProveedor, {proveedor(a, 101, "10.1", "0.000001", "9.5", 1),
                                                      proveedor(a, 102, "20", "0", "19", 2)});
    EXPECT_EQ(srv.result("TdmArticulos.CambioPrecio", {descuento}), Json::array({true}));
    srv.result("TdmArticulos.GuardarProveedoresXArticulo", {descuento, a, 1, 7});
    EXPECT_EQ(historial(), 1);
    // The history row holds the new discount and the purchase date sent, not the values that were
    // replaced.
    EXPECT_EQ(historial("proveedor_id = 101 and descuento = 0.000001 and precio = 10.1 and "
                        "fecha_preciocompra = '2026-11-02 10:00'"), 1);
    // After the save the stored row equals the dataset, so the same question that answered true
    // before now answers false.
    EXPECT_EQ(srv.result("TdmArticulos.CambioPrecio", {descuento}), Json::array({false}));
    // A price a client sends as a binary number is taken as its decimal text: 10.1 is 10.1.
    auto conDoble = kProveedor;
    conDoble[4].second = "Float";
    // 10.1 has no exact binary form, and compared bit by bit with the stored decimal it would look
    // like a change. 10.1000001 differs in the seventh decimal, which the column does not keep,
    // and still counts: the value sent is not rounded before it is compared.
    for (auto [precio, cambia] : {std::pair{10.1, false}, std::pair{10.1000001, true}})
        EXPECT_EQ(srv.result("TdmArticulos.CambioPrecio",
                             {test::clientDataset(conDoble, {proveedor(a, 101, precio, "0.000001", "9.5", 1)})}),
                  Json::array({cambia})) << precio;
    // The rows have priorities 1 and 2 and the answer is 3, so this call gives the next free
    // priority and not the last one used.
    EXPECT_EQ(srv.result("TdmArticulos.ObtenerUltimaPrioridad", {a}), Json::array({3}));
    EXPECT_EQ(srv.result("TdmArticulos.ExistePrecioUnidadProveedor", {a, 102, caja}), Json::array({true}));
    EXPECT_EQ(srv.result("TdmArticulos.ExistePrecioUnidadProveedor", {a, 102, pza}), Json::array({false}));
    // The answer is the quoted price, 19, and not the price, 20. A unit without a row gives 0 and
    // no error.
    EXPECT_EQ(srv.result("TdmArticulos.ObtenerPrecioUnidadProveedor", {a, 102, caja}), Json::array({19}));
    EXPECT_EQ(srv.result("TdmArticulos.ObtenerPrecioUnidadProveedor", {a, 102, pza}), Json::array({0}));
    auto h = test::table(srv.result("TdmArticulos.ObtenerHistorialPrecios", {a, 101, caja})[0]);
    ASSERT_EQ(h->rowCount(), 1u);
    EXPECT_EQ(h->cell(0, "descuento").asString(), "0.000001");
}

TEST_F(ArticulosTest, FailedSaveLeavesNothing) {
    int a = registra("0001", "M-1");
    proveedorGuardado(a, 101, "10", 1);
    // The order matters: the first row changes a price and would write history, and the second is
    // the one that fails, so there is something to undo by then.
    Json ds = test::clientDataset(kProveedor, {proveedor(a, 101, "11", "0", "9.5", 1),
                                               proveedor(a, 102, "20", "0", "19", 2)});
    // The stored row of supplier 101 meets the condition, so the constraint can be added; the
    // insert of 102 then fails inside the database, after the call's own checks.
    test::sql().exec("alter table inventarios.inv_articulos_proveedores add constraint sin_102 check (proveedor_id <> 102)");
    std::string e = srv.error("TdmArticulos.GuardarProveedoresXArticulo", {ds, a, 1, 7});
    // Only the beginning is compared because the rest of the text comes from the database.
    EXPECT_EQ(e.rfind("Error en TdmArticulos.GuardarProveedoresXArticulo. ", 0), 0u) << e;
    EXPECT_EQ(historial(), 0);
    EXPECT_EQ(test::sql().value<std::string>("select precio::text from inventarios.inv_articulos_proveedores"), "10.000000");
}

TEST_F(ArticulosTest, CompanyParameterMasksSecrets) {
    test::sql().exec(R"(insert into parametros (empresa_id, modulo_id, clave, valor, tipo) values
        (1, 'INTER', 'INTCB', 'clave-de-la-base', 'INTER'), (1, 'JXINV', 'IVCVE', 'TIPLN;LINEA;SUBLN;CVEAR', 'INV'),
        (1, 'INTER', 'INTCW', '', 'INTER'))");
    // The stored text of INTCB is replaced by a fixed row of asterisks, whose length says nothing
    // of the value. IVCVE is an ordinary parameter and comes back as stored.
    EXPECT_EQ(srv.result("TdmArticulos.obtenerParametrosEmpresa", {1, "INTCB"}), Json::array({"********"}));
    EXPECT_EQ(srv.result("TdmArticulos.obtenerParametrosEmpresa", {1, "INTCW"}), Json::array({""}));
    EXPECT_EQ(srv.result("TdmArticulos.obtenerParametrosEmpresa", {1, "IVCVE"}), Json::array({"TIPLN;LINEA;SUBLN;CVEAR"}));
    EXPECT_EQ(srv.result("TdmArticulos.obtenerParametrosEmpresa", {2, "IVCVE"}), Json::array({""}));
    EXPECT_EQ(srv.result("TdmArticulos.obtenerTipoLinea", {1, l}), Json::array({"M"}));
    // A line id that does not exist gives an empty text and no error, as does a parameter the
    // company does not have.
    EXPECT_EQ(srv.result("TdmArticulos.obtenerTipoLinea", {1, l + 100}), Json::array({""}));
}

TEST_F(ArticulosTest, ListsByClassificationAndSearch) {
    int otroTipo = test::tipoLinea(1, "S");
    int l2 = test::linea(1, otroTipo, "005"), s2 = test::sublinea(1, l2, otroTipo, "006");
    int a1 = registra("0001", "M-1");
    // The second article repeats key "0001" under another line and subline, and has status "BA".
    // The lists below still return it, so they do not filter by status.
    Json fila = test::clientDataset(kArticulo, {Json::array({0, 1, "0001", l2, s2, "", "S-1", "Tornillo largo", 99, "16",
                                                             pza, true, false, true, "BA", 7, "C", false})});
    srv.result("TdmArticulos.RegistraArticulo", {fila, unidades({})});
    // A 0 in any of the three arguments leaves that filter out, so 0, 0, 0 lists every article of
    // the company.
    auto porTipo = [&](int tipo, int linea, int sub) {
        return test::column(srv.result("TdmArticulos.CargarArticulosXClasificacion", {1, tipo, linea, sub})[0],
                            "codigo_articulo");
    };
    int m = test::sql().value<int>("select tipo_linea_id from inventarios.inv_tipos_linea where clave = 'M'");
    EXPECT_EQ(porTipo(m, 0, 0), "M-1");
    EXPECT_EQ(porTipo(0, 0, s2), "S-1");
    EXPECT_EQ(porTipo(0, 0, 0), "M-1,S-1");
    auto t = test::table(srv.result("TdmArticulos.CargarArticulos", {1})[0]);
    // The stored letters are turned into words: "A" is shown as ALMACEN and "C" as COMPRAS.
    EXPECT_EQ(test::columna(t, "tipo_req"), (std::vector<std::string>{"ALMACEN", "COMPRAS"}));
    EXPECT_EQ(test::columna(t, "UMConsumo"), (std::vector<std::string>{"PZA", "PZA"}));
    EXPECT_EQ(t->cell(0, "linea").asString(), "001 LINEA 001");
    EXPECT_EQ(test::column(srv.result("TdmArticulos.CargarArticulosSocio", {1, 555})[0], "sublinea"), "SUB 002,SUB 006");

    // The texts match anywhere in their column, and the filters combine. Both codes contain "-",
    // so in the third search below it is the line that leaves M-1 alone.
    auto busca = [&](int linea, const char* clave, const char* codigo, const char* desc) {
        return test::column(srv.result("TdmArticulos.BuscarArticulos", {1, linea, 0, clave, codigo, desc})[0],
                            "codigo_articulo");
    };
    EXPECT_EQ(busca(0, "", "", "largo"), "S-1");
    EXPECT_EQ(busca(0, "", "", "Largo"), "") << "case-sensitive";
    EXPECT_EQ(busca(l, "", "-", ""), "M-1");
    EXPECT_EQ(busca(0, "00", "%1", ""), "M-1,S-1") << "the client's text keeps its wildcards";
    auto b = test::table(srv.result("TdmArticulos.BuscarArticulos", {1, 0, 0, "", "M-1", ""})[0]);
    EXPECT_EQ(b->cell(0, "moneda").asString(), "MXP");
    EXPECT_EQ(b->cell(0, "abreviatura").asString(), "PZA");
    EXPECT_EQ(b->cell(0, "cantidad").asString(), "0.000000");

    // The leading blank in razon_social is there to be trimmed when the name is put together.
    // Supplier 102 gets no row in clientes and must still be listed with its price.
    test::sql().exec(R"(insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, acreedor)
                        values (101, 1, 1, 'AAA010101AAA', ' FERRETERIA', 'LOPEZ', 'S'))");
    proveedorGuardado(a1, 101, "10", 2);
    proveedorGuardado(a1, 102, "11", 1);
    auto p = test::table(srv.result("TdmArticulos.ObtenerProveedoresXArticulo", {a1, 1})[0]);
    // The order comes from the priority: 102 has priority 1 and 101 has 2, the reverse of the
    // order in which they were inserted.
    EXPECT_EQ(test::columna(p, "proveedor_id"), (std::vector<std::string>{"102", "101"}));
    EXPECT_EQ(p->cell(1, "composite_name").asString(), "FERRETERIA LOPEZ");
    EXPECT_EQ(p->cell(1, "abreviatura").asString(), "CJA");
    EXPECT_EQ(test::column(srv.result("TdmArticulos.ObtenerArticulosXProveedor", {101})[0], "codigo_articulo"), "M-1");
}

}  // namespace
}  // namespace zf
