// A delta written through a provider: its column policy, the companies it reaches, each row's statement.
#include "rpc/provider_apply.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/cantidades.h"
#include "core/text.h"
#include "db/connection.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/provider_bind.h"
#include "rpc/provider_errors.h"
#include "rpc/reachswitches.h"

namespace zf::rpc {

namespace {

// The lower-case names of the columns a statement selects, read without fetching a row.
std::set<std::string> selectedColumns(db::Connection& c, const NamedSql& ns) {
    db::Result r = c.run("select * from (" + ns.sql + ") zf_q limit 0", db::Params(ns.names.size()));
    std::set<std::string> out;
    for (size_t i = 0; i < r.columnCount(); ++i) out.insert(toLower(r.column(i).name));
    return out;
}

std::optional<Operation> operationOf(const std::string& op) {
    if (op == "insert") return Operation::Insert;
    if (op == "update") return Operation::Update;
    if (op == "delete") return Operation::Delete;
    return std::nullopt;
}

const char* operationName(Operation op) {
    switch (op) {
        case Operation::Insert: return "altas";
        case Operation::Update: return "cambios";
        case Operation::Delete: return "bajas";
    }
    return "";
}

bool comparable(const std::string& type) {
    return type != "json" && type != "xml" && type.rfind("point", 0) != 0;
}

struct Target {
    std::string table;
    std::vector<std::string> keys;
    UpdateRule rule;
    bool multiple;
    // Rows this session may not touch, each condition with its message; the first that holds is told.
    struct Guard {
        const std::string* condition;
        const std::string* message;
    };
    std::vector<Guard> guards = {};
    const std::vector<Provider::Reference>* references = nullptr;
    // The statement the rows are read by and, for a detail, its master's table: where a table without a
    // company of its own finds its header.
    const std::string* sql = nullptr;
    const std::string* master = nullptr;
    const std::vector<std::string>* masterKeys = nullptr;
};

// A table's rows that take their company from a header: the row's columns and the header's key they name.
struct Header {
    std::string table;
    std::vector<std::string> columns, keys;
};

// Where a table's rows take their company from: their own `empresa_id`, or their headers'; neither is a
// table of no company.
struct CompanySource {
    bool own = false;
    std::vector<Header> headers;
    bool any() const { return own || !headers.empty(); }
};

// Types whose text a look-up reads as the write binding it does: a value one cannot read, the other cannot
// either, or finds no row by it.
bool plainType(const std::string& type) {
    for (const char* t :
         {"integer", "bigint", "smallint", "text", "character", "date", "timestamp", "numeric", "boolean"})
        if (type.rfind(t, 0) == 0) return type.find('[') == std::string::npos;
    return false;
}

bool named(const std::vector<std::string>& columns, const std::string& col) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const std::string& c) { return toLower(c) == toLower(col); });
}

// A written value that names no row of the table it refers to.
class MissingReference : public Error {
public:
    using Error::Error;
};

// A delta's figures and dates held to the rules of its table that the methods writing it hold, in their
// words, before the row is written. Only the values a row writes: one a change leaves out keeps the stored
// value; one a new row leaves out takes the column's default, and where that is null a figure that may not
// be null is refused as the null it would write.
class FigureRefusal : public Error {
public:
    using Error::Error;
};

bool mayNotBeNull(cantidades::Clase c) {
    using cantidades::Clase;
    return c == Clase::ImporteObligatorio || c == Clase::FechaObligatoria || c == Clase::ImporteNoNulo ||
           c == Clase::MagnitudNoNula;
}

