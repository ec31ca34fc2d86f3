// TdmMovimientosAlmacen: the stock ledger's server methods, the system movement types and the FIFO
// layer lists. The posting itself is the ledger unit (kardex.h), which the documents call in process.
#include <regex>

#include "core/json_writer.h"
#include "core/generalutils.h"
#include "core/wire.h"
#include "db/result.h"
#include "inventory/kardex.h"
#include "inventory/tiposmovtosalmacen.h"
#include "rpc/registry.h"

namespace zf::inventory {

// A quantity, cost or amount as the client sends and reads it: its exact decimal text.
struct Numero {
    std::string texto = "0";
};

}  // namespace zf::inventory

namespace zf::rpc {
template <> struct Kind<inventory::Numero> {
    static constexpr bool remotable = true;
    static inventory::Numero read(const Json& j) {
        static const std::regex decimal(R"([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?)");
        std::string t = j.is_string() ? j.get<std::string>() : j.is_number() ? j.dump() : "";
        if (!std::regex_match(t, decimal)) throw Error("Número no válido: " + j.dump());
        return {t};
    }
    static void write(JsonWriter& w, const inventory::Numero& n) { w.rawNumber(n.texto); }
};
}  // namespace zf::rpc

namespace zf::inventory {

namespace {
const char* kPrefijo = "Error en TdmMovimientosAlmacen.";
std::string prefijo(const char* operacion) { return std::string(kPrefijo) + operacion + ". "; }
}  // namespace

class TdmMovimientosAlmacen final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // -- the ledger and its lookups --

    kardex::MovimientoKardex AfectaKardex(const kardex::Movimiento& m) {
        return guarded(prefijo("AfectaKardex"), [&] { return kardex::afecta(db(), m); });
    }

    kardex::MovimientoKardex obtenerultimokardex(int empresaId, int sucursalId, int almacenId, int articuloId) {
        return guarded(prefijo("obtenerultimokardex"),
                       [&] { return kardex::ultimo(db(), {empresaId, sucursalId, almacenId, articuloId}); });
    }

