/*
 * Gathers the data customer invoices need: receiver, issuer, stamping provider, payment forms,
 * credit concepts and company parameters, and publishes the module with its data providers. The
 * free functions take a connection so they can be used without the module, and the methods of
 * similar name wrap them to put an error prefix in front. The one longer-lived state is the core
 * connection: the constructor fills its definition from the installation, cargaConectorCore
 * replaces it with a company's parameters, and conexionCore opens it on first use. The publishing
 * function builds the invoice providers first, because the stand-alone line providers are derived
 * from them.
 */
#include "invoicing/sfacturascxc.h"

#include "core/nombrelugar.h"
#include "core/generalutils.h"
#include "core/secret.h"
#include "invoicing/conceptoscredito.h"
#include "db/pool.h"
#include "organisation/bitacora.h"
#include "organisation/cuentaspac.h"
#include "organisation/sparametros.h"
#include "rpc/provider.h"
#include "rpc/registry.h"
#include "rpc/companyreach.h"

namespace zf::invoicing {

using rpc::Provider;

namespace {

// Names stored with their accented capitals mis-decoded, repaired in the query.
std::string reparado(std::string_view columna, int caracteres) {
    // The coalesce sits inside the repair, so a null column gives an empty string instead of
    // making the whole expression null. The result is SQL text pasted into a statement: columna
    // must be an expression written in this program, not a value from a client.
    return nombreLugarReparado("coalesce(" + std::string(columna) + ", '')", "'?Â'", caracteres);
}

// Reads the first row only and turns an empty result into an empty string, so callers can fill a
// structure without testing for a row. It also means they cannot tell a missing row from an empty
// column.
std::string texto(const db::Result& r, const char* col) {
    return r.rowCount() == 0 ? std::string() : r.cell(0, r.columnIndex(col)).asString();
}

// A statement with its computed columns put in their places.
std::string conColumnas(std::string sql, const std::vector<std::pair<std::string, std::string>>& columnas) {
    // Each marker must occur in the statement: if find fails, replace is given npos and throws
    // std::out_of_range. Only the first occurrence is replaced, so a marker used twice would keep
    // its second one.
    for (const auto& [marca, expresion] : columnas) sql.replace(sql.find(marca), marca.size(), expresion);
    return sql;
}

// An id list as bound integers; an empty list counts as the single id 0.
std::vector<int32_t> listaFormasPago(const std::string& lista) {
    // The ids travel as a bound array, so the caller's text never becomes part of the SQL.
    std::vector<int32_t> ids = parseIdList(lista);
    if (ids.empty()) ids.push_back(0);
    return ids;
}

}  // namespace

namespace {

// The receiver's fields both customer lookups share, and its first two contacts.
void llenaInfoCliente(db::Connection& c, const db::Result& r, TInfoCliente& i, int empresa, int cliente) {
    // r must hold a row, since extranjero is read from row 0 without a check, and the statement
    // must use exactly these column aliases. Both lookups return early on an empty result for that
    // reason. A query that drops or renames an alias breaks here, not where it is written.
    i.NoCliente = texto(r, "cliente_id");
    i.RFC = texto(r, "rfc");
    i.RazonSocial = texto(r, "razon_social");
    i.Calle = texto(r, "calle");
    i.NumExt = texto(r, "numero_exterior");
    i.NumInt = texto(r, "numero_interior");
    i.Colonia = texto(r, "colonia");
    // One column fills both fields; no separate city is read.
    i.Municipio = i.Ciudad = texto(r, "municipio");
    i.Estado = texto(r, "estado");
    i.Pais = texto(r, "pais");
    i.CP = texto(r, "cp");
    // A fixed filler, the same for each receiver, not read from the database.
    i.Referencia = "x";
    // The three addresses are copies of the customer's billing address. This holds for a branch
    // lookup too, where the branch's own address goes to correo_facturacion_sucursal instead.
    i.Email1 = i.Email2 = i.Email3 = texto(r, "correo_destino_facturacion");
    // Null is tested first and counts as not foreign, because get is asked for a plain bool.
    i.Extranjero = !r.isNull(0, r.columnIndex("extranjero")) && r.get<bool>(0, "extranjero");
    i.ClavePais = texto(r, "clavepais");
    i.NumRegIdTrib = texto(r, "registro_identificacion_fiscal");
    // Contacts hang on the customer, so a branch lookup gets the same two. Ordering by id keeps
    // the choice stable from call to call. Empty name parts still leave their separators: a
    // contact with only the name Ana comes out as Ana followed by two spaces.
    db::Result ct = c.query(R"(
        select coalesce(nombre, '') || ' ' || coalesce(apellido_paterno, '') || ' ' || coalesce(apellido_materno, '')
               as contacto, coalesce(telefono, '') as telefono
          from clientes_contactos where cliente_id = $1 and empresa_id = $2
         order by cliente_contacto_id limit 2)", cliente, empresa);
    // The comma joins both assignments under one condition; splitting them into two statements
    // without braces would read row 0 even when there is none. Fields without a contact keep their
    // initial values.
    if (ct.rowCount() > 0) i.Contacto1 = ct.get<std::string>(0, "contacto"), i.Telefono1 = ct.get<std::string>(0, "telefono");
    if (ct.rowCount() > 1) i.Contacto2 = ct.get<std::string>(1, "contacto"), i.Telefono2 = ct.get<std::string>(1, "telefono");
}

}  // namespace

// The statement is a fixed template and the computed columns are put in on each call, since forma
// decides their lengths and how the name is built. The place tables are left-joined, so a customer
// without municipality, state or country is still found and gets empty names for them.
TInfoCliente infoCliente(db::Connection& c, int empresa, int cliente, const FormaCliente& forma) {
    static const std::string kCliente = R"(
        select c.cliente_id, c.rfc, {nombre} as razon_social, {calle} as calle, c.numero_exterior, c.numero_interior,
               {colonia} as colonia, {municipio} as municipio, {estado} as estado, {pais} as pais,
               c.codigo_postal as cp, c.correo_destino_facturacion, {correo} as correo_facturacion,
               c.extranjero, c.clavepais, c.registro_identificacion_fiscal
          from clientes c
          left join municipios m on m.municipio_id = c.municipio_id and m.entidad_federativa_id = c.entidad_federativa_id
          left join entidades_federativas e on e.entidad_federativa_id = c.entidad_federativa_id
          left join paises p on p.pais_id = c.pais_id
         where c.empresa_id = $1 and c.cliente_id = $2 limit 1)";
    // razonObligada decides what a null razon_social does. When true, the null runs through the ||
    // chain and reparado turns the whole name into an empty string, surnames included. When false,
    // only that part becomes empty: null with the surnames Soto and Luna gives a space, then Soto
    // Luna. A plain empty razon_social behaves alike in both cases.
    const std::string sql = conColumnas(kCliente, {
        {"{nombre}", reparado(std::string(forma.razonObligada ? "c.razon_social" : "coalesce(c.razon_social, '')") +
                                  " || ' ' || coalesce(c.apellido_paterno, '') || ' ' || coalesce(c.apellido_materno, '')",
                              forma.nombre)},
        {"{calle}", reparado("c.calle", 100)},
        {"{colonia}", reparado("c.colonia", 100)},
        {"{municipio}", reparado("m.nombre", forma.lugar)},
        {"{estado}", reparado("e.nombre", forma.lugar)},
        {"{pais}", reparado("p.nombre", forma.lugar)},
        {"{correo}", reparado("c.correo_destino_facturacion", 180)}});
    TInfoCliente i;
    db::Result r = c.query(sql, empresa, cliente);
    // An unknown customer is no error: the caller gets the structure as constructed, with nothing
    // filled in, and has to check for that itself.
    if (r.rowCount() == 0) return i;
    llenaInfoCliente(c, r, i, empresa, cliente);
    // The same stored address as Email1 to Email3, but passed through the repair, so the two can
    // differ when it holds mis-decoded characters.
    i.correo_facturacion = texto(r, "correo_facturacion");
    return i;
}

