// TdmEstilos: the colours and skins of a user's client application.
#include "db/connection.h"
#include "rpc/registry.h"

namespace zf::organisation {

// Keeps the style settings held for a pair of user and application. Saving replaces what is stored
// for the pair instead of updating it column by column, and reading returns the stored columns as
// they are. Both methods use the same two values as their key, so a style is found again only with
// the exact pair it was saved under.
class TdmEstilos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void GuardarEstilo(int usuario_id, const std::string& aplicacion_Id, const std::string& esquemacoloresribbon,
                       const std::string& colorborderdark, const std::string& colorborderlight,
                       const std::string& colorcaptiondark, const std::string& colorcaptionlight,
                       const std::string& colorselecciongrid, const std::string& colormarcargrid,
                       const std::string& skingrid) {
        guarded("TdmEstilos.GuardarEstilo. ", [&] {
            // Delete and insert share this transaction, so a failing insert does not cost the user
            // the style already stored.
            db::Transaction tx(db());
            // Deleting first makes a first save and a later one take the same path: with nothing
            // stored, this removes no rows and the insert still runs.
            db().exec("delete from aplicaciones.apl_estilos_usuario where usuario_id = $1 and aplicacion_id = $2",
                      usuario_id, aplicacion_Id);
            // The values bind by position, and the style arguments are all strings, so a swapped
            // pair would compile and be stored in the wrong columns.
            db().exec(R"(
                insert into aplicaciones.apl_estilos_usuario
                    (usuario_id, aplicacion_id, esquemacoloresribbon, colorborderdark, colorborderlight,
                     colorcaptiondark, colorcaptionlight, colorselecciongrid, colormarcargrid, skingrid)
                values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10))",
                      usuario_id, aplicacion_Id, esquemacoloresribbon, colorborderdark, colorborderlight,
                      colorcaptiondark, colorcaptionlight, colorselecciongrid, colormarcargrid, skingrid);
            tx.commit();
        });
    }

    Dataset obtenerEstilos(int usuario, const std::string& aplicacion) {
        return guarded("TdmEstilos.obtenerEstilos. ", [&] {
            return dataset("select * from aplicaciones.apl_estilos_usuario where usuario_id = $1 and aplicacion_id = $2",
                           usuario, aplicacion);
        });
    }
};

void publishEstilos(rpc::Registry& r) {
    // The names are listed in the order of the C++ parameters; keep both in step when adding a
    // style column.
    r.module<TdmEstilos>("TdmEstilos")
        .method("GuardarEstilo", &TdmEstilos::GuardarEstilo,
                {to::nothing("usuario_id"), to::nothing("aplicacion_Id"), to::nothing("esquemacoloresribbon"),
                 to::nothing("colorborderdark"), to::nothing("colorborderlight"), to::nothing("colorcaptiondark"),
                 to::nothing("colorcaptionlight"), to::nothing("colorselecciongrid"), to::nothing("colormarcargrid"),
                 to::nothing("skingrid")})
        .method("obtenerEstilos", &TdmEstilos::obtenerEstilos, {to::nothing("usuario"), to::nothing("aplicacion")});
}

}  // namespace zf::organisation
