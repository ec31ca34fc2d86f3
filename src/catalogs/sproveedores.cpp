// TdmSProveedores: the company's fuel suppliers with their contacts and per-branch parameters.
#include "catalogs/catalogform.h"
#include "db/insert.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// Used twice: as the nested detail of dspProveedores and as the select of dspProveedoresContactos.
// Its parameter bears the name of the supplier's key column.
constexpr const char* kContactos = "SELECT * FROM proveedores_contactos WHERE proveedor_id= :proveedor_id";

// The name matches case-sensitively and its own "%" and "_" act as wildcards. A missing part of the
// address counts as empty, so one blank column does not blank the whole address.
constexpr const char* kGrid = R"(
    select p.*,
           coalesce(p.calle, '') || ' EXT. ' || coalesce(p.num_ext, '') || coalesce(' INT. ' || p.num_int, '') ||
           ' COL. ' || coalesce(p.colonia, '') || ', ' || coalesce(m.nombre, '') || ', ' ||
           coalesce(ef.nombre, '') || ', ' || coalesce(pa.nombre, '') as direccion
      from proveedores p
      left join municipios m
        on m.municipio_id = p.ciudad_id and m.entidad_federativa_id = p.entidad_federativa_id
       and m.pais_id = p.pais_id
      left join entidades_federativas ef
        on ef.entidad_federativa_id = p.entidad_federativa_id and ef.pais_id = p.pais_id
      left join paises pa on pa.pais_id = p.pais_id
     where p.empresa_id = $1
       and ($2 = 0 or p.clave = $2)
       and ($3::text = '' or p.rfc = $3::text)
       and ($4::text = '' or p.descripcion like '%' || $4::text || '%' or p.razon_social like '%' || $4::text || '%')
     order by p.proveedor_id)";

}  // namespace

