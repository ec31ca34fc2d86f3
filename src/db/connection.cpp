#include "db/connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "db/budget.h"
#include "db/pool.h"
#include "db/resultcap.h"

namespace zf::db {

namespace {
std::string fmtDouble(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}
}  // namespace

Param toParam(std::nullptr_t) { return {}; }
Param toParam(bool v) { return {16, std::string(v ? "t" : "f")}; }
Param toParam(int32_t v) { return {23, std::to_string(v)}; }
Param toParam(int64_t v) { return {20, std::to_string(v)}; }
Param toParam(double v) { return {701, fmtDouble(v)}; }
Param toParam(const Currency& v) { return {1700, v.toString()}; }
// Text goes untyped, so the server reads it as whatever the column or context needs.
Param toParam(std::string_view v) { return {0, std::string(v)}; }
Param toParam(const std::string& v) { return {0, v}; }
Param toParam(const char* v) { return v ? Param{0, std::string(v)} : Param{}; }
Param toParam(const Date& v) { return {1082, v.toString()}; }
Param toParam(const DateTime& v) { return {1114, v.toString()}; }
Param toParam(const Bytes& v) { return {17, v.data, true}; }

Param toParam(const Value& v) {
    return std::visit([](const auto& x) -> Param {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) return {};
        else if constexpr (std::is_same_v<T, DatasetPtr>) throw Error("Un conjunto de datos no puede ser parámetro de una sentencia");
        else return toParam(x);
    }, v.storage());
}

Param toParam(const std::vector<int32_t>& ids) {
    std::string text = "{";
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    return {1007, text + "}"};
}

Connection::~Connection() { close(); }

void Connection::open() {
    if (!session_) {
        session_ = pool_->acquire(generation_);
        firstStatementDone_ = false;
    }
}

void Connection::close() {
    if (session_) pool_->release(std::move(session_), generation_);
}

PGconn* Connection::raw() {
    open();
    session_->dirty = true;  // whatever is done with it directly, the next call gets a clean session
    return conn();
}

namespace {

// The statements calls repeat are kept prepared; utility statements (begin, set, lock…) are cheap to
// parse, and some cannot be prepared at all.
bool worthPreparing(std::string_view sql) {
    size_t i = 0;
    while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
    std::string word;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])) && word.size() < 8)
        word += char(std::tolower(static_cast<unsigned char>(sql[i++])));
    return word == "select" || word == "insert" || word == "update" || word == "delete" || word == "with" ||
           word == "values";
}

bool containsNoCase(std::string_view text, std::string_view word) {
    auto low = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return low(a) == low(b); }) != text.end();
}

std::string firstWords(std::string_view sql, size_t count) {
    std::string out;
    size_t i = 0;
    for (size_t w = 0; w < count; ++w) {
        while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
        if (w) out += ' ';
        while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])) && out.size() < 32)
            out += char(std::tolower(static_cast<unsigned char>(sql[i++])));
    }
    return out;
}

// Whether a statement may leave something on the session past its transaction (a setting, a temporary
// table, a session lock, a cursor held open): the session is then reset before the next call gets it.
bool changesSession(std::string_view sql) {
    std::string two = firstWords(sql, 2);
    std::string one = two.substr(0, two.find(' '));
    for (const char* w : {"select", "insert", "update", "delete", "with", "values"})
        if (one == w)
            return containsNoCase(sql, "set_config") ||
                   (containsNoCase(sql, "advisory_lock") && !containsNoCase(sql, "advisory_xact_lock"));
    for (const char* w : {"begin", "start", "commit", "end", "rollback", "abort", "savepoint", "release", "lock"})
        if (one == w) return false;
    return !(two == "set local" || two == "set transaction" || two == "set constraints");
}

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string lowerWord(std::string_view sql, size_t a, size_t b) {
    std::string w;
    for (size_t i = a; i < b; ++i) w += char(std::tolower(static_cast<unsigned char>(sql[i])));
    return w;
}

// The identifier ending just before `end` (spaces skipped), empty when there is none.
std::string wordBefore(std::string_view sql, size_t end) {
    size_t b = end;
    while (b > 0 && std::isspace(static_cast<unsigned char>(sql[b - 1]))) --b;
    size_t a = b;
    while (a > 0 && identChar(sql[a - 1])) --a;
    return lowerWord(sql, a, b);
}

// The identifier starting at or after `from` (spaces skipped), and where it ends.
std::pair<std::string, size_t> wordAfter(std::string_view sql, size_t from) {
    size_t a = from;
    while (a < sql.size() && std::isspace(static_cast<unsigned char>(sql[a]))) ++a;
    size_t b = a;
    while (b < sql.size() && identChar(sql[b])) ++b;
    return {lowerWord(sql, a, b), b};
}

