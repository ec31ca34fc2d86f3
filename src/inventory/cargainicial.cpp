// TdmCargaInicial: a company's inventory catalogs, partners, supplier prices and opening stock loaded
// from tables a client prepared. Each loader resolves the client's keys into ids and runs in one
// transaction: a key that finds nothing refuses the whole call, so a load is all or nothing.
#include <functional>
#include <optional>
#include <vector>

#include "core/decimal.h"
#include "db/insert.h"
#include "db/result.h"
#include "inventory/kardex.h"
#include "inventory/tiposmovtosalmacen.h"
#include "organisation/bitacora.h"
#include "organisation/parametrosinterfaz.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::inventory {

namespace {

namespace kx = kardex;

// Builds the opening of the error texts from the method's published name: "carga_lineas" gives
// "Error en TdmCargaInicial.carga_lineas. ". The cause is appended directly after it, so the
// closing space has to stay.
std::string prefijo(const char* metodo) { return std::string("Error en TdmCargaInicial.") + metodo + ". "; }

// A number of the client's row as exact decimal text; blank is 0.
std::string numero(const RowReader& r, std::string_view col) {
    // The value stays text from the sheet to the ::numeric cast in SQL. Passing it through a
    // double would bring binary rounding into prices and quantities.
    const std::string t = r.txt(col);
    return t.empty() ? "0" : t;
}

// A key that finds nothing stops the load: an id 0 would file the row under nothing.
int encontrado(int id, const std::string& que, const std::string& clave) {
    // The lookups below turn "no match" into 0, so 0 is the one value tested. With que "la
    // sublínea" and clave "05-02" the client reads "No se encontró la sublínea 05-02".
    if (id == 0) throw Error("No se encontró " + que + " " + clave);
    return id;
}

// A key column of the client's that may be blank: blank is no key.
constexpr const char* kClaveOpcional = "nullif({}, '')::integer";

// The supplier's price row of an article and unit, as the price loaders compare and copy it.
struct Precio {
    // While existe is false both texts are empty and must not be parsed as decimals. When it is
    // true, precio() has filled them with a number, "0" standing in for a null column.
    bool existe = false;
    std::string precio, ultimoCotizado;
};

// The columns each loader reads (docs/inventory.md): any other column is ignored, and a missing one is
// refused by name, so that a misspelt heading does not load its values as empty.
const std::vector<std::string_view> kUnidades = {"empresa_id", "abreviatura", "descripcion"};
// The names in this and the following lists have to match what the loader's lambda reads. A column
// added to the lambda but not here would escape the check made before the load.
const std::vector<std::string_view> kTiposLinea = {"empresa_id", "clave", "descripcion"};
const std::vector<std::string_view> kLineas = {"empresa_id", "clave", "descripcion", "clave_tipo_linea"};
const std::vector<std::string_view> kSublineas = {"empresa_id", "clave", "descripcion", "clave_tipo_linea",
                                                  "clave_linea", "cuenta_contable_ent", "cuenta_contable_sal",
                                                  "cuenta_contable_dev", "centro_costos"};
// The line type is not asked for here, since an article is filed by line and sub-line alone. The
// unit comes as its abbreviation, which is resolved within the company.
const std::vector<std::string_view> kArticulos = {"empresa_id", "clave", "descripcion", "clave_linea",
                                                  "clave_sublinea", "codigo_articulo", "iva", "abreviatura",
                                                  "req_tipo"};
// clave_tipo_linea is used only as the first part of the service code. It is not resolved to an
// id, so an unknown line type does not stop this load.
const std::vector<std::string_view> kServicios = {"empresa_id", "clave", "descripcion", "clave_tipo_linea",
                                                  "clave_linea", "clave_sublinea"};
// A partner's other columns may be left out of the sheet (an empty value); these it cannot be loaded without:
// its company and key, its name, the credit days converted to a number, and an account's partner, bank and number.
const std::vector<std::string_view> kSociosLeidas = {"empresa_id", "clave", "razon_social", "dias_credito"};
const std::vector<std::string_view> kCuentasSociosLeidas = {"clave_socio", "banco_id", "cuenta_bancaria"};
const std::vector<std::string_view> kCentros = {"empresa_id", "sucursal_id", "clave", "descripcion", "clave_almacen"};
const std::vector<std::string_view> kPrecios = {"empresa_id", "codigo_articulo", "clave_socio", "abreviatura_um",
                                                "precio"};
// The same columns as kPrecios plus the purchase date, which is the one thing precios() reads
// additionally when alterno is true.
const std::vector<std::string_view> kPreciosAlterno = {"empresa_id",     "codigo_articulo", "clave_socio",
                                                       "abreviatura_um", "precio",          "fecha_preciocompra"};
// The company, branch, warehouse and supplier columns are read from a single row for the entry's
// header. Only the article code, quantity and cost are taken row by row.
const std::vector<std::string_view> kExistencias = {"empresa_id", "sucursal_id", "clave_almacen", "proveedor_id",
                                                    "codigo_articulo", "cantidad", "costo"};

}  // namespace

