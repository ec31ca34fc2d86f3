// A module's database connection over libpq: bound parameters only, transactions by libpq's own status.
#pragma once
#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "db/result.h"

namespace zf::db {

class Pool;

// A database error; sqlstate tells unique violations and the like apart.
// The fields libpq gives beside the text, where the server filled them (constraint errors mostly).
struct DbErrorFields {
    std::string column, constraint, table;
};
class DbError : public Error {
public:
    DbError(const std::string& msg, std::string sqlstate, DbErrorFields fields = {})
        : Error(msg), sqlstate_(std::move(sqlstate)), fields_(std::move(fields)) {}
    const std::string& sqlstate() const { return sqlstate_; }
    const DbErrorFields& fields() const { return fields_; }
private:
    std::string sqlstate_;
    DbErrorFields fields_;
};

// Why a session could not be opened, as libpq reports it: the host unknown or out of reach, the
// database missing (3D000), the login refused (28P01, 28000), the connection refused; else Other.
enum class ConnectFailure { HostUnreachable, DatabaseMissing, LoginRefused, Refused, Other };

class ConnectError : public DbError {
public:
    ConnectError(const std::string& msg, std::string sqlstate, ConnectFailure f)
        : DbError(msg, std::move(sqlstate)), failure_(f) {}
    ConnectFailure failure() const { return failure_; }
private:
    ConnectFailure failure_;
};

// One bound parameter: its type and its text (or bytes) form.
struct Param {
    unsigned oid = 0;
    std::optional<std::string> data;
    bool binary = false;
};

Param toParam(std::nullptr_t);
Param toParam(bool v);
Param toParam(int32_t v);
Param toParam(int64_t v);
Param toParam(double v);
Param toParam(const Currency& v);
Param toParam(std::string_view v);
Param toParam(const std::string& v);
Param toParam(const char* v);
Param toParam(const Date& v);
Param toParam(const DateTime& v);
Param toParam(const Bytes& v);
Param toParam(const Value& v);
Param toParam(const std::vector<int32_t>& ids);  // one integer[] parameter: "= any($n)"
inline Param toParam(const Param& p) { return p; }
template <class T> Param toParam(const std::optional<T>& v) { return v ? toParam(*v) : toParam(nullptr); }

using Params = std::vector<Param>;

struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

struct PgCancelDeleter {
    void operator()(PGcancel* c) const { PQfreeCancel(c); }
};

// A pooled database session and the statements prepared on it: they live and die together, so a
// statement a call has run before is neither parsed nor planned again by the next call.
struct PooledSession {
    PooledSession() = default;
    PooledSession(const PooledSession&) = delete;
    PooledSession& operator=(const PooledSession&) = delete;
    ~PooledSession();  // counted out of its pool

    PgConnPtr conn;
    std::unique_ptr<PGcancel, PgCancelDeleter> cancel;  // made once, usable from any thread
    // What the session knows of a statement it keeps, worked out once when it was prepared.
    struct Kept {
        std::string name;
        bool changesSession = false;  // leaves something on the session past its transaction
        bool wholeRows = false;       // its rows follow a table's columns
    };
    std::unordered_map<std::string, Kept> prepared;  // text and parameter types -> the statement
    unsigned named = 0;
    bool dirty = false;  // a statement may have changed the session's state: reset before reuse
    Pool* owner = nullptr;

    static constexpr size_t maxPrepared = 256;
};
using PooledSessionPtr = std::unique_ptr<PooledSession>;

class Connection {
public:
    explicit Connection(Pool& pool) : pool_(&pool) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void open();  // takes a session from the pool; done implicitly by the first statement
    bool isOpen() const { return session_ != nullptr; }
    void close();  // gives the session back (rolled back if a transaction is open)

    // Any statement; the result holds its rows.
    template <class... A> Result query(std::string_view sql, const A&... args) {
        return run(sql, Params{toParam(args)...});
    }
    Result run(std::string_view sql, const Params& params) { return run(sql, params, true); }

    // The same, planned for this call's own values: sent unprepared (the unnamed statement) with its
    // parameters in one round trip, never kept. For the few statements whose best plan depends on them.
    template <class... A> Result queryUnprepared(std::string_view sql, const A&... args) {
        return run(sql, Params{toParam(args)...}, false);
    }
    Result runUnprepared(std::string_view sql, const Params& params) { return run(sql, params, false); }

    // A statement that returns no rows; the count of rows it changed.
    template <class... A> int64_t exec(std::string_view sql, const A&... args) {
        return run(sql, Params{toParam(args)...}).affected();
    }
    // Exactly one row, else an error.
    template <class... A> Result one(std::string_view sql, const A&... args) {
        Result r = run(sql, Params{toParam(args)...});
        if (r.rowCount() != 1)
            throw Error("Se esperaba un renglón y la consulta devolvió " + std::to_string(r.rowCount()));
        return r;
    }
    // One value of exactly one row; std::optional<T> accepts no row or null.
    template <class T, class... A> T value(std::string_view sql, const A&... args) {
        Result r = run(sql, Params{toParam(args)...});
        if constexpr (IsOptional<T>::value) {
            if (r.rowCount() == 0 || r.isNull(0, 0)) return std::nullopt;
            return r.get<typename T::value_type>(0, 0);
        } else {
            if (r.rowCount() != 1 || r.columnCount() < 1)
                throw Error("Se esperaba un valor y la consulta devolvió " + std::to_string(r.rowCount()) + " renglones");
            return r.get<T>(0, 0);
        }
    }

    // The names of the columns a statement would return, from the server's description of it: the
    // statement is parsed and planned, never run.
    std::vector<std::string> columnNames(std::string_view sql, const Params& params);

    bool inTransaction();  // from libpq's own transaction status
    void begin();          // read committed
    void commit();
    void rollback();       // never throws

    PGconn* raw();

private:
    Result run(std::string_view sql, const Params& params, bool keep);
    PGresult* execute(const std::string& sql, const Params& params, bool keep);
    PGconn* conn() const { return session_ ? session_->conn.get() : nullptr; }

    Pool* pool_;
    PooledSessionPtr session_;
    unsigned generation_ = 0;
    bool firstStatementDone_ = false;
};

// Starts a transaction when none is active; only the guard that started it commits it.
// Leaving the scope without commit() rolls back what it started.
class Transaction {
public:
    explicit Transaction(Connection& c);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    bool owner() const { return owner_; }
private:
    Connection& c_;
    bool owner_ = false;
    bool done_ = false;
};

// The next value of "<table>_<column>_seq" (or of the named sequence).
int64_t nextId(Connection& c, std::string_view table, std::string_view column);
int64_t nextSequence(Connection& c, std::string_view sequence);

// One more than the current maximum of `column` in `table` where `scope` holds, an empty set counting as 0.
// `scope` is the module's own literal condition over $1…$n; inside a transaction the code is
// serialised by an advisory lock on (table, column, scope values) until that transaction ends.
template <class... A>
int64_t nextCode(Connection& c, std::string_view table, std::string_view column, std::string_view scope,
                 const A&... args);
int64_t nextCodeWith(Connection& c, std::string_view table, std::string_view column, std::string_view scope,
                     const Params& params);

template <class... A>
int64_t nextCode(Connection& c, std::string_view table, std::string_view column, std::string_view scope,
                 const A&... args) {
    return nextCodeWith(c, table, column, scope, Params{toParam(args)...});
}

}  // namespace zf::db
