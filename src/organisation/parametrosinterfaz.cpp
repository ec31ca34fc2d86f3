/*
 * Loads a company's interface parameters with one query into a map from clave to value, then fills
 * a single record from that map; a missing text stays empty and a missing number stays 0. Two more
 * lookups add the equivalent company and branch numbers from the orvantis tables. The reader
 * writes nothing to the database and does all its queries on the caller's connection.
 */
#include "organisation/parametrosinterfaz.h"

#include <charconv>
#include <map>
#include <optional>

#include "core/ini.h"
#include "db/result.h"
#include "organisation/sparametros.h"

namespace zf::organisation {

namespace {

// The whole trimmed text has to be one integer: " 42 " gives 42, while "12a", "+5", a blank text
// or a number too large for int give nullopt.
std::optional<int> entero(const std::string& texto) {
    std::string t = trim(texto);
    int v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

TParametrosInterfazQ7 obtenerparametrosinterfaz_q7(db::Connection& c, const Settings& s, int empresa, int sucursal,
                                                    EquivalenciaEmpresa origen) {
    TParametrosInterfazQ7 p;
    // The left join keeps the parameters even when the company has no row in empresas.
    db::Result r = c.query(R"(
        select p.empresa_id, p.clave, p.valor, e.rfc
          from parametros p left join empresas e on p.empresa_id = e.empresa_id
         where p.empresa_id = $1 and p.modulo_id = 'INTER')",
                           empresa);
    std::map<std::string, std::string> valores;
    if (r.rowCount() > 0) {
        p.existenparametros = !r.isNull(0, 0) && r.get<int>(0, 0) > 0;
        p.empresaRFC = r.get<std::string>(0, 3);
    }
    for (size_t i = 0; i < r.rowCount(); ++i) {
        std::string clave = r.get<std::string>(i, 1);
        // emplace keeps the first value met for a clave, so a later row with the same clave
        // changes nothing.
        valores.emplace(clave, valorEnClaro(s, clave, r.get<std::string>(i, 2)));
    }
    auto valor = [&](const char* clave) {
        auto it = valores.find(clave);
        return it == valores.end() ? std::string() : it->second;
    };
    auto numero = [&](const char* clave) { return entero(valor(clave)).value_or(0); };
    p.aplica_interfazconcxp = trim(valor("INTAC")) == "S";
    p.genera_cxpenlinea = trim(valor("INTGL")) == "S";
    // A blank INTPE is no error and leaves the plant at 0.
    if (!trim(valor("INTPE")).empty()) {
        auto v = entero(valor("INTPE"));
        if (!v) throw Error("'" + valor("INTPE") + "' no es un valor entero válido");
        p.planta_aplicafactura = *v;
    }
    p.url_ws = valor("INTHW");
    p.usuario_ws = valor("INTUW");
    p.password_ws = valor("INTCW");
    p.host_bd = valor("INTHB");
    p.puerto_bd = numero("INTPB");
    p.nombre_bd = valor("INTNB");
    p.usuario_bd = valor("INTUB");
    p.password_bd = valor("INTCB");
    p.url_wsSS = valor("INWSS");
    p.tiempo_wsSS = numero("INTSS");

    auto suc = c.query(R"(select coalesce(empresa_ov, 0), coalesce(sucursal_ov, 0)
                            from orvantis.equivalencia_sucursales where empresa_id = $1 and sucursal_id = $2 limit 1)",
                       empresa, sucursal);
    if (suc.rowCount() > 0) p.sucursal_equivalente = suc.get<int>(0, 1);
    // DeSucursal reuses the branch row read above; without such a row the company number stays 0.
    if (origen == EquivalenciaEmpresa::DeSucursal) {
        if (suc.rowCount() > 0) p.empresa_equivalente = suc.get<int>(0, 0);
    } else {
        p.empresa_equivalente =
            c.value<std::optional<int>>(
                 "select empresa_ov from orvantis.equivalencia_empresas where empresa_id = $1 limit 1", empresa)
                .value_or(0);
    }
    return p;
}

}  // namespace zf::organisation
