#include "rpc/companyreach.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>

#include "core/generalutils.h"
#include "core/json_tree.h"
#include "core/ini.h"
#include "rpc/registry.h"

namespace zf::rpc {

namespace {

// Parameter names that denote a company or a branch of one (compared in lower case, without "_").
const char* const kCompanyNames[] = {"empresa", "empresaid", "idempresa", "pempresa", "pempresaid", "pidempresa",
                                     "peempresa"};
const char* const kBranchNames[] = {"sucursal", "sucursalid", "idsucursal", "psucursal", "pidsucursal",
                                    "pesucursal"};

// Methods that reach companies the session is not linked to by design (docs/protocol.md).
const char* const kAnyCompany[] = {
    "TdmEmpresas.RegistraEmpresa",                      // the new company, linked to its user by the call
    "TdmEmpresas.CopiarEmpresa",                        // the copy of a company reads the source company
    "TdmReplicaEmpresa.ReplicaInfo",                    // the same for the replication of its catalogs
    "TdmClientesCompartidos.AplicacionTraspasosNotas",  // notes of the companies of a group
    "TdmClientesCompartidos.validarEstatusNDV",
};

// Lists whose company of 0 or less (or blank company list) means every company, answering rows that carry
// their company: they answer the session's companies then.
const char* const kEveryCompany[] = {
    "TdmSucursales.ObtenerSucursales",
    "TdmCapacidadesSucursales.ObtenerCapacidadesSucursales",
    "TdmCxPConceptos.obtenerConceptosCxP",
    "TdmSRecalcularSaldos.obtSucursalesSaldos",
    "TdmEmpresas.ObtenerParametrosFacturacion",
    "TdmReembolsosTPV.obtenerReembolsos",
    "TdmSMovimientosCredito.obtenerDocumentos",
    "TdmCxPConceptos.obtenerConceptosCapCxP",
    "TdmPolizas.obtenerConceptosPolizaModelo",
    "TdmSMovimientosCredito.obtenerDocumentosxAplicar",
    "TdmSMovimientosCredito.obtenerCargosPorAplicar",
    "TdmSMovimientosCredito.obtenerAbonosPorAplicar",
    "TdmSMovimientosCredito.obtenerCargosAplicados",
    "TdmSMovimientosCredito.obtenerAbonosAplicados",
    "TdmCompras.obtenerCargosPorAplicar",
    "TdmCompras.obtenerAbonosPorAplicar",
    "TdmCompras.obtenerCargosAplicados",
    "TdmCompras.obtenerAbonosAplicados",
    "TdmSReportesCxC.AcumuladoVentasResumenA",
    "TdmSReportesCxC.AcumuladoVentasResumenC",
};

// Lists whose "every company" answers rows without their company: the method itself keeps to the
// session's companies, as a list computed for a user does.
const char* const kEveryCompanyOfMethod[] = {
    "TdmSReportesCxC.AcumuladoVentasResumenB",
    "TdmLiqDespachador.obtenerAcumuladoVentasOtrosProductos",
    "TdmLiqDespachador.obtenerReporteIEPS",
    "TdmCompras.obtenerAplicaciones",
};

// A parameter naming the user a list is computed for (the module holds it to the session's user).
const char* const kUserNames[] = {"usuario", "usuarioid", "idusuario", "pusuario", "pidusuario"};

std::string folded(std::string_view name) {
    std::string s;
    for (char c : name)
        if (c != '_') s += char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

template <class List>
bool among(const std::string& n, const List& list) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* x) { return n == x; });
}

// An integer as a dataset cell or a parameter may carry it: a number, or a text of digits.
std::optional<int64_t> integerOf(const Json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (d >= -2147483648.0 && d <= 2147483647.0 && d == double(int64_t(d))) return int64_t(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        std::string s = trim(v.get<std::string>());
        int64_t n = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size()) return n;
    }
    return std::nullopt;
}

void reach(CompanyReach& r, int64_t empresa) {
    if (empresa < INT32_MIN || empresa > INT32_MAX) throw Error(noCompanyAccess(empresa < 0 ? INT32_MIN : INT32_MAX));
    r.company(int(empresa));
}

}  // namespace

