// TdmMovimientosAlmacen: warehouse entries, their lines, the supplier prices and the purchase orders they fill.
#include "core/cantidades.h"
#include "core/decimal.h"
#include "core/generalutils.h"
#include "db/insert.h"
#include "db/result.h"
#include "inventory/movimientosalmacen.h"
#include "inventory/salidas.h"
#include "organisation/bitacora.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

// Stores an entry and all that follows from it, and returns its new id. Stock and kardex work with
// cantidad_ent and costou_ent, while supplier prices and purchase orders use cantidad and
// costo_unitario; mixing the two pairs would post quantities in the wrong unit. The header dataset
// is read at row 0 alone.
int TdmMovimientosAlmacen::InsertarEntradaAlmacen(const Dataset& ds, const Dataset& dsDet) {
    return guarded("TdmMovimientosAlmacen.InsertarEntradaAlmacen. ", [&] {
        const DataSource& h = *ds;
        const DataSource& det = *dsDet;
        if (h.rowCount() == 0) throw Error("No se recibió el encabezado de la entrada.");
        // Runs before an id is drawn and before the transaction opens, so rejected figures leave
        // nothing to undo.
        revisaEntrada(h, det);
        // Needed ahead of the inserts, because the header, lines, order links, kardex folio and
        // log row all carry it.
        const int id = getNextId();
        db::Transaction tx(db());
        const int empresa = entero(h, 0, "empresa_id"), sucursal = entero(h, 0, "sucursal_id"),
                  almacen = entero(h, 0, "almacen_id"), tipoMovto = entero(h, 0, "tipo_movto_id"),
                  usuario = entero(h, 0, "usuariosis"), proveedor = entero(h, 0, "cliente_id");
        const DateTime fecha = h.cell(0, "fecha_movimiento").asDateTime();
        const organisation::TParametrosInterfazQ7 interfaz = obtenerparametrosinterfaz_q7(empresa, sucursal);
        // A null flag counts as false. With the flag off lista_oc is not parsed and no order is
        // touched, although the header still stores the text as received.
        const bool desdeOc = !campo(h, 0, "desde_oc").isNull() && campo(h, 0, "desde_oc").asBool();
        const std::vector<int32_t> ordenes = desdeOc ? parseIdList(campo(h, 0, "lista_oc").asString())
                                                     : std::vector<int32_t>{};
        if (desdeOc) {
            // The orders' ids travel inside a text: each is held to its company before anything is written.
            rpc::CompanyReach reach(*this);
            // Distinct, so a list of twenty orders of one company leads to a single check. Orders
            // without a company give no row here.
            db::Result empresas = db().query(R"(select distinct empresa_id from inventarios.inv_ordenes_compra
                                               where orden_compra_id = any($1) and empresa_id is not null)", ordenes);
            for (size_t i = 0; i < empresas.rowCount(); ++i) reach.company(empresas.get<int>(i, 0));
        }
        insertaEncabezadoEntrada(id, h);
        if (desdeOc) {
            // Locked in id order before their status and pending quantities are read again.
            db().exec(R"(select 1 from inventarios.inv_ordenes_compra where orden_compra_id = any($1)
                         order by orden_compra_id for update)", ordenes);
            // The not exists looks at all the listed orders together, not at the order being
            // inserted: if the entry already had a link to one of them, none would be added. For a
            // new entry it holds for every row, since a statement does not see its own inserts.
            db().exec(R"(
                insert into inventarios.inv_entradas_ordenes (orden_compra_id, entrada_almacen_id)
                select o.orden_compra_id, $2 from inventarios.inv_ordenes_compra o
                 where o.orden_compra_id = any($1)
                   and not exists (select 1 from inventarios.inv_entradas_ordenes x
                                    where x.entrada_almacen_id = $2 and x.orden_compra_id = any($1))
                 order by o.orden_compra_id)", ordenes, id);
        }
        // Called for the whole set of lines before the loop reads any stock. The movements built
        // below are sent with bloquear set to false, so this call must stay ahead of them.
        bloqueaLineas(empresa, sucursal, almacen, det);
        const std::string metodo = kardex::metodoCosteo(db(), empresa);
        // These two types steer the loop: a purchase entry starts with its quantity in por_surtir,
        // and a return from consumption skips the supplier price and, under PEPS, goes back into
        // existing layers.
        const int tipoCompra = tipoentradaxcompra(empresa), tipoDevolucion = tipoentradaxdevcconsumo(empresa);
        // The type's key and the entry id: key EC and entry 57 give EC-57.
        const std::string referencia = obtienetipomovimiento(empresa, tipoMovto).clave + "-" + std::to_string(id);
        for (size_t i = 0; i < det.rowCount(); ++i) {
            const kardex::Llave k{empresa, sucursal, almacen, entero(det, i, "articulo_id")};
            const std::string cantidadEnt = numero(det, i, "cantidad_ent"), costoEnt = numero(det, i, "costou_ent");
            // Read again for each line, because an earlier line of the same article has already
            // moved the stock. The values in ex are those before this line, which is what
            // costoPromedio needs, so both calls must come before mueveExistencia.
            kardex::InfoExistencias ex = kardex::resincroniza(db(), k);
            const std::string cuenta = getInfoArticulo_CXP(empresa, k.articulo);
            const std::string costo = kardex::costoPromedio(db(), ex.ExistenciaActual, ex.CostoPromedio,
                                                            cantidadEnt, costoEnt);
            // The line is stored before its kardex movement because under PEPS the movement needs
            // the line's id as its origin. Entries other than purchases get a por_surtir of 0.
            const int linea = insertaLineaEntrada(id, det, i, cuenta, tipoMovto == tipoCompra ? cantidadEnt : "0");
            kardex::Movimiento m;
            m.llave = k;
            m.clase = "E";
            m.tipoMovto = tipoMovto;
            m.folio = id;
            m.referencia = referencia;
            m.fechaMovimiento = fecha;
            // For an ordinary entry the stock's age starts on the entry date. Returned layers
            // replace this below with the date of the layer they came from, so a return does not
            // make old stock look new.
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
                // One kardex movement is written per layer: a return of 5 that comes back as
                // layers of 3 and 2 gives two movements, with their own price, date and origins.
                // importe is required by the call and not used afterwards.
                Dataset capas = kardex::devolucionCapas(db(), k, entero(h, 0, "salida_almacen_id"), cantidadEnt,
                                                        importe);
                for (size_t j = 0; j < capas->rowCount(); ++j) {
                    // A fresh copy for each layer, so no value of one layer carries over to the
                    // next. Folio, reference, movement date and average cost stay those of the
                    // entry.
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
                // Under PEPS an ordinary entry opens its own layer, with itself and its line as
                // origin. ExistenSalidasSurtidas later finds the exits drawn from the entry
                // through that same origin.
                if (kardex::esPeps(metodo)) m.entradaOrigen = id, m.detEntradaOrigen = linea;
                kardex::afecta(db(), m);
            }
            const std::string dos = "TdmMovimientosAlmacen.InsertarEntradaAlmacen. ";
            prefixed(dos, [&] {
                // Stock moves once per line with the full quantity, even where the kardex was
                // split into layers. The last argument is true when resincroniza found no stock
                // record for the article.
                kardex::mueveExistencia(db(), k, cantidadEnt, costo, !ex.ExisteArticulo);
                // A return from consumption is not a purchase, so it must not overwrite the
                // supplier's last price.
                if (!devolucion) precioProveedor(empresa, proveedor, usuario, det, i);
                if (desdeOc) aplicaOrdenes(id, ordenes, det, i);
            });
        }
        // Has to wait until all lines are applied: it compares the orders' total pending
        // quantities, which aplicaOrdenes lowers line by line.
        if (desdeOc) mueveOrdenes(id, empresa, ordenes);
        const bool duplicado = campo(h, 0, "alertadup").asString() == "SI";
        // Written inside the transaction, so the log has no row for an entry that was rolled back.
        // The previous status is empty because the entry is new, and an alertadup of 'SI' leaves a
        // note that the user chose to save a repeated invoice number.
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
        // Sent after the commit, so trouble in the payables interface cannot undo a stored entry.
        // It takes a purchase entry and both interface flags.
        if (tipoMovto == tipoCompra && interfaz.aplica_interfazconcxp && interfaz.genera_cxpenlinea)
            enviaEnLinea(empresa, sucursal, usuario, id, fecha);
        return id;
    });
}

