// The SQLSTATEs of a refused row, told as the field and the value at fault.
#include "rpc/provider_errors.h"

#include <map>

#include "core/text.h"
#include "rpc/provider_bind.h"

namespace zf::rpc {

// A string is quoted as its bare text, without JSON's quotation marks; other kinds are quoted as
// their JSON, so 5 gives 5 and a null gives null.
std::string shown(const Json& v) { return v.is_string() ? excerpt(v.get<std::string>()) : excerpt(v.dump()); }

// Flattens a delta row into value sets: the row's own first, then those of its details, with "new"
// before "old" for each. refusalCause quotes the first match, so this order decides which value a
// message shows. The results point into `row`, which must outlive them. A row that is not an
// object gives an empty list.
std::vector<RowValues> rowValues(const Json& row, const std::string& table, const std::vector<DetailDef>& details) {
    std::vector<RowValues> out;
    if (!row.is_object()) return out;
    for (const char* side : {"new", "old"})
        if (auto it = row.find(side); it != row.end() && it->is_object())
            out.push_back({table, &*it, side[0] == 'n'});
    // A detail set counts only when its key matches a DetailDef's field, without regard to case;
    // its rows take that definition's table. Only one level is read: details inside a detail row
    // are not followed.
    if (auto dit = row.find("details"); dit != row.end() && dit->is_object())
        for (auto it = dit->begin(); it != dit->end(); ++it)
            for (const auto& d : details)
                if (toLower(d.field) == toLower(it.key()) && it->is_array())
                    for (const auto& dr : *it)
                        if (dr.is_object())
                            for (const char* side : {"new", "old"})
                                if (auto v = dr.find(side); v != dr.end() && v->is_object())
                                    out.push_back({d.table, &*v, side[0] == 'n'});
    return out;
}

namespace {

// The columns of a unique index (by its name and its table's), in the index's order.
const char* const kUniqueColumns = R"(
    select a.attname::text as name
      from pg_index i
      join pg_class ic on ic.oid = i.indexrelid
      join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any (i.indkey::int2[])
     where ic.relname = $1 and i.indrelid in (select oid from pg_class where relname = $2)
     order by array_position(i.indkey::int2[], a.attnum))";

// The referring columns of a foreign key (by its name and its table's) and the table it points at.
const char* const kForeignKeyColumns = R"(
    select k.confrelid::regclass::text as parent, a.attname::text as name
      from pg_constraint k
      join pg_attribute a on a.attrelid = k.conrelid and a.attnum = any (k.conkey)
     where k.conname = $1 and k.conrelid in (select oid from pg_class where relname = $2)
     order by array_position(k.conkey, a.attnum))";

// A table named with or without its schema, as the database's error fields name it (without).
bool sameTable(const std::string& written, const std::string& reported) {
    // Only the written name loses its schema: "public.Clientes" becomes "clientes" and matches a
    // reported "clientes".
    std::string w = toLower(written);
    size_t dot = w.rfind('.');
    return (dot == std::string::npos ? w : w.substr(dot + 1)) == toLower(reported);
}

// The declared width of a character column ("character varying(100)"), 0 when it has none.
size_t widthOf(const std::string& type) {
    // For "character varying(100)" stoul starts after the parenthesis and stops at the closing
    // one, giving 100. Types such as "text", or "character varying" without a width, give 0, which
    // the caller takes as no limit.
    if (type.rfind("character", 0) != 0) return 0;
    size_t open = type.find('(');
    return open == std::string::npos ? 0 : size_t(std::stoul(type.substr(open + 1)));
}

}  // namespace