std::string noCompanyAccess(int empresa) {
    return "El usuario de la sesión no tiene acceso a la empresa " + std::to_string(empresa) + ".";
}

bool CompanyReach::restricted() const { return m_.session().authenticated && !m_.session().superuser; }

const CompanyReach::Links& CompanyReach::links() {
    if (!links_) {
        links_.emplace();
        db::Result r = m_.db().query(R"(
            select empresa_id, null::integer from usuarios_empresas where usuario_id = $1
            union all
            select empresa_id, sucursal_id from usuarios_sucursales where usuario_id = $1)",
                                     m_.session().usuarioId);
        for (size_t i = 0; i < r.rowCount(); ++i) {
            if (r.isNull(i, 1))
                links_->companies.insert(r.cell(i, 0).asInt());
            else
                links_->branches.insert({r.cell(i, 0).asInt(), r.cell(i, 1).asInt()});
        }
    }
    return *links_;
}

bool CompanyReach::reaches(int empresa) { return !restricted() || links().companies.count(empresa) > 0; }

void CompanyReach::company(int empresa) {
    if (!reaches(empresa)) throw Error(noCompanyAccess(empresa));
}

void CompanyReach::branch(int empresa, int sucursal) {
    company(empresa);
    if (restricted() && !links().branches.count({empresa, sucursal}))
        throw Error("El usuario de la sesión no tiene acceso a la sucursal " + std::to_string(sucursal) +
                    " de la empresa " + std::to_string(empresa) + ".");
}

Dataset CompanyReach::rowsReached(const Dataset& rows) {
    if (!rows || !restricted() || rows->findColumn("empresa_id") < 0) return rows;
    return rowsReached(toTable(*rows));
}

TablePtr CompanyReach::rowsReached(TablePtr t) {
    int col = t ? t->findColumn("empresa_id") : -1;
    if (col < 0 || !restricted()) return t;
    for (size_t r = t->rowCount(); r-- > 0;) {
        Value v = t->cell(r, size_t(col));
        // A row of no company (null, or 0 as the "all" row of a list) is nobody's to hide.
        if (!v.isNull() && v.asInt() > 0 && !reaches(v.asInt())) t->removeRow(r);
    }
    return t;
}

std::vector<int32_t> CompanyReach::companies() {
    if (!restricted()) return {};
    const std::set<int>& c = links().companies;
    return {c.begin(), c.end()};
}

CompanyPlaces companyPlaces(std::string_view className, const Method& m) {
    CompanyPlaces p;
    std::string call = toLower(std::string(className) + "." + m.name);
    p.any = m.anonymous || std::any_of(std::begin(kAnyCompany), std::end(kAnyCompany),
                                       [&](const char* x) { return call == toLower(x); });
    p.forUser = std::any_of(std::begin(kEveryCompanyOfMethod), std::end(kEveryCompanyOfMethod),
                            [&](const char* x) { return call == toLower(x); });
    std::vector<size_t> branches;
    bool customer = false;
    for (size_t i = 0; i < m.params.size(); ++i) {
        const Param& prm = m.params[i];
        std::string n = folded(prm.name);
        if (n.find("cliente") != std::string::npos || n.find("socio") != std::string::npos) customer = true;
        if (prm.mode == Param::Mode::Out) continue;
        if (prm.kind == "dataset") p.datasets.push_back(i);
        if (prm.kind == "string" && n == "empresas") p.companyLists.push_back(i);
        if (prm.kind != "integer" && prm.kind != "largeint") continue;
        if (among(n, kCompanyNames)) p.companies.push_back(i);
        if (among(n, kUserNames)) p.forUser = true;
        if (among(n, kBranchNames)) branches.push_back(i);
    }
    // A branch is checked beside the one company the method names; a method about a customer names the
    // customer's branches, which are not the company's.
    if (p.companies.size() == 1 && !customer)
        for (size_t b : branches) p.branches.push_back({p.companies[0], b});
    if (p.companies.empty() && !customer) p.branchesAlone = branches;
    return p;
}

