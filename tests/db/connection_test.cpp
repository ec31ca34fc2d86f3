/*
 * Runs the database layer against a live PostgreSQL server: transactions, typed parameters, key
 * generation, pooled sessions, kept statements and the words of connection failures. A Connection
 * takes a session from a Pool and gives it back when destroyed, so inner blocks mark where a
 * session returns and a later Connection shows what was left on it. test::sql() works beside the
 * connection under test and sees just what has been committed, or changes a table behind its back.
 * Tests of limits and of failed logins build their own Pool, leaving the shared one as it was.
 */
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testing.h"

namespace zf {
namespace {

using test::sql;

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        sql().exec("create table if not exists t_tx (id int primary key, texto text)");
        sql().exec("truncate t_tx");
    }
    // Counts through sql() and not through the connection under test, so rows of an open
    // transaction do not show.
    int64_t rows() { return sql().value<int64_t>("select count(*) from t_tx"); }
};

// The third insert repeats key 1 and throws before commit is reached. Leaving the block destroys
// the guard, which has to roll back the two good rows as well.
TEST_F(TransactionTest, FailureAfterTwoOfThreeInsertsLeavesNone) {
    db::Connection c(test::pool());
    rpc::Session s;
    EXPECT_THROW({
        db::Transaction tx(c);
        c.exec("insert into t_tx values (1, 'a')");
        c.exec("insert into t_tx values (2, 'b')");
        c.exec("insert into t_tx values (1, 'duplicada')");
        tx.commit();
    }, db::DbError);
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(rows(), 0);
}

TEST_F(TransactionTest, InnerGuardDoesNotCommitItsCallersTransaction) {
    db::Connection c(test::pool());
    {
        db::Transaction outer(c);
        c.exec("insert into t_tx values (1, 'exterior')");
        {
            // A guard made while a transaction is already open does not own it, so its commit
            // leaves the work pending and the outer guard decides for both rows.
            db::Transaction inner(c);
            EXPECT_FALSE(inner.owner());
            c.exec("insert into t_tx values (2, 'interior')");
            inner.commit();
        }
        EXPECT_TRUE(c.inTransaction());
        EXPECT_EQ(rows(), 0) << "nothing is visible to others before the outer commit";
        // leaving without commit rolls back both
    }
    EXPECT_EQ(rows(), 0);
}

TEST_F(TransactionTest, TextParameterIsStoredAsGiven) {
    const std::string evil = "'); drop table t_tx; --";
    // The text travels as a parameter apart from the statement, so its quote and its "drop table"
    // are plain data and come back character for character.
    sql().exec("insert into t_tx values ($1, $2)", 7, evil);
    EXPECT_EQ(sql().value<std::string>("select texto from t_tx where id = $1", 7), evil);
}

TEST(ConnectionTest, TypedParametersRoundTrip) {
    // The casts fix the type the server sees for each parameter, so every value makes the trip out
    // and back as that type. 2^40 does not fit 32 bits, the bytes begin with a zero, and nullptr
    // arrives as null.
    auto r = sql().one("select $1::int4 a, $2::int8 b, $3::float8 c, $4::numeric(18,4) d, $5::bool e, $6::text f, "
                       "$7::date g, $8::timestamp h, $9::bytea i, $10::text j",
                       int32_t(-5), int64_t(1) << 40, 2.5, Currency::parse("123.4567"), true, std::string("ñandú"),
                       Date{2026, 2, 28}, DateTime{2026, 12, 21, 13, 45, 10, 0}, Bytes{std::string("\0\x01\xff", 3)},
                       nullptr);
    EXPECT_EQ(r.get<int32_t>(0, "a"), -5);
    EXPECT_EQ(r.get<int64_t>(0, "b"), int64_t(1) << 40);
    EXPECT_DOUBLE_EQ(r.get<double>(0, "c"), 2.5);
    EXPECT_EQ(r.get<Currency>(0, "d").toString(), "123.4567");
    // The declared precision and scale come along with the column, even for an expression that
    // belongs to no table.
    EXPECT_EQ(r.column(3).kind, FieldKind::BCD);
    EXPECT_EQ(r.column(3).precision, 18);
    EXPECT_EQ(r.column(3).scale, 4);
    EXPECT_TRUE(r.get<bool>(0, "e"));
    EXPECT_EQ(r.get<std::string>(0, "f"), "ñandú");
    EXPECT_EQ(r.get<Date>(0, "g"), (Date{2026, 2, 28}));
    EXPECT_EQ(r.get<DateTime>(0, "h").toString(), "2026-12-21T13:45:10");
    EXPECT_EQ(r.get<Bytes>(0, "i").data, std::string("\0\x01\xff", 3));
    EXPECT_TRUE(r.isNull(0, 9));
}

