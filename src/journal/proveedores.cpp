#include "journal/proveedores.h"

#include <map>

#include "catalogs/nombresocio.h"
#include "core/generalutils.h"
#include "core/ini.h"
#include "journal/origenes.h"
#include "organisation/sparametros.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::journal {

namespace {

using Fijos = std::vector<std::pair<std::string, std::string>>;

const std::string Periodo = " between :fechaini and :fechafin";
const std::string Producto =
    " and l.producto_id in (select p.producto_id from productos p where p.empresa_id = :empresa and p.descripcion = "
    ":producto)";

std::string productos(const std::string& valor) {
    return "select " + valor + R"(
  from liquidaciones_productos l
 where l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" + Periodo;
}
std::string otrosProductos(const std::string& valor) {
    return "select " + valor + R"(
  from liquidaciones_otros_productos l
 where l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" + Periodo;
}
std::string ventas(const std::string& valor, const std::string& condicion) {
    return "select " + valor + R"(
  from liquidaciones_ventas l
 where l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" + Periodo +
           " and l.condicion_pago = " + condicion;
}

std::string depositos(const std::string& columnas, const std::string& uniones, const std::string& cola) {
    return "select " + columnas + R"(
  from depositos d
  left join cuentas_bancarias b on b.empresa_id = d.empresa_id and b.cuenta_bancaria_id = d.cuenta_bancaria_id)" +
           uniones + R"(
 where d.empresa_id = :empresa and {sucursal} and d.estatus <> 'CAN' and d.fecha_operacion)" + Periodo + cola;
}

const std::string Socio = catalogs::nombrePartesRecortadas("c");

// Documents of the company in the period, not cancelled, with their concept, customer and accounts.
std::string documentos(const std::string& columnas, const std::string& condicion, const std::string& cola = "") {
    return "select " + columnas + R"(
  from documentos_cxc d
  left join conceptos_credito k on k.concepto_credito_id = d.concepto_credito_id
  left join clientes c on c.cliente_id = d.cliente_id
  left join cuentas_contables cc on cc.empresa_id = d.empresa_id and cc.cuenta_contable_id = c.cuenta_contable_id
  left join cuentas_bancarias b on b.empresa_id = d.empresa_id and b.cuenta_bancaria_id = d.cuenta_bancaria_id
 where d.empresa_id = :empresa and d.fecha)" + Periodo + " and d.estatus <> 'CAN' and " + condicion + cola;
}

// Lines of applications dated in the period, with their document and its concept.
std::string aplicados(const std::string& columnas, const std::string& condicion, const std::string& cola = "") {
    return "select " + columnas + R"(
  from aplicaciones a
  join aplicaciones_documentos apd on apd.aplicacion_id = a.aplicacion_id
  join documentos_cxc d on d.documento_cxc_id = apd.documento_cxc_id
  left join conceptos_credito k on k.concepto_credito_id = d.concepto_credito_id
  left join clientes c on c.cliente_id = d.cliente_id
  left join cuentas_contables cc on cc.empresa_id = d.empresa_id and cc.cuenta_contable_id = c.cuenta_contable_id
  left join cuentas_bancarias b on b.empresa_id = d.empresa_id and b.cuenta_bancaria_id = d.cuenta_bancaria_id
 where a.fecha_aplicacion)" + Periodo + " and " + condicion + cola;
}

std::string porSocio(const std::string& tipo, const std::string& origen, bool rfc) {
    return documentos("d.cliente_id, c.cuenta_contable_id, " + Socio + " as socio, sum(d.importe) as importe" +
                          (rfc ? ", c.rfc" : ""),
                      "d.tipo = '" + tipo + "' and " + origen,
                      "\n group by d.cliente_id, c.cliente_id\n order by d.cliente_id");
}

const std::string TipoCartera = R"(
  left join clientes c on c.cliente_id = l.cliente_id and c.empresa_id = l.empresa_id
  left join tipos_cartera t on t.tipo_cartera_id = c.tipo_cartera_id and t.empresa_id = l.empresa_id)";
