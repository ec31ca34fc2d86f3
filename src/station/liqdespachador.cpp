// TdmLiqDespachador: dispatcher settlements, their status flow, the applied save and the balance.
#include "station/liqdespachador.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "catalogs/catalogform.h"
#include "core/generalutils.h"
#include "core/secret.h"
#include "catalogs/clientes.h"
#include "catalogs/dispensarios.h"
#include "catalogs/sproductos.h"
#include "organisation/bitacora.h"
#include "organisation/sparametros.h"
#include "organisation/sparametrosso.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/userbranchfilter.h"
#include "services/ventadespachador.h"
#include "services/http.h"
#include "station/poliza.h"
#include "station/sequivalenciasso.h"
#include "station/vigencia.h"

namespace zf::station {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// How a column of a streamed settlement set is written: typed reads make a null number 0, a null
// text empty and a null flag false; empty dates stay null.
enum class Tipo { Entero, Numero, Texto, Fecha, Momento, Logico };

struct Campo {
    const char* nombre;
    Tipo tipo;
};

std::string expresion(Tipo t, size_t n) {
    std::string p = "$" + std::to_string(n);
    switch (t) {
        case Tipo::Entero: return "coalesce(" + p + "::integer, 0)";
        case Tipo::Numero: return "coalesce(" + p + "::numeric, 0)";
        case Tipo::Texto: return "coalesce(" + p + "::text, '')";
        case Tipo::Fecha: return p + "::date";
        case Tipo::Momento: return p + "::timestamp";
        case Tipo::Logico: return "coalesce(" + p + "::boolean, false)";
    }
    return p;
}

// Inserts row i of ds into table with the listed columns, then the fixed extras (column, SQL value).
void insertaRenglon(db::Connection& c, const std::string& tabla, const std::vector<Campo>& campos,
                    const DataSource& ds, size_t i,
                    const std::vector<std::pair<std::string, std::string>>& fijos = {}) {
    std::string cols, vals;
    db::Params params;
    for (const auto& f : campos) {
        if (!cols.empty()) { cols += ", "; vals += ", "; }
        cols += f.nombre;
        params.push_back(db::toParam(ds.cell(i, f.nombre)));
        vals += expresion(f.tipo, params.size());
    }
    for (const auto& [col, valor] : fijos) {
        cols += ", " + col;
        vals += ", " + valor;
    }
    c.run("insert into " + tabla + " (" + cols + ") values (" + vals + ")", params);
}

const std::vector<Campo> kProductos = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero}, {"despachador_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"bomba", Tipo::Entero}, {"producto_id", Tipo::Entero},
    {"litros_iniciales", Tipo::Numero}, {"litros_finales", Tipo::Numero}, {"litros_despachados", Tipo::Numero},
    {"precio", Tipo::Numero}, {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero},
    {"usuario_id", Tipo::Entero}, {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
    {"porcentaje_iva", Tipo::Numero}, {"iva", Tipo::Numero}, {"porcentaje_ieps", Tipo::Numero},
    {"ieps", Tipo::Numero},
};

// The table's first eighteen columns: VAT and the import flag keep their defaults.
const std::vector<Campo> kOtrosProductos = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"otro_producto_id", Tipo::Entero}, {"existencia_inicial", Tipo::Entero}, {"cantidad", Tipo::Entero},
    {"recargas", Tipo::Entero}, {"existencia_final", Tipo::Entero}, {"precio", Tipo::Numero},
    {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero}, {"usuario_id", Tipo::Entero},
    {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
};

const std::vector<Campo> kVentas = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"ticket", Tipo::Texto}, {"cliente_id", Tipo::Entero}, {"pago_concepto_id", Tipo::Entero},
    {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero}, {"usuario_id", Tipo::Entero},
    {"tipo_captura", Tipo::Texto}, {"condicion_pago", Tipo::Texto}, {"corte_caja_id", Tipo::Entero},
    {"sucursal_cliente_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto}, {"fac_subtotal", Tipo::Numero},
    {"fac_porc_iva", Tipo::Numero}, {"precio_descto", Tipo::Numero}, {"cuota_ieps", Tipo::Numero},
    {"estatuscxc", Tipo::Texto}, {"estatusdocto", Tipo::Texto}, {"serie", Tipo::Texto}, {"fac_iva", Tipo::Numero},
    {"fac_ieps", Tipo::Numero}, {"fac_importe", Tipo::Numero}, {"fac_precio_unitario", Tipo::Numero},
};
const std::vector<Campo> kVentaCombustible = {
    {"producto_id", Tipo::Entero}, {"litros", Tipo::Numero}, {"precio", Tipo::Numero}};
const std::vector<Campo> kVentaOtroProducto = {
    {"otro_producto_id", Tipo::Entero}, {"cantidad", Tipo::Entero}, {"precio_otro_producto", Tipo::Numero}};
const std::vector<Campo> kCondicionComercial = {{"condicion_comercial_id", Tipo::Entero}};

const std::vector<Campo> kPagos = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"pago_tipo_id", Tipo::Entero}, {"referencia", Tipo::Texto}, {"importe", Tipo::Numero},
    {"estatus", Tipo::Texto}, {"turno_id", Tipo::Entero}, {"usuario_id", Tipo::Entero},
    {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto}, {"traspasado", Tipo::Logico},
    {"traspasable", Tipo::Logico},
};
const std::vector<Campo> kPagoDeposito = {
    {"dep_fecha_operacion", Tipo::Fecha}, {"dep_fecha_envio", Tipo::Fecha}, {"dep_tipo_deposito_id", Tipo::Entero},
    {"dep_tipo_envio_id", Tipo::Entero}, {"dep_referencia_documento", Tipo::Texto},
    {"dep_cuenta_bancaria_id", Tipo::Entero}, {"dep_tipo_poliza_id", Tipo::Entero},
};

std::vector<Campo> unidos(std::vector<Campo> a, const std::vector<Campo>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

int entero(const DataSource& ds, size_t i, const char* col) {
    Value v = ds.cell(i, col);
    return v.isNull() ? 0 : v.asInt();
}
bool logico(const DataSource& ds, size_t i, const char* col) {
    Value v = ds.cell(i, col);
    return !v.isNull() && v.asBool();
}

}  // namespace

TdmLiqDespachador::Cabecera TdmLiqDespachador::cabecera(int liquidacion) {
    // The header row stays locked to the end of the transaction: status operations on one settlement
    // run one after the other.
    db::Result r = db().query(R"(
        select empresa_id, sucursal_id, estatus from liquidaciones where liquidacion_id = $1 for update)",
                              liquidacion);
    if (r.rowCount() == 0) throw Error("No existe la liquidación " + std::to_string(liquidacion) + ".");
    return {r.get<int32_t>(0, 0), r.get<int32_t>(0, 1), r.get<std::string>(0, 2)};
}

void TdmLiqDespachador::registrarBitacora(int liquidacion, int empresa, int sucursal, int usuario,
                                          const std::string& nuevo, const std::string& anterior) {
    try {
        organisation::registraBitacora(db(), {.empresa = empresa,
                                              .usuario = usuario,
                                              .documento = liquidacion,
                                              .sucursal = sucursal,
                                              .modulo = "LIQ",
                                              .estatusAnterior = anterior,
                                              .estatusActual = nuevo});
    } catch (const std::exception& e) {
        throw Error(std::string("TdmLiqDespachador.registrarBitacora. ") + e.what());
    }
}

ConceptoPago TdmLiqDespachador::ObtenerConceptosPagos(int empresa, int clave) {
    return guarded("Error en TdmLiqDespachador.ObtenerConceptosPagos ", [&] {
        db::Result r = db().query(R"(
            select pago_concepto_id, descripcion, condicion_pago
              from pagos_conceptos
             where empresa_id = $1 and clave = $2 and estatus = 'AC'
             order by pago_concepto_id
             limit 1)", empresa, clave);
        if (r.rowCount() == 0) return ConceptoPago{};
        return ConceptoPago{r.get<int32_t>(0, 0), r.get<std::string>(0, 1), r.get<std::string>(0, 2)};
    });
}

double TdmLiqDespachador::ObtenerIVA() {
    return guarded("Error en TdmLiqDespachador.ObtenerIVA. ", [&] {
        return Value(tasaIVA()).asDouble();
    });
}

void TdmLiqDespachador::InitTransaccion() {
    if (!db().inTransaction()) db().begin();
}
void TdmLiqDespachador::CommitTransaccion() {
    if (db().inTransaction()) db().commit();
}
void TdmLiqDespachador::RollbackTransaccion() {
    if (db().inTransaction()) db().rollback();
}

// The settlement's deposits are cancelled and detached; their document reference names the settlement.
void TdmLiqDespachador::anulaDepositos(int liquidacion, const std::string& referencia) {
    db().exec(R"(
        update depositos
           set referencia_documento = $2::text || $1::integer, liquidacion_id = null, renglon = null, estatus = 'CAN'
         where liquidacion_id = $1)", liquidacion, referencia);
}

// The status change shared by confirmation, cancellation and cancelaLiquidacionPROC.
void TdmLiqDespachador::cambiaEstatus(int liquidacion, const std::string& nuevo, int usuario) {
    db::Transaction tx(db());
    Cabecera c = cabecera(liquidacion);
    bool cancela = nuevo == "CAN";
    if (cancela)
        anulaDepositos(liquidacion, "LIQ. ");
    for (const char* tabla : {"liquidaciones", "liquidaciones_productos", "liquidaciones_otros_productos",
                              "liquidaciones_ventas"})
        db().exec("update " + std::string(tabla) + " set estatus = $2 where liquidacion_id = $1", liquidacion, nuevo);
    if (cancela)
        db().exec("update liquidaciones_ventas set estatuscxc = null, estatusdocto = null where liquidacion_id = $1",
                  liquidacion);
    db().exec("update liquidaciones_pagos set estatus = $2 where liquidacion_id = $1", liquidacion, nuevo);
    registrarBitacora(liquidacion, c.empresa, c.sucursal, usuario, nuevo, c.estatus);
    tx.commit();
}

void TdmLiqDespachador::actualizaEstatus(int LiquidacionId, const std::string& estatusNuevo, int UsuarioId) {
    guarded("Error en TdmLiqDespachador.actualizaEstatus ", [&] { cambiaEstatus(LiquidacionId, estatusNuevo, UsuarioId); });
}

void TdmLiqDespachador::confirmaLiquidacion(int liquidacionId, int UsuarioId) {
    actualizaEstatus(liquidacionId, "APL", UsuarioId);
}

void TdmLiqDespachador::cancelaLiquidacion(int liquidacionId, int UsuarioId) {
    actualizaEstatus(liquidacionId, "CAN", UsuarioId);
}

// One deposit per transferable payment: only the lines this very statement turns transferred get one,
// so a second application, or one running at the same time, adds none.
void TdmLiqDespachador::depositaPagos(int liquidacion) {
    db().exec(R"(
        with pagos as (
            update liquidaciones_pagos set traspasado = true
             where liquidacion_id = $1 and traspasable and not coalesce(traspasado, false)
         returning *)
        insert into depositos (empresa_id, sucursal_id, fecha_operacion, fecha_envio, tipo_deposito_id,
                               referencia_deposito, referencia_documento, cuenta_bancaria_id, importe,
                               tipo_poliza_id, tipo_envio_id, usuario_id, liquidacion_id, renglon, estatus,
                               corte_aplicado, origen)
        select empresa_id, sucursal_id, dep_fecha_operacion, dep_fecha_envio, dep_tipo_deposito_id,
               referencia, dep_referencia_documento, dep_cuenta_bancaria_id, redondea_moneda(importe),
               dep_tipo_poliza_id, dep_tipo_envio_id, usuario_id, liquidacion_id, renglon, 'IMP', 'N', 'CAJA'
          from pagos
         order by renglon)", liquidacion);
}

// Status and cut flag on the five tables, with what the sale notes and the payments change besides.
void TdmLiqDespachador::marcaLineas(int liquidacion, const std::string& estatus, const std::string& corte,
                                    const std::string& notas, const std::string& pagos) {
    const std::string set = " set estatus = $2, corte_aplicado = $3";
    const std::string where = " where liquidacion_id = $1";
    db().exec("update liquidaciones_ventas" + set + notas + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones_productos" + set + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones_pagos" + set + pagos + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones_otros_productos" + set + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones" + set + where, liquidacion, estatus, corte);
}

bool TdmLiqDespachador::aplicarLiquidacion(int liquidacion_id, int usuario_id) {
    return guarded("Error en TdmLiqDespachador.aplicarLiquidacion. ", [&] {
        db::Transaction tx(db());
        Cabecera c = cabecera(liquidacion_id);
        depositaPagos(liquidacion_id);
        // A note receivables already took keeps its states: making it pending again would let it
        // become a second receivable document.
        marcaLineas(liquidacion_id, "APL", "SI",
                    ", estatusdocto = case when estatuscxc is null then 'APL' else estatusdocto end,"
                    " estatuscxc = coalesce(estatuscxc, 'PTR')",
                    ", traspasado = traspasable");
        registrarBitacora(liquidacion_id, c.empresa, c.sucursal, usuario_id, "APL", c.estatus);
        tx.commit();
        return true;
    });
}

bool TdmLiqDespachador::desaplicarLiquidacion(int liquidacion_id, int usuarioId) {
    return guarded("Error en TdmLiqDespachador.desaplicarLiquidacion. ", [&] {
        db::Transaction tx(db());
        Cabecera c = cabecera(liquidacion_id);
        if (db().value<int64_t>("select count(*) from documentos_cxc where liquidacion_id = $1", liquidacion_id) > 0)
            throw Error("La liquidación cuenta ya con notas de venta traspasadas a crédito. No se puede desaplicar. "
                        "Realice Otra consulta para actualizar la iformación");
        marcaLineas(liquidacion_id, "CAP", "NO", ", estatuscxc = null, estatusdocto = null", ", traspasado = false");
        anulaDepositos(liquidacion_id, "IMPORTADO DE LIQ. ");
        registrarBitacora(liquidacion_id, c.empresa, c.sucursal, usuarioId, "CAP", c.estatus);
        tx.commit();
        return true;
    });
}

bool TdmLiqDespachador::liquidacionEsCancelablePROC(int empresa_id, int sucursal_id, int liquidacion_id) {
    return guarded("Error en TdmLiqDespachador.liquidacionEsCancelablePROC. ", [&] {
        const char* existe = R"(
            select 1 from liquidaciones where empresa_id = $1 and sucursal_id = $2 and liquidacion_id = $3)";
        if (db().query(existe, empresa_id, sucursal_id, liquidacion_id).rowCount() == 0) return false;
        // The header's own status is not compared; a kind of line with one status other than "CAP" is.
        for (const char* tabla : {"liquidaciones_productos", "liquidaciones_otros_productos", "liquidaciones_ventas",
                                  "liquidaciones_pagos"}) {
            db::Result r = db().query("select distinct estatus from " + std::string(tabla) +
                                          " where empresa_id = $1 and sucursal_id = $2 and liquidacion_id = $3",
                                      empresa_id, sucursal_id, liquidacion_id);
            if (r.rowCount() == 1 && r.get<std::string>(0, 0) != "CAP") return false;
        }
        return true;
    });
}

bool TdmLiqDespachador::cancelaTraspasoPROC(int empresa_id, int sucursal_id, int liquidacion_id) {
    return guarded("Error en TdmLiqDespachador.cancelaTraspasoPROC. ", [&] {
        db::Transaction tx(db());
        db::Result r = db().query("select * from proc_cancela_traspaso($1, $2, $3)", empresa_id, sucursal_id,
                                  liquidacion_id);
        tx.commit();
        if (r.rowCount() == 0 || r.columnCount() == 0) return false;
        std::string texto = r.get<std::string>(0, 0);
        size_t caracteres = 0;
        for (unsigned char ch : texto)
            if ((ch & 0xC0) != 0x80) ++caracteres;
        return caracteres > 10;
    });
}

// The status change and the routine commit together: a failing routine leaves the settlement as it was.
bool TdmLiqDespachador::cancelaLiquidacionPROC(int empresa_id, int sucursal_id, int liquidacion_id) {
    db::Transaction tx(db());
    guarded("Error en TdmLiqDespachador.actualizaEstatus ", [&] {
        Cabecera c = cabecera(liquidacion_id);
        if (c.empresa != empresa_id || c.sucursal != sucursal_id)
            throw Error("No existe la liquidación " + std::to_string(liquidacion_id) + ".");
        cambiaEstatus(liquidacion_id, "CAN", session().usuarioId);
    });
    guarded("Error en TdmLiqDespachador.cancelaLiquidacionPROC. ", [&] {
        db().query("select * from proc_cancela_liquidacion($1, $2, $3)", empresa_id, sucursal_id, liquidacion_id);
        tx.commit();
    });
    return true;
}

