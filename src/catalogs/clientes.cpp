// TdmClientes: business partners, their commercial conditions and fuel distribution, and the checks of
// the partner catalog.
#include "catalogs/clientes.h"

#include <set>

#include "catalogs/catalogform.h"
#include "catalogs/nombresocio.h"
#include "catalogs/sincronizacionsocios.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "services/srv_zentrafil.h"
#include "rpc/companyreach.h"

namespace zf::catalogs {

namespace {

// Builds and publishes the partner module: SQL texts assembled from shared fragments, coded
// methods that run statements through db(), and publishClientes, which registers them beside
// declared rows and five providers. Most coded methods run their body inside guarded or logged,
// which take the error prefix; the two portfolio lists catch failures themselves and answer
// through DescError. Writes that must stand together share one transaction ended by an explicit
// commit. The fragments are tied by table aliases, c for the partner and zp for its parameters, so
// a statement that borrows one must use the same aliases. The synchronisation methods first turn
// the company into the ERP's number, then run or read the log with it.
constexpr const char* kColumnasCliente[] = {
    "cliente_id", "clave", "rfc", "razon_social", "direccion", "estatus", "nombre_comercial", "numero_exterior",
    "numero_interior", "colonia", "codigo_postal", "municipio_id", "entidad_federativa_id", "pais_id", "calle",
    "regimen_fiscal_id", "empresa_id", "apellido_paterno", "apellido_materno", "ejecutivo_ventas",
    "ejecutivo_cartera", "cc_cred_dias", "cc_cred_limite", "cc_cred_proc_bloqueo", "cc_desc_comercial",
    "cc_desc_comercial_tipo", "cc_desc_pronto_pago", "cc_dias_pronto_pago", "cc_observaciones", "cc_capturo",
    "cc_autorizo", "cc_a_partir_de", "ciclo_revision", "correo_destino_facturacion", "addenda_id",
    "instruccion_facturacion", "instruccion_cobranza", "forma_pago_id", "agrupador1", "agrupador2", "agrupador3",
    "agrupador4", "agrupador5", "tipo_cartera_id", "acreedor", "deudor", "cuenta_contable_id", "sincronizado",
    "cuentasbanc_sincronizado", "clavemetodopago", "claveuso", "extranjero", "clavepais",
    "registro_identificacion_fiscal"};

// Every column of the partner table over alias c. After a leading "RAZON_SOCIAL" the stored legal name
// travels as razon_social_1: field names are told apart without regard to case.
std::string columnasCliente(bool trasRazonSocial) {
    // The separator goes before each column except the first, so the list has no trailing comma
    // and a caller can append " from clientes c" directly. With false the text runs "c.cliente_id,
    // c.clave, c.rfc, c.razon_social, …"; with true the fourth item becomes "c.razon_social as
    // razon_social_1".
    std::string s;
    for (const char* col : kColumnasCliente) {
        if (!s.empty()) s += ", ";
        s += "c.";
        s += col;
        // The string_view makes this a comparison of text; two bare char pointers would be
        // compared by address.
        if (trasRazonSocial && std::string_view(col) == "razon_social") s += " as razon_social_1";
    }
    return s;
}

// The partner's full name first, then its columns.
std::string conNombreCompleto() { return nombreCompleto("c") + " as \"RAZON_SOCIAL\", " + columnasCliente(true); }

// Built once when the program loads, so a statement that uses it must be assembled after that, as
// publishClientes and ObtenerClientes do at run time. The text refers to alias c and brings its
// own column name, so it goes into a select list as it is, without a further "as".
const std::string kCompositeName = nombreCoalescidoRecortado("c") + "::varchar(240) as composite_name";

// The partner's own address names: country, state and the municipality of that state.
constexpr const char* kDomicilio = R"(
      left join paises p on p.pais_id = c.pais_id
      left join entidades_federativas ef on ef.entidad_federativa_id = c.entidad_federativa_id
      left join municipios m on m.municipio_id = c.municipio_id and m.entidad_federativa_id = c.entidad_federativa_id)";

// A left join, so a partner without a parameter row stays in the list with nulls in the zp
// columns; a list that needs a number supplies it itself, as coalesce(zp.redondear_a, 4) does. The
// text starts with a line break and can follow any fragment that has already introduced alias c.
constexpr const char* kParametrosSocio = R"(
      left join zf_sociosnegocio_parametros zp on zp.socio_negocio_id = c.cliente_id and zp.empresa_id = c.empresa_id)";

// The company's partner branches with the conditions in force of their partner; `nombre` is the
// expression shown as razon_social, `mas` further columns, `donde` further conditions.
std::string sucursalesConCondiciones(const std::string& nombre, const std::string& mas, const std::string& donde) {
    // The pieces are pasted in as they are: `mas` must start with a comma and `donde` with " and",
    // and $1 stays the company. The inner join drops a branch whose partner is missing. The
    // condition in force is the highest id with status AP: with 7 AP, 8 AP and 9 CA the answer is
    // 8, and with no AP row it is null.
    return "select cs.*, " + nombre + R"( as razon_social, c.cc_cred_dias, c.cc_cred_limite, c.cc_cred_proc_bloqueo,
                   c.cc_desc_comercial, c.cc_desc_comercial_tipo, c.cc_desc_pronto_pago, c.cc_dias_pronto_pago,
                   (select max(k.condicion_comercial_id) from condiciones_comerciales k
                     where k.cliente_id = c.cliente_id and k.empresa_id = c.empresa_id and k.estatus = 'AP')
                       as condicion_comercial_id)" +
           mas + R"(
              from clientes_sucursales cs
              join clientes c on c.cliente_id = cs.cliente_id)" +
           kParametrosSocio + R"(
             where c.empresa_id = $1)" +
           donde + R"(
             order by cs.clave)";
}

// The company's partners with their portfolio type of the same status; `mas` adds columns.
std::string porCartera(const std::string& mas) {
    // $2 switches the status filter: false makes "not $2" true and lets every status through, true
    // leaves just the AC partners. The portfolio type must have the partner's own status, so an
    // active partner whose type is inactive still appears, with null CLAVE_CARTERA and
    // DESCRIPCION_CARTERA.
    return "select " + conNombreCompleto() + R"(, tc.clave as "CLAVE_CARTERA", tc.descripcion as "DESCRIPCION_CARTERA")" +
           mas + R"(
              from clientes c
              left join tipos_cartera tc
                on tc.tipo_cartera_id = c.tipo_cartera_id and tc.empresa_id = c.empresa_id and tc.estatus = c.estatus)" +
           kParametrosSocio + R"(
             where c.empresa_id = $1 and (not $2 or c.estatus = 'AC')
             order by c.clave)";
}

// The default rows that a partner without data points to, in the order ObtenerClavesCatSocios lists them.
struct RegimenDefault {
    // Decides whether the row already exists in ValidarCatSocios, and ObtenerClavesCatSocios looks
    // the rows up by the same literals PF, PM and PFAE. A key changed here must change there too,
    // or the list loses that line.
    const char* clave;
    const char* nombre;
    // Not a copy of the key: PFAE is stored with person type PF, so two of the three regimes share
    // one type.
    const char* tipo_persona;
};
constexpr RegimenDefault kRegimenes[] = {
    {"PF", "PERSONA FISICA", "PF"},
    {"PM", "PERSONA MORAL", "PM"},
    {"PFAE", "PERSONA FISICA CON ACTIVIDAD EMPRESARIAL", "PF"},
};

