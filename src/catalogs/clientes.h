// TdmClientes: the company's business partners (customers and creditors) with their branches, contacts,
// bank accounts and fiscal treatments, their commercial conditions and fuel distribution, and the
// checks of the partner catalog.
#pragma once
#include <string>

#include "organisation/parametrosinterfaz.h"
#include "rpc/module.h"

namespace zf::services { struct T_RFC; }

namespace zf::catalogs {

// The customer lookup of station operations (not the invoicing record of the same name).
struct TInfoCliente {
    std::string nombre_sucursal;
    std::string nombre_cliente;
    std::string clave_sucursal;
};

// In process: create<TdmClientes>()->obtenerClienteSucursal(cliente, empresa, sucursal) for every
// credit sale of a settlement. It reads on a connection of its own, so it sees committed rows only.
class TdmClientes : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    // The coded methods; the plain lists and checks are declared rows of the catalog form.
    bool existeClave(const std::string& Clave);
    void ModificaEstatusCliente(int cliente_id, const std::string& estatusNvo, int usuario_id);
    // The partner branch asked for, else the partner's branch 1, else three empty texts.
    TInfoCliente obtenerClienteSucursal(int cliente, int Empresa, int sucursal);
    // One row per RFC over the companies of the group that the session reaches.
    Dataset obtenerListClientesRFC(int grupo);
    Dataset ObtenerClientes(const std::string& Clave,
 const std::string& rfc, const std::string& RazonSocial,
                            int Empresa);
    Dataset obtieneListaClientesPorCartera(int empresaId, bool muestraActivos, std::string& DescError);
    Dataset obtieneListaClientesYModoPago_PorCartera(int empresaId, bool muestraActivos, std::string& DescError);

    // Commercial conditions and fuel distribution
    void aplicarCondicionComercial(int condicion_comercial_id, int usuario_id);
    void eliminarCondicionComercial(int condicion_comercial_id, int usuario_id);
    void RegistraDistribucion(int empresa_id, int cliente_id, const Dataset& Distribucion);

    // Partner catalog validation, RFC lookup, the registry and the ERP entry
    void ValidarCatSocios(int empresa);
    void buscarRFC(const std::string& rfc, int empresa_id, std::string& accion, std::string& out_rfc,
                   std::string& nombre, std::string& apellido_paterno, std::string& apellido_materno,
                   std::string& calle, std::string& numero_exterior, std::string& numero_interior,
                   std::string& colonia, std::string& codigo_postal, std::string& tipo_persona,
                   std::string& ids_tratamientos_fiscales, int& redondear_a, int& regimen_fiscal_id, int& ciudad_id,
                   int& entidad_federativa_id, int& pais_id, int usuario_id);
    void registrarCliente(const std::string& rfc, const std::string& razon_social, const std::string& nombre,
                          const std::string& apellido_paterno, const std::string& apellido_materno,
                          const std::string& calle, const std::string& numero_exterior,
                          const std::string& numero_interior, const std::string& colonia,
                          const std::string& codigo_postal, const std::string& tipo_persona, int redondear_a,
                          int regimen_fiscal_id, int ciudad_id, int entidad_federativa_id, int pais_id,
                          int usuario_id);
    std::string SincronizarSociosQ7(int empresa_id, int sucursal_id, const std::string& sistema_id, bool parcial);

    // In process: the ERP interface settings with the company's own ERP number (equivalencia_empresas).
    organisation::TParametrosInterfazQ7 obtenerparametrosinterfaz_q7(int empresa, int sucursal);

    // The partner synchronisation through the ERP's web service and the synchronisation log
    // (catalogs/sincronizacionsocios.h); the log's rows carry the ERP company number and the customer's clave.
    std::string Sincronizar_Socios(int empresa_id, int sucursal_id, const std::string& sistema_id,
                                   const std::string& usuariosis, DateTime fechainicio, int& foliobitacora,
                                   bool parcial);
    Dataset obtenerBitacoraSinc(int bitacora);
    Dataset obtenerBitacoraSincxSocio(int empresa, int sucursal, int clave_socio);
    Dataset obtenerListaSincronizaciones(int empresa, int sucursal);
};

// The registry message registrarCliente builds: surnames only for a natural person ("PF").
services::T_RFC mensajeRegistroRFC(const std::string& rfc, const std::string& nombre,
                                   const std::string& apellido_paterno, const std::string& apellido_materno,
                                   const std::string& calle, const std::string& numero_exterior,
                                   const std::string& numero_interior, const std::string& colonia,
                                   const std::string& codigo_postal, const std::string& tipo_persona, int redondear_a,
                                   int regimen_fiscal_id, int ciudad_id, int entidad_federativa_id, int pais_id);

}  // namespace zf::catalogs