const std::string PorTipoCartera = R"(
 group by t.tipo_cartera_id, t.cuenta_contable, t.descripcion
 order by t.tipo_cartera_id)";
const std::string ColumnasTipoCartera = "t.cuenta_contable, sum(l.importe) as importe, t.descripcion, t.descripcion as referencia";

Selector ColumnaDocumento(std::string argumento, std::string rechazo) {
    return {std::move(argumento), "{importe}", {{"importe", "d.importe"}, {"subtotal", "d.subtotal"}, {"iva", "d.iva"}},
            std::move(rechazo)};
}
Selector ImporteAplicado(std::string argumento, std::string rechazo) {
    return {std::move(argumento),
            "{importe}",
            {{"apd.aplicado", "apd.aplicado"},
             {"apd.aplicado - apd.iva", "apd.aplicado - apd.iva"},
             {"apd.iva", "apd.iva"},
             {"apd.ieps", "apd.ieps"}},
            std::move(rechazo)};
}
const Selector Cuenta = {"cuenta_contable",
                         "{cuenta}",
                         {{"SN", "c.cuenta_contable_id, cc.descripcion"},
                          {"CB", "b.cuenta_contable_id, b.descripcion, b.clave_cuenta"}},
                         "La cuenta contable indicada no es válida; se espera SN o CB."};
const char* const ImporteNoValido = "El importe indicado no es válido.";

std::string prefijo(const std::string& nombre) { return "Error en TdmPolizas." + nombre + ".\r\n"; }

