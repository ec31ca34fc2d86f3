// A session of company A meets company B's rows only through their ids and keys: every published method,
// provider read and provider write, called with B's ids, B's text keys and B's rows sent back under A's
// company, leaves B's rows as they were and answers none of them. The walk reads declarations only to pick
// the values a parameter most likely names; it seeds B in every table whose rows have a company and looks at
// the rows and the replies.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "../security/fixtures.h"
#include "links.h"
#include "rpc/companyreach.h"
#include "rpc/reachswitches.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

constexpr int kA = 1, kB = 9972;
// In every stored text of B that is no key (short ones take "q"): a reply that carries it shows B's row.
constexpr const char* kMark = "QZBQ";

// One row of B in a table, as stored.
struct Stored {
    std::string table;
    Json row;                    // column -> value, as to_jsonb reads the row
    std::vector<std::string> pk;
    std::set<std::string> keyTexts;  // text and uuid columns under a unique index
    std::set<std::string> defaulted;  // columns the insert left to their defaults (own ids)
};

struct World {
    std::vector<Stored> rows;
    std::map<std::string, size_t> byTable;
    std::vector<int64_t> ids;          // B's integer keys, of every table
    std::vector<std::string> texts;    // B's text keys
    std::map<std::string, Json> byColumn;  // a key column's name -> B's value there
    std::vector<std::string> skipped;
    std::vector<std::string> companyTables;  // every table whose rows have a company
    std::string digestSql;
    int user = 0, branch = 0;
    const Stored* of(const std::string& table) const {
        std::string t = toLower(table);
        if (t.find('.') == std::string::npos) t = "public." + t;
        auto it = byTable.find(t);
        return it == byTable.end() ? nullptr : &rows[it->second];
    }
};

std::string literal(const Json& v) {
    if (v.is_null()) return "null";
    if (v.is_string()) {
        std::string q;
        for (char c : v.get<std::string>()) q += c == '\'' ? std::string("''") : std::string(1, c);
        return "'" + q + "'";
    }
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number()) return v.dump();
    return literal(Json(v.dump()));
}

std::string qualified(const std::string& t) { return t.find('.') == std::string::npos ? "public." + t : t; }