// Checks the first header row and all detail rows against the rules kept for the two tables. The
// lookups are dereferenced directly, so deTabla has to know both table names.
void TdmMovimientosAlmacen::revisaEntrada(const DataSource& h, const DataSource& det) {
    cantidades::revisaFila(h, 0, *cantidades::deTabla("inventarios.inv_entradas_almacen"));
    cantidades::revisaFilas(det, *cantidades::deTabla("inventarios.inv_entradas_almacen_detalle"));
}

void TdmMovimientosAlmacen::insertaEncabezadoEntrada(int id, const DataSource& h) {
    // Each name is both the dataset field read and the table column written, so a new column must
    // be called the same on both sides. Fields of the dataset that are not listed here are
    // ignored.
    static const std::vector<std::string> columnas = {
        "empresa_id", "sucursal_id", "almacen_id", "fecha_movimiento", "estatus", "observaciones", "tipo_movto_id",
        "usuariosis", "cliente_id", "numero_docto", "fecha_docto", "subtotal", "iva", "total", "desde_oc",
        "lista_oc", "salida_almacen_id", "enviado_cxp", "descripcion", "dias_credito", "fecha_vencimiento",
        "fecha_programacion", "retencion_isr", "retencion_iva", "retencion_ice", "porc_retiva", "porc_retisr",
        "porc_retice", "centro_consumo_id", "departamento", "area", "centro_costos", "alertadup", "reenviado_cxp"};
    db::Insert ins("inventarios.inv_entradas_almacen");
    ins.value("entrada_almacen_id", id);
    for (const auto& c : columnas) {
        Value v = campo(h, 0, c);
        // An empty text becomes null, since a date or numeric column cannot take ''. The five
        // columns named in the condition keep it: an empty fecha_docto is stored as null, an empty
        // observaciones as ''.
        if (v.is<std::string>() && v.get<std::string>().empty() && c != "estatus" && c != "observaciones" &&
            c != "lista_oc" && c != "descripcion" && c != "numero_docto")
            v = Value();
        ins.value(c, v);
    }
    // momento comes from the database clock, not from the dataset, and the two freight retention
    // columns start at 0 whatever the header holds.
    ins.expr("momento", "localtimestamp").expr("retencion_flete", "0").expr("porc_retflete", "0").exec(db());
}