// A catalog's "NO IDENTIFICADO" row: the column that holds that text, the key expression whose maximum
// plus one is the new key, and further columns with their literal values.
struct NoIdentificado {
    // Table and column names cannot be bound as parameters, so this struct's texts are pasted into
    // the statement. They must stay literals of this file and must not take a value that comes
    // from a call.
    const char* tabla;
    const char* nombre;
    const char* clave;
    // Goes into the column list while `valores` goes into the select list, so both start with a
    // comma and hold the same number of items in the same order, or are both empty.
    const char* columnas;
    const char* valores;
    // Chooses how the new key is bound: as text for a character key column, otherwise as a 64-bit
    // integer.
    bool claveTexto = false;
};
// For payment forms the case expression gives null for a key that is not all digits, and max skips
// nulls: "01", "28" and "NA" give 28, so the new key is "29". The limit of 18 digits keeps the
// cast inside bigint, whose largest value has 19. The descriptions must stay equal to the text
// that ObtenerClavesCatSocios searches for.
constexpr NoIdentificado kNoIdentificados[] = {
    // Payment-form keys are SAT codes in text ("01"): the numeric maximum of the all-digit keys counts,
    // and the new key is stored as its decimal text.
    {"formas_pago", "descripcion", "case when clave ~ '^[0-9]{1,18}$' then clave::bigint end", "", "", true},
    {"tipos_cartera", "descripcion", "clave", "", ""},
    {"empleados", "nombre", "clave", ", abreviatura", ", 'NO_IDEN'"},
};

}  // namespace

// Any company's partners count.
bool TdmClientes::existeClave(const std::string& Clave) {
    // A key for which filtroClave gives no number is refused here, because the question needs one.
    // ObtenerClientes passes the same missing number on as null, where it switches the key filter
    // off.
    return guarded("TdmClientes.existeClave ", [&] {
        auto clave = filtroClave(Clave);
        if (!clave) throw Error("'" + Clave + "' no es un valor entero válido");
        // "select exists" gives one row with true or false even when the table has no match, so
        // there is a value to read in both cases.
        return db().value<bool>("select exists (select 1 from clientes where clave = $1)", *clave);
    });
}

// The new status is stored as it comes, without comparing it to a list of codes. The number of
// updated rows is not looked at, so an id without a partner changes nothing and raises nothing,
// unlike aplicarCondicionComercial, which throws in that case. The user id goes to logged and is
// not written on the partner.
void TdmClientes::ModificaEstatusCliente(int cliente_id, const std::string& estatusNvo, int usuario_id) {
    logged("TdmClientes.ModificaEstatusCliente", usuario_id, "TdmClientes.ModificaEstatusCliente ", [&] {
        db::Transaction tx(db());
        db().exec("update clientes set estatus = $2 where cliente_id = $1", cliente_id, estatusNvo);
        tx.commit();
    });
}

// A sale names the partner's branch; with branch 1 fixed, every sale would carry the main branch.
TInfoCliente TdmClientes::obtenerClienteSucursal(int cliente, int Empresa, int sucursal) {
    // Fetches the asked branch and branch 1 together and lets the order choose: PostgreSQL sorts
    // true after false, so "desc" puts the asked branch first and branch 1 is the fallback. Asking
    // for 5 gives 5 when it exists, else 1. The join is a left one, so a branch whose partner is
    // not found under that company still answers.
    auto r = db().query(R"(
        select cs.nombre, cs.clave, )" + nombreCoalescido("c") + R"(::varchar(220)
          from clientes_sucursales cs
          left join clientes c on c.cliente_id = cs.cliente_id and c.empresa_id = cs.empresa_id
         where cs.cliente_id = $1 and cs.empresa_id = $2 and cs.sucursal_id in ($3, 1)
         order by cs.sucursal_id = $3 desc
         limit 1)",
                        cliente, Empresa, sucursal);
    // Neither the asked branch nor branch 1 exists: the caller gets an empty result and no error,
    // so it has to test the fields itself.
    if (r.rowCount() == 0) return {};
    // A null column becomes empty text here, so null and blank look alike to the caller.
    auto text = [&](int col) { return r.isNull(0, col) ? std::string() : r.get<std::string>(0, col); };
    // The result takes the branch name, the partner's name and the branch key, while the query
    // returns them as columns 0, 2 and 1. Changing the select list means changing these indexes
    // with it.
    return {text(0), text(2), text(1)};
}

// Each filter switches itself off when it has nothing to compare: a null key or an empty rfc lets
// every partner of the company pass that line. The cast on $1 gives the parameter a type even when
// it is null. filtroNombre writes its condition for parameter number 3, so RazonSocial must remain
// the third bound value and the company the fourth.
Dataset TdmClientes::ObtenerClientes(const std::string& Clave, const std::string& rfc, const std::string& RazonSocial,
                                     int Empresa) {
    return guarded("TdmClientes.ObtenerClientes ", [&] {
        return dataset("select c.*, " + kCompositeName + R"(
                          from clientes c
                         where c.empresa_id = $4
                           and ($1::integer is null or c.clave = $1)
                           and ($2 = '' or c.rfc = $2)
                           and )" + filtroNombre("c", 3) +
                           R"(
                         order by c.cliente_id)",
                       filtroClave(Clave), rfc, RazonSocial, Empresa);
    });
}

// These two raise nothing: a failure comes back as no dataset and the cause in DescError.
Dataset TdmClientes::obtieneListaClientesPorCartera(int empresaId, bool muestraActivos, std::string& DescError) {
    // Emptied first, so text left over from an earlier call is not taken for a failure of this
    // one.
    DescError.clear();
    try {
        return dataset(porCartera(""), empresaId, muestraActivos);
    } catch (const std::exception& e) {
        // PostgreSQL refuses further statements in a transaction after one has failed. The
        // exception ends here and no caller learns of it, so the connection has to be made usable
        // again at this point.
        db().rollback();
        DescError = std::string("TdmClientes.obtieneListaClientesPorCartera\r") + e.what();
        // Null means failure; a company without partners gives a dataset with no rows instead. A
        // caller should test DescError or the null before reading.
        return nullptr;
    }
}

// The same list and failure handling as obtieneListaClientesPorCartera, with two payment columns
// added.
Dataset TdmClientes::obtieneListaClientesYModoPago_PorCartera(int empresaId, bool muestraActivos,
                                                              std::string& DescError) {
    DescError.clear();
    try {
        // porCartera already joins the parameter table as zp, so the extra text needs just its
        // leading comma and the columns. For a partner without a parameter row both come back
        // null.
        return dataset(porCartera(R"(, zp.paga_con_tag as "PAGA_CON_TAG", zp.paga_con_vales as "PAGA_CON_VALES")"),
                       empresaId, muestraActivos);
    } catch (const std::exception& e) {
        // Needed for the same reason as in the list above: the failure is swallowed, and the next
        // statement on this connection must be able to run.
        db().rollback();
        DescError = std::string("TdmClientes.obtieneListaClientesYModoPago_PorCartera\r") + e.what();
        return nullptr;
    }
}