// The loaders check their columns first and then write inside one transaction, most of them
// through carga(). The class keeps no state of its own between calls; what one load leaves for the
// next is in the database. Hence an order: line types before lines, lines before sub-lines, units
// and sub-lines before articles, articles and partners before prices and stock. carga_socios has
// to precede carga_existencias, because the entry the latter writes makes tieneDocumentos() true
// for the company.
class TdmCargaInicial final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // Empties the company's supplier prices together with their history, in one transaction so
    // that neither is left without the other. Articles, partners and stock stay, so the price
    // loaders can be run again afterwards and will insert every price row as new.
    void LimpiaTablas(int empresa_id) {
        guarded(prefijo("LimpiaTablas"), [&] {
            db::Transaction tx(db());
            db().exec("delete from inventarios.inv_articulos_historial_precios where empresa_id = $1", empresa_id);
            db().exec("delete from inventarios.inv_articulos_proveedores where empresa_id = $1", empresa_id);
            tx.commit();
        });
    }

    // min() gives one row even when no user matches, holding null, which is why the value is read
    // as an optional and becomes 0. Of several matching users the lowest id is taken. The loaders
    // that stamp a user call this once before their rows, not once per row.
    int ObtenerIdSUPERUSER() {
        return prefixed(prefijo("ObtenerIdSUPERUSER"), [&] {
            return db()
                .value<std::optional<int>>("select min(usuario_id) from usuarios where clave = 'SUPERUSER'")
                .value_or(0);
        });
    }

    // The sheet brings no key for a unit, so its position serves as one: the first row gets clave
    // 1, the third gets 3. A second load starts again from 1. Articles and prices find units by
    // abreviatura, so the numbering does not affect them.
    bool carga_unidadesmedida(const Dataset& ds) {
        columnas("carga_unidadesmedida", ds, "ds", kUnidades);
        return carga("carga_unidadesmedida", ds, nullptr, [&](const RowReader& r, size_t i) {
            db().exec(R"(insert into unidades_medida (descripcion, abreviatura, empresa_id, clave, estatus, momento)
                         values ($1, $2, $3, $4, 'AC', current_timestamp))",
                      r.txt("descripcion"), r.txt("abreviatura"), r.ent("empresa_id"), int(i + 1));
        });
    }

    // No key is resolved here, so this sheet can be loaded first. Repeated keys are not looked for
    // by this code; when a key occurs twice in a company, later lookups settle on the lowest id.
    bool carga_tiposlinea(const Dataset& ds) {
        columnas("carga_tiposlinea", ds, "ds", kTiposLinea);
        return carga("carga_tiposlinea", ds, nullptr, [&](const RowReader& r, size_t) {
            db().exec(R"(insert into inventarios.inv_tipos_linea (clave, descripcion, empresa_id, estatus, momento)
                         values ($1, $2, $3, 'AC', current_timestamp))",
                      r.txt("clave"), r.txt("descripcion"), r.ent("empresa_id"));
        });
    }

    // The line type has to be in the company's catalog already, either from carga_tiposlinea or
    // from before. Each row is resolved against its own empresa_id.
    bool carga_lineas(const Dataset& ds) {
        columnas("carga_lineas", ds, "ds", kLineas);
        return carga("carga_lineas", ds, nullptr, [&](const RowReader& r, size_t) {
            const int empresa = r.ent("empresa_id");
            db().exec(R"(insert into inventarios.inv_lineas (clave, descripcion, empresa_id, tipo_linea_id, estatus,
                                                            momento)
                         values ($1, $2, $3, $4, 'AC', current_timestamp))",
                      r.txt("clave"), r.txt("descripcion"), empresa, tipoLinea(empresa, r.txt("clave_tipo_linea")));
        });
    }

    bool carga_sublineas(const Dataset& ds) {
        columnas("carga_sublineas", ds, "ds", kSublineas);
        return carga("carga_sublineas", ds, nullptr, [&](const RowReader& r, size_t) {
            const int empresa = r.ent("empresa_id");
            // Of an unknown line and an unknown line type, the line is the one named.
            const int lineaId = linea(empresa, r.txt("clave_linea"));
            const int tipoLineaId = tipoLinea(empresa, r.txt("clave_tipo_linea"));
            // The three accounting accounts are stored as the sheet's text, blank included.
            // centro_costos is a key column: blank becomes null and anything else must convert to
            // an integer, or the load fails.
            db::Insert("inventarios.inv_sublineas")
                .value("clave", r.txt("clave"))
                .value("descripcion", r.txt("descripcion"))
                .value("empresa_id", empresa)
                .value("tipo_linea_id", tipoLineaId)
                .value("linea_id", lineaId)
                .value("cuenta_contable_ent", r.txt("cuenta_contable_ent"))
                .value("cuenta_contable_sal", r.txt("cuenta_contable_sal"))
                .value("cuenta_contable_dev", r.txt("cuenta_contable_dev"))
                .expr("centro_costos", kClaveOpcional, r.txt("centro_costos"))
                .expr("estatus", "'AC'")
                .expr("momento", "current_timestamp")
                .exec(db());
        });
    }

    // The line and sub-line must exist beforehand. The user is looked up outside carga(), so a
    // failure of that query is reported without a service code.
    bool carga_servicios(const Dataset& ds) {
        columnas("carga_servicios", ds, "ds", kServicios);
        const int usuario = ObtenerIdSUPERUSER();
        return carga(
            "carga_servicios", ds,
            [](const RowReader& r) {
                // Names the failing row in the error text with the same concatenation that is
                // stored as codigo_servicio below. The two expressions have to be changed
                // together, or the message would point to a code that no row holds.
                return r.txt("clave_tipo_linea") + r.txt("clave_linea") + r.txt("clave_sublinea") + r.txt("clave");
            },
            [&](const RowReader& r, size_t) {
                const int empresa = r.ent("empresa_id");
                // The code is the four keys joined without a separator: "1", "02", "03" and "004"
                // give "10203004". Keys keep their leading zeros because they are read as text.
                const std::string codigo =
                    r.txt("clave_tipo_linea") + r.txt("clave_linea") + r.txt("clave_sublinea") + r.txt("clave");
                db().exec(R"(
                    insert into inventarios.inv_servicios
                        (clave, descripcion, empresa_id, linea_id, sublinea_id, codigo_servicio, usuario, estatus,
                         momento)
                    values ($1, $2, $3, $4, $5, $6, $7, 'AC', current_timestamp))",
                          r.txt("clave"), r.txt("descripcion"), empresa, linea(empresa, r.txt("clave_linea")),
                          sublinea(empresa, r.txt("clave_linea"), r.txt("clave_sublinea")), codigo, usuario);
            });
    }

    // The branch arrives as an id and is stored as given, while the warehouse arrives as a key and
    // is resolved within the row's company. An unknown warehouse stops the load.
    bool carga_centrosconsumo(const Dataset& ds) {
        columnas("carga_centrosconsumo", ds, "ds", kCentros);
        const int usuario = ObtenerIdSUPERUSER();
        return carga("carga_centrosconsumo", ds, nullptr, [&](const RowReader& r, size_t) {
            const int empresa = r.ent("empresa_id");
            db().exec(R"(
                insert into inventarios.inv_centros_consumo
                    (empresa_id, sucursal_id, clave, descripcion, almacen_id, usuario, estatus, momento)
                values ($1, $2, $3, $4, $5, $6, 'AC', current_timestamp))",
                      empresa, r.ent("sucursal_id"), r.txt("clave"), r.txt("descripcion"),
                      almacen(empresa, r.txt("clave_almacen")), usuario);
        });
    }

    // Writes two rows per article: the article itself and its default purchase unit. Failures name
    // codigo_articulo through carga().
    bool carga_articulos(const Dataset& ds) {
        columnas("carga_articulos", ds, "ds", kArticulos);
        const int usuario = ObtenerIdSUPERUSER();
        return carga("carga_articulos", ds, codigoArticulo, [&](const RowReader& r, size_t) {
            const int empresa = r.ent("empresa_id");
            const int unidad = unidadMedida(empresa, r.txt("abreviatura"));
            // The id is drawn before the insert because the purchase unit row below needs it too.
            // PostgreSQL does not take sequence numbers back on rollback, so a refused load leaves
            // a gap in the ids.
            const int id = NextIdArticulo();
            // An unknown line is reported as its sub-line not found.
            const int pesos = ObtenerIdPesos(empresa);
            const int sublineaId = sublinea(empresa, r.txt("clave_linea"), r.txt("clave_sublinea"));
            const int lineaId = linea(empresa, r.txt("clave_linea"));
            db::Insert("inventarios.inv_articulos")
                .value("articulo_id", id)
                .value("clave", r.txt("clave"))
                .value("descripcion", r.txt("descripcion"))
                .value("empresa_id", empresa)
                .value("linea_id", lineaId)
                .value("sublinea_id", sublineaId)
                .value("codigo_articulo", r.txt("codigo_articulo"))
                .value("tipo_moneda_id", pesos)
                .value("iva", numero(r, "iva"), "numeric")
                .value("unidad_med_consumo", unidad)
                .expr("nivel_compras", "false")
                .expr("nivel_ventas", "false")
                .expr("nivel_lista_precios", "false")
                .value("req_tipo", r.txt("req_tipo"))
                .value("usuario", usuario)
                .expr("estatus", "'AC'")
                .expr("momento", "current_timestamp")
                .exec(db());
            // The consumption unit doubles as the purchase unit, hence an equivalence of 1 and
            // predeterminada true. carga_existencias relies on the same idea when it enters stock
            // with equivalencia_um 1.
            db().exec(R"(
                insert into inventarios.inv_articulos_unidades_compra
                    (articulo_id, unidad_compra_id, equivalencia_unidad_consumo, predeterminada, estatus)
                values ($1, $2, 1, true, 'AC'))",
                      id, unidad);
        });
    }

    // Replaces the company's partners instead of adding to them. Checks, deletes and inserts share
    // one transaction, so a bad row in the sheet leaves the old partners in place. It does not go
    // through carga(), because the deletes have to come before the first row and each partner also
    // needs the accounts sheet.
    bool carga_socios(const Dataset& ds, const Dataset& dsctasbanc) {
        columnas("carga_socios", ds, "ds", kSociosLeidas);
        columnas("carga_socios", dsctasbanc, "dsctasbanc", kCuentasSociosLeidas);
        return guarded(prefijo("carga_socios"), [&] {
            const DataSource& socios = *ds;
            // An empty sheet is accepted and changes nothing. Without this return the first row
            // could not be read for the company below.
            if (socios.rowCount() == 0) return true;
            db::Transaction tx(db());
            // The first row's company decides whose partners are locked, checked for documents and
            // deleted.
            const int empresa = RowReader{socios, 0}.ent("empresa_id");
            // Partners are keyed anew: documents that name the old keys would point at nobody.
            db().exec("select pg_advisory_xact_lock(hashtextextended('clientes/' || $1, 0))", empresa);
            // Tested after the advisory lock and before any delete. The lock lasts until the
            // transaction ends and holds off only those who ask for the same key, so the answer is
            // of use just as long as writers of partners take it too.
            if (tieneDocumentos(empresa))
                throw Error("La empresa ya tiene documentos registrados, no se pueden reemplazar sus socios.");
            // Accounts and branches name a partner, so they go first and the partners last.
            db().exec("delete from clientes_cuentas_bancarias where empresa_id = $1", empresa);
            db().exec("delete from clientes_sucursales where empresa_id = $1", empresa);
            db().exec("delete from clientes where empresa_id = $1", empresa);
            const DataSource& cuentas = *dsctasbanc;
            // Each partner searches the whole accounts sheet for its own rows, so the two sheets
            // need not be in the same order.
            for (size_t i = 0; i < socios.rowCount(); ++i) socio(RowReader{socios, i}, cuentas);
            tx.commit();
            return true;
        });
    }

    // The plain price load: the purchase date of an existing price row is kept, and a new row gets
    // none.
    bool carga_precios(const Dataset& ds) {
        columnas("carga_precios", ds, "ds", kPrecios);
        return precios("carga_precios", ds, false);
    }
    // The alternate price load differs only in fecha_preciocompra, which is written from the
    // sheet, a blank date clearing the one stored.
    bool carga_preciosalterno(const Dataset& ds) {
        columnas("carga_preciosalterno", ds, "ds", kPreciosAlterno);
        return precios("carga_preciosalterno", ds, true);
    }

    // Builds one warehouse entry out of the whole sheet. The header is written first with zero
    // totals, then the stock rows are locked, then each line writes its detail, ledger, stock and
    // price, and at the end the totals are summed and the action logged. It has its own try block
    // instead of using carga(), since the header and the locks must come before the lines and the
    // totals after them.
    bool carga_existencias(const Dataset& ds) {
        columnas("carga_existencias", ds, "ds", kExistencias);
        const std::string pre = prefijo("carga_existencias");
        const DataSource& filas = *ds;
        // Declared outside the try so that the handler can still read it. Empty means that the
        // failure belongs to no single article.
        std::string codigo;
        try {
            if (filas.rowCount() == 0) return true;
            const int superusuario = ObtenerIdSUPERUSER();
            // The header comes from the dataset's current row, not necessarily its first. Its
            // company, branch, warehouse and supplier apply to all lines; the loops below do not
            // read those columns again.
            const RowReader h{filas, currentRow(filas)};
            const int empresa = h.ent("empresa_id"), sucursal = h.ent("sucursal_id");
            db::Transaction tx(db());
            const int almacenId = almacen(empresa, h.txt("clave_almacen"));
            const int proveedor = h.ent("proveedor_id");
            // Unlike the price sheets, which bring clave_socio, this one brings the partner's id.
            // The query confirms that the id exists in this company before the header is filed
            // under it.
            encontrado(db().value<std::optional<int>>(
                               "select cliente_id from clientes where cliente_id = $1 and empresa_id = $2", proveedor,
                               empresa)
                           .value_or(0),
                       "el proveedor", std::to_string(proveedor));
            const int tipo = tipoinventarioinicial(empresa);
            // Drawn ahead because the header, the detail lines, the ledger rows with their "II-"
            // reference and the log row all carry this number.
            const int entrada = NextIdEntrada();
            const organisation::TParametrosInterfazQ7 p =
                prefixed("Error en TdmCargaInicial.obtenerparametrosinterfaz_q7. ", [&] {
                    return organisation::obtenerparametrosinterfaz_q7(db(), settings(), empresa, sucursal);
                });
            // One instant is taken for the whole load, so the header dates, the movements and the
            // age of the cost layers agree, however long the rows take.
            const DateTime ahora = DateTime::now();
            db::Insert encabezado("inventarios.inv_entradas_almacen");
            encabezado.value("entrada_almacen_id", entrada)
                .value("empresa_id", empresa)
                .value("sucursal_id", sucursal)
                .value("almacen_id", almacenId)
                .value("fecha", ahora)
                .value("fechasis", ahora)
                .value("fecha_docto", ahora, "date")
                .value("fecha_vencimiento", ahora, "date")
                .value("fecha_programacion", ahora, "date")
                .expr("estatus", "'CAP'")
                .expr("observaciones", "'CARGA DE INVENTARIO INICIAL'")
                .expr("numero_docto", "'F-A00000'")
                .value("tipo_movto_id", tipo)
                .value("usuariosis", superusuario)
                .value("cliente_id", proveedor);
            // subtotal, iva and total are zero only until actualizatotalentrada() fills them from
            // the lines. The other columns stay at 0, as an opening entry has no credit days or
            // withholdings.
            for (const char* c : {"subtotal", "iva", "total", "dias_credito", "retencion_iva", "retencion_isr",
                                  "retencion_ice", "retencion_flete", "porc_retiva", "porc_retisr", "porc_retice",
                                  "porc_retflete"})
                encabezado.expr(c, "0");
            // The interface parameters of the branch decide enviado_cxp: "NO" when
            // aplica_interfazconcxp is set, "NE" otherwise. The purchase order columns are left
            // empty, since the entry comes from no order.
            encabezado.expr("desde_oc", "false")
                .expr("lista_oc", "''")
                .expr("salida_almacen_id", "null")
                .value("enviado_cxp", std::string(p.aplica_interfazconcxp ? "NO" : "NE"))
                .exec(db());
            // One pair per row, in the order of the sheet and with repeats kept, because the
            // second loop takes the article of row i from llaves[i].
            std::vector<std::pair<int, int>> llaves;
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                // Set before the lookup, so that an unknown article is named by the handler. Every
                // code is resolved in this pass, which means an unknown one is refused before any
                // stock is read or moved.
                codigo = RowReader{filas, i}.txt("codigo_articulo");
                llaves.emplace_back(almacenId, articulo(empresa, codigo).id);
            }
            // Every article's ledger and stock row locked, in one order, before the first is read.
            kx::bloquea(db(), empresa, sucursal, llaves);
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                const RowReader r{filas, i};
                codigo = r.txt("codigo_articulo");
                // The key is put together from the header's values and the article found in the
                // first pass. i + 1 numbers the lines from 1, matching their position in the
                // sheet.
                existencia(r, {empresa, sucursal, almacenId, llaves[i].second}, entrada, proveedor, superusuario, ahora,
                           int(i + 1));
            }
            // Past the lines a failure concerns the entry as a whole. Without the clear, an error
            // in the totals, the log or the commit would be blamed on the last article.
            codigo.clear();
            // Has to follow the loop: it sums detail rows that exist only once all lines are
            // written.
            actualizatotalentrada(entrada);
            RegistraBitacora(empresa, superusuario, entrada);
            tx.commit();
            return true;
        } catch (const std::exception& e) {
            db().rollback();
            // For an article A-100 that does not exist the text is "Error en
            // TdmCargaInicial.carga_existencias. No se encontró el artículo A-100", followed on a
            // new line by " codigo: A-100".
            throw Error(pre + e.what() + (codigo.empty() ? "" : "\n codigo: " + codigo));
        }
    }

    // Like the two listings below, it filters by company alone, so rows of any estatus come back.
    // An unknown company gives an empty dataset, not an error.
    Dataset lista_articulos(int empresaId) {
        return guarded(prefijo("lista_articulos"), [&] {
            return dataset("select * from inventarios.inv_articulos where empresa_id = $1 order by articulo_id",
                           empresaId);
        });
    }
    // Ordering by cliente_id gives the order of the sheet after a carga_socios, which draws the
    // ids from the sequence row by row.
    Dataset lista_socios(int empresaId) {
        return guarded(prefijo("lista_socios"), [&] {
            return dataset("select * from clientes where empresa_id = $1 order by cliente_id", empresaId);
        });
    }
    Dataset lista_unidadesmedida(int empresaId) {
        return guarded(prefijo("lista_unidadesmedida"), [&] {
            return dataset("select * from unidades_medida where empresa_id = $1 order by unidad_medida_id", empresaId);
        });
    }

