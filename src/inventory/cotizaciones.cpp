// TdmCotizaciones: stand-alone supplier quotations of a warehouse, edited through the providers.
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

class TdmCotizaciones final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerCotizaciones(int empresaId, int sucursalId, int almacenId, int socioId, int usuarioId,
                                const std::string& aplicacion, const DateTime& fechaIni, const DateTime& fechaFin) {
        // visibleUser runs first, so if it raises, the quotations are not queried.
        return guarded("Error en TdmCotizaciones.obtenerCotizaciones. ", [&] {
            visibleUser(usuarioId);
            // Warehouse and partner take 0 as "no filter". The date range includes the whole last
            // day: with fechaFin on 31 March the test is fecha < 1 April, so a quotation made that
            // evening still counts. The 'INZ' test sits in the join, not in the where, so a
            // quotation without a matching status row stays in the list with a null description.
            // The filter's numbers are positions in the argument list, as in usuario = 5 for $5.
            return dataset(R"(
                select s.nombre as sucursal_descripcion, a.descripcion as almacen_descripcion, p.nombre_comercial,
                       c.fecha, c.total, e.descripcion as descripcion_estatus
                  from inventarios.inv_cotizaciones c
                  left join sucursales s on s.sucursal_id = c.sucursal_id
                  left join inventarios.inv_almacenes a
                         on a.empresa_id = c.empresa_id and a.sucursal_id = c.sucursal_id and a.almacen_id = c.almacen_id
                  left join clientes p on p.empresa_id = c.empresa_id and p.cliente_id = c.socio_negocio_id
                  left join estatus e on e.modulo_id = 'INZ' and e.estatus_id = c.estatus
                 where c.empresa_id = $1 and c.fecha >= $7::date and c.fecha < $8::date + 1
                   and ($3 = 0 or c.almacen_id = $3) and ($4 = 0 or c.socio_negocio_id = $4)
                   and )" + security::userBranchFilter("c.sucursal_id",
                                                       {.sucursal = 2, .empresa = 1, .usuario = 5, .aplicacion = 6}) + R"(
                 order by c.cotizacion_id desc)",
                           empresaId, sucursalId, almacenId, socioId, usuarioId, aplicacion, fechaIni, fechaFin);
        });
    }
};

void publishCotizaciones(rpc::Registry& r) {
    // Fetches one quotation header by its id.
    auto edicion = rpc::Provider::make(
        "dspCotizaciones", "select * from inventarios.inv_cotizaciones where cotizacion_id = :cotizacion_id",
        "inventarios.inv_cotizaciones");
    edicion->key({"cotizacion_id"}).keyOnly();
    edicion->params({to::row("cotizacion_id", "inventarios.inv_cotizaciones", "cotizacion_id")});
    // Takes the header's id as its parameter but is keyed by the line's own id, so one quotation
    // brings many rows and each can still be told apart.
    auto lineas = rpc::Provider::make(
        "dspCotizacionesDet",
        "select * from inventarios.inv_cotizaciones_detalle where cotizacion_id = :cotizacion_id order by cotizacion_det_id",
        "inventarios.inv_cotizaciones_detalle");
    lineas->key({"cotizacion_det_id"}).keyOnly();
    // The parameter names a quotation, so it is declared against the header table and not the
    // detail table.
    lineas->params({to::row("cotizacion_id", "inventarios.inv_cotizaciones", "cotizacion_id")});
    // The descriptor list follows the C++ parameter order, eight entries for eight parameters;
    // inserting a parameter in one place requires the same in the other.
    r.module<TdmCotizaciones>("TdmCotizaciones")
        .connectOnCreate()
        .provider(edicion)
        .provider(lineas)
        .method("obtenerCotizaciones", &TdmCotizaciones::obtenerCotizaciones,
                {to::company("empresaId"), to::branch("sucursalId"), to::row("almacenId", "inventarios.inv_almacenes", "almacen_id"), to::row("socioId", "clientes", "cliente_id"), to::user("usuarioId"), to::nothing("aplicacion"), "fechaIni", "fechaFin"});
}

}  // namespace zf::inventory
