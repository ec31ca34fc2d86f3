// TdmPerfilDatos: data profiles of a branch with their users, warehouses and consumption centres.
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "security/usuarios.h"

namespace zf::security {

namespace {
// A null dataset counts as no rows, so eachSelected() does nothing with one.
size_t rows(const Dataset& d) { return d ? d->rowCount() : 0; }

// The lists of every data profile: those of the session's companies ($1: every company, $2: its companies);
// their rows carry no company of their own.
constexpr const char* kEmpresasDeLaSesion = "($1 or pd.empresa_id = any($2))";

// What the lists of users and of consumption centres (associated or available) send back ticked.
const std::vector<std::string_view> kColumnasUsuarios = {"seleccionado", "usuario_id", "perfildat_id", "clave",
                                                         "nombre"};
// Covers both lists of centres: perfildat_id comes from the associated list, nombre and
// descripcion_almacen from the available one. The available list selects c.*, so a new column in
// inv_centros_consumo reaches the client and has to be weighed here as well.
const std::vector<std::string_view> kColumnasCentros = {
    "seleccionado", "centro_consumo_id", "perfildat_id", "clave", "descripcion", "empresa_id", "sucursal_id",
    "almacen_id", "departamento", "centro_costos", "estatus", "cuenta_contable_id", "area", "usuario", "momento",
    "nombre", "descripcion_almacen"};
}  // namespace

// The reading methods build lists for a screen: what a profile holds, and what could still be
// added to it. The writing methods check the right to administer the profile first, then change
// one link table. Lists carry a `seleccionado` column that starts false; the client ticks rows and
// sends the list back to the plural methods, which apply the single operation to the ticked rows.
class TdmPerfilDatos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Profiles of every status are listed, unlike the lists of their contents, which keep to
    // status 'AC'. The status text comes from a subselect with limit 1, so a repeated code cannot
    // double a profile, and the left join keeps a profile whose branch is not found. The numbers
    // given to userBranchFilter are placeholder positions, not values: .sucursal = 2 means $2, so
    // they must follow the order of the arguments at the end.
    Dataset CargarPerfiles(int empresa_id, int sucursal_id, int usuario, const std::string& aplicacion) {
        return guarded("Error en TdmPerfilDatos.CargarPerfiles. ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select pd.*,
                       (select st.descripcion from estatus st where st.estatus_id = pd.estatus limit 1) as estatus_des,
                       s.nombre as sucursal
                  from seguridad.ss_perfildatos pd
                  left join sucursales s on s.sucursal_id = pd.sucursal_id
                 where pd.empresa_id = $1 and )" +
                               userBranchFilter("pd.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3, .aplicacion = 4}) +
                               " order by pd.descripcion",
                           empresa_id, sucursal_id, usuario, aplicacion);
        });
    }

    // True when the profile has status 'AC' and at least one user is linked to it. A profile in
    // another status gives false even with users, as does one that does not exist.
    bool existenUsuariosConPerfilBaja(int perfil) {
        return guarded("TdmPerfilDatos.existenUsuariosConPerfilBaja ", [&] {
            return db().value<bool>(R"(
                select exists (select 1 from seguridad.ss_perfildatos pd
                                 join seguridad.ss_perfildatos_usuarios pu on pu.perfildat_id = pd.perfildat_id
                                where pd.perfildat_id = $1 and pd.estatus = 'AC'))", perfil);
        });
    }

    // A profile that is not in status 'AC' gives an empty list, because usuarios() joins active
    // profiles only.
    Dataset UsuariosAsociados(int perfil) {
        return guarded("Error en TdmPerfilDatos.UsuariosAsociados. ", [&] { return usuarios("pd.perfildat_id = $1", perfil); });
    }

    Dataset TodosUsuariosAsociados() {
        return guarded("Error en TdmPerfilDatos.TodosUsuariosAsociados. ", [&] {
            // The reach fills both placeholders of kEmpresasDeLaSesion: $1 is true for an
            // unrestricted session and makes the list in $2 irrelevant; otherwise the profile's
            // company must be in $2.
            rpc::CompanyReach reach(*this);
            return usuarios(kEmpresasDeLaSesion, !reach.restricted(), reach.companies());
        });
    }

    // Besides the warehouses themselves, the rows carry the two flags of the link as they are
    // stored; the Actualizar_ methods write the negation of the flag they receive.
    Dataset AlmacenesAsociados(int perfil) {
        return guarded("Error en TdmPerfilDatos.AlmacenesAsociados. ", [&] { return almacenes("pd.perfildat_id = $1", perfil); });
    }

    Dataset TodosAlmacenesAsociados() {
        return guarded("Error en TdmPerfilDatos.TodosAlmacenesAsociados. ", [&] {
            rpc::CompanyReach reach(*this);
            return almacenes(kEmpresasDeLaSesion, !reach.restricted(), reach.companies());
        });
    }

    // A link whose centre no longer exists still appears, with the centre's columns null, because
    // the centre is left joined. The user and warehouse lists treat their links alike.
    Dataset CentrosConsumoAsociados(int perfil) {
        return guarded("Error en TdmPerfilDatos.CentrosConsumoAsociados. ", [&] {
            return dataset(R"(
                select false as seleccionado, pc.centro_consumo_id, pc.perfildat_id, c.clave, c.descripcion,
                       c.departamento, c.centro_costos, c.estatus, c.almacen_id, c.cuenta_contable_id, c.area,
                       pd.sucursal_id
                  from seguridad.ss_perfildatos_centros_consumo pc
                  join seguridad.ss_perfildatos pd on pd.perfildat_id = pc.perfildat_id and pd.estatus = 'AC'
                  left join inventarios.inv_centros_consumo c on c.centro_consumo_id = pc.centro_consumo_id
                 where pd.perfildat_id = $1
                 order by c.descripcion)", perfil);
        });
    }

    // Returns fewer columns than the list of one profile: no department, cost centre, status,
    // warehouse, account or area. A client that needs those has to ask profile by profile.
    Dataset TodosCentrosConsumoAsociados() {
        return guarded("Error en TdmPerfilDatos.TodosCentrosConsumoAsociados. ", [&] {
            rpc::CompanyReach reach(*this);
            return dataset(R"(
                select false as seleccionado, pc.centro_consumo_id, pc.perfildat_id, c.clave, c.descripcion,
                       pd.sucursal_id
                  from seguridad.ss_perfildatos_centros_consumo pc
                  join seguridad.ss_perfildatos pd on pd.perfildat_id = pc.perfildat_id and pd.estatus = 'AC'
                  left join inventarios.inv_centros_consumo c on c.centro_consumo_id = pc.centro_consumo_id
                 where )" + std::string(kEmpresasDeLaSesion) + " order by c.descripcion",
                           !reach.restricted(), reach.companies());
        });
    }

    // Active users the acting user may see that belong to no active data profile of the branch.
    Dataset UsuariosDisponibles(int empresa, int sucursal, int usuario) {
        // One active profile is enough to take a user off this list for that branch. A user linked
        // to an active profile of branch 2 is missing when branch 2 is asked for but appears for
        // branch 3, and is back in branch 2 once that profile leaves status 'AC'. The account with
        // the key SUPERUSER is left out by name.
        return guarded("Error en TdmPerfilDatos.UsuariosDisponibles. ", [&] {
            visibleUser(usuario);
            // The 3 given to visibleToUser is the placeholder of `usuario`, the third argument
            // bound below.
            return dataset(R"(
                select false as seleccionado, u.usuario_id, u.clave, u.nombre
                  from usuarios u
                 where u.estatus = 'AC' and u.clave <> 'SUPERUSER'
                   and )" + visibleToUser(3) + R"(
                   and not exists (select 1
                                     from seguridad.ss_perfildatos_usuarios pu
                                     join seguridad.ss_perfildatos pd on pd.perfildat_id = pu.perfildat_id
                                    where pu.usuario_id = u.usuario_id and pd.estatus = 'AC'
                                      and pd.empresa_id = $1 and pd.sucursal_id = $2)
                 order by u.nombre)", empresa, sucursal, usuario);
        });
    }

    // Unlike users, warehouses are excluded only by the profile being edited: warehouse 5 linked
    // to profile 1 is still offered to profile 2. The exclusion asks for status 'AC' too, so for
    // an inactive profile the warehouses already linked are listed as available. The warehouse's
    // own status is not tested, and is not among the conditions here.
    Dataset AlmacenesDisponibles(int empresa, int sucursal, int usuario, int perfil) {
        return guarded("Error en TdmPerfilDatos.AlmacenesDisponibles. ", [&] {
            // `usuario` is the acting user, checked before the query uses it to narrow the
            // branches.
            visibleUser(usuario);
            return dataset(R"(
                select false as seleccionado, a.*, s.nombre
                  from inventarios.inv_almacenes a
                  left join sucursales s on s.sucursal_id = a.sucursal_id
                 where a.empresa_id = $1 and )" +
                               userBranchFilter("a.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3}) + R"(
                   and not exists (select 1
                                     from seguridad.ss_perfildatos_almacenes pa
                                     join seguridad.ss_perfildatos pd on pd.perfildat_id = pa.perfildat_id
                                    where pa.perfildat_id = $4 and pd.estatus = 'AC' and pa.almacen_id = a.almacen_id
                                      and )" + sameCompany("pd.empresa_id", 1) + R"()
                 order by a.descripcion)",
                           empresa, sucursal, usuario, perfil);
        });
    }

    // Follows the same rule as AlmacenesDisponibles: only links of the given active profile
    // exclude a centre. The warehouse text is looked up by company, branch and warehouse together
    // and stays null when none matches; limit 1 keeps the subselect to a single value.
    Dataset CentrosConsumoDisponibles(int empresa, int sucursal, int usuario, int perfil) {
        return guarded("Error en TdmPerfilDatos.CentrosConsumoDisponibles. ", [&] {
            visibleUser(usuario);
            return dataset(R"(
                select false as seleccionado, c.*, s.nombre,
                       (select a.descripcion from inventarios.inv_almacenes a
                         where a.empresa_id = c.empresa_id and a.sucursal_id = c.sucursal_id
                           and a.almacen_id = c.almacen_id limit 1) as descripcion_almacen
                  from inventarios.inv_centros_consumo c
                  left join sucursales s on s.sucursal_id = c.sucursal_id
                 where c.empresa_id = $1 and )" +
                               userBranchFilter("c.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3}) + R"(
                   and not exists (select 1
                                     from seguridad.ss_perfildatos_centros_consumo pc
                                     join seguridad.ss_perfildatos pd on pd.perfildat_id = pc.perfildat_id
                                    where pc.perfildat_id = $4 and pd.estatus = 'AC'
                                      and pc.centro_consumo_id = c.centro_consumo_id
                                      and )" + sameCompany("pd.empresa_id", 1) + R"()
                 order by c.descripcion)",
                           empresa, sucursal, usuario, perfil);
        });
    }

    // Links the user without looking at other profiles, so a user may end up in several active
    // ones of a branch; obtenerPDdeUsuario() settles which counts. The insert has no conflict
    // clause, so what happens to a pair linked twice depends on the table's constraints.
    void Asociar_Usuario(int perfil, int usuario) {
        guarded("Error en TdmPerfilDatos.Asociar_Usuario. ", [&] {
            requireProfileAdministrator(perfil);
            db().exec("insert into seguridad.ss_perfildatos_usuarios (perfildat_id, usuario_id) values ($1, $2)", perfil,
                      usuario);
        });
    }

    void Asociar_Usuarios(int perfil, const Dataset& ds) {
        guarded("Error en TdmPerfilDatos.Asociar_Usuarios. ", [&] {
            requireKnownColumns(ds, "ds", kColumnasUsuarios);
            // Each single call checks again, but this check also covers a list with no ticked row,
            // which would otherwise pass without one.
            requireProfileAdministrator(perfil);
            eachSelected(ds, "usuario_id", [&](int id) { Asociar_Usuario(perfil, id); });
        });
    }

    // Names only the two keys, so both flags of the new link start from the column defaults.
    void Asociar_Almacen(int perfil, int almacen) {
        guarded("Error en TdmPerfilDatos.Asociar_Almacen. ", [&] {
            requireProfileAdministrator(perfil);
            db().exec("insert into seguridad.ss_perfildatos_almacenes (perfildat_id, almacen_id) values ($1, $2)", perfil,
                      almacen);
        });
    }

    // The client sends the flag as it was shown: the stored value is its negation.
    void Actualizar_AplicacionAlmacenReq(int perfil, int almacen, bool aplica_requisiciones) {
        guarded("Error en TdmPerfilDatos.Actualizar_AplicacionAlmacenReq. ", [&] {
            requireProfileAdministrator(perfil);
            // Showing true and sending true stores false. The new value depends on what was sent,
            // not on what is stored, so repeating a call leaves the same result. A warehouse not
            // linked to the profile matches no row, and the count is not looked at here.
            db().exec(R"(
                update seguridad.ss_perfildatos_almacenes set aplica_requisiciones = not $3
                 where perfildat_id = $1 and almacen_id = $2)", perfil, almacen, aplica_requisiciones);
        });
    }

    // Negates what the client sends, as for requisitions, but writes only aplica_movimientos and
    // leaves the other flag alone.
    void Actualizar_AplicacionAlmacenMov(int perfil, int almacen, bool aplica_movimientos) {
        guarded("Error en TdmPerfilDatos.Actualizar_AplicacionAlmacenMov. ", [&] {
            requireProfileAdministrator(perfil);
            db().exec(R"(
                update seguridad.ss_perfildatos_almacenes set aplica_movimientos = not $3
                 where perfildat_id = $1 and almacen_id = $2)", perfil, almacen, aplica_movimientos);
        });
    }

    // Also the step Asociar_CentrosConsumo runs for each ticked row, so its check and its insert
    // take place inside that method's transaction.
    void Asociar_CentroConsumo(int perfil, int centro_consumo) {
        guarded("Error en TdmPerfilDatos.Asociar_CentroConsumo. ", [&] {
            requireProfileAdministrator(perfil);
            db().exec(R"(
                insert into seguridad.ss_perfildatos_centros_consumo (perfildat_id, centro_consumo_id)
                values ($1, $2))", perfil, centro_consumo);
        });
    }

    void Asociar_CentrosConsumo(int perfil, const Dataset& ds) {
        guarded("Error en TdmPerfilDatos.Asociar_CentrosConsumo. ", [&] {
            requireKnownColumns(ds, "ds", kColumnasCentros);
            requireProfileAdministrator(perfil);
            // Only the tick and the centre's id are read from a row; the profile is the `perfil`
            // argument, whatever the row's other columns hold.
            eachSelected(ds, "centro_consumo_id", [&](int id) { Asociar_CentroConsumo(perfil, id); });
        });
    }

    // Deletes by the pair, so a user who is not linked leaves the table as it was. The user's
    // links to other profiles stay.
    void Desasociar_Usuario(int perfil, int usuario) {
        guarded("Error en TdmPerfilDatos.Desasociar_Usuario. ", [&] {
            requireProfileAdministrator(perfil);
            db().exec("delete from seguridad.ss_perfildatos_usuarios where perfildat_id = $1 and usuario_id = $2", perfil,
                      usuario);
        });
    }

    void Desasociar_Usuarios(int perfil, const Dataset& ds) {
        guarded("Error en TdmPerfilDatos.Desasociar_Usuarios. ", [&] {
            requireKnownColumns(ds, "ds", kColumnasUsuarios);
            requireProfileAdministrator(perfil);
            // As in Asociar_Usuarios, the profile comes from the argument and not from the row. A
            // failure on the third ticked row also undoes the first two removals.
            eachSelected(ds, "usuario_id", [&](int id) { Desasociar_Usuario(perfil, id); });
        });
    }

    // The flags live in the deleted row: linking the warehouse again does not bring back the
    // earlier choice.
    void Desasociar_Almacen(int perfil, int almacen) {
        guarded("Error en TdmPerfilDatos.Desasociar_Almacen. ", [&] {
            requireProfileAdministrator(perfil);
            db().exec("delete from seguridad.ss_perfildatos_almacenes where perfildat_id = $1 and almacen_id = $2", perfil,
                      almacen);
        });
    }

    // Removes the link alone; the centre's own record in inventarios is not touched.
    void Desasociar_CentroConsumo(int perfil, int centro_consumo) {
        guarded("Error en TdmPerfilDatos.Desasociar_CentroConsumo. ", [&] {
            requireProfileAdministrator(perfil);
            db().exec(R"(
                delete from seguridad.ss_perfildatos_centros_consumo
                 where perfildat_id = $1 and centro_consumo_id = $2)", perfil, centro_consumo);
        });
    }

    // Takes the same columns as Asociar_CentrosConsumo, so a list from either centre query can be
    // sent back whole, without trimming it first.
    void Desasociar_CentrosConsumo(int perfil, const Dataset& ds) {
        guarded("Error en TdmPerfilDatos.Desasociar_CentrosConsumo. ", [&] {
            requireKnownColumns(ds, "ds", kColumnasCentros);
            requireProfileAdministrator(perfil);
            eachSelected(ds, "centro_consumo_id", [&](int id) { Desasociar_CentroConsumo(perfil, id); });
        });
    }

    // Of several active data profiles of the user in the branch, the oldest.
    int obtenerPDdeUsuario(int empresa, int sucursal, int usuario) {
        // Oldest is taken as the smallest perfildat_id: a user in active profiles 9 and 4 gets 4.
        // With no active profile in that branch the result is 0, so callers must read 0 as none
        // and not as an id.
        return guarded("Error en TdmPerfilDatos.obtenerPDdeUsuario. ", [&] {
            return db().value<std::optional<int>>(R"(
                select pu.perfildat_id
                  from seguridad.ss_perfildatos_usuarios pu
                  join seguridad.ss_perfildatos pd on pd.perfildat_id = pu.perfildat_id
                 where pd.estatus = 'AC' and pd.empresa_id = $1 and pd.sucursal_id = $2 and pu.usuario_id = $3
                 order by pu.perfildat_id
                 limit 1)", empresa, sucursal, usuario).value_or(0);
        });
    }