// The names the statement gives its own row sources: common table expressions (`v as (`) and the
// aliases of subqueries and function calls (`) v`, `) as v`). Their columns are those their own
// select lists name, which are judged where they stand.
std::set<std::string> derivedNames(std::string_view sql) {
    std::set<std::string> names;
    for (size_t i = sql.find('('); i != std::string_view::npos; i = sql.find('(', i + 1)) {
        // `name as (`, `name as materialized (`, `name as not materialized (`, `name (cols) as (`
        size_t b = i;
        std::string w = wordBefore(sql, b);
        for (int guard = 0; guard < 2 && (w == "materialized" || w == "not"); ++guard) {
            while (b > 0 && std::isspace(static_cast<unsigned char>(sql[b - 1]))) --b;
            b -= w.size();
            w = wordBefore(sql, b);
        }
        if (w != "as") continue;
        while (b > 0 && std::isspace(static_cast<unsigned char>(sql[b - 1]))) --b;
        b -= 2;
        while (b > 0 && std::isspace(static_cast<unsigned char>(sql[b - 1]))) --b;
        if (b > 0 && sql[b - 1] == ')') {  // a column list: skip back to its opening parenthesis
            size_t depth = 0, k = b;
            while (k > 0) {
                char c = sql[--k];
                if (c == ')') ++depth;
                else if (c == '(' && --depth == 0) break;
            }
            b = k;
        }
        std::string name = wordBefore(sql, b);
        if (!name.empty()) names.insert(name);
    }
    for (size_t i = sql.find(')'); i != std::string_view::npos; i = sql.find(')', i + 1)) {
        auto [w, end] = wordAfter(sql, i + 1);
        if (w == "as") w = wordAfter(sql, end).first;
        if (!w.empty()) names.insert(w);
    }
    return names;
}

// Whether the statement's rows have the shape of a table as it is now (`select *`, `t.*`, `returning *`):
// adding a column changes them, which a kept statement cannot survive inside a transaction. A `*` over a
// row source the statement makes itself is not, so the statements that build on their own expressions
// stay kept there.
bool takesWholeRows(std::string_view sql) {
    std::optional<std::set<std::string>> derived;
    auto isDerived = [&](const std::string& name) {
        if (!derived) derived = derivedNames(sql);
        return derived->count(name) > 0;
    };
    for (size_t i = sql.find('*'); i != std::string_view::npos; i = sql.find('*', i + 1)) {
        size_t b = i;
        while (b > 0 && std::isspace(static_cast<unsigned char>(sql[b - 1]))) --b;
        if (b > 0 && sql[b - 1] == '(') continue;  // count(*)
        if (b > 0 && sql[b - 1] == '.') {
            if (!isDerived(wordBefore(sql, b - 1))) return true;
            continue;
        }
        size_t a = i + 1;
        while (a < sql.size() && std::isspace(static_cast<unsigned char>(sql[a]))) ++a;
        if (a == sql.size() || sql[a] == ',' || sql[a] == ')' || sql[a] == ';') return true;
        auto [next, end] = wordAfter(sql, a);
        if (next == "from") {
            // `select * from v` of a source the statement made; a parenthesis is a subquery judged itself.
            size_t c = end;
            while (c < sql.size() && std::isspace(static_cast<unsigned char>(sql[c]))) ++c;
            if (c < sql.size() && sql[c] == '(') continue;
            std::string source = wordAfter(sql, c).first;
            if (!isDerived(source)) return true;
        }
    }
    return false;
}

bool resultTypeChanged(const PGresult* r) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    return state && msg && std::string_view(state) == "0A000" &&
           std::string_view(msg).find("cached plan must not change result type") != std::string_view::npos;
}

}  // namespace

namespace {
std::atomic<size_t> gMaxResultBytes{size_t(256) << 20};
}  // namespace

void setMaxResultBytes(size_t bytes) { gMaxResultBytes = bytes; }
size_t maxResultBytes() { return gMaxResultBytes.load(std::memory_order_relaxed); }