// Applying again re-stamps the condition and copies its values again.
void TdmClientes::aplicarCondicionComercial(int condicion_comercial_id, int usuario_id) {
    // Works in three steps: check the partner's company, mark the condition as applied, then copy
    // its new values to the partner. The commit comes after the last step, so a failure on the way
    // does not commit a condition marked AP beside a partner with the old terms.
    logged("TdmClientes.aplicarCondicionComercial", usuario_id, "TdmClientes.aplicarCondicionComercial ", [&] {
        db::Transaction tx(db());
        // The condition is held to its company before the call; the partner it names, stored apart, is held
        // here, before anything is written.
        if (auto e = db().value<std::optional<int>>(R"(
                select c.empresa_id from condiciones_comerciales k join clientes c on c.cliente_id = k.cliente_id
                 where k.condicion_comercial_id = $1)",
                                                    condicion_comercial_id);
            e && *e > 0)
            rpc::CompanyReach(*this).company(*e);
        // Has to run before the partner is updated, because that statement copies autorizo and
        // momento_autorizacion from this row. In the other order the partner would receive the
        // approver and moment from before this call. The update's row count also serves as the
        // existence check: 0 means there is no such condition, and the throw stops the copy.
        if (db().exec(R"(
                update condiciones_comerciales
                   set estatus = 'AP', autorizo = $2, momento_autorizacion = localtimestamp
                 where condicion_comercial_id = $1)",
                      condicion_comercial_id, usuario_id) == 0)
            throw Error("No existe la condición comercial " + std::to_string(condicion_comercial_id) + ".");
        // Overwrites all listed columns with the condition's values, nulls included: a condition
        // whose cred_dias_nvo is null leaves cc_cred_dias null, not at its former number. The
        // partner is found through the condition's cliente_id, so the caller passes no partner id.
        db().exec(R"(
            update clientes c
               set cc_cred_dias = k.cred_dias_nvo, cc_cred_limite = k.cred_limite_nvo,
                   cc_cred_proc_bloqueo = k.cred_porc_bloqueo_nvo, cc_desc_comercial = k.desc_comercial_nvo,
                   cc_desc_comercial_tipo = k.desc_comercial_tipo_nvo, cc_desc_pronto_pago = k.desc_pronto_pago_nvo,
                   cc_dias_pronto_pago = k.dias_pronto_pago_nvo, cc_observaciones = k.observaciones,
                   cc_capturo = k.capturo, cc_autorizo = k.autorizo, cc_a_partir_de = k.momento_autorizacion,
                   tipo_cartera_id = k.tipo_cartera_id_nvo
              from condiciones_comerciales k
             where k.condicion_comercial_id = $1 and c.cliente_id = k.cliente_id)",
                  condicion_comercial_id);
        tx.commit();
    });
}

// Deletes the condition whatever its status. Values that an applied condition already copied to
// the partner stay there, since this statement does not touch clientes. An id that does not exist
// deletes nothing and raises nothing.
void TdmClientes::eliminarCondicionComercial(int condicion_comercial_id, int usuario_id) {
    logged("TdmClientes.eliminarCondicionComercial", usuario_id, "TdmClientes.eliminarCondicionComercial ", [&] {
        db().exec("delete from condiciones_comerciales where condicion_comercial_id = $1", condicion_comercial_id);
    });
}

// Rows are written under the arguments' company and partner. A product listed twice is refused, since
// the invoicing preview would spread its amount twice; the grid's placeholder row of a company without
// active products names no product and is not stored.
void TdmClientes::RegistraDistribucion(int empresa_id, int cliente_id, const Dataset& Distribucion) {
    // Replaces the whole distribution of the partner: old rows are deleted, then the grid's rows
    // are inserted. The grid's columns are checked first, before anything is deleted, and the list
    // must follow the select of ObtenerBaseDistribucion, because a column added there has to be
    // known here.
    guarded("TdmClientes.RegistraDistribucion ", [&] {
        // The grid of ObtenerBaseDistribucion.
        requireKnownColumns(Distribucion, "Distribucion",
                            {"empresa_id", "cliente_id", "producto_id", "clave", "claveprodserv", "descripcion",
                             "unidad_medida_id", "abreviatura_um", "descripcion_um", "clave_um", "porcentaje"});
        // Delete and inserts share one transaction. The commit is reached after the last row, so a
        // repeated product found halfway does not commit the deletion or the rows inserted before
        // it.
        db::Transaction tx(db());
        // Runs before the dataset is looked at, so a null or empty grid clears the partner's
        // distribution.
        db().exec("delete from clientes_distribucion_combustible where empresa_id = $1 and cliente_id = $2",
                  empresa_id, cliente_id);
        if (Distribucion) {
            const DataSource& t = *Distribucion;
            // Columns are looked up just when there are rows. With none, the 0 stands in and is
            // not used, because the loop below does not run.
            size_t producto = t.rowCount() ? t.columnIndex("producto_id") : 0;
            size_t porcentaje = t.rowCount() ? t.columnIndex("porcentaje") : 0;
            // Holds the products stored so far in this call; the old rows are already deleted, so
            // it is compared with nothing else.
            std::set<int32_t> vistos;
            for (size_t i = 0; i < t.rowCount(); ++i) {
                Value p = t.cell(i, producto);
                // Tested before asInt, since a row without a product has no number to convert.
                // Such rows do not enter the set either, so several of them are not taken for a
                // repeated product.
                if (p.isNull()) continue;
                int32_t id = p.asInt();
                // insert reports false in `second` when the id was already there. With products 4,
                // 7, 4 the first two rows are inserted and the third throws.
                if (!vistos.insert(id).second)
                    throw Error("El producto " + std::to_string(id) + " aparece más de una vez en la distribución.");
                Value pct = t.cell(i, porcentaje);
                // A null percentage is stored as 0, so each product of the grid gets a row, even
                // one without a share. The cast gives $4 one type for both cases, the integer 0
                // and the value sent by the client.
                db().exec(R"(
                    insert into clientes_distribucion_combustible (empresa_id, cliente_id, producto_id, porcentaje)
                    values ($1, $2, $3, $4::numeric))",
                          empresa_id, cliente_id, id, pct.isNull() ? Value(int32_t(0)) : pct);
            }
        }
        tx.commit();
    });
}

// Each insert stands by itself: a failure keeps the rows made before it, and a second call completes
// the rest. A next key is taken under the key helper's lock, so two calls cannot both insert a default.
void TdmClientes::ValidarCatSocios(int empresa) {
    // Safe to repeat: each insert carries its own "where not exists" and adds nothing when the row
    // is there. The regimes come with fixed keys, while the other catalogs need a new number and
    // so go through db::nextCode.
    guarded("Error en TdmClientes.ValidarCatSocios ", [&] {
        // The existence test looks at company and key, not at status, so an inactive PF row also
        // counts and no second one is added. The casts give a type to parameters that stand alone
        // in a select list.
        for (const auto& r : kRegimenes) {
            db().exec(R"(
                insert into regimenes_fiscales (empresa_id, nombre, clave, tipo_persona, estatus)
                select $1, $2::text, $3::text, $4::text, 'AC'
                 where not exists (select 1 from regimenes_fiscales where empresa_id = $1 and clave = $3::text))",
                      empresa, r.nombre, r.clave, r.tipo_persona);
        }
        for (const auto& d : kNoIdentificados) {
            // One transaction for each table, opened before the key is taken and committed after
            // the insert that uses it. The key and its row thus belong together, and a failure on
            // the third table keeps what the first two committed.
            db::Transaction tx(db());
            // The key is worked out even when the default row already exists. In that case the
            // insert selects no row and the number goes unused.
            int64_t clave = db::nextCode(db(), d.tabla, d.clave, "empresa_id = $1", empresa);
            // For empleados the text becomes: insert into empleados (empresa_id, clave, nombre,
            // abreviatura, estatus) select $1, $2, 'NO IDENTIFICADO', 'NO_IDEN', 'AC' where not
            // exists a row of that company with that nombre. The column in `nombre` is used both
            // to store the text and to search for it, so a second call finds the row.
            db().exec(std::string("insert into ") + d.tabla + " (empresa_id, clave, " + d.nombre + d.columnas +
                          ", estatus) select $1, $2, 'NO IDENTIFICADO'" + d.valores + ", 'AC' where not exists (select 1 from " +
                          d.tabla + " where empresa_id = $1 and " + d.nombre + " = 'NO IDENTIFICADO')",
                      empresa, d.claveTexto ? Value(std::to_string(clave)) : Value(clave));
            tx.commit();
        }
    });
}

