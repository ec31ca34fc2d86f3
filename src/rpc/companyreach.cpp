#include "rpc/companyreach.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "core/generalutils.h"
#include "core/text.h"
#include "core/ini.h"
#include "rpc/registry.h"

namespace zf::rpc {

namespace {

// What one method declares beyond its class's names.
struct MethodDecl {
    bool any = false, every = false, narrows = false, customerBranches = false, groupReply = false;
    std::map<std::string, std::pair<std::string, std::string>> rows;
    std::string why;
    std::set<std::string> groupCompanies, notDeclared;
    std::map<std::string, std::pair<std::string, std::string>> groupRows;
};

// A class's declarations; parameter and method names in lower case.
struct ClassDecl {
    std::string name;
    std::set<std::string> companies, branches, companyLists, users, groups;
    std::map<std::string, std::pair<std::string, std::string>> rows;  // param -> table, key
    std::map<std::string, MethodDecl> methods;
};

std::mutex gDeclMutex;
std::map<std::string, ClassDecl>& declarations() {
    static std::map<std::string, ClassDecl> d;
    return d;
}

ClassDecl& declOf(const std::string& className) {
    ClassDecl& d = declarations()[toLower(className)];
    d.name = className;
    return d;
}

const ClassDecl* findDecl(std::string_view className) {
    std::lock_guard lock(gDeclMutex);
    auto it = declarations().find(toLower(std::string(className)));
    return it == declarations().end() ? nullptr : &it->second;
}

void addAll(std::set<std::string>& to, std::initializer_list<std::string_view> names) {
    for (auto n : names) to.insert(toLower(std::string(n)));
}

// An integer as a parameter may carry it: a number, or a text of digits.
std::optional<int64_t> integerOf(const Json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d >= -9.2e18 && d <= 9.2e18 && d == double(int64_t(d))) return int64_t(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        std::string s = trim(v.get<std::string>());
        if (!s.empty() && s[0] == '+') s.erase(0, 1);
        int64_t n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return n;
    }
    return std::nullopt;
}

int clamp32(int64_t e) { return int(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX)); }

void reach(CompanyReach& r, int64_t empresa) {
    if (empresa < INT32_MIN || empresa > INT32_MAX) throw Error(noCompanyAccess(clamp32(empresa)));
    r.company(int(empresa));
}

}  // namespace

std::string noCompanyAccess(int empresa) {
    return "El usuario de la sesión no tiene acceso a la empresa " + std::to_string(empresa) + ".";
}

std::optional<int64_t> companyIdOf(const Json& v, std::string_view column) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string() && trim(v.get<std::string>()).empty()) return std::nullopt;
    if (auto n = integerOf(v)) return n;
    // The database reads "9972.0" into an integer column as 9972 only through a numeric; a text with a
    // fraction of zeros is that number, anything else is no company id.
    if (v.is_string()) {
        std::string s = trim(v.get<std::string>());
        size_t dot = s.find('.');
        if (dot != std::string::npos && dot > 0 &&
            s.find_first_not_of('0', dot + 1) == std::string::npos)
            if (auto n = integerOf(Json(s.substr(0, dot)))) return n;
    }
    throw Error("El campo " + std::string(column) + " debe ser un número entero: " +
                excerpt(v.is_string() ? v.get<std::string>() : v.dump()) + ".");
}

bool CompanyReach::restricted() const { return m_.session().authenticated && !m_.session().superuser; }

const CompanyReach::Links& CompanyReach::links() {
    if (!links_) {
        links_.emplace();
        db::Result r = m_.db().query(R"(
            select empresa_id, null::integer from usuarios_empresas where usuario_id = $1
            union all
            select empresa_id, sucursal_id from usuarios_sucursales where usuario_id = $1)",
                                     m_.session().usuarioId);
        for (size_t i = 0; i < r.rowCount(); ++i) {
            if (r.isNull(i, 1))
                links_->companies.insert(r.cell(i, 0).asInt());
            else {
                links_->branches.insert({r.cell(i, 0).asInt(), r.cell(i, 1).asInt()});
                links_->branchCompanies.insert(r.cell(i, 0).asInt());
            }
        }
    }
    return *links_;
}

