// The action log of document status changes and the optional server log.
#include "organisation/bitacora.h"

namespace zf::organisation {

int64_t registraBitacora(db::Connection& c, const Bitacora& b) {
    // The id is taken before the insert because the same value is both written as movimiento_id
    // and handed back to the caller.
    int64_t id = db::nextId(c, "bitacora", "movimiento_id");
    // The database supplies fechasis. With $9 true, a row written at 14:30 is stamped 00:00 of
    // that day. Otherwise localtimestamp applies, which PostgreSQL fixes at the start of the
    // transaction, so rows of one transaction share the same time.
    c.exec(R"(
        insert into bitacora (movimiento_id, empresa_id, sucursal_id, modulo_id, documento_id, estatus_anterior,
                              estatus_actual, usuario_id, fechasis, observaciones, fecha_movimiento)
        values ($1, $2, $3, $4, $5, $6, $7, $8,
                case when $9 then current_date::timestamp else localtimestamp end, $10, $11))",
           id, b.empresa, b.sucursal, b.modulo, b.documento, b.estatusAnterior, b.estatusActual, b.usuario,
           b.soloFecha, b.observaciones, b.fechaMovimiento);
    return id;
}

void registraBitacoraXSucursal(db::Connection& c, int empresa, int usuario, int documento, int sucursal,
                               const std::string& modulo, const std::string& estatusAnterior,
                               const std::string& estatusActual, const std::string& observaciones) {
    // fechaMovimiento stays empty on this route, and the new movimiento_id is dropped.
    registraBitacora(c, {.empresa = empresa,
                         .usuario = usuario,
                         .documento = documento,
                         .sucursal = sucursal,
                         .modulo = modulo,
                         .estatusAnterior = estatusAnterior,
                         .estatusActual = estatusActual,
                         .observaciones = observaciones,
                         .soloFecha = true});
}

bool logServerActivo(db::Connection& c) {
    auto v = c.value<std::optional<std::string>>(R"(
        select valor from parametros
         where clave = 'GNLOG'
         order by empresa_id nulls first, tipo
         limit 1)");
    // No value counts as "N". The comparison is case-sensitive, so "s" leaves the log off.
    return v.value_or("N") == "S";
}

bool registraLogServer(db::Connection& c, std::string_view estatus, std::string_view proceso,
                       std::string_view mensaje, int usuario_id) {
    // The parameter is read again on each call, so a change needs no restart. Returning here also
    // spares a sequence number while the log is off.
    if (!logServerActivo(c)) return false;
    int64_t id = db::nextSequence(c, "logs.log_server_log_server_id_seq");
    // Unlike fechasis in registraBitacora, fechra comes from this process's clock, not from the
    // database.
    c.exec(R"(
        insert into logs.log_server (log_server_id, estatus, proceso, mensaje, usuario_id, fechra)
        values ($1, $2, $3, $4, $5, $6))", id, estatus, proceso, mensaje, usuario_id, DateTime::now());
    return true;
}

}  // namespace zf::organisation
