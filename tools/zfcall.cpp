// zfcall: calls one server method from the command line and prints the reply.
#include <asio.hpp>
#include <array>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/ini.h"
#include "core/wire.h"

namespace {

// Turns the words of the command line into one JSON request, sends it over TCP and prints the
// reply as a table, a registry description or plain values. Options are read first, from left to
// right, and a mistake in them ends the run with code 2 before a connection is opened. When a user
// is given, the login goes first over the same connection that then carries the call. Failures to
// connect, log in or complete the call, and failed rows of a printed apply, give code 1. Answers
// go to standard output and messages about failures to standard error.
const char* kUsage =
    "uso: zfcall [conexión] [--json] Clase.metodo [parámetro …]\n"
    "     zfcall [conexión] --list [Clase]                las clases, o los métodos y proveedores de una\n"
    "     zfcall [conexión] --describe Clase.metodo       los parámetros de un método\n"
    "     zfcall [conexión] --describe Clase.proveedor    los parámetros, columnas y regla de un proveedor\n"
    "  conexión: --host H (127.0.0.1) --port P (211) [--user U --password W]; scripts/run escucha en 211\n"
    "            como root y en 2110 como otro usuario, y lo dice al arrancar\n"
    "  --json    imprime la respuesta tal como llega\n"
    "  --raw T   envía T como texto, sin leerlo como JSON\n"
    "  --help    esta ayuda\n"
    "  cada parámetro es un valor JSON: 1, true, \"texto\", null, {…}; un texto sin comillas se envía como\n"
    "  texto, salvo uno que empieza con { o [, que debe ser JSON válido\n";

// One connection, used for one request at a time: call writes a line and blocks until the line of
// the reply has arrived.
class Line {
public:
    // A name may resolve to several addresses, which connect tries in turn, throwing only when
    // none accepts.
    Line(const std::string& host, const std::string& port) : sock_(io_) {
        try {
            asio::ip::tcp::resolver r(io_);
            asio::connect(sock_, r.resolve(host, port));
        } catch (const std::system_error& e) {
            // Rethrown with host and port and only the system's own message, because the library's
            // text does not say where the connection was meant to go.
            throw std::runtime_error("no se pudo conectar a " + host + ":" + port + ": " + e.code().message());
        }
    }
    // A newline ends each message. The request is dumped without indentation and newlines inside
    // texts are escaped, so the one appended is the only one in it. If the server closes before
    // sending its own, the read throws and main reports it.
    zf::Json call(const std::string& method, const zf::Json& params) {
        zf::Json req = {{"id", id_++}, {"method", method}, {"params", params}};
        std::string out = req.dump() + "\n";
        asio::write(sock_, asio::buffer(out));
        // The read may bring in more than one line. n counts up to and including the newline, and
        // only that much is consumed, so bytes beyond it stay in the buffer for the next call.
        size_t n = asio::read_until(sock_, buf_, '\n');
        std::string line(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + long(n));
        buf_.consume(n);
        return zf::parseJson(line);
    }
private:
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context io_;
    asio::ip::tcp::socket sock_;
    asio::streambuf buf_;
    // With a login, that request takes 1 and the method 2; without one the method takes 1.
    int id_ = 1;
};

std::string rowCount(size_t n) { return "(" + std::to_string(n) + (n == 1 ? " renglón)" : " renglones)"); }

// A null prints as nothing, the same as an empty text. Nested datasets and binary values are shown
// by their size, since their contents would not fit in a cell.
std::string cellText(const zf::Value& v) {
    if (v.isNull()) return "";
    if (v.is<zf::DatasetPtr>()) return rowCount(v.get<zf::DatasetPtr>()->rowCount());
    if (v.is<zf::Bytes>()) return "(" + std::to_string(v.get<zf::Bytes>().data.size()) + " bytes)";
    return v.asString();
}

// Counts characters of UTF-8 text by skipping continuation bytes, those of the form 10xxxxxx.
// "renglón" has 8 bytes but width 7; padding by bytes would shift the columns after each accent.
size_t width(const std::string& s) {
    size_t w = 0;
    for (unsigned char c : s) w += (c & 0xC0) != 0x80;
    return w;
}

// Works in two passes: every cell is turned into text while the widest of each column is noted,
// and only then is anything printed. The whole table is therefore held in memory as text.
void printTable(const zf::DataSource& t) {
    std::vector<size_t> w(t.columnCount());
    std::vector<std::vector<std::string>> cells(t.rowCount());
    for (size_t c = 0; c < t.columnCount(); ++c) w[c] = width(t.column(c).name);
    for (size_t r = 0; r < t.rowCount(); ++r)
        for (size_t c = 0; c < t.columnCount(); ++c) {
            cells[r].push_back(cellText(t.cell(r, c)));
            w[c] = std::max(w[c], width(cells[r].back()));
        }
    auto row = [&](const std::vector<std::string>& v) {
        // The padding cannot go below zero, because each width is the largest among the heading
        // and all the cells of that column.
        for (size_t c = 0; c < v.size(); ++c) std::cout << (c ? " | " : "") << v[c] << std::string(w[c] - width(v[c]), ' ');
        std::cout << "\n";
    };
    std::vector<std::string> head;
    for (size_t c = 0; c < t.columnCount(); ++c) head.push_back(t.column(c).name);
    row(head);
    // The crossing is three characters, like the " | " of the rows, which keeps the bars in line.
    for (size_t c = 0; c < t.columnCount(); ++c) std::cout << (c ? "-+-" : "") << std::string(w[c], '-');
    std::cout << "\n";
    for (auto& r : cells) row(r);
    std::cout << rowCount(t.rowCount()) << "\n";
}

// A method as a person reads it: "obtenerBancos(empresa: integer, var total: currency)".
std::string signature(const zf::Json& m) {
    std::string out = m.value("method", "") + "(";
    bool first = true;
    for (const auto& p : m.value("params", zf::Json::array())) {
        // A parameter without a mode counts as "in", and that mode is left out of the text; any
        // other is written before the name.
        std::string mode = p.value("mode", "in");
        out += (first ? "" : ", ") + (mode == "in" ? std::string() : mode + " ") + p.value("name", "") + ": " +
               p.value("kind", "");
        first = false;
    }
    return out + ")";
}

// The elements must be texts, as anything else makes get throw. An empty list gives an empty text,
// so a provider without parameters prints as "()".
std::string joined(const zf::Json& list) {
    std::string out;
    for (const auto& v : list) out += (out.empty() ? "" : ", ") + v.get<std::string>();
    return out;
}

std::string ruleText(const zf::Json& p) {
    // Any rule other than the two named, a missing one included, is shown as changes by all the
    // values read. The keys are looked up only for "key", so such an entry has to carry them.
    std::string rule = p.value("rule", "");
    return rule == "read-only" ? "solo lectura"
           : rule == "key"     ? "cambios por la llave (" + joined(p["keys"]) + ")"
                               : "cambios por todos los valores leídos";
}

// A provider: its parameters, the columns it serves with their kind on the wire and their type in its
// table, and its line of docs/protocol.md.
void printProvider(const zf::Json& p) {
    std::string table = p.value("table", "");
    std::cout << p.value("class", "") << "." << p.value("provider", "") << "(" << joined(p["params"])
              << "): proveedor" << (table.empty() ? "" : " sobre " + table) << "; " << ruleText(p) << "\n";
    std::vector<std::array<std::string, 4>> rows;
    std::array<size_t, 4> w{};
    for (const auto& c : p.value("columns", zf::Json::array())) {
        std::string kind = c.value("kind", ""), type = c.value("type", "");
        // A size is shown only when above zero, as in String(60).
        if (c.value("size", 0) > 0) kind += "(" + std::to_string(c.value("size", 0)) + ")";
        // The order of the two tests matters: a nested column is recognised by its table and named
        // as a detail even if its type is empty, and only what remains without a type is called
        // computed.
        if (c.contains("table")) type = "detalle sobre " + c.value("table", "");
        else if (type.empty()) type = "calculada, solo lectura";
        rows.push_back({c.value("name", ""), kind, type, c.value("key", false) ? "llave" : ""});
        for (size_t i = 0; i < 4; ++i) w[i] = std::max(w[i], width(rows.back()[i]));
    }
    for (const auto& r : rows) {
        // The last cell is empty for columns outside the key, so its padding is cut off and the
        // line ends at its last visible character.
        std::string line;
        for (size_t i = 0; i < 4; ++i) line += "  " + r[i] + std::string(w[i] - width(r[i]), ' ');
        std::cout << line.substr(0, line.find_last_not_of(' ') + 1) << "\n";
    }
    std::cout << "  regla (docs/protocol.md): " << p.value("line", "") << "\n";
}

// What Registry.list and Registry.describe answer, printed.
void printRegistry(const std::string& what, const zf::Json& r) {
    // Both kinds of description come through here, and the "provider" member tells a provider's
    // from a method's.
    if (what == "describe") {
        if (r.contains("provider")) printProvider(r);
        else std::cout << r.value("class", "") << "." << signature(r) << "\n";
        return;
    }
    // A list asked for without a class answers "classes", one summary line each. With a class, the
    // reply is that class alone, with its methods and providers in full.
    if (r.contains("classes")) {
        for (const auto& c : r["classes"]) {
            size_t n = c.value("methods", size_t(0));
            std::cout << c.value("class", "") << ": " << n << (n == 1 ? " método" : " métodos");
            // In this summary the providers are plain names, while in the listing of one class
            // below they are objects with their parameters and rule.
            if (!c["providers"].empty()) std::cout << "; proveedores " << joined(c["providers"]);
            std::cout << "\n";
        }
        return;
    }
    std::cout << r.value("class", "") << "\n";
    for (const auto& m : r["methods"]) std::cout << "  " << signature(m) << "\n";
    for (const auto& p : r["providers"])
        std::cout << "  proveedor " << p.value("name", "") << "(" << joined(p["params"]) << "): " << ruleText(p) << "\n";
}

// A parameter as JSON. One that starts as an object or a list and does not parse is a typing slip (a
// trailing comma), refused with where the reading stopped instead of being sent as a text.
bool readParam(const std::string& a, size_t n, zf::Json& params) {
    // What parses keeps its JSON type: 7 goes as a number and "7" in quotes as a text, while ZF
    // fails to parse and goes on to the checks below.
    try {
        params.push_back(zf::parseJson(a));
        return true;
    } catch (const std::exception&) {
    }
    // An empty or blank argument has no first character to judge and is sent as a text, like any
    // other word that opens neither an object nor a list.
    size_t first = a.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || (a[first] != '{' && a[first] != '[')) {
        params.push_back(a);
        return true;
    }
    std::string why = "no es JSON válido";
    try {
        // Parsed a second time only for the error, whose type carries the byte where the reading
        // stopped.
        zf::Json unused = zf::Json::parse(a);
        (void)unused;
    } catch (const zf::Json::parse_error& e) {
        // The byte counts from 1 and is turned into an index, held within the text for input that
        // ends too early. For {"sucursal_id": 7,} byte 19 gives index 18; the 18 characters before
        // it move the column from 1 to 19.
        size_t at = std::min(e.byte > 0 ? e.byte - 1 : 0, a.size()), line = 1, col = 1;
        for (size_t i = 0; i < at; ++i) {
            if (a[i] == '\n') ++line, col = 1;
            else if ((static_cast<unsigned char>(a[i]) & 0xC0) != 0x80) ++col;
        }
        std::string detail = e.what();
        // The library puts its own code and position before the first ": ". Cutting there leaves
        // only the reason, and the position is given in the words below.
        if (size_t c = detail.find(": "); c != std::string::npos) detail = detail.substr(c + 2);
        why = "no es JSON válido en el renglón " + std::to_string(line) + ", columna " + std::to_string(col) + " (" +
              detail + ")";
    }
    std::fprintf(stderr, "zfcall: el parámetro %zu empieza con %c y %s; --raw lo envía como texto\n", n, a[first],
                 why.c_str());
    return false;
}

