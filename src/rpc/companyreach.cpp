/*
 * Holds the companies, branches, groups and rows that a call names to those the session's user is
 * linked to, and judges the rows of a reply by the same links. A method's declared parameters are
 * sorted into places, the values at those places are read, and the first one out of reach throws.
 * A row named by its key is traced to its company by SQL built from its own empresa_id or from its
 * parents. The user's links are read on first need and kept in the CompanyReach object, while what
 * is learned of the schema is kept for the whole process behind mutexes.
 */
#include "rpc/companyreach.h"
#include "rpc/reachswitches.h"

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
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::rpc {

namespace {

// An integer as a parameter may carry it: a number, or a text of digits.
std::optional<int64_t> integerOf(const Json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    // The bounds are tested first because casting a double outside the int64 range is undefined.
    // 12.0 gives 12; 12.5 changes when cast and back, so it gives none.
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d >= -9.2e18 && d <= 9.2e18 && d == double(int64_t(d))) return int64_t(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        std::string s = trim(v.get<std::string>());
        // from_chars takes no leading plus, so "+7" is cut to "7" first.
        if (!s.empty() && s[0] == '+') s.erase(0, 1);
        int64_t n = 0;
        // The parse must end at the end of the text, so "12a" is no integer, and a number too
        // large for int64 sets ec and gives none.
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return n;
    }
    return std::nullopt;
}

// Pins a wide id to the edge of int instead of letting it wrap: a plain cast would turn 4294967297
// into company 1.
int clamp32(int64_t e) { return int(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX)); }

// An id that does not fit an int is refused before it is narrowed, so it can never be taken for a
// real company. This happens even for an unrestricted session, because company() is not reached.
void reach(CompanyReach& r, int64_t empresa) {
    if (empresa < INT32_MIN || empresa > INT32_MAX) throw Error(noCompanyAccess(clamp32(empresa)));
    r.company(int(empresa));
}

}  // namespace

// One instance for the whole process, handed out for writing: a switch changed through it changes
// the row lookups of all sessions.
ReachSwitches& reachSwitches() {
    static ReachSwitches s;
    return s;
}

std::string noCompanyAccess(int empresa) {
    return "El usuario de la sesión no tiene acceso a la empresa " + std::to_string(empresa) + ".";
}

// Stricter than integerOf: null and blank mean no company, but a value that is neither blank nor a
// whole number throws, where integerOf would only give none. The column name serves the message
// alone.
std::optional<int64_t> companyIdOf(const Json& v, std::string_view column) {
    if (v.is_null()) return std::nullopt;
    if (v.is_string() && trim(v.get<std::string>()).empty()) return std::nullopt;
    if (auto n = integerOf(v)) return n;
    // The database reads "9972.0" into an integer column as 9972 only through a numeric; a text with a
    // fraction of zeros is that number, anything else is no company id.
    if (v.is_string()) {
        // "9972.0" has its dot at 4 and only zeros after it, so "9972" is read. "9972.50" stops at
        // the 5 and goes on to the throw, and ".5" or ".0" fail because nothing stands before the
        // dot.
        std::string s = trim(v.get<std::string>());
        size_t dot = s.find('.');
        if (dot != std::string::npos && dot > 0 &&
            s.find_first_not_of('0', dot + 1) == std::string::npos)
            if (auto n = integerOf(Json(s.substr(0, dot)))) return n;
    }
    throw Error("El campo " + std::string(column) + " debe ser un número entero: " +
                excerpt(v.is_string() ? v.get<std::string>() : v.dump()) + ".");
}

// A session that has not logged in has no user whose links could be read, so like the superuser's
// it is not restricted here.
bool CompanyReach::restricted() const { return m_.session().authenticated && !m_.session().superuser; }

// Both kinds of link come from one statement, told apart by the second column: null for a company
// link, the branch id for a branch link. The sets are kept for the life of this object, so a link
// added meanwhile is not seen by it.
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
                // The company of a branch link goes into its own set and not into companies. Such
                // a link lets keep() show that company's rows, but does not let a call name the
                // company.
                links_->branches.insert({r.cell(i, 0).asInt(), r.cell(i, 1).asInt()});
                links_->branchCompanies.insert(r.cell(i, 0).asInt());
            }
        }
    }
    return *links_;
}