void TdmLiqDespachador::guardarLiquidacionAplicada(const Dataset& liquidacion, const Dataset& productos,
                                                   const Dataset& otros_productos, const Dataset& ventas,
                                                   const Dataset& pagos, int usuario_id) {
    logged("TdmLiqDespachador.guardarLiquidacionAplicada", usuario_id,
           "Error en TdmLiqDespachador.guardarLiquidacionAplicada. ", [&] {
        const DataSource& h = *liquidacion;
        if (h.rowCount() == 0) throw Error("El conjunto de datos no tiene un renglón actual");
        int id = entero(h, 0, "liquidacion_id");
        // Each kind of line is replaced by its set's liquidacion_id: a line of another settlement would
        // rewrite that one.
        for (const Dataset* set : {&productos, &otros_productos, &ventas, &pagos})
            for (size_t i = 0; i < (*set)->rowCount(); ++i)
                if (entero(**set, i, "liquidacion_id") != id)
                    throw Error("Los renglones enviados no pertenecen a la liquidación " + std::to_string(id) + ".");

        db::Transaction tx(db());
        cabecera(id);

        const std::vector<Campo> kCabecera = {
            {"sucursal_id", Tipo::Entero}, {"empresa_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero},
            {"turno_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
            {"venta", Tipo::Numero}, {"pagos", Tipo::Numero}, {"diferencia", Tipo::Numero},
            {"estatus", Tipo::Texto}, {"momento", Tipo::Momento}, {"serv_magna", Tipo::Entero},
            {"serv_premium", Tipo::Entero}, {"serv_diesel", Tipo::Entero}, {"serv_otros", Tipo::Entero},
            {"usuario_id", Tipo::Entero}, {"ventas", Tipo::Numero}, {"creditos", Tipo::Numero},
            {"jarreos", Tipo::Numero}, {"corte_caja_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
        };
        std::string set;
        db::Params params{db::toParam(id)};
        for (const auto& f : kCabecera) {
            params.push_back(db::toParam(h.cell(0, f.nombre)));
            set += std::string(set.empty() ? "" : ", ") + f.nombre + " = " + expresion(f.tipo, params.size());
        }
        db().run("update liquidaciones set " + set + " where liquidacion_id = $1", params);

        if (!productos->empty()) {
            db().exec("delete from liquidaciones_productos where liquidacion_id = $1", id);
            for (size_t i = 0; i < productos->rowCount(); ++i)
                insertaRenglon(db(), "liquidaciones_productos", kProductos, *productos, i, {{"importado", "true"}});
        }

        if (!otros_productos->empty()) {
            db().exec("delete from liquidaciones_otros_productos where liquidacion_id = $1", id);
            for (size_t i = 0; i < otros_productos->rowCount(); ++i)
                insertaRenglon(db(), "liquidaciones_otros_productos", kOtrosProductos, *otros_productos, i);
        }

        // Notes receivables took (transferred, or tied to a document) are neither deleted nor written;
        // one taken after the client's read is still stored when its row arrives, and refuses the save.
        if (!ventas->empty()) {
            const DataSource& v = *ventas;
            db().exec(R"(
                delete from liquidaciones_ventas
                 where liquidacion_id = $1 and coalesce(estatuscxc, '') <> 'TRA' and documento_cxc is null)", id);
            for (size_t i = 0; i < v.rowCount(); ++i) {
                if (v.cell(i, "estatuscxc").asString() == "TRA" || !v.cell(i, "documento_cxc").isNull()) continue;
                if (db().query("select 1 from liquidaciones_ventas where liquidacion_id = $1 and renglon = $2", id,
                               entero(v, i, "renglon")).rowCount() > 0)
                    throw Error("Las notas de venta de la liquidación cambiaron. Realice Otra consulta para "
                                "actualizar la iformación");
                std::vector<Campo> campos =
                    unidos(kVentas, v.cell(i, "tipo_captura").asString() == "1" ? kVentaCombustible : kVentaOtroProducto);
                if (!v.cell(i, "condicion_comercial_id").isNull()) campos = unidos(campos, kCondicionComercial);
                insertaRenglon(db(), "liquidaciones_ventas", campos, v, i);
            }
        }

        // Payments already deposited keep their stored lines. So does one the client holds as deposited
        // whose deposit was cancelled meanwhile: it is not written, and deleting it would lose it.
        if (!pagos->empty()) {
            const DataSource& p = *pagos;
            std::vector<int32_t> depositados;
            for (size_t i = 0; i < p.rowCount(); ++i)
                if (logico(p, i, "traspasado")) depositados.push_back(entero(p, i, "renglon"));
            db().exec(R"(
                delete from liquidaciones_pagos
                 where liquidacion_id = $1 and not coalesce(traspasado, false) and renglon <> all($2))",
                      id, depositados);
            for (size_t i = 0; i < p.rowCount(); ++i) {
                if (logico(p, i, "traspasado")) continue;
                insertaRenglon(db(), "liquidaciones_pagos",
                               logico(p, i, "traspasable") ? unidos(kPagos, kPagoDeposito) : kPagos, p, i);
            }
        }

        depositaPagos(id);
        db().exec(R"(
            update liquidaciones_pagos set corte_aplicado = 'SI', estatus = 'APL', traspasado = traspasable
             where liquidacion_id = $1)", id);
        std::string estatus = h.cell(0, "estatus").asString();
        registrarBitacora(id, entero(h, 0, "empresa_id"), entero(h, 0, "sucursal_id"), entero(h, 0, "usuario_id"),
                          estatus, estatus);
        tx.commit();
    });
}

Dataset TdmLiqDespachador::ejecutaConsultaBalanza(int liquidacionId, int usuario_id) {
    return logged("TdmLiqDespachador.ejecutaConsultaBalanza", usuario_id,
                  "Error en TdmLiqDespachador.ejecutaConsultaBalanza ", [&] {
        int empresa = db().value<std::optional<int32_t>>(
            "select empresa_id from liquidaciones where liquidacion_id = $1", liquidacionId).value_or(0);
        std::string jarreo = create<organisation::TdmSParametros>()->obtenerParametroXEmpresa(empresa, "JARR");
        return dataset(R"(
            select descripcion, cantidad, importe, tipo, calculo, posicion from (
                select p.descripcion, sum(lp.litros_despachados) as cantidad, sum(lp.importe) as importe,
                       'SUMA' as tipo, sum(lp.importe) as calculo, 1 as posicion
                  from liquidaciones_productos lp
                  left join productos p on p.producto_id = lp.producto_id
                 where lp.liquidacion_id = $1
                 group by p.descripcion
                union
                select 'ADITIVOS', sum(lo.cantidad), sum(lo.importe), 'SUMA', sum(lo.importe), 2
                  from liquidaciones_otros_productos lo
                 where lo.liquidacion_id = $1
                having count(*) > 0
                union
                select pt.descripcion, count(*), sum(lp.importe), 'RESTA', -sum(lp.importe), 3
                  from liquidaciones_pagos lp
                  left join pagos_tipos pt on pt.pago_tipo_id = lp.pago_tipo_id
                 where lp.liquidacion_id = $1
                 group by pt.descripcion
                union
                select pc.descripcion, sum(lv.litros), sum(lv.importe),
                       case when pc.clave::text = btrim($2::text) then 'NINGUNO' else 'RESTA' end,
                       case when pc.clave::text = btrim($2::text) then 0 else -sum(lv.importe) end, 4
                  from liquidaciones_ventas lv
                  left join pagos_conceptos pc on pc.pago_concepto_id = lv.pago_concepto_id
                 where lv.liquidacion_id = $1
                 group by pc.descripcion, pc.clave
            ) balanza
             order by posicion)", liquidacionId, jarreo);
    });
}

// == the sales closing and the IEPS quota ==

DateTime TdmLiqDespachador::ObtenerCierreVentas(int empresa, int sucursal) {
    return guarded("Error en TdmLiqDespachador.ObtenerCierreVentas. ", [&] {
        auto f = db().value<std::optional<Date>>(
            "select fecha from cierres where empresa_id = $1 and sucursal_id = $2 and modulo = 'VTA'", empresa, sucursal);
        if (!f) throw Error("No se ha encontrado el cierre para el módulo de ventas.");
        return DateTime::fromDate(*f);
    });
}

// Only a period in force counts; of two covering the day, the later start wins.
double TdmLiqDespachador::ObtenerIEPS(int producto, int empresa, const DateTime& fecha) {
    return guarded("Error en TdmLiqDespachador.ObtenerIEPS. ", [&] {
        return Value(cuotaIEPS(producto, empresa, fecha.date())).asDouble();
    });
}

// == Settlements pushed by the station operations system ==

namespace {

// A column of a pushed line: bound from the set by its name, or computed in SQL from the row's bound
// columns, each named {column}. A name starting with '_' is bound for the computations only.
struct Columna {
    std::string nombre;
    Tipo tipo;
    std::string calculo = {};
};

// The rows of one kind in as few statements as the bound-parameter limit allows.
class Lote {
public:
    Lote(db::Connection& c, std::string tabla, const std::vector<Columna>& columnas)
        : c_(c), tabla_(std::move(tabla)), columnas_(columnas) {
        for (const auto& col : columnas_)
            if (col.nombre[0] != '_') nombres_ += (nombres_.empty() ? "" : ", ") + col.nombre;
    }
    template <class F>
    void agrega(F&& valor) {
        if (params_.size() + columnas_.size() > 30000) envia();
        std::vector<std::pair<std::string, std::string>> ref;
        for (const auto& col : columnas_)
            if (col.calculo.empty()) {
                params_.push_back(db::toParam(valor(col.nombre)));
                ref.emplace_back("{" + col.nombre + "}", expresion(col.tipo, params_.size()));
            }
        std::string fila;
        for (const auto& col : columnas_) {
            if (col.nombre[0] == '_') continue;
            std::string e = col.calculo.empty() ? "{" + col.nombre + "}" : col.calculo;
            for (const auto& [marca, sql] : ref)
                for (size_t p = e.find(marca); p != std::string::npos; p = e.find(marca, p + sql.size()))
                    e.replace(p, marca.size(), sql);
            fila += (fila.empty() ? "" : ", ") + e;
        }
        valores_ += std::string(valores_.empty() ? "" : ", ") + "(" + fila + ")";
    }
    void envia() {
        if (valores_.empty()) return;
        c_.run("insert into " + tabla_ + " (" + nombres_ + ") values " + valores_, params_);
        valores_.clear();
        params_.clear();
    }

private:
    db::Connection& c_;
    std::string tabla_;
    const std::vector<Columna>& columnas_;
    std::string nombres_, valores_;
    db::Params params_;
};

const std::vector<Columna> kCabeceraZFO = {
    {"liquidacion_id", Tipo::Entero}, {"empresa_id", Tipo::Entero}, {"sucursal_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero},
    {"turno_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"fecha", Tipo::Fecha},
    {"venta", Tipo::Numero}, {"pagos", Tipo::Numero}, {"diferencia", Tipo::Numero}, {"estatus", Tipo::Texto},
    {"serv_magna", Tipo::Entero}, {"serv_premium", Tipo::Entero}, {"serv_diesel", Tipo::Entero},
    {"serv_otros", Tipo::Entero}, {"usuario_id", Tipo::Entero}, {"ventas", Tipo::Numero},
    {"creditos", Tipo::Numero}, {"jarreos", Tipo::Numero}, {"corte_aplicado", Tipo::Texto},
    {"origen", Tipo::Texto}, {"momento", Tipo::Momento, "localtimestamp"},
};

// Every kind of line starts with its settlement and number; _v is the VAT rate, _q the IEPS quota.
const std::vector<Columna> kProductosZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"dispensario_id", Tipo::Entero}, {"despachador_id", Tipo::Entero},
    {"turno_id", Tipo::Entero}, {"fecha", Tipo::Fecha}, {"producto_id", Tipo::Entero},
    {"litros_iniciales", Tipo::Numero}, {"litros_finales", Tipo::Numero}, {"litros_despachados", Tipo::Numero},
    {"precio", Tipo::Numero}, {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero},
    {"corte_aplicado", Tipo::Texto}, {"importado", Tipo::Logico}, {"_v", Tipo::Numero}, {"_q", Tipo::Numero},
    {"porcentaje_ieps", Tipo::Numero, "{_q}"},
    {"ieps", Tipo::Numero, "{litros_despachados} * {_q}"},
    {"porcentaje_iva", Tipo::Numero, "{_v}"},
    {"iva", Tipo::Numero, "({importe} - {litros_despachados} * {_q}) / (1 + {_v} / 100) * {_v} / 100"},
};

const std::vector<Columna> kOtrosProductosZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"turno_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"otro_producto_id", Tipo::Entero}, {"existencia_inicial", Tipo::Entero},
    {"cantidad", Tipo::Entero}, {"recargas", Tipo::Entero}, {"existencia_final", Tipo::Entero},
    {"precio", Tipo::Numero}, {"importe", Tipo::Numero}, {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero},
    {"corte_aplicado", Tipo::Texto}, {"importado", Tipo::Logico}, {"_v", Tipo::Numero},
    {"porcentaje_iva", Tipo::Numero, "{_v}"},
    {"iva", Tipo::Numero, "{importe} * {_v} / ({_v} + 100)"},
};

// The deposit columns only for a transferable payment.
const std::string kSiTraspasable = "case when {traspasable} then ";
const std::vector<Columna> kPagosZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"turno_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"pago_tipo_id", Tipo::Entero}, {"referencia", Tipo::Texto}, {"importe", Tipo::Numero},
    {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto},
    {"traspasado", Tipo::Logico}, {"traspasable", Tipo::Logico}, {"importado", Tipo::Logico},
    {"_dep_fecha_operacion", Tipo::Fecha}, {"_dep_fecha_envio", Tipo::Fecha},
    {"_dep_referencia_documento", Tipo::Texto}, {"_dep_cuenta_bancaria_id", Tipo::Entero},
    {"dep_fecha_operacion", Tipo::Fecha, kSiTraspasable + "{_dep_fecha_operacion} end"},
    {"dep_fecha_envio", Tipo::Fecha, kSiTraspasable + "{_dep_fecha_envio} end"},
    {"dep_referencia_documento", Tipo::Texto, kSiTraspasable + "{_dep_referencia_documento} end"},
    {"dep_cuenta_bancaria_id", Tipo::Entero, kSiTraspasable + "{_dep_cuenta_bancaria_id} end"},
};

// The invoicing figures of a sale note, each money step rounded to four decimals, ties to even.
const std::string kFacIeps = "redondea_moneda({_q} * {litros})";
const std::string kFacSubtotal =
    "redondea_moneda(" + kFacIeps + " + (redondea_moneda({importe}) - " + kFacIeps + ") / (1 + {_v} / 100))";
const std::vector<Columna> kVentasZFO = {
    {"liquidacion_id", Tipo::Entero}, {"renglon", Tipo::Entero}, {"empresa_id", Tipo::Entero},
    {"sucursal_id", Tipo::Entero}, {"despachador_id", Tipo::Entero}, {"turno_id", Tipo::Entero},
    {"fecha", Tipo::Fecha}, {"producto_id", Tipo::Entero}, {"ticket", Tipo::Texto}, {"cliente_id", Tipo::Entero},
    {"pago_concepto_id", Tipo::Entero}, {"litros", Tipo::Numero}, {"importe", Tipo::Numero},
    {"precio", Tipo::Numero}, {"estatus", Tipo::Texto}, {"usuario_id", Tipo::Entero},
    {"tipo_captura", Tipo::Texto}, {"otro_producto_id", Tipo::Entero}, {"cantidad", Tipo::Entero},
    {"precio_otro_producto", Tipo::Numero}, {"condicion_pago", Tipo::Texto},
    {"sucursal_cliente_id", Tipo::Entero}, {"corte_aplicado", Tipo::Texto}, {"precio_descto", Tipo::Numero},
    {"importado", Tipo::Logico}, {"dispensarioso", Tipo::Texto}, {"_v", Tipo::Numero}, {"_q", Tipo::Numero},
    {"cuota_ieps", Tipo::Numero, "{_q}"},
    {"fac_precio_unitario", Tipo::Numero,
     "redondea_moneda(redondea_moneda(redondea_moneda({precio_descto} - {_q}) / (1 + {_v} / 100)) + {_q})"},
    {"fac_ieps", Tipo::Numero, kFacIeps},
    {"fac_subtotal", Tipo::Numero, kFacSubtotal},
    {"fac_porc_iva", Tipo::Numero, "{_v}"},
    {"fac_iva", Tipo::Numero, "redondea_moneda({importe}) - " + kFacSubtotal},
    {"fac_importe", Tipo::Numero, "redondea_moneda({importe})"},
};

using Turno = std::pair<int, int>;  // dispatcher, shift

// The rows of a pushed set by dispatcher and shift, in the order received: grouped once.
std::map<Turno, std::vector<size_t>> porTurno(const DataSource& ds) {
    std::map<Turno, std::vector<size_t>> grupos;
    if (ds.empty()) return grupos;
    size_t d = ds.columnIndex("despachador_id"), t = ds.columnIndex("turno_id");
    for (size_t i = 0; i < ds.rowCount(); ++i) {
        Value vd = ds.cell(i, d), vt = ds.cell(i, t);
        grupos[{vd.isNull() ? 0 : vd.asInt(), vt.isNull() ? 0 : vt.asInt()}].push_back(i);
    }
    return grupos;
}

// A money amount sent as a floating-point number, as the decimal the sender wrote.
std::string decimalDe(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string TdmLiqDespachador::tasaIVA() {
    auto v = db().value<std::optional<std::string>>(
        "select valor from parametros where clave = 'PIVA' order by empresa_id nulls first limit 1");
    if (!v) throw Error("No se encuentra configurado el parámetro PIVA");
    return Value(*v).asCurrency().toString();
}

std::string TdmLiqDespachador::cuotaIEPS(int producto, int empresa, const Date& fecha) {
    auto q = db().value<std::optional<std::string>>(
        "select i.cuota_ieps::text from jx_ieps_vigencias i"
        " where i.empresa_id = $1 and i.producto_id = $2 and i.modulo = 'ZFVEN' and " + vigenteEl("i", 3) +
            " order by i.fecha_inicial desc, i.ieps_vigencia_id desc limit 1",
        empresa, producto, fecha);
    if (!q) throw Error("No se encontró la configuración del IEPS");
    return *q;
}

bool TdmLiqDespachador::guardarLiquidacionesZFO(
    const Dataset& dsLiquidaciones, const Dataset& dsProductos, const Dataset& dsOtrosProductos,
    const Dataset& dsVentas, const Dataset& dsPagos, const DateTime& fecha_turno, bool aplico_volumetrico,
    int usuario_id, const DateTime& fecha_operacion, const DateTime& fecha_envio, double importe, int empresa_id,
    int sucursal_id, int tipo_deposito_id, int cuenta_bancaria_id, int tipo_envio_id,
    const std::string& referencia_deposito, const std::string& referencia_documento, const std::string& estatus,
    std::string& mensaje) {
    mensaje.clear();
    const std::string prefijo = "Error en TdmLiqDespachador.guardarLiquidacionesZFO. ";
    return logged("TdmLiqDespachador.guardarLiquidacionesZFO", usuario_id, prefijo, [&] {
        int depositos = 0, liquidaciones = 0;
        const Date cierre = ObtenerCierreVentas(empresa_id, sucursal_id).date();
        const std::string iva = prefixed("Error en TdmLiqDespachador.ObtenerIVA. ", [&] { return tasaIVA(); });
        const std::string cerrado = "La fecha del movimiento se encuentra dentro de un periodo cerrado de Ventas";
        // A day is closed up to and including the closing date.
        auto abierto = [&](const Date& d) { return cierre < d; };
        auto conCausa = [](const std::string& texto, auto&& paso) {
            try {
                paso();
            } catch (const std::exception& e) {
                throw Error(texto + e.what());
            }
        };

        const DataSource& h = *dsLiquidaciones;
        // Each header takes every line of its dispatcher and shift: two of one shift would double its sales.
        std::set<Turno> turnos;
        std::set<std::pair<int, int>> sucursales{{empresa_id, sucursal_id}};
        for (size_t i = 0; i < h.rowCount(); ++i) {
            Turno t{entero(h, i, "despachador_id"), entero(h, i, "turno_id")};
            if (!turnos.insert(t).second)
                throw Error("Hay más de una liquidación del despachador " + std::to_string(t.first) + " en el turno " +
                            std::to_string(t.second) + ".");
            sucursales.insert({entero(h, i, "empresa_id"), entero(h, i, "sucursal_id")});
        }
        const auto productos = porTurno(*dsProductos), otros = porTurno(*dsOtrosProductos),
                   ventas = porTurno(*dsVentas), pagos = porTurno(*dsPagos);

        db::Transaction tx(db());
        // A peer that lost the answer sends the shift again: its settlements are checked under these locks.
        for (const auto& [e, s] : sucursales)
            db().query("select pg_advisory_xact_lock(hashtext('liquidaciones_zfo'), hashtext($1::text || '/' || $2))",
                       e, s);

        if (estatus == "CAP") {
            if (!abierto(fecha_operacion.date())) throw Error(cerrado);
            conCausa("Ocurrió un error al intentar guardar el depósito. ", [&] {
                db().exec(R"(
                    insert into depositos (empresa_id, sucursal_id, fecha_operacion, fecha_envio, tipo_deposito_id,
                                           referencia_deposito, referencia_documento, cuenta_bancaria_id, importe,
                                           tipo_envio_id, usuario_id, estatus, corte_aplicado, origen)
                    values ($1, $2, $3::date, $4::date, $5, $6, $7, $8, redondea_moneda($9::numeric), $10, $11,
                            'APL', 'NO', 'CAJA'))",
                          empresa_id, sucursal_id, fecha_operacion.date(), fecha_envio.date(), tipo_deposito_id,
                          referencia_deposito, referencia_documento, cuenta_bancaria_id, decimalDe(importe),
                          tipo_envio_id, usuario_id);
            });
            ++depositos;
        }
        if (aplico_volumetrico)
            conCausa("Ocurrió un error al actualizar estatus CV. ", [&] {
                db().exec(R"(
                    update control_volumetrico set estatus = 'APL'
                     where empresa_id = $1 and sucursal_id = $2 and fecha = $3::date)",
                          empresa_id, sucursal_id, fecha_turno.date());
            });

        std::map<std::pair<int, std::string>, std::string> cuotas;
        auto cuota = [&](int producto, const Value& fecha) {
            Date d = fecha.asDate();
            auto [it, nueva] = cuotas.try_emplace({producto, fechaCorta(d)});
            if (nueva) {
                try {
                    it->second = prefixed("Error en TdmLiqDespachador.ObtenerIEPS. ",
                                          [&] { return cuotaIEPS(producto, empresa_id, d); });
                } catch (...) {
                    cuotas.erase(it);
                    throw;
                }
            }
            return it->second;
        };
        static const std::vector<size_t> ninguno;
        auto de = [](const std::map<Turno, std::vector<size_t>>& g, const Turno& t) -> const std::vector<size_t>& {
            auto it = g.find(t);
            return it == g.end() ? ninguno : it->second;
        };

        for (size_t i = 0; i < h.rowCount(); ++i) {
            Value fecha = h.cell(i, "fecha");
            if (fecha.isNull() || !abierto(fecha.asDate())) throw Error(cerrado);
            const Turno t{entero(h, i, "despachador_id"), entero(h, i, "turno_id")};
            if (db().query(R"(
                    select 1 from liquidaciones
                     where empresa_id = $1 and sucursal_id = $2 and fecha = $3::date and turno_id = $4
                       and despachador_id = $5 and dispensario_id = $6 and estatus <> 'CAN'
                       and origen = coalesce($7::text, '')
                     limit 1)",
                           entero(h, i, "empresa_id"), entero(h, i, "sucursal_id"), fecha.asDate(), t.second, t.first,
                           entero(h, i, "dispensario_id"), db::toParam(h.cell(i, "origen"))).rowCount() > 0)
                throw Error("La liquidación del despachador " + std::to_string(t.first) + " del turno " +
                            std::to_string(t.second) + " del " + fechaCorta(fecha.asDate()) + " ya fue registrada.");

            int id = 0;
            conCausa("Ocurrió un error al intentar guardar el encabezado de la liquidación. ", [&] {
                id = db().value<int32_t>("select nextval('liquidaciones_id_seq')::integer");
                Lote cabecera(db(), "liquidaciones", kCabeceraZFO);
                cabecera.agrega([&](const std::string& col) { return col == "liquidacion_id" ? Value(id) : h.cell(i, col); });
                cabecera.envia();
            });

            auto guarda = [&](const char* texto, const char* tabla, const std::vector<Columna>& columnas,
                              const DataSource& ds, const std::vector<size_t>& filas, auto&& extra) {
                conCausa(texto, [&] {
                    Lote lote(db(), tabla, columnas);
                    int renglon = 0;
                    for (size_t f : filas) {
                        ++renglon;
                        lote.agrega([&](const std::string& col) -> Value {
                            if (col == "liquidacion_id") return id;
                            if (col == "renglon") return renglon;
                            if (col == "_v") return iva;
                            if (col[0] == '_') return extra(f, col);
                            return ds.cell(f, col);
                        });
                    }
                    lote.envia();
                });
            };
            const auto& p = de(productos, t);
            const auto& o = de(otros, t);
            const auto& v = de(ventas, t);
            const auto& g = de(pagos, t);
            guarda("Ocurrió un error al intentar guardar las liquidaciones de productos. ", "liquidaciones_productos",
                   kProductosZFO, *dsProductos, p, [&](size_t f, const std::string&) -> Value {
                       return cuota(entero(*dsProductos, f, "producto_id"), dsProductos->cell(f, "fecha"));
                   });
            guarda("Ocurrió un error al intentar guardar las liquidaciones de otros productos. ",
                   "liquidaciones_otros_productos", kOtrosProductosZFO, *dsOtrosProductos, o,
                   [](size_t, const std::string&) -> Value { return Value(); });
            guarda("Ocurrió un error al intentar guardar las liquidaciones de pagos. ", "liquidaciones_pagos",
                   kPagosZFO, *dsPagos, g,
                   [&](size_t f, const std::string& col) -> Value { return dsPagos->cell(f, col.substr(1)); });
            guarda("Ocurrió un error al intentar guardar las liquidaciones de ventas. ", "liquidaciones_ventas",
                   kVentasZFO, *dsVentas, v, [&](size_t f, const std::string&) -> Value {
                       int producto = entero(*dsVentas, f, "producto_id");
                       return producto > 0 ? Value(cuota(producto, dsVentas->cell(f, "fecha"))) : Value("0");
                   });
            if (p.empty() && o.empty() && v.empty() && g.empty())
                throw Error("Ocurrió un error al guardar las liquidaciones. Intente nuevamente");

            Value diferencia = h.cell(i, "diferencia");
            if (diferencia.isNull() || diferencia.asCurrency() == Currency()) aplicarLiquidacion(id, usuario_id);
            ++liquidaciones;
        }
        tx.commit();
        mensaje = "Se enviaron: \n\r\n\r Depósitos: " + std::to_string(depositos) + "\n\r Liquidaciones: " +
                  std::to_string(liquidaciones);
        return true;
    });
}

