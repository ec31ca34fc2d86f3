// TdmCargaInicial: a company's inventory catalogs, partners, supplier prices and opening stock loaded
// from tables a client prepared. Each loader resolves the client's keys into ids and runs in one
// transaction: a key that finds nothing refuses the whole call, so a load is all or nothing.
#include <functional>
#include <optional>
#include <vector>

#include "core/decimal.h"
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

std::string prefijo(const char* metodo) { return std::string("Error en TdmCargaInicial.") + metodo + ". "; }

// A number of the client's row as exact decimal text; blank is 0.
std::string numero(const RowReader& r, std::string_view col) {
    const std::string t = r.txt(col);
    return t.empty() ? "0" : t;
}

// A key that finds nothing stops the load: an id 0 would file the row under nothing.
int encontrado(int id, const std::string& que, const std::string& clave) {
    if (id == 0) throw Error("No se encontró " + que + " " + clave);
    return id;
}

// The supplier's price row of an article and unit, as the price loaders compare and copy it.
struct Precio {
    bool existe = false;
    std::string precio, ultimoCotizado;
};

// The columns each loader reads (docs/inventory.md): any other column is ignored, and a missing one is
// refused by name, so that a misspelt heading does not load its values as empty.
const std::vector<std::string_view> kUnidades = {"empresa_id", "abreviatura", "descripcion"};
const std::vector<std::string_view> kTiposLinea = {"empresa_id", "clave", "descripcion"};
const std::vector<std::string_view> kLineas = {"empresa_id", "clave", "descripcion", "clave_tipo_linea"};
const std::vector<std::string_view> kSublineas = {"empresa_id", "clave", "descripcion", "clave_tipo_linea",
                                                  "clave_linea", "cuenta_contable_ent", "cuenta_contable_sal",
                                                  "cuenta_contable_dev", "centro_costos"};
const std::vector<std::string_view> kArticulos = {"empresa_id", "clave", "descripcion", "clave_linea",
                                                  "clave_sublinea", "codigo_articulo", "iva", "abreviatura",
                                                  "req_tipo"};
const std::vector<std::string_view> kServicios = {"empresa_id", "clave", "descripcion", "clave_tipo_linea",
                                                  "clave_linea", "clave_sublinea"};
// A partner's other columns may be left out of the sheet (an empty value); these it cannot be loaded without:
// its company and key, its name, the credit days converted to a number, and an account's partner, bank and number.
const std::vector<std::string_view> kSociosLeidas = {"empresa_id", "clave", "razon_social", "dias_credito"};
const std::vector<std::string_view> kCuentasSociosLeidas = {"clave_socio", "banco_id", "cuenta_bancaria"};
const std::vector<std::string_view> kCentros = {"empresa_id", "sucursal_id", "clave", "descripcion", "clave_almacen"};
const std::vector<std::string_view> kPrecios = {"empresa_id", "codigo_articulo", "clave_socio", "abreviatura_um",
                                                "precio"};
const std::vector<std::string_view> kPreciosAlterno = {"empresa_id",     "codigo_articulo", "clave_socio",
                                                       "abreviatura_um", "precio",          "fecha_preciocompra"};
const std::vector<std::string_view> kExistencias = {"empresa_id", "sucursal_id", "clave_almacen", "proveedor_id",
                                                    "codigo_articulo", "cantidad", "costo"};

}  // namespace

