// TdmMovimientosAlmacen: the stock ledger's server methods, the system movement types and the FIFO
// layer lists. The posting itself is the ledger unit (kardex.h), which the documents call in process.
#include <regex>

#include "core/json_writer.h"
#include "core/generalutils.h"
#include "core/wire.h"
#include "db/result.h"
#include "catalogs/nombresocio.h"
#include "inventory/condiciondatos.h"
#include "inventory/enviocxp.h"
#include "erp/parametrosinterfaz.h"
#include "inventory/kardex.h"
#include "inventory/salidas.h"
#include "inventory/tiposmovtosalmacen.h"
#include "organisation/bitacora.h"
#include "organisation/flujo.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"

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
// The registry describes it as the decimals it carries.
template <> constexpr const char* detail::kindName<inventory::Numero>() { return "currency"; }
template <> constexpr const char* detail::kindName<const inventory::Numero&>() { return "currency"; }
template <> constexpr const char* detail::kindName<inventory::Numero&>() { return "currency"; }
}  // namespace zf::rpc

namespace zf::inventory {

namespace {
const char* kPrefijo = "Error en TdmMovimientosAlmacen.";
std::string prefijo(const char* operacion) { return std::string(kPrefijo) + operacion + ". "; }

// A number of a client's row as exact decimal text; null, or a field the row leaves out, is 0.
std::string numero(const DataSource& ds, size_t fila, std::string_view col) {
    if (ds.findColumn(col) < 0) return "0";
    Value v = ds.cell(fila, col);
    return v.isNull() || v.asString().empty() ? "0" : v.asString();
}
int entero(const DataSource& ds, size_t fila, std::string_view col) {
    if (ds.findColumn(col) < 0) return 0;
    Value v = ds.cell(fila, col);
    return v.isNull() || (v.is<std::string>() && v.get<std::string>().empty()) ? 0 : v.asInt();
}
// A field the client may leave out of its row: null then.
Value campo(const DataSource& ds, size_t fila, std::string_view col) {
    return ds.findColumn(col) >= 0 ? ds.cell(fila, col) : Value();
}
std::string negativo(const std::string& n) { return n.empty() ? "0" : n[0] == '-' ? n.substr(1) : "-" + n; }

// The company's exits of a period ($4, $5) in the branches the rule lets the user see ($2 branch, $3
// user, $6 application).
const std::string kSalidasPeriodo =
    " where s.empresa_id = $1 and s.fecha_movimiento >= $4::date and s.fecha_movimiento < $5::date + 1 and " +
    security::userBranchFilter("s.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6});

// The entry lists' columns (docs/inventory.md): `surtido` reads "NO SURTIDO" for an entry of any
// type of the company flagged as purchase entry.
const std::string kEsCompra = "coalesce(t.entradacompra and t.empresa_id = e.empresa_id, false)";
const std::string kTablasEntrada = R"(
                  from inventarios.inv_entradas_almacen e
                  left join inventarios.inv_almacenes a
                    on a.empresa_id = e.empresa_id and a.sucursal_id = e.sucursal_id and a.almacen_id = e.almacen_id
                  left join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = e.tipo_movto_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = e.centro_consumo_id
                  left join clientes c on c.cliente_id = e.cliente_id)";
const std::string kEncabezadoEntrada = R"(
                select e.*, a.descripcion as descripcion_almacen, t.descripcion as tipo_movto,
                       (select es.descripcion from estatus es where es.estatus_id = e.estatus and es.modulo_id = 'INE'
                         limit 1) as "estatusDesc",
                       left()" + catalogs::nombrePartesRecortadas("c") + R"(, 240) as composite_name,
                       case when e.xml is not null then 1 else 0 end as tienecfdi,
                       case when exists (select 1 from adjuntos.adjuntos j
                                          where j.empresa_id = e.empresa_id and j.modulo = 'INVEN'
                                            and j.documento_id = e.entrada_almacen_id)
                            then 1 else 0 end as tieneadjunto)";
const std::string kColumnasEntrada = kEncabezadoEntrada + R"(,
                       cc.descripcion as centroconsumo,
                       (case when e.subestatus = 'SUR' then 'TOTAL' when e.subestatus = 'PAR' then 'PARCIAL'
                             when )" + kEsCompra + R"( then 'NO SURTIDO' else '' end)::varchar(15) as surtido,
                       c.rfc)" + kTablasEntrada;
const std::string kLineasEntrada = R"(
                select d.*, um.descripcion as "unidadMedida", um.abreviatura as "umAbreviatura"
                  from inventarios.inv_entradas_almacen_detalle d
                  join inventarios.inv_entradas_almacen e on e.entrada_almacen_id = d.entrada_almacen_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)";
