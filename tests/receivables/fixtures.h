// Arrangement helpers of the receivables tests: company 1 with a customer, its branch and receivable
// documents inserted directly.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../catalogs/fixtures.h"
#include "../invoicing/fixtures.h"
#include "../station/fixtures.h"
#include "receivables/smovimientoscredito.h"
#include "links.h"
#include "testing.h"

namespace zf::test {

namespace cxc {
constexpr int kEmpresa = 1, kOtraEmpresa = 2, kCliente = 10, kSucursal = 1;
}

inline void cxcBase() {
    using namespace cxc;
    empresa(kEmpresa);
    empresa(kOtraEmpresa);
    sucursal(kSucursal, kEmpresa, 1, "ESTACION CENTRO");
    sql().exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno) "
               "values ($1, $2, 100, 'XAXX010101000', 'GASOLINERA', null)", kCliente, kEmpresa);
    sql().exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, nombre) "
               "values ($1, 1, $2, 'MATRIZ')", kCliente, kEmpresa);
    sql().exec("insert into conceptos_credito (concepto_credito_id, empresa_id, clave, concepto, descripcion, tipo) "
               "values (1, 1, 1, 'NDV', 'NOTA DE VENTA', 'C'), (2, 1, 2, 'DEP', 'DEPOSITO', 'A')");
}

// A receivable document of company 1 with its balance equal to its amount; returns its key.
struct Documento {
    std::string tipo = "C";
    std::string importe = "100";
    std::string fecha = "2021-03-01";
    std::string estatus = "IMP";
    std::string origen = "IMP";
    std::string actual = "S";
    bool interno = false;
    std::string xml = "";
    int empresa = cxc::kEmpresa;
    std::string cancelacion = "NO";
    // Columns of the reports; an empty text leaves the column at its default (saldo: the amount).
    int cliente = cxc::kCliente;
    std::string saldo = "";
    std::string vence = "";
    std::string cancelada = "";
    std::string iva = "";
    std::string pago = "";
    std::string referencia = "REF";
    std::optional<int> sucursal = 1;
    bool aplicable = true;
    std::optional<int> rama = 1;  // customer branch
};
inline int documento(const Documento& d) {
    return sql().value<int32_t>(
        "insert into documentos_cxc (empresa_id, cliente_id, sucursal_id, fecha, tipo, importe, saldo, estatus, "
        "estatus_origen, docto_actual, interno, xml, concepto_credito_id, referencia, estatus_cancelacion, "
        "fecha_vencimiento, fecha_cancelacion, iva, fecha_pago, aplicable, cliente_sucursal_id) "
        "values ($1, $2, $16, $3::date, $4::text, $5::numeric, coalesce(nullif($12, '')::numeric, $5::numeric), $6, "
        "$7, $8, $9, nullif($10, ''), case when $4::text = 'C' then 1 else 2 end, $17, $11, "
        "nullif($13, '')::date, nullif($14, '')::date, nullif($15, '')::numeric, nullif($18, '')::date, $19, $20) "
        "returning documento_cxc_id",
        d.empresa, d.cliente, d.fecha, d.tipo, d.importe, d.estatus, d.origen, d.actual, d.interno, d.xml,
        d.cancelacion, d.saldo, d.vence, d.cancelada, d.iva, d.sucursal, d.referencia, d.pago, d.aplicable, d.rama);
}

// An application of company 1 dated `fecha` with its lines: the document, the amount applied, its nature
// ("A" a credit, "C" a charge) and the VAT share.
struct LineaAplicacion {
    int documento;
    std::string aplicado;
    std::string naturaleza;
    std::string iva = "0";
};
inline void aplicacion(int id, const std::string& fecha, const std::vector<LineaAplicacion>& lineas) {
    sql().exec("insert into aplicaciones (aplicacion_id, empresa_id, cliente_id, fecha_aplicacion) "
               "values ($1, $2, $3, $4::date)", id, cxc::kEmpresa, cxc::kCliente, fecha);
    for (const auto& l : lineas)
        sql().exec("insert into aplicaciones_documentos (aplicacion_id, documento_cxc_id, aplicado, naturaleza, iva) "
                   "values ($1, $2, $3::numeric, $4, $5::numeric)", id, l.documento, l.aplicado, l.naturaleza, l.iva);
}

