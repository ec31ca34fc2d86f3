// The seven provider calls every class answers: their parameters read, checked and run.
#include <algorithm>
#include <set>

#include "core/text.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/provider_apply.h"
#include "rpc/provider_bind.h"
#include "rpc/registry.h"

namespace zf::rpc {

namespace {

// Runs a provider call in two stages: prepareProviderCall checks the request's shape and packs the
// remaining work into `fn_`, and `run` later carries it out with the session's module. `fn_`
// writes into `pending_`, never into the sink, so a throw from it leaves the reply unopened.
class ProviderCall final : public PreparedCall {
public:
    using Fn = std::function<void(ServerModule&, JsonWriter&)>;
    explicit ProviderCall(Fn fn) : fn_(std::move(fn)) {}
    void run(ServerModule& m, ResultSink& out) override {
        // The work happens before the head of the reply is written, so a failure is a clean error.
        fn_(m, pending_);
        JsonWriter& w = out.begin();
        w.raw(pending_.take());
    }
private:
    Fn fn_;
    JsonWriter pending_;
};

// Checks the count first, so that `params[0]` exists when it is read; callers pass an arity of at
// least 1. The provider returned belongs to `cls`, and the prepared calls keep a reference to it,
// so the class entry must outlive them.
const Provider& need(const ClassEntry& cls, const Json& params, size_t arity, const std::string& method) {
    if (params.size() != arity)
        throw Error(method + " espera " + std::to_string(arity) + (arity == 1 ? " parámetro" : " parámetros") + " y recibió " +
                    std::to_string(params.size()));
    if (!params[0].is_string()) throw Error("El primer parámetro debe ser el nombre del proveedor");
    const Provider* p = cls.provider(params[0].get<std::string>());
    if (!p) throw Error("Proveedor desconocido: " + excerpt(params[0].get<std::string>()));
    return *p;
}

// The statement's parameter values: none (null), a list in order or an object by name; a name the
// statement does not have, or more values than it takes, is a mistake of the caller.
void checkParams(const Provider& p, const Json& args) {
    if (args.is_null()) return;
    std::vector<std::string> names = p.paramNames();
    if (args.is_array()) {
        // Only a surplus is refused: with two parameters, three values fail and one passes.
        if (args.size() > names.size())
            throw Error("El proveedor " + p.name() + " recibe " + std::to_string(names.size()) +
                        " parámetros y se enviaron " + std::to_string(args.size()));
        return;
    }
    if (!args.is_object()) throw Error("Los parámetros del proveedor deben ser un objeto o una lista");
    for (auto it = args.begin(); it != args.end(); ++it)
        if (std::find(names.begin(), names.end(), toLower(it.key())) == names.end())
            throw Error("El proveedor " + p.name() + " no tiene el parámetro " + excerpt(it.key()));
}

// The client's parameter values (a list in order or an object) as an object by lower-case name.
Json argsByName(const Provider& p, const Json& args) {
    // The loop goes over the statement's names, so a key it does not have is dropped and a
    // parameter without a value is left out rather than set to null. With names `id` and `year`,
    // the list `[7]` gives `{"id": 7}`; null arguments give an empty object.
    Json byName = Json::object();
    std::vector<std::string> names = p.paramNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (args.is_object()) {
            for (auto it = args.begin(); it != args.end(); ++it)
                if (toLower(it.key()) == names[i]) byName[names[i]] = it.value();
        } else if (args.is_array() && i < args.size()) {
            byName[names[i]] = args[i];
        }
    }
    return byName;
}

// A read's rows of users the session shares no company with are left out.
TablePtr companyUsersOnly(ServerModule& mod, TablePtr t, const std::string& column) {
    int col = t->findColumn(column);
    if (col < 0 || t->rowCount() == 0) return t;
    std::vector<int32_t> ids;
    for (size_t r = 0; r < t->rowCount(); ++r)
        if (Value v = t->cell(r, size_t(col)); !v.isNull()) ids.push_back(int32_t(v.asInt()));
    // One query settles all the users at once: unnest turns the id array into rows and the
    // condition keeps those who share a company. Repeated ids do no harm, since the answer goes
    // into a set.
    db::Result ok = mod.db().query("select z.id from unnest($1::integer[]) z(id) where " +
                                       mod.sharesCompanyCondition("z.id"),
                                   ids);
    std::set<int> shared;
    for (size_t i = 0; i < ok.rowCount(); ++i) shared.insert(ok.get<int>(i, "id"));
    // Goes from the last row to the first because removing a row shifts the ones after it. The
    // test `r-- > 0` compares before it decrements, so the unsigned index stops after row 0. A row
    // with no user is removed too.
    for (size_t r = t->rowCount(); r-- > 0;) {
        Value v = t->cell(r, size_t(col));
        if (v.isNull() || !shared.count(v.asInt())) t->removeRow(r);
    }
    return t;
}

}  // namespace