// `inserted`: the table of a new row, whose columns left out take their defaults.
void checkFigures(const std::string& table, const Json& newv, const TableInfo* inserted = nullptr) {
    const std::vector<cantidades::Cifra>* cifras = cantidades::deTabla(table);
    if (!cifras) return;
    std::vector<std::pair<std::string_view, Value>> values;
    std::set<std::string_view> sent;
    for (auto it = newv.begin(); it != newv.end(); ++it) {
        const Json& v = it.value();
        // Numbers as their digits were sent; other values as their text, which the checks read or refuse.
        Value value = v.is_null() ? Value() : v.is_string() ? Value(v.get<std::string>()) : Value(v.dump());
        for (const auto& f : *cifras)
            if (toLower(it.key()) == f.columna) {
                values.emplace_back(f.columna, std::move(value));
                sent.insert(f.columna);
            }
    }
    static const Value kNull;
    if (inserted)
        for (const auto& f : *cifras)
            if (mayNotBeNull(f.clase) && !sent.count(f.columna) && inserted->has(f.columna) &&
                !inserted->takesDefault(f.columna))
                values.emplace_back(f.columna, kNull);
    try {
        cantidades::revisaValores(values, *cifras);
    } catch (const Error& e) {
        throw FigureRefusal(e.what());
    }
}

// Each row of a delta, then the rows of its details the provider declares, each with its detail (none for
// a row of the master).
template <class F>
void eachRow(const Json& rows, const std::vector<DetailDef>& details, F f) {
    for (const auto& r : rows) {
        f(r, nullptr);
        if (!r.is_object()) continue;
        auto dit = r.find("details");
        if (dit == r.end() || !dit->is_object()) continue;
        for (auto it = dit->begin(); it != dit->end(); ++it)
            for (const auto& d : details)
                if (toLower(d.field) == toLower(it.key()) && it->is_array())
                    for (const auto& dr : *it) f(dr, &d);
    }
}

class Applier {
public:
    // With a session held to its companies (`reach`, restricted), the company of each row a delta writes is
    // checked too where the delta does not name it.
    explicit Applier(db::Connection& c, CompanyReach* reach = nullptr)
        : c_(c), reach_(reach && reach->restricted() ? reach : nullptr) {}

    // Before anything is written: the companies of the rows the delta's changes and deletions find by key,
    // and of the headers its rows are found or written under, in one statement per table.
    void checkCompanies(const Target& t, const Json& rows, const std::vector<DetailDef>& details) {
        if (!reach_) return;
        std::map<std::string, Lookup> lookups;
        auto add = [&](const std::string& table, const std::vector<std::string>& cols, const CompanySource& s,
                       Json tuple) {
            std::string id = table;
            for (const auto& c : cols) id += '\n' + c;
            auto it = lookups.find(id);
            if (it == lookups.end()) it = lookups.emplace(id, Lookup{table, cols, &s}).first;
            it->second.values.push_back(std::move(tuple));
        };
        auto one = [&](const Target& tt, const Json& r) {
            if (!r.is_object()) return;
            auto opv = r.find("op");
            std::string op = opv != r.end() && opv->is_string() ? opv->get<std::string>() : "";
            if (!operationOf(op)) return;  // the row fails by itself
            const Json none = Json::object();
            auto side = [&](const char* name) -> const Json& {
                auto v = r.find(name);
                return v != r.end() && v->is_object() ? *v : none;
            };
            const Json &oldv = side("old"), &newv = side("new");
            const CompanySource& s = sourceOf(tt);
            if (!s.any()) return;
            const TableInfo& info = infoOf(tt.table);
            const bool found = op == "delete" || (op == "update" && !newv.empty());
            if (found && tt.rule == UpdateRule::KeyOnly && !tt.keys.empty() && !(s.own && named(tt.keys, "empresa_id")) &&
                reachSwitches().rowsSentBack)
                if (auto k = tupleOf(info, tt.keys, tt.keys, oldv)) add(tt.table, tt.keys, s, std::move(*k));
            for (const auto& h : s.headers) {
                const TableInfo& hi = infoOf(h.table);
                // Found by every value as read, the row is found under the header its old values name.
                if (found && tt.rule == UpdateRule::WhereAll)
                    if (auto k = tupleOf(hi, h.keys, h.columns, oldv)) add(h.table, h.keys, kOwn, std::move(*k));
                // Written under the header its new values name, the rest of the link as it was.
                if (op != "insert" && op != "update") continue;
                bool moves = false;
                Json link = Json::object();
                for (const auto& c : h.columns) {
                    const Json* v = find(newv, c);
                    moves = moves || v;
                    if (!v && op == "update") v = find(oldv, c);
                    if (v) link[c] = *v;
                }
                if (moves)
                    if (auto k = tupleOf(hi, h.keys, h.columns, link)) add(h.table, h.keys, kOwn, std::move(*k));
            }
        };
        eachRow(rows, details, [&](const Json& r, const DetailDef* d) { one(d ? detailTarget(t, *d) : t, r); });
        for (const auto& [id, l] : lookups) lookUp(l);
    }