std::vector<Proveedor> declara() {
    std::vector<Proveedor> v;
    auto venta = [&](std::string nombre, std::string clave, std::string sql, bool moneda, Fijos fijos = {}) {
        Proveedor p;
        p.nombre = std::move(nombre);
        p.mayorQueCero = true;
        p.moneda = moneda;
        p.claves = {std::move(clave)};
        p.sql = std::move(sql);
        p.columnaSucursal = "l.sucursal_id";
        p.fijos = std::move(fijos);
        v.push_back(std::move(p));
    };
    const std::string Neto = "sum(l.importe - l.iva - l.ieps)";
    const std::string Jarreo = "sum(l.importe) - sum(l.fac_iva) - sum(l.fac_ieps)";
    venta("VentaMagna", "VTMAG", productos("sum(l.importe) - sum(l.iva) - sum(l.ieps)") + Producto, true,
          {{"producto", "MAGNA"}});
    venta("VentaPremium", "VTPRE", productos(Neto) + Producto, false, {{"producto", "PREMIUM"}});
    venta("VentaDiesel", "VTDIE", productos(Neto) + Producto, false, {{"producto", "DIESEL"}});
    venta("VentaOtrosProductos", "VTOTR", otrosProductos("sum(l.importe - l.iva)"), false);
    venta("IEPSMagna", "IEMAG", productos("sum(l.ieps)") + Producto, false, {{"producto", "MAGNA"}});
    venta("IEPSPremium", "IEPRE", productos("sum(l.ieps)") + Producto, false, {{"producto", "PREMIUM"}});
    venta("IEPSDiesel", "IEDIE", productos("sum(l.ieps)") + Producto, false, {{"producto", "DIESEL"}});
    venta("IEPS_Productos", "IEOTP", productos("sum(l.ieps)"), false);
    venta("IVAProductos", "IVAPR", productos("sum(l.iva)"), false);
    venta("IVAOtrosProductos", "TIVAP", otrosProductos("sum(l.iva)"), false);
    {
        Proveedor p;
        p.nombre = "IvaTrasladadoXCobrar";
        p.claves = {"IVATC"};
        p.suma = {"IVAOtrosProductos", "IVAProductos"};
        v.push_back(std::move(p));
    }
    venta("IVAVentasCredito", "IVAVC", ventas("sum(l.fac_iva)", "'CRED'"), false);
    venta("jarreosVentasMagna", "JVTMG", ventas(Jarreo, ":jarreo") + Producto, true, {{"producto", "MAGNA"}});
    venta("jarreosVentasPremium", "JVTPR", ventas(Jarreo, ":jarreo") + Producto, true, {{"producto", "PREMIUM"}});
    venta("jarreosVentasDiesel", "JVTDI", ventas(Jarreo, ":jarreo") + Producto, true, {{"producto", "DIESEL"}});
    venta("jarreosIEPSMagna", "JIEMG", ventas("sum(l.fac_ieps)", ":jarreo") + Producto, true, {{"producto", "MAGNA"}});
    venta("jarreosIEPSPremium", "JIEPR", ventas("sum(l.fac_ieps)", ":jarreo") + Producto, true,
          {{"producto", "PREMIUM"}});
    venta("jarreosIEPSDiesel", "JIEDI", ventas("sum(l.fac_ieps)", ":jarreo") + Producto, true,
          {{"producto", "DIESEL"}});
    venta("jarreosIVA", "IVAJR", ventas("sum(l.fac_iva)", ":jarreo"), true);

    auto conjunto = [&](std::string nombre, std::string clave, std::string sql, std::string columna,
                        std::string error = "") {
        Proveedor p;
        p.nombre = std::move(nombre);
        p.filas = true;
        p.claves = {std::move(clave)};
        p.sql = std::move(sql);
        p.columnaSucursal = std::move(columna);
        p.error = std::move(error);
        v.push_back(std::move(p));
    };
    conjunto("VentasCreditoCCCte", "VTCCI", R"(select c.cuenta_contable_id, coalesce(sum(l.importe), 0) as importe,
       'VENTAS CREDITO'::text as "desc", 'VENTAS CREDITO'::text as referencia
  from liquidaciones_ventas l
  left join clientes c on c.cliente_id = l.cliente_id
 where l.condicion_pago = 'CRED' and l.empresa_id = :empresa and {sucursal} and l.estatus = 'APL' and l.fecha)" +
                 Periodo + R"(
 group by c.cuenta_contable_id
 order by c.cuenta_contable_id)",
             "l.sucursal_id");
    conjunto("VentasCreditoXTipoCartera", "VCLTC", "select " + ColumnasTipoCartera + R"(
  from liquidaciones_ventas l)" + TipoCartera + R"(
 where l.empresa_id = :empresa and l.estatus <> 'CAN' and l.fecha)" + Periodo + " and {sucursal}" + PorTipoCartera,
             "l.sucursal_id");
    conjunto("Depositos_Detallado", "DPDET",
             depositos("b.cuenta_contable_id, d.importe, b.descripcion, b.clave_cuenta, d.referencia_deposito, "
                       "d.referencia_documento",
                       "", "\n order by d.fecha_operacion, d.deposito_id"),
             "d.sucursal_id", prefijo("Depositos_Detallado"));
    conjunto("Depositos_AgrupadoCuenta", "DPAGC",
             depositos("b.cuenta_contable_id, sum(d.importe) as importe, b.descripcion, b.clave_cuenta", "",
                       "\n group by b.cuenta_contable_id, b.descripcion, b.clave_cuenta\n order by 1, 3, 4"),
             "d.sucursal_id", prefijo("Depositos_AgrupadoCuenta"));
    conjunto("Depositos_AgrupadoCuentaTipo", "DPACT",
             depositos("b.cuenta_contable_id, sum(d.importe) as importe, b.descripcion, b.clave_cuenta, "
                       "t.descripcion as tipo",
                       "\n  left join depositos_tipos t on t.empresa_id = d.empresa_id and t.tipo_deposito_id = "
                       "d.tipo_deposito_id",
                       "\n group by b.cuenta_contable_id, b.descripcion, b.clave_cuenta, t.tipo_deposito_id, "
                       "t.descripcion\n order by 1, 3, 4, t.tipo_deposito_id"),
             "d.sucursal_id", prefijo("Depositos_AgrupadoCuentaTipo"));

    // Receivables: the whole company, whatever branch is passed (but ClientesRevolventes).
    auto cxc = [&](std::string nombre, std::vector<std::string> claves, std::string sql, bool filas,
                   Firma firma = Firma::Periodo, std::string error = "") {
        Proveedor p;
        p.error = error.empty() ? prefijo(nombre) : std::move(error);
        p.nombre = std::move(nombre);
        p.firma = firma;
        p.filas = filas;
        p.claves = std::move(claves);
        p.sql = std::move(sql);
        v.push_back(std::move(p));
        return &v.back();
    };
    const std::string Anticipos = "k.concepto_poliza_cxc = :concepto";
    const std::string PorCuentaBancaria = R"(
 group by b.cuenta_contable_id, b.descripcion, b.clave_cuenta
 order by 1, 2, 3)";
    const std::string Detalle =
        "b.cuenta_contable_id, d.importe, b.descripcion, b.clave_cuenta, d.referencia, d.descripcion as \"desc\", " +
        Socio + " as razon_social";
    const std::string Global =
        "b.cuenta_contable_id, b.descripcion, b.clave_cuenta, sum(d.importe) as importe, :referencia::text as referencia";
    const std::string PorDocumento = "\n order by d.fecha, d.documento_cxc_id";
    cxc("CargosDoctosXSocioCXC", {"CARDS"}, porSocio("C", "d.estatus_origen in ('CXC', 'IMP')", true), true);
    cxc("AbonosDoctosXSocioCXC", {"ABODS"}, porSocio("A", "d.estatus_origen in ('CXC', 'IMP')", true), true);
    cxc("ImporteCargosXSocioCXC", {"IMSNC"}, porSocio("C", "d.estatus_origen <> 'FAC'", false), true);
    cxc("ImporteAbonosXSocioCXC", {"IMSNA"}, porSocio("A", "d.estatus_origen <> 'FAC'", false), true);
    cxc("AnticiposDetalladoCXC", {"ANTDT"}, documentos(Detalle, Anticipos, PorDocumento), true, Firma::Periodo,
        prefijo("AnticiposDetalladosCXC"))
        ->fijos = {{"concepto", "ANT"}};
    cxc("AnticiposDetalladoCXC_CCO", {"ANTDS"},
        documentos("c.cuenta_contable_id, d.importe, cc.descripcion, d.referencia, d.descripcion as \"desc\", " +
                       Socio + " as razon_social",
                   Anticipos, PorDocumento),
        true, Firma::Periodo, "Error en AnticiposDetalladoCXC_CCO.\r\n")
        ->fijos = {{"concepto", "ANT"}};
    cxc("AnticiposGlobalCXC", {"ANTGL"}, documentos(Global, Anticipos, PorCuentaBancaria), true)->fijos = {
        {"concepto", "ANT"}, {"referencia", "ANTICIPOS"}};
    cxc("depositosDetalladosCXC", {"DEPDT"}, documentos(Detalle, Anticipos, PorDocumento), true)->fijos = {
        {"concepto", "DEP"}};
    cxc("depositosGlobalCXC", {"DEPGL"}, documentos(Global, Anticipos, PorCuentaBancaria), true)->fijos = {
        {"concepto", "DEP"}, {"referencia", "DEPOSITOS"}};
    cxc("docCxCTipoCartera", {}, R"(select t.cuenta_contable, sum(l.importe) as importe, t.descripcion,
       t.descripcion as referencia
  from documentos_cxc l)" + TipoCartera + R"(
 where l.empresa_id = :empresa and l.tipo = :naturaleza and l.estatus_origen in ('CXC', 'IMP') and l.fecha)" +
                                    Periodo + " and l.estatus <> 'CAN'" + PorTipoCartera,
        true, Firma::Naturaleza, prefijo("CargosDocXTipoCartera"));
    cxc("CXC_concepto_importe_cuenta", {},
        documentos("{cuenta}, {importe} as importe, d.referencia, d.descripcion as \"desc\", " + Socio +
                       " as razon_social",
                   "k.concepto_poliza_cxc = :concepto", PorDocumento),
        true, Firma::ConceptoCuenta)
        ->selectores = {ColumnaDocumento("columna", ImporteNoValido), Cuenta};
    cxc("CXC_concepto_importe_cuenta_aplicado", {},
        aplicados("{cuenta}, sum({importe}) as importe, d.referencia, d.descripcion as \"desc\", k.concepto, " +
                      Socio + " as razon_social",
                  "a.empresa_id = :empresa and a.origen = 'CXC' and k.concepto_poliza_cxc = :concepto",
                  "\n group by d.documento_cxc_id, {cuenta}, d.referencia, d.descripcion, k.concepto, "
                  "c.razon_social, c.apellido_paterno, c.apellido_materno\n order by d.documento_cxc_id"),
        true, Firma::ConceptoCuentaAplicado)
        ->selectores = {ImporteAplicado("columna", ImporteNoValido), Cuenta};
    cxc("DEPTotalCXC", {"DEPTO"}, documentos("coalesce(sum(d.importe), 0)", "k.concepto_poliza_cxc = 'DEP'"), false);
    cxc("IVATotalCXC", {"IVATO"}, documentos("coalesce(sum(d.iva), 0)", "k.concepto_poliza_cxc in ('DEP', 'ANT')"),
        false);
    cxc("ComisionesCXC", {"IMCOM"}, documentos("coalesce(sum(d.importe), 0)", "k.concepto = 'COM'"), false);
    cxc("OtrosCargosCXC", {"IMOCA"}, documentos("coalesce(sum(d.importe), 0)", "k.concepto = 'OCA'"), false);
    cxc("OtrosAbonosCXC", {"IMOAB"}, documentos("coalesce(sum(d.importe), 0)", "k.concepto = 'OAB'"), false);
    cxc("ImporteAplicadoCXC", {"IMPAP"},
        aplicados("coalesce(sum(apd.aplicado), 0)", "apd.naturaleza = 'C' and d.empresa_id = :empresa"), false);
    cxc("IVAAnticiposNoAplicados", {"IANNA"},
        aplicados("coalesce(sum(apd.iva), 0)", "apd.naturaleza = 'A' and d.empresa_id = :empresa and k.concepto = 'ANT'"),
        false, Firma::Periodo, prefijo("IVAAnticiposNoAplicadosCXC"));
    cxc("IVADepositosNoAplicados", {"IDPNA"},
        aplicados("coalesce(sum(apd.iva), 0)", "apd.naturaleza = 'A' and d.empresa_id = :empresa and k.concepto = 'DEP'"),
        false, Firma::Periodo, prefijo("IVADepositosNoAplicadosCXC"));
    cxc("IVARealAplicadoCXC", {"IVARA"}, aplicados("coalesce(sum(apd.iva), 0)", R"(apd.naturaleza = 'C' and d.empresa_id = :empresa and d.estatus_origen = 'CXC'
   and exists (select 1
                 from aplicaciones_documentos x
                 join documentos_cxc dx on dx.documento_cxc_id = x.documento_cxc_id
                 join conceptos_credito kx on kx.concepto_credito_id = dx.concepto_credito_id
                where x.aplicacion_id = a.aplicacion_id and x.naturaleza = 'A' and dx.empresa_id = :empresa
                  and kx.concepto in ('DEP', 'ANT')))"),
        false);
    cxc("ImporteComisionesTPV", {"TPVCO"}, R"(select coalesce(sum(t.comision), 0)
  from tpv_reembolsos t
 where t.empresa_id = :empresa and t.fecha)" + Periodo + " and t.estatus = 'CON'",
        false, Firma::Empresa);
    cxc("CXC_concepto_importe", {}, documentos("coalesce(sum({importe}), 0)", "k.concepto_poliza_cxc = :concepto"), false,
        Firma::ConceptoImporte, prefijo("CXC_concepto_importe_naturaleza"))
        ->selectores = {ColumnaDocumento("importe", ImporteNoValido)};
    cxc("CXC_aplicacion_concepto", {},
        aplicados("coalesce(sum({importe}), 0)", "a.empresa_id = :empresa and k.concepto_poliza_cxc = :concepto"), false,
        Firma::ConceptoImporte)
        ->selectores = {ImporteAplicado("importe", ImporteNoValido)};
    {
        Proveedor* p = cxc("ClientesRevolventes", {"VTCRI"}, ventas("sum(l.importe)", "'CRED'"), false);
        p->mayorQueCero = true;
        p->columnaSucursal = "l.sucursal_id";
    }
    return v;
}

