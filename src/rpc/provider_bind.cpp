// Binding a provider's statements: ":name" parameters, a table's column types, a client's values.
#include "rpc/provider_bind.h"

#include <cstdio>

namespace zf::rpc {

// "$n"; built in steps, since GCC 12 warns falsely on the one-expression form at -O3.
std::string placeholder(size_t n) {
    std::string s(1, '$');
    s += std::to_string(n);
    return s;
}

// Scans the text once and copies it, turning each `:name` into `$n`. `names` keeps the lower-case
// names in order of first use, so the name at index n-1 supplies `$n`, and a repeated name reuses
// its number: `a = :Id or b = :id` gives `a = $1 or b = $1` with the single name `id`.
NamedSql bindNames(const std::string& in) {
    NamedSql out;
    std::map<std::string, size_t> seen;
    size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        if (c == '\'' || c == '"') {
            // Quoted text is copied whole, so a colon inside it is not taken for a parameter. A
            // doubled quote, as in `'it''s'`, does not end it, and an unclosed quote runs to the
            // end of the input.
            size_t j = in.find(c, i + 1);
            while (j != std::string::npos && j + 1 < in.size() && in[j + 1] == c) j = in.find(c, j + 2);
            if (j == std::string::npos) j = in.size() - 1;
            out.sql.append(in, i, j - i + 1);
            i = j + 1;
            continue;
        }
        // A cast must be taken before the name test, or the second colon of `x::text` would start
        // a parameter called `text`.
        if (c == ':' && i + 1 < in.size() && in[i + 1] == ':') {
            out.sql += "::";
            i += 2;
            continue;
        }
        // A name starts with a letter or underscore, so the colon in `a[1:2]` is copied as it
        // stands. The uint8_t cast keeps bytes above 127 from reaching isalpha as negative values,
        // which is undefined.
        if (c == ':' && i + 1 < in.size() && (std::isalpha(uint8_t(in[i + 1])) || in[i + 1] == '_')) {
            size_t j = i + 1;
            while (j < in.size() && (std::isalnum(uint8_t(in[j])) || in[j] == '_')) ++j;
            std::string name = toLower(in.substr(i + 1, j - i - 1));
            auto it = seen.find(name);
            size_t n;
            if (it == seen.end()) {
                out.names.push_back(name);
                n = out.names.size();
                seen[name] = n;
            } else {
                n = it->second;
            }
            out.sql += placeholder(n);
            i = j;
            continue;
        }
        out.sql += c;
        ++i;
    }
    return out;
}

std::string quoteIdent(const std::string& s) {
    std::string q = "\"";
    for (char c : s) {
        // An inner quote is doubled, so `a"b` becomes `"a""b"` and cannot end the identifier
        // early.
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// A default that is no more than a null, however cast, fills nothing; an identity or a generated column does.
const char* const kColumns = R"(
    select a.attname::text as name, format_type(a.atttypid, a.atttypmod) as type,
           (a.attidentity <> '' or a.attgenerated <> '' or
            coalesce(pg_get_expr(d.adbin, d.adrelid) !~* '^[(\s]*null[)\s]*(::.*)?$', false)) as defaulted
      from pg_attribute a
      left join pg_attrdef d on d.adrelid = a.attrelid and d.adnum = a.attnum
     where a.attrelid = $1::regclass and a.attnum > 0 and not a.attisdropped
     order by a.attnum)";

TableInfo tableInfo(db::Connection& c, const std::string& table) {
    TableInfo t;
    auto r = c.query(kColumns, table);
    for (size_t i = 0; i < r.rowCount(); ++i) {
        std::string n = r.get<std::string>(i, "name");
        t.types[toLower(n)] = r.get<std::string>(i, "type");
        // emplace keeps the first spelling when two columns differ only in case; `order` keeps
        // both, so `ident` can still match either exactly.
        t.names.emplace(toLower(n), n);
        t.order.push_back(n);
        if (r.get<bool>(i, "defaulted")) t.defaulted.insert(toLower(n));
    }
    if (t.order.empty()) throw Error("La tabla " + table + " no existe");
    return t;
}

db::Param columnParam(const std::string& type, const Json& v) {
    if (v.is_null()) return {};
    if (type == "bytea") {
        if (!v.is_string()) throw Error("Se esperaba base64 para un campo binario");
        return {17, base64Decode(v.get<std::string>()), true};
    }
    if (v.is_boolean()) return {0, std::string(v.get<bool>() ? "t" : "f")};
    if (v.is_string()) return {0, v.get<std::string>()};
    // Seventeen significant digits bring back the same double: 0.1 is sent as
    // `0.10000000000000001`.
    if (v.is_number_float()) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
        return {0, std::string(buf)};
    }
    if (v.is_number()) return {0, v.dump()};
    throw Error("Valor no válido: " + v.dump());
}

db::Params paramsFor(const NamedSql& ns, const Json& params, const std::function<Value(const std::string&)>& byName) {
    db::Params out;
    // Exactly one value is pushed per name, null when the client gave none, because its position
    // is what ties it to its `$n`.
    for (size_t i = 0; i < ns.names.size(); ++i) {
        const std::string& n = ns.names[i];
        if (byName) {
            out.push_back(db::toParam(byName(n)));
            continue;
        }
        const Json* v = nullptr;
        if (params.is_object()) {
            for (auto it = params.begin(); it != params.end(); ++it)
                if (toLower(it.key()) == n) v = &it.value();
        } else if (params.is_array() && i < params.size()) {
            v = &params[i];
        }
        if (!v || v->is_null()) {
            out.push_back({});
            continue;
        }
        out.push_back(db::toParam(valueFromJson(*v)));
    }
    return out;
}

}  // namespace zf::rpc
