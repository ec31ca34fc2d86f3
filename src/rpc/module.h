// The base of every server-method module: one instance per call, with a connection of its own.
#pragma once
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/dataset.h"
#include "core/error.h"
#include "db/connection.h"
#include "rpc/administration.h"
#include "rpc/context.h"

namespace zf::rpc {

class ServerModule {
public:
    explicit ServerModule(CallContext& ctx) : ctx_(&ctx), conn_(ctx.pool()) {}
    virtual ~ServerModule() = default;
    ServerModule(const ServerModule&) = delete;
    ServerModule& operator=(const ServerModule&) = delete;

    CallContext& context() const { return *ctx_; }
    Session& session() const { return ctx_->session(); }
    const Settings& settings() const { return ctx_->settings(); }
    db::Connection& db() { return conn_; }

    void setCloseSession(bool v = true) { ctx_->setCloseSession(v); }

    // A query's rows as the dataset a method returns; they stream to the client from the result.
    template <class... A>
    Dataset dataset(std::string_view sql, const A&... args) {
        return std::make_shared<const db::Result>(conn_.query(sql, args...));
    }
    // The same, planned for this call's own values (db::Connection::queryUnprepared).
    template <class... A>
    Dataset datasetUnprepared(std::string_view sql, const A&... args) {
        return std::make_shared<const db::Result>(conn_.queryUnprepared(sql, args...));
    }

    // The logging hook: it records nothing, and is never handed parameter values.
    void log(std::string_view estatus, std::string_view proceso, std::string_view mensaje, int usuario_id) {
        (void)estatus, (void)proceso, (void)mensaje, (void)usuario_id;
    }

    // Runs a method's body; on failure rolls back the connection's transaction and raises
    // the method's literal prefix followed by the cause.
    template <class F>
    auto guarded(std::string_view prefix, F&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const std::exception& e) {
            conn_.rollback();
            throw Error(std::string(prefix) + e.what());
        }
    }

