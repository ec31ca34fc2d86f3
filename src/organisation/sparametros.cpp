// TdmSParametros: company and branch parameters, their key catalog and the lookups every module reads.
#include "organisation/sparametros.h"

#include <algorithm>
#include <array>

#include "core/generalutils.h"
#include "core/secret.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::organisation {

namespace {

// A default key of one module; `setting` names the installation value that gives the default instead.
struct Clave {
    // tipo is a group heading such as IMPUESTOS, not a data type. It is stored with the key, and
    // the single-value lookups sort by it to choose among several rows.
    const char* modulo;
    const char* clave;
    const char* descripcion;
    const char* tipo;
    const char* valor;
    // When set, valor is ignored. INTHC and INTPC are the two keys that use it.
    const char* setting = nullptr;
};

// Keys whose values are passwords or keys. Their seeded defaults are empty: a made-up password serves
// nobody, and an empty one needs no installation key to be stored.
constexpr std::string_view kClavesSecretas[] = {"INTCB", "INTCW", "INTPP", "INTPC", "INTPA",
                                                "EMHCV", "FTPPA", "PATNV", "MVPAS"};

// The company keys, seeded in this order per module.
constexpr Clave kClaves[] = {
    {"JXINV", "IVCVE", "FORMULA PARA DEFINICION DE CODIGO DE ARTICULOS", "INVENTARIOS", "TIPLN;LINEA;SUBLN;CVEAR"},
    {"JXINV", "IVSER", "FORMULA PARA DEFINICION DE CODIGO DE SERVICIOS", "INVENTARIOS", "TIPLN;LINEA;SUBLN;CVESE"},
    {"JXINV", "ACACL", "ACCESO AUTOMATICO A CLIENTES", "INVENTARIOS", "S"},
    {"JXINV", "TDTOC",
     "TOLERANCIA DE DIFERENCIA ENTRE TOTAL CAPTURADO Y TOTAL DEL CFDI (ENTRADAS DE ALMACEN, SALIDAS DE ALMACEN Y "
     "PEDIDOS DE SERVICIO)",
     "AJUSTES", "0.99"},
    {"JXINV", "CIEKX", "CIERRE DE KARDEX", "CIERRES", "MES"},
    {"JXCXC", "PCSCA", "SE PERMITE INGRESO DE MOVIMIENTOS SIN CIERRE DE MES ANTERIOR", "CUENTAS X COBRAR", "S"},
    {"JXCXC", "PEMSC", "ENVIAR CORREO DE NOTIFICACION AL SOLICITAR CANCELACION DE DOCTOS CXC", "CUENTAS X COBRAR", "S"},
    {"JXCXC", "PACFC", "PAC DE FACTURACIÓN", "CUENTAS X COBRAR", "S"},
    {"JXCXC", "IMAJU", "IMPORTE MAXIMO DE AJUSTE EN CAPTURA E IMPORTACION DE IMPORTES DE DOCUMENTOS DE CXC", "AJUSTES",
     "0.5"},
    {"JXCXC", "NDPUF", "NUMERO DE DECIMALES EN PRECIO UNITARIO DE DETALLE DE FACTURA CXC", "FACTURACION", "4"},
    {"JXCXC", "HTFAC", "HOST DE FACTURACION", "FACTURACION", ""},
    {"ZFEMB", "COCXP", "CONCEPTO DE COMPRAS GENERADO AL VALIDAR REMISIONES-FACTURAS", "EMBARQUES", "FAC"},
    {"INTER", "INTAC", "INTERFAZ CON CUENTAS X PAGAR", "Q7", "N"},
    {"INTER", "INTGL", "GENERACION EN LINEA DE CXP", "Q7", "N"},
    {"INTER", "INTPE", "PLANTA PARA ASIGNAR A FACTURA", "Q7", "0"},
    {"INTER", "INTHW", "URL WEBSERVICES CUENTAS X PAGAR", "Q7", ""},
    {"INTER", "INTHB", "HOST BD", "Q7", ""},
    {"INTER", "INTPB", "PUERTO BD", "Q7", "1521"},
    {"INTER", "INTNB", "NOMBRE BD", "Q7", ""},
    {"INTER", "INTUB", "USUARIO BD", "Q7", ""},
    {"INTER", "INTCB", "CONTRASEÑA BD", "Q7", ""},
    {"INTER", "INTCW", "CONTRASEÑA WEBSERVICES", "Q7", ""},
    {"INTER", "INTUW", "USUARIO WEBSERVICES", "Q7", "usuario ws"},
    {"INTER", "INWSS", "URL WEBSERVICES DE SINCRONIZACION DE SOCIOS DE Q7", "Q7 WS SOCIOS DE NEGOCIO", ""},
    {"INTER", "INTSS", "MINUTOS DE ESPERA EN WS DE SINCRONIZACION DE SOCIOS DE Q7", "Q7 WS SOCIOS DE NEGOCIO", "15"},
    {"INTER", "INTHP", "HOST QUILLORA", "QUILLORA", ""},
    {"INTER", "INTBP", "BD QUILLORA", "QUILLORA", "puntos"},
    {"INTER", "INTUP", "USUARIO QUILLORA", "QUILLORA", "zentrafil"},
    {"INTER", "INTPP", "PASSWORD QUILLORA", "QUILLORA", ""},
    {"INTER", "INTHC", "HOST BD CORE", "CORE", "", "INTHC"},
    {"INTER", "INTDC", "BD CORE", "CORE", "core_es"},
    {"INTER", "INTUC", "USUARIO CORE", "CORE", "zentrafil"},
    {"INTER", "INTPC", "PASSWORD CORE", "CORE", "", "INTPC"},
    {"INTER", "INTMB", "MOTOR DE BD", "Q7", "ORACLE"},
    {"INTER", "INTIS", "INTERFAZ CON TORNAVEL", "TORNAVEL ENVÍO DE ABONOS Y CANCELACIONES", "N"},
    {"INTER", "INTEL", "ENVÍO DE ABONOS Y CANCELACIONES EN LÍNEA", "TORNAVEL ENVÍO DE ABONOS Y CANCELACIONES", "N"},
    {"INTER", "INTHO", "FTP HOST", "TORNAVEL ENVÍO DE ABONOS Y CANCELACIONES", ""},
    {"INTER", "INTRR", "FTP PREFIJO RUTA REMOTA", "TORNAVEL ENVÍO DE ABONOS Y CANCELACIONES", ""},
    {"INTER", "INTUE", "FTP USUARIO", "TORNAVEL ENVÍO DE ABONOS Y CANCELACIONES", ""},
    {"INTER", "INTPA", "FTP PASSWORD", "TORNAVEL ENVÍO DE ABONOS Y CANCELACIONES", ""},
    {"GENER", "EMEMN", "CUENTA DE CORREO ELECTRONICO DEL EMISOR", "SERVIDOR DE CORREO ELECTRONICO", "correo de emisor"},
    {"GENER", "EMEMC", "CUENTA DE CORREO ELECTRONICO DEL EMISOR", "SERVIDOR DE CORREO ELECTRONICO", "correo de emisor"},
    {"GENER", "EMHPT", "PUERTO", "SERVIDOR DE CORREO ELECTRONICO", "465"},
    {"GENER", "EMHUS", "USUARIO", "SERVIDOR DE CORREO ELECTRONICO", "usuario correo"},
    {"GENER", "EMTMO", "TIEMPO DE ESPERA CONEXION SERVIDOR (SEGUNDOS)", "SERVIDOR DE CORREO ELECTRONICO", "10"},
    {"GENER", "EMHOS", "HOST", "SERVIDOR DE CORREO ELECTRONICO", "smtp.dominio.local"},
    {"GENER", "EMHCV", "PASSWORD", "SERVIDOR DE CORREO ELECTRONICO", ""},
    {"GENER", "FTPPR", "PREFIJO RUTA REMOTA FTP", "ADJUNTOS", "/"},
    {"GENER", "FTPUS", "USUARIO FTP", "ADJUNTOS", "usuario ftp"},
    {"GENER", "FTPHO", "HOST FTP", "ADJUNTOS", "192.168.0.1"},
    {"GENER", "FTPPA", "FTP PASSWORD", "ADJUNTOS", ""},
    {"GENER", "IVA", "PORCENTAJE I.V.A.", "IMPUESTOS", "16"},
    {"GENER", "REIVA", "PORCENTAJE RETENCION I.V.A.", "IMPUESTOS", "10.66"},
    {"GENER", "REISR", "PORCENTAJE RETENCION I.S.R.", "IMPUESTOS", "10"},
    {"GENER", "REICE", "PORCENTAJE RETENCION I.C.E.", "IMPUESTOS", "1"},
    {"GENER", "REFLE", "PORCENTAJE RETENCION FLETE", "IMPUESTOS", "4"},
    {"ZFVEN", "JARR", "CONCEPTO DE PAGO PARA IDENTIFICAR JARREOS", "VENTAS", "JARR"},
    {"ZFVEN", "CNFTC", "CONFIGURA TARJETA DE CREDITO", "VENTAS", "NO"},
    {"ZFVEN", "INTHS", "HOST", "REPOSITORIO IMPORTACION DE LIQUIDACIONES", ""},
    {"ZFVEN", "INTPS", "PUERTO", "REPOSITORIO IMPORTACION DE LIQUIDACIONES", ""},
    {"ZFVEN", "INTUS", "RUTA", "REPOSITORIO IMPORTACION DE LIQUIDACIONES", ""},
    {"ZFVEN", "URLWS", "URL WEBSERVICE GENERACION XML DE LIQUIDACIONES",
     "URL DEL REPOSITORIO PARA LIQUIDACIONES DE TORNAVEL", ""},
    {"ZFVEN", "WSTNV", "URL WEBSERVICE IMPORTACION TORNAVEL", "URL DEL REPOSITORIO PARA LIQUIDACIONES DE TORNAVEL", ""},
    {"ZFVEN", "USTNV", "USUARIO IMPORTACION TORNAVEL", "URL DEL REPOSITORIO PARA LIQUIDACIONES DE TORNAVEL", ""},
    {"ZFVEN", "PATNV", "PASSWORD IMPORTACION TORNAVEL", "URL DEL REPOSITORIO PARA LIQUIDACIONES DE TORNAVEL", ""},
};

// The branch keys of module "ZFEST", group "WS MIRAVENTO", every default empty.
constexpr std::array<std::array<const char*, 2>, 8> kClavesSucursal = {{
    {"MVURL", "URL WS MIRAVENTO"},
    {"MVUSU", "USUARIO WS MIRAVENTO"},
    {"MVPAS", "PASSWORD WS MIRAVENTO"},
    {"MVCOD", "CODIGO CLIENTE"},
    {"MVPRE", "PREFIJO ESTACIÓN"},
    {"MVEMI", "ESTACIÓN EMITE ALERTAS"},
    {"MVFAL", "FECHA INICIO EMISIÓN ALERTAS"},
    {"MVHAL", "HORA INICIO EMISIÓN ALERTAS"},
}};

// InicializarParametros seeds just the modules named here, so a new module in kClaves also needs
// an entry in this list.
const std::vector<std::string> kModulos = {"JXINV", "JXCXC", "ZFEMB", "INTER", "GENER", "ZFVEN", "ZFEST"};
constexpr const char* kSucursalModulo = "ZFEST";
// The mode that resets existing keys to their defaults; with another text, seeding just adds
// absent keys.
constexpr const char* kModoCompleto = "COMPLETA";

// The stored values of the lookups: a secret sealed (or still in clear).
std::string guardadoEmpresa(db::Connection& c, int empresa, const std::string& clave) {
    // The two arguments are placeholders of this statement, not values. The fragment's coalesce
    // turns an absent row or a null into an empty text, so no optional is needed here as it is in
    // guardadoSucursal.
    return c.value<std::string>("select " + parametroEmpresaSql("$1", "$2"), empresa, clave);
}

std::string guardadoSucursal(db::Connection& c, int empresa, int sucursal, const std::string& clave) {
    // When a branch holds the key under several values of tipo, the first in that order wins. An
    // absent value is answered as an empty text.
    return c.value<std::optional<std::string>>(R"(
        select valor from parametros_sucursales
         where empresa_id = $1 and sucursal_id = $2 and clave = $3
         order by tipo
         limit 1)", empresa, sucursal, clave).value_or("");
}

std::string parametroSucursal(db::Connection& c, const Settings& s, int empresa, int sucursal,
                              const std::string& clave) {
    // Reads the stored text and opens it when the key is secret, the branch counterpart of
    // parametroEmpresa.
    return valorEnClaro(s, clave, guardadoSucursal(c, empresa, sucursal, clave));
}

// What a client's lookup answers.
std::string visible(const std::string& clave, const std::string& guardado) {
    // A secret is masked from its stored form and is not opened on the way, so the clear value
    // does not appear in this path.
    return esClaveSecreta(clave) ? maskSecret(guardado) : guardado;
}

// What the seeder stores for a key's value.
std::string aGuardar(const Settings& s, const std::string& clave, const std::string& valor) {
    // Seeded values go through here on insert and on update, so that a secret key's default is
    // sealed like a value saved by a client.
    return esClaveSecreta(clave) ? sealSecret(s, valor) : valor;
}

std::string clavesSecretasSql() {
    // Builds a PostgreSQL array literal such as {INTCB,INTCW}. The comma is added once something
    // follows the opening brace. Keys are not quoted, so they must hold no commas, braces or
    // quotes.
    std::string a = "{";
    for (auto k : kClavesSecretas) a += (a.size() > 1 ? "," : "") + std::string(k);
    return a + "}";
}

// Seals the values of secret keys still in clear among the rows of `tabla` that `donde` picks over `args`.
int64_t sellaEnClaro(db::Connection& c, const Settings& s, const std::string& tabla, const std::string& donde,
                     db::Params args) {
    // The array is appended after the caller's arguments, so its number is the new size. With two
    // arguments in donde it is $3, and the update below uses $4 for the sealed text and $5 for the
    // clear one.
    args.push_back(db::toParam(clavesSecretasSql()));
    // donde is joined with "and" without brackets, so it must not hold an "or" at its top level;
    // that would reach rows outside the secret keys.
    std::string filas = " where " + donde + " and clave = any($" + std::to_string(args.size()) + "::text[])";
    // Distinct values are read, not rows: one update then covers the rows that share a text. Nulls
    // and empty texts are left alone.
    auto r = c.run("select distinct valor from " + tabla + filas + " and coalesce(valor, '') <> ''", args);
    int64_t n = 0;
    for (size_t i = 0; i < r.rowCount(); ++i) {
        std::string claro = r.get<std::string>(i, 0);
        // Makes a second run harmless: a value already sealed is not sealed again.
        if (isSealed(claro)) continue;
        // A fresh copy for each value keeps the numbering the same in every pass; appending to
        // args itself would shift it.
        db::Params p = args;
        p.push_back(db::toParam(sealSecret(s, claro)));
        p.push_back(db::toParam(claro));
        // The old clear value is part of the condition, so a row that was changed since the select
        // is not overwritten.
        n += c.run("update " + tabla + " set valor = $" + std::to_string(args.size() + 1) + "::text" + filas +
                       " and valor = $" + std::to_string(args.size() + 2) + "::text",
                   p).affected();
    }
    return n;
}


// The columns of the parameter lists, which a client edits and sends back.
const std::vector<std::string_view> kColumnasParametros = {"empresa_id", "modulo_id", "clave", "descripcion", "tipo",
                                                           "valor"};
// The branch list differs from the company one by sucursal_id. A save checks the client's columns
// against its list before it touches a row.
const std::vector<std::string_view> kColumnasParametrosSucursal = {"empresa_id", "sucursal_id", "modulo_id", "clave",
                                                                   "descripcion", "tipo", "valor"};
}  // namespace