// == Settlement queries, listings and sales reports ==

namespace {

// A dispatcher's name and surnames joined by blanks, missing parts as empty text.
std::string nombreDespachador(const std::string& a) {
    return "coalesce(" + a + ".nombre, '') || ' ' || coalesce(" + a + ".apellido_paterno, '') || ' ' || coalesce(" +
           a + ".apellido_materno, '')";
}

// The sales summary of one branch by dispatcher (and shift): fuel litres of the three fuels, their amount
// as litres times price per product and price, other products as stored; each part is summed first, so
// that equal lines all count.
std::string resumenVentas(bool porTurno) {
    std::string turno = porTurno ? ", turno_id" : "";
    std::string grupo = "empresa_id, sucursal_id, despachador_id" + turno + ", periodo";
    auto lineas = [&](const std::string& a) {
        return "join periodos pe on (pe.periodo = 'A' and " + a + ".fecha between cast(:fecha_inicial as timestamp)"
               " and cast(:fecha_final as timestamp)) or (pe.periodo = 'D' and " + a +
               ".fecha = cast(:fecha_dia as date))"
               " where " + a + ".empresa_id = cast(:empresa_id as integer) and " + a +
               ".sucursal_id = cast(:sucursal_id as integer) and (" + a + ".estatus = 'APL' or (cast(:previo as boolean)"
               " and " + a + ".estatus = 'CAP'))";
    };
    auto suma = [](const char* col, const char* periodo) {
        return std::string("coalesce(sum(x.") + col + ") filter (where x.periodo = '" + periodo + "'), 0)";
    };
    return R"(
        with periodos (periodo) as (values ('A'), ('D')),
        combustible as (
            select lp.empresa_id, lp.sucursal_id, lp.despachador_id, lp.turno_id, pe.periodo, p.descripcion, lp.precio,
                   sum(lp.litros_despachados) as litros
              from liquidaciones_productos lp
              join productos p on p.producto_id = lp.producto_id
              )" + lineas("lp") + R"( and p.descripcion in ('MAGNA', 'PREMIUM', 'DIESEL')
             group by lp.empresa_id, lp.sucursal_id, lp.despachador_id, lp.turno_id, pe.periodo, p.descripcion, lp.precio),
        otros as (
            select lo.empresa_id, lo.sucursal_id, lo.despachador_id, lo.turno_id, pe.periodo,
                   sum(lo.cantidad) as cantidad, sum(lo.importe) as importe
              from liquidaciones_otros_productos lo
              )" + lineas("lo") + R"(
             group by lo.empresa_id, lo.sucursal_id, lo.despachador_id, lo.turno_id, pe.periodo),
        partes as (
            select )" + grupo + R"(,
                   case when descripcion = 'MAGNA' then litros else 0 end as magna,
                   case when descripcion = 'PREMIUM' then litros else 0 end as premium,
                   case when descripcion = 'DIESEL' then litros else 0 end as diesel,
                   litros * precio as importe, 0 as cantidad_otros, 0 as importe_otros
              from combustible
            union all
            select )" + grupo + R"(, 0, 0, 0, 0, cantidad, importe from otros)
        select x.empresa_id, x.sucursal_id, s.nombre as sucursal, d.clave,
               ()" + nombreDespachador("d") + R"()::varchar(300) as despachador,)" +
           (porTurno ? " t.descripcion as turno," : "") + R"(
               )" + suma("magna", "A") + " as litros_magna_acumulado, " + suma("premium", "A") +
           " as litros_premium_acumulado, " + suma("diesel", "A") + " as litros_diesel_acumulado, " +
           suma("importe", "A") + " as importe_acumulado, " + suma("cantidad_otros", "A") +
           " as cantidad_otros_productos_acumulado, " + suma("importe_otros", "A") +
           " as importe_otros_productos_acumulado, " + suma("magna", "D") + " as litros_magna_dia, " +
           suma("premium", "D") + " as litros_premium_dia, " + suma("diesel", "D") + " as litros_diesel_dia, " +
           suma("importe", "D") + " as importe_dia, " + suma("cantidad_otros", "D") +
           " as cantidad_otros_productos_dia, " + suma("importe_otros", "D") + R"( as importe_otros_productos_dia,
               cast(:aplicacion_id as text) as aplicacion_id
          from partes x
          left join sucursales s on s.sucursal_id = x.sucursal_id
          left join despachadores d on d.despachador_id = x.despachador_id)" +
           (porTurno ? "\n          left join turnos t on t.turno_id = x.turno_id" : "") + R"(
         group by x.empresa_id, x.sucursal_id, s.nombre, x.despachador_id, d.clave, d.nombre, d.apellido_paterno,
                  d.apellido_materno)" + (porTurno ? ", x.turno_id, t.descripcion\n         order by x.turno_id, x.despachador_id"
                                                   : "\n         order by x.despachador_id");
}

// The detail providers only read.
std::shared_ptr<rpc::Provider> resumen(const char* name, bool porTurno) {
    auto p = rpc::Provider::make(name, resumenVentas(porTurno), "liquidaciones_productos");
    p->readOnly();
    return p;
}

}  // namespace

// A branch id of 0 or less names no branch: the list is empty.
Dataset TdmLiqDespachador::obtenerLiquidacionesDespachadoresGrid(int usuarioId, int empresaID, int sucursalId,
                                                                 int despachadorId, int dispensarioId, int turnoId,
                                                                 const DateTime& fechaInicial,
                                                                 const DateTime& fechaFinal) {
    (void)empresaID;
    return guarded("Error en TdmLiqDespachador.obtenerLiquidacionesDespachadoresGrid. ", [&] {
        if (usuarioId > 0) visibleUser(usuarioId);
        return dataset(R"(
            select l.*, s.nombre as sucursal, di.descripcion as dispensario,
                   exists (select 1 from documentos_cxc dc where dc.liquidacion_id = l.liquidacion_id) as traspasos_cxc,
                   exists (select 1 from liquidaciones_pagos lp
                            where lp.liquidacion_id = l.liquidacion_id and lp.traspasable and lp.traspasado)
                       as traspasos_dep,
                   t.descripcion as turno, d.clave as despachador,
                   (coalesce(d.nombre, '') || ' ' || coalesce(d.apellido_paterno, '') || ' ' ||
                    coalesce(d.apellido_materno, ' '))::varchar(120) as despachador_nombre,
                   case when coalesce(l.corte_caja_id, 0) <> 0 then 'SI' else 'NO' end as encorte
              from liquidaciones l
              left join sucursales s on s.sucursal_id = l.sucursal_id
              left join dispensarios di on di.dispensario_id = l.dispensario_id
              left join turnos t on t.turno_id = l.turno_id
              left join despachadores d on d.despachador_id = l.despachador_id
             where l.sucursal_id = $1 and $1 > 0 and l.fecha between $2::timestamp and $3::timestamp
               and ($4 <= 0 or l.despachador_id = $4) and ($5 <= 0 or l.dispensario_id = $5)
               and ($6 <= 0 or l.turno_id = $6)
               and ($7 <= 0 or l.usuario_id = $7
                    or exists (select 1 from usuarios u where u.usuario_id = $7 and u.clave = 'SUPERUSER'))
             order by l.liquidacion_id)",
                       sucursalId, fechaInicial, fechaFinal, despachadorId, dispensarioId, turnoId, usuarioId);
    });
}