TEST(ConnectionTest, ColumnSizesComeFromTheTypes) {
    // A declared length gives a String of that size; text has none and is reported as a Memo.
    auto r = sql().query("select 'x'::varchar(30) a, 'y'::char(3) b, 'z'::text c");
    EXPECT_EQ(r.column(0).kind, FieldKind::String);
    EXPECT_EQ(r.column(0).size, 30);
    EXPECT_EQ(r.column(1).size, 3);
    EXPECT_EQ(r.column(2).kind, FieldKind::Memo);
}

TEST(ConnectionTest, ValueExpectationsAreChecked) {
    // A plain type needs a row to read, so no rows is an error; asking for an optional turns the
    // same case into nullopt. one() refuses two rows as well.
    EXPECT_THROW(sql().value<int>("select 1 where false"), Error);
    EXPECT_THROW(sql().one("select generate_series(1,2)"), Error);
    EXPECT_EQ(sql().value<std::optional<int>>("select 1 where false"), std::nullopt);
}

TEST(KeyIdiomTest, NextIdReadsTheTableSequenceAs64Bit) {
    sql().exec("create table if not exists t_seq (t_id bigserial primary key)");
    // setval marks 5000000000 as already used, so the next id is one more. Both are past 2^32, so
    // a 32-bit step anywhere on the way would change them.
    sql().exec("select setval('t_seq_t_id_seq', 5000000000)");
    db::Connection c(test::pool());
    EXPECT_EQ(db::nextId(c, "t_seq", "t_id"), 5000000001);
}

// Reading the maximum and inserting one more are two statements. Unless nextCode holds back other
// transactions on the same set until the commit, two threads would read the same maximum and
// insert the same code.
TEST(KeyIdiomTest, ConcurrentMaximumPlusOneInsertsGetDifferentCodes) {
    sql().exec("create table if not exists t_codes (empresa_id int, clave int, hilo int)");
    sql().exec("truncate t_codes");
    // The 50 belongs to another empresa_id and must not count: the codes for 1 go on from 7.
    sql().exec("insert into t_codes values (1, 7, 0), (2, 50, 0)");
    constexpr int kThreads = 8, kEach = 10;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                db::Connection c(test::pool());
                for (int i = 0; i < kEach; ++i) {
                    db::Transaction tx(c);
                    int64_t code = db::nextCode(c, "t_codes", "clave", "empresa_id = $1", 1);
                    // The pause widens the gap between reading the code and inserting it, so
                    // threads that were not held back would very likely collide.
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    c.exec("insert into t_codes values (1, $1, $2)", code, t);
                    tx.commit();
                }
            } catch (const std::exception& e) {
                // An exception that left the thread's function would end the whole test program,
                // so it is recorded here instead.
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    // Eight threads with ten inserts each, plus the row already there, make 81 different codes.
    EXPECT_EQ(sql().value<int64_t>("select count(distinct clave) from t_codes where empresa_id = 1"),
              kThreads * kEach + 1);
    // The largest is 7 + 80 = 87, so together with the count above no code was skipped either.
    EXPECT_EQ(sql().value<int64_t>("select max(clave) from t_codes where empresa_id = 1"), 7 + kThreads * kEach);
    db::Connection c(test::pool());
    EXPECT_EQ(db::nextCode(c, "t_codes", "clave", "empresa_id = $1", 3), 1) << "an empty set counts as 0";
}

