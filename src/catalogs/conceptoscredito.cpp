// TdmConceptosCredito: the receivables concepts (charges and credits) of a company.
#include "catalogs/conceptoscredito.h"

#include "catalogs/catalogform.h"
#include "catalogs/cuentasbancarias.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

// The concept's type, "|" and at most one message; the caller reads an empty message as valid.
std::string TdmConceptosCredito::ValidaConceptoCredito(const std::string& concepto, int empresa,
                                                       const std::string& cuenta_bancaria) {
    // The checks run in a fixed order and the first one that fails returns, which is why two
    // messages never pile up. A concept of type "C" that requires an account gives "C|Falta
    // especificar la cuenta bancaria. " when the account is empty, and "C|" alone when every check
    // passes.
    return guarded("Error en TdmConceptosCredito.ValidaConceptoCredito ", [&] {
        // Both columns are coalesced so that the typed reads below never meet a null: a null type
        // becomes an empty text, and a null flag counts as not requiring an account. Among active
        // concepts sharing a code, the lowest id decides.
        auto r = db().query(R"(
            select coalesce(tipo, '') as tipo, coalesce(requiere_cuenta_bancaria, false) as requiere_cuenta_bancaria
              from conceptos_credito
             where empresa_id = $1 and concepto = $2 and estatus = 'AC'
             order by concepto_credito_id limit 1)",
                            empresa, concepto);
        // Without a concept there is no type to report, so the bar comes first. An inactive
        // concept ends here too, as the query asks for 'AC'.
        if (r.rowCount() == 0) return std::string("|No existe el concepto de crédito. ");
        std::string out = r.get<std::string>(0, "tipo") + "|";
        // A concept that does not require an account is valid at this point, and an account number
        // passed along with it is not looked at.
        if (!r.get<bool>(0, "requiere_cuenta_bancaria")) return out;
        if (cuenta_bancaria.empty()) return out + "Falta especificar la cuenta bancaria. ";
        // Both account checks are needed: this one looks only at the status, the next only at the
        // kind of account, and an inactive income account would pass the next one.
        if (db().query(kCuentaActiva, empresa, cuenta_bancaria).rowCount() == 0)
            return out + "No existe la cuenta bancaria o esta dada de baja. ";
        if (db().query(kCuentaDeIngresos, empresa, cuenta_bancaria).rowCount() == 0)
            return out + "La cuenta bancaria no corresponde a una cuenta de ingresos.";
        return out;
    });
}

// There is no status condition here, unlike in ValidaConceptoCredito, so the id returned may
// belong to a concept which that method reports as not existing.
int TdmConceptosCredito::obtenerIdConcepto(const std::string& concepto, int empresa) {
    return guarded("Error en TdmConceptosCredito.obtenerIdConcepto ", [&] {
        // The optional lets a missing row come back as no value, which value_or turns into 0. The
        // order by makes the answer stable when a company has the code more than once.
        return db().value<std::optional<int>>(R"(
            select concepto_credito_id from conceptos_credito
             where empresa_id = $1 and concepto = $2
             order by concepto_credito_id limit 1)",
                                              empresa, concepto)
            .value_or(0);
    });
}

void publishConceptosCredito(rpc::Registry& r) {
    // One statement serves both the movements nested in the concept and the provider that reads
    // them alone, so the two return the same rows.
    constexpr const char* kMovimientos =
        "select * from conceptos_credito_movimientos where concepto_credito_id = :concepto_credito_id";
    auto dsp = rpc::Provider::make("dspConceptosCredito",
                                   "select * from conceptos_credito where concepto_credito_id = :concepto_credito_id",
                                   "conceptos_credito");
    dsp->params({to::row("concepto_credito_id", "conceptos_credito", "concepto_credito_id")});
    dsp->key({"concepto_credito_id"});
    // The movements hang from the concept through :concepto_credito_id, the same parameter name
    // the master query uses. Both cascades are off, so this detail does not carry a change or
    // removal of the concept down to its movements.
    dsp->detail({.field = "qryConceptosCreditoMovtos",
                 .sql = kMovimientos,
                 .table = "conceptos_credito_movimientos",
                 .keys = {"concepto_credito_movimiento_id"},
                 .cascadeUpdates = false,
                 .cascadeDeletes = false});
    // The parameter is the parent concept's id while the key is the movement's own, since one
    // concept can have several movements.
    auto movimientos = rpc::Provider::make("dspConceptosCreditoMovtos", kMovimientos, "conceptos_credito_movimientos");
    movimientos->params({to::row("concepto_credito_id", "conceptos_credito", "concepto_credito_id")});
    movimientos->key({"concepto_credito_movimiento_id"});

    auto b = r.module<TdmConceptosCredito>("TdmConceptosCredito");
    b.closeSessionOnCreate().provider(dsp).provider(movimientos);
    // nextVal uses up a sequence value on each call, even if no concept is then saved. nextClave
    // reserves nothing: with 7 as the company's highest clave it answers 8 until a row with 8 is
    // stored. With no rows max is null, and null + 1 is still null, hence the fallback.
    declare(b, {
        {"obtenerConceptosCredito", {{to::company("empresa_id"), Arg::Integer}},
         "select * from conceptos_credito where empresa_id = $1 order by concepto_credito_id", answer::rows,
         "Error en TdmConceptosCredito.obtenerConceptosCredito "},
        {"nextVal", {}, "select nextval('conceptos_credito_concepto_credito_id_seq')::integer", answer::integer(0),
         "Error en TdmConceptosCredito.nextVal "},
        // 0, not 1, when the company has no concepts: callers rely on it.
        {"nextClave", {{to::company("empresaId"), Arg::Integer}},
         "select max(clave) + 1 from conceptos_credito where empresa_id = $1",
         answer::integer(0), "Error en TdmConceptosCredito.nextClave "},
    });
    // The marks follow the parameter order of the C++ methods, where the company comes second,
    // while the declared statements list it first because it is their $1.
    b.method("ValidaConceptoCredito", &TdmConceptosCredito::ValidaConceptoCredito,
             {to::nothing("concepto"), to::company("empresa"), to::nothing("cuenta_bancaria")})
        .method("obtenerIdConcepto", &TdmConceptosCredito::obtenerIdConcepto,
                {to::nothing("concepto"), to::company("empresa")});

    // The two account lookups run the very statements ValidaConceptoCredito uses, so a client
    // asking beforehand gets the same verdict. Neither type lookup filters by status: an inactive
    // concept still yields its type, and a concept that is not found yields an empty text.
    declare(b, {
        {"ExisteCuentaBancaria", {{to::company("empresa"), Arg::Integer}, {to::nothing("cuenta"), Arg::String}}, kCuentaActiva, answer::found,
         "Error en TdmConceptosCredito.ExisteCuentaBancaria "},
        {"CuentaBancariaEsAcreedora", {{to::company("empresa"), Arg::Integer}, {to::nothing("cuenta"), Arg::String}},
         kCuentaDeIngresos, answer::found,
         "Error en TdmConceptosCredito.CuentaBancariaEsAcreedora "},
        {"getTipoConcepto", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("concepto_id"), Arg::Integer}},
         "select tipo from conceptos_credito where empresa_id = $1 and concepto_credito_id = $2", answer::text(""),
         "Error en TdmConceptosCredito.getTipoConcepto "},
        {"getTipoByConcepto", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("concepto"), Arg::String}}, R"(
            select tipo from conceptos_credito where empresa_id = $1 and concepto = $2
             order by concepto_credito_id limit 1)",
         answer::text(""), "Error en TdmConceptosCredito.getTipoByConcepto "},
    });
}

}  // namespace zf::catalogs
