// The published classes and their callable methods, found by name without regard to case.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/ini.h"
#include "core/wire.h"
#include "rpc/kinds.h"
#include "rpc/module.h"
#include "rpc/names.h"

namespace zf::rpc {

class Provider;

// Where a method writes its result list ("result": [outs…, return]).
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual JsonWriter& begin() = 0;  // writes the reply's head on first use
};

// A call whose parameters are read and checked, ready to run on a module instance.
class PreparedCall {
public:
    virtual ~PreparedCall() = default;
    virtual void run(ServerModule& m, ResultSink& out) = 0;
};

// One parameter of a published method, as the method is declared.
struct Param {
    enum class Mode { In, Out, Var };  // Out and Var come back in the result; only Var is read first
    std::string name;
    std::string kind;  // "integer", "string", "dataset"… (kindName)
    Mode mode = Mode::In;
    Names names;  // what it names, as stated beside the method
};

struct Method {
    std::string name;
    size_t arity = 0;
    std::vector<Param> params;  // one per parameter, in order
    bool anonymous = false;  // callable before login
    MethodReach reach;
    std::function<std::unique_ptr<PreparedCall>(const Json& params)> prepare;
};

using ModuleFactory = std::function<std::unique_ptr<ServerModule>(CallContext&)>;

struct ClassEntry {
    std::string name;
    bool connectOnCreate = false;
    bool built = false;  // a module has registered this class
    ModuleFactory factory;
    std::function<void(ServerModule&)> onCreate;
    std::map<std::string, Method> methods;  // by lower-case name
    std::vector<std::string> order;         // declaration order
    std::vector<std::shared_ptr<const Provider>> providers;

    const Method* find(std::string_view method) const;
    const Provider* provider(std::string_view name) const;
    std::unique_ptr<ServerModule> instantiate(CallContext& ctx) const;  // creation as a call does it
};

namespace detail {

template <class T> using Bare = std::remove_cvref_t<T>;
template <class T>
constexpr bool isOut = std::is_lvalue_reference_v<T> && !std::is_const_v<std::remove_reference_t<T>>;
template <class T>
constexpr bool paramOk = Kind<Bare<T>>::remotable && !std::is_rvalue_reference_v<T>;
template <class R>
constexpr bool resultOk = std::is_void_v<R> || Kind<Bare<R>>::remotable;

template <class M, class R, class... A>
class Call final : public PreparedCall {
public:
    using Fn = R (M::*)(A...);
    Call(Fn fn, std::tuple<Bare<A>...> args) : fn_(fn), args_(std::move(args)) {}
    void run(ServerModule& m, ResultSink& out) override {
        runImpl(static_cast<M&>(m), out, std::index_sequence_for<A...>{});
    }
private:
    template <size_t... I>
    void runImpl(M& m, ResultSink& out, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            (m.*fn_)(std::get<I>(args_)...);
            JsonWriter& w = out.begin();
            (writeOut<I, A>(w), ...);
        } else {
            R r = (m.*fn_)(std::get<I>(args_)...);
            JsonWriter& w = out.begin();
            (writeOut<I, A>(w), ...);
            Kind<Bare<R>>::write(w, r);
        }
    }
    template <size_t I, class T>
    void writeOut(JsonWriter& w) {
        if constexpr (isOut<T>) Kind<Bare<T>>::write(w, std::get<I>(args_));
    }
    Fn fn_;
    std::tuple<Bare<A>...> args_;
};

// The name a parameter kind goes by in descriptions of a method.
template <class T>
constexpr const char* kindName() {
    using B = Bare<T>;
    if constexpr (std::is_same_v<B, int32_t>) return "integer";
    else if constexpr (std::is_same_v<B, int64_t>) return "largeint";
    else if constexpr (std::is_same_v<B, bool>) return "boolean";
    else if constexpr (std::is_same_v<B, std::string>) return "string";
    else if constexpr (std::is_same_v<B, double>) return "double";
    else if constexpr (std::is_same_v<B, Currency>) return "currency";
    else if constexpr (std::is_same_v<B, DateTime>) return "datetime";
    else if constexpr (std::is_same_v<B, Value>) return "variant";
    else if constexpr (std::is_same_v<B, Dataset> || std::is_same_v<B, TablePtr>) return "dataset";
    else if constexpr (std::is_same_v<B, Bytes>) return "stream";
    else if constexpr (std::is_same_v<B, Json>) return "object";
    else return "";
}