int TdmMovimientosAlmacen::insertaLineaEntrada(int entrada, const DataSource& det, size_t i,
                                               const std::string& cuenta, const std::string& porSurtir) {
    db::Insert ins("inventarios.inv_entradas_almacen_detalle");
    ins.value("entrada_almacen_id", entrada)
        .value("empresa_id", det.cell(i, "empresa_id"))
        .value("sucursal_id", det.cell(i, "sucursal_id"))
        .value("almacen_id", det.cell(i, "almacen_id"))
        .value("articulo_id", det.cell(i, "articulo_id"))
        .value("codigo_articulo", det.cell(i, "codigo_articulo"))
        .value("unidad_medida_id", campo(det, i, "unidad_medida_id"));
    // Amounts travel as text marked numeric instead of as floating point numbers, so their
    // decimals reach the table unchanged.
    for (const char* c : {"cantidad", "costo_unitario", "cantidad_ent", "costou_ent", "equivalencia_um", "porc_iva",
                          "subtotal", "iva", "total"})
        ins.value(c, numero(det, i, c), "numeric");
    // renglon is the row's position counted from 1, so the order of the dataset becomes the order
    // of the lines and a renglon sent by the caller has no effect.
    ins.value("descripcion", campo(det, i, "descripcion").asString())
        .value("renglon", int(i + 1))
        .value("tipo_compra", cuenta)
        .value("por_surtir", porSurtir, "numeric")
        .returning("entrada_almacen_det_id");
    return ins.run(db()).get<int>(0, 0);
}