Dataset TdmLiqDespachador::obtenerLiquidacionesDespachadoresCierreTurno(int usuarioId, int empresaID, int sucursalId,
                                                                        const DateTime& fechaInicial,
                                                                        const DateTime& fechaFinal) {
    return guarded("Error en TdmLiqDespachador.obtenerLiquidacionesDespachadoresCierreTurno. ", [&] {
        if (usuarioId > 0) visibleUser(usuarioId);
        return dataset(R"(
            select l.*, s.nombre as sucursal, di.descripcion as dispensario, t.descripcion as turno,
                   d.clave as despachador, d.nombre as despachador_nombre
              from liquidaciones l
              left join sucursales s on s.sucursal_id = l.sucursal_id
              left join dispensarios di on di.dispensario_id = l.dispensario_id
              left join turnos t on t.turno_id = l.turno_id
              left join despachadores d on d.despachador_id = l.despachador_id
             where l.empresa_id = $1 and $1 > 0 and l.sucursal_id = $2 and $2 > 0
               and l.fecha between $3::timestamp and $4::timestamp and ($5 <= 0 or l.usuario_id = $5))",
                       empresaID, sucursalId, fechaInicial, fechaFinal, usuarioId);
    });
}

void TdmLiqDespachador::obtieneLiquidacionesTodas(const Dataset&, const Dataset&, const Dataset&, const Dataset&, int) {}

Dataset TdmLiqDespachador::obtenerVentasOtrosProductos(int empresaId, int sucursalId, int usuarioId,
                                                       const DateTime& fechaini, const DateTime& fechafin, bool previo,
                                                       const std::string& aplicacion) {
    return guarded("Error en TdmLiqDespachador.obtenerVentasOtrosProductos. ", [&] {
        if (sucursalId <= 0) visibleUser(usuarioId);
        return dataset(R"(
            select lo.fecha, lo.liquidacion_id, lo.cantidad, s.nombre, po.clave, po.descripcion,
                   (trim(coalesce(d.nombre, '')) || ' ' || trim(coalesce(d.apellido_paterno, '')) || ' ' ||
                    trim(coalesce(d.apellido_materno, '')))::varchar(150) as nombre_despachador,
                   lo.precio, lo.iva, lo.importe, lo.estatus, lo.despachador_id
              from liquidaciones_otros_productos lo
              left join productos_otros po on po.empresa_id = lo.empresa_id and po.otro_producto_id = lo.otro_producto_id
              left join sucursales s on s.empresa_id = lo.empresa_id and s.sucursal_id = lo.sucursal_id
              left join despachadores d on d.empresa_id = lo.empresa_id and d.despachador_id = lo.despachador_id
             where lo.empresa_id = $1 and lo.fecha between $4::timestamp and $5::timestamp
               and (lo.estatus = 'APL' or ($6 and lo.estatus = 'CAP'))
               and )" + security::userBranchFilter("lo.sucursal_id", {.sucursal = 2, .empresa = 1, .usuario = 3,
                                                                       .aplicacion = 7}),
                       empresaId, std::max(sucursalId, 0), usuarioId, fechaini, fechafin, previo, aplicacion);
    });
}

// == Sales of the station sales service ==

namespace {

// Numbers written into the service tables: up to 15 significant digits, "." and no grouping.
std::string numeroTexto(double v) {
    if (v == 0 || !std::isfinite(v)) return "0";
    int enteros = std::max(1, int(std::floor(std::log10(std::fabs(v)))) + 1);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 15 - enteros), v);
    std::string s(buf);
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

std::string sinComas(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return s;
}

double numero(const std::string& texto) {
    std::string t = trim(texto);
    double v = 0;
    auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || fin != t.data() + t.size())
        throw Error("'" + texto + "' no es un valor numérico válido.");
    return v;
}

// The window's texts: "dd/mm/yyyy hh:nn" with optional seconds in, "yyyy-mm-dd hh:nn" out.
std::chrono::sys_seconds momento(const std::string& texto) {
    int d, m, y, h, n, s = 0;
    char fin;
    int leidos = std::sscanf(texto.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &d, &m, &y, &h, &n, &s, &fin);
    using namespace std::chrono;
    year_month_day ymd{year(y), month(unsigned(m)), day(unsigned(d))};
    if ((leidos != 5 && leidos != 6) || !ymd.ok() || h > 23 || n > 59 || s > 59 || h < 0 || n < 0 || s < 0)
        throw Error("'" + texto + "' no es una fecha y hora válida (dd/mm/aaaa hh:nn:ss).");
    return sys_days(ymd) + hours(h) + minutes(n) + seconds(s);
}
std::string aTextoServicio(std::chrono::sys_seconds t) {
    using namespace std::chrono;
    auto dia = floor<days>(t);
    year_month_day ymd(dia);
    hh_mm_ss hms(t - dia);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), long(hms.hours().count()), long(hms.minutes().count()));
    return buf;
}

// The keys of one list of missing equivalences, in order of first appearance, without regard to case.
struct Faltantes {
    std::vector<std::string> claves;
    void agrega(const std::string& clave) {
        for (const auto& c : claves)
            if (c.size() == clave.size() &&
                std::equal(c.begin(), c.end(), clave.begin(), [](char a, char b) {
                    return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
                }))
                return;
        claves.push_back(clave);
    }
    // The title, then CR LF "- " and each key; nothing when the list is empty.
    std::string texto(const std::string& titulo) const {
        if (claves.empty()) return "";
        std::string s = titulo;
        for (const auto& c : claves) s += "\r\n- " + c;
        return s;
    }
};

// The result tables: every column text of up to 100 characters; a repeated name takes "_1".
TablePtr tablaVentas(const std::vector<const char*>& nombres) {
    std::vector<Column> cols;
    for (const char* n : nombres) {
        std::string nombre = n;
        for (const auto& c : cols)
            if (c.name == nombre) nombre += "_1";
        cols.push_back({nombre, FieldKind::String, 100, 0, 0});
    }
    return std::make_shared<Table>(std::move(cols));
}

const std::vector<const char*> kColumnasDespachador = {
    "dispensario_id", "dispensario_descripcion", "producto", "precio", "descripcion", "porcentaje_ieps",
    "ieps", "porcentaje_iva", "iva", "litros_despachados", "importe"};
const std::vector<const char*> kColumnasCredito = {
    "cliente", "ticket", "producto", "producto_descripcion", "unidad_medida", "cantidad", "precio", "importe",
    "cliente", "nombre_sucursal", "cliente_nombre", "clave_sucursal", "fac_porc_iva", "precio_descto", "fac_iva",
    "fac_ieps", "fac_importe", "fac_subtotal", "fac_precio_unitario", "fac_porc_iva", "precio_descto",
    "cuota_ieps", "fecha_hora"};

// The template the provider dspVentasCredito reads: one row of empty texts of the credit columns, none kept.
std::string plantillaCredito() {
    std::string sql = "select ";
    for (size_t i = 0; i < kColumnasCredito.size(); ++i)
        sql += std::string(i ? ", " : "") + "cast('' as varchar(100)) as " + kColumnasCredito[i];
    return sql + " where false";
}

// The station system's settings of the branch: a later row (the named system after the blank one) wins.
struct AjustesSO {
    std::string url, host;
    int tolerancia = 0;
};

}  // namespace

std::string TdmLiqDespachador::obtieneEquivalencia(int empresa_id, int sucursal_id, const std::string& nombre_tabla,
                                                   const std::string& idZF, bool deSO) {
    return prefixed("Error en TdmLiqDespachador.obtieneEquivalencia. ", [&] {
        return equivalenciaSO(db(), empresa_id, sucursal_id, nombre_tabla, idZF, deSO);
    });
}

std::string TdmLiqDespachador::obtieneEquivalenciaCliente(int empresa_id, int sucursal_id, const std::string& idZF,
                                                          bool deSO, int& cliente_sucursal_id) {
    return prefixed("Error en TdmLiqDespachador.obtieneEquivalenciaCliente. ", [&] {
        cliente_sucursal_id = 0;
        return equivalenciaSO(db(), empresa_id, sucursal_id, "CLIENTES", idZF, deSO, &cliente_sucursal_id);
    });
}

namespace {

AjustesSO ajustesSO(rpc::ServerModule& m, const std::string& SisOp, int empresa, int sucursal, bool tolerancia) {
    AjustesSO a;
    Dataset filas = m.create<organisation::TdmSParametrosSO>()->obtenerParametrosSO(SisOp, empresa, sucursal);
    for (size_t i = 0; i < filas->rowCount(); ++i) {
        std::string clave = filas->cell(i, "clave").asString(), valor = filas->cell(i, "valor").asString();
        if (clave == "URLWS") a.url = valor;
        else if (clave == "HOST") a.host = valor;
        else if (clave == "TOLTR" && tolerancia) {
            try {
                a.tolerancia = Value(trim(valor)).asInt();
            } catch (const std::exception&) {
                throw Error("El parámetro TOLTR no es un número entero: '" + valor + "'.");
            }
        }
    }
    if (trim(a.url).empty()) throw Error("No se ha configurado el parámetro URLWS.");
    return a;
}

// What both sales calls send: the station's dispatcher id and the window, to the branch's service.
struct ConsultaVentas {
    std::unique_ptr<TdmSEquivalenciasSO> equivalencias;
    std::string host, despachador, inicio, fin;
    services::webservicePortType ws;
};

ConsultaVentas consultaVentas(rpc::ServerModule& m, const std::string& SisOp, const std::string& despachador,
                              const std::string& fechaini, const std::string& fechafin, int empresa, int sucursal,
                              bool credito) {
    AjustesSO so = ajustesSO(m, SisOp, empresa, sucursal, credito);
    auto equivalencias = m.create<TdmSEquivalenciasSO>();
    std::string despachadorSO =
        equivalencias->obtieneEquivalencia(empresa, sucursal, "DESPACHADORES", despachador, true);
    // The credit sales' tolerance widens the window on both sides, in minutes.
    std::chrono::minutes tolerancia(so.tolerancia);
    std::string inicio = aTextoServicio(momento(fechaini) - tolerancia);
    std::string fin = aTextoServicio(momento(fechafin) + tolerancia);
    return {std::move(equivalencias), so.host, despachadorSO, inicio, fin,
            services::GetwebservicePortType(so.url, true, "", m.settings())};
}

// The first answer element says when the station has nothing; an answer without elements says the same.
template <class Items>
bool sinInformacion(const Items& items) {
    if (items.empty()) return true;
    std::string e = trim(items.front().error);
    return !e.empty() && e.find("No se encontro informacion") != std::string::npos;
}

}  // namespace

Dataset TdmLiqDespachador::obtieneVentasDespachadorWS(const std::string& SisOp, const std::string& despachador,
                                                      const std::string& fechaini, const std::string& fechafin,
                                                      int empresa, int sucursal, int SisOpId, std::string& msgError) {
    (void)SisOpId;
    setCloseSession();
    return guarded("Error en TdmLiqDespachador.obtieneVentasDespachadorWS. ", [&]() -> Dataset {
        msgError.clear();
        std::string piva = create<organisation::TdmSParametros>()->obtenerParametro("PIVA");
        double iva;
        try {
            iva = numero(piva);
        } catch (const std::exception&) {
            throw Error("El parámetro PIVA no es numérico: '" + piva + "'.");
        }
        ConsultaVentas c = consultaVentas(*this, SisOp, despachador, fechaini, fechafin, empresa, sucursal, false);
        auto& equivalencias = c.equivalencias;
        services::VentaDespachadorArray ventas = c.ws.getAgrupacionVenta(c.host, c.despachador, c.inicio, c.fin);

        TablePtr t = tablaVentas(kColumnasDespachador);
        if (sinInformacion(ventas)) {
            msgError = "- No se encontró información de Productos";
            return t;
        }
        auto productos = create<catalogs::TdmSProductos>();
        auto dispensarios = create<catalogs::TdmDispensarios>();
        Faltantes sinProducto, sinDispensario;
        for (const auto& v : ventas) {
            std::string producto = equivalencias->obtieneEquivalencia(empresa, sucursal, "PRODUCTOS", v.producto, false);
            std::string dispensario =
                equivalencias->obtieneEquivalencia(empresa, sucursal, "DISPENSARIOS", v.bomba, false);
            bool falla = producto.empty() || dispensario.empty();
            if (producto.empty()) sinProducto.agrega(v.producto);
            if (dispensario.empty()) sinDispensario.agrega(v.bomba);
            std::string litrosTexto = sinComas(v.cantidad), importeTexto = sinComas(v.importe);
            double litros = numero(litrosTexto), importe = numero(importeTexto);
            if (litros == 0) falla = true;
            catalogs::TInfoProducto info;
            if (!producto.empty()) info = productos->obtenerInfoProducto(empresa, Value(producto).asInt());
            std::string dispensarioDescripcion;
            if (!dispensario.empty())
                dispensarioDescripcion =
                    dispensarios->obtenerInfoDispensario(empresa, Value(dispensario).asInt()).dispensario_descripcion;
            if (falla) continue;
            // IEPS of the line and the VAT the amount net of it contains; the rate is a percentage.
            double ieps = trim(info.ieps).empty() ? 0 : litros * numero(info.ieps);
            double tasa = iva / 100;
            t->appendRow({dispensario, dispensarioDescripcion, producto, numeroTexto(importe / litros),
                          info.producto_descripcion, info.ieps, numeroTexto(ieps), std::string("16"),
                          numeroTexto(tasa * (importe - ieps) / (1 + tasa)), litrosTexto, importeTexto});
        }
        msgError = sinProducto.texto("Falta la equivalencia de los siguientes Productos:");
        if (!sinDispensario.claves.empty())
            msgError += "\r\n" + sinDispensario.texto("Falta la equivalencia de los siguientes Dispensarios:");
        return t;
    });
}

Dataset TdmLiqDespachador::obtieneVentasCreditoWS(const std::string& SisOp, const std::string& despachador,
                                                  const std::string& fechaini, const std::string& fechafin,
                                                  int empresa, int sucursal, int SisOpId, std::string& msgError) {
    (void)SisOpId;
    return guarded("Error en TdmLiqDespachador.obtieneVentasCreditoWS. ", [&]() -> Dataset {
        msgError.clear();
        ConsultaVentas c = consultaVentas(*this, SisOp, despachador, fechaini, fechafin, empresa, sucursal, true);
        auto& equivalencias = c.equivalencias;
        services::VentasCreditoArray ventas = c.ws.getVentasCredito(c.host, c.despachador, c.inicio, c.fin);

        TablePtr t = tablaVentas(kColumnasCredito);
        if (sinInformacion(ventas)) {
            msgError = "- No se encontró información de Ventas a Crédito";
            return t;
        }
        auto productos = create<catalogs::TdmSProductos>();
        auto clientes = create<catalogs::TdmClientes>();
        Faltantes sinCliente, sinProducto, sinInformacionCliente;
        const Currency tasa = Currency::fromUnits(16 * 10000), cien = Currency::fromUnits(100 * 10000);
        const Currency tasaFraccion = Currency::divideEven(tasa, cien);
        const Currency uno = Currency::fromUnits(10000);
        for (const auto& v : ventas) {
            std::string producto = equivalencias->obtieneEquivalencia(empresa, sucursal, "PRODUCTOS", v.producto, false);
            std::string cliente = equivalencias->obtieneEquivalencia(empresa, sucursal, "CLIENTES", v.cliente, false);
            bool falla = producto.empty() || cliente.empty();
            if (producto.empty()) sinProducto.agrega(v.producto);
            if (cliente.empty()) sinCliente.agrega(v.cliente);
            // The customer's data are those of its branch 1.
            catalogs::TInfoCliente infoCliente;
            if (!cliente.empty()) {
                infoCliente = clientes->obtenerClienteSucursal(Value(cliente).asInt(), empresa, 1);
                if (infoCliente.nombre_sucursal.empty()) {
                    falla = true;
                    sinInformacionCliente.agrega(cliente);
                }
            }
            catalogs::TInfoProducto infoProducto;
            if (!producto.empty()) infoProducto = productos->obtenerInfoProducto(empresa, Value(producto).asInt());
            if (falla) continue;

            std::string cantidad = sinComas(v.cantidad), precio = sinComas(v.precio), importeTexto = sinComas(v.importe);
            Currency importe = Currency::parse(importeTexto);
            auto ieps = db().value<std::optional<std::string>>(
                "select ieps::text from productos where empresa_id = $1 and producto_id = $2", empresa,
                Value(producto).asInt());
            Currency cuota = ieps && !trim(*ieps).empty() ? Currency::parse(*ieps) : Currency();
            Currency ivaF, iepsF, unitario, subtotal, precioF;
            if (importe > Currency()) {
                Currency litros = Currency::parse(cantidad);
                precioF = Currency::parse(precio);
                Currency sinIeps = Currency::fromUnits(precioF.units() - cuota.units());
                Currency sinIva = Currency::divideEven(sinIeps, Currency::fromUnits(uno.units() + tasaFraccion.units()));
                unitario = Currency::fromUnits(sinIva.units() + cuota.units());
                ivaF = Currency::multiplyEven(Currency::multiplyEven(tasaFraccion, sinIva), litros);
                iepsF = Currency::multiplyEven(cuota, litros);
                subtotal = Currency::multiplyEven(litros, unitario);
            } else {
                importe = Currency();
            }
            t->appendRow({cliente, v.ticket, producto, infoProducto.producto_descripcion, infoProducto.unidad_medida,
                          cantidad, precio, importeTexto, Value(), infoCliente.nombre_sucursal,
                          infoCliente.nombre_cliente, infoCliente.clave_sucursal, std::string("16"),
                          precioF.toFixed(), ivaF.toFixed(), iepsF.toFixed(), importe.toFixed(), subtotal.toFixed(),
                          unitario.toFixed(), Value(), Value(), cuota.toFixed(), v.fecha_hora});
        }
        msgError = sinCliente.texto("Faltan equivalencias de los siguientes Clientes:");
        if (!sinProducto.claves.empty())
            msgError += "\r\n" + sinProducto.texto("Faltan equivalencias de los siguientes Productos:");
        if (!sinInformacionCliente.claves.empty())
            msgError += "\r\n" + sinInformacionCliente.texto("No se pudo obtener información de los siguientes Clientes:");
        return t;
    });
}