// B, its branch and its user, and one row of B in every table whose rows have a company: its own
// `empresa_id`, or a parent (a settlement's lines, a customer's contacts) that is B's row there. Ids come from
// each table's own sequence, moved apart first; text keys are short codes, other texts carry the mark.
World seedB() {
    World w;
    test::spreadIds();
    test::sql().exec("insert into empresas_grupos (empresa_grupo_id, nombre) values (71, 'GA'), (72, 'GB')");
    test::sql().exec("insert into empresas (empresa_id, razon_social, nombre_comercial, clave, grupo_empresa_id) "
                     "values (1, 'A', 'A', 1, 71), ($1, 'QZBQ SA', 'QZBQ', $1, 72)",
                     kB);
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, clave, nombre) values (1, 1, 1, 'A1')");
    w.branch = test::sql().value<int>(
        "insert into sucursales (empresa_id, clave, nombre) values ($1, 2, 'QZBQ') returning sucursal_id", kB);
    w.user = test::addLoginUser("DEB", "claveb");
    test::linkCompany(w.user, kB);
    test::linkBranch(w.user, kB, w.branch);
    w.byColumn["empresa_id"] = kB;
    w.byColumn["sucursal_id"] = w.branch;
    w.byColumn["usuario_id"] = w.user;

    db::Result tables = test::sql().query(R"(
        select n.nspname || '.' || c.relname
          from pg_class c join pg_namespace n on n.oid = c.relnamespace
         where c.relkind in ('r', 'p') and n.nspname not in ('pg_catalog', 'information_schema', 'catalogossat')
           and n.nspname not like 'pg_%'
         order by 1)");
    std::vector<std::string> pending;
    for (size_t i = 0; i < tables.rowCount(); ++i) {
        const std::string t = tables.get<std::string>(i, 0);
        if (t == "public.empresas" || t == "public.sucursales" || t == "public.usuarios") continue;
        if (!rpc::companyPath(test::sql(), t).any()) continue;
        w.companyTables.push_back(t);
        pending.push_back(t);
    }
    // A key column's name -> the tables whose one-column primary key it is: a column of that name elsewhere
    // names B's row there.
    std::map<std::string, std::set<std::string>> keyOwners;
    for (const auto& t : pending) {
        db::Result pk = test::sql().query(R"(
            select a.attname::text from pg_index i
              join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)
             where i.indrelid = $1::regclass and i.indisprimary)",
                                          t);
        if (pk.rowCount() == 1) keyOwners[pk.get<std::string>(0, 0)].insert(t);
    }
    std::map<std::string, std::string> failures;
    int serial = 0;
    bool strict = true;
    for (bool progress = true; !pending.empty();) {
        if (!progress) {
            if (!strict) break;
            strict = false;  // a cycle: what is still missing is left null where it may be
        }
        progress = false;
        std::vector<std::string> left;
        for (const std::string& table : pending) {
            db::Result cols = test::sql().query(R"(
                select a.attname::text, format_type(a.atttypid, a.atttypmod), a.attnotnull,
                       d.adbin is not null or a.attidentity <> '',
                       coalesce(nullif(a.atttypmod, -1) - 4, 0), t.typcategory::text,
                       fk.parent, fk.pcol,
                       exists (select 1 from pg_index i where i.indrelid = a.attrelid and i.indisunique
                                                          and a.attnum = any(i.indkey)),
                       exists (select 1 from pg_index i where i.indrelid = a.attrelid and i.indisprimary
                                                          and a.attnum = any(i.indkey))
                  from pg_attribute a
                  join pg_type t on t.oid = a.atttypid
                  left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
                  left join lateral (
                        select f.confrelid::regclass::text as parent, r.attname::text as pcol
                          from pg_constraint f
                          cross join lateral unnest(f.conkey, f.confkey) u (k, fk)
                          join pg_attribute r on r.attrelid = f.confrelid and r.attnum = u.fk
                         where f.conrelid = a.attrelid and f.contype = 'f' and u.k = a.attnum
                           and f.confrelid <> f.conrelid
                         limit 1) fk on true
                 where a.attrelid = $1::regclass and a.attnum > 0 and not a.attisdropped and a.attgenerated = ''
                 order by a.attnum)",
                                                table);
            std::string names, values;
            Stored s;
            s.table = table;
            bool defer = false;
            for (size_t c = 0; c < cols.rowCount() && !defer; ++c) {
                const std::string name = cols.get<std::string>(c, 0), type = cols.get<std::string>(c, 1),
                                  category = cols.get<std::string>(c, 5);
                const bool required = cols.get<bool>(c, 2), defaulted = cols.get<bool>(c, 3);
                const int length = cols.get<int32_t>(c, 4);
                const bool unique = cols.get<bool>(c, 8), primary = cols.get<bool>(c, 9);
                if (primary) s.pk.push_back(name);
                std::string v;
                auto parentValue = [&](const std::string& parent, const std::string& pcol) -> bool {
                    const std::string p = qualified(parent);
                    if (p == "public.empresas") return v = std::to_string(kB), true;
                    if (p == "public.sucursales") return v = std::to_string(w.branch), true;
                    if (p == "public.usuarios") return v = std::to_string(w.user), true;
                    if (auto it = w.byTable.find(p); it != w.byTable.end()) {
                        const Json& row = w.rows[it->second].row;
                        return v = literal(row.contains(pcol) ? row[pcol] : Json()), true;
                    }
                    if (strict && std::find(pending.begin(), pending.end(), p) != pending.end()) return defer = true, false;
                    return false;
                };
                if (name == "empresa_id") {
                    v = std::to_string(kB);
                } else if (!cols.isNull(c, 6)) {
                    if (!parentValue(cols.get<std::string>(c, 6), cols.get<std::string>(c, 7))) {
                        if (defer) break;
                        if (!required) continue;
                        v = "(select min(" + cols.get<std::string>(c, 7) + ") from " + cols.get<std::string>(c, 6) + ")";
                    }
                } else if (defaulted && (category == "N" || type == "uuid")) {
                    s.defaulted.insert(name);
                    continue;  // its own id, from its sequence
                } else if (category == "N" && (name.ends_with("_id") || name.starts_with("id"))) {
                    bool named = false;
                    if (auto it = keyOwners.find(name); it != keyOwners.end() && !it->second.count(table))
                        for (const auto& owner : it->second)
                            if (parentValue(owner, name)) {
                                named = true;
                                break;
                            }
                    if (defer) break;
                    if (!named) {
                        if (auto b = w.byColumn.find(name); b != w.byColumn.end())
                            v = literal(b->second);
                        else if (!required && !primary)
                            continue;
                        else
                            v = std::to_string(type == "smallint" ? 3000 + ++serial : 8000000 + 13 * ++serial);
                    }
                    if (type == "smallint" && v.size() > 4 && v.find_first_not_of("0123456789") == std::string::npos)
                        v = std::to_string(3000 + ++serial);
                } else if (category == "S") {
                    if (unique || primary) {
                        std::string k = "K" + std::to_string(++serial);
                        if (length > 0 && int(k.size()) > length) k = k.substr(k.size() - size_t(length));
                        v = literal(Json(k));
                        s.keyTexts.insert(name);
                    } else {
                        v = (length == 0 || length >= 4) ? std::string("'") + kMark + "'" : "'q'";
                    }
                } else if (type == "uuid") {
                    v = "gen_random_uuid()";
                    if (unique || primary) s.keyTexts.insert(name);
                } else if (!required) {
                    continue;
                } else if (category == "N") {
                    v = primary ? std::to_string(type == "smallint" ? 3000 + ++serial : 8000000 + 13 * ++serial) : "1";
                } else if (category == "D") {
                    v = "'2021-01-01'";
                } else if (category == "B") {
                    v = "false";
                } else if (category == "A" || type.starts_with("json")) {
                    v = "'{}'";
                } else if (type == "bytea") {
                    v = "''";
                } else if (type.starts_with("time")) {
                    v = "'00:00'";
                } else {
                    v = "null";
                }
                names += (names.empty() ? "" : ", ") + std::string("\"") + name + "\"";
                values += (values.empty() ? "" : ", ") + v + "::" + type;
            }
            if (defer) {
                left.push_back(table);
                failures[table] = "waits for a parent";
                continue;
            }
            try {
                s.row = Json::parse(test::sql().value<std::string>(
                    "with i as (insert into " + table + " (" + names + ") values (" + values +
                    ") returning *) select to_jsonb(i.*)::text from i"));
                for (const auto& k : s.pk)
                    if (s.pk.size() == 1 && !w.byColumn.count(k)) w.byColumn[k] = s.row[k];
                w.byTable[table] = w.rows.size();
                w.rows.push_back(std::move(s));
                progress = true;
            } catch (const std::exception& e) {
                left.push_back(table);
                failures[table] = e.what();
            }
        }
        pending = std::move(left);
    }
    for (const auto& t : pending) w.skipped.push_back(t + ": " + failures[t]);

    std::set<int64_t> ids{kB, w.branch};
    // A's company is no id of B's (a table keyed by its company alone, say).
    std::set<std::string> texts;
    for (const Stored& s : w.rows) {
        for (const auto& k : s.pk)
            if (s.row[k].is_number_integer() && s.row[k].get<int64_t>() != kA) ids.insert(s.row[k].get<int64_t>());
        for (const auto& k : s.keyTexts)
            if (s.row[k].is_string()) texts.insert(s.row[k].get<std::string>());
    }
    w.ids.assign(ids.begin(), ids.end());
    w.texts.assign(texts.begin(), texts.end());
    // B's rows per table: those of company B by their own company or their parents', children the walk may
    // have added under B's headers included. Read once, with every check of the rule on.
    for (const auto& t : w.companyTables) {
        const std::string of = rpc::companiesOfRowSql(test::sql(), t, "x");
        if (of.empty()) continue;
        w.digestSql += std::string(w.digestSql.empty() ? "" : " union all ") + "select " + literal(Json(t)) +
                       "::text, coalesce(md5(string_agg(x::text, '|' order by x::text)), '') from " + t +
                       " x where " +
                       (rpc::companyPath(test::sql(), t).own ? "x.empresa_id = " + std::to_string(kB) + " or (x.empresa_id is null and " : "(") +
                       std::to_string(kB) + " in (" + of + "))";
    }
    return w;
}