// The text of the error a call raises; "(sin error)" when it raises none.
inline std::string mensajeDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(sin error)";
}

// The receivables module in process, as a method of the call sees it; the settings must outlive it.
struct Movimientos {
    explicit Movimientos(const Settings& s = settings())
        : ctx(pool(), s, std::make_shared<rpc::Session>()),
          m(std::make_unique<receivables::TdmSMovimientosCredito>(ctx)) {}
    rpc::CallContext ctx;
    std::unique_ptr<receivables::TdmSMovimientosCredito> m;
    receivables::TdmSMovimientosCredito* operator->() { return m.get(); }
};

// Settlements of company 1 for the transfers and the settlement reports: station 1 (16 % VAT) and
// station 2 (a border station, 8 %), the three fuels and an oil, the jar-test concept (JARR), the credit
// concept (its notes become "NDV" charges, not invoiceable), cash and card payments, a second customer,
// and the receivables closing at 2026-02-28. Users: 5 sees station 1, 6 no station, 9 is the superuser.
namespace liq {
constexpr int kEstacion = 1, kFrontera = 2, kOtroCliente = 11;
constexpr int kJarreo = 1, kCredito = 2, kEfectivo = 1, kTarjeta = 2;
constexpr int kCajero = 5, kSinSucursal = 6, kSuper = 9;
constexpr int kMagna = 1, kPremium = 2, kDiesel = 3, kAceite = 1;
}  // namespace liq

inline void liquidacionesBase() {
    using namespace liq;
    cxcBase();
    auto& s = sql();
    sucursal(kFrontera, cxc::kEmpresa, 2, "ESTACION FRONTERA");
    s.exec("update clientes set cc_cred_dias = 15, agrupador1 = 7 where cliente_id = 10");
    s.exec("update clientes_sucursales set clave = 'S1' where cliente_id = 10");
    s.exec("insert into tipos_cartera (tipo_cartera_id, empresa_id, clave, descripcion, estatus) "
           "values (1, 1, 1, 'CREDITO', 'AC')");
    s.exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, "
           "apellido_materno, tipo_cartera_id) values (11, 1, 101, 'TRA010101AAA', 'TRANSPORTES', 'DEL', 'NORTE', 1)");
    s.exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) "
           "values (11, 1, 1, 'T1', 'BODEGA'), (11, 2, 1, 'T2', 'PATIO')");
    s.exec("update conceptos_credito set facturable = false where concepto_credito_id = 1");
    s.exec("insert into unidades_medida (unidad_medida_id, empresa_id, clave, descripcion, abreviatura, "
           "claveunidadmedida, estatus) values (1, 1, 1, 'LITRO', 'LT', 'LTR', 'AC'), (2, 1, 2, 'PIEZA', 'PZ', 'H87', 'AC')");
    s.exec("insert into productos (producto_id, empresa_id, clave, descripcion, unidad_medida_id, claveprodserv, estatus) "
           "values (1, 1, 1, 'MAGNA', 1, '15101514', 'AC'), (2, 1, 2, 'PREMIUM', 1, '15101515', 'AC'), "
           "(3, 1, 3, 'DIESEL', 1, '15101505', 'AC')");
    s.exec("insert into productos_otros (otro_producto_id, empresa_id, clave, descripcion, unidad_medida_id, "
           "claveprodserv, estatus) values (1, 1, 1, 'ACEITE', 2, '15121501', 'AC')");
    s.exec("insert into pagos_conceptos (pago_concepto_id, empresa_id, clave, descripcion, condicion_pago, "
           "concepto_credito_id, estatus) values (1, 1, 1, 'JARREO', 'JARR', null, 'AC'), "
           "(2, 1, 2, 'CREDITO', 'CRED', 1, 'AC')");
    s.exec("insert into pagos_tipos (pago_tipo_id, empresa_id, clave, descripcion, tarjetacredito, estatus) "
           "values (1, 1, 1, 'EFECTIVO', false, 'AC'), (2, 1, 2, 'TARJETA', true, 'AC')");
    s.exec("insert into despachadores (despachador_id, empresa_id, clave, nombre, apellido_paterno, estatus) "
           "values (1, 1, 7, 'JUAN', 'PEREZ', 'AC')");
    s.exec("insert into parametros (empresa_id, modulo_id, clave, tipo, valor) values (1, 'ZFVEN', 'JARR', 'EMPRESA', 'JARR')");
    s.exec("insert into cierres (modulo, empresa_id, sucursal_id, fecha) values ('CXC', 1, null, '2026-02-28')");
    usuario(kCajero, "CAJERO");
    usuario(kSinSucursal, "SINSUCURSAL");
    usuario(kSuper, "SUPERUSER");
    s.exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (5, 1, 1, 'ZF')");
    s.exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (5, 1, 'ZF'), (6, 1, 'ZF')");
}