private:
    // A data profile is administered in its company; one that does not exist, by the superuser alone.
    void requireProfileAdministrator(int perfil) {
        // The company is read from the stored profile and not taken from the caller, so the right
        // is judged against the company that owns the profile. The writing methods call this
        // before they change a link table.
        auto empresa = db().value<std::optional<int>>(
            "select empresa_id from seguridad.ss_perfildatos where perfildat_id = $1", perfil);
        requireAdministrator(empresa ? std::set<int>{*empresa} : std::set<int>{});
    }

    // The users of active data profiles where `where` holds.
    template <class... A>
    Dataset usuarios(const std::string& where, const A&... args) {
        // `where` becomes part of the SQL text, so it must be fixed text from this class, with
        // values passed through `args`: the first fills $1, the second $2. It may refer to the
        // aliases pu, pd and u.
        return dataset(R"(
            select false as seleccionado, pu.usuario_id, pu.perfildat_id, u.clave, u.nombre
              from seguridad.ss_perfildatos_usuarios pu
              join seguridad.ss_perfildatos pd on pd.perfildat_id = pu.perfildat_id and pd.estatus = 'AC'
              left join usuarios u on u.usuario_id = pu.usuario_id
             where )" + where + " order by u.nombre", args...);
    }

    // The counterpart of usuarios() for warehouses, with the same rule for `where` and `args`; the
    // aliases here are pa, pd and a. The status test sits in the join, so neither caller has to
    // repeat it.
    template <class... A>
    Dataset almacenes(const std::string& where, const A&... args) {
        return dataset(R"(
            select false as seleccionado, pa.almacen_id, pa.perfildat_id, a.clave, a.descripcion,
                   pa.aplica_requisiciones, pa.aplica_movimientos, pd.sucursal_id
              from seguridad.ss_perfildatos_almacenes pa
              join seguridad.ss_perfildatos pd on pd.perfildat_id = pa.perfildat_id and pd.estatus = 'AC'
              left join inventarios.inv_almacenes a on a.almacen_id = pa.almacen_id
             where )" + where + " order by a.descripcion", args...);
    }

    // The single operation for each ticked row, all or nothing.
    template <class F>
    void eachSelected(const Dataset& ds, std::string_view idColumn, F&& single) {
        // The single operations run on the same db(), inside this transaction. An exception from
        // one of them leaves the function before the commit, which is why the commit must stay
        // after the loop.
        db::Transaction tx(db());
        for (size_t i = 0; i < rows(ds); ++i)
            if (ds->cell(i, "seleccionado").asBool()) single(ds->cell(i, idColumn).asInt());
        tx.commit();
    }
};