// Nameable arguments of each signature, in order.
std::vector<std::string> nombres(Firma f) {
    switch (f) {
        case Firma::Periodo: return {"empresa", "sucursal", "fechaini", "fechafin"};
        case Firma::Empresa: return {"empresa", "fechaini", "fechafin"};
        case Firma::Naturaleza: return {"naturaleza", "empresa", "fechaini", "fechafin"};
        case Firma::ConceptoImporte: return {"concepto", "importe", "empresa", "fechaini", "fechafin"};
        case Firma::ConceptoCuenta:
            return {"concepto", "columna", "cuenta_contable", "empresa", "sucursal", "fechaini", "fechafin"};
        case Firma::ConceptoCuentaAplicado:
            return {"concepto", "columna", "cuenta_contable", "empresa", "fechaini", "fechafin"};
    }
    return {};
}

void reemplaza(std::string& s, const std::string& marca, const std::string& por) {
    for (size_t i = s.find(marca); i != std::string::npos; i = s.find(marca, i + por.size()))
        s.replace(i, marca.size(), por);
}

// The decimal text as a person writes it: no trailing zeros, no negative zero.
std::string normaliza(std::string s) {
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0" || s.empty()) s = "0";
    return s;
}

bool positivo(const std::string& s) { return s[0] != '-' && s != "0"; }