private:
    using Codigo = std::function<std::string(const RowReader&)>;

    // Handed to carga() by the article and price loaders, whose sheets share this column, to name
    // the failing row.
    static std::string codigoArticulo(const RowReader& r) { return r.txt("codigo_articulo"); }

    // A table with rows must bring every column the loader reads; one without rows needs none.
    void columnas(const char* metodo, const Dataset& ds, std::string_view nombre,
                  const std::vector<std::string_view>& leidas) {
        // The loaders dereference the dataset without testing it, so a null one has to be stopped
        // here. That is why each of them calls this before anything else.
        if (!ds) throw Error(prefijo(metodo) + "No se recibió el conjunto de datos " + std::string(nombre) + ".");
        if (ds->rowCount() == 0) return;
        // Stops at the first column that is missing, in the order of the list, so a sheet lacking
        // several reports them one call at a time.
        for (std::string_view c : leidas)
            if (ds->findColumn(c) < 0)
                throw Error(prefijo(metodo) + "El conjunto de datos " + std::string(nombre) + " no trae la columna " +
                            std::string(c) + ", que el método lee.");
    }

    // One loader: every row in one transaction; a failing row names its code when the loader has one.
    bool carga(const char* metodo, const Dataset& ds, const Codigo& codigo,
               const std::function<void(const RowReader&, size_t)>& fila) {
        const DataSource& filas = *ds;
        // Kept outside the try for the handler. It holds the code of the row being worked on, or
        // of the last row if the commit itself fails.
        std::string actual;
        try {
            // A sheet without rows still passes through here: the loop does nothing, the empty
            // transaction is committed and the answer is true.
            db::Transaction tx(db());
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                const RowReader r{filas, i};
                // The code is taken before the row is processed; set afterwards, a failure would
                // name the previous row. Loaders that pass nullptr get no code line in their
                // message.
                actual = codigo ? codigo(r) : "";
                fila(r, i);
            }
            tx.commit();
            return true;
        } catch (const std::exception& e) {
            db().rollback();
            // The code line depends on the loader having a codigo function, not on the text being
            // filled. If the transaction cannot be opened, the line appears with nothing after it.
            throw Error(prefijo(metodo) + e.what() + (codigo ? "\n codigo: " + actual : ""));
        }
    }

    // -- key lookups: the id, or 0 when nothing matches --

    template <class... A>
    int id(const char* metodo, const char* sql, const A&... args) {
        // The queries passed in use an aggregate, which yields exactly one row, null when min()
        // had nothing to work on. The optional takes that null and value_or makes it 0, the mark
        // that encontrado() tests. The priority queries use the same helper, but their coalesce
        // keeps the result from being null.
        return prefixed(prefijo(metodo), [&] { return db().value<std::optional<int>>(sql, args...).value_or(0); });
    }

    int ObtenerIdTipoLinea(int empresa, const std::string& clave) {
        return id("ObtenerIdTipoLinea",
                  "select min(tipo_linea_id) from inventarios.inv_tipos_linea where empresa_id = $1 and clave = $2",
                  empresa, clave);
    }
    int ObtenerIdLinea(int empresa, const std::string& clave) {
        return id("ObtenerIdLinea",
                  "select min(linea_id) from inventarios.inv_lineas where empresa_id = $1 and clave = $2", empresa,
                  clave);
    }
    int ObtenerIdSublinea(int empresa, const std::string& claveLinea, const std::string& claveSublinea) {
        return id("ObtenerIdSublinea", R"(
            select min(s.sublinea_id) from inventarios.inv_sublineas s
             where s.empresa_id = $1 and s.clave = $3
               and s.linea_id = (select min(l.linea_id) from inventarios.inv_lineas l
                                  where l.empresa_id = $1 and l.clave = $2))",
                  empresa, claveLinea, claveSublinea);
    }
    // Searched by abbreviation because that is what the article and price sheets carry; a unit's
    // clave is merely its position in the units sheet.
    int ObtenerIdUnidadMedida(int empresa, const std::string& abreviatura) {
        return id("ObtenerIdUnidadMedida",
                  "select min(unidad_medida_id) from unidades_medida where empresa_id = $1 and abreviatura = $2",
                  empresa, abreviatura);
    }
    int ObtenerIdAlmacen(int empresa, const std::string& clave) {
        return id("ObtenerIdAlmacen",
                  "select min(almacen_id) from inventarios.inv_almacenes where empresa_id = $1 and clave = $2",
                  empresa, clave);
    }
    // A partner's key is an integer column, unlike the text keys of the other catalogs, so it is
    // compared as a number. This matches socio(), which casts the sheet's key to integer when it
    // stores it.
    int ObtenerIdProveedor(int empresa, int clave) {
        return id("ObtenerIdProveedor", "select min(cliente_id) from clientes where empresa_id = $1 and clave = $2",
                  empresa, clave);
    }

    // This and the next four wrappers pair a lookup with the refusal in encontrado(). A loader
    // that uses them gets a usable id or an exception, and need not test for 0 itself.
    int tipoLinea(int empresa, const std::string& clave) {
        return encontrado(ObtenerIdTipoLinea(empresa, clave), "el tipo de línea", clave);
    }
    int linea(int empresa, const std::string& clave) { return encontrado(ObtenerIdLinea(empresa, clave), "la línea", clave); }
    // Both keys go into the message, since the sub-line key alone would not tell which line was
    // searched.
    int sublinea(int empresa, const std::string& claveLinea, const std::string& clave) {
        return encontrado(ObtenerIdSublinea(empresa, claveLinea, clave), "la sublínea", claveLinea + "-" + clave);
    }
    int unidadMedida(int empresa, const std::string& abreviatura) {
        return encontrado(ObtenerIdUnidadMedida(empresa, abreviatura), "la unidad de medida", abreviatura);
    }
    int almacen(int empresa, const std::string& clave) {
        return encontrado(ObtenerIdAlmacen(empresa, clave), "el almacén", clave);
    }

    // ObtenerInfoArticulo: the article's id, VAT rate, consumption unit and description.
    struct Articulo {
        // unidad is 0 when the article has no consumption unit. iva is the rate in percent, kept
        // as text for the numeric casts, and is "0" when the column is null.
        int id = 0, unidad = 0;
        std::string iva = "0", descripcion;
    };
    // When a code occurs more than once the lowest article id is taken, the same choice min()
    // makes in the other lookups. Only the first row is fetched, as its other columns are needed
    // along with the id.
    Articulo articulo(int empresa, const std::string& codigo) {
        db::Result r = prefixed(prefijo("ObtenerInfoArticulo"), [&] {
            return db().query(R"(
                select articulo_id, coalesce(iva, 0)::text, coalesce(unidad_med_consumo, 0), coalesce(descripcion, '')
                  from inventarios.inv_articulos where empresa_id = $1 and codigo_articulo = $2
                 order by articulo_id limit 1)",
                              empresa, codigo);
        });
        // encontrado() is called with 0 on purpose: it throws, so the line below is reached only
        // when there is a row to read.
        if (r.rowCount() == 0) encontrado(0, "el artículo", codigo);
        // The query returns id, rate, unit and description, while the struct holds id, unit, rate
        // and description. Hence the column numbers 0, 2, 1, 3; reordering either side means
        // adjusting them.
        return {r.get<int>(0, 0), r.get<int>(0, 2), r.get<std::string>(0, 1), r.get<std::string>(0, 3)};
    }

    // Finds the company's MXP currency or creates it. The insert belongs to the article load's
    // transaction, so a refused load removes it again. In a company without one, the first article
    // creates it and the following ones find it.
    int ObtenerIdPesos(int empresa) {
        return prefixed("Error en TdmCargaInicial.ObtenerIdPesos ", [&] {
            const char* busca = "select min(tipo_moneda_id) from jx_monedas_tipo where empresa_id = $1 and clave = 'MXP'";
            if (auto v = db().value<std::optional<int>>(busca, empresa)) return *v;
            db().exec(R"(insert into jx_monedas_tipo (clave, descripcion, empresa_id, estatus, momento)
                         values ('MXP', 'PESOS', $1, 'AC', current_timestamp))",
                      empresa);
            // The same query is run again to get the id that the insert was given. A row is
            // certain now, so the plain int is enough.
            return db().value<int>(busca, empresa);
        });
    }

    // Used for the entry's header and again for each ledger row, so that both carry the same
    // movement type.
    int tipoinventarioinicial(int empresa) {
        return prefixed(prefijo("tipoinventarioinicial"),
                        [&] { return tipos::sistema(db(), empresa, tipos::Sistema::InventarioInicial); });
    }

    int NextIdArticulo() {
        return prefixed(prefijo("NextIdArticulo"), [&] {
            return int(db::nextSequence(db(), "inventarios.inv_articulos_articulo_id_seq"));
        });
    }
    // Taken from the sequence ahead of the insert, as for articles, because the number is needed
    // in several tables. A load that fails leaves the number unused.
    int NextIdEntrada() {
        return prefixed(prefijo("NextIdEntrada"), [&] {
            return int(db::nextSequence(db(), "inventarios.inv_entradas_almacen_entrada_almacen_id_seq"));
        });
    }

    // Companies whose partners documents already name.
    bool tieneDocumentos(int empresa) {
        // A single row in any of the six tables is enough. Warehouse entries are among them, so
        // once opening stock has been loaded the company's partners can no longer be replaced.
        return db().value<bool>(R"(
            select exists (select 1 from inventarios.inv_entradas_almacen where empresa_id = $1)
                or exists (select 1 from inventarios.inv_salidas_almacen where empresa_id = $1)
                or exists (select 1 from inventarios.inv_ordenes_compra where empresa_id = $1)
                or exists (select 1 from inventarios.inv_notas_credito where empresa_id = $1)
                or exists (select 1 from inventarios.inv_pedidos where empresa_id = $1)
                or exists (select 1 from documentos_cxc where empresa_id = $1))",
                                empresa);
    }

    // Writes a partner, its main branch and its bank accounts, in that order, because the last two
    // need the id that the first insert returns. It opens no transaction and counts on the one in
    // carga_socios.
    void socio(const RowReader& fila, const DataSource& cuentas) {
        // The sheet's other columns may be absent: the loader needs only those checked before the load.
        const RowReader r = fila.opt();
        // Blank is stored as null, like the key columns, but without the integer cast of
        // kClaveOpcional: this account is kept as text.
        const std::string cuenta = r.txt("cuenta_contable_id");
        db::Result nuevo = db::Insert("clientes")
                               .expr("cliente_id", "nextval('clientes_cliente_id_seq')")
                               .value("empresa_id", r.ent("empresa_id"))
                               .value("clave", r.txt("clave"), "integer")
                               .value("rfc", r.txt("rfc"))
                               .value("razon_social", r.txt("razon_social"))
                               .value("apellido_paterno", r.txt("apellido_paterno"))
                               .value("apellido_materno", r.txt("apellido_materno"))
                               .value("nombre_comercial", r.txt("nombre_comercial"))
                               .value("direccion", r.txt("direccion"))
                               .value("calle", r.txt("calle"))
                               .value("numero_exterior", r.txt("numero_exterior"))
                               .value("numero_interior", r.txt("numero_interior"))
                               .value("colonia", r.txt("colonia"))
                               .value("codigo_postal", r.txt("codigo_postal"))
                               .expr("municipio_id", kClaveOpcional, r.txt("municipio_id"))
                               .expr("entidad_federativa_id", kClaveOpcional, r.txt("entidad_federativa_id"))
                               .expr("pais_id", kClaveOpcional, r.txt("pais_id"))
                               .value("estatus", r.txt("estatus"))
                               .value("cc_cred_dias", r.txt("dias_credito"), "integer")
                               .value("correo_destino_facturacion", r.txt("correo_destino_facturacion"))
                               .value("acreedor", r.txt("acreedor"))
                               .value("deudor", r.txt("deudor"))
                               .expr("cuenta_contable_id", "nullif({}, '')", cuenta)
                               .expr("regimen_fiscal_id", kClaveOpcional, r.txt("regimen_fiscal_id"))
                               .expr("forma_pago_id", kClaveOpcional, r.txt("forma_pago_id"))
                               .expr("tipo_cartera_id", kClaveOpcional, r.txt("tipo_cartera_id"))
                               .expr("ejecutivo_ventas", kClaveOpcional, r.txt("ejecutivo_ventas"))
                               .expr("ejecutivo_cartera", kClaveOpcional, r.txt("ejecutivo_cartera"))
                               .expr("cc_cred_limite", "0")
                               .expr("cc_cred_proc_bloqueo", "0")
                               .expr("cc_desc_comercial", "0")
                               .expr("cc_desc_pronto_pago", "0")
                               .expr("cc_dias_pronto_pago", "0")
                               .expr("ciclo_revision", "'0'")
                               .returning("cliente_id, clave")
                               .run(db());
        // The key is read back as the integer that was stored, so it can be compared with the
        // accounts' clave_socio as a number, whatever way the sheet wrote it.
        const int cliente = nuevo.get<int>(0, 0), clave = nuevo.get<int>(0, 1);
        // The partner's address is copied into a branch numbered 1 of type 'M'. The column names
        // differ between the tables: municipio_id goes to ciudad_id, entidad_federativa_id to
        // estado_id and codigo_postal to cp.
        db::Insert("clientes_sucursales")
            .expr("sucursal_id", "1")
            .value("cliente_id", cliente)
            .value("clave", r.txt("clave"))
            .value("domicilio", r.txt("direccion"))
            .value("numero_exterior", r.txt("numero_exterior"))
            .value("numero_interior", r.txt("numero_interior"))
            .value("colonia", r.txt("colonia"))
            .value("cp", r.txt("codigo_postal"))
            .expr("ciudad_id", kClaveOpcional, r.txt("municipio_id"))
            .expr("estado_id", kClaveOpcional, r.txt("entidad_federativa_id"))
            .expr("pais_id", kClaveOpcional, r.txt("pais_id"))
            .expr("limite_de_credito", "0.00")
            .value("empresa_id", r.ent("empresa_id"))
            .expr("estatus", "'AC'")
            .expr("tipo_sucursal", "'M'")
            .value("nombre", r.txt("nombre_comercial"))
            .value("calle", r.txt("calle"))
            .exec(db());
        for (size_t j = 0; j < cuentas.rowCount(); ++j) {
            // Beside the three columns checked before the load, an account's columns may be absent.
            const RowReader c = RowReader{cuentas, j}.opt();
            // Accounts of other partners are passed over. An account whose key belongs to no
            // partner in the sheet matches in no pass and is therefore not stored, without an
            // error.
            if (c.ent("clave_socio") != clave) continue;
            // The company comes from the partner's row, since the columns read from the accounts
            // sheet do not include one.
            db::Insert("clientes_cuentas_bancarias")
                .value("cliente_id", cliente)
                .value("empresa_id", r.ent("empresa_id"))
                .expr("banco_id", kClaveOpcional, c.txt("banco_id"))
                .value("cuenta_bancaria", c.txt("cuenta_bancaria"))
                .value("banco_sucursal", c.txt("banco_sucursal"))
                .value("banco_clabe", c.txt("banco_clabe"))
                .value("banco_plaza", c.txt("banco_plaza"))
                .expr("banco_clave_proveedor", kClaveOpcional, c.txt("banco_clave_proveedor"))
                .value("estatus", c.txt("estatus"))
                .value("cuenta_principal", c.txt("cuenta_principal"))
                .exec(db());
        }
    }

    // A price row is identified by article, supplier and unit. "for update" holds it until the
    // transaction ends, so the price compared, the copy put in the history and the row updated are
    // the same one. Nulls are read as 0 so that the callers can parse the texts.
    Precio precio(int articulo, int proveedor, int unidad) {
        db::Result r = db().query(R"(
            select coalesce(precio, 0)::text, coalesce(ult_precio_cotizado, 0)::text
              from inventarios.inv_articulos_proveedores
             where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3
             limit 1 for update)",
                                  articulo, proveedor, unidad);
        // The default Precio has existe false, which sends the callers to their insert branch.
        // There is no row to lock in that case.
        if (r.rowCount() == 0) return {};
        return {true, r.get<std::string>(0, 0), r.get<std::string>(0, 1)};
    }

    // The history row keeps the price row as it was before a change.
    void historial(int articulo, int proveedor, int unidad, int usuario, bool compra) {
        // An insert fed by a select on the price row itself. It must run before the update:
        // afterwards the copy would hold the new price and the old one would be lost.
        db::Insert ins("inventarios.inv_articulos_historial_precios");
        // The price row's own columns, copied as they are.
        for (const char* c : {"articulo_id", "proveedor_id", "empresa_id", "precio", "descuento", "ult_precio_cotizado",
                              "fecha_cotizacion", "vigencia_cotizacion", "unidad_medida_id"})
            ins.expr(c, c);
        // With compra true the history row is dated now; with false it keeps the purchase date of
        // the price row. momento records when the copy was made in both cases.
        ins.expr("fecha_preciocompra", compra ? "current_timestamp" : "fecha_preciocompra")
            .value("usuario_id", usuario)
            .expr("momento", "current_timestamp")
            .from(R"(inventarios.inv_articulos_proveedores
             where articulo_id = {} and proveedor_id = {} and unidad_medida_id = {})",
                  articulo, proveedor, unidad)
            .exec(db());
    }

    // Shared by both price loaders. An existing row gets the amount as its quoted price only; a
    // new row gets it as quoted and as purchase price. precioCompra() is the counterpart that
    // changes precio from the opening stock.
    bool precios(const char* metodo, const Dataset& ds, bool alterno) {
        const int usuario = ObtenerIdSUPERUSER();
        return carga(metodo, ds, codigoArticulo, [&](const RowReader& r, size_t) {
            const int empresa = r.ent("empresa_id");
            const Articulo a = articulo(empresa, r.txt("codigo_articulo"));
            // The key is converted to a number for the search, while the message shows it as the
            // client wrote it.
            const int proveedor =
                encontrado(ObtenerIdProveedor(empresa, r.ent("clave_socio")), "el proveedor", r.txt("clave_socio"));
            // The unit is the sheet's, not the article's consumption unit, so one supplier can
            // have a separate price for each unit of the same article.
            const int unidad = unidadMedida(empresa, r.txt("abreviatura_um"));
            const std::string monto = numero(r, "precio");
            // The zero date stands for no date.
            std::optional<DateTime> compra;
            if (alterno && r.fecha("fecha_preciocompra") != DateTime{}) compra = r.fecha("fecha_preciocompra");
            const Precio actual = precio(a.id, proveedor, unidad);
            if (actual.existe) {
                // Compared as decimals and not as text, because the sheet and the column may write
                // the same amount differently, 10.5 against 10.5000. Loading an unchanged price
                // refreshes the dates below but adds no history row.
                if (Decimal::parse(monto) != Decimal::parse(actual.ultimoCotizado))
                    historial(a.id, proveedor, unidad, usuario, false);
                // With an amount of 200 and a rate of 16, iva becomes 200 * 16 / 100 = 32 and
                // ult_precio_civa 232. $7 is alterno: when false the stored purchase date stays,
                // when true it is replaced by the sheet's, and by null if that was blank. precio
                // is left as it was.
                db().exec(R"(
                    update inventarios.inv_articulos_proveedores
                       set ult_precio_cotizado = $4::numeric, fecha_cotizacion = current_timestamp,
                           vigencia_cotizacion = current_timestamp, porcentaje_iva = $5::numeric,
                           iva = $4::numeric * $5::numeric / 100, ult_precio_civa = $4::numeric + $4::numeric * $5::numeric / 100,
                           fecha_preciocompra = case when $7 then $6::timestamp else fecha_preciocompra end
                     where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3)",
                          a.id, proveedor, unidad, monto, a.iva, compra, alterno);
                // Leaves the lambda for this row only; carga() goes on with the next one.
                return;
            }
            // The first price of this supplier for the article and unit. The tax columns follow
            // the same formulas as the update above, so both paths must be changed together.
            // compra is empty in the plain load, which stores a null purchase date.
            db::Insert("inventarios.inv_articulos_proveedores")
                .value("articulo_id", a.id)
                .value("proveedor_id", proveedor)
                .value("empresa_id", empresa)
                .value("precio", monto, "numeric")
                .expr("descuento", "0")
                .value("prioridad", ObtenerUltimaPrioridad(a.id))
                .value("ult_precio_cotizado", monto, "numeric")
                .expr("fecha_cotizacion", "current_timestamp")
                .expr("vigencia_cotizacion", "current_timestamp")
                .value("unidad_medida_id", unidad)
                .value("porcentaje_iva", a.iva, "numeric")
                .expr("iva", "{}::numeric * {}::numeric / 100", monto, a.iva)
                .expr("ult_precio_civa", "{}::numeric + {}::numeric * {}::numeric / 100", monto, monto, a.iva)
                .value("fecha_preciocompra", compra)
                .exec(db());
        });
    }

    // In spite of its name it gives the next free priority: 1 for an article without suppliers, 3
    // when the highest so far is 2. Rows already inserted by this load count, so two new suppliers
    // of one article get successive numbers.
    int ObtenerUltimaPrioridad(int articulo) {
        return id("ObtenerUltimaPrioridad",
                  "select coalesce(max(prioridad), 0) + 1 from inventarios.inv_articulos_proveedores where articulo_id = $1",
                  articulo);
    }
    // The same count limited to the company's rows, used when opening stock creates the price row.
    int ObtenerSiguientePrioridad(int empresa, int articulo) {
        return id("ObtenerSiguientePrioridad", R"(
            select coalesce(max(prioridad), 0) + 1 from inventarios.inv_articulos_proveedores
             where empresa_id = $1 and articulo_id = $2)",
                  empresa, articulo);
    }

    // One opening line: the entry line, its ledger row, the stock row and the supplier's purchase price.
    void existencia(const RowReader& r, const kx::Llave& llave, int entrada, int proveedor, int usuario,
                    const DateTime& ahora, int renglon) {
        // The detail line comes first because the ledger row refers to its id, and the stock row
        // is moved last because the new average is worked out from the stock as it stood before
        // this line.
        const Articulo a = articulo(llave.empresa, r.txt("codigo_articulo"));
        const std::string q = numero(r, "cantidad"), u = numero(r, "costo");
        // Read anew for each line. If an article appears twice in the sheet, its second line must
        // start from the stock and average that the first one left.
        const kx::InfoExistencias ex = prefixed("TdmCargaInicial.carga_existencias. ", [&] {
            return prefixed(prefijo("getInfoExistencias"), [&] { return kx::infoExistencias(db(), llave); });
        });
        // The opening average has no fallback: no stock and no quantity cannot be costed.
        const std::string costo = prefixed("TdmCargaInicial.carga_existencias. ", [&] {
            return prefixed(prefijo("obtienecostopromedio"), [&] {
                // The average weighs the old stock and the new quantity: 10 pieces at 5 plus 30 at
                // 9 give (50 + 270) / 40 = 8. With no previous stock the result is the line's own
                // cost. abs() lets a negative stock weigh by its size. When both quantities are 0,
                // PostgreSQL raises a division by zero and the load is refused.
                return db().value<std::string>(
                    "select round((abs($1::numeric) * $2::numeric + $3::numeric * $4::numeric) / "
                    "(abs($1::numeric) + $3::numeric), 8)::text",
                    ex.ExistenciaActual, ex.CostoPromedio, q, u);
            });
        });
        // A cost of 50, a quantity of 4 and a rate of 16 give subtotal 200, iva 32 and total 232.
        // tipo_compra and centro_costos come from the article's sub-line. The select starts from a
        // one-row table with left joins, so the line is written even when there is no sub-line,
        // with nulls in those two columns.
        const int detalle = db::Insert("inventarios.inv_entradas_almacen_detalle")
                                .value("entrada_almacen_id", entrada)
                                .value("empresa_id", llave.empresa)
                                .value("sucursal_id", llave.sucursal)
                                .value("almacen_id", llave.almacen)
                                .value("articulo_id", a.id)
                                .value("codigo_articulo", r.txt("codigo_articulo"))
                                .value("unidad_medida_id", a.unidad)
                                .value("cantidad", q, "numeric")
                                .value("cantidad_ent", q, "numeric")
                                .value("costo_unitario", u, "numeric")
                                .value("costou_ent", u, "numeric")
                                .expr("equivalencia_um", "1")
                                .value("porc_iva", a.iva, "numeric")
                                .expr("subtotal", "{}::numeric * {}::numeric", u, q)
                                .expr("iva", "{}::numeric * {}::numeric * {}::numeric / 100", u, q, a.iva)
                                .expr("total",
                                      "{}::numeric * {}::numeric + {}::numeric * {}::numeric * {}::numeric / 100", u,
                                      q, u, q, a.iva)
                                .value("renglon", renglon)
                                .value("descripcion", a.descripcion)
                                .expr("tipo_compra", "s.cuenta_contable_ent")
                                .expr("centro_costos", "s.centro_costos")
                                .from(R"((select 1) x
              left join inventarios.inv_articulos ar on ar.articulo_id = {}
              left join inventarios.inv_sublineas s on s.sublinea_id = ar.sublinea_id)",
                                      a.id)
                                .returning("entrada_almacen_det_id")
                                .run(db())
                                .get<int>(0, 0);
        kx::Movimiento m;
        m.llave = llave;
        m.tipoMovto = tipoinventarioinicial(llave.empresa);
        m.folio = entrada;
        m.clase = "E";
        // Ties the ledger row to the entry in readable form: entry 57 gives "II-57".
        m.referencia = "II-" + std::to_string(entrada);
        m.fechaMovimiento = ahora;
        m.cantidad = q;
        m.precioUnitario = u;
        m.costoProm = costo;
        m.usuario = usuario;
        // Each opening line is a layer of its own, aged at the load.
        m.fechaAntiguedad = ahora;
        // The layer's origin is this very entry and the detail row just inserted, which is why the
        // detail's id had to be returned first.
        m.entradaOrigen = entrada;
        m.detEntradaOrigen = detalle;
        m.salidaOrigen = -1;
        m.forma = kx::Forma::CargaInicial;
        // kx::bloquea() in carga_existencias has already locked the keys of all lines in one go.
        // Locking here, line by line, would follow the sheet's order instead.
        m.bloquear = false;
        prefixed(prefijo("AfectaKardex"), [&] { kx::afecta(db(), m); });
        prefixed("TdmCargaInicial.carga_existencias. ", [&] {
            // The stock row receives the average computed above, not the line's cost. Moving it
            // any earlier would make that calculation count this line's quantity twice.
            kx::mueveExistencia(db(), llave, q, costo, true);
            // The supplier's price is the cost actually paid, u, and not the average. The unit is
            // the article's consumption unit, the one the entry line was written in.
            precioCompra(llave.empresa, a.id, proveedor, a.unidad, u, usuario);
        });
    }

    // Records the opening cost as the supplier's purchase price. A new row has no quotation, so
    // ult_precio_cotizado is 0 and its dates are null; a later price load fills them in.
    void precioCompra(int empresa, int articulo, int proveedor, int unidad, const std::string& costo, int usuario) {
        const Precio actual = precio(articulo, proveedor, unidad);
        if (!actual.existe) {
            db::Insert("inventarios.inv_articulos_proveedores")
                .value("articulo_id", articulo)
                .value("proveedor_id", proveedor)
                .value("empresa_id", empresa)
                .value("precio", costo, "numeric")
                .expr("fecha_preciocompra", "current_timestamp")
                .expr("descuento", "0")
                .expr("ult_precio_cotizado", "0")
                .expr("fecha_cotizacion", "null")
                .expr("vigencia_cotizacion", "null")
                .value("prioridad", ObtenerSiguientePrioridad(empresa, articulo))
                .value("unidad_medida_id", unidad)
                .exec(db());
            return;
        }
        // An unchanged cost leaves the row as it is, including its purchase date, and adds nothing
        // to the history.
        if (Decimal::parse(costo) == Decimal::parse(actual.precio)) return;
        // Copies the old price before the update below overwrites it. True dates the history row
        // at this purchase.
        historial(articulo, proveedor, unidad, usuario, true);
        db().exec(R"(
            update inventarios.inv_articulos_proveedores set precio = $4::numeric, fecha_preciocompra = current_timestamp
             where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3)",
                  articulo, proveedor, unidad, costo);
    }

    // Replaces the zeros of the header with the sums of the stored lines: totals of 232 and 116
    // make 348. The inner select yields one row even without lines, and coalesce turns its nulls
    // into 0.
    void actualizatotalentrada(int entrada) {
        prefixed(prefijo("actualizatotalentrada"), [&] {
            db().exec(R"(
                update inventarios.inv_entradas_almacen e
                   set subtotal = t.subtotal, iva = t.iva, total = t.total
                  from (select coalesce(sum(subtotal), 0) as subtotal, coalesce(sum(iva), 0) as iva,
                               coalesce(sum(total), 0) as total
                          from inventarios.inv_entradas_almacen_detalle where entrada_almacen_id = $1) t
                 where e.entrada_almacen_id = $1)",
                      entrada);
        });
    }

    // Logs the creation of the entry inside the load's transaction, so a refused load leaves no
    // log row. There is no previous estatus, and "CAP" has to agree with the estatus that
    // carga_existencias gives the header.
    void RegistraBitacora(int empresa, int usuario, int entrada) {
        prefixed("Error en TdmCargaInicial.RegistraBitacora ", [&] {
            organisation::registraBitacora(db(), {.empresa = empresa,
                                                  .usuario = usuario,
                                                  .documento = entrada,
                                                  .modulo = "INE",
                                                  .estatusAnterior = "",
                                                  .estatusActual = "CAP",
                                                  .observaciones = "",
                                                  .fechaMovimiento = DateTime{}});
        });
    }
};

