// TdmPolizas: model journal-entry concepts, their lines, and the origin catalog their formulas use.
#include "catalogs/catalogform.h"
#include <charconv>

#include "core/generalutils.h"
#include "db/connection.h"
#include "journal/formula.h"
#include "journal/origenes.h"
#include "journal/polizas.h"
#include "journal/polizas_previo.h"
#include "journal/proveedores.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::journal {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// One width serves twice: it declares the calculated column and cuts each text put in it, so
// changing it here keeps both in step.
constexpr size_t WidthFormulaCalculada = 600;

// A dataset's current row is its first (docs/protocol.md).
void needCurrentRow(const Dataset& ds) {
    // A null pointer and a dataset of zero rows fail alike, which lets the caller read row 0
    // afterwards without a further test.
    if (!ds || ds->empty()) throw Error("El conjunto de datos no tiene un renglón actual");
}

// A client dataset's value read as text or as an integer: null reads as "" or 0.
std::string asText(const DataSource& ds, size_t row, std::string_view col) { return ds.cell(row, col).asString(); }
int32_t asInteger(const DataSource& ds, size_t row, std::string_view col) {
    // The cell is read once and tested for null before the integer conversion, so a null becomes 0
    // instead of reaching asInt.
    Value v = ds.cell(row, col);
    return v.isNull() ? 0 : v.asInt();
}