bool esClaveSecreta(std::string_view clave) {
    // An exact, case-sensitive comparison on the key alone; the module plays no part. A key added
    // to kClavesSecretas is from then on masked in the lists, sealed on saving and opened in the
    // internal lookups.
    return std::find(std::begin(kClavesSecretas), std::end(kClavesSecretas), clave) != std::end(kClavesSecretas);
}

TablePtr ocultaSecretos(const DataSource& filas) {
    // The function decides row by row whether valor is masked. A row without a key is shown as it
    // is, and the null test has to come before asString.
    return maskColumn(filas, "valor", [](const DataSource& d, size_t i) {
        Value clave = d.cell(i, "clave");
        return !clave.isNull() && esClaveSecreta(clave.asString());
    });
}

std::string valorEnClaro(const Settings& s, std::string_view clave, std::string_view guardado) {
    // Values of other keys are passed through unchanged, so callers can use this without knowing
    // which kind of key they hold.
    return esClaveSecreta(clave) ? openSecret(s, guardado) : std::string(guardado);
}

int64_t sellaSecretosEnClaro(db::Connection& c, const Settings& s) {
    // One transaction spans the three tables, so an error in a later one leaves nothing committed
    // from the earlier ones.
    db::Transaction tx(c);
    int64_t n = 0;
    // The condition "true" takes in the whole table. With no arguments the array becomes $1. A
    // table named here must have the columns clave and valor.
    for (const char* tabla : {"parametros", "parametros_sucursales", "so_parametros"})
        n += sellaEnClaro(c, s, tabla, "true", {});
    tx.commit();
    return n;
}