// Name and address come from the branch, while the RFC, foreign data and billing address come from
// the customer. The customer is joined on company as well, so if it is not found there the
// branch's part is still returned and the customer's fields have no value to show.
TInfoCliente infoClienteSucursal(db::Connection& c, int empresa, int cliente, int sucsocio_id) {
    static const std::string kSucursal = R"(
        select s.cliente_id, c.rfc, {nombre} as razon_social, {calle} as calle, s.numero_exterior, s.numero_interior,
               {colonia} as colonia, {municipio} as municipio, {estado} as estado, {pais} as pais,
               s.cp, c.correo_destino_facturacion, s.email as correo_sucursal,
               c.extranjero, c.clavepais, c.registro_identificacion_fiscal
          from clientes_sucursales s
          left join clientes c on c.cliente_id = s.cliente_id and c.empresa_id = s.empresa_id
          left join municipios m on m.municipio_id = s.ciudad_id and m.entidad_federativa_id = s.estado_id
          left join entidades_federativas e on e.entidad_federativa_id = s.estado_id
          left join paises p on p.pais_id = s.pais_id
         where s.empresa_id = $1 and s.cliente_id = $2 and s.sucursal_id = $3 limit 1)";
    // The lengths are fixed here, unlike in infoCliente. The aliases must stay the same as there,
    // because llenaInfoCliente reads both results.
    const std::string sql = conColumnas(kSucursal, {
        {"{nombre}", reparado("s.nombre", 350)},
        {"{calle}", reparado("s.calle", 100)},
        {"{colonia}", reparado("s.colonia", 100)},
        {"{municipio}", reparado("m.nombre", 60)},
        {"{estado}", reparado("e.nombre", 60)},
        {"{pais}", reparado("p.nombre", 60)}});
    TInfoCliente i;
    db::Result r = c.query(sql, empresa, cliente, sucsocio_id);
    if (r.rowCount() == 0) return i;
    // Passed the customer's id, not the branch's: it is used to look up the contacts.
    llenaInfoCliente(c, r, i, empresa, cliente);
    // The branch's address as stored: it is no name to repair.
    i.correo_facturacion_sucursal = texto(r, "correo_sucursal");
    return i;
}

// With favorito set, pac is ignored and the company's account marked as favourite is taken;
// otherwise the account is the one given. Only one row is read either way.
TInfoPAC infoPAC(db::Connection& c, const Settings& s, int empresa, int pac, bool favorito) {
    db::Result r = favorito
        ? c.query("select pac_id, usuario, password from empresas_pacs "
                  "where empresa_id = $1 and es_favorito = true limit 1", empresa)
        : c.query("select pac_id, usuario, password from empresas_pacs "
                  "where empresa_id = $1 and pac_id = $2 limit 1", empresa, pac);
    TInfoPAC p;
    // No account configured gives the structure as constructed, not an error.
    if (r.rowCount() == 0) return p;
    p.pac_id = r.get<int32_t>(0, "pac_id");
    p.usuario = texto(r, "usuario");
    p.password = openSecret(s, texto(r, "password"));
    return p;
}

TInfoEmpresaFacturacion infoEmpresaFacturacion(db::Connection& c, int empresa) {
    db::Result r = c.query("select rfc, razon_social, claveregimen, cp, email from empresas where empresa_id = $1",
                           empresa);
    // Filled by position with five strings, so the order must match the fields of
    // TInfoEmpresaFacturacion; swapping two would still compile. An unknown company gives five
    // empty strings, because texto accepts an empty result.
    return TInfoEmpresaFacturacion{texto(r, "rfc"), texto(r, "razon_social"), texto(r, "claveregimen"),
                                   texto(r, "cp"), texto(r, "email")};
}

std::string formaPagoSAT(db::Connection& c, int empresa, int formaPago) {
    // Only an active form counts: an inactive one gives an empty string, just as an unknown id
    // does. Callers that need the key must treat empty as not available.
    return texto(c.query("select clave from formas_pago where empresa_id = $1 and forma_pago_id = $2 "
                         "and estatus = 'AC' limit 1", empresa, formaPago),
                 "clave");
}

int claveSucursalFacturacion(db::Connection& c, int empresa, int sucursal) {
    // The optional is there for a branch whose clave is null; 0 then stands for no key.
    return c.value<std::optional<int32_t>>(
                "select clave from sucursales where empresa_id = $1 and sucursal_id = $2 limit 1", empresa, sucursal)
        .value_or(0);
}


// The four codes read here are the ones cargaConectorCore looks up among a company's parameters.
// Without a call to it, conexionCore connects with these installation values.
TdmSFacturasCxC::TdmSFacturasCxC(rpc::CallContext& ctx) : ServerModule(ctx) {
    // The core connection's defaults are the installation's; the company's parameters replace them.
    core_.host = settings().installation("INTHC");
    core_.database = settings().installation("INTDC");
    core_.user = settings().installation("INTUC");
    core_.password = settings().installation("INTPC");
}

// Defined here, where db/pool.h gives the full type of the pool that goes down with the object.
TdmSFacturasCxC::~TdmSFacturasCxC() = default;

// Unlike most modules, this one leaves the close-session flag alone.
void TdmSFacturasCxC::DSServerModuleCreate() {
    // Only the working state of tax filtering and scope is put back; the core connection's
    // definition set by the constructor is not touched.
    filtraimpuestos = false;
    ambito.clear();
}

int TdmSFacturasCxC::ObtenerPacFavorito(int empresa_id) {
    return prefixed("TdmSFacturasCxC.ObtenerPacFavorito", [&] { return organisation::pacFavorito(db(), empresa_id); });
}

// Differs from GetDatosPacSeries in that the series is chosen for a given claveproc, by the
// organisation helper, instead of being the provider's default one.
std::string TdmSFacturasCxC::seriefavxproc(int empresa_id, int pac_id, const std::string& claveproc) {
    return prefixed("Error en TdmSFacturasCxC.seriefavxproc.\r\n",
                    [&] { return organisation::serieFavorita(db(), empresa_id, pac_id, claveproc); });
}

