// TdmEmpresas: companies, their default catalogs and SAT selections, invoicing settings, providers and series.
#include <map>
#include <set>

#include "core/generalutils.h"
#include "core/secret.h"
#include "db/insert.h"
#include "organisation/cuentaspac.h"
#include "organisation/progreso.h"
#include "rpc/companyreach.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "services/http.h"

namespace zf::organisation {

namespace {

// The default catalog rows of a new company, by seed option, in the order they run; $1 is the company.
// A table's key sequence is moved past the table's largest key before its first row.
struct Semilla {
    // Option as text, compared whole with the pieces of paramIni in RegistraEmpresa. Several
    // entries share one option and run together.
    const char* bloque;
    const char* tabla;  // null: a statement that seeds no table
    // Key column whose largest value reiniciaSecuencia reads. The insert texts leave it out of
    // their column lists, so the table's own default has to supply the key.
    const char* llave;
    // Spelled out because it does not follow from the table's name: formas_pago goes with
    // metodos_pago_metodo_pago_id_seq and emb_conceptos with cxp_conceptos_concepto_cxp_id_seq. A
    // name that does not exist fails the regclass cast in reiniciaSecuencia, and the registration
    // with it.
    const char* secuencia;
    // Executed with a single bound value, the company, so a text uses $1 and has no other
    // placeholder.
    const char* sql;
};

// The order of the entries is a dependency order, because later statements look up rows that
// earlier ones wrote for the same company: pagos_conceptos reads the 'NOTA DE VENTA' row of
// conceptos_credito, productos reads the 'LITROS' row of unidades_medida, and facturas_conceptos
// reads productos. The last link crosses options: with "5" asked for but not "3", a new company
// has no products yet, so the three fuel concepts get a null producto_id. 'IMPORTE FLETE' names no
// product and has a null one in either case.
const Semilla kSemillas[] = {
    {"2", "regimenes_fiscales", "regimen_fiscal_id", "regimenes_fiscales_regimen_fiscal_id_seq", R"(
        insert into regimenes_fiscales (empresa_id, nombre, clave, tipo_persona, estatus) values
            ($1, 'PERSONA FISICA', 'PF', 'PF', 'AC'),
            ($1, 'PERSONA FISICA CON ACTIVIDAD EMPRESARIAL', 'PFAE', 'PF', 'AC'),
            ($1, 'PERSONA MORAL', 'PM', 'PM', 'AC'))"},
    {"2", "tipos_contacto", "tipo_contacto_id", "tipos_contacto_tipo_contacto_id_seq", R"(
        insert into tipos_contacto (empresa_id, clave, descripcion, estatus) values
            ($1, '1', 'COMPRAS', 'AC'), ($1, '2', 'VENTAS', 'AC'), ($1, '3', 'PAGOS', 'AC'),
            ($1, '4', 'BODEGA', 'AC'), ($1, '5', 'ENCARGADO', 'AC'), ($1, '6', 'DUEÑO', 'AC'))"},
    {"2", "tipos_envio", "tipo_envio_id", "tipos_envio_tipo_envio_id_seq", R"(
        insert into tipos_envio (empresa_id, descripcion, clave, estatus) values
            ($1, 'PROPIO', '1', 'AC'), ($1, 'VALORES', '2', 'AC'), ($1, 'ELECTRONICO', '3', 'AC'),
            ($1, 'ELIMINAR', '4', 'AC'), ($1, 'ELEIMINAR', '5', 'AC'))"},
    {"2", "agrupadores_tipos", "agrupador_tipo_id", "agrupadores_tipos_agrupador_tipo_id_seq", R"(
        insert into agrupadores_tipos (empresa_id, descripcion, estatus) values
            ($1, 'AGRUPADOR DOS', 'AC'), ($1, 'AGRUPADOR TRES', 'AC'), ($1, 'AGRUPADOR CUATR', 'AC'),
            ($1, 'AGRUPADOR CINCO', 'AC'), ($1, 'TIPO CARTERA', 'AC'))"},
    {"3", "formas_pago", "forma_pago_id", "metodos_pago_metodo_pago_id_seq", R"(
        insert into formas_pago (empresa_id, clave, descripcion, estatus) values
            ($1, '01', 'EFECTIVO', 'AC'),
            ($1, '02', 'CHEQUE NOMINATIVO', 'AC'),
            ($1, '03', 'TRANSFERENCIA ELECTRÓNICA DE FONDOS', 'AC'),
            ($1, '04', 'TARJETA DE CRÉDITO', 'AC'),
            ($1, '05', 'MONEDERO ELECTRÓNICO', 'AC'),
            ($1, '06', 'DINERO ELECTRÓNICO', 'AC'),
            ($1, '08', 'VALES DE DESPENSA', 'AC'),
            ($1, '12', 'DACIÓN EN PAGO', 'AC'),
            ($1, '13', 'PAGO POR SUBROGACIÓN', 'AC'),
            ($1, '14', 'PAGO POR CONSIGNACIÓN', 'AC'),
            ($1, '15', 'CONDONACIÓN', 'AC'),
            ($1, '17', 'COMPENSACIÓN', 'AC'),
            ($1, '23', 'NOVACIÓN', 'AC'),
            ($1, '24', 'CONFUSIÓN', 'AC'),
            ($1, '25', 'REMISIÓN DE DEUDA', 'AC'),
            ($1, '26', 'PRESCRIPCIÓN O CADUCIDAD', 'AC'),
            ($1, '27', 'A SATISFACCIÓN DEL ACREEDOR', 'AC'),
            ($1, '28', 'TARJETA DE DÉBITO', 'AC'),
            ($1, '29', 'TARJETA DE SERVICIOS', 'AC'),
            ($1, '30', 'APLICACIÓN DE ANTICIPOS', 'AC'),
            ($1, '99', 'POR DEFINIR', 'AC'))"},
    {"3", "unidades_medida", "unidad_medida_id", "unidades_medida_unidad_medida_id_seq", R"(
        insert into unidades_medida (empresa_id, descripcion, momento, clave, estatus, abreviatura) values
            ($1, 'LITROS', current_timestamp, '1', 'AC', 'LTS'),
            ($1, 'PIEZA', current_timestamp, '2', 'AC', 'PZA'))"},
    {"3", "depositos_tipos", "tipo_deposito_id", "depositos_tipos_tipo_deposito_id_seq", R"(
        insert into depositos_tipos (empresa_id, clave, descripcion, estatus, usuario_id, momento) values
            ($1, '1', 'BANCARIO', 'AC', null, current_timestamp),
            ($1, '2', 'EFECTIVO', 'AC', null, current_timestamp),
            ($1, '3', 'TARJETA CRED/DEB', 'AC', null, current_timestamp))"},
    {"3", "conceptos_credito", "concepto_credito_id", "conceptos_credito_concepto_credito_id_seq", R"(
        insert into conceptos_credito (empresa_id, descripcion, tipo, clave, concepto, facturable,
                                       requiere_cuenta_bancaria, concepto_poliza_cxc, es_modificable,
                                       es_capturable, estatus, genera_comp_pago, requiere_comp_fiscal)
        select $1, v.*, true, 'AC', false, false from (values
            ('NOTA DE VENTA', 'C', 1, 'NDV', true, false, 'NAP', true),
            ('NOTA DE CARGO', 'C', 5, 'NCA', false, false, 'NAP', false),
            ('OTROS CARGOS', 'C', 9, 'OCA', false, false, 'NAP', true),
            ('FACTURA', 'C', 10, 'FAC', false, false, 'NAP', false),
            ('CANCELACION POR FACTURACION', 'A', 11, 'CPF', false, false, 'NAP', true),
            ('CHEQUE', 'A', 2, 'CHE', false, false, 'NAP', true),
            ('EFECTIVO', 'A', 4, 'EFE', false, false, 'NAP', true),
            ('TRANSFERENCIA BANCARIA', 'A', 7, 'TRB', false, false, 'NAP', true),
            ('OTROS ABONOS', 'A', 8, 'OAB', false, false, 'NAP', true),
            ('ANTICIPO CLIENTES', 'A', 12, 'ANT', false, true, 'NAP', false),
            ('DEPOSITO DEL CLIENTE', 'A', 3, 'DEP', false, true, 'DEP', true),
            ('TARJETA DE CREDITO', 'A', 6, 'TCR', false, false, 'NAP', true),
            ('DEVOLUCION', 'C', 14, 'DEV', false, false, 'NAP', false)) as v)"},
    {"3", "pagos_conceptos", "pago_concepto_id", "pagos_conceptos_concepto_id_seq", R"(
        insert into pagos_conceptos (empresa_id, clave, descripcion, condicion_pago, estatus, clave_alf,
                                     concepto_credito_id)
        select $1, v.*, 'AC', null,
               (select concepto_credito_id from conceptos_credito
                 where descripcion = 'NOTA DE VENTA' and empresa_id = $1 limit 1)
          from (values (1, 'JARREO', 'JARR'), (2, 'CREDITO', 'CRED'), (3, 'VALES ACCORD', 'CRED')) as v)"},
    {"3", "pagos_tipos", "pago_tipo_id", "pagos_tipos_tipo_id_seq", R"(
        insert into pagos_tipos (empresa_id, clave, descripcion, estatus, traspasable) values
            ($1, '1', 'EFECTIVO', 'AC', false), ($1, '2', 'TARJETA DE CREDITO', 'AC', true),
            ($1, '3', 'CHEQUES', 'AC', false), ($1, '4', 'VALES', 'AC', true), ($1, '5', 'CREDITO', 'AC', false))"},
    {"3", "productos", "producto_id", "productos_producto_id_seq", R"(
        insert into productos (empresa_id, clave, descripcion, unidad_medida_id, precio_vigente, estatus, momento, ieps)
        select $1, v.clave, v.descripcion,
               (select unidad_medida_id from unidades_medida where empresa_id = $1 and descripcion = 'LITROS'),
               v.precio::numeric, 'AC', current_timestamp, v.ieps::numeric
          from (values (1, 'MAGNA', '12.6800000', '0.3600000'), (2, 'PREMIUM', '13.3400000', '0.4392000'),
                       (3, 'DIESEL', '13.1700000', '0.2988000')) as v (clave, descripcion, precio, ieps))"},
    {"4", "estatus_cfdi", "estatus_cfdi_id", "estatus_cfdi_estatus_cfdi_id_seq", R"(
        insert into estatus_cfdi (empresa_id, clave, descripcion, tipo, estatus) values
            ($1, 'NL', 'NO LIBERADO', 'CRE', 'AC'), ($1, 'NP', 'NO PAGADO', 'CRE', 'AC'),
            ($1, 'P', 'PAGADO', 'CRE', 'AC'))"},
    {"4", "tipos_cartera", "tipo_cartera_id", "tipos_cartera_tipo_cartera_id_seq", R"(
        insert into tipos_cartera (empresa_id, clave, descripcion, estatus) values
            ($1, '2', 'DEBITO', 'AC'), ($1, '1', 'CREDITO', 'AC'), ($1, '3', 'PROBLEMATICA', 'AC'))"},
    // Two products matching one description make the sub-query fail, and the registration with it.
    {"5", "facturas_conceptos", "factura_concepto_id", "facturas_conceptos_factura_concepto_id_seq", R"(
        insert into facturas_conceptos (empresa_id, descripcion, estatus, clave, producto_id, tipo)
        select $1, v.descripcion, 'AC', v.clave,
               case when v.producto is not null then
                   (select producto_id from productos where empresa_id = $1 and descripcion like '%' || v.producto || '%')
               end,
               v.tipo
          from (values ('GASOLINA PEMEX MAGNA', 1, 'MAGNA', 'P'), ('GASOLINA PEMEX PREMIUM', 2, 'PREMIUM', 'P'),
                       ('PEMEX DIESEL', 3, 'DIESEL', 'P'), ('IMPORTE FLETE', 4, null, 'F'))
               as v (descripcion, clave, producto, tipo))"},
    {"5", "emb_conceptos", "concepto_cxp_id", "cxp_conceptos_concepto_cxp_id_seq", R"(
        insert into emb_conceptos (empresa_id, clave, concepto, descripcion, es_capturable, estatus, naturaleza) values
            ($1, null, 'FAC', 'FACTURA', false, 'AC', 'C'), ($1, null, 'NDC', 'NOTA DE CREDITO', false, 'AC', 'C'),
            ($1, null, 'NDB', 'NOTA DE DEBITO', false, 'AC', 'A'), ($1, null, 'DEP', 'DEPOSITO', true, 'AC', 'A'),
            ($1, null, 'CHE', 'CHEQUE', true, 'AC', 'A'))"},
    {"5", nullptr, nullptr, nullptr, "update parametros set valor = 'FAC' where empresa_id = $1 and clave = 'COCXP'"},
};

// The company's selections of the tax authority's master lists, in the order they are saved.
struct Seleccion {
    // Table that receives the company's chosen keys. Like the other names here it is spliced into
    // SQL text by guardaSeleccion, so it must stay a constant of this program.
    const char* tabla;
    const char* empresa;  // the selection's company column
    // One name serves three places: the key column of the selection table, that of the master
    // list, and the column read from the client's dataset. A list whose names differ between them
    // does not fit this structure.
    const char* llave;
    const char* columnas;  // copied from the master list
    // Source of the copied columns; a key it does not hold adds no row and raises no error.
    const char* maestra;
};

// Paired by position with the datos array of RegistraProdServ: entry 0 takes dsPSEmpresa, 1
// dsUMEmpresa, 2 dsMPEmpresa, 3 dsRFEmpresa and 4 dsUCEmpresa. That loop is bounded by the size of
// this array, so an entry added or moved here needs the same change there, or it would read
// another list's dataset or run past the end of datos.
const Seleccion kSelecciones[] = {
    {"catalogossat.sat_claveprodservxempresa", "idempresa", "claveprodserv",
     "nombre, fechainicio, fechafinal, incluirivatraslado, incluiriepstraslado, complemento, estatus",
     "catalogossat.claveprodserv"},
    {"catalogossat.sat_claveunidad", "empresa_id", "claveunidadmedida",
     "nombre, descripcion, nota, simbolo, fechainicio, fechafinal, estatus", "catalogossat.claveunidad"},
    {"catalogossat.sat_metodopago", "empresa_id", "clavemetodopago", "nombre, fechainicio, fechafinal, estatus",
     "catalogossat.metodopago"},
    {"catalogossat.sat_regimenfiscal", "empresa_id", "claveregimen",
     "nombre, aplicafisica, aplicamoral, fechainicio, fechafinal, estatus", "catalogossat.regimenfiscal"},
    {"catalogossat.sat_usocfdi", "empresa_id", "claveuso",
     "nombre, aplicafisica, aplicamoral, fechainicio, fechafinal, estatus", "catalogossat.usocfdi"},
};

// The tables a company copy empties for its destination, in this order (parents may come before
// their children: the keys between two of these tables are deferrable and deferred for the copy).
const char* const kTablasCopia[] = {
    "addendas", "adjuntos", "agrupadores_tipos", "ajustes", "aplicaciones", "bitacora", "cierres", "clientes",
    "clientes_agrupadores", "clientes_contactos", "clientes_saldos", "clientes_sucursales",
    "clientes_tratamientos_fiscales", "conceptos_credito", "conceptos_credito_movimientos", "conceptos_poliza",
    "condiciones_comerciales", "configuracion_procesos", "corte_caja", "cuentas_bancarias", "cuentas_contables",
    "depositos", "depositos_tipos", "despachadores", "dias_festivos", "dispensarios", "documentos_cxc",
    "documentos_movtos", "empleados", "estatus_cfdi", "facturas", "facturas_clientes", "facturas_clientes_detalle",
    "facturas_clientes_documentos", "facturas_clientes_pdf", "facturas_conceptos", "facturas_detalle", "inventarios",
    "liquidaciones", "liquidaciones_otros_productos", "liquidaciones_pagos", "liquidaciones_productos",
    "liquidaciones_ventas", "formas_pago", "pagos_conceptos", "pagos_tipos", "parametros", "perfiles",
    "polizas_x_proceso", "productos", "productos_otros", "productos_vigencia_precios", "proveedores",
    "proveedores_contactos", "proveedores_parametros", "regimenes_fiscales", "so_equivalencias", "so_parametros",
    "subconceptos_configuracion", "sucursales", "sucursales_capacidades", "tipos_cartera", "tipos_contacto",
    "tipos_envio", "turnos", "unidades_medida", "usuarios", "usuarios_empresas", "usuarios_perfiles",
    "usuarios_sucursales"};

// Users are shared by every company: the copy's step for them deletes nothing.
constexpr std::string_view kUsuarios = "usuarios";

// The companies user $2 may see from application $3: all for the superuser, else its linked ones.
constexpr const char* kEmpresaVisible = R"(
    (exists (select 1 from usuarios u where u.usuario_id = $2 and u.clave = 'SUPERUSER')
     or emp.empresa_id in (select ue.empresa_id from usuarios_empresas ue
                            where ue.usuario_id = $2 and ue.aplicacion_id = $3)))";

// The four converters below fix the type a dataset cell is bound with, whatever type the client
// sent, and test for null first so that an absent value is not turned into an empty text or a
// number by the conversion.
Value texto(const Value& v) { return v.isNull() ? Value() : Value(v.asString()); }
// Keeps null apart from 0, which matters for optional references such as banco_id: NULL means no
// bank, while 0 would be taken as a key.
Value entero(const Value& v) { return v.isNull() ? Value() : Value(v.asInt()); }
// For columns where an update writes 0 in place of a missing number. ActualizaEmpresa uses it for
// clave, municipio_id and pais_id among others; insertaEmpresa uses entero for the same columns
// and leaves them NULL.
Value enteroOCero(const Value& v) { return v.isNull() ? Value(0) : Value(v.asInt()); }
// Null stays null here too, so a missing iva_default is not stored as a rate of zero.
Value real(const Value& v) { return v.isNull() ? Value() : Value(v.asDouble()); }

// A company row as ObtenerEmpresas and ObtenerEmpresasxUsuario list it: the table's columns and these.
const std::vector<std::string_view> kColumnasListaEmpresas = {"banco_descripcion", "cuenta_bancaria_descripcion",
                                                              "seleccionado", "eu"};

// A client may send no dataset at all: that is refused, never read.
const DataSource& recibido(const Dataset& ds, const char* nombre) {
    // The pointer is tested before it is followed. A dataset with columns but no rows passes, and
    // callers give that a meaning of its own: for a list it means that nothing is left selected.
    // The reference returned points into the caller's dataset and is valid no longer than that.
    if (!ds || ds->columnCount() == 0) throw Error(std::string("No se recibió el conjunto de datos ") + nombre + ".");
    return *ds;
}

}  // namespace