// A declared name marks a var parameter (read, then written back) with "var "; any other non-const
// reference is an out parameter.
Param param(const Arg& declared, const char* kind, bool reference);

template <class T>
Bare<T> readParam(const Json& params, size_t i) {
    try {
        return Kind<Bare<T>>::read(params[i]);
    } catch (const std::exception& e) {
        // A pure out parameter is sent as null: it starts as its kind's empty value.
        if constexpr (isOut<T>)
            if (params[i].is_null()) return Bare<T>{};
        throw Error("Parámetro " + std::to_string(i + 1) + ": " + e.what());
    }
}

template <class M, class R, class... A, size_t... I>
std::unique_ptr<PreparedCall> prepare(R (M::*fn)(A...), const Json& params, std::index_sequence<I...>) {
    return std::make_unique<Call<M, R, A...>>(fn, std::tuple<Bare<A>...>{readParam<A>(params, I)...});
}

}  // namespace detail

template <class M>
class ModuleBuilder {
public:
    explicit ModuleBuilder(ClassEntry& e) : e_(e) {}

    // Publishes a method when every kind of its signature is remotable; otherwise leaves it
    // for in-process callers, as the platform does. The names are the parameters' names in the
    // method's declaration, one for each, with what each names (rpc/names.h):
    //   .method("obtenerBancos", &TdmBancos::obtenerBancos, {to::company("empresa"), to::nothing("estatus")})
    template <class R, class... A, size_t N>
    ModuleBuilder& method(std::string name, R (M::*fn)(A...), const Arg (&names)[N]) {
        static_assert(N == sizeof...(A), "one name for each parameter of the method");
        return add(std::move(name), fn, names);
    }
    template <class R, class... A>
    ModuleBuilder& method(std::string name, R (M::*fn)(A...)) {
        static_assert(sizeof...(A) == 0, "name the method's parameters");
        return add(std::move(name), fn, nullptr);
    }
    // The method published last may be called before login.
    ModuleBuilder& anonymous() {
        if (last_) last_->anonymous = true;
        return *this;
    }
    // The method published last reaches other companies by design, for `why`.
    ModuleBuilder& anyCompany(std::string why) {
        if (last_) last_->reach.any = true, last_->reach.why = std::move(why);
        return *this;
    }
    // The method published last reads a company of 0 or less, or a blank company list, as every company, and
    // answers the rows of the session's companies.
    ModuleBuilder& everyCompany() {
        if (last_) last_->reach.every = true;
        return *this;
    }
    // Likewise, and its own statement keeps to the session's companies (its rows do not carry theirs).
    ModuleBuilder& narrowsEveryCompany() {
        if (last_) last_->reach.narrows = true;
        return *this;
    }
    // The method published last answers rows of the companies of the session's groups.
    ModuleBuilder& groupReply() {
        if (last_) last_->reach.groupReply = true;
        return *this;
    }
    // A method described as data (src/catalogs/catalogform.h): its prepare reads the parameters with
    // detail::readParam, so that wrong counts and kinds are reported as for member functions.
    ModuleBuilder& described(Method m) {
        auto key = toLower(m.name);
        if (!e_.methods.count(key)) e_.order.push_back(m.name);
        last_ = &(e_.methods[key] = std::move(m));
        return *this;
    }
    ModuleBuilder& connectOnCreate() { e_.connectOnCreate = true; return *this; }
    // The creation handler that only sets the close-session flag; like every creation handler it is
    // also callable by its name, with the sender object as its one parameter.
    ModuleBuilder& closeSessionOnCreate(std::string handlerName = "DSServerModuleCreate") {
        return onCreate([](ServerModule& m) { m.setCloseSession(true); }, std::move(handlerName));
    }
    ModuleBuilder& onCreate(void (M::*fn)(), std::string handlerName = "DSServerModuleCreate") {
        return onCreate([fn](ServerModule& m) { (static_cast<M&>(m).*fn)(); }, std::move(handlerName));
    }
    ModuleBuilder& provider(std::shared_ptr<const Provider> p) {
        e_.providers.push_back(std::move(p));
        return *this;
    }
    ModuleBuilder& onCreate(std::function<void(ServerModule&)> handler, std::string name);

private:
    template <class R, class... A>
    ModuleBuilder& add(std::string name, R (M::*fn)(A...), const Arg* names);

