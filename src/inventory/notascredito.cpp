// TdmNotasCredito: supplier credit notes. A quantity note takes goods back out of stock at their cost, a
// discount note lowers the stock value only; both post through the ledger unit, can be tied to the
// entries they correct, and go to the ERP's payables as credits.
#include <optional>

#include "catalogs/nombresocio.h"
#include "core/decimal.h"
#include "db/result.h"
#include "inventory/bitacoraalmacen.h"
#include "inventory/enviocxp.h"
#include "inventory/notascredito.h"
#include "inventory/kardex.h"
#include "inventory/tiposmovtosalmacen.h"
#include "organisation/flujo.h"
#include "organisation/parametrosinterfaz.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace {

namespace kx = kardex;

constexpr const char* kInsertar = "TdmNotasCredito.InsertarNotaCredito. ";
constexpr const char* kCancelar = "Error en TdmNotasCredito.CancelarNotaCredito. ";
constexpr const char* kCambioNota =
    "El estatus de la nota de crédito ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el "
    "proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.";

// A number of a client's line as exact decimal text; a missing column, null or blank is 0.
std::string numero(const RowReader& r, std::string_view col) {
    const std::string t = r.txt(col);
    return t.empty() ? "0" : t;
}

std::string negativo(const std::string& n) { return n[0] == '-' ? n.substr(1) : n[0] == '+' ? "-" + n.substr(1) : "-" + n; }

// The notes of the lists: company $1, branch $2 under the user $3's visibility for the application
// $9, period $4..$5, warehouse $6, supplier $7 and type $8 unless 0 or empty.
const std::string kNotasPeriodo =
    " where n.empresa_id = $1 and n.fecha_movimiento >= $4::date and n.fecha_movimiento <= $5::date and " +
    security::userBranchFilter("n.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 9}) +
    " and ($6 = 0 or n.almacen_id = $6) and ($7 = 0 or n.cliente_id = $7) and ($8 = '' or n.tipo = $8)";

// A line of a note as the cancellation reverses it.
struct Renglon {
    int articulo = 0;
    std::string codigo, cantidad, costo, descuento;
};

}  // namespace

const char* const kInsertaRenglonNota = R"(
    insert into inventarios.inv_notas_credito_detalle
        (nota_credito_id, empresa_id, sucursal_id, almacen_id, articulo_id, codigo_articulo, unidad_medida_id,
         cantidad, costo_unitario, cantidad_ent, costou_ent, equivalencia_um, porc_iva, subtotal, iva, total,
         renglon, descripcion, descto_unitario, nuevo_precio_compra, descto_total, total_nuevo)
    select $1, $2, $3, $4, $5, $6, $7, $8::numeric, $9::numeric, $10::numeric, $11::numeric, $12::numeric,
           $13::numeric, $14::numeric, $14::numeric * $13::numeric * 0.01,
           $14::numeric + $14::numeric * $13::numeric * 0.01, $15, $16, $17::numeric, $18::numeric,
           $19::numeric, $20::numeric)";

kardex::Movimiento movimientoNota(const kardex::Llave& llave, int tipoMovto, int id, const DateTime& fecha,
                                  const std::string& costoProm, int usuario, bool prorrateo,
                                  const std::string& salida, const std::string& costo, const std::string& descuento) {
    kardex::Movimiento m;
    m.llave = llave;
    m.tipoMovto = tipoMovto;
    m.folio = id;
    m.referencia = "SNC-" + std::to_string(id);
    m.fechaMovimiento = fecha;
    m.fechaAntiguedad = fecha;
    m.costoProm = costoProm;
    m.usuario = usuario;
    m.forma = kardex::Forma::SoloValor;
    m.bloquear = false;
    m.clase = prorrateo ? "S" : "E";
    m.cantidad = prorrateo ? "0" : salida;
    m.precioUnitario = prorrateo ? descuento : costo;
    return m;
}

