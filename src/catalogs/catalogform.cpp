/*
 * Turns declared rows of SQL into methods that can be called. describe builds a method whose
 * prepare step reads the JSON arguments into a DescribedCall; its run step binds them, executes
 * the statement, shapes the result as the row's answer says and writes it. publish registers a
 * whole catalog of such rows with its providers. The Row is shared and constant, so calls to one
 * method use it without copying.
 */
#include "catalogs/catalogform.h"

#include "core/generalutils.h"
#include "db/connection.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

// Has to agree with describeParameter, which announces the same type for each kind.
Value readArg(Arg kind, const Json& params, size_t i) {
    using rpc::detail::readParam;
    switch (kind) {
        case Arg::Integer: return readParam<int32_t>(params, i);
        case Arg::LargeInt: return readParam<int64_t>(params, i);
        case Arg::Boolean: return readParam<bool>(params, i);
        // An id list arrives as text and is parsed only when the statement is bound.
        case Arg::String:
        case Arg::IdList: return readParam<std::string>(params, i);
        case Arg::Double: return readParam<double>(params, i);
        case Arg::Currency: return readParam<Currency>(params, i);
        case Arg::DateTime: return readParam<DateTime>(params, i);
        case Arg::Variant: return readParam<Value>(params, i);
    }
    throw Error("Tipo de parámetro desconocido");
}

rpc::Param describeParameter(const Parameter& p, bool out) {
    const char* kind = "";
    switch (p.kind) {
        case Arg::Integer: kind = rpc::detail::kindName<int32_t>(); break;
        case Arg::LargeInt: kind = rpc::detail::kindName<int64_t>(); break;
        case Arg::Boolean: kind = rpc::detail::kindName<bool>(); break;
        case Arg::String:
        case Arg::IdList: kind = rpc::detail::kindName<std::string>(); break;
        case Arg::Double: kind = rpc::detail::kindName<double>(); break;
        case Arg::Currency: kind = rpc::detail::kindName<Currency>(); break;
        case Arg::DateTime: kind = rpc::detail::kindName<DateTime>(); break;
        case Arg::Variant: kind = rpc::detail::kindName<Value>(); break;
    }
    return rpc::detail::param(rpc::Arg(p.name, p.names), kind, out);
}

namespace {

// What a declared method's statement gave, before it is written to the reply.
struct Outcome {
    // Just one of the two is filled, by the answer's shape; with Nothing both stay empty.
    Dataset rows;
    Value scalar;
};

class DescribedCall final : public rpc::PreparedCall {
public:
    DescribedCall(std::shared_ptr<const Row> row, std::vector<Value> args, bool everyCompany)
        : row_(std::move(row)), args_(std::move(args)), everyCompany_(everyCompany) {}

    void run(rpc::ServerModule& m, rpc::ResultSink& out) override {
        // The statement and the narrowing by company both run before out.begin(), so a failure in
        // either leaves no half-written reply.
        Outcome o = m.guarded(row_->prefix, [&] {
            Outcome r = execute(m.db());
            if (everyCompany_ && r.rows) r.rows = sessionCompanies(m, r.rows);
            return r;
        });
        JsonWriter& w = out.begin();
        // The title is written ahead of the answer, in the place of the output parameter that
        // describe marks last.
        if (row_->titulo) w.string(*row_->titulo);
        switch (row_->answer.shape) {
            case Answer::Shape::Rows: rpc::Kind<Dataset>::write(w, o.rows); break;
            case Answer::Shape::Nothing: break;
            default: rpc::Kind<Value>::write(w, o.scalar); break;
        }
    }

private:
    Outcome execute(db::Connection& c) const {
        db::Params ps;
        // With a title, the last argument is an output and isn't bound: of three arguments two
        // become $1 and $2, and the fixed values start at $3. Such a row needs at least one
        // argument, since the subtraction is unsigned.
        const size_t bound = args_.size() - (row_->titulo ? 1 : 0);
        for (size_t i = 0; i < bound; ++i)
            ps.push_back(row_->args[i].kind == Arg::IdList ? db::toParam(parseIdList(args_[i].asString()))
                                                           : db::toParam(args_[i]));
        for (const Value& v : row_->fixed) ps.push_back(db::toParam(v));
        auto r = std::make_shared<const db::Result>(c.run(row_->sql, ps));
        Outcome o;
        const Answer& a = row_->answer;
        // Guards the cell(0, 0) reads below, which need both a row and a column.
        bool empty = r->rowCount() == 0 || r->columnCount() == 0;
        switch (a.shape) {
            case Answer::Shape::Rows: o.rows = r; break;
            case Answer::Shape::Nothing: break;
            case Answer::Shape::Found: o.scalar = !empty; break;
            case Answer::Shape::CountAboveZero: o.scalar = !empty && r->cell(0, 0).asInt64() > 0; break;
            case Answer::Shape::Integer:
                // No row and a null cell both give the row's own default, so an aggregate such as
                // max over nothing is covered.
                o.scalar = empty || r->isNull(0, 0) ? a.none : Value(r->cell(0, 0).asInt());
                break;
            case Answer::Shape::Text:
                o.scalar = empty || r->isNull(0, 0) ? a.none : Value(r->cell(0, 0).asString());
                break;
        }
        return o;
    }

