// TtdGrupoEmpresas: company groups, the groups a user may see and a company's default VAT rate.
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

// Writing methods first call requireSomeAdministration, since a group belongs to no single company
// that could be checked instead. Reading methods that take a user call visibleUser, or limit the
// rows by CompanyReach when no particular user is meant. Groups reach a user by two separate
// paths: links in usuarios_grupos_empresas, and the group recorded on each company of the user.
class TtdGrupoEmpresas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The group and its creator's link are written together, so the creator always sees its group. An
    // administrator creates groups; the link is the creator's own.
    void guardarGrupoEmpresas(const std::string& nombre, int usuarioId, const std::string& aplicacionId) {
        // Both checks come before the transaction, so a refused call has neither drawn a number
        // nor written a row.
        guarded("Error en TtdGrupoEmpresas.guardarGrupoEmpresas. ", [&] {
            requireSomeAdministration();
            visibleUser(usuarioId);
            db::Transaction tx(db());
            // Drawn inside the transaction, and used by the group and by its link alike.
            int64_t id = db::nextId(db(), "empresas_grupos", "empresa_grupo_id");
            db().exec(R"(
                insert into empresas_grupos (empresa_grupo_id, nombre, estatus, momento)
                values ($1, $2, 'AC', current_date))",
                      id, nombre);
            // The link carries the application, and ObtenerGrupoEmpresas filters by it: the
            // creator finds the new group under this application and not under others.
            db().exec(R"(
                insert into usuarios_grupos_empresas (usuario_id, empresa_grupo_id, activo, aplicacion_id)
                values ($1, $2, true, $3))",
                      usuarioId, id, aplicacionId);
            tx.commit();
        });
    }

    // An administrator renames the groups it is linked to.
    void modificarGrupoEmpresas(int grupoId, const std::string& nombre) {
        guarded("Error en TtdGrupoEmpresas.modificarGrupoEmpresas. ", [&] {
            requireSomeAdministration();
            // A link under any application is enough here. An id that does not exist has no link
            // and raises, except for the superuser, whose update then simply changes no row.
            if (!session().superuser &&
                !db().value<bool>("select exists (select 1 from usuarios_grupos_empresas where usuario_id = $1 "
                                  "and empresa_grupo_id = $2)",
                                  session().usuarioId, grupoId))
                throw Error("El usuario de la sesión no está ligado al grupo " + std::to_string(grupoId) + ".");
            db().exec("update empresas_grupos set nombre = $2 where empresa_grupo_id = $1", grupoId, nombre);
        });
    }

    // guardarGrupoEmpresas draws its own number and takes none from the caller, so this value is
    // not the id of a group saved later through it.
    int NextId() {
        return guarded("Error en TtdGrupoEmpresas.NextId. ", [&] {
            return static_cast<int>(db::nextId(db(), "empresas_grupos", "empresa_grupo_id"));
        });
    }

    // The highest id stored by anyone, not the last one this session created; 0 while the table is
    // empty.
    int ConsultLastID() {
        return guarded("Error en TtdGrupoEmpresas.ConsultLastID. ", [&] {
            return db().value<int>("select coalesce(max(empresa_grupo_id), 0) from empresas_grupos");
        });
    }

    // The SUPERUSER test looks at the user asked about, not at the session's user: for that user
    // every group is returned, with no regard to links or application.
    Dataset ObtenerGrupoEmpresas(const std::string& aplicacion, int usuario) {
        return guarded("TtdGrupoEmpresas.ObtenerGrupoEmpresas ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select g.empresa_grupo_id, g.nombre
                  from empresas_grupos g
                 where exists (select 1 from usuarios u where u.usuario_id = $2 and u.clave = 'SUPERUSER')
                    or g.empresa_grupo_id in (select ug.empresa_grupo_id from usuarios_grupos_empresas ug
                                               where ug.usuario_id = $2 and ug.aplicacion_id = $1)
                 order by g.empresa_grupo_id)",
                           aplicacion, usuario);
        });
    }

    // User -1: the groups in use by companies, those of the session's companies for any session but the
    // superuser's; otherwise the groups of the user's companies.
    Dataset ObtenerGrupoEmpresasCons(int usuario, const std::string& aplicacionId) {
        return guarded("TtdGrupoEmpresas.ObtenerGrupoEmpresasCons ", [&] {
            // Handled before visibleUser, as -1 is a marker and no user's id.
            if (usuario == -1) {
                rpc::CompanyReach reach(*this);
                // For an unrestricted session $1 is true and the company list no longer matters.
                // The left join keeps a company's group number that has no group row, which comes
                // out as a row of nulls.
                return dataset(R"(
                    select g.empresa_grupo_id as grupo_empresa_id, g.nombre
                      from (select distinct grupo_empresa_id from empresas where $1 or empresa_id = any($2)) e
                      left join empresas_grupos g on g.empresa_grupo_id = e.grupo_empresa_id
                     order by e.grupo_empresa_id)",
                               !reach.restricted(), reach.companies());
            }
            visibleUser(usuario);
            // Several companies may share a group, so "distinct" reduces them: companies 3 and 7
            // in group 2 give one row. The id is taken from the company, so it survives a missing
            // group row and only the name is null. This form has usuario_id as an extra first
            // column.
            return dataset(R"(
                select distinct ue.usuario_id, e.grupo_empresa_id, g.nombre
                  from usuarios_empresas ue
                  join empresas e on e.empresa_id = ue.empresa_id
                  left join empresas_grupos g on g.empresa_grupo_id = e.grupo_empresa_id
                 where ue.usuario_id = $1 and ue.aplicacion_id = $2)",
                           usuario, aplicacionId);
        });
    }

    // A company with no rate stored answers 0.0, the same as one whose rate is zero.
    double GetIvaDefault(int empresa) {
        return guarded("Error en TtdGrupoEmpresas.GetIvaDefault. ", [&] {
            return db().value<std::optional<double>>("select iva_default from empresas where empresa_id = $1", empresa)
                .value_or(0.0);
        });
    }

