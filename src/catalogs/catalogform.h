// The common form of catalog modules: a module declared as data, each published method one row of
// name, parameter kinds, statement, answer and error prefix. docs/catalog-form.md shows its use.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "core/wire.h"
#include "rpc/names.h"

namespace zf::rpc {
class Registry;
class Provider;
struct Method;
struct Param;
template <class M> class ModuleBuilder;
}  // namespace zf::rpc

namespace zf::catalogs {

// Kinds of a described method's parameters, in signature order; each is read from the wire as the
// coded method's parameter of that kind would be.
enum class Arg {
    Integer,   // 32-bit
    LargeInt,  // 64-bit
    Boolean,
    String,
    Double,
    Currency,
    DateTime,
    Variant,   // any scalar or null
    IdList     // a String on the wire: ids separated by commas, bound as one integer[]
};

// The parameter i of a call, read exactly as a member function's parameter of that kind.
Value readArg(Arg kind, const Json& params, size_t i);

// A described method's parameter: its name, as the method is declared, with what it names, and its kind:
//   {to::company("empresa"), Arg::Integer}
struct Parameter {
    Parameter(rpc::Arg a, Arg k) : name(std::move(a.name)), kind(k), names(std::move(a.names)) {}
    std::string name;
    Arg kind;
    rpc::Names names;
};

// The registry's description of a described parameter (an out one when `out`).
rpc::Param describeParameter(const Parameter& p, bool out = false);

// What a described method answers.
struct Answer {
    enum class Shape {
        Rows,            // the statement's rows as a dataset
        Found,           // true when a row comes back
        CountAboveZero,  // true when the first value of the first row is above 0
        Integer,         // the first value as a 32-bit integer
        Text,            // the first value as text
        Nothing          // a procedure: no return value
    };
    Shape shape = Shape::Rows;
    Value none;  // Integer and Text: the answer when no row comes back or the value is null
};

namespace answer {
inline const Answer rows{Answer::Shape::Rows, {}};
inline const Answer found{Answer::Shape::Found, {}};
inline const Answer countAboveZero{Answer::Shape::CountAboveZero, {}};
inline const Answer nothing{Answer::Shape::Nothing, {}};
inline Answer integer(int32_t none) { return {Answer::Shape::Integer, Value(none)}; }
inline Answer text(std::string none) { return {Answer::Shape::Text, Value(std::move(none))}; }
}  // namespace answer

// One published method. The client's arguments are bound $1… in order, then `fixed`:
//   {"tieneCuentasBancarias", {{to::company("empresaId"), Arg::Integer}, {to::row("bancoId", "bancos", "banco_id"), Arg::Integer}}, "select …"}
struct Row {
    std::string name;
    std::vector<Parameter> args;
    std::string sql;
    Answer answer = answer::rows;
    std::string prefix;            // literal text before the cause; empty: the cause passes unchanged
    std::vector<Value> fixed = {};
    // A method whose last parameter is an out text (read and not bound): set to this title before the
    // answer, as a coded method's out parameter is written.
    std::optional<std::string> titulo = std::nullopt;
    rpc::MethodReach reach = {};  // what the method reaches as a whole (rpc/names.h)
};

// A list by status is one statement with the status bound last (blank after trimming: every row),
// published under two names: the one ending in Activos binds "AC", the one ending in Todos nothing.
Row activos(std::string name, std::vector<Parameter> args, std::string sql, std::string prefix);
Row todos(std::string name, std::vector<Parameter> args, std::string sql, std::string prefix);

enum class Creation {
    CloseSession,  // the creation handler sets the call's close-session flag
    EmptyHandler,  // a creation handler that does nothing (still callable by its name)
    None           // no creation handler
};

// A module that is nothing but the form. Connecting on creation stays in the registry's list.
struct Catalog {
    std::string className;
    Creation creation = Creation::CloseSession;
    std::vector<std::shared_ptr<const rpc::Provider>> providers;
    std::vector<Row> rows;
};

void publish(rpc::Registry& r, const Catalog& catalog);

// A row as a registry method, for modules that publish coded methods beside declared rows:
//   r.module<TdmX>("TdmX").described(describe({...})).method("coded", &TdmX::coded);
rpc::Method describe(Row row);

// SQL of the description of `alias`.estatus in the status catalog. A code is defined per module, so
// the first module's (by modulo_id) is taken: one description per row.
std::string descripcionEstatus(std::string_view alias);

template <class M>
rpc::ModuleBuilder<M>& declare(rpc::ModuleBuilder<M>& b, const std::vector<Row>& rows) {
    for (const Row& row : rows) b.described(describe(row));
    return b;
}

}  // namespace zf::catalogs
