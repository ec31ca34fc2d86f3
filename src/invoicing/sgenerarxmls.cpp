// TdmSGenerarXMLs: stored CFDI XML of customer and global invoices, and of the points-of-sale database.
#include "invoicing/sgenerarxmls.h"

#include <memory>
#include <sstream>
#include <utility>

#include "db/pool.h"
#include "db/result.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::invoicing {

namespace {

// The fifty replacements, in order; the accented forms are written as UTF-8 bytes.
const std::pair<std::string_view, std::string_view> kReemplazos[] = {
    {"\u00C3\u00A1", "\u00E1"}, {"\u00C3\u00A9", "\u00E9"}, {"\u00C3*", "\u00ED"}, {"\u00C3\u00AD", "\u00ED"},
    {"\u00C3\u00B3", "\u00F3"}, {"\u00C3\u00BA", "\u00FA"}, {"\u00C3\u2030", "\u00C9"}, {"\u00C3\u201C", "\u00D3"},
    {"\u00C3\u0161", "\u00DA"}, {"\u00C3\u00B1", "\u00F1"}, {"\u00C3\u2018", "\u00D1"},
    {"\u00C0", "A"}, {"\u00C8", "E"}, {"\u00CC", "I"}, {"\u00D2", "O"}, {"\u00D9", "U"},
    {"\u00E0", "a"}, {"\u00E8", "e"}, {"\u00EC", "i"}, {"\u00F2", "o"}, {"\u00F9", "u"},
    {"\\012\\011\\011\\011\\011", ""}, {"\\012\\011\\011\\011", ""}, {"\\012\\011\\011", ""}, {"\\012\\011", ""},
    {"\\012", ""},
    {"\\303\\211", "\u00C9"}, {"\\303\\221", "\u00D1"}, {"\\303\\251", "\u00E9"}, {"\\303\\255", "\u00ED"},
    {"\\303\\261", "\u00F1"}, {"\\303\\263", "\u00F3"},
    {"\u00BC\u00D6", "\u00E9"}, {"\u00BC\u00D2", "\u00ED"}, {"\u00BC\u00CE", "\u00F1"}, {"\u00BC\u00CC", "\u00F3"},
    {"\u00BC\u00F6", "\u00C9"}, {"\u00BC\u00F2", "\u00CD"}, {"\u00BC\u00EE", "\u00D1"},
    {"          ", ""}, {"        ", ""}, {"      ", ""}, {"    ", ""}, {"  ", ""},
    {"\t\t\t\t\t", ""}, {"\t\t\t\t", ""}, {"\t\t\t", ""}, {"\t\t", ""}, {"\t", ""},
    {"#$A", ""}};

// Works in one pass from left to right and goes on after each match, so text just inserted is not
// searched again by the same pair. `de` must not be empty: find would match at the same position
// for ever. Six spaces searched for four leave two.
std::string reemplaza(const std::string& s, std::string_view de, std::string_view a) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    for (size_t j; (j = s.find(de, i)) != std::string::npos; i = j + de.size()) out.append(s, i, j - i).append(a);
    return out.append(s, i);
}

// A list's rows with `xml` cleaned from `cfd` as each cell is read: the cleaned copies are made while
// the reply is written, one document at a time, never all beside the stored ones.
class ListaXml final : public DataSource {
public:
    // r_ is filled first because it is declared before the two indexes; findColumn then reads the
    // moved result and not the emptied parameter. Both queries of this module select an `xml` and
    // a `cfd` column, which this relies on.
    explicit ListaXml(db::Result r)
        : r_(std::move(r)), xml_(size_t(r_.findColumn("xml"))), cfd_(size_t(r_.findColumn("cfd"))) {}
    size_t columnCount() const override { return r_.columnCount(); }
    const Column& column(size_t i) const override { return r_.column(i); }
    size_t rowCount() const override { return r_.rowCount(); }
    Value cell(size_t row, size_t col) const override {
        // The queries return `xml` as null, and this is where it gets its content. A row without
        // `cfd` hands back the stored null, so get is not asked for text that is not there.
        // Nothing is cached: reading the same cell twice cleans the document twice.
        if (col != xml_ || r_.isNull(row, cfd_)) return r_.cell(row, col);
        return Value(DepurarXml(r_.get<std::string>(row, cfd_)));
    }
    using DataSource::cell;

private:
    // Keep r_ ahead of the indexes, since the constructor's initialisers run in declaration order.
    db::Result r_;
    size_t xml_, cfd_;
};

// Whether the installation lists host and database for the points-of-sale lists: lines "host/database"
// separated by commas in the installation key xmls_puntos_bases.
bool basePermitida(const Settings& s, const std::string& host, const std::string& bd) {
    // A blank list yields no usable item, and so permits no database.
    std::stringstream lista(s.installation("xmls_puntos_bases"));
    for (std::string item; std::getline(lista, item, ',');) {
        // Spaces around an item are dropped, and an item of spaces alone is skipped; otherwise
        // substr would start at npos and throw.
        size_t a = item.find_first_not_of(' '), b = item.find_last_not_of(' ');
        if (a == std::string::npos) continue;
        // The comparison is exact, including case. With "srv1/ventas, srv2/tienda", host "srv2"
        // and database "tienda" match the second item once its leading space is gone, while "SRV2"
        // does not.
        if (item.substr(a, b - a + 1) == host + "/" + bd) return true;
    }
    return false;
}

}  // namespace