// The company's entries of a period ($4, $5) in the branches the rule lets the user see ($2 branch, $3
// user, $6 application).
const std::string kEntradasPeriodo =
    " where e.empresa_id = $1 and e.fecha_movimiento >= $4::date and e.fecha_movimiento < $5::date + 1 and " +
    security::userBranchFilter("e.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6});

const char* kCambioEntrada =
    " de la entrada ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a "
    "ejecutar la consulta para ver los registros actualizados.";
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

    // -- warehouse entries --

    int InsertarEntradaAlmacen(const Dataset& ds, const Dataset& dsDet) {
        return guarded("TdmMovimientosAlmacen.InsertarEntradaAlmacen. ", [&] {
            const DataSource& h = *ds;
            const DataSource& det = *dsDet;
            if (h.rowCount() == 0) throw Error("No se recibió el encabezado de la entrada.");
            const int id = getNextId();
            db::Transaction tx(db());
            const int empresa = entero(h, 0, "empresa_id"), sucursal = entero(h, 0, "sucursal_id"),
                      almacen = entero(h, 0, "almacen_id"), tipoMovto = entero(h, 0, "tipo_movto_id"),
                      usuario = entero(h, 0, "usuariosis"), proveedor = entero(h, 0, "cliente_id");
            const DateTime fecha = h.cell(0, "fecha_movimiento").asDateTime();
            const erp::TParametrosInterfazQ7 interfaz = obtenerparametrosinterfaz_q7(empresa, sucursal);
            const bool desdeOc = !campo(h, 0, "desde_oc").isNull() && campo(h, 0, "desde_oc").asBool();
            const std::vector<int32_t> ordenes = desdeOc ? parseIdList(campo(h, 0, "lista_oc").asString())
                                                         : std::vector<int32_t>{};
            insertaEncabezadoEntrada(id, h);
            if (desdeOc) {
                // Locked in id order before their status and pending quantities are read again.
                db().exec(R"(select 1 from inventarios.inv_ordenes_compra where orden_compra_id = any($1)
                             order by orden_compra_id for update)", ordenes);
                db().exec(R"(
                    insert into inventarios.inv_entradas_ordenes (orden_compra_id, entrada_almacen_id)
                    select o.orden_compra_id, $2 from inventarios.inv_ordenes_compra o
                     where o.orden_compra_id = any($1)
                       and not exists (select 1 from inventarios.inv_entradas_ordenes x
                                        where x.entrada_almacen_id = $2 and x.orden_compra_id = any($1))
                     order by o.orden_compra_id)", ordenes, id);
            }
            bloqueaLineas(empresa, sucursal, almacen, det);
            const std::string metodo = kardex::metodoCosteo(db(), empresa);
            const int tipoCompra = tipoentradaxcompra(empresa), tipoDevolucion = tipoentradaxdevcconsumo(empresa);
            const std::string referencia = obtienetipomovimiento(empresa, tipoMovto).clave + "-" + std::to_string(id);
            for (size_t i = 0; i < det.rowCount(); ++i) {
                const kardex::Llave k{empresa, sucursal, almacen, entero(det, i, "articulo_id")};
                const std::string cantidadEnt = numero(det, i, "cantidad_ent"), costoEnt = numero(det, i, "costou_ent");
                kardex::InfoExistencias ex = kardex::resincroniza(db(), k);
                const std::string cuenta = getInfoArticulo_CXP(empresa, k.articulo);
                const std::string costo = kardex::costoPromedio(db(), ex.ExistenciaActual, ex.CostoPromedio,
                                                                cantidadEnt, costoEnt);
                const int linea = insertaLineaEntrada(id, det, i, cuenta, tipoMovto == tipoCompra ? cantidadEnt : "0");
                kardex::Movimiento m;
                m.llave = k;
                m.clase = "E";
                m.tipoMovto = tipoMovto;
                m.folio = id;
                m.referencia = referencia;
                m.fechaMovimiento = fecha;
                m.fechaAntiguedad = fecha;
                m.cantidad = cantidadEnt;
                m.precioUnitario = costoEnt;
                m.costoProm = costo;
                m.usuario = usuario;
                m.bloquear = false;
                const bool devolucion = tipoMovto == tipoDevolucion;
                if (kardex::esPeps(metodo) && devolucion) {
                    // What the stock receives is what goes back into the layers.
                    std::string importe;
                    Dataset capas = kardex::devolucionCapas(db(), k, entero(h, 0, "salida_almacen_id"), cantidadEnt,
                                                            importe);
                    for (size_t j = 0; j < capas->rowCount(); ++j) {
                        kardex::Movimiento c = m;
                        c.cantidad = capas->cell(j, "cantidad").asString();
                        c.precioUnitario = capas->cell(j, "precio").asString();
                        c.fechaAntiguedad = salidas::fechaCapa(capas->cell(j, "fecha"));
                        c.entradaOrigen = salidas::origen(capas->cell(j, "entrada_origen"));
                        c.detEntradaOrigen = salidas::origen(capas->cell(j, "det_entrada_origen"));
                        c.salidaOrigen = salidas::origen(capas->cell(j, "salida_origen"));
                        kardex::afecta(db(), c);
                    }
                } else {
                    if (kardex::esPeps(metodo)) m.entradaOrigen = id, m.detEntradaOrigen = linea;
                    kardex::afecta(db(), m);
                }
                const std::string dos = "TdmMovimientosAlmacen.InsertarEntradaAlmacen. ";
                prefixed(dos, [&] {
                    kardex::mueveExistencia(db(), k, cantidadEnt, costo, !ex.ExisteArticulo);
                    if (!devolucion) precioProveedor(empresa, proveedor, usuario, det, i);
                    if (desdeOc) aplicaOrdenes(id, ordenes, det, i);
                });
            }
            if (desdeOc) mueveOrdenes(id, empresa, ordenes);
            const bool duplicado = campo(h, 0, "alertadup").asString() == "SI";
            organisation::registraBitacora(
                db(), {.empresa = empresa,
                       .usuario = usuario,
                       .documento = id,
                       .modulo = "INE",
                       .estatusAnterior = "",
                       .estatusActual = "CAP",
                       .observaciones = duplicado ? "Número de factura previamente registrado, se graba a petición "
                                                    "del usuario."
                                                  : "",
                       .fechaMovimiento = fecha});
            tx.commit();
            if (tipoMovto == tipoCompra && interfaz.aplica_interfazconcxp && interfaz.genera_cxpenlinea)
                enviaEnLinea(empresa, sucursal, usuario, id, fecha);
            return id;
        });
    }

    // -- sending to the ERP's payables --

    Dataset Enviar_a_CxP(int empresa, int sucursal, int usuario, const std::string& aplicacion,
                         const std::string& listaentradas, DateTime fecha_movimiento, bool reenvio) {
        return cxp::enviar(db(), settings(), cxp::kEntradas, empresa, sucursal, usuario, aplicacion, listaentradas,
                           fecha_movimiento, reenvio);
    }

    // Pending purchase entries of the company ($1), of the partner $2 unless 0, by document date ($3, $4)
    // unless either is the zero date; $5 the purchase-entry type.
    static constexpr const char* kPendientes = R"(
          from inventarios.inv_entradas_almacen ea
         where ea.empresa_id = $1 and ea.tipo_movto_id = $5 and ea.enviado_cxp in ('NO', 'RE', 'YE')
           and ($2 = 0 or ea.cliente_id = $2)
           and ($3::date = '1899-12-30' or $4::date = '1899-12-30' or ea.fecha_docto between $3::date and $4::date))";

    Dataset entradas_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni, DateTime fechaFin) {
        return guarded(prefijo("entradas_enviopendienteacxp"), [&] {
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

    Dataset entradasdet_enviopendienteacxp(int empresaId, int SocioId, DateTime fechaIni, DateTime fechaFin) {
        return guarded(prefijo("entradasdet_enviopendienteacxp"), [&] {
            return dataset(std::string(R"(
                select d.*, um.descripcion as "unidadMedida", um.abreviatura as "umAbreviatura"
                  from inventarios.inv_entradas_almacen_detalle d
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
                 where d.entrada_almacen_id in (select ea.entrada_almacen_id )") + kPendientes + R"()
                 order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id)",
                           empresaId, SocioId, fechaIni, fechaFin, tipoentradaxcompra(empresaId));
        });
    }

    void actualiza_enviadoacxp(int id, const std::string& valor) {
        cxp::marca(db(), cxp::kEntradas, "enviado_cxp", id, valor);
    }
    void actualiza_reenviadoacxp(int id, const std::string& valor) {
        cxp::marca(db(), cxp::kEntradas, "reenviado_cxp", id, valor);
    }
    void actualiza_enviadoacxpsalidas(int id, const std::string& valor) {
        try {
            db().exec("update inventarios.inv_salidas_almacen set enviado_cxp = $2 where salida_almacen_id = $1", id,
                      valor);
        } catch (const std::exception& e) {
            throw Error(std::string("TdmMovimientosAlmacen.actualiza_enviadoacxpsalidas.") + e.what() + "\r\n");
        }
    }

    void actualiza_listaenviadoacxp(int empresa, int sucursal, int usuario, const std::string& lista,
                                    const std::string& valor, DateTime fecha_movimiento) {
        try {
            cxp::marcaLista(db(), cxp::kEntradas, empresa, sucursal, usuario, lista, valor, fecha_movimiento);
        } catch (const std::exception& e) {
            throw Error(std::string("TdmMovimientosAlmacen.actualiza_listaenviadoacxp.") + e.what() + "\r\n");
        }
    }

    // -- entry cancellation --

    void CancelarEntradaAlmacen(int empresa, int sucursal, int id, int usuario, int tipo_movto_id,
                                const std::string& modulo, const std::string& proceso, const std::string& subproceso,
                                const std::string& estatus, const std::string& aplicacion, DateTime fecha_movimiento) {
        const std::string pre = "TdmMovimientosAlmacen.CancelarEntradaAlmacen. ";
        std::string rechazo;  // a refused ERP answer, logged once the work is rolled back
        try {
            const std::string nuevo = organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatus);
            if (nuevo.empty())
                throw Error("No se encontró la configuración para el estatus siguiente del proceso de cancelación");
            db::Transaction tx(db());
            // Locked and read again before the ERP is asked: two cancellations make one rejection.
            db::Result e = db().query(R"(
                select tipo_movto_id, enviado_cxp, lista_salidas, coalesce(desde_oc, false), lista_oc, sucursal_id,
                       almacen_id, fecha_movimiento, estatus
                  from inventarios.inv_entradas_almacen
                 where entrada_almacen_id = $1 and empresa_id = $2 for update)", id, empresa);
            if (e.rowCount() == 0 || e.isNull(0, 8) || e.get<std::string>(0, 8) != estatus)
                throw Error("El estatus de la entrada ha cambiado, porque fue procesado por otro usuario, no se puede "
                            "ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.");
            const auto texto = [&](int c) { return e.isNull(0, c) ? std::string() : e.get<std::string>(0, c); };
            const bool compra = !e.isNull(0, 0) && e.get<int>(0, 0) == tipoentradaxcompra(empresa);
            const bool enviada = compra && (texto(1) == "SI" || texto(1) == "YE");
            std::string respuesta;
            if (enviada) {
                respuesta = cxp::rechaza(db(), settings(), cxp::kEntradas, empresa, sucursal, aplicacion, id);
                if (!cxp::vacio(respuesta) && respuesta.find("V02100") == std::string::npos) {
                    rechazo = respuesta;
                    throw Error(pre + "No se pudo hacer la cancelación. " + respuesta);
                }
            }
            if (compra)
                for (int32_t salida : cxp::ids(texto(2))) {
                    const std::optional<std::string> st = db().value<std::optional<std::string>>(
                        "select estatus from inventarios.inv_salidas_almacen where salida_almacen_id = $1 and empresa_id = $2",
                        salida, empresa);
                    if (!st) continue;
                    CancelarSalidaAlmacen(empresa, salida, usuario, tipocancelasurtidoentradacompra(empresa), "ISA",
                                          "CAP", "CAN", *st, aplicacion, fecha_movimiento);
                }
            reversaLineas(empresa, e.get<int>(0, 5), e.get<int>(0, 6), id, tipo_movto_id, usuario, fecha_movimiento,
                          DateTime::fromDate(e.get<Date>(0, 7)));
            if (e.get<bool>(0, 3)) {
                const std::vector<int32_t> ordenes = cxp::ids(texto(4));
                db().exec(R"(update inventarios.inv_ordenes_compra_det set por_recibir = cantidad
                              where orden_compra_id = any($1))", ordenes);
                db().exec(R"(update inventarios.inv_ordenes_compra
                                set estatus = $2, entrada_almacen_id = null, subestatus = null
                              where orden_compra_id = any($1))",
                          ordenes, organisation::estatusActualFlujo(db(), empresa, "INO", "REA", "REA"));
            }
            db().exec(R"(update inventarios.inv_entradas_almacen set estatus = $2, fecha_canc = $3
                          where entrada_almacen_id = $1)", id, nuevo, fecha_movimiento);
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = id,
                                                  .modulo = "INE",
                                                  .estatusAnterior = "CAP",
                                                  .estatusActual = "CAN",
                                                  .observaciones = "Cancelación de la Entrada",
                                                  .fechaMovimiento = fecha_movimiento});
            if (enviada && cxp::vacio(respuesta)) {
                const std::string r =
                    cxp::cancela(db(), settings(), cxp::kEntradas, empresa, sucursal, aplicacion, id, fecha_movimiento);
                if (!cxp::vacio(r)) {
                    rechazo = r;
                    throw Error(pre + "No se pudo hacer la cancelación. " + r);
                }
            }
            tx.commit();
        } catch (const std::exception& ex) {
            db().rollback();
            if (!rechazo.empty()) {
                try {
                    organisation::registraBitacora(db(), {.empresa = empresa,
                                                          .usuario = usuario,
                                                          .documento = id,
                                                          .modulo = "INE",
                                                          .estatusAnterior = "CAP",
                                                          .estatusActual = "CAP",
                                                          .observaciones = rechazo,
                                                          .fechaMovimiento = fecha_movimiento});
                } catch (const std::exception&) {
                }
            }
            throw Error(pre + ex.what());
        }
    }

    void actualizaxmlentrada(int id, const Bytes& pxml, const std::string& cfd_version) {
        try {
            if (pxml.data.empty()) return;
            // The column is text, as the payables sending reads it: a CFDI is UTF-8, so its bytes are kept as
            // they came; bytes that are not UTF-8 are refused by the database.
            db().exec("update inventarios.inv_entradas_almacen set xml = $2, cfd_version = $3 where entrada_almacen_id = $1",
                      id, pxml.data, cfd_version);
        } catch (const std::exception& e) {
            db().rollback();
            throw Error(std::string("Error en TdmMovimientosAlmacen.actualizaxmlentrada.") + e.what() + "\r\n");
        }
    }

    std::string recuperaxmlentrada(int id) {
        try {
            return db()
                .value<std::optional<std::string>>(
                    "select xml from inventarios.inv_entradas_almacen where entrada_almacen_id = $1", id)
                .value_or("");
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmMovimientosAlmacen.recuperaxmlentrada.") + e.what() + "\r\n");
        }
    }

    bool CheckCambioEstatusEntrada(int entrada_almacen_id, const std::string& estatus) {
        return guarded("TdmMovimientosAlmacen.CheckCambioEstatusEntrada. ", [&] {
            return db().query("select 1 from inventarios.inv_entradas_almacen where entrada_almacen_id = $1 and estatus = $2",
                              entrada_almacen_id, estatus)
                       .rowCount() == 0;
        });
    }

    std::string obtenerEstatusAnteriorOrdenCompra(int empresaId, const std::string& moduloId,
                                                  const std::string& procesoId, const std::string& subprocesoId) {
        return guarded(prefijo("obtenerEstatusAnteriorOrdenCompra"), [&] {
            return organisation::estatusActualFlujo(db(), empresaId, moduloId, procesoId, subprocesoId);
        });
    }

    std::string obtenerEstatusActualEntrada(int empresa, int id) {
        return guarded(prefijo("obtenerEstatusActualEntrada"), [&] { return columnaEntrada("estatus", empresa, id); });
    }
    std::string obtenerSubEstatusActualEntrada(int empresa, int id) {
        return guarded(prefijo("obtenerSubEstatusActualEntrada"),
                       [&] { return columnaEntrada("subestatus", empresa, id); });
    }

    void RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                          const std::string& estatusAnterior, const std::string& estatusActual,
                          const std::string& observaciones, const DateTime& fecha_movimiento) {
        guarded("Error en TdmMovimientosAlmacen.RegistraBitacora ", [&] {
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = documento,
                                                  .modulo = modulo,
                                                  .estatusAnterior = estatusAnterior,
                                                  .estatusActual = estatusActual,
                                                  .observaciones = observaciones,
                                                  .fechaMovimiento = fecha_movimiento});
        });
    }

    std::string getEstatusSiguiente(int empresa, const std::string& modulo, const std::string& proceso,
                                    const std::string& subproceso, const std::string& estatusActual) {
        return guarded("Error en TdmMovimientosAlmacen.getEstatusSiguiente ", [&] {
            return organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatusActual);
        });
    }

    // -- warehouse exits --

    int InsertarSalidaAlmacen(int empresaId, int sucursalId, int almacenId, int centroconsumoid, int tipo_movtoid,
                              int usuarioId, int requisicionid, int entrada_almacenid, int centro_costos,
                              int departamento, int area, int cliente_id, const Numero& total,
                              const DateTime& fecha_movimiento, const std::string& estatus,
                              const std::string& observaciones, const std::string& referencia,
                              const std::string& enviado_cxp, const Dataset& dsDet) {
        const std::string pre = "TdmMovimientosAlmacen.InsertarSalidaAlmacen. ";
        return guarded(pre, [&] {
            const DataSource& det = *dsDet;
            const int id = siguientesal();
            db::Transaction tx(db());
            db().exec(R"(
                insert into inventarios.inv_salidas_almacen
                    (salida_almacen_id, empresa_id, sucursal_id, almacen_id, centro_consumo_id, fecha_movimiento, estatus,
                     observaciones, tipo_movto_id, usuariosis, momento, requisicion_id, total, centro_costos, departamento,
                     area, entrada_almacen_id, cliente_id, referencia, enviado_cxp)
                values ($1, $2, $3, $4, $5, $6::timestamp::date, $7, $8, $9, $10, localtimestamp, $11, $12::numeric, $13,
                        $14, $15, $16, $17, $18, $19))",
                      id, empresaId, sucursalId, almacenId, centroconsumoid, fecha_movimiento, estatus, observaciones,
                      tipo_movtoid, usuarioId, requisicionid, total.texto, centro_costos, departamento, area,
                      entrada_almacenid, cliente_id, referencia, enviado_cxp);
            bloqueaLineas(empresaId, sucursalId, almacenId, det);
            const int tipoSurtido = tiposurtidoentradacompra(empresaId);
            if (tipo_movtoid == tipoSurtido) revisaEntradaSurtible(empresaId, entrada_almacenid);
            salidas::Salida s{id, empresaId, sucursalId, almacenId, tipo_movtoid, usuarioId, fecha_movimiento,
                     kardex::metodoCosteo(db(), empresaId), tipo_movtoid == tiponotacredito(empresaId)};
            s.referencia = obtienetipomovimiento(empresaId, tipo_movtoid).clave + "-" + std::to_string(id);
            for (size_t i = 0; i < det.rowCount(); ++i) {
                salidas::LineaSalida l{entero(det, i, "articulo_id"), det.cell(i, "codigo_articulo").asString(),
                              numero(det, i, "cantidad"), numero(det, i, "precio")};
                salidas::escribeLinea(db(), s, l, pre, true, true);
                if (tipo_movtoid == tipoSurtido)
                    surteEntrada(entrada_almacenid, l.articulo, centroconsumoid, id, entero(det, i, "unidad_medida_id"),
                                 l.cantidad);
            }
            actualizatotalsalida(id);
            organisation::registraBitacora(db(), {.empresa = empresaId,
                                                  .usuario = usuarioId,
                                                  .documento = id,
                                                  .modulo = "ISA",
                                                  .estatusAnterior = "",
                                                  .estatusActual = "CAP",
                                                  .fechaMovimiento = fecha_movimiento});
            tx.commit();
            return id;
        });
    }

    std::string InsertarSalidas(const Dataset& ds, const Dataset& dsDet) {
        return guarded("TdmMovimientosAlmacen.InsertarSalidas. ", [&] {
            const DataSource& h = *ds;
            const DataSource& det = *dsDet;
            db::Transaction tx(db());
            std::string lista;
            // Each purchase entry fulfilled gets only the keys of its own exits.
            std::vector<std::pair<int, std::string>> entradas;
            for (size_t i = 0; i < h.rowCount(); ++i) {
                std::vector<size_t> filas;
                for (size_t j = 0; j < det.rowCount(); ++j)
                    if (memdetallesalidaFilterRecord(h, i, det, j)) filas.push_back(j);
                Dataset lineas = subconjunto(det, filas);
                const int empresa = entero(h, i, "empresa_id"), tipo = entero(h, i, "tipo_movto_id"),
                          entrada = entero(h, i, "entrada_almacen_id");
                int id = InsertarSalidaAlmacen(
                    empresa, entero(h, i, "sucursal_id"), entero(h, i, "almacen_id"), entero(h, i, "centro_consumo_id"),
                    tipo, entero(h, i, "usuariosis"), entero(h, i, "requisicion_id"), entrada,
                    entero(h, i, "centro_costos"), entero(h, i, "departamento"), entero(h, i, "area"),
                    entero(h, i, "cliente_id"), Numero{numero(h, i, "total")},
                    h.cell(i, "fecha_movimiento").asDateTime(), h.cell(i, "estatus").asString(),
                    campo(h, i, "observaciones").asString(), campo(h, i, "referencia").asString(),
                    campo(h, i, "enviado_cxp").asString(), lineas);
                const std::string clave = std::to_string(id);
                lista += (lista.empty() ? "" : ", ") + clave;
                if (tipo != tiposurtidoentradacompra(empresa)) continue;
                auto e = std::find_if(entradas.begin(), entradas.end(), [&](const auto& x) { return x.first == entrada; });
                if (e == entradas.end()) entradas.emplace_back(entrada, clave);
                else e->second += ", " + clave;
            }
            for (const auto& [entrada, claves] : entradas)
                db().exec(R"(
                    update inventarios.inv_entradas_almacen e
                       set subestatus = case when coalesce((select sum(por_surtir)
                                                              from inventarios.inv_entradas_almacen_detalle d
                                                             where d.entrada_almacen_id = e.entrada_almacen_id), 0) <> 0
                                             then 'PAR' else 'SUR' end,
                           lista_salidas = case when coalesce(lista_salidas, '') = '' then $2
                                                else lista_salidas || ', ' || $2 end
                     where entrada_almacen_id = $1)",
                          entrada, claves);
            tx.commit();
            return lista;
        });
    }

    int SurtirRequisicion(const Dataset& ds, int empresa, int sucursal, int centro_consumo, int usuario,
                          const std::string& claveCC, const std::string& nombreCC, const std::string& modulo,
                          const std::string& estatusAct, const DateTime& fecha_trabajo) {
        const DataSource& r = *ds;
        if (r.rowCount() == 0) throw Error("Error en TdmMovimientosAlmacen.SurtirRequisicion No se recibieron renglones.");
        const int requisicion = entero(r, 0, "requisicion_id");
        if (obtenerEstatusActualRequisicion(empresa, sucursal, requisicion) != r.cell(0, "estatus_1").asString())
            throw Error("La requisición ha cambiado de estatus, vuelva a refrescar la información. ");
        const std::string pre = "Error en TdmMovimientosAlmacen.SurtirRequisicion ";
        return guarded(pre, [&] {
            db::Transaction tx(db());
            const int id = siguientesal();
            const int tipo = tiposurtidorequisicion(empresa);
            auto positivo = [&](const char* col) { return std::max(entero(r, 0, col), 0); };
            db().exec(R"(
                insert into inventarios.inv_salidas_almacen
                    (salida_almacen_id, empresa_id, sucursal_id, almacen_id, centro_consumo_id, fecha_movimiento, estatus,
                     observaciones, tipo_movto_id, usuariosis, momento, requisicion_id, referencia, total, centro_costos,
                     departamento, entrada_almacen_id)
                values ($1, $2, $3, $4, $5, $6::timestamp::date, 'CAP', 'Surtido de Requisición', $7, $8, localtimestamp,
                        $9, $10, 0, $11, $12, 0))",
                      id, r.cell(0, "empresa_id"), r.cell(0, "sucursal_id"), r.cell(0, "almacen_id"), centro_consumo,
                      fecha_trabajo, tipo, usuario, requisicion, campo(r, 0, "consecutivo").asString(),
                      positivo("centro_costos"), positivo("departamento"));
            salidas::Salida s{id, entero(r, 0, "empresa_id"), entero(r, 0, "sucursal_id"), entero(r, 0, "almacen_id"), tipo,
                     usuario, fecha_trabajo, kardex::metodoCosteo(db(), empresa), false};
            s.referencia = obtienetipomovimiento(s.empresa, tipo).clave + "-" + std::to_string(id);
            bloqueaLineas(s.empresa, s.sucursal, s.almacen, r);
            bool parcial = false;
            for (size_t i = 0; i < r.rowCount(); ++i) {
                const std::string surtido = numero(r, i, "surtido"), porSurtir = numero(r, i, "por_surtir");
                if (mayor(porSurtir, surtido)) parcial = true;
                if (!mayor(surtido, "0")) continue;
                salidas::revisaLineaRequisicion(db(), entero(r, i, "requisicion_det_id"), r.cell(i, "estatus").asString(),
                                                numero(r, i, "por_surtir"));
                salidas::LineaSalida l{entero(r, i, "articulo_id"), r.cell(i, "codigo_articulo").asString(), surtido, "0"};
                salidas::escribeLinea(db(), s, l, pre, false, false);
                db().exec(R"(update inventarios.inv_requisiciones_det
                                set por_surtir = greatest(coalesce(por_surtir, 0) - $2::numeric, 0)
                              where requisicion_det_id = $1)",
                          entero(r, i, "requisicion_det_id"), surtido);
            }
            actualizatotalsalida(id);
            const std::string nuevo = parcial ? "PAR" : "SUR";
            db().exec("update inventarios.inv_requisiciones set estatus = $2 where requisicion_id = $1", requisicion, nuevo);
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = requisicion,
                                                  .modulo = modulo,
                                                  .estatusAnterior = estatusAct,
                                                  .estatusActual = nuevo,
                                                  .observaciones = "Surtido al centro de consumo: " + claveCC + " - " +
                                                                   nombreCC,
                                                  .fechaMovimiento = fecha_trabajo});
            tx.commit();
            return id;
        });
    }

    // Reverses one exit; the entry cancellation calls it in process for each exit of the entry.
    void CancelarSalidaAlmacen(int empresa, int id, int usuario, int tipo_movto_id, const std::string& modulo,
                               const std::string& proceso, const std::string& subproceso, const std::string& estatus,
                               const std::string& aplicacion, const DateTime& fecha_movimiento) {
        (void)aplicacion;
        const std::string pre = "TdmMovimientosAlmacen.CancelarSalidaAlmacen. ";
        guarded(pre, [&] {
            const std::string nuevo = organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatus);
            if (nuevo.empty())
                throw Error("No se encontró la configuración para el estatus siguiente del proceso de cancelación");
            db::Transaction tx(db());
            db::Result e = db().query(R"(
                select sucursal_id, almacen_id, tipo_movto_id, entrada_almacen_id from inventarios.inv_salidas_almacen
                 where salida_almacen_id = $1 and empresa_id = $2 for update)", id, empresa);
            if (e.rowCount() == 0 || CheckCambioEstatusSalida(id, estatus))
                throw Error("El estatus de la salida ha cambiado, porque fue procesado por otro usuario, no se puede "
                            "ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.");
            const int sucursal = e.get<int>(0, 0), almacen = e.get<int>(0, 1);
            const int tipoSalida = e.isNull(0, 2) ? 0 : e.get<int>(0, 2);
            const int entrada = e.isNull(0, 3) ? 0 : e.get<int>(0, 3);
            db::Result lineas = db().query(R"(select articulo_id, cantidad::text from inventarios.inv_salidas_almacen_detalle
                                               where salida_almacen_id = $1)", id);
            std::vector<std::pair<int, int>> llaves;
            for (size_t i = 0; i < lineas.rowCount(); ++i) llaves.emplace_back(almacen, lineas.get<int>(i, 0));
            kardex::bloquea(db(), empresa, sucursal, llaves);
            const std::string referencia = obtienetipomovimiento(empresa, tipo_movto_id).clave + "-" + std::to_string(id);
            for (size_t i = 0; i < lineas.rowCount(); ++i) {
                const kardex::Llave k{empresa, sucursal, almacen, lineas.get<int>(i, 0)};
                const std::string cantidad = lineas.get<std::string>(i, 1);
                kardex::InfoExistencias ex = kardex::infoExistencias(db(), k);
                kardex::Movimiento m;
                m.llave = k;
                m.clase = "S";
                m.tipoMovto = tipo_movto_id;
                m.folio = id;
                m.referencia = referencia;
                m.fechaMovimiento = fecha_movimiento;
                m.fechaAntiguedad = fecha_movimiento;
                m.cantidad = negativo(cantidad);
                m.precioUnitario = ex.CostoPromedio;
                m.costoProm = ex.CostoPromedio;
                m.usuario = usuario;
                m.bloquear = false;
                kardex::afecta(db(), m);
                prefixed(pre, [&] { kardex::mueveExistencia(db(), k, cantidad, ex.CostoPromedio, false); });
            }
            if (tipoSalida != 0 && tipoSalida == tiposurtidoentradacompra(empresa)) {
                db().exec("update inventarios.inv_entradas_almacen_detalle set por_surtir = cantidad where entrada_almacen_id = $1",
                          entrada);
                db().exec(R"(update inventarios.inv_entradas_almacen set lista_salidas = null, subestatus = null
                              where entrada_almacen_id = $1)", entrada);
            }
            db().exec(R"(update inventarios.inv_salidas_almacen set estatus = $2, fecha_canc = $3
                          where salida_almacen_id = $1)", id, nuevo, fecha_movimiento);
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = id,
                                                  .modulo = "ISA",
                                                  .estatusAnterior = estatus,
                                                  .estatusActual = "CAN",
                                                  .observaciones = "Cancelación de la Salida",
                                                  .fechaMovimiento = fecha_movimiento});
            tx.commit();
        });
    }

    void actualizatotalsalida(int salida) {
        prefixed(prefijo("actualizatotalsalida"), [&] {
            db().exec(R"(update inventarios.inv_salidas_almacen
                            set total = coalesce((select sum(importe) from inventarios.inv_salidas_almacen_detalle
                                                   where salida_almacen_id = $1), 0)
                          where salida_almacen_id = $1)", salida);
        });
    }

    bool CheckCambioEstatusSalida(int salida_almacen_id, const std::string& estatus) {
        return prefixed("TdmMovimientosAlmacen.CheckCambioEstatusSalida. ", [&] {
            return db().query("select 1 from inventarios.inv_salidas_almacen where salida_almacen_id = $1 and estatus = $2",
                              salida_almacen_id, estatus)
                       .rowCount() == 0;
        });
    }

    static bool memdetallesalidaFilterRecord(const DataSource& h, size_t fila, const DataSource& det, size_t linea) {
        return det.cell(linea, "id").asString() == h.cell(fila, "id").asString();
    }

    std::string obtenerEstatusActualRequisicion(int empresaId, int sucursalId, int requisicionId) {
        return prefixed(prefijo("obtenerEstatusActualRequisicion"), [&] {
            return db()
                .value<std::optional<std::string>>(R"(select estatus from inventarios.inv_requisiciones
                                                       where empresa_id = $1 and sucursal_id = $2 and requisicion_id = $3)",
                                                   empresaId, sucursalId, requisicionId)
                .value_or("");
        });
    }

    Dataset obtenerSalidasAlmacen(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId, int centroconsumoid,
                                  int SocioId, const DateTime& fechaIni, const DateTime& fechaFin,
                                  const std::string& aplicacion, const std::string& condicion_datos) {
        return guarded(prefijo("obtenerSalidasAlmacen"), [&] {
            visibleUser(usuarioId);
            return listaFiltrada(db(), R"(
                select s.*, a.descripcion as descripcion_almacen, t.descripcion as tipo_movto,
                       cc.descripcion as centroconsumo,
                       left()" + catalogs::nombrePartesRecortadas("c") + R"(, 240) as composite_name,
                       case when s.xml is not null then 1 else 0 end as tienecfdi,
                       case when exists (select 1 from adjuntos.adjuntos j
                                          where j.modulo = 'INVSA' and j.documento_id = s.salida_almacen_id)
                            then 1 else 0 end as tieneadjunto
                  from inventarios.inv_salidas_almacen s
                  left join inventarios.inv_almacenes a on a.almacen_id = s.almacen_id
                  left join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = s.tipo_movto_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = s.centro_consumo_id
                  left join clientes c on c.cliente_id = s.cliente_id)" +
                                     kSalidasPeriodo + R"(
                   and ($7 = 0 or s.cliente_id = $7) and ($8 = 0 or s.centro_consumo_id = $8)
                   and ($9 = 0 or s.tipo_movto_id = $9))",
                                 "salida_almacen_id",
                                 {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(usuarioId),
                                  db::toParam(fechaIni), db::toParam(fechaFin), db::toParam(aplicacion),
                                  db::toParam(SocioId), db::toParam(centroconsumoid), db::toParam(TipoMovtoId)},
                                 condicion_datos);
        });
    }

    Dataset obtenerSalidasAlmacenDet(int empresaId, int sucursalId, int usuarioId, const DateTime& fechaIni,
                                     const DateTime& fechaFin, const std::string& aplicacion) {
        return guarded(prefijo("obtenerSalidasAlmacenDet"), [&] {
            visibleUser(usuarioId);
            return dataset(R"(
                select d.*, s.entrada_almacen_id, ar.descripcion, um.descripcion as "unidadMedida"
                  from inventarios.inv_salidas_almacen_detalle d
                  join inventarios.inv_salidas_almacen s on s.salida_almacen_id = d.salida_almacen_id
                  left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id)" +
                               kSalidasPeriodo + " order by d.salida_almacen_id, d.renglon, d.articulo_id",
                           empresaId, sucursalId, usuarioId, fechaIni, fechaFin, aplicacion);
        });
    }

    Dataset SalidaAlmacen(int salida_almacen_id) {
        return guarded("TdmMovimientosAlmacen.SalidaAlmacen. ", [&] {
            return dataset(R"(
                select s.salida_almacen_id, s.fecha_movimiento, cc.descripcion as centro_consumo,
                       a.descripcion as almancen, s.requisicion_id, r.consecutivo,
                       r.fecha_movimiento as fecha_movimiento_req, r.fecha_entrega as fecha_programada
                  from inventarios.inv_salidas_almacen s
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = s.centro_consumo_id
                  left join inventarios.inv_almacenes a on a.almacen_id = s.almacen_id
                  left join inventarios.inv_requisiciones r on r.requisicion_id = s.requisicion_id
                 where s.salida_almacen_id = $1)",
                           salida_almacen_id);
        });
    }

    Dataset SalidaAlmacenDet(int salida_almacen_id) {
        return guarded("TdmMovimientosAlmacen.SalidaAlmacenDet. ", [&] {
            return dataset(R"(
                select d.codigo_articulo, d.importe, ar.descripcion as articulo, um.abreviatura as unidad,
                       d.cantidad as sad_cantidad_entregada, rd.cantidad as red_cantidad_pedida,
                       rd.por_surtir as red_x_surtir, rd.cantidad - rd.por_surtir as red_cantidad_entregada, 0 as cero
                  from inventarios.inv_salidas_almacen_detalle d
                  join inventarios.inv_salidas_almacen s on s.salida_almacen_id = d.salida_almacen_id
                  left join inventarios.inv_articulos ar on ar.articulo_id = d.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
                  left join lateral (select x.cantidad, x.por_surtir from inventarios.inv_requisiciones_det x
                                      where x.requisicion_id = s.requisicion_id and x.articulo_id = d.articulo_id
                                      order by x.requisicion_det_id limit 1) rd on true
                 where d.salida_almacen_id = $1
                 order by d.renglon, d.articulo_id)",
                           salida_almacen_id);
        });
    }

    Dataset CConsumodesdeReq(int entrada_almacen_id, int articulo_id, int unidad_medida_id) {
        return guarded(prefijo("CConsumodesdeReq"), [&] {
            return dataset(R"(
                select cc.* from inventarios.inv_centros_consumo cc
                 where cc.centro_consumo_id in (
                     select r.centro_consumo_id
                       from inventarios.inv_entradas_almacen_ordenes_compra eo
                       join inventarios.inv_requisiciones_ordenes_compra ro
                         on ro.orden_compra_id = eo.orden_compra_id and ro.activo
                       join inventarios.inv_requisiciones r on r.requisicion_id = ro.requisicion_id
                      where eo.entrada_almacen_id = $1 and eo.articulo_id = $2 and eo.unidad_medida_id = $3)
                 order by cc.centro_consumo_id)",
                           entrada_almacen_id, articulo_id, unidad_medida_id);
        });
    }

    Dataset ObtenerExistenciasXAlmacen(int almacen) {
        return guarded(prefijo("ObtenerExistenciasXAlmacen"), [&] {
            return dataset("select * from inventarios.inv_articulos_existencias where almacen_id = $1 order by articulo_id",
                           almacen);
        });
    }

    Dataset ObtenerExistenciaListaArticulos(int almacen, const std::string& lista_articulos) {
        return guarded(prefijo("ObtenerExistenciaListaArticulos"), [&] {
            std::vector<int32_t> articulos = parseIdList(lista_articulos);
            return dataset(R"(select * from inventarios.inv_articulos_existencias
                               where almacen_id = $1 and articulo_id = any($2) order by articulo_id)",
                           almacen, articulos);
        });
    }

    DateTime ultimafechade_salidasdeentrada(int empresa, int entrada_almacen_id) {
        return guarded(prefijo("ultimafechade_salidasdeentrada"), [&] {
            auto f = db().value<std::optional<DateTime>>(R"(select max(fecha_movimiento)::timestamp
                                                              from inventarios.inv_salidas_almacen
                                                             where empresa_id = $1 and entrada_almacen_id = $2)",
                                                         empresa, entrada_almacen_id);
            return f.value_or(DateTime::parse("1899-12-30T00:00:00"));
        });
    }

    // -- the entry lists, aggregates and checks --

    Dataset obtenerEntradasAlmacen(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId, int SocioId,
                                   int centroconsumoid, const DateTime& fechaIni, const DateTime& fechaFin,
                                   const std::string& aplicacion, const std::string& condicion_datos) {
        return guarded(prefijo("obtenerEntradasAlmacen"), [&] {
            visibleUser(usuarioId);
            return listaFiltrada(db(), kColumnasEntrada + kEntradasPeriodo + R"(
                   and ($7 = 0 or e.cliente_id = $7) and ($8 = 0 or e.centro_consumo_id = $8)
                   and ($9 = 0 or e.tipo_movto_id = $9))",
                                 "entrada_almacen_id",
                                 {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(usuarioId),
                                  db::toParam(fechaIni), db::toParam(fechaFin), db::toParam(aplicacion),
                                  db::toParam(SocioId), db::toParam(centroconsumoid), db::toParam(TipoMovtoId)},
                                 condicion_datos);
        });
    }

    Dataset obtenerEntradasAlmacenDet(int empresaId, int sucursalId, int usuarioId, const DateTime& fechaIni,
                                      const DateTime& fechaFin, const std::string& aplicacion) {
        return guarded("Error en TdmMovimientosAlmacen.obtenerEntradasAlmacendet. ", [&] {
            visibleUser(usuarioId);
            return dataset(kLineasEntrada + kEntradasPeriodo + " order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id",
                           empresaId, sucursalId, usuarioId, fechaIni, fechaFin, aplicacion);
        });
    }

    Dataset obtenerEntrada(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId, int SocioId, int EntradaId,
                           const std::string& aplicacion, const std::string& condicion_datos, Dataset& Detalle) {
        return guarded(prefijo("obtenerEntrada"), [&] {
            visibleUser(usuarioId);
            const std::string filtro = " where e.empresa_id = $1 and ($4 = 0 or e.entrada_almacen_id = $4) and " +
                security::userBranchFilter("e.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 5});
            Dataset r = listaFiltrada(db(), kEncabezadoEntrada + kTablasEntrada + filtro + R"(
                   and ($6 = 0 or e.cliente_id = $6) and ($7 = 0 or e.tipo_movto_id = $7))",
                                      "entrada_almacen_id",
                                      {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(usuarioId),
                                       db::toParam(EntradaId), db::toParam(aplicacion), db::toParam(SocioId),
                                       db::toParam(TipoMovtoId)},
                                      condicion_datos);
            Detalle = dataset(kLineasEntrada + filtro + " order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id",
                              empresaId, sucursalId, usuarioId, EntradaId, aplicacion);
            return r;
        });
    }

    Dataset obtenerEntradasParaNCred(int empresaId, int sucursalId, int SocioId, const std::string& condicion_datos,
                                     const DateTime& inicio, const DateTime& fin, Dataset& Detalle) {
        return guarded(prefijo("obtenerEntradasParaNCred"), [&] {
            Dataset r = listaFiltrada(db(), "select distinct 'N'::text as seleccionado, x.* from (" + kColumnasEntrada + R"(
                 where e.empresa_id = $1 and e.sucursal_id = $2 and ($3 = 0 or e.cliente_id = $3)
                   and e.fecha_movimiento >= $4::date and e.fecha_movimiento < $5::date + 1
                   and coalesce(e.estatus, '') <> 'CAN' and )" + kEsCompra + ") x",
                                      "entrada_almacen_id",
                                      {db::toParam(empresaId), db::toParam(sucursalId), db::toParam(SocioId),
                                       db::toParam(inicio), db::toParam(fin)},
                                      condicion_datos);
            std::vector<int32_t> ids;
            for (size_t i = 0; i < r->rowCount(); ++i) ids.push_back(r->cell(i, "entrada_almacen_id").asInt());
            Detalle = dataset(kLineasEntrada + " where d.entrada_almacen_id = any($1)"
                              " order by d.entrada_almacen_id, d.renglon, d.entrada_almacen_det_id", ids);
            return r;
        });
    }

    // The cost of a group is its quantity-weighted average, so that the group's subtotal is its lines'.
    Dataset ObtenerArticulosCompras(int empresa, int almacen, int ejercicio, int periodo, int socioNegocio,
                                    double importeDescuento, std::string& listaEntradas) {
        return guarded(prefijo("ObtenerArticulosCompras"), [&] {
            const std::string base = R"(
                with e as (
                    select e.entrada_almacen_id from inventarios.inv_entradas_almacen e
                      join inventarios.inv_tipos_movtos_almacen t on t.tipo_movto_id = e.tipo_movto_id
                                                                 and t.empresa_id = e.empresa_id and t.entradacompra
                     where e.empresa_id = $1 and e.almacen_id = $2 and e.cliente_id = $5
                       and coalesce(e.estatus, '') <> 'CAN'
                       and e.fecha_movimiento >= make_date($3, $4, 1)
                       and e.fecha_movimiento < make_date($3, $4, 1) + interval '1 month'),
                l as (
                    select d.*, case when coalesce(x.existencia, 0) > 0 then 1 else 0 end as procesar
                      from inventarios.inv_entradas_almacen_detalle d
                      join e on e.entrada_almacen_id = d.entrada_almacen_id
                      left join inventarios.inv_articulos_existencias x
                        on x.empresa_id = d.empresa_id and x.sucursal_id = d.sucursal_id and x.almacen_id = d.almacen_id
                       and x.articulo_id = d.articulo_id))";
            listaEntradas = db().value<std::optional<std::string>>(
                                    base + " select string_agg(x.id::text, ',' order by x.id) from (select distinct entrada_almacen_id as id from l) x",
                                    empresa, almacen, ejercicio, periodo, socioNegocio)
                                .value_or("");
            return dataset(base + R"(,
                t as (select coalesce(sum(cantidad) filter (where procesar = 1), 0) as total from l),
                g as (
                    select l.articulo_id, l.unidad_medida_id, l.codigo_articulo, a.descripcion as descripcion_articulo,
                           um.descripcion as descripcion_unidad, l.procesar, sum(l.cantidad) as cant,
                           coalesce(sum(l.cantidad * l.costo_unitario) / nullif(sum(l.cantidad), 0), 0) as costo_unitario
                      from l
                      left join inventarios.inv_articulos a on a.articulo_id = l.articulo_id
                      left join unidades_medida um on um.unidad_medida_id = l.unidad_medida_id
                     group by l.articulo_id, l.unidad_medida_id, l.codigo_articulo, a.descripcion, um.descripcion, l.procesar),
                u as (
                    select g.*, case when g.procesar = 1 and t.total <> 0 then $6::float8::numeric / t.total else 0 end as descto_uni
                      from g, t)
                select articulo_id, unidad_medida_id, codigo_articulo, descripcion_articulo, descripcion_unidad, procesar,
                       cant, costo_unitario, cant * costo_unitario as subtotal, descto_uni,
                       costo_unitario - descto_uni as nuevo_precio, cant * descto_uni as descto_total,
                       cant * (costo_unitario - descto_uni) as nuevo_subtotal
                  from u
                 order by codigo_articulo, unidad_medida_id)",
                           empresa, almacen, ejercicio, periodo, socioNegocio, importeDescuento);
        });
    }

    Dataset agrupaEntradas(const std::string& listaentradas) {
        return guarded(prefijo("agrupaEntradas"), [&] {
            return dataset(R"(
                select d.empresa_id, d.sucursal_id, d.almacen_id, d.articulo_id, d.codigo_articulo,
                       a.descripcion, d.unidad_medida_id, sum(d.cantidad) as cantidad,
                       coalesce(sum(d.subtotal) / nullif(sum(d.cantidad), 0), 0) as costo_unitario,
                       sum(d.subtotal) as subtotal, sum(d.iva) as iva, sum(d.total) as total,
                       sum(d.cantidad_ent) as cantidad_ent,
                       coalesce(sum(d.subtotal) / nullif(sum(d.cantidad_ent), 0), 0) as costou_ent,
                       d.equivalencia_um, d.porc_iva
                  from inventarios.inv_entradas_almacen_detalle d
                  left join inventarios.inv_articulos a on a.articulo_id = d.articulo_id
                 where d.entrada_almacen_id = any($1)
                 group by d.empresa_id, d.sucursal_id, d.almacen_id, d.articulo_id, d.codigo_articulo, a.descripcion,
                          d.unidad_medida_id, d.porc_iva, d.equivalencia_um
                 order by d.codigo_articulo, d.unidad_medida_id)",
                           parseIdList(listaentradas));
        });
    }

    Dataset obtenerSalidasAsociadasaEntradas(const std::string& lista_entradas) {
        return guarded(prefijo("obtenerSalidasAsociadasaEntradas"), [&] {
            return dataset(R"(
                select d.*, s.entrada_almacen_id, s.fecha_movimiento, s.centro_consumo_id, a.descripcion,
                       um.descripcion as "unidadMedida", cc.descripcion as centro_consumo
                  from inventarios.inv_salidas_almacen s
                  join inventarios.inv_salidas_almacen_detalle d on d.salida_almacen_id = s.salida_almacen_id
                  left join inventarios.inv_articulos a on a.articulo_id = d.articulo_id
                  left join unidades_medida um on um.unidad_medida_id = d.unidad_medida_id
                  left join inventarios.inv_centros_consumo cc on cc.centro_consumo_id = s.centro_consumo_id
                 where s.entrada_almacen_id = any($1)
                 order by s.salida_almacen_id, d.articulo_id)",
                           parseIdList(lista_entradas));
        });
    }

    bool existedocto(int pempresa_id, const std::string& pdocto, int psocio, std::string& lista) {
        return guarded(prefijo("existedocto"), [&] {
            lista = db().value<std::optional<std::string>>(R"(
                select string_agg(entrada_almacen_id::text, ', ' order by entrada_almacen_id)
                  from inventarios.inv_entradas_almacen
                 where empresa_id = $1 and numero_docto = $2 and cliente_id = $3 and coalesce(estatus, '') <> 'CAN')",
                                                           pempresa_id, pdocto, psocio)
                        .value_or("");
            return !lista.empty();
        });
    }

    // Membership in the parsed list: entry 12 is not in "112,120".
    bool tieneNotasCredito(int empresa, int almacen, int entrada) {
        return guarded("TdmMovimientosAlmacen.tieneNotasCredito. ", [&] {
            db::Result n = db().query(R"(
                select coalesce(lista_entradas, '') from inventarios.inv_notas_credito
                 where empresa_id = $1 and almacen_id = $2 and tipo = 'PRO' and estatus = 'CAP')",
                                      empresa, almacen);
            for (size_t i = 0; i < n.rowCount(); ++i)
                for (int32_t id : parseIdList(n.get<std::string>(i, 0)))
                    if (id == entrada) return true;
            return false;
        });
    }

    bool tieneRequisicion(int salida_almacen_id) {
        return guarded("TdmMovimientosAlmacen.tieneRequisicion. ", [&] {
            return db().value<bool>(R"(select exists (select 1 from inventarios.inv_salidas_almacen
                                                        where salida_almacen_id = $1 and requisicion_id > 0))",
                                    salida_almacen_id);
        });
    }

    // Exit rows only: under "PEPS" the entry's own rows carry its id as their origin too.
    bool ExistenSalidasSurtidas(int empresa_id, int sucursal_id, int almacen_id, int identificador_entrada,
                                std::string& DescError) {
        DescError.clear();
        try {
            return db().value<bool>(R"(select exists (select 1 from inventarios.inv_kardex
                                                        where empresa_id = $1 and sucursal_id = $2 and almacen_id = $3
                                                          and entrada_origen = $4 and tipo = 'S'))",
                                    empresa_id, sucursal_id, almacen_id, identificador_entrada);
        } catch (const std::exception& e) {
            db().rollback();
            DescError = std::string("Error en TdmMovimientosAlmacen.ExistenSalidasSurtidas.\r") + e.what();
            return false;
        }
    }

