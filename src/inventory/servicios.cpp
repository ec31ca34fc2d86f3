// TdmServicios: services, the non-stock items of service requisitions and service orders.
#include "catalogs/catalogform.h"
#include "db/connection.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

using catalogs::Arg;
namespace answer = catalogs::answer;

namespace {

// An integer field of a client's row: null stays null.
Value entero(const DataSource& ds, size_t row, std::string_view campo) {
    Value v = ds.cell(row, campo);
    return v.isNull() ? Value() : Value(v.asInt());
}

// Null is passed on as null, not as an empty text, so the column is stored without a value.
Value texto(const DataSource& ds, size_t row, std::string_view campo) {
    Value v = ds.cell(row, campo);
    return v.isNull() ? Value() : Value(v.asString());
}

}  // namespace

// Holds the writes of the service catalog, each in its own transaction; the reads are plain
// queries declared in publishServicios. Both writes take the same fields from the client's row, so
// a new column has to be added to the two statements and to their argument lists in the same
// order.
class TdmServicios final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Nothing stands against retiring a service.
    std::string ValidarBajaServicio(int servicio) {
        (void)servicio;
        // The answer is the same for every key, and no table is consulted.
        return "";
    }

    // The new key is not returned.
    void RegistraServicio(const Dataset& ds) {
        guarded("Error en TdmServicios.RegistraServicio. ", [&] {
            // Only the dataset's current row is registered; other rows it may hold are ignored.
            size_t i = currentRow(*ds);
            db::Transaction tx(db());
            // The key comes from the sequence, and a servicio_id sent in the row is not read.
            // Sequence values are not given back on rollback, so a failed insert leaves a gap in
            // the numbering.
            int id = getNextId();
            db().exec(R"(
                insert into inventarios.inv_servicios
                       (servicio_id, clave, linea_id, sublinea_id, codigo_servicio, descripcion, empresa_id, estatus,
                        usuario, momento)
                values ($1, $2, $3, $4, $5, $6, $7, $8, $9, current_timestamp))",
                      id, texto(*ds, i, "clave"), entero(*ds, i, "linea_id"), entero(*ds, i, "sublinea_id"),
                      texto(*ds, i, "codigo_servicio"), texto(*ds, i, "descripcion"), entero(*ds, i, "empresa_id"),
                      texto(*ds, i, "estatus"), entero(*ds, i, "usuario"));
            // An exception in the insert skips this line, so the new row is kept only when the
            // whole body succeeds.
            tx.commit();
        });
    }

    // A service that is not there is no error: nothing is updated.
    void ModificaServicio(const Dataset& ds) {
        guarded("Error en TdmServicios.ModificaServicio. ", [&] {
            size_t i = currentRow(*ds);
            db::Transaction tx(db());
            // Every listed column is overwritten, so a field that arrives null clears the stored
            // value. A null servicio_id equals no row and therefore updates nothing.
            db().exec(R"(
                update inventarios.inv_servicios
                   set clave = $2, linea_id = $3, sublinea_id = $4, codigo_servicio = $5, descripcion = $6,
                       empresa_id = $7, estatus = $8, usuario = $9, momento = current_timestamp
                 where servicio_id = $1)",
                      entero(*ds, i, "servicio_id"), texto(*ds, i, "clave"), entero(*ds, i, "linea_id"),
                      entero(*ds, i, "sublinea_id"), texto(*ds, i, "codigo_servicio"), texto(*ds, i, "descripcion"),
                      entero(*ds, i, "empresa_id"), texto(*ds, i, "estatus"), entero(*ds, i, "usuario"));
            tx.commit();
        });
    }

private:
    // The sequence value is narrowed to int, so keys must stay within 32 bits.
    int getNextId() { return int(db::nextSequence(db(), "inventarios.inv_servicios_servicio_id_seq")); }
};

// Makes the module callable: the provider serves one service by key, the declared queries answer
// the lookups, and the class methods do the writes.
void publishServicios(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspServicios", "select * from inventarios.inv_servicios where servicio_id = :servicio_id",
        "inventarios.inv_servicios");
    dsp->key({"servicio_id"});
    // The name must match the :servicio_id placeholder in the provider's select.
    dsp->params({to::row("servicio_id", "inventarios.inv_servicios", "servicio_id")});
    auto b = r.module<TdmServicios>("TdmServicios");
    b.provider(dsp);
    // The left joins keep a service whose line or sub-line is missing, with a null label; they
    // also match the company, so another company's line never supplies one. For the suggested key,
    // claves "7", " 12 " and "A3" give 13, and no numeric clave gives 1. The limit of nine digits
    // keeps the cast and the added 1 within integer range. The suggestion reserves nothing, so two
    // clients asking before either saves get the same number.
    catalogs::declare(b, {
        {"ExisteCodigoServicio", {{to::company("empresa_id"), Arg::Integer}, {to::nothing("codigo"), Arg::String}},
         "select 1 from inventarios.inv_servicios where empresa_id = $1 and codigo_servicio = $2 limit 1",
         answer::found, "Error en TdmServicios.ExisteCodigoServicio. "},
        {"CargarServicios", {{to::company("empresa_id"), Arg::Integer}}, R"(
            select v.*, l.clave || ' ' || l.descripcion as linea, s.clave || ' ' || s.descripcion as sublinea
              from inventarios.inv_servicios v
              left join inventarios.inv_lineas l on l.linea_id = v.linea_id and l.empresa_id = v.empresa_id
              left join inventarios.inv_sublineas s on s.sublinea_id = v.sublinea_id and s.empresa_id = v.empresa_id
             where v.empresa_id = $1
             order by v.codigo_servicio)",
         answer::rows, "Error en TdmServicios.CargarServicios. "},
        // Keys are compared as numbers; a key that is not a whole number takes no part (docs/schema.md).
        {"ObtenerClaveSugerida", {{to::company("empresa"), Arg::Integer}, {to::nothing("linea"), Arg::Integer}, {to::nothing("sublinea"), Arg::Integer}}, R"(
            select coalesce(max(btrim(clave)::integer), 0) + 1
              from inventarios.inv_servicios
             where empresa_id = $1 and linea_id = $2 and sublinea_id = $3 and btrim(clave) ~ '^[0-9]{1,9}$')",
         answer::integer(1), "Error en TdmServicios.ObtenerClaveSugerida "},
    });
    // Registering names only the line and sub-line keys because the service has no key yet;
    // modifying names the service's key as well.
    b.method("ValidarBajaServicio", &TdmServicios::ValidarBajaServicio, {to::row("servicio", "inventarios.inv_servicios", "servicio_id")})
        .method("RegistraServicio", &TdmServicios::RegistraServicio,
                 {to::rows("ds", {{"linea_id", "inventarios.inv_lineas", "linea_id"}, {"sublinea_id", "inventarios.inv_sublineas", "sublinea_id"}})})
        .method("ModificaServicio", &TdmServicios::ModificaServicio,
                 {to::rows("ds", {{"servicio_id", "inventarios.inv_servicios", "servicio_id"}, {"linea_id", "inventarios.inv_lineas", "linea_id"},
                                  {"sublinea_id", "inventarios.inv_sublineas", "sublinea_id"}})});
}

}  // namespace zf::inventory