private:
    // Groups are kept by administrators: the superuser, or a user who administers one of the companies it is
    // linked to. One that administers none is refused as for the first of them.
    void requireSomeAdministration() {
        // Returning means permission is granted; refusal is the Error raised by
        // requireAdministrator.
        if (session().superuser) return;
        // Copied into a vector because the CompanyReach is a temporary that ends with this
        // statement.
        const std::vector<int32_t> mine = rpc::CompanyReach(*this).companies();
        // Starts at 1 on purpose: the first company is left for the call after the loop, outside
        // the try, so that its refusal is the one the caller sees. With companies 4, 9 and 12 the
        // order is 9, 12, 4, and the first one administered ends the search.
        for (size_t i = 1; i < mine.size(); ++i) {
            try {
                requireAdministrator(mine[i]);
                return;
            } catch (const Error&) {
            }
        }
        // With no companies at all the empty set is passed, leaving the decision to
        // requireAdministrator.
        requireAdministrator(mine.empty() ? std::set<int>{} : std::set<int>{mine[0]});
    }
};

// The provider gives clients direct access to one group by its key, beside the methods.
void publishGrupoEmpresas(rpc::Registry& r) {
    auto grupos = rpc::Provider::make(
        "dspGrupoEmpresas", "SELECT * FROM empresas_grupos WHERE empresa_grupo_id= :empresa_grupo_id", "empresas_grupos");
    // The key names the column that identifies a row of empresas_grupos, and it is the same one
    // the select filters by.
    grupos->key({"empresa_grupo_id"}).administered();
    grupos->params({to::nothing("empresa_grupo_id")});
    r.module<TtdGrupoEmpresas>("TtdGrupoEmpresas")
        .closeSessionOnCreate()
        .method("guardarGrupoEmpresas", &TtdGrupoEmpresas::guardarGrupoEmpresas,
                {to::nothing("nombre"), to::user("usuarioId"), to::nothing("aplicacionId")})
        .method("modificarGrupoEmpresas", &TtdGrupoEmpresas::modificarGrupoEmpresas,
                {to::nothing("grupoId"), to::nothing("nombre")})
        .method("NextId", &TtdGrupoEmpresas::NextId)
        .method("ConsultLastID", &TtdGrupoEmpresas::ConsultLastID)
        .method("ObtenerGrupoEmpresas", &TtdGrupoEmpresas::ObtenerGrupoEmpresas,
                {to::nothing("aplicacion"), to::user("usuario")})
        .method("ObtenerGrupoEmpresasCons", &TtdGrupoEmpresas::ObtenerGrupoEmpresasCons,
                {to::user("usuario"), to::nothing("aplicacionId")})
        .method("GetIvaDefault", &TtdGrupoEmpresas::GetIvaDefault, {to::company("empresa")})
        .provider(grupos);
}

}  // namespace zf::organisation
