// TdmSProductos: the company's fuel products, their price and IEPS quota at a date, and the
// identification of a supplier's invoice text as a purchase concept and product.
#pragma once
#include <string>

#include "rpc/module.h"

namespace zf::catalogs {

// A product as station operations show it; every field empty when the product does not exist.
struct TInfoProducto {
    std::string producto_descripcion;
    std::string unidad_medida;  // the description of the product's unit
    std::string ieps;           // the product's own IEPS quota as text
};

// In process: create<TdmSProductos>()->obtenerInfoProducto(empresa, producto). It reads on a
// connection of its own, so it sees committed rows only.
class TdmSProductos final : public rpc::ServerModule {
public:
    using ServerModule::ServerModule;

    Dataset obtenerProductos(int empresa, int sucursal, const DateTime& fecha_trabajo);
    Dataset obtenerProductosEmpresasUsuario(int usuario, const std::string& aplicacionId);
    Dataset ObtenerProductoXDescripcion(int empresa, int proveedor, const std::string& descripcion,
                                        const DateTime& fecha);
    void IdentificaProductoXDescripcion(int empresa, int proveedor, const std::string& descripcion,
                                        const DateTime& Fecha, int& productoid, int& conceptoID,
                                        std::string& descripcionConcepto, std::string& tipoConcepto,
                                        Currency& cuota_ieps, std::string& descProducto);
    // Database errors reach the caller as they are.
    TInfoProducto obtenerInfoProducto(int empresa, int productoId);
};

}  // namespace zf::catalogs