    static Target detailTarget(const Target& t, const DetailDef& d) {
        Target dt{d.table, d.keys, t.rule, false};
        dt.sql = &d.sql;
        dt.master = &t.table;
        dt.masterKeys = &t.keys;
        return dt;
    }

    // Applies one row of a delta; raises on its failure.
    void row(const Target& t, const Json& r, const std::vector<DetailDef>& details) {
        if (!r.is_object()) throw Error("El renglón del delta debe ser un objeto");
        for (auto it = r.begin(); it != r.end(); ++it)
            if (it.key() != "op" && it.key() != "old" && it.key() != "new" && it.key() != "details")
                throw Error("Clave desconocida en el renglón del delta: " + excerpt(it.key()));
        std::string op = r.value("op", "");
        const TableInfo& info = infoOf(t.table);
        Json oldv = r.value("old", Json::object()), newv = r.value("new", Json::object());
        if (!oldv.is_object() || !newv.is_object()) throw Error("Los valores del renglón deben ser un objeto");
        for (auto it = newv.begin(); it != newv.end(); ++it)
            if (!info.has(it.key())) throw Error("El campo " + it.key() + " no existe en la tabla " + t.table);
        if (op == "insert") {
            insert(t, info, newv);
        } else if (op == "update") {
            // A master without changes of its own may still carry changed details.
            if (!newv.empty()) {
                update(t, info, oldv, newv);
                for (const auto& d : details)
                    if (d.cascadeUpdates) cascadeUpdate(d, oldv, newv);
            }
        } else if (op == "delete") {
            for (const auto& d : details)
                if (d.cascadeDeletes) cascadeDelete(d, oldv);
            remove(t, info, oldv);
        } else {
            throw Error("Operación desconocida en el renglón: " + op);
        }
        if (auto dit = r.find("details"); dit != r.end() && dit->is_object()) {
            for (auto it = dit->begin(); it != dit->end(); ++it) {
                const DetailDef* d = nullptr;
                for (const auto& dd : details)
                    if (toLower(dd.field) == toLower(it.key())) d = &dd;
                if (!d) throw Error("El detalle " + it.key() + " no existe en el proveedor");
                Target dt = detailTarget(t, *d);
                for (const auto& dr : *it) row(dt, dr, {});
            }
        }
    }

private:
    const TableInfo& infoOf(const std::string& table) {
        auto it = infos_.find(table);
        if (it == infos_.end()) it = infos_.emplace(table, tableInfo(c_, table)).first;
        return it->second;
    }

    // Rows of `table` by the values of `columns`, each tuple an object {"k0": text, …}; their companies as
    // `source` says.
    struct Lookup {
        std::string table;
        std::vector<std::string> columns;
        const CompanySource* source;
        Json values = Json::array();
    };
    static inline const CompanySource kOwn{true, {}};