    // The purchase price of the latest row posted under a purchase-entry or initial-inventory type.
    Numero obtenerultimacomprakardex(int empresaId, int sucursalId, int almacenId, int articuloId) {
        return guarded(prefijo("obtenerultimacomprakardex"), [&] {
            return Numero{db().value<std::optional<std::string>>(R"(
                select k.precio_unitario::text from inventarios.inv_kardex k
                 where k.empresa_id = $1 and k.sucursal_id = $2 and k.almacen_id = $3 and k.articulo_id = $4
                   and k.tipo_movto_id in (select t.tipo_movto_id from inventarios.inv_tipos_movtos_almacen t
                                            where t.empresa_id = $1 and (t.entradacompra = true or t.clave = 'II'))
                 order by k.idkdx desc limit 1)",
                                                                  empresaId, sucursalId, almacenId, articuloId)
                              .value_or("0")};
        });
    }

    Numero obtienecostopromedio(const Numero& ExistenciaActual, const Numero& CostoPromedioActual,
                                const Numero& CantidadEntrante, const Numero& CostoUnitariodeEntrada) {
        return guarded(prefijo("obtienecostopromedio"), [&] {
            return Numero{kardex::costoPromedio(db(), ExistenciaActual.texto, CostoPromedioActual.texto,
                                                CantidadEntrante.texto, CostoUnitariodeEntrada.texto)};
        });
    }

    std::string obtener_metodo_costeo(int empresa_id) {
        return guarded(prefijo("obtener_metodo_costeo"), [&] { return kardex::metodoCosteo(db(), empresa_id); });
    }

    kardex::InfoExistencias getInfoExistencias(int empresaId, int sucursalId, int almacenId, int articuloId) {
        return guarded(prefijo("getInfoExistencias"), [&] {
            return kardex::infoExistencias(db(), {empresaId, sucursalId, almacenId, articuloId});
        });
    }

    // TInfoArticulo_CXP: only the sub-line's entry account is filled.
    std::string getInfoArticulo_CXP(int empresaId, int articuloId) {
        return guarded(prefijo("getInfoArticulo_CXP"), [&] {
            return db().value<std::optional<std::string>>(R"(
                select s.cuenta_contable_ent from inventarios.inv_articulos a
                  left join inventarios.inv_sublineas s on s.sublinea_id = a.sublinea_id
                 where a.empresa_id = $1 and a.articulo_id = $2 limit 1)",
                                                          empresaId, articuloId)
                .value_or("");
        });
    }

    // The supplier's price row of the article and purchase unit; no row when there is none.
    Dataset obtieneultimoprecio(int empresaId, int proveedorid, int articuloid, int unidadmedidaid) {
        return guarded(prefijo("obtieneultimoprecio"), [&] {
            return dataset(R"(
                select articulo_id, proveedor_id, empresa_id, unidad_medida_id, precio, descuento, ult_precio_cotizado,
                       fecha_cotizacion, vigencia_cotizacion
                  from inventarios.inv_articulos_proveedores
                 where empresa_id = $1 and proveedor_id = $2 and articulo_id = $3 and unidad_medida_id = $4 limit 1)",
                           empresaId, proveedorid, articuloid, unidadmedidaid);
        });
    }

    Dataset ObtenerInfoArticulo(int empresa_id, const std::string& codigo) {
        return guarded(prefijo("ObtenerInfoArticulo"), [&] {
            return dataset("select * from inventarios.inv_articulos where empresa_id = $1 and codigo_articulo = $2",
                           empresa_id, codigo);
        });
    }

    int ObtenerSiguientePrioridad(int empresa, int articulo) {
        return guarded(prefijo("ObtenerSiguientePrioridad"), [&] {
            return db().value<int>(R"(select coalesce(max(prioridad), 0) + 1 from inventarios.inv_articulos_proveedores
                                       where empresa_id = $1 and articulo_id = $2)",
                                   empresa, articulo);
        });
    }

    int getNextId() {
        return guarded(prefijo("getNextId"), [&] {
            return static_cast<int>(db::nextSequence(db(), "inventarios.inv_entradas_almacen_entrada_almacen_id_seq"));
        });
    }

    int siguientesal() {
        return guarded(prefijo("siguientesal"), [&] {
            return static_cast<int>(db::nextSequence(db(), "inventarios.inv_salidas_almacen_salida_almacen_id_seq"));
        });
    }

    DateTime fechaservidor() {
        return guarded("TdmMovimientosAlmacen.fechaservidor. ",
                       [&] { return db().value<DateTime>("select localtimestamp"); });
    }

    // -- movement types --

    int tipo(const char* operacion, int empresaid, tipos::Sistema s) {
        return guarded(prefijo(operacion), [&] { return tipos::sistema(db(), empresaid, s); });
    }
    int tipoentradaxcompra(int e) { return tipo("tipoentradaxcompra", e, tipos::Sistema::EntradaXCompra); }
    int tipocancelaentradaxcompra(int e) {
        return tipo("tipocancelaentradaxcompra", e, tipos::Sistema::CancelaEntradaXCompra);
    }
    int tiposurtidorequisicion(int e) { return tipo("tiposurtidorequisicion", e, tipos::Sistema::SurtidoRequisicion); }
    int tipoinventarioinicial(int e) { return tipo("tipoinventarioinicial", e, tipos::Sistema::InventarioInicial); }
    int tiponotacredito(int e) { return tipo("tiponotacredito", e, tipos::Sistema::NotaCredito); }
    int tiposurtidoentradacompra(int e) {
        return tipo("tiposurtidoentradacompra", e, tipos::Sistema::SurtidoEntradaCompra);
    }
    int tipocancelasurtidoentradacompra(int e) {
        return tipo("tipocancelasurtidoentradacompra", e, tipos::Sistema::CancelaSurtidoEntradaCompra);
    }
    int tipoentradaxdevcconsumo(int e) {
        return tipo("tipoentradaxdevcconsumo", e, tipos::Sistema::EntradaXDevCConsumo);
    }

    bool BuscaInsertaTipoMovto(int empresa_id, const std::string& clave, const std::string& descripcion,
                               const std::string& tipo, bool entradacompra, bool surtidorequisicion, bool modificable) {
        return guarded(prefijo("BuscaInsertaTipoMovto"), [&] {
            return tipos::buscaInserta(db(), empresa_id, clave, descripcion, tipo, entradacompra, surtidorequisicion,
                                       modificable);
        });
    }

    int NextIdTipoMovto() {
        return guarded(prefijo("NextIdTipoMovto"), [&] {
            return static_cast<int>(db::nextSequence(db(), "inventarios.inv_tipos_movtos_almacen_tipo_movto_id_seq"));
        });
    }

    tipos::TipoMovimiento obtienetipomovimiento(int empresaId, int tipo_movto) {
        return guarded(prefijo("obtienetipomovimiento"), [&] { return tipos::obtiene(db(), empresaId, tipo_movto); });
    }

    // -- FIFO layers --

    Dataset base_existencia_lista(int empresaId, int sucursalId, int almacenId, const std::string& lista_articulos) {
        return kardex::existenciaLista(db(), empresaId, sucursalId, almacenId, parseIdList(lista_articulos));
    }

    Dataset distribucion_salidapeps(int empresaId, int sucursalId, int almacenId, int articuloId, const Numero& salida,
                                    Numero& importe_salida) {
        importe_salida = Numero{};
        return guarded(prefijo("distribucion_salidapeps"), [&] {
            return kardex::salidaCapas(db(), {empresaId, sucursalId, almacenId, articuloId}, salida.texto,
                                       importe_salida.texto);
        });
    }

    Dataset distribucion_devolucionpeps(int empresaId, int sucursalId, int almacenId, int articuloId, int id_salida,
                                        const Numero& a_devolver, Numero& importe_devolucion) {
        importe_devolucion = Numero{};
        return guarded(prefijo("distribucion_devolucionpeps"), [&] {
            return kardex::devolucionCapas(db(), {empresaId, sucursalId, almacenId, articuloId}, id_salida,
                                           a_devolver.texto, importe_devolucion.texto);
        });
    }

    Dataset kardexdesalida(int empresaId, int sucursalId, int almacenId, int id_salida) {
        return guarded(prefijo("kardexdesalida"),
                       [&] { return kardex::kardexSalida(db(), empresaId, sucursalId, almacenId, id_salida); });
    }

    Dataset devolucionesdesalida(int empresaId, int sucursalId, int almacenId, int id_salida) {
        return guarded(prefijo("devolucionesdesalida"),
                       [&] { return kardex::devolucionesSalida(db(), empresaId, sucursalId, almacenId, id_salida); });
    }
};