// == Import lookups and the import tables ==

namespace {

// The five import tables (the client copies' RecId included, the memory tables' left out).
enum class Col { Entero, Flotante, Texto, Logico };
struct ColumnaImportacion {
    const char* nombre;
    Col tipo;
    int ancho = 0;
};
using Columnas = std::vector<ColumnaImportacion>;

const Columnas kLiqGeneral = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"dispensario_id", Col::Entero},
    {"dispensario", Col::Texto, 30}, {"turno_id", Col::Entero}, {"turno", Col::Texto, 30},
    {"despachador_id", Col::Entero}, {"despachador", Col::Texto, 50}, {"total_venta", Col::Flotante},
    {"total_credito", Col::Flotante}, {"total_jarreos", Col::Flotante}, {"total_pagos", Col::Flotante},
    {"total_diferencia", Col::Flotante}, {"estatus_importacion", Col::Entero}, {"msg_importacion", Col::Texto, 400},
    {"ventasLtosMagna", Col::Flotante}, {"ventasLtosPremium", Col::Flotante}, {"ventasLtosDiesel", Col::Flotante},
    {"ventasOProd", Col::Flotante}, {"creditosLtosMagna", Col::Flotante}, {"creditosLtosPremium", Col::Flotante},
    {"creditosLtosDiesel", Col::Flotante}, {"creditosOProd", Col::Flotante}, {"cantidad_serv", Col::Flotante}};
const Columnas kProductosImportados = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"dispensario_id", Col::Entero},
    {"dispensario", Col::Texto, 30}, {"descripcion", Col::Texto, 100}, {"importe", Col::Flotante},
    {"producto_id", Col::Entero}, {"litros_finales", Col::Flotante}, {"precio", Col::Flotante},
    {"litros_iniciales", Col::Flotante}};
const Columnas kOtrosProductosImportados = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"descripcion", Col::Texto, 100},
    {"precio", Col::Flotante}, {"unidad", Col::Texto, 20}, {"importe", Col::Flotante},
    {"otro_producto_id", Col::Entero}, {"cantidad", Col::Entero}, {"existencia_final", Col::Flotante},
    {"recargas", Col::Flotante}};
const Columnas kVentasImportadas = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"producto_id", Col::Entero}, {"ticket", Col::Entero},
    {"cliente_id", Col::Entero}, {"pago_concepto_id", Col::Entero}, {"litros", Col::Flotante},
    {"importe", Col::Flotante}, {"precio", Col::Flotante}, {"estatus", Col::Texto, 20},
    {"tipo_captura", Col::Entero}, {"otro_producto_id", Col::Entero}, {"cantidad", Col::Flotante},
    {"precio_otro_producto", Col::Flotante}, {"condicion_pago", Col::Texto, 20},
    {"sucursal_cliente_id", Col::Entero}, {"concepto_descripcion", Col::Texto, 20}, {"producto", Col::Texto, 100},
    {"socio_negocio", Col::Texto, 150}, {"autorizacion", Col::Texto, 15}};
const Columnas kPagosImportados = {
    {"RecId", Col::Entero}, {"liquidacion_id", Col::Entero}, {"referencia", Col::Texto, 100},
    {"importe", Col::Flotante}, {"estatus", Col::Texto, 20}, {"traspasado", Col::Logico},
    {"traspasable", Col::Logico}, {"pago_tipo_id", Col::Entero}, {"tipo_pago", Col::Texto, 50},
    {"cuenta_bancaria_id", Col::Entero}};

TablePtr tablaImportacion(const Columnas& columnas, bool conRecId) {
    std::vector<Column> cols;
    for (const auto& c : columnas) {
        if (!conRecId && std::string_view(c.nombre) == "RecId") continue;
        FieldKind k = c.tipo == Col::Entero     ? FieldKind::Integer
                      : c.tipo == Col::Flotante ? FieldKind::Float
                      : c.tipo == Col::Logico   ? FieldKind::Boolean
                                                : FieldKind::String;
        cols.push_back({c.nombre, k, c.ancho, 0, 0});
    }
    return std::make_shared<Table>(std::move(cols));
}

const Columnas* tablaDeMemoria(const std::string& nombre) {
    if (nombre == "memLiqGeneral") return &kLiqGeneral;
    if (nombre == "memProductos") return &kProductosImportados;
    if (nombre == "memOtrosProductos") return &kOtrosProductosImportados;
    if (nombre == "memPagos") return &kPagosImportados;
    if (nombre == "memVentas") return &kVentasImportadas;
    return nullptr;
}

// "'INTHS', 'INTPS'" as the keys it names.
std::vector<std::string> clavesEntreComillas(const std::string& claves) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < claves.size()) {
        size_t fin = claves.find(',', i);
        if (fin == std::string::npos) fin = claves.size();
        std::string c = trim(claves.substr(i, fin - i));
        if (c.size() >= 2 && c.front() == '\'' && c.back() == '\'') c = c.substr(1, c.size() - 2);
        if (!c.empty()) out.push_back(c);
        i = fin + 1;
    }
    return out;
}

}  // namespace

Dataset TdmLiqDespachador::ObtenerPagosTipos(int empresa) {
    return prefixed("Error en TdmLiqDespachador.ObtenerPagosTipos ", [&] {
        return dataset("select * from pagos_tipos where empresa_id = $1 order by pago_tipo_id", empresa);
    });
}

void TdmLiqDespachador::getDispensario(int empresa, int dispensario_id, std::string& descripcion) {
    descripcion = db().value<std::optional<std::string>>(R"(
        select descripcion as dispensario_descripcion from dispensarios
         where empresa_id = $1 and dispensario_id = $2
         limit 1)", empresa, dispensario_id).value_or("");
}

Dataset TdmLiqDespachador::datosTurno(int turno_id) {
    return prefixed("Error en TdmLiqDespachador.datosTurno. ",
                    [&] { return dataset("select * from turnos where turno_id = $1", turno_id); });
}

Dataset TdmLiqDespachador::obtenerDespachador(int despachador_id) {
    return prefixed("Error en TdmLiqDespachador.obtenerDespachador. ",
                    [&] { return dataset("select * from despachadores where despachador_id = $1", despachador_id); });
}

Dataset TdmLiqDespachador::obtenerOtroProductoDetalle(int empresa_id, int otro_producto_id) {
    return prefixed("TdmLiqDespachador.obtenerOtroProductoDetalle ", [&] {
        return dataset(R"(
            select po.otro_producto_id, po.clave, po.descripcion as descripcion_op, po.unidad_medida_id,
                   um.clave as clave_1, um.descripcion, um.abreviatura
              from productos_otros po
              left join unidades_medida um on um.unidad_medida_id = po.unidad_medida_id
             where po.empresa_id = $1 and po.otro_producto_id = $2)", empresa_id, otro_producto_id);
    });
}

Dataset TdmLiqDespachador::getClientexId(int cliente_id) {
    return prefixed("TdmLiqDespachador.getClientexId ",
                    [&] { return dataset("select * from clientes where cliente_id = $1", cliente_id); });
}

bool TdmLiqDespachador::ExisteLiquidacionImportada(int empresa_id, int sucursal_id, int liquidacion_id_importada) {
    return guarded("Error en TdmLiqDespachador.ExisteLiquidacionImportada. ", [&] {
        return db().query(R"(
            select 1 from liquidaciones
             where empresa_id = $1 and sucursal_id = $2 and liquidacion_id_importada = $3
             limit 1)", empresa_id, sucursal_id, liquidacion_id_importada).rowCount() > 0;
    });
}