TEST(PoolTest, ManyInstancesOneAfterAnotherReuseSessions) {
    test::pool();
    auto count = [] {
        // Counts the server's sessions on the test database, leaving out the one that asks.
        return sql().value<int64_t>("select count(*) from pg_stat_activity where datname = $1 and pid <> pg_backend_pid()",
                                    test::databaseName());
    };
    for (int i = 0; i < 200; ++i) {
        db::Connection c(test::pool());
        c.value<int>("select 1");
    }
    // Two hundred connections in turn must not leave two hundred sessions behind: no more stay
    // open than the pool keeps idle.
    EXPECT_LE(count(), int64_t(test::pool().maxIdle()));
}

TEST(PoolTest, SessionGivenBackInsideATransactionIsRolledBack) {
    sql().exec("create table if not exists t_pool (n int)");
    {
        db::Connection c(test::pool());
        // The transaction is begun by hand, with no guard to end it, so the rollback has to come
        // from giving the session back. Otherwise the next user of that session would find itself
        // inside it.
        c.begin();
        c.exec("insert into t_pool values (1)");
    }
    db::Connection c(test::pool());
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(c.value<int64_t>("select count(*) from t_pool"), 0);
}

// Statements are kept prepared on the pooled session; what a kept statement returns must stay what the
// statement itself would return, whatever happened to the tables since.
class PreparedStatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        sql().exec("create table if not exists t_prep (id int primary key, texto text)");
        sql().exec("truncate t_prep");
        sql().exec("insert into t_prep values (1, 'uno'), (2, 'dos')");
    }
    // pg_prepared_statements lists just the statements of the session that asks, so the question
    // must go through c; sql() would answer for another session.
    static int64_t kept(db::Connection& c, const std::string& text) {
        return c.value<int64_t>("select count(*) from pg_prepared_statements where statement = $1", text);
    }
};

TEST_F(PreparedStatementTest, ARepeatedStatementIsPreparedOnceAndSurvivesTheSessionsReturn) {
    const std::string q = "select texto from t_prep where id = $1";
    for (int i = 0; i < 3; ++i) {
        db::Connection c(test::pool());
        EXPECT_EQ(c.value<std::string>(q, 1 + i % 2), i % 2 ? "dos" : "uno");
        // The count stays at 1 on every turn: running the text again, even from a later
        // Connection, must not prepare a second copy on the session.
        EXPECT_EQ(kept(c, q), 1);
    }
}

TEST_F(PreparedStatementTest, ColumnsAddedUnderAKeptStatementShowOutsideATransaction) {
    db::Connection c(test::pool());
    const std::string q = "select * from t_prep where id = $1";
    EXPECT_EQ(c.run(q, {db::toParam(1)}).columnCount(), 2u);
    // Another session changes the table under the statement already kept. PostgreSQL refuses to
    // run a prepared statement whose result columns have changed, so the next run has to prepare
    // it again instead of failing or returning the old two columns.
    sql().exec("alter table t_prep add column extra int default 7");
    db::Result r = c.run(q, {db::toParam(1)});
    ASSERT_EQ(r.columnCount(), 3u);
    EXPECT_EQ(r.get<int>(0, "extra"), 7);
}