    // A table without a company of its own takes its header's: the master a detail is nested in, else the
    // table a foreign key of the columns its statement is read by points at (a detail provider's header).
    const CompanySource& sourceOf(const Target& t) {
        std::string id = t.table + '\n' + (t.sql ? *t.sql : "") + '\n' + (t.master ? *t.master : "");
        auto it = sources_.find(id);
        if (it != sources_.end()) return it->second;
        CompanySource s;
        const TableInfo& info = infoOf(t.table);
        s.own = info.has("empresa_id");
        // A nested detail is held to the header its values name as well as to its own company: a line of
        // one company under another company's header would be read with that header.
        if (t.sql) {
            std::vector<std::string> names = bindNames(*t.sql).names;
            if (t.master && infoOf(*t.master).has("empresa_id")) {
                const TableInfo& m = infoOf(*t.master);
                Header h{*t.master, {}, {}};
                // By the master's key where the detail carries it: a line that leaves out another column the
                // detail is read by (its company) is still found under its header.
                auto carried = [&](const std::string& n) { return named(names, n) && info.has(n) && m.has(n) && plainType(m.type(n)); };
                if (t.masterKeys && !t.masterKeys->empty() &&
                    std::all_of(t.masterKeys->begin(), t.masterKeys->end(), carried)) {
                    h.columns = h.keys = *t.masterKeys;
                } else {
                    for (const auto& n : names)
                        if (carried(n)) {
                            h.columns.push_back(n);
                            h.keys.push_back(n);
                        }
                }
                if (!h.columns.empty()) s.headers.push_back(std::move(h));
            }
            // The parents its references name (the schema's foreign keys and the links it does not declare):
            // a row is held to them as well as to a company of its own, so that a line written without its
            // `empresa_id`, or with another one, is held to its settlement's.
            if (s.headers.empty() && reachSwitches().children)
                for (const ParentLink& l : companyPath(c_, t.table).parents) {
                    if (!infoOf(l.table).has("empresa_id")) continue;
                    const TableInfo& hi = infoOf(l.table);
                    if (std::all_of(l.theirs.begin(), l.theirs.end(), [&](const std::string& k) { return plainType(hi.type(k)); }))
                        s.headers.push_back({l.table, l.mine, l.theirs});
                }
        }
        return sources_.emplace(id, std::move(s)).first->second;
    }

    // The values of `columns` of a row as a look-up of `lookupColumns` of a table binds them (their text, read
    // as each column's type); none when one is missing, null or not a plain value: such a row finds no header,
    // or is looked up by itself, or fails when written.
    static std::optional<Json> tupleOf(const TableInfo& info, const std::vector<std::string>& lookupColumns,
                                       const std::vector<std::string>& columns, const Json& values) {
        Json o = Json::object();
        for (size_t i = 0; i < columns.size(); ++i) {
            const Json* v = find(values, columns[i]);
            if (!v || !(v->is_string() || v->is_number() || v->is_boolean()) || !info.has(lookupColumns[i]) ||
                !plainType(info.type(lookupColumns[i])))
                return std::nullopt;
            o["k" + std::to_string(i)] = *columnParam("", *v).data;
        }
        return o;
    }

    // The distinct companies of `rows` (a select of rows of `table`).
    std::string companiesOf(const std::string& rows, const CompanySource& s, const std::string& table) {
        if (s.own && s.headers.empty())
            return "select distinct z.empresa_id from (" + rows + ") z where z.empresa_id is not null order by 1";
        const TableInfo& info = infoOf(table);
        std::string sql = s.own ? "select z.empresa_id from (" + rows + ") z" : "";
        for (const auto& h : s.headers) {
            const TableInfo& hi = infoOf(h.table);
            std::string on;
            for (size_t i = 0; i < h.columns.size(); ++i)
                on += (i ? " and h." : "h.") + hi.ident(h.keys[i]) + " = z." + info.ident(h.columns[i]);
            sql += (sql.empty() ? "select h.empresa_id from (" : " union select h.empresa_id from (") + rows +
                   ") z join " + h.table + " h on " + on;
        }
        return "select distinct e from (" + sql + ") y (e) where e is not null order by 1";
    }

    void hold(const db::Result& companies) {
        for (size_t i = 0; i < companies.rowCount(); ++i) {
            int e = companies.get<int32_t>(i, 0);
            if (!reach_->reaches(e)) throw CompanyRefusal(noCompanyAccess(e));
        }
    }

