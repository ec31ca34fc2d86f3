// TdmMovimientosAlmacen: sending purchase entries to the ERP's payables and the marks of what was sent.
#include "catalogs/nombresocio.h"
#include "db/result.h"
#include "inventory/enviocxp.h"
#include "inventory/movimientosalmacen.h"
#include "organisation/bitacora.h"

namespace zf::inventory {

// Hands warehouse entries to payables through the cxp module, lists those still pending and keeps
// the marks that record a sending. Both pending lists rest on the same kPendientes fragment, one
// for headers and one for lines, so they take the same parameters in the same order. The marks on
// entries go through cxp with kEntradas naming the kind of document, while the mark on exits is
// written here by its own update. For an entry just saved, enviaEnLinea calls Enviar_a_CxP with
// that single key and turns a failure into a log record.
Dataset TdmMovimientosAlmacen::Enviar_a_CxP(int empresa, int sucursal, int usuario, const std::string& aplicacion,
                                            const std::string& listaentradas, DateTime fecha_movimiento, bool reenvio) {
    return cxp::enviar(db(), settings(), cxp::kEntradas, empresa, sucursal, usuario, aplicacion, listaentradas,
                       fecha_movimiento, reenvio);
}

Dataset TdmMovimientosAlmacen::entradas_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni,
                                                           DateTime fechaFin) {
    return guarded(prefijo("entradas_enviopendienteacxp"), [&] {
        // The text here has no numbered parameter of its own: the five values bound below serve
        // kPendientes. The pending entries are wrapped in a derived table again called ea, so the
        // aliases inside the fragment cannot clash with a, t, e and c outside. An entry with a
        // null status counts as not cancelled and stays in the list, and the left joins keep an
        // entry whose warehouse, type, status or customer is not found.
        return dataset(std::string(R"(
            select false as seleccionado, ea.*, a.descripcion as descripcion_almacen, t.descripcion as tipo_movto,
                   e.descripcion as "estatusDesc",
                   left()") + catalogs::nombrePartesRecortadas("c") + R"(, 100) as composite_name,
                   case when ea.xml is not null then 1 else 0 end as tienecfdi,
                   case when exists (select 1 from adjuntos.adjuntos j where j.empresa_id = ea.empresa_id
                                        and j.modulo = 'INVEN' and j.documento_id = ea.entrada_almacen_id)
                        then 1 else 0 end as tieneadjunto)" +
                           R"( from (select ea.* )" + kPendientes + R"( and coalesce(ea.estatus, '') <> 'CAN') ea
              left join inventarios.inv_almacenes a on a.almacen_id = ea.almacen_id
              left join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = ea.tipo_movto_id
              left join estatus e on e.modulo_id = 'INE' and e.estatus_id = ea.estatus
              left join clientes c on c.cliente_id = ea.cliente_id
             order by ea.entrada_almacen_id)",
                       empresaId, SocioId, fechaIni, fechaFin, tipoentradaxcompra(empresaId));
    });
}

Dataset TdmMovimientosAlmacen::entradasdet_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni,
                                                              DateTime fechaFin) {
    return guarded(prefijo("entradasdet_enviopendienteacxp"), [&] {
        // The fragment follows a select of the key alone, so an entry is tested for being pending
        // in the subquery and its lines are then taken whole. The values must stay in the order
        // used by entradas_enviopendienteacxp.
        return dataset(std::string(R"(
            select d.*, um.descripcion as "unidadMedida", um.abreviatura as "umAbreviatura"
              from inventarios.inv_entradas_almacen_detalle d
              left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
             where d.entrada_almacen_id in (select ea.entrada_almacen_id )") + kPendientes + R"()
             order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id)",
                       empresaId, SocioId, fechaIni, fechaFin, tipoentradaxcompra(empresaId));
    });
}

// The column name is the one difference from actualiza_reenviadoacxp; sending and resending keep
// separate marks on the same entry.
void TdmMovimientosAlmacen::actualiza_enviadoacxp(int id, const std::string& valor) {
    cxp::marca(db(), cxp::kEntradas, "enviado_cxp", id, valor);
}

void TdmMovimientosAlmacen::actualiza_reenviadoacxp(int id, const std::string& valor) {
    cxp::marca(db(), cxp::kEntradas, "reenviado_cxp", id, valor);
}

void TdmMovimientosAlmacen::actualiza_enviadoacxpsalidas(int id, const std::string& valor) {
    try {
        // A key that matches no exit updates no row and raises no error, so the caller gets no
        // sign of it.
        db().exec("update inventarios.inv_salidas_almacen set enviado_cxp = $2 where salida_almacen_id = $1", id,
                  valor);
    } catch (const std::exception& e) {
        throw Error(std::string("TdmMovimientosAlmacen.actualiza_enviadoacxpsalidas.") + e.what() + "\r\n");
    }
}

void TdmMovimientosAlmacen::actualiza_listaenviadoacxp(int empresa, int sucursal, int usuario,
                                                       const std::string& lista, const std::string& valor,
                                                       DateTime fecha_movimiento) {
    try {
        cxp::marcaLista(db(), cxp::kEntradas, empresa, sucursal, usuario, lista, valor, fecha_movimiento);
    } catch (const std::exception& e) {
        throw Error(std::string("TdmMovimientosAlmacen.actualiza_listaenviadoacxp.") + e.what() + "\r\n");
    }
}

organisation::TParametrosInterfazQ7 TdmMovimientosAlmacen::obtenerparametrosinterfaz_q7(int empresa, int sucursal) {
    return prefixed("Error en TdmMovimientosAlmacen.obtenerparametrosinterfaz_q7. ",
                    [&] { return organisation::obtenerparametrosinterfaz_q7(db(), settings(), empresa, sucursal); });
}

// The entry is committed: a failed sending leaves it pending, its cause in the log, and the insert
// still returns its key so that the client does not save it again.
void TdmMovimientosAlmacen::enviaEnLinea(int empresa, int sucursal, int usuario, int id, const DateTime& fecha) {
    try {
        Enviar_a_CxP(empresa, sucursal, usuario, "OV", std::to_string(id), fecha, false);
    } catch (const std::exception& e) {
        // Reading the status or writing the log can fail too. That second error is dropped,
        // because letting it out would make the insert fail after its entry was committed.
        try {
            // The status is read once and logged as both previous and current: a failed sending is
            // not a change of status, and the cause travels in the observations.
            const std::string st = cxp::estatus(db(), cxp::kEntradas, empresa, sucursal, id);
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = id,
                                                  .modulo = "INE",
                                                  .estatusAnterior = st,
                                                  .estatusActual = st,
                                                  .observaciones = e.what(),
                                                  .fechaMovimiento = fecha});
        } catch (const std::exception&) {
        }
    }
}
}  // namespace zf::inventory