// Inside a transaction the failure would abort the transaction itself: no retry could mend it there.
TEST_F(PreparedStatementTest, ColumnsAddedUnderAKeptStatementShowInsideATransaction) {
    db::Connection c(test::pool());
    const std::string whole = "select * from t_prep where id = $1", qualified = "select t.* from t_prep t where id = $1",
                      written = "insert into t_prep values ($1, 'otro') returning *";
    // All three run before the column is added, so they are kept with two columns. They are the
    // three ways a star can stand in a statement: alone, behind an alias, and in a returning
    // clause.
    c.run(whole, {db::toParam(1)});
    c.run(qualified, {db::toParam(1)});
    c.run(written, {db::toParam(10)});
    sql().exec("alter table t_prep add column extra int default 7");
    db::Transaction tx(c);
    struct Case {
        const std::string* sql;
        int param;
    } cases[] = {{&whole, 1}, {&qualified, 2}, {&written, 11}};
    for (const auto& k : cases) {
        db::Result r = c.run(*k.sql, {db::toParam(k.param)});
        ASSERT_EQ(r.columnCount(), 3u) << *k.sql;
        EXPECT_EQ(r.get<int>(0, "extra"), 7) << *k.sql;
    }
    tx.commit();
    // The two rows of SetUp plus 10 and 11: the insert ran once before the change and once after
    // it.
    EXPECT_EQ(sql().value<int64_t>("select count(*) from t_prep"), 4);
}

// A session comes back from a call as a new session would be, its kept statements apart.
TEST_F(PreparedStatementTest, ASessionIsResetForTheNextCallAndKeepsItsStatements) {
    const std::string q = "select texto from t_prep where id = $1";
    {
        db::Connection c(test::pool());
        c.value<std::string>(q, 1);
        // A setting, a temporary table and an advisory lock outlive the statement that made them
        // and would pass to whoever gets the session next.
        c.exec("set application_name = 'cambiado'");
        c.exec("create temporary table t_temporal (n int)");
        c.exec("select pg_advisory_lock(4242)");
    }
    db::Connection c(test::pool());
    EXPECT_EQ(c.value<std::string>("select current_setting('application_name')"), "zentrafil");
    EXPECT_EQ(c.value<int64_t>("select count(*) from pg_class where relname = 't_temporal'"), 0);
    EXPECT_EQ(c.value<int64_t>("select count(*) from pg_locks where locktype = 'advisory' and objid = 4242"), 0);
    // DISCARD ALL would clear the three leftovers but drop the prepared statements with them, so
    // the reset has to be a narrower one.
    EXPECT_EQ(kept(c, q), 1);
    EXPECT_EQ(c.value<std::string>(q, 2), "dos");
}

// The form for statements planned for each call's values: never kept on the session, however often it runs,
// and what it leaves on the session is reset as for any statement.
TEST_F(PreparedStatementTest, AnUnpreparedStatementIsNeverKeptAndItsSessionStateIsReset) {
    const std::string q = "select texto from t_prep where id = $1";
    {
        db::Connection c(test::pool());
        // Seven runs go past the five after which PostgreSQL may give a prepared statement one
        // general plan, the thing this form is there to avoid.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(c.queryUnprepared(q, 1 + i % 2).get<std::string>(0, 0), i % 2 ? "dos" : "uno");
        EXPECT_EQ(kept(c, q), 0);
        // The false makes the setting last for the session and not just for the transaction, so
        // there is something left for the reset to undo.
        db::Result r = c.runUnprepared("select set_config('application_name', $1, false)", {db::toParam("cambiado")});
        EXPECT_EQ(r.rowCount(), 1u);
    }
    db::Connection c(test::pool());
    EXPECT_EQ(c.value<std::string>("select current_setting('application_name')"), "zentrafil");
    EXPECT_EQ(kept(c, q), 0);
}

TEST_F(PreparedStatementTest, ADroppedTableAndABadStatementFailWithTheirOwnMessages) {
    db::Connection c(test::pool());
    // This run leaves the statement kept, so the failure after the drop comes from a kept
    // statement and must still be the server's own, not one about preparing.
    c.value<std::string>("select texto from t_prep where id = $1", 1);
    sql().exec("drop table t_prep");
    try {
        c.value<std::string>("select texto from t_prep where id = $1", 1);
        FAIL() << "the dropped table was read";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("t_prep"), std::string::npos) << e.what();
        // 42P01 is PostgreSQL's code for an undefined table; 42703 below is the one for an
        // undefined column.
        EXPECT_EQ(e.sqlstate(), "42P01");
    }
    db::Transaction tx(c);
    try {
        c.exec("select nocolumna from pg_class");
        FAIL();
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.sqlstate(), "42703") << e.what();
    }
    // The failure does not close the transaction by itself. The server refuses further statements
    // in it until the rollback, after which the same session works again.
    EXPECT_TRUE(c.inTransaction());
    c.rollback();
    EXPECT_EQ(c.value<int>("select 1"), 1) << "the session stays usable";
}