// Updates the rows that donde picks and returns how many were changed. It does not insert, so a
// key that was not seeded gives 0. The caller owns the transaction and numbers donde's
// placeholders from $1 in the order of args.
int64_t guardaParametro(db::Connection& c, const Settings& s, const std::string& tabla, const std::string& donde,
                    db::Params args, const Value& clave, const Value& valor) {
    bool secreta = !clave.isNull() && esClaveSecreta(clave.asString());
    // The lists show secrets masked, so an untouched one comes back as the mask. Storing that
    // would destroy the password; instead the stored value is kept, and sealed if it was still in
    // clear. The result then counts the rows sealed, which can be 0 although the key exists.
    if (secreta && !valor.isNull() && valor.asString() == kSecretMask) return sellaEnClaro(c, s, tabla, donde, args);
    // The value is added last, so its number is the new size: $3 for a company save, whose
    // condition uses $1 and $2. A null is stored as null, also for a secret key.
    args.push_back(secreta && !valor.isNull() ? db::toParam(sealSecret(s, valor.asString())) : db::toParam(valor));
    return c.run("update " + tabla + " set valor = $" + std::to_string(args.size()) + "::text where " + donde, args)
        .affected();
}

// Returns SQL text for use inside larger statements. Both arguments are pasted in as they are, so
// they must be placeholders or column expressions and not values. The result is not opened: for a
// secret key the statement sees the stored form.
std::string parametroEmpresaSql(const std::string& empresa, const std::string& clave) {
    return "coalesce((select valor from parametros where empresa_id = " + empresa + " and clave = " + clave +
           " order by tipo limit 1), '')";
}

