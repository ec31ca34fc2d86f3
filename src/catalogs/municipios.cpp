// TdmMunicipios: the municipalities of each state, whose additions and renames are logged.
#include "catalogs/catalogform.h"
#include "catalogs/geografico.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

class TdmMunicipios final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void AgregarMunicipio(const std::string& MunicipioNombre, int EntidadID, int MunicipioID, int UsuarioID) {
        guarded("Error en TdmMunicipios.AgregarMunicipio ", [&] {
            db::Transaction tx(db());
            // A list of one row, in the field order of MunicipioNuevo (id, name, state), which
            // differs from the order of this method's parameters. An existing key makes the insert
            // fail, and the commit is not reached.
            agregarMunicipios(db(), {{MunicipioID, MunicipioNombre, EntidadID}}, UsuarioID);
            tx.commit();
        });
    }

    // A municipality that does not exist is not renamed, and nothing is logged for it.
    void Actualizar(const std::string& MunicipioNombre, int EntidadID, int UsuarioID, int MunicipioID) {
        guarded("Error en TdmMunicipios.Actualizar ", [&] {
            db::Transaction tx(db());
            // Reads the old name for the log and locks the row until the transaction ends. Without
            // "for update" another rename could slip in between, and the log would give as "Antes"
            // a name that this call did not replace. coalesce turns a null name into an empty
            // string, so it can be read as text.
            auto anterior = db().query(R"(
                select coalesce(nombre, '') from municipios
                 where municipio_id = $1 and entidad_federativa_id = $2 and pais_id = 1
                   for update)",
                                       MunicipioID, EntidadID);
            // Leaves without a commit, as only the select has run by then.
            if (anterior.rowCount() == 0) return;
            db().exec(R"(
                update municipios set nombre = $3
                 where municipio_id = $1 and entidad_federativa_id = $2 and pais_id = 1)",
                      MunicipioID, EntidadID, MunicipioNombre);
            // Logged before the commit so that the rename and its log row stand or fall together.
            // The names are not compared: saving the same name again is logged too.
            registrarRenombre(db(), MunicipioID, "MP", UsuarioID, anterior.get<std::string>(0, 0), MunicipioNombre);
            tx.commit();
        });
    }
};

void publishMunicipios(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspMunicipios", R"(
        select * from municipios
         where municipio_id = :municipio_id and entidad_federativa_id = :entidad_federativa_id
           and pais_id = :pais_id)",
                                   "municipios");
    dsp->params({to::nothing("municipio_id"), to::nothing("entidad_federativa_id"), to::nothing("pais_id")});
    // All three columns make the key, because municipality numbers may repeat from one state to
    // another.
    dsp->key({"municipio_id", "entidad_federativa_id", "pais_id"});
    auto b = r.module<TdmMunicipios>("TdmMunicipios");
    b.closeSessionOnCreate().provider(dsp);
    // The two full listings differ in more than their columns: obtenerMunicipiosTODOS leaves out a
    // municipality whose state is not in the catalog and sorts by state and name, while
    // ObtenerMunTODOS keeps it with a null nombre_ef and promises no order.
    declare(b, {
        {"obtenerMunicipios", {{to::nothing("entidadFederativaId"), Arg::Integer}},
         "select * from municipios where entidad_federativa_id = $1 order by municipio_id", answer::rows,
         "Error en TdmMunicipios.ObtenerMunicipios "},
        {"obtenerMunicipiosTODOS", {}, R"(
            select e.nombre as "Entidad_Federativa", m.nombre as "Municipio", m.municipio_id, m.entidad_federativa_id
              from municipios m
              join entidades_federativas e on e.entidad_federativa_id = m.entidad_federativa_id
             order by e.nombre, m.nombre)",
         answer::rows, "Error en TdmMunicipios.obtenerMunicipiosTODOS "},
        {"ObtenerMunTODOS", {}, R"(
            select m.*, e.nombre as nombre_ef
              from municipios m
              left join entidades_federativas e on e.entidad_federativa_id = m.entidad_federativa_id)",
         answer::rows, "Error en TdmMunicipios.ObtenerMunTODOS "},
    });
    // The names follow the C++ parameters in order, and the two methods differ: the municipality
    // id comes before the user in AgregarMunicipio and after it in Actualizar. Both are integers,
    // so the compiler would not notice a swap.
    b.method("AgregarMunicipio", &TdmMunicipios::AgregarMunicipio,
             {to::nothing("MunicipioNombre"), to::nothing("EntidadID"), to::nothing("MunicipioID"), to::nothing("UsuarioID")})
        .method("Actualizar", &TdmMunicipios::Actualizar, {to::nothing("MunicipioNombre"), to::nothing("EntidadID"), to::nothing("UsuarioID"),
                 to::nothing("MunicipioID")});
    // True when the pair is still free, not when it exists.
    declare(b, {{"ExisteRelacionMunicipioEntidad", {{to::nothing("MunicipioID"), Arg::Integer}, {to::nothing("EntidadID"), Arg::Integer}},
                 "select 1 where not exists (select 1 from municipios where municipio_id = $1 and entidad_federativa_id = $2)",
                 answer::found, "TdmMunicipios.ExisteRelacionMunicipioEntidad "}});
}

}  // namespace zf::catalogs