// The supplier's last price of the article in the line's purchase unit; a change keeps the old one.
void TdmMovimientosAlmacen::precioProveedor(int empresa, int proveedor, int usuario, const DataSource& det, size_t i) {
    const int articulo = entero(det, i, "articulo_id"), unidad = entero(det, i, "unidad_medida_id");
    const std::string costo = numero(det, i, "costo_unitario");
    // The row is locked for update, so its ctid stays valid for the statement further down;
    // without the lock another session could move the row in between. "is distinct from" also
    // counts a null price as a change, where <> would give null.
    db::Result r = db().query(R"(
        select ctid::text, precio is distinct from $5::numeric from inventarios.inv_articulos_proveedores
         where empresa_id = $1 and proveedor_id = $2 and articulo_id = $3 and unidad_medida_id = $4
         limit 1 for update)", empresa, proveedor, articulo, unidad, costo);
    // First purchase of this article from the supplier in this unit: there is no earlier price to
    // keep, so no history row is written. The new row takes the next priority for the article
    // within the company.
    if (r.rowCount() == 0) {
        db::Insert("inventarios.inv_articulos_proveedores")
            .value("articulo_id", articulo)
            .value("empresa_id", empresa)
            .value("proveedor_id", proveedor)
            .value("unidad_medida_id", unidad)
            .value("precio", costo, "numeric")
            .expr("fecha_preciocompra", "localtimestamp")
            .expr("descuento", "0")
            .expr("ult_precio_cotizado", "0")
            .expr("fecha_cotizacion", "null")
            .expr("vigencia_cotizacion", "null")
            .value("prioridad", ObtenerSiguientePrioridad(empresa, articulo))
            .exec(db());
        return;
    }
    // With the price unchanged nothing is written, so fecha_preciocompra keeps the date on which
    // the current price was set.
    if (!r.get<bool>(0, 1)) return;
    // All parts of the statement see the table as it was at its start, so the history receives the
    // old price although the update runs in the same statement: going from 10 to 12 stores 10 in
    // the history and 12 in the row. The insert in h runs although nothing selects from it, as
    // PostgreSQL does with data-changing subqueries.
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
void TdmMovimientosAlmacen::aplicaOrdenes(int entrada, const std::vector<int32_t>& ordenes, const DataSource& det,
                                          size_t i) {
    const int articulo = entero(det, i, "articulo_id"), unidad = entero(det, i, "unidad_medida_id");
    // Queried again for each entry line, so a second line of the same article sees the pending
    // quantities left by the first. The ids complete the sort and settle which of two orders of
    // the same date is filled first.
    db::Result d = db().query(R"(
        select d.orden_compra_id, d.orden_compra_det_id, coalesce(d.por_recibir, 0)::text
          from inventarios.inv_ordenes_compra_det d
          join inventarios.inv_ordenes_compra o on o.orden_compra_id = d.orden_compra_id
         where d.orden_compra_id = any($1) and d.articulo_id = $2
         order by o.fecha_movimiento, o.orden_compra_id, d.orden_compra_det_id)", ordenes, articulo);
    // With 10 received and order lines pending 6 and 8, the first takes 6 and the second the
    // remaining 4, which leaves it with 4 pending. A quantity beyond all pending lines stays in
    // resta and is not applied.
    std::string resta = numero(det, i, "cantidad");
    for (size_t j = 0; j < d.rowCount(); ++j) {
        const int orden = d.get<int>(j, 0), linea = d.get<int>(j, 1);
        // The link is written before the quantity test, so order lines of the article that receive
        // nothing are linked too. The not exists keeps a repeated article in the same unit from
        // adding the link twice.
        db().exec(R"(
            insert into inventarios.inv_entradas_almacen_ordenes_compra
                (entrada_almacen_id, articulo_id, orden_compra_id, orden_compra_det_id, unidad_medida_id, codigo_articulo)
            select $1, $2, $3, $4, $5, $6
             where not exists (select 1 from inventarios.inv_entradas_almacen_ordenes_compra
                                where entrada_almacen_id = $1 and articulo_id = $2 and orden_compra_id = $3
                                  and orden_compra_det_id = $4 and unidad_medida_id = $5))",
                  entrada, articulo, orden, linea, unidad, det.cell(i, "codigo_articulo"));
        // Goes on instead of leaving the loop, because the remaining order lines still need their
        // links.
        if (Decimal::parse(resta) <= Decimal()) continue;
        // Takes the smaller of what is left and what is pending, lowers the order line by it and
        // returns the new remainder. The arithmetic stays in numeric and comes back as text, so no
        // rounding builds up across order lines.
        resta = db().value<std::string>(R"(
            with a as (select least($2::numeric, $3::numeric) as q),
            u as (update inventarios.inv_ordenes_compra_det set por_recibir = coalesce(por_recibir, 0) - (select q from a)
                   where orden_compra_det_id = $1)
            select ($2::numeric - (select q from a))::text)", linea, resta, d.get<std::string>(j, 2));
    }
}

void TdmMovimientosAlmacen::mueveOrdenes(int entrada, int empresa, const std::vector<int32_t>& ordenes) {
    const std::string siguiente = db()
        .value<std::optional<std::string>>(R"(select estatus_siguiente from configuracion_procesos
                                               where empresa_id = $1 and modulo_id = 'INO' and proceso_id = 'REA'
                                                 and subproceso_id = 'REA' and activo limit 1)", empresa)
        .value_or("");
    // The first flag says that something was received, the second that something is still pending.
    // Ordered 10 with 4 pending gives true and true; 0 pending gives true and false; 10 pending
    // gives false and true. An order without lines gives false for both, as both sums become 0.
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
        // The order rows were locked earlier in the transaction, so a status that already equals
        // the target was set before that lock. The error leaves before the commit and stops the
        // whole entry, not just this order.
        if (o.get<std::string>(i, 1) == siguiente)
            throw Error("El estatus de la orden de compra " + std::to_string(orden) + " cambió.");
        // 'PAR' while a quantity is pending, 'REC' once none is. If nothing was received against
        // the order, the other branch moves its status and entry id but leaves subestatus alone.
        if (o.get<bool>(i, 2))
            db().exec(R"(update inventarios.inv_ordenes_compra set estatus = $2, subestatus = $3, entrada_almacen_id = $4
                          where orden_compra_id = $1)", orden, siguiente, o.get<bool>(i, 3) ? "PAR" : "REC", entrada);
        else
            db().exec(R"(update inventarios.inv_ordenes_compra set estatus = $2, entrada_almacen_id = $3
                          where orden_compra_id = $1)", orden, siguiente, entrada);
    }
}
}  // namespace zf::inventory