// Only the action is answered: "EBDL" when the company has a partner of that RFC, else "NE".
void TdmClientes::buscarRFC(const std::string& rfc, int empresa_id, std::string& accion, std::string& out_rfc,
                            std::string& nombre, std::string& apellido_paterno, std::string& apellido_materno,
                            std::string& calle, std::string& numero_exterior, std::string& numero_interior,
                            std::string& colonia, std::string& codigo_postal, std::string& tipo_persona,
                            std::string& ids_tratamientos_fiscales, int& redondear_a, int& regimen_fiscal_id,
                            int& ciudad_id, int& entidad_federativa_id, int& pais_id, int usuario_id) {
    (void)redondear_a, (void)regimen_fiscal_id, (void)ciudad_id, (void)entidad_federativa_id, (void)pais_id;
    // Empties every text output, so on return none of them carries what the caller sent in. The
    // five integer outputs keep the values they arrived with.
    for (std::string* s : {&accion, &out_rfc, &nombre, &apellido_paterno, &apellido_materno, &calle, &numero_exterior,
                           &numero_interior, &colonia, &codigo_postal, &tipo_persona, &ids_tratamientos_fiscales})
        s->clear();
    logged("TdmClientes.buscarRFC", usuario_id, "TdmClientes.buscarRFC ", [&] {
        // Looks for any partner of the company with exactly this RFC, whatever its status, while
        // existeRFC counts only those in status AC. An inactive partner thus gives "EBDL" here and
        // false there. If several share the RFC the lowest id is taken, which does not change the
        // answer.
        auto id = db().value<std::optional<int>>(
            "select cliente_id from clientes where empresa_id = $2 and rfc = $1 order by cliente_id limit 1", rfc,
            empresa_id);
        // No row gives an empty optional, which value_or turns into 0 and so into "NE".
        accion = id.value_or(0) != 0 ? "EBDL" : "NE";
    });
}

// Copies the arguments into the registry's message field by field and touches neither database nor
// session. The single decision is about surnames, which depend on the person type.
services::T_RFC mensajeRegistroRFC(const std::string& rfc, const std::string& nombre,
                                   const std::string& apellido_paterno, const std::string& apellido_materno,
                                   const std::string& calle, const std::string& numero_exterior,
                                   const std::string& numero_interior, const std::string& colonia,
                                   const std::string& codigo_postal, const std::string& tipo_persona, int redondear_a,
                                   int regimen_fiscal_id, int ciudad_id, int entidad_federativa_id, int pais_id) {
    services::T_RFC m;
    m.rfc = rfc;
    m.nombre = nombre;
    // Surnames are passed on just when the type is exactly "PF". With "PM" and a surname of
    // "LOPEZ" the message keeps its surname fields as constructed, while the type itself is still
    // copied below.
    if (tipo_persona == "PF") {
        m.apellido_paterno = apellido_paterno;
        m.apellido_materno = apellido_materno;
    }
    m.calle = calle;
    m.numero_exterior = numero_exterior;
    m.numero_interior = numero_interior;
    m.colonia = colonia;
    m.codigo_postal = codigo_postal;
    m.redondear_a = redondear_a;
    m.tipo_persona = tipo_persona;
    m.ciudad_id = ciudad_id;
    m.pais_id = pais_id;
    m.regimen_fiscal_id = regimen_fiscal_id;
    m.entidad_federativa_id = entidad_federativa_id;
    return m;
}

// The registry's message is built and never sent; no table is written.
void TdmClientes::registrarCliente(const std::string& rfc, const std::string& razon_social, const std::string& nombre,
                                   const std::string& apellido_paterno, const std::string& apellido_materno,
                                   const std::string& calle, const std::string& numero_exterior,
                                   const std::string& numero_interior, const std::string& colonia,
                                   const std::string& codigo_postal, const std::string& tipo_persona, int redondear_a,
                                   int regimen_fiscal_id, int ciudad_id, int entidad_federativa_id, int pais_id,
                                   int usuario_id) {
    (void)razon_social;
    logged("TdmClientes.registrarCliente", usuario_id, "TdmClientes.registrarCliente ", [&] {
        services::T_RFC datos = mensajeRegistroRFC(rfc, nombre, apellido_paterno, apellido_materno, calle,
                                                   numero_exterior, numero_interior, colonia, codigo_postal,
                                                   tipo_persona, redondear_a, regimen_fiscal_id, ciudad_id,
                                                   entidad_federativa_id, pais_id);
        services::T_Tratamientos_Fiscales_Cliente tratamientos;
        (void)datos, (void)tratamientos;
    });
}

// The synchronisation with the ERP is the ERP interface's; this entry does nothing.
std::string TdmClientes::SincronizarSociosQ7(int empresa_id, int sucursal_id, const std::string& sistema_id,
                                             bool parcial) {
    (void)empresa_id, (void)sucursal_id, (void)sistema_id, (void)parcial;
    return "";
}

// Not registered by publishClientes; it serves Sincronizar_Socios and the two log queries by
// company, which call it inside their own guarded bodies. The last argument selects how the
// equivalent company is found, and those callers depend on it through empresa_equivalente.
organisation::TParametrosInterfazQ7 TdmClientes::obtenerparametrosinterfaz_q7(int empresa, int sucursal) {
    return prefixed("Error en TdmMovimientosAlmacen.obtenerparametrosinterfaz_q7. ", [&] {
        return organisation::obtenerparametrosinterfaz_q7(db(), settings(), empresa, sucursal,
                                                          organisation::EquivalenciaEmpresa::DeEmpresa);
    });
}

std::string TdmClientes::Sincronizar_Socios(int empresa_id, int sucursal_id, const std::string& sistema_id,
                                            const std::string& usuariosis, DateTime fechainicio, int& foliobitacora,
                                            bool parcial) {
    return guarded("Error en TdmClientes.Sincronizar_Socios. Error: ", [&] {
        // The interface parameters are read first, so a company for which this raises fails before
        // the synchronisation begins.
        organisation::TParametrosInterfazQ7 p = obtenerparametrosinterfaz_q7(empresa_id, sucursal_id);
        ResultadoSincronizacion r =
            sincronizaSocios(db(), settings(), p, empresa_id, sistema_id, usuariosis, fechainicio, parcial);
        // Set after sincronizaSocios has returned. When it throws, foliobitacora keeps its earlier
        // value, and the caller should not read it as this run's log number.
        foliobitacora = r.folio;
        return r.resultado;
    });
}

namespace {
// Starts from the detail rows, so a detail without a header is kept, with nulls in the four b
// columns. The text ends before any where clause; callers add theirs on alias d. A condition on b
// would drop the details that have no header.
const char* kBitacoraSinc = R"(
    select b.usuariosis, b.fechainiciosis, b.fechafinsis, b.tipo_sinc, d.*
      from public.bitacora_sincronizacion_detalle d
      left join public.bitacora_sincronizacion b on d.sincronizacion_id = b.sincronizacion_id)";
}  // namespace

// The rows carry no company: the statement itself keeps to the group's companies the session reaches.
Dataset TdmClientes::obtenerListClientesRFC(int grupo) {
    return guarded("TdmClientes.obtenerListClientesRFC ", [&] {
        rpc::CompanyReach reach(*this);
        // An unrestricted session sets $2 to true, which makes the company condition true for each
        // row.
        const bool todas = !reach.restricted();
        // Gives one row per RFC even if several companies of the group hold the partner. Surnames
        // are added when not blank: "JUAN", "PEREZ" and a blank give "JUAN PEREZ". If the names
        // differ between companies, min takes the first in sort order; a null razon_social makes
        // that whole name null, and min passes over it. For a restricted session, an empty company
        // list matches nothing and returns no rows.
        return dataset(R"(
            select c.rfc,
                   min(btrim(c.razon_social)
                       || case when btrim(coalesce(c.apellido_paterno, '')) <> ''
                               then ' ' || btrim(c.apellido_paterno) else '' end
                       || case when btrim(coalesce(c.apellido_materno, '')) <> ''
                               then ' ' || btrim(c.apellido_materno) else '' end) as nombre
              from clientes c
              join empresas e on e.empresa_id = c.empresa_id
             where e.grupo_empresa_id = $1 and ($2 or c.empresa_id = any($3))
             group by c.rfc
             order by c.rfc)",
                       grupo, todas, todas ? std::vector<int32_t>{} : reach.group(grupo));
    });
}

