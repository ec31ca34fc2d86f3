/*
 * Turns one request line into one reply line. The request is refused in stages, each with its own
 * error line: an unreadable line, an unknown class or method, a missing login, parameters that do
 * not fit, a company out of reach. Calls to the registry itself are answered here in one piece;
 * the others are prepared first, then run on a fresh instance whose results stream out through the
 * sink. Once a byte of a streamed reply has left, a failure can no longer become an error line,
 * and the connection has to close.
 */
#include "rpc/dispatcher.h"

#include "core/text.h"
#include "rpc/companyreach.h"
#include "rpc/introspection.h"
#include "rpc/provider.h"

namespace zf::rpc {

// `idText` goes out raw, so it must already be valid JSON text: a number, a quoted string or null.
// `closeSession` appears here only when true, while a successful reply carries it either way.
std::string errorLine(std::string_view idText, std::string_view text, bool closeSession) {
    JsonWriter w;
    w.beginObject();
    w.key("id");
    w.raw(idText);
    w.key("error");
    w.string(clipText(text, kMaxErrorBytes));
    if (closeSession) {
        w.key("closeSession");
        w.boolean(true);
    }
    w.endObject();
    w.buffer() += '\n';
    return w.take();
}

namespace {

// Writes the reply's envelope around what the call produces. The sink keeps a reference to the id
// text, which must outlive it.
class StreamSink final : public ResultSink {
public:
    // `filter` leaves out of the results' datasets the rows the call may not show.
    StreamSink(const std::string& id, const Dispatcher::Write& write, RowFilter* filter)
        : id_(id), w_(write), filter_(filter) {}
    JsonWriter& begin() override {
        // The envelope opens on the first request for the writer, not at construction: a call that
        // throws before producing anything leaves nothing written, and can still be answered with
        // an error line.
        if (!begun_) {
            begun_ = true;
            if (filter_) scope_.emplace(w_, *filter_);
            w_.beginObject();
            w_.key("id");
            w_.raw(id_);
            w_.key("result");
            w_.beginArray();
        }
        return w_;
    }
    void finish(bool closeSession) {
        // A call that produced no result has not opened the envelope yet; this opens it, so that
        // the reply is an empty `result` array. The filter's scope ends before the envelope is
        // closed.
        begin();
        scope_.reset();
        w_.endArray();
        w_.key("closeSession");
        w_.boolean(closeSession);
        w_.endObject();
        w_.buffer() += '\n';
        w_.flush();
    }
private:
    const std::string& id_;
    JsonWriter w_;
    RowFilter* filter_;
    std::optional<RowFilterScope> scope_;
    bool begun_ = false;
};

// A refusal of readParam ("Parámetro 2: …") with the parameter's name after its position.
std::string namedRefusal(const Method& m, const std::string& text) {
    static const std::string head = "Parámetro ";
    // A text of another shape comes back unchanged. With a second parameter named `empresaId`,
    // "Parámetro 2: x" becomes "Parámetro 2 (empresaId): x".
    if (text.rfind(head, 0) != 0) return text;
    size_t end = text.find(':', head.size());
    if (end == std::string::npos) return text;
    size_t n = 0;
    for (size_t i = head.size(); i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return text;
        n = n * 10 + size_t(text[i] - '0');
    }
    // Positions in the text count from 1. Zero also covers a text with no digits before the colon.
    if (n == 0 || n > m.params.size()) return text;
    return text.substr(0, end) + " (" + m.params[n - 1].name + ")" + text.substr(end);
}

// The names a method expects, in order: "(ds, empresaId, usuarioId)".
std::string expectedNames(const Method& m) {
    std::string out;
    for (const auto& p : m.params) out += (out.empty() ? "" : ", ") + p.name;
    return out.empty() ? "" : " (" + out + ")";
}

}  // namespace

bool Dispatcher::handle(std::string_view line, const std::shared_ptr<Session>& session, const Write& write) const {
    RequestLine in;
    try {
        in = readRequestLine(line);
    } catch (const ReadError& e) {
        write(errorLine(e.idText(), e.what()));
        return true;
    }
    Json& req = in.body;
    if (!req.is_object()) {
        write(errorLine("null", "La solicitud debe ser un objeto JSON"));
        return true;
    }
    if (in.idRefused) {
        write(errorLine("null", "El id de la solicitud debe ser un número, un texto o null"));
        return true;
    }
    const std::string& id = in.idText;
    // Returns true because a whole error line leaves the connection usable, so a refusal is simply
    // `return fail(...)`.
    auto fail = [&](std::string_view text) {
        write(errorLine(id, text));
        return true;
    };
    auto mit = req.find("method");
    if (mit == req.end() || !mit->is_string()) return fail("La solicitud no indica el método");
    std::string full = mit->get<std::string>();
    size_t dot = full.find('.');
    if (dot == std::string::npos) return fail("Nombre de método no válido: " + excerpt(full));
    // The split is at the first dot: "A.b.c" is class "A" and method "b.c".
    std::string className = full.substr(0, dot), methodName = full.substr(dot + 1);
    // Tested before the registry lookup, so a published class of this name would not be reached.
    // The login is required here even when `loginRequired()` is off for ordinary calls.
    if (isIntrospection(className)) {
        const std::string callName = "Registry." + excerpt(methodName);
        // What the server publishes is told only to a logged-in session.
        if (!session->authenticated) return fail("Acceso denegado: inicie sesión antes de llamar a " + callName);
        Json args = Json::array();
        // Missing and null `params` both mean an empty list.
        if (auto pit = req.find("params"); pit != req.end() && !pit->is_null()) {
            if (!pit->is_array()) return fail("Los parámetros deben ser una lista");
            args = std::move(*pit);
        }
        Json answer;
        try {
            answer = introspect(*registry_, methodName, args, &pool_);
        } catch (const std::exception& e) {
            return fail(callName + ": " + e.what());
        }
        JsonWriter w;
        w.beginObject();
        w.key("id");
        w.raw(id);
        w.key("result");
        w.beginArray();
        // Invalid UTF-8 is replaced rather than thrown on: this line is outside the try above, and
        // an exception would leave `handle` with no reply written.
        w.raw(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
        w.endArray();
        w.key("closeSession");
        w.boolean(false);
        w.endObject();
        w.buffer() += '\n';
        write(w.take());
        return true;
    }
    const ClassEntry* cls = registry_->find(className);
    if (!cls) return fail("Clase desconocida: " + excerpt(className));

    Json params = Json::array();
    if (auto pit = req.find("params"); pit != req.end() && !pit->is_null()) {
        if (!pit->is_array()) return fail("Los parámetros deben ser una lista");
        params = std::move(*pit);
    }

    // From here on a null `m` means a provider call.
    const Method* m = cls->find(methodName);
    if (!m && !isProviderCall(methodName)) return fail("Método desconocido: " + cls->name + "." + excerpt(methodName));
    // The registry's own spelling of the names is used in messages and in the context, except for
    // a provider call, whose method name stays as the client sent it.
    const std::string callName = cls->name + "." + (m ? m->name : methodName);
    // Nothing of the parameters is read for a caller who may not make the call.
    if (registry_->loginRequired() && !(m && m->anonymous) && !session->authenticated)
        return fail("Acceso denegado: inicie sesión antes de llamar a " + callName);
    // Parameters are converted before any instance exists, so a call with bad ones is refused
    // without creating one.
    std::unique_ptr<PreparedCall> call;
    try {
        if (m) {
            if (params.size() != m->arity)
                return fail("El método " + callName + " espera " + std::to_string(m->arity) +
                            (m->arity == 1 ? " parámetro" : " parámetros") + expectedNames(*m) + " y recibió " +
                            std::to_string(params.size()));
            // The inner try adds the parameter's name to the refusal; a provider call has no
            // `Method` to take names from, and its refusal goes to the outer catch as it is.
            try {
                call = m->prepare(params);
            } catch (const std::exception& e) {
                return fail(callName + ": " + namedRefusal(*m, e.what()));
            }
        } else {
            call = prepareProviderCall(*cls, methodName, params);
        }
    } catch (const std::exception& e) {
        return fail(callName + ": " + e.what());
    }

    bool wrote = false;
    const Write out = [&](std::string_view s) {
        // Set before the write, so that a write that throws midway also counts as part of the
        // reply having left.
        wrote = true;
        write(s);
    };
    CallContext ctx(pool_, settings_, session);
    ctx.setMethod(callName);
    try {
        auto instance = cls->instantiate(ctx);
        const std::string prefix = "Error en " + callName + ". ";
        // Declared before the sink, which points to it as its filter, so it outlives the sink. The
        // company check below runs before the sink exists, so its refusal finds nothing written
        // and can be sent as an error line.
        CompanyReach reach(*instance);
        // A provider call holds its own rows to the session's companies, and its reply passes the filter too.
        const bool filtered =
            m ? instance->prefixed(prefix, [&] { return checkCompanies(cls->name, *m, params, reach); })
              : reach.restricted();
        StreamSink sink(id, out, filtered ? &reach : nullptr);
        try {
            call->run(*instance, sink);
        } catch (const ReplyRefused& e) {
            // Rethrown with the call's prefix for the outer catch, which sends the text only if
            // none of the reply has left.
            throw Error(prefix + e.what());
        }
        // `closeSession` is read after the run, so a method can set it on the context while
        // running; the error line below honours it too.
        sink.finish(ctx.closeSession());
        // The instance (and its connection) goes only after the reply has been written.
        return true;
    } catch (const std::exception& e) {
        if (wrote) return false;  // part of the reply has left: the connection cannot carry on
        write(errorLine(id, e.what(), ctx.closeSession()));
        return true;
    }
}

}  // namespace zf::rpc