Dataset TdmLiqDespachador::obtenerParametro(const std::string& claves, const std::string& modulo_id, int empresa_id) {
    return guarded("Error en TdmLiqDespachador.obtenerParametro. ", [&]() -> Dataset {
        // The keys travel as one bound text, split by the database: nothing of them enters the statement.
        std::string lista;
        for (const auto& c : clavesEntreComillas(claves)) lista += (lista.empty() ? "" : "\x1f") + c;
        return organisation::ocultaSecretos(*dataset(R"(
            select * from parametros
             where empresa_id = $1 and modulo_id = $2 and clave = any(string_to_array($3, chr(31)))
             order by clave, tipo)", empresa_id, modulo_id, lista));
    });
}

int TdmLiqDespachador::obtenerDepositos_TiposXDescripcion(int empresa_id, const std::string& descripcion) {
    return guarded("Error en TdmLiqDespachador.obtenerDepositos_TiposXDescripcion. ", [&] {
        return db().value<std::optional<int32_t>>(R"(
            select tipo_deposito_id from depositos_tipos
             where empresa_id = $1 and estatus = 'AC' and descripcion = $2
             order by tipo_deposito_id
             limit 1)", empresa_id, descripcion).value_or(0);
    });
}

int TdmLiqDespachador::obtenerEnvios_TiposXDescripcion(int empresa_id, const std::string& descripcion) {
    return guarded("Error en TdmLiqDespachador.obtenerEnvios_TiposXDescripcion. ", [&] {
        return db().value<std::optional<int32_t>>(R"(
            select tipo_envio_id from tipos_envio
             where empresa_id = $1 and estatus = 'AC' and descripcion = $2
             order by tipo_envio_id
             limit 1)", empresa_id, descripcion).value_or(0);
    });
}

std::string TdmLiqDespachador::obtenerParametroXClave(const std::string& clave) {
    return guarded("Error en TdmLiqDespachador.obtenerParametroXClave. ", [&] {
        std::string v = db().value<std::optional<std::string>>(
            "select valor from parametros where clave = $1 order by tipo limit 1", clave).value_or("");
        return organisation::esClaveSecreta(clave) ? maskSecret(v) : v;
    });
}

Dataset TdmLiqDespachador::retornaDatosXMLTV(const std::string& regresaMemData, std::string& msg,
                                             int& count_liq_aplicadas, double& ventasLtosMagna,
                                             double& ventasLtosPremium, double& ventasLtosDiesel,
                                             double& ventasOProd) {
    (void)count_liq_aplicadas, (void)ventasLtosMagna, (void)ventasLtosPremium, (void)ventasLtosDiesel,
        (void)ventasOProd;
    msg.clear();
    const Columnas* c = tablaDeMemoria(regresaMemData);
    return c ? Dataset(tablaImportacion(*c, false)) : Dataset();
}

Dataset TdmLiqDespachador::getDatasetLiquidacion(const std::string& cds) {
    return guarded("TdmLiqDespachador.getDatasetLiquidacion ", [&] {
        return cds == "cdsVentas" ? Dataset(tablaImportacion(kVentasImportadas, false)) : Dataset();
    });
}

// == Import of the station's daily file ==

// What one import call builds: the reference data it reads once, the five tables and the summary.
struct TdmLiqDespachador::Importacion {
    int empresa = 0, sucursal = 0;
    IXMLPoliza poliza;
    ConceptoPago jarreo, credito, vales;
    int pagoEfectivo = 0, pagoTarjeta = 0, pagoVales = 0;
    TablePtr general, productos, otros, ventas, pagos;
    int countLiqAplicadas = 0;
};

namespace {

// A file member's decimal text as an exact amount, once the typed getter has checked that it is a number.
Currency exacto(const XMLNode& n, const char* nombre) { return Currency::parse(n.child(nombre).text()); }

// Appends a row of the named values to a table whose other columns stay null; texts are cut to their width.
void agrega(Table& t, std::initializer_list<std::pair<const char*, Value>> valores) {
    size_t i = t.appendRow();
    for (const auto& [col, v] : valores) {
        size_t c = t.columnIndex(col);
        const Column& def = t.column(c);
        if (def.kind == FieldKind::String && def.size > 0 && v.is<std::string>())
            t.set(i, c, Value(leftChars(v.asString(), size_t(def.size))));
        else
            t.set(i, c, v);
    }
}

}  // namespace

std::unique_ptr<XMLDocument> TdmLiqDespachador::archivoLiquidaciones(const std::string& ip, const std::string& puerto,
                                                                      const std::string& ruta,
                                                                      const std::string& sucursalSO, int empresa,
                                                                      const DateTime& fecha) {
    // The file server is the company's: a client's address is taken only when it is the configured one.
    auto parametro = [&](const char* clave) {
        return db().value<std::optional<std::string>>(R"(
            select valor from parametros
             where empresa_id = $1 and modulo_id = 'ZFVEN' and clave = $2
             order by tipo
             limit 1)", empresa, std::string(clave)).value_or("");
    };
    if (ip != parametro("INTHS") || puerto != parametro("INTPS") || ruta != parametro("INTUS") || trim(ip).empty())
        throw Error("La dirección del servidor de liquidaciones no corresponde a los parámetros INTHS, INTPS e INTUS "
                    "de la empresa.");
    if (sucursalSO.empty() || sucursalSO.find_first_not_of("0123456789") != std::string::npos)
        throw Error("El número de sucursal del sistema de la estación debe ser numérico.");
    char dia[16];
    std::snprintf(dia, sizeof dia, "%04d%02d%02d", fecha.year % 10000, fecha.month % 100, fecha.day % 100);
    std::string sucursal = sucursalSO.size() < 5 ? std::string(5 - sucursalSO.size(), '0') + sucursalSO : sucursalSO;
    std::string url = "http://" + ip + ":" + puerto + ruta + "liquidaciones_" + sucursal + "_" + dia + ".xml";
    try {
        services::HttpOptions o = services::HttpOptions::fromSettings(settings());
        o.maxResponseBytes = size_t(std::stoull(settings().ini.get("services", "liquidaciones_max_bytes", "67108864")));
        services::HttpResponse r = services::HttpClient(o).get(url);
        if (!r.ok()) return nullptr;
        auto doc = std::make_unique<XMLDocument>();
        doc->loadFromBytes(r.body);
        Getpoliza(*doc);
        return doc;
    } catch (const std::exception&) {
        return nullptr;
    }
}

void TdmLiqDespachador::importa(Importacion& im, bool soloVentas) {
    const int empresa = im.empresa, sucursal = im.sucursal;
    auto equivalencia = [&](const char* tabla, const std::string& id) {
        return obtieneEquivalencia(empresa, sucursal, tabla, id, false);
    };
    auto aEntero = [](const std::string& s) { return s.empty() ? 0 : Value(s).asInt(); };
    auto balances = im.poliza.Get_Balances();
    for (int l = 0; l < balances.Count(); ++l) {
        auto liq = balances.Get_Liquidacion(l);
        const int liquidacion = liq.Get_Id();
        int estatus = 1;
        std::string msg;
        auto problema = [&](const std::string& texto) {
            msg += texto + "\r\n";
            if (estatus == 1) estatus = 0;
        };
        Currency ventas, creditos, jarreos, pagos, ingresos;
        double ltsMagna = 0, ltsPremium = 0, ltsDiesel = 0, oProd = 0, crMagna = 0, crPremium = 0, crDiesel = 0,
               crOProd = 0, cantidadServ = 0;
        auto litros = [](const std::string& nombre, double cantidad, double& magna, double& premium, double& diesel,
                         double* otro) {
            if (nombre == "MAGNA") magna += cantidad;
            else if (nombre == "PREMIUM") premium += cantidad;
            else if (nombre == "DIESEL") diesel += cantidad;
            else if (otro) *otro += cantidad;
        };

        // The dispenser: the first two digits of the first customer ticket, else of the first card payment.
        Value recId = 0, dispensarioId = 0;
        std::string dispensario;
        auto identificadores = liq.Get_Identificadores();
        auto tarjetas = liq.Get_Tarjetas_bancarias();
        if (!soloVentas) {
            std::optional<int> ticket;
            if (identificadores.Count() > 0)
                ticket = identificadores.Get_Seccion(0).Get_Estacion(0).Get_Cliente(0).Get_Transaccion(0).Get_Ticket();
            else if (tarjetas.Count() > 0)
                ticket = tarjetas.Get_Emisor(0).Get_Transaccion(0).Get_Ticket();
            if (!ticket) {
                problema("Dispensarios: No se encontró nodo en el XML para obtener el dispensario.");
            } else {
                std::string id = equivalencia("DISPENSARIOS", std::to_string(*ticket).substr(0, 2));
                if (!id.empty()) {
                    getDispensario(empresa, aEntero(id), dispensario);
                    if (!dispensario.empty()) recId = 1, dispensarioId = aEntero(id);
                    else problema("Dispensarios: El identificador de equivalencia no está registrado. ");
                } else {
                    recId = Value(), dispensarioId = Value();
                    problema("Dispensarios: El identificador de equivalencia no está registrado. ");
                }
            }
        }

        // Shift and dispatcher.
        auto general = liq.Get_General();
        Value turnoId, turno, despachadorId, despachador;
        if (!soloVentas) {
            std::string fechaturno = general.Get_Fechaturno();
            size_t guion = fechaturno.find('-');
            if (guion == std::string::npos) throw Error("El nodo fechaturno no tiene el turno.");
            std::string pieza = fechaturno.substr(guion + 1, fechaturno.find('-', guion + 1) - guion - 1);
            pieza.erase(std::remove_if(pieza.begin(), pieza.end(), [](char c) { return c == 'T' || c == 't'; }),
                        pieza.end());
            std::string t = equivalencia("TURNOS", pieza);
            if (!t.empty()) {
                turnoId = aEntero(t);
                Dataset d = datosTurno(aEntero(t));
                turno = d->empty() ? Value("") : Value(d->cell(0, "descripcion").asString());
            } else {
                problema("Turnos: El identificador de equivalencia no está registrado. ");
            }
            std::string d = equivalencia("DESPACHADORES", std::to_string(general.Get_Iddesp()));
            if (!d.empty()) {
                despachadorId = aEntero(d);
                Dataset r = obtenerDespachador(aEntero(d));
                if (!r->empty())
                    despachador = r->cell(0, "apellido_paterno").asString() + " " +
                                  r->cell(0, "apellido_materno").asString() + " " + r->cell(0, "nombre").asString();
            } else {
                problema("Despachadores: El identificador de equivalencia no está registrado. ");
            }
        }

        // A sale-note line: the jarreo, credit and voucher lines differ in these values only.
        auto nota = [&](const ConceptoPago& concepto, int producto, int ticket, int clienteId, const Value& socio,
                        double cantidad, double importe, double precio, int tipo, int otro, double precioOtro,
                        int sucursalCliente, const std::string& descripcion) {
            agrega(*im.ventas, {{"liquidacion_id", liquidacion}, {"producto_id", producto}, {"ticket", ticket},
                                {"cliente_id", clienteId}, {"socio_negocio", socio},
                                {"pago_concepto_id", concepto.pago_concepto_id},
                                {"condicion_pago", concepto.condicion_pago},
                                {"concepto_descripcion", concepto.descripcion}, {"litros", cantidad},
                                {"cantidad", cantidad}, {"importe", importe}, {"precio", precio},
                                {"tipo_captura", tipo}, {"otro_producto_id", otro}, {"precio_otro_producto", precioOtro},
                                {"sucursal_cliente_id", sucursalCliente}, {"producto", descripcion},
                                {"estatus", "CAP"}});
        };

        // Sales: fuel, jarreos and other products.
        auto egresos = liq.Get_Egresos();
        for (int i = 0; i < egresos.Count(); ++i) {
            auto v = egresos.Get_Venta(i);
            std::optional<std::string> grupo = v.attribute("nombre");
            XMLNode nombreNodo = v.child("nombre");
            if (!nombreNodo) throw Error("Una venta no tiene el nodo nombre.");
            std::string nombre = nombreNodo.text(), clave = v.Get_Clave();
            double cantidad = v.Get_Cantidad(), precio = v.Get_Precio(), total = v.Get_Total();
            Currency totalExacto = exacto(v, "total");
            if (grupo && *grupo == "combustibles") {
                if (soloVentas) continue;
                ventas = Currency::fromUnits(ventas.units() + totalExacto.units());
                std::string p = equivalencia("PRODUCTOS", clave);
                if (p.empty()) problema("PRODUCTOS: El identificador de equivalencia en nodo de Ventas no está registrado. ");
                agrega(*im.productos, {{"liquidacion_id", liquidacion}, {"dispensario", dispensario},
                                       {"descripcion", nombre}, {"litros_iniciales", 0.0}, {"importe", total},
                                       {"producto_id", aEntero(p)}, {"litros_finales", cantidad}, {"precio", precio}});
                litros(nombre, cantidad, ltsMagna, ltsPremium, ltsDiesel, nullptr);
            } else if (grupo && *grupo == "retornos") {
                jarreos = Currency::fromUnits(jarreos.units() + totalExacto.units());
                std::string p = equivalencia("PRODUCTOS", clave);
                if (p.empty()) problema("PRODUCTOS: El identificador de equivalencia en nodo de Ventas no está registrado. ");
                nota(im.jarreo, aEntero(p), 0, 0, Value(), cantidad, total, precio, 1, 0, 0.0, 1, nombre);
            } else {
                if (soloVentas) continue;
                ventas = Currency::fromUnits(ventas.units() + totalExacto.units());
                std::string o = equivalencia("PRODUCTOS_OTROS", clave);
                std::string unidad;
                if (!o.empty()) {
                    Dataset d = obtenerOtroProductoDetalle(empresa, aEntero(o));
                    if (!d->empty()) unidad = d->cell(0, "descripcion").asString();
                } else {
                    problema("OTROS PRODUCTOS: El identificador de equivalencia no está registrado. ");
                }
                agrega(*im.otros, {{"liquidacion_id", liquidacion}, {"descripcion", nombre}, {"precio", precio},
                                   {"unidad", unidad}, {"importe", total}, {"otro_producto_id", aEntero(o)},
                                   {"cantidad", int32_t(std::nearbyint(cantidad))}, {"existencia_final", 0.0},
                                   {"recargas", 0.0}});
                oProd += cantidad;
                cantidadServ += cantidad;
            }
        }

        // Customers: the station's id, its partner name and, for the sales-only import, its branch.
        auto cliente = [&](const std::string& idSO, std::string& socio, int& sucursalCliente) {
            int suc = 0;
            std::string id = soloVentas ? obtieneEquivalenciaCliente(empresa, sucursal, idSO, false, suc)
                                        : equivalencia("CLIENTES", idSO);
            sucursalCliente = soloVentas ? suc : 1;
            socio.clear();
            if (id.empty()) {
                problema("Clientes: El identificador de equivalencia no está registrado. ");
                return 0;
            }
            Dataset c = getClientexId(aEntero(id));
            if (!c->empty())
                socio = trim(c->cell(0, "razon_social").asString()) + " " + c->cell(0, "apellido_paterno").asString() +
                        " " + c->cell(0, "apellido_materno").asString();
            return aEntero(id);
        };

        // Credit sales of identified customers.
        for (int s = 0; s < identificadores.Count(); ++s) {
            auto seccion = identificadores.Get_Seccion(s);
            if (seccion.Count() == 0) throw Error("Una sección no tiene el nodo estacion.");
            for (int e = 0; e < seccion.Count(); ++e) {
                auto estacion = seccion.Get_Estacion(e);
                for (int c = 0; c < estacion.Count(); ++c) {
                    auto cl = estacion.Get_Cliente(c);
                    std::string socio;
                    int sucursalCliente = 1;
                    int clienteId = cliente(std::to_string(cl.Get_Id()), socio, sucursalCliente);
                    for (int t = 0; t < cl.Count(); ++t) {
                        auto tr = cl.Get_Transaccion(t);
                        XMLNode productoNodo = tr.child("producto");
                        if (!productoNodo) throw Error("Una transacción no tiene el nodo producto.");
                        std::string clave = tr.Get_Clave();
                        double cantidad = tr.Get_Cantidad(), precio = tr.Get_Precio(), total = tr.Get_Total();
                        int productoId = 0, otroId = 0, tipo = 1;
                        double precioCombustible = 0, precioOtro = 0;
                        std::string p = equivalencia("PRODUCTOS", clave);
                        if (!p.empty()) {
                            productoId = aEntero(p), precioCombustible = precio;
                        } else {
                            std::string o = equivalencia("PRODUCTOS_OTROS", clave);
                            if (!o.empty()) otroId = aEntero(o), tipo = 2, precioOtro = precio;
                            else problema("PRODUCTOS y OTROS PRODUCTOS: El identificador de equivalencia no está registrado. ");
                        }
                        nota(im.credito, productoId, tr.Get_Ticket(), clienteId, socio, cantidad, total,
                             precioCombustible, tipo, otroId, precioOtro, sucursalCliente, productoNodo.text());
                        if (soloVentas) {
                            size_t fila = im.ventas->rowCount() - 1;
                            im.ventas->set(fila, "RecId", 0);
                            im.ventas->set(fila, "autorizacion", "");
                        }
                        creditos = Currency::fromUnits(creditos.units() + exacto(tr, "total").units());
                        litros(productoNodo.text(), cantidad, crMagna, crPremium, crDiesel, &crOProd);
                    }
                }
            }
        }

        // Card payments, electronic vouchers.
        for (int e = 0; e < tarjetas.Count() && !soloVentas; ++e) {
            auto emisor = tarjetas.Get_Emisor(e);
            for (int t = 0; t < emisor.Count(); ++t) {
                auto tr = emisor.Get_Transaccion(t);
                std::string cuenta = equivalencia("CTAS_BANCARIAS", emisor.Get_Referencia());
                if (cuenta.empty())
                    problema("Cuentas Bancarias: El identificador de equivalencia en nodo de Tarjetas Bancarias no está "
                             "registrado. ");
                auto comprobante = tr.Get_Referencias().Get_Comprobante();
                double importe = comprobante.Get_Importe();
                agrega(*im.pagos, {{"liquidacion_id", liquidacion}, {"referencia", std::to_string(tr.Get_Ticket())},
                                   {"importe", importe}, {"estatus", "CAP"}, {"traspasado", false},
                                   {"traspasable", true}, {"pago_tipo_id", im.pagoTarjeta},
                                   {"tipo_pago", "TARJETA DE CREDITO"}, {"cuenta_bancaria_id", aEntero(cuenta)}});
                pagos = Currency::fromUnits(pagos.units() + exacto(comprobante, "importe").units());
            }
        }
        auto electronicos = liq.Get_Vales_electronicos();
        for (int e = 0; e < electronicos.Count() && !soloVentas; ++e) {
            auto emisor = electronicos.Get_Emisor(e);
            for (int t = 0; t < emisor.Count(); ++t) {
                auto tr = emisor.Get_Transaccion(t);
                auto comprobante = tr.Get_Referencias().Get_Comprobante();
                agrega(*im.pagos, {{"liquidacion_id", liquidacion}, {"referencia", std::to_string(tr.Get_Ticket())},
                                   {"importe", comprobante.Get_Importe()}, {"estatus", "CAP"}, {"traspasado", false},
                                   {"traspasable", false}, {"pago_tipo_id", im.pagoVales},
                                   {"tipo_pago", "VALES ELECTRONICOS"}, {"cuenta_bancaria_id", 0}});
                pagos = Currency::fromUnits(pagos.units() + exacto(comprobante, "importe").units());
            }
        }

        // Commercial vouchers with the goods taken.
        auto comerciales = liq.Get_Vales_comerciales();
        for (int e = 0; e < comerciales.Count(); ++e) {
            auto emisor = comerciales.Get_Emisor(e);
            std::string socio;
            int sucursalCliente = 1;
            int clienteId = cliente(std::to_string(emisor.Get_Id()), socio, sucursalCliente);
            for (int t = 0; t < emisor.Count(); ++t) {
                auto tr = emisor.Get_Transaccion(t);
                XMLNode consumos = tr.child("consumos");
                if (!consumos) continue;
                for (int k = 0; k < consumos.childCount(); ++k) {
                    XMLNode nodo = consumos.childAt(k);
                    if (nodo.nodeName() != "producto") throw Error("Los consumos contienen un nodo que no es producto.");
                    IXMLPoliza_balances_liquidacion_vales_comerciales_emisor_transaccion_consumos_producto pr(nodo);
                    std::string descripcion = pr.Get_Descripcion();
                    double cantidad = pr.Get_Cantidad();
                    nota(im.vales, aEntero(equivalencia("PRODUCTOS", pr.Get_Clave())), tr.Get_Ticket(), clienteId,
                         socio, cantidad, pr.Get_Total(), pr.Get_Precio(), 1, 0, 0.0, sucursalCliente, descripcion);
                    creditos = Currency::fromUnits(creditos.units() + exacto(pr, "total").units());
                    litros(descripcion, cantidad, crMagna, crPremium, crDiesel, &crOProd);
                }
            }
        }
        if (soloVentas) continue;

        // Cash and the income.
        auto ingresosNodo = liq.Get_Resumen().Get_Ingresos();
        for (int i = 0; i < ingresosNodo.Count(); ++i) {
            auto c = ingresosNodo.Get_Concepto(i);
            double importe = c.Get_Importe();
            Currency exactoImporte = exacto(c, "importe");
            ingresos = Currency::fromUnits(ingresos.units() + exactoImporte.units());
            if (c.Get_Relacion() == "efectivo") {
                agrega(*im.pagos, {{"liquidacion_id", liquidacion}, {"referencia", ""}, {"importe", importe},
                                   {"estatus", "CAP"}, {"traspasado", false}, {"traspasable", false},
                                   {"pago_tipo_id", im.pagoEfectivo}, {"tipo_pago", "EFECTIVO"}});
                pagos = Currency::fromUnits(pagos.units() + exactoImporte.units());
            }
        }

        // The settlement's row: totals, status and message.
        Currency diferencia =
            Currency::fromUnits(ventas.units() - creditos.units() - jarreos.units() - pagos.units());
        if (ventas.units() == 0 && creditos.units() == 0 && jarreos.units() == 0 && pagos.units() == 0) {
            msg = "Liquidación sin movimientos registrados. ";
            estatus = 0;
        }
        if (ExisteLiquidacionImportada(empresa, sucursal, liquidacion)) {
            estatus = 2;
            msg = "Ya se encuentra registrada esta liquidación.";
        }
        if (estatus == 1 && pagos.units() > 0 && ingresos.units() > 0 && diferencia.units() == 0)
            ++im.countLiqAplicadas;
        agrega(*im.general,
               {{"RecId", recId}, {"liquidacion_id", liquidacion}, {"dispensario_id", dispensarioId},
                {"dispensario", dispensario}, {"turno_id", turnoId}, {"turno", turno},
                {"despachador_id", despachadorId}, {"despachador", despachador}, {"total_venta", ventas.toDouble()},
                {"total_credito", creditos.toDouble()}, {"total_jarreos", jarreos.toDouble()},
                {"total_pagos", pagos.toDouble()}, {"total_diferencia", diferencia.toDouble()},
                {"estatus_importacion", estatus}, {"msg_importacion", msg}, {"ventasLtosMagna", ltsMagna},
                {"ventasLtosPremium", ltsPremium}, {"ventasLtosDiesel", ltsDiesel}, {"ventasOProd", oProd},
                {"creditosLtosMagna", crMagna}, {"creditosLtosPremium", crPremium},
                {"creditosLtosDiesel", crDiesel}, {"creditosOProd", crOProd}, {"cantidad_serv", cantidadServ}});
    }
}

Dataset TdmLiqDespachador::actImportarLiquidaciones(const std::string& ip_Server, const std::string& puerto_Server,
                                                    const std::string& ruta_Server,
                                                    const std::string& sucursal_idEquivalencia, int empresa_id,
                                                    int sucursal_id, const DateTime& fecha_docto, std::string& msg,
                                                    int& count_liq_aplicadas, Dataset& smemProductos,
                                                    Dataset& smemOtrosProductos, Dataset& smemVentas,
                                                    Dataset& smemPagos) {
    msg.clear();
    count_liq_aplicadas = 0;
    smemProductos = smemOtrosProductos = smemVentas = smemPagos = nullptr;
    auto doc = guarded("Error en TdmLiqDespachador.actImportarLiquidaciones. ", [&] {
        return archivoLiquidaciones(ip_Server, puerto_Server, ruta_Server, sucursal_idEquivalencia, empresa_id,
                                    fecha_docto);
    });
    if (!doc) {
        msg = "No se encontró el archivo de la liquidación para la fecha seleccionada y su sucursal.";
        return nullptr;
    }
    Importacion im;
    im.empresa = empresa_id, im.sucursal = sucursal_id;
    im.poliza = Getpoliza(*doc);
    im.general = tablaImportacion(kLiqGeneral, true);
    im.productos = tablaImportacion(kProductosImportados, true);
    im.otros = tablaImportacion(kOtrosProductosImportados, true);
    im.ventas = tablaImportacion(kVentasImportadas, true);
    im.pagos = tablaImportacion(kPagosImportados, true);
    guarded("El archivo XML contiene una estructura inválida. Reporte a sistemas\r\n\r\n", [&] {
        im.jarreo = ObtenerConceptosPagos(empresa_id, 1);
        im.credito = ObtenerConceptosPagos(empresa_id, 2);
        im.vales = ObtenerConceptosPagos(empresa_id, 3);
        Dataset tipos = ObtenerPagosTipos(empresa_id);
        for (size_t i = 0; i < tipos->rowCount(); ++i) {
            std::string d = tipos->cell(i, "descripcion").asString();
            int id = tipos->cell(i, "pago_tipo_id").asInt();
            if (d == "EFECTIVO") im.pagoEfectivo = id;
            else if (d == "TARJETA DE CREDITO") im.pagoTarjeta = id;
            else if (d == "VALES") im.pagoVales = id;
        }
        importa(im, false);
    });
    count_liq_aplicadas = im.countLiqAplicadas;
    smemProductos = im.productos;
    smemOtrosProductos = im.otros;
    smemVentas = im.ventas;
    smemPagos = im.pagos;
    return im.general;
}

Dataset TdmLiqDespachador::actImportarLiquidacionesIndividual(const std::string& ip_Server,
                                                              const std::string& puerto_Server,
                                                              const std::string& ruta_Server,
                                                              const std::string& sucursal_idEquivalencia,
                                                              int empresa_id, int sucursal_id,
                                                              const DateTime& fecha_docto) {
    auto doc = archivoLiquidaciones(ip_Server, puerto_Server, ruta_Server, sucursal_idEquivalencia, empresa_id,
                                    fecha_docto);
    if (!doc) return nullptr;
    Importacion im;
    im.empresa = empresa_id, im.sucursal = sucursal_id;
    im.poliza = Getpoliza(*doc);
    im.general = tablaImportacion(kLiqGeneral, true);
    im.productos = tablaImportacion(kProductosImportados, true);
    im.otros = tablaImportacion(kOtrosProductosImportados, true);
    im.ventas = tablaImportacion(kVentasImportadas, true);
    im.pagos = tablaImportacion(kPagosImportados, true);
    im.jarreo = ObtenerConceptosPagos(empresa_id, 1);
    im.credito = ObtenerConceptosPagos(empresa_id, 2);
    im.vales = ObtenerConceptosPagos(empresa_id, 3);
    importa(im, true);
    return im.ventas;
}

namespace {

// Exact four-decimal arithmetic of the invoicing figures, each step rounded half to even.
Currency mas(Currency a, Currency b) { return Currency::fromUnits(a.units() + b.units()); }
Currency menos(Currency a, Currency b) { return Currency::fromUnits(a.units() - b.units()); }
Currency moneda(const Value& v) { return v.isNull() ? Currency() : Currency::fromDoubleEven(v.asDouble()); }
double numeroDe(const DataSource& d, size_t i, const char* col) {
    Value v = d.cell(i, col);
    return v.isNull() ? 0.0 : v.asDouble();
}
int enteroDe(const DataSource& d, size_t i, const char* col) {
    int k = d.findColumn(col);
    if (k < 0) return 0;
    Value v = d.cell(i, size_t(k));
    return v.isNull() ? 0 : v.asInt();
}
std::string textoDe(const DataSource& d, size_t i, const char* col) {
    int k = d.findColumn(col);
    return k < 0 ? "" : d.cell(i, size_t(k)).asString();
}

}  // namespace

void TdmLiqDespachador::guardarLiquidacionesImportadas(const Dataset& Liquidaciones, const Dataset& cdsPagos,
                                                       const Dataset& dsVentas, const Bytes& streamProductos,
                                                       const Bytes& streamOtrosProductos, int empresa_id,
                                                       int sucursal_id, int usuario_id, const DateTime& fecha_docto,
                                                       bool bln_aplicar_liq,
                                                       const std::string& sucursal_idEquivalencia) {
    (void)sucursal_idEquivalencia;
    guarded("Error en TdmLiqDespachador.guardarLiquidacionesImportadas. ", [&] {
        DateTime cierre = ObtenerCierreVentas(empresa_id, sucursal_id);
        const double iva = ObtenerIVA();
        const Currency v = Currency::fromDoubleEven(iva);
        const Currency divisor = mas(Currency::fromUnits(10000), Currency::divideEven(v, Currency::fromUnits(1000000)));
        const DataSource& general = *Liquidaciones;
        TablePtr productos = streamProductos.data.empty() ? std::make_shared<Table>() : tableFromStream(streamProductos.data);
        TablePtr otros =
            streamOtrosProductos.data.empty() ? std::make_shared<Table>() : tableFromStream(streamOtrosProductos.data);
        const DataSource& pagos = *cdsPagos;
        const DataSource& ventas = *dsVentas;
        const int tipoDeposito = obtenerDepositos_TiposXDescripcion(empresa_id, "TARJETA CRED/DEB");
        const int tipoEnvio = obtenerEnvios_TiposXDescripcion(empresa_id, "ELECTRONICO");
        const Date dia = fecha_docto.date();
        // One quota per product for the call's day: every line of a product reads the same period.
        std::map<int, double> cuotas;
        auto cuota = [&](int producto) {
            auto it = cuotas.find(producto);
            if (it == cuotas.end()) it = cuotas.emplace(producto, ObtenerIEPS(producto, empresa_id, fecha_docto)).first;
            return it->second;
        };

        db::Transaction tx(db());
        // Saves of one branch run one after the other, so a station id already stored is seen and skipped.
        db().query("select pg_advisory_xact_lock(hashtext('liquidaciones importadas'), $1 * 100000 + $2)", empresa_id,
                   sucursal_id);
        for (size_t r = 0; r < general.rowCount(); ++r) {
            // A day is closed up to and including the closing date.
            if (dia <= cierre.date()) throw Error("La fecha del movimiento se encuentra dentro de un periodo cerrado de Ventas");
            if (enteroDe(general, r, "estatus_importacion") != 1) continue;
            const int importada = enteroDe(general, r, "liquidacion_id");
            if (ExisteLiquidacionImportada(empresa_id, sucursal_id, importada)) continue;
            const int dispensario = enteroDe(general, r, "dispensario_id"), turno = enteroDe(general, r, "turno_id");
            const int despachador = enteroDe(general, r, "despachador_id");
            const int id = db().value<int32_t>("select nextval('liquidaciones_id_seq')::integer");
            prefixed("Ocurrió un error al intentar guardar el encabezado de la liquidación. ", [&] {
                db().exec(R"(
                    insert into liquidaciones (liquidacion_id, sucursal_id, empresa_id, dispensario_id, turno_id,
                                               despachador_id, fecha, venta, pagos, diferencia, estatus, momento,
                                               serv_magna, serv_premium, serv_diesel, serv_otros, usuario_id, ventas,
                                               creditos, jarreos, corte_aplicado, origen, liquidacion_id_importada)
                    values ($1, $2, $3, $4, $5, $6, $7, 0, $8, $9, 'CAP', localtimestamp, 0, 0, 0, $10, $11, $12, $13,
                            $14, 'NO', 'IM', $15))",
                          id, sucursal_id, empresa_id, dispensario, turno, despachador, dia,
                          numeroDe(general, r, "total_pagos"), numeroDe(general, r, "total_diferencia"),
                          int32_t(std::nearbyint(numeroDe(general, r, "cantidad_serv"))), usuario_id,
                          numeroDe(general, r, "total_venta"), numeroDe(general, r, "total_credito"),
                          numeroDe(general, r, "total_jarreos"), importada);
            });
            int lineas = 0, nPagos = 0, nVentas = 0;
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de productos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < productos->rowCount(); ++i) {
                    if (enteroDe(*productos, i, "liquidacion_id") != importada) continue;
                    const int producto = enteroDe(*productos, i, "producto_id");
                    const double q = cuota(producto);
                    const double litros = numeroDe(*productos, i, "litros_finales");
                    const double importe = numeroDe(*productos, i, "importe");
                    const double ieps = litros * q;
                    db().exec(R"(
                        insert into liquidaciones_productos (liquidacion_id, renglon, empresa_id, sucursal_id,
                            dispensario_id, despachador_id, fecha, producto_id, litros_iniciales, litros_finales,
                            litros_despachados, precio, importe, estatus, turno_id, usuario_id, corte_aplicado,
                            importado, porcentaje_ieps, ieps, porcentaje_iva, iva)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, 0, $9, $9, $10, $11, 'CAP', $12, $13, '', true, $14,
                                $15, $16, $17))",
                              id, ++renglon, empresa_id, sucursal_id, dispensario, despachador, dia, producto, litros,
                              numeroDe(*productos, i, "precio"), importe, turno, usuario_id, q, ieps, iva,
                              (importe - ieps) / (1 + iva / 100) * iva / 100);
                    ++lineas;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de otros productos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < otros->rowCount(); ++i) {
                    if (enteroDe(*otros, i, "liquidacion_id") != importada) continue;
                    const double importe = numeroDe(*otros, i, "importe");
                    db().exec(R"(
                        insert into liquidaciones_otros_productos (liquidacion_id, renglon, empresa_id, sucursal_id,
                            despachador_id, fecha, otro_producto_id, existencia_inicial, cantidad, recargas,
                            existencia_final, precio, importe, estatus, turno_id, usuario_id, corte_aplicado, importado,
                            porcentaje_iva, iva)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $8, 0, 0, $9, $10, 'CAP', $11, $12, '', false, $13,
                                $14))",
                              id, ++renglon, empresa_id, sucursal_id, despachador, dia,
                              enteroDe(*otros, i, "otro_producto_id"), enteroDe(*otros, i, "cantidad"),
                              numeroDe(*otros, i, "precio"), importe, turno, usuario_id, iva,
                              importe * iva / (iva + 100));
                    ++lineas;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de pagos. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < pagos.rowCount(); ++i) {
                    if (enteroDe(pagos, i, "liquidacion_id") != importada) continue;
                    Value t = pagos.cell(i, "traspasable");
                    const bool traspasable = !t.isNull() && t.asBool();
                    const std::string referencia = textoDe(pagos, i, "referencia");
                    db().exec(R"(
                        insert into liquidaciones_pagos (liquidacion_id, renglon, empresa_id, sucursal_id,
                            despachador_id, fecha, pago_tipo_id, referencia, importe, estatus, turno_id, usuario_id,
                            corte_aplicado, traspasado, traspasable, importado, dep_fecha_operacion, dep_fecha_envio,
                            dep_referencia_documento, dep_cuenta_bancaria_id, dep_tipo_poliza_id, dep_tipo_deposito_id,
                            dep_tipo_envio_id)
                        select $1, $2, $3, $4, $5, $6, $7, $8, $9, 'CAP', $10, $11, '', false, $12, false,
                               d.fecha, d.fecha, d.referencia, d.cuenta, case when $12 then 4 end, d.deposito, d.envio
                          from (select $6::date as fecha) f
                          left join (select $6::date as fecha, $8::text as referencia, $13::integer as cuenta,
                                            $14::integer as deposito, $15::integer as envio) d on $12)",
                              id, ++renglon, empresa_id, sucursal_id, despachador, dia, enteroDe(pagos, i, "pago_tipo_id"),
                              referencia, numeroDe(pagos, i, "importe"), turno, usuario_id, traspasable,
                              enteroDe(pagos, i, "cuenta_bancaria_id"), tipoDeposito, tipoEnvio);
                    ++lineas, ++nPagos;
                }
            });
            prefixed("Ocurrió un error al intentar guardar las liquidaciones de ventas. ", [&] {
                int renglon = 0;
                for (size_t i = 0; i < ventas.rowCount(); ++i) {
                    if (enteroDe(ventas, i, "liquidacion_id") != importada) continue;
                    const int producto = enteroDe(ventas, i, "producto_id");
                    const int tipo = enteroDe(ventas, i, "tipo_captura");
                    const Currency q = producto > 0 ? Currency::fromDoubleEven(cuota(producto))
                                                    : Currency();
                    // The unit price before VAT comes from the note's own price; precio_descto stays 0.
                    const Currency precio = moneda(ventas.cell(i, tipo == 2 ? "precio_otro_producto" : "precio"));
                    const Currency litros = moneda(ventas.cell(i, "litros"));
                    const Currency importe = moneda(ventas.cell(i, "importe"));
                    const Currency unitario = mas(Currency::divideEven(menos(precio, q), divisor), q);
                    const Currency iepsF = Currency::multiplyEven(q, litros);
                    const Currency subtotal = mas(iepsF, Currency::divideEven(menos(importe, iepsF), divisor));
                    db().exec(R"(
                        insert into liquidaciones_ventas (liquidacion_id, renglon, empresa_id, sucursal_id,
                            despachador_id, fecha, producto_id, ticket, cliente_id, pago_concepto_id, litros, importe,
                            precio, estatus, tipo_captura, otro_producto_id, cantidad, precio_otro_producto,
                            condicion_pago, sucursal_cliente_id, autorizacion, turno_id, usuario_id, corte_aplicado,
                            precio_descto, importado, dispensarioso, cuota_ieps, fac_precio_unitario, fac_ieps,
                            fac_subtotal, fac_porc_iva, fac_iva, fac_importe)
                        values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19,
                                $20, nullif($21, ''), $22, $23, '', 0, true, '0', $24, $25, $26, $27, $28, $29, $30))",
                              id, ++renglon, empresa_id, sucursal_id, despachador, dia, producto,
                              textoDe(ventas, i, "ticket"), enteroDe(ventas, i, "cliente_id"),
                              enteroDe(ventas, i, "pago_concepto_id"), numeroDe(ventas, i, "litros"), importe,
                              numeroDe(ventas, i, "precio"), textoDe(ventas, i, "estatus"), std::to_string(tipo),
                              enteroDe(ventas, i, "otro_producto_id"),
                              int32_t(std::nearbyint(numeroDe(ventas, i, "cantidad"))),
                              numeroDe(ventas, i, "precio_otro_producto"), textoDe(ventas, i, "condicion_pago"),
                              enteroDe(ventas, i, "sucursal_cliente_id"), textoDe(ventas, i, "autorizacion"), turno,
                              usuario_id, q, unitario, iepsF, subtotal, v, menos(importe, subtotal), importe);
                    ++lineas, ++nVentas;
                }
            });
            if (lineas == 0) throw Error("Ocurrió un error al guardar las liquidaciones. Intente nuevamente");
            if (bln_aplicar_liq && moneda(general.cell(r, "total_diferencia")).units() == 0 && nVentas > 0 && nPagos > 0)
                aplicarLiquidacion(id, usuario_id);
        }
        tx.commit();
    });
}