namespace {

// What a row takes once copied into the result it joins: its texts with their ends and its cells' entries.
size_t rowBytes(const PGresult* row) {
    const int n = PQnfields(row);
    size_t bytes = 2 * sizeof(void*) + size_t(n) * (sizeof(int) + sizeof(char*));
    for (int i = 0; i < n; ++i)
        if (!PQgetisnull(row, 0, i)) bytes += size_t(PQgetlength(row, 0, i)) + 1;
    return bytes;
}

bool append(PGresult* rows, const PGresult* row) {
    const int at = PQntuples(rows), n = PQnfields(row);
    for (int i = 0; i < n; ++i) {
        bool null = PQgetisnull(row, 0, i);
        if (!PQsetvalue(rows, at, i, null ? nullptr : PQgetvalue(row, 0, i), null ? -1 : PQgetlength(row, 0, i)))
            return false;
    }
    return true;
}

// The answer to the statement just sent. Its rows are read one at a time into the first row's result, each
// charged to the reply budget before it is kept (a call may wait there for memory), so a result past
// max_result_mib is refused before it is whole; the rest of its rows are read and dropped, leaving the
// session ready for the next statement.
PGresult* gather(PGconn* c) {
    PQsetSingleRowMode(c);
    PGresult* rows = nullptr;
    PGresult* last = nullptr;
    ResultCharge charge;
    bool tooLarge = false, noMemory = false;
    while (PGresult* r = PQgetResult(c)) {
        if (PQresultStatus(r) != PGRES_SINGLE_TUPLE) {
            if (last) PQclear(last);
            last = r;
            continue;
        }
        if (tooLarge || noMemory) {
            PQclear(r);
            continue;
        }
        const bool fits = rows ? charge.room(PQresultMemorySize(rows), rowBytes(r)) : charge.room(0, PQresultMemorySize(r));
        if (!fits || (rows && !append(rows, r))) {
            (fits ? noMemory : tooLarge) = true;
            if (rows) PQclear(rows);
            rows = nullptr;
            charge.drop();
        } else if (!rows) {
            rows = r;
            continue;
        }
        PQclear(r);
    }
    if (tooLarge || noMemory) {
        if (last) PQclear(last);
        if (noMemory) throw std::bad_alloc();
        throw Error(std::string(kResultTooLarge) + " (" + std::to_string(maxResultBytes() >> 20) + " MiB)");
    }
    if (!rows) return last;
    if (!last || PQresultStatus(last) != PGRES_TUPLES_OK) {  // the statement failed after some rows
        PQclear(rows);
        return last;
    }
    PQclear(last);
    charge.attach(rows);
    return rows;
}

}  // namespace

constexpr const char* kNulText = "Un texto con el carácter nulo (U+0000) no puede llegar a la base de datos";

PGresult* Connection::execute(const std::string& sql, const Params& params, bool keep) {
    const int n = int(params.size());
    std::vector<const char*> values(params.size());
    std::vector<int> lengths(params.size()), formats(params.size());
    std::vector<Oid> types(params.size());
    // libpq reads texts up to their first NUL: such a text would reach the statement cut short.
    if (sql.find('\0') != std::string::npos) throw Error(kNulText);
    for (size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        if (!p.binary && p.data && p.data->find('\0') != std::string::npos) throw Error(kNulText);
        values[i] = p.data ? p.data->data() : nullptr;
        lengths[i] = p.data ? int(p.data->size()) : 0;
        formats[i] = p.binary ? 1 : 0;
        types[i] = p.oid;
    }
    PGconn* c = conn();
    auto once = [&] {
        if (!PQsendQueryParams(c, sql.c_str(), n, types.data(), values.data(), lengths.data(), formats.data(), 0))
            return static_cast<PGresult*>(nullptr);
        return gather(c);
    };
    PGTransactionStatusType status = PQtransactionStatus(c);
    auto asWritten = [&] {
        if (changesSession(sql)) session_->dirty = true;
        return once();
    };
    if (!keep || !worthPreparing(sql) || status == PQTRANS_INERROR) return asWritten();

    std::string key = sql;
    key += '\0';
    for (Oid t : types) key += std::to_string(t) + ',';
    auto& prepared = session_->prepared;
    auto it = prepared.find(key);
    // Inside a transaction a kept statement whose row shape follows its table's would fail, and take
    // the transaction with it, once the table gained a column: such statements run as written there.
    if (it != prepared.end() && status != PQTRANS_IDLE && it->second.wholeRows) return asWritten();
    if (it == prepared.end()) {
        const bool wholeRows = takesWholeRows(sql);
        if (status != PQTRANS_IDLE && wholeRows) return asWritten();
        if (prepared.size() >= PooledSession::maxPrepared) {
            PGresult* d = PQexec(c, "deallocate all");
            bool ok = d && PQresultStatus(d) == PGRES_COMMAND_OK;
            if (d) PQclear(d);
            if (!ok) return asWritten();
            prepared.clear();
        }
        std::string name = "zf_" + std::to_string(++session_->named);
        const bool changes = changesSession(sql);
        if (changes) session_->dirty = true;
        PGresult* p = PQprepare(c, name.c_str(), sql.c_str(), n, types.data());
        // A statement that does not parse fails here exactly as it would have run.
        if (!p || PQresultStatus(p) != PGRES_COMMAND_OK) return p;
        PQclear(p);
        it = prepared.emplace(std::move(key), PooledSession::Kept{std::move(name), changes, wholeRows}).first;
    }
    if (it->second.changesSession) session_->dirty = true;
    PGresult* r = PQsendQueryPrepared(c, it->second.name.c_str(), n, values.data(), lengths.data(), formats.data(), 0)
                      ? gather(c)
                      : nullptr;
    // The columns of a table changed under a kept statement: it is dropped, and outside a transaction the
    // statement (which ran nothing) runs again as written.
    if (r && PQresultStatus(r) == PGRES_FATAL_ERROR && resultTypeChanged(r)) {
        prepared.erase(it);
        if (PQtransactionStatus(c) == PQTRANS_IDLE) {
            PQclear(r);
            return once();
        }
    }
    return r;
}