// Holds the operations that need code: the lookup by RFC and the saves. The plain reads are given
// as SQL in publishSProveedores. Both public saves end in the private guardaParametro, so the rule
// for writing a parameter exists once.
class TdmSProveedores final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Several suppliers of a company may share an RFC; the smallest id wins, so of 12 and 30 the
    // answer is 12. A proveedorid of 0 means none was found. A diascredito of 0 does not tell
    // that, because a supplier found without credit days gives 0 too.
    void getIdProveedorXRFC(int empresa, const std::string& rfc, int& proveedorid, int& diascredito) {
        guarded("Error en TdmSProveedores.getIdProveedorXRFC ", [&] {
            auto r = db().query(R"(
                select proveedor_id, coalesce(dias_credito, 0) as dias_credito from proveedores
                 where empresa_id = $1 and rfc = $2 order by proveedor_id limit 1)",
                                empresa, rfc);
            // The count is tested before reading, as row 0 does not exist when nothing matched.
            proveedorid = r.rowCount() ? r.get<int>(0, "proveedor_id") : 0;
            diascredito = r.rowCount() ? r.get<int>(0, "dias_credito") : 0;
        });
    }

    // Over RPC it commits on its own; guardarProveedor runs the same step inside its transaction.
    void guardarParametro(const std::string& clave, const std::string& valor, int proveedor_id, int sucursal_id,
                          int empresa_id) {
        // The shared step takes Value arguments so that guardarProveedor can hand over dataset
        // cells unchanged; the plain arguments are wrapped here to fit it.
        guardaParametro(Value(clave), Value(valor), proveedor_id, Value(sucursal_id), empresa_id);
    }

    // Saves the supplier, its contacts and its parameters in one transaction, but treats the two
    // lists differently. The contacts are replaced as a whole, while the parameters are only added
    // or overwritten: one that is absent from the list keeps its stored value. Contacts nested in
    // the supplier's own dataset are accepted as a column but not read; those stored are the ones
    // of the contactos argument.
    void guardarProveedor(const Dataset& proveedor, const Dataset& contactos, const Dataset& parametros) {
        guarded("Error en TdmSProveedores.guardarProveedor. ", [&] {
            // The supplier as the grid or the editor gives it (with its nested contacts), the contacts and the
            // parameters as their lists give them.
            requireColumnsOf(proveedor, "proveedor", "proveedores", {"direccion", "qryProveedoresContactos"});
            // No additional columns are named for these two lists. The supplier has two:
            // direccion, which kGrid computes, and qryProveedoresContactos, the nested field of
            // dspProveedores.
            requireColumnsOf(contactos, "contactos", "proveedores_contactos");
            requireColumnsOf(parametros, "parametros", "proveedores_parametros");
            // The supplier is mandatory and has to be checked before its cells are read below. The
            // other two datasets may be null, which their loops test.
            if (!proveedor || proveedor->rowCount() == 0) throw Error("No se recibió el proveedor.");
            const DataSource& p = *proveedor;
            // Reads the first row only; further supplier rows are ignored.
            auto f = [&](const char* col) { return p.cell(0, col); };
            // The id is taken from the dataset and not generated here, so a new supplier has to
            // arrive with one, such as a number obtained from nextProveedorId.
            Value id = f("proveedor_id"), empresa = f("empresa_id");
            db::Transaction tx(db());
            // Chooses between the update and the insert, inside the same transaction as the write
            // itself. An id not yet stored counts 0 and leads to the insert.
            bool existe = db().value<int64_t>("select count(*) from proveedores where proveedor_id = $1", id) > 0;
            // The two branches write the same seventeen columns besides the id. A column added to
            // one has to be added to the other, or it would be saved only for new or only for
            // existing suppliers. In the update the argument order also has to follow the
            // placeholders.
            if (existe)
                db().exec(R"(
                    update proveedores
                       set clave = $2, empresa_id = $3, descripcion = $4, rfc = $5, estatus = $6, razon_social = $7,
                           calle = $8, num_ext = $9, num_int = $10, colonia = $11, cp = $12, ciudad_id = $13,
                           entidad_federativa_id = $14, pais_id = $15, desglosa_impuestos = $16,
                           cuenta_contable_id = $17, dias_credito = $18
                     where proveedor_id = $1)",
                          id, f("clave"), empresa, f("descripcion"), f("rfc"), f("estatus"), f("razon_social"),
                          f("calle"), f("num_ext"), f("num_int"), f("colonia"), f("cp"), f("ciudad_id"),
                          f("entidad_federativa_id"), f("pais_id"), f("desglosa_impuestos"), f("cuenta_contable_id"),
                          f("dias_credito"));
            else
                db::Insert("proveedores")
                    .value("proveedor_id", id)
                    .value("clave", f("clave"))
                    .value("empresa_id", empresa)
                    .value("descripcion", f("descripcion"))
                    .value("rfc", f("rfc"))
                    .value("estatus", f("estatus"))
                    .value("razon_social", f("razon_social"))
                    .value("calle", f("calle"))
                    .value("num_ext", f("num_ext"))
                    .value("num_int", f("num_int"))
                    .value("colonia", f("colonia"))
                    .value("cp", f("cp"))
                    .value("ciudad_id", f("ciudad_id"))
                    .value("entidad_federativa_id", f("entidad_federativa_id"))
                    .value("pais_id", f("pais_id"))
                    .value("desglosa_impuestos", f("desglosa_impuestos"))
                    .value("cuenta_contable_id", f("cuenta_contable_id"))
                    .value("dias_credito", f("dias_credito"))
                    .exec(db());
            // Runs even when contactos is null or empty, so such a call leaves the supplier
            // without contacts. With three stored contacts and a list of two, two remain. The rows
            // are inserted afresh without their proveedor_contacto_id, so a contact's id does not
            // survive a save.
            db().exec("delete from proveedores_contactos where proveedor_id = $1", id);
            // Contacts always land on the supplier being saved, whatever supplier their rows name.
            for (size_t i = 0; contactos && i < contactos->rowCount(); ++i) {
                // Reads from the row of the current turn. The company, like the supplier, comes
                // from the supplier's row and not from the contact's.
                auto c = [&](const char* col) { return contactos->cell(i, col); };
                db::Insert("proveedores_contactos")
                    .value("proveedor_id", id)
                    .value("nombre", c("nombre"))
                    .value("primer_apellido", c("primer_apellido"))
                    .value("segundo_apellido", c("segundo_apellido"))
                    .value("telefono", c("telefono"))
                    .value("movil", c("movil"))
                    .value("correo", c("correo"))
                    .value("tipo", c("tipo"))
                    .value("estatus", c("estatus"))
                    .value("empresa_id", empresa)
                    .exec(db());
            }
            // Each row brings its own branch, while the supplier and the company are those being
            // saved. This calls the private step directly, so the parameters are written inside
            // the open transaction.
            for (size_t i = 0; parametros && i < parametros->rowCount(); ++i)
                guardaParametro(parametros->cell(i, "clave"), parametros->cell(i, "valor"), id,
                                parametros->cell(i, "sucursal_id"), empresa);
            // Comes last: an exception in any step above skips it, and neither the supplier nor
            // its lists are committed in part.
            tx.commit();
        });
    }

