// TdmAdjuntos: the register of files attached to documents; the files themselves stay in the client's store.
#include <cctype>

#include "core/generalutils.h"
#include "core/ini.h"
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// Module codes and file types become part of file names, which must never leave the attachments
// folder. A module is a short code of letters and digits ("INVEN").
constexpr size_t kMaxCode = 10;

bool isShortCode(const std::string& s) {
    if (s.empty() || s.size() > kMaxCode) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

// A type is the file's extension as the client writes it: empty, "pdf", "tar.gz"; never a path piece.
bool isSafeType(const std::string& s) {
    return s.find_first_of(std::string("/\\\0", 3)) == std::string::npos && s.find("..") == std::string::npos &&
           (s.empty() || s[0] != '.');
}

// A client's value stored as text, null kept.
Value textOrNull(const Value& v) { return v.isNull() ? Value() : Value(v.asString()); }

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

class TdmAdjuntos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerAdjuntos(int empresaId, const std::string& modulo, int documentoId) {
        return guarded("Error en TdmAdjuntos.obtenerAdjuntos. ", [&] {
            return dataset(R"(
                select * from adjuntos.adjuntos
                 where empresa_id = $1 and modulo = $2 and documento_id = $3
                 order by adjunto_id)", empresaId, modulo, documentoId);
        });
    }

    Dataset obtenerAdjuntosGrid(int empresaId, const std::string& modulo, const std::string& documentos) {
        return guarded("Error en TdmAdjuntos.obtenerAdjuntosGrid. ", [&] {
            std::vector<int32_t> ids = parseIdList(documentos);
            return dataset(R"(
                select * from adjuntos.adjuntos
                 where empresa_id = $1 and modulo = $2 and documento_id = any($3)
                 order by adjunto_id)", empresaId, modulo, ids);
        });
    }

    // Replaces the document's attachment set with the rows of ds not marked para_borrar "S".
    void GuardaAdjuntos(int empresaId, const std::string& modulo, int documentoId, const Dataset& ds) {
        guarded("Error en TdmAdjuntos.GuardaAdjuntos. ", [&] {
            if (!isShortCode(modulo))
                throw Error("El módulo del documento debe ser una clave de hasta 10 letras o dígitos");
            db::Transaction tx(db());
            db().exec("delete from adjuntos.adjuntos where empresa_id = $1 and modulo = $2 and documento_id = $3",
                      empresaId, modulo, documentoId);
            size_t rows = ds ? ds->rowCount() : 0;
            for (size_t i = 0; i < rows; ++i) {
                if (ds->cell(i, "para_borrar").asString() == "S") continue;
                Value id = ds->cell(i, "id_adjunto");
                if (id.isNull()) throw Error("El adjunto del renglón " + std::to_string(i + 1) + " no tiene id_adjunto");
                int adjunto = id.asInt();
                std::string tipo = ds->cell(i, "tipo").asString();
                if (!isSafeType(tipo))
                    throw Error("El tipo del adjunto " + std::to_string(adjunto) +
                                " no puede llevar /, \\, .., caracteres nulos ni empezar con punto");
                std::string nombre = modulo + "_" + std::to_string(empresaId) + "_" + std::to_string(documentoId) +
                                     "_" + std::to_string(adjunto) + "." + lower(tipo);
                db().exec(R"(
                    insert into adjuntos.adjuntos
                        (empresa_id, modulo, documento_id, adjunto_id, ruta_almacen, nombre_archivo, tipo, md5)
                    values ($1, $2, $3, $4, $5, $6, $7, $8))",
                          empresaId, modulo, documentoId, adjunto, textOrNull(ds->cell(i, "ruta_almacen")), nombre,
                          textOrNull(ds->cell(i, "tipo")), textOrNull(ds->cell(i, "md5")));
            }
            tx.commit();
        });
    }
};

void publishAdjuntos(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspAdjuntos", R"(
        select * from adjuntos.adjuntos
         where empresa_id = :empresa_id and modulo = :modulo and documento_id = :documento_id
           and adjunto_id = :adjunto_id)", "adjuntos.adjuntos");
    dsp->key({"empresa_id", "modulo", "documento_id", "adjunto_id"});
    // A document's attachments are found under the company named beside them.
    dsp->params({to::company("empresa_id"), to::nothing("modulo"), to::nothing("documento_id"),
                 to::nothing("adjunto_id")});
    r.module<TdmAdjuntos>("TdmAdjuntos")
        .method("obtenerAdjuntos", &TdmAdjuntos::obtenerAdjuntos,
                {to::company("empresaId"), to::nothing("modulo"), to::nothing("documentoId")})
        .method("obtenerAdjuntosGrid", &TdmAdjuntos::obtenerAdjuntosGrid,
                {to::company("empresaId"), to::nothing("modulo"), to::nothing("documentos")})
        .method("GuardaAdjuntos", &TdmAdjuntos::GuardaAdjuntos,
                {to::company("empresaId"), to::nothing("modulo"), to::nothing("documentoId"), to::nothing("ds")})
        .provider(dsp);
}

}  // namespace zf::organisation