Result Connection::run(std::string_view sql, const Params& params, bool keep) {
    std::string text(sql);
    open();
    bool reused = !firstStatementDone_;
    PGresult* r = execute(text, params, keep);
    // A pooled session that the server dropped meanwhile fails its first statement before running it: retry once.
    if (reused && PQstatus(conn()) == CONNECTION_BAD) {
        if (r) PQclear(r);
        session_.reset();
        open();
        r = execute(text, params, keep);
    }
    firstStatementDone_ = true;
    if (!r) throw DbError(PQerrorMessage(conn()), "");
    ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_SINGLE_TUPLE) return Result(r);
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string msg = primary ? primary : PQerrorMessage(conn());
    std::string code = state ? state : "";
    auto field = [r](int f) {
        const char* v = PQresultErrorField(r, f);
        return std::string(v ? v : "");
    };
    DbErrorFields fields{field(PG_DIAG_COLUMN_NAME), field(PG_DIAG_CONSTRAINT_NAME), field(PG_DIAG_TABLE_NAME)};
    PQclear(r);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    throw DbError(msg, code, std::move(fields));
}

std::vector<std::string> Connection::columnNames(std::string_view sql, const Params& params) {
    std::string text(sql);
    if (text.find('\0') != std::string::npos) throw Error(kNulText);
    std::vector<Oid> types;
    for (const Param& p : params) types.push_back(p.oid);
    open();
    auto check = [&](PGresult* r) {
        if (r && PQresultStatus(r) == PGRES_COMMAND_OK) return r;
        const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        std::string msg = primary ? primary : PQerrorMessage(conn());
        std::string code = state ? state : "";
        if (r) PQclear(r);
        throw DbError(msg, code);
    };
    PQclear(check(PQprepare(conn(), "", text.c_str(), int(types.size()), types.data())));
    PGresult* d = check(PQdescribePrepared(conn(), ""));
    std::vector<std::string> names;
    for (int i = 0; i < PQnfields(d); ++i) names.emplace_back(PQfname(d, i));
    PQclear(d);
    return names;
}

bool Connection::inTransaction() {
    if (!session_) return false;
    PGTransactionStatusType s = PQtransactionStatus(conn());
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
}

void Connection::begin() { run("begin isolation level read committed", {}); }
void Connection::commit() { run("commit", {}); }

void Connection::rollback() {
    if (!inTransaction()) return;
    PGresult* r = PQexec(conn(), "rollback");
    if (r) PQclear(r);
}

Transaction::Transaction(Connection& c) : c_(c) {
    if (!c_.inTransaction()) {
        c_.begin();
        owner_ = true;
    }
}

Transaction::~Transaction() {
    if (owner_ && !done_) c_.rollback();
}

void Transaction::commit() {
    if (owner_ && !done_) {
        done_ = true;
        c_.commit();
    }
}

int64_t nextSequence(Connection& c, std::string_view sequence) {
    return c.value<int64_t>("select nextval($1::regclass)", sequence);
}

int64_t nextId(Connection& c, std::string_view table, std::string_view column) {
    std::string seq(table);
    seq += '_';
    seq += column;
    seq += "_seq";
    return nextSequence(c, seq);
}

int64_t nextCodeWith(Connection& c, std::string_view table, std::string_view column, std::string_view scope,
                     const Params& params) {
    if (c.inTransaction()) {
        std::string key(table);
        key += '|';
        key += column;
        for (const auto& p : params) {
            key += '|';
            key += p.data ? *p.data : "null";
        }
        c.exec("select pg_advisory_xact_lock(hashtext($1))", key);
    }
    std::string sql = "select coalesce(max(" + std::string(column) + "),0) + 1 from " + std::string(table);
    if (!scope.empty()) sql += " where " + std::string(scope);
    Result r = c.run(sql, params);
    return r.get<int64_t>(0, 0);
}

}  // namespace zf::db