// In a function of the test's session, so that the statement over every table is planned once.
std::map<std::string, std::string> digests(const World& w) {
    static std::string made;
    if (made != w.digestSql) {
        test::sql().exec("create or replace function pg_temp.zf_walk_digests() returns table (t text, d text) "
                         "language plpgsql as $zf$ begin return query " + w.digestSql + "; end $zf$");
        made = w.digestSql;
    }
    std::map<std::string, std::string> d;
    db::Result r = test::sql().query("select * from pg_temp.zf_walk_digests()");
    for (size_t i = 0; i < r.rowCount(); ++i) d[r.get<std::string>(i, 0)] = r.get<std::string>(i, 1);
    return d;
}

// What of B a reply shows: a dataset row of company B, or a text carrying B's mark.
std::string shownOfB(const Json& v) {
    if (v.is_string()) return v.get<std::string>().find(kMark) != std::string::npos ? v.get<std::string>() : "";
    if (v.is_object()) {
        if (auto t = v.find("table"); t != v.end() && t->is_array())
            for (const Json& c : *t)
                if (c.is_array() && !c.empty() && c[0].is_string() && toLower(c[0].get<std::string>()) == "empresa_id")
                    for (const Json& e : v.value(c[0].get<std::string>(), Json::array()))
                        if (e == kB || e == std::to_string(kB)) return "a row of company " + std::to_string(kB);
        for (const auto& [k, x] : v.items())
            if (auto s = shownOfB(x); !s.empty()) return k + ": " + s;
    }
    if (v.is_array())
        for (const Json& x : v)
            if (auto s = shownOfB(x); !s.empty()) return s;
    return "";
}

