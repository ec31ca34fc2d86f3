// The initial load: catalogs, articles, partners, supplier prices and opening stock from a client's
// tables, each call all or nothing.
#include "fixtures.h"
#include "links.h"

namespace zf::test {
namespace {

using Columnas = std::vector<std::pair<std::string, std::string>>;

// Company 1 with branch 10, warehouse "A5", line type "MT", line "01" with sub-line "002", unit "PZA",
// supplier 300 (clave 7) and the superuser 2.
class CargaInicialTest : public ::testing::Test {
protected:
    // The order follows the keys: the branch needs its company, tipo feeds linea01, and both feed
    // sub002. The ids kept in the members are what the tests later compare with, because the
    // sheets themselves name lines, units and warehouses by key.
    void SetUp() override {
        empresa(1);
        sucursal(10, 1, 1);
        usuario(2, "SUPERUSER");
        calls.loginAs(2, "SUPERUSER");
        almacen5 = almacen(1, 10, "A5");
        const int tipo = tipoLinea(1, "MT");
        linea01 = linea(1, tipo, "01");
        sub002 = sublinea(1, linea01, tipo, "002");
        // The update has no condition, so it marks the sub-lines present at this point and not
        // those a test adds afterwards. The opening stock test reads both values back from its
        // entry lines, 44 as centro_costos and '1150-01' as tipo_compra.
        sql().exec("update inventarios.inv_sublineas set centro_costos = 44, cuenta_contable_ent = '1150-01'");
        pza = sql().value<int>(R"(insert into unidades_medida (empresa_id, clave, descripcion, abreviatura)
                                  values (1, 1, 'PIEZA', 'PZA') returning unidad_medida_id)");
        // The supplier has a fixed id and a different key because the sheets name it in both ways:
        // kPrecios carries clave_socio, which is 7, while kExistencias carries proveedor_id, which
        // is 300.
        sql().exec("insert into clientes (cliente_id, empresa_id, clave, razon_social) values (300, 1, 7, 'PROVEEDOR')");
    }
    // Sends one sheet and hands back the whole reply, so that a test can look for "result" or
    // compare "error". A refused load is therefore an ordinary return value here, not a failure of
    // the helper.
    Json carga(const std::string& metodo, const Columnas& cols, const std::vector<Json>& filas) {
        return calls.reply("TdmCargaInicial." + metodo, {clientDataset(cols, filas)});
    }
    static std::string texto(const std::string& q) { return sql().value<std::string>(q); }
    // Goes through the loader itself rather than an insert, so the article gets its purchase unit
    // as well. Every article made here has tax 16 and sub-line "002", which the tax and account
    // figures of the later tests depend on. A failed ASSERT leaves only this helper: the calling
    // test goes on and fails again at its own checks.
    void articulo(const std::string& codigo) {
        const Json r = carga("carga_articulos", kArticulos, {Json::array({1, "1", "ARTICULO " + codigo, "01", "002", codigo,
                                                                         16, "PZA", "A"})});
        ASSERT_TRUE(r.contains("result")) << r.dump();
    }
    // Rows are given as plain arrays, so their values must stand in exactly this order; a column
    // added or moved here has to be added or moved in every row that uses the list.
    static inline const Columnas kArticulos = {
        {"empresa_id", "Integer"}, {"clave", "String"},           {"descripcion", "String"},
        {"clave_linea", "String"}, {"clave_sublinea", "String"},  {"codigo_articulo", "String"},
        {"iva", "Float"},          {"abreviatura", "String"},     {"req_tipo", "String"}};
    static inline const Columnas kExistencias = {
        {"empresa_id", "Integer"},      {"sucursal_id", "Integer"}, {"clave_almacen", "String"},
        {"proveedor_id", "Integer"},    {"codigo_articulo", "String"}, {"cantidad", "Float"}, {"costo", "Float"}};
    // Shared by both price loaders, although only carga_preciosalterno stores fecha_preciocompra;
    // carga_precios takes the same sheet and leaves the date null.
    static inline const Columnas kPrecios = {
        {"empresa_id", "Integer"},  {"codigo_articulo", "String"}, {"clave_socio", "Integer"},
        {"abreviatura_um", "String"}, {"precio", "Float"},         {"fecha_preciocompra", "DateTime"}};
    // Its session is user 2, which is why the stored usuario, usuario_id and usuariosis are
    // expected to be 2 throughout.
    Calls calls;
    int almacen5 = 0, linea01 = 0, sub002 = 0, pza = 0;
};

// The sheets build on one another: type "SV" is loaded first, line "02" names it, and sub-line
// "009" names both. Changing the order of these calls would make a later one fail to find its key.
TEST_F(CargaInicialTest, CatalogsAreLoadedUnderTheKeysTheyName) {
    const Columnas unidades = {{"empresa_id", "Integer"}, {"abreviatura", "String"}, {"descripcion", "String"}};
    // The same sheet is loaded twice to pin down that units are appended, not matched with those
    // already there, and that the numbering of clave starts again at 1 in each call. Two rows sent
    // twice thus give four rows with the keys 1, 2, 1, 2.
    for (int vez = 0; vez < 2; ++vez)
        EXPECT_EQ(carga("carga_unidadesmedida", unidades,
                        {Json::array({1, "KG", "KILO"}), Json::array({1, "LT", "LITRO"})})["result"][0],
                  true);
    // Each piece is abbreviation, key and status run together, so "KG1AC" is KG, 1, AC. The unit
    // from SetUp is left out because it did not come from the sheet.
    EXPECT_EQ(texto("select string_agg(abreviatura || clave || estatus, ',' order by unidad_medida_id) "
                    "from unidades_medida where abreviatura <> 'PZA'"),
              "KG1AC,LT2AC,KG1AC,LT2AC");

    EXPECT_TRUE(carga("carga_tiposlinea", {{"empresa_id", "Integer"}, {"clave", "String"}, {"descripcion", "String"}},
                      {Json::array({1, "SV", "SERVICIOS"})})
                    .contains("result"));
    EXPECT_TRUE(carga("carga_lineas",
                      {{"empresa_id", "Integer"}, {"clave", "String"}, {"descripcion", "String"},
                       {"clave_tipo_linea", "String"}},
                      {Json::array({1, "02", "LINEA DOS", "SV"})})
                    .contains("result"));
    // The join on tipo_linea_id proves that the text key "SV" was turned into the id of the type
    // loaded just before.
    EXPECT_EQ(texto(R"(select l.descripcion || '|' || t.clave from inventarios.inv_lineas l
                         join inventarios.inv_tipos_linea t on t.tipo_linea_id = l.tipo_linea_id where l.clave = '02')"),
              "LINEA DOS|SV");
    EXPECT_TRUE(carga("carga_sublineas",
                      {{"empresa_id", "Integer"}, {"clave", "String"}, {"descripcion", "String"},
                       {"clave_tipo_linea", "String"}, {"clave_linea", "String"}, {"cuenta_contable_ent", "String"},
                       {"cuenta_contable_sal", "String"}, {"cuenta_contable_dev", "String"}, {"centro_costos", "Integer"}},
                      {Json::array({1, "009", "SUB NUEVE", "SV", "02", "1", "2", "3", 12})})
                    .contains("result"));
    // "31202" is the returns account "3", the cost centre 12 and the line key "02" joined without
    // separators. The three account columns were sent as "1", "2" and "3", so a swapped account
    // would change the first digit.
    EXPECT_EQ(texto(R"(select s.cuenta_contable_dev || s.centro_costos || l.clave from inventarios.inv_sublineas s
                         join inventarios.inv_lineas l on l.linea_id = s.linea_id where s.clave = '009')"),
              "31202");

    const Columnas servicios = {{"empresa_id", "Integer"}, {"clave", "String"},       {"descripcion", "String"},
                                {"clave_tipo_linea", "String"}, {"clave_linea", "String"}, {"clave_sublinea", "String"}};
    EXPECT_TRUE(carga("carga_servicios", servicios, {Json::array({1, "15", "FLETE", "MT", "01", "002"})})
                    .contains("result"));
    // The service code is composed by the loader from type, line, sub-line and own key: "MT" +
    // "01" + "002" + "15" gives "MT0100215". The line and sub-line must also be stored as ids, not
    // as the keys sent.
    EXPECT_EQ(texto("select codigo_servicio || '|' || linea_id || '|' || sublinea_id || '|' || usuario "
                    "from inventarios.inv_servicios"),
              "MT0100215|" + std::to_string(linea01) + "|" + std::to_string(sub002) + "|2");
    EXPECT_TRUE(carga("carga_centrosconsumo",
                      {{"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"clave", "String"},
                       {"descripcion", "String"}, {"clave_almacen", "String"}},
                      {Json::array({1, 10, "C1", "TALLER", "A5"})})
                    .contains("result"));
    EXPECT_EQ(sql().value<int>("select almacen_id from inventarios.inv_centros_consumo where clave = 'C1'"), almacen5);

    // A key that finds nothing refuses the call, and the rows before it go too.
    EXPECT_EQ(carga("carga_servicios", servicios,
                    {Json::array({1, "16", "GRUA", "MT", "01", "002"}), Json::array({1, "17", "OTRO", "MT", "01", "003"})})
                  ["error"],
              "Error en TdmCargaInicial.carga_servicios. No se encontró la sublínea 01-003\n codigo: MT0100317");
    // Here the message ends with the key that was not found, whereas the services loader adds the
    // composed code on a second line, "MT0100317" for the row above. Both texts are compared
    // whole, so the line break and the suffix are part of what callers see.
    EXPECT_EQ(carga("carga_lineas",
                    {{"empresa_id", "Integer"}, {"clave", "String"}, {"descripcion", "String"},
                     {"clave_tipo_linea", "String"}},
                    {Json::array({1, "03", "LINEA TRES", "ZZ"})})["error"],
              "Error en TdmCargaInicial.carga_lineas. No se encontró el tipo de línea ZZ");
    // The one service left is FLETE from the earlier call. GRUA was valid and came before the row
    // that failed, so a count of 2 would mean that the refused call had kept part of its work.
    EXPECT_EQ(count("select count(*) from inventarios.inv_servicios"), 1);
    EXPECT_EQ(count("select count(*) from inventarios.inv_lineas where clave = '03'"), 0);
}

// A sheet as a client prepares it, with columns of its own, loads for a user of the company; a sheet without
// a column the loader reads is refused by name, nothing loaded.
TEST_F(CargaInicialTest, OtherColumnsAreIgnoredAndAMissingOneIsRefusedByName) {
    // User 3 is no superuser and reaches company 1 only through the link made here. It gets a
    // Calls object of its own, so the fixture's session stays with user 2 and articulo() below
    // still loads as that user.
    usuario(3, "CAPTURA");
    linkWithBranches(3, {1});
    Calls ordinario;
    ordinario.loginAs(3, "CAPTURA");
    // The extra columns stand before and after the ones the loader reads, so every expected value
    // is shifted by one place. The load can only succeed if the values are found by column name.
    const Json r = ordinario.reply(
        "TdmCargaInicial.carga_unidadesmedida",
        {clientDataset({{"renglon", "Integer"}, {"empresa_id", "Integer"}, {"abreviatura", "String"},
                        {"descripcion", "String"}, {"nota", "String"}},
                       {Json::array({1, 1, "KG", "KILO", "revisar"})})});
    // Asking for "result" with a null default makes a refused call fail this comparison and print
    // the reply, instead of breaking off on a key that is not there.
    EXPECT_EQ(r.value("result", Json())[0], true) << r.dump();
    EXPECT_EQ(texto("select descripcion from unidades_medida where abreviatura = 'KG'"), "KILO");
    // The price loader reads no purchase date: the alternate one's sheet serves it as it is.
    articulo("A-1");
    const Json p = ordinario.reply("TdmCargaInicial.carga_precios",
                                   {clientDataset(kPrecios, {Json::array({1, "A-1", 7, "PZA", 10.5, nullptr})})});
    EXPECT_EQ(p.value("result", Json())[0], true) << p.dump();
    const Json falta = ordinario.reply(
        "TdmCargaInicial.carga_unidadesmedida",
        {clientDataset({{"empresa_id", "Integer"}, {"descripcion", "String"}}, {Json::array({1, "LITRO"})})});
    EXPECT_EQ(falta.value("error", ""), "Error en TdmCargaInicial.carga_unidadesmedida. El conjunto de datos ds no "
                                        "trae la columna abreviatura, que el método lee.");
    EXPECT_EQ(count("select count(*) from unidades_medida where descripcion = 'LITRO'"), 0);
    // This is the sheet of kPrecios without its date, and the article and supplier it names both
    // exist. The missing column is thus the only reason for the refusal, and it shows that the
    // alternate loader insists on a column that carga_precios does without.
    const Json sinFecha = ordinario.reply(
        "TdmCargaInicial.carga_preciosalterno",
        {clientDataset({{"empresa_id", "Integer"}, {"codigo_articulo", "String"}, {"clave_socio", "Integer"},
                        {"abreviatura_um", "String"}, {"precio", "Float"}},
                       {Json::array({1, "A-1", 7, "PZA", 11})})});
    EXPECT_EQ(sinFecha.value("error", ""), "Error en TdmCargaInicial.carga_preciosalterno. El conjunto de datos ds "
                                           "no trae la columna fecha_preciocompra, que el método lee.");
}

TEST_F(CargaInicialTest, ArticlesTakeTheirUnitAsPurchaseUnitAndAnUnknownUnitLeavesNothing) {
    articulo("A-0");
    // One string covers the article and the purchase unit created with it. That second row repeats
    // the consumption unit, with an equivalence of 1.00 and marked as the default. Joining with ||
    // gives null as soon as one part is null, so a column left unset cannot go unnoticed.
    EXPECT_EQ(texto(R"(select a.linea_id || '|' || a.sublinea_id || '|' || a.unidad_med_consumo || '|' || a.iva::numeric(5, 2)
                              || '|' || m.clave || '|' || a.estatus || '|' || a.nivel_compras || '|' || a.usuario || '|' ||
                              u.unidad_compra_id || '|' || u.equivalencia_unidad_consumo::numeric(5, 2) || '|' ||
                              u.predeterminada
                         from inventarios.inv_articulos a
                         join jx_monedas_tipo m on m.tipo_moneda_id = a.tipo_moneda_id
                         join inventarios.inv_articulos_unidades_compra u on u.articulo_id = a.articulo_id)"),
              std::to_string(linea01) + "|" + std::to_string(sub002) + "|" + std::to_string(pza) +
                  "|16.00|MXP|AC|false|2|" + std::to_string(pza) + "|1.00|true");
    // The good row comes first on purpose: by the time the unknown unit "XX" is met, A-2 has
    // already been handled, and the counts below must still show only A-0 with its single purchase
    // unit.
    EXPECT_EQ(carga("carga_articulos", kArticulos,
                    {Json::array({1, "2", "BUENO", "01", "002", "A-2", 16, "PZA", "A"}),
                     Json::array({1, "1", "MALO", "01", "002", "A-1", 16, "XX", "A"})})["error"],
              "Error en TdmCargaInicial.carga_articulos. No se encontró la unidad de medida XX\n codigo: A-1");
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos"), 1);
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_unidades_compra"), 1);
    // Still one currency after a load that succeeded and one that was refused: neither leaves a
    // further currency row behind.
    EXPECT_EQ(count("select count(*) from jx_monedas_tipo"), 1);
    Json l = calls.result("TdmCargaInicial.lista_articulos", {1});
    EXPECT_EQ(column(l[0], "codigo_articulo"), "A-0");
    EXPECT_EQ(column(calls.result("TdmCargaInicial.lista_unidadesmedida", {1})[0], "abreviatura"), "PZA");
    EXPECT_EQ(calls.result("TdmCargaInicial.ObtenerIdSUPERUSER")[0], 2);
}

// Each value of the sheet in its own column: a second sub-line of the line, so that the sub-line's id is not
// the line's.
TEST_F(CargaInicialTest, AnArticleIsStoredUnderItsLineAndItsOwnSubLine) {
    // The type id can be read without a condition because SetUp created just one line; with a
    // second line in the table this query would no longer name a definite row.
    const int sub003 = sublinea(1, linea01, sql().value<int>("select tipo_linea_id from inventarios.inv_lineas"), "003");
    // With equal ids, a loader that put the sub-line into the line's column would still pass every
    // check below, so the test stops here rather than prove nothing.
    ASSERT_NE(sub003, linea01);
    const Json r = carga("carga_articulos", kArticulos, {Json::array({1, "3", "TERCERO", "01", "003", "A-3", 8, "PZA", "S"})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    // The first member is an SQL expression, not just a column name, which lets the list cast the
    // tax, reach the currency through m and ask whether momento is set. Tax 8 and req_tipo "S"
    // differ from the 16 and "A" that articulo() sends, so a fixed value in the loader would show.
    const std::vector<std::pair<std::string, std::string>> esperado = {
        {"a.clave", "3"},          {"a.descripcion", "TERCERO"}, {"a.empresa_id", "1"},
        {"a.linea_id", std::to_string(linea01)}, {"a.sublinea_id", std::to_string(sub003)},
        {"a.codigo_articulo", "A-3"}, {"m.clave", "MXP"},         {"a.iva::numeric(5, 2)", "8.00"},
        {"a.unidad_med_consumo", std::to_string(pza)}, {"a.nivel_compras", "false"}, {"a.nivel_ventas", "false"},
        {"a.nivel_lista_precios", "false"}, {"a.req_tipo", "S"},  {"a.usuario", "2"},
        {"a.estatus", "AC"},       {"a.momento is not null", "true"}};
    // Each expression runs as a query of its own, so a failure names one column. The left join
    // keeps the article even without a currency, so that only m.clave would then read 'null'. The
    // query has no condition and relies on this test having loaded a single article.
    for (const auto& [columna, valor] : esperado)
        EXPECT_EQ(texto("select coalesce((" + columna + ")::text, 'null') from inventarios.inv_articulos a "
                        "left join jx_monedas_tipo m on m.tipo_moneda_id = a.tipo_moneda_id"),
                  valor)
            << columna;
}

// carga_socios takes two sheets in one call, partners and their bank accounts, so the single-sheet
// carga() does not serve; these tests build both and tie them together by the partner's key.
class SociosTest : public CargaInicialTest {
protected:
    // The partner's key is text in the first sheet and an integer in the second, so the loader has
    // to match "11" with 11. The credit days are text too, which is what lets a test send a value
    // that is not a number.
    Json socios(const std::vector<Json>& filas, const std::vector<Json>& cuentas) {
        static const Columnas kSocios = {
            {"empresa_id", "Integer"}, {"clave", "String"},       {"rfc", "String"},
            {"razon_social", "String"}, {"nombre_comercial", "String"}, {"direccion", "String"},
            {"codigo_postal", "String"}, {"municipio_id", "Integer"}, {"estatus", "String"},
            {"dias_credito", "String"}, {"acreedor", "String"},   {"cuenta_contable_id", "String"}};
        static const Columnas kCuentas = {{"clave_socio", "Integer"}, {"banco_id", "Integer"},
                                          {"cuenta_bancaria", "String"}, {"banco_clabe", "String"},
                                          {"estatus", "String"},     {"cuenta_principal", "String"}};
        return calls.reply("TdmCargaInicial.carga_socios",
                           {clientDataset(kSocios, filas), clientDataset(kCuentas, cuentas)});
    }
    // Most values are derived from the key, so partner "11" has the name "SOCIO 11" and the branch
    // "COMERCIAL 11", and a mix-up between partners would be visible. The default empty account
    // stands for a blank cell, which is stored as null.
    static Json socio(const std::string& clave, const std::string& cuenta = "", const std::string& dias = "30") {
        return Json::array({1, clave, "RFC" + clave, "SOCIO " + clave, "COMERCIAL " + clave, "CALLE 1", "01000", 5, "AC",
                            dias, "S", cuenta});
    }
    static Json cuenta(int clave, const std::string& numero) {
        return Json::array({clave, 2, numero, "0021", "AC", "SI"});
    }
    // Puts every partner of company 1 with its branch and accounts into one string, ordered by
    // key. The coalesce calls matter: a null part would make that partner's text null, and
    // string_agg would skip it silently. The inner join leaves out a partner without a branch, so
    // a missing branch also shows as a missing partner.
    static std::string partners() {
        return texto(R"(select coalesce(string_agg(c.clave || ':' || c.razon_social || ':' || coalesce(c.cuenta_contable_id, 'null')
                                                   || ':' || c.cc_cred_dias || ':' || s.sucursal_id || ':' || s.nombre || ':' ||
                                                   s.cp || ':' || s.ciudad_id || ':' ||
                                                   coalesce((select string_agg(b.cuenta_bancaria, '+' order by b.cuenta_bancaria)
                                                               from clientes_cuentas_bancarias b
                                                              where b.cliente_id = c.cliente_id), ''),
                                                   ',' order by c.clave), '')
                          from clientes c join clientes_sucursales s on s.cliente_id = c.cliente_id
                         where c.empresa_id = 1)");
    }
};

TEST_F(SociosTest, PartnersAreReplacedWithTheirBranchAndTheirOwnAccounts) {
    // The accounts are deliberately out of order, with partner 12's between the two of partner 11,
    // so they must be assigned by key and not by position. Key 99 belongs to no partner in the
    // sheet.
    const Json r = socios({socio("11", "2101-01"), socio("12")}, {cuenta(11, "111"), cuenta(12, "121"), cuenta(11, "112"),
                                                                  cuenta(99, "999")});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    EXPECT_EQ(partners(), "11:SOCIO 11:2101-01:30:1:COMERCIAL 11:01000:5:111+112,12:SOCIO 12:null:30:1:COMERCIAL 12:01000:5:121");
    // Supplier 300 from SetUp was not in the sheet. Its absence shows that the load replaces the
    // company's partners instead of adding to them.
    EXPECT_EQ(count("select count(*) from clientes where cliente_id = 300"), 0);
    // Four accounts were sent and three stored: the one for key 99 is dropped without refusing the
    // call, unlike an unknown key in the other sheets.
    EXPECT_EQ(count("select count(*) from clientes_cuentas_bancarias"), 3);
    EXPECT_EQ(column(calls.result("TdmCargaInicial.lista_socios", {1})[0], "clave"), "11,12");

    // Nothing sent deletes nothing; a key that is not a number leaves the partners as they were.
    EXPECT_TRUE(socios({}, {}).contains("result"));
    EXPECT_EQ(count("select count(*) from clientes"), 2);
    // rfind from position 0 returns 0 only when the message begins with this prefix, so the
    // wording after it is left open. Partner "13" is valid and comes first, which makes the count
    // below prove that both its insertion and the removal of the old partners were undone.
    EXPECT_EQ(socios({socio("13"), socio("X1")}, {}).value("error", "").rfind("Error en TdmCargaInicial.carga_socios. ", 0),
              0u);
    EXPECT_FALSE(socios({socio("14", "", "treinta")}, {}).contains("result"));
    EXPECT_EQ(count("select count(*) from clientes"), 2);
}

// Each column of the sheets lands in its own column of the partner, its branch and its account; a blank
// optional key is stored as no key.
TEST_F(SociosTest, EveryColumnOfAFullSheetIsStoredInItsOwnColumn) {
    usuario(3, "CAPTURA");
    linkWithBranches(3, {1});
    Calls ordinario;
    ordinario.loginAs(3, "CAPTURA");
    // Unlike the sheet in socios(), the optional ids are declared as text here, so that row 22 can
    // carry them as blank cells. The local list hides nothing of the fixture: the one in socios()
    // is private to that method.
    const Columnas kSocios = {
        {"empresa_id", "Integer"},      {"clave", "String"},           {"rfc", "String"},
        {"razon_social", "String"},     {"apellido_paterno", "String"}, {"apellido_materno", "String"},
        {"nombre_comercial", "String"}, {"direccion", "String"},       {"calle", "String"},
        {"numero_exterior", "String"},  {"numero_interior", "String"}, {"colonia", "String"},
        {"codigo_postal", "String"},    {"municipio_id", "String"},    {"entidad_federativa_id", "String"},
        {"pais_id", "String"},          {"estatus", "String"},         {"dias_credito", "String"},
        {"correo_destino_facturacion", "String"}, {"acreedor", "String"}, {"deudor", "String"},
        {"cuenta_contable_id", "String"}, {"regimen_fiscal_id", "String"}, {"forma_pago_id", "String"},
        {"tipo_cartera_id", "String"},  {"ejecutivo_ventas", "String"}, {"ejecutivo_cartera", "String"}};
    const Columnas kCuentas = {{"clave_socio", "Integer"},   {"banco_id", "String"},    {"cuenta_bancaria", "String"},
                               {"banco_sucursal", "String"}, {"banco_clabe", "String"}, {"banco_plaza", "String"},
                               {"banco_clave_proveedor", "String"}, {"estatus", "String"}, {"cuenta_principal", "String"}};
    // The ids of partner 21 all differ (5, 6, 7, 601, 3, 8, 9, 10), so two columns exchanged by
    // the loader cannot cancel out. Partner 22 has only its required data, with blanks wherever a
    // key is optional.
    const Json r = ordinario.reply(
        "TdmCargaInicial.carga_socios",
        {clientDataset(kSocios, {Json::array({1, "21", "RFC21", "RAZON", "PATERNO", "MATERNO", "COMERCIAL", "DIRECCION",
                                              "CALLE", "EXT", "INT", "COLONIA", "01234", "5", "6", "7", "AC", "45",
                                              "f@x.mx", "S", "N", "2101-02", "601", "3", "8", "9", "10"}),
                                 Json::array({1, "22", "RFC22", "OTRA", "", "", "", "", "", "", "", "", "", "", "", "",
                                              "AC", "0", "", "", "", "", "", "", "", "", ""})}),
         clientDataset(kCuentas, {Json::array({21, "2", "CTA", "SUC", "CLABE", "PLAZA", "11", "AC", "SI"}),
                                  Json::array({22, "", "CTA2", "", "", "", "", "", ""})})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    using Esperado = std::vector<std::pair<std::string, std::string>>;
    // Checks a table column by column for one partner, reaching it through cliente_id because the
    // branch and account rows are looked up by their owner; for clientes itself this is a join
    // with its own row. A null reads as 'null' and so stays distinct from an empty text. It
    // expects one row per partner, which is why each partner here has one account.
    auto revisa = [](const std::string& tabla, const std::string& clave, const Esperado& esperado) {
        for (const auto& [columna, valor] : esperado)
            EXPECT_EQ(texto("select coalesce(t." + columna + "::text, 'null') from " + tabla +
                            " t join clientes c on c.cliente_id = t.cliente_id where c.clave = " + clave),
                      valor)
                << tabla << "." << columna << " del socio " << clave;
    };
    // The credit limit, discounts and review cycle at the end are not in the sheet: the load must
    // leave them at zero rather than null.
    revisa("clientes", "21",
           {{"empresa_id", "1"}, {"clave", "21"}, {"rfc", "RFC21"}, {"razon_social", "RAZON"},
            {"apellido_paterno", "PATERNO"}, {"apellido_materno", "MATERNO"}, {"nombre_comercial", "COMERCIAL"},
            {"direccion", "DIRECCION"}, {"calle", "CALLE"}, {"numero_exterior", "EXT"}, {"numero_interior", "INT"},
            {"colonia", "COLONIA"}, {"codigo_postal", "01234"}, {"municipio_id", "5"}, {"entidad_federativa_id", "6"},
            {"pais_id", "7"}, {"estatus", "AC"}, {"cc_cred_dias", "45"}, {"correo_destino_facturacion", "f@x.mx"},
            {"acreedor", "S"}, {"deudor", "N"}, {"cuenta_contable_id", "2101-02"}, {"regimen_fiscal_id", "601"},
            {"forma_pago_id", "3"}, {"tipo_cartera_id", "8"}, {"ejecutivo_ventas", "9"}, {"ejecutivo_cartera", "10"},
            {"cc_cred_limite", "0.00"}, {"cc_cred_proc_bloqueo", "0.00"}, {"cc_desc_comercial", "0.00"},
            {"cc_desc_pronto_pago", "0.00"}, {"cc_dias_pronto_pago", "0"}, {"ciclo_revision", "0"}});
    // Blank keys become null, but the credit days were sent as "0" and must stay 0: a zero is a
    // value, not a blank.
    revisa("clientes", "22",
           {{"municipio_id", "null"}, {"entidad_federativa_id", "null"}, {"pais_id", "null"},
            {"cuenta_contable_id", "null"}, {"regimen_fiscal_id", "null"}, {"forma_pago_id", "null"},
            {"tipo_cartera_id", "null"}, {"ejecutivo_ventas", "null"}, {"ejecutivo_cartera", "null"},
            {"cc_cred_dias", "0"}});
    // The branch repeats the partner's data under other names: direccion becomes domicilio,
    // codigo_postal becomes cp, municipio_id becomes ciudad_id, entidad_federativa_id becomes
    // estado_id and nombre_comercial becomes nombre.
    revisa("clientes_sucursales", "21",
           {{"sucursal_id", "1"}, {"clave", "21"}, {"domicilio", "DIRECCION"}, {"numero_exterior", "EXT"},
            {"numero_interior", "INT"}, {"colonia", "COLONIA"}, {"cp", "01234"}, {"ciudad_id", "5"}, {"estado_id", "6"},
            {"pais_id", "7"}, {"limite_de_credito", "0.00"}, {"empresa_id", "1"}, {"estatus", "AC"},
            {"tipo_sucursal", "M"}, {"nombre", "COMERCIAL"}, {"calle", "CALLE"}});
    revisa("clientes_sucursales", "22", {{"ciudad_id", "null"}, {"estado_id", "null"}, {"pais_id", "null"}});
    revisa("clientes_cuentas_bancarias", "21",
           {{"empresa_id", "1"}, {"banco_id", "2"}, {"cuenta_bancaria", "CTA"}, {"banco_sucursal", "SUC"},
            {"banco_clabe", "CLABE"}, {"banco_plaza", "PLAZA"}, {"banco_clave_proveedor", "11"}, {"estatus", "AC"},
            {"cuenta_principal", "SI"}});
    revisa("clientes_cuentas_bancarias", "22", {{"banco_id", "null"}, {"banco_clave_proveedor", "null"}});
}

TEST_F(SociosTest, ACompanyWithDocumentsKeepsItsPartners) {
    // A single warehouse entry is enough to block the replacement. The sheet sent next is valid in
    // itself, so the refusal can only come from this document.
    sql().exec("insert into inventarios.inv_entradas_almacen (entrada_almacen_id, empresa_id, cliente_id) values (70, 1, 300)");
    EXPECT_EQ(socios({socio("11")}, {})["error"],
              "Error en TdmCargaInicial.carga_socios. La empresa ya tiene documentos registrados, no se pueden "
              "reemplazar sus socios.");
    EXPECT_EQ(count("select count(*) from clientes where cliente_id = 300"), 1);
}

// Follows one article and supplier through three loads, at 100, 100 and 120. The steps depend on
// each other, since each expected row is the state left by the previous load.
TEST_F(CargaInicialTest, SupplierPricesKeepTheirHistoryOnlyWhenTheQuoteChanges) {
    articulo("A-1");
    auto fila = [](double precio, const std::string& fecha = "2026-04-01T00:00:00") {
        return Json::array({1, "A-1", 7, "PZA", precio, fecha});
    };
    ASSERT_TRUE(carga("carga_precios", kPrecios, {fila(100)}).contains("result"));
    const std::string precio = R"(select precio::numeric(10, 2) || '|' || ult_precio_cotizado::numeric(10, 2) || '|' ||
                                         iva::numeric(10, 2) || '|' || ult_precio_civa::numeric(10, 2) || '|' || prioridad
                                         || '|' || coalesce(fecha_preciocompra::text, 'null')
                                    from inventarios.inv_articulos_proveedores where proveedor_id = 300)";
    // Tax and price with tax come from the article's rate: 16% of 100 is 16.00, which makes
    // 116.00. The date stays null although the row carried one, because carga_precios does not
    // read it.
    EXPECT_EQ(texto(precio), "100.00|100.00|16.00|116.00|1|null");
    ASSERT_TRUE(carga("carga_precios", kPrecios, {fila(100)}).contains("result"));
    // The second load repeated the quote of 100, so there was no earlier quote worth keeping.
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_historial_precios"), 0);
    ASSERT_TRUE(carga("carga_preciosalterno", kPrecios, {fila(120)}).contains("result"));
    // The alternate loader moves only the quoted price: precio stays at 100.00 while the quote
    // becomes 120.00, with tax 120 × 0.16 = 19.20 and 139.20 in all. It is also the one that fills
    // the purchase date.
    EXPECT_EQ(texto(precio), "100.00|120.00|19.20|139.20|1|2026-04-01 00:00:00");
    // History keeps the quote that was replaced, 100.00, not the new one, along with the user who
    // loaded it.
    EXPECT_EQ(texto("select ult_precio_cotizado::numeric(10, 2)::text || '|' || usuario_id "
                    "from inventarios.inv_articulos_historial_precios"),
              "100.00|2");
    EXPECT_EQ(carga("carga_precios", kPrecios, {Json::array({1, "A-1", 8, "PZA", 5, nullptr})})["error"],
              "Error en TdmCargaInicial.carga_precios. No se encontró el proveedor 8\n codigo: A-1");

    calls.result("TdmCargaInicial.LimpiaTablas", {1});
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_proveedores"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_historial_precios"), 0);
}

TEST_F(CargaInicialTest, OpeningStockIsOneEntryWhoseLinesPostTheLedgerAsLayers) {
    articulo("A-1");
    articulo("A-2");
    const int a1 = sql().value<int>("select articulo_id from inventarios.inv_articulos where codigo_articulo = 'A-1'");
    // A-1 starts with 10 pieces at 3, so that the load has to average with existing stock; A-2 has
    // no stock row and shows the other path, where one is created.
    sql().exec(R"(insert into inventarios.inv_articulos_existencias
                      (empresa_id, sucursal_id, almacen_id, articulo_id, existencia, costo_promedio)
                  values (1, 10, $1, $2, 10, 3))",
               almacen5, a1);
    // The matching ledger row, 10 pieces worth 30, is inserted without folio or origin keys. The
    // queries below use the missing folio to tell it from the row the load posts.
    sql().exec(R"(insert into inventarios.inv_kardex (empresa_id, sucursal_id, almacen_id, articulo_id, tipo, entrada,
                                                      existencia, costo, saldo)
                  values (1, 10, $1, $2, 'E', 10, 10, 3, 30))",
               almacen5, a1);
    const Json r = carga("carga_existencias", kExistencias,
                         {Json::array({1, 10, "A5", 300, "A-1", 10, 5}), Json::array({1, 10, "A5", 300, "A-2", 2, 2.5})});
    ASSERT_TRUE(r.contains("result")) << r.dump();
    const int entrada = sql().value<int>("select entrada_almacen_id from inventarios.inv_entradas_almacen");
    const std::string e = std::to_string(entrada);
    // A-1 is averaged by quantity: (10 × 3 + 10 × 5) / 20 = 4.00. A-2 had nothing before, so it
    // keeps the cost of its own line, 2.50.
    EXPECT_EQ(texto(R"(select string_agg(existencia::numeric(10, 2) || '@' || costo_promedio::numeric(10, 2), ','
                                         order by articulo_id) from inventarios.inv_articulos_existencias)"),
              "20.00@4.00,2.00@2.50");
    // The first row of the sheet becomes renglon 1, which is A-1; its id is needed because the
    // ledger row must point back to this very line.
    const int linea1 = sql().value<int>(
        "select entrada_almacen_det_id from inventarios.inv_entradas_almacen_detalle where renglon = 1");
    // The ledger row goes from 10 to 20 pieces at the new average, a balance of 20 × 4 = 80.00,
    // while debe holds only what came in, 10 × 5 = 50.00. Entry and line ids are stored as the
    // origin of the layer, and salida_origen is -1 for a movement that no issue gave rise to.
    EXPECT_EQ(sql().value<std::string>(R"(select existencia_inicial::numeric(10, 2) || '|' || existencia::numeric(10, 2) || '|' ||
                              costo::numeric(10, 2) || '|' || saldo::numeric(10, 2) || '|' || debe::numeric(10, 2) || '|' ||
                              referencia || '|' || (fecha = fecha_movimiento) || '|' ||
                              (fecha_antiguedad::date = fecha) || '|' || entrada_origen || '|' ||
                              det_entrada_origen || '|' || salida_origen || '|' || folio
                         from inventarios.inv_kardex where folio is not null and articulo_id = $1)",
                    a1),
              "10.00|20.00|4.00|80.00|50.00|II-" + e + "|true|true|" + e + "|" + std::to_string(linea1) + "|-1|" + e);
    // The header totals both lines: 10 × 5 + 2 × 2.50 = 55.00, tax at 16% is 8.80, and the sum is
    // 63.80.
    EXPECT_EQ(texto(R"(select subtotal::numeric(10, 2) || '|' || iva::numeric(10, 2) || '|' || total::numeric(10, 2) || '|' ||
                              estatus || '|' || observaciones || '|' || numero_docto || '|' || enviado_cxp || '|' ||
                              cliente_id || '|' || usuariosis || '|' || (fecha is not null)
                         from inventarios.inv_entradas_almacen)"),
              "55.00|8.80|63.80|CAP|CARGA DE INVENTARIO INICIAL|F-A00000|NE|300|2|true");
    EXPECT_EQ(texto(R"(select string_agg(renglon || ':' || cantidad_ent::numeric(10, 2) || ':' || subtotal::numeric(10, 2) ||
                                         ':' || tipo_compra || ':' || centro_costos, ',' order by renglon)
                         from inventarios.inv_entradas_almacen_detalle)"),
              "1:10.00:50.00:1150-01:44,2:2.00:5.00:1150-01:44");
    // No price sheet was loaded in this test: the stock load itself records each line's cost as
    // the supplier's price.
    EXPECT_EQ(texto("select string_agg(precio::numeric(10, 2)::text, ',' order by articulo_id) "
                    "from inventarios.inv_articulos_proveedores"),
              "5.00,2.50");
    EXPECT_EQ(texto("select modulo_id || '|' || estatus_anterior || '|' || estatus_actual || '|' || documento_id || '|' || "
                    "usuario_id from bitacora"),
              "INE||CAP|" + e + "|2");
    // Each opening line is a layer of its own; the earlier row without layer keys is the newest layer.
    Json capas = calls.result("TdmMovimientosAlmacen.base_existencia_lista",
                              {1, 10, almacen5, std::to_string(a1)});
    // The list reads as two layers: the first has no origin, being the ledger row inserted by
    // hand, and the second carries the id of the entry just loaded.
    EXPECT_EQ(column(capas[0], "entrada_origen"), "," + std::to_string(entrada));
}