std::string parametroEmpresa(db::Connection& c, const Settings& s, int empresa, const std::string& clave) {
    // For use inside the server, since a secret comes back in clear. Client lookups go through
    // visible instead.
    return valorEnClaro(s, clave, guardadoEmpresa(c, empresa, clave));
}

// Returns the company's rows together with the general ones, which have no company. The key GNLOG
// is left out, and so are rows with a null key, because SQL does not count a comparison with null
// as true.
Dataset TdmSParametros::obtenerParametros(int empresa_id) {
    return guarded("Error en TdmSParametros.obtenerParametros.\r\n", [&] {
        return ocultaSecretos(*dataset(R"(
            select * from parametros
             where (empresa_id = $1 or empresa_id is null) and clave <> 'GNLOG'
             order by tipo)", empresa_id));
    });
}

// The general half of obtenerParametros: rows without a company, with the same exclusion of GNLOG.
Dataset TdmSParametros::obtenerParametrosGenerales() {
    return guarded("Error en TdmSParametros.obtenerParametrosGenerales.\r\n", [&] {
        return ocultaSecretos(*dataset(R"(
            select * from parametros
             where empresa_id is null and clave <> 'GNLOG'
             order by tipo)"));
    });
}

// An empty or blank modulo_id does not mean all modules: it picks the rows whose module is null or
// blank. "GENER", for example, picks that module's rows alone. GNLOG is not filtered out here.
Dataset TdmSParametros::obtenerParametrosEmpresa(int empresa_id, const std::string& modulo_id) {
    return guarded("Error en TdmSParametros.obtenerParametrosEmpresa.\r\n", [&] {
        return ocultaSecretos(*dataset(R"(
            select * from parametros
             where empresa_id = $1
               and case when btrim($2) <> '' then modulo_id = $2
                        else coalesce(btrim(modulo_id), '') = '' end
             order by modulo_id, tipo, descripcion)", empresa_id, modulo_id));
    });
}

// Follows the same module rule as obtenerParametrosEmpresa, over the table of branch parameters.
Dataset TdmSParametros::obtenerParametrosSucursal(int empresa_id, int sucursal_id, const std::string& modulo_id) {
    return guarded("Error en TdmSParametros.obtenerParametrosSucursal.\r\n", [&] {
        return ocultaSecretos(*dataset(R"(
            select * from parametros_sucursales
             where empresa_id = $1 and sucursal_id = $2
               and case when btrim($3) <> '' then modulo_id = $3
                        else coalesce(btrim(modulo_id), '') = '' end
             order by modulo_id, tipo, descripcion)", empresa_id, sucursal_id, modulo_id));
    });
}

// Matches a null module alone, so a row whose module is an empty text is not returned here
// although obtenerParametrosEmpresa with a blank module returns it.
Dataset TdmSParametros::obtenerParametrosEmpresaAplicacion(int empresa_id, const std::string& aplicacion_id) {
    (void)aplicacion_id;  // accepted, as clients send it, and not used
    return guarded("Error en TdmSParametros.obtenerParametrosEmpresaAplicacion.\r\n", [&] {
        return ocultaSecretos(*dataset(R"(
            select * from parametros
             where empresa_id = $1 and modulo_id is null
             order by tipo)", empresa_id));
    });
}

// There is no company in the condition: company rows and general rows compete, and the first by
// tipo answers. Callers that mean one company use obtenerParametroXEmpresa.
std::string TdmSParametros::obtenerParametro(const std::string& clave) {
    return guarded("Error en TdmSParametros.obtenerParametro.\r\n", [&] {
        return visible(clave, db().value<std::optional<std::string>>(R"(
            select valor from parametros
             where clave = $1
             order by tipo
             limit 1)", clave).value_or(""));
    });
}

void TdmSParametros::guardarParametros(const Dataset& parametros) {
    guarded("Error en TdmSParametros.guardarParametros.\r\n", [&] {
        requireKnownColumns(parametros, "parametros", kColumnasParametros);
        // The update below goes by key alone and so changes the key in every company that has it,
        // which is why the right over single companies is not enough.
        requireSuperuser();
        const DataSource& ds = *parametros;
        db::Transaction tx(db());
        for (size_t i = 0; i < ds.rowCount(); ++i)
            guardaParametro(db(), settings(), "parametros", "clave = $1::text", {db::toParam(ds.cell(i, "clave"))},
                        ds.cell(i, "clave"), ds.cell(i, "valor"));
        // The rows are saved together: an error in one leaves the block before the commit.
        tx.commit();
    });
}

void TdmSParametros::guardarParametrosEmpresa(const Dataset& parametros, int usuario) {
    guarded("Error en TdmSParametros.guardarParametrosEmpresa.\r\n", [&] {
        requireKnownColumns(parametros, "parametros", kColumnasParametros);
        // The companies are collected from the rows themselves, so the right is checked for each
        // company the client put in the table before the first update.
        requireAdministrator(companiesOf(parametros, "empresa_id"));
        const DataSource& ds = *parametros;
        db::Transaction tx(db());
        for (size_t i = 0; i < ds.rowCount(); ++i) {
            Value clave = ds.cell(i, "clave"), valor = ds.cell(i, "valor"), empresa = ds.cell(i, "empresa_id");
            // The closing type's old value, locked so that two saves at once log one change each.
            bool cierre = clave.asString() == "CIEKX" && !empresa.isNull();
            // Stays empty for other keys and also when the company has no closing type yet.
            std::string anterior;
            if (cierre)
                anterior = db().value<std::optional<std::string>>(R"(
                    select valor from parametros
                     where empresa_id = $1::integer and clave = 'CIEKX'
                     order by tipo
                     limit 1
                       for update)", empresa).value_or("");
            // A row without a company changes nothing, since the comparison with null picks no
            // row; general parameters are saved by guardarParametros.
            int64_t n = guardaParametro(db(), settings(), "parametros", "clave = $1::text and empresa_id = $2::integer",
                                    {db::toParam(clave), db::toParam(empresa)}, clave, valor);
            // Logs a real change only: the update must have reached a row and the text must
            // differ. Saving "MES" over "MES" writes no entry.
            if (cierre && n > 0 && anterior != valor.asString()) {
                // Runs in the same transaction as the update, so the new closing type and its log
                // entry are committed together.
                db().exec(R"(
                    insert into bitacora_cierres
                           (modulo_id, periodo, empresa_id, estatus_actual, usuario_id, fechasis, observaciones)
                    values ('KDX', '', $1::integer, 'CAMBIO PAR', $2, $3, $4))",
                          empresa, usuario, DateTime::now(),
                          "Cambió tipo de cierre de " + anterior + " a " + valor.asString());
            }
        }
        tx.commit();
    });
}

void TdmSParametros::guardarParametrosSucursal(const Dataset& parametros, int empresa, int sucursal) {
    (void)empresa;  // the company of each row decides, as clients rely on
    // The company comes from each row but the branch from the argument: a sucursal_id in the table
    // is accepted as a column and not used for the update.
    guarded("Error en TdmSParametros.guardarParametrosSucursal.\r\n", [&] {
        requireKnownColumns(parametros, "parametros", kColumnasParametrosSucursal);
        // Since the rows decide the company, they are what gets checked here and not the argument.
        requireAdministrator(companiesOf(parametros, "empresa_id"));
        const DataSource& ds = *parametros;
        db::Transaction tx(db());
        for (size_t i = 0; i < ds.rowCount(); ++i)
            guardaParametro(db(), settings(), "parametros_sucursales",
                        "clave = $1::text and empresa_id = $2::integer and sucursal_id = $3",
                        {db::toParam(ds.cell(i, "clave")), db::toParam(ds.cell(i, "empresa_id")), db::toParam(sucursal)},
                        ds.cell(i, "clave"), ds.cell(i, "valor"));
        tx.commit();
    });
}

// Answers a secret key with its mask and other keys with the stored value; an absent key gives an
// empty text.
std::string TdmSParametros::obtenerParametroXEmpresa(int empresa, const std::string& clave) {
    return guarded("Error en TdmSParametros.obtenerParametroXEmpresa.\r\n",
                   [&] { return visible(clave, guardadoEmpresa(db(), empresa, clave)); });
}

std::string TdmSParametros::obtenerParametroXSucursal(int empresa, int sucursal, const std::string& clave) {
    return guarded("Error en TdmSParametros.obtenerParametroXSucursal.\r\n",
                   [&] { return visible(clave, guardadoSucursal(db(), empresa, sucursal, clave)); });
}

// The unmasked twin of obtenerParametroXEmpresa, for other modules of the server.
// publishSParametros does not register it, and it must stay out of that list because it returns
// passwords in clear. Its errors carry the prefix of the masked method.
std::string TdmSParametros::obtenerParametroXEmpresaEnClaro(int empresa, const std::string& clave) {
    return guarded("Error en TdmSParametros.obtenerParametroXEmpresa.\r\n",
                   [&] { return parametroEmpresa(db(), settings(), empresa, clave); });
}

// The same arrangement for a branch: secrets are opened, and the method is not registered for
// clients.
std::string TdmSParametros::obtenerParametroXSucursalEnClaro(int empresa, int sucursal, const std::string& clave) {
    return guarded("Error en TdmSParametros.obtenerParametroXSucursal.\r\n",
                   [&] { return parametroSucursal(db(), settings(), empresa, sucursal, clave); });
}

// Seeds the default keys of one module. configuraParametro and configuraParametroSuc decide key by
// key whether to insert, reset or leave the row, according to tipo_inicializacion. The whole
// seeding is one transaction, so an error in one key leaves none committed.
void TdmSParametros::InicializarParametros(int empresa, int sucursal, const std::string& modulo_id,
                                           const std::string& tipo_inicializacion) {
    guarded("Error en TdmSParametros.InicializarParametros.\r\n", [&] {
        requireAdministrator(empresa);
        db::Transaction tx(db());
        // A module that is not in kModulos gives a negative index; nothing is seeded and no error
        // is raised.
        int i = StringIndex(modulo_id, kModulos);
        if (i >= 0) {
            // From here on the list's own spelling is used, not the caller's text, so the
            // comparisons below and the stored rows agree.
            const std::string& modulo = kModulos[size_t(i)];
            // This is the one module with branch keys, and the one place where sucursal is used.
            // kClaves has no rows for it, so the loop further down adds nothing.
            if (modulo == kSucursalModulo) {
                for (const auto& [clave, descripcion] : kClavesSucursal)
                    configuraParametroSuc(clave, descripcion, "", "WS MIRAVENTO", empresa, sucursal, modulo,
                                          tipo_inicializacion);
            }
            for (const Clave& c : kClaves) {
                if (modulo != c.modulo) continue;
                // Keys with a setting take their default from the installation at the moment of
                // seeding, so the same call can store different values in two installations.
                std::string valor = c.setting ? settings().installation(c.setting) : c.valor;
                configuraParametro(c.clave, c.descripcion, valor, c.tipo, empresa, c.modulo, tipo_inicializacion);
            }
        }
        tx.commit();
    });
}

// One row is enough for true, so this does not tell whether the module was seeded completely. It
// looks at parametros; branch keys are kept in parametros_sucursales.
bool TdmSParametros::ExistenParametros(int empresa, const std::string& modulo) {
    return guarded("Error en TdmSParametros.ExistenParametros. ", [&] {
        return db().value<bool>("select exists (select 1 from parametros where empresa_id = $1 and modulo_id = $2)",
                                empresa, modulo);
    });
}

// Three outcomes: an absent key is inserted, an existing one is reset in mode COMPLETA when its
// value differs, and otherwise the row stays. If a company set IVA to 8, COMPLETA brings back 16
// and another mode keeps the 8.
void TdmSParametros::configuraParametro(const std::string& clave, const std::string& descripcion,
                                        const std::string& valor, const std::string& tipo, int empresa,
                                        const std::string& modulo, const std::string& modo) {
    guarded("Error en TdmSParametros.configuraParametro. ", [&] {
        // The test includes the module, while the reset below goes by company and key.
        if (!ExisteClavexEmpresayModulo(empresa, modulo, clave)) {
            // A seeding running at the same moment may have inserted it meanwhile.
            db().exec(R"(
                insert into parametros (clave, descripcion, valor, tipo, empresa_id, modulo_id)
                values ($1, $2, $3, $4, $5, $6)
                on conflict do nothing)", clave, descripcion, aGuardar(settings(), clave, valor), tipo, empresa, modulo);
        } else if (modo == kModoCompleto && parametroEmpresa(db(), settings(), empresa, clave) != valor) {
            // The comparison before this used the opened value, because a sealed text would not
            // match its clear default. The new value is sealed again here when the key is secret.
            db().exec("update parametros set valor = $1 where empresa_id = $2 and clave = $3",
                      aGuardar(settings(), clave, valor), empresa, clave);
        }
    });
}

// Works like configuraParametro for one branch. Because InicializarParametros passes an empty
// default for the branch keys, mode COMPLETA clears the values a branch had entered, such as its
// MVURL.
void TdmSParametros::configuraParametroSuc(const std::string& clave, const std::string& descripcion,
                                           const std::string& valor, const std::string& tipo, int empresa,
                                           int sucursal, const std::string& modulo, const std::string& modo) {
    guarded("Error en TdmSParametros.configuraParametroSuc. ", [&] {
        if (!ExisteClaveXSucursalModulo(empresa, sucursal, modulo, clave)) {
            db().exec(R"(
                insert into parametros_sucursales (clave, descripcion, valor, tipo, empresa_id, sucursal_id, modulo_id)
                values ($1, $2, $3, $4, $5, $6, $7)
                on conflict do nothing)", clave, descripcion, aGuardar(settings(), clave, valor), tipo, empresa, sucursal,
                      modulo);
        } else if (modo == kModoCompleto && parametroSucursal(db(), settings(), empresa, sucursal, clave) != valor) {
            // Company, branch and key together limit the reset, so the other branches of the
            // company keep their values.
            db().exec(R"(
                update parametros_sucursales set valor = $1
                 where empresa_id = $2 and sucursal_id = $3 and clave = $4)",
                      aGuardar(settings(), clave, valor), empresa, sucursal, clave);
        }
    });
}

// Compares the module exactly: a row that holds the key with a null module does not count, and the
// key would be inserted for the module.
bool TdmSParametros::ExisteClavexEmpresayModulo(int empresa, const std::string& modulo, const std::string& clave) {
    return guarded("Error en TdmSParametros.ExisteClavexEmpresayModulo. ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from parametros where empresa_id = $1 and modulo_id = $2 and clave = $3))",
                                empresa, modulo, clave);
    });
}

// The branch form of the same test; a key present in another branch of the company does not count.
bool TdmSParametros::ExisteClaveXSucursalModulo(int empresa, int sucursal, const std::string& modulo,
                                                const std::string& clave) {
    return guarded("Error en TdmSParametros.ExisteClaveXSucursalModulo. ", [&] {
        return db().value<bool>(R"(
            select exists (select 1 from parametros_sucursales
                            where empresa_id = $1 and sucursal_id = $2 and modulo_id = $3 and clave = $4))",
                                empresa, sucursal, modulo, clave);
    });
}