// Sum of two non-negative decimal texts, digit by digit.
std::string sumaDecimal(const std::string& a, const std::string& b) {
    auto partes = [](const std::string& s) {
        size_t p = s.find('.');
        return std::pair{s.substr(0, p), p == std::string::npos ? std::string() : s.substr(p + 1)};
    };
    auto [ea, fa] = partes(a);
    auto [eb, fb] = partes(b);
    size_t nf = std::max(fa.size(), fb.size()), ne = std::max(ea.size(), eb.size());
    fa.resize(nf, '0');
    fb.resize(nf, '0');
    ea.insert(0, ne - ea.size(), '0');
    eb.insert(0, ne - eb.size(), '0');
    std::string x = ea + fa, y = eb + fb, r(x.size(), '0');
    int acarreo = 0;
    for (size_t i = x.size(); i-- > 0;) {
        int d = (x[i] - '0') + (y[i] - '0') + acarreo;
        r[i] = char('0' + d % 10);
        acarreo = d / 10;
    }
    if (acarreo) r.insert(0, "1");
    std::string entero = r.substr(0, r.size() - nf), frac = r.substr(r.size() - nf);
    return normaliza(entero + (nf ? "." + frac : ""));
}

std::string jarreoDe(rpc::ServerModule& m, const Proveedor& p, int empresa) {
    if (p.sql.find(":jarreo") == std::string::npos) return "";
    return organisation::condicionJarreo(m.db(), m.settings(), empresa);
}