// Blanks are spaces and control characters, as the client's trimming counts them.
std::string sinBlancos(const std::string& s) {
    // The cast matters where char is signed: a UTF-8 byte of an accented letter (0xC3, say) would
    // be negative there, count as below the space and be trimmed away.
    auto blanco = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    // The kept text is the half-open range [a, b). For "  AB " a stops at 2 and b at 4, giving
    // substr(2, 2) = "AB"; for an all-blank text a meets b and the result is empty.
    size_t a = 0, b = s.size();
    while (a < b && blanco(s[a])) ++a;
    while (b > a && blanco(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// The catalog's codes in row order, blanks dropped.
std::vector<std::string> claves(const DataSource* origenes) {
    std::vector<std::string> v;
    // A null catalog yields an empty list. Codes are stored trimmed, and a repeated code stays
    // repeated.
    for (size_t i = 0; origenes && i < origenes->rowCount(); ++i)
        if (std::string c = sinBlancos(origenes->cell(i, "clave_origen").asString()); !c.empty()) v.push_back(c);
    return v;
}

}  // namespace

// The amount behind one code: servicio finds the provider for the code, argumentosDe turns
// company, branch and dates into its arguments, and the text that valor returns is parsed as a
// number.
double obtenerValorOrigenXClave(rpc::ServerModule& m, const std::string& clave, int empresa, int sucursal,
                                const DateTime& fechaini, const DateTime& fechafin) {
    std::optional<Servicio> s = servicio(clave);
    // An unknown code and a code whose provider returns rows are both worth 0, since neither has a
    // single amount; no provider is called for them.
    if (!s || s->proveedor->filas) return 0;
    // DEPIS reads the deposits' VAT, as DEPII does.
    if (clave == "DEPIS") s->constantes = {Value("DEP"), Value("iva")};
    // The arguments are built from s, so any change to its constants has to come before this line
    // to take effect.
    std::string texto = valor(m, *s->proveedor, argumentosDe(*s, empresa, sucursal, fechaini, fechafin));
    // The starting 0 is also the result for text that is not a number: from_chars leaves v
    // untouched when it fails. It ignores the locale, so the decimal mark is a point, and it stops
    // at the first character that does not fit, reading "12.5x" as 12.5.
    double v = 0;
    std::from_chars(texto.data(), texto.data() + texto.size(), v);
    return v;
}

// The same amount written as formula text, so that evaluaFormula can put it in the place of the
// code.
std::string obtenerValorOrigenXClaveStr(rpc::ServerModule& m, const std::string& clave, int empresa, int sucursal,
                                        const DateTime& fechaini, const DateTime& fechafin) {
    return formula::numero(obtenerValorOrigenXClave(m, clave, empresa, sucursal, fechaini, fechafin));
}

// Evaluates a formula in two steps: sustituye swaps the catalog's codes for their amounts in the
// given company, branch and dates, then importeFormula computes the resulting text. Only codes
// present in `origenes` are offered for replacement, so the catalog has to be loaded first.
double evaluaFormula(rpc::ServerModule& m, const DataSource* origenes, const std::string& texto, int empresa,
                     int sucursal, const DateTime& fechaini, const DateTime& fechafin) {
    return m.prefixed("Error en TdmPolizas.EvaluaFormula.\r\n", [&]() -> double {
        // A formula of only spaces, tabs or line breaks is worth 0 and returns before the catalog
        // is read or a provider is called.
        if (sinBlancos(texto).empty()) return 0;
        return formula::importeFormula(formula::sustituye(texto, claves(origenes), [&](const std::string& c) {
            return obtenerValorOrigenXClaveStr(m, c, empresa, sucursal, fechaini, fechafin);
        }));
    });
}

// The module's published methods share one piece of state, origenes_. obtenerOrigenes replaces it;
// the addOri methods append to it; the formula methods and the preview read it. What a formula
// method sees therefore depends on which application's catalog was loaded last on this instance.
class TdmPolizas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The table lives for this call; the builders append to the one this method opened.
    Dataset obtenerOrigenes(const std::string& aplicacionId) {
        // The qualifier is needed: unqualified, the name would find this method instead of the
        // free function. The new catalog replaces the old one whole, and if building it throws,
        // the assignment does not happen and the former catalog stays.
        origenes_ = journal::obtenerOrigenes(db(), aplicacionId);
        setCloseSession(true);
        return origenes_;
    }

    // These ten entries differ only in the builder they pass to add, so they share its
    // precondition: a catalog must already exist on this instance. Their rows go after those
    // already there.
    void addOriVta_CD() { add(Builder::VtaCD); }
    void addOriVta_VU() { add(Builder::VtaVU); }
    void addOriVta_VU_xPROD() { add(Builder::VtaVUxPROD); }
    void addOriCXC_CD() { add(Builder::CxcCD); }
    void addOriCXC_VU() { add(Builder::CxcVU); }
    void addOriEMB_CD() { add(Builder::EmbCD); }
    void addOriEMB_VU() { add(Builder::EmbVU); }
    void addOriEMB_VU_xPROD() { add(Builder::EmbVUxPROD); }
    void addOriINV_CD() { add(Builder::InvCD); }
    void addOriINV_VU() { add(Builder::InvVU); }

    // The lookup of descriptions is rebuilt on each call, which suits a single formula; for the
    // lines of a fetch, formulaCalculada builds it once and reuses it.
    std::string obtenerFormulaCalculada(const std::string& formula) { return FormulaDisplay(catalogo())(formula); }

    // Every line is written under the header's company and concept, whatever the line carries.
    void RegistraConceptoPoliza(const Dataset& ds, const Dataset& dsdet, const std::string& aplicacionId) {
        (void)aplicacionId;
        guarded("Error en TdmPolizas.RegistraConceptoPoliza. ", [&] {
            // This check precedes the transaction, so a missing header stops the call before any
            // stored line or header is deleted.
            needCurrentRow(ds);
            Value empresa = ds->cell(0, "empresa_id"), concepto = ds->cell(0, "concepto_poliza_id");
            // Lines and header are replaced as one unit: the deletes and inserts count only if the
            // commit at the end is reached, so an error on the third line, say, does not leave a
            // concept with two.
            db::Transaction tx(db());
            db().exec("delete from subconceptos_configuracion where empresa_id = $1 and concepto_poliza_id = $2",
                      empresa, concepto);
            // The stored lines are already deleted here, so a null or empty `dsdet` leaves the
            // concept without lines. Cells are passed as they come, nulls included.
            for (size_t i = 0; dsdet && i < dsdet->rowCount(); ++i)
                db().exec(R"(
                    insert into subconceptos_configuracion (subconcepto_id, cuenta_origen, descripcion, referencia,
                                                            naturaleza, orden, empresa_id, concepto_poliza_id, formula)
                    values ($1, $2, $3, $4, $5, $6, $7, $8, $9))",
                          dsdet->cell(i, "subconcepto_id"), dsdet->cell(i, "cuenta_origen"),
                          dsdet->cell(i, "descripcion"), dsdet->cell(i, "referencia"), dsdet->cell(i, "naturaleza"),
                          dsdet->cell(i, "orden"), empresa, concepto, dsdet->cell(i, "formula"));
            // Delete plus insert serves a new concept and an existing one alike, as deleting no
            // row is not an error. A column of the table that the insert does not list gets its
            // default, not its former value.
            db().exec("delete from conceptos_poliza where empresa_id = $1 and concepto_poliza_id = $2", empresa,
                      concepto);
            db().exec(R"(
                insert into conceptos_poliza (empresa_id, concepto_poliza_id, descripcion_concepto_poliza,
                                              cuenta_cuadre, tipo_poliza_id, modulo_poliza)
                values ($1, $2, $3, $4, $5, $6))",
                      empresa, concepto, ds->cell(0, "descripcion_concepto_poliza"), ds->cell(0, "cuenta_cuadre"),
                      ds->cell(0, "tipo_poliza_id"), ds->cell(0, "modulo_poliza"));
            tx.commit();
        });
    }

    // The number comes from the key helper inside the transaction, so two copies into one company
    // get two numbers. A copy of a concept without lines has no header row to read: "", 0 and "".
    void guarda_copiapolizamodelo(const Dataset& conjunto, int32_t empresa, const std::string& descripcion) {
        guarded("Error en TdmPolizas.guarda_copiapolizamodelo. ", [&] {
            // The rows of copia_polizamodelo: the lines with their concept's header.
            requireColumnsOf(conjunto, "conjunto", "subconceptos_configuracion",
                             {"descripcion_concepto_poliza", "cuenta_cuadre", "tipo_poliza_id", "modulo_poliza"});
            // One flag covers the null and the empty dataset; it guards the reads of row 0 below
            // as well as the loop over the lines.
            bool rows = conjunto && !conjunto->empty();
            // The header values repeat on every row of copia_polizamodelo, because its query joins
            // them to each line, so the first row is enough.
            std::string cuenta = rows ? asText(*conjunto, 0, "cuenta_cuadre") : "";
            int32_t tipo = rows ? asInteger(*conjunto, 0, "tipo_poliza_id") : 0;
            std::string modulo = rows ? asText(*conjunto, 0, "modulo_poliza") : "";
            db::Transaction tx(db());
            int64_t concepto = db::nextCode(db(), "conceptos_poliza", "concepto_poliza_id", "empresa_id = $1", empresa);
            // The description stored is the caller's parameter, not the source concept's
            // descripcion_concepto_poliza; account, type and module are carried over from the
            // source.
            db().exec(R"(
                insert into conceptos_poliza (empresa_id, concepto_poliza_id, descripcion_concepto_poliza,
                                              cuenta_cuadre, tipo_poliza_id, modulo_poliza)
                values ($1, $2, $3, $4, $5, $6))",
                      empresa, concepto, descripcion, cuenta, tipo, modulo);
            for (size_t i = 0; rows && i < conjunto->rowCount(); ++i)
                db().exec(R"(
                    insert into subconceptos_configuracion (subconcepto_id, cuenta_origen, descripcion, referencia,
                                                            naturaleza, orden, empresa_id, concepto_poliza_id, formula)
                    values ($1, $2, $3, $4, $5, $6, $7, $8, $9))",
                          asInteger(*conjunto, i, "subconcepto_id"), asText(*conjunto, i, "cuenta_origen"),
                          asText(*conjunto, i, "descripcion"), asText(*conjunto, i, "referencia"),
                          asText(*conjunto, i, "naturaleza"), asInteger(*conjunto, i, "orden"), empresa, concepto,
                          asText(*conjunto, i, "formula"));
            tx.commit();
        });
    }

    double importe_calculado(double importe, double diferencia, double ISR, double IVA, double RetIVA,
                             const std::string& formula) {
        // The five amounts are all doubles, so the compiler would not notice two of them swapped;
        // keep their order. No catalog is loaded for this variant.
        double v = formula::importeCinco(formula::cinco(importe, diferencia, ISR, IVA, RetIVA), formula);
        setCloseSession(true);
        return v;
    }

    // Every code of the application's catalog is a parameter worth 1; a catalog failure keeps its text.
    double importe_calculadoV2(const std::string& formula, const std::string& aplicacionId) {
        // This replaces the instance's catalog, so later calls that read origenes_ see this
        // application's codes.
        obtenerOrigenes(aplicacionId);
        // With each code worth 1, a formula that adds two codes and 3 gives 1 + 1 + 3 = 5,
        // whatever the real amounts are.
        double v = formula::importeClaves(formula, claves(origenes_.get()));
        setCloseSession(true);
        return v;
    }

    // Nothing is written: the preview is built in memory for the client to review.
    Dataset GeneraPrevioPoliza(int empresa, int sucursal, const DateTime& fechaini, const DateTime& fechafin,
                               int polizaId, const std::string& aplicacionId, const std::string& socio_nombre,
                               int usuario_id) {
        // The preview gets two callbacks: the first loads the catalog, the second evaluates a
        // formula over it, so the first has to run before the second. Both capture this call's
        // parameters by reference and must not be kept after it returns.
        Formulas formulas{[&] { obtenerOrigenes(aplicacionId); },
                          [&](const std::string& f) { return EvaluaFormula(f, empresa, sucursal, fechaini, fechafin); }};
        Dataset previo = logged("TdmPolizas.GeneraPrevioPoliza", usuario_id,
                                "Error en TdmPolizas.GeneraPrevioPoliza.\r\n", [&]() -> Dataset {
                                    PeticionPrevio p{empresa, sucursal, fechaini, fechafin, polizaId, socio_nombre};
                                    return PrevioPoliza(*this, p, formulas).genera();
                                });
        setCloseSession(true);
        return previo;
    }

    // The handler behind formula_calculada; called alone it has no row of the module to fill.
    void qrySubconceptosConfiguracionCalcFields(const Dataset& DataSet) {
        // The text is discarded; what remains of the call is the loading of the catalog, if there
        // was none, and any error raised. A null or empty dataset does nothing.
        if (DataSet && !DataSet->empty()) (void)obtenerFormulaCalculada(asText(*DataSet, 0, "formula"));
    }

