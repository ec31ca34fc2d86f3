// TdmClavesConfig: per company, how the keys of the inventory catalogs are formed.
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "security/usuarios.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// A row that InicializacionClaves writes for a company. The columns with the same value in all
// rows are literals in its insert, so only what differs is held here.
struct ClaveDefault {
    const char* clave;
    const char* descripcion;
    int longitud;
};

// The inventory catalogs' default key formats: numeric, filled with 0 on the left.
constexpr ClaveDefault kClavesDefault[] = {
    {"LINEAS", "LINEAS", 3},
    {"SUBLNA", "SUBLINEAS", 3},
    {"TIPLNA", "TIPOS DE LINEA", 1},
    {"ARTICS", "ARTICULOS", 4},
    {"SERVIC", "SERVICIOS", 4},
};

}  // namespace

class TdmClavesConfig final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Puts the company back to the default formats. The delete filters by company alone, so its
    // adjusted formats go too, whatever their modulo. Repeating the call gives the same rows.
    void InicializacionClaves(int empresa_id) {
        guarded("Error en TdmClavesConfig.InicializacionClaves. ", [&] {
            // Delete and inserts share one transaction, so a failed insert does not leave the
            // company without key formats.
            db::Transaction tx(db());
            db().exec("delete from aplicaciones.apl_claves_config where empresa_id = $1", empresa_id);
            for (const ClaveDefault& d : kClavesDefault)
                db().exec(R"(
                    insert into aplicaciones.apl_claves_config
                        (clave, modulo, empresa_id, descripcion, campo, longitud, tipo, relleno, numero_relleno)
                    values ($1, 'JXINV', $2, $3, 'clave', $4, 'N', 'IZ', 0))",
                          d.clave, empresa_id, d.descripcion, d.longitud);
            tx.commit();
        });
    }

    // The key formats of the modules the user reaches in the company; user 0 is the superuser.
    Dataset ObtenerClavesConfig(int empresa_id, int usuario_id, const std::string& aplicacion_id) {
        return guarded("Error en TdmClavesConfig.ObtenerClavesConfig. ", [&] {
            // The module subquery goes between head and tail, which open and close its
            // parenthesis.
            const std::string head = "select * from aplicaciones.apl_claves_config where empresa_id = $1 and modulo in (";
            const std::string tail = ") order by clave";
            if (usuario_id == 0)
                return dataset(head + security::xSQLModulosSU(2) + tail, empresa_id, aplicacion_id);
            // The numbers given to the security helpers are placeholder positions and must agree
            // with the order of the bound values: here $1 is the company, $2 the user and $3 the
            // application. The superuser variant binds no user, so there the application is $2.
            return dataset(head + security::xSQLModulos(2, 1, 3) + tail, empresa_id, usuario_id, aplicacion_id);
        });
    }
};

void publishClavesConfig(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspClavesConfig", R"(
        select * from aplicaciones.apl_claves_config
         where clave = :clave and modulo = :modulo and empresa_id = :empresa_id)", "aplicaciones.apl_claves_config");
    // The three columns repeat the where clause above, so one select addresses one key format of
    // one company.
    dsp->key({"clave", "modulo", "empresa_id"});
    dsp->params({to::nothing("clave"), to::nothing("modulo"), to::company("empresa_id")});
    // Each list in braces follows its method's parameter order.
    r.module<TdmClavesConfig>("TdmClavesConfig")
        .method("InicializacionClaves", &TdmClavesConfig::InicializacionClaves, {to::company("empresa_id")})
        .method("ObtenerClavesConfig", &TdmClavesConfig::ObtenerClavesConfig,
                {to::company("empresa_id"), to::user("usuario_id"), to::nothing("aplicacion_id")})
        .provider(dsp);
}

}  // namespace zf::organisation