const std::set<int>& CompanyReach::groupCompanies() {
    if (!groupCompanies_) {
        groupCompanies_.emplace();
        groups_linked_.emplace();
        db::Result r = m_.db().query(R"(
            select g.empresa_grupo_id, e.empresa_id
              from usuarios_grupos_empresas g
              left join empresas e on e.grupo_empresa_id = g.empresa_grupo_id
             where g.usuario_id = $1 and g.activo)",
                                     m_.session().usuarioId);
        for (size_t i = 0; i < r.rowCount(); ++i) {
            groups_linked_->insert(r.cell(i, 0).asInt());
            if (!r.isNull(i, 1)) groupCompanies_->insert(r.cell(i, 1).asInt());
        }
    }
    return *groupCompanies_;
}

bool CompanyReach::reaches(int empresa) { return !restricted() || links().companies.count(empresa) > 0; }

void CompanyReach::company(int empresa) {
    if (!reaches(empresa)) throw Error(noCompanyAccess(empresa));
}

void CompanyReach::branch(int empresa, int sucursal) {
    company(empresa);
    if (restricted() && !links().branches.count({empresa, sucursal}))
        throw Error("El usuario de la sesión no tiene acceso a la sucursal " + std::to_string(sucursal) +
                    " de la empresa " + std::to_string(empresa) + ".");
}

bool CompanyReach::reachesInGroups(int empresa) { return reaches(empresa) || groupCompanies().count(empresa) > 0; }

void CompanyReach::companyInGroups(int empresa) {
    if (!reachesInGroups(empresa)) throw Error(noCompanyAccess(empresa));
}

void CompanyReach::group(int grupo) {
    if (!restricted()) return;
    groupCompanies();
    if (!groups_linked_->count(grupo))
        throw Error("El usuario de la sesión no tiene acceso al grupo de empresas " + std::to_string(grupo) + ".");
}

Dataset CompanyReach::rowsReached(const Dataset& rows) {
    if (!rows || !restricted() || rows->findColumn("empresa_id") < 0) return rows;
    return rowsReached(toTable(*rows));
}

TablePtr CompanyReach::rowsReached(TablePtr t) {
    int col = t ? t->findColumn("empresa_id") : -1;
    if (col < 0 || !restricted()) return t;
    for (size_t r = t->rowCount(); r-- > 0;)
        if (!keep(t->cell(r, size_t(col)))) t->removeRow(r);
    return t;
}

bool CompanyReach::keep(const Value& v) {
    // A row of no company (null, or 0 as the "all" row of a list) is nobody's to hide.
    if (v.isNull()) return true;
    int64_t e = 0;
    try {
        e = v.asInt64();
    } catch (const std::exception&) {
        return false;  // a company the row cannot name is not one the session reaches
    }
    if (e <= 0) return true;
    if (e > INT32_MAX) return false;
    // A user works in a company through a link to it or to one of its branches: the lists computed from
    // branch links show those companies.
    if (reaches(int(e)) || links().branchCompanies.count(int(e))) return true;
    return groups_ && reachesInGroups(int(e));
}

void CompanyReach::withoutCompany(size_t depth) {
    // A list asked for every company whose rows do not say theirs cannot be narrowed to the session's.
    if (every_ && depth == 0) throw ReplyRefused(noCompanyAccess(*every_));
}

std::vector<int32_t> CompanyReach::companies() {
    if (!restricted()) return {};
    const std::set<int>& c = links().companies;
    return {c.begin(), c.end()};
}

ReachDeclaration::ReachDeclaration(Registry&, std::string_view className) : class_(className) {
    std::lock_guard lock(gDeclMutex);
    declOf(class_);
}

namespace {
template <class F>
void declare(const std::string& className, F&& body) {
    std::lock_guard lock(gDeclMutex);
    body(declOf(className));
}
}  // namespace

ReachDeclaration& ReachDeclaration::companies(std::initializer_list<std::string_view> p) { declare(class_, [&](ClassDecl& d) { addAll(d.companies, p); });
    return *this; }
ReachDeclaration& ReachDeclaration::branches(std::initializer_list<std::string_view> p) { declare(class_, [&](ClassDecl& d) { addAll(d.branches, p); });
    return *this; }
ReachDeclaration& ReachDeclaration::companyLists(std::initializer_list<std::string_view> p) {
    declare(class_, [&](ClassDecl& d) { addAll(d.companyLists, p); });
    return *this;
}
ReachDeclaration& ReachDeclaration::users(std::initializer_list<std::string_view> p) { declare(class_, [&](ClassDecl& d) { addAll(d.users, p); });
    return *this; }
