// TdmTiposMovtosAlmacen: the per-company catalog of warehouse movement types, and the system types the
// documents create on demand.
#include "inventory/tiposmovtosalmacen.h"

#include "catalogs/catalogform.h"
#include "db/result.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace tipos {

namespace {

// What sistema needs to find a system type and, failing that, to insert it. All of it except the
// company is constant, which is what allows the column names to be pasted into the SQL text.
struct Definicion {
    // Serves as search column and as part of the lock name. It must also appear in banderas with
    // the value true, or the row just inserted would not be found again.
    const char* bandera;
    const char* clave;
    const char* descripcion;
    const char* tipo;
    // Names and values pair up by position: in "modificable, cancelaentradacompra" with "false,
    // true", only the second flag is set. Flags left out take the column's default.
    const char* banderas;  // the flag columns written, and their values
    const char* valores;
};

const Definicion& definicion(Sistema s) {
    // The entries follow the order of Sistema, whose value is the index below. A new system type
    // must go in the same place in both, or callers would silently get another type.
    static const Definicion d[] = {
        {"entradacompra", "EC", "ENTRADA X COMPRA", "E", "entradacompra, surtidorequisicion, modificable",
         "true, false, false"},
        {"cancelaentradacompra", "CEC", "CANCELACIÓN DE ENTRADA X COMPRA", "E", "modificable, cancelaentradacompra",
         "false, true"},
        {"surtidorequisicion", "SSR", "SALIDA X SURTIDO DE REQUISICION", "S",
         "entradacompra, surtidorequisicion, modificable", "false, true, false"},
        {"inventarioinicial", "II", "INVENTARIO INICIAL", "E",
         "entradacompra, surtidorequisicion, inventarioinicial, modificable", "false, false, true, false"},
        {"notacredito", "SNC", "SALIDA X NOTA DE CREDITO", "S",
         "entradacompra, surtidorequisicion, modificable, notacredito", "false, false, false, true"},
        {"surtidoentradacompra", "SEC", "SURTIDO DE ENTRADA X COMPRA", "S", "modificable, surtidoentradacompra",
         "false, true"},
        {"cancelasurtidoentradacompra", "CSEC", "CANCELACIÓN DE SURTIDO DE ENTRADA X COMPRA", "S",
         "modificable, cancelasurtidoentradacompra", "false, true"},
        {"entradaxdevcconsumo", "EDCC", "ENTRADA X DEVOLUCION DE CENTRO DE CONSUMO", "E",
         "modificable, entradaxdevcconsumo", "false, true"},
    };
    return d[static_cast<int>(s)];
}

}  // namespace

int sistema(db::Connection& c, int empresa, Sistema s) {
    const Definicion& d = definicion(s);
    // A column name cannot be a bound parameter, so the flag is concatenated. min answers one row
    // even when nothing matches, with null, which is why the result is read as an optional.
    const std::string busca = std::string("select min(tipo_movto_id) from inventarios.inv_tipos_movtos_almacen "
                                          "where empresa_id = $1 and ") + d.bandera + " = true";
    // Found without a lock once the type exists; the first creation is serialised.
    if (auto id = c.value<std::optional<int>>(busca, empresa)) return *id;
    db::Transaction tx(c);
    // The lock belongs to the transaction and is released when that ends, so the transaction must
    // be open first. For company 3 and the first entry the hashed name is
    // inv_tipos_movtos_almacen/3/entradacompra.
    c.exec("select pg_advisory_xact_lock(hashtextextended('inv_tipos_movtos_almacen/' || $1 || '/' || $2, 0))",
           empresa, std::string(d.bandera));
    // Looks again under the lock, because a call that held it earlier may have inserted the type
    // since the first search. Without this both calls would insert one.
    if (auto id = c.value<std::optional<int>>(busca, empresa)) {
        tx.commit();
        return *id;
    }
    c.exec(std::string("insert into inventarios.inv_tipos_movtos_almacen (empresa_id, clave, descripcion, tipo, "
                       "estatus, ") + d.banderas + ") values ($1, $2, $3, $4, 'AC', " + d.valores + ")",
           empresa, std::string(d.clave), std::string(d.descripcion), std::string(d.tipo));
    // The insert leaves the id to the table, so the search is repeated to learn it. A plain int is
    // enough here because a matching row now exists.
    int id = c.value<int>(busca, empresa);
    tx.commit();
    return id;
}