    void lookUp(const Lookup& l) {
        const TableInfo& info = infoOf(l.table);
        std::string defs, on;
        for (size_t i = 0; i < l.columns.size(); ++i) {
            std::string k = "k" + std::to_string(i);
            defs += (i ? ", " : "") + k + " " + info.type(l.columns[i]);
            on += (i ? " and t." : "t.") + info.ident(l.columns[i]) + " = k." + k;
        }
        std::string sql = companiesOf("select t.* from " + l.table + " t join jsonb_to_recordset($1::jsonb) as k (" +
                                          defs + ") on " + on,
                                      *l.source, l.table);
        auto run = [&](const Json& values) -> std::optional<db::Result> {
            c_.exec("savepoint zf_reach");
            try {
                db::Result r = c_.run(sql, {db::Param{0, values.dump()}});
                c_.exec("release savepoint zf_reach");
                return r;
            } catch (const db::DbError&) {
                c_.exec("rollback to savepoint zf_reach");
                return std::nullopt;
            }
        };
        if (auto r = run(l.values)) return hold(*r);
        // A value its column cannot read: its row's write fails on it too, or finds nothing by it. The others
        // are looked up one by one.
        for (const Json& v : l.values)
            if (auto r = run(Json::array({v}))) hold(*r);
    }

    // A changed or deleted row the delta's look-up did not cover (found by every value as read without its
    // company or its header, or by a key with a null in it) is looked up by itself, before it is written.
    void holdFound(const Target& t, const TableInfo& info, const Json& oldv) {
        if (!reach_) return;
        const CompanySource& s = sourceOf(t);
        if (!s.any()) return;
        bool covered = true;
        if (t.rule == UpdateRule::KeyOnly)
            covered = (s.own && named(t.keys, "empresa_id")) || tupleOf(info, t.keys, t.keys, oldv).has_value();
        else if (s.own)
            covered = find(oldv, "empresa_id") != nullptr;
        else
            for (const auto& h : s.headers)
                for (const auto& c : h.columns) covered = covered && find(oldv, c);
        if (covered) return;
        db::Params params;
        std::string w = where(t, info, oldv, params);
        hold(c_.run(companiesOf("select * from " + t.table + " where " + w, s, t.table), params));
    }

    std::string where(const Target& t, const TableInfo& info, const Json& oldv, db::Params& params) {
        std::string w;
        auto add = [&](const std::string& col, const Json& v) {
            if (!info.has(col)) return;  // computed by the statement: nothing to match in the table
            const std::string& type = info.type(col);
            if (!comparable(type)) return;
            if (!w.empty()) w += " and ";
            if (v.is_null()) {
                w += info.ident(col) + " is null";
            } else {
                params.push_back(columnParam(type, v));
                w += info.ident(col) + " = $" + std::to_string(params.size());
            }
        };
        if (t.rule == UpdateRule::KeyOnly) {
            if (t.keys.empty()) throw Error("El proveedor no tiene campos llave");
            for (const auto& k : t.keys) {
                const Json* v = find(oldv, k);
                if (!v || !info.has(k)) throw Error("Falta el valor original del campo llave " + k);
                add(k, *v);
            }
        } else {
            for (auto it = oldv.begin(); it != oldv.end(); ++it) add(it.key(), it.value());
        }
        if (w.empty()) throw Error("El renglón no trae sus valores originales");
        return w;
    }

    static const Json* find(const Json& obj, const std::string& col) {
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (toLower(it.key()) == toLower(col)) return &it.value();
        return nullptr;
    }

    void checkCount(const Target& t, int64_t n) {
        if (n == 0) throw Error("El registro fue modificado o eliminado por otro usuario");
        if (n > 1 && !t.multiple) throw Error("El cambio afectaría " + std::to_string(n) + " registros");
    }

    // What a guarded row's change returns: whether the row, as written, is one the session may not touch.
    static std::string returningGuard(const Target& t) {
        std::string cols;
        for (const auto& g : t.guards) cols += (cols.empty() ? " returning (" : ", (") + *g.condition + ")";
        return cols;
    }