// The companies that share a group with one the user is linked to. A company with a null
// grupo_empresa_id joins to nothing, not even itself, which is why reachesInGroups asks reaches
// first.
const std::set<int>& CompanyReach::groupCompanies() {
    if (!groupCompanies_) {
        groupCompanies_.emplace();
        db::Result r = m_.db().query(R"(
            select distinct o.empresa_id
              from usuarios_empresas u
              join empresas e on e.empresa_id = u.empresa_id
              join empresas o on o.grupo_empresa_id = e.grupo_empresa_id
             where u.usuario_id = $1)",
                                     m_.session().usuarioId);
        for (size_t i = 0; i < r.rowCount(); ++i) groupCompanies_->insert(r.cell(i, 0).asInt());
    }
    return *groupCompanies_;
}

// The order matters: an unrestricted session is answered without the links ever being read.
bool CompanyReach::reaches(int empresa) { return !restricted() || links().companies.count(empresa) > 0; }

void CompanyReach::company(int empresa) {
    if (!reaches(empresa)) throw Error(noCompanyAccess(empresa));
}

// A branch needs two links, one to its company and one to the branch itself. A user linked only to
// branch 7 of company 3 is already refused by company(3).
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

// Gives the companies of the group that the session reaches, in order of id. A restricted session
// that reaches none of them is refused, also when the group does not exist; an unrestricted one
// gets an empty list for such a group. checkPlaces calls this for the throw alone.
std::vector<int32_t> CompanyReach::group(int grupo) {
    db::Result r = m_.db().query("select empresa_id from empresas where grupo_empresa_id = $1 order by empresa_id",
                                 grupo);
    std::vector<int32_t> out;
    for (size_t i = 0; i < r.rowCount(); ++i)
        if (int e = r.cell(i, 0).asInt(); reaches(e)) out.push_back(e);
    if (out.empty() && restricted())
        throw Error("El usuario de la sesión no tiene acceso al grupo de empresas " + std::to_string(grupo) + ".");
    return out;
}

// The rows are turned into a table only when there is something to filter; otherwise the dataset
// goes back as it came.
Dataset CompanyReach::rowsReached(const Dataset& rows) {
    if (!rows || !restricted() || rows->findColumn("empresa_id") < 0) return rows;
    return rowsReached(toTable(*rows));
}

// Removes rows from the very table it is given, and returns that table. A table without an
// empresa_id column comes back whole.
TablePtr CompanyReach::rowsReached(TablePtr t) {
    int col = t ? t->findColumn("empresa_id") : -1;
    if (col < 0 || !restricted()) return t;
    // Walking from the last row down keeps the indexes of the rows still to be judged unchanged
    // when one is removed. The test r-- > 0 also ends the unsigned count at zero and skips an
    // empty table.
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
    // No link can hold an id beyond int, and the casts below would wrap it.
    if (e > INT32_MAX) return false;
    // A user works in a company through a link to it or to one of its branches: the lists computed from
    // branch links show those companies.
    if (reaches(int(e)) || links().branchCompanies.count(int(e))) return true;
    // The wider reach through groups counts only when groups_ is set, so other replies do not show
    // the sister companies of a group.
    return groups_ && reachesInGroups(int(e));
}

// every_ holds the value with which the call asked for every company, and the message repeats it.
// Only a list at depth 0 is refused; deeper ones pass.
void CompanyReach::withoutCompany(size_t depth) {
    // A list asked for every company whose rows do not say theirs cannot be narrowed to the session's.
    if (every_ && depth == 0) throw ReplyRefused(noCompanyAccess(*every_));
}

// Empty has two meanings: no limit for an unrestricted session, no company at all for a restricted
// one without links. A caller must ask restricted() to tell them apart, as listedCompanies does.
std::vector<int32_t> CompanyReach::companies() {
    if (!restricted()) return {};
    const std::set<int>& c = links().companies;
    return {c.begin(), c.end()};
}

