/*
 * Keeps the stamping records in the table timbrados and moves them through their states: abre
 * inserts 'PEN', timbrado sets 'TIM' with the stamp, almacenado sets 'ALM', and descarta deletes
 * the record. The three lookups, delDocumento, repetida and porGuardar, see 'TIM' records alone. A
 * request is recognised by the SHA-256 of the text solicitud builds, so abre and the lookups must
 * be given the same text and hash it alike. State lives in the database, and transactions belong
 * to the caller, apart from the rollback in almacena.
 */
#include "invoicing/timbres.h"

#include <libpq-fe.h>

#include "core/dataset.h"
#include "core/wire.h"

namespace zf::invoicing::timbres {

int abre(db::Connection& c, int empresa, const std::string& tipo, int documento, const std::string& solicitud,
         const std::string& datos) {
    // The server computes the digest over UTF-8 bytes, so the database's own encoding does not
    // change it. `datos` has to be valid JSON, or the insert fails.
    return c.value<int32_t>(R"(
        insert into timbrados (empresa_id, tipo_documento, documento_id, digest, estado, datos)
        values ($1, $2, $3, encode(sha256(convert_to($4, 'UTF8')), 'hex'), 'PEN', $5::jsonb)
        returning timbrado_id)", empresa, tipo, documento, solicitud, datos);
}

void timbrado(db::Connection& c, int id, const std::string& xml, const std::string& uuid, int pacId,
              const std::string& respuesta) {
    auto escribe = [&] {
        // An empty `respuesta` leaves the data as they were and keeps the cast to jsonb from being
        // reached. The statement sets fixed values by key, so running it twice leaves the same
        // record.
        c.exec("update timbrados set estado = 'TIM', xml = $2, uuid = $3, pac_id = $4, "
           "datos = case when $5 = '' then datos else datos || jsonb_build_object('respuesta', $5::jsonb) end "
           "where timbrado_id = $1",
               id, xml, uuid, pacId, respuesta);
    };
    // The retry is for a dropped session outside a transaction. Inside one, the earlier work would
    // be lost with the session, so the error goes on to the caller, as does a failure of the
    // second attempt.
    try {
        escribe();
    } catch (const db::DbError&) {
        // The outside call can outlast the session; the stamp then goes through a fresh one.
        if (!c.isOpen() || c.inTransaction() || PQstatus(c.raw()) != CONNECTION_BAD) throw;
        c.close();
        escribe();
    }
}

void almacenado(db::Connection& c, int id) {
    c.exec("update timbrados set estado = 'ALM' where timbrado_id = $1", id);
}

void almacena(db::Connection& c, const std::function<void()>& guarda, const std::string& aviso) {
    try {
        guarda();
    } catch (const std::exception& e) {
        // The rollback comes before the throw, so the caller gets the connection back without the
        // half-done store. The new Error keeps the cause's text but not its type.
        c.rollback();
        throw Error(aviso + e.what());
    }
}

void descarta(db::Connection& c, int id) { c.exec("delete from timbrados where timbrado_id = $1", id); }

namespace {

// lee reads these columns by position, 0 to 8, so the order must change in both places. The
// coalesce calls spare it nulls in the optional columns.
constexpr const char* kColumnas = "timbrado_id, empresa_id, documento_id, coalesce(pac_id, 0), tipo_documento, "
                                  "coalesce(xml, ''), coalesce(uuid, ''), coalesce(datos::text, '{}'), estado";

PorGuardar lee(const db::Result& r, size_t i) {
    return {r.get<int32_t>(i, 0),     r.get<int32_t>(i, 1),     r.get<int32_t>(i, 2),
            r.get<int32_t>(i, 3),     r.get<std::string>(i, 4), r.get<std::string>(i, 5),
            r.get<std::string>(i, 6), r.get<std::string>(i, 7), r.get<std::string>(i, 8) != "PEN"};
}

}  // namespace

std::string otraSolicitud(const std::string& uuid) {
    return "El documento ya tiene el CFDI " + uuid + " timbrado sin guardar de una solicitud con otros datos; "
           "envíe la misma solicitud para guardarlo.";
}

std::optional<PorGuardar> delDocumento(db::Connection& c, int empresa, const std::string& tipo, int documento,
                                       const std::string& solicitud) {
    // The digest is compared in the select list and not in the condition, as column 9 after the
    // shared ones. A different request for the same document is thus found and refused, where a
    // filter would report that nothing waits.
    db::Result r = c.query(std::string("select ") + kColumnas + R"(,
               digest = encode(sha256(convert_to($4, 'UTF8')), 'hex')
          from timbrados where empresa_id = $1 and tipo_documento = $2 and documento_id = $3 and estado = 'TIM')",
                           empresa, tipo, documento, solicitud);
    if (r.rowCount() == 0) return std::nullopt;
    if (!r.get<bool>(0, 9)) throw Error(otraSolicitud(r.get<std::string>(0, 6)));
    return lee(r, 0);
}

std::optional<PorGuardar> repetida(db::Connection& c, int empresa, const std::string& tipo,
                                   const std::string& solicitud) {
    // Here the digest is a condition, so another request simply finds nothing. Of several equal
    // requests the newest record is taken.
    db::Result r = c.query(std::string("select ") + kColumnas + R"(
          from timbrados
         where empresa_id = $1 and tipo_documento = $2 and estado = 'TIM'
           and digest = encode(sha256(convert_to($3, 'UTF8')), 'hex')
         order by timbrado_id desc limit 1)",
                           empresa, tipo, solicitud);
    if (r.rowCount() == 0) return std::nullopt;
    return lee(r, 0);
}

std::string solicitud(const Bytes& renglones, const DatasetPtr& parametros, const DateTime& fecha,
                      const std::string& mas) {
    // Base64 has no "|", so the first two parts cannot run into each other; without parameters the
    // second is empty and its bars remain. Changing this layout changes the digest, and records
    // waiting from before would no longer match their repeat.
    return base64Encode(renglones.data) + "|" + (parametros ? base64Encode(tableToStream(*parametros)) : "") + "|" +
           fecha.toString() + "|" + mas;
}

std::vector<PorGuardar> porGuardar(db::Connection& c, int empresa) {
    db::Result r = c.query(std::string("select ") + kColumnas + R"(
          from timbrados where estado = 'TIM' and ($1 = 0 or empresa_id = $1)
         order by timbrado_id)", empresa);
    std::vector<PorGuardar> v;
    for (size_t i = 0; i < r.rowCount(); ++i) v.push_back(lee(r, i));
    return v;
}

}  // namespace zf::invoicing::timbres