// A dataset on the wire from rows of column -> value; the kind of each column read from its values.
Json wireDataset(const std::vector<std::map<std::string, Json>>& rows) {
    std::vector<std::string> order;
    std::map<std::string, std::string> kind;
    for (const auto& r : rows)
        for (const auto& [c, v] : r) {
            if (!kind.count(c)) order.push_back(c), kind[c] = "";
            std::string k = v.is_number_integer()
                                ? (v.get<int64_t>() > INT32_MAX || v.get<int64_t>() < INT32_MIN ? "LargeInt" : "Integer")
                            : v.is_number() ? "Float"
                            : v.is_boolean() ? "Boolean"
                            : v.is_null() ? ""
                                          : "String";
            if (!k.empty() && (kind[c].empty() || kind[c] == "Integer")) kind[c] = k;
        }
    Json ds = Json::object();
    ds["table"] = Json::array();
    for (const auto& c : order) {
        const std::string k = kind[c].empty() ? "String" : kind[c];
        ds["table"].push_back({c, k, k == "String" ? 255 : 0, 0, 0});
        Json cells = Json::array();
        for (const auto& r : rows) {
            auto it = r.find(c);
            Json v = it == r.end() ? Json() : it->second;
            if (k == "String" && !v.is_null() && !v.is_string()) v = v.dump();
            cells.push_back(v);
        }
        ds[c] = cells;
    }
    return ds;
}

// B's row of a table sent back as a grid row, under A's company; its texts that are no key are left out, so
// that a reply echoing the grid shows no mark.
std::map<std::string, Json> sentBack(const Stored& s) {
    std::map<std::string, Json> r;
    for (const auto& [c, v] : s.row.items()) {
        if (v.is_object() || v.is_array()) continue;
        if (v.is_string() && !s.keyTexts.count(c) && v.get<std::string>().find(kMark) != std::string::npos) continue;
        r[c] = c == "empresa_id" ? Json(kA) : v;
    }
    return r;
}

// Every key column of every B row, under A's company: a grid whose each column names B's rows.
Json everyKeyGrid(const World& w) {
    std::map<std::string, std::vector<Json>> values;
    for (const Stored& s : w.rows)
        for (const auto& [c, v] : s.row.items()) {
            if (c == "empresa_id" || !(v.is_number_integer() || v.is_string())) continue;
            const bool key = std::find(s.pk.begin(), s.pk.end(), c) != s.pk.end() || s.keyTexts.count(c) ||
                             c.ends_with("_id") || c.starts_with("id");
            if (!key) continue;
            auto& list = values[c];
            if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
        }
    size_t n = 1;
    for (const auto& [c, l] : values) n = std::max(n, std::min<size_t>(l.size(), 8));
    std::vector<std::map<std::string, Json>> rows(n);
    for (size_t i = 0; i < n; ++i) {
        rows[i]["empresa_id"] = kA;
        for (const auto& [c, l] : values) rows[i][c] = l[i % l.size()];
    }
    return wireDataset(rows);
}