ReachDeclaration& ReachDeclaration::groups(std::initializer_list<std::string_view> p) { declare(class_, [&](ClassDecl& d) { addAll(d.groups, p); });
    return *this; }
ReachDeclaration& ReachDeclaration::row(std::string_view param, std::string_view table, std::string_view key) {
    declare(class_, [&](ClassDecl& d) { d.rows[toLower(std::string(param))] = {std::string(table), std::string(key)}; });
    return *this;
}
ReachDeclaration& ReachDeclaration::anyCompany(std::string_view method, std::string_view why) {
    declare(class_, [&](ClassDecl& d) { auto& m = d.methods[toLower(std::string(method))]; m.any = true; m.why = why; });
    return *this;
}
ReachDeclaration& ReachDeclaration::everyCompany(std::string_view method) {
    declare(class_, [&](ClassDecl& d) { d.methods[toLower(std::string(method))].every = true; });
    return *this;
}
ReachDeclaration& ReachDeclaration::narrowsEveryCompany(std::string_view method) {
    declare(class_, [&](ClassDecl& d) { d.methods[toLower(std::string(method))].narrows = true; });
    return *this;
}
ReachDeclaration& ReachDeclaration::groupCompanies(std::string_view method, std::initializer_list<std::string_view> p) {
    declare(class_, [&](ClassDecl& d) { addAll(d.methods[toLower(std::string(method))].groupCompanies, p); });
    return *this;
}
ReachDeclaration& ReachDeclaration::groupRow(std::string_view method, std::string_view param, std::string_view table,
                                             std::string_view key) {
    declare(class_, [&](ClassDecl& d) { d.methods[toLower(std::string(method))].groupRows[toLower(std::string(param))] = {std::string(table),
                                                                                              std::string(key)}; });
    return *this;
}
ReachDeclaration& ReachDeclaration::row(std::string_view method, std::string_view param, std::string_view table,
                                        std::string_view key) {
    declare(class_, [&](ClassDecl& d) { d.methods[toLower(std::string(method))].rows[toLower(std::string(param))] = {std::string(table),
                                                                                         std::string(key)}; });
    return *this;
}
ReachDeclaration& ReachDeclaration::groupReply(std::string_view method) {
    declare(class_, [&](ClassDecl& d) { d.methods[toLower(std::string(method))].groupReply = true; });
    return *this;
}
ReachDeclaration& ReachDeclaration::customerBranches(std::string_view method) {
    declare(class_, [&](ClassDecl& d) { d.methods[toLower(std::string(method))].customerBranches = true; });
    return *this;
}
ReachDeclaration& ReachDeclaration::notDeclared(std::string_view method, std::string_view param) {
    declare(class_, [&](ClassDecl& d) { d.methods[toLower(std::string(method))].notDeclared.insert(toLower(std::string(param))); });
    return *this;
}


CompanyPlaces companyPlaces(std::string_view className, const Method& m) {
    CompanyPlaces p;
    if (m.anonymous) {
        p.any = true;
        p.why = "open before login";
        return p;
    }
    const ClassDecl* d = findDecl(className);
    static const ClassDecl kNone;
    if (!d) d = &kNone;
    static const MethodDecl kNoMethod;
    auto mit = d->methods.find(toLower(m.name));
    const MethodDecl& md = mit == d->methods.end() ? kNoMethod : mit->second;
    if (md.any) {
        p.any = true;
        p.why = md.why;
        return p;
    }
    p.every = md.every;
    p.forUser = md.narrows;
    p.groupReply = md.groupReply;
    std::vector<size_t> branches;
    for (size_t i = 0; i < m.params.size(); ++i) {
        const Param& prm = m.params[i];
        if (prm.mode == Param::Mode::Out) continue;
        if (prm.kind == "dataset") p.datasets.push_back(i);
        std::string n = toLower(prm.name);
        if (md.notDeclared.count(n)) continue;
        const bool integer = prm.kind == "integer" || prm.kind == "largeint";
        if (auto r = md.groupRows.find(n); r != md.groupRows.end()) {
            p.rows.push_back({i, r->second.first, r->second.second, true});
            p.groupReply = true;
            continue;
        }
        if (auto r = md.rows.find(n); r != md.rows.end()) {
            p.rows.push_back({i, r->second.first, r->second.second, false});
            continue;
        }
        if (auto r = d->rows.find(n); r != d->rows.end() && (integer || prm.kind == "string")) {
            p.rows.push_back({i, r->second.first, r->second.second, false});
            continue;
        }
        if (prm.kind == "string" && d->companyLists.count(n)) p.companyLists.push_back(i);
        if (!integer) continue;
        if (md.groupCompanies.count(n)) {
            p.groupCompanies.push_back(i);
            p.groupReply = true;
        } else if (d->companies.count(n)) {
            p.companies.push_back(i);
        }
        if (d->users.count(n)) p.forUser = true;
        if (d->groups.count(n)) {
            p.groups.push_back(i);
            p.groupReply = true;
        }
        if (d->branches.count(n) && !md.customerBranches) branches.push_back(i);
    }
    for (size_t b : branches) {
        if (p.companies.size() == 1)
            p.branches.push_back({p.companies[0], b});
        else
            p.branchesAlone.push_back(b);
    }
    return p;
}