std::string TdmSFacturasCxC::GetDatosPacSeries(int empresa_id, int pac_id) {
    return prefixed("Error en TdmSFacturasCxC.GetDatosPacSeries ", [&] {
        // Takes the series marked as default for this provider. No default row and a default row
        // with a null series both end as an empty string.
        return texto(db().query("select coalesce(serie, '') as serie from empresas_pacs_series "
                                "where empresa_id = $1 and pac_id = $2 and predeterminada = true limit 1",
                                empresa_id, pac_id),
                     "serie");
    });
}

Dataset TdmSFacturasCxC::GetDatosEmpresa(int empresa_id) {
    return prefixed("Error en TdmSFacturasCxC.GetDatosEmpresa ",
                   [&] { return dataset("select * from empresas where empresa_id = $1", empresa_id); });
}

// The key is the receivable document, not the invoice: passing a factura_cliente_id here would
// look up a different row or none. The list is not limited to one row.
Dataset TdmSFacturasCxC::getDatosFacturaCliente(int documento_cxc_id) {
    return prefixed("Error en TdmSFacturasCxC.getDatosFacturaCliente ", [&] {
        return dataset("select * from facturas_clientes where documento_cxc_id = $1", documento_cxc_id);
    });
}

TInfoCliente TdmSFacturasCxC::obtenerInfoCliente(int empresa, int cliente) {
    return prefixed("Error en TdmSFacturasCxC.obtenerInfoCliente ", [&] {
        // With razonObligada true, a customer without razon_social gets an empty name here, even
        // if its surnames are filled; infoCliente explains how. Names are asked for with 310
        // characters, places with 60.
        return infoCliente(db(), empresa, cliente, {.nombre = 310, .lugar = 60, .razonObligada = true});
    });
}

TInfoCliente TdmSFacturasCxC::obtenerInfoClienteSucursal(int empresa, int cliente, int sucsocio_id) {
    return prefixed("Error en TdmSFacturasCxC.obtenerInfoClienteSucursal ",
                    [&] { return infoClienteSucursal(db(), empresa, cliente, sucsocio_id); });
}

// The address is that of the branch issuing the invoice, not of the company. It is found by
// company and branch together, so a branch of another company gives no address.
TInfoEmisor TdmSFacturasCxC::obtenerInfoEmisor(int empresa, int sucursal) {
    return prefixed("Error en TdmSFacturasCxC.obtenerInfoEmisor ", [&] {
        TInfoEmisor i;
        // Set before the query, so it is present even when the branch is not found and the rest
        // stays as constructed.
        i.proveedor_cfdi = "DIGIFACT";
        // Municipality is matched on its id and its state's id together. The left joins keep the
        // branch when a place is missing, and reparado then gives an empty name for it. The
        // numbers and the postal code are read as stored, without the repair.
        db::Result r = db().query(
            "select " + reparado("s.calle", 60) + " as calle, s.numero_exterior, s.numero_interior, " +
                reparado("s.colonia", 60) + " as colonia, " + reparado("m.nombre", 60) + " as municipio, " +
                reparado("e.nombre", 60) + " as entidad, " + reparado("p.nombre", 60) + " as pais, s.cp "
                "from sucursales s "
                "left join municipios m on m.municipio_id = s.municipio_id and m.entidad_federativa_id = s.entidad_federativa_id "
                "left join entidades_federativas e on e.entidad_federativa_id = s.entidad_federativa_id "
                "left join paises p on p.pais_id = s.pais_id "
                "where s.empresa_id = $1 and s.sucursal_id = $2 limit 1",
            empresa, sucursal);
        if (r.rowCount() == 0) return i;
        i.calle = texto(r, "calle");
        i.exterior = texto(r, "numero_exterior");
        i.interior = texto(r, "numero_interior");
        i.colonia = texto(r, "colonia");
        i.municipio = texto(r, "municipio");
        i.entidad = texto(r, "entidad");
        i.pais = texto(r, "pais");
        i.codigo_postal = texto(r, "cp");
        return i;
    });
}

TInfoEmpresa TdmSFacturasCxC::obtenerInfoEmpresa(int empresa) {
    return prefixed("Error en TdmSFacturasCxC.obtenerInfoEmpresa ", [&] {
        db::Result r = db().query("select usuario_emision_cfdi, contrasenia_emision_cfdi, pac "
                                  "from empresas_facturacion_config where empresa_id = $1", empresa);
        // Filled by position: user, password, provider. The password is stored sealed and goes
        // through openSecret before it is returned. Without a configuration row the user and
        // provider are empty strings, and openSecret is handed an empty string too.
        return TInfoEmpresa{texto(r, "usuario_emision_cfdi"),
                            openSecret(settings(), texto(r, "contrasenia_emision_cfdi")), texto(r, "pac")};
    });
}

TInfoEmpresaFacturacion TdmSFacturasCxC::obtenerInfoEmpresaFacturacion(int empresa) {
    return prefixed("Error en TdmSFacturasCxC.obtenerInfoEmpresaFacturacion ",
                    [&] { return infoEmpresaFacturacion(db(), empresa); });
}

TInfoPAC TdmSFacturasCxC::obtenerInfoPAC(int empresaId, int pacId, bool favorito) {
    return prefixed("Error en TdmSFacturasCxC.obtenerInfoPAC. ",
                    [&] { return infoPAC(db(), settings(), empresaId, pacId, favorito); });
}

Dataset TdmSFacturasCxC::GetDatosPac(int empresa_id, int pac_id) {
    return prefixed("Error en TdmSFacturasCxC.GetDatosPac ", [&]() -> Dataset {
        // The query takes all columns, so the password column is masked before the rows leave the
        // method. A further secret column added to empresas_pacs would come through as stored
        // until it is masked here too.
        return maskColumn(*dataset("select * from empresas_pacs where empresa_id = $1 and pac_id = $2", empresa_id,
                                   pac_id),
                          "password");
    });
}

// Used inside the module, for example by timbraGateway, which needs the real value. Remote callers
// get the variant below, published under this same name.
std::string TdmSFacturasCxC::obtenerParametro(int empresa, const std::string& clave) {
    return prefixed("Error en TdmSFacturasCxC.obtenerParametro ",
                   [&] { return organisation::parametroEmpresa(db(), settings(), empresa, clave); });
}

// Masks the value when the key is one of the secret ones, and returns other parameters as they
// are. The registry binds the remote name obtenerParametro to this method; binding it to the one
// above would send secrets to the client.
std::string TdmSFacturasCxC::obtenerParametroVisible(int empresa, const std::string& clave) {
    std::string v = obtenerParametro(empresa, clave);
    return organisation::esClaveSecreta(clave) ? maskSecret(v) : v;
}