// Selects by the synchronisation's own number, so no company has to be translated first, unlike in
// the two methods below.
Dataset TdmClientes::obtenerBitacoraSinc(int bitacora) {
    return guarded("TdmClientes.obtenerBitacoraSinc ", [&] {
        return dataset(std::string(kBitacoraSinc) + " where d.sincronizacion_id = $1", bitacora);
    });
}

Dataset TdmClientes::obtenerBitacoraSincxSocio(int empresa, int sucursal, int clave_socio) {
    return guarded("TdmClientes.obtenerBitacoraSincxSocio", [&] {
        // The log stores the ERP's company number, so ours is translated before filtering. If
        // company 3 has equivalent 12, the statement must ask for 12; asking for 3 would show
        // another company's entries or none.
        int q7 = obtenerparametrosinterfaz_q7(empresa, sucursal).empresa_equivalente;
        return dataset(std::string(kBitacoraSinc) + " where d.empresa_id = $1 and d.socio_id = $2", q7, clave_socio);
    });
}

Dataset TdmClientes::obtenerListaSincronizaciones(int empresa, int sucursal) {
    return guarded("TdmClientes.obtenerListaSincronizaciones ", [&] {
        // The same translation as for the log by partner. This list reads the header table alone,
        // one row for each run, and its details are fetched with obtenerBitacoraSinc. The
        // statement sets no order, so the client must not count on one.
        int q7 = obtenerparametrosinterfaz_q7(empresa, sucursal).empresa_equivalente;
        return dataset("select * from public.bitacora_sincronizacion where empresa_id = $1", q7);
    });
}

