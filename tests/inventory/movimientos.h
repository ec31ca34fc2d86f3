// The warehouse-document fixture of the inventory tests: entries and exits made through
// TdmMovimientosAlmacen, with the ledger they post.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace zf::test {

// Entry headers and exit calls both carry this date, so a list asked for this single day finds
// them. Orders default to a month earlier.
inline constexpr const char* kFecha = "2026-12-01T00:00:00";

// Values are matched to these columns by position, so a column added or moved here needs the same
// change in encabezado().
inline const std::vector<std::pair<std::string, std::string>> kEncabezado = {
    {"empresa_id", "Integer"},   {"sucursal_id", "Integer"}, {"almacen_id", "Integer"},
    {"fecha_movimiento", "DateTime"}, {"estatus", "String"}, {"observaciones", "String"},
    {"tipo_movto_id", "Integer"}, {"usuariosis", "Integer"}, {"cliente_id", "Integer"},
    {"numero_docto", "String"},  {"desde_oc", "Boolean"},   {"lista_oc", "String"},
    {"salida_almacen_id", "Integer"}, {"enviado_cxp", "String"}, {"alertadup", "String"},
    {"total", "Float"}};
// Paired by position with lineaEntrada(). The first quantity and cost are in purchase units, the
// "_ent" pair in consumption units.
inline const std::vector<std::pair<std::string, std::string>> kLineaEntrada = {
    {"empresa_id", "Integer"},   {"sucursal_id", "Integer"},   {"almacen_id", "Integer"},
    {"articulo_id", "Integer"},  {"codigo_articulo", "String"}, {"unidad_medida_id", "Integer"},
    {"cantidad", "Float"},       {"costo_unitario", "Float"},  {"cantidad_ent", "Float"},
    {"costou_ent", "Float"},     {"equivalencia_um", "Float"}, {"porc_iva", "Float"}};
// Paired by position with lineaSalida(); unlike an entry line, it starts with an id.
inline const std::vector<std::pair<std::string, std::string>> kLineaSalida = {
    {"id", "Integer"},          {"empresa_id", "Integer"},    {"sucursal_id", "Integer"},
    {"almacen_id", "Integer"},  {"articulo_id", "Integer"},   {"codigo_articulo", "String"},
    {"cantidad", "Float"},      {"precio", "Float"},          {"unidad_medida_id", "Integer"}};