std::string TdmSFacturasCxC::obtenerFormaPagoSAT(int empresaId, int formaPagoId) {
    return prefixed("Error en TdmSFacturasCxC.obtenerFormaPagoSAT. ",
                    [&] { return formaPagoSAT(db(), empresaId, formaPagoId); });
}

// There is no filter on status, so a form already chosen is still shown with its key and
// description after being made inactive. No order is set for the rows.
Dataset TdmSFacturasCxC::obtenerMPAsociados(int empresa, const std::string& lista_mp) {
    return prefixed("Error en TdmSFacturasCxC.obtenerMPAsociados ", [&] {
        return dataset("select forma_pago_id, clave, descripcion from formas_pago "
                       "where empresa_id = $1 and forma_pago_id = any($2)", empresa, listaFormasPago(lista_mp));
    });
}

// The complement of obtenerMPAsociados among active forms: with 1 to 4 active and a list of 2 and
// 3, it offers 1 and 4. An inactive form appears here in no case, so a form outside the list can
// be missing from both answers.
Dataset TdmSFacturasCxC::obtenerMPdisponibles(int empresa, const std::string& lista_mp) {
    return prefixed("Error en TdmSFacturasCxC.obtenerMPdisponibles ", [&] {
        return dataset("select forma_pago_id, clave, descripcion from formas_pago "
                       "where empresa_id = $1 and estatus = 'AC' and not (forma_pago_id = any($2)) order by clave",
                       empresa, listaFormasPago(lista_mp));
    });
}

int TdmSFacturasCxC::obtenerClaveSucursalFacturacion(int empresa, int sucursal) {
    return prefixed("Error en TdmSFacturasCxC.obtenerClaveSucursalFacturacion. ",
                    [&] { return claveSucursalFacturacion(db(), empresa, sucursal); });
}

// A company without a configuration row gives an empty string, not an error, so the caller must
// check before using it as a host.
std::string TdmSFacturasCxC::obtenerHostFactVentas(int empresa) {
    return prefixed("Error en TdmSFacturasCxC.obtenerHostFactVentas ", [&] {
        return texto(db().query("select host_fact_ventas from empresas_facturacion_config where empresa_id = $1",
                                empresa),
                     "host_fact_ventas");
    });
}

// No handler of its own: the caller's prefix names the failure.
TInfoDocCxC TdmSFacturasCxC::obtenerInfoDoc(int idfac) {
    // Goes from the invoice to its receivable document. The join is an inner one, so an invoice
    // without a document gives the same untouched result as an unknown invoice.
    db::Result r = db().query(R"(
        select d.documento_cxc_id, d.empresa_id, d.sucursal_id
          from facturas_clientes f join documentos_cxc d on d.documento_cxc_id = f.documento_cxc_id
         where f.factura_cliente_id = $1 limit 1)", idfac);
    TInfoDocCxC i;
    if (r.rowCount() == 0) return i;
    // Reads a nullable integer column of the single row, with null as 0. The null test comes first
    // because get is asked for a plain int32_t.
    auto entero = [&](const char* c) { return r.isNull(0, r.columnIndex(c)) ? 0 : r.get<int32_t>(0, c); };
    i.Id = entero("documento_cxc_id");
    i.EmpresaId = entero("empresa_id");
    i.SucursalId = entero("sucursal_id");
    return i;
}

Dataset TdmSFacturasCxC::obtenerInfoDoc_CteDoc(int idfac) {
    // One row per document the invoice covers, with the invoice's series and folio repeated on
    // each. The document is left-joined: a covered document that has no receivable row stays in
    // the list, with its document columns null. Like obtenerInfoDoc, it adds no prefix to a
    // failure.
    return dataset(R"(
        select fd.documento_id, d.documento_cxc_id, d.empresa_id, d.estatus, f.serie, f.folio
          from facturas_clientes_documentos fd
          join facturas_clientes f on f.factura_cliente_id = fd.factura_cliente_id
          left join documentos_cxc d on d.documento_cxc_id = fd.documento_id
         where fd.factura_cliente_id = $1)", idfac);
}

// loggedPrefixed takes the method's name and the user besides the prefix. The reading of the XML
// itself is left to leeInfoCFDI.
TInfoCFDI TdmSFacturasCxC::obtieneInfoCFDI(const std::string& xml, int usuario_id) {
    return loggedPrefixed("obtieneInfoCFDI", usuario_id, "Error en TdmSFacturasCxC.obtieneInfoCFDI ",
                  [&] { return leeInfoCFDI(xml); });
}

// Pulls the text out of the first mensaje element of a cancellation answer. Whatever does not have
// that form is handed back unchanged, so the user still sees the provider's raw answer rather than
// nothing.
std::string TdmSFacturasCxC::obtieneMensajeCancelacion(const std::string& xml, int usuario_id) {
    return loggedPrefixed("obtieneMensajeCancelacion", usuario_id, "Error en TdmSFacturasCxC.obtieneMensajeCancelacion ",
                  [&]() -> std::string {
                      if (xml == "OK") return xml;
                      // The space is part of the search: it finds a start tag that carries
                      // attributes and skips longer names beginning with mensaje. A start tag
                      // without attributes is not matched, and the full text is returned.
                      size_t p = xml.find("<mensaje ");
                      if (p == std::string::npos) return xml;
                      // Searching from p skips the attributes: the text begins after the first
                      // closing bracket of that start tag.
                      size_t ini = xml.find('>', p);
                      if (ini == std::string::npos) return xml;
                      size_t fin = xml.find("</mensaje>", ini);
                      // With the bracket at 20 and the end tag at 30, nine characters from
                      // position 21 are taken. When the end tag is missing, everything up to the
                      // end is returned.
                      return xml.substr(ini + 1, fin == std::string::npos ? std::string::npos : fin - ini - 1);
                  });
}

void TdmSFacturasCxC::RegistraBitacora(int empresa, int usuario, int documento, const std::string& modulo,
                                       const std::string& estatusAnterior, const std::string& estatusActual,
                                       const std::string& observaciones) {
    loggedPrefixed("RegistraBitacora", usuario, "Error en TdmSFacturasCxC.RegistraBitacora ", [&] {
        // The fields are set by name because three integers and four strings follow one another;
        // by position, the previous and the current status could be swapped without a compile
        // error.
        organisation::registraBitacora(db(), {.empresa = empresa, .usuario = usuario, .documento = documento,
                                              .modulo = modulo, .estatusAnterior = estatusAnterior,
                                              .estatusActual = estatusActual, .observaciones = observaciones});
    });
}

std::string TdmSFacturasCxC::getJSONFactura33_(const TFactura33& factura) {
    // The qualification is needed: the plain name would find this method itself instead of the
    // namespace function. The value of blnAddendaFactura must be set before this call, as it is
    // passed along with the invoice.
    return invoicing::getJSONFactura33_(factura, blnAddendaFactura);
}

