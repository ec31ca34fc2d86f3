// What an outsider can send to the port: every hostile request gets one error line, the server stays up.
#include <gmock/gmock.h>

#include <thread>

#include "core/text.h"
#include "host/modules.h"
#include "testing.h"

namespace zf {
namespace {

using namespace std::chrono_literals;

// Only `open` counts toward the depth: `close` may be empty, as in the chain of "NOT " below, and
// `inner` sits one level deeper. For example, nested(2, "[", "]", "1") gives "[[1]]".
std::string nested(size_t depth, const std::string& open, const std::string& close, const std::string& inner) {
    std::string s;
    s.reserve(depth * (open.size() + close.size()) + inner.size());
    for (size_t i = 0; i < depth; ++i) s += open;
    s += inner;
    for (size_t i = 0; i < depth; ++i) s += close;
    return s;
}

// A reply line read as a strict client would: well-formed UTF-8 and JSON, with an id.
Json strictReply(const std::string& line) {
    // EXPECT lets the function go on, so a reply with bad bytes is reported here and still parsed.
    // A line that isn't JSON makes parse throw, which fails the test case.
    EXPECT_TRUE(isValidUtf8(line)) << "not UTF-8: " << excerpt(line, 200);
    Json j = Json::parse(line);
    EXPECT_TRUE(j.contains("id")) << excerpt(line, 200);
    return j;
}

// Goes through strictReply, so each error text compared in these tests has also passed the UTF-8,
// JSON and id checks. A reply without an error gives "", which matches none of the expected
// messages.
std::string errorOf(const std::string& line) {
    Json j = strictReply(line);
    return j.contains("error") ? j["error"].get<std::string>() : "";
}

// Asserts nothing, so callers can use it for refused logins too. A wrong password is a normal
// result, not an "error": the last element of the result is the success flag and element 3 holds
// the message.
Json login(test::Client& c, const std::string& user, const std::string& password) {
    return c.call("TdmSAutenticacion.validarUsuario", {user, password, 0, "", "", ""});
}

// ASSERT leaves only this helper, not the test that called it. After a failed login the caller
// runs on without a session, and its later checks fail as well.
void loginSuperuser(test::Client& c) {
    Json r = login(c, "SUPERUSER", "superclave");
    ASSERT_EQ(r["result"].back(), true) << r.dump();
}

// A regular user whose password is `password` (digest as the login computes it).
void addUser(const std::string& clave, const std::string& password) {
    // $1 fills both nombre and clave, so the login name doubles as the display name. The digest is
    // the MD5 in uppercase hex, and a row stored in lowercase would hold a different text.
    test::sql().exec(R"(
        insert into usuarios (nombre, clave, contrasenia, estatus, rol, clasificacion, abreviatura)
        values ($1, $1, upper(md5($2)), 'AC', 'ADMON', 'ADMON', 'PR'))", clave, password);
}

// Opens a connection of its own, so it shows that the server still accepts clients, not only that
// an old connection survives. On an error reply, indexing the missing result yields null, so the
// answer is false instead of an exception.
bool answers(uint16_t port) {
    test::Client c(port);
    return c.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0] == "1.38";
}

// A fragment to be spliced into hand-written request lines, which must be able to hold malformed
// bytes or ids that a Json object could not represent. The method answers without a login, so
// anonymous connections can use it.
const std::string kVersion = R"("method":"TdmSAutenticacion.getServerVersion")";

TEST(HostileInputTest, DeepNestingGetsOneErrorLineAndTheConnectionCarriesOn) {
    test::TestServer server;
    test::Client c(server.port());
    loginSuperuser(c);
    // Opens one dataset with a single detail column "d". Each repetition adds two JSON levels, the
    // object and the list, so 30,000 of them make 60,000 levels.
    std::string dataset = R"({"table":[["d","DataSet",0,0,0]],"d":[)" ;
    struct Case {
        const char* what;
        std::string line;
        // The id the reply must carry. Where the nesting is in the params, the id stands earlier
        // in the line and is echoed. Where the id itself is nested too deeply there is nothing to
        // echo, so null is expected.
        Json id;
    } cases[] = {
        {"id of 67,000 arrays", R"({"id":)" + nested(67000, "[", "]", "") + "," + kVersion + R"(,"params":["ZF"]})",
         nullptr},
        {"params of 60,000 objects", R"({"id":2,)" + kVersion + R"(,"params":[)" + nested(60000, R"({"a":)", "}", "1") + "]}",
         2},
        {"params of 1,000,000 arrays", R"({"id":3,)" + kVersion + R"(,"params":)" + nested(1000000, "[", "]", "") + "}", 3},
        {"30,000 nested detail datasets",
         R"({"id":4,"method":"TdmSAutenticacion.usuarioEmpresas","params":[)" +
             nested(30000, dataset, "]}", R"({"table":[]})") + R"(,"ZF"]})",
         4},
        {"AS_ApplyUpdates with 30,000 nested details",
         R"({"id":5,"method":"TdmUsuarios.AS_ApplyUpdates","params":["dspUsuarios",{"rows":)" +
             nested(30000, R"([{"op":"delete","old":{"usuario_id":1},"details":{"d":)", "}}]", "[]") + "},0]}",
         5},
    };
    // All cases share one connection, so each later case also proves that the refusal before it
    // left the stream at the start of the next line.
    for (const auto& k : cases) {
        c.send(k.line);
        Json r = strictReply(c.readLine(30000));
        EXPECT_EQ(r["id"], k.id) << k.what;
        EXPECT_EQ(r.value("error", ""), "El mensaje excede el anidamiento máximo de 64 niveles") << k.what;
    }
    // As JSON this request is flat, because the 20,000 parentheses are inside one string. The
    // 64-level limit can't catch it, and the condition's own limit of 32 levels has to.
    Json deep = c.call("TdmGlobal.cargaCatalogo", {"claveunidad", "WHERE " + nested(20000, "(", ")", "1=1"), "*"});
    EXPECT_NE(deep.value("error", "").find("anida más de 32 niveles"), std::string::npos) << deep.dump();
    // NOT needs no closing text, so a count of parentheses alone would miss this chain.
    Json notNot = c.call("TdmGlobal.cargaCatalogo", {"claveunidad", "WHERE " + nested(20000, "NOT ", "", "1=1"), "*"});
    EXPECT_NE(notNot.value("error", "").find("anida más de 32 niveles"), std::string::npos) << notNot.dump();
    // 30 levels stay under the limit of 32, which shows that ordinary nested conditions still
    // work.
    Json fine = c.call("TdmGlobal.cargaCatalogo", {"claveunidad", "WHERE " + nested(30, "(", ")", "1=1"), "*"});
    EXPECT_FALSE(fine.contains("error")) << fine.dump();
    EXPECT_EQ(c.call("TdmSAutenticacion.getServerVersion", {"OV"})["result"][0], "1.24a");
    EXPECT_TRUE(answers(server.port()));
}

TEST(HostileInputTest, NestingIsRefusedPastTheLimitAndReadUpToIt) {
    // `depth` must be at least 2, since depth - 2 is unsigned and would wrap around. For a depth
    // of 64 it nests 62 lists inside the two fixed levels.
    auto request = [](size_t depth) {  // the request object and the params list are two levels
        return R"({"id":1,"params":[)" + nested(depth - 2, "[", "]", "") + "]}";
    };
    EXPECT_NO_THROW(readRequestLine(request(kMaxJsonDepth)));
    // A try block instead of EXPECT_THROW, because the id carried by the exception is checked too.
    // That id is what lets a reply to an unreadable request still name the request.
    try {
        readRequestLine(request(kMaxJsonDepth + 1));
        ADD_FAILURE() << "one level too many was read";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.idText(), "1") << "the id was read before the fault";
    }
    // Detail datasets inside one another, each two levels of JSON deep.
    std::string ds = R"({"table":[["d","DataSet",0,0,0]],"d":[)";
    // The innermost empty dataset is not counted: 16 wrappers around it are accepted and 17 are
    // refused. Even 17 make only 17 × 2 + 2 = 36 JSON levels, well below 64, so it is the dataset
    // limit that answers and not the JSON one.
    EXPECT_NO_THROW(readDataset(parseJson(nested(kMaxDatasetDepth, ds, "]}", R"({"table":[]})"))));
    EXPECT_THAT([&] { readDataset(parseJson(nested(kMaxDatasetDepth + 1, ds, "]}", R"({"table":[]})"))); },
                testing::ThrowsMessage<Error>(testing::HasSubstr("máximo de 16 niveles")));
}