int empresaDe(const Proveedor& p, const std::vector<Value>& args) {
    auto n = nombres(p.firma);
    for (size_t i = 0; i < n.size(); ++i)
        if (n[i] == "empresa") return args.at(i).asInt();
    return 0;
}

void revisaArgumentos(const Proveedor& p, const std::vector<Value>& args) {
    if (args.size() != nombres(p.firma).size())
        throw Error("TdmPolizas." + p.nombre + " espera " + std::to_string(nombres(p.firma).size()) + " argumentos");
}

std::string valorSinPrefijo(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args) {
    if (!p.suma.empty()) {
        std::string total = "0";
        for (const std::string& n : p.suma) total = sumaDecimal(total, valor(m, *proveedor(n), args));
        return total;
    }
    Sentencia s = sentencia(p, args, jarreoDe(m, p, empresaDe(p, args)));
    db::Result r = m.db().run(s.sql, s.params);
    if (r.rowCount() == 0 || r.columnCount() == 0 || r.isNull(0, 0)) return "0";
    std::string v = normaliza(r.get<std::string>(0, 0));
    if (p.moneda) v = Currency::parse(v).toString();
    if (p.mayorQueCero && !positivo(v)) return "0";
    return normaliza(v);
}

class LlamadaProveedor final : public rpc::PreparedCall {
public:
    LlamadaProveedor(const Proveedor& p, std::vector<Value> args) : p_(p), args_(std::move(args)) {}
    void run(rpc::ServerModule& m, rpc::ResultSink& out) override {
        if (p_.filas) {
            Dataset ds = filas(m, p_, args_);
            rpc::Kind<Dataset>::write(out.begin(), ds);
        } else {
            std::string v = valor(m, p_, args_);
            out.begin().rawNumber(v);
        }
    }

private:
    const Proveedor& p_;
    std::vector<Value> args_;
};

}  // namespace