// Sorts the parameters by what their declaration says they name, without looking at values; the
// class name plays no part. A method open to any company returns at once with the reason and no
// places to check.
CompanyPlaces companyPlaces(std::string_view, const Method& m) {
    CompanyPlaces p;
    if (m.anonymous || m.reach.any) {
        p.any = true;
        p.why = m.anonymous ? "open before login" : m.reach.why;
        return p;
    }
    p.every = m.reach.every;
    p.forUser = m.reach.narrows;
    p.groupReply = m.reach.groupReply;
    std::vector<size_t> branches;
    // Places are kept as positions in the full parameter list. Out parameters are skipped but
    // still count, so the values checked later must be laid out with a slot for each declared
    // parameter.
    for (size_t i = 0; i < m.params.size(); ++i) {
        const Param& prm = m.params[i];
        if (prm.mode == Param::Mode::Out) continue;
        // A dataset is noted here whatever it is said to name, so its own empresa_id cells are
        // checked even when it is also listed below as a set of rows.
        if (prm.kind == "dataset") p.datasets.push_back(i);
        const Names& n = prm.names;
        switch (n.what) {
            case Names::What::Unstated:
            case Names::What::Nothing:
            case Names::What::CustomerBranch: break;
            case Names::What::Company: p.companies.push_back(i); break;
            case Names::What::CompanyList: p.companyLists.push_back(i); break;
            case Names::What::Branch: branches.push_back(i); break;
            case Names::What::Row: p.rows.push_back({i, n.table, n.key, false}); break;
            case Names::What::Rows: p.rowSets.push_back({i, n.refs}); break;
            case Names::What::Group: p.groups.push_back(i); break;
            case Names::What::User: p.forUser = true; break;
            case Names::What::GroupCompany:
                p.groupCompanies.push_back(i);
                p.groupReply = true;
                break;
            case Names::What::GroupRow:
                p.rows.push_back({i, n.table, n.key, true});
                p.groupReply = true;
                break;
        }
    }
    // Branches wait until all parameters are read, since the company may be declared after the
    // branch. With exactly one company, the branch is paired with it. With none or several, the
    // pairing would be a guess, so the branch is left to be looked up by its own id.
    for (size_t b : branches) {
        if (p.companies.size() == 1)
            p.branches.push_back({p.companies[0], b});
        else
            p.branchesAlone.push_back(b);
    }
    return p;
}

// The kinds that could carry an id, and so may not stay silent about what they name. Other kinds
// are not asked.
bool mustState(const std::string& kind) {
    return kind == "integer" || kind == "largeint" || kind == "string" || kind == "variant" || kind == "dataset";
}

// Compares what the published methods and providers declare with what the checks need, and returns
// one message per gap. It does not throw; an empty list means no gap was found.
std::vector<std::string> publicationErrors(const Registry& r) {
    std::vector<std::string> out;
    for (const std::string& name : r.classNames()) {
        const ClassEntry* c = r.find(name);
        if (!c || !c->built) continue;
        for (const std::string& mn : c->order) {
            const Method* m = c->find(mn);
            if (!m || m->anonymous) continue;
            const std::string call = c->name + "." + m->name;
            // A method that reaches any company owes only its reason; its parameters are not
            // looked at, because companyPlaces gives no places for it.
            if (m->reach.any) {
                if (m->reach.why.empty()) out.push_back(call + ": alcanza cualquier empresa sin decir por qué");
                continue;
            }
            std::set<std::string> seen;
            for (const Param& p : m->params) {
                if (p.mode == Param::Mode::Out) continue;
                const bool needs = mustState(p.kind);
                if (needs && p.names.what == Names::What::Unstated)
                    out.push_back(call + ": el parámetro " + p.name + " no dice qué nombra");
                const bool table = p.names.what == Names::What::Row || p.names.what == Names::What::Rows ||
                                   p.names.what == Names::What::GroupRow;
                bool blank = p.names.table.empty() || p.names.key.empty();
                for (const auto& ref : p.names.refs) blank = blank || ref.column.empty() || ref.table.empty() || ref.key.empty();
                if (table && blank)
                    out.push_back(call + ": el parámetro " + p.name + " nombra un renglón sin tabla o sin llave");
                // A set of rows must come in a dataset, and a single row must not. Rows declared
                // on an integer is reported, and so is Row or GroupRow on a dataset.
                if ((p.names.what == Names::What::Rows) != (p.kind == "dataset") && table)
                    out.push_back(call + ": el parámetro " + p.name + " no es un conjunto de datos de renglones");
            }
        }
        for (const auto& pv : c->providers) {
            // Statements are indexed by lowered name, and a parameter that says what it names
            // takes its statement out of the map. A statement for a name the provider does not
            // have is thus still there at the end and is reported.
            std::map<std::string, const Arg*> stated;
            for (const Arg& a : pv->paramStatements()) stated[toLower(a.name)] = &a;
            for (const std::string& pn : pv->paramNames()) {
                auto it = stated.find(toLower(pn));
                if (it == stated.end() || it->second->names.what == Names::What::Unstated)
                    out.push_back(c->name + "." + pv->name() + ": el parámetro " + pn + " no dice qué nombra");
                else
                    stated.erase(it);
            }
            for (const auto& [n, a] : stated)
                out.push_back(c->name + "." + pv->name() + ": no tiene el parámetro " + a->name);
        }
    }
    return out;
}