// Ties the names clients call to the methods above and says, for each parameter, what it refers
// to. The descriptors are listed in the order of the C++ parameters, so a change to a signature
// needs the same change here.
void publishPerfilDatos(rpc::Registry& r) {
    // The provider reads one profile at a time by its id. Its administered column is empresa_id,
    // the same column requireProfileAdministrator() reads, so both ways of changing a profile look
    // to the same company.
    auto perfiles = rpc::Provider::make("dspPerfilDatos",
                                        "SELECT * FROM seguridad.ss_perfildatos WHERE perfildat_id = :perfildat_id",
                                        "seguridad.ss_perfildatos");
    perfiles->key({"perfildat_id"}).administered("empresa_id");
    perfiles->params({to::row("perfildat_id", "seguridad.ss_perfildatos", "perfildat_id")});
    // Shared by the methods that take a profile, which is why their parameter is called `perfil`
    // throughout.
    const auto perfil = to::row("perfil", "seguridad.ss_perfildatos", "perfildat_id");
    const auto almacen = to::row("almacen", "inventarios.inv_almacenes", "almacen_id");
    const auto centro = to::row("centro_consumo", "inventarios.inv_centros_consumo", "centro_consumo_id");
    // The lists sent back ticked: each row held to its data profile, and a centre to its own company.
    const auto usuarios = to::rows("ds", {{"perfildat_id", "seguridad.ss_perfildatos", "perfildat_id"}});
    const auto centros = to::rows("ds", {{"perfildat_id", "seguridad.ss_perfildatos", "perfildat_id"},
                                         {"centro_consumo_id", "inventarios.inv_centros_consumo", "centro_consumo_id"}});
    r.module<TdmPerfilDatos>("TdmPerfilDatos")
        .method("CargarPerfiles", &TdmPerfilDatos::CargarPerfiles,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::user("usuario"), to::nothing("aplicacion")})
        .method("existenUsuariosConPerfilBaja", &TdmPerfilDatos::existenUsuariosConPerfilBaja, {perfil})
        .method("UsuariosAsociados", &TdmPerfilDatos::UsuariosAsociados, {perfil})
        .method("TodosUsuariosAsociados", &TdmPerfilDatos::TodosUsuariosAsociados)
        .method("AlmacenesAsociados", &TdmPerfilDatos::AlmacenesAsociados, {perfil})
        .method("TodosAlmacenesAsociados", &TdmPerfilDatos::TodosAlmacenesAsociados)
        .method("CentrosConsumoAsociados", &TdmPerfilDatos::CentrosConsumoAsociados, {perfil})
        .method("TodosCentrosConsumoAsociados", &TdmPerfilDatos::TodosCentrosConsumoAsociados)
        .method("UsuariosDisponibles", &TdmPerfilDatos::UsuariosDisponibles,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario")})
        .method("AlmacenesDisponibles", &TdmPerfilDatos::AlmacenesDisponibles,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), perfil})
        .method("CentrosConsumoDisponibles", &TdmPerfilDatos::CentrosConsumoDisponibles,
                {to::company("empresa"), to::branch("sucursal"), to::user("usuario"), perfil})
        .method("Asociar_Usuario", &TdmPerfilDatos::Asociar_Usuario, {perfil, to::nothing("usuario")})
        .method("Asociar_Usuarios", &TdmPerfilDatos::Asociar_Usuarios, {perfil, usuarios})
        .method("Asociar_Almacen", &TdmPerfilDatos::Asociar_Almacen, {perfil, almacen})
        .method("Actualizar_AplicacionAlmacenReq", &TdmPerfilDatos::Actualizar_AplicacionAlmacenReq,
                {perfil, almacen, "aplica_requisiciones"})
        .method("Actualizar_AplicacionAlmacenMov", &TdmPerfilDatos::Actualizar_AplicacionAlmacenMov,
                {perfil, almacen, "aplica_movimientos"})
        .method("Asociar_CentroConsumo", &TdmPerfilDatos::Asociar_CentroConsumo, {perfil, centro})
        .method("Asociar_CentrosConsumo", &TdmPerfilDatos::Asociar_CentrosConsumo, {perfil, centros})
        .method("Desasociar_Usuario", &TdmPerfilDatos::Desasociar_Usuario, {perfil, to::nothing("usuario")})
        .method("Desasociar_Usuarios", &TdmPerfilDatos::Desasociar_Usuarios, {perfil, usuarios})
        .method("Desasociar_Almacen", &TdmPerfilDatos::Desasociar_Almacen, {perfil, almacen})
        .method("Desasociar_CentroConsumo", &TdmPerfilDatos::Desasociar_CentroConsumo, {perfil, centro})
        .method("Desasociar_CentrosConsumo", &TdmPerfilDatos::Desasociar_CentrosConsumo, {perfil, centros})
        .method("obtenerPDdeUsuario", &TdmPerfilDatos::obtenerPDdeUsuario,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("usuario")})
        .provider(perfiles);
}

}  // namespace zf::security
