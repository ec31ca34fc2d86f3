/*
 * Builds the table of published classes and answers the lookups that lead from a class name to a
 * running module. The entry list is made once, and the Registry constructor turns each entry that
 * has a class into a ClassEntry with a plain ServerModule factory. Registering a module later
 * swaps in its own factory and adds methods. A call then finds the class, finds the method and
 * instantiates the module. Names are lower-cased both when stored and when sought. The maps have
 * no lock, so registration must end before several threads look things up.
 */
#include "rpc/registry.h"

#include <set>

#include "rpc/provider.h"

namespace zf::rpc {

namespace {

// A class found neither here nor in kIrregular cannot be registered: Registry::entry throws for
// it. The first three characters of each name are cut to form its entry name, so none may be
// shorter.
const char* const kPublished[] = {
    "TdmAddendas", "TdmAdjuntos", "TdmAgrupadoresTipos", "TdmAlertas", "TdmAlmacenes", "TdmArticulos",
    "TdmBancos", "TdmBitacoraGeografica", "TdmBombas", "TdmCapacidadesSucursales", "TdmCargaInicial",
    "TdmCentrosConsumo", "TdmClavesConfig", "TdmClientes", "TdmClientesAgrupadores", "TdmClientesCompartidos",
    "TdmCompras", "TdmConceptosCredito", "TdmConceptosDePago", "TdmCondicionesPago", "TdmConfiguracionFlujos",
    "TdmControlVolumetrico", "TdmCorteCaja", "TdmCortes", "TdmCotizaciones", "TdmCuentasBancarias",
    "TdmCxPConceptos", "TdmDepositos", "TdmDespachador", "TdmDevolucionesDeAbonos", "TdmDispensarios",
    "TdmEmpleados", "TdmEmpresas", "TdmEncargados", "TdmEntidadesFederativas", "TdmEquivalenciasOrvantis",
    "TdmEquivalenciasQ7", "TdmEstatus", "TdmEstatusCFDI", "TdmEstilos", "TdmFacturacionGeneral",
    "TdmFacturacionMasiva", "TdmFacturasConceptos", "TdmFletesVigencias", "TdmFletesVigenciasEMB", "TdmGlobal",
    "TdmImportExcel", "TdmImportacionQ7", "TdmInformeDiario", "TdmLineas", "TdmLiqDespachador", "TdmMetodosPago",
    "TdmMovimientosAlmacen", "TdmMunicipios", "TdmNotasCredito", "TdmOrdenesCompra", "TdmParametrosNotificacion",
    "TdmPedidos", "TdmPerfilDatos", "TdmPobladoInicial", "TdmPolizas", "TdmPolizasXProceso", "TdmPreciosVigencias",
    "TdmProcesos", "TdmReembolsosTPV", "TdmRegimenesFiscales", "TdmRelacionesInv", "TdmRemisionesCompras",
    "TdmReplicaEmpresa", "TdmReportesAlmacen", "TdmReqServicios", "TdmRequisiciones", "TdmSAutenticacion",
    "TdmSCierres", "TdmSCodigosPostales", "TdmSConceptos", "TdmSCuentasContables", "TdmSDiasFestivos",
    "TdmSEquivalenciasSO", "TdmSEstadosCuentaBancos", "TdmSFacturasCxC", "TdmSGenerarXMLs", "TdmSIEPSVigencias",
    "TdmSIEPSVigenciasZFEMB", "TdmSInventarios", "TdmSIvas", "TdmSMovimientosCredito", "TdmSOtrosProductos",
    "TdmSParametros", "TdmSParametrosSO", "TdmSProductos", "TdmSProveedores", "TdmSRecalcularSaldos",
    "TdmSReportesCxC", "TdmSTiposCartera", "TdmSTiposMoneda", "TdmSeguridad", "TdmServicios",
    "TdmSincronizacionZFO", "TdmSociosNegocioConfig", "TdmSubLineas", "TdmSucursales", "TdmTiposContacto",
    "TdmTiposDePago", "TdmTiposDeposito", "TdmTiposEnvio", "TdmTiposLineas", "TdmTiposMovtosAlmacen",
    "TdmTiposPoliza", "TdmTraspasosCredito", "TdmTratamientosFiscales", "TdmTurnos", "TdmUnidadesMedida",
    "TdmUsuarios", "TdmVigenciaPrecios", "TdmZFSociosNegocio", "TtdGrupoEmpresas"};

// Modules whose connection opens as soon as an instance is made.
const char* const kConnectOnCreate[] = {
    "TdmCapacidadesSucursales", "TdmControlVolumetrico", "TdmCotizaciones", "TdmCxPConceptos",
    "TdmFacturacionGeneral", "TdmLineas", "TdmMovimientosAlmacen", "TdmOrdenesCompra", "TdmPedidos",
    "TdmReembolsosTPV", "TdmReplicaEmpresa", "TdmReqServicios", "TdmSIEPSVigenciasZFEMB", "TdmSubLineas",
    "TdmTiposLineas", "TdmTiposMovtosAlmacen", "TdmUnidadesMedida", "TdmUsuarios"};

// Entries whose name does not follow the class they publish.
const ServerClassEntry kIrregular[] = {
    {"DSServerClassClientes", "TdmClientesCompartidos"},
    {"DSServerClassClientesCompartidos", "TdmClientes"},
    {"DSServerClassSAdjuntos", "TdmAdjuntos"},
    {"DSServerClassAdjuntos", ""},
    {"DSServerClassDespachadoresXEmpresa", ""},
    {"DSServerClassExportExcel", "TdmImportExcel"},
    {"DSServerClassAlertasMiravento", "TdmAlertas"},
    {"DSServerClassSistemasoperacion", "TdmSParametrosSO"},
    {"DSServerClassEmpresasGrupos", "TtdGrupoEmpresas"},
    {"DSServerClassConceptosCxP", "TdmCxPConceptos"},
    {"DSServerClassBitacoraGeo", "TdmBitacoraGeografica"}};

}  // namespace

// Built on the first call and kept until the process ends, so callers may hold the reference. The
// irregular entries come first, then the generated ones in the order of kPublished.
const std::vector<ServerClassEntry>& serverClassEntries() {
    static const std::vector<ServerClassEntry> entries = [] {
        std::vector<ServerClassEntry> v(std::begin(kIrregular), std::end(kIrregular));
        // A class with an irregular entry gets no generated one. TdmClientes is thus published
        // only as DSServerClassClientesCompartidos, and the name DSServerClassClientes stays with
        // TdmClientesCompartidos.
        std::set<std::string> irregularClasses;
        for (const auto& e : kIrregular) irregularClasses.insert(e.className);
        static std::vector<std::string> names;  // storage for the generated entry names
        // The entries keep bare pointers into these strings, so the vector must outlive the lambda
        // and must not reallocate. Reserving room for all of kPublished first ensures the latter;
        // a move could leave pointers to short strings dangling.
        names.reserve(std::size(kPublished));
        for (const char* c : kPublished) {
            if (irregularClasses.count(c)) continue;
            // "TdmBancos" loses "Tdm" and becomes "DSServerClassBancos".
            names.push_back(std::string("DSServerClass") + (c + 3));
            v.push_back({names.back().c_str(), c});
        }
        return v;
    }();
    return entries;
}

namespace detail {

// A non-const reference starts as Out, and the "var " prefix turns it into Var: "var saldo" gives
// the name "saldo", read first and written back. The prefix on anything else throws while the
// method is being registered, before any call can reach it.
Param param(const Arg& declared, const char* kind, bool reference) {
    Param p{declared.name, kind, reference ? Param::Mode::Out : Param::Mode::In, declared.names};
    if (declared.name.starts_with("var ")) {
        if (!reference) throw std::logic_error("var parameter that is not a reference: " + p.name);
        p.name = declared.name.substr(4);
        p.mode = Param::Mode::Var;
    }
    // Tested after the prefix is cut, so "var " with nothing behind it is refused too.
    if (p.name.empty()) throw std::logic_error("a published parameter without a name");
    return p;
}

}  // namespace detail

// The pointer leads into the entry's own map; registering the same name again overwrites what it
// points at.
const Method* ClassEntry::find(std::string_view method) const {
    auto it = methods.find(toLower(method));
    return it == methods.end() ? nullptr : &it->second;
}

// Providers are searched in the order they were added, so the first of two equal names wins. The
// entry keeps ownership.
const Provider* ClassEntry::provider(std::string_view name) const {
    for (const auto& p : providers)
        if (toLower(p->name()) == toLower(name)) return p.get();
    return nullptr;
}

// The connection opens before the creation handler runs, so a handler can already use it. If
// either step throws, the unique_ptr destroys the half-prepared module.
std::unique_ptr<ServerModule> ClassEntry::instantiate(CallContext& ctx) const {
    auto m = factory(ctx);
    if (connectOnCreate) m->db().open();
    if (onCreate) onCreate(*m);
    return m;
}

Registry::Registry() {
    std::set<std::string> connect;
    for (const char* c : kConnectOnCreate) connect.insert(c);
    for (const auto& e : serverClassEntries()) {
        // Entries without a class, such as DSServerClassAdjuntos, stay in the entry list but
        // cannot be called.
        if (!*e.className) continue;
        ClassEntry c;
        c.name = e.className;
        c.connectOnCreate = connect.count(e.className) > 0;
        c.factory = [](CallContext& ctx) { return std::make_unique<ServerModule>(ctx); };
        classes_.emplace(toLower(e.className), std::move(c));
    }
}

// Hands out existing classes only, so a misspelt name fails at registration instead of quietly
// adding a class.
ClassEntry& Registry::entry(std::string_view className) {
    auto it = classes_.find(toLower(className));
    if (it == classes_.end()) throw Error("La clase " + std::string(className) + " no es una clase publicada");
    return it->second;
}

// Unlike entry(), an unknown name gives null, as it may come straight from a client's request.
const ClassEntry* Registry::find(std::string_view className) const {
    auto it = classes_.find(toLower(className));
    return it == classes_.end() ? nullptr : &it->second;
}

// Names keep their published spelling but come in the order of their lower-case keys, not that of
// kPublished.
std::vector<std::string> Registry::classNames() const {
    std::vector<std::string> v;
    for (const auto& [k, c] : classes_) v.push_back(c.name);
    return v;
}

}  // namespace zf::rpc