class TdmNotasCredito final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    int InsertarNotaCredito(int empresa, int sucursal, int almacen, int socio, int usuario, Currency subtotal,
                            Currency iva, Currency total, DateTime fecha, const std::string& estatus,
                            const std::string& observaciones, const std::string& referencia,
                            const std::string& enviado_cxp, const std::string& tipo, const std::string& lista_entradas,
                            bool desde_entrada, const Dataset& dsDet, const Bytes& pxml, const std::string& cfd_version,
                            bool prorrateo) {
        int id = 0;
        organisation::TParametrosInterfazQ7 p;
        guarded(kInsertar, [&] {
            const std::string metodo = prefixed("Error en TdmNotasCredito.obtener_metodo_costeo. ",
                                                [&] { return kx::metodoCosteo(db(), empresa); });
            id = getNextId();
            const std::vector<int32_t> entradas = desde_entrada ? cxp::ids(lista_entradas) : std::vector<int32_t>{};
            db::Transaction tx(db());
            p = parametros(empresa, sucursal);
            // A discount note keeps its XML; an empty stream stores none.
            std::optional<Bytes> xml;
            std::optional<std::string> version;
            if (prorrateo) {
                if (!pxml.data.empty()) xml = pxml;
                version = cfd_version;
            }
            db().exec(R"(
                insert into inventarios.inv_notas_credito
                    (nota_credito_id, empresa_id, sucursal_id, almacen_id, cliente_id, fecha_movimiento, total,
                     observaciones, referencia, enviado_cxp, estatus, usuariosis, momento, tipo, subtotal, iva,
                     desde_entrada, lista_entradas, xml, cfd_version)
                values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, current_timestamp, $13, $14, $15, $16, $17,
                        $18, $19))",
                      id, empresa, sucursal, almacen, socio, fecha.date(), total, observaciones, referencia, enviado_cxp,
                      estatus, usuario, tipo, subtotal, iva, desde_entrada, lista_entradas, xml, version);
            const DataSource& det = *dsDet;
            std::vector<std::pair<int, int>> llaves;
            for (size_t i = 0; i < det.rowCount(); ++i) {
                // A line is written under the note's company: one of another company would move that company's stock.
                if (det.findColumn("empresa_id") >= 0 && !det.cell(i, "empresa_id").isNull() &&
                    RowReader{det, i}.ent("empresa_id") != empresa)
                    throw Error("El renglón " + std::to_string(i + 1) + " de la nota es de otra empresa.");
                llaves.emplace_back(almacen, RowReader{det, i}.ent("articulo_id"));
            }
            // Every article's ledger and stock row locked, in one order, before the first is read.
            kx::bloquea(db(), empresa, sucursal, llaves);
            const int snc = ObtenerTipoMovimiento(empresa, "SNC");
            for (size_t i = 0; i < det.rowCount(); ++i)
                renglon(id, {empresa, sucursal, almacen, 0}, usuario, fecha, prorrateo, kx::esPeps(metodo), snc,
                        desde_entrada, entradas, RowReader{det, i}, int(i + 1));
            RegistraBitacora(empresa, usuario, id, "INN", "", estatus, "", fecha);
            tx.commit();
        });
        if (p.aplica_interfazconcxp && p.genera_cxpenlinea) {
            // The note is committed: a failed sending leaves it pending with the cause in its log, so that a
            // retry sends it instead of registering it twice.
            try {
                Enviar_a_Abonos(empresa, sucursal, usuario, "OV", std::to_string(id), fecha, false);
            } catch (const std::exception& e) {
                try {
                    RegistraBitacora(empresa, usuario, id, "INN", estatus, estatus, e.what(), fecha);
                } catch (const std::exception&) {
                }
            }
        }
        return id;
    }

    void CancelarNotaCredito(int empresa, int sucursal, int id, int usuario, int tipo_movto_id,
                             const std::string& modulo, const std::string& proceso, const std::string& subproceso,
                             const std::string& estatus, DateTime fecha_movimiento) {
        std::string rechazo;
        try {
            const std::string nuevo = getEstatusSiguiente(empresa, modulo, proceso, subproceso, estatus);
            if (nuevo.empty())
                throw Error("No se encontró la configuración para el estatus siguiente del proceso de cancelación");
            const tipos::TipoMovimiento tipo = obtienetipomovimiento(empresa, tipo_movto_id);
            // Only an entry type moves the ledger the way the stock row moves.
            if (tipo.tipo != "E") throw Error("El tipo de movimiento de la cancelación debe ser de entrada.");
            db::Transaction tx(db());
            // Locked and read again before the ERP is asked: of two cancellations, one asks.
            db::Result n = db().query(R"(
                select estatus, tipo, almacen_id, sucursal_id from inventarios.inv_notas_credito
                 where empresa_id = $1 and nota_credito_id = $2 for update)",
                                      empresa, id);
            if (n.rowCount() == 0 || n.isNull(0, 0) || n.get<std::string>(0, 0) != estatus) throw Error(kCambioNota);
            const bool descuento = !n.isNull(0, 1) && n.get<std::string>(0, 1) == "PRO";
            const int almacen = n.isNull(0, 2) ? 0 : n.get<int>(0, 2);
            const int sucursalNota = n.isNull(0, 3) ? 0 : n.get<int>(0, 3);
            const std::string respuesta = cxp::rechazaAbono(db(), settings(), empresa, sucursal, id);
            if (!cxp::vacio(respuesta) && respuesta.find("V03100") == std::string::npos &&
                respuesta.find("V03500") == std::string::npos) {
                rechazo = respuesta;
                throw Error("TdmNotasCredito.CancelarNotaCredito. No se pudo hacer la cancelación. " + respuesta);
            }
            db::Result l = db().query(R"(
                select articulo_id, coalesce(codigo_articulo, ''), coalesce(cantidad_ent, 0)::text,
                       coalesce(costou_ent, 0)::text, coalesce(descto_total, 0)::text
                  from inventarios.inv_notas_credito_detalle where nota_credito_id = $1 order by renglon)",
                                      id);
            std::vector<Renglon> renglones;
            std::vector<std::pair<int, int>> llaves;
            for (size_t i = 0; i < l.rowCount(); ++i) {
                renglones.push_back({l.get<int>(i, 0), l.get<std::string>(i, 1), l.get<std::string>(i, 2),
                                     l.get<std::string>(i, 3), l.get<std::string>(i, 4)});
                llaves.emplace_back(almacen, renglones.back().articulo);
            }
            kx::bloquea(db(), empresa, sucursalNota, llaves);
            const bool peps = kx::esPeps(kx::metodoCosteo(db(), empresa));
            for (const Renglon& r : renglones) {
                const kx::Llave llave{empresa, sucursalNota, almacen, r.articulo};
                const kx::InfoExistencias ex = getInfoExistencias(llave);
                kx::Movimiento m;
                m.llave = llave;
                m.tipoMovto = tipo_movto_id;
                m.folio = id;
                m.clase = tipo.tipo;
                m.referencia = tipo.clave + "-" + std::to_string(id);
                m.fechaMovimiento = fecha_movimiento;
                m.fechaAntiguedad = fecha_movimiento;
                m.usuario = usuario;
                m.forma = kx::Forma::SoloValor;
                m.bloquear = false;
                if (descuento) {
                    m.cantidad = "0";
                    m.precioUnitario = r.descuento;
                    m.costoProm = costoPromedio(ex, "0", "0");
                } else {
                    m.cantidad = r.cantidad;
                    m.precioUnitario = r.costo;
                    m.costoProm = costoPromedio(ex, r.cantidad, r.costo);
                    if (peps) origenPeps(llave, id, r, m);
                }
                afectaKardex(m, r.codigo);
                if (!descuento) kx::mueveExistencia(db(), llave, r.cantidad, m.costoProm, false);
            }
            db().exec(R"(update inventarios.inv_notas_credito set estatus = $3, fecha_canc = $4
                          where empresa_id = $1 and nota_credito_id = $2)",
                      empresa, id, nuevo, fecha_movimiento.date());
            RegistraBitacora(empresa, usuario, id, "INN", "CAP", "CAN", "Cancelación de la Nota de Crédito",
                             fecha_movimiento);
            tx.commit();
        } catch (const std::exception& e) {
            db().rollback();
            if (!rechazo.empty()) {
                try {
                    RegistraBitacora(empresa, usuario, id, "INN", "CAP", "CAP", rechazo, fecha_movimiento);
                } catch (const std::exception&) {
                }
            }
            throw Error(kCancelar + std::string(e.what()));
        }
    }

    void actualizaxml(int id, const Bytes& pxml, const std::string& cfd_version) {
        try {
            if (pxml.data.empty()) return;
            db().exec("update inventarios.inv_notas_credito set xml = $2, cfd_version = $3 where nota_credito_id = $1",
                      id, pxml, cfd_version);
        } catch (const std::exception& e) {
            db().rollback();
            throw Error(std::string("Error en TdmNotasCredito.actualizaxml.") + e.what() + "\r\n");
        }
    }

    std::string recuperaxml(int id) {
        try {
            auto v = db().value<std::optional<Bytes>>(
                "select xml from inventarios.inv_notas_credito where nota_credito_id = $1", id);
            return v ? v->data : std::string();
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmNotasCredito.recuperaxml.") + e.what() + "\r\n");
        }
    }

    Dataset ObtenerNotasCredito(int empresa, int sucursal, int almacen, int socio, int usuario, DateTime fechaini,
                                DateTime fechafin, const std::string& tipo, const std::string& aplicacion) {
        return guarded("Error en TdmNotasCredito.ObtenerNotasCredito. ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select n.*, s.nombre as sucursal, a.descripcion as almacen,
                       left()" + catalogs::nombrePartesRecortadas("c") + R"(, 240) as cliente,
                       case when n.xml is null then 0 else 1 end as tienecfdi,
                       case when exists (select 1 from adjuntos.adjuntos j where j.empresa_id = n.empresa_id
                                            and j.modulo = 'INVNC' and j.documento_id = n.nota_credito_id)
                            then 1 else 0 end as tieneadjunto
                  from inventarios.inv_notas_credito n
                  left join sucursales s on s.sucursal_id = n.sucursal_id
                  left join inventarios.inv_almacenes a on a.almacen_id = n.almacen_id
                  left join clientes c on c.cliente_id = n.cliente_id and c.empresa_id = n.empresa_id)" +
                               kNotasPeriodo + " order by n.nota_credito_id desc",
                           empresa, sucursal, usuario, fechaini, fechafin, almacen, socio, tipo, aplicacion);
        });
    }

    Dataset ObtenerNotasCreditoDet(int empresa, int sucursal, int almacen, int socio, int usuario, DateTime fechaini,
                                   DateTime fechafin, const std::string& tipo, const std::string& aplicacion) {
        return guarded("Error en TdmNotasCredito.ObtenerNotasCreditoDet. ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select d.nota_credito_id, d.articulo_id, d.unidad_medida_id, ar.codigo_articulo,
                       ar.descripcion as articulo, um.descripcion as unidad, d.cantidad, d.costo_unitario, d.subtotal,
                       d.iva, d.total, d.descto_unitario, d.nuevo_precio_compra, d.descto_total, d.total_nuevo
                  from inventarios.inv_notas_credito_detalle d
                  join inventarios.inv_notas_credito n on n.nota_credito_id = d.nota_credito_id
                  left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)" +
                               kNotasPeriodo + " order by n.nota_credito_id desc, d.renglon",
                           empresa, sucursal, usuario, fechaini, fechafin, almacen, socio, tipo, aplicacion);
        });
    }

    Dataset ObtenerTiposNotas() {
        return tipos({{"DEV", "DEVOLUCION"}, {"IMP", "IMPORTE"}, {"CAN", "CANTIDAD"}}, 10);
    }

    Dataset ObtenerTiposNotasTODAS() {
        return tipos({{"", "TODOS"},
                      {"CAN", "CANTIDAD"},
                      {"DEV", "DEVOLUCION"},
                      {"IMP", "IMPORTE"},
                      {"PRO", "IMPORTE (DESCUENTO)"}},
                     20);
    }

    std::string getEstatusSiguiente(int empresa, const std::string& modulo, const std::string& proceso,
                                    const std::string& subproceso, const std::string& estatusActual) {
        return prefixed("Error en TdmNotasCredito.getEstatusSiguiente ", [&] {
            return organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatusActual);
        });
    }

    bool CheckCambioEstatusNota(int nota_credito_id, const std::string& estatus) {
        return guarded("TdmNotasCredito.CheckCambioEstatusNota. ", [&] {
            return db().query("select 1 from inventarios.inv_notas_credito where nota_credito_id = $1 and estatus = $2",
                              nota_credito_id, estatus)
                       .rowCount() == 0;
        });
    }

    std::string obtieneMotorBD(int empresa_id) {
        return guarded("Error en TdmNotasCredito.obtieneMotorBD. ", [&] {
            return db()
                .value<std::optional<std::string>>(R"(
                    select valor from parametros where empresa_id = $1 and modulo_id = 'INTER' and clave = 'INTMB'
                     limit 1)",
                                                   empresa_id)
                .value_or("");
        });
    }

    // -- sending to the ERP's payables --

    Dataset Enviar_a_Abonos(int empresa, int sucursal, int usuario, const std::string& aplicacion,
                            const std::string& listanotas, DateTime fecha_movimiento, bool reenvio) {
        return cxp::enviarAbonos(db(), settings(), empresa, sucursal, usuario, aplicacion, listanotas,
                                 fecha_movimiento, reenvio);
    }
    void actualiza_enviadoacxp(int id, const std::string& valor) {
        cxp::marca(db(), cxp::kNotas, "enviado_cxp", id, valor);
    }
    void actualiza_reenviadoacxp(int id, const std::string& valor) {
        cxp::marca(db(), cxp::kNotas, "reenviado_cxp", id, valor);
    }
    void actualiza_listaenviadoacxp(int empresa, int sucursal, int usuario, const std::string& listanotas,
                                    const std::string& valor, DateTime fecha_movimiento) {
        try {
            cxp::marcaLista(db(), cxp::kNotas, empresa, sucursal, usuario, listanotas, valor, fecha_movimiento);
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmNotasCredito.actualiza_listaenviadoacxp.") + e.what() + "\r\n");
        }
    }