// Binds the remote names to the methods. A method added to the class cannot be called by clients
// until it is listed here, with its arguments described in the order of its parameters.
void publishCargaInicial(rpc::Registry& r) {
    using M = TdmCargaInicial;
    // The loaders share one description of ds, which ties sucursal_id to sucursales and
    // proveedor_id to clientes, although most sheets need neither column: both are required only
    // by carga_existencias, and sucursal_id also by carga_centrosconsumo. The accounts sheet of
    // carga_socios is described separately through clientes.
    r.module<M>("TdmCargaInicial")
        .closeSessionOnCreate()
        .method("LimpiaTablas", &M::LimpiaTablas, {to::company("empresa_id")})
        .method("ObtenerIdSUPERUSER", &M::ObtenerIdSUPERUSER)
        .method("carga_unidadesmedida", &M::carga_unidadesmedida, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_tiposlinea", &M::carga_tiposlinea, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_lineas", &M::carga_lineas, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_sublineas", &M::carga_sublineas, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_articulos", &M::carga_articulos, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_servicios", &M::carga_servicios, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_centrosconsumo", &M::carga_centrosconsumo, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_socios", &M::carga_socios, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}}), to::rows("dsctasbanc", "clientes", "cliente_id")})
        .method("carga_precios", &M::carga_precios, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_preciosalterno", &M::carga_preciosalterno, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("carga_existencias", &M::carga_existencias, {to::rows("ds", {{"sucursal_id", "sucursales", "sucursal_id"}, {"proveedor_id", "clientes", "cliente_id"}})})
        .method("lista_articulos", &M::lista_articulos, {to::company("empresaId")})
        .method("lista_socios", &M::lista_socios, {to::company("empresaId")})
        .method("lista_unidadesmedida", &M::lista_unidadesmedida, {to::company("empresaId")});
}

}  // namespace zf::inventory