// Matches without regard to case. The list must stay in step with the branches of
// prepareProviderCall, which returns null for a name it has no branch for.
bool isProviderCall(std::string_view method) {
    static const char* const kCalls[] = {"as_getprovidernames", "as_getparams", "as_getrecords", "as_datarequest",
                                         "as_rowrequest", "as_applyupdates", "as_execute"};
    std::string m = toLower(method);
    return std::find(std::begin(kCalls), std::end(kCalls), m) != std::end(kCalls);
}

// What can be judged from the request alone throws here; what needs the database or the session
// waits inside the lambda. The lambdas copy the client's values, as they run after this function
// has returned, but hold the provider by reference.
std::unique_ptr<PreparedCall> prepareProviderCall(const ClassEntry& cls, std::string_view method, const Json& params) {
    std::string m = toLower(method);
    if (m == "as_getprovidernames") {
        Json names = Json::array();
        for (const auto& p : cls.providers) names.push_back(p->name());
        return std::make_unique<ProviderCall>([names](ServerModule&, JsonWriter& w) { w.raw(names.dump()); });
    }
    if (m == "as_getparams") {
        const Provider& p = need(cls, params, 1, "AS_GetParams");
        Json names = p.paramNames();
        return std::make_unique<ProviderCall>([names](ServerModule&, JsonWriter& w) { w.raw(names.dump()); });
    }
    // A row request reads the current values of one row, found by the provider's key: the same read.
    if (m == "as_getrecords" || m == "as_datarequest" || m == "as_rowrequest") {
        const char* name = m == "as_getrecords"    ? "AS_GetRecords"
                           : m == "as_datarequest" ? "AS_DataRequest"
                                                   : "AS_RowRequest";
        const Provider& p = need(cls, params, 2, name);
        checkParams(p, params[1]);
        Json args = params[1];
        // The order matters: company values are checked as the client sent them, then the
        // session's own values replace some of them, then the read runs and its rows are filtered.
        // It is mutable because those steps rewrite `args`.
        return std::make_unique<ProviderCall>([&p, args](ServerModule& mod, JsonWriter& w) mutable {
            CompanyReach reach(mod);
            mod.prefixed("Error en " + mod.context().method() + ". ",
                         [&] { checkProviderParams(p, argsByName(p, args), reach); });
            if (const std::string& u = p.visibleUserParam(); !u.empty()) {
                Json v;
                if (args.is_object() && args.contains(u)) v = args[u];
                std::vector<std::string> names = p.paramNames();
                // In a list the value is found by the parameter's position among the statement's
                // names; a list too short to reach it leaves `v` null, which counts as user 0.
                auto at = std::find(names.begin(), names.end(), u);
                if (args.is_array() && at != names.end() && size_t(at - names.begin()) < args.size())
                    v = args[size_t(at - names.begin())];
                mod.visibleUser(v.is_number_integer() ? v.get<int>() : 0);
            }
            if (const std::string& u = p.sessionUserForParam(); !u.empty()) {
                Json byName = argsByName(p, args);
                // The conditional yields a copy, which the reference keeps alive, so assigning
                // `byName[u]` on the next line does not alter `v`.
                const Json& v = byName.contains(u) ? byName[u] : Json();
                byName[u] = mod.sessionUserFor(v.is_number_integer() ? v.get<int>() : 0);
                args = std::move(byName);
            }
            if (!p.sessionUserParam().empty()) {
                Json byName = argsByName(p, args);
                // Overwrites whatever the client sent under this name, so a session cannot ask as
                // another user: user 42 always sends 42, and a superuser sends 0.
                byName[p.sessionUserParam()] = mod.session().superuser ? 0 : mod.session().usuarioId;
                args = std::move(byName);
            }
            TablePtr t = p.getRecords(mod.db(), args);
            t = reach.rowsReached(t);
            // This filter adds to the one by company above, and costs a query only for a
            // restricted session on a provider that names a user column.
            if (reach.restricted() && !p.companyUserColumn().empty()) t = companyUsersOnly(mod, t, p.companyUserColumn());
            writeDataset(w, *t);
        });
    }
    if (m == "as_applyupdates") {
        const Provider& p = need(cls, params, 3, "AS_ApplyUpdates");
        Json delta = params[1];
        const Json& max = params[2];
        // Unsigned values are tested first, as unsigned: read as int64_t, 18446744073709551615
        // would turn into -1 and pass. So -1 and 2147483647 are accepted, while 2147483648, -2 and
        // 5.0 are refused.
        bool inRange = max.is_number_unsigned() ? max.get<uint64_t>() <= uint64_t(INT32_MAX)
                       : max.is_number_integer() && max.get<int64_t>() >= -1 && max.get<int64_t>() <= INT32_MAX;
        if (!inRange) throw Error("el máximo de errores debe ser un entero entre -1 y 2147483647");
        int maxErrors = int(max.get<int64_t>());
        std::string prefix = "Error en " + cls.name + ".AS_ApplyUpdates. ";
        return std::make_unique<ProviderCall>([&p, delta, maxErrors, prefix](ServerModule& mod, JsonWriter& w) {
            CompanyReach reach(mod);
            mod.prefixed(prefix, [&] {
                // The delta comes either as a list of rows or as an object holding them under
                // `rows`; an object without that key counts as an empty list. This runs before
                // applyUpdates, so it comes ahead of any write.
                checkDeltaCompanies(delta.is_object() ? delta.value("rows", Json::array()) : delta, reach);
            });
            // `refused` is an SQL condition that is true for a row the session may not touch, and
            // `message` is the error that goes with it. Both stay empty for a superuser, and
            // applyUpdates then gets null pointers.
            std::string refused, message;
            if (!p.companyUserColumn().empty() && !mod.session().superuser) {
                if (!mod.session().authenticated) throw Error(ServerModule::kOnlySuperuser);
                const std::string& table = p.table();
                // The condition qualifies the column with the bare table name: `public.users`
                // gives `users`. Without a dot, rfind returns npos, and adding 1 wraps to 0, which
                // keeps the whole name.
                refused = "not (" +
                          mod.sharesCompanyCondition(table.substr(table.rfind('.') + 1) + "." + p.companyUserColumn()) +
                          ")";
                message = ServerModule::kNotCompanyUser;
            }
            if (p.isAdministered() && !mod.session().superuser) {
                if (!mod.session().authenticated) throw Error(ServerModule::kOnlySuperuser);
                // A user column takes precedence over an admin column; an administered provider
                // with neither is left to superusers.
                if (!p.userColumn().empty()) {
                    refused = "not (" + mod.administersUserCondition(p.table(), p.userColumn()) + ")";
                    message = ServerModule::kNotUserAdministrator;
                } else {
                    if (p.adminColumn().empty()) throw Error(ServerModule::kOnlySuperuser);
                    refused = "not (" + mod.administersCondition(p.table(), p.adminColumn()) + ")";
                    message = ServerModule::kNotRowAdministrator;
                }
            }
            Json errors;
            try {
                errors = p.applyUpdates(mod.db(), delta, maxErrors, mod.session().superuser,
                                        refused.empty() ? nullptr : &refused, refused.empty() ? nullptr : &message,
                                        &reach);
            } catch (const DeltaRefusal& e) {
                // Gives a refusal of the whole delta, CompanyRefusal included, the same prefix as
                // the company check above. Other exceptions pass through unchanged.
                throw Error(prefix + e.what());
            }
            // The reply holds two values in this order: the number of errors, then the errors
            // themselves.
            w.integer(int64_t(errors.size()));
            w.raw(errors.dump());
        });
    }
    if (m == "as_execute") {
        const Provider& p = need(cls, params, 3, "AS_Execute");
        // The statement run is the provider's own, so any non-empty command text is refused
        // instead of being ignored.
        if (params[1].is_string() && !params[1].get<std::string>().empty())
            throw Error("El proveedor no admite texto de comando enviado por el cliente");
        checkParams(p, params[2]);
        Json args = params[2];
        return std::make_unique<ProviderCall>([&p, args](ServerModule& mod, JsonWriter& w) {
            // bindNames fixes the `$n` order and paramsFor follows it, so both must work from the
            // same NamedSql. With no `byName` function the values come from `args`, and a
            // parameter the client left out is bound as null.
            NamedSql ns = bindNames(p.sql());
            mod.db().run(ns.sql, paramsFor(ns, args, nullptr));
            w.null();
        });
    }
    return nullptr;
}

}  // namespace zf::rpc
