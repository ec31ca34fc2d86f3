// TdmEncargados: station managers, the users that carry a barcode.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::station {

using catalogs::Arg;

namespace {

class TdmEncargados final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void modificarEncargado(int usuario, const std::string& codigo_barras) {
        guarded("Error en TdmEncargados.modificarEncargado ", [&] { cambia(usuario, Value(codigo_barras)); });
    }
    void eliminarEncargado(int usuario) {
        guarded("Error en TdmEncargados.eliminarEncargado ", [&] { cambia(usuario, Value()); });
    }

private:
    // Only a user sharing a company with the session's user (any for the superuser); another changes
    // nothing, like one that does not exist.
    void cambia(int usuario, const Value& codigo) {
        const rpc::Session& s = session();
        db().exec(R"(
            update usuarios u set codigo_barras = $2::text
             where u.usuario_id = $1
               and ($3::boolean or exists (select 1 from usuarios_empresas a
                                             join usuarios_empresas b on b.empresa_id = a.empresa_id
                                            where a.usuario_id = u.usuario_id and b.usuario_id = $4)))",
                  usuario, codigo, s.superuser, s.usuarioId);
    }
};

const char* kEncargados = R"(
    select u.usuario_id, u.clave, u.nombre, u.codigo_barras
      from usuarios u
     where exists (select 1 from usuarios_empresas ue
                    where ue.usuario_id = u.usuario_id and ue.empresa_id = $1 and ue.aplicacion_id = $2)
       and u.codigo_barras is )";

}  // namespace

void publishEncargados(rpc::Registry& r) {
    // The four columns of a manager, and a change of the barcode only: the users row holds
    // password digests and keys.
    auto dsp = rpc::Provider::make(
        "dspEncargados", "select usuario_id, clave, nombre, codigo_barras from usuarios where usuario_id = :usuario_id",
        "usuarios");
    dsp->key({"usuario_id"}).keyOnly().readOnly({"usuario_id", "clave", "nombre"}).allow({rpc::Operation::Update});
    // The same users as the barcode methods: one's own row and those of users sharing a company with it.
    dsp->companyUsers("usuario_id").params({to::nothing("usuario_id")});
    auto b = r.module<TdmEncargados>("TdmEncargados");
    b.provider(dsp);
    catalogs::declare(b, {
        {"obtenerEncargados", {{to::company("empresa"), Arg::Integer}, {to::nothing("aplicacion"), Arg::String}},
         std::string(kEncargados) + "not null order by u.clave",
         catalogs::answer::rows, "Error en TdmEncargados.obtenerEncargados "},
        {"ObtenerUsuariosSinCodigo", {{to::company("empresa"), Arg::Integer}, {to::nothing("aplicacion"), Arg::String}},
         std::string(kEncargados) + "null order by u.clave",
         catalogs::answer::rows, "Error en TdmEncargados.ObtenerUsuariosSinCodigo "},
    });
    b.method("modificarEncargado", &TdmEncargados::modificarEncargado, {to::nothing("usuario"), to::nothing("codigo_barras")})
        .method("eliminarEncargado", &TdmEncargados::eliminarEncargado, {to::nothing("usuario")});
}

}  // namespace zf::station