TEST_F(PreparedStatementTest, OneTextWithParametersOfOtherTypesRunsAsEach) {
    db::Connection c(test::pool());
    // A prepared statement fixes the types of its parameters, so one kept for a number cannot
    // serve a bool. The same text must therefore be told apart by its parameter types as well.
    const std::string q = "select coalesce($1::text, 'nulo')";
    EXPECT_EQ(c.value<std::string>(q, nullptr), "nulo");
    EXPECT_EQ(c.value<std::string>(q, 5), "5");
    EXPECT_EQ(c.value<std::string>(q, std::string("x")), "x");
    EXPECT_EQ(c.value<std::string>(q, true), "true");
}

TEST_F(PreparedStatementTest, ManyDistinctStatementsStayWithinTheLimit) {
    db::Connection c(test::pool());
    // The number inside the text makes each statement a different one, forty more than the session
    // may keep.
    for (size_t i = 0; i < db::PooledSession::maxPrepared + 40; ++i)
        EXPECT_EQ(c.value<int64_t>("select " + std::to_string(i) + "::bigint + $1", 1), int64_t(i) + 1);
    int64_t count = 0;
    {
        db::Result r = c.run("select count(*) from pg_prepared_statements", {});
        count = r.get<int64_t>(0, 0);
    }
    EXPECT_LE(count, int64_t(db::PooledSession::maxPrepared) + 1);
    // This text was among the first to run. Whether it is still kept or had to make room for later
    // ones, it must answer 3 + 1.
    EXPECT_EQ(c.value<int64_t>("select 3::bigint + $1", 1), 4);
}

// At most the allowed sessions are open; a call past them waits for one to come back, and only past the
// wait does it fail, in words.
TEST(PoolTest, AcquiresPastTheLimitWaitForAFreeSession) {
    db::PoolLimits limits;
    limits.maxOpen = 2;
    limits.wait = std::chrono::milliseconds(300);
    db::Pool p([] { return db::readDefinition(test::settings().path); }, 2, limits);
    auto a = std::make_unique<db::Connection>(p), b = std::make_unique<db::Connection>(p);
    // A Connection takes its session at its first statement, not when it is built, so these two
    // statements are what fill the pool.
    a->value<int>("select 1");
    b->value<int>("select 1");
    try {
        db::Connection c(p);
        // Both sessions are in use and neither comes back, so this waits out the 300 ms and then
        // fails.
        c.value<int>("select 1");
        FAIL() << "a third session was opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "No hay una sesión libre de la base de datos; intente de nuevo en unos momentos");
    }
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        db::Connection c(p);
        got = c.value<int>("select 2") == 2;
    });
    // 100 ms is well within the 300 ms wait, so the thread should still be waiting here, neither
    // served nor refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got);
    // Destroying the Connection gives its session back, and that lets the waiting thread go on.
    a.reset();
    waiter.join();
    EXPECT_TRUE(got);
    // The peak stays at two: the waiter was handed the returned session and no third was opened.
    EXPECT_EQ(p.mostOpen(), 2u);
}

