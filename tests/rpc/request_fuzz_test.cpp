// Mutated requests, from well-formed ones, through the request reader and the dispatcher: whatever
// arrives, the answer is one line of valid UTF-8 JSON with an id and a result or an error.
#include <map>
#include <random>

#include "core/text.h"
#include "organisation/catalogcondition.h"
#include "rpc/provider.h"
#include "testing.h"

namespace zf {
namespace {

// Every kind a method may take, and results that come from client bytes.
class TdmFuzz final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
    // Takes one parameter of each scalar kind and uses every one in the sum. With the first seed b
    // % 7 gives 2, c gives 1 and d.size() gives 5, since ë takes two bytes. The non-const
    // reference o is the out value.
    int escalares(int a, int64_t b, bool c, const std::string& d, double e, Currency f, DateTime g, Value h, int& o) {
        o = a;
        // The remainder is taken before the cast, so a 64-bit b is reduced to between -6 and 6 and
        // fits an int.
        return int(b % 7) + c + int(d.size()) + int(e == 0) + int(f.units() % 3) + g.day + int(h.isNull());
    }
    int renglones(const Dataset& ds) { return int(ds->rowCount()); }
    // Returns what it got, so one call runs a client's dataset through both the reader and the
    // writer.
    Dataset eco(const Dataset& ds) { return ds; }
    Bytes flujo(const Bytes& b) { return b; }
    Json objeto(const Json& j) { return j; }
    // Puts the client's bytes in a text result without looking at them. They need not be UTF-8,
    // yet expectOneGoodLine demands that the reply is.
    std::string bytesComoTexto(const Bytes& b) { return b.data; }
    // Reaches the dataset reader by a second road, from the content of a byte parameter.
    TablePtr tabla(const Bytes& b) { return tableFromStream(b.data); }
    std::string condicion(const std::string& c) {
        // The list names the columns handed to the parser, the same two that the seed for this
        // method uses.
        return organisation::parseCatalogCondition(c, {"clave", "descripcion"}).sql;
    }
};

// Publishes the TdmFuzz methods and one provider under the class name TdmBancos, which is the name
// the seeds call. A method renamed here must be renamed in kSeeds too, or its mutants only test
// the unknown-method answer.
std::shared_ptr<rpc::Registry> fuzzRegistry() {
    auto p = rpc::Provider::make("dspFuzz", "select * from fuzz_bancos where banco_id = :banco_id", "fuzz_bancos");
    // The name "cuentas" is the key under "details" in the AS_ApplyUpdates seed. The detail's key
    // adds cuenta_id to the master's banco_id, as the table's primary key does.
    p->key({"banco_id"}).detail({"cuentas", "select * from fuzz_cuentas where banco_id = :banco_id", "fuzz_cuentas",
                                 {"banco_id", "cuenta_id"}, true, true});
    auto r = std::make_shared<rpc::Registry>();
    r->module<TdmFuzz>("TdmBancos")
        .method("escalares", &TdmFuzz::escalares, {"a", "b", "c", "d", "e", "f", "g", "h", "o"})
        .method("renglones", &TdmFuzz::renglones, {"ds"})
        .method("eco", &TdmFuzz::eco, {"ds"})
        .method("flujo", &TdmFuzz::flujo, {"b"})
        .method("objeto", &TdmFuzz::objeto, {"j"})
        .method("bytesComoTexto", &TdmFuzz::bytesComoTexto, {"b"})
        .method("tabla", &TdmFuzz::tabla, {"b"})
        .method("condicion", &TdmFuzz::condicion, {"c"})
        .provider(p);
    return r;
}

// Starting points that are themselves well formed, so that a small change lands deep in a reader.
// Between them they call each TdmFuzz method, four of the AS_ provider calls and two plain
// methods, with numeric, text and fractional ids.
const char* const kSeeds[] = {
    R"({"id":1,"method":"TdmBancos.escalares","params":[1,2,true,"tëxt",1.5,"12.3456","2026-01-02T03:04:05",null,0]})",
    R"({"id":2,"method":"TdmBancos.renglones","params":[{"table":[["a","Integer",0,0,0],["d","DataSet",0,0,0],["m","BCD",0,18,4]],"a":[1,2],"d":[{"table":[["x","String",5,0,0]],"x":["ñ"]},null],"m":[1.25,"3"]}]})",
    R"({"id":"tres","method":"TdmBancos.eco","params":[{"table":[["f","DateTime",0,0,0],["b","Blob",0,0,0]],"f":["2026-12-26T10:00:00"],"b":["AAEC"]}]})",
    R"({"id":4,"method":"TdmBancos.flujo","params":["aGVsbG8="]})",
    R"({"id":5,"method":"TdmBancos.objeto","params":[{"a":[1,{"b":null}],"c":"d"}]})",
    R"({"id":6,"method":"TdmBancos.bytesComoTexto","params":["/w=="]})",
    R"({"id":7,"method":"TdmBancos.tabla","params":["eyJ0YWJsZSI6W1siYSIsIkludGVnZXIiLDAsMCwwXV0sImEiOlsxXX0="]})",
    R"({"id":8,"method":"TdmBancos.condicion","params":["WHERE (clave = 'a' OR NOT descripcion LIKE 'x%') AND clave IN ('a', 1) ORDER BY clave DESC"]})",
    R"({"id":9,"method":"TdmBancos.AS_GetRecords","params":["dspFuzz",{"banco_id":1}]})",
    R"({"id":10,"method":"TdmBancos.AS_ApplyUpdates","params":["dspFuzz",{"rows":[{"op":"update","old":{"banco_id":1,"nombre":"uno"},"new":{"nombre":"dos"},"details":{"cuentas":[{"op":"insert","new":{"banco_id":1,"cuenta_id":3}}]}}]},-1]})",
    R"({"id":11,"method":"TdmBancos.AS_RowRequest","params":["dspFuzz",{"banco_id":1}]})",
    R"({"id":12,"method":"TdmBancos.AS_Execute","params":["dspFuzz","",[1]]})",
    R"({"id":13,"method":"TdmSAutenticacion.getServerVersion","params":["ZF"]})",
    R"({"id":14.5,"method":"tdmsautenticacion.VALIDAVERSION","params":["1.38","ZF"]})",
};

class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    // Changes the parsed tree one to three times, then in three cases of ten damages the text as
    // well.
    std::string next() {
        Json j = Json::parse(kSeeds[pick(std::size(kSeeds))]);
        int changes = 1 + int(pick(3));
        for (int i = 0; i < changes; ++i) mutateNode(j);
        // The strings placed in the tree must be valid UTF-8, because dump throws on others.
        // Broken bytes can therefore come in only after this line.
        std::string text = j.dump();
        // Most mutants stay well-formed JSON, so that they get past the reader into the methods.
        if (pick(10) < 3) mutateBytes(text);
        return text;
    }

private:
    // Gives 0 to n - 1. n must be at least 1, since n - 1 wraps round for 0; the callers check for
    // empty containers and strings first.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    Json wild() {
        switch (pick(14)) {
            case 0: return nullptr;
            case 1: return pick(2) == 0;
            // The generator gives 32-bit values, so the difference can lie beyond the range of int
            // on either side.
            case 2: return int64_t(rng_()) - int64_t(rng_());
            // Too long for a 64-bit integer.
            case 3: return Json::parse("123456789012345678901234567890");
            case 4: return std::string(1 + pick(3), '\0');
            // The length is given because the string would otherwise end at the NUL and hold only
            // "a".
            case 5: return std::string("a\0b", 3);
            case 6: return std::string(pick(5000), 'x');
            case 7: return Json::array();
            case 8: return Json::object();
            case 9: return -1.0e308;
            // One more than the largest 32-bit signed integer.
            case 10: return 2147483648LL;
            case 11: {
                Json deep = 1;
                // Nests 30 to 109 levels, each an array or an object at random. The bound n is
                // drawn once, before the loop.
                for (size_t k = 0, n = 30 + pick(80); k < n; ++k) deep = pick(2) ? Json::array({deep}) : Json{{"d", deep}};
                return deep;
            }
            // A table with one column, of kind "DataSet" or of the unknown kind "Nada", whose only
            // cell is a table without columns.
            case 12: return Json{{"table", Json::array({Json::array({"x", pick(2) ? "DataSet" : "Nada", 0, 0, 0})})},
                                 {"x", Json::array({Json{{"table", Json::array()}}})}};
            // The two counts are drawn separately, each 0 to 59, so the parentheses rarely
            // balance.
            default: return "WHERE " + std::string(pick(60), '(') + "1=1" + std::string(pick(60), ')');
        }
    }

    // Walks to a random node and replaces, drops or adds something there.
    void mutateNode(Json& root) {
        // A pointer and not a copy, so that what is changed at the end of the walk changes root
        // itself.
        Json* at = &root;
        // Mostly inside the parameters, where the readers of each kind are.
        if (root.is_object() && root.contains("params") && pick(10) < 8) at = &root["params"];
        // Goes down at most five levels and stops early at a scalar or an empty container, which
        // also keeps pick from getting 0.
        for (int steps = int(pick(6)); steps > 0 && (at->is_array() || at->is_object()) && !at->empty(); --steps) {
            auto it = at->begin();
            std::advance(it, long(pick(at->size())));
            at = &*it;
        }
        switch (pick(4)) {
            case 0: *at = wild(); break;
            case 1:
                // "id" overwrites a member that is already there, as it does at the root; "nwe" is
                // a key that no seed has.
                if (at->is_object()) (*at)[pick(2) ? "id" : "nwe"] = wild();
                else if (at->is_array()) at->push_back(wild());
                else *at = wild();
                break;
            // A scalar or an empty container is left alone, so a request can come through this
            // change as it was.
            case 2:
                if (at->is_object() && !at->empty()) at->erase(at->begin());
                else if (at->is_array() && !at->empty()) at->erase(at->begin() + long(pick(at->size())));
                break;
            // Wraps the node in a list of one, which keeps the value but puts it where another
            // type is expected.
            default: *at = Json::array({*at}); break;
        }
    }

    void mutateBytes(std::string& s) {
        // JSON punctuation, control characters and bytes that break UTF-8 when they land in plain
        // text. There is no terminator, so sizeof is the number of choices.
        static const char kBytes[] = {'\0', '\xFF', '\xC0', '\xED', '\xF4', '"', '\\', '[', ']', '{', '}', ',', ':', 'u', '.', '\n'};
        if (s.empty()) return;
        size_t at = pick(s.size());
        switch (pick(4)) {
            case 0: s[at] = kBytes[pick(sizeof kBytes)]; break;
            case 1: s.insert(at, 1, kBytes[pick(sizeof kBytes)]); break;
            // Cuts the request short. At position 0 nothing is left, which the test skips.
            case 2: s.resize(at); break;
            // Repeats up to 39 bytes in place; substr stops at the end of the string by itself.
            default: s.insert(at, s.substr(at, pick(40))); break;
        }
    }

    std::mt19937 rng_;
};

