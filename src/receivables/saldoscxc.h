// SQL pieces of the receivables balances, shared by the balance methods and the report providers.
// Each takes the SQL texts of its inputs ("$4" or ":anio::integer"), so that methods with positional
// and providers with named parameters say the same thing.
#pragma once
#include <string>

namespace zf::receivables::saldos {

// The month's first day f and last day l, as a row source aliased p; a month outside 1-12 fails.
inline std::string periodo(const std::string& anio, const std::string& mes) {
    return "(select make_date(" + anio + ", " + mes + ", 1) as f, (make_date(" + anio + ", " + mes +
           ", 1) + interval '1 month - 1 day')::date as l) p";
}

// Over documents d and the period p: charges' minus credits' `columna` dated before f, counting a
// document that is not cancelled or (when `canceladaDespues`) was cancelled after f.
inline std::string aperturaDocumentos(const char* columna = "importe", bool canceladaDespues = true) {
    std::string vivo = canceladaDespues ? "(coalesce(d.estatus, '') <> 'CAN' or d.fecha_cancelacion > p.f)"
                                        : "coalesce(d.estatus, '') <> 'CAN'";
    return std::string("coalesce(sum(case when d.fecha < p.f and ") + vivo + " then case d.tipo when 'C' then d." +
           columna + " when 'A' then -d." + columna + " end end), 0)::numeric(15,2)";
}

// Over documents d and the period p: the `importe` of documents of `tipo` dated f to l, counting a
// document not cancelled or cancelled after l.
inline std::string mesDocumentos(const char* tipo) {
    return std::string("coalesce(sum(case when d.tipo = '") + tipo +
           "' and d.fecha between p.f and p.l and (coalesce(d.estatus, '') <> 'CAN' or d.fecha_cancelacion > p.l) "
           "then d.importe end), 0)::numeric(15,2)";
}

// saldo_inicial, cargos and abonos over documents d and the period p.
inline std::string cifrasDocumentos(const char* apertura = "importe", bool canceladaDespues = true) {
    return aperturaDocumentos(apertura, canceladaDespues) + " as saldo_inicial, " + mesDocumentos("C") +
           " as cargos, " + mesDocumentos("A") + " as abonos";
}

// saldo_inicial, cargos and abonos over balance rows s: the rows of earlier months, and of the month.
inline std::string cifrasSaldos(const std::string& anio, const std::string& mes) {
    std::string enMes = "s.anio = " + anio + " and s.mes = " + mes;
    return "coalesce(sum(case when s.anio < " + anio + " or (s.anio = " + anio + " and s.mes < " + mes +
           ") then s.cargos - s.abonos end), 0)::numeric(15,2) as saldo_inicial, coalesce(sum(case when " + enMes +
           " then s.cargos end), 0)::numeric(15,2) as cargos, coalesce(sum(case when " + enMes +
           " then s.abonos end), 0)::numeric(15,2) as abonos";
}

// A balance row x without opening, charges or credits is left out.
inline std::string conCifras(const char* x = "x") {
    std::string a(x);
    return "not (" + a + ".saldo_inicial = 0 and " + a + ".cargos = 0 and " + a + ".abonos = 0)";
}

// An executive's name over employee alias e: "SIN ASIGNAR" when missing or empty, up to 60 characters.
inline std::string ejecutivo(const char* e) {
    std::string a(e);
    return "coalesce(nullif(left(" + a + ".nombre, 60), ''), 'SIN ASIGNAR')::varchar(60)";
}

}  // namespace zf::receivables::saldos
