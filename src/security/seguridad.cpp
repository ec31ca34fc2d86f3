// TdmSeguridad: each application's action catalog and menu design, and a user's menu and actions
// in a company, derived from the user's profiles and direct grants.
#include <optional>
#include <string>

#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::security {

// A row of ss_usuarios_permisos either links a user to a profile, whose actions come from
// ss_perfiles_acciones, or names one action directly; its operador applies to all it brings, and
// '-' revokes. obtenerMenu and obtenerAccionesUsuario both resolve these rows, one in SQL and one
// in memory, so a change to the grant rules concerns both. The remaining methods read or maintain
// the menu, the action catalog and the packages.
class TdmSeguridad final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // An entry shows when its action is among the user's names, or the user is the superuser, and
    // no '-' row names it. Revocation wins over any number of grants: an action given by two
    // profiles and revoked by one direct row disappears, even for the superuser. A permission on
    // any action of form "Pedidos" also brings in the entry "actTPedidos", through the names built
    // from forma.
    Dataset obtenerMenu(int usuario, int empresa, const std::string& aplicacionId) {
        return logged("TdmSeguridad.obtenerMenu", 0, "Error en TdmSeguridad.obtenerMenu ", [&] {
            // No "SU" user means no superuser, not a superuser of id 0. An entry without an action name
            // stays only for the superuser and only while nothing is revoked (NOT IN over the names).
            int superusuario = db().value<std::optional<int>>(
                "select usuario_id from usuarios where abreviatura = 'SU' order by usuario_id limit 1").value_or(0);
            // Decided by the abreviatura 'SU', lowest id first, and not by clave. The test against
            // 0 keeps a request for user 0 from matching when no such row exists.
            bool esSuperusuario = superusuario != 0 && superusuario == usuario;
            // permisos: the actions of each linked active profile with the link's operator, and the
            // direct grants under profile 0.
            return dataset(R"(
                with permisos as (
                    select pa.perfil_id, pa.empresa_id, pa.aplicacion_id, pa.modulo, pa.forma, pa.accion,
                           up.operador
                      from seguridad.ss_usuarios_permisos up
                      join seguridad.ss_perfiles pe
                        on pe.perfil_id = up.perfil_id and pe.aplicacion_id = up.aplicacion_id
                       and pe.estatus = 'AC'
                      join seguridad.ss_perfiles_acciones pa
                        on pa.perfil_id = up.perfil_id and pa.empresa_id = up.empresa_id
                       and pa.aplicacion_id = up.aplicacion_id
                     where up.usuario_id = $1 and up.empresa_id = $2 and up.aplicacion_id = $3
                       and up.perfil_id is not null
                    union all
                    select 0, up.empresa_id, up.aplicacion_id, up.modulo, up.forma, up.accion, up.operador
                      from seguridad.ss_usuarios_permisos up
                     where up.usuario_id = $1 and up.empresa_id = $2 and up.aplicacion_id = $3
                       and up.accion is not null),
                nombres as (
                    select accion as nombre from permisos
                    union
                    select 'actT' || forma from permisos),
                revocados as (
                    select m.accion_nombre
                      from seguridad.ss_menu m
                      join permisos p on p.aplicacion_id = m.aplicacion_id and p.accion = m.accion_nombre
                     where p.operador = '-')
                select distinct m.aplicacion_id, m.orden_modulo, m.orden_grupo, m.orden_seccion, m.orden_accion,
                       m.modulo::varchar(60) as modulo, m.grupo::varchar(60) as grupo,
                       m.seccion::varchar(60) as seccion, m.accion::varchar(60) as accion,
                       m.accion_nombre::varchar(60) as accion_nombre, m.image_index,
                       p.operador::varchar(1) as operador
                  from seguridad.ss_menu m
                  left join permisos p on p.aplicacion_id = m.aplicacion_id and p.accion = m.accion_nombre
                 where m.aplicacion_id = $3
                   and ($4 or m.accion_nombre in (select nombre from nombres))
                   and m.accion_nombre not in (select accion_nombre from revocados)
                 order by m.orden_modulo, m.orden_grupo, m.orden_seccion, m.orden_accion)",
                           usuario, empresa, aplicacionId, esSuperusuario);
        });
    }

    // Reads grants and revocations together, then strikes the revoked actions from the result.
    // Direct grants carry profile 0, and the sort is by profile, module, form and action. UNION
    // drops identical rows, yet the same action from two profiles stays as two rows because
    // perfil_id differs.
    Dataset obtenerAccionesUsuario(const std::string& aplicacionId, int empresaId, int UsuarioId) {
        return logged("TdmSeguridad.obtenerAccionesUsuario", UsuarioId,
                      "Error en TdmSeguridad.obtenerAccionesUsuario ", [&] {
            // Profile status does not count here: an inactive profile's actions are listed too.
            auto leidos = db().query(R"(
                select pa.perfil_id, pa.empresa_id, pa.aplicacion_id, pa.modulo, pa.forma,
                       pa.accion::varchar(60) as accion, up.operador
                  from seguridad.ss_usuarios_permisos up
                  join seguridad.ss_perfiles_acciones pa
                    on pa.perfil_id = up.perfil_id and pa.empresa_id = up.empresa_id
                   and pa.aplicacion_id = up.aplicacion_id
                 where up.usuario_id = $1 and up.empresa_id = $2 and up.aplicacion_id = $3
                   and up.perfil_id is not null
                union
                select 0, up.empresa_id, up.aplicacion_id, up.modulo, up.forma,
                       up.accion::varchar(60), up.operador
                  from seguridad.ss_usuarios_permisos up
                 where up.usuario_id = $1 and up.empresa_id = $2 and up.aplicacion_id = $3
                   and up.accion is not null
                 order by 1, 4, 5, 6)", UsuarioId, empresaId, aplicacionId);
            // Revocations are read from leidos while rows are removed from acciones. A revocation
            // therefore still counts after its own row has been struck, and removals do not shift
            // the outer index.
            TablePtr acciones = toTable(leidos);
            for (size_t i = 0; i < leidos.rowCount(); ++i) {
                // Only '-' rows strike anything. Such a row also matches itself below, so
                // revocations do not reach the caller as if they were actions.
                if (leidos.cell(i, "operador") != Value("-")) continue;
                Value modulo = leidos.cell(i, "modulo"), forma = leidos.cell(i, "forma");
                Value accion = leidos.cell(i, "accion");
                // Revoking the action named "actT" plus the form name takes the whole form away:
                // for form "Pedidos", revoking "actTPedidos" removes every action of that form in
                // the module, while revoking another action removes just that one. The null test
                // comes first so that asString is not called on a null form.
                bool formaCompleta = !forma.isNull() && accion == Value("actT" + forma.asString());
                // Runs backwards so that removing a row does not move those still to be visited.
                // With three rows r takes 2, 1, 0; with none the body never runs, and the unsigned
                // counter is tested before it is decremented.
                for (size_t r = acciones->rowCount(); r-- > 0;) {
                    // The profile is left out of the comparison on purpose of the rule: a
                    // revocation from one source cancels the action from all sources. Module and
                    // form must both agree, so an action of the same name in another form
                    // survives.
                    if (acciones->cell(r, "modulo") == modulo && acciones->cell(r, "forma") == forma &&
                        (formaCompleta || acciones->cell(r, "accion") == accion))
                        acciones->removeRow(r);
                }
            }
            return Dataset(acciones);
        });
    }

    // Returns the application's menu as designed, without regard to users or grants, in the same
    // order obtenerMenu uses.
    Dataset obtenerMenuDiseno(const std::string& aplicacionId) {
        return logged("TdmSeguridad.obtenerMenuDiseno", 0, "Error en TdmSeguridad.obtenerMenuDiseno ", [&] {
            return dataset(R"(
                select * from seguridad.ss_menu
                 where aplicacion_id = $1
                 order by orden_modulo, orden_grupo, orden_seccion, orden_accion)", aplicacionId);
        });
    }

    // Lists the form actions still free to be placed: those with es_forma = 1 whose name is not in
    // this application's menu. Once an entry with that name is saved in ss_menu, the action drops
    // out of the list.
    Dataset obtenerAccionesDisenoMenu(const std::string& aplicacionId) {
        return logged("TdmSeguridad.obtenerAccionesDisenoMenu", 0,
                      "Error en TdmSeguridad.obtenerAccionesDisenoMenu ", [&] {
            return dataset(R"(
                select a.accion_nombre, a.forma_caption
                  from seguridad.ss_acciones a
                 where a.aplicacion_id = $1 and a.es_forma = 1
                   and not exists (select 1 from seguridad.ss_menu m
                                    where m.aplicacion_id = $1 and m.accion_nombre = a.accion_nombre))",
                           aplicacionId);
        });
    }

    // Active packages are marked 'A' here, not 'AC' as profiles are.
    Dataset obtenerPaquetes(const std::string& aplicacionId) {
        return logged("TdmSeguridad.obtenerPaquetes", 0, "Error en TdmSeguridad.obtenerPaquetes ", [&] {
            return dataset(R"(
                select * from aplicaciones.apl_paquetes
                 where sispa_aplicacion_id = $1 and sispa_estatus = 'A')", aplicacionId);
        });
    }

    // Empties the whole menu of the application; usuario_id is only logged and does not narrow the
    // delete. Until the menu is filled again, eliminarPermisosPerfilesUsuarios would take the
    // application's form actions for unused and delete their grants, unless some other menu holds
    // the same names. Refill ss_menu before calling it.
    void LimpiaTablaMenus(const std::string& aplicacionId, int usuario_id) {
        logged("TdmSeguridad.LimpiaTablaMenus", usuario_id, "Error en TdmSeguridad.LimpiaTablaMenus ", [&] {
            requireSuperuser();
            db().exec("delete from seguridad.ss_menu where aplicacion_id = $1", aplicacionId);
        });
    }

    // Deletes only from the catalog; this statement touches neither the menu nor the grants.
    // eliminarPermisosPerfilesUsuarios recognises form actions by their catalog rows, so while the
    // catalog is empty it finds nothing to delete.
    void borrarAccionesBD(const std::string& aplicacionId) {
        logged("TdmSeguridad.borrarAccionesBD", 0, "Error en TdmSeguridad.borrarAccionesBD ", [&] {
            requireSuperuser();
            db().exec("delete from seguridad.ss_acciones where aplicacion_id = $1", aplicacionId);
        });
    }

    // Grants of form actions that no menu entry opens any more go, from profiles and users alike; a grant
    // matches an action by application, module, form and name.
    void eliminarPermisosPerfilesUsuarios(const std::string& aplicacionID) {
        logged("TdmSeguridad.eliminarPermisosPerfilesUsuarios", 0,
               "Error en TdmSeguridad.eliminarPermisosPerfilesUsuarios ", [&] {
            requireSuperuser();
            // One transaction spans both deletes, so that profile grants and user grants are
            // cleaned up together.
            db::Transaction tx(db());
            // A table name cannot be a bound parameter, so it is joined into the text from this
            // fixed list; the application id is still bound. Both tables must have the columns
            // aplicacion_id, modulo, forma and accion. Rows that only link a user to a profile
            // have no action, cannot equal a catalog name and are therefore kept.
            for (const char* grants : {"seguridad.ss_perfiles_acciones", "seguridad.ss_usuarios_permisos"})
                db().exec(std::string("delete from ") + grants + R"( x
                     where x.aplicacion_id = $1
                       and exists (select 1 from seguridad.ss_acciones a
                                    where a.aplicacion_id = x.aplicacion_id and a.es_forma = 1
                                      and a.modulo = x.modulo and a.forma_nombre = x.forma
                                      and a.accion_nombre = x.accion)
                       and not exists (select 1 from seguridad.ss_menu m where m.accion_nombre = x.accion))",
                          aplicacionID);
            // Reached only after both deletes have succeeded; an exception in either one skips it.
            tx.commit();
        });
    }

    void poblacionPerfiles() {}
};