// Lists the methods marked as reaching any company, with the reason given. Unlike
// publicationErrors, it also looks at classes not yet built. An anonymous method appears only if
// it carries that mark too.
std::vector<std::pair<std::string, std::string>> anyCompanyMethods(const Registry& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& name : r.classNames()) {
        const ClassEntry* c = r.find(name);
        if (!c) continue;
        for (const std::string& mn : c->order)
            if (const Method* m = c->find(mn); m && m->reach.any) out.push_back({c->name + "." + m->name, m->reach.why});
    }
    return out;
}

namespace {

// Children whose link to their parent the schema does not declare as a foreign key.
struct KnownParent {
    const char* child;
    const char* column;
    const char* parent;
    const char* key;
};
// The child names are compared with bareName's result, so they must be in lower case and without
// "public.". A table may have several entries: facturas_remisiones has two, and the companies
// found through either parent are checked.
const KnownParent kKnownParents[] = {
    {"clientes_agrupadores", "agrupador_tipo_id", "agrupadores_tipos", "agrupador_tipo_id"},
    {"clientes_contactos", "cliente_id", "clientes", "cliente_id"},
    {"clientes_cuentas_bancarias", "cliente_id", "clientes", "cliente_id"},
    {"clientes_sucursales", "cliente_id", "clientes", "cliente_id"},
    {"condiciones_comerciales", "cliente_id", "clientes", "cliente_id"},
    {"edocta_pagos", "edcp_empresa_id", "empresas", "empresa_id"},
    {"facturas_remisiones", "factura_id", "facturas_compras", "factura_id"},
    {"facturas_remisiones", "remision_id", "remisiones_compras", "remision_id"},
    {"inventarios.inv_almacenes", "sucursal_id", "sucursales", "sucursal_id"},
    {"inventarios.inv_articulos", "linea_id", "inventarios.inv_lineas", "linea_id"},
    {"inventarios.inv_articulos", "sublinea_id", "inventarios.inv_sublineas", "sublinea_id"},
    {"inventarios.inv_articulos_unidades_compra", "articulo_id", "inventarios.inv_articulos", "articulo_id"},
    {"inventarios.inv_centros_consumo", "almacen_id", "inventarios.inv_almacenes", "almacen_id"},
    {"inventarios.inv_centros_consumo", "sucursal_id", "sucursales", "sucursal_id"},
    {"inventarios.inv_requisiciones_ordenes_compra", "requisicion_id", "inventarios.inv_requisiciones", "requisicion_id"},
};

// The foreign keys of a table, column by column in each key's order.
const char* const kForeignKeys = R"(
    select k.oid::bigint as key_id, k.confrelid::regclass::text as parent, a.attname::text as mine,
           b.attname::text as theirs
      from pg_constraint k
      cross join lateral unnest(k.conkey, k.confkey) with ordinality as u (mine, theirs, n)
      join pg_attribute a on a.attrelid = k.conrelid and a.attnum = u.mine
      join pg_attribute b on b.attrelid = k.confrelid and b.attnum = u.theirs
     where k.contype = 'f' and k.conrelid = $1::regclass and k.confrelid <> k.conrelid
     order by k.oid, u.n)";

// Brings the spellings of a table to one cache key: "public.Clientes" and "clientes" both give
// "clientes". Other schemas stay in the name, as in "inventarios.inv_lineas".
std::string bareName(const std::string& table) {
    std::string t = toLower(table);
    if (t.rfind("public.", 0) == 0) t.erase(0, 7);
    return t;
}