    // A list that names no company shows the rows of the companies the session reaches.
    static Dataset sessionCompanies(rpc::ServerModule& m, const Dataset& rows) {
        return rpc::CompanyReach(m).rowsReached(rows);
    }

    std::shared_ptr<const Row> row_;
    std::vector<Value> args_;
    bool everyCompany_;
};

// The status becomes the one fixed value, bound after the arguments, so the SQL must use the
// number that follows its last argument.
Row byStatus(std::string name, std::vector<Parameter> args, std::string sql, std::string prefix, const char* status) {
    return {std::move(name), std::move(args), std::move(sql), answer::rows, std::move(prefix), {Value(status)}};
}

}  // namespace

Row activos(std::string name, std::vector<Parameter> args, std::string sql, std::string prefix) {
    return byStatus(std::move(name), std::move(args), std::move(sql), std::move(prefix), "AC");
}

// Binds an empty status, which brings all rows only if the SQL itself treats a blank as no filter.
Row todos(std::string name, std::vector<Parameter> args, std::string sql, std::string prefix) {
    return byStatus(std::move(name), std::move(args), std::move(sql), std::move(prefix), "");
}

rpc::Method describe(Row row) {
    // The prepare closure and each call hold this pointer, so the row lives as long as either
    // needs it.
    auto shared = std::make_shared<const Row>(std::move(row));
    rpc::Method m;
    m.name = shared->name;
    m.arity = shared->args.size();
    m.reach = shared->reach;
    for (size_t i = 0; i < shared->args.size(); ++i)
        m.params.push_back(describeParameter(shared->args[i], shared->titulo && i + 1 == shared->args.size()));
    // A list without parameters answers every company's rows; a lookup by id keeps its row.
    bool everyCompany = shared->answer.shape == Answer::Shape::Rows && shared->args.empty();
    // Arguments are read here, before run and outside guarded, so a parameter of the wrong type
    // fails without the row's prefix and before the statement runs.
    m.prepare = [shared, everyCompany](const Json& params) -> std::unique_ptr<rpc::PreparedCall> {
        std::vector<Value> args;
        for (size_t i = 0; i < shared->args.size(); ++i) args.push_back(readArg(shared->args[i].kind, params, i));
        return std::make_unique<DescribedCall>(shared, std::move(args), everyCompany);
    };
    return m;
}

// A status id may be described under several modules; the lowest modulo_id wins, and limit 1 keeps
// the subquery to the single row SQL demands. An unknown status gives null. The alias goes into
// the text as it is and must name a table of the outer query with an estatus column.
std::string descripcionEstatus(std::string_view alias) {
    std::string a(alias);
    return "(select e.descripcion from estatus e where e.estatus_id = " + a + ".estatus order by e.modulo_id limit 1)";
}

void publish(rpc::Registry& r, const Catalog& catalog) {
    // The module is a plain ServerModule, so a catalog published this way consists of providers
    // and declared rows alone.
    auto b = r.module<rpc::ServerModule>(catalog.className);
    switch (catalog.creation) {
        case Creation::CloseSession: b.closeSessionOnCreate(); break;
        case Creation::EmptyHandler: b.onCreate([](rpc::ServerModule&) {}, "DSServerModuleCreate"); break;
        case Creation::None: break;
    }
    for (const auto& p : catalog.providers) b.provider(p);
    declare(b, catalog.rows);
}

}  // namespace zf::catalogs
