// TdmSCodigosPostales: the postal codes and the places they lie in, with the place names repaired.
#include "catalogs/catalogform.h"
#include "catalogs/geografico.h"
#include "catalogs/nombrelugar.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

namespace {

// The code rows c with their municipality, state and country names repaired; `resto` adds the
// condition and the order.
std::string conLugares(const std::string& columnas, const std::string& resto) {
    auto nombre = [](const char* columna, const char* como) {
        return nombreLugarReparado(columna, "chr(131) || 'Â'", 60) + "::varchar(60) as " + como;
    };
    return "select " + columnas + ", " + nombre("m.nombre", "ciudad") + ", " + nombre("e.nombre", "estado") + ", " +
           nombre("p.nombre", "pais") + R"(
      from codigos_postales c
      left join municipios m on m.municipio_id = c.municipio_id and m.entidad_federativa_id = c.entidad_federativa_id
                            and m.pais_id = c.pais_id
      left join entidades_federativas e on e.entidad_federativa_id = c.entidad_federativa_id and e.pais_id = c.pais_id
      left join paises p on p.pais_id = c.pais_id
     )" + resto;
}

}  // namespace

class TdmSCodigosPostales final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The code and its log row in one transaction: a code that is no number leaves no row behind.
    void AgregarCodigoPostal(const std::string& codigoPostal, int municipio, int entidad, int pais, int UsuarioID) {
        guarded("Error en TdmSCodigosPostales.AgregarCodigoPostal ", [&] {
            db::Transaction tx(db());
            agregarCodigos(db(), {{codigoPostal, municipio, entidad, pais}}, UsuarioID, false);
            tx.commit();
        });
    }
};

void publishSCodigosPostales(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspCodigoPostal", "select * from codigos_postales where codigo_postal = :codigo_postal",
                                   "codigos_postales");
    dsp->key({"codigo_postal", "municipio_id", "entidad_federativa_id", "pais_id"}).keyOnly();
    auto b = r.module<TdmSCodigosPostales>("TdmSCodigosPostales");
    b.closeSessionOnCreate().provider(dsp);
    declare(b, {
        {"ObtenerCodigosPostales", {Arg::String},
         conLugares("c.codigo_postal, c.municipio_id, c.entidad_federativa_id, c.pais_id",
                    "where c.codigo_postal = $1 order by c.entidad_federativa_id, c.municipio_id"),
         answer::rows, "TdmSCodigosPostales.ObtenerCodigosPostales "},
        {"ObtenerCodigosPostalesTODOS", {}, conLugares("c.*", "order by c.entidad_federativa_id, c.municipio_id"),
         answer::rows, "TdmSCodigosPostales.ObtenerCodigosPostalesTODOS "},
        {"ObtenerTodosCodigosPostales", {}, "select * from codigos_postales", answer::rows,
         "TdmSCodigosPostales.ObtenerTodosCodigosPostales "},
        {"ExisteCodigoPostal", {Arg::String}, "select 1 from codigos_postales where codigo_postal = $1 limit 1",
         answer::found, "TdmSCodigosPostales.ExisteCodigoPostal "},
    });
    b.method("AgregarCodigoPostal", &TdmSCodigosPostales::AgregarCodigoPostal);
}

}  // namespace zf::catalogs