void declaraConsultas(rpc::ModuleBuilder<TdmLiqDespachador>& b) {
    auto lineas = [](const char* tabla) {
        return std::string("select * from ") + tabla + " where liquidacion_id = $1";
    };
    const std::string companias = "(cardinality($2::integer[]) = 0 or e.empresa_id = any($2::integer[]))";
    b.method("obtenerLiquidacionesDespachadoresGrid", &TdmLiqDespachador::obtenerLiquidacionesDespachadoresGrid,
             {"usuarioId", "empresaID", "sucursalId", "despachadorId", "dispensarioId", "turnoId", "fechaInicial",
              "fechaFinal"})
        .method("obtenerLiquidacionesDespachadoresCierreTurno",
                &TdmLiqDespachador::obtenerLiquidacionesDespachadoresCierreTurno,
                {"usuarioId", "empresaID", "sucursalId", "fechaInicial", "fechaFinal"});
    catalogs::declare(b, {
        {"ObtenerLiquidacion", {{"liqId", Arg::Integer}},
         "select * from liquidaciones where liquidacion_id = $1", answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacion "},
        {"ObtenerLiquidacionVentas", {{"liqId", Arg::Integer}}, lineas("liquidaciones_ventas"), answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacionVentas "},
        {"ObtenerLiquidacionPagos", {{"liqId", Arg::Integer}}, lineas("liquidaciones_pagos"), answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacionPagos "},
        {"obtieneLiquidacionPagos", {{"liquidacionId", Arg::Integer}}, lineas("liquidaciones_pagos"), answer::rows,
         "Error en TdmLiqDespachador.obtieneLiquidacionPagos "},
        // Customers have no name column of their own: the business name stands for it.
        {"obtieneLiquidacionVentas", {{"liquidacionId", Arg::Integer}}, R"(
            select lv.*, pc.descripcion as concepto_descripcion, c.razon_social as cliente_descripcion,
                   p.descripcion as producto_descripcion
              from liquidaciones_ventas lv
              left join pagos_conceptos pc on pc.pago_concepto_id = lv.pago_concepto_id
              left join clientes c on c.cliente_id = lv.cliente_id
              left join productos p on p.producto_id = lv.producto_id
             where lv.liquidacion_id = $1)", answer::rows, "Error en TdmLiqDespachador.obtieneLiquidacionVentas "},
        {"ObtenerLiquidacionesProductosListado", {{"idliquidacion", Arg::Integer}}, R"(
            select lp.*, di.descripcion as dispensario_descripcion, p.descripcion
              from liquidaciones_productos lp
              left join dispensarios di on di.dispensario_id = lp.dispensario_id
              left join productos p on p.producto_id = lp.producto_id
             where lp.liquidacion_id = $1)", answer::rows, "TdmLiqDespachador.ObtenerLiquidacionesProductosListado "},
        {"ObtenerLiquidacionesVentasListado", {{"idliquidacion", Arg::Integer}}, R"(
            select lv.*, pc.descripcion as concepto_descripcion,
                   exists (select 1 from documentos_cxc dc
                            where dc.liquidacion_id = lv.liquidacion_id and dc.renglon = lv.renglon) as traspasado,
                   coalesce(c.razon_social, '') || ' ' || coalesce(c.apellido_paterno, '') || ' ' ||
                       coalesce(c.apellido_materno, '') as cliente_descripcion,
                   case when lv.tipo_captura = '1' then p.descripcion else po.descripcion end as producto_descripcion,
                   um.descripcion as unidad_medida, cs.clave as clave_sucursal, cs.nombre as nombre_sucursal
              from liquidaciones_ventas lv
              left join pagos_conceptos pc on pc.pago_concepto_id = lv.pago_concepto_id
              left join clientes c on c.cliente_id = lv.cliente_id
              left join productos p on p.producto_id = lv.producto_id
              left join productos_otros po on po.otro_producto_id = lv.otro_producto_id
              left join unidades_medida um on um.unidad_medida_id = po.unidad_medida_id
              left join clientes_sucursales cs on cs.cliente_id = lv.cliente_id and cs.sucursal_id = lv.sucursal_cliente_id
             where lv.liquidacion_id = $1)", answer::rows, "TdmLiqDespachador.ObtenerLiquidacionesVentasListado "},
        {"ObtenerLiquidacionesPagosListado", {{"idliquidacion", Arg::Integer}}, R"(
            select lp.*, pt.descripcion as tipo_pago_descripcion,
                   (coalesce(lp.traspasable, false) and coalesce(lp.traspasado, false)) as deposito_traspasado
              from liquidaciones_pagos lp
              left join pagos_tipos pt on pt.pago_tipo_id = lp.pago_tipo_id
             where lp.liquidacion_id = $1)", answer::rows, "TdmLiqDespachador.ObtenerLiquidacionesPagosListado "},
        {"ObtenerLiquidacionesOtrosProductosListado", {{"idliquidacion", Arg::Integer}}, R"(
            select lo.*, po.descripcion, um.descripcion as unidad_medida
              from liquidaciones_otros_productos lo
              left join productos_otros po on po.otro_producto_id = lo.otro_producto_id
              left join unidades_medida um on um.unidad_medida_id = po.unidad_medida_id
             where lo.liquidacion_id = $1)", answer::rows,
         "TdmLiqDespachador.ObtenerLiquidacionesOtrosProductosListado "},
    });
    b.method("obtieneLiquidacionesTodas", &TdmLiqDespachador::obtieneLiquidacionesTodas,
             {"dsVentas", "dsPagos", "dsProductos", "dsOtrosProductos", "liquidacionId"});
    catalogs::declare(b, {
        {"obtenerLiquidacionesPagosCorte",
         {{"empresa", Arg::Integer}, {"sucursal", Arg::Integer}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}},
         R"(
            select pt.descripcion, sum(lp.importe) as importe
              from liquidaciones_pagos lp
              left join pagos_tipos pt on pt.pago_tipo_id = lp.pago_tipo_id
             where lp.empresa_id = $1 and lp.sucursal_id = $2 and lp.estatus = 'APL'
               and lp.fecha between $3::timestamp and $4::timestamp
             group by pt.descripcion)", answer::rows, "TdmLiqDespachador.obtenerLiquidacionesPagosCorte "},
    });
    b.method("obtenerVentasOtrosProductos", &TdmLiqDespachador::obtenerVentasOtrosProductos,
             {"empresaId", "sucursalId", "usuarioId", "fechaini", "fechafin", "previo", "aplicacion"});
    catalogs::declare(b, {
        {"obtenerAcumuladoVentasOtrosProductos",
         {{"grupoEmpresaId", Arg::Integer}, {"empresas", Arg::IdList}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}, {"previo", Arg::Boolean}},
         R"(
            select e.nombre_comercial, po.clave as clave_producto, po.descripcion as descripcion_producto, lo.precio,
                   sum(lo.cantidad) as cantidad, sum(lo.iva) as iva, sum(lo.importe) as importe
              from liquidaciones_otros_productos lo
              join empresas e on e.empresa_id = lo.empresa_id
              left join productos_otros po on po.empresa_id = lo.empresa_id and po.otro_producto_id = lo.otro_producto_id
             where )" + companias + R"(
               and lo.fecha between $3::timestamp and $4::timestamp
               and (lo.estatus = 'APL' or ($5 and lo.estatus = 'CAP'))
             group by e.clave, e.nombre_comercial, po.clave, po.descripcion, lo.precio
             order by e.nombre_comercial, po.descripcion)", answer::rows,
         "Error en TdmLiqDespachador.obtenerAcumuladoVentasOtrosProductos. "},
        {"obtenerReporteIEPS",
         {{"grupoEmpresaId", Arg::Integer}, {"empresas", Arg::IdList}, {"fechaini", Arg::DateTime},
          {"fechafin", Arg::DateTime}},
         R"(
            select e.nombre_comercial, p.descripcion as descripcion_producto, p.clave,
                   avg(lp.precio - lp.porcentaje_ieps) as precio_promedio,
                   avg((lp.precio - lp.porcentaje_ieps) * lp.porcentaje_iva / 100) as iva_precio_promedio,
                   avg(lp.porcentaje_ieps) as cuota_ieps_promedio, avg(lp.precio) as precio_con_ieps_promedio,
                   avg((lp.precio - lp.porcentaje_ieps) + (lp.precio - lp.porcentaje_ieps) * lp.porcentaje_iva / 100
                       + lp.porcentaje_ieps) as precio_publico_promedio
              from liquidaciones_productos lp
              join empresas e on e.empresa_id = lp.empresa_id
              left join productos p on p.empresa_id = lp.empresa_id and p.producto_id = lp.producto_id
             where )" + companias + R"(
               and lp.estatus = 'APL' and lp.fecha between $3::timestamp and $4::timestamp
             group by e.nombre_comercial, p.descripcion, p.clave
             order by e.nombre_comercial, p.clave)", answer::rows, "Error en TdmLiqDespachador.obtenerReporteIEPS. "},
        {"obtenerInformeDiario",
         {{"fechaCorte", Arg::DateTime}, {"empresaId", Arg::Integer}, {"usuarioId", Arg::Integer}},
         R"(
            select null::varchar(50) as concepto, null::integer as credito_litros, null::integer as credito_importe,
                   null::integer as debito_litros, null::integer as debito_importe, null::integer as contado_litros,
                   null::integer as contado_importe, null::integer as servicios, null::integer as porcentaje,
                   null::integer as total_litros, null::integer as total
             where false)", answer::rows,
         "TdmLiqDespachador.obtenerInformeDiario. "},
    });
    auto cabecera = rpc::Provider::make("dspResumenVtasCabecera", R"(
        select s.*, cast(:usuario_id as integer) as usuario_id, cast(:previo as boolean) as previo,
               cast(:fecha_inicial as timestamp) as fecha_inicial, cast(:fecha_final as timestamp) as fecha_final,
               cast(:fecha_dia as timestamp) as fecha_dia, cast(:aplicacion_id as text) as aplicacion_id
          from sucursales s
         where s.empresa_id = cast(:empresa_id as integer)
           and ((cast(:sucursal_id as integer) <> 0 and s.sucursal_id = cast(:sucursal_id as integer))
                or (cast(:sucursal_id as integer) = 0 and s.sucursal_id in (
                        select us.sucursal_id from usuarios_sucursales us
                         where us.usuario_id = cast(:usuario_id as integer) and us.empresa_id = s.empresa_id
                           and us.aplicacion_id = cast(:aplicacion_id as text))))
         order by s.sucursal_id)", "sucursales");
    cabecera->readOnly().visibleUserParam("usuario_id");
    for (bool porTurno : {true, false})
        cabecera->detail({.field = porTurno ? "qryResumenVtasDetalle" : "qryResumenVtasDetalleDesp",
                          .sql = resumenVentas(porTurno),
                          .table = "liquidaciones_productos",
                          .keys = {},
                          .cascadeUpdates = false,
                          .cascadeDeletes = false});
    b.provider(cabecera)
        .provider(resumen("dspResumenVtasDetalle", true))
        .provider(resumen("dspResumenVtasDetalleDesp", false));
}

