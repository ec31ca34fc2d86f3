// Journal-entry formulas without the database: the scan of the pieces, the interpreter of the one
// expression they become, the number text, the rounding and the formula type.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zf::journal::formula {

// The text every formula error starts with; the cause follows.
extern const char* const Prefijo;

// An expression's names, matched without regard to case, and their values.
struct Parametros {
    std::vector<std::string> nombres;
    std::vector<double> valores;
};

// The value of a bracketed sub-formula, already rounded.
using Corchete = std::function<double(const std::string&)>;

// A value as the script's currency holds it, in ten-thousandths: ties to even; "Overflow" beyond its range.
int64_t moneda(long double v);
// A currency result to two decimals: ×100 in extended precision, ties to even, ×0.01. Read from the
// currency itself, so that 2.345 is the tie it is written as (its nearest double lies above it).
double redondea(int64_t unidades);
// The number text written into formulas: at most 15 significant digits, "." whatever the locale.
std::string numero(double v);

// The pieces of a formula rewritten into one expression; "Unknown procedure" when a pass cannot advance.
std::string escanea(const std::string& formula, const Corchete& corchete);
// Compiles and runs one expression over the parameters (each passed through currency), the result in
// currency: "Unknown procedure" for anything that is not an expression, "Division by zero", "Overflow".
int64_t evalua(std::string_view expresion, const Parametros& p);
// Scan, run and round; any failure becomes the formula error.
double importe(const std::string& formula, const Parametros& p, const Corchete& corchete);

// The five amounts of the published evaluator, in their order.
Parametros cinco(double importe, double diferencia, double isr, double iva, double retIva);

// The five-amount evaluator (its brackets with the same amounts), the formula-only one (10 for every
// amount) and the validity check over an application's codes, each 1 (its brackets formula-only).
double importeCinco(const Parametros& cinco, const std::string& formula);
double importeFormula(const std::string& formula);
double importeClaves(const std::string& formula, const std::vector<std::string>& claves);

// Origin codes replaced in a formula: in `claves` order, every bare occurrence of a code whose
// parenthesised form stands in the formula as received, by `valor(code)` (asked once per code).
std::string sustituye(const std::string& formula, const std::vector<std::string>& claves,
                      const std::function<std::string(const std::string&)>& valor);

// The formula type of a configured line, and the line family of a type.
int tipoFormula(std::string_view formula);
enum class Familia {
    Ninguna,
    ValorUnico,
    Depositos,          // deposits, advances and shipment payments
    FacturasCompra,
    Articulos,
    Consumos,
    Socios,
    AnticiposSocio,
    CxcDocumento,
    CxcAplicacion,
    PorMomento,         // article and consumption lines by recording moment
    Cartera,
    VentasCredito,
};
Familia familia(int tipo);

// How a row-set line writes one of its texts on each row; C and R are the line's two flags of that text.
enum class ReglaTexto {
    Linea,               // the line's text stays, flags unread
    FilaSobreLinea,      // C: [prefijo] row + " / " + line text; R: line text; else: [prefijo] row
    FilaSobrePlantilla,  // C or R: the template resolved again (after row + " / " when C); else: the row
    Plantilla,           // the template resolved again, flags unread
    FilaResuelta,        // the row's text with the placeholders resolved, flags unread
    Compuesta,           // C: `concatena` + " / " + line text; R: line text; else: `sola`
};
// In the texts of a composed rule "{S}" is the start date text, "{P}" the Conjunto's text for the
// row's sign and "{name}" the row's column of that name.
struct TextoFila {
    ReglaTexto regla = ReglaTexto::Linea;
    std::string columna;  // the row's text column
    std::string prefijo;
    std::string concatena = "", sola = "";
};

enum class ReglaCuenta {
    ConfiguradaOFila,  // the line's account as stored when not empty, else the row's
    Fila,              // the row's account always
    Linea,             // the line frame's account and description stay
};

// A working field that a row column overrides for the rest of its line.
struct Sustitucion {
    enum Campo { Cuc, Planta, Sucursal, PuntoVenta } campo;
    std::string columna;
    bool comoTexto = false;  // else read as an integer, null giving 0
};

// A row-set line family as data: the preview's row loop runs once per row of the provider's result.
struct Conjunto {
    std::string proveedor;
    bool formula = false;                 // the line's formula text is the first family argument
    std::vector<std::string> constantes;  // the family arguments, in signature order
    std::string socio;                    // the partner column; empty: no partner step
    TextoFila descripcion, referencia;
    ReglaCuenta cuenta = ReglaCuenta::ConfiguradaOFila;
    std::string columnaCuenta = "cuenta_contable_id";
    std::vector<Sustitucion> sustituciones;
    std::string importe = "importe";
    bool negativoAlOtroLado = false;  // a row below 0 goes to the other side, its sign changed
    bool suma = true;                 // the rows count in the totals the balancing line evens
    std::string positivo, negativo;   // "{P}" for a row of 0 or more, and below 0
};

// The family of a row-set formula type; null for type 1 and the types without a family.
const Conjunto* conjunto(int tipo);

}  // namespace zf::journal::formula
