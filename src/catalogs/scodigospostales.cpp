// TdmSCodigosPostales: the postal codes and the places they lie in, with the place names repaired.
#include "catalogs/geografico.h"
#include "catalogs/nombrelugar.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

namespace {

// The code rows c with their municipality, state and country names; "where" and "order" follow.
const std::string kConLugares =
    "select %COLUMNAS%, " + nombreLugarReparado("m.nombre", "chr(131) || 'Â'", 60) + "::varchar(60) as ciudad, " +
    nombreLugarReparado("e.nombre", "chr(131) || 'Â'", 60) + "::varchar(60) as estado, " +
    nombreLugarReparado("p.nombre", "chr(131) || 'Â'", 60) + R"(::varchar(60) as pais
      from codigos_postales c
      left join municipios m on m.municipio_id = c.municipio_id and m.entidad_federativa_id = c.entidad_federativa_id
                            and m.pais_id = c.pais_id
      left join entidades_federativas e on e.entidad_federativa_id = c.entidad_federativa_id and e.pais_id = c.pais_id
      left join paises p on p.pais_id = c.pais_id )";

std::string conLugares(const std::string& columnas, const std::string& resto) {
    std::string s = kConLugares;
    s.replace(s.find("%COLUMNAS%"), 10, columnas);
    return s + resto;
}

}  // namespace

class TdmSCodigosPostales final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset ObtenerCodigosPostales(const std::string& cp) {
        return guarded("TdmSCodigosPostales.ObtenerCodigosPostales ", [&] {
            static const std::string sql =
                conLugares("c.codigo_postal, c.municipio_id, c.entidad_federativa_id, c.pais_id",
                           "where c.codigo_postal = $1 order by c.entidad_federativa_id, c.municipio_id");
            return dataset(sql, cp);
        });
    }

    Dataset ObtenerCodigosPostalesTODOS() {
        return guarded("TdmSCodigosPostales.ObtenerCodigosPostalesTODOS ", [&] {
            static const std::string sql = conLugares("c.*", "order by c.entidad_federativa_id, c.municipio_id");
            return dataset(sql);
        });
    }

    Dataset ObtenerTodosCodigosPostales() {
        return guarded("TdmSCodigosPostales.ObtenerTodosCodigosPostales ",
                       [&] { return dataset("select * from codigos_postales"); });
    }

    bool ExisteCodigoPostal(const std::string& cp) {
        return guarded("TdmSCodigosPostales.ExisteCodigoPostal ", [&] {
            return db().value<bool>("select exists (select 1 from codigos_postales where codigo_postal = $1)", cp);
        });
    }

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
    r.module<TdmSCodigosPostales>("TdmSCodigosPostales")
        .closeSessionOnCreate()
        .method("ObtenerCodigosPostales", &TdmSCodigosPostales::ObtenerCodigosPostales)
        .method("ObtenerCodigosPostalesTODOS", &TdmSCodigosPostales::ObtenerCodigosPostalesTODOS)
        .method("ObtenerTodosCodigosPostales", &TdmSCodigosPostales::ObtenerTodosCodigosPostales)
        .method("ExisteCodigoPostal", &TdmSCodigosPostales::ExisteCodigoPostal)
        .method("AgregarCodigoPostal", &TdmSCodigosPostales::AgregarCodigoPostal)
        .provider(dsp);
}

}  // namespace zf::catalogs