std::vector<std::string> undeclaredNames(const Registry& r) {
    std::vector<std::string> out;
    std::lock_guard lock(gDeclMutex);
    for (const auto& [key, d] : declarations()) {
        const ClassEntry* c = r.find(d.name);
        if (!c) {
            out.push_back(d.name + ": clase no publicada");
            continue;
        }
        auto has = [&](const Method& m, const std::string& n) {
            return std::any_of(m.params.begin(), m.params.end(), [&](const Param& p) { return toLower(p.name) == n; });
        };
        std::set<std::string> names;
        for (const auto* s : {&d.companies, &d.branches, &d.companyLists, &d.users, &d.groups}) names.insert(s->begin(), s->end());
        for (const auto& [n, t] : d.rows) names.insert(n);
        for (const std::string& n : names)
            if (std::none_of(c->methods.begin(), c->methods.end(), [&](const auto& m) { return has(m.second, n); }))
                out.push_back(d.name + ": ningún método tiene el parámetro " + n);
        for (const auto& [mn, md] : d.methods) {
            const Method* m = c->find(mn);
            if (!m) {
                out.push_back(d.name + "." + mn + ": método no publicado");
                continue;
            }
            std::set<std::string> own(md.groupCompanies.begin(), md.groupCompanies.end());
            own.insert(md.notDeclared.begin(), md.notDeclared.end());
            for (const auto& [n, t] : md.groupRows) own.insert(n);
            for (const auto& [n, t] : md.rows) own.insert(n);
            for (const std::string& n : own)
                if (!has(*m, n)) out.push_back(d.name + "." + m->name + ": no tiene el parámetro " + n);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> anyCompanyMethods() {
    std::vector<std::pair<std::string, std::string>> out;
    std::lock_guard lock(gDeclMutex);
    for (const auto& [key, d] : declarations())
        for (const auto& [mn, md] : d.methods)
            if (md.any) out.push_back({d.name + "." + mn, md.why});
    return out;
}

void checkRowCompanies(const Json& dataset, CompanyReach& r) {
    if (!dataset.is_object()) return;
    auto table = dataset.find("table");
    if (table == dataset.end() || !table->is_array()) return;
    for (const Json& col : *table) {
        if (!col.is_array() || col.size() < 2 || !col[0].is_string() || !col[1].is_string()) continue;
        const std::string name = col[0].get<std::string>();
        auto values = dataset.find(name);
        if (values == dataset.end() || !values->is_array()) continue;
        if (toLower(name) == "empresa_id") {
            // A cell no integer can be read from is the method's to refuse as it reads it.
            for (const Json& v : *values)
                if (auto e = integerOf(v)) reach(r, *e);
        } else if (col[1].get<std::string>() == "DataSet") {
            for (const Json& v : *values) checkRowCompanies(v, r);
        }
    }
}

void checkDeltaCompanies(const Json& rows, CompanyReach& r) {
    if (!r.restricted() || !rows.is_array()) return;
    std::function<void(const Json&)> row = [&](const Json& x) {
        if (!x.is_object()) return;
        for (const char* side : {"old", "new"}) {
            auto values = x.find(side);
            if (values == x.end() || !values->is_object()) continue;
            for (auto it = values->begin(); it != values->end(); ++it) {
                const std::string k = toLower(it.key());
                if (k == "empresa_id") {
                    if (auto e = companyIdOf(*it, it.key())) reach(r, *e);
                } else if (k == "sucursal_id") {
                    companyIdOf(*it, it.key());  // read as the database will, or refused
                }
            }
        }
        auto details = x.find("details");
        if (details == x.end() || !details->is_object()) return;
        for (auto it = details->begin(); it != details->end(); ++it)
            if (it->is_array())
                for (const Json& d : *it) row(d);
    };
    for (const Json& x : rows) row(x);
}

namespace {

// The companies of the rows a call names by their keys, in one statement; a key no row has adds none.
void checkRows(const CompanyPlaces& p, const Json& params, ServerModule& module, CompanyReach& r) {
    std::string sql;
    db::Params binds;
    for (const RowPlace& row : p.rows) {
        const Json& v = params[row.param];
        std::string text;
        bool integer = false;
        if (auto n = integerOf(v); n && !v.is_string()) {
            if (*n <= 0) continue;
            text = std::to_string(*n);
            integer = true;
        } else if (v.is_string()) {
            text = v.get<std::string>();
            if (trim(text).empty()) continue;
            if (auto n2 = integerOf(v)) {
                if (*n2 <= 0) continue;
                text = std::to_string(*n2);
                integer = true;
            }
        } else {
            continue;
        }
        binds.push_back(db::toParam(text));
        const std::string n = "$" + std::to_string(binds.size());
        // Bound as text and compared as the key's own text: a value the key's type cannot read finds no row.
        sql += std::string(sql.empty() ? "" : " union all ") + "select " + (row.group ? "true" : "false") +
               ", empresa_id from " + row.table + " where " + row.key + (integer ? " = " + n + "::bigint" : "::text = " + n);
    }
    if (sql.empty()) return;
    std::optional<db::Result> found;
    try {
        found = module.db().run(sql, binds);
    } catch (const db::DbError&) {
        return;  // the method meets the same failure on the same table, and answers it in its own words
    }
    const db::Result& res = *found;
    for (size_t i = 0; i < res.rowCount(); ++i) {
        if (res.isNull(i, 1)) continue;
        int e = res.cell(i, 1).asInt();
        if (e <= 0) continue;
        if (res.cell(i, 0).asBool())
            r.companyInGroups(e);
        else
            r.company(e);
    }
}

}  // namespace

bool checkCompanies(std::string_view className, const Method& m, const Json& params, CompanyReach& r) {
    if (!r.restricted()) return false;
    CompanyPlaces p = companyPlaces(className, m);
    if (p.any) return false;
    std::optional<int> every;
    auto one = [&](int64_t e) {
        if (e > 0)
            reach(r, e);
        else if (p.every)
            every = every.value_or(clamp32(e));
        else if (!p.forUser)  // a list for a user: its "every company" is that user's companies
            reach(r, e);
    };
    for (size_t i : p.companies)
        if (auto e = integerOf(params[i])) one(*e);
    for (size_t i : p.groupCompanies)
        if (auto e = integerOf(params[i]); e && *e > 0) r.companyInGroups(clamp32(*e));
    for (size_t i : p.groups)
        if (auto g = integerOf(params[i]); g && *g > 0) r.group(clamp32(*g));
    for (size_t i : p.companyLists) {
        if (!params[i].is_string()) continue;
        std::vector<int32_t> ids;
        try {
            ids = parseIdList(params[i].get<std::string>());
        } catch (const std::exception&) {
            continue;  // the method itself refuses a list it cannot read
        }
        if (ids.empty()) one(0);  // a blank list is every company
        for (int32_t e : ids) one(e);
    }
    for (auto [c, b] : p.branches) {
        auto e = integerOf(params[c]), s = integerOf(params[b]);
        if (e && s && *s > 0 && *s <= INT32_MAX && *e >= INT32_MIN && *e <= INT32_MAX) r.branch(int(*e), int(*s));
    }
    // Branch ids are unique over the companies: a branch of another company is found by its id alone.
    for (size_t b : p.branchesAlone) {
        auto s = integerOf(params[b]);
        if (!s || *s <= 0 || *s > INT32_MAX) continue;
        auto e = r.module().db().value<std::optional<int>>("select empresa_id from sucursales where sucursal_id = $1",
                                                         int(*s));
        if (e) r.branch(*e, int(*s));
    }
    for (size_t i : p.datasets) checkRowCompanies(params[i], r);
    checkRows(p, params, r.module(), r);
    r.filterReply(p.groupReply, every);
    return true;
}

}  // namespace zf::rpc