private:
    // The preview's evaluation of one line, over the catalog it filled.
    double EvaluaFormula(const std::string& formula, int empresa, int sucursal, const DateTime& fechaini,
                         const DateTime& fechafin) {
        // A catalog not yet loaded is passed as null, which claves turns into an empty list of
        // codes.
        return evaluaFormula(*this, origenes_.get(), formula, empresa, sucursal, fechaini, fechafin);
    }

    void add(Builder b) {
        // Without this check, a builder called before obtenerOrigenes would dereference a null
        // table.
        if (!origenes_) throw Error("El catálogo de orígenes sólo se llena dentro de obtenerOrigenes");
        appendOrigenes(*origenes_, b);
    }

    // The instance's catalog; when none is built yet, that of every application.
    const Table& catalogo() {
        // An empty catalog counts as not built and is loaded again. One with rows is reused
        // whatever application it belongs to, so after loading a single application's catalog,
        // formulas are described with that application's codes only.
        if (!origenes_ || origenes_->empty()) obtenerOrigenes("");
        return *origenes_;
    }

    // Null until the first obtenerOrigenes succeeds; each later one puts a new table here.
    TablePtr origenes_;
};

namespace {

// formula_calculada of every fetched line, over one catalog of every application per fetch.
rpc::CalculatedColumn formulaCalculada() {
    // Two stages: the outer function runs once per fetch and has the connection, the one it
    // returns runs per row and needs only the lookup already built.
    return {"formula_calculada", int(WidthFormulaCalculada), [](db::Connection& c) -> rpc::CalculatedColumn::Fill {
                // The returned function outlives this scope, so it holds the lookup by shared
                // pointer; copies of the function then share one lookup.
                auto display = std::make_shared<FormulaDisplay>(FormulaDisplay::ofApplication(c, ""));
                return [display](const DataSource& rows, size_t r) {
                    // Descriptions are usually longer than codes, so the text can outgrow the
                    // column: one of 650 characters is kept as its first 600.
                    return Value(leftChars((*display)(rows.cell(r, "formula").asString()), WidthFormulaCalculada));
                };
            }};
}

}  // namespace