class TdmCargaInicial final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    void LimpiaTablas(int empresa_id) {
        guarded(prefijo("LimpiaTablas"), [&] {
            db::Transaction tx(db());
            db().exec("delete from inventarios.inv_articulos_historial_precios where empresa_id = $1", empresa_id);
            db().exec("delete from inventarios.inv_articulos_proveedores where empresa_id = $1", empresa_id);
            tx.commit();
        });
    }

    int ObtenerIdSUPERUSER() {
        return prefixed(prefijo("ObtenerIdSUPERUSER"), [&] {
            return db()
                .value<std::optional<int>>("select min(usuario_id) from usuarios where clave = 'SUPERUSER'")
                .value_or(0);
        });
    }

    bool carga_unidadesmedida(const Dataset& ds) {
        columnas("carga_unidadesmedida", ds, "ds", kUnidades);
        return carga("carga_unidadesmedida", ds, nullptr, [&](const RowReader& r, size_t i) {
            db().exec(R"(insert into unidades_medida (descripcion, abreviatura, empresa_id, clave, estatus, momento)
                         values ($1, $2, $3, $4, 'AC', current_timestamp))",
                      r.txt("descripcion"), r.txt("abreviatura"), r.ent("empresa_id"), int(i + 1));
        });
    }

    bool carga_tiposlinea(const Dataset& ds) {
        columnas("carga_tiposlinea", ds, "ds", kTiposLinea);
        return carga("carga_tiposlinea", ds, nullptr, [&](const RowReader& r, size_t) {
            db().exec(R"(insert into inventarios.inv_tipos_linea (clave, descripcion, empresa_id, estatus, momento)
                         values ($1, $2, $3, 'AC', current_timestamp))",
                      r.txt("clave"), r.txt("descripcion"), r.ent("empresa_id"));
        });
    }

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
            db().exec(R"(
                insert into inventarios.inv_sublineas
                    (clave, descripcion, empresa_id, tipo_linea_id, linea_id, cuenta_contable_ent, cuenta_contable_sal,
                     cuenta_contable_dev, centro_costos, estatus, momento)
                values ($1, $2, $3, $4, $5, $6, $7, $8, nullif($9, '')::integer, 'AC', current_timestamp))",
                      r.txt("clave"), r.txt("descripcion"), empresa, tipoLinea(empresa, r.txt("clave_tipo_linea")),
                      linea(empresa, r.txt("clave_linea")), r.txt("cuenta_contable_ent"), r.txt("cuenta_contable_sal"),
                      r.txt("cuenta_contable_dev"), r.txt("centro_costos"));
        });
    }

    bool carga_servicios(const Dataset& ds) {
        columnas("carga_servicios", ds, "ds", kServicios);
        const int usuario = ObtenerIdSUPERUSER();
        return carga(
            "carga_servicios", ds,
            [](const RowReader& r) {
                return r.txt("clave_tipo_linea") + r.txt("clave_linea") + r.txt("clave_sublinea") + r.txt("clave");
            },
            [&](const RowReader& r, size_t) {
                const int empresa = r.ent("empresa_id");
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

    bool carga_articulos(const Dataset& ds) {
        columnas("carga_articulos", ds, "ds", kArticulos);
        const int usuario = ObtenerIdSUPERUSER();
        return carga("carga_articulos", ds, codigoArticulo, [&](const RowReader& r, size_t) {
            const int empresa = r.ent("empresa_id");
            const int unidad = unidadMedida(empresa, r.txt("abreviatura"));
            const int id = NextIdArticulo();
            db().exec(R"(
                insert into inventarios.inv_articulos
                    (articulo_id, clave, descripcion, empresa_id, linea_id, sublinea_id, codigo_articulo, tipo_moneda_id,
                     iva, unidad_med_consumo, nivel_compras, nivel_ventas, nivel_lista_precios, req_tipo, usuario,
                     estatus, momento)
                values ($1, $2, $3, $4, $5, $6, $7, $8, $9::numeric, $10, false, false, false, $11, $12, 'AC',
                        current_timestamp))",
                      id, r.txt("clave"), r.txt("descripcion"), empresa, linea(empresa, r.txt("clave_linea")),
                      sublinea(empresa, r.txt("clave_linea"), r.txt("clave_sublinea")), r.txt("codigo_articulo"),
                      ObtenerIdPesos(empresa), numero(r, "iva"), unidad, r.txt("req_tipo"), usuario);
            db().exec(R"(
                insert into inventarios.inv_articulos_unidades_compra
                    (articulo_id, unidad_compra_id, equivalencia_unidad_consumo, predeterminada, estatus)
                values ($1, $2, 1, true, 'AC'))",
                      id, unidad);
        });
    }

    bool carga_socios(const Dataset& ds, const Dataset& dsctasbanc) {
        columnas("carga_socios", ds, "ds", kSociosLeidas);
        columnas("carga_socios", dsctasbanc, "dsctasbanc", kCuentasSociosLeidas);
        return guarded(prefijo("carga_socios"), [&] {
            const DataSource& socios = *ds;
            if (socios.rowCount() == 0) return true;
            db::Transaction tx(db());
            const int empresa = RowReader{socios, 0}.ent("empresa_id");
            // Partners are keyed anew: documents that name the old keys would point at nobody.
            db().exec("select pg_advisory_xact_lock(hashtextextended('clientes/' || $1, 0))", empresa);
            if (tieneDocumentos(empresa))
                throw Error("La empresa ya tiene documentos registrados, no se pueden reemplazar sus socios.");
            db().exec("delete from clientes_cuentas_bancarias where empresa_id = $1", empresa);
            db().exec("delete from clientes_sucursales where empresa_id = $1", empresa);
            db().exec("delete from clientes where empresa_id = $1", empresa);
            const DataSource& cuentas = *dsctasbanc;
            for (size_t i = 0; i < socios.rowCount(); ++i) socio(RowReader{socios, i}, cuentas);
            tx.commit();
            return true;
        });
    }

    bool carga_precios(const Dataset& ds) {
        columnas("carga_precios", ds, "ds", kPrecios);
        return precios("carga_precios", ds, false);
    }
    bool carga_preciosalterno(const Dataset& ds) {
        columnas("carga_preciosalterno", ds, "ds", kPreciosAlterno);
        return precios("carga_preciosalterno", ds, true);
    }

    bool carga_existencias(const Dataset& ds) {
        columnas("carga_existencias", ds, "ds", kExistencias);
        const std::string pre = prefijo("carga_existencias");
        const DataSource& filas = *ds;
        std::string codigo;
        try {
            if (filas.rowCount() == 0) return true;
            const int superusuario = ObtenerIdSUPERUSER();
            const RowReader h{filas, currentRow(filas)};
            const int empresa = h.ent("empresa_id"), sucursal = h.ent("sucursal_id");
            db::Transaction tx(db());
            const int almacenId = almacen(empresa, h.txt("clave_almacen"));
            const int proveedor = h.ent("proveedor_id");
            encontrado(db().value<std::optional<int>>(
                               "select cliente_id from clientes where cliente_id = $1 and empresa_id = $2", proveedor,
                               empresa)
                           .value_or(0),
                       "el proveedor", std::to_string(proveedor));
            const int tipo = tipoinventarioinicial(empresa);
            const int entrada = NextIdEntrada();
            const organisation::TParametrosInterfazQ7 p =
                prefixed("Error en TdmCargaInicial.obtenerparametrosinterfaz_q7. ", [&] {
                    return organisation::obtenerparametrosinterfaz_q7(db(), settings(), empresa, sucursal);
                });
            const DateTime ahora = DateTime::now();
            db().exec(R"(
                insert into inventarios.inv_entradas_almacen
                    (entrada_almacen_id, empresa_id, sucursal_id, almacen_id, fecha, fechasis, fecha_docto,
                     fecha_vencimiento, fecha_programacion, estatus, observaciones, numero_docto, tipo_movto_id,
                     usuariosis, cliente_id, subtotal, iva, total, dias_credito, retencion_iva, retencion_isr,
                     retencion_ice, retencion_flete, porc_retiva, porc_retisr, porc_retice, porc_retflete, desde_oc,
                     lista_oc, salida_almacen_id, enviado_cxp)
                values ($1, $2, $3, $4, $5, $5, $5::date, $5::date, $5::date, 'CAP', 'CARGA DE INVENTARIO INICIAL',
                        'F-A00000', $6, $7, $8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, '', null, $9))",
                      entrada, empresa, sucursal, almacenId, ahora, tipo, superusuario, proveedor,
                      std::string(p.aplica_interfazconcxp ? "NO" : "NE"));
            std::vector<std::pair<int, int>> llaves;
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                codigo = RowReader{filas, i}.txt("codigo_articulo");
                llaves.emplace_back(almacenId, articulo(empresa, codigo).id);
            }
            // Every article's ledger and stock row locked, in one order, before the first is read.
            kx::bloquea(db(), empresa, sucursal, llaves);
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                const RowReader r{filas, i};
                codigo = r.txt("codigo_articulo");
                existencia(r, {empresa, sucursal, almacenId, llaves[i].second}, entrada, proveedor, superusuario, ahora,
                           int(i + 1));
            }
            codigo.clear();
            actualizatotalentrada(entrada);
            RegistraBitacora(empresa, superusuario, entrada);
            tx.commit();
            return true;
        } catch (const std::exception& e) {
            db().rollback();
            throw Error(pre + e.what() + (codigo.empty() ? "" : "\n codigo: " + codigo));
        }
    }

    Dataset lista_articulos(int empresaId) {
        return guarded(prefijo("lista_articulos"), [&] {
            return dataset("select * from inventarios.inv_articulos where empresa_id = $1 order by articulo_id",
                           empresaId);
        });
    }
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

    static std::string codigoArticulo(const RowReader& r) { return r.txt("codigo_articulo"); }

    // A table with rows must bring every column the loader reads; one without rows needs none.
    void columnas(const char* metodo, const Dataset& ds, std::string_view nombre,
                  const std::vector<std::string_view>& leidas) {
        if (!ds) throw Error(prefijo(metodo) + "No se recibió el conjunto de datos " + std::string(nombre) + ".");
        if (ds->rowCount() == 0) return;
        for (std::string_view c : leidas)
            if (ds->findColumn(c) < 0)
                throw Error(prefijo(metodo) + "El conjunto de datos " + std::string(nombre) + " no trae la columna " +
                            std::string(c) + ", que el método lee.");
    }

    // One loader: every row in one transaction; a failing row names its code when the loader has one.
    bool carga(const char* metodo, const Dataset& ds, const Codigo& codigo,
               const std::function<void(const RowReader&, size_t)>& fila) {
        const DataSource& filas = *ds;
        std::string actual;
        try {
            db::Transaction tx(db());
            for (size_t i = 0; i < filas.rowCount(); ++i) {
                const RowReader r{filas, i};
                actual = codigo ? codigo(r) : "";
                fila(r, i);
            }
            tx.commit();
            return true;
        } catch (const std::exception& e) {
            db().rollback();
            throw Error(prefijo(metodo) + e.what() + (codigo ? "\n codigo: " + actual : ""));
        }
    }

    // -- key lookups: the id, or 0 when nothing matches --

    template <class... A>
    int id(const char* metodo, const char* sql, const A&... args) {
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
    int ObtenerIdProveedor(int empresa, int clave) {
        return id("ObtenerIdProveedor", "select min(cliente_id) from clientes where empresa_id = $1 and clave = $2",
                  empresa, clave);
    }

    int tipoLinea(int empresa, const std::string& clave) {
        return encontrado(ObtenerIdTipoLinea(empresa, clave), "el tipo de línea", clave);
    }
    int linea(int empresa, const std::string& clave) { return encontrado(ObtenerIdLinea(empresa, clave), "la línea", clave); }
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
        int id = 0, unidad = 0;
        std::string iva = "0", descripcion;
    };
    Articulo articulo(int empresa, const std::string& codigo) {
        db::Result r = prefixed(prefijo("ObtenerInfoArticulo"), [&] {
            return db().query(R"(
                select articulo_id, coalesce(iva, 0)::text, coalesce(unidad_med_consumo, 0), coalesce(descripcion, '')
                  from inventarios.inv_articulos where empresa_id = $1 and codigo_articulo = $2
                 order by articulo_id limit 1)",
                              empresa, codigo);
        });
        if (r.rowCount() == 0) encontrado(0, "el artículo", codigo);
        return {r.get<int>(0, 0), r.get<int>(0, 2), r.get<std::string>(0, 1), r.get<std::string>(0, 3)};
    }

    int ObtenerIdPesos(int empresa) {
        return prefixed("Error en TdmCargaInicial.ObtenerIdPesos ", [&] {
            const char* busca = "select min(tipo_moneda_id) from jx_monedas_tipo where empresa_id = $1 and clave = 'MXP'";
            if (auto v = db().value<std::optional<int>>(busca, empresa)) return *v;
            db().exec(R"(insert into jx_monedas_tipo (clave, descripcion, empresa_id, estatus, momento)
                         values ('MXP', 'PESOS', $1, 'AC', current_timestamp))",
                      empresa);
            return db().value<int>(busca, empresa);
        });
    }

    int tipoinventarioinicial(int empresa) {
        return prefixed(prefijo("tipoinventarioinicial"),
                        [&] { return tipos::sistema(db(), empresa, tipos::Sistema::InventarioInicial); });
    }

    int NextIdArticulo() {
        return prefixed(prefijo("NextIdArticulo"), [&] {
            return int(db::nextSequence(db(), "inventarios.inv_articulos_articulo_id_seq"));
        });
    }
    int NextIdEntrada() {
        return prefixed(prefijo("NextIdEntrada"), [&] {
            return int(db::nextSequence(db(), "inventarios.inv_entradas_almacen_entrada_almacen_id_seq"));
        });
    }

    // Companies whose partners documents already name.
    bool tieneDocumentos(int empresa) {
        return db().value<bool>(R"(
            select exists (select 1 from inventarios.inv_entradas_almacen where empresa_id = $1)
                or exists (select 1 from inventarios.inv_salidas_almacen where empresa_id = $1)
                or exists (select 1 from inventarios.inv_ordenes_compra where empresa_id = $1)
                or exists (select 1 from inventarios.inv_notas_credito where empresa_id = $1)
                or exists (select 1 from inventarios.inv_pedidos where empresa_id = $1)
                or exists (select 1 from documentos_cxc where empresa_id = $1))",
                                empresa);
    }

    void socio(const RowReader& r, const DataSource& cuentas) {
        const std::string cuenta = r.txt("cuenta_contable_id");
        db::Result nuevo = db().query(R"(
            insert into clientes
                (cliente_id, empresa_id, clave, rfc, razon_social, apellido_paterno, apellido_materno, nombre_comercial,
                 direccion, calle, numero_exterior, numero_interior, colonia, codigo_postal, municipio_id,
                 entidad_federativa_id, pais_id, estatus, cc_cred_dias, correo_destino_facturacion, acreedor, deudor,
                 cuenta_contable_id, regimen_fiscal_id, forma_pago_id, tipo_cartera_id, ejecutivo_ventas,
                 ejecutivo_cartera, cc_cred_limite, cc_cred_proc_bloqueo, cc_desc_comercial, cc_desc_pronto_pago,
                 cc_dias_pronto_pago, ciclo_revision)
            values (nextval('clientes_cliente_id_seq'), $1, $2::integer, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13,
                    nullif($14, '')::integer, nullif($15, '')::integer, nullif($16, '')::integer, $17, $18::integer,
                    $19, $20, $21, nullif($22, ''), nullif($23, '')::integer, nullif($24, '')::integer,
                    nullif($25, '')::integer, nullif($26, '')::integer, nullif($27, '')::integer, 0, 0, 0, 0, 0, '0')
            returning cliente_id, clave)",
                                      r.ent("empresa_id"), r.txt("clave"), r.txt("rfc"), r.txt("razon_social"),
                                      r.txt("apellido_paterno"), r.txt("apellido_materno"), r.txt("nombre_comercial"),
                                      r.txt("direccion"), r.txt("calle"), r.txt("numero_exterior"),
                                      r.txt("numero_interior"), r.txt("colonia"), r.txt("codigo_postal"),
                                      r.txt("municipio_id"), r.txt("entidad_federativa_id"), r.txt("pais_id"),
                                      r.txt("estatus"), r.txt("dias_credito"), r.txt("correo_destino_facturacion"),
                                      r.txt("acreedor"), r.txt("deudor"), cuenta, r.txt("regimen_fiscal_id"),
                                      r.txt("forma_pago_id"), r.txt("tipo_cartera_id"), r.txt("ejecutivo_ventas"),
                                      r.txt("ejecutivo_cartera"));
        const int cliente = nuevo.get<int>(0, 0), clave = nuevo.get<int>(0, 1);
        db().exec(R"(
            insert into clientes_sucursales
                (sucursal_id, cliente_id, clave, domicilio, numero_exterior, numero_interior, colonia, cp, ciudad_id,
                 estado_id, pais_id, limite_de_credito, empresa_id, estatus, tipo_sucursal, nombre, calle)
            values (1, $1, $2, $3, $4, $5, $6, $7, nullif($8, '')::integer, nullif($9, '')::integer,
                    nullif($10, '')::integer, 0.00, $11, 'AC', 'M', $12, $13))",
                  cliente, r.txt("clave"), r.txt("direccion"), r.txt("numero_exterior"), r.txt("numero_interior"),
                  r.txt("colonia"), r.txt("codigo_postal"), r.txt("municipio_id"), r.txt("entidad_federativa_id"),
                  r.txt("pais_id"), r.ent("empresa_id"), r.txt("nombre_comercial"), r.txt("calle"));
        for (size_t j = 0; j < cuentas.rowCount(); ++j) {
            const RowReader c{cuentas, j};
            if (c.ent("clave_socio") != clave) continue;
            db().exec(R"(
                insert into clientes_cuentas_bancarias
                    (cliente_id, empresa_id, banco_id, cuenta_bancaria, banco_sucursal, banco_clabe, banco_plaza,
                     banco_clave_proveedor, estatus, cuenta_principal)
                values ($1, $2, nullif($3, '')::integer, $4, $5, $6, $7, nullif($8, '')::integer, $9, $10))",
                      cliente, r.ent("empresa_id"), c.txt("banco_id"), c.txt("cuenta_bancaria"),
                      c.txt("banco_sucursal"), c.txt("banco_clabe"), c.txt("banco_plaza"),
                      c.txt("banco_clave_proveedor"), c.txt("estatus"), c.txt("cuenta_principal"));
        }
    }

    Precio precio(int articulo, int proveedor, int unidad) {
        db::Result r = db().query(R"(
            select coalesce(precio, 0)::text, coalesce(ult_precio_cotizado, 0)::text
              from inventarios.inv_articulos_proveedores
             where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3
             limit 1 for update)",
                                  articulo, proveedor, unidad);
        if (r.rowCount() == 0) return {};
        return {true, r.get<std::string>(0, 0), r.get<std::string>(0, 1)};
    }

    // The history row keeps the price row as it was before a change.
    void historial(int articulo, int proveedor, int unidad, int usuario, bool compra) {
        db().exec(std::string(R"(
            insert into inventarios.inv_articulos_historial_precios
                (articulo_id, proveedor_id, empresa_id, precio, descuento, ult_precio_cotizado, fecha_cotizacion,
                 vigencia_cotizacion, unidad_medida_id, fecha_preciocompra, usuario_id, momento)
            select articulo_id, proveedor_id, empresa_id, precio, descuento, ult_precio_cotizado, fecha_cotizacion,
                   vigencia_cotizacion, unidad_medida_id, )") +
                      (compra ? "current_timestamp" : "fecha_preciocompra") + R"(, $4, current_timestamp
              from inventarios.inv_articulos_proveedores
             where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3)",
                  articulo, proveedor, unidad, usuario);
    }

    bool precios(const char* metodo, const Dataset& ds, bool alterno) {
        const int usuario = ObtenerIdSUPERUSER();
        return carga(metodo, ds, codigoArticulo, [&](const RowReader& r, size_t) {
            const int empresa = r.ent("empresa_id");
            const Articulo a = articulo(empresa, r.txt("codigo_articulo"));
            const int proveedor =
                encontrado(ObtenerIdProveedor(empresa, r.ent("clave_socio")), "el proveedor", r.txt("clave_socio"));
            const int unidad = unidadMedida(empresa, r.txt("abreviatura_um"));
            const std::string monto = numero(r, "precio");
            // The zero date stands for no date.
            std::optional<DateTime> compra;
            if (alterno && r.fecha("fecha_preciocompra") != DateTime{}) compra = r.fecha("fecha_preciocompra");
            const Precio actual = precio(a.id, proveedor, unidad);
            if (actual.existe) {
                if (Decimal::parse(monto) != Decimal::parse(actual.ultimoCotizado))
                    historial(a.id, proveedor, unidad, usuario, false);
                db().exec(R"(
                    update inventarios.inv_articulos_proveedores
                       set ult_precio_cotizado = $4::numeric, fecha_cotizacion = current_timestamp,
                           vigencia_cotizacion = current_timestamp, porcentaje_iva = $5::numeric,
                           iva = $4::numeric * $5::numeric / 100, ult_precio_civa = $4::numeric + $4::numeric * $5::numeric / 100,
                           fecha_preciocompra = case when $7 then $6::timestamp else fecha_preciocompra end
                     where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3)",
                          a.id, proveedor, unidad, monto, a.iva, compra, alterno);
                return;
            }
            db().exec(R"(
                insert into inventarios.inv_articulos_proveedores
                    (articulo_id, proveedor_id, empresa_id, precio, descuento, prioridad, ult_precio_cotizado,
                     fecha_cotizacion, vigencia_cotizacion, unidad_medida_id, porcentaje_iva, iva, ult_precio_civa,
                     fecha_preciocompra)
                values ($1, $2, $3, $4::numeric, 0, $5, $4::numeric, current_timestamp, current_timestamp, $6,
                        $7::numeric, $4::numeric * $7::numeric / 100, $4::numeric + $4::numeric * $7::numeric / 100,
                        $8))",
                      a.id, proveedor, empresa, monto, ObtenerUltimaPrioridad(a.id), unidad, a.iva, compra);
        });
    }

    int ObtenerUltimaPrioridad(int articulo) {
        return id("ObtenerUltimaPrioridad",
                  "select coalesce(max(prioridad), 0) + 1 from inventarios.inv_articulos_proveedores where articulo_id = $1",
                  articulo);
    }
    int ObtenerSiguientePrioridad(int empresa, int articulo) {
        return id("ObtenerSiguientePrioridad", R"(
            select coalesce(max(prioridad), 0) + 1 from inventarios.inv_articulos_proveedores
             where empresa_id = $1 and articulo_id = $2)",
                  empresa, articulo);
    }

    // One opening line: the entry line, its ledger row, the stock row and the supplier's purchase price.
    void existencia(const RowReader& r, const kx::Llave& llave, int entrada, int proveedor, int usuario,
                    const DateTime& ahora, int renglon) {
        const Articulo a = articulo(llave.empresa, r.txt("codigo_articulo"));
        const std::string q = numero(r, "cantidad"), u = numero(r, "costo");
        const kx::InfoExistencias ex = prefixed("TdmCargaInicial.carga_existencias. ", [&] {
            return prefixed(prefijo("getInfoExistencias"), [&] { return kx::infoExistencias(db(), llave); });
        });
        // The opening average has no fallback: no stock and no quantity cannot be costed.
        const std::string costo = prefixed("TdmCargaInicial.carga_existencias. ", [&] {
            return prefixed(prefijo("obtienecostopromedio"), [&] {
                return db().value<std::string>(
                    "select round((abs($1::numeric) * $2::numeric + $3::numeric * $4::numeric) / "
                    "(abs($1::numeric) + $3::numeric), 8)::text",
                    ex.ExistenciaActual, ex.CostoPromedio, q, u);
            });
        });
        const int detalle = db().value<int>(R"(
            insert into inventarios.inv_entradas_almacen_detalle
                (entrada_almacen_id, empresa_id, sucursal_id, almacen_id, articulo_id, codigo_articulo,
                 unidad_medida_id, cantidad, cantidad_ent, costo_unitario, costou_ent, equivalencia_um, porc_iva,
                 subtotal, iva, total, renglon, descripcion, tipo_compra, centro_costos)
            select $1, $2, $3, $4, $5, $6, $7, $8::numeric, $8::numeric, $9::numeric, $9::numeric, 1, $10::numeric,
                   $9::numeric * $8::numeric, $9::numeric * $8::numeric * $10::numeric / 100,
                   $9::numeric * $8::numeric + $9::numeric * $8::numeric * $10::numeric / 100, $11, $12,
                   s.cuenta_contable_ent, s.centro_costos
              from (select 1) x
              left join inventarios.inv_articulos ar on ar.articulo_id = $5
              left join inventarios.inv_sublineas s on s.sublinea_id = ar.sublinea_id
            returning entrada_almacen_det_id)",
                                            entrada, llave.empresa, llave.sucursal, llave.almacen, a.id,
                                            r.txt("codigo_articulo"), a.unidad, q, u, a.iva, renglon, a.descripcion);
        kx::Movimiento m;
        m.llave = llave;
        m.tipoMovto = tipoinventarioinicial(llave.empresa);
        m.folio = entrada;
        m.clase = "E";
        m.referencia = "II-" + std::to_string(entrada);
        m.fechaMovimiento = ahora;
        m.cantidad = q;
        m.precioUnitario = u;
        m.costoProm = costo;
        m.usuario = usuario;
        // Each opening line is a layer of its own, aged at the load.
        m.fechaAntiguedad = ahora;
        m.entradaOrigen = entrada;
        m.detEntradaOrigen = detalle;
        m.salidaOrigen = -1;
        m.forma = kx::Forma::CargaInicial;
        m.bloquear = false;
        prefixed(prefijo("AfectaKardex"), [&] { kx::afecta(db(), m); });
        prefixed("TdmCargaInicial.carga_existencias. ", [&] {
            kx::mueveExistencia(db(), llave, q, costo, true);
            precioCompra(llave.empresa, a.id, proveedor, a.unidad, u, usuario);
        });
    }

    void precioCompra(int empresa, int articulo, int proveedor, int unidad, const std::string& costo, int usuario) {
        const Precio actual = precio(articulo, proveedor, unidad);
        if (!actual.existe) {
            db().exec(R"(
                insert into inventarios.inv_articulos_proveedores
                    (articulo_id, proveedor_id, empresa_id, precio, fecha_preciocompra, descuento, ult_precio_cotizado,
                     fecha_cotizacion, vigencia_cotizacion, prioridad, unidad_medida_id)
                values ($1, $2, $3, $4::numeric, current_timestamp, 0, 0, null, null, $5, $6))",
                      articulo, proveedor, empresa, costo, ObtenerSiguientePrioridad(empresa, articulo), unidad);
            return;
        }
        if (Decimal::parse(costo) == Decimal::parse(actual.precio)) return;
        historial(articulo, proveedor, unidad, usuario, true);
        db().exec(R"(
            update inventarios.inv_articulos_proveedores set precio = $4::numeric, fecha_preciocompra = current_timestamp
             where articulo_id = $1 and proveedor_id = $2 and unidad_medida_id = $3)",
                  articulo, proveedor, unidad, costo);
    }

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