TEST(HostileInputTest, TextWithANulCharacterNeverReachesAStatement) {
    test::TestServer server;
    test::Client anon(server.port());
    // The superuser's password, with its key followed by a NUL: refused before any statement.
    Json r = login(anon, std::string("SUPERUSER") + '\0', "superclave");
    EXPECT_EQ(r.value("error", ""), "El mensaje contiene el carácter nulo (U+0000), que ningún texto admite") << r.dump();
    EXPECT_EQ(r["id"], 1);
    // find(...) == 0 means the message starts with this text. The call needs a session, so being
    // denied shows that the refused login created none.
    EXPECT_EQ(anon.call("TdmGlobal.cargaCatalogo", {"claveunidad", "", "*"}).value("error", "").find("Acceso denegado"), 0u)
        << "no session was opened";
    // Must run before loginSuperuser below. The table has no SUPERUSER row at this point, but the
    // end of this test expects one.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from usuarios where clave like 'SUPERUSER%'"), 0);

    test::Client c(server.port());
    loginSuperuser(c);
    // Built by count, because a "\0" literal converted to std::string stops at the NUL and would
    // be empty.
    const std::string nul(1, '\0');
    Json ds = {{"table", {{"clave", "String", 10, 0, 0}}}, {"clave", {"a" + nul}}};
    struct Case {
        const char* what;
        Json request;
    } cases[] = {
        {"a parameter", {{"id", 1}, {"method", "TdmGlobal.existeClaveStrSinEmpresa"}, {"params", {"usuarios" + nul + "x", "clave", "SUPERUSER"}}}},
        {"a dataset cell", {{"id", 2}, {"method", "TdmSAutenticacion.usuarioEmpresas"}, {"params", {ds, "ZF"}}}},
        {"a delta value", {{"id", 3}, {"method", "TdmUsuarios.AS_ApplyUpdates"},
                           {"params", {"dspUsuarios", {{"rows", {{{"op", "insert"}, {"new", {{"clave", "x" + nul}}}}}}}, 0}}}},
        {"a delta name", {{"id", 4}, {"method", "TdmUsuarios.AS_ApplyUpdates"},
                          {"params", {"dspUsuarios", {{"rows", {{{"op", "insert"}, {"new", {{"clave" + nul, "x"}}}}}}}, 0}}}},
        {"a method name", {{"id", 5}, {"method", "TdmGlobal.existeClaveStrSinEmpresa" + nul}, {"params", Json::array()}}},
    };
    for (const auto& k : cases) {
        c.send(k.request.dump());
        Json reply = strictReply(c.readLine());
        EXPECT_EQ(reply["id"], k.request["id"]) << k.what;
        EXPECT_NE(reply.value("error", "").find("U+0000"), std::string::npos) << k.what << ": " << reply.dump();
    }
    // Both refused inserts used a clave beginning with "x", so a row found here would mean that
    // one was stored, perhaps cut at the NUL.
    EXPECT_EQ(test::sql().value<int64_t>("select count(*) from usuarios where clave like 'x%'"), 0);
    EXPECT_EQ(c.call("TdmGlobal.existeClaveStrSinEmpresa", {"usuarios", "clave", "SUPERUSER"})["result"][0], true);

    // The last guard, where text meets the database.
    EXPECT_THAT([&] { test::sql().query("select $1::text", "a" + nul + "b"); },
                testing::ThrowsMessage<Error>(testing::HasSubstr("U+0000")));
}

