// TdmMovimientosAlmacen: cancellation of warehouse entries and their state checks.
#include "core/decimal.h"
#include "db/result.h"
#include "inventory/bitacoraalmacen.h"
#include "inventory/enviocxp.h"
#include "inventory/movimientosalmacen.h"
#include "inventory/salidas.h"
#include "organisation/bitacora.h"
#include "organisation/flujo.h"

namespace zf::inventory {

// Undoes an entry in one transaction. It locks the entry, asks the ERP to reject the document if
// it was sent, cancels the exits tied to a purchase, posts the lines back, reopens the purchase
// orders, changes the status and writes the log; the ERP's own cancellation comes last, just
// before the commit. estatus is the status the user saw, and the work goes ahead only if the entry
// still has it. A failure rolls the database work back and is thrown again with the method's name
// in front.
void TdmMovimientosAlmacen::CancelarEntradaAlmacen(int empresa, int sucursal, int id, int usuario, int tipo_movto_id,
                                                   const std::string& modulo, const std::string& proceso,
                                                   const std::string& subproceso, const std::string& estatus,
                                                   const std::string& aplicacion, DateTime fecha_movimiento) {
    const std::string pre = "TdmMovimientosAlmacen.CancelarEntradaAlmacen. ";
    std::string rechazo;  // a refused ERP answer, logged once the work is rolled back
    try {
        // Looked up before the transaction starts, so a company with no configured next step is
        // refused before a row is locked or the ERP is called.
        const std::string nuevo = organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatus);
        if (nuevo.empty())
            throw Error("No se encontró la configuración para el estatus siguiente del proceso de cancelación");
        // The calls below, CancelarSalidaAlmacen and reversaLineas included, work inside this
        // transaction. Nothing they write stays unless the commit at the end is reached.
        db::Transaction tx(db());
        // Locked and read again before the ERP is asked: two cancellations make one rejection.
        db::Result e = db().query(R"(
            select tipo_movto_id, enviado_cxp, lista_salidas, coalesce(desde_oc, false), lista_oc, sucursal_id,
                   almacen_id, fecha_movimiento, estatus
              from inventarios.inv_entradas_almacen
             where entrada_almacen_id = $1 and empresa_id = $2 for update)", id, empresa);
        // Three cases are refused alike: no such entry in this company, a null status, and a
        // status other than the one the user saw. When two users cancel together, the second waits
        // at "for update", then reads the status left by the first and stops here. The null test
        // has to come before the get.
        if (e.rowCount() == 0 || e.isNull(0, 8) || e.get<std::string>(0, 8) != estatus)
            throw Error("El estatus de la entrada ha cambiado, porque fue procesado por otro usuario, no se puede "
                        "ejecutar el proceso. Vuelva a ejecutar la consulta para ver los registros actualizados.");
        const auto texto = [&](int c) { return e.isNull(0, c) ? std::string() : e.get<std::string>(0, c); };
        const bool compra = !e.isNull(0, 0) && e.get<int>(0, 0) == tipoentradaxcompra(empresa);
        // Both marks, 'SI' and 'YE', count as sent. An entry of another type is not treated as
        // sent whatever its mark says, so the ERP is not called for it.
        const bool enviada = compra && (texto(1) == "SI" || texto(1) == "YE");
        std::string respuesta;
        if (enviada) {
            respuesta = cxp::rechaza(db(), settings(), cxp::kEntradas, empresa, sucursal, aplicacion, id);
            // The answer has three outcomes. An empty one lets the work go on and leads to
            // cxp::cancela at the end; one containing "V02100" also lets it go on, but without
            // that final call; other text stops the cancellation.
            if (!cxp::vacio(respuesta) && respuesta.find("V02100") == std::string::npos) {
                // Kept outside the try block so that the handler can log it. Other failures leave
                // it empty and are not logged.
                rechazo = respuesta;
                throw Error(pre + "No se pudo hacer la cancelación. " + respuesta);
            }
        }
        // The exits go before the entry's own lines because the reversal checks the current stock.
        // With 10 received and 4 issued, only 6 remain; taking the 10 back out needs those 4
        // returned first.
        if (compra)
            for (int32_t salida : cxp::ids(texto(2))) {
                const std::optional<std::string> st = db().value<std::optional<std::string>>(
                    "select estatus from inventarios.inv_salidas_almacen where salida_almacen_id = $1 and empresa_id = $2",
                    salida, empresa);
                // Skips ids in the list that have no exit in this company, as well as exits whose
                // status is null, and carries on with the rest.
                if (!st) continue;
                CancelarSalidaAlmacen(empresa, salida, usuario, tipocancelasurtidoentradacompra(empresa), "ISA",
                                      "CAP", "CAN", *st, aplicacion, fecha_movimiento);
            }
        // The branch and warehouse come from the locked entry, not from the sucursal argument,
        // which serves the ERP calls. The entry's date has no time of day and is only the fallback
        // for lines whose ledger row is not found.
        reversaLineas(empresa, e.get<int>(0, 5), e.get<int>(0, 6), id, tipo_movto_id, usuario, fecha_movimiento,
                      DateTime::fromDate(e.get<Date>(0, 7)));
        // A null desde_oc was read as false, so such an entry leaves the purchase orders alone.
        if (e.get<bool>(0, 3)) {
            // The ids are bound as one array, so each update below covers all the orders at once,
            // and an empty list matches no row.
            const std::vector<int32_t> ordenes = cxp::ids(texto(4));
            db().exec(R"(update inventarios.inv_ordenes_compra_det set por_recibir = cantidad
                          where orden_compra_id = any($1))", ordenes);
            // Clearing entrada_almacen_id unties the order from the cancelled entry. Its new
            // status comes from the company's flow configuration and is not a fixed code.
            db().exec(R"(update inventarios.inv_ordenes_compra
                            set estatus = $2, entrada_almacen_id = null, subestatus = null
                          where orden_compra_id = any($1))",
                      ordenes, organisation::estatusActualFlujo(db(), empresa, "INO", "REA", "REA"));
        }
        // Filtering by id alone is enough here, as the locking query has already proved that the
        // entry belongs to the company.
        db().exec(R"(update inventarios.inv_entradas_almacen set estatus = $2, fecha_canc = $3
                      where entrada_almacen_id = $1)", id, nuevo, fecha_movimiento);
        // Written inside the transaction, so a cancellation that is rolled back leaves no log row
        // saying it took place. The two statuses are fixed codes, not the values of estatus and
        // nuevo.
        organisation::registraBitacora(db(), {.empresa = empresa,
                                              .usuario = usuario,
                                              .documento = id,
                                              .modulo = "INE",
                                              .estatusAnterior = "CAP",
                                              .estatusActual = "CAN",
                                              .observaciones = "Cancelación de la Entrada",
                                              .fechaMovimiento = fecha_movimiento});
        // Placed after all the database work so that a failure in stock, orders or log stops the
        // method before the ERP is told to cancel.
        if (enviada && cxp::vacio(respuesta)) {
            const std::string r =
                cxp::cancela(db(), settings(), cxp::kEntradas, empresa, sucursal, aplicacion, id, fecha_movimiento);
            // Stricter than the first call: here an answer with any text at all, "V02100"
            // included, undoes the work.
            if (!cxp::vacio(r)) {
                rechazo = r;
                throw Error(pre + "No se pudo hacer la cancelación. " + r);
            }
        }
        tx.commit();
    } catch (const std::exception& ex) {
        // Has to come before the log below. PostgreSQL refuses further statements in a failed
        // transaction, and a log row written before the rollback would be lost with it.
        db().rollback();
        // Only a refusal by the ERP is logged. Both statuses are CAP because the entry has not
        // changed, and the ERP's text is kept as the remark.
        if (!rechazo.empty()) {
            // A failure to write this log row is swallowed on purpose, so that the user still gets
            // the original error and not one about the log.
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

void TdmMovimientosAlmacen::actualizaxmlentrada(int id, const Bytes& pxml, const std::string& cfd_version) {
    try {
        if (pxml.data.empty()) return;
        // The column is text, as the payables sending reads it: a CFDI is UTF-8, so its bytes are kept as
        // they came; bytes that are not UTF-8 are refused by the database.
        db().exec("update inventarios.inv_entradas_almacen set xml = $2, cfd_version = $3 where entrada_almacen_id = $1",
                  id, pxml.data, cfd_version);
    } catch (const std::exception& e) {
        // Frees the connection from the failed statement, for example when the database refuses
        // the bytes, before the error goes up.
        db().rollback();
        throw Error(std::string("Error en TdmMovimientosAlmacen.actualizaxmlentrada.") + e.what() + "\r\n");
    }
}

std::string TdmMovimientosAlmacen::recuperaxmlentrada(int id) {
    try {
        // The optional covers a null column, and value_or turns it into the empty string.
        return db()
            .value<std::optional<std::string>>(
                "select xml from inventarios.inv_entradas_almacen where entrada_almacen_id = $1", id)
            .value_or("");
    } catch (const std::exception& e) {
        throw Error(std::string("Error en TdmMovimientosAlmacen.recuperaxmlentrada.") + e.what() + "\r\n");
    }
}

// Counts a match as "no change": for an entry in CAP, asking with CAP finds one row and gives
// false, while asking with another code finds none and gives true.
bool TdmMovimientosAlmacen::CheckCambioEstatusEntrada(int entrada_almacen_id, const std::string& estatus) {
    return guarded("TdmMovimientosAlmacen.CheckCambioEstatusEntrada. ", [&] {
        return db().query("select 1 from inventarios.inv_entradas_almacen where entrada_almacen_id = $1 and estatus = $2",
                          entrada_almacen_id, estatus)
                   .rowCount() == 0;
    });
}

std::string TdmMovimientosAlmacen::obtenerEstatusAnteriorOrdenCompra(int empresaId, const std::string& moduloId,
                                                                     const std::string& procesoId,
                                                                     const std::string& subprocesoId) {
    return guarded(prefijo("obtenerEstatusAnteriorOrdenCompra"), [&] {
        return organisation::estatusActualFlujo(db(), empresaId, moduloId, procesoId, subprocesoId);
    });
}

std::string TdmMovimientosAlmacen::obtenerEstatusActualEntrada(int empresa, int id) {
    return guarded(prefijo("obtenerEstatusActualEntrada"), [&] { return columnaEntrada("estatus", empresa, id); });
}

std::string TdmMovimientosAlmacen::obtenerSubEstatusActualEntrada(int empresa, int id) {
    return guarded(prefijo("obtenerSubEstatusActualEntrada"),
                   [&] { return columnaEntrada("subestatus", empresa, id); });
}

// Goes through registraBitacoraAlmacen, whereas the cancellation writes its log through
// organisation::registraBitacora. The statuses are passed on as received, without comparing them
// with the document.
void TdmMovimientosAlmacen::RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                                             const std::string& estatusAnterior, const std::string& estatusActual,
                                             const std::string& observaciones, const DateTime& fecha_movimiento) {
    guarded("Error en TdmMovimientosAlmacen.RegistraBitacora ", [&] {
        registraBitacoraAlmacen(db(), empresa, usuario, documento, modulo, estatusAnterior, estatusActual,
                                observaciones, fecha_movimiento);
    });
}

// The same lookup with which CancelarEntradaAlmacen starts, so a client can ask beforehand which
// status a step would lead to.
std::string TdmMovimientosAlmacen::getEstatusSiguiente(int empresa, const std::string& modulo,
                                                       const std::string& proceso, const std::string& subproceso,
                                                       const std::string& estatusActual) {
    return guarded("Error en TdmMovimientosAlmacen.getEstatusSiguiente ", [&] {
        return organisation::estatusSiguiente(db(), empresa, modulo, proceso, subproceso, estatusActual);
    });
}

// The entry's lines posted back out of the ledger and the stock rows. Under FIFO the rows carry the
// entry's own date as age date, so that they close the entry's layer and no other.
void TdmMovimientosAlmacen::reversaLineas(int empresa, int sucursal, int almacen, int id, int tipoMovto, int usuario,
                                          const DateTime& fecha, const DateTime& fechaEntrada) {
    // Errors raised here carry the name of the public operation, since that is the one the user
    // asked for.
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
    // The article and warehouse pairs of all the lines are locked together before any stock is
    // read. Otherwise another document could move the stock between the reading and the posting
    // below.
    kardex::bloquea(db(), empresa, sucursal, llaves);
    const bool peps = kardex::esPeps(kardex::metodoCosteo(db(), empresa));
    // Type key and entry id joined by a hyphen: a key "ABC" and entry 57 give "ABC-57". It is the
    // same for all the lines, so it is built once.
    const std::string referencia = obtienetipomovimiento(empresa, tipoMovto).clave + "-" + std::to_string(id);
    for (size_t i = 0; i < l.rowCount(); ++i) {
        const kardex::Llave k{empresa, sucursal, almacen, l.get<int>(i, 1)};
        const std::string cantidad = l.isNull(i, 3) ? "0" : l.get<std::string>(i, 3);
        const std::string costo = l.isNull(i, 4) ? "0" : l.get<std::string>(i, 4);
        // Read inside the loop because an article may appear on several lines. With 10 in stock
        // and lines of 4 and 6, the second line must see the 6 that remain after the first, not
        // the 10.
        const kardex::InfoExistencias ex = kardex::infoExistencias(db(), k);
        // Comes before the line is posted, while the stock still includes it. The description may
        // be empty, because the left join keeps lines whose code has no article in the catalogue.
        salidas::revisaExistencia(l.get<std::string>(i, 5), cantidad, ex.ExistenciaActual);
        kardex::Movimiento m;
        m.llave = k;
        // The reversal is posted as an entry with a negative quantity, not as an exit. The query
        // above looks for entrada > 0 so that it picks the original receipt as the source of the
        // age date.
        m.clase = "E";
        m.tipoMovto = tipoMovto;
        m.folio = id;
        m.referencia = referencia;
        m.fechaMovimiento = fecha;
        // Without FIFO the age date is simply the cancellation's date. Under FIFO it is that of
        // the original ledger row, time included: a layer stamped 14:20 is matched at 14:20. Only
        // when that row is missing does the entry's date at midnight stand in.
        m.fechaAntiguedad = !peps ? fecha : l.isNull(i, 6) ? fechaEntrada : l.get<DateTime>(i, 6);
        m.cantidad = negativo(cantidad);
        m.precioUnitario = costo;
        // Works from the stock and average just read, with the quantity negated: a line of 12.5
        // goes in as -12.5 at the cost it was received at. The result is used for both the ledger
        // row and the stock row.
        m.costoProm = kardex::costoPromedio(db(), ex.ExistenciaActual, ex.CostoPromedio, negativo(cantidad), costo);
        m.usuario = usuario;
        // Together with the detail id, this ties the reversal to the line it undoes, through the
        // same pair of ids the query above uses to find the receipt.
        m.entradaOrigen = id;
        m.detEntradaOrigen = l.get<int>(i, 0);
        // The rows were locked before the loop, so the posting need not lock them again.
        m.bloquear = false;
        kardex::afecta(db(), m);
        // The stock row moves by the same quantity and to the same average as the ledger row just
        // posted. Leaving out either call would make the two disagree.
        prefixed(pre, [&] { kardex::mueveExistencia(db(), k, negativo(cantidad), m.costoProm, false); });
    }
}

// A column name cannot be a bound parameter, hence the joined text. The callers here pass the
// literals "estatus" and "subestatus".
std::string TdmMovimientosAlmacen::columnaEntrada(const char* columna, int empresa, int id) {
    return db()
        .value<std::optional<std::string>>(std::string("select ") + columna +
                                               " from inventarios.inv_entradas_almacen where empresa_id = $1 and "
                                               "entrada_almacen_id = $2",
                                           empresa, id)
        .value_or("");
}
}  // namespace zf::inventory
