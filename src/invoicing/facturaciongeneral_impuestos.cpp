// TdmFacturacionGeneral: the tax rows of a general invoice, their filter, sort and grouping, and the tax
// parts of the document they fill.
#include <algorithm>
#include <cctype>
#include <tuple>

#include "invoicing/facturaciongeneral.h"
#include "invoicing/sfacturascxc.h"

namespace zf::invoicing {

namespace {

// Gives callers an upper-cased copy, so tax types are compared without regard to letter case:
// "Traslado" and "TRASLADO" both match "TRASLADO".
std::string mayusculas(std::string s) {
    // The parameter is unsigned char because std::toupper is undefined for negative values, which
    // accented bytes have where plain char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

}  // namespace

// The answer depends on filtraimpuestos, renglonconcepto and ambito as they stand at the call, so
// a caller sets them before testing rows.
bool TdmFacturacionGeneral::memImpuestosFilterRecord(const ImpuestoGeneral& r) const {
    // A filter event proposes every row: another scope leaves it passing.
    return aceptaImpuesto(filtraimpuestos, renglonconcepto, ambito, r.renglon, r.ambito, true);
}

// Looks at row 0 only. With a null or empty dataset the test runs on a default ImpuestoGeneral,
// and the incoming Accept is passed on where the other overload passes true.
void TdmFacturacionGeneral::memImpuestosFilterRecord(const Dataset& DataSet, bool& Accept) {
    ImpuestoGeneral r;
    if (DataSet && DataSet->rowCount() > 0) {
        RowReader f{*DataSet, 0};
        r.renglon = f.ent("renglon");
        if (!f.v("ambito").isNull()) r.ambito = f.txt("ambito");
    }
    Accept = aceptaImpuesto(filtraimpuestos, renglonconcepto, ambito, r.renglon, r.ambito, Accept);
}

// Rebuilds cdsImpuestos from memImpuestos under the current filter. Sorting puts rows with the
// same key side by side, which agrupa_impuestos relies on; being stable, it keeps equal rows in
// load order.
void TdmFacturacionGeneral::llena_cdsImpuestos() {
    cdsImpuestos.clear();
    for (const auto& r : memImpuestos)
        if (memImpuestosFilterRecord(r)) cdsImpuestos.push_back(r);
    // The index "ambito;tipo_impuesto;claveimpuesto;tipo_factor;tasaocuota".
    std::stable_sort(cdsImpuestos.begin(), cdsImpuestos.end(), [](const ImpuestoGeneral& a, const ImpuestoGeneral& b) {
        return std::tie(a.ambito, a.tipo_impuesto, a.claveimpuesto, a.tipo_factor, a.tasaocuota) <
               std::tie(b.ambito, b.tipo_impuesto, b.claveimpuesto, b.tipo_factor, b.tasaocuota);
    });
}

// Merges the sorted rows of one scope into memResumenImpuestos and returns the two totals, both
// reset on entry, so nothing carries over from an earlier call.
void TdmFacturacionGeneral::agrupa_impuestos(const std::string& ambitoagrupador, double& traslados,
                                             double& retenciones) {
    traslados = retenciones = 0;
    memResumenImpuestos.clear();
    llena_cdsImpuestos();
    for (const auto& r : cdsImpuestos) {
        // The filter can let rows of other scopes through, so the scope is tested again here.
        if (r.ambito != ambitoagrupador) continue;
        // Each row is rounded before it is added, so the totals equal the sum of the group
        // amounts: two rows of 1.004 give 2.00, not 2.01.
        const double monto = redondeaPar(r.importe, 2);
        ResumenImpuesto* g = memResumenImpuestos.empty() ? nullptr : &memResumenImpuestos.back();
        // Comparing with the last group is enough because equal keys are adjacent. The rate is
        // compared exactly, and descripcion is not part of the key, so a group keeps that of its
        // first row.
        if (g && g->ambito == r.ambito && g->tipo_impuesto == r.tipo_impuesto && g->claveimpuesto == r.claveimpuesto &&
            g->tipo_factor == r.tipo_factor && g->tasaocuota == r.tasaocuota)
            g->importe += monto;
        else
            memResumenImpuestos.push_back(
                {r.ambito, r.tipo_impuesto, r.claveimpuesto, r.descripcion, r.tipo_factor, r.tasaocuota, monto});
        const std::string tipo = mayusculas(r.tipo_impuesto);
        if (tipo == "TRASLADO") traslados += monto;
        else if (tipo == "RETENCION") retenciones += monto;
    }
}

// Replaces the loaded rows. The values are positional and must follow the field order of
// ImpuestoGeneral.
void TdmFacturacionGeneral::cargaImpuestos(const DataSource& ds) {
    memImpuestos.clear();
    for (size_t i = 0; i < ds.rowCount(); ++i) {
        RowReader c{ds, i};
        memImpuestos.push_back({c.ent("renglon"), c.txt("claveimpuesto"), c.txt("tipo_impuesto"), c.txt("tipo_factor"),
                                c.dbl("tasaocuota"), c.dbl("importe"), c.txt("ambito"), c.txt("descripcion"),
                                c.dbl("base_impuesto")});
    }
}

// Runs three passes over memImpuestos, steering the shared filter fields before each: local taxes,
// federal taxes per concept, federal summary. renglones runs parallel to Conceptos, entry i being
// the line number of concept i.
void TdmFacturacionGeneral::llenaImpuestos(general::TFactura33& f, const std::vector<int>& renglones) {
    auto& c = f.Comprobante;
    double traslados = 0, retenciones = 0;
    // Local-tax complement.
    filtraimpuestos = true;
    ambito = "LOCAL";
    bool hayLocales = std::any_of(memImpuestos.begin(), memImpuestos.end(),
                                  [&](const ImpuestoGeneral& r) { return memImpuestosFilterRecord(r); });
    // Without a local row the complement is left untouched, version included.
    if (hayLocales) {
        agrupa_impuestos("LOCAL", traslados, retenciones);
        auto& l = c.Complementos.ImpuestosLocales;
        for (const auto& g : memResumenImpuestos) {
            TFactura33retencionesytrasladoslocales e;
            const std::string tipo = mayusculas(g.tipo_impuesto);
            if (tipo == "TRASLADO") {
                e.tipo_impuesto = "TRASLADO";
                e.traslados = {g.claveimpuesto, g.tasaocuota, g.importe};
            } else if (tipo == "RETENCION") {
                e.tipo_impuesto = "RETENCION";
                e.retenciones = {g.claveimpuesto, g.tasaocuota, g.importe};
            }
            l.retencionesytrasladoslocales.push_back(e);
        }
        l.version = "1.0";
        l.totaldeRetenciones = retenciones;
        l.totaldeTraslados = traslados;
    }
    // Federal taxes of each concept.
    ambito = "FEDERAL";
    for (size_t i = 0; i < renglones.size() && i < c.Conceptos.size(); ++i) {
        // Points the filter at this concept's line; the row test below reads it.
        renglonconcepto = renglones[i];
        auto& k = c.Conceptos[i];
        k.impuestosfedincluidos = 0;
        for (const auto& r : memImpuestos) {
            if (!memImpuestosFilterRecord(r)) continue;
            // The amount goes in as loaded, while the summary further down works with amounts
            // rounded to two decimals.
            TFactura33ConceptosTraslado t{r.base_impuesto, r.claveimpuesto, r.tipo_factor, r.tasaocuota, r.importe};
            const std::string tipo = mayusculas(r.tipo_impuesto);
            if (tipo == "TRASLADO") k.traslados.traslados.push_back(t), ++k.impuestosfedincluidos;
            else if (tipo == "RETENCION") k.retenciones.retenciones.push_back(t), ++k.impuestosfedincluidos;
        }
    }
    // Federal summary over every row.
    filtraimpuestos = false;
    // With the line filter off, the summary spans all lines; the argument of agrupa_impuestos
    // alone narrows it to federal rows.
    ambito.clear();
    auto& im = c.Impuestos;
    // Stays true until a withholding or a non-exempt transfer appears, so also when there are no
    // federal rows. One "Exento" and one "Tasa" transfer give two entries in traslados, a count of
    // 1 and false here.
    im.soloexento = true;
    im.impuestosincluidos = 0;
    agrupa_impuestos("FEDERAL", traslados, retenciones);
    for (const auto& g : memResumenImpuestos) {
        TFactura33ImpuestosTraslado t{g.claveimpuesto, g.tipo_factor, g.tasaocuota, g.importe};
        const std::string tipo = mayusculas(g.tipo_impuesto);
        if (tipo == "TRASLADO") {
            im.traslados.push_back(t);
            if (g.tipo_factor != "Exento") im.soloexento = false, ++im.impuestosincluidos;
        } else if (tipo == "RETENCION") {
            im.retenciones.push_back(t);
            im.soloexento = false;
            ++im.impuestosincluidos;
        }
    }
    im.totalImpuestosRetenidos = retenciones;
    im.totalImpuestosTrasladados = traslados;
}

}  // namespace zf::invoicing