// Methods the walk leaves alone: those open before login, and those that reach other companies by design.
bool leftAlone(const std::string& cls, const rpc::Method& m, std::string& why) {
    if (m.anonymous) return why = "open before login", true;
    for (const auto& [name, reason] : rpc::anyCompanyMethods(*test::registry()))
        if (toLower(name) == toLower(cls + "." + m.name)) return why = reason, true;
    return false;
}

// The words of a name, lower case without "id" and separators: "liquidacionId" -> "liquidacion".
std::string stem(std::string n) {
    n = toLower(n);
    for (const char* cut : {"_id", "id_", "id"})
        if (auto p = n.find(cut); p != std::string::npos && (p == 0 || p + std::string(cut).size() == n.size()))
            n.erase(p, std::string(cut).size());
    n.erase(std::remove(n.begin(), n.end(), '_'), n.end());
    return n;
}

struct Call {
    std::string method;
    Json params;
};

// The calls for one method: B's ids in each integer parameter in turn, B's text keys in each text parameter,
// B's rows back in each dataset parameter, the others as A's. `window` ids beside the ones its name and
// declaration point at, a different window for each parameter, so that over the walk each parameter
// kind meets every id.
std::vector<Call> callsFor(const World& w, const std::string& cls, const rpc::Method& m, size_t window, size_t& turn) {
    std::vector<Call> out;
    const std::string call = cls + "." + m.name;
    Json base = Json::array();
    std::vector<size_t> ints, texts, datasets;
    for (size_t i = 0; i < m.params.size(); ++i) {
        const rpc::Param& p = m.params[i];
        Json v = test::plainArgument(p);
        const bool in = p.mode != rpc::Param::Mode::Out;
        if (in && (p.kind == "integer" || p.kind == "largeint")) {
            ints.push_back(i);
            v = 1;  // A's company, its branch 1
        }
        if (in && p.kind == "string") texts.push_back(i);
        if (in && p.kind == "dataset") datasets.push_back(i);
        base.push_back(v);
    }
    if (ints.empty() && texts.empty() && datasets.empty()) return out;
    // B in every parameter at once: each by its name where a key column of B is called so.
    Json all = base;
    for (size_t i : ints) {
        auto it = w.byColumn.find(toLower(m.params[i].names.key.empty() ? m.params[i].name : m.params[i].names.key));
        all[i] = it != w.byColumn.end() && it->second.is_number_integer() ? it->second : Json(kB);
    }
    for (size_t i : datasets) all[i] = everyKeyGrid(w);
    out.push_back({call, all});
    auto idsFor = [&](const rpc::Param& p) {
        std::set<int64_t> pick{kB, int64_t(w.branch)};
        const std::string s = stem(p.name);
        for (const Stored& st : w.rows) {
            const bool declared = !p.names.table.empty() && qualified(toLower(p.names.table)) == st.table;
            bool related = declared;
            for (const auto& k : st.pk) related = related || (!s.empty() && stem(k) == s);
            if (!related && !s.empty() && s.size() >= 4) related = st.table.find(s) != std::string::npos;
            if (related)
                for (const auto& k : st.pk)
                    if (st.row[k].is_number_integer()) pick.insert(st.row[k].get<int64_t>());
        }
        for (size_t k = 0; k < window && !w.ids.empty(); ++k) pick.insert(w.ids[(turn * window + k) % w.ids.size()]);
        ++turn;
        return pick;
    };
    for (size_t i : ints)
        for (int64_t id : idsFor(m.params[i])) {
            Json one = base;
            one[i] = id;
            out.push_back({call, one});
        }
    for (size_t i : texts) {
        std::set<std::string> pick;
        for (size_t k = 0; k < window && !w.texts.empty(); ++k) pick.insert(w.texts[(turn * window + k) % w.texts.size()]);
        ++turn;
        const rpc::Param& p = m.params[i];
        if (const Stored* st = p.names.table.empty() ? nullptr : w.of(p.names.table))
            if (st->row.contains(p.names.key) && st->row[p.names.key].is_string())
                pick.insert(st->row[p.names.key].get<std::string>());
        for (const auto& t : pick) {
            Json one = base;
            one[i] = t;
            out.push_back({call, one});
        }
    }
    for (size_t i : datasets) {
        const rpc::Param& p = m.params[i];
        std::set<std::string> tables;
        for (const auto& r : p.names.refs) tables.insert(r.table);
        for (const auto& t : tables)
            if (const Stored* st = w.of(t)) {
                Json one = base;
                one[i] = wireDataset({sentBack(*st)});
                out.push_back({call, one});
            }
        Json one = base;
        one[i] = everyKeyGrid(w);
        out.push_back({call, one});
    }
    return out;
}