void checkRowCompanies(const Json& dataset, CompanyReach& r) {
    if (!dataset.is_object()) return;
    auto table = dataset.find("table");
    if (table == dataset.end() || !table->is_array()) return;
    for (const Json& col : *table) {
        if (!col.is_array() || col.size() < 2 || !col[0].is_string() || !col[1].is_string()) continue;
        const std::string name = col[0].get<std::string>();
        auto values = dataset.find(name);
        if (values == dataset.end() || !values->is_array()) continue;
        if (toLower(name) == "empresa_id") {
            for (const Json& v : *values)
                if (auto e = integerOf(v)) reach(r, *e);
        } else if (col[1].get<std::string>() == "DataSet") {
            for (const Json& v : *values) checkRowCompanies(v, r);
        }
    }
}

void checkDeltaCompanies(const Json& rows, CompanyReach& r) {
    if (!r.restricted() || !rows.is_array()) return;
    std::function<void(const Json&)> row = [&](const Json& x) {
        if (!x.is_object()) return;
        for (const char* side : {"old", "new"}) {
            auto values = x.find(side);
            if (values == x.end() || !values->is_object()) continue;
            for (auto it = values->begin(); it != values->end(); ++it)
                if (toLower(it.key()) == "empresa_id")
                    if (auto e = integerOf(*it)) reach(r, *e);
        }
        auto details = x.find("details");
        if (details == x.end() || !details->is_object()) return;
        for (auto it = details->begin(); it != details->end(); ++it)
            if (it->is_array())
                for (const Json& d : *it) row(d);
    };
    for (const Json& x : rows) row(x);
}

bool listsEveryCompany(std::string_view className, const Method& m) {
    std::string call = toLower(std::string(className) + "." + m.name);
    return std::any_of(std::begin(kEveryCompany), std::end(kEveryCompany),
                       [&](const char* x) { return call == toLower(x); });
}

std::optional<int> checkCompanies(std::string_view className, const Method& m, const Json& params,
                                  ServerModule& module) {
    CompanyReach r(module);
    if (!r.restricted()) return std::nullopt;
    CompanyPlaces p = companyPlaces(className, m);
    if (p.any) return std::nullopt;
    bool lists = listsEveryCompany(className, m);
    std::optional<int> every;
    auto one = [&](int64_t e) {
        if (e > 0)
            reach(r, e);
        else if (lists)
            every = every.value_or(int(std::max<int64_t>(e, INT32_MIN)));
        else if (!p.forUser)  // a list for a user: its "every company" is that user's companies
            reach(r, e);
    };
    for (size_t i : p.companies)
        if (auto e = integerOf(params[i])) one(*e);
    for (size_t i : p.companyLists) {
        if (!params[i].is_string()) continue;
        std::vector<int32_t> ids;
        try {
            ids = parseIdList(params[i].get<std::string>());
        } catch (const std::exception&) {
            continue;  // the method itself refuses a list it cannot read
        }
        if (ids.empty()) one(0);  // a blank list is every company
        for (int32_t e : ids) one(e);
    }
    for (auto [c, b] : p.branches) {
        auto e = integerOf(params[c]), s = integerOf(params[b]);
        if (e && s && *s > 0 && *s <= INT32_MAX && *e >= INT32_MIN && *e <= INT32_MAX) r.branch(int(*e), int(*s));
    }
    // Branch ids are unique over the companies: a branch of another company is found by its id alone.
    for (size_t b : p.branchesAlone) {
        auto s = integerOf(params[b]);
        if (!s || *s <= 0 || *s > INT32_MAX) continue;
        auto e = module.db().value<std::optional<int>>("select empresa_id from sucursales where sucursal_id = $1",
                                                      int(*s));
        if (e) r.branch(*e, int(*s));
    }
    for (size_t i : p.datasets) checkRowCompanies(params[i], r);
    return every;
}

namespace {

// Reads a reply line as the server wrote it, each decimal number kept as its text (a binary value holds
// the digits), so that amounts leave exactly as the method wrote them.
class ExactReader final : public nlohmann::json_sax<Json> {
public:
    explicit ExactReader(Json& root) : tree_(root) {}
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t, const string_t& raw) override {
        return put(Json::binary(Json::binary_t::container_type(raw.begin(), raw.end())));
    }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        tree_.key(std::move(k));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool put(Json v) { return tree_.put(std::move(v)) != nullptr; }
    bool open(Json::value_t kind) { return tree_.open(kind); }
    bool close() { return tree_.close(); }
    JsonTree tree_;
};