std::string DepurarXml(const std::string& xml) {
    std::string s = xml;
    // Each pair works on the result of those before it, so the order of the table matters. Longer
    // runs of spaces come before shorter ones: 13 spaces lose 10, then 2 of the remaining 3, and
    // one space stays. An even run disappears whole, and a single space between words is kept.
    for (const auto& [de, a] : kReemplazos) s = reemplaza(s, de, a);
    return s;
}

Dataset TdmSGenerarXMLs::xmls_cxc(int empresa, const DateTime& fechaini, const DateTime& fechafin,
                                  const std::string& /*ruta*/, int& cuantos) {
    // Set before anything can fail, so a call that raises leaves a count of 0.
    cuantos = 0;
    setCloseSession();
    return guarded("Error en TdmSGenerarXMLs.xmls_cxc ", [&]() -> Dataset {
        // UNION drops rows that are equal in every column; the literal `tipo` keeps a customer
        // invoice and a global one apart even when the rest agrees. A status other than CAP or CAN
        // comes out as null.
        db::Result r = db().query(R"(
            SELECT fecha, folio, uuid, cfd, cast(null as character varying) as xml,
                   case when estatus = 'CAP' then 'ACTIVA' when estatus = 'CAN' then 'CANCELADA' end estatus,
                   'CLIENTE' tipo
              FROM facturas_clientes
             WHERE empresa_id = $1 AND cfd is not null AND fecha between $2 and $3
            UNION
            SELECT fecha, folio, uuid, cfd, cast(null as character varying) as xml,
                   case when estatus = 'CAP' then 'ACTIVA' when estatus = 'CAN' then 'CANCELADA' end estatus,
                   'GLOBAL' tipo
              FROM facturas_globales
             WHERE empresa_id = $1 AND cfd is not null AND fecha between $2 and $3)", empresa, fechaini, fechafin);
        cuantos = int(r.rowCount());  // both branches leave out rows without XML
        // The result moves into the list, so the count has to be taken before this line.
        return std::make_shared<const ListaXml>(std::move(r));
    });
}

Dataset TdmSGenerarXMLs::xmls_puntos(const std::string& rfc_empresa, const DateTime& fechaini,
                                     const DateTime& fechafin, const std::string& /*ruta*/, const std::string& host,
                                     const std::string& bd, const std::string& usuario, const std::string& password,
                                     int& cuantos) {
    cuantos = 0;
    setCloseSession();
    return guarded("Error en TdmSGenerarXMLs.xmls_puntos ", [&]() -> Dataset {
        // Host and database come with the call, so the pair is checked against the installation's
        // list before a connection is opened. User and password play no part in the check.
        if (!basePermitida(settings(), host, bd))
            throw Error("La base de datos " + bd + " en " + host + " no está permitida en la instalación.");
        db::ConnectionDefinition d;
        d.host = host, d.database = bd, d.user = usuario, d.password = password;
        // The lambda holds its own copy of the definition. The pool is declared before the
        // connection, so the connection is released first when the function ends.
        db::Pool pool([d] { return d; }, 0);
        db::Connection c(pool);
        // Set on the session before the query, so that a slow remote database ends in an error
        // after five minutes.
        c.exec("set statement_timeout = '300s'");
        // The end date is stretched to the last second of its day: the 31st at 00:00 becomes the
        // 31st at 23:59:59. The start keeps the time it came with. Any status other than AC, null
        // included, reads as CANCELADA.
        db::Result r = c.query(R"(
            SELECT fa.momento fecha, fa.folio_factura folio, fa.uuid uuid, cfd, cast(null as character varying) as xml,
                   case when fa.estatus = 'AC' then 'ACTIVA' else 'CANCELADA' end estatus
              FROM facturas fa
              JOIN terminales te ON fa.id_terminal = te.id_terminal
              JOIN empresas em ON em.id_empresa = te.id_empresa
             WHERE em.rfc = $1 and fa.cfd is not null
               AND fa.momento between $2 and cast(to_char($3::timestamp, 'yyyy-mm-dd') || ' 23:59:59' as timestamp))",
                               rfc_empresa, fechaini, fechafin);
        cuantos = int(r.rowCount());
        // The rows leave with the list, while the connection and its pool go away on return.
        return std::make_shared<const ListaXml>(std::move(r));
    });
}

// The parameter names are given by position, in the order of each method's C++ parameters with
// `cuantos` last; a parameter added to or moved in a method has to be changed here too.
void publishSGenerarXMLs(rpc::Registry& r) {
    r.module<TdmSGenerarXMLs>("TdmSGenerarXMLs")
        .onCreate(&TdmSGenerarXMLs::DSServerModuleCreate)
        .method("xmls_cxc", &TdmSGenerarXMLs::xmls_cxc,
                {to::company("empresa"), "fechaini", "fechafin", to::nothing("ruta"), "cuantos"})
        .method("xmls_puntos", &TdmSGenerarXMLs::xmls_puntos,
                {to::row("rfc_empresa", "empresas", "rfc"), "fechaini", "fechafin", to::nothing("ruta"), to::nothing("host"),
                 to::nothing("bd"), to::nothing("usuario"), to::nothing("password"), "cuantos"})
        .provider(rpc::Provider::inMemory("dspAuxCXC"))
        .provider(rpc::Provider::inMemory("dspAuxPuntos"));
}

}  // namespace zf::invoicing