private:
    bool mayor(const std::string& a, const std::string& b) { return salidas::mayor(db(), a, b); }

    // The entry's lines posted back out of the ledger and the stock rows. Under FIFO the rows carry the
    // entry's own date as age date, so that they close the entry's layer and no other.
    void reversaLineas(int empresa, int sucursal, int almacen, int id, int tipoMovto, int usuario,
                       const DateTime& fecha, const DateTime& fechaEntrada) {
        const std::string pre = "TdmMovimientosAlmacen.CancelarEntradaAlmacen. ";
        // The age date of the line's own layer, time of day included, so that the reversal closes that
        // layer and no other.
        db::Result l = db().query(R"(
            select d.entrada_almacen_det_id, d.articulo_id, d.codigo_articulo, d.cantidad_ent::text, d.costou_ent::text,
                   coalesce(a.descripcion, ''),
                   (select k.fecha_antiguedad from inventarios.inv_kardex k
                     where k.entrada_origen = $1 and k.det_entrada_origen = d.entrada_almacen_det_id and k.folio = $1
                       and k.tipo = 'E' and k.entrada > 0
                     order by k.idkdx limit 1)
              from inventarios.inv_entradas_almacen_detalle d
              left join inventarios.inv_articulos a on a.empresa_id = $2 and a.codigo_articulo = d.codigo_articulo
             where d.entrada_almacen_id = $1
             order by d.renglon, d.entrada_almacen_det_id)", id, empresa);
        std::vector<std::pair<int, int>> llaves;
        for (size_t i = 0; i < l.rowCount(); ++i) llaves.emplace_back(almacen, l.get<int>(i, 1));
        kardex::bloquea(db(), empresa, sucursal, llaves);
        const bool peps = kardex::esPeps(kardex::metodoCosteo(db(), empresa));
        const std::string referencia = obtienetipomovimiento(empresa, tipoMovto).clave + "-" + std::to_string(id);
        for (size_t i = 0; i < l.rowCount(); ++i) {
            const kardex::Llave k{empresa, sucursal, almacen, l.get<int>(i, 1)};
            const std::string cantidad = l.isNull(i, 3) ? "0" : l.get<std::string>(i, 3);
            const std::string costo = l.isNull(i, 4) ? "0" : l.get<std::string>(i, 4);
            const kardex::InfoExistencias ex = kardex::infoExistencias(db(), k);
            if (db().value<bool>("select $1::numeric > $2::numeric", cantidad, ex.ExistenciaActual))
                throw Error("La existencia del articulo " + l.get<std::string>(i, 5) +
                            " es menor a la cantidad a la que desea darle salida, revise la información.\n\r  Existencia: " +
                            db().value<std::string>("select trim_scale($1::numeric)::text", ex.ExistenciaActual) +
                            "\n\r  Cantidad: " + db().value<std::string>("select trim_scale($1::numeric)::text", cantidad));
            kardex::Movimiento m;
            m.llave = k;
            m.clase = "E";
            m.tipoMovto = tipoMovto;
            m.folio = id;
            m.referencia = referencia;
            m.fechaMovimiento = fecha;
            m.fechaAntiguedad = !peps ? fecha : l.isNull(i, 6) ? fechaEntrada : l.get<DateTime>(i, 6);
            m.cantidad = negativo(cantidad);
            m.precioUnitario = costo;
            m.costoProm = kardex::costoPromedio(db(), ex.ExistenciaActual, ex.CostoPromedio, negativo(cantidad), costo);
            m.usuario = usuario;
            m.entradaOrigen = id;
            m.detEntradaOrigen = l.get<int>(i, 0);
            m.bloquear = false;
            kardex::afecta(db(), m);
            prefixed(pre, [&] { kardex::mueveExistencia(db(), k, negativo(cantidad), m.costoProm, false); });
        }
    }

    erp::TParametrosInterfazQ7 obtenerparametrosinterfaz_q7(int empresa, int sucursal) {
        return prefixed("Error en TdmMovimientosAlmacen.obtenerparametrosinterfaz_q7. ",
                        [&] { return erp::obtenerparametrosinterfaz_q7(db(), settings(), empresa, sucursal); });
    }

    // The entry is committed: a failed sending leaves it pending, its cause in the log, and the insert
    // still returns its key so that the client does not save it again.
    void enviaEnLinea(int empresa, int sucursal, int usuario, int id, const DateTime& fecha) {
        try {
            Enviar_a_CxP(empresa, sucursal, usuario, "OV", std::to_string(id), fecha, false);
        } catch (const std::exception& e) {
            try {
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

    std::string columnaEntrada(const char* columna, int empresa, int id) {
        return db()
            .value<std::optional<std::string>>(std::string("select ") + columna +
                                                   " from inventarios.inv_entradas_almacen where empresa_id = $1 and "
                                                   "entrada_almacen_id = $2",
                                               empresa, id)
            .value_or("");
    }

    // The ledger and stock rows of every line's article in the document's warehouse, locked before the
    // first line is read.
    void bloqueaLineas(int empresa, int sucursal, int almacen, const DataSource& det) {
        std::vector<std::pair<int, int>> llaves;
        for (size_t i = 0; i < det.rowCount(); ++i) llaves.emplace_back(almacen, entero(det, i, "articulo_id"));
        kardex::bloquea(db(), empresa, sucursal, llaves);
    }

    static Dataset subconjunto(const DataSource& det, const std::vector<size_t>& filas) {
        std::vector<Column> columnas;
        for (size_t c = 0; c < det.columnCount(); ++c) columnas.push_back(det.column(c));
        auto t = std::make_shared<Table>(std::move(columnas));
        for (size_t f : filas) {
            std::vector<Value> v;
            for (size_t c = 0; c < det.columnCount(); ++c) v.push_back(det.cell(f, c));
            t->appendRow(std::move(v));
        }
        return t;
    }

    void revisaEntradaSurtible(int empresa, int entrada) {
        db::Result e = db().query(R"(select estatus, subestatus from inventarios.inv_entradas_almacen
                                      where entrada_almacen_id = $1 and empresa_id = $2 for update)", entrada, empresa);
        if (e.rowCount() == 0 || e.isNull(0, 0) || e.get<std::string>(0, 0) != "CAP")
            throw Error(std::string("El estatus") + kCambioEntrada);
        if (!e.isNull(0, 1) && e.get<std::string>(0, 1) == "SUR") throw Error(std::string("El subestatus") + kCambioEntrada);
    }

    // The exit's quantity applied to the entry's lines of the article, each linked to the exit.
    void surteEntrada(int entrada, int articulo, int centro, int salida, int unidad, const std::string& cantidad) {
        db::Result d = db().query(R"(select entrada_almacen_det_id, coalesce(por_surtir, 0)::text
                                       from inventarios.inv_entradas_almacen_detalle
                                      where entrada_almacen_id = $1 and articulo_id = $2
                                      order by renglon, entrada_almacen_det_id for update)", entrada, articulo);
        std::string resta = cantidad;
        for (size_t i = 0; i < d.rowCount(); ++i) {
            const int linea = d.get<int>(i, 0);
            db().exec(R"(insert into inventarios.inv_entradas_almacen_detalle_salidas
                             (entrada_almacen_id, entrada_almacen_det_id, articulo_id, centro_consumo_id, salida_almacen_id,
                              unidad_medida_id)
                         values ($1, $2, $3, $4, $5, $6))", entrada, linea, articulo, centro, salida, unidad);
            if (!mayor(resta, "0")) continue;
            resta = db().value<std::string>(R"(
                with a as (select least($2::numeric, $3::numeric) as q),
                u as (update inventarios.inv_entradas_almacen_detalle set por_surtir = coalesce(por_surtir, 0) - (select q from a)
                       where entrada_almacen_det_id = $1)
                select ($2::numeric - (select q from a))::text)", linea, resta, d.get<std::string>(i, 1));
        }
    }

    void insertaEncabezadoEntrada(int id, const DataSource& h) {
        static const std::vector<std::string> columnas = {
            "empresa_id", "sucursal_id", "almacen_id", "fecha_movimiento", "estatus", "observaciones", "tipo_movto_id",
            "usuariosis", "cliente_id", "numero_docto", "fecha_docto", "subtotal", "iva", "total", "desde_oc",
            "lista_oc", "salida_almacen_id", "enviado_cxp", "descripcion", "dias_credito", "fecha_vencimiento",
            "fecha_programacion", "retencion_isr", "retencion_iva", "retencion_ice", "porc_retiva", "porc_retisr",
            "porc_retice", "centro_consumo_id", "departamento", "area", "centro_costos", "alertadup", "reenviado_cxp"};
        db::Params p{db::toParam(id)};
        std::string nombres = "entrada_almacen_id", valores = "$1";
        for (const auto& c : columnas) {
            Value v = campo(h, 0, c);
            if (v.is<std::string>() && v.get<std::string>().empty() && c != "estatus" && c != "observaciones" &&
                c != "lista_oc" && c != "descripcion" && c != "numero_docto")
                v = Value();
            p.push_back(db::toParam(v));
            nombres += ", " + c;
            valores += ", $" + std::to_string(p.size());
        }
        db().run("insert into inventarios.inv_entradas_almacen (" + nombres +
                     ", momento, retencion_flete, porc_retflete) values (" + valores + ", localtimestamp, 0, 0)",
                 p);
    }

    int insertaLineaEntrada(int entrada, const DataSource& det, size_t i, const std::string& cuenta,
                            const std::string& porSurtir) {
        return db().value<int>(R"(
            insert into inventarios.inv_entradas_almacen_detalle
                (entrada_almacen_id, empresa_id, sucursal_id, almacen_id, articulo_id, codigo_articulo, unidad_medida_id,
                 cantidad, costo_unitario, cantidad_ent, costou_ent, equivalencia_um, porc_iva, subtotal, iva, total,
                 descripcion, renglon, tipo_compra, por_surtir)
            values ($1, $2, $3, $4, $5, $6, $7, $8::numeric, $9::numeric, $10::numeric, $11::numeric, $12::numeric,
                    $13::numeric, $14::numeric, $15::numeric, $16::numeric, $17, $18, $19, $20::numeric)
            returning entrada_almacen_det_id)",
                               entrada, det.cell(i, "empresa_id"), det.cell(i, "sucursal_id"), det.cell(i, "almacen_id"),
                               det.cell(i, "articulo_id"), det.cell(i, "codigo_articulo"), campo(det, i, "unidad_medida_id"),
                               numero(det, i, "cantidad"), numero(det, i, "costo_unitario"), numero(det, i, "cantidad_ent"),
                               numero(det, i, "costou_ent"), numero(det, i, "equivalencia_um"), numero(det, i, "porc_iva"),
                               numero(det, i, "subtotal"), numero(det, i, "iva"), numero(det, i, "total"),
                               campo(det, i, "descripcion").asString(), int(i + 1), cuenta, porSurtir);
    }

    // The supplier's last price of the article in the line's purchase unit; a change keeps the old one.
    void precioProveedor(int empresa, int proveedor, int usuario, const DataSource& det, size_t i) {
        const int articulo = entero(det, i, "articulo_id"), unidad = entero(det, i, "unidad_medida_id");
        const std::string costo = numero(det, i, "costo_unitario");
        db::Result r = db().query(R"(
            select ctid::text, precio is distinct from $5::numeric from inventarios.inv_articulos_proveedores
             where empresa_id = $1 and proveedor_id = $2 and articulo_id = $3 and unidad_medida_id = $4
             limit 1 for update)", empresa, proveedor, articulo, unidad, costo);
        if (r.rowCount() == 0) {
            db().exec(R"(
                insert into inventarios.inv_articulos_proveedores
                    (articulo_id, empresa_id, proveedor_id, unidad_medida_id, precio, fecha_preciocompra, descuento,
                     ult_precio_cotizado, fecha_cotizacion, vigencia_cotizacion, prioridad)
                values ($1, $2, $3, $4, $5::numeric, localtimestamp, 0, 0, null, null, $6))",
                      articulo, empresa, proveedor, unidad, costo, ObtenerSiguientePrioridad(empresa, articulo));
            return;
        }
        if (!r.get<bool>(0, 1)) return;
        db().exec(R"(
            with viejo as (
                select * from inventarios.inv_articulos_proveedores where ctid = $1::tid),
            h as (
                insert into inventarios.inv_articulos_historial_precios
                    (articulo_id, proveedor_id, empresa_id, unidad_medida_id, precio, fecha_preciocompra, descuento,
                     ult_precio_cotizado, fecha_cotizacion, vigencia_cotizacion, usuario_id, momento)
                select articulo_id, proveedor_id, empresa_id, unidad_medida_id, precio, localtimestamp, descuento,
                       ult_precio_cotizado, fecha_cotizacion, vigencia_cotizacion, $3, localtimestamp from viejo)
            update inventarios.inv_articulos_proveedores set precio = $2::numeric, fecha_preciocompra = localtimestamp
             where ctid = $1::tid)", r.get<std::string>(0, 0), costo, usuario);
    }

    // The line's purchase quantity applied to the pending order lines of its article, oldest order first.
    void aplicaOrdenes(int entrada, const std::vector<int32_t>& ordenes, const DataSource& det, size_t i) {
        const int articulo = entero(det, i, "articulo_id"), unidad = entero(det, i, "unidad_medida_id");
        db::Result d = db().query(R"(
            select d.orden_compra_id, d.orden_compra_det_id, coalesce(d.por_recibir, 0)::text
              from inventarios.inv_ordenes_compra_det d
              join inventarios.inv_ordenes_compra o on o.orden_compra_id = d.orden_compra_id
             where d.orden_compra_id = any($1) and d.articulo_id = $2
             order by o.fecha_movimiento, o.orden_compra_id, d.orden_compra_det_id)", ordenes, articulo);
        std::string resta = numero(det, i, "cantidad");
        for (size_t j = 0; j < d.rowCount(); ++j) {
            const int orden = d.get<int>(j, 0), linea = d.get<int>(j, 1);
            db().exec(R"(
                insert into inventarios.inv_entradas_almacen_ordenes_compra
                    (entrada_almacen_id, articulo_id, orden_compra_id, orden_compra_det_id, unidad_medida_id, codigo_articulo)
                select $1, $2, $3, $4, $5, $6
                 where not exists (select 1 from inventarios.inv_entradas_almacen_ordenes_compra
                                    where entrada_almacen_id = $1 and articulo_id = $2 and orden_compra_id = $3
                                      and orden_compra_det_id = $4 and unidad_medida_id = $5))",
                      entrada, articulo, orden, linea, unidad, det.cell(i, "codigo_articulo"));
            if (!mayor(resta, "0")) continue;
            resta = db().value<std::string>(R"(
                with a as (select least($2::numeric, $3::numeric) as q),
                u as (update inventarios.inv_ordenes_compra_det set por_recibir = coalesce(por_recibir, 0) - (select q from a)
                       where orden_compra_det_id = $1)
                select ($2::numeric - (select q from a))::text)", linea, resta, d.get<std::string>(j, 2));
        }
    }

    void mueveOrdenes(int entrada, int empresa, const std::vector<int32_t>& ordenes) {
        const std::string siguiente = db()
            .value<std::optional<std::string>>(R"(select estatus_siguiente from configuracion_procesos
                                                   where empresa_id = $1 and modulo_id = 'INO' and proceso_id = 'REA'
                                                     and subproceso_id = 'REA' and activo limit 1)", empresa)
            .value_or("");
        db::Result o = db().query(R"(
            select o.orden_compra_id, trim(coalesce(o.estatus, '')),
                   coalesce((select sum(cantidad) from inventarios.inv_ordenes_compra_det d
                              where d.orden_compra_id = o.orden_compra_id), 0)
                   <> coalesce((select sum(por_recibir) from inventarios.inv_ordenes_compra_det d
                                 where d.orden_compra_id = o.orden_compra_id), 0),
                   coalesce((select sum(por_recibir) from inventarios.inv_ordenes_compra_det d
                              where d.orden_compra_id = o.orden_compra_id), 0) <> 0
              from inventarios.inv_ordenes_compra o
             where o.orden_compra_id = any($1)
             order by o.fecha_movimiento, o.orden_compra_id)", ordenes);
        for (size_t i = 0; i < o.rowCount(); ++i) {
            const int orden = o.get<int>(i, 0);
            if (o.get<std::string>(i, 1) == siguiente)
                throw Error("El estatus de la orden de compra " + std::to_string(orden) + " cambió.");
            if (o.get<bool>(i, 2))
                db().exec(R"(update inventarios.inv_ordenes_compra set estatus = $2, subestatus = $3, entrada_almacen_id = $4
                              where orden_compra_id = $1)", orden, siguiente, o.get<bool>(i, 3) ? "PAR" : "REC", entrada);
            else
                db().exec(R"(update inventarios.inv_ordenes_compra set estatus = $2, entrada_almacen_id = $3
                              where orden_compra_id = $1)", orden, siguiente, entrada);
        }
    }
};