TEST(HostileInputTest, RepliesAreValidUtf8AndQuoteOnlyAShortExcerpt) {
    test::TestServer server;
    test::Client anon(server.port());
    struct Case {
        const char* what;
        // `expect` is only a part of the message. The same byte 0xFF gives two different errors:
        // inside a string it is bad UTF-8, while outside one it is no JSON token at all.
        std::string line, expect;
    } cases[] = {
        {"a raw 0xFF in a string", "{\"id\":1," + kVersion + ",\"params\":[\"Z\xFF\"]}", "no es UTF-8 válido"},
        {"a raw 0xFF outside strings", "{\"id\":1," + kVersion + ",\"params\":[\xFF]}", "Mensaje JSON no válido"},
        {"an overlong form", "{\"id\":1," + kVersion + ",\"params\":[\"\xC0\xAF\"]}", "no es UTF-8 válido"},
        {"a lone surrogate", "{\"id\":1," + kVersion + ",\"params\":[\"\\ud800\"]}", "Mensaje JSON no válido"},
        {"a raw NUL byte", std::string("{\"id\":1,") + kVersion + ",\"params\":[\"a" + '\0' + "\"]}", "U+0000"},
    };
    // The error may quote the faulty input, so errorOf matters here: it checks that the reply is
    // valid UTF-8 even when the request was not.
    for (const auto& k : cases) {
        anon.send(k.line);
        std::string line = anon.readLine();
        EXPECT_NE(errorOf(line).find(k.expect), std::string::npos) << k.what << ": " << line;
    }
    // The expected text is the four characters \xFF, not the byte, which could not appear in a
    // valid reply.
    anon.send("{\"id\":1," + kVersion + ",\"params\":[\"Z\xFF\"]}");
    EXPECT_NE(errorOf(anon.readLine()).find("\\xFF"), std::string::npos) << "the bad byte is shown escaped";

    // A 10 MiB bad token gives a short error (after login, where such a line is allowed at all).
    test::Client c(server.port());
    loginSuperuser(c);
    c.send("{\"id\":7," + kVersion + ",\"params\":[tru" + std::string(10 << 20, 'e') + "]}");
    std::string line = c.readLine(30000);
    // The limit is on the whole reply line, including its id and JSON syntax, against a request of
    // more than 10 million bytes.
    EXPECT_LT(line.size(), 400u);
    EXPECT_NE(errorOf(line).find("Mensaje JSON no válido"), std::string::npos) << line;
    // An error that quotes a long value of the client's is cut.
    Json big = c.call("TdmGlobal.existeClaveStrSinEmpresa", {std::string(1 << 20, 'u'), "clave", "x"});
    ASSERT_TRUE(big.contains("error"));
    // The 3 extra bytes are the "…" appended after the cut, which takes three bytes in UTF-8.
    EXPECT_LE(big["error"].get<std::string>().size(), rpc::kMaxErrorBytes + 3);
    EXPECT_TRUE(answers(server.port()));
}

