// Card-terminal refunds of the tests: transferred fuel notes of settlement 100 of customer 10, a refund with
// its lines saved through the refunds module, and relations of its lines with the notes.
#pragma once
#include <string>
#include <vector>

#include "fixtures.h"

namespace zf::test {

namespace tpv {
constexpr int kUsuario = liq::kCajero;
}

// The settlements' base, settlement 100 and the favourite provider account with its receipt series that
// every application needs.
inline void tpvBase() {
    liquidacionesBase();
    cabecera({.id = 100});
    sql().exec("insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito) "
               "values (1, 2, 'cuenta', 'x', true)");
    sql().exec("insert into estatus (modulo_id, estatus_id, descripcion) values ('TPV', 'CAP', 'CAPTURADO'), "
               "('TPV', 'CON', 'CONCILIADO'), ('TPV', 'CAN', 'CANCELADO') on conflict do nothing");
    sql().exec("insert into empresas_pacs_series (empresa_id, pac_id, serie, fav_pag, fav_ncr) "
               "values (1, 2, 'CP', true, false)");
}

// A credit-sale note of line `renglon` of settlement 100 as the transfer leaves it: "TRA", origin "CAJA",
// Magna; returns its key.
inline int notaTraspasada(int renglon, const std::string& importe, int cliente = cxc::kCliente) {
    venta({.liquidacion = 100, .renglon = renglon, .importe = importe, .cliente = cliente, .estatuscxc = "TRA"});
    const int id = documento({.importe = importe, .fecha = "2026-03-02", .estatus = "TRA", .origen = "CAJA",
                              .cliente = cliente, .referencia = "T-" + std::to_string(renglon)});
    sql().exec("update documentos_cxc set liquidacion_id = 100, renglon = $2, producto_id = 1, cantidad = 40, "
               "descripcion_producto = 'MAGNA', serie = 'A', folio = 'T-' || $2::text, precio_unitario = 20, "
               "cliente_sucursal_id = 1, cc_estatus = 'P', descripcion = 'NOTA DE VENTA' where documento_cxc_id = $1",
               id, renglon);
    return id;
}

struct LineaReembolso {
    std::string importe;
    std::string fecha = "2026-03-02T00:00:00";
    int producto = liq::kMagna;
    std::string producto_descripcion = "MAGNA";
};

inline Json fechasComoFechas(Json ds) {
    for (auto& c : ds["table"])
        if (c[0].get<std::string>().find("fecha") != std::string::npos) c[1] = "DateTime";
    return ds;
}

inline Json cabeceraReembolso(const std::string& transaccion, const std::string& monto,
                              int cliente = cxc::kCliente) {
    return fechasComoFechas(datasetJson({"empresa_id", "cliente_id", "serie", "folio", "reembolso", "comision",
                                         "abono_banco", "fecha", "transaccion", "monto"},
                                        {{cxc::kEmpresa, cliente, "R", "77", "BANCO-1", "12.5", monto,
                                          "2026-03-05T00:00:00", transaccion, monto}}));
}

inline Json lineasReembolso(const std::vector<LineaReembolso>& lineas) {
    std::vector<std::vector<Json>> rows;
    for (const auto& l : lineas) rows.push_back({l.producto, l.producto_descripcion, l.fecha, l.importe, 1, "40.5"});
    return fechasComoFechas(
        datasetJson({"producto_id", "producto_descripcion", "fecha", "importe", "empresa_id", "litros"}, rows));
}

// Saves a refund through the module and returns its key.
inline int reembolso(Calls& calls, const std::string& transaccion, const std::vector<LineaReembolso>& lineas,
                     int cliente = cxc::kCliente) {
    calls.result("TdmReembolsosTPV.GuardaReembolso",
                 {cabeceraReembolso(transaccion, "1250", cliente), lineasReembolso(lineas), tpv::kUsuario});
    return sql().value<int32_t>("select max(id) from tpv_reembolsos");
}

// One row of the relation screen as the client sends it back.
struct Relacion {
    int reembolso, renglon, documento;
    std::string estatus_actual = "CAP";
    std::string relacionado = "S";
    std::string manual = "N";
};
inline Json relaciones(const std::vector<Relacion>& filas) {
    std::vector<std::vector<Json>> rows;
    for (const auto& r : filas)
        rows.push_back({r.relacionado, r.estatus_actual, r.reembolso, r.renglon, r.documento, cxc::kEmpresa,
                        "2026-03-06T00:00:00", r.manual});
    Json ds = datasetJson({"relacionado", "estatus_actual", "id", "renglon", "documento_cxc_id", "empresa_id",
                           "fecha_relacion", "relacionado_manual"},
                          rows);
    return fechasComoFechas(ds);
}

// The base of the refund tests: the settlements' base, a session of the cashier and two transferred notes
// of 800 and 400.
class TPVTest : public ::testing::Test {
protected:
    void SetUp() override {
        tpvBase();
        calls.loginAsStored(tpv::kUsuario);
        n1 = notaTraspasada(1, "800");
        n2 = notaTraspasada(2, "400");
    }
    static std::string q(const std::string& s) { return sql().value<std::string>(s); }
    Calls calls;
    int n1 = 0, n2 = 0;
};

}  // namespace zf::test