// A settlement header; its lines carry its company, branch, date and status.
struct Liq {
    int id;
    int sucursal = liq::kEstacion;
    std::string fecha = "2026-03-02";
    std::string estatus = "APL";
    int empresa = cxc::kEmpresa;
};
inline void cabecera(const Liq& l) {
    sql().exec("insert into liquidaciones (liquidacion_id, empresa_id, sucursal_id, despachador_id, fecha, estatus, "
               "corte_aplicado) values ($1, $2, $3, 1, $4::date, $5::text, case when $5::text = 'APL' then 'SI' else 'NO' end)",
               l.id, l.empresa, l.sucursal, l.fecha, l.estatus);
}
inline const char* kDeLiquidacion = " from liquidaciones l where l.liquidacion_id = ";

// A sales line: fuel (tipo "1") or the oil (any other tipo); pending transfer once its cut is applied.
struct Venta {
    int liquidacion, renglon;
    int concepto = liq::kCredito;
    std::string tipo = "1";
    int producto = liq::kMagna;
    std::string cantidad = "40";
    std::string precio = "20";
    std::string importe = "800";
    int cliente = cxc::kCliente;
    std::string estatuscxc = "PTR";
    std::string corte = "SI";
    std::string serie = "";
    std::string ticket = "";
};
inline void venta(const Venta& v) {
    bool fuel = v.tipo == "1";
    sql().exec("insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id, despachador_id, "
               "fecha, estatus, tipo_captura, producto_id, litros, precio, otro_producto_id, cantidad, "
               "precio_otro_producto, ticket, cliente_id, sucursal_cliente_id, pago_concepto_id, condicion_pago, importe, "
               "fac_importe, fac_iva, fac_subtotal, fac_porc_iva, fac_precio_unitario, fac_ieps, cuota_ieps, corte_aplicado, "
               "estatuscxc, estatusdocto, serie, autorizacion, importado) "
               "select l.liquidacion_id, $2, l.empresa_id, l.sucursal_id, 1, l.fecha, l.estatus, $3, "
               "case when $4 then $5::integer end, case when $4 then $6::numeric end, case when $4 then $7::numeric end, "
               "case when $4 then null else $5::integer end, case when $4 then null else $6::numeric::integer end, "
               "case when $4 then null else $7::numeric end, coalesce(nullif($14, ''), 'T-' || $2::text), $8, 1, $9, "
               "(select condicion_pago from pagos_conceptos where pago_concepto_id = $9), $10::numeric, $10::numeric, "
               "round($10::numeric * 0.16 / 1.16, 2), round($10::numeric / 1.16, 2), 16, round($7::numeric / 1.16, 4), "
               "0, 0, $11, nullif($12, ''), 'APL', nullif($13, ''), 'AUT-' || $2::text, false" +
                   std::string(kDeLiquidacion) + "$1",
               v.liquidacion, v.renglon, v.tipo, fuel, v.producto, v.cantidad, v.precio, v.cliente, v.concepto,
               v.importe, v.corte, v.estatuscxc, v.serie, v.ticket);
}