// Another database's failure says what the driver said, without where it is or the password.
TEST(DefinitionTest, AnotherDatabasesFailureTellsItsCauseApart) {
    auto base = db::readDefinition(test::settings().path);
    asio::io_context io;
    // Port 0 asks the system for a free port. Its number must be read before closing, and once
    // closed nobody listens there, so a connection to it is refused.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::string closedPort = std::to_string(probe.local_endpoint().port());
    probe.close();
    struct Case {
        const char* what;
        std::function<void(db::ConnectionDefinition&)> change;
        const char* cause;
    } cases[] = {
        {"a wrong password", [](db::ConnectionDefinition& d) { d.password = "NoEsLaClave123"; },
         "password authentication failed for user"},
        {"an unknown database", [](db::ConnectionDefinition& d) { d.database = "no_existe_zf"; },
         "database \"no_existe_zf\" does not exist"},
        {"a closed port", [&](db::ConnectionDefinition& d) { d.port = closedPort; }, "Connection refused"},
    };
    for (const auto& k : cases) {
        // Each case starts from a copy of the working definition and spoils one field, so the
        // cause reported can only come from that field.
        db::ConnectionDefinition d = base;
        k.change(d);
        // This pool is not marked as main, so its failures carry the driver's cause to the caller;
        // the next test sets main and expects the bare sentence.
        db::Pool p([d] { return d; }, 0);
        db::Connection c(p);
        // The capture has to be ended on both paths below, since gtest allows one capture of
        // stderr at a time and the next turn starts another.
        testing::internal::CaptureStderr();
        try {
            c.value<int>("select 1");
            testing::internal::GetCapturedStderr();
            ADD_FAILURE() << k.what << ": connected";
        } catch (const Error& e) {
            testing::internal::GetCapturedStderr();
            std::string m = e.what();
            EXPECT_EQ(m.rfind("No se pudo conectar a la base de datos: ", 0), 0u) << k.what << ": " << m;
            EXPECT_NE(m.find(k.cause), std::string::npos) << k.what << ": " << m;
            EXPECT_EQ(m.find("NoEsLaClave123"), std::string::npos) << m;
            EXPECT_EQ(m.find("127.0.0.1"), std::string::npos) << m;
            EXPECT_EQ(m.find("FATAL"), std::string::npos) << m;
        }
    }
}

// The operator's log names host and database; the caller's text names neither; the password is in none.
TEST(DefinitionTest, WrongPasswordLogsHostAndDatabaseButNotThePassword) {
    // The test works on a settings file of its own, so the password can be spoiled without
    // touching the one other tests use.
    std::string path = test::writeSettings("", "badpw");
    std::string text;
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    auto d = db::readDefinition(path);
    // 11 is the length of "password = ", so the replacement covers the key and the whole old
    // password.
    text.replace(text.find("password = " + d.password), 11 + d.password.size(), "password = NoEsLaClave123");
    {
        // Writing over an existing file keeps its permissions, which matters because
        // readDefinition refuses a file that others can read.
        std::ofstream out(path);
        out << text;
    }
    db::Pool p([path] { return db::readDefinition(path); }, 2, db::PoolLimits{.main = true});
    db::Connection c(p);
    testing::internal::CaptureStderr();
    try {
        c.value<int>("select 1");
        testing::internal::GetCapturedStderr();
        FAIL() << "connected with a wrong password";
    } catch (const Error& e) {
        // The captured text is taken before any check, so a failed one cannot leave the capture
        // open.
        std::string log = testing::internal::GetCapturedStderr();
        std::string m = e.what();
        EXPECT_EQ(m, "No se pudo conectar a la base de datos");
        EXPECT_NE(log.find(d.database), std::string::npos) << log;
        EXPECT_NE(log.find(d.host), std::string::npos) << log;
        EXPECT_EQ(log.find("NoEsLaClave123"), std::string::npos) << log;
    }
}

TEST(DefinitionTest, FoundWithoutRegardToCaseAndRefusedWhenOthersCanReadIt) {
    std::string path = test::writeSettings("", "perm");
    // The section name is given here in lower case and must be found all the same.
    EXPECT_EQ(db::readDefinition(path, "zentrafilpg").database, test::databaseName());
    ::chmod(path.c_str(), 0644);
    try {
        db::readDefinition(path);
        FAIL() << "a world-readable file with a password was accepted";
    } catch (const Error& e) {
        // The refusal has to tell the operator how to mend it: mode 644 lets others read the
        // password, and 600 leaves the file to its owner.
        EXPECT_NE(std::string(e.what()).find("chmod 600"), std::string::npos);
    }
}

}  // namespace
}  // namespace zf