void publishLiqDespachador(rpc::Registry& r) {
    auto detalle = [](const char* field, const char* table) {
        return rpc::DetailDef{.field = field,
                              .sql = std::string("select * from ") + table +
                                     " where liquidacion_id = :liquidacion_id order by renglon",
                              .table = table,
                              .keys = {"liquidacion_id", "renglon"},
                              .cascadeUpdates = true,
                              .cascadeDeletes = true};
    };
    auto dspLiquidacion = rpc::Provider::make(
        "dspLiquidacion", "select * from liquidaciones where liquidacion_id = :liquidacion_id", "liquidaciones");
    dspLiquidacion->key({"liquidacion_id"})
        .detail(detalle("qryLiquidacionesProductos", "liquidaciones_productos"))
        .detail(detalle("qryLiquidacionesOtrosProductos", "liquidaciones_otros_productos"))
        .detail(detalle("qryLiquidacionesVentas", "liquidaciones_ventas"))
        .detail(detalle("qryLiquidacionesPagos", "liquidaciones_pagos"));
    auto lineas = [&](const char* name, const char* table) {
        auto d = detalle(name, table);
        auto p = rpc::Provider::make(name, d.sql, table);
        p->key(d.keys).allowMultiple();
        return p;
    };

    auto b = r.module<TdmLiqDespachador>("TdmLiqDespachador");
    b.closeSessionOnCreate()
        .provider(dspLiquidacion)
        .provider(lineas("dspLiquidacionesProductos", "liquidaciones_productos"))
        .provider(lineas("dspLiquidacionesOtrosProductos", "liquidaciones_otros_productos"))
        .provider(lineas("dspLiquidacionesVentas", "liquidaciones_ventas"))
        .provider(lineas("dspLiquidacionesPagos", "liquidaciones_pagos"));
    catalogs::declare(b, {
        {"NextIdLiquidacion", {}, "select nextval('liquidaciones_id_seq')::integer", answer::integer(0),
         "TdmLiqDespachador.NextIdLiquidacion "},
        {"ObtenerEstatusActual", {{"liquidacionId", Arg::Integer}},
         "select estatus from liquidaciones where liquidacion_id = $1",
         answer::text(""), "TdmLiqDespachador.ObtenerEstatusActual "},
    });
    b.method("ObtenerIVA", &TdmLiqDespachador::ObtenerIVA)
        .method("InitTransaccion", &TdmLiqDespachador::InitTransaccion)
        .method("CommitTransaccion", &TdmLiqDespachador::CommitTransaccion)
        .method("RollbackTransaccion", &TdmLiqDespachador::RollbackTransaccion)
        .method("actualizaEstatus", &TdmLiqDespachador::actualizaEstatus,
                {"LiquidacionId", "estatusNuevo", "UsuarioId"})
        .method("confirmaLiquidacion", &TdmLiqDespachador::confirmaLiquidacion, {"liquidacionId", "UsuarioId"})
        .method("cancelaLiquidacion", &TdmLiqDespachador::cancelaLiquidacion, {"liquidacionId", "UsuarioId"})
        .method("aplicarLiquidacion", &TdmLiqDespachador::aplicarLiquidacion, {"liquidacion_id", "usuario_id"})
        .method("desaplicarLiquidacion", &TdmLiqDespachador::desaplicarLiquidacion, {"liquidacion_id", "usuarioId"});
    catalogs::declare(b, {
        {"ventasCreditoTraspasadas", {{"liquidacion_id", Arg::Integer}},
         "select 1 from documentos_cxc where liquidacion_id = $1 limit 1",
         answer::found, "TdmLiqDespachador.ventasCreditoTraspasadas"},
        {"tieneTraspasoPROC",
         {{"empresa_id", Arg::Integer}, {"sucursal_id", Arg::Integer}, {"liquidacion_id", Arg::Integer}},
         R"(
            select 1 from liquidaciones_ventas
             where empresa_id = $1 and sucursal_id = $2 and liquidacion_id = $3
               and estatuscxc = 'TRA' and condicion_pago = 'CRED' and estatusdocto = 'CAR'
             limit 1)", answer::found, "Error en TdmLiqDespachador.tieneTraspasoPROC. "},
        // True when no application touches the documents of the settlement's notes.
        {"tieneAplicacionesDocumentosPROC",
         {{"empresa_id", Arg::Integer}, {"sucursal_id", Arg::Integer}, {"liquidacion_id", Arg::Integer}},
         R"(
            select 1 where not exists (
                select 1 from aplicaciones_documentos ad
                  join liquidaciones_ventas lv on lv.documento_cxc = ad.documento_cxc_id
                 where lv.empresa_id = $1 and lv.sucursal_id = $2 and lv.liquidacion_id = $3))",
         answer::found, "Error en TdmLiqDespachador.tieneAplicacionesDocumentosPROC. "},
    });
    b.method("liquidacionEsCancelablePROC", &TdmLiqDespachador::liquidacionEsCancelablePROC,
             {"empresa_id", "sucursal_id", "liquidacion_id"})
        .method("cancelaTraspasoPROC", &TdmLiqDespachador::cancelaTraspasoPROC,
                {"empresa_id", "sucursal_id", "liquidacion_id"})
        .method("cancelaLiquidacionPROC", &TdmLiqDespachador::cancelaLiquidacionPROC,
                {"empresa_id", "sucursal_id", "liquidacion_id"})
        .method("guardarLiquidacionAplicada", &TdmLiqDespachador::guardarLiquidacionAplicada,
                {"liquidacion", "productos", "otros_productos", "ventas", "pagos", "usuario_id"})
        .method("ejecutaConsultaBalanza", &TdmLiqDespachador::ejecutaConsultaBalanza, {"liquidacionId", "usuario_id"});
    b.method("ObtenerCierreVentas", &TdmLiqDespachador::ObtenerCierreVentas, {"empresa", "sucursal"})
        .method("ObtenerIEPS", &TdmLiqDespachador::ObtenerIEPS, {"producto", "empresa", "fecha"});
    b.method("guardarLiquidacionesZFO", &TdmLiqDespachador::guardarLiquidacionesZFO,
             {"dsLiquidaciones", "dsProductos", "dsOtrosProductos", "dsVentas", "dsPagos", "fecha_turno",
              "aplico_volumetrico", "usuario_id", "fecha_operacion", "fecha_envio", "importe", "empresa_id",
              "sucursal_id", "tipo_deposito_id", "cuenta_bancaria_id", "tipo_envio_id", "referencia_deposito",
              "referencia_documento", "estatus", "mensaje"});
    declaraConsultas(b);
    auto dspVentasCredito = rpc::Provider::make("dspVentasCredito", plantillaCredito(), "");
    dspVentasCredito->readOnly();
    b.method("obtieneVentasDespachadorWS", &TdmLiqDespachador::obtieneVentasDespachadorWS,
             {"SisOp", "despachador", "fechaini", "fechafin", "empresa", "sucursal", "SisOpId", "msgError"})
        .method("obtieneVentasCreditoWS", &TdmLiqDespachador::obtieneVentasCreditoWS,
                {"SisOp", "despachador", "fechaini", "fechafin", "empresa", "sucursal", "SisOpId", "msgError"})
        .provider(dspVentasCredito);
    b.method("ExisteLiquidacionImportada", &TdmLiqDespachador::ExisteLiquidacionImportada,
             {"empresa_id", "sucursal_id", "liquidacion_id_importada"})
        .method("obtenerParametro", &TdmLiqDespachador::obtenerParametro, {"claves", "modulo_id", "empresa_id"})
        .method("obtenerDepositos_TiposXDescripcion", &TdmLiqDespachador::obtenerDepositos_TiposXDescripcion,
                {"empresa_id", "descripcion"})
        .method("obtenerEnvios_TiposXDescripcion", &TdmLiqDespachador::obtenerEnvios_TiposXDescripcion,
                {"empresa_id", "descripcion"})
        .method("obtenerParametroXClave", &TdmLiqDespachador::obtenerParametroXClave, {"clave"})
        .method("retornaDatosXMLTV", &TdmLiqDespachador::retornaDatosXMLTV,
                {"regresaMemData", "msg", "count_liq_aplicadas", "ventasLtosMagna", "ventasLtosPremium",
                 "ventasLtosDiesel", "ventasOProd"})
        .method("getDatasetLiquidacion", &TdmLiqDespachador::getDatasetLiquidacion, {"cds"})
        .method("actImportarLiquidaciones", &TdmLiqDespachador::actImportarLiquidaciones,
                {"ip_Server", "puerto_Server", "ruta_Server", "sucursal_idEquivalencia", "empresa_id", "sucursal_id",
                 "fecha_docto", "msg", "count_liq_aplicadas", "smemProductos", "smemOtrosProductos", "smemVentas",
                 "smemPagos"})
        .method("actImportarLiquidacionesIndividual", &TdmLiqDespachador::actImportarLiquidacionesIndividual,
                {"ip_Server", "puerto_Server", "ruta_Server", "sucursal_idEquivalencia", "empresa_id", "sucursal_id",
                 "fecha_docto"})
        .method("guardarLiquidacionesImportadas", &TdmLiqDespachador::guardarLiquidacionesImportadas,
                {"Liquidaciones", "cdsPagos", "dsVentas", "streamProductos", "streamOtrosProductos", "empresa_id",
                 "sucursal_id", "usuario_id", "fecha_docto", "bln_aplicar_liq", "sucursal_idEquivalencia"});
}

}  // namespace zf::station