void publishSeguridad(rpc::Registry& r) {
    // Supplies the menu rows of one application for editing, with aplicacion_id as the query's
    // named parameter.
    auto dspSisMenu = rpc::Provider::make(
        "dspSisMenu", "select * from seguridad.ss_menu where aplicacion_id = :aplicacion_id", "seguridad.ss_menu");
    // An entry is identified by its place in the menu, from module down to action caption, not by
    // accion_nombre. The same action can therefore stand at more than one place.
    dspSisMenu->key({"aplicacion_id", "modulo", "grupo", "seccion", "accion"}).keyOnly().administered();
    dspSisMenu->params({to::nothing("aplicacion_id")});
    // Takes no parameter, unlike dspSisMenu, and so reads the catalog of all applications at once.
    auto dspSSAcciones = rpc::Provider::make("dspSSAcciones", "select * from seguridad.ss_acciones",
                                             "seguridad.ss_acciones");
    // The form column is called forma_nombre in the catalog but forma in the grant tables, and the
    // action is accion_nombre here but accion there; queries joining them have to pair the names
    // accordingly.
    dspSSAcciones->key({"aplicacion_id", "modulo", "forma_nombre", "accion_nombre"}).administered();
    // The names in braces follow the order of each method's parameters. User and company arguments
    // are tagged as such where they select data; the usuario_id of LimpiaTablaMenus is tagged
    // to::nothing, as it only feeds the log. The three deleting methods call requireSuperuser
    // themselves.
    r.module<TdmSeguridad>("TdmSeguridad")
        .method("obtenerMenu", &TdmSeguridad::obtenerMenu,
                {to::user("usuario"), to::company("empresa"), to::nothing("aplicacionId")})
        .method("obtenerAccionesUsuario", &TdmSeguridad::obtenerAccionesUsuario,
                {to::nothing("aplicacionId"), to::company("empresaId"), to::user("UsuarioId")})
        .method("obtenerMenuDiseno", &TdmSeguridad::obtenerMenuDiseno, {to::nothing("aplicacionId")})
        .method("obtenerAccionesDisenoMenu", &TdmSeguridad::obtenerAccionesDisenoMenu, {to::nothing("aplicacionId")})
        .method("obtenerPaquetes", &TdmSeguridad::obtenerPaquetes, {to::nothing("aplicacionId")})
        .method("LimpiaTablaMenus", &TdmSeguridad::LimpiaTablaMenus,
                {to::nothing("aplicacionId"), to::nothing("usuario_id")})
        .method("borrarAccionesBD", &TdmSeguridad::borrarAccionesBD, {to::nothing("aplicacionId")})
        .method("eliminarPermisosPerfilesUsuarios", &TdmSeguridad::eliminarPermisosPerfilesUsuarios,
                {to::nothing("aplicacionID")})
        .method("poblacionPerfiles", &TdmSeguridad::poblacionPerfiles)
        .closeSessionOnCreate("men")
        .provider(dspSisMenu)
        .provider(dspSSAcciones);
}

}  // namespace zf::security