private:
    int getNextId() {
        return prefixed("Error en TdmNotasCredito.getNextId. ", [&] {
            return int(db::nextSequence(db(), "inventarios.inv_notas_credito_id_seq"));
        });
    }

    organisation::TParametrosInterfazQ7 parametros(int empresa, int sucursal) {
        return prefixed("Error en TdmNotasCredito.obtenerparametrosinterfaz_q7. ",
                        [&] { return organisation::obtenerparametrosinterfaz_q7(db(), settings(), empresa, sucursal); });
    }

    int ObtenerTipoMovimiento(int empresa, const std::string& clave) {
        return prefixed("Error en TdmNotasCredito.ObtenerTipoMovimiento. ", [&] {
            return db()
                .value<std::optional<int>>(R"(select tipo_movto_id from inventarios.inv_tipos_movtos_almacen
                                               where empresa_id = $1 and clave = $2 order by tipo_movto_id limit 1)",
                                           empresa, clave)
                .value_or(0);
        });
    }

    tipos::TipoMovimiento obtienetipomovimiento(int empresa, int tipo_movto) {
        return prefixed("Error en TdmNotasCredito.obtienetipomovimiento. ",
                        [&] { return tipos::obtiene(db(), empresa, tipo_movto); });
    }

    kx::InfoExistencias getInfoExistencias(const kx::Llave& k) {
        return prefixed("Error en TdmNotasCredito.getInfoExistencias. ", [&] { return kx::infoExistencias(db(), k); });
    }

    std::string costoPromedio(const kx::InfoExistencias& ex, const std::string& cantidad, const std::string& costo) {
        return prefixed("Error en TdmNotasCredito.ObtieneCostoPromedio. ", [&] {
            return kx::costoPromedio(db(), ex.ExistenciaActual, ex.CostoPromedio, cantidad, costo);
        });
    }

    // The value-only writer: a value moved over no existence would divide by zero, so the note is refused.
    void afectaKardex(const kx::Movimiento& m, const std::string& codigo) {
        prefixed("Error en TdmNotasCredito.AfectaKardex. ", [&] {
            const kx::MovimientoKardex ultimo = kx::ultimo(db(), m.llave);
            if (Decimal::parse(m.cantidad).isZero() && Decimal::parse(ultimo.existencia).isZero())
                throw Error("El artículo " + codigo +
                            " no tiene existencia en el almacén, no se puede aplicar el importe de la nota.");
            kx::afecta(db(), m);
        });
    }

    void renglon(int id, kx::Llave llave, int usuario, const DateTime& fecha, bool prorrateo, bool peps, int snc,
                 bool desde_entrada, const std::vector<int32_t>& entradas, const RowReader& r, int numeroRenglon) {
        llave.articulo = r.ent("articulo_id");
        const std::string codigo = r.txt("codigo_articulo");
        const std::string cantidad = numero(r, "cantidad_ent"), costo = numero(r, "costou_ent");
        const kx::InfoExistencias ex = getInfoExistencias(llave);
        // A return takes its quantity out: the average counts it negative.
        const std::string nuevo = prorrateo ? costoPromedio(ex, "0", "0") : costoPromedio(ex, negativo(cantidad), costo);
        auto descuento = [&](std::string_view col) -> std::optional<std::string> {
            if (!prorrateo) return std::nullopt;
            return numero(r, col);
        };
        db().exec(kInsertaRenglonNota, id, r.ent("empresa_id"), r.ent("sucursal_id"), r.ent("almacen_id"), llave.articulo, codigo,
                  r.ent("unidad_medida_id"), numero(r, "cantidad"), numero(r, "costo_unitario"), cantidad, costo,
                  numero(r, "equivalencia_um"), numero(r, "porc_iva"), numero(r, "subtotal"), numeroRenglon,
                  r.txt("descripcion"), descuento("descto_unitario"), descuento("nuevo_precio_compra"),
                  descuento("descto_total"), descuento("total_nuevo"));

        kx::Movimiento m = movimientoNota(llave, snc, id, fecha, nuevo, usuario, prorrateo, negativo(cantidad), costo,
                                          prorrateo ? numero(r, "descto_total") : "");
        if (!prorrateo && peps) capaPeps(llave, r, codigo, cantidad, costo, m);
        afectaKardex(m, codigo);
        if (!prorrateo) kx::mueveExistencia(db(), llave, negativo(cantidad), nuevo, false);
        if (desde_entrada) enlazaEntradas(id, llave, r.ent("unidad_medida_id"), codigo, entradas);
    }

    // Under PEPS the line names the layer its quantity leaves: it must be an open layer of the article in
    // the note's warehouse, at the line's cost, still holding the quantity.
    void capaPeps(const kx::Llave& k, const RowReader& r, const std::string& codigo, const std::string& cantidad,
                  const std::string& costo, kx::Movimiento& m) {
        m.entradaOrigen = r.ent("entrada_origen");
        m.detEntradaOrigen = r.ent("det_entrada_origen");
        m.fechaAntiguedad = r.fecha("fecha_antiguedad");
        const bool abierta = db().value<bool>(R"(
            select coalesce(sum(coalesce(entrada, 0) - coalesce(salida, 0)), 0) >= $9::numeric
               and count(*) > 0
              from inventarios.inv_kardex
             where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4
               and fecha_antiguedad = $5::timestamp and entrada_origen = $6 and det_entrada_origen = $7
               and precio_unitario = round($8::numeric, 8))",
                                              k.empresa, k.sucursal, k.almacen, k.articulo, m.fechaAntiguedad,
                                              m.entradaOrigen, m.detEntradaOrigen, costo, cantidad);
        if (!abierta || Decimal::parse(cantidad) <= Decimal())
            throw Error("La capa de costo indicada para el artículo " + codigo +
                        " no existe o no tiene la cantidad a devolver.");
    }

    // The cancellation's layer: the note's own row, found by its numbers at six decimals.
    void origenPeps(const kx::Llave& k, int id, const Renglon& r, kx::Movimiento& m) {
        db::Result o = db().query(R"(
            select fecha_antiguedad, coalesce(entrada_origen, -1), coalesce(det_entrada_origen, -1)
              from inventarios.inv_kardex
             where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3 and articulo_id = $4 and folio = $5
               and entrada = -($6::numeric) and round(precio_unitario, 6) = round($7::numeric, 6)
             order by idkdx limit 1)",
                                  k.empresa, k.sucursal, k.almacen, k.articulo, id, r.cantidad, r.costo);
        if (o.rowCount() == 0) throw Error("No se encontró la entrada origen de la nota de crédito a cancelar.");
        m.fechaAntiguedad = o.isNull(0, 0) ? DateTime{} : o.get<DateTime>(0, 0);
        m.entradaOrigen = o.get<int>(0, 1);
        m.detEntradaOrigen = o.get<int>(0, 2);
    }

    bool existerelacion(int nota, int articulo, int entrada, int detalle, int unidad) {
        return prefixed("Error en TdmNotasCredito.existerelacion_notascredito_entradas. ", [&] {
            return db().query(R"(
                select 1 from inventarios.inv_notas_credito_entradas_almacen
                 where nota_credito_id = $1 and articulo_id = $2 and entrada_almacen_id = $3
                   and entrada_almacen_det_id = $4 and unidad_medida_id is not distinct from $5 limit 1)",
                              nota, articulo, entrada, detalle, unidad)
                       .rowCount() > 0;
        });
    }

    void enlazaEntradas(int id, const kx::Llave& k, int unidad, const std::string& codigo,
                        const std::vector<int32_t>& entradas) {
        db::Result r = db().query(R"(
            select d.entrada_almacen_id, d.entrada_almacen_det_id
              from inventarios.inv_entradas_almacen_detalle d
              join inventarios.inv_entradas_almacen e on e.entrada_almacen_id = d.entrada_almacen_id
             where d.entrada_almacen_id = any($1) and d.articulo_id = $2 and e.empresa_id = $3
             order by e.fecha_movimiento, d.entrada_almacen_id, d.entrada_almacen_det_id)",
                                  entradas, k.articulo, k.empresa);
        for (size_t j = 0; j < r.rowCount(); ++j) {
            const int entrada = r.get<int>(j, 0), detalle = r.get<int>(j, 1);
            if (existerelacion(id, k.articulo, entrada, detalle, unidad)) continue;
            db().exec(R"(
                insert into inventarios.inv_notas_credito_entradas_almacen
                    (nota_credito_id, articulo_id, entrada_almacen_id, entrada_almacen_det_id, codigo_articulo,
                     unidad_medida_id)
                values ($1, $2, $3, $4, $5, $6))",
                      id, k.articulo, entrada, detalle, codigo, unidad);
        }
    }

    Dataset tipos(const std::vector<std::pair<const char*, const char*>>& filas, int ancho) {
        auto mem = std::make_shared<Table>(
            std::vector<Column>{{"clave", FieldKind::String, 3}, {"descripcion", FieldKind::String, ancho}});
        for (const auto& [clave, descripcion] : filas) mem->appendRow({std::string(clave), std::string(descripcion)});
        return mem;
    }

    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& anterior, const std::string& actual, const std::string& observaciones,
                          const DateTime& fecha) {
        prefixed("Error en TdmNotasCredito.RegistraBitacora ", [&] {
            registraBitacoraAlmacen(db(), empresa, usuario, documento, modulo, anterior, actual, observaciones, fecha);
        });
    }
};