// The same text as --help, but here as a complaint: on standard error and with code 2.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A mistake in the words of the call: named, with where to read more.
int refuse(const std::string& why) {
    std::fprintf(stderr, "zfcall: %s (zfcall --help)\n", why.c_str());
    return 2;
}

// The length is checked before the conversion, so stoi sees at most 99999 and cannot overflow.
// "abc" fails on its digits, and 70000 and 0 on the range.
bool isPort(const std::string& p) {
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    int n = std::stoi(p);
    return n >= 1 && n <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    // The port stays a text, as the resolver takes it in that form.
    std::string host = "127.0.0.1", port = "211", user, password, method;
    bool json = false, hasPassword = false;
    zf::Json params = zf::Json::array();
    if (argc == 1) return usage();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Checked once for all options that take a value, so the steps to the next word below
        // cannot run past the end of the arguments.
        const bool valued = a == "--host" || a == "--port" || a == "--user" || a == "--password" || a == "--raw";
        if (valued && i + 1 >= argc) return refuse(a + " espera un valor");
        if (a == "--host") host = argv[++i];
        else if (a == "--port") {
            port = argv[++i];
            if (!isPort(port)) return refuse("el puerto debe ser un número de 1 a 65535: " + port);
        }
        else if (a == "--user") user = argv[++i];
        else if (a == "--password") password = argv[++i], hasPassword = true;
        else if (a == "--json") json = true;
        else if (a == "--raw") {
            // The texts are added in the order they are read, and before the method there is no
            // parameter list to join.
            if (method.empty()) return refuse("--raw va después del método: Clase.metodo --raw TEXTO");
            params.push_back(argv[++i]);
        }
        else if ((a == "--list" || a == "--describe") && method.empty()) {
            // Answered by the server's own registry, so the list is the one calls are checked against.
            method = a == "--list" ? "Registry.list" : "Registry.describe";
            // The class is optional for --list, so the next word is taken only when it does not
            // look like an option. In "--list --json" the list stays without a class and --json is
            // read on the next turn.
            if (i + 1 < argc && argv[i + 1][0] != '-') params.push_back(argv[++i]);
            if (a == "--describe") {
                if (params.empty()) return refuse("--describe espera Clase.metodo o Clase.proveedor");
                const std::string what = params[0].get<std::string>();
                if (what.find('.') == std::string::npos)
                    return refuse("--describe espera Clase.metodo o Clase.proveedor; los métodos de " + what +
                                  " los da --list " + what);
            }
        }
        else if (!method.empty() && (a.rfind("--", 0) != 0 || a.size() == 2)) {
            // Reached once the method is known, by words that do not start with two dashes, so -1
            // is a parameter and --frobnicate falls through to the refusal. A bare "--" is let
            // through as a text.
            if (!readParam(a, params.size() + 1, params)) return 2;
        }
        else if (a.rfind("-", 0) == 0 && a.size() > 1) return refuse("opción desconocida: " + a);
        else if (method.empty() && a.find('.') == std::string::npos)
            return refuse("el método se nombra Clase.metodo: " + a);
        else if (method.empty()) method = a;
        else return refuse("opción desconocida: " + a);
    }
    if (method.empty()) return refuse("falta el método: Clase.metodo");
    // User and password must come together. The flag, not the text, tells whether a password was
    // given, so an empty one can still be sent.
    if (!user.empty() && !hasPassword) return refuse("falta --password para el usuario " + user);
    if (user.empty() && hasPassword) return refuse("falta --user para la contraseña");
    try {
        Line line(host, port);
        if (!user.empty()) {
            zf::Json r = line.call("TdmSAutenticacion.validarUsuario", {user, password, 0, "", "", ""});
            // A login can fail in two ways: the server answers an error, or it answers a result
            // whose last element is not true. In the second case the reason is the fourth element.
            if (r.contains("error") || r["result"].back() != true) {
                std::string why = r.contains("error") ? r["error"].get<std::string>()
                                                       : r["result"][3].get<std::string>();
                std::fprintf(stderr, "zfcall: no se pudo iniciar sesión: %s\n", why.c_str());
                return 1;
            }
        }
        zf::Json r = line.call(method, params);
        // The whole reply is printed on standard output, an error included, and only an "error"
        // member sets code 1 here.
        if (json) {
            std::cout << r.dump() << "\n";
            return r.contains("error") ? 1 : 0;
        }
        if (r.contains("error")) {
            const std::string err = r["error"].get<std::string>();
            std::fprintf(stderr, "Error: %s\n", err.c_str());
            // The hint depends on the opening words of the server's message and is left out when a
            // user was given, since that run has already logged in.
            if (user.empty() && err.rfind("Acceso denegado: inicie sesión", 0) == 0)
                std::fprintf(stderr, "zfcall: inicie sesión con --user USUARIO --password CONTRASEÑA\n");
            return 1;
        }
        if (method == "Registry.list" || method == "Registry.describe") {
            // "Registry." has 9 characters, so what remains is "list" or "describe". Naming the
            // method directly on the command line is printed the same way as using the option.
            printRegistry(method.substr(9), r["result"].at(0));
            return 0;
        }
        // An apply answers [error count, errors]: each failed row on its own line, and a failure's exit code.
        if (zf::toLower(method.substr(method.find('.') + 1)) == "as_applyupdates") {
            const zf::Json& res = r["result"];
            const zf::Json& errors = res.size() > 1 ? res[1] : zf::Json::array();
            // Flushed before the rows are written to the other stream; otherwise the count could
            // appear after them when both go to one place.
            std::cout << res[0].dump() << std::endl;
            for (const auto& e : errors)
                std::fprintf(stderr, "renglón %lld (%s): %s\n", e.value("index", 0LL) + 1, e.value("op", "").c_str(),
                             e.value("error", "").c_str());
            return errors.empty() ? 0 : 1;
        }
        // An object with a "table" member is read as a dataset and printed as a table. Texts are
        // printed without their quotes, so a version shows as 1.38, and other values as JSON.
        for (const auto& v : r["result"]) {
            if (v.is_object() && v.contains("table")) printTable(*zf::readDataset(v));
            else std::cout << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        // Failures to connect, replies cut short and replies of an unexpected shape all end here
        // with their message and code 1.
        std::fprintf(stderr, "zfcall: %s\n", e.what());
        return 1;
    }
}