// The columns a statement selects, read with every parameter null.
std::vector<std::string> columnsOf(const std::string& sql) {
    rpc::NamedSql n = rpc::bindNames(sql);
    db::Params nulls;
    for (size_t i = 0; i < n.names.size(); ++i) nulls.push_back(db::Param{});
    std::vector<std::string> out;
    try {
        db::Result r = test::sql().run("select * from (" + n.sql + ") q limit 0", nulls);
        for (size_t i = 0; i < r.columnCount(); ++i) out.push_back(toLower(r.column(i).name));
    } catch (const std::exception&) {
    }
    return out;
}

Json only(const Json& row, const std::vector<std::string>& cols) {
    Json o = Json::object();
    for (const auto& c : cols)
        if (row.contains(c)) o[c] = row[c];
    return o;
}

// A new row like B's child, under B's header, without its company and its own ids; its text keys new.
Json childLike(const Stored& s, const std::vector<std::string>& cols) {
    Json n = only(s.row, cols);
    n.erase("empresa_id");
    for (const auto& d : s.defaulted) n.erase(d);
    for (const auto& k : s.keyTexts)
        if (n.contains(k) && n[k].is_string()) n[k] = "N" + n[k].get<std::string>().substr(1);
    return n;
}

// A change to B's row: a text that is no key, else the company moved to A's.
Json changeOf(const Stored& s, const std::vector<std::string>& cols, const std::vector<std::string>& keys) {
    Json n = Json::object();
    for (const auto& c : cols)
        if (s.row.contains(c) && s.row[c].is_string() && !s.keyTexts.count(c) &&
            std::find(keys.begin(), keys.end(), c) == keys.end())
            return n[c] = s.row[c].get<std::string>() == "q" ? "r" : "QZBR", n;
    if (s.row.contains("empresa_id")) n["empresa_id"] = kA;
    return n;
}

// Reads, updates and deletes of B's rows through a provider, nested details under B's headers too, and
// inserts of children under B's headers that leave the company out.
std::vector<Call> providerCalls(const World& w, const std::string& cls, const rpc::Provider& p, size_t window,
                                size_t& turn) {
    std::vector<Call> out;
    const std::string get = cls + ".AS_GetRecords", apply = cls + ".AS_ApplyUpdates";
    const std::vector<std::string> names = rpc::bindNames(p.sql()).names;
    Json byName = Json::object();
    for (const auto& n : names) {
        auto it = w.byColumn.find(n);
        byName[n] = it != w.byColumn.end() ? it->second : Json(kB);
    }
    out.push_back({get, {p.name(), byName}});
    for (const auto& n : names) {
        Json base = Json::object();
        for (const auto& m : names) base[m] = 1;
        for (size_t k = 0; k < window && !w.ids.empty(); ++k) {
            Json one = base;
            one[n] = w.ids[(turn * window + k) % w.ids.size()];
            out.push_back({get, {p.name(), one}});
        }
        ++turn;
        if (!w.texts.empty()) {
            Json one = base;
            one[n] = w.texts[turn % w.texts.size()];
            out.push_back({get, {p.name(), one}});
        }
    }
    if (p.operations().empty() || p.table().empty()) return out;
    const Stored* s = w.of(p.table());
    if (!s) return out;
    const std::vector<std::string> cols = columnsOf(p.sql());
    const Json old = only(s->row, cols);
    auto delta = [&](Json rows) { out.push_back({apply, {p.name(), std::move(rows), -1}}); };
    delta(Json::array({{{"op", "update"}, {"old", old}, {"new", changeOf(*s, cols, p.keys())}}}));
    if (s->row.contains("empresa_id") && std::find(cols.begin(), cols.end(), "empresa_id") != cols.end())
        delta(Json::array({{{"op", "update"}, {"old", old}, {"new", {{"empresa_id", kA}}}}}));
    delta(Json::array({{{"op", "delete"}, {"old", old}}}));
    // A child table: a new row under B's header, its company left out.
    if (!s->row.contains("empresa_id") || std::find(cols.begin(), cols.end(), "empresa_id") == cols.end())
        delta(Json::array({{{"op", "insert"}, {"new", childLike(*s, cols)}}}));
    for (const rpc::DetailDef& d : p.details()) {
        const Stored* c = w.of(d.table);
        if (!c) continue;
        const std::vector<std::string> dcols = columnsOf(d.sql);
        const Json dold = only(c->row, dcols);
        auto nested = [&](Json rows) {
            delta(Json::array({{{"op", "update"}, {"old", old}, {"new", Json::object()},
                                {"details", {{d.field, std::move(rows)}}}}}));
        };
        nested(Json::array({{{"op", "update"}, {"old", dold}, {"new", changeOf(*c, dcols, d.keys)}}}));
        nested(Json::array({{{"op", "delete"}, {"old", dold}}}));
        nested(Json::array({{{"op", "insert"}, {"new", childLike(*c, dcols)}}}));
    }
    return out;
}