void publishMovimientosAlmacen(rpc::Registry& r) {
    auto entrada = rpc::Provider::make("dspEntradasAlmacenEdit",
                                       "select * from inventarios.inv_entradas_almacen where entrada_almacen_id = :entrada_almacen_id",
                                       "inventarios.inv_entradas_almacen");
    entrada->key({"entrada_almacen_id"}).keyOnly();
    auto entradaDet = rpc::Provider::make("dspEntradasAlmacenDetEdit", R"(
        select * from inventarios.inv_entradas_almacen_detalle where entrada_almacen_id = :entrada_almacen_id
         order by renglon, entrada_almacen_det_id)", "inventarios.inv_entradas_almacen_detalle");
    entradaDet->key({"entrada_almacen_det_id"}).keyOnly();
    auto salida = rpc::Provider::make("dspSalidasAlmacenEdit",
                                      "select * from inventarios.inv_salidas_almacen where salida_almacen_id = :salida_almacen_id",
                                      "inventarios.inv_salidas_almacen");
    salida->key({"salida_almacen_id"}).keyOnly();
    // The lines have no key of their own: they are read, and edited by the whole exit's key only.
    auto salidaDet = rpc::Provider::make("dspSalidasAlmacenDetEdit", R"(
        select d.*, 0.00::numeric(15,2) as existencia from inventarios.inv_salidas_almacen_detalle d
         where d.salida_almacen_id = :salida_almacen_id order by d.articulo_id)",
                                         "inventarios.inv_salidas_almacen_detalle");
    salidaDet->key({"salida_almacen_id", "articulo_id"}).keyOnly();

    auto b = r.module<TdmMovimientosAlmacen>("TdmMovimientosAlmacen");
    using M = TdmMovimientosAlmacen;
    b.provider(entrada)
        .provider(entradaDet)
        .provider(salida)
        .provider(salidaDet)
        .method("InsertarEntradaAlmacen", &M::InsertarEntradaAlmacen, {"ds", "dsDet"})
        .method("actualizaxmlentrada", &M::actualizaxmlentrada, {"id", "pxml", "cfd_version"})
        .method("CancelarEntradaAlmacen", &M::CancelarEntradaAlmacen,
                {"empresa", "sucursal", "id", "usuario", "tipo_movto_id", "modulo", "proceso", "subproceso", "estatus",
                 "aplicacion", "fecha_movimiento"})
        .method("Enviar_a_CxP", &M::Enviar_a_CxP,
                {"empresa", "sucursal", "usuario", "aplicacion", "listaentradas", "fecha_movimiento", "reenvio"})
        .method("entradas_enviopendienteacxp", &M::entradas_enviopendienteacxp,
                {"empresaId", "SocioId", "fechaIni", "fechaFin"})
        .method("entradasdet_enviopendienteacxp", &M::entradasdet_enviopendienteacxp,
                {"empresaId", "SocioId", "fechaIni", "fechaFin"})
        .method("actualiza_enviadoacxp", &M::actualiza_enviadoacxp, {"id", "valor"})
        .method("actualiza_reenviadoacxp", &M::actualiza_reenviadoacxp, {"id", "valor"})
        .method("actualiza_enviadoacxpsalidas", &M::actualiza_enviadoacxpsalidas, {"id", "valor"})
        .method("actualiza_listaenviadoacxp", &M::actualiza_listaenviadoacxp,
                {"empresa", "sucursal", "usuario", "lista", "valor", "fecha_movimiento"})
        .method("recuperaxmlentrada", &M::recuperaxmlentrada, {"id"})
        .method("CheckCambioEstatusEntrada", &M::CheckCambioEstatusEntrada, {"entrada_almacen_id", "estatus"})
        .method("obtenerEstatusAnteriorOrdenCompra", &M::obtenerEstatusAnteriorOrdenCompra,
                {"empresaId", "moduloId", "procesoId", "subprocesoId"})
        .method("obtenerEstatusActualEntrada", &M::obtenerEstatusActualEntrada, {"empresa", "id"})
        .method("obtenerSubEstatusActualEntrada", &M::obtenerSubEstatusActualEntrada, {"empresa", "id"})
        .method("RegistraBitacora", &M::RegistraBitacora,
                {"empresa", "usuario", "documento", "modulo", "estatusAnterior", "estatusActual", "observaciones",
                 "fecha_movimiento"})
        .method("getEstatusSiguiente", &M::getEstatusSiguiente,
                {"empresa", "modulo", "proceso", "subproceso", "estatusActual"})
        .method("InsertarSalidaAlmacen", &M::InsertarSalidaAlmacen,
                {"empresaId", "sucursalId", "almacenId", "centroconsumoid", "tipo_movtoid", "usuarioId",
                 "requisicionid", "entrada_almacenid", "centro_costos", "departamento", "area", "cliente_id", "total",
                 "fecha_movimiento", "estatus", "observaciones", "referencia", "enviado_cxp", "dsDet"})
        .method("InsertarSalidas", &M::InsertarSalidas, {"ds", "dsDet"})
        .method("SurtirRequisicion", &M::SurtirRequisicion,
                {"ds", "empresa", "sucursal", "centro_consumo", "usuario", "claveCC", "nombreCC", "modulo",
                 "estatusAct", "fecha_trabajo"})
        .method("obtenerSalidasAlmacen", &M::obtenerSalidasAlmacen,
                {"empresaId", "sucursalId", "usuarioId", "TipoMovtoId", "centroconsumoid", "SocioId", "fechaIni",
                 "fechaFin", "aplicacion", "condicion_datos"})
        .method("obtenerSalidasAlmacenDet", &M::obtenerSalidasAlmacenDet,
                {"empresaId", "sucursalId", "usuarioId", "fechaIni", "fechaFin", "aplicacion"})
        .method("SalidaAlmacen", &M::SalidaAlmacen, {"salida_almacen_id"})
        .method("SalidaAlmacenDet", &M::SalidaAlmacenDet, {"salida_almacen_id"})
        .method("CConsumodesdeReq", &M::CConsumodesdeReq, {"entrada_almacen_id", "articulo_id", "unidad_medida_id"})
        .method("ObtenerExistenciasXAlmacen", &M::ObtenerExistenciasXAlmacen, {"almacen"})
        .method("ObtenerExistenciaListaArticulos", &M::ObtenerExistenciaListaArticulos, {"almacen", "lista_articulos"})
        .method("ultimafechade_salidasdeentrada", &M::ultimafechade_salidasdeentrada, {"empresa", "entrada_almacen_id"})
        .method("obtenerEntradasAlmacen", &M::obtenerEntradasAlmacen,
                {"empresaId", "sucursalId", "usuarioId", "TipoMovtoId", "SocioId", "centroconsumoid", "fechaIni",
                 "fechaFin", "aplicacion", "condicion_datos"})
        .method("obtenerEntradasAlmacenDet", &M::obtenerEntradasAlmacenDet,
                {"empresaId", "sucursalId", "usuarioId", "fechaIni", "fechaFin", "aplicacion"})
        .method("obtenerEntrada", &M::obtenerEntrada,
                {"empresaId", "sucursalId", "usuarioId", "TipoMovtoId", "SocioId", "EntradaId", "aplicacion",
                 "condicion_datos", "Detalle"})
        .method("obtenerEntradasParaNCred", &M::obtenerEntradasParaNCred,
                {"empresaId", "sucursalId", "SocioId", "condicion_datos", "inicio", "fin", "Detalle"})
        .method("ObtenerArticulosCompras", &M::ObtenerArticulosCompras,
                {"empresa", "almacen", "ejercicio", "periodo", "socioNegocio", "importeDescuento", "listaEntradas"})
        .method("agrupaEntradas", &M::agrupaEntradas, {"listaentradas"})
        .method("obtenerSalidasAsociadasaEntradas", &M::obtenerSalidasAsociadasaEntradas, {"lista_entradas"})
        .method("existedocto", &M::existedocto, {"pempresa_id", "pdocto", "psocio", "lista"})
        .method("tieneNotasCredito", &M::tieneNotasCredito, {"empresa", "almacen", "entrada"})
        .method("tieneRequisicion", &M::tieneRequisicion, {"salida_almacen_id"})
        .method("ExistenSalidasSurtidas", &M::ExistenSalidasSurtidas,
                {"empresa_id", "sucursal_id", "almacen_id", "identificador_entrada", "DescError"})
        .method("obtienecostopromedio", &M::obtienecostopromedio,
                {"ExistenciaActual", "CostoPromedioActual", "CantidadEntrante", "CostoUnitariodeEntrada"})
        .method("obtenerultimacomprakardex", &M::obtenerultimacomprakardex,
                {"empresaId", "sucursalId", "almacenId", "articuloId"})
        .method("siguientesal", &M::siguientesal)
        .method("fechaservidor", &M::fechaservidor)
        .method("tipoentradaxcompra", &M::tipoentradaxcompra, {"e"})
        .method("tipocancelaentradaxcompra", &M::tipocancelaentradaxcompra, {"e"})
        .method("tiposurtidorequisicion", &M::tiposurtidorequisicion, {"e"})
        .method("tipoinventarioinicial", &M::tipoinventarioinicial, {"e"})
        .method("tiponotacredito", &M::tiponotacredito, {"e"})
        .method("tiposurtidoentradacompra", &M::tiposurtidoentradacompra, {"e"})
        .method("tipocancelasurtidoentradacompra", &M::tipocancelasurtidoentradacompra, {"e"})
        .method("tipoentradaxdevcconsumo", &M::tipoentradaxdevcconsumo, {"e"})
        .method("BuscaInsertaTipoMovto", &M::BuscaInsertaTipoMovto,
                {"empresa_id", "clave", "descripcion", "tipo", "entradacompra", "surtidorequisicion", "modificable"})
        .method("base_existencia_lista", &M::base_existencia_lista,
                {"empresaId", "sucursalId", "almacenId", "lista_articulos"})
        .method("distribucion_salidapeps", &M::distribucion_salidapeps,
                {"empresaId", "sucursalId", "almacenId", "articuloId", "salida", "importe_salida"})
        .method("kardexdesalida", &M::kardexdesalida, {"empresaId", "sucursalId", "almacenId", "id_salida"})
        .method("devolucionesdesalida", &M::devolucionesdesalida,
                {"empresaId", "sucursalId", "almacenId", "id_salida"});
}

}  // namespace zf::inventory