// Guards the map below. Map nodes do not move on insertion and nothing here erases one, so a
// reference to an entry stays good after the lock is released. It also means a schema change is
// not seen until the process restarts.
std::mutex gPathMutex;
std::map<std::string, CompanyPath>& paths() {
    static std::map<std::string, CompanyPath> p;
    return p;
}

// Finds how a row of the table tells its company: by its own empresa_id, by parents that lead to
// one, or both. A parent that leads nowhere is left out.
CompanyPath readPath(db::Connection& c, const std::string& table, int depth) {
    CompanyPath path;
    path.own = c.value<bool>(R"(
        select exists (select 1 from pg_attribute
                        where attrelid = $1::regclass and attname = 'empresa_id' and attnum > 0 and not attisdropped))",
                             table);
    // Columns are gathered by constraint, so a key of two columns becomes one link. The query
    // sorts by position in the key, which keeps mine[i] facing theirs[i]. Keys from a table to
    // itself are left out by the query.
    std::map<int64_t, ParentLink> keys;
    db::Result r = c.query(kForeignKeys, table);
    for (size_t i = 0; i < r.rowCount(); ++i) {
        ParentLink& l = keys[r.cell(i, 0).asInt64()];
        l.table = r.cell(i, 1).asString();
        l.mine.push_back(r.cell(i, 2).asString());
        l.theirs.push_back(r.cell(i, 3).asString());
    }
    for (const KnownParent& k : kKnownParents)
        if (bareName(table) == k.child) keys[-1 - int64_t(&k - kKnownParents)] = {k.parent, {k.column}, {k.key}};
    for (auto& [id, l] : keys) {
        // A reference to a row of the same company (the company itself, or a catalog keyed with it) adds
        // nothing to what the row's own company says.
        if (path.own && std::find(l.mine.begin(), l.mine.end(), "empresa_id") != l.mine.end()) continue;
        // The chain ends at empresas: its key is the company id, so there is nothing further to
        // read.
        if (bareName(l.table) == "empresas") {
            path.parents.push_back(std::move(l));
            continue;
        }
        // The first table is read at depth 0 and ancestors down to depth 3. A table at depth 3
        // still counts if it has empresa_id or points straight to empresas, but its other parents
        // are not followed.
        if (depth < 3 && readPath(c, l.table, depth + 1).any()) path.parents.push_back(std::move(l));
    }
    return path;
}

}  // namespace

// The lock is not held while the database is read. Two threads may therefore read the same table
// at once; emplace keeps the first result, and both return that one.
const CompanyPath& companyPath(db::Connection& c, const std::string& table) {
    const std::string key = bareName(table);
    {
        std::lock_guard lock(gPathMutex);
        if (auto it = paths().find(key); it != paths().end()) return it->second;
    }
    CompanyPath p = readPath(c, table, 0);
    std::lock_guard lock(gPathMutex);
    return paths().emplace(key, std::move(p)).first->second;
}

// Builds a select that gives the companies of the row known as alias in the statement around it,
// or an empty text when the table leads to none. If clientes_contactos has no empresa_id but
// clientes has, alias zr gives a select from clientes zr_p0, tied by zr_p0.cliente_id =
// zr.cliente_id, with zr_p0.empresa_id as the company.
std::string companiesOfRowSql(db::Connection& c, const std::string& table, const std::string& alias) {
    const CompanyPath& path = companyPath(c, table);
    std::vector<std::string> parts;
    // A row's own company says it; a row stored without one takes its parents'.
    if (path.own) parts.push_back("select " + alias + ".empresa_id where " + alias + ".empresa_id is not null");
    // With this condition the parents speak only for a row whose own company is null. Without it,
    // a row with its own company would also be held to its parents'.
    const std::string orphan = path.own ? " and " + alias + ".empresa_id is null" : "";
    for (const ParentLink& l : path.parents) {
        if (!reachSwitches().children) break;
        // The parent's alias extends the child's, as in zr_p1_p0, so nested levels do not hide the
        // outer alias they refer to.
        const std::string pa = alias + "_p" + std::to_string(parts.size());
        // The linking column already holds the company id, so it is selected directly and empresas
        // is not joined.
        if (bareName(l.table) == "empresas") {
            parts.push_back("select " + alias + "." + l.mine[0] + " where true" + orphan);
            continue;
        }
        // All columns of the key are compared; matching only part of a compound key could tie the
        // row to a stranger's parent.
        std::string on;
        for (size_t i = 0; i < l.mine.size(); ++i)
            on += " and " + pa + "." + l.theirs[i] + " = " + alias + "." + l.mine[i];
        const std::string inner = companiesOfRowSql(c, l.table, pa);
        if (!inner.empty())
            parts.push_back("select z.empresa_id from " + l.table + " " + pa + ", lateral (" + inner +
                            ") z (empresa_id) where true" + on + orphan);
    }
    std::string sql;
    for (const auto& p : parts) sql += (sql.empty() ? "" : " union all ") + p;
    return sql;
}