    // As guarded, but the connection's transaction is left to its owner: for lookups that other
    // methods of the instance call inside their own transaction.
    template <class F>
    auto prefixed(std::string_view prefix, F&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const std::exception& e) {
            throw Error(std::string(prefix) + e.what());
        }
    }

    // A guarded body between "Inicia" and "Finaliza" of `proceso` on the logging hook; a failure is
    // reported as "Excepción" with its text and raised again.
    template <class F>
    auto logged(std::string_view proceso, int usuario, std::string_view prefix, F&& body) -> decltype(body()) {
        return reported(proceso, usuario, [&] { return guarded(prefix, body); });
    }
    // The same with prefixed in place of guarded.
    template <class F>
    auto loggedPrefixed(std::string_view proceso, int usuario, std::string_view prefix, F&& body)
        -> decltype(body()) {
        return reported(proceso, usuario, [&] { return prefixed(prefix, body); });
    }

    // Lists that decide what a user may see (the companies, groups, branches or users they show) from a
    // user id the client passes are computed for the session's user: the id is accepted when it is the
    // session's user, any id when the session is the superuser's; another is refused, and guarded puts
    // the method's prefix before the refusal. Ids only written (log rows, audit columns) are stored as
    // given and need no check. Modules made with create<M>() share the session, so the rule holds for
    // in-process calls too.
    //   return guarded("Error en TdmX.obtenerSucursales ", [&] {
    //       visibleUser(usuario);
    //       return dataset("... where us.usuario_id = $1 ...", usuario);
    //   });
    int visibleUser(int usuario) const {
        const Session& s = session();
        if (!s.authenticated || (usuario != s.usuarioId && !s.superuser)) throw Error(kNotSessionUser);
        return usuario;
    }
    static constexpr const char* kNotSessionUser = "El usuario indicado no es el usuario de la sesión.";
    // The same rule for a list that names its user by key (`clave`) instead of id.
    const std::string& visibleUserKey(const std::string& clave) const {
        const Session& s = session();
        if (!s.authenticated || (clave != s.clave && !s.superuser)) throw Error(kNotSessionUser);
        return clave;
    }
    // The gentler form some reports keep: another user's id is read as the session's user instead of
    // being refused, so the list shows no more than the session may see.
    int sessionUserFor(int usuario) const {
        const Session& s = session();
        return usuario == s.usuarioId || s.superuser ? usuario : s.usuarioId;
    }

    // A row chosen by its id is also matched by the call's company, so that an id of another company
    // finds nothing: the condition "<column> = $n", with the company bound as parameter n.
    //   db().query("select * from notas n where n.nota_id = $1 and " + sameCompany("n.empresa_id", 2), id, empresa);
    static std::string sameCompany(std::string_view column, int n) {
        return std::string(column) + " = $" + std::to_string(n);
    }

    // Methods that grant rights or change what other users can do (rpc/administration.h lists them) run
    // for the superuser, or for a user holding an administrator profile (settings: administrator_profiles)
    // in every company concerned; with no company concerned, for the superuser alone. Called first in
    // the method's guarded body, so the refusal carries its prefix and nothing is written.
    //   guarded("Error en TdmX.guardar. ", [&] { requireAdministrator(empresa); ... });
    void requireAdministrator(int empresa) { requireAdministrator(std::set<int>{empresa}); }
    void requireAdministrator(const std::set<int>& empresas) {
        if (session().superuser) return;
        checkListed();
        if (!session().authenticated) throw Error(kOnlySuperuser);
        if (empresas.empty()) throw Error(kOnlySuperuser);
        std::string ids, perfiles;
        for (int e : empresas) ids += (ids.empty() ? "" : ",") + std::to_string(e);
        for (const auto& p : settings().administratorProfiles) perfiles += (perfiles.empty() ? "" : ",") + p;
        auto falta = conn_.value<std::optional<int>>(
            "select e from unnest(string_to_array($1, ',')::integer[]) e where not (" +
                administers("$2", "e", "string_to_array($3, ',')") + ") order by e limit 1",
            ids, session().usuarioId, perfiles);
        if (falta) throw Error("El usuario de la sesión no es administrador de la empresa " + std::to_string(*falta) + ".");
    }
    // SQL: the session's user administers the company in `column` of `table`'s row (for provider guards).
    std::string administersCondition(const std::string& table, const std::string& column) const {
        std::string row = table.substr(table.rfind('.') + 1) + "." + column;
        return administers(std::to_string(session().usuarioId), row, profilesArray());
    }
    static constexpr const char* kNotRowAdministrator =
        "El usuario de la sesión no es administrador de la empresa del renglón.";
    // SQL: the user in `column` of `table`'s row is the session's own, or is linked to some company and
    // the session's user administers every company it is linked to (links, branches and grants).
    std::string administersUserCondition(const std::string& table, const std::string& column) const {
        const std::string self = std::to_string(session().usuarioId);
        const std::string row = table.substr(table.rfind('.') + 1) + "." + column;
        const std::string links =
            "(select zl.empresa_id from usuarios_empresas zl where zl.usuario_id = " + row +
            " union select zl.empresa_id from usuarios_sucursales zl where zl.usuario_id = " + row +
            " union select zl.empresa_id from seguridad.ss_usuarios_permisos zl where zl.usuario_id = " + row + ")";
        return row + " = " + self + " or (exists " + links + " and not exists (select 1 from " + links +
               " zc where not (" + administers(self, "zc.empresa_id", profilesArray()) + ")))";
    }
    // SQL: the user `user` (an expression) is the session's own or shares a company with it.
    std::string sharesCompanyCondition(const std::string& user) const {
        const std::string self = std::to_string(session().usuarioId);
        return user + " = " + self +
               " or exists (select 1 from usuarios_empresas za join usuarios_empresas zb on zb.empresa_id = "
               "za.empresa_id where za.usuario_id = " + user + " and zb.usuario_id = " + self + ")";
    }
    static constexpr const char* kNotCompanyUser =
        "El usuario del renglón no comparte una empresa con el usuario de la sesión.";
    static constexpr const char* kNotUserAdministrator =
        "El usuario de la sesión no es administrador de las empresas del usuario del renglón.";

    // A dataset the client fills from a list of every column of `table` (plus `extra`): any other column is
    // refused as requireKnownColumns does, the table's columns read from the catalog.
    void requireColumnsOf(const Dataset& ds, std::string_view dataset, const std::string& table,
                          const std::vector<std::string_view>& extra = {}) {
        if (!ds) return;
        db::Result r = conn_.query(
            "select attname::text from pg_attribute where attrelid = $1::regclass and attnum > 0 and not attisdropped",
            table);
        std::vector<std::string> names;
        for (size_t i = 0; i < r.rowCount(); ++i) names.push_back(r.get<std::string>(i, 0));
        std::vector<std::string_view> known(extra.begin(), extra.end());
        known.insert(known.end(), names.begin(), names.end());
        requireKnownColumns(ds, dataset, known);
    }

    // The companies a dataset's rows name in `column`, for requireAdministrator.
    static std::set<int> companiesOf(const Dataset& rows, std::string_view column) {
        std::set<int> out;
        if (!rows || rows->findColumn(column) < 0) return out;
        size_t c = rows->columnIndex(column);
        for (size_t i = 0; i < rows->rowCount(); ++i)
            if (Value v = rows->cell(i, c); !v.isNull()) out.insert(v.asInt());
        return out;
    }
    // Methods that touch every company: the superuser alone.
    void requireSuperuser() const {
        if (session().superuser) return;
        checkListed();
        throw Error(kOnlySuperuser);
    }
    static constexpr const char* kOnlySuperuser = "Solo el superusuario puede realizar esta operación.";

    // Another module for in-process use: same session, its own connection and transactions.
    template <class M>
    std::unique_ptr<M> create() const {
        static_assert(std::is_base_of_v<ServerModule, M>);
        return std::make_unique<M>(*ctx_);
    }

