// The monthly fuel cost sheet's arithmetic: its rows as a function of the figures its queries read.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zf::purchases {

// Litres, amount and price of one aggregate of the sheet.
struct TInfoCedula {
    double Litros = 0;
    double Importe = 0;
    double Precio = 0;
};

// One branch and product of the sales or purchase query, with the sums of its branch.
struct GrupoCedula {
    int sucursal = 0;
    std::string sucursalNombre;
    int producto = 0;
    std::string productoDescripcion;
    double litros = 0, importe = 0;
    double litrosSuc = 0, importeSuc = 0;
};

struct FigurasCedula {
    std::vector<GrupoCedula> ventas, compras;  // compras: the purchase detail query
    TInfoCedula comprasMesAnterior, iepsMesAnterior, fleteMesAnterior, otrosCargosMesAnterior, inventarioInicial;
    TInfoCedula comprasMes, ieps, flete, otrosCargos, inventarioFinal, capacidadTotal;
    // The adjustment (litres, amount) of a branch and product for the sheet's month.
    std::function<std::pair<double, double>(int sucursal, int producto)> ajuste;
};

struct OpcionesCedula {
    bool unaSucursal = false;  // sucursalId > 0
    bool productoUnico = false;
    bool detalleProductos = false;
    bool detalleCompras = false;
    bool importedefinido = false;
    double sumaimportedef = 0;
};

struct RenglonCedula {
    std::string concepto;
    double litros = 0, importe = 0;
    std::optional<double> precio;  // none: the client shows it empty
    bool solo_litros = false, ver_litros = false, dibujar_marco = false, formato_porcentaje = false,
         formato_hijo = false;
};

std::vector<RenglonCedula> armaCedula(const FigurasCedula& f, const OpcionesCedula& o);

// An aggregate's price: amount over litres, 0 without litres.
TInfoCedula infoCedula(double litros, double importe);

}  // namespace zf::purchases