void publishCargaInicial(rpc::Registry& r) {
    using M = TdmCargaInicial;
    rpc::declareReach(r, "TdmCargaInicial")
        .companies({"empresa_id", "empresaId"});
    r.module<M>("TdmCargaInicial")
        .closeSessionOnCreate()
        .method("LimpiaTablas", &M::LimpiaTablas, {"empresa_id"})
        .method("ObtenerIdSUPERUSER", &M::ObtenerIdSUPERUSER)
        .method("carga_unidadesmedida", &M::carga_unidadesmedida, {"ds"})
        .method("carga_tiposlinea", &M::carga_tiposlinea, {"ds"})
        .method("carga_lineas", &M::carga_lineas, {"ds"})
        .method("carga_sublineas", &M::carga_sublineas, {"ds"})
        .method("carga_articulos", &M::carga_articulos, {"ds"})
        .method("carga_servicios", &M::carga_servicios, {"ds"})
        .method("carga_centrosconsumo", &M::carga_centrosconsumo, {"ds"})
        .method("carga_socios", &M::carga_socios, {"ds", "dsctasbanc"})
        .method("carga_precios", &M::carga_precios, {"ds"})
        .method("carga_preciosalterno", &M::carga_preciosalterno, {"ds"})
        .method("carga_existencias", &M::carga_existencias, {"ds"})
        .method("lista_articulos", &M::lista_articulos, {"empresaId"})
        .method("lista_socios", &M::lista_socios, {"empresaId"})
        .method("lista_unidadesmedida", &M::lista_unidadesmedida, {"empresaId"});
}

}  // namespace zf::inventory