void publishMovimientosAlmacen(rpc::Registry& r) {
    auto b = r.module<TdmMovimientosAlmacen>("TdmMovimientosAlmacen");
    using M = TdmMovimientosAlmacen;
    b.method("obtienecostopromedio", &M::obtienecostopromedio)
        .method("obtenerultimacomprakardex", &M::obtenerultimacomprakardex)
        .method("siguientesal", &M::siguientesal)
        .method("fechaservidor", &M::fechaservidor)
        .method("tipoentradaxcompra", &M::tipoentradaxcompra)
        .method("tipocancelaentradaxcompra", &M::tipocancelaentradaxcompra)
        .method("tiposurtidorequisicion", &M::tiposurtidorequisicion)
        .method("tipoinventarioinicial", &M::tipoinventarioinicial)
        .method("tiponotacredito", &M::tiponotacredito)
        .method("tiposurtidoentradacompra", &M::tiposurtidoentradacompra)
        .method("tipocancelasurtidoentradacompra", &M::tipocancelasurtidoentradacompra)
        .method("tipoentradaxdevcconsumo", &M::tipoentradaxdevcconsumo)
        .method("BuscaInsertaTipoMovto", &M::BuscaInsertaTipoMovto)
        .method("base_existencia_lista", &M::base_existencia_lista)
        .method("distribucion_salidapeps", &M::distribucion_salidapeps)
        .method("kardexdesalida", &M::kardexdesalida)
        .method("devolucionesdesalida", &M::devolucionesdesalida);
}

}  // namespace zf::inventory