// The reply a request gets: exactly one line, valid UTF-8, JSON with an id and a result or an error.
std::map<std::string, int> outcomes;
// An ASSERT leaves only this function, so a caller has to look at HasFatalFailure after each call.
void expectOneGoodLine(const std::string& request, const std::string& out) {
    ASSERT_FALSE(out.empty()) << excerpt(request, 300);
    ASSERT_EQ(out.back(), '\n') << excerpt(request, 300);
    // The first newline must also be the last byte, which rules out a second line in the reply.
    ASSERT_EQ(out.find('\n'), out.size() - 1) << excerpt(request, 300);
    ASSERT_TRUE(isValidUtf8(out)) << excerpt(request, 300) << " → " << excerpt(out, 300);
    Json j = Json::parse(out);  // strict: throws on anything malformed
    ASSERT_TRUE(j.is_object());
    ASSERT_TRUE(j.contains("id"));
    // Unequal means exactly one of the two is present, neither both nor none.
    ASSERT_TRUE(j.contains("result") != j.contains("error")) << out;
    // Errors are counted by their clipped beginning, so messages that differ only further on share
    // a count.
    outcomes[j.contains("result") ? "result" : clipText(j["error"].get<std::string>(), 28)]++;
    if (j.contains("error")) {
        ASSERT_LE(j["error"].get<std::string>().size(), rpc::kMaxErrorBytes + 3);
    }
}