RespuestaTimbrado TdmSFacturasCxC::timbraGateway(int empresa, const std::string& endpoint, const std::string& json) {
    // The gateway's address is the company's HTFAC parameter, read through the unmasked getter.
    // The answer is parsed at once, so callers work with a RespuestaTimbrado and not with raw
    // text.
    return leeRespuestaTimbrado(posteaGateway(settings(), obtenerParametro(empresa, "HTFAC"), endpoint, json));
}

// Returns the id of the company's FAC concept and creates it when missing, so a caller needs no
// set-up step. It writes to the database even when the concept exists, as conceptoCredito renews
// its fields.
int TdmSFacturasCxC::ObtenerConceptoFAC(int empresa) {
    return prefixed("TdmSFacturasCxC.ObtenerConceptoFAC. ",
                    [&] { return conceptoCredito(empresa, "FAC", "FACTURA", "C", "NAP"); });
}

// The same for the ANT concept, which differs from FAC in type and in the code for the receivables
// policy.
int TdmSFacturasCxC::ObtenerConceptoANT(int empresa) {
    return prefixed("TdmSFacturasCxC.ObtenerConceptoANT. ",
                    [&] { return conceptoCredito(empresa, "ANT", "ANTICIPO", "A", "ABO"); });
}

int TdmSFacturasCxC::conceptoCredito(int empresa, const char* concepto, const char* descripcion, const char* tipo,
                                     const char* polizaCxc) {
    // Update, insert and lookup form one unit: if any step fails, the concept is neither half
    // renewed nor newly created.
    db::Transaction tx(db());
    // The code's lock serialises creators of the company; the unique key keeps one row in any case.
    int64_t clave = db::nextCode(db(), "conceptos_credito", "clave", "empresa_id = $1", empresa);
    // An existing concept is put back to these values at each call, including an active status, so
    // manual changes to the listed fields do not last. Its own clave is kept: the number from
    // nextCode is used only by the insert below, while its lock is needed in both cases.
    int64_t n = db().exec(R"(
        update conceptos_credito
           set descripcion = $3, es_capturable = true, tipo = $4, estatus = 'AC', facturable = false,
               requiere_cuenta_bancaria = false, concepto_poliza_cxc = $5, es_modificable = false,
               genera_comp_pago = false
         where empresa_id = $1 and concepto = $2)", empresa, concepto, descripcion, tipo, polizaCxc);
    // Reached only when the company has no such concept. If another session has added it
    // meanwhile, the conflict clause drops this row instead of raising, and the lookup below finds
    // the other one.
    if (n == 0)
        conceptoCreditoNuevo({.empresa = empresa,
                              .clave = clave,
                              .concepto = concepto,
                              .descripcion = descripcion,
                              .tipo = tipo,
                              .polizaCxc = polizaCxc,
                              .requiereCompFiscal = true})
            .then("on conflict (empresa_id, concepto) do nothing")
            .exec(db());
    // Read back separately, since the row may have been updated, inserted here or inserted by
    // another session, and each way must give the same id.
    int id = db().value<int32_t>(
        "select concepto_credito_id from conceptos_credito where empresa_id = $1 and concepto = $2", empresa, concepto);
    tx.commit();
    return id;
}

// Switches the core connection to the parameters of one company. It does not connect: a wrong host
// or password shows up at conexionCore or on first use.
bool TdmSFacturasCxC::cargaConectorCore(int empresa_id) {
    try {
        db::Result r = db().query(R"(
            select clave, valor from parametros
             where empresa_id = $1 and modulo_id = 'INTER' and tipo = 'CORE'
               and clave in ('INTHC', 'INTDC', 'INTUC', 'INTPC'))", empresa_id);
        // A company without its own parameters answers false, and both the definition in use and
        // an open connection stay as they were.
        if (r.rowCount() == 0) return false;
        // The connection goes before the pool it was made from. Both must go, because the pool
        // keeps its own copy of the old definition; without this, conexionCore would hand back the
        // earlier connection.
        coreConn_.reset();
        corePool_.reset();
        for (size_t i = 0; i < r.rowCount(); ++i) {
            std::string clave = r.get<std::string>(i, "clave");
            // A parameter may be stored sealed, so each value passes through valorEnClaro with its
            // key before it is used.
            std::string valor = organisation::valorEnClaro(settings(), clave, r.cell(i, 1).asString());
            // The last branch needs no test, because the query admits only these four keys and the
            // other three are taken. A key without a row keeps the value already in core_; a fifth
            // key added to the query would need a branch of its own, or it would overwrite the
            // password.
            if (clave == "INTHC") core_.host = valor;
            else if (clave == "INTDC") core_.database = valor;
            else if (clave == "INTUC") core_.user = valor;
            else core_.password = valor;
        }
        return true;
    } catch (const std::exception&) {
        // The cause is replaced, not appended: the client gets only this general text, whichever
        // parameter or query failed.
        throw Error("Error en TdmSFacturasCxC.cargaConectorCore. Con los parámetros establecidos, no fue posible "
                    "conectarse al Core de Estaciones ");
    }
}

// Opens the core connection on first use and returns the same one afterwards. The reference is
// good only until the next cargaConectorCore that finds parameters, as that destroys the
// connection; callers should ask again instead of keeping it.
db::Connection& TdmSFacturasCxC::conexionCore() {
    if (!coreConn_) {
        // The pool's function captures a copy, so later changes to core_ do not reach a pool
        // already built.
        db::ConnectionDefinition d = core_;
        corePool_ = std::make_unique<db::Pool>([d] { return d; }, 0);
        coreConn_ = std::make_unique<db::Connection>(*corePool_);
    }
    return *coreConn_;
}

