// A session of company A meets company B's rows only through their ids: every published method, provider
// read and provider deletion, called with B's ids, leaves B's rows as they were and answers none of them.
// The walk reads no declaration of what a method reaches: it seeds B in every table that carries a company
// and looks at the rows and the replies.
#include <map>
#include <memory>
#include <set>

#include "links.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

// Company B, and the id of each of its rows in every table: a call that names any id of B names 9972.
constexpr int kB = 9972;
constexpr const char* kMark = "B9972";

struct Seeded {
    std::vector<std::string> tables;
    std::vector<std::string> skipped;
};

// One row of company B in every table with `empresa_id`, each id 9972, each text that fits the mark. A
// reference to a table of companies names B's row there (written in an earlier round); one to any other
// table is left null, or takes a row that table has.
Seeded seedB() {
    Seeded s;
    db::Result tables = test::sql().query(R"(
        select c.table_schema || '.' || c.table_name
          from information_schema.columns c
          join information_schema.tables t using (table_schema, table_name)
         where c.column_name = 'empresa_id' and t.table_type = 'BASE TABLE'
           and c.table_schema not in ('pg_catalog', 'information_schema', 'catalogossat')
         order by 1)");
    std::vector<std::string> pending;
    for (size_t i = 0; i < tables.rowCount(); ++i) pending.push_back(tables.get<std::string>(i, 0));
    std::map<std::string, std::string> failures;
    for (bool progress = true; progress && !pending.empty();) {
        progress = false;
        std::vector<std::string> left;
        for (const std::string& table : pending) {
            db::Result cols = test::sql().query(R"(
                select a.attname::text, format_type(a.atttypid, a.atttypmod), a.attnotnull,
                       pg_get_expr(d.adbin, d.adrelid) is not null or a.attidentity <> '',
                       coalesce(nullif(a.atttypmod, -1) - 4, 0), t.typcategory::text,
                       f.confrelid::regclass::text, r.attname::text,
                       exists (select 1 from pg_attribute e
                                where e.attrelid = f.confrelid and e.attname = 'empresa_id' and not e.attisdropped)
                  from pg_attribute a
                  join pg_type t on t.oid = a.atttypid
                  left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
                  left join pg_constraint f on f.conrelid = a.attrelid and f.contype = 'f'
                                           and f.conkey = array[a.attnum]::smallint[]
                  left join pg_attribute r on r.attrelid = f.confrelid and r.attnum = f.confkey[1]
                 where a.attrelid = $1::regclass and a.attnum > 0 and not a.attisdropped and a.attgenerated = ''
                 order by a.attnum)",
                                                table);
            std::string names, values;
            std::set<std::string> seen;
            for (size_t c = 0; c < cols.rowCount(); ++c) {
                const std::string name = cols.get<std::string>(c, 0), type = cols.get<std::string>(c, 1),
                                  category = cols.get<std::string>(c, 5);
                if (!seen.insert(name).second) continue;  // a column under two references
                const bool required = cols.get<bool>(c, 2) && !cols.get<bool>(c, 3);
                const int length = cols.get<int32_t>(c, 4);
                const bool reference = !cols.isNull(c, 6), companies = !cols.isNull(c, 8) && cols.get<bool>(c, 8);
                std::string v;
                if (reference && !companies) {
                    if (!required) continue;
                    v = "(select min(" + cols.get<std::string>(c, 7) + ") from " + cols.get<std::string>(c, 6) + ")";
                } else if (category == "N" && (reference || name == "empresa_id" || name == "id" ||
                                               name.ends_with("_id") || name.starts_with("id"))) {
                    v = std::to_string(kB);
                } else if (category == "S") {
                    v = (length == 0 || length >= 5) ? std::string("'") + kMark + "'" : "'B'";
                } else if (!required) {
                    continue;
                } else if (category == "N") {
                    v = "1";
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
            try {
                test::sql().exec("insert into " + table + " (" + names + ") values (" + values + ")");
                s.tables.push_back(table);
                progress = true;
            } catch (const std::exception& e) {
                left.push_back(table);
                failures[table] = e.what();
            }
        }
        pending = std::move(left);
    }
    for (const auto& t : pending) s.skipped.push_back(t + ": " + failures[t]);
    return s;
}

std::map<std::string, std::string> digests(const std::vector<std::string>& tables) {
    std::map<std::string, std::string> d;
    for (const auto& t : tables)
        d[t] = test::sql().value<std::string>("select coalesce(md5(string_agg(x::text, '|' order by x::text)), '') from " +
                                              t + " x where empresa_id = $1",
                                              kB);
    return d;
}

// What of B a reply shows: a dataset row of company B, or a text carrying B's mark.
std::string shownOfB(const Json& v) {
    if (v.is_string()) return v.get<std::string>().find(kMark) != std::string::npos ? v.get<std::string>() : "";
    if (v.is_object()) {
        if (auto t = v.find("table"); t != v.end() && t->is_array())
            for (const Json& c : *t)
                if (c.is_array() && !c.empty() && c[0].is_string() && toLower(c[0].get<std::string>()) == "empresa_id")
                    for (const Json& e : v[c[0].get<std::string>()])
                        if (e == kB) return "a row of company " + std::to_string(kB);
        for (const auto& [k, x] : v.items())
            if (auto s = shownOfB(x); !s.empty()) return k + ": " + s;
    }
    if (v.is_array())
        for (const Json& x : v)
            if (auto s = shownOfB(x); !s.empty()) return s;
    return "";
}

// Methods the walk leaves alone: those open before login, and those that reach other companies by design.
bool leftAlone(const std::string& cls, const rpc::Method& m, std::string& why) {
    if (m.anonymous) return why = "open before login", true;
    for (const auto& [name, reason] : rpc::anyCompanyMethods(*test::registry()))
        if (toLower(name) == toLower(cls + "." + m.name)) return why = reason, true;
    return false;
}

TEST(CompanyWalk, AnotherCompanysRowsNamedByTheirIdsStayUntouchedAndUnseen) {
    int usuario = test::addLoginUser("ORDINARIO", "clave1");
    test::sql().exec("insert into empresas (empresa_id, razon_social, clave) values (1, 'A', 1) on conflict do nothing");
    test::sql().exec("insert into sucursales (sucursal_id, empresa_id, clave, nombre) values (1, 1, 1, 'A1') "
                     "on conflict do nothing");
    test::linkCompany(usuario, 1);
    test::linkBranch(usuario, 1, 1);
    Seeded seeded = seedB();
    ASSERT_GT(seeded.tables.size(), 100u) << (seeded.skipped.empty() ? "" : seeded.skipped[0]);
    for (const auto& t : seeded.skipped) std::cout << "sin sembrar: " << t.substr(0, 160) << "\n";
    for (const char* t : {"public.liquidaciones", "public.documentos_cxc", "public.facturas_clientes",
                                 "public.clientes", "inventarios.inv_entradas_almacen", "inventarios.inv_salidas_almacen",
                                 "public.facturas_compras"})
        EXPECT_NE(std::find(seeded.tables.begin(), seeded.tables.end(), t), seeded.tables.end()) << t;
    const std::map<std::string, std::string> before = digests(seeded.tables);

    // Through the server's port, on a session of the ordinary user; a connection the server ends is
    // opened again.
    test::TestServer server;
    std::unique_ptr<test::Client> client;
    auto connect = [&] {
        client = std::make_unique<test::Client>(server.port());
        ASSERT_EQ(client->call("TdmSAutenticacion.validarUsuario", {"ORDINARIO", "clave1", 0, "", "", ""})["result"].back(),
                  true);
    };
    connect();
    auto r = test::registry();
    std::vector<std::string> shown, skipped;
    size_t called = 0;
    auto look = [&](const std::string& call, const Json& params) {
        ++called;
        Json reply;
        try {
            reply = client->call(call, params);
        } catch (const std::exception&) {
            reply = Json::object();
        }
        if (reply.is_null() || reply.empty()) connect();
        if (auto s = shownOfB(reply.value("result", Json())); !s.empty())
            shown.push_back(call + " " + params.dump().substr(0, 80) + ": " + s.substr(0, 120));
    };
    auto last = before;
    std::vector<std::string> changed;
    for (const std::string& name : r->classNames()) {
        const rpc::ClassEntry* c = r->find(name);
        // B's tables after each class, to name the class that changed one.
        struct Check {
            std::map<std::string, std::string>& last;
            const std::vector<std::string>& tables;
            std::vector<std::string>& changed;
            std::string cls;
            ~Check() {
                auto now = digests(tables);
                for (const auto& [t, d] : now)
                    if (last.at(t) != d) changed.push_back(cls + ": " + t);
                last = std::move(now);
            }
        } check{last, seeded.tables, changed, name};
        for (const auto& [key, m] : c->methods) {
            std::string why;
            if (m.params.size() == 1 && m.params[0].kind == "object") continue;  // a creation handler
            if (leftAlone(c->name, m, why)) {
                skipped.push_back(c->name + "." + m.name + ": " + why);
                continue;
            }
            const std::string call = c->name + "." + m.name;
            std::vector<size_t> integers;
            Json base = Json::array();
            for (size_t i = 0; i < m.params.size(); ++i) {
                base.push_back(test::plainArgument(m.params[i]));
                if (m.params[i].mode != rpc::Param::Mode::Out &&
                    (m.params[i].kind == "integer" || m.params[i].kind == "largeint"))
                    integers.push_back(i);
            }
            if (integers.empty()) continue;
            // B's id in every integer, then in one at a time beside A's (company 1, branch 1, …).
            Json all = base;
            for (size_t i : integers) all[i] = kB;
            look(call, all);
            if (integers.size() > 1)
                for (size_t i : integers) {
                    Json one = base;
                    for (size_t j : integers) one[j] = j == i ? kB : 1;
                    look(call, one);
                }
        }
        for (const auto& p : c->providers) {
            Json params = Json::object();
            for (const auto& n : rpc::bindNames(p->sql()).names) params[n] = kB;
            look(c->name + ".AS_GetRecords", {p->name(), params});
            if (p->keys().empty()) continue;
            Json old = Json::object();
            for (const auto& k : p->keys()) old[k] = kB;
            look(c->name + ".AS_ApplyUpdates", {p->name(), Json::array({{{"op", "delete"}, {"old", old}}}), -1});
        }
    }
    EXPECT_GT(called, 1000u);
    EXPECT_TRUE(changed.empty()) << changed.size() << " tables of company B changed, first: "
                                 << (changed.empty() ? "" : changed[0]);
    EXPECT_TRUE(shown.empty()) << shown.size() << " replies showed company B, first: "
                               << (shown.empty() ? "" : shown[0]);
    for (const auto& s : shown) ADD_FAILURE() << s;
    for (const auto& t : changed) ADD_FAILURE() << "changed: " << t;
}

}  // namespace
}  // namespace zf
