// TdmSMovimientosCredito: the conciliation of a card-terminal refund (its credits captured, a positive
// difference charged as an adjustment, the credits applied to the related notes and the adjustment) and
// the cancellation of a conciliation credit, which undoes all of it.
//
// Order of a conciliation: the status test; the payment receipt, when the application asks for one,
// stamped with no transaction open; then one transaction that locks the refund row, tests its status
// again and writes everything, the adjustment's relation included. A receipt stamped and not stored is
// kept: the same call again, or the sweep from the call its record keeps, writes the conciliation with it.
#include <libpq-fe.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "catalogs/conceptoscredito.h"
#include "core/decimal.h"
#include "core/generalutils.h"
#include "core/wire.h"
#include "receivables/reembolsostpv.h"
#include "receivables/smovimientoscredito.h"

namespace zf::receivables {

namespace {

const std::string kReembolsoCambiado = "El reembolso ha cambiado de estatus.\r\nVuelva a ejecutar la consulta para "
                                       "actualizar los datos mostrados en pantalla ";
const std::string kNoEsTPV = "El abono no fue generado por medio de la conciliación de reembolsos TPV, no se puede "
                             "cancelar por medio de este proceso, reporte el error a Sistemas";
const std::string kSinRelacion = "Error en TdmSMovimientosCredito.cancelarRelacionTPV. No se encontró relación. Todos "
                                 "los abonos generados por conciliación TPV, deben tener una relación activa con un "
                                 "reembolso TPV. Reporte a sistemas";

using Fila = RowReader;

// amount × rate ÷ 100 at four decimals, halves to the even neighbour, as the money type rounds.
Currency porcentaje(Currency importe, Currency tasa) {
    return Decimal::divide(Decimal(importe) * Decimal(tasa), 100, 4, Rounding::HalfEven).toCurrency();
}

// The rows of `ds` the capture creates (those without documento_cxc_id), in order.
std::vector<size_t> nuevos(const Dataset& ds) {
    std::vector<size_t> v;
    for (size_t i = 0; ds && i < ds->rowCount(); ++i)
        if (Fila{*ds, i}.v("documento_cxc_id").isNull()) v.push_back(i);
    return v;
}

}  // namespace

void TdmSMovimientosCredito::cdsAjusteTPVNewRecord(Table& t, size_t fila) {
    auto pon = [&](const char* c, Value v) {
        if (t.findColumn(c) >= 0) t.set(fila, c, std::move(v));
    };
    pon("descripcion", std::string("Ajuste TPV"));
    pon("cliente_sucursal_id", 1);
    pon("tipo", std::string("C"));
    for (const char* c : {"impresion", "facturable", "interno"}) pon(c, false);
    pon("aplicable", true);
    for (const char* c : {"cantidad", "ieps", "cuota_ieps"}) pon(c, Currency());
    pon("estatus", std::string("CAP"));
    pon("docto_actual", std::string("S"));
    pon("estatus_origen", std::string("TPV"));
    pon("estatus_cancelacion", std::string("NO"));
    pon("fecha_generacion", reloj());
    pon("tipo_movto", std::string("DOCCP"));
}

bool TdmSMovimientosCredito::esReembolsoCapturado(int reembolsoID) {
    return db().value<std::optional<std::string>>("select estatus from tpv_reembolsos where id = $1", reembolsoID) ==
           std::optional<std::string>("CAP");
}

void TdmSMovimientosCredito::RegistraReembolsoABO(int EmpresaId, int reembolsoID, int abonoID, int /*usuarioId*/) {
    db().exec("insert into tpv_reembolsos_abo (empresa_id, id, documento_cxc_id, estatus) values ($1, $2, $3, 'AC')",
              EmpresaId, reembolsoID, abonoID);
}

void TdmSMovimientosCredito::AplicaAbonoTPV(int reembolsoID, int /*abonoID*/, int empresa_id, int sucursal_id,
                                            int cliente_id, int usuarioId, const DateTime& fecha_aplicacion,
                                            const DateTime& fechaCorteCXC, bool PermCaptMesAntSinCierre,
                                            int IdAplicativo, int clave_sucursal) {
    Dataset cargos = ObtenerCargosaAplicar(reembolsoID);
    Dataset abonos = ObtenerAbonoaAplicar(reembolsoID);
    const std::string errores = ValidaAplicacion(cargos, abonos, fecha_aplicacion, fechaCorteCXC,
                                                 PermCaptMesAntSinCierre);
    if (!errores.empty())
        throw Error("\n\r\n\rSe encontraron los siguientes errores al intentar aplicar el abono: \n\r" + errores);
    if (!comprobanteTPV_) {
        std::string xml;
        aplicarMovtos(xml, cargos, abonos, empresa_id, sucursal_id, cliente_id, usuarioId, fecha_aplicacion, "TPV",
                      IdAplicativo, clave_sucursal, "CXC", 0);
        return;
    }
    // The receipt was stamped before the transaction for the application key drawn then; its credit is
    // the first one the capture has just created.
    prefixed("Error en TdmSMovimientosCredito.aplicarMovtos.\r\n", [&] {
        Aplicacion a = preparaAplicacion(cargos, abonos, empresa_id, sucursal_id, cliente_id, usuarioId,
                                         fecha_aplicacion, "TPV", "CXC", 0);
        if (!a.pideComprobante) throw Error("La aplicación ya no pide el comprobante de pago timbrado para ella.");
        ComprobantePago& cp = *comprobanteTPV_;
        a.aplicacion_id = aplicacionTPV_;
        nlohmann::json datos = nlohmann::json::parse(cp.t.datos);
        datos["abono"] = a.abonos.front().documento;
        cp.t.datos = datos.dump();
        escribeAplicacion(a, &cp);
    });
}

void TdmSMovimientosCredito::preparaComprobanteTPV(const Dataset& ds, const std::vector<size_t>& creditos,
                                                   int reembolsoID, int EmpresaId, int cliente_id, int IdAplicativo,
                                                   int clave_sucursal, const std::string& pedido,
                                                   const std::string& conciliacion) {
    bool pide = false, paga33 = false;
    for (size_t i : creditos) pide = pide || Fila{*ds, i}.bol("genera_comp_pago");
    if (!pide) return;
    Dataset cargos = ObtenerCargosaAplicar(reembolsoID);
    for (size_t i = 0; i < cargos->rowCount(); ++i) paga33 = paga33 || Fila{*cargos, i}.txt("version_xml") == "3.3";
    if (!paga33) return;
    // The credit as the capture will create it: the first new row, selected and paid in full; its key is
    // set once the capture has drawn it.
    TablePtr todos = toTable(*ds);
    std::vector<Column> columnas = todos->columns();
    for (const char* c : {"seleccion", "saldo_final"})
        if (todos->findColumn(c) < 0) columnas.push_back({c, FieldKind::String, 20});
    auto abono = std::make_shared<Table>(std::move(columnas));
    std::vector<Value> fila;
    for (size_t c = 0; c < todos->columnCount(); ++c) fila.push_back(todos->cell(creditos.front(), c));
    fila.resize(abono->columnCount());
    const size_t f = abono->appendRow(std::move(fila));
    abono->set(f, "seleccion", std::string("S"));
    abono->set(f, "saldo_final", Currency());
    // Read as the capture writes the row: a column of documentos_cxc the row lacks is null.
    const int clienteSucursal = clienteSucursalTPV_ = Fila{*abono, f}.opt().ent("cliente_sucursal_id");
    prefixed("TdmSMovimientosCredito.GeneraComprobantePago. Error: ", [&] {
        const std::string ruta = obtenerParametro(EmpresaId, "PACFC");
        if (ruta != "COREJX" && ruta != "DIGIFACT")
            throw Error("No se ha configurado el PAC de facturación.\n\rReporte a sistemas.");
        // The same call again finds the receipt an earlier one stamped and could not store, under its key.
        const std::optional<invoicing::timbres::PorGuardar> previo =
            invoicing::timbres::repetida(db(), EmpresaId, "PAG", pedido);
        aplicacionTPV_ = previo ? previo->documento
                                : static_cast<int>(db::nextSequence(db(), "aplicaciones_aplicacion_id_seq"));
        ComprobantePago cp = preparaComprobantePago(ruta, cargos, abono, EmpresaId, cliente_id,
                                                    ruta == "COREJX" ? IdAplicativo : 0, aplicacionTPV_,
                                                    clienteSucursal, true, false, clave_sucursal, pedido);
        if (cp.t.xml.empty()) {
            nlohmann::json datos = nlohmann::json::parse(cp.t.datos);
            datos["conciliacion"] = conciliacion;
            cp.t.datos = datos.dump();
            db().exec("update timbrados set datos = $2::jsonb where timbrado_id = $1", cp.t.id, cp.t.datos);
        }
        timbraComprobantePago(cp);
        comprobanteTPV_ = std::move(cp);
    });
}

void TdmSMovimientosCredito::ConciliarReembolsoTPV(const Dataset& ds, int usuarioId, int reembolsoID, int EmpresaId,
                                                   int SucursalId, int cliente_id, int renglones,
                                                   const DateTime& fecha_aplicacion, const DateTime& fechaCorteCXC,
                                                   bool PermCaptMesAntSinCierre, double diferenciaImportes, double iva,
                                                   int IdAplicativo, int clave_sucursal) {
    // The call as the client made it: the digest of its receipt's record, and what the sweep makes it again from.
    const std::string pedido =
        nlohmann::json{{"ds", ds ? base64Encode(tableToStream(*ds)) : ""},
                       {"usuario", usuarioId},
                       {"reembolso", reembolsoID},
                       {"empresa", EmpresaId},
                       {"sucursal", SucursalId},
                       {"cliente", cliente_id},
                       {"renglones", renglones},
                       {"fecha", fecha_aplicacion.toString()},
                       {"corte", fechaCorteCXC.toString()},
                       {"permite", PermCaptMesAntSinCierre},
                       {"diferencia", diferenciaImportes},
                       {"iva", iva},
                       {"aplicativo", IdAplicativo},
                       {"clave_sucursal", clave_sucursal}}
            .dump();
    conciliaTPV(ds, usuarioId, reembolsoID, EmpresaId, SucursalId, cliente_id, renglones, fecha_aplicacion,
                fechaCorteCXC, PermCaptMesAntSinCierre, diferenciaImportes, iva, IdAplicativo, clave_sucursal, pedido,
                pedido);
}

bool TdmSMovimientosCredito::completaConciliacionTPV(const invoicing::timbres::PorGuardar& t) {
    const nlohmann::json datos = nlohmann::json::parse(t.datos);
    auto c = datos.find("conciliacion");
    // Inside a caller's transaction the receipt could not be stamped apart: left for a call of its own.
    if (c == datos.end() || !c->is_string() || db().inTransaction()) return false;
    // The kept text itself, not a rebuilt one: its digest is the record's.
    const std::string pedido = c->get<std::string>();
    const nlohmann::json l = nlohmann::json::parse(pedido);
    const std::string flujo = base64Decode(l["ds"].get<std::string>());
    const Dataset ds = flujo.empty() ? Dataset{} : Dataset{tableFromStream(flujo)};
    conciliaTPV(ds, l["usuario"].get<int>(), l["reembolso"].get<int>(), l["empresa"].get<int>(),
                l["sucursal"].get<int>(), l["cliente"].get<int>(), l["renglones"].get<int>(),
                DateTime::parse(l["fecha"].get<std::string>()), DateTime::parse(l["corte"].get<std::string>()),
                l["permite"].get<bool>(), l["diferencia"].get<double>(), l["iva"].get<double>(),
                l["aplicativo"].get<int>(), l["clave_sucursal"].get<int>(), pedido, pedido);
    return true;
}

void TdmSMovimientosCredito::conciliaTPV(const Dataset& ds, int usuarioId, int reembolsoID, int EmpresaId,
                                         int SucursalId, int cliente_id, int renglones,
                                         const DateTime& fecha_aplicacion, const DateTime& fechaCorteCXC,
                                         bool PermCaptMesAntSinCierre, double diferenciaImportes, double iva,
                                         int IdAplicativo, int clave_sucursal, const std::string& pedido,
                                         const std::string& conciliacion) {
    log("Inicia", "TdmSMovimientosCredito.ConciliarReembolsoTPV", "", usuarioId);
    const bool dentro = db().inTransaction();
    try {
        // The credits in the capture's layout, the document's columns.
        requireColumnsOf(ds, "ds", "documentos_cxc");
        // What the capture refuses of the credits, refused in its words before a receipt is stamped for them.
        prefixed("TdmSMovimientosCredito.RegistraMovimiento. ", [&] { revisaCaptura(ds); });
        if (!esReembolsoCapturado(reembolsoID)) throw Error(kReembolsoCambiado);
        const std::vector<size_t> creditos = nuevos(ds);
        if (creditos.empty()) throw Error("No se recibieron los abonos de la conciliación.");
        comprobanteTPV_.reset();
        if (!dentro) preparaComprobanteTPV(ds, creditos, reembolsoID, EmpresaId, cliente_id, IdAplicativo,
                                           clave_sucursal, pedido, conciliacion);
        bool almacen = false;
        try {
            db::Transaction tx(db());
            // A failed statement or a lost session is the store's failure: the stamp is kept for the same call.
            try {
                // The refund stays locked until the commit: a second conciliation waits here and then finds it "CON".
                if (db().value<std::optional<std::string>>(
                        "select estatus from tpv_reembolsos where id = $1 for update", reembolsoID) !=
                    std::optional<std::string>("CAP"))
                    throw Error(kReembolsoCambiado);
                RegistraMovimiento(ds, usuarioId);
                const std::array<int, 2> generados = DocCXCGeneradosTPV;
                db().exec("update tpv_reembolsos set estatus = 'CON' where id = $1", reembolsoID);
                RegistraBitacora("TPV", EmpresaId, reembolsoID, "CAP", "CON", usuarioId,
                                 "CONCILIACION (ID INTERNO DE ABONO(S) GENERADO(S) EN CXC: " +
                                     std::to_string(generados[0]) +
                                     (generados[1] != 0 ? ", " + std::to_string(generados[1]) : std::string()) + ")");
                RegistraReembolsoABO(EmpresaId, reembolsoID, generados[0], usuarioId);
                if (generados[1] > 0) RegistraReembolsoABO(EmpresaId, reembolsoID, generados[1], usuarioId);

                const Currency diferencia = Currency::fromDouble(diferenciaImportes);
                if (diferencia.units() > 0) {
                    const int concepto = create<catalogs::TdmConceptosCredito>()->obtenerIdConcepto("NDV", EmpresaId);
                    const Currency tasa = Currency::fromDouble(iva);
                    cdsAjusteTPV = toTable(*dataset("select * from documentos_cxc where false"));
                    cdsAjusteTPV->emptyRows();
                    const size_t f = cdsAjusteTPV->appendRow();
                    cdsAjusteTPVNewRecord(*cdsAjusteTPV, f);
                    Table& t = *cdsAjusteTPV;
                    t.set(f, "cliente_id", cliente_id);
                    t.set(f, "empresa_id", EmpresaId);
                    t.set(f, "concepto_credito_id", concepto);
                    for (const char* c : {"fecha", "fecha_vencimiento", "fecha_movto"}) t.set(f, c, fecha_aplicacion);
                    t.set(f, "referencia", "Ajuste TPV. Reembolso: " + std::to_string(reembolsoID));
                    t.set(f, "importe", diferencia);
                    t.set(f, "saldo", diferencia);
                    t.set(f, "iva", porcentaje(diferencia, tasa));
                    t.set(f, "porc_iva", tasa);
                    RegistraMovimiento(cdsAjusteTPV, usuarioId);
                    // On this connection and in this transaction: a conciliation that fails later leaves no
                    // relation to an adjustment that no longer exists.
                    relacionaDoctoReembolso(db(), EmpresaId, reembolsoID, renglones + 1, DocCXCGenerado);
                }
                AplicaAbonoTPV(reembolsoID, generados[0], EmpresaId, SucursalId, cliente_id, usuarioId,
                               fecha_aplicacion, fechaCorteCXC, PermCaptMesAntSinCierre, IdAplicativo, clave_sucursal);
            } catch (...) {
                almacen = db().isOpen() && (PQstatus(db().raw()) == CONNECTION_BAD ||
                                            PQtransactionStatus(db().raw()) == PQTRANS_INERROR);
                throw;
            }
            tx.commit();
            if (tx.owner()) enviaPendientesTnvl();
        } catch (const std::exception& e) {
            if (!comprobanteTPV_) throw;
            if (almacen || dynamic_cast<const db::DbError*>(&e)) {
                // The store failed, not a check: the stamp stays for the same call or the sweep.
                db().rollback();
                throw Error("El comprobante de pago " + comprobanteTPV_->t.uuid + " quedó timbrado y no se guardó; "
                            "la misma solicitud lo guardará. " + e.what());
            }
            // Refused by a re-check after the stamp (the refund taken meanwhile, the credits' own checks): the
            // same call would be refused again, so the fresh receipt is recorded and cancelled at once.
            db().rollback();
            throw Error(e.what() + anulaComprobanteTimbrado(*comprobanteTPV_, EmpresaId, cliente_id,
                                                            clienteSucursalTPV_, aplicacionTPV_, clave_sucursal));
        }
        comprobanteTPV_.reset();
        log("Finaliza", "TdmSMovimientosCredito.ConciliarReembolsoTPV", "", usuarioId);
    } catch (const std::exception& e) {
        comprobanteTPV_.reset();
        if (!dentro) db().rollback();
        log("Excepción", "TdmSMovimientosCredito.ConciliarReembolsoTPV", e.what(), usuarioId);
        throw Error(e.what());
    }
}

std::string TdmSMovimientosCredito::cancelarDoctoTPV(int documento_cxc_id, const DateTime& fechaTrabajo,
                                                     int usuarioId, int IdAplicativo, int clave_sucursal) {
    return loggedPrefixed("TdmSMovimientosCredito.cancelarDoctoTPV", usuarioId,
                          "TdmSMovimientosCredito.cancelarDoctoTPV ", [&] {
        const bool dentro = db().inTransaction();
        try {
            // Every row of the applications the document takes part in, in the order they were written.
            db::Result filas = db().query(R"(
                select o.aplicacion_id, o.documento_cxc_id, o.naturaleza, coalesce(d.estatus_origen, '')
                  from aplicaciones_documentos ad
                  join aplicaciones_documentos o on o.aplicacion_id = ad.aplicacion_id
                  join documentos_cxc d on d.documento_cxc_id = o.documento_cxc_id
                 where ad.documento_cxc_id = $1
                 order by o.aplicacion_id, case when o.naturaleza = 'C' then 0 else 1 end, o.ctid)",
                                          documento_cxc_id);
            std::vector<int> creditos;
            int aplicacion = 0, ajuste = 0;
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                const int id = filas.get<int32_t>(i, 1);
                const std::string naturaleza = filas.get<std::string>(i, 2), origen = filas.get<std::string>(i, 3);
                if (naturaleza == "A") {
                    if (origen != "TPV" && origen != "IMP") throw Error(kNoEsTPV);
                    if (std::find(creditos.begin(), creditos.end(), id) == creditos.end()) creditos.push_back(id);
                    if (aplicacion == 0) aplicacion = filas.get<int32_t>(i, 0);
                } else if (naturaleza == "C" && origen == "TPV" && ajuste == 0) {
                    ajuste = id;
                }
            }
            if (aplicacion == 0 && filas.rowCount()) aplicacion = filas.get<int32_t>(0, 0);
            // A receipt is cancelled before any transaction opens; the unapplication's writes then share
            // this method's transaction, so a later failure leaves the application in place and a repeated
            // call, with no receipt left to cancel, completes it. Without a receipt all is one transaction.
            const bool conRecibo =
                db().value<bool>("select exists (select 1 from comprobante_pago where aplicacion_id = $1 "
                                 "and estatus = 'AC')",
                                 aplicacion);
            const bool separada = conRecibo && !dentro;
            if (separada)
                desaplica(aplicacion, usuarioId, fechaTrabajo, clave_sucursal, PasoDesaplicacion::Cancelaciones);
            db::Transaction tx(db());
            if (separada)
                desaplica(aplicacion, usuarioId, fechaTrabajo, clave_sucursal, PasoDesaplicacion::Registro);
            else
                desaplicarMovtos(aplicacion, usuarioId, fechaTrabajo, IdAplicativo, clave_sucursal);
            const std::string observaciones = "Cancelación. Fecha Trabajo: " + fechaCorta(fechaTrabajo.date());
            auto cancela = [&](int id) {
                TInfoDocCxC info = obtenerInfoDoc(id);
                db().exec("update documentos_cxc set estatus = 'CAN', tipo_movto = 'DOCCA', fecha_cancelacion = $2, "
                          "fecha_movto = $2 where documento_cxc_id = $1",
                          id, fechaTrabajo.date());
                RegistraBitacora("CXC", info.EmpresaId, id, info.estatus, "CAN", usuarioId, observaciones);
                return info;
            };
            if (ajuste != 0) {
                cancela(ajuste);
                db().exec("delete from tpv_reembolsos_rel where documento_cxc_id = $1", ajuste);
            }
            for (size_t k = 0; k < creditos.size(); ++k) {
                TInfoDocCxC info = cancela(creditos[k]);
                if (k != 0) continue;
                AsignaEstatusSolicitudCancelacion("CXC", info.EmpresaId, info.SucursalId, creditos[k], "",
                                                  info.estatus, "AP", usuarioId, "");
                cancelarRelacionTPV(documento_cxc_id, usuarioId);
            }
            tx.commit();
            return std::string();
        } catch (...) {
            if (!dentro) db().rollback();
            throw;
        }
    });
}