const std::vector<Proveedor>& proveedores() {
    static const std::vector<Proveedor> v = declara();
    return v;
}

const Proveedor* proveedor(std::string_view nombre) {
    for (const Proveedor& p : proveedores())
        if (toLower(p.nombre) == toLower(std::string(nombre))) return &p;
    return nullptr;
}

std::vector<catalogs::Arg> argumentos(Firma f) {
    using catalogs::Arg;
    std::vector<Arg> v;
    for (const std::string& n : nombres(f))
        v.push_back(n == "empresa" || n == "sucursal" ? Arg::Integer
                    : n.rfind("fecha", 0) == 0       ? Arg::DateTime
                                                     : Arg::String);
    return v;
}

std::optional<Servicio> servicio(std::string_view clave) {
    static const std::map<std::string, Servicio> porClave = [] {
        std::map<std::string, Servicio> m;
        for (const Proveedor& p : proveedores())
            for (const std::string& c : p.claves) m[c] = {&p, {}};
        const std::pair<const char*, const char*> Documento[] = {{"T", "importe"}, {"S", "subtotal"}, {"I", "iva"}};
        const std::pair<const char*, const char*> Aplicado[] = {
            {"T", "apd.aplicado"}, {"S", "apd.aplicado - apd.iva"}, {"I", "apd.iva"}, {"E", "apd.ieps"}};
        const std::pair<const char*, const char*> Cuentas[] = {{"SN", "SN"}, {"CB", "CB"}};
        for (const ConceptoCxc& k : conceptosCxc()) {
            std::string t = k.triple, par = k.par;
            for (auto [letra, columna] : Documento) {
                m[t + "I" + letra] = {proveedor("CXC_concepto_importe"), {Value(t), Value(columna)}};
                for (auto [sufijo, cuenta] : Cuentas)
                    m[par + letra + sufijo] = {proveedor("CXC_concepto_importe_cuenta"),
                                               {Value(t), Value(columna), Value(cuenta)}};
            }
            for (auto [letra, importe] : Aplicado) {
                m[t + letra + "A"] = {proveedor("CXC_aplicacion_concepto"), {Value(t), Value(importe)}};
                m[par + letra + "AS"] = {proveedor("CXC_concepto_importe_cuenta_aplicado"),
                                         {Value(t), Value(importe), Value("SN")}};
                m[par + letra + "AB"] = {proveedor("CXC_concepto_importe_cuenta_aplicado"),
                                         {Value(t), Value(importe), Value("CB")}};
            }
        }
        m["DCCTC"] = {proveedor("docCxCTipoCartera"), {Value("C")}};
        m["DCATC"] = {proveedor("docCxCTipoCartera"), {Value("A")}};
        return m;
    }();
    auto it = porClave.find(std::string(clave));
    if (it == porClave.end()) return std::nullopt;
    return it->second;
}