    // The first rule that refuses the row before (`before`, one flag per guard) or as written.
    void refuseGuarded(const Target& t, const db::Result& written, const std::vector<bool>& before = {}) {
        for (size_t k = 0; k < t.guards.size(); ++k) {
            bool refused = k < before.size() && before[k];
            for (size_t i = 0; !refused && i < written.rowCount(); ++i)
                refused = !written.isNull(i, k) && written.get<bool>(i, k);
            if (refused) throw Error(*t.guards[k].message);
        }
    }

    // Per guard: whether a row the condition `w` finds is refused as it stands.
    std::vector<bool> guardedBefore(const Target& t, const std::string& w, const db::Params& params) {
        if (t.guards.empty()) return {};
        std::string sql;
        for (const auto& g : t.guards)
            sql += std::string(sql.empty() ? "select " : ", ") + "exists (select 1 from " + t.table + " where " + w +
                   " and (" + *g.condition + "))";
        db::Result r = c_.run(sql, params);
        std::vector<bool> flags;
        for (size_t k = 0; k < t.guards.size(); ++k) flags.push_back(r.get<bool>(0, k));
        return flags;
    }

    void refuseGuardedBefore(const Target& t, const std::string& w, const db::Params& params) {
        std::vector<bool> flags = guardedBefore(t, w, params);
        for (size_t k = 0; k < flags.size(); ++k)
            if (flags[k]) throw Error(*t.guards[k].message);
    }

    void checkReferences(const Target& t, const TableInfo& info, const Json& newv) {
        if (!t.references) return;
        for (const auto& ref : *t.references) {
            const Json* v = find(newv, ref.column);
            if (!v || v->is_null() || !info.has(ref.column)) continue;
            db::Result r = c_.run("select exists (select 1 from " + ref.table + " where " + quoteIdent(ref.key) +
                                      " = $1::" + info.type(ref.column) + ")",
                                  {columnParam(info.type(ref.column), *v)});
            if (!r.get<bool>(0, 0)) throw MissingReference(ref.what + " " + shown(*v) + " no existe.");
            if (!reach_) continue;
            // A row of the session's companies may name only rows of companies it reaches.
            const std::string companies = companiesOfRowSql(c_, ref.table, "zr");
            if (companies.empty()) continue;
            hold(c_.run("select distinct z.empresa_id from " + ref.table + " zr, lateral (" + companies +
                            ") z (empresa_id) where zr." + quoteIdent(ref.key) + " = $1::" + info.type(ref.column) +
                            " and z.empresa_id is not null",
                        {columnParam(info.type(ref.column), *v)}));
        }
    }

    void insert(const Target& t, const TableInfo& info, const Json& newv) {
        checkFigures(t.table, newv, &info);
        checkReferences(t, info, newv);
        std::string cols, vals;
        db::Params params;
        for (auto it = newv.begin(); it != newv.end(); ++it) {
            if (!cols.empty()) { cols += ", "; vals += ", "; }
            cols += info.ident(it.key());
            params.push_back(columnParam(info.type(it.key()), it.value()));
            vals += placeholder(params.size());
        }
        std::string sql = cols.empty() ? "insert into " + t.table + " default values"
                                       : "insert into " + t.table + " (" + cols + ") values (" + vals + ")";
        refuseGuarded(t, c_.run(sql + returningGuard(t), params));
    }

    void update(const Target& t, const TableInfo& info, const Json& oldv, const Json& newv) {
        holdFound(t, info, oldv);
        checkFigures(t.table, newv);
        checkReferences(t, info, newv);
        std::string set;
        db::Params params;
        for (auto it = newv.begin(); it != newv.end(); ++it) {
            if (!set.empty()) set += ", ";
            params.push_back(columnParam(info.type(it.key()), it.value()));
            set += info.ident(it.key()) + " = $" + std::to_string(params.size());
        }
        std::vector<bool> before;
        if (!t.guards.empty()) {
            db::Params p;
            before = guardedBefore(t, where(t, info, oldv, p), p);
        }
        // A row refused as it stands is still written, within the row's savepoint that the refusal rolls back,
        // so that the first rule refusing it before or after the change is the one told.
        std::string w = where(t, info, oldv, params);
        const bool refusedBefore = std::find(before.begin(), before.end(), true) != before.end();
        std::optional<db::Result> r;
        try {
            r = c_.run("update " + t.table + " set " + set + " where " + w + returningGuard(t), params);
        } catch (const std::exception&) {
            if (refusedBefore) refuseGuarded(t, db::Result(), before);
            throw;
        }
        refuseGuarded(t, *r, before);
        checkCount(t, r->affected());
    }

