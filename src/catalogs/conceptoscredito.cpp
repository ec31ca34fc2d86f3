// TdmConceptosCredito: the receivables concepts (charges and credits) of a company.
#include "catalogs/conceptoscredito.h"

#include "catalogs/cuentasbancarias.h"
#include "rpc/provider.h"
#include "rpc/registry.h"

namespace zf::catalogs {

Dataset TdmConceptosCredito::obtenerConceptosCredito(int empresa_id) {
    return guarded("Error en TdmConceptosCredito.obtenerConceptosCredito ", [&] {
        return dataset("select * from conceptos_credito where empresa_id = $1 order by concepto_credito_id",
                       empresa_id);
    });
}

int TdmConceptosCredito::nextVal() {
    return guarded("Error en TdmConceptosCredito.nextVal ", [&] {
        return int(db::nextSequence(db(), "conceptos_credito_concepto_credito_id_seq"));
    });
}

// 0 when the company has no concepts (not 1): callers rely on it.
int TdmConceptosCredito::nextClave(int empresaId) {
    return guarded("Error en TdmConceptosCredito.nextClave ", [&] {
        return db().value<int>("select coalesce(max(clave) + 1, 0) from conceptos_credito where empresa_id = $1",
                               empresaId);
    });
}

// The concept's type, "|" and at most one message; the caller reads an empty message as valid.
std::string TdmConceptosCredito::ValidaConceptoCredito(const std::string& concepto, int empresa,
                                                       const std::string& cuenta_bancaria) {
    return guarded("Error en TdmConceptosCredito.ValidaConceptoCredito ", [&] {
        auto r = db().query(R"(
            select coalesce(tipo, '') as tipo, coalesce(requiere_cuenta_bancaria, false) as requiere_cuenta_bancaria
              from conceptos_credito
             where empresa_id = $1 and concepto = $2 and estatus = 'AC'
             order by concepto_credito_id limit 1)",
                            empresa, concepto);
        if (r.rowCount() == 0) return std::string("|No existe el concepto de crédito. ");
        std::string out = r.get<std::string>(0, "tipo") + "|";
        if (!r.get<bool>(0, "requiere_cuenta_bancaria")) return out;
        if (cuenta_bancaria.empty()) return out + "Falta especificar la cuenta bancaria. ";
        if (!existeCuentaBancaria(db(), empresa, cuenta_bancaria))
            return out + "No existe la cuenta bancaria o esta dada de baja. ";
        if (!cuentaBancariaEsAcreedora(db(), empresa, cuenta_bancaria))
            return out + "La cuenta bancaria no corresponde a una cuenta de ingresos.";
        return out;
    });
}

int TdmConceptosCredito::obtenerIdConcepto(const std::string& concepto, int empresa) {
    return guarded("Error en TdmConceptosCredito.obtenerIdConcepto ", [&] {
        return db().value<std::optional<int>>(R"(
            select concepto_credito_id from conceptos_credito
             where empresa_id = $1 and concepto = $2
             order by concepto_credito_id limit 1)",
                                              empresa, concepto)
            .value_or(0);
    });
}

bool TdmConceptosCredito::ExisteCuentaBancaria(int empresa, const std::string& cuenta) {
    return guarded("Error en TdmConceptosCredito.ExisteCuentaBancaria ",
                   [&] { return existeCuentaBancaria(db(), empresa, cuenta); });
}

bool TdmConceptosCredito::CuentaBancariaEsAcreedora(int empresa, const std::string& cuenta) {
    return guarded("Error en TdmConceptosCredito.CuentaBancariaEsAcreedora ",
                   [&] { return cuentaBancariaEsAcreedora(db(), empresa, cuenta); });
}

std::string TdmConceptosCredito::getTipoConcepto(int empresa_id, int concepto_id) {
    return guarded("Error en TdmConceptosCredito.getTipoConcepto ", [&] {
        return db().value<std::optional<std::string>>(
                       "select tipo from conceptos_credito where empresa_id = $1 and concepto_credito_id = $2",
                       empresa_id, concepto_id)
            .value_or("");
    });
}

std::string TdmConceptosCredito::getTipoByConcepto(int empresa_id, const std::string& concepto) {
    return guarded("Error en TdmConceptosCredito.getTipoByConcepto ", [&] {
        return db().value<std::optional<std::string>>(R"(
            select tipo from conceptos_credito where empresa_id = $1 and concepto = $2
             order by concepto_credito_id limit 1)",
                                                      empresa_id, concepto)
            .value_or("");
    });
}

void publishConceptosCredito(rpc::Registry& r) {
    constexpr const char* kMovimientos =
        "select * from conceptos_credito_movimientos where concepto_credito_id = :concepto_credito_id";
    auto dsp = rpc::Provider::make("dspConceptosCredito",
                                   "select * from conceptos_credito where concepto_credito_id = :concepto_credito_id",
                                   "conceptos_credito");
    dsp->key({"concepto_credito_id"});
    dsp->detail({.field = "qryConceptosCreditoMovtos",
                 .sql = kMovimientos,
                 .table = "conceptos_credito_movimientos",
                 .keys = {"concepto_credito_movimiento_id"},
                 .cascadeUpdates = false,
                 .cascadeDeletes = false});
    auto movimientos = rpc::Provider::make("dspConceptosCreditoMovtos", kMovimientos, "conceptos_credito_movimientos");
    movimientos->key({"concepto_credito_movimiento_id"});
    r.module<TdmConceptosCredito>("TdmConceptosCredito")
        .closeSessionOnCreate()
        .method("obtenerConceptosCredito", &TdmConceptosCredito::obtenerConceptosCredito)
        .method("nextVal", &TdmConceptosCredito::nextVal)
        .method("nextClave", &TdmConceptosCredito::nextClave)
        .method("ValidaConceptoCredito", &TdmConceptosCredito::ValidaConceptoCredito)
        .method("obtenerIdConcepto", &TdmConceptosCredito::obtenerIdConcepto)
        .method("ExisteCuentaBancaria", &TdmConceptosCredito::ExisteCuentaBancaria)
        .method("CuentaBancariaEsAcreedora", &TdmConceptosCredito::CuentaBancariaEsAcreedora)
        .method("getTipoConcepto", &TdmConceptosCredito::getTipoConcepto)
        .method("getTipoByConcepto", &TdmConceptosCredito::getTipoByConcepto)
        .provider(dsp)
        .provider(movimientos);
}

}  // namespace zf::catalogs