// Fuel dispatched on a pump, with its VAT rate and IEPS per litre.
inline void despacho(int liquidacion, int renglon, int producto, const std::string& litros, const std::string& precio,
                     const std::string& importe, const std::string& piva = "16", const std::string& ieps = "0") {
    sql().exec("insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, estatus, "
               "producto_id, litros_despachados, precio, importe, porcentaje_iva, iva, porcentaje_ieps, ieps) "
               "select l.liquidacion_id, $2, l.empresa_id, l.sucursal_id, l.fecha, l.estatus, $3, $4::numeric, "
               "$5::numeric, $6::numeric, $7::numeric, round(($6::numeric - $8::numeric * $4::numeric) * $7::numeric / "
               "(100 + $7::numeric), 3), $8::numeric, $8::numeric * $4::numeric" + std::string(kDeLiquidacion) + "$1",
               liquidacion, renglon, producto, litros, precio, importe, piva, ieps);
}
inline void aceite(int liquidacion, int renglon, int cantidad, const std::string& importe, const std::string& iva) {
    sql().exec("insert into liquidaciones_otros_productos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, "
               "estatus, otro_producto_id, cantidad, precio, importe, iva) select l.liquidacion_id, $2, l.empresa_id, "
               "l.sucursal_id, l.fecha, l.estatus, 1, $3, 50, $4::numeric, nullif($5, '')::numeric" +
                   std::string(kDeLiquidacion) + "$1",
               liquidacion, renglon, cantidad, importe, iva);
}
inline void cobro(int liquidacion, int renglon, int tipo, const std::string& importe) {
    sql().exec("insert into liquidaciones_pagos (liquidacion_id, renglon, empresa_id, sucursal_id, fecha, estatus, "
               "pago_tipo_id, importe) select l.liquidacion_id, $2, l.empresa_id, l.sucursal_id, l.fecha, l.estatus, $3, "
               "$4::numeric" + std::string(kDeLiquidacion) + "$1",
               liquidacion, renglon, tipo, importe);
}
inline void deposito(int sucursal, const std::string& operacion, const std::string& envio, const std::string& importe,
                     const std::string& estatus = "CAP") {
    sql().exec("insert into depositos (empresa_id, sucursal_id, fecha_operacion, fecha_envio, importe, estatus) "
               "values (1, $1, $2::date, $3::date, $4::numeric, $5)",
               sucursal, operacion, envio, importe, estatus);
}

}  // namespace zf::test

#include "../organisation/datasets.h"