Json readExact(std::string_view line) {
    Json j;
    ExactReader r(j);
    if (!Json::sax_parse(line, &r, Json::input_format_t::json, true, false)) throw Error("Respuesta ilegible");
    return j;
}

// Writes back what readExact read; a dataset's "table" first, then its columns in their order, as the
// wire form has them.
void writeExact(JsonWriter& w, const Json& v) {
    switch (v.type()) {
        case Json::value_t::binary: {
            const auto& digits = v.get_binary();
            w.rawNumber(std::string_view(reinterpret_cast<const char*>(digits.data()), digits.size()));
            return;
        }
        case Json::value_t::array:
            w.beginArray();
            for (const Json& x : v) writeExact(w, x);
            w.endArray();
            return;
        case Json::value_t::object: {
            w.beginObject();
            auto table = v.find("table");
            if (table != v.end() && table->is_array()) {
                w.key("table");
                writeExact(w, *table);
                for (const Json& c : *table) {
                    if (!c.is_array() || c.empty() || !c[0].is_string()) continue;
                    const std::string name = c[0].get<std::string>();
                    auto values = v.find(name);
                    if (values == v.end()) continue;
                    w.key(name);
                    writeExact(w, *values);
                }
            } else {
                for (auto it = v.begin(); it != v.end(); ++it) {
                    w.key(it.key());
                    writeExact(w, *it);
                }
            }
            w.endObject();
            return;
        }
        default: w.raw(v.dump(-1, ' ', false, Json::error_handler_t::replace)); return;
    }
}

// A company id as a reply carries it: an integer, or (read exactly) the digits of a decimal.
std::optional<int64_t> replyInteger(const Json& v) {
    if (!v.is_binary()) return integerOf(v);
    const auto& d = v.get_binary();
    return integerOf(Json(std::string(d.begin(), d.end())));
}

// The rows of one dataset of a reply, in its wire form, without those of companies the session does not
// reach; false when it carries no company.
bool limitRows(Json& ds, CompanyReach& r) {
    auto table = ds.find("table");
    if (table == ds.end() || !table->is_array()) return false;
    std::string col;
    for (const Json& c : *table)
        if (c.is_array() && !c.empty() && c[0].is_string() && toLower(c[0].get<std::string>()) == "empresa_id")
            col = c[0].get<std::string>();
    if (col.empty() || !ds[col].is_array()) return false;
    std::vector<bool> keep;
    for (const Json& v : ds[col]) {
        auto e = replyInteger(v);
        keep.push_back(!e || *e <= 0 || (*e <= INT32_MAX && r.reaches(int(*e))));
    }
    for (const Json& c : *table) {
        if (!c.is_array() || c.empty() || !c[0].is_string()) continue;
        Json& values = ds[c[0].get<std::string>()];
        if (!values.is_array() || values.size() != keep.size()) continue;
        Json kept = Json::array();
        for (size_t i = 0; i < keep.size(); ++i)
            if (keep[i]) kept.push_back(std::move(values[i]));
        values = std::move(kept);
    }
    return true;
}

}  // namespace

std::string limitedReply(std::string_view line, int empresa, ServerModule& module) {
    Json reply = readExact(line);
    auto result = reply.find("result");
    if (result == reply.end() || !result->is_array()) return std::string(line);
    CompanyReach r(module);
    bool carried = false;
    for (Json& v : *result)
        if (v.is_object() && limitRows(v, r)) carried = true;
    if (!carried) throw Error(noCompanyAccess(empresa));
    JsonWriter w;
    w.beginObject();
    w.key("id");
    writeExact(w, reply.value("id", Json()));
    w.key("result");
    writeExact(w, *result);
    w.key("closeSession");
    w.boolean(reply.value("closeSession", false));
    w.endObject();
    w.buffer() += '\n';
    return w.take();
}

}  // namespace zf::rpc