TEST(HostileInputTest, TheWriterNeverEmitsIllFormedUtf8) {
    JsonWriter w;
    // The literals are split because a hex escape takes in every hex digit that follows: "\xFFb"
    // would be read as one oversized escape.
    w.string("a\xFF" "b\xC3\xA1" "c\xE2\x82");
    EXPECT_EQ(w.take(), "\"a\\ufffdb\xC3\xA1" "c\\ufffd\\ufffd\"");
    // The cut falls before the bad byte, so only ten letters and the ellipsis remain.
    EXPECT_EQ(excerpt(std::string(100, 'x') + "\xFF", 10), "xxxxxxxxxx…");
    EXPECT_EQ(excerpt("a\x01\xFF\xC3\xB1"), "a\\x01\\xFFñ");
    // "añb" is the bytes 61 C3 B1 62. A cut after 2 bytes would split the ñ, so the text is
    // shortened to the 1 byte before it.
    EXPECT_EQ(clipText("añb", 2), "a…") << "never inside a character";
}

TEST(HostileInputTest, AnIdIsANumberTextOrNullAndIsEchoedAsSent) {
    test::TestServer server;
    test::Client c(server.port());
    struct Case {
        std::string id, echo;
    } cases[] = {
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"18446744073709551616", "18446744073709551616"},
        {"-7", "-7"},
        {"1.50", "1.50"},
        {"\"a\\u00e9\"", "\"aé\""},
        {"null", "null"},
    };
    for (const auto& k : cases) {
        c.send(R"({"id":)" + k.id + "," + kVersion + R"(,"params":["ZF"]})");
        std::string line = c.readLine();
        // Compares the raw line, since parsing it first would round the long numbers and hide a
        // changed id. rfind(..., 0) == 0 is a test for a prefix.
        EXPECT_EQ(line.rfind(R"({"id":)" + k.echo + ",", 0), 0u) << line;
        EXPECT_EQ(strictReply(line)["result"][0], "1.38") << line;
    }
    for (const char* bad : {"true", "[1]", R"({"a":1})"}) {
        c.send(R"({"id":)" + std::string(bad) + "," + kVersion + R"(,"params":["ZF"]})");
        Json r = strictReply(c.readLine());
        // A refused id is not echoed; the reply carries null in its place.
        EXPECT_EQ(r["id"], nullptr) << bad;
        EXPECT_EQ(r.value("error", ""), "El id de la solicitud debe ser un número, un texto o null") << bad;
    }
}