// Reads a dataset as it is sent: "table" lists columns as name and type, and each column's cells
// stand in an array under its name. Parts of another shape are passed over. A cell of 0 is held to
// the links like any other id, unlike in keep(), where such a row stays.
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
            // A cell of a DataSet column is a dataset of its own, so rows nested at any level are
            // checked too.
            for (const Json& v : *values) checkRowCompanies(v, r);
        }
    }
}

// Checks both sides of each changed row: "old", so that another company's row is not altered, and
// "new", so that a row is not moved into another company. Unlike checkRowCompanies, a company that
// cannot be read as an integer is refused here.
void checkDeltaCompanies(const Json& rows, CompanyReach& r) {
    if (!r.restricted() || !rows.is_array()) return;
    // A std::function, since a row calls it again for its details, which hold arrays of rows of
    // the same shape.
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

// A key as a parameter or a cell carries it: an integer, or a text (a text of digits is that integer); none
// for null, blank, 0 or less.
std::optional<std::pair<std::string, bool>> keyOf(const Json& v) {
    // The flag tells an integer from a text. "+15" gives "15" and true, "A-7" gives itself and
    // false, "0" gives none. A text key keeps its surrounding spaces, because it is compared
    // exactly as sent.
    if (v.is_string()) {
        std::string text = v.get<std::string>();
        if (trim(text).empty()) return std::nullopt;
        if (auto n = integerOf(v)) return *n <= 0 ? std::nullopt : std::optional(std::pair(std::to_string(*n), true));
        return std::pair(text, false);
    }
    if (auto n = integerOf(v)) return *n <= 0 ? std::nullopt : std::optional(std::pair(std::to_string(*n), true));
    return std::nullopt;
}

// Whether a table's column holds integers, read once per column.
bool numericKey(db::Connection& c, const std::string& table, const std::string& column) {
    // Shared by all threads and kept for the process. The lock is released during the query, so a
    // column may be read twice at first, with the same outcome. A column that does not exist
    // counts as not numeric.
    static std::mutex mu;
    static std::map<std::string, bool> known;
    const std::string id = bareName(table) + "." + toLower(column);
    {
        std::lock_guard lock(mu);
        if (auto it = known.find(id); it != known.end()) return it->second;
    }
    bool numeric = c.value<bool>(R"(
        select coalesce((select atttypid in ('int2'::regtype, 'int4'::regtype, 'int8'::regtype)
                           from pg_attribute where attrelid = $1::regclass and attname = $2 and not attisdropped), false))",
                                 table, toLower(column));
    std::lock_guard lock(mu);
    return known.emplace(id, numeric).first->second;
}

// The keys of one place, looked up together.
struct KeyLookup {
    std::string table, key;
    // Set when a company in one of the user's groups is enough for these rows, not only a directly
    // linked one.
    bool group = false;
    std::vector<std::pair<std::string, bool>> keys;
};

// The cells of `column` in a dataset as the wire carries it.
const Json* columnOf(const Json& dataset, const std::string& column) {
    // The column is found without regard to case, but its cells are fetched under the name as the
    // dataset spells it. The pointer looks into the dataset and must not outlive it.
    if (!dataset.is_object()) return nullptr;
    auto table = dataset.find("table");
    if (table == dataset.end() || !table->is_array()) return nullptr;
    for (const Json& col : *table)
        if (col.is_array() && !col.empty() && col[0].is_string() && toLower(col[0].get<std::string>()) == toLower(column)) {
            auto values = dataset.find(col[0].get<std::string>());
            return values != dataset.end() && values->is_array() ? &*values : nullptr;
        }
    return nullptr;
}