private:
    // The administrator profiles of the settings as an SQL text[].
    std::string profilesArray() const {
        std::string perfiles;
        for (const auto& p : settings().administratorProfiles) {
            std::string quoted;
            for (char c : p) quoted += c == '\'' ? std::string("''") : std::string(1, c);
            perfiles += (perfiles.empty() ? "'" : ",'") + quoted + "'";
        }
        return "array[" + perfiles + "]::text[]";
    }

    // SQL: user `usuario` holds an active profile named in `perfiles` (a text[]) in company `empresa`, granted
    // in the company or held through usuarios_perfiles.
    static std::string administers(std::string_view usuario, std::string_view empresa, std::string_view perfiles) {
        std::string u(usuario), e(empresa), p(perfiles);
        return "exists (select 1 from seguridad.ss_usuarios_permisos zg join seguridad.ss_perfiles zp"
               " on zp.perfil_id = zg.perfil_id where zg.usuario_id = " + u + " and zg.empresa_id = " + e +
               " and zg.operador = '+' and zp.estatus = 'AC' and upper(btrim(zp.abreviatura)) = any(" + p + "))"
               " or exists (select 1 from usuarios_perfiles zu join seguridad.ss_perfiles zp"
               " on zp.perfil_id = zu.perfil_id where zu.usuario_id = " + u + " and zp.empresa_id = " + e +
               " and zp.estatus = 'AC' and upper(btrim(zp.abreviatura)) = any(" + p + "))";
    }

    // A check of administration in a method missing from the list is a fault of the code, not a refusal.
    void checkListed() const {
        const std::string& m = ctx_->method();
        if (!m.empty() && !findAdministrationMethod(m))
            throw Error("El método " + m + " no figura entre los métodos de administración.");
    }

    template <class F>
    auto reported(std::string_view proceso, int usuario, F&& run) -> decltype(run()) {
        log("Inicia", proceso, "", usuario);
        try {
            if constexpr (std::is_void_v<decltype(run())>) {
                run();
                log("Finaliza", proceso, "", usuario);
            } else {
                auto r = run();
                log("Finaliza", proceso, "", usuario);
                return r;
            }
        } catch (const std::exception& e) {
            log("Excepción", proceso, e.what(), usuario);
            throw;
        }
    }

    CallContext* ctx_;
    db::Connection conn_;
};

}  // namespace zf::rpc