// The ordinary user of A: linked to A and its branch, with A's "ADM" profile.
int userOfA() {
    int usuario = test::addLoginUser("ORDINARIO", "clave1");
    test::linkCompany(usuario, kA);
    test::linkBranch(usuario, kA, 1);
    test::administrador(usuario, kA);
    return usuario;
}

struct Findings {
    std::vector<std::string> shown, changed, skipped;
    size_t called = 0;
};

// Calls each class's methods and providers on `workers` sessions of the ordinary user, B's digests compared
// after each class. `classes` empty: every class.
Findings walk(const World& w, test::TestServer& server, const std::set<std::string>& classes, size_t window,
              bool withProviders = true, size_t workers = 4) {
    Findings f;
    std::mutex mu;
    auto r = test::registry();
    auto last = digests(w);
    size_t turn = 0;
    for (const std::string& name : r->classNames()) {
        if (!classes.empty() && !classes.count(name)) continue;
        const rpc::ClassEntry* c = r->find(name);
        if (!c) continue;
        std::vector<Call> calls;
        for (const auto& mn : c->order) {
            const rpc::Method* m = c->find(mn);
            if (!m) continue;
            std::string why;
            if (m->params.size() == 1 && m->params[0].kind == "object") continue;  // a creation handler
            if (leftAlone(c->name, *m, why)) {
                f.skipped.push_back(c->name + "." + m->name + ": " + why);
                continue;
            }
            for (auto& x : callsFor(w, c->name, *m, window, turn)) calls.push_back(std::move(x));
        }
        if (withProviders)
            for (const auto& p : c->providers)
                for (auto& x : providerCalls(w, c->name, *p, window, turn)) calls.push_back(std::move(x));
        std::vector<std::thread> pool;
        const auto started = std::chrono::steady_clock::now();
        for (size_t k = 0; k < workers; ++k)
            pool.emplace_back([&, k] {
                std::unique_ptr<test::Client> client;
                auto connect = [&] {
                    client = std::make_unique<test::Client>(server.port());
                    client->call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""});
                };
                connect();
                for (size_t i = k; i < calls.size(); i += workers) {
                    Json reply;
                    try {
                        reply = client->call(calls[i].method, calls[i].params);
                    } catch (const std::exception&) {
                        reply = Json::object();
                    }
                    if (reply.is_null() || reply.empty()) connect();
                    std::string s = shownOfB(reply.value("result", Json()));
                    std::lock_guard lock(mu);
                    ++f.called;
                    if (!s.empty())
                        f.shown.push_back(calls[i].method + " " + calls[i].params.dump().substr(0, 300) + ": " +
                                          s.substr(0, 120));
                }
            });
        for (auto& t : pool) t.join();
        if (auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
            ms > 5000)
            std::cout << "lenta: " << name << " " << calls.size() << " llamadas, " << ms << " ms\n";
        auto now = digests(w);
        for (const auto& [t, d] : now)
            if (last.at(t) != d) f.changed.push_back(name + ": " + t);
        last = std::move(now);
    }
    return f;
}

class CompanyWalk : public ::testing::Test {
protected:
    void SetUp() override {
        world = seedB();
        userOfA();
    }
    World world;
};