// Remote methods over one database connection. Those that write check rights or input before they
// open a db::Transaction, do their work through the private helpers, and commit as the last step,
// so an exception on the way leaves without the commit. The helpers guardaSeleccion, guardaSeries,
// insertaEmpresa and copia open no transaction themselves and count on the caller's. Stored
// passwords go out through maskColumn; when the mask comes back in a save, it is recognised by
// comparison with kSecretMask and the stored value is kept.
class TdmEmpresas final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // One company per call: the key is drawn here, so a row that already has one is refused
    // instead of seeding catalogs for a company that was never written.
    void RegistraEmpresa(const Dataset& ds, int empresaId, int usuarioId, const std::string& paramIni,
                         const std::string& aplicacionId) {
        (void)empresaId;
        // The rights check comes first, then the shape of the dataset, then its content; the
        // transaction and the new key come after them, so a refused call has written nothing. The
        // columns of kColumnasListaEmpresas are allowed for, since a client may send back a row in
        // the form the list methods gave it.
        guarded("TdmEmpresas.RegistraEmpresa. ", [&] {
            requireSuperuser();
            requireColumnsOf(ds, "ds", "empresas", kColumnasListaEmpresas);
            const DataSource& t = recibido(ds, "ds");
            // Zero rows are refused as well as two or more, because the steps below read row 0 and
            // draw a single key.
            if (t.rowCount() != 1)
                throw Error("Se registra una empresa por llamada y el conjunto de datos trae " +
                            std::to_string(t.rowCount()) + " renglones.");
            if (!t.cell(0, "empresa_id").isNull())
                throw Error("El renglón ya trae la empresa " + t.cell(0, "empresa_id").asString() +
                            "; una empresa nueva no lleva clave.");
            // Company row, catalogs and user link share this transaction: a failing seed statement
            // must not leave a company with half of its catalogs.
            db::Transaction tx(db());
            int empresa = nextEmpresaId();
            insertaEmpresa(t, empresa);

            // A set makes the options independent of order and repetition: "5,3,3" asks for the
            // same as "3,5". A piece that matches no bloque selects nothing and is not reported.
            std::vector<std::string> piezas;
            ParseDelimited(piezas, paramIni, ",");
            std::set<std::string> bloques(piezas.begin(), piezas.end());
            // Walks the fixed table and not the caller's list, so that the dependency order of
            // kSemillas holds however the options were written.
            for (const auto& s : kSemillas) {
                if (!bloques.count(s.bloque)) continue;
                // Must come before the insert, which draws its keys from that sequence; if the
                // sequence lagged behind rows loaded with explicit keys, the insert would collide
                // with them. The null test skips the entry that only updates parametros.
                if (s.tabla) reiniciaSecuencia(s);
                db().exec(s.sql, empresa);
            }
            // A usuarioId of 0 registers the company without linking anyone. The link carries the
            // application too, so the user sees the company in the lists of that application and
            // not in those of another.
            if (usuarioId != 0)
                db().exec("insert into usuarios_empresas (usuario_id, empresa_id, aplicacion_id) values ($1, $2, $3)",
                          usuarioId, empresa, aplicacionId);
            tx.commit();
        });
    }

    // Saves five selections as one unit: either all five lists reach the commit or none does. Each
    // dataset is the complete list for its table, so a key missing from it is removed from the
    // company's selection.
    void RegistraProdServ(int empresa_id, const Dataset& dsPSEmpresa, const Dataset& dsUMEmpresa,
                          const Dataset& dsMPEmpresa, const Dataset& dsRFEmpresa, const Dataset& dsUCEmpresa) {
        guarded("TdmEmpresas.RegistraProdServ", [&] {
            // All five datasets are checked before the transaction opens, so one that was not sent
            // stops the call before the first list is touched. The pointers refer to the caller's
            // datasets, which outlive this call. The order must stay that of kSelecciones.
            const DataSource* datos[] = {&recibido(dsPSEmpresa, "dsPSEmpresa"), &recibido(dsUMEmpresa, "dsUMEmpresa"),
                                         &recibido(dsMPEmpresa, "dsMPEmpresa"), &recibido(dsRFEmpresa, "dsRFEmpresa"),
                                         &recibido(dsUCEmpresa, "dsUCEmpresa")};
            db::Transaction tx(db());
            // guardaSeleccion sets savepoints, which PostgreSQL accepts only inside a transaction,
            // so this loop cannot be moved ahead of tx.
            for (size_t i = 0; i < std::size(kSelecciones); ++i) guardaSeleccion(empresa_id, kSelecciones[i], *datos[i]);
            tx.commit();
        });
    }

    // A missing bank or bank account stays NULL; the other integer columns read a null as 0.
    void ActualizaEmpresa(const Dataset& ds) {
        // The columns are written from row 0. A company id that matches no row makes the update
        // change nothing, without an error.
        guarded("TdmEmpresas.ActualizaEmpresa", [&] {
            const DataSource& t = recibido(ds, "ds");
            if (t.rowCount() == 0) throw Error("El conjunto de datos de la empresa no trae renglones.");
            // The rights are asked for the companies named in the dataset itself, not for a
            // separate argument, so the key that is checked is the key that is written.
            requireAdministrator(companiesOf(ds, "empresa_id"));
            requireColumnsOf(ds, "ds", "empresas", kColumnasListaEmpresas);
            // Returns the cell by value from row 0; the row-count test above guarantees that the
            // row exists.
            auto f = [&](const char* col) { return t.cell(0, col); };
            db::Transaction tx(db());
            // The arguments follow the placeholder numbers, $1 to $29. momento is set by the
            // server's clock and takes no placeholder, which is why the numbers go from $15 for
            // pais_id straight to $16 for estatus. A column added in the middle shifts the numbers
            // after it, so the end of both lists is the easier place. All listed columns are
            // overwritten: a null text cell clears the stored text instead of leaving it alone.
            db().exec(R"(
                update empresas
                   set razon_social = $2, nombre_comercial = $3, clave = $4, calle = $5, colonia = $6,
                       numero_exterior = $7, numero_interior = $8, cp = $9, municipio_id = $10,
                       entidad_federativa_id = $11, telefono = $12, permite_modificar_nota = $13,
                       caption_sucursal = $14, pais_id = $15, momento = current_timestamp, estatus = $16,
                       banco_id = $17, banco_sucursal = $18, banco_clabe = $19, banco_plaza = $20,
                       cuenta_bancaria_id = $21, clave_transfer = $22, banco_clave_proveedor = $23, rfc = $24,
                       caption_sucursal_plural = $25, grupo_empresa_id = $26, iva_default = $27,
                       claveregimen = $28, email = $29
                 where empresa_id = $1)",
                      entero(f("empresa_id")), texto(f("razon_social")), texto(f("nombre_comercial")),
                      enteroOCero(f("clave")), texto(f("calle")), texto(f("colonia")), texto(f("numero_exterior")),
                      texto(f("numero_interior")), texto(f("cp")), enteroOCero(f("municipio_id")),
                      enteroOCero(f("entidad_federativa_id")), texto(f("telefono")),
                      texto(f("permite_modificar_nota")), texto(f("caption_sucursal")), enteroOCero(f("pais_id")),
                      texto(f("estatus")), entero(f("banco_id")), texto(f("banco_sucursal")),
                      texto(f("banco_clabe")), texto(f("banco_plaza")), entero(f("cuenta_bancaria_id")),
                      texto(f("clave_transfer")), enteroOCero(f("banco_clave_proveedor")), texto(f("rfc")),
                      texto(f("caption_sucursal_plural")), enteroOCero(f("grupo_empresa_id")),
                      real(f("iva_default")), texto(f("claveregimen")), texto(f("email")));
            tx.commit();
        });
    }

    // Every company the session reaches; all of them to the superuser.
    Dataset ObtenerEmpresas() {
        // The query reads all companies and rowsReached then keeps those the session may see. The
        // left joins keep a company without a bank or account, with null descriptions. The names
        // added to e.* are in kColumnasListaEmpresas, which lets the row come back through
        // RegistraEmpresa or ActualizaEmpresa; another added column has to be listed there as
        // well.
        return guarded("TdmEmpresas.ObtenerEmpresas ", [&] {
            return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                select e.*, b.descripcion as banco_descripcion, cb.descripcion as cuenta_bancaria_descripcion,
                       0 as seleccionado
                  from empresas e
                  left join bancos b on b.banco_id = e.banco_id
                  left join cuentas_bancarias cb on cb.cuenta_bancaria_id = e.cuenta_bancaria_id
                 order by e.empresa_id)"));
        });
    }

    // A positive user: its linked companies; otherwise every company, eu marking those anyone is linked to
    // (another user's id than the session's, 0 included, only for the superuser's session).
    Dataset ObtenerEmpresasxUsuario(int usuario, const std::string& aplicacionId) {
        // Two queries with the same columns and different joins. The first uses a left join, so eu
        // is null for a company that nobody is linked to; the second uses an inner join, so
        // unlinked companies drop out and eu repeats the company's own key. The distinct in both
        // keeps a company to one row when several links exist. The application filters the second
        // query and has no effect on the first.
        return guarded("TdmEmpresas.ObtenerEmpresasxUsuario ", [&] {
            // 0 or less is every company: the session's companies for any session but the superuser's.
            if (usuario <= 0)
                return rpc::CompanyReach(*this).rowsReached(dataset(R"(
                    select e.*, b.descripcion as banco_descripcion, cb.descripcion as cuenta_bancaria_descripcion,
                           0 as seleccionado, eu.empresa_id as eu
                      from empresas e
                      left join bancos b on b.banco_id = e.banco_id
                      left join cuentas_bancarias cb on cb.cuenta_bancaria_id = e.cuenta_bancaria_id
                      left join (select distinct empresa_id from usuarios_empresas) eu on eu.empresa_id = e.empresa_id
                     order by e.clave)"));
            // Reached for positive ids, before the links of that user are read; the branch above
            // is limited by rowsReached instead.
            visibleUser(usuario);
            return dataset(R"(
                select e.*, b.descripcion as banco_descripcion, cb.descripcion as cuenta_bancaria_descripcion,
                       0 as seleccionado, eu.empresa_id as eu
                  from empresas e
                  left join bancos b on b.banco_id = e.banco_id
                  left join cuentas_bancarias cb on cb.cuenta_bancaria_id = e.cuenta_bancaria_id
                  join (select distinct empresa_id from usuarios_empresas
                         where usuario_id = $1 and aplicacion_id = $2) eu
                    on eu.empresa_id = e.empresa_id
                 order by e.clave)",
                           usuario, aplicacionId);
        });
    }

    // Lists the companies of the same group as the given one, itself included, plus a row with key
    // 0 for the choice of all of them.
    Dataset ObtenerEmpresasCC(int empresa) {
        return guarded("TdmEmpresas.ObtenerEmpresasCC", [&] {
            // The cast of clave to text makes room for the empty one of 'TODAS', which sorts ahead
            // of the others and so heads the list. It also makes the order textual: 10 comes
            // before 2. A company whose group is NULL matches nothing, not even itself, because a
            // comparison with NULL is not true; the result is then 'TODAS' alone.
            return dataset(R"(
                select empresa_id, clave::varchar(10) as clave, razon_social from empresas
                 where grupo_empresa_id = (select grupo_empresa_id from empresas where empresa_id = $1)
                union all
                select 0, ''::varchar(10), 'TODAS'
                 order by clave)",
                           empresa);
        });
    }

    // The companies of the group that the session reaches; all of them to the superuser.
    Dataset ObtenerEmpresasxGrupo(int grupo) {
        // The filter is in the SQL here, not in rowsReached: $2 is true for an unrestricted
        // session and opens the whole group, otherwise the company must be in the array that
        // reach.group gives. An empty array gives no rows. No order is asked for, so callers
        // cannot rely on one.
        return guarded("TdmEmpresas.ObtenerEmpresasxGrupo", [&] {
            rpc::CompanyReach reach(*this);
            return dataset(R"(
                select empresa_id, clave::varchar(10) as clave, razon_social from empresas
                 where grupo_empresa_id = $1 and ($2 or empresa_id = any($3)))",
                           grupo, !reach.restricted(), reach.group(grupo));
        });
    }

    // Text data of one company: the name of its tax regime and its place of issue. No row comes
    // back for an unknown company.
    Dataset ObtenerInfoEmpresa(int empresa) {
        return guarded("TdmEmpresas.ObtenerInfoEmpresa. ", [&] {
            // The regime's name is taken from the company's own selection, saved by
            // RegistraProdServ, so it is null when the company's claveregimen is not among the
            // selected ones. The municipality is matched on state and number together, since the
            // number alone need not identify it. The place is built with ||, which gives null if
            // either part is null: a municipality M in state E gives 'M, E', and a state without a
            // municipality gives null and not 'E'.
            return dataset(R"(
                select (select r.nombre from catalogossat.sat_regimenfiscal r
                         where r.empresa_id = e.empresa_id and r.claveregimen = e.claveregimen limit 1) as regimen_fiscal,
                       m.nombre || ', ' || ef.nombre as lugar_expedicion, e.claveregimen, e.cp
                  from empresas e
                  left join entidades_federativas ef on ef.entidad_federativa_id = e.entidad_federativa_id
                  left join municipios m
                    on m.municipio_id = e.municipio_id and m.entidad_federativa_id = e.entidad_federativa_id
                 where e.empresa_id = $1)",
                           empresa);
        });
    }

    // Settings and default series per company: one company for a positive empresa, all visible
    // ones for 0 or less.
    Dataset ObtenerParametrosFacturacion(int empresa, int usuario, const std::string& aplicacion) {
        return guarded("TdmEmpresas.ObtenerParametrosFacturacion", [&] {
            // kEmpresaVisible is spliced in and fixes three things in the host query: the
            // companies table must have the alias emp, $2 must be the user and $3 the application.
            // The left joins keep companies that have no settings yet, with nulls. A company with
            // two default series would appear twice, once for each. The order is by clave when all
            // are listed; for a single company the case gives null and sorts nothing.
            return maskColumn(*dataset(std::string(R"(
                select emp.empresa_id, emp.clave, emp.razon_social, emp.nombre_comercial, cfg.host_fact_ventas,
                       cfg.usuario_emision_cfdi, cfg.contrasenia_emision_cfdi, cfg.pac, ser.serie
                  from empresas emp
                  left join empresas_facturacion_config cfg on cfg.empresa_id = emp.empresa_id
                  left join empresas_series ser on ser.empresa_id = emp.empresa_id and ser.predeterminada
                 where ($1 <= 0 or emp.empresa_id = $1) and )") + kEmpresaVisible + R"(
                 order by case when $1 <= 0 then emp.clave end)",
                                       empresa, visibleUser(usuario), aplicacion),
                              "contrasenia_emision_cfdi");
        });
    }

    // The company's series for a picker, with a blank entry for no series.
    Dataset ObtenerSeriesFacturacion(int empresa) {
        return guarded("TdmEmpresas.ObtenerSeriesFacturacion", [&] {
            // Sorting puts true before false and then goes by series, so the default comes first
            // and the blank next. With A as default and B as not, the rows are A, blank, B. The
            // union also folds equal rows into one, so a blank series stored as not default does
            // not give a second blank entry.
            return dataset(R"(
                select serie, predeterminada from empresas_series where empresa_id = $1
                union
                select ''::varchar(10), false
                 order by predeterminada desc, serie)",
                           empresa);
        });
    }

    // Tells whether settings were saved before; RegistrarParametrosFact uses it to choose between
    // insert and update.
    bool ExisteRegistroParametrosFact(int empresa) {
        return guarded("Error en TdmEmpresas.ExisteRegistroParametrosFact. ", [&] {
            return db().value<int64_t>(
                       "SELECT count(*) NoRegistros FROM empresas_facturacion_config WHERE empresa_id = $1", empresa) > 0;
        });
    }

    // The check and the write are separate steps with no transaction around both. Another session
    // may insert the settings in between, which the upsert of InsertaParametrosFact absorbs. Each
    // of the two methods checks the administrator and opens its own transaction, so neither is
    // repeated here.
    void RegistrarParametrosFact(const Dataset& dsSeries, int empresa, const std::string& hostVentas,
                                 const std::string& Usuario, const std::string& Contrasenia, const std::string& PAC) {
        if (ExisteRegistroParametrosFact(empresa))
            ActualizaParametrosFact(dsSeries, empresa, hostVentas, Usuario, Contrasenia, PAC);
        else
            InsertaParametrosFact(dsSeries, empresa, hostVentas, Usuario, Contrasenia, PAC);
    }

    // An upsert: two saves at once for a company without settings still leave one row.
    void InsertaParametrosFact(const Dataset& dsSeries, int empresa, const std::string& hostVentas,
                               const std::string& Usuario, const std::string& Contrasenia, const std::string& PAC) {
        guarded("Error en TdmEmpresas.InsertaParametrosFact. ", [&] {
            requireAdministrator(empresa);
            db::Transaction tx(db());
            // $6 says whether the client sent the mask. On a conflict the stored password is then
            // kept; in a conflict clause the table's name means the existing row and excluded the
            // one that was offered. On a first insert there is nothing to keep, so the mask leaves
            // the password null, as sellada returns null for it. The conflict target needs a
            // unique key on empresa_id.
            db().exec(R"(
                insert into empresas_facturacion_config (empresa_id, host_fact_ventas, usuario_emision_cfdi,
                                                         contrasenia_emision_cfdi, pac)
                values ($1, $2, $3, $4, $5)
                on conflict (empresa_id) do update
                   set host_fact_ventas = excluded.host_fact_ventas,
                       usuario_emision_cfdi = excluded.usuario_emision_cfdi,
                       contrasenia_emision_cfdi = case when $6 then empresas_facturacion_config.contrasenia_emision_cfdi
                                                       else excluded.contrasenia_emision_cfdi end,
                       pac = excluded.pac)",
                      empresa, hostVentas, Usuario, sellada(Contrasenia), PAC, Contrasenia == kSecretMask);
            // Within the same transaction as the settings, so a missing dsSeries, which
            // guardaSeries refuses, also prevents the settings from being committed.
            guardaSeries(dsSeries, empresa);
            tx.commit();
        });
    }

    // The update half of RegistrarParametrosFact, also callable by itself; for a company without
    // settings it changes no settings row, yet still replaces the series.
    void ActualizaParametrosFact(const Dataset& dsSeries, int empresa, const std::string& hostVentas,
                                 const std::string& Usuario, const std::string& Contrasenia, const std::string& PAC) {
        guarded("Error en TdmEmpresas.ActualizaParametrosFact. ", [&] {
            requireAdministrator(empresa);
            db::Transaction tx(db());
            // Under the mask, $4 is null and the case leaves the column at its own value. Any
            // other text, an empty one included, is sealed by sellada and replaces the stored
            // password.
            db().exec(R"(
                update empresas_facturacion_config
                   set host_fact_ventas = $2, usuario_emision_cfdi = $3,
                       contrasenia_emision_cfdi = case when $6 then contrasenia_emision_cfdi else $4 end, pac = $5
                 where empresa_id = $1)",
                      empresa, hostVentas, Usuario, sellada(Contrasenia), PAC, Contrasenia == kSecretMask);
            guardaSeries(dsSeries, empresa);
            tx.commit();
        });
    }

    // The providers known to the installation, the same for every company; ActualizaPacsdesdeCore
    // maintains this table.
    Dataset PacsDisponibles() {
        return guarded("TdmEmpresas.PacsDisponibles",
                       [&] { return dataset("select * from pacs order by pac_id"); });
    }

    // The providers a company has set up, with the password column masked before the rows leave. A
    // client can hand the rows to ActualizaPacsdeEmpresa without knowing the passwords, because
    // the mask stands for the stored one there.
    Dataset ObtenerPacs(int empresa) {
        return guarded("TdmEmpresas.ObtenerPacs", [&] {
            // The left join keeps an account whose provider is missing from pacs, with a null
            // name.
            return maskColumn(*dataset(R"(
                select ep.empresa_id, ep.pac_id, p.nombre as pac, ep.es_favorito, ep.usuario, ep.password
                  from empresas_pacs ep
                  left join pacs p on p.pac_id = ep.pac_id
                 where ep.empresa_id = $1
                 order by ep.pac_id)",
                                       empresa),
                              "password");
        });
    }

    // host is the gateway parameter of the favourite provider's company, so it is null without one.
    Dataset ObtenerPacsFavoritos(int empresa, int usuario, const std::string& aplicacion) {
        return guarded("TdmEmpresas.ObtenerPacsFavoritos", [&] {
            // Called before the query for its check; the query then binds the user's id as it was
            // received.
            visibleUser(usuario);
            // The favourite is joined from the outside, so a company without one still gets its
            // row, with null provider, user, host and series. Two favourites would give two rows.
            // An empresa of 0 lists the visible companies, and a negative one matches none, unlike
            // in ObtenerParametrosFacturacion. The parameter with the lowest tipo gives the host,
            // the same choice as obtenerParametro makes. As in the other query, emp, $2 and $3 are
            // the names kEmpresaVisible expects.
            return dataset(std::string(R"(
                select emp.empresa_id, emp.clave, emp.razon_social, emp.nombre_comercial,
                       (select p.valor from parametros p
                         where p.empresa_id = ep.empresa_id and p.clave = 'HTFAC' order by p.tipo limit 1) as host,
                       pc.nombre as pac_favorito, ep.usuario,
                       (select s.serie from empresas_pacs_series s
                         where s.empresa_id = ep.empresa_id and s.pac_id = ep.pac_id and s.predeterminada
                         limit 1) as serie_favorita
                  from empresas emp
                  left join empresas_pacs ep on ep.empresa_id = emp.empresa_id and ep.es_favorito
                  left join pacs pc on pc.pac_id = ep.pac_id
                 where ($1 = 0 or emp.empresa_id = $1) and )") +
                               kEmpresaVisible + " order by emp.clave",
                           empresa, usuario, aplicacion);
        });
    }

    // Whole rows, ordered by provider alone; series of one provider come in no fixed order.
    Dataset ObtenerSeriesPacs(int empresa) {
        return guarded("TdmEmpresas.ObtenerSeriesPacs", [&] {
            return dataset("select * from empresas_pacs_series where empresa_id = $1 order by pac_id", empresa);
        });
    }

    // The six fav_ columns are the flags serieFavorita selects by, one per process. The rows have
    // the columns ActualizaPacsdeEmpresa reads from dsSeries, so they can be edited and sent back.
    Dataset ObtenerSeriesPACFacturacion(int empresa) {
        return guarded("Error en TdmEmpresas.ObtenerSeriesPACFacturacion. ", [&] {
            return dataset(R"(
                select pac_id, serie, predeterminada, fav_facf, fav_facc, fav_fglf, fav_fglc, fav_pag, fav_ncr
                  from empresas_pacs_series where empresa_id = $1
                 order by pac_id, serie)",
                           empresa);
        });
    }

    // Replaces the company's providers and series; a password sent back masked keeps the stored one.
    void ActualizaPacsdeEmpresa(int empresa, const Dataset& dsPacs, const Dataset& dsSeries) {
        // Both datasets are needed, because both tables are emptied and written again. One with
        // columns and no rows is a valid request and leaves the company without providers or
        // without series.
        guarded("Error en TdmEmpresas.ActualizaPacsdeEmpresa. ", [&] {
            requireAdministrator(empresa);
            const DataSource& pacs = recibido(dsPacs, "dsPacs");
            const DataSource& series = recibido(dsSeries, "dsSeries");
            db::Transaction tx(db());
            // The stored passwords have to be read before the delete below, as the masked rows are
            // rebuilt from this map. They are kept in the form the table holds them.
            std::map<int, std::string> anteriores;
            auto viejos = db().query("select pac_id, password from empresas_pacs where empresa_id = $1", empresa);
            for (size_t i = 0; i < viejos.rowCount(); ++i)
                anteriores[viejos.get<int>(i, "pac_id")] = viejos.get<std::string>(i, "password");
            // Series are removed before the providers they belong to, and below they are inserted
            // after them, so that neither step leaves a series waiting for its provider.
            db().exec("delete from empresas_pacs_series where empresa_id = $1", empresa);
            db().exec("delete from empresas_pacs where empresa_id = $1", empresa);
            for (size_t i = 0; i < pacs.rowCount(); ++i) {
                int pac = pacs.cell(i, "pac_id").asInt();
                std::string password = pacs.cell(i, "password").asString();
                // The mask brings back the old text as it was stored, without sealing it a second
                // time; other text is new and is sealed. The old value is found by pac_id: if
                // provider 3 was stored and comes back masked, it keeps its password, while a
                // masked provider that was not stored before finds nothing in the map and gets an
                // empty text.
                std::string guardada = password == kSecretMask ? anteriores[pac] : sealSecret(settings(), password);
                db().exec(R"(
                    insert into empresas_pacs (empresa_id, pac_id, usuario, password, es_favorito)
                    values ($1, $2, $3, $4, $5))",
                          empresa, pac, texto(pacs.cell(i, "usuario")), guardada,
                          pacs.cell(i, "es_favorito").asBool());
            }
            for (size_t i = 0; i < series.rowCount(); ++i) {
                auto f = [&](const char* col) { return series.cell(i, col); };
                // Keeps a flag's third state: null stays null and is not stored as false. Neither
                // counts as flagged in serieFavorita, where a row is picked on true.
                auto b = [&](const char* col) { return f(col).isNull() ? Value() : Value(f(col).asBool()); };
                db::Insert("empresas_pacs_series")
                    .value("empresa_id", empresa)
                    .value("pac_id", f("pac_id").asInt())
                    .value("serie", texto(f("serie")))
                    .value("predeterminada", b("predeterminada"))
                    .value("fav_facf", b("fav_facf"))
                    .value("fav_facc", b("fav_facc"))
                    .value("fav_fglf", b("fav_fglf"))
                    .value("fav_fglc", b("fav_fglc"))
                    .value("fav_pag", b("fav_pag"))
                    .value("fav_ncr", b("fav_ncr"))
                    .exec(db());
            }
            // Until here other sessions still see the old providers and series, so nobody finds
            // the company without any.
            tx.commit();
        });
    }

    // The installation's provider list from the stamping gateway: known ids are renamed, new ones added,
    // and providers the gateway no longer lists stay.
    void ActualizaPacsdesdeCore(int empresa) {
        guarded("Error en TdmEmpresas.ActualizaPacsdesdeCore. ", [&] {
            // The list serves every company of the installation, hence the superuser and not the
            // administrator of empresa, whose role is to supply the gateway's address.
            requireSuperuser();
            // The parameter's value and the method name are joined with nothing in between, so the
            // value must end with its own separator.
            std::string url = obtenerParametro("HTFAC", empresa) + "obtenerPacs";
            services::HttpResponse respuesta;
            try {
                auto opciones = services::HttpOptions::fromSettings(settings());
                // Replaces the idle limit taken from the settings for this call: 100000 ms, or 100
                // seconds. The call holds no transaction during that wait.
                opciones.idleTimeoutMs = 100000;
                respuesta = services::HttpClient(opciones).get(
                    url, {{"Content-Type", "application/json"},
                          {"Accept", "text/html, */*"},
                          {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"}});
            } catch (const std::exception&) {
                // Failures of the connection, the address or the settings all end in this message;
                // the original text is dropped. An answer with an error status gives the same
                // message below, so the caller cannot tell the two apart.
                throw Error("No pudo acceder al WS obtenerPacs");
            }
            if (!respuesta.ok()) throw Error("No pudo acceder al WS obtenerPacs");
            // A blank answer counts as nothing to update, not as a failure. It has to be caught
            // here, since an empty text is not valid JSON and the parser would throw.
            if (trim(respuesta.body).empty()) return;

            Json lista = Json::parse(respuesta.body);
            if (!lista.is_array()) throw Error("La respuesta de obtenerPacs no es una lista de proveedores");
            // Opened only now, so no transaction waits on the gateway.
            db::Transaction tx(db());
            // One malformed entry throws out of the loop before the commit, so the providers
            // handled before it are not saved either.
            for (const auto& pac : lista) {
                if (!pac.is_object()) throw Error("La respuesta de obtenerPacs no es una lista de proveedores");
                const Json *id = nullptr, *nombre = nullptr;
                // Key names are compared in capitals, so idPac, IdPac and IDPAC are the same to
                // this loop; if an object held several of them, the last one visited would count.
                // The pointers refer to values inside lista, which stays alive for the whole loop.
                for (const auto& [k, v] : pac.items()) {
                    if (toUpper(k) == "IDPAC") id = &v;
                    if (toUpper(k) == "NOMBRE") nombre = &v;
                }
                if (!id || !nombre) throw Error("Un proveedor de obtenerPacs no trae IDPAC y NOMBRE: " + pac.dump());
                // The id may come as a number or as text: 12 is dumped to "12" and "12" is taken
                // without its quotes, so both end as 12. Dumping a string would have kept the
                // quotes and spoilt the conversion.
                int pacId = Value(id->is_string() ? id->get<std::string>() : id->dump()).asInt();
                std::string texto = nombre->is_string() ? nombre->get<std::string>() : nombre->dump();
                // The lookup runs inside the transaction and sees the rows added by earlier turns.
                // An id listed twice is therefore inserted once and then renamed, and the later
                // name stays.
                if (ExistePAC(pacId))
                    db().exec("update pacs set nombre = $2 where pac_id = $1", pacId, texto);
                else
                    db().exec("INSERT INTO pacs (pac_id, nombre) VALUES ($1, $2)", pacId, texto);
            }
            tx.commit();
        });
    }

    // Remote form of serieFavorita. An unknown process key and a process without a flagged series
    // both give an empty text, so the caller cannot tell them apart.
    std::string seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc) {
        return guarded("Error en TdmEmpresas.seriefavxproc.\r\n",
                       [&] { return serieFavorita(db(), empresa_id, pac_id, claveproc); });
    }

    // Empties the destination's rows of every listed table and copies the source's addenda to it, in one
    // transaction; how far it got, or where it stopped, is told by the progress table, not by an error.
    Bytes CopiarEmpresa(int empresaOrigen, int empresaDestino) {
        // The two refusals below are raised as errors, since they come before there is any
        // progress to report. From the first progress entry on, a failing table or commit is
        // written into the result and the method returns normally, so a caller must read the
        // entries to know whether the copy was made.
        return guarded("Error en TdmEmpresas.CopiarEmpresa. ", [&] {
            // The copy empties the destination first: onto itself it would only delete the company's data.
            if (empresaOrigen == empresaDestino)
                throw Error("La empresa origen y la empresa destino deben ser distintas.");
            requireAdministrator(std::set<int>{empresaOrigen, empresaDestino});
            db::Transaction tx(db());
            // Lasts for the current transaction and touches the constraints declared deferrable,
            // so it has to follow the opening of tx and precede the first delete. Without it,
            // emptying a parent table ahead of its children would fail at once.
            db().exec("set constraints all deferred");
            Progreso progreso;
            progreso.RegistraProgreso("", "Inicia transacción", "", "");
            // The commit is made inside copia, where its failure can be recorded. On false, the
            // function leaves with tx uncommitted, and the deletes already listed as OK in the
            // progress are not kept.
            if (copia(progreso, tx, empresaOrigen, empresaDestino))
                progreso.RegistraProgreso("", "Commit realizado", "", "");
            return progreso.stream();
        });
    }

private:
    // Several rows may share a clave; the one with the lowest tipo wins. A missing row and a null
    // valor both give an empty text, so absence is not an error here.
    std::string obtenerParametro(const std::string& clave, int empresa_id) {
        try {
            return db().value<std::optional<std::string>>(
                           "SELECT valor FROM parametros WHERE clave = $1 AND empresa_id = $2 ORDER BY tipo LIMIT 1",
                           clave, empresa_id)
                .value_or("");
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmEmpresas.obtenerParametro.\r\n") + e.what());
        }
    }

    // Looks the provider up by key; used to choose between renaming and adding.
    bool ExistePAC(int pac_id) {
        try {
            return db().query("SELECT pac_id FROM pacs WHERE pac_id = $1", pac_id).rowCount() > 0;
        } catch (const std::exception& e) {
            throw Error(std::string("Error en TdmEmpresas.ExistePAC.\r\n") + e.what());
        }
    }

    // Two phases, delete and then copy, with each step recorded as it ends. The first failure ends
    // the run: PostgreSQL rejects further statements in a transaction after an error, so going on
    // to the next table would only add failures. True means that the commit was done.
    bool copia(Progreso& progreso, db::Transaction& tx, int origen, int destino) {
        for (const char* tabla : kTablasCopia) {
            try {
                // kUsuarios is a string_view, so this compares the text and not the two addresses.
                // The step for usuarios is still recorded as OK below, which keeps one progress
                // entry per table. Table names are joined into the statement because they cannot
                // be bound; they come from kTablasCopia alone.
                if (tabla != kUsuarios)
                    db().exec(std::string("DELETE FROM ") + tabla + " WHERE empresa_id = $1", destino);
            } catch (const std::exception&) {
                // Carries the table's name but no error text, unlike the entries for the insert
                // and the commit.
                progreso.RegistraProgreso(tabla, "Borrado de datos", "ERROR", "");
                return false;
            }
            progreso.RegistraProgreso(tabla, "Borrado de datos", "OK", "");
        }
        // The destination's addenda rows were deleted in the loop above, so what it ends up with
        // is what the source has. The source's rows are untouched, as CopiarEmpresa refuses equal
        // companies.
        try {
            auto addendas = db().query("SELECT * FROM addendas WHERE empresa_id = $1", origen);
            for (size_t i = 0; i < addendas.rowCount(); ++i) {
                int64_t id = 0;
                // Copies need keys of their own, because the originals remain in the same table.
                // The inner catch replaces the database's text with one that names the sequence;
                // the outer one then records it and ends the copy.
                try {
                    id = db::nextSequence(db(), "addendas_addenda_id_seq");
                } catch (const std::exception&) {
                    throw Error("Error al obtener secuencia addendas_addenda_id_seq");
                }
                db().exec(R"(
                    INSERT INTO addendas (addenda_id, nombre, abreviatura, empresa_id, estatus)
                    VALUES ($1, $2, $3, $4, $5))",
                          id, addendas.cell(i, "nombre"), addendas.cell(i, "abreviatura"), destino,
                          addendas.cell(i, "estatus"));
            }
        } catch (const std::exception& e) {
            progreso.RegistraProgreso("addendas", "Inserción de datos", "ERROR", e.what());
            return false;
        }
        progreso.RegistraProgreso("addendas", "Inserción de datos", "OK", "");
        // Back to immediate, PostgreSQL checks the postponed keys at that statement, so a row left
        // without its parent is reported here with its message, before the commit is tried. A
        // failure in either line is recorded the same way and gives false.
        try {
            db().exec("set constraints all immediate");
            tx.commit();
        } catch (const std::exception& e) {
            progreso.RegistraProgreso("", "Commit", "ERROR", e.what());
            return false;
        }
        return true;
    }

    // The prefix tells a failure to draw the key from one in the insert that follows. Company keys
    // are int across this module, hence the narrowing.
    int nextEmpresaId() {
        try {
            return static_cast<int>(db::nextId(db(), "empresas", "empresa_id"));
        } catch (const std::exception& e) {
            throw Error(std::string("TdmEmpresas.nextEmpresaId. ") + e.what());
        }
    }

    // Writes row 0 under the key the caller drew, not one from the row. Nulls are kept in all
    // columns: a company registered without a grupo_empresa_id holds NULL, whereas
    // ActualizaEmpresa would write 0 for it later.
    void insertaEmpresa(const DataSource& ds, int empresa) {
        auto f = [&](const char* col) { return ds.cell(0, col); };
        // momento goes in as an SQL expression and not as a bound value, so the database's clock
        // sets it.
        db::Insert("empresas")
            .value("empresa_id", empresa)
            .value("razon_social", texto(f("razon_social")))
            .value("nombre_comercial", texto(f("nombre_comercial")))
            .value("clave", entero(f("clave")))
            .value("calle", texto(f("calle")))
            .value("colonia", texto(f("colonia")))
            .value("numero_exterior", texto(f("numero_exterior")))
            .value("numero_interior", texto(f("numero_interior")))
            .value("cp", texto(f("cp")))
            .value("municipio_id", entero(f("municipio_id")))
            .value("entidad_federativa_id", entero(f("entidad_federativa_id")))
            .value("telefono", texto(f("telefono")))
            .value("permite_modificar_nota", texto(f("permite_modificar_nota")))
            .value("caption_sucursal", texto(f("caption_sucursal")))
            .value("pais_id", entero(f("pais_id")))
            .expr("momento", "current_timestamp")
            .value("estatus", texto(f("estatus")))
            .value("banco_id", entero(f("banco_id")))
            .value("banco_sucursal", texto(f("banco_sucursal")))
            .value("banco_clabe", texto(f("banco_clabe")))
            .value("banco_plaza", texto(f("banco_plaza")))
            .value("cuenta_bancaria_id", entero(f("cuenta_bancaria_id")))
            .value("clave_transfer", texto(f("clave_transfer")))
            .value("banco_clave_proveedor", entero(f("banco_clave_proveedor")))
            .value("rfc", texto(f("rfc")))
            .value("caption_sucursal_plural", texto(f("caption_sucursal_plural")))
            .value("grupo_empresa_id", entero(f("grupo_empresa_id")))
            .value("iva_default", real(f("iva_default")))
            .value("claveregimen", texto(f("claveregimen")))
            .value("email", texto(f("email")))
            .exec(db());
    }

    // Never moves a sequence back below keys it has already given.
    void reiniciaSecuencia(const Semilla& s) {
        // With a largest key of 7, m is 8 and setval with true marks 8 as used, so the next key is
        // 9; one number is skipped. If the sequence already stands at 12, the condition 8 > 12
        // fails, no row is left and setval is not run. An empty table gives a null m, which also
        // fails the condition. A sequence never used has a null last value, read as 0. PostgreSQL
        // does not undo setval on a rollback, so a failed registration can leave the sequence
        // advanced.
        db().query(std::string("select setval(q.seq, x.m, true) from (select $1::text::regclass as seq) q, (select max(") +
                       s.llave + ") + 1 as m from " + s.tabla +
                       ") x where x.m > coalesce(pg_sequence_last_value(q.seq), 0)",
                   s.secuencia);
    }

    // Adds the master rows of keys not yet selected (a key that fails to copy is skipped), then drops
    // the selected keys the dataset no longer holds.
    void guardaSeleccion(int empresa, const Seleccion& s, const DataSource& ds) {
        // With A and B in the dataset and B and C in the table, A is copied from the master list,
        // B is left as it is and C is deleted. A key already selected is not refreshed from the
        // master, so later changes there do not reach it.
        const std::string tabla = s.tabla, col = s.empresa, llave = s.llave;
        Json llaves = Json::array();
        for (size_t i = 0; i < ds.rowCount(); ++i) {
            std::string clave = ds.cell(i, llave).asString();
            // Added before the existence test, so that keys already selected are in the list too;
            // otherwise the delete at the end would remove them.
            llaves.push_back(clave);
            if (db().value<bool>("select exists (select 1 from " + tabla + " where " + col + " = $1 and " + llave +
                                     " = $2)",
                                 empresa, clave))
                continue;
            // A failed statement blocks the whole PostgreSQL transaction until it goes back to a
            // savepoint. This one confines the damage of a key to that key, so the others and the
            // remaining lists can still be saved. The handler takes database errors; other
            // exceptions leave the method and end the save.
            db().exec("savepoint prodserv");
            try {
                db().exec("insert into " + tabla + " (" + col + ", " + llave + ", " + s.columnas + ") select $1, " +
                              llave + ", " + s.columnas + " from " + s.maestra + " where " + llave + " = $2",
                          empresa, clave);
                db().exec("release savepoint prodserv");
            } catch (const db::DbError&) {
                db().exec("rollback to savepoint prodserv");
            }
        }
        // The keys travel as one JSON array in a single parameter, whatever their number. An empty
        // dataset gives [], which no key is in, so the company's whole selection is deleted. The
        // test for null is needed because null NOT IN a non-empty list is not true and such rows
        // would stay for good.
        db().exec("delete from " + tabla + " where " + col + " = $1 and (" + llave + " is null or " + llave +
                      " not in (select jsonb_array_elements_text($2::jsonb)))",
                  empresa, llaves.dump());
    }

    // Full replacement: series not in the dataset are gone afterwards, and one without rows leaves
    // none. It relies on the caller's transaction, since between the delete and the last insert
    // the company's series are incomplete.
    void guardaSeries(const Dataset& dsSeries, int empresa) {
        // Checked ahead of the delete, so a dataset that was not sent cannot be mistaken for an
        // empty one and wipe the series.
        const DataSource& series = recibido(dsSeries, "dsSeries");
        db().exec("delete from empresas_series where empresa_id = $1", empresa);
        for (size_t i = 0; i < series.rowCount(); ++i)
            db().exec("insert into empresas_series (empresa_id, serie, predeterminada) values ($1, $2, $3)", empresa,
                      series.cell(i, "serie").asString(), series.cell(i, "predeterminada").asBool());
    }

    // A password to store, sealed; null for the mask, which keeps the stored one.
    Value sellada(const std::string& password) {
        // The null is not meant to be stored over a password: the statements that bind it also
        // receive a flag for the mask and keep the existing column when it is set.
        return password == kSecretMask ? Value() : Value(sealSecret(settings(), password));
    }

};