TEST(RequestFuzzTest, MutatedRequestsAlwaysGetOneWellFormedReply) {
    test::sql().exec("create table fuzz_bancos (banco_id int primary key, nombre text)");
    test::sql().exec("create table fuzz_cuentas (banco_id int, cuenta_id int, primary key (banco_id, cuenta_id))");
    test::sql().exec("insert into fuzz_bancos values (1, 'uno')");
    // Two dispatchers get the same mutants: this one with the TdmFuzz methods, the other with the
    // classes of the test registry.
    rpc::Dispatcher mine(fuzzRegistry(), test::pool(), test::settings());
    rpc::Dispatcher real(test::registry(), test::pool(), test::settings());
    // A fixed seed, so a failing request comes up again on the next run with the same library.
    Mutator m(20261226);
    // Kept for the real dispatcher alone, so the check after the loop shows that no mutant logged
    // this session in.
    auto anonymous = std::make_shared<rpc::Session>();
    auto session = std::make_shared<rpc::Session>();
    int database = 0;
    for (int i = 0; i < 40000; ++i) {
        std::string req = m.next();
        std::string::size_type nl = req.find('\n');
        if (nl != std::string::npos) req.resize(nl);  // the transport hands over one line
        if (req.empty()) continue;
        bool provider = req.find("AS_") != std::string::npos;
        // The counter rises only for provider requests. After 2000 they are dropped, while the
        // loop goes on with the others.
        if (provider && ++database > 2000) continue;  // these reach the database: keep the run short
        std::string out;
        // Appends, because a reply may arrive in several pieces. That is why out is cleared before
        // the second dispatcher runs.
        auto sink = [&](std::string_view s) { out.append(s); };
        mine.handle(req, session, sink);
        expectOneGoodLine(req, out);
        if (HasFatalFailure()) return;
        if (!provider) {
            out.clear();
            real.handle(req, anonymous, sink);
            expectOneGoodLine(req, out);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_FALSE(anonymous->authenticated);
    // Guards against mutations so harsh that nearly all requests end as errors and the methods go
    // untested.
    EXPECT_GT(outcomes["result"], 1000) << "enough mutants still reach a method";
    for (const auto& [what, n] : outcomes)
        if (n > 200) std::printf("%6d  %s\n", n, what.c_str());
}

}  // namespace
}  // namespace zf