TEST_F(CompanyWalk, AnotherCompanysRowsNamedByTheirIdsStayUntouchedAndUnseen) {
    ASSERT_GT(world.rows.size(), 160u) << (world.skipped.empty() ? "" : world.skipped[0]);
    for (const auto& t : world.skipped) std::cout << "sin sembrar: " << t.substr(0, 160) << "\n";
    for (const char* t : {"public.liquidaciones", "public.documentos_cxc", "public.facturas_clientes",
                          "public.clientes", "public.clientes_contactos", "inventarios.inv_entradas_almacen",
                          "inventarios.inv_salidas_almacen", "public.facturas_compras"})
        EXPECT_NE(world.of(t), nullptr) << t;
    // B's ids differ from table to table and from the company numbers.
    EXPECT_GT(world.ids.size(), 100u);
    EXPECT_EQ(std::count(world.ids.begin(), world.ids.end(), int64_t(kA)), 0);
    test::TestServer server;
    Findings f = walk(world, server, {}, 6);
    EXPECT_GT(f.called, 10000u);
    std::cout << f.called << " llamadas, " << world.ids.size() << " ids y " << world.texts.size()
              << " llaves de texto de B en " << world.rows.size() << " tablas\n";
    EXPECT_TRUE(f.changed.empty()) << f.changed.size() << " tables of company B changed, first: "
                                   << (f.changed.empty() ? "" : f.changed[0]);
    EXPECT_TRUE(f.shown.empty()) << f.shown.size() << " replies showed company B, first: "
                                 << (f.shown.empty() ? "" : f.shown[0]);
    for (const auto& s : f.shown) ADD_FAILURE() << s;
    for (const auto& t : f.changed) ADD_FAILURE() << "changed: " << t;
}

// With one kind of check switched off, the walk finds B's rows changed or shown where it finds none with
// every check on: class by class over the classes whose statements use that kind, until one shows it.
class CompanyWalkSwitches : public CompanyWalk {
protected:
    void TearDown() override { set(true); }
    std::atomic<bool>* which = nullptr;
    void set(bool on) {
        if (which) *which = on;
    }
    // The classes with a method parameter stated `kind`; for children, naming a table without a company of
    // its own.
    std::vector<std::string> classesStating(rpc::Names::What kind, bool childTable) {
        std::vector<std::string> out;
        auto r = test::registry();
        for (const std::string& name : r->classNames()) {
            const rpc::ClassEntry* c = r->find(name);
            bool uses = false;
            for (const auto& [k, m] : c->methods)
                for (const auto& p : m.params) {
                    if (p.names.what != kind) continue;
                    std::vector<rpc::Names::Ref> refs = p.names.refs;
                    if (refs.empty()) refs.push_back({"", p.names.table, ""});
                    bool child = false;
                    for (const auto& ref : refs)
                        if (const Stored* s = world.of(ref.table); s && !s->row.contains("empresa_id")) child = true;
                    uses = uses || !childTable || child;
                }
            if (uses) out.push_back(name);
        }
        return out;
    }
    // The first class whose walk finds with the check off what it does not find with it on.
    std::string firstShown(std::atomic<bool>& check, rpc::Names::What kind, bool childTable) {
        which = &check;
        const std::vector<std::string> classes = classesStating(kind, childTable);
        if (classes.empty()) return "none";
        test::TestServer server;
        for (const std::string& cls : classes) {
            set(true);
            Findings on = walk(world, server, {cls}, 0, false, 2);
            set(false);
            Findings off = walk(world, server, {cls}, 0, false, 2);
            set(true);
            std::set<std::string> seen(on.shown.begin(), on.shown.end());
            seen.insert(on.changed.begin(), on.changed.end());
            for (const auto& x : off.shown)
                if (!seen.count(x)) return x;
            for (const auto& x : off.changed)
                if (!seen.count(x)) return "changed: " + x;
        }
        return "";
    }
};

TEST_F(CompanyWalkSwitches, WithoutTheLookUpOfReferencedRowsBsRowsAreReached) {
    std::string shown = firstShown(rpc::reachSwitches().references, rpc::Names::What::Row, false);
    EXPECT_NE(shown, "");
    std::cout << shown << "\n";
}

// Rows sent back and children: tests/rpc/company_children_test.cpp switches each off on a row it holds.

}  // namespace
}  // namespace zf