    void remove(const Target& t, const TableInfo& info, const Json& oldv) {
        holdFound(t, info, oldv);
        db::Params params;
        std::string w = where(t, info, oldv, params);
        refuseGuardedBefore(t, w, params);
        checkCount(t, c_.run("delete from " + t.table + " where " + w, params).affected());
    }

    // A master whose link values change carries its detail rows along.
    void cascadeUpdate(const DetailDef& d, const Json& masterOld, const Json& masterNew) {
        NamedSql ns = bindNames(d.sql);
        const TableInfo& info = infoOf(d.table);
        std::string set;
        db::Params params;
        for (const auto& n : ns.names) {
            const Json* nv = find(masterNew, n);
            const Json* ov = find(masterOld, n);
            if (!nv || !ov || !info.has(n) || *nv == *ov) continue;
            if (!set.empty()) set += ", ";
            params.push_back(columnParam(info.type(n), *nv));
            set += info.ident(n) + " = $" + std::to_string(params.size());
        }
        if (set.empty()) return;
        std::string w = detailRows(ns, info, masterOld, params);
        c_.run("update " + d.table + " set " + set + " where " + w, params);
    }

    void cascadeDelete(const DetailDef& d, const Json& masterOld) {
        NamedSql ns = bindNames(d.sql);
        const TableInfo& info = infoOf(d.table);
        db::Params params;
        std::string w = detailRows(ns, info, masterOld, params);
        if (!w.empty()) c_.run("delete from " + d.table + " where " + w, params);
    }

    // The condition that finds a master's detail rows: the master's old values of the columns the detail's
    // statement names.
    static std::string detailRows(const NamedSql& ns, const TableInfo& info, const Json& masterOld,
                                  db::Params& params) {
        std::string w;
        for (const auto& n : ns.names) {
            const Json* v = find(masterOld, n);
            if (!v || !info.has(n)) continue;
            if (!w.empty()) w += " and ";
            params.push_back(columnParam(info.type(n), *v));
            w += info.ident(n) + " = $" + std::to_string(params.size());
        }
        return w;
    }

    db::Connection& c_;
    CompanyReach* reach_;
    std::map<std::string, TableInfo> infos_;
    std::map<std::string, CompanySource> sources_;
};

bool isCalculated(const std::vector<CalculatedColumn>& calculated, const std::string& lowerName) {
    for (const auto& cc : calculated)
        if (toLower(cc.name) == lowerName) return true;
    return false;
}

}  // namespace