namespace zf::test {

// A receivable document as the client's capture sends it: the columns the tests vary, the rest left out.
struct Captura {
    std::optional<int> id = std::nullopt;
    std::string tipo = "A";
    int concepto = 2;
    std::string importe = "150";
    std::string origen = "IMP";
    std::string uuid = "";
    std::string referencia = "R-1";
    int empresa = cxc::kEmpresa;
    int sucursalSis = 3;
    Json fechaPago = nullptr;
};
// A set of rows of receivable documents in the layout the client fills, every column of documentos_cxc: the
// columns given, then the table's others, empty; but cuenta_ordenante, which a capture may come without.
inline Json disenoDocumentos(Json ds) {
    const size_t filas = ds["table"].empty() ? 0 : ds[ds["table"][0][0].get<std::string>()].size();
    db::Result r = sql().query("select attname::text from pg_attribute where attrelid = 'documentos_cxc'::regclass "
                               "and attnum > 0 and not attisdropped and attname <> 'cuenta_ordenante' order by attnum");
    for (size_t i = 0; i < r.rowCount(); ++i) {
        const std::string c = r.get<std::string>(i, 0);
        bool dada = false;
        for (const auto& d : ds["table"]) dada = dada || toLower(d[0].get<std::string>()) == c;
        if (dada) continue;
        ds["table"].push_back({c, "String", 2000, 0, 0});
        ds[c] = Json(std::vector<Json>(filas, nullptr));
    }
    return ds;
}

inline Json capturas(const std::vector<Captura>& filas) {
    std::vector<std::vector<Json>> rows;
    for (const auto& f : filas)
        rows.push_back({f.id ? Json(*f.id) : Json(), cxc::kCliente, f.empresa, "2021-03-01T00:00:00", "2021-03-31T00:00:00",
                        f.referencia, f.concepto, f.tipo, f.importe, f.importe, f.origen, f.origen, 1, f.sucursalSis,
                        f.uuid, "DOCCP", true, "NO", "S", f.fechaPago, "1899-12-30T00:00:00"});
    Json j = datasetJson({"documento_cxc_id", "cliente_id", "empresa_id", "fecha", "fecha_vencimiento", "referencia",
                        "concepto_credito_id", "tipo", "importe", "saldo", "estatus_origen", "estatus", "sucursal_id",
                        "sucursal_sis", "uuid", "tipo_movto", "aplicable", "estatus_cancelacion", "docto_actual",
                        "fecha_pago", "cc_fecha_traspaso"},
                         rows);
    for (auto& c : j["table"])  // dates travel as the client's date-times; 1899-12-30 is its empty date
        if (c[0].get<std::string>().find("fecha") != std::string::npos) c[1] = "DateTime";
    return disenoDocumentos(std::move(j));
}

// Company 1's station-system interface: INTIS and INTEL as given, the FTP route of `host` into "entrada".
inline void interfazTnvl(const std::string& intis, const std::string& intel, const std::string& host,
                         const std::string& usuario = "envios", const std::string& password = "clave-ftp",
                         const std::string& carpeta = "entrada") {
    for (auto [clave, valor] : std::vector<std::pair<const char*, std::string>>{
             {"INTIS", intis}, {"INTEL", intel}, {"INTHO", host}, {"INTUE", usuario}, {"INTPA", password},
             {"INTRR", carpeta}})
        sql().exec("insert into parametros (empresa_id, modulo_id, clave, valor) values (1, 'INTER', $1, $2)", clave,
                   valor);
}

// Credit concept 2 of company 1 exported to the station system; branch 3 is the station system's 12.
inline void conceptoExportado() {
    sql().exec("update conceptos_credito set exporta_tnvl = true where concepto_credito_id = 2");
    sql().exec("insert into so_equivalencias (empresa_id, sucursal_id, zentrafil_id, tabla, sistema_operacion_id) "
               "values (1, 1, 3, 'SUCURSALES', '12')");
}

}  // namespace zf::test

namespace zf::test {

// Monthly balances: companies 1 and 2 in group 7, station 1 of company 1 and station 2 of company 2;
// customer 10 (branches 1 "S1" and 2 "S2") and 11 (branch 1 "T1") of company 1, customer 20 of company
// 2 with customer 10's RFC, customer 12 of company 1 without documents. Users: 5 sees station 1,
// 6 no station, 9 is the superuser.
namespace saldo {
constexpr int kGrupo = 7, kOtroCliente = 11, kSinMovimientos = 12, kClienteGrupo = 20;
constexpr int kCajero = 5, kSinSucursal = 6, kSuper = 9;
}  // namespace saldo

inline void saldosBase() {
    using namespace saldo;
    cxcBase();
    auto& s = sql();
    s.exec("update empresas set grupo_empresa_id = $1", kGrupo);
    sucursal(2, cxc::kOtraEmpresa, 1, "ESTACION NORTE");
    s.exec("update clientes set nombre_comercial = 'GASO', ejecutivo_cartera = 1 where cliente_id = 10");
    s.exec("update clientes_sucursales set clave = 'S1' where cliente_id = 10");
    s.exec("insert into empleados (empleado_id, empresa_id, clave, nombre) values (1, 1, 1, 'COBRADOR UNO')");
    s.exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) "
           "values (10, 2, 1, 'S2', 'BODEGA')");
    s.exec("insert into clientes (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, apellido_materno, "
           "nombre_comercial) values (11, 1, 101, 'TRA010101AAA', 'TRANSPORTES', 'DEL', 'NORTE', 'TRANS'), "
           "(12, 1, 102, 'SIN010101AAA', 'SIN MOVIMIENTOS', null, null, 'SIN'), "
           "(20, 2, 200, 'XAXX010101000', 'GASOLINERA', 'DEL', 'NORTE', 'GASO NORTE')");
    s.exec("insert into clientes_sucursales (cliente_id, sucursal_id, empresa_id, clave, nombre) "
           "values (11, 1, 1, 'T1', 'PATIO'), (20, 1, 2, 'N1', 'UNICA')");
    usuario(kCajero, "CAJERO");
    usuario(kSinSucursal, "SINSUCURSAL");
    usuario(kSuper, "SUPERUSER");
    s.exec("insert into usuarios_sucursales (usuario_id, empresa_id, sucursal_id, aplicacion_id) values (5, 1, 1, 'ZF')");
    s.exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values (5, 1, 'ZF'), (6, 1, 'ZF')");
}