// Adds to one statement a select per place and kind of key, and to binds the array each one uses.
// Places without keys add nothing. A table that leads to no company is an error while the children
// switch is on, and is skipped while it is off.
void buildLookup(const std::vector<KeyLookup>& places, ServerModule& module, std::string& sql, db::Params& binds) {
    for (const KeyLookup& l : places) {
        if (l.keys.empty()) continue;
        // The alias must be the "zr" used in the from clause below, because the lateral select
        // refers to the row by it.
        const std::string companies = companiesOfRowSql(module.db(), l.table, "zr");
        if (companies.empty() && !reachSwitches().children) continue;
        if (companies.empty())
            throw Error("La tabla " + l.table + " no dice de qué empresa son sus renglones.");
        std::vector<std::string> ints, texts;
        for (const auto& [k, integer] : l.keys) (integer ? ints : texts).push_back(k);
        auto list = [&](const std::vector<std::string>& v, bool integer) {
            if (v.empty()) return;
            // Writes a PostgreSQL array literal. Each element is quoted, with quotes and
            // backslashes escaped, so a key with a comma or brace stays one element: A,1 and B
            // give {"A,1","B"}. The keys travel as a bound value and not in the statement's text.
            std::string arr = "{";
            for (size_t i = 0; i < v.size(); ++i) {
                std::string e = v[i];
                std::string q;
                for (char ch : e) {
                    if (ch == '"' || ch == '\\') q += '\\';
                    q += ch;
                }
                arr += std::string(i ? "," : "") + "\"" + q + "\"";
            }
            binds.push_back(db::toParam(arr + "}"));
            // Taken after the push, so the number is that of the value just added: the first list
            // is $1.
            const std::string n = "$" + std::to_string(binds.size());
            // An integer key is compared as one, so that its index serves; any other as its own text, so that a
            // value the key's type cannot read finds no row.
            const std::string where = integer && numericKey(module.db(), l.table, l.key)
                                          ? "zr." + l.key + " = any(" + n + "::bigint[])"
                                          : "zr." + l.key + "::text = any(" + n + "::text[])";
            sql += std::string(sql.empty() ? "" : " union all ") + "select " + (l.group ? "true" : "false") +
                   ", z.empresa_id from " + l.table + " zr, lateral (" + companies + ") z (empresa_id) where " + where;
        };
        list(ints, true);
        list(texts, false);
    }
}

// The companies of the rows a call names by their keys, in one statement; a key no row has adds none.
void lookUpKeys(const std::vector<KeyLookup>& places, ServerModule& module, CompanyReach& r) {
    std::string sql;
    db::Params binds;
    // A table the database cannot read (dropped in the error-prefix tests) leaves the method to meet the same
    // failure in its own words.
    try {
        buildLookup(places, module, sql, binds);
    } catch (const db::DbError&) {
        return;
    }
    // Happens when no place had a usable key, such as a call that creates a row and sends 0.
    if (sql.empty()) return;
    std::optional<db::Result> found;
    // Only the query stands inside the try. The refusals below are thrown outside it and reach the
    // caller.
    try {
        found = module.db().run(sql, binds);
    } catch (const db::DbError&) {
        return;  // the method meets the same failure on the same table, and answers it in its own words
    }
    const db::Result& res = *found;
    for (size_t i = 0; i < res.rowCount(); ++i) {
        // A row whose company is null, 0 or negative belongs to no company and refuses nobody, in
        // line with keep().
        if (res.isNull(i, 1)) continue;
        int64_t e = res.cell(i, 1).asInt64();
        if (e <= 0) continue;
        if (res.cell(i, 0).asBool())
            r.companyInGroups(clamp32(e));
        else
            reach(r, e);
    }
}

// Gathers the keys from single parameters and from dataset cells first, so that one statement can
// look them all up. A key that is null, blank or not positive, as in a row not yet stored, is left
// out.
void checkRows(const CompanyPlaces& p, const Json& params, ServerModule& module, CompanyReach& r) {
    std::vector<KeyLookup> places;
    for (const RowPlace& row : p.rows) {
        if (!reachSwitches().references) break;
        KeyLookup l{row.table, row.key, row.group, {}};
        if (auto k = keyOf(params[row.param])) l.keys.push_back(*k);
        places.push_back(std::move(l));
    }
    // A dataset's rows sent back: each held to the stored row its key names.
    for (const auto& set : p.rowSets)
        for (const Names::Ref& ref : set.refs) {
            if (!reachSwitches().rowsSentBack) break;
            KeyLookup l{ref.table, ref.key, false, {}};
            if (const Json* cells = columnOf(params[set.param], ref.column))
                for (const Json& v : *cells)
                    if (auto k = keyOf(v)) l.keys.push_back(*k);
            places.push_back(std::move(l));
        }
    lookUpKeys(places, module, r);
}

}  // namespace

