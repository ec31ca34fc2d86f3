// TdmMetodosPago: a company's SAT payment forms, brought to the tax authority's list on request.
#include "catalogs/catalogform.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// The SAT list Inicializar keeps active, in insertion order. "12" and "15" differ from the list
// company registration seeds: a first run on a registered company retires those two rows.
constexpr const char* kFormasPago = R"((values
    (1, '01', 'EFECTIVO'), (2, '02', 'CHEQUE NOMINATIVO'), (3, '03', 'TRANSFERENCIA ELECTRÓNICA DE FONDOS'),
    (4, '04', 'TARJETA DE CRÉDITO'), (5, '05', 'MONEDERO ELECTRÓNICO'), (6, '06', 'DINERO ELECTRÓNICO'),
    (7, '08', 'VALES DE DESPENSA'), (8, '12', 'DACIÓN DE PAGO'), (9, '13', 'PAGO POR SUBROGACIÓN'),
    (10, '14', 'PAGO POR CONSIGNACIÓN'), (11, '15', 'CONDONACION'), (12, '17', 'COMPENSACIÓN'),
    (13, '23', 'NOVACIÓN'), (14, '24', 'CONFUSIÓN'), (15, '25', 'REMISIÓN DE DEUDA'),
    (16, '26', 'PRESCRIPCIÓN O CADUCIDAD'), (17, '27', 'A SATISFACCIÓN DEL ACREEDOR'),
    (18, '28', 'TARJETA DE DÉBITO'), (19, '29', 'TARJETA DE SERVICIOS'), (20, '30', 'APLICACIÓN DE ANTICIPOS'),
    (21, '99', 'POR DEFINIR')) as v (orden, clave, descripcion))";

}  // namespace

class TdmMetodosPago final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Two statements without a transaction: a second run completes a failed one, since both skip
    // what is already in place.
    void Inicializar(int empresa_id) {
        guarded("TdmMetodosPago.Inicializar ", [&] {
            db().exec(std::string(R"(
                update formas_pago f set estatus = 'BA'
                 where f.empresa_id = $1 and f.estatus = 'AC'
                   and not exists (select 1 from )") + kFormasPago + R"(
                                    where v.clave = f.clave and v.descripcion = f.descripcion))",
                      empresa_id);
            db().exec(std::string(R"(
                insert into formas_pago (empresa_id, clave, descripcion, estatus)
                select $1, v.clave, v.descripcion, 'AC'
                  from )") + kFormasPago + R"(
                 where not exists (select 1 from formas_pago f
                                    where f.empresa_id = $1 and f.estatus = 'AC'
                                      and f.clave = v.clave and f.descripcion = v.descripcion)
                 order by v.orden)",
                      empresa_id);
        });
    }
};

void publishMetodosPago(rpc::Registry& r) {
    auto dsp = rpc::Provider::make("dspMetodosPago", "select * from formas_pago where forma_pago_id = :forma_pago_id",
                                   "formas_pago");
    dsp->params({to::row("forma_pago_id", "formas_pago", "forma_pago_id")});
    dsp->key({"forma_pago_id"});
    r.module<TdmMetodosPago>("TdmMetodosPago")
        .closeSessionOnCreate()
        .described(describe({"obtenerMetodosPago", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select f.*, s.*
              from formas_pago f
              left join catalogossat.sat_formas_pago s on s.idforma_pagosat = f.clave
             where f.empresa_id = $1 and f.estatus = 'AC')",
                             answer::rows, "TdmMetodosPago.obtenerMetodosPago "}))
        .method("Inicializar", &TdmMetodosPago::Inicializar, {to::company("empresa_id")})
        .provider(dsp);
}

}  // namespace zf::catalogs
