#include "invoicing/timbres.h"

namespace zf::invoicing::timbres {

int abre(db::Connection& c, int empresa, const std::string& tipo, int documento, const std::string& solicitud,
         const std::string& datos) {
    return c.value<int32_t>(R"(
        insert into timbrados (empresa_id, tipo_documento, documento_id, digest, estado, datos)
        values ($1, $2, $3, encode(sha256(convert_to($4, 'UTF8')), 'hex'), 'PEN', $5::jsonb)
        returning timbrado_id)", empresa, tipo, documento, solicitud, datos);
}

void timbrado(db::Connection& c, int id, const std::string& xml, const std::string& uuid, int pacId,
              const std::string& respuesta) {
    c.exec("update timbrados set estado = 'TIM', xml = $2, uuid = $3, pac_id = $4, "
           "datos = case when $5 = '' then datos else datos || jsonb_build_object('respuesta', $5::jsonb) end "
           "where timbrado_id = $1",
           id, xml, uuid, pacId, respuesta);
}

void almacenado(db::Connection& c, int id) {
    c.exec("update timbrados set estado = 'ALM' where timbrado_id = $1", id);
}

void descarta(db::Connection& c, int id) { c.exec("delete from timbrados where timbrado_id = $1", id); }

std::vector<PorGuardar> porGuardar(db::Connection& c, int empresa) {
    db::Result r = c.query(R"(
        select timbrado_id, empresa_id, documento_id, coalesce(pac_id, 0), tipo_documento, xml, uuid, datos::text
          from timbrados where estado = 'TIM' and ($1 = 0 or empresa_id = $1)
         order by timbrado_id)", empresa);
    std::vector<PorGuardar> v;
    for (size_t i = 0; i < r.rowCount(); ++i)
        v.push_back({r.get<int32_t>(i, 0), r.get<int32_t>(i, 1), r.get<int32_t>(i, 2), r.get<int32_t>(i, 3),
                     r.get<std::string>(i, 4), r.get<std::string>(i, 5), r.get<std::string>(i, 6),
                     r.get<std::string>(i, 7)});
    return v;
}

}  // namespace zf::invoicing::timbres