    ClassEntry& e_;
    Method* last_ = nullptr;
};

template <class M>
template <class R, class... A>
ModuleBuilder<M>& ModuleBuilder<M>::add(std::string name, R (M::*fn)(A...), const Arg* names) {
    last_ = nullptr;
    if constexpr ((detail::paramOk<A> && ...) && detail::resultOk<R>) {
        Method m;
        m.name = name;
        m.arity = sizeof...(A);
        m.prepare = [fn](const Json& params) {
            return detail::prepare(fn, params, std::index_sequence_for<A...>{});
        };
        [[maybe_unused]] size_t i = 0;
        (m.params.push_back(detail::param(names[i++], detail::kindName<A>(), detail::isOut<A>)), ...);
        auto key = toLower(name);
        if (!e_.methods.count(key)) e_.order.push_back(name);
        last_ = &(e_.methods[key] = std::move(m));
    } else {
        (void)fn, (void)names;
    }
    return *this;
}

// Calling a creation handler by name runs it again on the call's instance.
class CreationHandlerCall final : public PreparedCall {
public:
    explicit CreationHandlerCall(std::function<void(ServerModule&)> h) : h_(std::move(h)) {}
    void run(ServerModule& m, ResultSink& out) override {
        h_(m);
        out.begin();
    }
private:
    std::function<void(ServerModule&)> h_;
};

template <class M>
ModuleBuilder<M>& ModuleBuilder<M>::onCreate(std::function<void(ServerModule&)> handler, std::string name) {
    e_.onCreate = handler;
    Method m;
    m.name = name;
    m.arity = 1;
    m.params = {{"Sender", "object", Param::Mode::In, {}}};
    m.prepare = [handler](const Json&) { return std::make_unique<CreationHandlerCall>(handler); };
    auto key = toLower(name);
    if (!e_.methods.count(key)) e_.order.push_back(name);
    e_.methods[key] = std::move(m);
    last_ = nullptr;
    return *this;
}

class Registry {
public:
    Registry();  // every published class, each still without methods

    template <class M>
    ModuleBuilder<M> module(std::string_view className) {
        ClassEntry& e = entry(className);
        e.built = true;
        e.factory = [](CallContext& ctx) -> std::unique_ptr<ServerModule> { return std::make_unique<M>(ctx); };
        return ModuleBuilder<M>(e);
    }

    const ClassEntry* find(std::string_view className) const;
    size_t size() const { return classes_.size(); }
    std::vector<std::string> classNames() const;

    // Calls on a connection without a logged-in user are refused unless the method is anonymous.
    void requireLogin(bool v = true) { loginRequired_ = v; }
    bool loginRequired() const { return loginRequired_; }

private:
    ClassEntry& entry(std::string_view className);
    std::map<std::string, ClassEntry> classes_;  // by lower-case name
    bool loginRequired_ = false;
};

// The server-class entries: each entry's name and the class it publishes (empty: none).
struct ServerClassEntry {
    const char* entry;
    const char* className;
};
const std::vector<ServerClassEntry>& serverClassEntries();

}  // namespace zf::rpc