// Publishes the header-and-lines provider, then the module's methods and last the in-memory
// tables. Parameter names are listed in the order of each method's C++ parameters, and the marks
// such as to::company or to::user go with the position, so a changed signature needs its list
// changed too.
void publishPolizas(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspConceptosPoliza", R"(
        select * from conceptos_poliza where empresa_id = :empresa_id and concepto_poliza_id = :concepto_poliza_id)",
                                   "conceptos_poliza");
    dsp->key({"empresa_id", "concepto_poliza_id"})
        .params({to::company("empresa_id"), to::nothing("concepto_poliza_id")});

    // The lines are tied to their header by the two parameters named like its key columns;
    // subconcepto_id completes the key of a line within its concept.
    dsp->detail({"qrySubconceptosConfiguracion", R"(
        select * from subconceptos_configuracion
         where empresa_id = :empresa_id and concepto_poliza_id = :concepto_poliza_id
         order by orden)",
                 "subconceptos_configuracion",
                 {"empresa_id", "concepto_poliza_id", "subconcepto_id"},
                 true,
                 false,
                 {formulaCalculada()}});
    using catalogs::describe;
    // In obtenerConceptosPolizaModelo, a company of 0 or less takes every company and an empty
    // module every module; the module test uses IN, so a module listed twice does not repeat a
    // concept. obtenerNextIdConcepto gives 8 after a highest number of 7 and 1 for a company
    // without concepts, but reserves nothing: guarda_copiapolizamodelo takes its own number when
    // it saves.
    auto b = r.module<TdmPolizas>("TdmPolizas");
    b
        .closeSessionOnCreate()
        .provider(dsp)
        .described(describe({"obtenerConceptosPolizaModelo",
                             {{to::company("empresa"), Arg::Integer}, {to::nothing("modulo"), Arg::String}, {to::nothing("aplicacionId"), Arg::String}},
                             R"(
            select c.*, t.descripcion as pol_descripcion
              from conceptos_poliza c
              left join tipos_poliza t on t.tipo_poliza_id = c.tipo_poliza_id
             where c.modulo_poliza in (select mp.modulo_id
                                         from modulos_polizas mp
                                         join aplicaciones.apl_modulos am on am.modulo_id = mp.modulo_aplicacion_id
                                        where am.aplicacion_id in ($3, 'JX'))
               and ($1 <= 0 or c.empresa_id = $1)
               and ($2 = '' or c.modulo_poliza = $2))", answer::rows, ""}))
        .everyCompany()
        .described(describe({"obtenerNextIdConcepto", {{to::company("empresa"), Arg::Integer}}, R"(
            select greatest(coalesce(max(concepto_poliza_id), 0) + 1, 1)
              from conceptos_poliza where empresa_id = $1)", answer::integer(1), ""}))
        .method("obtenerFormulaCalculada", &TdmPolizas::obtenerFormulaCalculada, {to::nothing("formula")})
        .method("RegistraConceptoPoliza", &TdmPolizas::RegistraConceptoPoliza, {to::nothing("ds"), to::nothing("dsdet"), to::nothing("aplicacionId")})
        .described(describe({"copia_polizamodelo", {{to::company("pempresa"), Arg::Integer}, {to::nothing("ppolizamod"), Arg::Integer}}, R"(
            select s.*, c.descripcion_concepto_poliza, c.cuenta_cuadre, c.tipo_poliza_id, c.modulo_poliza
              from subconceptos_configuracion s
              left join conceptos_poliza c on c.empresa_id = s.empresa_id and c.concepto_poliza_id = s.concepto_poliza_id
             where s.empresa_id = $1 and s.concepto_poliza_id = $2
             order by s.orden)", answer::rows, "Error en TdmPolizas.copia_polizamodelo\r\n"}))
        .method("guarda_copiapolizamodelo", &TdmPolizas::guarda_copiapolizamodelo,
                {to::nothing("conjunto"), to::company("empresa"), to::nothing("descripcion")})
        .method("qrySubconceptosConfiguracionCalcFields", &TdmPolizas::qrySubconceptosConfiguracionCalcFields,
                {to::nothing("DataSet")})
        .method("obtenerOrigenes", &TdmPolizas::obtenerOrigenes, {to::nothing("aplicacionId")})
        .method("GeneraPrevioPoliza", &TdmPolizas::GeneraPrevioPoliza,
                {to::company("empresa"), to::branch("sucursal"), "fechaini", "fechafin", to::nothing("polizaId"), to::nothing("aplicacionId"), to::nothing("socio_nombre"),
                 to::user("usuario_id")})
        .method("importe_calculado", &TdmPolizas::importe_calculado,
                {"importe", "diferencia", "ISR", "IVA", "RetIVA", to::nothing("formula")})
        .method("importe_calculadoV2", &TdmPolizas::importe_calculadoV2, {to::nothing("formula"), to::nothing("aplicacionId")})

        .method("addOriVta_CD", &TdmPolizas::addOriVta_CD)
        .method("addOriVta_VU", &TdmPolizas::addOriVta_VU)
        .method("addOriVta_VU_xPROD", &TdmPolizas::addOriVta_VU_xPROD)
        .method("addOriCXC_CD", &TdmPolizas::addOriCXC_CD)
        .method("addOriCXC_VU", &TdmPolizas::addOriCXC_VU)
        .method("addOriEMB_CD", &TdmPolizas::addOriEMB_CD)
        .method("addOriEMB_VU", &TdmPolizas::addOriEMB_VU)
        .method("addOriEMB_VU_xPROD", &TdmPolizas::addOriEMB_VU_xPROD)
        .method("addOriINV_CD", &TdmPolizas::addOriINV_CD)
        .method("addOriINV_VU", &TdmPolizas::addOriINV_VU);
    // The providers' own methods are published on this same module, beside those of TdmPolizas;
    // each is moved out of the list, which is not used again.
    for (rpc::Method& m : metodosProveedores()) b.described(std::move(m));
    // The origin catalog's layout (its rows are built in code, obtenerOrigenes) and the preview's table.
    b.provider(rpc::Provider::inMemory(
         "dspOrigenes", "0 as origen_id, ''::varchar(100) as descripcion_origen, ''::varchar(5) as clave_origen, "
                        "0 as tipo, ''::varchar(3) as modulo, ''::varchar(300) as cuenta_contable, "
                        "''::varchar(300) as descripcion, ''::varchar(300) as referencia, "
                        "''::varchar(300) as socio_nombre"))
        .provider(rpc::Provider::inMemory("dspPoliza"));
}

}  // namespace zf::journal