namespace {

// The places' values held to the session's companies; the "every company" a list was asked for, if any.
std::optional<int> checkPlaces(const CompanyPlaces& p, const Json& params, CompanyReach& r) {
    std::optional<int> every;
    // An id above 0 must be reached. Otherwise it asks for every company: with p.every the first
    // such value is kept for the reply filter, with p.forUser it passes, and in other methods it
    // is held to the links like an id. So 0 with p.every makes this function return 0.
    auto one = [&](int64_t e) {
        if (e > 0)
            reach(r, e);
        else if (p.every)
            every = every.value_or(clamp32(e));
        else if (!p.forUser)  // a list for a user: its "every company" is that user's companies
            reach(r, e);
    };
    // A value that is no integer is passed over here, without a refusal.
    for (size_t i : p.companies)
        if (auto e = integerOf(params[i])) one(*e);
    // Only ids above 0 are checked, so a 0 here does not count as a request for every company.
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
        // For "1,3", both companies must be reached; one out of reach refuses the whole call.
        for (int32_t e : ids) one(e);
    }
    for (auto [c, b] : p.branches) {
        // The pair is checked only when both values are integers within range and the branch is
        // above 0. The company alone was already checked above, so a blank branch does not let it
        // through.
        auto e = integerOf(params[c]), s = integerOf(params[b]);
        if (e && s && *s > 0 && *s <= INT32_MAX && *e >= INT32_MIN && *e <= INT32_MAX) r.branch(int(*e), int(*s));
    }
    // Branch ids are unique over the companies: a branch of another company is found by its id alone.
    for (size_t b : p.branchesAlone) {
        auto s = integerOf(params[b]);
        if (!s || *s <= 0 || *s > INT32_MAX) continue;
        auto e = r.module().db().value<std::optional<int>>("select empresa_id from sucursales where sucursal_id = $1",
                                                         int(*s));
        // A branch id that no row has gives no company, and nothing is refused. A known one needs
        // the links to its company and to the branch.
        if (e) r.branch(*e, int(*s));
    }
    for (size_t i : p.datasets) checkRowCompanies(params[i], r);
    // Comes last, so the companies and branches named directly are judged before the keys are
    // looked up.
    checkRows(p, params, r.module(), r);
    return every;
}

}  // namespace

// Returns true when the call was checked and the reply filter set, false when the session or the
// method needs neither. The filter is set only after all places passed, since a refusal throws
// before it. params must hold one element per declared parameter, in the same order.
bool checkCompanies(std::string_view className, const Method& m, const Json& params, CompanyReach& r) {
    if (!r.restricted()) return false;
    CompanyPlaces p = companyPlaces(className, m);
    if (p.any) return false;
    std::optional<int> every = checkPlaces(p, params, r);
    r.filterReply(p.groupReply, every);
    return true;
}

// Dresses the provider's parameters up as a method, so they go through the same checks as a call.
// No reply filter is set here, and the "every company" answer is dropped.
void checkProviderParams(const Provider& pv, const Json& argsByName, CompanyReach& r) {
    if (!r.restricted()) return;
    Method m;
    m.name = pv.name();
    Json values = Json::array();
    // Built in step with m.params, because places are positions. An argument not sent becomes
    // null, which the checks pass over; without that slot, the later values would be read under
    // the wrong parameter.
    for (const Arg& a : pv.paramStatements()) {
        m.params.push_back({a.name, "variant", Param::Mode::In, a.names});
        const Json* v = nullptr;
        if (argsByName.is_object())
            for (auto it = argsByName.begin(); it != argsByName.end(); ++it)
                if (toLower(it.key()) == toLower(a.name)) v = &*it;
        values.push_back(v ? *v : Json());
    }
    m.arity = m.params.size();
    checkPlaces(companyPlaces(pv.name(), m), values, r);
}

}  // namespace zf::rpc