private:
    // Inserts the parameter or, when the same clave, company, branch and supplier already have
    // one, overwrites its valor: saving "5" and then "8" leaves one row with "8". The conflict
    // clause needs a unique index on exactly those four columns. No transaction is opened here;
    // that is left to the caller.
    void guardaParametro(const Value& clave, const Value& valor, const Value& proveedor, const Value& sucursal,
                         const Value& empresa) {
        // The placeholders follow the table's columns and not this method's parameters: company,
        // branch and supplier are $2, $3 and $4, the reverse of the signature.
        guarded("TdmSProveedores.guardarParametro ", [&] {
            db().exec(R"(
                insert into proveedores_parametros (clave, empresa_id, sucursal_id, proveedor_id, valor)
                values ($1, $2, $3, $4, $5)
                on conflict (clave, empresa_id, sucursal_id, proveedor_id) do update set valor = excluded.valor)",
                      clave, empresa, sucursal, proveedor, valor);
        });
    }
};

// In the SQL entries the argument order sets the placeholders, so obtenerParametrosProveedores has
// the branch as $1 and the company as $2. The grid's filters are switched off by clave 0 and by
// empty texts. The two next-id methods advance a sequence, and a number taken but never saved
// leaves a gap.
void publishSProveedores(rpc::Registry& r) {
    auto proveedores = rpc::Provider::make("dspProveedores", "SELECT * FROM proveedores WHERE proveedor_id= :proveedor_id",
                                           "proveedores");
    // The detail's field name is also listed in guardarProveedor among the accepted columns;
    // renaming it here means renaming it there.
    proveedores->key({"proveedor_id"})
        .params({to::row("proveedor_id", "proveedores", "proveedor_id")})
        .detail({.field = "qryProveedoresContactos",
                 .sql = kContactos,
                 .table = "proveedores_contactos",
                 .keys = {"proveedor_contacto_id"}});
    auto contactos = rpc::Provider::make("dspProveedoresContactos", kContactos, "proveedores_contactos");
    // As a provider of its own the contacts select has to declare the supplier parameter; the
    // detail above declares only its keys.
    contactos->key({"proveedor_contacto_id"}).params({to::row("proveedor_id", "proveedores", "proveedor_id")});
    r.module<TdmSProveedores>("TdmSProveedores")
        .closeSessionOnCreate()
        .described(describe({"obtenerProveedores", {{to::company("empresa"), Arg::Integer}},
                             "select * from proveedores where empresa_id = $1 order by proveedor_id", answer::rows,
                             "Error en TdmSProveedores.obtenerProveedores "}))
        .described(describe({"obtenerProveedoresALL", {}, "select * from proveedores order by proveedor_id",
                             answer::rows, "Error en TdmSProveedores.obtenerProveedoresALL "}))
        .described(describe({"obtenerProveedoresGrid",
                             {{to::company("empresa_id"), Arg::Integer}, {to::nothing("clave"), Arg::Integer},
                              {to::nothing("rfc"), Arg::String}, {to::nothing("nombre_o_razon"), Arg::String}},
                             kGrid,
                             answer::rows, "Error en TdmSProveedores.obtenerProveedoresGrid "}))
        .method("getIdProveedorXRFC", &TdmSProveedores::getIdProveedorXRFC,
                {to::company("empresa"), to::nothing("rfc"), "proveedorid", "diascredito"})
        .described(describe({"nextProveedorId", {}, "select nextval('proveedores_proveedor_id_seq')::integer",
                             answer::integer(0), "TdmSProveedores.nextProveedorId "}))
        .described(describe({"nextProveedorContactoId", {},
                             "select nextval('proveedores_contactos_proveedor_contacto_id_seq')::integer",
                             answer::integer(0), "TdmSProveedores.nextProveedorContactoId "}))
        .described(describe({"obtenerParametrosProveedores",
                             {{to::branch("sucursal_id"), Arg::Integer}, {to::company("empresa_id"), Arg::Integer},
                              {to::row("proveedor_id", "proveedores", "proveedor_id"), Arg::Integer}},
                             R"(
            select * from proveedores_parametros
             where sucursal_id = $1 and empresa_id = $2 and proveedor_id = $3 order by clave)",
                             answer::rows, "Error TdmSProveedores.obtenerParametrosProveedores. "}))
        .method("guardarParametro", &TdmSProveedores::guardarParametro,
                {to::nothing("clave"), to::nothing("valor"), to::row("proveedor_id", "proveedores", "proveedor_id"), to::branch("sucursal_id"), to::company("empresa_id")})
        .method("guardarProveedor", &TdmSProveedores::guardarProveedor,
                {to::rows("proveedor", "proveedores", "proveedor_id"),
                 to::rows("contactos", {{"proveedor_id", "proveedores", "proveedor_id"},
                                        {"proveedor_contacto_id", "proveedores_contactos", "proveedor_contacto_id"}}),
                 to::rows("parametros", {{"proveedor_id", "proveedores", "proveedor_id"}})})

        .provider(proveedores)
        .provider(contactos);
}

}  // namespace zf::catalogs
