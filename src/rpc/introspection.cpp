/*
 * Answers questions about what the server publishes: `list` gives the built classes, or the
 * methods and providers of one, and `describe` gives a single method or provider. Answers come
 * from the registry in memory, except a provider's columns, which are read from the database and
 * only when a pool is passed. Both requests build their objects with the same helpers, so a method
 * looks the same in either answer.
 */
#include "rpc/introspection.h"

#include <algorithm>
#include <map>

#include "core/ini.h"
#include "core/text.h"
#include "db/connection.h"
#include "rpc/kindrefusal.h"
#include "rpc/provider.h"

namespace zf::rpc {

namespace {

const char* modeName(Param::Mode m) {
    switch (m) {
        case Param::Mode::In: return "in";
        case Param::Mode::Out: return "out";
        case Param::Mode::Var: return "var";
    }
    return "";
}

Json methodJson(const ClassEntry& cls, const Method& m) {
    Json params = Json::array();
    for (const auto& p : m.params) params.push_back({{"name", p.name}, {"kind", p.kind}, {"mode", modeName(p.mode)}});
    return {{"class", cls.name}, {"method", m.name}, {"params", params}, {"anonymous", m.anonymous}};
}

// Having no operations is tested first: a provider that writes nothing is read-only whatever its
// rule says.
std::string ruleText(const Provider& p) {
    if (p.operations().empty()) return "read-only";
    return p.rule() == UpdateRule::KeyOnly ? "key" : "all";
}

Json providerJson(const Provider& p) {
    Json ops = Json::array();
    // The words come out in this fixed order, whatever order the provider declared them in; a
    // read-only provider gives an empty list.
    for (auto [op, word] : {std::pair{Operation::Insert, "insert"}, std::pair{Operation::Update, "update"},
                            std::pair{Operation::Delete, "delete"}})
        if (p.operations().count(op)) ops.push_back(word);
    return {{"name", p.name()}, {"params", p.paramNames()}, {"keys", p.keys()}, {"rule", ruleText(p)},
            {"operations", ops}};
}

}  // namespace

// One line in words for a provider's write rule. A provider `p` with keys a and b, updating by key
// and without deletes, gives "`p` by key (`a`, `b`), inserts and updates only".
std::string providerRuleLine(const Provider& p) {
    std::string s = "`" + p.name() + "` ";
    if (p.operations().empty()) return s + "read-only";
    if (p.rule() == UpdateRule::KeyOnly) {
        s += "by key (";
        for (size_t i = 0; i < p.keys().size(); ++i) s += (i ? ", `" : "`") + p.keys()[i] + "`";
        s += ")";
    } else {
        s += "by every value as read";
    }
    // Only a partial set is spelled out; a provider with all three operations gets no mention of
    // them.
    if (p.operations().size() < 3) {
        std::string ops;
        for (auto [op, word] : {std::pair{Operation::Insert, "inserts"}, std::pair{Operation::Update, "updates"},
                                std::pair{Operation::Delete, "deletes"}})
            if (p.operations().count(op)) ops += (ops.empty() ? "" : " and ") + std::string(word);
        s += ", " + ops + " only";
    }
    if (p.multiple()) s += ", several rows per change";
    return s;
}

namespace {

// The columns a provider's read serves, without running it: each one's kind on the wire, and the type its
// table gives it ("" for a column the statement computes, which no delta writes); the nested details last.
Json providerColumns(db::Pool& pool, const Provider& p) {
    db::Connection c(pool);
    // The statement's named parameters become positional ones, and `ns.names` tells how many
    // values the query must be given.
    NamedSql ns = bindNames(p.sql());
    // `limit 0` returns the column layout and no rows.
    db::Result layout = c.run("select * from (" + ns.sql + ") zf_q limit 0", db::Params(ns.names.size()));
    std::map<std::string, std::string> types;
    if (!p.table().empty()) {
        // `to_regclass` yields null for a table that does not exist, so the query finds no rows
        // instead of failing and the types stay empty. Positive `attnum` leaves out system
        // columns, and dropped columns remain in the catalog until filtered here. `format_type`
        // includes the modifier, as in numeric(12,2).
        db::Result cat = c.query("select attname::text, format_type(atttypid, atttypmod) from pg_attribute "
                                 "where attrelid = to_regclass($1) and attnum > 0 and not attisdropped",
                                 p.table());
        for (size_t i = 0; i < cat.rowCount(); ++i)
            types[toLower(cat.get<std::string>(i, 0))] = cat.get<std::string>(i, 1);
    }
    Json cols = Json::array();
    for (size_t i = 0; i < layout.columnCount(); ++i) {
        const Column& col = layout.column(i);
        // Columns are matched to the table by name alone, ignoring case; an alias the table does
        // not have gets an empty type.
        auto t = types.find(toLower(col.name));
        bool key = std::any_of(p.keys().begin(), p.keys().end(),
                               [&](const std::string& k) { return toLower(k) == toLower(col.name); });
        cols.push_back({{"name", col.name}, {"kind", fieldKindCode(col.kind)}, {"size", col.size},
                        {"type", t == types.end() ? "" : t->second}, {"key", key}});
    }
    // Details are not columns of the statement, so they are added by hand, with a `table` entry
    // the other columns lack.
    for (const auto& d : p.details())
        cols.push_back({{"name", d.field}, {"kind", fieldKindCode(FieldKind::DataSet)}, {"size", 0}, {"type", ""},
                        {"key", false}, {"table", d.table}});
    return cols;
}

// Extends the object that `list` gives for the provider. Without a pool the `columns` entry is
// absent rather than empty.
Json describeProvider(const ClassEntry& cls, const Provider& p, db::Pool* pool) {
    Json out = providerJson(p);
    out["class"] = cls.name;
    out["provider"] = p.name();
    out["table"] = p.table();
    out["multiple"] = p.multiple();
    out["line"] = providerRuleLine(p);
    if (pool) out["columns"] = providerColumns(*pool, p);
    return out;
}

}  // namespace

bool isIntrospection(std::string_view className) { return toLower(className) == "registry"; }

// For callers without a database: the same answers, minus a provider's columns.
Json introspect(const Registry& reg, std::string_view method, const Json& params) {
    return introspect(reg, method, params, nullptr);
}

Json introspect(const Registry& reg, std::string_view method, const Json& params, db::Pool* pool) {
    std::string m = toLower(method);
    // A missing or null parameter reads as empty text; any other kind than a string is refused,
    // with its position counted from 1.
    auto text = [&](size_t i) -> std::string {
        if (params.size() <= i || params[i].is_null()) return "";
        if (!params[i].is_string())
            throw Error("Parámetro " + std::to_string(i + 1) + ": " + wrongKindText("String", params[i]));
        return params[i].get<std::string>();
    };
    if (m == "list") {
        if (params.size() > 1)
            throw Error("El método Registry.list espera a lo más 1 parámetro (clase) y recibió " +
                        std::to_string(params.size()));
        std::string name = text(0);
        // An empty name asks for every class, just as a missing one does.
        if (name.empty()) {
            Json classes = Json::array();
            for (const auto& n : reg.classNames()) {
                const ClassEntry* c = reg.find(n);
                // A class not built is left out here, and is answered as unknown when asked for by
                // name.
                if (!c->built) continue;
                Json providers = Json::array();
                for (const auto& p : c->providers) providers.push_back(p->name());
                classes.push_back({{"class", c->name}, {"methods", c->order.size()}, {"providers", providers}});
            }
            return {{"classes", classes}};
        }
        const ClassEntry* c = reg.find(name);
        if (!c || !c->built) throw Error("Clase desconocida: " + excerpt(name));
        Json methods = Json::array(), providers = Json::array();
        // `order` holds the names in listing order and `find` is dereferenced unchecked, so each
        // name in it must resolve to a method.
        for (const auto& n : c->order) methods.push_back(methodJson(*c, *c->find(n)));
        for (const auto& p : c->providers) providers.push_back(providerJson(*p));
        return {{"class", c->name}, {"methods", methods}, {"providers", providers}};
    }
    if (m == "describe") {
        if (params.size() != 1)
            throw Error("El método Registry.describe espera 1 parámetro (metodo o proveedor) y recibió " +
                        std::to_string(params.size()));
        std::string full = text(0);
        size_t dot = full.find('.');
        // Text without a dot gives no class and is refused on the next line, where `substr` with
        // npos quotes the whole of it. Past that refusal `dot` is a valid position.
        const ClassEntry* c = dot == std::string::npos ? nullptr : reg.find(full.substr(0, dot));
        if (!c || !c->built) throw Error("Clase desconocida: " + excerpt(full.substr(0, dot)));
        const std::string name = full.substr(dot + 1);
        // Methods are looked up before providers, so a method wins if the two share a name.
        if (const Method* me = c->find(name)) return methodJson(*c, *me);
        if (const Provider* p = c->provider(name)) return describeProvider(*c, *p, pool);
        // The provider calls take the provider's name: point at what can be described.
        if (isProviderCall(name) && !c->providers.empty()) {
            // Lists the full names that `describe` accepts, such as "Class.provider", so the
            // caller can repeat the request with one of them.
            std::string names;
            for (const auto& p : c->providers) names += (names.empty() ? "" : ", ") + c->name + "." + p->name();
            throw Error(c->name + "." + excerpt(name) + " es una llamada de proveedor; se describe cada proveedor: " +
                        names);
        }
        throw Error("Método desconocido: " + c->name + "." + excerpt(name));
    }
    // Quotes the method as the client wrote it, not the lowercase copy used for matching.
    throw Error("Método desconocido: Registry." + excerpt(method));
}

}  // namespace zf::rpc