TEST_F(CargaInicialTest, AnOpeningLineThatCannotBeCostedLeavesNothing) {
    articulo("A-1");
    // The expected error is only the beginning of the message. In the first case the failure comes
    // from the averaging step, where no stock plus a quantity of 0 leaves nothing to divide by,
    // and the text after the nested prefixes is left open.
    struct Caso {
        const char* nombre;
        Json fila;
        std::string error;
    } casos[] = {
        {"sin existencia ni cantidad", Json::array({1, 10, "A5", 300, "A-1", 0, 5}),
         "Error en TdmCargaInicial.carga_existencias. TdmCargaInicial.carga_existencias. Error en "
         "TdmCargaInicial.obtienecostopromedio. "},
        {"artículo desconocido", Json::array({1, 10, "A5", 300, "B-9", 1, 5}),
         "Error en TdmCargaInicial.carga_existencias. No se encontró el artículo B-9\n codigo: B-9"},
        {"almacén desconocido", Json::array({1, 10, "ZZ", 300, "A-1", 1, 5}),
         "Error en TdmCargaInicial.carga_existencias. No se encontró el almacén ZZ"},
    };
    for (const Caso& c : casos) {
        // The bad row comes first and a good one of 3 pieces follows, so a loader that skipped the
        // failing row and went on would leave stock behind and be caught by the counts.
        const std::string error = carga("carga_existencias", kExistencias,
                                        {c.fila, Json::array({1, 10, "A5", 300, "A-1", 3, 5})})
                                      .value("error", "");
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.nombre << ": " << error;
    }
    // Checked once after all three cases: entry, ledger, stock and log must be empty together,
    // since a trace in just one of them would leave the books disagreeing with each other.
    EXPECT_EQ(count("select count(*) from inventarios.inv_entradas_almacen"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_kardex"), 0);
    EXPECT_EQ(count("select count(*) from inventarios.inv_articulos_existencias"), 0);
    EXPECT_EQ(count("select count(*) from bitacora"), 0);
}

}  // namespace
}  // namespace zf::test