void Provider::checkDelta(db::Connection& c, const Json& rows) const {
    std::map<std::string, std::set<std::string>> selected;  // statement → the columns it selects
    std::map<std::string, TableInfo> tables;
    auto columnsOf = [&](const std::string& sql) -> const std::set<std::string>& {
        auto it = selected.find(sql);
        if (it == selected.end()) it = selected.emplace(sql, selectedColumns(c, bindNames(sql))).first;
        return it->second;
    };
    auto inTable = [&](const std::string& table, const std::string& col) {
        auto it = tables.find(table);
        if (it == tables.end()) it = tables.emplace(table, tableInfo(c, table)).first;
        return it->second.has(col);
    };
    // A detail's rows follow the provider's operations and its statement's columns.
    // A calculated column may come back among a row's old values, which match nothing in the table.
    const std::vector<CalculatedColumn> none;
    auto check = [&](const Json& r, const std::string& sql, const std::string& table, bool master,
                     const std::vector<CalculatedColumn>& calculated) {
        if (!r.is_object()) return;
        if (auto op = operationOf(r.value("op", "")); op && !operations_.count(*op))
            throw Error("El proveedor " + name_ + " no admite " + operationName(*op) + ".");
        auto named = [&](const char* side, bool written) {
            auto values = r.find(side);
            if (values == r.end() || !values->is_object()) return;
            for (auto it = values->begin(); it != values->end(); ++it) {
                std::string col = toLower(it.key());
                if (isCalculated(calculated, col)) {
                    if (written) throw Error("El campo " + it.key() + " del proveedor " + name_ + " es de solo lectura.");
                    continue;
                }
                if (!columnsOf(sql).count(col) || (master && hidden_.count(col)))
                    throw Error("El proveedor " + name_ + " no tiene el campo " + it.key() + ".");
                if (written && ((master && readOnly_.count(col)) || !inTable(table, col)))
                    throw Error("El campo " + it.key() + " del proveedor " + name_ + " es de solo lectura.");
            }
        };
        named("old", false);
        named("new", true);
    };
    eachRow(rows, details_, [&](const Json& r, const DetailDef* d) {
        if (d) check(r, d->sql, d->table, false, d->calculated);
        else check(r, sql_, table_, true, none);
    });
}

Json Provider::applyUpdates(db::Connection& c, const Json& delta, int maxErrors, bool superuser,
                           const std::string* rowsRefused, const std::string* refusedMessage,
                           CompanyReach* reach) const {
    const Json& rows = delta.is_object() ? delta.value("rows", Json::array()) : delta;
    if (!rows.is_array()) throw Error("El delta debe traer una lista de renglones");
    checkDelta(c, rows);
    Json errors = Json::array();
    Target t{table_, keys_, rule_, multiple_, {}, &references_, &sql_};
    // The superuser's rows keep their own message before the administrator's.
    if (!superuserRows_.empty() && !superuser) t.guards.push_back({&superuserRows_, &superuserMessage_});
    if (rowsRefused) t.guards.push_back({rowsRefused, refusedMessage});
    Applier a(c, reach);
    db::Transaction tx(c);
    a.checkCompanies(t, rows, details_);
    if (beforeApply_) {
        try {
            beforeApply_(c, rows);
        } catch (const DeltaRefusal&) {
            throw;
        } catch (const db::DbError&) {
            throw;
        } catch (const Error& e) {
            throw DeltaRefusal(e.what());
        }
    }
    bool aborted = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        c.exec("savepoint zf_row");
        try {
            a.row(t, rows[i], details_);
            c.exec("release savepoint zf_row");
        } catch (const CompanyRefusal&) {
            throw;
        } catch (const std::exception& e) {
            c.exec("rollback to savepoint zf_row");
            std::string op = rows[i].is_object() ? rows[i].value("op", "") : "";
            Json err = {{"index", i}, {"op", op}, {"error", e.what()}};
            const std::string prefix = "Error en el proveedor " + name_ + ", renglón " + std::to_string(i + 1) + ". ";
            if (auto* de = dynamic_cast<const db::DbError*>(&e)) {
                err["sqlstate"] = de->sqlstate();
                // The client reads the field and the value at fault; the operator keeps the database's words.
                std::string cause = refusalCause(c, *de, op, rowValues(rows[i], table_, details_));
                err["error"] = prefix + (cause.empty() ? "" : cause + " Base de datos: ") + e.what();
            } else if (dynamic_cast<const MissingReference*>(&e) || dynamic_cast<const FigureRefusal*>(&e)) {
                err["error"] = prefix + e.what();
            }
            errors.push_back(std::move(err));
            if (maxErrors >= 0 && int(errors.size()) > maxErrors) {
                aborted = true;
                break;
            }
        }
    }
    if (aborted) {
        c.rollback();
    } else {
        tx.commit();
    }
    return errors;
}

}  // namespace zf::rpc
