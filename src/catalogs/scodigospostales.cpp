// TdmSCodigosPostales: the postal codes and the places they lie in, with the place names repaired.
#include "catalogs/catalogform.h"
#include "catalogs/geografico.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmSCodigosPostales final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The code and its log row in one transaction: a code that is no number leaves no row behind.
    void AgregarCodigoPostal(const std::string& codigoPostal, int municipio, int entidad, int pais, int UsuarioID) {
        // The whole body runs inside guarded, so an error from the transaction or from
        // agregarCodigos is reported under this method's prefix.
        guarded("Error en TdmSCodigosPostales.AgregarCodigoPostal ", [&] {
            db::Transaction tx(db());
            // agregarCodigos takes a list, so the single code is passed as a list of one. It must
            // run between the opening of the transaction and the commit, since an exception here
            // skips the commit.
            agregarCodigos(db(), {{codigoPostal, municipio, entidad, pais}}, UsuarioID, false);
            tx.commit();
        });
    }
};

void publishSCodigosPostales(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspCodigoPostal", "select * from codigos_postales where codigo_postal = :codigo_postal",
                                   "codigos_postales");
    dsp->params({to::nothing("codigo_postal")});
    // The key has four columns although the query filters by the code alone: one postal code can
    // lie in several municipalities, so the query may return several rows and only the full key
    // tells them apart.
    dsp->key({"codigo_postal", "municipio_id", "entidad_federativa_id", "pais_id"}).keyOnly();
    auto b = r.module<TdmSCodigosPostales>("TdmSCodigosPostales");
    b.closeSessionOnCreate().provider(dsp);
    // Both place lists share codigosConLugares and differ in their columns and in the tail of the
    // statement, which carries the filter and the order. The existence check stops at the first
    // row, as one match is enough.
    declare(b, {
        {"ObtenerCodigosPostales", {{to::nothing("cp"), Arg::String}},
         codigosConLugares("c.codigo_postal, c.municipio_id, c.entidad_federativa_id, c.pais_id",
                    "where c.codigo_postal = $1 order by c.entidad_federativa_id, c.municipio_id"),
         answer::rows, "TdmSCodigosPostales.ObtenerCodigosPostales "},
        {"ObtenerCodigosPostalesTODOS", {}, codigosConLugares("c.*", "order by c.entidad_federativa_id, c.municipio_id"),
         answer::rows, "TdmSCodigosPostales.ObtenerCodigosPostalesTODOS "},
        {"ObtenerTodosCodigosPostales", {}, "select * from codigos_postales", answer::rows,
         "TdmSCodigosPostales.ObtenerTodosCodigosPostales "},
        {"ExisteCodigoPostal", {{to::nothing("cp"), Arg::String}}, "select 1 from codigos_postales where codigo_postal = $1 limit 1",
         answer::found, "TdmSCodigosPostales.ExisteCodigoPostal "},
    });
    // The names are listed in the order of the method's own parameters; keep both in step.
    b.method("AgregarCodigoPostal", &TdmSCodigosPostales::AgregarCodigoPostal,
             {to::nothing("codigoPostal"), to::nothing("municipio"), to::nothing("entidad"), to::nothing("pais"),
              to::nothing("UsuarioID")});
}

}  // namespace zf::catalogs