// The SQLSTATE picks the way to the cause: unreadable and overlong values are searched for among
// `rows`, while constraint failures start from the names in the error's fields. The lookups and
// probes run on the same connection, so its transaction must accept statements again by now; in an
// aborted one they would fail too.
std::string refusalCause(db::Connection& c, const db::DbError& e, const std::string& op,
                         const std::vector<RowValues>& rows) {
    const std::string& state = e.sqlstate();
    const db::DbErrorFields& f = e.fields();
    std::map<std::string, TableInfo> infos;
    // Each table is described once per call, however many detail rows share it. The references
    // stay good as tables are added, because a std::map does not move its elements.
    auto infoOf = [&](const std::string& table) -> const TableInfo& {
        auto it = infos.find(table);
        if (it == infos.end()) it = infos.emplace(table, tableInfo(c, table)).first;
        return it->second;
    };
    auto field = [](const std::string& table, const std::string& col) {
        size_t dot = table.rfind('.');
        return (dot == std::string::npos ? table : table.substr(dot + 1)) + "." + col;
    };
    if (state == "22P02" || state == "22003" || state == "22007" || state == "22008" || state == "22018") {
        // The database does not say which bound value it could not read: each is tried as its column's type.
        for (const auto& rv : rows) {
            const TableInfo& info = infoOf(rv.table);
            for (auto it = rv.values->begin(); it != rv.values->end(); ++it) {
                // A null casts to any type, so it cannot be the culprit, and a key that is no
                // column has no type to try.
                if (it->is_null() || !info.has(it.key())) continue;
                const std::string& type = info.type(it.key());
                if (type == "bytea") continue;
                // A failed cast aborts the transaction up to the last savepoint. Without this one,
                // the rollback below would have nowhere near to return to and the caller's next
                // statement would be refused.
                c.exec("savepoint zf_probe");
                try {
                    // A type name cannot be a bound parameter, so it is joined to the text, taken
                    // from the table's description; the value itself is bound. The text "abc" for
                    // an integer column fails here and is the one reported.
                    c.run("select $1::" + type, {columnParam(type, *it)});
                    c.exec("release savepoint zf_probe");
                } catch (const db::DbError&) {
                    c.exec("rollback to savepoint zf_probe");
                    return "El valor «" + shown(*it) + "» no es válido para el campo " + field(rv.table, it.key()) + ".";
                }
            }
        }
        // Every value tried could be cast, so no field can be blamed.
        return "";
    }
    // Length is measured rather than probed, since an explicit cast to a character type with a
    // width cuts the text silently instead of failing.
    if (state == "22001") {
        for (const auto& rv : rows) {
            const TableInfo& info = infoOf(rv.table);
            for (auto it = rv.values->begin(); it != rv.values->end(); ++it) {
                if (!it->is_string() || !info.has(it.key())) continue;
                size_t n = widthOf(info.type(it.key()));
                // The width counts characters, not bytes: "ñ" takes two bytes in UTF-8 but uses
                // one place of the limit.
                if (n && utf8Length(it->get<std::string>()) > n)
                    return "El valor del campo " + field(rv.table, it.key()) + " excede los " + std::to_string(n) +
                           " caracteres.";
            }
        }
        return "";
    }
    if (state == "23502" && !f.column.empty()) return "El campo " + field(f.table, f.column) + " es obligatorio.";
    // A value of the row's own table, new before old.
    auto valueOf = [&](const std::string& table, const std::string& col) -> const Json* {
        // The first match wins, so an old value serves for a column that the new values leave out.
        for (const auto& rv : rows)
            if (sameTable(rv.table, table))
                for (auto it = rv.values->begin(); it != rv.values->end(); ++it)
                    if (toLower(it.key()) == toLower(col)) return &*it;
        // Callers print "?" for a column that the row did not bring.
        return nullptr;
    };
    if (state == "23505" && !f.constraint.empty()) {
        // The error names only the index, so its columns come from the catalog. An index on
        // empresa_id and clave might be told as "empresa_id = 3, clave = A1".
        db::Result cols = c.run(kUniqueColumns, {db::toParam(f.constraint), db::toParam(f.table)});
        std::string key;
        for (size_t i = 0; i < cols.rowCount(); ++i) {
            std::string col = cols.get<std::string>(i, "name");
            const Json* v = valueOf(f.table, col);
            key += (i ? ", " : "") + col + " = " + (v ? shown(*v) : std::string("?"));
        }
        // No columns came back: the index was not found, or it is made of expressions alone.
        if (key.empty()) return "";
        return "Ya existe un registro de " + f.table + " con " + key + ".";
    }
    // A foreign key fails from either end: a row points at a missing parent, or a parent still has
    // rows pointing at it. f.table is taken as the referring table in both cases, and `wroteLink`
    // tells them apart.
    if (state == "23503" && !f.constraint.empty()) {
        db::Result k = c.run(kForeignKeyColumns, {db::toParam(f.constraint), db::toParam(f.table)});
        if (k.rowCount() == 0) return "";
        std::string parent = k.get<std::string>(0, "parent");
        // The row wrote the referring columns: what they point at is missing. Else the row was the parent.
        bool wroteLink = false;
        std::string values, names;
        for (size_t i = 0; i < k.rowCount(); ++i) {
            std::string col = k.get<std::string>(i, "name");
            // Old values do not count: only a row that writes a referring column can have made a
            // broken link. One such column is enough for a key of several.
            for (const auto& rv : rows)
                if (rv.written && sameTable(rv.table, f.table))
                    for (auto it = rv.values->begin(); it != rv.values->end(); ++it)
                        if (toLower(it.key()) == toLower(col)) wroteLink = true;
            const Json* v = valueOf(f.table, col);
            names += (i ? ", " : "") + field(f.table, col);
            values += (i ? ", " : "") + (v ? shown(*v) : std::string("?"));
        }
        // A delete writes no link, so it is told from the parent's side whatever `rows` holds.
        if (op == "delete" || !wroteLink)
            return "El registro de " + parent + " tiene registros relacionados en " + f.table + ".";
        return (k.rowCount() == 1 ? "El campo " + names + " apunta a un registro de " + parent + " que no existe ("
                                  : "Los campos " + names + " apuntan a un registro de " + parent + " que no existe (") +
               values + ").";
    }
    // Other SQLSTATEs end here, as do constraint failures whose error lacks the column or
    // constraint name.
    return "";
}

}  // namespace zf::rpc