std::vector<Value> argumentosDe(const Servicio& s, int empresa, int sucursal, const DateTime& fechaini,
                                const DateTime& fechafin) {
    std::vector<Value> v = s.constantes;
    for (const std::string& n : nombres(s.proveedor->firma)) {
        if (n == "empresa") v.emplace_back(empresa);
        else if (n == "sucursal") v.emplace_back(sucursal);
        else if (n == "fechaini") v.emplace_back(fechaini);
        else if (n == "fechafin") v.emplace_back(fechafin);
    }
    return v;
}

Sentencia sentencia(const Proveedor& p, const std::vector<Value>& args, const std::string& jarreo) {
    revisaArgumentos(p, args);
    std::vector<std::string> n = nombres(p.firma);
    std::map<std::string, Value> porNombre;
    for (size_t i = 0; i < n.size(); ++i) porNombre[n[i]] = args[i];
    std::string sql = p.sql;
    for (const Selector& s : p.selectores) {
        std::string dado = toLower(porNombre[s.argumento].asString());
        const std::string* fragmento = nullptr;
        for (const auto& [aceptado, f] : s.valores)
            if (toLower(aceptado) == dado) fragmento = &f;
        if (!fragmento) throw Error(s.rechazo);
        reemplaza(sql, s.marca, *fragmento);
    }
    if (!p.columnaSucursal.empty())
        reemplaza(sql, "{sucursal}", porNombre["sucursal"].asInt() > 0 ? p.columnaSucursal + " = :sucursal" : "true");
    for (const auto& [k, f] : p.fijos) porNombre[k] = Value(f);
    porNombre["jarreo"] = Value(jarreo);
    rpc::NamedSql ns = rpc::bindNames(sql);
    Sentencia out{ns.sql, {}};
    for (const std::string& nombre : ns.names) {
        auto it = porNombre.find(nombre);
        if (it == porNombre.end()) throw Error("Parámetro sin valor en TdmPolizas." + p.nombre + ": " + nombre);
        if (nombre == "fechaini" || nombre == "fechafin") out.params.push_back(db::toParam(it->second.asDate()));
        else if (nombre == "empresa" || nombre == "sucursal") out.params.push_back(db::toParam(it->second.asInt()));
        else out.params.push_back(db::toParam(it->second.asString()));
    }
    return out;
}

std::string valor(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args) {
    return m.guarded(p.error, [&] { return valorSinPrefijo(m, p, args); });
}

Dataset filas(rpc::ServerModule& m, const Proveedor& p, const std::vector<Value>& args) {
    return m.guarded(p.error, [&]() -> Dataset {
        Sentencia s = sentencia(p, args, jarreoDe(m, p, empresaDe(p, args)));
        return std::make_shared<const db::Result>(m.db().run(s.sql, s.params));
    });
}

std::vector<rpc::Method> metodosProveedores() {
    std::vector<rpc::Method> v;
    for (const Proveedor& p : proveedores()) {
        rpc::Method m;
        m.name = p.nombre;
        std::vector<catalogs::Arg> kinds = argumentos(p.firma);
        m.arity = kinds.size();
        const Proveedor* pp = &p;
        m.prepare = [pp, kinds](const Json& params) -> std::unique_ptr<rpc::PreparedCall> {
            std::vector<Value> args;
            for (size_t i = 0; i < kinds.size(); ++i) args.push_back(catalogs::readArg(kinds[i], params, i));
            return std::make_unique<LlamadaProveedor>(*pp, std::move(args));
        };
        v.push_back(std::move(m));
    }
    return v;
}

}  // namespace zf::journal