// Company 1, branch 10, warehouse 5, supplier 900, articles 1 to 3 ("A1"...) with VAT 16 and unit 3; the
// superuser's session; the order flow's receiving step.
class MovimientosTest : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object. The user must exist before the login, and the
    // login comes before the type lookups, which go through that session.
    void SetUp() override {
        empresa(1);
        sucursal(10, 1, 1);
        usuario(2, "SUPERUSER");
        calls.loginAs(2, "SUPERUSER");
        sql().exec("insert into clientes (cliente_id, empresa_id, razon_social, acreedor) values (900, 1, 'PROVEEDOR', 'S')");
        // Unit 3 is the consumption unit, the one exit lines use, while entry lines and order
        // lines are in unit 8.
        for (int a = 1; a <= 3; ++a)
            sql().exec(R"(insert into inventarios.inv_articulos (articulo_id, empresa_id, codigo_articulo, descripcion, iva,
                                                                 unidad_med_consumo)
                          values ($1, 1, 'A' || $1, 'ARTICULO ' || $1, 16, 3))", a);
        // An order has to be made with status AU3 to stand at the start of this step.
        sql().exec(R"(insert into configuracion_procesos (modulo_id, empresa_id, proceso_id, subproceso_id, estatus_actual,
                                                          estatus_siguiente, activo)
                      values ('INO', 1, 'REA', 'REA', 'AU3', 'REA', true))");
        // These three ids are asked of the server, one method per type, while the consumption type
        // below is a plain row whose id comes back from the insert.
        compra = tipo("tipoentradaxcompra");
        devolucion = tipo("tipoentradaxdevcconsumo");
        surtido = tipo("tiposurtidoentradacompra");
        consumo = sql().value<int>(R"(insert into inventarios.inv_tipos_movtos_almacen (empresa_id, clave, descripcion, tipo)
                                      values (1, 'SCC', 'SALIDA A CONSUMO', 'S') returning tipo_movto_id)");
    }
    // Calls the named method for company 1 and takes the first element of its result as the type
    // id.
    int tipo(const char* metodo) { return calls.result(std::string("TdmMovimientosAlmacen.") + metodo, {1})[0]; }
    // Switches company 1 to FIFO costing. SetUp leaves it out, so a test that needs it calls it
    // before making its movements.
    static void peps() { sql().exec("insert into parametros (empresa_id, clave, valor) values (1, 'METCS', 'PEPS')"); }

    // The order flag follows from the list: "" sends false, "7,8" sends true along with the list.
    // An exit id of 0 means none and is sent as null, not as zero.
    static Json encabezado(int tipo, const std::string& ordenes = "", int salida = 0) {
        return clientDataset(kEncabezado, {Json::array({1, 10, 5, kFecha, "CAP", "ENTRADA", tipo, 2, 900, "F-1",
                                                        !ordenes.empty(), ordenes, salida ? Json(salida) : Json(nullptr),
                                                        "NO", "NO", 0})});
    }
    // A line of `cantidad` purchase units of `equivalencia` consumption units each, at `costo` a unit.
    static Json lineaEntrada(int articulo, double cantidad, double costo, double equivalencia = 1) {
        // Both unit pairs describe the same amount: 2 units at 10 with an equivalence of 4 give 8
        // consumption units at 2.5, which is 20 either way. The equivalence divides the cost, so
        // it must not be 0.
        return Json::array({1, 10, 5, articulo, "A" + std::to_string(articulo), 8, cantidad, costo,
                            cantidad * equivalencia, costo / equivalencia, equivalencia, 16});
    }
    // Returns the whole reply, error or result, so a test can also look at a rejected entry.
    Json entrada(int tipo, const std::vector<Json>& lineas, const std::string& ordenes = "", int salida = 0) {
        return calls.reply("TdmMovimientosAlmacen.InsertarEntradaAlmacen",
                           {encabezado(tipo, ordenes, salida), clientDataset(kLineaEntrada, lineas)});
    }
    // For entries that must succeed. A failure is recorded with the reply's text but does not stop
    // the test, and the id returned is then 0.
    int entra(int tipo, const std::vector<Json>& lineas, const std::string& ordenes = "", int salida = 0) {
        Json r = entrada(tipo, lineas, ordenes, salida);
        EXPECT_TRUE(r.contains("result")) << r.dump();
        return r.value("result", Json::array({0}))[0];
    }
    // The price is sent as 0. A test that needs different line ids in one exit passes them itself,
    // as the default is 1 for each line.
    static Json lineaSalida(int articulo, double cantidad, int id = 1) {
        return Json::array({id, 1, 10, 5, articulo, "A" + std::to_string(articulo), cantidad, 0, 3});
    }
    // The arguments are positional. The entry that the exit is made against is the eighth, with 0
    // for none, and the lines' dataset goes last.
    static Json salidaParams(int tipo, const std::vector<Json>& lineas, int entrada = 0) {
        return Json::array({1, 10, 5, 40, tipo, 2, 0, entrada, 0, 0, 0, 0, 0, kFecha, "CAP", "SALIDA", "REF", "NO",
                            clientDataset(kLineaSalida, lineas)});
    }
    // Returns the raw reply without checking it, unlike entra(), so the caller has to look for
    // "result" when the exit matters.
    Json salida(int tipo, const std::vector<Json>& lineas, int entrada = 0) {
        return calls.reply("TdmMovimientosAlmacen.InsertarSalidaAlmacen", salidaParams(tipo, lineas, entrada));
    }
    static std::string texto(const std::string& q) { return sql().value<std::string>(q); }
    // Reads the stock table directly, not through the server. trim_scale turns 3.50000000 into
    // "3.5", and coalesce turns the null that string_agg gives for no rows into "", so an article
    // without stock rows differs from one whose stock is "0".
    static std::string existencia(int articulo) {
        return texto("select coalesce(string_agg(trim_scale(existencia)::text, ','), '') from inventarios.inv_articulos_existencias "
                     "where articulo_id = " + std::to_string(articulo));
    }
    // The last posting is the one with the highest idkdx, not the latest date, so a movement dated
    // back still counts as last if it was posted last.
    static std::string ultimoKardex(int articulo) {
        return texto("select trim_scale(existencia)::text from inventarios.inv_kardex where articulo_id = " +
                     std::to_string(articulo) + " order by idkdx desc limit 1");
    }
    // An order of company 1 with one line per pending quantity of article 1.
    static int orden(const char* estatus, std::vector<int> cantidades, const char* fecha = "2026-11-01") {
        // The placeholders do not follow the column order: $1 is the status and $2 the date, as in
        // the argument list.
        int id = sql().value<int>(R"(insert into inventarios.inv_ordenes_compra (empresa_id, sucursal_id, almacen_id,
                                         fecha_movimiento, socio_negocio_id, estatus)
                                     values (1, 10, 5, $2::date, 900, $1) returning orden_compra_id)", estatus, fecha);
        // Each line starts fully pending, with por_recibir equal to cantidad. Quantities {4, 6}
        // make two lines of the same article, and an empty vector makes an order with no lines.
        for (int c : cantidades)
            sql().exec(R"(insert into inventarios.inv_ordenes_compra_det (orden_compra_id, articulo_id, codigo_articulo,
                                                                          unidad_medida_id, cantidad, por_recibir)
                          values ($1, 1, 'A1', 8, $2, $2))", id, c);
        return id;
    }
    // The superuser's session. A test that needs another user opens its own Calls and leaves this
    // one logged in.
    Calls calls;
    // Movement type ids, valid once SetUp has run.
    int compra = 0, devolucion = 0, surtido = 0, consumo = 0;
};