// Makes the module reachable by name. Argument names are paired with the C++ parameters by
// position, so a parameter added or moved in a method needs the same change in its list here; this
// is why RegistraEmpresa still lists empresaId, which its body ignores. The to:: markers tell
// which argument names a company, a user or a group and which names none of these. The two methods
// marked anyCompany give the reason in words, and both do their own rights check in the body.
void publishEmpresas(rpc::Registry& r) {
    // Gives clients one company's row at a time: the same empresa_id is the query's parameter, the
    // row's key and the company whose administration is asked for.
    auto empresas =
        rpc::Provider::make("dspEmpresas", "SELECT * FROM empresas WHERE empresa_id = :empresa_id", "empresas");
    empresas->key({"empresa_id"}).keyOnly().administered("empresa_id");
    empresas->params({to::company("empresa_id")});
    // The private helpers are not registered, so a client cannot reach the steps that depend on a
    // caller's transaction.
    r.module<TdmEmpresas>("TdmEmpresas")
        .closeSessionOnCreate()
        .method("RegistraEmpresa", &TdmEmpresas::RegistraEmpresa,
                {"ds", "empresaId", "usuarioId", "paramIni", "aplicacionId"}).anyCompany("the new company is linked to its user by the call itself")
        .method("RegistraProdServ", &TdmEmpresas::RegistraProdServ,
                {to::company("empresa_id"), to::nothing("dsPSEmpresa"), to::nothing("dsUMEmpresa"), to::nothing("dsMPEmpresa"),
                 to::nothing("dsRFEmpresa"), to::nothing("dsUCEmpresa")})
        .method("ActualizaEmpresa", &TdmEmpresas::ActualizaEmpresa, {to::rows("ds", "empresas", "empresa_id")})
        .method("ObtenerEmpresas", &TdmEmpresas::ObtenerEmpresas)
        .method("ObtenerEmpresasxUsuario", &TdmEmpresas::ObtenerEmpresasxUsuario,
                {to::user("usuario"), to::nothing("aplicacionId")})
        .method("ObtenerEmpresasCC", &TdmEmpresas::ObtenerEmpresasCC, {to::company("empresa")})
        .method("ObtenerEmpresasxGrupo", &TdmEmpresas::ObtenerEmpresasxGrupo, {to::group("grupo")})
        .method("ObtenerInfoEmpresa", &TdmEmpresas::ObtenerInfoEmpresa, {to::company("empresa")})
        .method("ObtenerParametrosFacturacion", &TdmEmpresas::ObtenerParametrosFacturacion,
                {to::company("empresa"), to::user("usuario"), to::nothing("aplicacion")}).everyCompany()
        .method("ObtenerSeriesFacturacion", &TdmEmpresas::ObtenerSeriesFacturacion, {to::company("empresa")})
        .method("ExisteRegistroParametrosFact", &TdmEmpresas::ExisteRegistroParametrosFact, {to::company("empresa")})
        .method("RegistrarParametrosFact", &TdmEmpresas::RegistrarParametrosFact,
                {to::nothing("dsSeries"), to::company("empresa"), to::nothing("hostVentas"), to::nothing("Usuario"),
                 to::nothing("Contrasenia"), to::nothing("PAC")})
        .method("InsertaParametrosFact", &TdmEmpresas::InsertaParametrosFact,
                {to::nothing("dsSeries"), to::company("empresa"), to::nothing("hostVentas"), to::nothing("Usuario"),
                 to::nothing("Contrasenia"), to::nothing("PAC")})
        .method("ActualizaParametrosFact", &TdmEmpresas::ActualizaParametrosFact,
                {to::nothing("dsSeries"), to::company("empresa"), to::nothing("hostVentas"), to::nothing("Usuario"),
                 to::nothing("Contrasenia"), to::nothing("PAC")})
        .method("PacsDisponibles", &TdmEmpresas::PacsDisponibles)
        .method("ObtenerPacs", &TdmEmpresas::ObtenerPacs, {to::company("empresa")})
        .method("ObtenerPacsFavoritos", &TdmEmpresas::ObtenerPacsFavoritos,
                {to::company("empresa"), to::user("usuario"), to::nothing("aplicacion")})
        .method("ObtenerSeriesPacs", &TdmEmpresas::ObtenerSeriesPacs, {to::company("empresa")})
        .method("ObtenerSeriesPACFacturacion", &TdmEmpresas::ObtenerSeriesPACFacturacion, {to::company("empresa")})
        .method("ActualizaPacsdeEmpresa", &TdmEmpresas::ActualizaPacsdeEmpresa,
                {to::company("empresa"), to::nothing("dsPacs"), to::nothing("dsSeries")})
        .method("ActualizaPacsdesdeCore", &TdmEmpresas::ActualizaPacsdesdeCore, {to::company("empresa")})
        .method("seriefavxproc", &TdmEmpresas::seriefavxproc,
                {to::company("empresa_id"), to::nothing("pac_id"), to::nothing("claveproc")})
        .method("CopiarEmpresa", &TdmEmpresas::CopiarEmpresa, {"empresaOrigen", "empresaDestino"}).anyCompany("the copy of a company reads the source company; the administrator of both calls it")
        .provider(empresas);
}

}  // namespace zf::organisation