// `monto` of credit `abono` applied to charge `cargo` on `fecha`: both balances shrink by it.
inline void aplicaSaldo(int cargo, int abono, const std::string& monto, const std::string& fecha) {
    sql().exec("update documentos_cxc set saldo = saldo - $1::numeric, tipo_movto = 'APLIC', fecha_movto = $2::date "
               "where documento_cxc_id in ($3, $4)",
               monto, fecha, cargo, abono);
}
// Customer 10's February and March 2021: a February charge on branch 1 due 1 March, to which a March
// credit on branch 2 is applied for 40 on 20 March, a March charge on branch 1 due 31 March and one
// without branch.
struct SaldosMarzo {
    int febrero, marzo, sinRama, credito;
};
inline SaldosMarzo saldosMarzo() {
    SaldosMarzo m{};
    m.febrero = documento({.importe = "70", .fecha = "2021-02-10", .vence = "2021-03-01"});
    m.marzo = documento({.importe = "100", .fecha = "2021-03-05", .vence = "2021-03-31"});
    m.sinRama = documento({.importe = "50", .fecha = "2021-03-06", .rama = std::nullopt});
    m.credito = documento({.tipo = "A", .importe = "40", .fecha = "2021-03-10", .rama = 2});
    aplicaSaldo(m.febrero, m.credito, "40", "2021-03-20");
    return m;
}
// saldosBase and saldosMarzo with customer 11's charge of 7 March on branch 1, seen by user 5.
class SaldosMarzoTest : public ::testing::Test {
protected:
    void SetUp() override {
        saldosBase();
        calls.loginAsStored(saldo::kCajero);
        test::linkGroup(saldo::kCajero, saldo::kGrupo);
        SaldosMarzo m = saldosMarzo();
        febrero = m.febrero, marzo = m.marzo, sinRama = m.sinRama, credito = m.credito;
        documento({.importe = "30", .fecha = "2021-03-07", .cliente = saldo::kOtroCliente});
    }
    int febrero = 0, marzo = 0, sinRama = 0, credito = 0;
    Calls calls;
};

// The balance rows of a company's customer, one "anio/mes|sucursal|rama|acumulado|cargos|abonos" each.
inline std::string filasSaldos(int empresa, int cliente) {
    return sql().value<std::string>(
        "select coalesce(string_agg(concat_ws('|', anio || '/' || mes, coalesce(sucursal_id::text, '-'), "
        "coalesce(cliente_sucursal_id::text, '-'), acumulado, cargos, abonos), '; ' order by anio, mes, sucursal_id, "
        "acumulado desc, cliente_sucursal_id nulls first), '') from clientes_saldos "
        "where empresa_id = $1 and cliente_id = $2",
        empresa, cliente);
}

}  // namespace zf::test
