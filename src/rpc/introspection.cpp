#include "rpc/introspection.h"

#include "core/ini.h"
#include "core/text.h"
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

std::string ruleText(const Provider& p) {
    if (p.operations().empty()) return "read-only";
    return p.rule() == UpdateRule::KeyOnly ? "key" : "all";
}

Json providerJson(const Provider& p) {
    Json ops = Json::array();
    for (auto [op, word] : {std::pair{Operation::Insert, "insert"}, std::pair{Operation::Update, "update"},
                            std::pair{Operation::Delete, "delete"}})
        if (p.operations().count(op)) ops.push_back(word);
    return {{"name", p.name()}, {"params", p.paramNames()}, {"keys", p.keys()}, {"rule", ruleText(p)},
            {"operations", ops}};
}

}  // namespace

bool isIntrospection(std::string_view className) { return toLower(className) == "registry"; }

Json introspect(const Registry& reg, std::string_view method, const Json& params) {
    std::string m = toLower(method);
    auto text = [&](size_t i) -> std::string {
        if (params.size() <= i || params[i].is_null()) return "";
        if (!params[i].is_string())
            throw Error("Parámetro " + std::to_string(i + 1) + ": se esperaba un valor de tipo String");
        return params[i].get<std::string>();
    };
    if (m == "list") {
        if (params.size() > 1)
            throw Error("El método Registry.list espera a lo más 1 parámetro (clase) y recibió " +
                        std::to_string(params.size()));
        std::string name = text(0);
        if (name.empty()) {
            Json classes = Json::array();
            for (const auto& n : reg.classNames()) {
                const ClassEntry* c = reg.find(n);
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
        for (const auto& n : c->order) methods.push_back(methodJson(*c, *c->find(n)));
        for (const auto& p : c->providers) providers.push_back(providerJson(*p));
        return {{"class", c->name}, {"methods", methods}, {"providers", providers}};
    }
    if (m == "describe") {
        if (params.size() != 1)
            throw Error("El método Registry.describe espera 1 parámetro (metodo) y recibió " +
                        std::to_string(params.size()));
        std::string full = text(0);
        size_t dot = full.find('.');
        const ClassEntry* c = dot == std::string::npos ? nullptr : reg.find(full.substr(0, dot));
        if (!c || !c->built) throw Error("Clase desconocida: " + excerpt(full.substr(0, dot)));
        const Method* me = c->find(full.substr(dot + 1));
        if (!me) throw Error("Método desconocido: " + c->name + "." + excerpt(full.substr(dot + 1)));
        return methodJson(*c, *me);
    }
    throw Error("Método desconocido: Registry." + excerpt(method));
}

}  // namespace zf::rpc