void TdmSMovimientosCredito::cancelarRelacionTPV(int documento, int usuarioId) {
    loggedPrefixed("TdmSMovimientosCredito.cancelarRelacionTPV", usuarioId, "TdmSMovimientosCredito.cancelarRelacionTPV",
                   [&] {
        const bool dentro = db().inTransaction();
        try {
            db::Transaction tx(db());
            db::Result r = db().query("select coalesce(a.empresa_id, r.empresa_id), a.id, coalesce(r.estatus, '') "
                                      "from tpv_reembolsos_abo a join tpv_reembolsos r on r.id = a.id "
                                      "where a.documento_cxc_id = $1 and a.estatus = 'AC' order by a.ctid",
                                      documento);
            if (r.rowCount() == 0) throw Error(kSinRelacion);
            const int empresa = r.isNull(0, 0) ? 0 : r.get<int32_t>(0, 0), reembolso = r.get<int32_t>(0, 1);
            const std::string anterior = r.get<std::string>(0, 2);
            db().exec("update tpv_reembolsos_abo set estatus = 'BA' where id = $1", reembolso);
            db().exec("update tpv_reembolsos set estatus = 'CAP' where id = $1", reembolso);
            RegistraBitacora("TPV", empresa, reembolso, anterior, "CAP", usuarioId,
                             "DES-CONCILIACION(POR CANCELACION DEL ABONO GENERADO EN CXC - " +
                                 std::to_string(documento) + ")");
            tx.commit();
        } catch (...) {
            if (!dentro) db().rollback();
            throw;
        }
    });
}

}  // namespace zf::receivables