// Builds everything first, the providers and then the groups of declared rows, and registers it at
// the end. A declared row's SQL is complete text by then, and its $ numbers follow the argument
// list, not the order in which they appear in the statement.
void publishClientes(rpc::Registry& r) {
    // Fills four fields by name and leaves the rest of DetailDef at its defaults, so each detail
    // below states just its field, select, table and key.
    auto detalle = [](const char* field, const char* sql, const char* table, std::vector<std::string> keys) {
        return rpc::DetailDef{.field = field, .sql = sql, .table = table, .keys = std::move(keys)};
    };
    // Updates of a partner find it by its key alone, and its details travel under the same rule.
    auto dspClientes = rpc::Provider::make("dspClientes", "SELECT * FROM clientes WHERE cliente_id = :cliente_id",
                                        "clientes");
    // Branches and tax treatments are keyed by partner plus number, because the same branch number
    // recurs from partner to partner: branch 1 is each partner's main one. Contacts and bank
    // accounts have an id of their own and need no second column. Their selects also filter by
    // :empresa_id, so a detail row stored under another company does not travel with the partner.
    dspClientes->key({"cliente_id"})
        .params({to::row("cliente_id", "clientes", "cliente_id")})
        .keyOnly()
        .references("empresa_id", "empresas", "empresa_id", "La empresa")
        .detail(detalle("sucursales",
                        "select * from clientes_sucursales where cliente_id = :cliente_id order by sucursal_id",
                        "clientes_sucursales", {"cliente_id", "sucursal_id"}))
        .detail(detalle("tratamientos_fiscales",
                        "select * from clientes_tratamientos_fiscales where cliente_id = :cliente_id "
                        "order by tratamiento_fiscal_id",
                        "clientes_tratamientos_fiscales", {"cliente_id", "tratamiento_fiscal_id"}))
        .detail(detalle("contactos",
                        "select * from clientes_contactos where cliente_id = :cliente_id and empresa_id = :empresa_id "
                        "order by cliente_contacto_id",
                        "clientes_contactos", {"cliente_contacto_id"}))
        .detail(detalle("cuentas_bancarias",
                        "select * from clientes_cuentas_bancarias where cliente_id = :cliente_id "
                        "and empresa_id = :empresa_id order by cliente_cuenta_bancaria_id",
                        "clientes_cuentas_bancarias", {"cliente_cuenta_bancaria_id"}));
    auto dspSucursales = rpc::Provider::make(
        "dspClientesSucursales", "SELECT * FROM clientes_sucursales WHERE cliente_id = :cliente_id ORDER BY sucursal_id",
        "clientes_sucursales");
    // Uses the same two-column key as the partner's branch detail. With sucursal_id alone, an
    // update of branch 1 would match branch 1 of other partners.
    dspSucursales->key({"cliente_id", "sucursal_id"}).allowMultiple().params({to::row("cliente_id", "clientes", "cliente_id")});
    auto dspContactos = rpc::Provider::make(
        "dspClientesContactos",
        "SELECT * FROM clientes_contactos WHERE cliente_id = :cliente_id AND empresa_id = :empresa_id "
        "ORDER BY cliente_contacto_id",
        "clientes_contactos");
    // The select names two parameters, so both are declared here, each with what it refers to: the
    // partner as a row of clientes, the company as a company. A parameter added to the SQL needs
    // its entry here as well.
    dspContactos->key({"cliente_contacto_id"})
        .allowMultiple()
        .params({to::row("cliente_id", "clientes", "cliente_id"), to::company("empresa_id")});
    auto dspCuentas = rpc::Provider::make(
        "dspClientesCuentasBancarias",
        "SELECT * FROM clientes_cuentas_bancarias WHERE cliente_id = :cliente_id AND empresa_id = :empresa_id "
        "ORDER BY cliente_cuenta_bancaria_id",
        "clientes_cuentas_bancarias");
    // Follows the contacts provider: key by the account's own id, partner and company both
    // required to select.
    dspCuentas->key({"cliente_cuenta_bancaria_id"})
        .allowMultiple()
        .params({to::row("cliente_id", "clientes", "cliente_id"), to::company("empresa_id")});
    auto dspCondiciones = rpc::Provider::make(
        "dspCondicionesComerciales",
        "SELECT * FROM condiciones_comerciales WHERE condicion_comercial_id = :condicion_comercial_id",
        "condiciones_comerciales");
    // Selects by its own key, so an opening returns at most the one condition named. The parameter
    // is declared as a row of condiciones_comerciales, as it is for the methods that apply and
    // delete a condition.
    dspCondiciones->key({"condicion_comercial_id"})
        .allowMultiple()
        .params({to::row("condicion_comercial_id", "condiciones_comerciales", "condicion_comercial_id")});


    // The plain lists and checks, in the order of the module's description around its coded methods.
    const std::vector<Row> claves = {
        {"NextIdCliente", {}, "select nextval('clientes_cliente_id_seq')::integer", answer::integer(0),
         "TdmClientes.NextIdCliente "},
        // A plain maximum that reserves nothing: no partners reads as 0, not 1.
        {"nextClave", {{to::company("empresa_id"), Arg::Integer}},
         "select max(clave) + 1 from clientes where empresa_id = $1", answer::integer(0),
         "Error en TdmClientes.nextClave "},
    };
    // These checks ask whether a row exists, so they select a constant and stop at the first
    // match. The argument order is the client's: existeRFC receives the rfc as $1 and the company
    // as $2, although the statement uses $2 first. existeClaveSocio counts partners of any status,
    // existeRFC just the active ones.
    const std::vector<Row> checks = {
        {"existeClaveSocio", {{to::company("empresa"), Arg::Integer}, {to::nothing("clave"), Arg::Integer}},
         "select 1 from clientes where empresa_id = $1 and clave = $2 limit 1", answer::found,
         "TdmClientes.existeClaveSocio "},
        {"existeRFC", {{to::nothing("rfc"), Arg::String}, {to::company("empresa_id"), Arg::Integer}},
         "select 1 from clientes where empresa_id = $2 and rfc = $1 and estatus = 'AC' limit 1", answer::found,
         "TdmClientes.existeRFC "},
        {"existeSucursalXCliente", {{to::customerBranch("sucursal_id"), Arg::Integer}, {to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}},
         "select 1 from clientes_sucursales where cliente_id = $2 and sucursal_id = $1 limit 1", answer::found,
         "TdmClientes.existeSucursalXCliente "},
        {"sucursalTieneMovtos",
         {{to::customerBranch("sucursal_id"), Arg::Integer}, {to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}, {to::company("empresa_id"), Arg::Integer}},
         R"(
            select 1 from liquidaciones_ventas
             where empresa_id = $3 and cliente_id = $2 and sucursal_cliente_id = $1 limit 1)",
         answer::found, "TdmClientes.sucursalTieneMovtos "},
    };
    // obtenerCliente shows the full name as RAZON_SOCIAL and the stored one as razon_social_1,
    // while obtenerClientexId returns plain columns with the stored razon_social. The payment form
    // is joined only if active and of the same company, so clave_formapago can be null while
    // forma_pago_id is filled. ActualizarEmailSuc1 writes to branch 1 alone and answers nothing,
    // even if the partner has no such branch.
    const std::vector<Row> unSocio = {
        {"ActualizarEmailSuc1", {{to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}, {to::nothing("email"), Arg::String}},
         "update clientes_sucursales set email = $2 where cliente_id = $1 and sucursal_id = 1", answer::nothing,
         "TdmClientes.ActualizarEmailSuc1 "},
        {"obtenerCliente", {{to::row("clienteId", "clientes", "cliente_id"), Arg::Integer}},
         "select " + conNombreCompleto() + R"(, p.nombre as pais, ef.nombre as estado,
                   m.nombre as municipio, fp.clave as clave_formapago
              from clientes c)" + kDomicilio + R"(
              left join formas_pago fp
                on fp.forma_pago_id = c.forma_pago_id and fp.empresa_id = c.empresa_id and fp.estatus = 'AC'
             where c.cliente_id = $1)",
         answer::rows, "TdmClientes.ObtenerCliente "},
        {"obtenerClientexId", {{to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}},
         "select " + columnasCliente(false) + " from clientes c where c.cliente_id = $1",
         answer::rows, "TdmClientes.obtenerClientexId "},
        {"getClientexId", {{to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}}, "select * from clientes where cliente_id = $1", answer::rows,
         "TdmClientes.getClientexId "},
        {"obtenerClientexRFC", {{to::nothing("rfc"), Arg::String}, {to::company("empresa_id"), Arg::Integer}},
         "select * from clientes where rfc = $1 and empresa_id = $2 order by cliente_id", answer::rows,
         "TdmClientes.obtenerClientexRFC "},
        {"obtenerSucursalCliente",
         {{to::company("empresa_id"), Arg::Integer}, {to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}, {to::customerBranch("sucsocio_id"), Arg::Integer}},
         "select " + nombreCompleto("c") + R"( as "RAZON_SOCIAL", p.nombre as pais, ef.nombre as estado,
                   m.nombre as municipio, cs.*
              from clientes_sucursales cs
              join clientes c on c.cliente_id = cs.cliente_id)" + kDomicilio + R"(
             where c.empresa_id = $1 and cs.cliente_id = $2 and cs.sucursal_id = $3)",
         answer::rows, "TdmClientes.obtenerSucursalCliente "},
        {"ObtenerClientesTodos", {}, "select * from clientes", answer::rows,
         "Error em TdmClientes.ObtenerClientesTodos. "},
    };
    // The classification list treats an empty acreedor or deudor as no filter: '' and 'S' return
    // partners of any acreedor whose deudor is 'S'. Both lists built on kParametrosSocio give
    // redondear_a as stored, so it is null without a parameter row, unlike the branch lists, which
    // put 4 in its place.
    const std::vector<Row> listas = {
        {"ObtenerClientesSO", {{to::company("Empresa"), Arg::Integer}},
         "select c.*, " + kCompositeName + R"(, tc.descripcion as cartera_descripcion
              from clientes c
              left join tipos_cartera tc on tc.tipo_cartera_id = c.tipo_cartera_id
             where c.empresa_id = $1)",
         answer::rows, "TdmClientes.ObtenerClientesSO "},
        {"obtenerListClientes", {{to::company("empresaId"), Arg::Integer}},
         "select " + conNombreCompleto() + ", zp.redondear_a, zp.tipo_tpv from clientes c" + kParametrosSocio +
             " where c.empresa_id = $1 order by c.cliente_id",
         answer::rows, "TdmClientes.obtenerListClientes "},
        {"obtenerListClientesXClasificacion",
         {{to::company("empresaId"), Arg::Integer}, {to::nothing("acreedor"), Arg::String}, {to::nothing("deudor"), Arg::String}},
         "select " + conNombreCompleto() + ", zp.redondear_a, zp.tipo_tpv from clientes c" + kParametrosSocio + R"(
             where c.empresa_id = $1 and ($2 = '' or c.acreedor = $2) and ($3 = '' or c.deudor = $3)
             order by c.cliente_id)",
         answer::rows, "Error en TdmClientes.obtenerListClientesXClasificacion. "},
    };
    // Three lists share sucursalesConCondiciones and differ in the name expression, the added
    // columns and the status condition. The added conditions use no further parameter, so $1
    // remains the company. The bank account checks return the matching partners, not a yes or no:
    // no rows means that no active account of the company has that number.
    const std::vector<Row> sucursales = {
        {"ObtenerSucursales", {}, "select * from clientes_sucursales", answer::rows,
         "Error em TdmClientes.ObtenerSucursales. "},
        {"obtieneListaClientesSucursales", {{to::company("empresaId"), Arg::Integer}},
         sucursalesConCondiciones(nombreCompleto("c"), "", ""),
         answer::rows, "TdmClientes.obtieneListaClientesSucursales "},
        // The second argument is part of the client's call: inactive partners are always left out.
        {"obtieneListaClientesActivos", {{to::company("empresaId"), Arg::Integer}, {"muestraActivos", Arg::Boolean}},
         sucursalesConCondiciones(nombreCompleto("c"), ", c.rfc", " and c.estatus = 'AC'"), answer::rows,
         "TdmClientes.obtieneListaClientesActivos "},
        {"obtieneListaClientesSucursalesZF", {{to::company("empresaId"), Arg::Integer}},
         sucursalesConCondiciones(nombreCompletoRecortado("c"), ", coalesce(zp.redondear_a, 4) as redondear_a",
                                  " and c.estatus = 'AC'"),
         answer::rows, "TdmClientes.obtieneListaClientesSucursalesZF "},
        // The rounding is the partner's parameter row's, 4 without one, as in the list above.
        {"obtieneListaSucursalesXCliente", {{to::row("clienteId", "clientes", "cliente_id"), Arg::Integer}, {to::company("empresaId"), Arg::Integer}}, std::string(R"(
            select cs.*, coalesce(zp.redondear_a, 4) as redondear_a,
                   c.cc_desc_comercial_tipo as "CC_DESC_COMERCIAL_TIPO", c.cc_desc_comercial as "CC_DESC_COMERCIAL"
              from clientes_sucursales cs
              join clientes c on c.cliente_id = cs.cliente_id)") + kParametrosSocio + R"(
             where cs.cliente_id = $1 and c.empresa_id = $2
             order by cs.cliente_id, cs.sucursal_id)",
         answer::rows, "TdmClientes.obtieneListaSucursalesXCliente "},
        {"fntObtieneSucursalesXSocio", {{to::row("clienteID", "clientes", "cliente_id"), Arg::Integer}, {to::company("empresaID"), Arg::Integer}},
         "select cs.sucursal_id, cs.nombre, cs.clave, " + nombreCoalescido("c") + R"(::varchar(220) as "RAZON_SOCIAL"
              from clientes_sucursales cs
              join clientes c on c.cliente_id = cs.cliente_id
             where cs.cliente_id = $1 and c.empresa_id = $2)",
         answer::rows, "Error en TdmClientes.fntObtieneSucursalesXSocio "},
        // Bank accounts: exact text, no check digit or format rule.
        {"fntValidaClabeSocio", {{to::nothing("clabe"), Arg::String}, {to::company("empresa"), Arg::Integer}},
         "select c.clave, c.cliente_id, " + kCompositeName + R"(,
                   b.banco_clabe
              from clientes_cuentas_bancarias b
              join clientes c on c.cliente_id = b.cliente_id
             where b.empresa_id = $2 and b.estatus = 'AC' and b.banco_clabe = $1
             order by c.clave)",
         answer::rows, "Error en TdmClientes.fntValidaClabeSocio "},
        {"fntValidaCuentaBSocio",
         {{to::nothing("cuentaBancaria"), Arg::String}, {to::nothing("bancoID"), Arg::Integer}, {to::company("empresa"), Arg::Integer}},
         "select c.clave, c.cliente_id, " + kCompositeName + R"(, b.banco_id, b.cuenta_bancaria
              from clientes_cuentas_bancarias b
              join clientes c on c.cliente_id = b.cliente_id
             where b.empresa_id = $3 and b.estatus = 'AC' and b.banco_id = $2 and b.cuenta_bancaria = $1
             order by c.clave)",
         answer::rows, "Error en TdmClientes.fntValidaCuentaBSocio "},
        {"ObtenerDatosCP", {{to::nothing("codigo_postal"), Arg::String}},
         "select * from codigos_postales where codigo_postal = $1", answer::rows,
         "TdmClientes.ObtenerDatosCP."},
        {"obtenerMetodosPagoxEmpresa", {{to::company("empresa_id"), Arg::Integer}},
         "select * from catalogossat.sat_metodopago where empresa_id = $1 and estatus = 'AC'", answer::rows,
         "TdmClientes.obtenerMetodosPagoxEmpresa. "},
        {"obtenerUsoCFDxEmpresa", {{to::company("empresa_id"), Arg::Integer}},
         "select * from catalogossat.sat_usocfdi where empresa_id = $1 and estatus = 'AC'", answer::rows,
         "TdmClientes.obtenerUsoCFDxEmpresa. "},
        {"obtenerPaisesSAT", {}, "select clavepais, pais, formatorit from catalogossat.pais order by pais",
         answer::rows, "TdmClientes.obtenerPaisesSAT. "},
    };
    // The date range covers the last day up to 23:59:59, so 1 to 31 March includes a condition
    // taken on the 31st at 18:00. tipo_cartera reads "A>>B" when the type changes and is blank
    // when both are equal or one is missing. FECHA_CAPTURA takes the latest sale, else
    // cc_a_partir_de, else the current time. In ObtenerBaseDistribucion a product without a stored
    // share shows 0, and a company without active products gives one row with a null product.
    const std::vector<Row> condiciones = {
        {"condicionComercialCteYaCapturada", {{to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}, {to::company("empresa_id"), Arg::Integer}},
         "select 1 from condiciones_comerciales where cliente_id = $1 and empresa_id = $2 limit 1", answer::found,
         "TdmClientes.condicionComercialCteYaCapturada "},
        {"obtenerCondicionesComerciales",
         {{to::company("empresa_id"), Arg::Integer}, {"fecha_inicial", Arg::DateTime}, {"fecha_final", Arg::DateTime}},
         R"(
            select k.*, c.clave, c.nombre_comercial,
                   (uc.clave || ' - ' || uc.nombre)::varchar(85) as nom_capturo,
                   (ua.clave || ' - ' || ua.nombre)::varchar(85) as nom_autorizo,
                   case when k.tipo_cartera_id_ant is not null and k.tipo_cartera_id_nvo is not null
                             and k.tipo_cartera_id_ant <> k.tipo_cartera_id_nvo
                        then (ta.descripcion || '>>' || tn.descripcion)::varchar(60)
                        else '' end as tipo_cartera
              from condiciones_comerciales k
              left join clientes c on c.cliente_id = k.cliente_id
              left join usuarios uc on uc.usuario_id = k.capturo
              left join usuarios ua on ua.usuario_id = k.autorizo
              left join tipos_cartera ta on ta.tipo_cartera_id = k.tipo_cartera_id_ant and ta.empresa_id = k.empresa_id
              left join tipos_cartera tn on tn.tipo_cartera_id = k.tipo_cartera_id_nvo and tn.empresa_id = k.empresa_id
             where k.empresa_id = $1
               and k.momento >= $2::date and k.momento <= $3::date + time '23:59:59'
             order by k.condicion_comercial_id)",
         answer::rows, "TdmClientes.obtenerCondicionesComerciales "},
        {"obtenerCondicionesComercialesDelCte", {{to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}, {to::company("empresa_id"), Arg::Integer}}, R"(
            select k.*, e.nombre_comercial as "NOMBRE_EMPRESA", c.nombre_comercial as "NOMBRE_CLIENTE",
                   uc.abreviatura as "NOM_CAPTURO", ua.abreviatura as "NOM_AUTORIZO",
                   min(k.momento) over () as "FECHA_INICIAL", max(k.momento) over () as "FECHA_FINAL"
              from condiciones_comerciales k
              left join empresas e on e.empresa_id = k.empresa_id
              left join clientes c on c.cliente_id = k.cliente_id
              left join usuarios uc on uc.usuario_id = k.capturo
              left join usuarios ua on ua.usuario_id = k.autorizo
             where k.cliente_id = $1 and k.empresa_id = $2)",
         answer::rows, "TdmClientes.obtenerCondicionesComercialesDelCte "},
        {"obtenerListClientesCondComer", {{to::company("empresaId"), Arg::Integer}}, R"(
            select c.*,
                   coalesce((select max(lv.fecha) from liquidaciones_ventas lv where lv.cliente_id = c.cliente_id)::timestamp,
                            c.cc_a_partir_de, localtimestamp) as "FECHA_CAPTURA",
                   case when exists (select 1 from condiciones_comerciales k
                                      where k.cliente_id = c.cliente_id and k.empresa_id = c.empresa_id
                                        and k.estatus = 'CA')
                        then 'S' else 'N' end as "CONDICION_CAPTURADA"
              from clientes c
             where c.empresa_id = $1
             order by c.cliente_id)",
         answer::rows, "TdmClientes.obtenerListClientesCondComer "},
        {"ObtenerBaseDistribucion", {{to::company("empresa_id"), Arg::Integer}, {to::row("cliente_id", "clientes", "cliente_id"), Arg::Integer}}, R"(
            select c.empresa_id, c.cliente_id, p.producto_id, p.clave, p.claveprodserv, p.descripcion,
                   um.unidad_medida_id, um.abreviatura as abreviatura_um, um.descripcion as descripcion_um,
                   um.clave as clave_um, coalesce(d.porcentaje, 0)::numeric(12,2) as porcentaje
              from clientes c
              left join productos p on p.empresa_id = c.empresa_id and p.estatus = 'AC'
              left join unidades_medida um
                on um.unidad_medida_id = p.unidad_medida_id and um.empresa_id = c.empresa_id and um.estatus = 'AC'
              left join clientes_distribucion_combustible d
                on d.empresa_id = c.empresa_id and d.cliente_id = c.cliente_id and d.producto_id = p.producto_id
             where c.empresa_id = $1 and c.cliente_id = $2
             order by p.clave)",
         answer::rows, "TdmClientes.ObtenerBaseDistribucion "},
    };
    // `orden` fixes the order of the six codes, and `id` orders rows that share a code. A default
    // that does not exist leaves its line out, so fewer than six lines mean ValidarCatSocios still
    // has something to insert. ValidarAcreedor asks the reverse question: its row comes back when
    // no live order exists, so true means the partner has none, and one order outside CAN and REA
    // turns it to false.
    const std::vector<Row> catalogo = {
        {"ObtenerClavesCatSocios", {{to::company("empresa"), Arg::Integer}}, R"(
            select clave::varchar(5) as clave, id from (
                select 1 as orden, 'METPG' as clave, forma_pago_id as id from formas_pago
                 where empresa_id = $1 and descripcion = 'NO IDENTIFICADO'
                union all
                select 2, 'TIPCA', tipo_cartera_id from tipos_cartera
                 where empresa_id = $1 and descripcion = 'NO IDENTIFICADO'
                union all
                select 3, 'EMPLE', empleado_id from empleados where empresa_id = $1 and nombre = 'NO IDENTIFICADO'
                union all
                select 4, 'REGPF', regimen_fiscal_id from regimenes_fiscales where empresa_id = $1 and clave = 'PF'
                union all
                select 5, 'REGPM', regimen_fiscal_id from regimenes_fiscales where empresa_id = $1 and clave = 'PM'
                union all
                select 6, 'RPFAE', regimen_fiscal_id from regimenes_fiscales where empresa_id = $1 and clave = 'PFAE'
            ) d
             order by orden, id)",
         answer::rows, "TdmClientes.ObtenerClavesCatSocios "},
        {"HaySociosParaSincronizar", {{to::company("empresa"), Arg::Integer}},
         "select 1 from clientes where empresa_id = $1 and sincronizado = false limit 1", answer::found,
         "TdmClientes.HaySociosParaSincronizar"},
        // Over all companies: a partner with a live purchase order must stay a creditor.
        {"ValidarAcreedor", {{to::row("cliente", "clientes", "cliente_id"), Arg::Integer}}, R"(
            select 1 where not exists (select 1 from inventarios.inv_ordenes_compra
                                        where socio_negocio_id = $1 and estatus <> 'CAN' and estatus <> 'REA'))",
         answer::found, "TdmClientes.ValidarAcreedor"},
    };

    using M = TdmClientes;
    // One builder collects the whole module. Coded methods and declared rows go through the same
    // object, and the calls alternate to keep the module's published order, so a new method
    // belongs at its place in that sequence.
    auto b = r.module<M>("TdmClientes");
    b.closeSessionOnCreate();
    declare(b, claves);
    // The names are given by position and must match the member function's parameters in number
    // and order; each also says what the value refers to, or that it refers to nothing.
    b.method("existeClave", &M::existeClave, {to::nothing("Clave")});
    declare(b, checks);
    b.method("ModificaEstatusCliente", &M::ModificaEstatusCliente, {to::row("cliente_id", "clientes", "cliente_id"), to::nothing("estatusNvo"), to::nothing("usuario_id")});
    declare(b, unSocio);
    b.method("ObtenerClientes", &M::ObtenerClientes, {to::nothing("Clave"), to::nothing("rfc"), to::nothing("RazonSocial"), to::company("Empresa")});
    declare(b, listas);
    // The argument is a group of companies, not one company, which is why the method itself
    // narrows its rows to those the session reaches.
    b.method("obtenerListClientesRFC", &M::obtenerListClientesRFC, {to::group("grupo")});

    // DescError is named like the other parameters although it is an output: the member function's
    // reference receives the text. A client has to read it, since these two methods do not raise.
    b.method("obtieneListaClientesPorCartera", &M::obtieneListaClientesPorCartera,
             {to::company("empresaId"), "muestraActivos", "DescError"})
        .method("obtieneListaClientesYModoPago_PorCartera", &M::obtieneListaClientesYModoPago_PorCartera,
                {to::company("empresaId"), "muestraActivos", "DescError"});
    declare(b, sucursales);
    // Both methods receive just the condition's id, so it is declared as a row of
    // condiciones_comerciales; there is no company argument to hold it to.
    b.method("aplicarCondicionComercial", &M::aplicarCondicionComercial, {to::row("condicion_comercial_id", "condiciones_comerciales", "condicion_comercial_id"), to::nothing("usuario_id")})
        .method("eliminarCondicionComercial", &M::eliminarCondicionComercial, {to::row("condicion_comercial_id", "condiciones_comerciales", "condicion_comercial_id"), to::nothing("usuario_id")});

    declare(b, condiciones);
    // The grid is an argument with references of its own: producto_id and cliente_id inside its
    // rows are declared as rows of productos and clientes, beside the partner given as a separate
    // argument.
    b.method("RegistraDistribucion", &M::RegistraDistribucion, {to::company("empresa_id"), to::row("cliente_id", "clientes", "cliente_id"),
                                                              to::rows("Distribucion", {{"producto_id", "productos", "producto_id"},
                                                                                        {"cliente_id", "clientes", "cliente_id"}})})
        .method("ValidarCatSocios", &M::ValidarCatSocios, {to::company("empresa")});
    declare(b, catalogo);
    // buscarRFC takes twenty names for twenty parameters, of which the first two and the last are
    // input. "rfc" and "out_rfc" are separate entries, so the value searched for is not
    // overwritten by the output. Inserting a parameter in the member function shifts all names
    // after it, and this list must change in the same place.
    b.method("buscarRFC", &M::buscarRFC,
             {to::nothing("rfc"), to::company("empresa_id"), "accion", "out_rfc", "nombre", "apellido_paterno", "apellido_materno", "calle",
              "numero_exterior", "numero_interior", "colonia", "codigo_postal", "tipo_persona",
              "ids_tratamientos_fiscales", "redondear_a", "regimen_fiscal_id", "ciudad_id", "entidad_federativa_id",
              "pais_id", to::user("usuario_id")})
        .method("registrarCliente", &M::registrarCliente,
                {to::nothing("rfc"), to::nothing("razon_social"), to::nothing("nombre"), to::nothing("apellido_paterno"),
                 to::nothing("apellido_materno"), to::nothing("calle"), to::nothing("numero_exterior"),
                 to::nothing("numero_interior"), to::nothing("colonia"), to::nothing("codigo_postal"),
                 to::nothing("tipo_persona"), to::nothing("redondear_a"),
                 to::row("regimen_fiscal_id", "regimenes_fiscales", "regimen_fiscal_id"), to::nothing("ciudad_id"),
                 to::nothing("entidad_federativa_id"), to::nothing("pais_id"), to::nothing("usuario_id")})
        .method("SincronizarSociosQ7", &M::SincronizarSociosQ7, {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("sistema_id"), "parcial"})
        .method("Sincronizar_Socios", &M::Sincronizar_Socios,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("sistema_id"), to::nothing("usuariosis"),
                 "fechainicio", "foliobitacora", "parcial"})
        // The log's empresa_id is the ERP's company number, not one of ours: it cannot hold the row.
        .method("obtenerBitacoraSinc", &M::obtenerBitacoraSinc, {to::nothing("bitacora")})
        .method("obtenerBitacoraSincxSocio", &M::obtenerBitacoraSincxSocio, {to::company("empresa"), to::branch("sucursal"), to::nothing("clave_socio")})

        .method("obtenerListaSincronizaciones", &M::obtenerListaSincronizaciones, {to::company("empresa"), to::branch("sucursal")})
        .provider(dspClientes)
        .provider(dspSucursales)
        .provider(dspContactos)
        .provider(dspCuentas)
        .provider(dspCondiciones);
}

}  // namespace zf::catalogs