// A warehouse requisition of company 1 with one line of 10 of article 1, and its fulfilment sheet.
struct Requisicion {
    int id = 0, det = 0;
    // Create it inside a test, after SetUp has made the company, branch and article its rows refer
    // to. The header goes first because the line stores its id.
    Requisicion() {
        id = sql().value<int>(R"(insert into inventarios.inv_requisiciones (empresa_id, sucursal_id, consecutivo, folio, tipo,
                                     almacen_id, fecha_movimiento, estatus, centro_consumo_id)
                                 values (1, 10, '00001', 'A', 'A', 5, '2026-12-01', 'AUT', 40) returning requisicion_id)");
        det = sql().value<int>(R"(insert into inventarios.inv_requisiciones_det (requisicion_id, articulo_id, cantidad,
                                      por_surtir, estatus)
                                  values ($1, 1, 10, 10, 'CAP') returning requisicion_det_id)", id);
    }
    // The pending and issued quantities come from the caller, not from the stored line, so a sheet
    // can differ from the database. The status argument fills estatus_1, while the line's own
    // estatus stays "CAP". Values follow the column order.
    Json hoja(double porSurtir, double surtido, const char* estatus = "AUT") const {
        return clientDataset({{"requisicion_id", "Integer"}, {"estatus_1", "String"}, {"consecutivo", "String"},
                              {"empresa_id", "Integer"}, {"sucursal_id", "Integer"}, {"almacen_id", "Integer"},
                              {"centro_consumo_id", "Integer"}, {"centro_costos", "Integer"}, {"departamento", "Integer"},
                              {"requisicion_det_id", "Integer"}, {"estatus", "String"}, {"por_surtir", "Float"},
                              {"surtido", "Float"}, {"codigo_articulo", "String"}, {"articulo_id", "Integer"}},
                             {Json::array({id, estatus, "00001", 1, 10, 5, 40, 100, -1, det, "CAP", porSurtir, surtido,
                                           "A1", 1})});
    }
};

}  // namespace zf::test