// Takes clave, tipo and flags from the caller instead of the fixed definitions, and looks for the
// type by clave and tipo, not by flag.
bool buscaInserta(db::Connection& c, int empresa, const std::string& clave, const std::string& descripcion,
                  const std::string& tipo, bool entradacompra, bool surtidorequisicion, bool modificable) {
    db::Transaction tx(c);
    // Locks before looking, so two calls for the same company, clave and tipo cannot both find
    // nothing and insert.
    c.exec("select pg_advisory_xact_lock(hashtextextended('inv_tipos_movtos_almacen/' || $1 || '/' || $2 || '/' || "
           "$3, 0))",
           empresa, clave, tipo);
    bool existe = c.query("select 1 from inventarios.inv_tipos_movtos_almacen where empresa_id = $1 and clave = $2 "
                          "and tipo = $3 limit 1",
                          empresa, clave, tipo)
                      .rowCount() > 0;
    // An existing type is left as it is, even when its description or flags differ from those
    // passed.
    if (!existe) {
        int id = static_cast<int>(db::nextSequence(c, "inventarios.inv_tipos_movtos_almacen_tipo_movto_id_seq"));
        c.exec(R"(insert into inventarios.inv_tipos_movtos_almacen
                      (tipo_movto_id, empresa_id, clave, descripcion, tipo, entradacompra, surtidorequisicion,
                       modificable, estatus)
                  values ($1, $2, $3, $4, $5, $6, $7, $8, 'AC'))",
               id, empresa, clave, descripcion, tipo, entradacompra, surtidorequisicion, modificable);
    }
    tx.commit();
    return !existe;
}

// The id alone is not enough: a type of another company is answered as if it did not exist. Null
// columns are read as empty texts, so a found type with all three null looks the same as a missing
// one.
TipoMovimiento obtiene(db::Connection& c, int empresa, int tipoMovto) {
    db::Result r = c.query(R"(select coalesce(clave, ''), coalesce(descripcion, ''), coalesce(tipo, '')
                                from inventarios.inv_tipos_movtos_almacen where tipo_movto_id = $1 and empresa_id = $2)",
                           tipoMovto, empresa);
    if (r.rowCount() == 0) return {};
    return {r.get<std::string>(0, 0), r.get<std::string>(0, 1), r.get<std::string>(0, 2)};
}

}  // namespace tipos

// Has no methods of its own; it gives the provider and the two declared queries a module to belong
// to.
class TdmTiposMovtosAlmacen final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;
};

void publishTiposMovtosAlmacen(rpc::Registry& r) {
    auto dsp = rpc::Provider::make(
        "dspTiposMovtosAlmacen",
        "select * from inventarios.inv_tipos_movtos_almacen where tipo_movto_id = :tipo_movto_id",
        "inventarios.inv_tipos_movtos_almacen");
    dsp->key({"tipo_movto_id"}).keyOnly();
    dsp->params({to::row("tipo_movto_id", "inventarios.inv_tipos_movtos_almacen", "tipo_movto_id")});
    auto b = r.module<TdmTiposMovtosAlmacen>("TdmTiposMovtosAlmacen");
    b.provider(dsp);
    using catalogs::Arg;
    // Shared by both operations below, which therefore answer the same rows. A change meant for
    // just one of them needs a query of its own.
    const char* todos = "select * from inventarios.inv_tipos_movtos_almacen where empresa_id = $1 order by tipo_movto_id";
    catalogs::declare(b, {
        {"ObtenerTiposMovtosAlmacen", {{to::company("empresa"), Arg::Integer}}, todos, catalogs::answer::rows,
         "Error en TdmTiposMovtosAlmacen.ObtenerTiposMovtosAlmacen. "},
        {"ObtenerMovtosAsignables", {{to::company("empresa"), Arg::Integer}}, todos, catalogs::answer::rows,
         "Error en TdmTiposMovtosAlmacen.ObtenerMovtosAsignables. "},
    });
}

}  // namespace zf::inventory