TEST(HostileInputTest, AnAnonymousConnectionIsClosedAfterTheLoginTimeout) {
    test::TestServer server("login_timeout = 1");
    test::Client silent(server.port()), talker(server.port()), user(server.port());
    addUser("PRUEBA", "clave1");
    ASSERT_EQ(login(user, "PRUEBA", "clave1")["result"].back(), true);
    EXPECT_EQ(talker.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    // The clock starts after the connections, the login and a call have used part of the one
    // second. That is why the lower bound below is 500 ms and not 1 s.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf(silent.readLine(5000)), "Se agotó el tiempo para iniciar sesión");
    EXPECT_TRUE(silent.closedByPeer(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_TRUE(talker.closedByPeer(5000)) << "calls before login do not extend the time";
    // Takes the logged-in connection well past the one-second limit, counted from when it
    // connected.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(user.call("TdmSAutenticacion.getServerVersion", {"OV"})["result"][0], "1.24a")
        << "a logged-in connection has no such limit";
}

TEST(HostileInputTest, AnAnonymousTwoMegabyteLineIsRefusedWithinLittleMemory) {
    test::TestServer server;
    // Built before the first memory reading, so that its own 2 MiB are already part of the
    // starting value.
    std::string line = "{\"id\":1," + kVersion + ",\"params\":[\"" + std::string(2 << 20, 'z') + "\"]}\n";
    test::Client c(server.port());
    long before = test::peakMemoryKb();
    // Sends from a second thread so that the refusal can be read while data is still going out.
    // The server may close the connection mid-send, so an exception here is an accepted outcome;
    // uncaught in a thread, it would end the whole program.
    std::thread sender([&] {
        try {
            c.sendPart(line);  // no copy of it: the client's own memory does not count
        } catch (const std::exception&) {
            // closed before everything was sent
        }
    });
    std::string reply = c.readLine(10000);
    // The thread uses `line` and `c` by reference, so it has to finish before either goes away.
    sender.join();
    EXPECT_EQ(errorOf(reply), "El mensaje excede el tamaño máximo permitido antes de iniciar sesión");
    EXPECT_TRUE(c.closedByPeer(5000));
    long grown = test::peakMemoryKb() - before;
    std::printf("peak memory growth while refusing a 2 MiB anonymous line: %ld KiB\n", grown);
    EXPECT_LT(grown, 4 * 1024) << "KiB";
    EXPECT_TRUE(answers(server.port()));

    // After login the larger limit holds.
    test::Client user(server.port());
    loginSuperuser(user);
    // The same 2 MiB are now read and answered. The text names no known module, so the version
    // comes back empty, without an error.
    Json r = user.call("TdmSAutenticacion.getServerVersion", {std::string(2 << 20, 'z')});
    EXPECT_EQ(r["result"][0], "");
}

TEST(HostileInputTest, UnfinishedLinesOfAllConnectionsShareOneBound) {
    test::TestServer server("max_buffered_mib = 1");
    test::Client a(server.port()), b(server.port());
    loginSuperuser(a);
    loginSuperuser(b);
    // 700 KiB fit within the 1 MiB bound once but not twice: 2 × 700 = 1400 KiB against 1024. No
    // newline is sent, so the server has to keep the data.
    std::string head = "{\"id\":9," + kVersion + ",\"params\":[\"" + std::string(700 << 10, 'a');
    a.sendPart(head);
    // Gives the server time to take in the first part. Without the pause either connection could
    // be the one that crosses the bound, and the checks below expect it to be `b`.
    std::this_thread::sleep_for(200ms);
    try {
        b.sendPart(head);
    } catch (const std::exception&) {
    }
    EXPECT_EQ(errorOf(b.readLine()), "El servidor no puede recibir más datos en este momento");
    EXPECT_TRUE(b.closedByPeer(5000));
    // Completes the held request, which shows that refusing `b` did not discard what `a` had
    // already sent.
    a.send("\"]}");
    Json r = strictReply(a.readLine());
    EXPECT_EQ(r["id"], 9);
    EXPECT_EQ(r["result"][0], "") << "the connection within the bound is served";
}

TEST(HostileInputTest, PerAddressLimitLeavesOtherAddressesServed) {
    test::TestServer server("max_connections_per_address = 2");
    test::Client a(server.port()), b(server.port());
    EXPECT_EQ(a.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
    // The third connection from this address is refused without sending anything: the error line
    // arrives unasked.
    test::Client over(server.port());
    EXPECT_EQ(errorOf(over.readLine()), "Hay demasiadas conexiones abiertas desde la dirección del cliente");
    EXPECT_TRUE(over.closedByPeer());
    // Another loopback address has a count of its own, so it is served while the first address is
    // still full.
    test::Client elsewhere(server.port(), "127.0.0.2");
    EXPECT_EQ(elsewhere.call("TdmSAutenticacion.getServerVersion", {"OV"})["result"][0], "1.24a");
    EXPECT_EQ(b.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");
}

TEST(HostileInputTest, AThousandConcurrentClientsLogInAndCall) {
    // All clients come from one address, so the limit per address is raised to exactly the number
    // opened.
    test::TestServer server("max_connections_per_address = 1000");
    addUser("PRUEBA", "clave1");
    std::vector<std::unique_ptr<test::Client>> clients;
    for (int i = 0; i < 1000; ++i) clients.push_back(std::make_unique<test::Client>(server.port()));
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // Thread t takes clients t, t + 8, t + 16 and so on, 125 each. No client is shared between
    // threads, so only the counter has to be atomic.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = size_t(t); i < clients.size(); i += 8) {
                // An exception leaving a thread would end the program. Caught here, it only leaves
                // the client uncounted, and the total falls short of 1000.
                try {
                    if (login(*clients[i], "PRUEBA", "clave1")["result"].back() != true) continue;
                    Json r = clients[i]->call("TdmSAutenticacion.usuarioEmpresas", {1, "ZF"});
                    if (!r.contains("error")) ++ok;
                } catch (const std::exception&) {
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 1000);
    // The clients are still held in the vector, so their connections must all be open at this
    // point.
    EXPECT_EQ(server.server().connections(), 1000u);
}

TEST(HostileInputTest, RefusedLoginsSlowDownWithoutChangingTheAnswers) {
    // The waits begin at 50 ms, double to 100 and 200, and then stay at the maximum of 200.
    test::TestServer server("login_delay_after = 3\nlogin_delay_ms = 50\nlogin_delay_max_ms = 200");
    addUser("PRUEBA", "clave1");
    test::Client c(server.port()), busy(server.port());
    loginSuperuser(busy);
    auto start = std::chrono::steady_clock::now();
    // Taken again just before each login, so after the loop it marks the sending of the last
    // refused one. The check on the fresh connection measures from there.
    auto lastSent = start;
    for (int i = 0; i < 10; ++i) {
        lastSent = std::chrono::steady_clock::now();
        Json r = login(c, "PRUEBA", "mala");
        ASSERT_EQ(r["result"].back(), false) << r.dump();
        EXPECT_EQ(r["result"][3], "Contraseña no válida");
    }
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 900ms) << "50 + 100 + 200 × 4 after the third refusal";
    EXPECT_LT(took, 5s);
    // Meanwhile a logged-in client was not held up: the wait holds no worker.
    EXPECT_EQ(busy.call("TdmSAutenticacion.getServerVersion", {"ZF"})["result"][0], "1.38");

    // A fresh connection from the same address guessing the same name waits as well: until 200 ms after the
    // last refusal, which came no earlier than its request was sent (a busy machine may already have used up
    // part of the wait).
    test::Client fresh(server.port());
    EXPECT_EQ(login(fresh, "PRUEBA", "x")["result"][3], "Contraseña no válida");
    EXPECT_GE(std::chrono::steady_clock::now() - lastSent, 200ms);
    // The right password is still accepted after ten refusals: guessing slows a name down but does
    // not lock it.
    Json ok = login(c, "PRUEBA", "clave1");
    EXPECT_EQ(ok["result"].back(), true) << ok.dump();
    EXPECT_FALSE(c.call("TdmSAutenticacion.usuarioEmpresas", {1, "ZF"}).contains("error"));

    // Guesses sent in one go wait as well, each behind the one before.
    test::Client burst(server.port());
    // All eight requests go out before any reply is read, so a client that doesn't wait for
    // answers gains nothing.
    std::string lines;
    for (int i = 0; i < 8; ++i)
        lines += Json{{"id", i}, {"method", "TdmSAutenticacion.validarUsuario"},
                      {"params", {"PRUEBA", "mala", 0, "", "", ""}}}.dump() + "\n";
    auto t0 = std::chrono::steady_clock::now();
    burst.sendPart(lines);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(strictReply(burst.readLine())["result"][3], "Contraseña no válida");
    // 1200 ms leaves slack below 8 × 200 = 1600. It also shows that the successful login above did
    // not start the count over: eight guesses would then wait at most 50 + 100 + 3 × 200 = 750 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 8 * 150ms) << "the name is at the longest wait by now";
}

TEST(HostileInputTest, AFailedLoginEndsTheEarlierSession) {
    test::TestServer server;
    addUser("PRUEBA", "clave1");
    test::Client c(server.port());
    ASSERT_EQ(login(c, "PRUEBA", "clave1")["result"].back(), true);
    EXPECT_FALSE(c.call("TdmSAutenticacion.usuarioEmpresas", {1, "ZF"}).contains("error"));
    EXPECT_EQ(login(c, "PRUEBA", "otra")["result"][3], "Contraseña no válida");
    // The same call worked before the failed login on this same connection, so the refusal can
    // only come from the session having ended.
    Json r = c.call("TdmSAutenticacion.usuarioEmpresas", {1, "ZF"});
    EXPECT_EQ(r.value("error", "").rfind("Acceso denegado", 0), 0u) << r.dump();
}

TEST(HostileInputTest, AnUnreachableDatabaseIsNotDescribedToTheClient) {
    asio::io_context io;
    // Port 0 lets the system pick a free port. Closing the acceptor leaves nothing listening
    // there, so connecting fails at once instead of running into a timeout.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::string port = std::to_string(probe.local_endpoint().port());
    probe.close();
    db::Pool nowhere(
        [port] {
            db::ConnectionDefinition d;
            d.host = "127.0.0.1";
            d.port = port;
            d.database = "base_secreta";
            d.user = "zentrafil";
            d.sslmode = "disable";
            return d;
        },
        1, db::PoolLimits{.main = true});
    // Built by hand because the server has to use the unreachable pool. The pool is declared first
    // and so is destroyed after the server.
    rpc::Server server(test::settings(), nowhere, [](rpc::Registry& r) { host::publishAll(r); });
    server.start();
    test::Client c(server.port());
    std::string err = login(c, "PRUEBA", "x").value("error", "");
    EXPECT_EQ(err, "Error en tdmSAutenticacion.validarUsuario No se pudo conectar a la base de datos");
    // Looks for each connection detail separately, so a failure names the one that was revealed.
    for (const std::string& secret : {std::string("127.0.0.1"), port, std::string("base_secreta")})
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
}

TEST(HostileInputTest, ProviderCallsRefuseWhatTheyUsedToIgnore) {
    test::TestServer server;
    test::Client c(server.port());
    loginSuperuser(c);
    // Must follow loginSuperuser: the NUL test above shows that the row is absent before that
    // login.
    int su = test::sql().value<int>("select usuario_id from usuarios where clave = 'SUPERUSER'");
    struct Case {
        const char* what;
        std::string method;
        Json params;
        std::string expect;
    } cases[] = {
        {"parameters as a text", "TdmUsuarios.AS_DataRequest", {"dspUsuarios", "select 1"},
         "Los parámetros del proveedor deben ser un objeto o una lista"},
        {"an unknown parameter", "TdmUsuarios.AS_GetRecords", {"dspUsuarios", {{"usuario", su}}},
         "El proveedor dspUsuarios no tiene el parámetro usuario"},
        {"an unknown key of a row request", "TdmUsuarios.AS_RowRequest", {"dspUsuarios", {{"clave", "SUPERUSER"}}},
         "El proveedor dspUsuarios no tiene el parámetro clave"},
        {"too many parameters", "TdmUsuarios.AS_GetRecords", {"dspUsuarios", {su, 2}},
         "El proveedor dspUsuarios recibe 1 parámetros y se enviaron 2"},
        {"max errors of 2^31", "TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", {{"rows", Json::array()}}, 2147483648LL},
         "el máximo de errores debe ser un entero entre -1 y 2147483647"},
        {"max errors below -1", "TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", {{"rows", Json::array()}}, -2},
         "el máximo de errores debe ser un entero entre -1 y 2147483647"},
    };
    for (const auto& k : cases) {
        Json r = c.call(k.method, k.params);
        EXPECT_NE(r.value("error", "").find(k.expect), std::string::npos) << k.what << ": " << r.dump();
    }
    // The key "nwe" is misspelled on purpose. The fault belongs to one row, so the call itself
    // succeeds and reports it in its result: element 0 is the number of errors and element 1 lists
    // them.
    Json rows = {{{"op", "update"}, {"old", {{"usuario_id", su}}}, {"nwe", {{"nombre", "X"}}}}};
    Json r = c.call("TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", {{"rows", rows}}, -1});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["result"][0], 1);
    EXPECT_EQ(r["result"][1][0]["error"], "Clave desconocida en el renglón del delta: nwe");
    // The parameter name is given in uppercase and still accepted, so the check for unknown names
    // ignores case.
    Json good = c.call("TdmUsuarios.AS_GetRecords", {"dspUsuarios", {{"USUARIO_ID", su}}});
    EXPECT_EQ(test::table(good["result"][0])->rowCount(), 1u) << good.dump();
    // 2147483647 is the largest value accepted, one below the refused 2^31. With no rows to apply,
    // the error count is 0.
    Json max = c.call("TdmUsuarios.AS_ApplyUpdates", {"dspUsuarios", {{"rows", Json::array()}}, 2147483647});
    EXPECT_EQ(max["result"][0], 0) << max.dump();
}

}  // namespace
}  // namespace zf