// The providers are built first and the module is registered last, since the registration takes
// the finished objects. The small functions below spare repeating the same shape for the three
// kinds of invoice.
void publishSFacturasCxC(rpc::Registry& r) {
    auto detalle = [](std::string field, std::string sql, std::string table, std::vector<std::string> keys) {
        return rpc::DetailDef{.field = field, .sql = sql, .table = table, .keys = std::move(keys)};
    };
    // An invoice header with its stamp's columns read-only (the server's: no delta sets them) and its
    // line table, nested by the key and the company.
    auto factura = [&](const char* nombre, const std::string& tabla, const std::string& clave, const char* campo,
                       const std::string& lineas) {
        // For facturas_clientes this gives a select on that table where factura_cliente_id equals
        // the parameter of the same name. Table and key names are pasted into the text, so they
        // must be constants like those below.
        auto p = Provider::make(nombre, "SELECT * FROM " + tabla + " where " + clave + " = :" + clave, tabla);
        // The line query filters by the header's key and by empresa_id, so the header must supply
        // both. Lines are identified by the header's key plus renglon, as the number alone repeats
        // from one invoice to the next.
        p->key({clave})
            .params({to::row(clave, tabla, clave)})
            .readOnly({"uuid", "cfd", "cfd_version", "pac_id"})
            .detail(detalle(campo,
                            "SELECT * FROM " + lineas + " where " + clave + " = :" + clave +
                                " and empresa_id = :empresa_id",
                            lineas, {clave, "renglon"}));
        return p;
    };
    // Its line table becomes detail 0, and the documents added next become detail 1. The lineas
    // calls at the end refer to them by these positions, so a detail inserted between them would
    // change what those providers serve.
    auto dspFacturasClientes = factura("dspFacturasClientes", "facturas_clientes", "factura_cliente_id",
                                       "qryFacDetalle", "facturas_clientes_detalle");
    // The quantity as a float first, then the table's columns, its own quantity renamed cantidad_1.
    dspFacturasClientes->detail(detalle(
        "qryFacDocumentos",
        "SELECT cast(cantidad as float) as cantidad, factura_cliente_id, renglon, documento_id, empresa_id, "
        "tipo_producto, unidad, cantidad as cantidad_1, descripcion, iva, importe, precio_unitario, "
        "precio_unitario_iva, subtotal, importe_iva, retencion_iva, estatus FROM facturas_clientes_documentos "
        "where factura_cliente_id = :factura_cliente_id  and empresa_id = :empresa_id",
        "facturas_clientes_documentos", {"factura_cliente_id", "documento_id"}));
    auto dspFacturasGlobales = factura("dspFacturasGlobales", "facturas_globales", "factura_global_id",
                                       "qryFacturasGlobalesDet", "facturas_globales_detalle");
    auto dspFacGral = factura("dspFacGral", "facturas_general", "factura_general_id", "qryFacGralConceptos",
                              "facturas_general_detalle");
    // Each line table also on its own, by the statement and key it has nested in its header.
    auto lineas = [](const char* nombre, const std::shared_ptr<Provider>& maestro, size_t i) {
        // Works on the details already attached to the header, so SQL and keys are written once.
        // The parameter is taken from the first key, which must therefore be the header's id: for
        // the documents that is factura_cliente_id, not documento_id. The second parameter is
        // there because every nested statement also filters by empresa_id.
        const rpc::DetailDef& d = maestro->details()[i];
        auto p = Provider::make(nombre, d.sql, d.table);
        p->key(d.keys).params({to::row(d.keys[0], d.table, d.keys[0]), to::company("empresa_id")});
        return p;
    };
    // The memory tables' providers: what a client reads of them between calls is always empty.
    auto memoria = [](const char* nombre) { return Provider::inMemory(nombre); };
    // An invoice's header row: new values, its customer and its branch named by their keys.
    const rpc::Arg kEncabezado = to::rows(
        "parametros", {{"cliente_id", "clientes", "cliente_id"}, {"sucursal_id", "sucursales", "sucursal_id"}});
    // Argument names go in the order of the C++ parameters, as with the seven of RegistraBitacora.
    // kEncabezado serves all the methods that take a header row, so customer and branch are tied
    // alike in each. The last four lineas providers must name the right master and position: 0 for
    // the lines, 1 for the documents, which only dspFacturasClientes has.
    r.module<TdmSFacturasCxC>("TdmSFacturasCxC")
        .onCreate(&TdmSFacturasCxC::DSServerModuleCreate)
        .method("ObtenerPacFavorito", &TdmSFacturasCxC::ObtenerPacFavorito, {to::company("empresa_id")})
        .method("seriefavxproc", &TdmSFacturasCxC::seriefavxproc,
                {to::company("empresa_id"), to::nothing("pac_id"), to::nothing("claveproc")})
        .method("GetDatosPacSeries", &TdmSFacturasCxC::GetDatosPacSeries,
                {to::company("empresa_id"), to::nothing("pac_id")})
        .method("GetDatosEmpresa", &TdmSFacturasCxC::GetDatosEmpresa, {to::company("empresa_id")})
        .method("getDatosFacturaCliente", &TdmSFacturasCxC::getDatosFacturaCliente,
                {to::row("documento_cxc_id", "documentos_cxc", "documento_cxc_id")})
        .method("obtenerInfoCliente", &TdmSFacturasCxC::obtenerInfoCliente, {"empresa", "cliente"})
        .method("obtenerInfoPAC", &TdmSFacturasCxC::obtenerInfoPAC, {"empresaId", "pacId", "favorito"})
        .method("GetDatosPac", &TdmSFacturasCxC::GetDatosPac, {to::company("empresa_id"), to::nothing("pac_id")})
        .method("obtenerParametro", &TdmSFacturasCxC::obtenerParametroVisible,
                {to::company("empresa"), to::nothing("clave")})
        .method("obtenerMPAsociados", &TdmSFacturasCxC::obtenerMPAsociados,
                {to::company("empresa"), to::nothing("lista_mp")})
        .method("obtenerMPdisponibles", &TdmSFacturasCxC::obtenerMPdisponibles,
                {to::company("empresa"), to::nothing("lista_mp")})
        .method("obtenerClaveSucursalFacturacion", &TdmSFacturasCxC::obtenerClaveSucursalFacturacion,
                {to::company("empresa"), to::branch("sucursal")})
        .method("obtieneInfoCFDI", &TdmSFacturasCxC::obtieneInfoCFDI, {"xml", "usuario_id"})
        .method("RegistraBitacora", &TdmSFacturasCxC::RegistraBitacora,
                {to::company("empresa"), to::nothing("usuario"), to::nothing("documento"), to::nothing("modulo"),
                 to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::nothing("observaciones")})
        .method("generarFactura33", &TdmSFacturasCxC::generarFactura33,
                {"renglones", "strmDatosCFD", kEncabezado, "fechaTrabajo", to::nothing("sUUIDs")})
        .method("generarFacturaCOREJX33", &TdmSFacturasCxC::generarFacturaCOREJX33,
                {"renglones", "strmDatosCFD", kEncabezado, "fechaTrabajo"})
        .method("generarFacturaDIGIFACT33", &TdmSFacturasCxC::generarFacturaDIGIFACT33,
                {"renglones", "strmDatosCFD", kEncabezado, "fechaTrabajo", to::nothing("sUUIDs")})
        .method("generarAnticipo33", &TdmSFacturasCxC::generarAnticipo33,
                {"renglones", "strmDatosCFD", kEncabezado, "fechaTrabajo"})
        .method("generarAnticipoDIGIFACT33", &TdmSFacturasCxC::generarAnticipoDIGIFACT33,
                {"renglones", "strmDatosCFD", kEncabezado, "fechaTrabajo"})
        .method("generarFacturaGlobal33", &TdmSFacturasCxC::generarFacturaGlobal33,
                {"renglones", "strmDatosCFD", kEncabezado, to::nothing("producto_des"),
                 to::nothing("ListaValoresCalculos"), "fechaFacturacion"})
        .method("generarFacturaGlobalCoreJX33", &TdmSFacturasCxC::generarFacturaGlobalCoreJX33,
                {"renglones", "strmDatosCFD", kEncabezado, to::nothing("producto_des"),
                 to::nothing("ListaValoresCalculos"), "fechaFacturacion"})
        .method("generarFacturaGlobalDigifact33", &TdmSFacturasCxC::generarFacturaGlobalDigifact33,
                {"renglones", "strmDatosCFD", kEncabezado, to::nothing("producto_des"),
                 to::nothing("ListaValoresCalculos"), "fechaFacturacion"})
        .method("GenerarPDF_DIGIFACT33", &TdmSFacturasCxC::GenerarPDF_DIGIFACT33,
                {to::company("empresa_id"), to::nothing("pac_id"), to::nothing("uuid")})
        .method("cancelarFacturaGlobal33", &TdmSFacturasCxC::cancelarFacturaGlobal33,
                {to::row("factura_id", "facturas_globales", "factura_global_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), to::nothing("idAplicativo"), to::nothing("psucursal_equivalencia"),
                 "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"), to::nothing("estatusActual"),
                 to::nothing("observaciones_bitacora")})
        .method("cancelarFacturaGlobalJXCore33", &TdmSFacturasCxC::cancelarFacturaGlobalJXCore33,
                {to::row("factura_id", "facturas_globales", "factura_global_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), to::nothing("idAplicativo"), to::nothing("psucursal_equivalencia"),
                 "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"), to::nothing("estatusActual"),
                 to::nothing("observaciones_bitacora")})
        .method("cancelarFacturaGlobalDigifact33", &TdmSFacturasCxC::cancelarFacturaGlobalDigifact33,
                {to::row("factura_id", "facturas_globales", "factura_global_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), to::nothing("idAplicativo"), to::nothing("psucursal_equivalencia"),
                 "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"), to::nothing("estatusActual"),
                 to::nothing("observaciones_bitacora")})
        .method("cancelarFactura33", &TdmSFacturasCxC::cancelarFactura33,
                {to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), to::nothing("aplicativo"), to::nothing("psucursal_equivalencia"),
                 "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"), to::nothing("estatusAnterior"),
                 to::nothing("estatusActual"), to::nothing("estatusOrigen"), to::nothing("observaciones_bitacora"),
                 "CancelarXAcuse", to::nothing("strXML")})
        .method("cancelarFacturaDigifact33", &TdmSFacturasCxC::cancelarFacturaDigifact33,
                {to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), to::nothing("aplicativo"), to::nothing("psucursal_equivalencia"),
                 "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"), to::nothing("estatusAnterior"),
                 to::nothing("estatusActual"), to::nothing("estatusOrigen"), to::nothing("observaciones_bitacora"),
                 "CancelarXAcuse", to::nothing("strXML")})
        .method("cancelarFacturaCoreJX33", &TdmSFacturasCxC::cancelarFacturaCoreJX33,
                {to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), to::nothing("aplicativo"), to::nothing("psucursal_equivalencia"),
                 "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"), to::nothing("estatusAnterior"),
                 to::nothing("estatusActual"), to::nothing("estatusOrigen"), to::nothing("observaciones_bitacora")})
        .method("cancelarFacturaGeneral", &TdmSFacturasCxC::cancelarFacturaGeneral,
                {to::row("factura_id", "facturas_general", "factura_general_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"),
                 to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::nothing("estatusOrigen"),
                 to::nothing("observaciones_bitacora")})
        .method("RegistraNotaCredito", &TdmSFacturasCxC::RegistraNotaCredito,
                {to::rows("encabezado", {{"nota_credito_id", "notas_credito", "nota_credito_id"},
                                         {"cliente_id", "clientes", "cliente_id"},
                                         {"documento_cxc_id", "documentos_cxc", "documento_cxc_id"},
                                         {"sucursal_id", "sucursales", "sucursal_id"}}),
                 to::rows("detalle", "notas_credito", "nota_credito_id"), "fechaTrabajo"})
        .method("obtenerFacturasClientes", &TdmSFacturasCxC::obtenerFacturasClientes,
                {to::company("empresa"), to::branch("sucursal"), to::row("cliente", "clientes", "cliente_id"),
                 to::customerBranch("sucsocio_id"), "fechaIni", "fechaFin"})
        .method("obtenerFacturasClientesNotas", &TdmSFacturasCxC::obtenerFacturasClientesNotas,
                {to::company("empresa"), to::branch("sucursal"), to::row("cliente", "clientes", "cliente_id"),
                 "fechaIni", "fechaFin"})
        .method("obtenerFacturasGenerales", &TdmSFacturasCxC::obtenerFacturasGenerales,
                {to::company("empresa"), to::branch("sucursal"), to::row("cliente", "clientes", "cliente_id"),
                 to::customerBranch("sucsocio_id"), "fechaIni", "fechaFin"})
        .method("obtenerFacturasGeneralesDetalle", &TdmSFacturasCxC::obtenerFacturasGeneralesDetalle,
                {to::company("empresa"), to::branch("sucursal"), to::row("cliente", "clientes", "cliente_id"),
                 "fechaIni", "fechaFin"})
        .method("obtenerFacturasGlobales", &TdmSFacturasCxC::obtenerFacturasGlobales,
                {to::company("empresa"), to::branch("sucursal"), to::row("cliente", "clientes", "cliente_id"),
                 "fechaIni", "fechaFin"})
        .method("obtenerInfofactura", &TdmSFacturasCxC::obtenerInfofactura,
                {to::company("empresa_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id")})
        .method("obtenerInfofacturaDetalle", &TdmSFacturasCxC::obtenerInfofacturaDetalle,
                {to::company("empresa_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id")})
        .method("obtenerInfofacturaDetalleDescto", &TdmSFacturasCxC::obtenerInfofacturaDetalleDescto,
                {to::company("empresa_id"), to::row("factura_id", "facturas_clientes", "factura_cliente_id"),
                 to::nothing("claveprod")})
        .method("obtenerImportesAplicadosNotaCredito", &TdmSFacturasCxC::obtenerImportesAplicadosNotaCredito,
                {to::company("empresa_id"), to::nothing("documento_rel")})
        .method("obtenerInfoFacturacionGlobal", &TdmSFacturasCxC::obtenerInfoFacturacionGlobal,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("productoId"), to::nothing("mes"),
                 to::nothing("anio"), "ID_Litros", "ID_Importe", "ID_ImporteSIVA", "CXC_Litros", "CXC_Importe",
                 "CXC_ImporteSIVA", "Cont_Litros", "Cont_Importe", "Cont_ImporteSIVA"})
        .method("obtenerPreciosfacturacionPeriodo", &TdmSFacturasCxC::obtenerPreciosfacturacionPeriodo,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("productoId"), to::nothing("mes"),
                 to::nothing("anio")})
        .method("obtenerDetalleFacturaGlobal", &TdmSFacturasCxC::obtenerDetalleFacturaGlobal,
                {to::company("empresaId"), to::branch("sucursalId"), to::nothing("productoId"), "fechaCorte"})
        .method("obtenerCalculosFacturaGlobal", &TdmSFacturasCxC::obtenerCalculosFacturaGlobal,
                {to::row("facturaGlobalId", "facturas_globales", "factura_global_id"), "IDLitros", "IDImporteSIVA",
                 "IDImporte", "CXCLitros", "CXCImporteSIVA", "CXCImporte", "ContLitros", "ContImporteSIVA",
                 "ContImporte", "SubtLitros", "SubtImporteSIVA", "SubtImporte", "AjusteLitros", "AjusteImporteSIVA",
                 "AjusteImporte", "TotalLitros", "TotalImporteSIVA", "TotalImporte", "PrecioUnitario"})
        .method("obtenerImportesFacturaGlobal", &TdmSFacturasCxC::obtenerImportesFacturaGlobal,
                {to::nothing("estacion_cve"), "fecha", to::nothing("producto_desc"), "ImporteFactura"})
        .method("obtenerNotasPendientesPorFacturar", &TdmSFacturasCxC::obtenerNotasPendientesPorFacturar,
                {to::row("cliente_id", "clientes", "cliente_id"), to::company("empresa_id"),
                 to::customerBranch("sucsocio_id"), "fecha_trabajo", to::nothing("vOrigen")})
        .method("obtenerSaldoFactura", &TdmSFacturasCxC::obtenerSaldoFactura,
                {to::company("empresa_id"), to::nothing("factura_id")})
        .method("obtenerEstatusFactura", &TdmSFacturasCxC::obtenerEstatusFactura,
                {to::row("fac", "facturas_clientes", "factura_cliente_id")})
        .method("generarFactura", &TdmSFacturasCxC::generarFactura,
                {"renglones", "strmDatosCFD", to::nothing("listaDocumentos"), to::row("cliente_id", "clientes",
                 "cliente_id"), to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("condicion_pago_id"),
                 to::nothing("estatus_cfdi_id"), to::row("concepto_credito_id", "conceptos_credito",
                 "concepto_credito_id"), to::nothing("folio"), to::nothing("usuario_id"),
                 to::customerBranch("cliente_sucursal_id"), "fecha_captura", "fecha_vencimiento", to::nothing("serie"),
                 to::nothing("concepto"), to::nothing("observaciones"), to::nothing("estatus"), to::nothing("modulo"),
                 to::nothing("estatusAnterior"), to::nothing("estatusActual"), "subtotal", "importe", "iva",
                 "ret_ieps", "ret_iva", "ret_isr", "detallaNotas", to::nothing("lista_metodos_pago_id"),
                 to::nothing("email")})
        .method("generarFacturaGlobal", &TdmSFacturasCxC::generarFacturaGlobal,
                {"renglones", "strmDatosCFD", to::row("cliente_id", "clientes", "cliente_id"),
                 to::company("empresa_id"), to::branch("sucursal_id"), to::nothing("producto_id"),
                 to::nothing("condicion_pago_id"), to::nothing("estatus_cfdi_id"), to::row("concepto_credito_id",
                 "conceptos_credito", "concepto_credito_id"), to::nothing("folio"), to::nothing("usuario_id"),
                 to::customerBranch("cliente_sucursal_id"), "fecha_captura", "fecha_vencimiento", to::nothing("serie"),
                 to::nothing("concepto"), to::nothing("observaciones"), "fechaFacturacion", to::nothing("modulo"),
                 to::nothing("estatusAnterior"), to::nothing("estatusActual"), "subtotal", "importe", "iva",
                 "ret_ieps", "ret_iva", "ret_isr", to::nothing("producto_des"), to::nothing("ListaValoresCalculos"),
                 to::nothing("lista_metodos_pago_id")})
        .method("cancelarFactura", &TdmSFacturasCxC::cancelarFactura,
                {to::row("factura_id", "facturas_clientes", "factura_cliente_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"),
                 to::nothing("estatusAnterior"), to::nothing("estatusActual"), to::nothing("estatusOrigen"),
                 to::nothing("observaciones_bitacora")})
        .method("cancelarFacturaGlobal", &TdmSFacturasCxC::cancelarFacturaGlobal,
                {to::row("factura_id", "facturas_globales", "factura_global_id"), to::company("empresa_id"),
                 to::nothing("usuario_id"), "fecha_trabajo", to::nothing("uuid"), to::nothing("modulo"),
                 to::nothing("observaciones_bitacora"), to::nothing("estatusActual")})
        .method("existeFacturaGlobal", &TdmSFacturasCxC::existeFacturaGlobal,
                {to::company("EmpresaId"), to::branch("sucursalId"), to::nothing("productoId"), to::nothing("Anio"),
                 to::nothing("Mes")})
        .method("obtenerXMLCore", &TdmSFacturasCxC::obtenerXMLCore,
                {to::nothing("rfc"), to::nothing("userid"), to::nothing("password"), to::nothing("UUID"),
                 to::company("empresa"), to::branch("sucursal")})
        .method("obtenerPDFCore", &TdmSFacturasCxC::obtenerPDFCore,
                {to::nothing("rfc"), to::nothing("userid"), to::nothing("password"), to::nothing("UUID"),
                 to::company("empresa_id"), to::nothing("SucursalEquivalencia")})
        .method("obtenerFacturaPDF", &TdmSFacturasCxC::obtenerFacturaPDF,
                {to::company("empresa"), to::branch("sucursalId"), to::row("factura", "facturas_clientes",
                 "factura_cliente_id"), to::nothing("serie"), to::nothing("folio"), to::nothing("filepath"),
                 to::nothing("usuarioId")})
        .method("obtenerFacturaGlobalPDF", &TdmSFacturasCxC::obtenerFacturaGlobalPDF,
                {to::company("empresa"), to::branch("sucursalId"), to::row("factura", "facturas_globales",
                 "factura_global_id"), to::nothing("serie"), to::nothing("folio"), to::nothing("filepath"),
                 to::nothing("usuarioId")})
        .method("ObtenerXMLAcuse", &TdmSFacturasCxC::ObtenerXMLAcuse,
                {to::row("factura_id", "facturas_clientes", "factura_cliente_id")})
        .method("VigenciaFactura32", &TdmSFacturasCxC::VigenciaFactura32)
        .method("memImpuestosFilterRecord", &TdmSFacturasCxC::memImpuestosFilterRecord,
                {to::nothing("DataSet"), "Accept"})
        .provider(dspFacturasClientes)
        .provider(dspFacturasGlobales)
        .provider(dspFacGral)
        .provider(memoria("dspFacGlob"))
        .provider(memoria("dspImpuestos"))
        .provider(memoria("dspFacturasDet"))
        .provider(lineas("dspFacDetalle", dspFacturasClientes, 0))
        .provider(lineas("dspFacDocumentos", dspFacturasClientes, 1))
        .provider(lineas("dspFacturasGlobalesDet", dspFacturasGlobales, 0))
        .provider(lineas("dspFacGralConceptos", dspFacGral, 0));
}

}  // namespace zf::invoicing