void publishNotasCredito(rpc::Registry& r) {
    auto nota = rpc::Provider::make("dspNotasCreditoEdit",
                                    "select * from inventarios.inv_notas_credito where nota_credito_id = :nota_credito_id",
                                    "inventarios.inv_notas_credito");
    nota->key({"nota_credito_id"}).keyOnly();
    // existencia and procesar are the client's working columns, never written.
    auto lineas = rpc::Provider::make("dspNotasCreditoDetEdit", R"(
        select d.*, 0.00::numeric(15, 2) as existencia, 0 as procesar from inventarios.inv_notas_credito_detalle d
         where d.nota_credito_id = :nota_credito_id order by d.renglon)",
                                      "inventarios.inv_notas_credito_detalle");
    lineas->key({"nota_credito_det_id"}).keyOnly().readOnly({"existencia", "procesar"});

    using M = TdmNotasCredito;
    rpc::declareReach(r, "TdmNotasCredito")
        .row("almacen", "inventarios.inv_almacenes", "almacen_id")
        .row("tipo_movto_id", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id")
        .companies({"empresa", "empresa_id"})
        .branches({"sucursal"})
        .users({"usuario"})
        .row("CancelarNotaCredito", "id", "inventarios.inv_notas_credito", "nota_credito_id")
        .row("actualizaxml", "id", "inventarios.inv_notas_credito", "nota_credito_id")
        .row("recuperaxml", "id", "inventarios.inv_notas_credito", "nota_credito_id")
        .row("actualiza_enviadoacxp", "id", "inventarios.inv_notas_credito", "nota_credito_id")
        .row("CheckCambioEstatusNota", "nota_credito_id", "inventarios.inv_notas_credito", "nota_credito_id");
    r.module<M>("TdmNotasCredito")
        .closeSessionOnCreate()
        .provider(nota)
        .provider(lineas)
        .method("InsertarNotaCredito", &M::InsertarNotaCredito,
                {"empresa", "sucursal", "almacen", "socio", "usuario", "subtotal", "iva", "total", "fecha", "estatus",
                 "observaciones", "referencia", "enviado_cxp", "tipo", "lista_entradas", "desde_entrada", "dsDet",
                 "pxml", "cfd_version", "prorrateo"})
        .method("CancelarNotaCredito", &M::CancelarNotaCredito,
                {"empresa", "sucursal", "id", "usuario", "tipo_movto_id", "modulo", "proceso", "subproceso", "estatus",
                 "fecha_movimiento"})
        .method("actualizaxml", &M::actualizaxml, {"id", "pxml", "cfd_version"})
        .method("recuperaxml", &M::recuperaxml, {"id"})
        .method("ObtenerNotasCredito", &M::ObtenerNotasCredito,
                {"empresa", "sucursal", "almacen", "socio", "usuario", "fechaini", "fechafin", "tipo", "aplicacion"})
        .method("ObtenerNotasCreditoDet", &M::ObtenerNotasCreditoDet,
                {"empresa", "sucursal", "almacen", "socio", "usuario", "fechaini", "fechafin", "tipo", "aplicacion"})
        .method("ObtenerTiposNotas", &M::ObtenerTiposNotas)
        .method("ObtenerTiposNotasTODAS", &M::ObtenerTiposNotasTODAS)
        .method("getEstatusSiguiente", &M::getEstatusSiguiente,
                {"empresa", "modulo", "proceso", "subproceso", "estatusActual"})
        .method("CheckCambioEstatusNota", &M::CheckCambioEstatusNota, {"nota_credito_id", "estatus"})
        .method("obtieneMotorBD", &M::obtieneMotorBD, {"empresa_id"})
        .method("Enviar_a_Abonos", &M::Enviar_a_Abonos,
                {"empresa", "sucursal", "usuario", "aplicacion", "listanotas", "fecha_movimiento", "reenvio"})
        .method("actualiza_enviadoacxp", &M::actualiza_enviadoacxp, {"id", "valor"})
        .method("actualiza_listaenviadoacxp", &M::actualiza_listaenviadoacxp,
                {"empresa", "sucursal", "usuario", "listanotas", "valor", "fecha_movimiento"});
}

}  // namespace zf::inventory
