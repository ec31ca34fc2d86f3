// TdmMovimientosAlmacen: warehouse exits, requisition supply and their cancellation and lists.
#include "catalogs/nombresocio.h"
#include "core/cantidades.h"
#include "core/decimal.h"
#include "core/generalutils.h"
#include "db/insert.h"
#include "db/result.h"
#include "inventory/condiciondatos.h"
#include "inventory/movimientosalmacen.h"
#include "inventory/salidas.h"
#include "organisation/bitacora.h"
#include "organisation/flujo.h"
#include "security/userbranchfilter.h"

namespace zf::inventory {

namespace {
// The company's exits of a period ($4, $5) in the branches the rule lets the user see ($2 branch, $3
// user, $6 application).
const std::string kSalidasPeriodo =
    " where s.empresa_id = $1 and s.fecha_movimiento >= $4::date and s.fecha_movimiento < $5::date + 1 and " +
    security::userBranchFilter("s.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 6});

// Tail of a message: revisaEntradaSurtible puts the name of the changed field before it, which is
// why it starts with a space.
const char* kCambioEntrada =
    " de la entrada ha cambiado, porque fue procesado por otro usuario, no se puede ejecutar el proceso. Vuelva a "
    "ejecutar la consulta para ver los registros actualizados.";
}  // namespace

// Saves one exit: header, lines, stock, total and log. It serves a single exit and also
// InsertarSalidas, which calls it with a transaction of its own already open. An exit of the
// company's purchase supply type also uses up the entry's pending quantities, but the entry's
// substatus and its list of exits are left to InsertarSalidas.
int TdmMovimientosAlmacen::InsertarSalidaAlmacen(int empresaId, int sucursalId, int almacenId, int centroconsumoid,
                                                 int tipo_movtoid, int usuarioId, int requisicionid,
                                                 int entrada_almacenid, int centro_costos, int departamento,
                                                 int area, int cliente_id, const Numero& total,
                                                 const DateTime& fecha_movimiento, const std::string& estatus,
                                                 const std::string& observaciones, const std::string& referencia,
                                                 const std::string& enviado_cxp, const Dataset& dsDet) {
    const std::string pre = "TdmMovimientosAlmacen.InsertarSalidaAlmacen. ";
    return guarded(pre, [&] {
        const DataSource& det = *dsDet;
        // Date, total and lines are checked before a key is taken and before the transaction
        // opens, so input refused here has written nothing.
        cantidades::fecha(Value(fecha_movimiento), {"fecha_movimiento"});
        cantidades::importe(Value(total.texto), {"total"}, {15, 2});
        revisaLineasSalida(det);
        const int id = siguientesal();
        db::Transaction tx(db());
        db::Insert("inventarios.inv_salidas_almacen")
            .value("salida_almacen_id", id)
            .value("empresa_id", empresaId)
            .value("sucursal_id", sucursalId)
            .value("almacen_id", almacenId)
            .value("centro_consumo_id", centroconsumoid)
            .expr("fecha_movimiento", "{}::timestamp::date", fecha_movimiento)
            .value("estatus", estatus)
            .value("observaciones", observaciones)
            .value("tipo_movto_id", tipo_movtoid)
            .value("usuariosis", usuarioId)
            .expr("momento", "localtimestamp")
            .value("requisicion_id", requisicionid)
            .value("total", total.texto, "numeric")
            .value("centro_costos", centro_costos)
            .value("departamento", departamento)
            .value("area", area)
            .value("entrada_almacen_id", entrada_almacenid)
            .value("cliente_id", cliente_id)
            .value("referencia", referencia)
            .value("enviado_cxp", enviado_cxp)
            .exec(db());
        // Called with the whole set of lines before the loop, so that locking does not happen
        // piecemeal between one line's writes and the next.
        bloqueaLineas(empresaId, sucursalId, almacenId, det);
        const int tipoSurtido = tiposurtidoentradacompra(empresaId);
        // Must come before the loop: it locks the entry's row and refuses one no longer open to
        // supply, and surteEntrada then lowers the pending quantities without repeating that test.
        if (tipo_movtoid == tipoSurtido) revisaEntradaSurtible(empresaId, entrada_almacenid);
        salidas::Salida s{id, empresaId, sucursalId, almacenId, tipo_movtoid, usuarioId, fecha_movimiento,
                 kardex::metodoCosteo(db(), empresaId), tipo_movtoid == tiponotacredito(empresaId)};
        // Type key and exit key joined: a type with key SA and exit 57 give SA-57.
        // CancelarSalidaAlmacen builds its reference the same way, so with the same type a
        // reversal carries the reference of the exit it undoes.
        s.referencia = obtienetipomovimiento(empresaId, tipo_movtoid).clave + "-" + std::to_string(id);
        for (size_t i = 0; i < det.rowCount(); ++i) {
            salidas::LineaSalida l{entero(det, i, "articulo_id"), det.cell(i, "codigo_articulo").asString(),
                          numero(det, i, "cantidad"), numero(det, i, "precio")};
            salidas::escribeLinea(db(), s, l, pre, true, true);
            // Only the supply type reaches the entry's lines. For other types entrada_almacenid is
            // merely stored in the header.
            if (tipo_movtoid == tipoSurtido)
                surteEntrada(entrada_almacenid, l.articulo, centroconsumoid, id, entero(det, i, "unidad_medida_id"),
                             l.cantidad);
        }
        // Replaces the total received from the caller with the sum of the line amounts, so it has
        // to run after the last line is written.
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

// Checks the rows against the rules of the exit detail table. It touches no exit, so the caller
// can run it before writing.
void TdmMovimientosAlmacen::revisaLineasSalida(const DataSource& det) {
    cantidades::revisaFilas(det, *cantidades::deTabla("inventarios.inv_salidas_almacen_detalle"));
}

// Saves several exits and returns their keys in header order, as in "101, 102, 103". The
// transaction opened here spans all the exits and the final update of the entries. With no headers
// nothing is saved and the result is an empty string.
std::string TdmMovimientosAlmacen::InsertarSalidas(const Dataset& ds, const Dataset& dsDet) {
    return guarded("TdmMovimientosAlmacen.InsertarSalidas. ", [&] {
        const DataSource& h = *ds;
        const DataSource& det = *dsDet;
        db::Transaction tx(db());
        std::string lista;
        // Each purchase entry fulfilled gets only the keys of its own exits.
        std::vector<std::pair<int, std::string>> entradas;
        for (size_t i = 0; i < h.rowCount(); ++i) {
            // Collects the detail rows that belong to this header. The whole detail set is scanned
            // for each header, so the rows need not be sorted or grouped; a header with no rows
            // goes on with an empty set that still has its columns.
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
            // The entry's list of exits and its substatus concern only exits that supply a
            // purchase entry.
            if (tipo != tiposurtidoentradacompra(empresa)) continue;
            // Groups the keys by entry in order of first appearance. If exits 101 and 103 supply
            // entry 7 and exit 102 supplies entry 9, the result is 7 with "101, 103" and 9 with
            // "102", so each entry gets a single update.
            auto e = std::find_if(entradas.begin(), entradas.end(), [&](const auto& x) { return x.first == entrada; });
            if (e == entradas.end()) entradas.emplace_back(entrada, clave);
            else e->second += ", " + clave;
        }
        // Runs after all exits are saved, for two reasons. The pending sum is then final: above
        // zero gives PAR, zero or no lines gives SUR. And since revisaEntradaSurtible refuses an
        // entry in SUR, marking it inside the loop would block a later exit of the same call for
        // that entry. The new keys are appended to those already listed, so an entry supplied in
        // several calls keeps the earlier ones.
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

// Turns the rows of a requisition into one exit. Row 0 supplies the header data, so all the rows
// are taken to belong to the same requisition, branch and warehouse. Rows with something supplied
// become exit lines and lower the requisition's pending quantities, and the requisition is then
// closed as partly or fully supplied.
int TdmMovimientosAlmacen::SurtirRequisicion(const Dataset& ds, int empresa, int sucursal, int centro_consumo,
                                             int usuario, const std::string& claveCC, const std::string& nombreCC,
                                             const std::string& modulo, const std::string& estatusAct,
                                             const DateTime& fecha_trabajo) {
    const DataSource& r = *ds;
    // The header data and the status test below read row 0, so an empty set has to stop here.
    if (r.rowCount() == 0) throw Error("Error en TdmMovimientosAlmacen.SurtirRequisicion No se recibieron renglones.");
    prefixed("Error en TdmMovimientosAlmacen.SurtirRequisicion ", [&] {
        cantidades::fecha(Value(fecha_trabajo), {"fecha_trabajo"});
        // The row number given to the check counts from one, as a user would count the rows.
        for (size_t i = 0; i < r.rowCount(); ++i)
            cantidades::cantidadOpcional(campo(r, i, "surtido"), {"surtido", int(i + 1)}, {15, 4});
    });
    const int requisicion = entero(r, 0, "requisicion_id");
    // Compares the status the client loaded with the one stored now; a difference means that the
    // requisition moved on since it was displayed, and the quantities on the screen can no longer
    // be relied on.
    if (obtenerEstatusActualRequisicion(empresa, sucursal, requisicion) != r.cell(0, "estatus_1").asString())
        throw Error("La requisición ha cambiado de estatus, vuelva a refrescar la información. ");
    const std::string pre = "Error en TdmMovimientosAlmacen.SurtirRequisicion ";
    return guarded(pre, [&] {
        db::Transaction tx(db());
        const int id = siguientesal();
        const int tipo = tiposurtidorequisicion(empresa);
        // A negative value is stored as 0: -1 becomes 0, while 12 stays 12.
        auto positivo = [&](const char* col) { return std::max(entero(r, 0, col), 0); };
        db::Insert("inventarios.inv_salidas_almacen")
            .value("salida_almacen_id", id)
            .value("empresa_id", r.cell(0, "empresa_id"))
            .value("sucursal_id", r.cell(0, "sucursal_id"))
            .value("almacen_id", r.cell(0, "almacen_id"))
            .value("centro_consumo_id", centro_consumo)
            .expr("fecha_movimiento", "{}::timestamp::date", fecha_trabajo)
            .expr("estatus", "'CAP'")
            .expr("observaciones", "'Surtido de Requisición'")
            .value("tipo_movto_id", tipo)
            .value("usuariosis", usuario)
            .expr("momento", "localtimestamp")
            .value("requisicion_id", requisicion)
            .value("referencia", campo(r, 0, "consecutivo").asString())
            .expr("total", "0")
            .value("centro_costos", positivo("centro_costos"))
            .value("departamento", positivo("departamento"))
            .expr("entrada_almacen_id", "0")
            .exec(db());
        salidas::Salida s{id, entero(r, 0, "empresa_id"), entero(r, 0, "sucursal_id"), entero(r, 0, "almacen_id"), tipo,
                 usuario, fecha_trabajo, kardex::metodoCosteo(db(), empresa), false};
        s.referencia = obtienetipomovimiento(s.empresa, tipo).clave + "-" + std::to_string(id);
        // Takes the locks for all the rows before the first one is written, as
        // InsertarSalidaAlmacen does.
        bloqueaLineas(s.empresa, s.sucursal, s.almacen, r);
        bool parcial = false;
        for (size_t i = 0; i < r.rowCount(); ++i) {
            const std::string surtido = numero(r, i, "surtido"), porSurtir = numero(r, i, "por_surtir");
            // Judged before rows without supply are skipped, since a row left out altogether also
            // makes the supply partial. Pending 10 with 4 supplied is partial, pending 10 with 0
            // supplied is partial and writes no line, and pending 10 with 10 supplied leaves the
            // flag as it was. The comparison is made in decimals, not in floating point.
            if (Decimal::parse(porSurtir) > Decimal::parse(surtido)) parcial = true;
            if (Decimal::parse(surtido) <= Decimal()) continue;
            // Passes the status and pending quantity that the client's row carries, before the
            // line is written and before its pending quantity is lowered; after either step the
            // comparison would come too late.
            salidas::revisaLineaRequisicion(db(), entero(r, i, "requisicion_det_id"), r.cell(i, "estatus").asString(),
                                            numero(r, i, "por_surtir"));
            salidas::LineaSalida l{entero(r, i, "articulo_id"), r.cell(i, "codigo_articulo").asString(), surtido, "0"};
            salidas::escribeLinea(db(), s, l, pre, false, false);
            // Takes off the same quantity that was just written to the exit, so that the
            // requisition line and the exit line agree.
            salidas::descuentaPorSurtir(db(), entero(r, i, "requisicion_det_id"), surtido);
        }
        // The header was inserted with a total of 0 because the amounts are not known until the
        // lines are written.
        actualizatotalsalida(id);
        // Needs the flag from the complete loop: one row with something left is enough to make the
        // whole requisition partial.
        salidas::cierraSurtido(db(), requisicion, parcial,
                               {empresa, usuario, modulo, estatusAct,
                                "Surtido al centro de consumo: " + claveCC + " - " + nombreCC, fecha_trabajo});
        tx.commit();
        return id;
    });
}

// Reverses one exit; the entry cancellation calls it in process for each exit of the entry.
void TdmMovimientosAlmacen::CancelarSalidaAlmacen(int empresa, int id, int usuario, int tipo_movto_id,
                                                  const std::string& modulo, const std::string& proceso,
                                                  const std::string& subproceso, const std::string& estatus,
                                                  const std::string& aplicacion, const DateTime& fecha_movimiento) {
    (void)aplicacion;
    const std::string pre = "TdmMovimientosAlmacen.CancelarSalidaAlmacen. ";
    guarded(pre, [&] {
        // The status to store comes from the company's configured flow. Without a configured step
        // the cancellation stops here, before any row is locked or changed.
        const std::string nuevo = organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatus);
        if (nuevo.empty())
            throw Error("No se encontró la configuración para el estatus siguiente del proceso de cancelación");
        db::Transaction tx(db());
        // The row is locked first and its status compared afterwards. In that order no other user
        // can change the status between the comparison and the update at the end, so two
        // cancellations of the same exit cannot both pass. The company is part of the search, so
        // an exit of another company counts as not found.
        db::Result e = db().query(R"(
            select sucursal_id, almacen_id, tipo_movto_id, entrada_almacen_id from inventarios.inv_salidas_almacen
             where salida_almacen_id = $1 and empresa_id = $2 for update)", id, empresa);
        if (e.rowCount() == 0 || CheckCambioEstatusSalida(id, estatus))
            throw Error("El estatus de la salida ha cambiado, porque fue procesado por otro usuario, no se puede "
                        "ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.");
        const int sucursal = e.get<int>(0, 0), almacen = e.get<int>(0, 1);
        // The type stored in the exit decides further down whether an entry is involved, while the
        // tipo_movto_id parameter is the one written to the kardex. A null type is read as 0, and
        // the test below excludes 0 so that it cannot match a company whose supply type is also 0.
        const int tipoSalida = e.isNull(0, 2) ? 0 : e.get<int>(0, 2);
        const int entrada = e.isNull(0, 3) ? 0 : e.get<int>(0, 3);
        db::Result lineas = db().query(R"(select articulo_id, cantidad::text from inventarios.inv_salidas_almacen_detalle
                                           where salida_almacen_id = $1)", id);
        // Collects the warehouse and article of each line and locks them in one call before any
        // stock is read. The movement and the stock change below are told not to lock because of
        // this; moving the call after the loop would leave the average cost read without
        // protection.
        std::vector<std::pair<int, int>> llaves;
        for (size_t i = 0; i < lineas.rowCount(); ++i) llaves.emplace_back(almacen, lineas.get<int>(i, 0));
        kardex::bloquea(db(), empresa, sucursal, llaves);
        const std::string referencia = obtienetipomovimiento(empresa, tipo_movto_id).clave + "-" + std::to_string(id);
        for (size_t i = 0; i < lineas.rowCount(); ++i) {
            const kardex::Llave k{empresa, sucursal, almacen, lineas.get<int>(i, 0)};
            const std::string cantidad = lineas.get<std::string>(i, 1);
            // Read anew for each line, so that if an article appears twice the second line starts
            // from the stock left by the first. The cost is read before either write, and both use
            // that same value: the goods return at today's average cost and not at the one the
            // exit had.
            kardex::InfoExistencias ex = kardex::infoExistencias(db(), k);
            kardex::Movimiento m;
            m.llave = k;
            m.clase = "S";
            m.tipoMovto = tipo_movto_id;
            m.folio = id;
            m.referencia = referencia;
            m.fechaMovimiento = fecha_movimiento;
            m.fechaAntiguedad = fecha_movimiento;
            // The reversal stays in the exit class with its sign changed, while the stock gets the
            // plain quantity. Cancelling an exit of 5 writes -5 as an exit in the kardex and adds
            // 5 to the stock, so the exits of the period net to zero.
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
        // Written last, once stock and entry are restored. Changing the status earlier would make
        // a second look by CheckCambioEstatusSalida report a change made by this same process.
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

// Recomputes the total from the stored lines instead of adding to it, so it can be repeated
// without harm. An exit without lines gets 0 and not null.
void TdmMovimientosAlmacen::actualizatotalsalida(int salida) {
    prefixed(prefijo("actualizatotalsalida"), [&] {
        db().exec(R"(update inventarios.inv_salidas_almacen
                        set total = coalesce((select sum(importe) from inventarios.inv_salidas_almacen_detalle
                                               where salida_almacen_id = $1), 0)
                      where salida_almacen_id = $1)", salida);
    });
}

// Returns true when the exit no longer has the status given. A missing exit and one with a null
// status also count as changed, because the search finds no row for them. The answer holds only
// while the caller has the row locked, as CancelarSalidaAlmacen does.
bool TdmMovimientosAlmacen::CheckCambioEstatusSalida(int salida_almacen_id, const std::string& estatus) {
    return prefixed("TdmMovimientosAlmacen.CheckCambioEstatusSalida. ", [&] {
        return db().query("select 1 from inventarios.inv_salidas_almacen where salida_almacen_id = $1 and estatus = $2",
                          salida_almacen_id, estatus)
                   .rowCount() == 0;
    });
}

// Tells whether a detail row belongs to a header. The id here ties the two received sets together
// and is not the key of the saved exit, which does not exist yet. It is compared as text, so the
// column may have a different type in each set.
bool TdmMovimientosAlmacen::memdetallesalidaFilterRecord(const DataSource& h, size_t fila, const DataSource& det,
                                                         size_t linea) {
    return det.cell(linea, "id").asString() == h.cell(fila, "id").asString();
}

std::string TdmMovimientosAlmacen::obtenerEstatusActualRequisicion(int empresaId, int sucursalId, int requisicionId) {
    return prefixed(prefijo("obtenerEstatusActualRequisicion"), [&] {
        // A null status comes back as an empty string, which SurtirRequisicion then compares with
        // the client's value like any other.
        return db()
            .value<std::optional<std::string>>(R"(select estatus from inventarios.inv_requisiciones
                                                   where empresa_id = $1 and sucursal_id = $2 and requisicion_id = $3)",
                                               empresaId, sucursalId, requisicionId)
            .value_or("");
    });
}

Dataset TdmMovimientosAlmacen::obtenerSalidasAlmacen(int empresaId, int sucursalId, int usuarioId, int TipoMovtoId,
                                                     int centroconsumoid, int SocioId, const DateTime& fechaIni,
                                                     const DateTime& fechaFin, const std::string& aplicacion,
                                                     const std::string& condicion_datos) {
    return guarded(prefijo("obtenerSalidasAlmacen"), [&] {
        visibleUser(usuarioId);
        // The first six values follow the numbering fixed in kSalidasPeriodo, and the filters of
        // this list begin at $7; adding a parameter to the shared text means renumbering these.
        // Customer, consumption centre and type take 0 as no filter. The period includes the whole
        // of its last day, because its upper limit is anything before the following day.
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

Dataset TdmMovimientosAlmacen::obtenerSalidasAlmacenDet(int empresaId, int sucursalId, int usuarioId,
                                                        const DateTime& fechaIni, const DateTime& fechaFin,
                                                        const std::string& aplicacion) {
    return guarded(prefijo("obtenerSalidasAlmacenDet"), [&] {
        visibleUser(usuarioId);
        // The join to the exits is an inner one because the shared condition is written on the
        // alias s. Customer, centre and type are not asked for here, so the result covers the
        // lines of all exits the user may see in the period, including those a filtered header
        // list leaves out.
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

Dataset TdmMovimientosAlmacen::SalidaAlmacen(int salida_almacen_id) {
    return guarded("TdmMovimientosAlmacen.SalidaAlmacen. ", [&] {
        // The requisition is joined loosely: an exit that did not come from one still returns its
        // row, with the requisition's columns null.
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

Dataset TdmMovimientosAlmacen::SalidaAlmacenDet(int salida_almacen_id) {
    return guarded("TdmMovimientosAlmacen.SalidaAlmacenDet. ", [&] {
        // The lateral join takes just the first requisition line of the article, so an article
        // requested twice does not duplicate the exit line. sad_cantidad_entregada is what this
        // exit delivered, while red_cantidad_entregada is what the requisition line has received
        // so far: 10 requested with 4 pending gives 6, even if this exit delivered only 2.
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

Dataset TdmMovimientosAlmacen::CConsumodesdeReq(int entrada_almacen_id, int articulo_id, int unidad_medida_id) {
    return guarded(prefijo("CConsumodesdeReq"), [&] {
        // Goes from the entry to its purchase orders, from these to the requisitions linked by an
        // active row, and from there to the consumption centres that asked for the goods. Article
        // and unit must both match on the entry's side. Searching with in returns each centre
        // once, however many requisitions lead to it.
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

Dataset TdmMovimientosAlmacen::ObtenerExistenciasXAlmacen(int almacen) {
    return guarded(prefijo("ObtenerExistenciasXAlmacen"), [&] {
        return dataset("select * from inventarios.inv_articulos_existencias where almacen_id = $1 order by articulo_id",
                       almacen);
    });
}

Dataset TdmMovimientosAlmacen::ObtenerExistenciaListaArticulos(int almacen, const std::string& lista_articulos) {
    return guarded(prefijo("ObtenerExistenciaListaArticulos"), [&] {
        // The text list is turned into integers and bound as one array, so its content never
        // becomes part of the SQL. An empty array matches nothing and gives no rows, and an
        // article without a stock row in the warehouse is simply absent from the result.
        std::vector<int32_t> articulos = parseIdList(lista_articulos);
        return dataset(R"(select * from inventarios.inv_articulos_existencias
                           where almacen_id = $1 and articulo_id = any($2) order by articulo_id)",
                       almacen, articulos);
    });
}

DateTime TdmMovimientosAlmacen::ultimafechade_salidasdeentrada(int empresa, int entrada_almacen_id) {
    return guarded(prefijo("ultimafechade_salidasdeentrada"), [&] {
        auto f = db().value<std::optional<DateTime>>(R"(select max(fecha_movimiento)::timestamp
                                                          from inventarios.inv_salidas_almacen
                                                         where empresa_id = $1 and entrada_almacen_id = $2)",
                                                     empresa, entrada_almacen_id);
        // With no exit for the entry the maximum is null, and the result is the zero date of
        // Delphi's TDateTime. Callers have to treat that value as no date.
        return f.value_or(DateTime::parse("1899-12-30T00:00:00"));
    });
}

// Copies the chosen rows into a new table with the same columns, in the order of the indexes. With
// no indexes the table still has its columns, so code that looks them up by name keeps working.
Dataset TdmMovimientosAlmacen::subconjunto(const DataSource& det, const std::vector<size_t>& filas) {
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

// Only an entry in CAP can be supplied; one that is missing, belongs to another company or has a
// null status is refused with the same message. A substatus of PAR or null passes, since something
// may still be pending, and SUR does not. The lock matters as much as the test: a second exit for
// the same entry waits here until the first one ends, and then sees its result.
void TdmMovimientosAlmacen::revisaEntradaSurtible(int empresa, int entrada) {
    db::Result e = db().query(R"(select estatus, subestatus from inventarios.inv_entradas_almacen
                                  where entrada_almacen_id = $1 and empresa_id = $2 for update)", entrada, empresa);
    if (e.rowCount() == 0 || e.isNull(0, 0) || e.get<std::string>(0, 0) != "CAP")
        throw Error(std::string("El estatus") + kCambioEntrada);
    if (!e.isNull(0, 1) && e.get<std::string>(0, 1) == "SUR") throw Error(std::string("El subestatus") + kCambioEntrada);
}

// The exit's quantity applied to the entry's lines of the article, each linked to the exit.
void TdmMovimientosAlmacen::surteEntrada(int entrada, int articulo, int centro, int salida, int unidad,
                                         const std::string& cantidad) {
    // The order decides which line is used up first, and the lock keeps the pending values read
    // here valid until they are lowered below. A null pending quantity is read as 0, so such a
    // line absorbs nothing.
    db::Result d = db().query(R"(select entrada_almacen_det_id, coalesce(por_surtir, 0)::text
                                   from inventarios.inv_entradas_almacen_detalle
                                  where entrada_almacen_id = $1 and articulo_id = $2
                                  order by renglon, entrada_almacen_det_id for update)", entrada, articulo);
    std::string resta = cantidad;
    for (size_t i = 0; i < d.rowCount(); ++i) {
        const int linea = d.get<int>(i, 0);
        // Every line of the article is linked to the exit, including those reached when nothing is
        // left to apply; the test for a remainder therefore comes after this insert.
        db().exec(R"(insert into inventarios.inv_entradas_almacen_detalle_salidas
                         (entrada_almacen_id, entrada_almacen_det_id, articulo_id, centro_consumo_id, salida_almacen_id,
                          unidad_medida_id)
                     values ($1, $2, $3, $4, $5, $6))", entrada, linea, articulo, centro, salida, unidad);
        if (Decimal::parse(resta) <= Decimal()) continue;
        // One statement takes the smaller of remainder and pending, lowers the line by it and
        // returns what is left. For an exit of 8 against lines with 5 and 6 pending, the first
        // gives 5 and ends at 0 with 3 left, and the second gives 3 and ends at 3 with 0 left.
        // PostgreSQL runs the update inside the with clause even though the final select does not
        // read from it. The quantities travel as text and are computed as numeric, so no decimals
        // are lost.
        resta = db().value<std::string>(R"(
            with a as (select least($2::numeric, $3::numeric) as q),
            u as (update inventarios.inv_entradas_almacen_detalle set por_surtir = coalesce(por_surtir, 0) - (select q from a)
                   where entrada_almacen_det_id = $1)
            select ($2::numeric - (select q from a))::text)", linea, resta, d.get<std::string>(i, 1));
    }
}
}  // namespace zf::inventory