void publishSParametros(rpc::Registry& r) {
    // The argument lists stand in the order of the C++ parameters. The tables passed to the saves
    // are marked as tied to nothing, because their companies are inside the rows; the saves check
    // them through requireSuperuser or requireAdministrator, so a new save needs such a call of
    // its own.
    r.module<TdmSParametros>("TdmSParametros")
        .closeSessionOnCreate()
        .method("obtenerParametros", &TdmSParametros::obtenerParametros, {to::company("empresa_id")})
        .method("obtenerParametrosGenerales", &TdmSParametros::obtenerParametrosGenerales)
        .method("obtenerParametrosEmpresa", &TdmSParametros::obtenerParametrosEmpresa,
                {to::company("empresa_id"), to::nothing("modulo_id")})
        .method("obtenerParametrosSucursal", &TdmSParametros::obtenerParametrosSucursal,
                {to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("modulo_id")})
        .method("obtenerParametrosEmpresaAplicacion", &TdmSParametros::obtenerParametrosEmpresaAplicacion,
                {to::company("empresa_id"), to::nothing("aplicacion_id")})
        .method("obtenerParametro", &TdmSParametros::obtenerParametro, {to::nothing("clave")})
        .method("guardarParametros", &TdmSParametros::guardarParametros, {to::nothing("parametros")})
        .method("guardarParametrosEmpresa", &TdmSParametros::guardarParametrosEmpresa,
                {to::nothing("parametros"), to::nothing("usuario")})
        .method("guardarParametrosSucursal", &TdmSParametros::guardarParametrosSucursal,
                {to::nothing("parametros"), to::company("empresa"), to::branch("sucursal")})
        .method("obtenerParametroXEmpresa", &TdmSParametros::obtenerParametroXEmpresa,
                {to::company("empresa"), to::nothing("clave")})
        .method("obtenerParametroXSucursal", &TdmSParametros::obtenerParametroXSucursal,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("clave")})
        .method("InicializarParametros", &TdmSParametros::InicializarParametros,
                {to::company("empresa"), to::branch("sucursal"), to::nothing("modulo_id"), to::nothing("tipo_inicializacion")})
        .method("ExistenParametros", &TdmSParametros::ExistenParametros,
                {to::company("empresa"), to::nothing("modulo")});
}

std::string condicionJarreo(db::Connection& c, const Settings& s, int empresa) {
    std::string j = parametroEmpresa(c, s, empresa, "JARR");
    // The fallback repeats the default that kClaves gives this key, for a company that was not
    // seeded or has the value empty. Change both together.
    return j.empty() ? "JARR" : j;
}

}  // namespace zf::organisation
