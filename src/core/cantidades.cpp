/*
 * Checks values by counting the digits of their decimal text, so no rounding of a binary number
 * can hide an excess digit. Each public check reads the text through lee and desarma, then applies
 * its own rule on sign, size or decimals; dates go through a separate path. The set checks look up
 * each listed column and hand its cells to revisaCelda, which picks the rule by kind. The first
 * refusal throws, so nothing after it is checked.
 */
#include "core/cantidades.h"

#include <algorithm>
#include <cstdlib>

#include "core/generalutils.h"
#include "core/ini.h"

namespace zf::cantidades {

namespace {

// A decimal text taken apart: its sign, whether it is zero, and its integer and fraction digits once
// leading and trailing zeros are gone. False when the text is no number.
struct Partes {
    bool negativo = false, cero = true;
    int enteros = 0, decimales = 0;
};

// Gathers the digits without the point and remembers where the point falls. For "-012.50" the
// digits are 01250 and the point is at 3; the first nonzero digit is at 1 and the last at 3,
// giving 2 integer digits and 1 decimal.
bool desarma(std::string_view t, Partes& p) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) p.negativo = t[i++] == '-';
    std::string digitos;
    int punto = -1;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        // A second point fails this test and then the digit test, so the text is refused.
        if (t[i] == '.' && punto < 0) punto = int(digitos.size());
        else if (t[i] >= '0' && t[i] <= '9') digitos += t[i];
        else return false;
    }
    if (digitos.empty()) return false;
    if (punto < 0) punto = int(digitos.size());
    if (i < t.size()) {
        std::string_view e = t.substr(i + 1);
        size_t j = 0;
        if (j < e.size() && (e[j] == '+' || e[j] == '-')) ++j;
        // An exponent needs at least one digit and at most six, which keeps the conversion below
        // within an int.
        if (j == e.size() || e.size() - j > 6) return false;
        for (size_t k = j; k < e.size(); ++k)
            if (e[k] < '0' || e[k] > '9') return false;
        // An exponent only moves the point: "1.5e3" has digits 15 and its point goes from 1 to 4,
        // so it counts 4 integer digits and no decimals.
        punto += std::atoi(std::string(e).c_str());
    }
    const size_t primero = digitos.find_first_not_of('0');
    // Only zeros: the defaults stand, but negativo keeps the sign, so "-0" is both negative and
    // zero.
    if (primero == std::string::npos) return true;
    const size_t ultimo = digitos.find_last_not_of('0');
    p.cero = false;
    p.enteros = std::max(0, punto - int(primero));
    p.decimales = std::max(0, int(ultimo) + 1 - punto);
    return true;
}

std::string donde(Campo c) {
    std::string s = "El campo " + std::string(c.nombre);
    if (c.linea > 0) s += " de la línea " + std::to_string(c.linea);
    return s;
}

// The value as the client sent it; null counts as zero.
Partes lee(const Value& v, Campo c, std::string& texto) {
    texto = v.isNull() ? "0" : v.asString();
    if (texto.empty()) texto = "0";
    Partes p;
    if (!desarma(texto, p)) throw Error(donde(c) + " no es un número válido: " + texto + ".");
    return p;
}

void tamano(const Partes& p, const std::string& texto, Campo c, Columna col) {
    // Numeric(15, 4) leaves 11 integer digits.
    if (p.enteros > col.precision - col.escala)
        throw Error(donde(c) + " excede el máximo de " + std::to_string(col.precision - col.escala) +
                    " dígitos enteros: " + texto + ".");
}

}  // namespace

void cantidad(const Value& v, Campo c, Columna col) {
    std::string texto;
    const Partes p = lee(v, c, texto);
    if (p.negativo || p.cero) throw Error(donde(c) + " debe ser mayor que cero: " + texto + ".");
    tamano(p, texto, c, col);
    // Trailing zeros were already dropped, so 1.50000 counts one decimal and fits a scale of 4,
    // while 0.12345 counts five and is refused.
    if (p.decimales > col.escala)
        throw Error(donde(c) + " admite a lo más " + std::to_string(col.escala) + " decimales: " + texto + ".");
}

// Zero and negative values return once they parse as a number; a positive one gets the full check
// of cantidad.
void cantidadOpcional(const Value& v, Campo c, Columna col) {
    std::string texto;
    const Partes p = lee(v, c, texto);
    if (!p.negativo && !p.cero) cantidad(v, c, col);
}

void importe(const Value& v, Campo c, Columna col) {
    std::string texto;
    const Partes p = lee(v, c, texto);
    // The zero test lets "-0.00" through.
    if (p.negativo && !p.cero) throw Error(donde(c) + " no puede ser negativo: " + texto + ".");
    tamano(p, texto, c, col);
}

void magnitud(const Value& v, Campo c, Columna col) {
    std::string texto;
    tamano(lee(v, c, texto), texto, c, col);
}

void fecha(const Value& v, Campo c, bool vacia) {
    // Null and empty text pass whatever `vacia` says; a date that must be present needs
    // obligatorio first.
    if (v.isNull() || (v.is<std::string>() && v.get<std::string>().empty())) return;
    std::string s = "La fecha " + std::string(c.nombre);
    if (c.linea > 0) s += " de la línea " + std::to_string(c.linea);
    Date d;
    try {
        d = v.asDate();
    } catch (const std::exception&) {
        throw Error(s + " no es válida: " + v.asString() + ".");
    }
    // Must come before the year range, which the zero date falls below.
    if (vacia && d == Date{}) return;
    if (d.year < 1900 || d.year > 2100) throw Error(s + " debe estar entre los años 1900 y 2100: " + fechaCorta(d) + ".");
}

void obligatorio(const Value& v, Campo c) {
    if (v.isNull() || (v.is<std::string>() && trim(v.get<std::string>()).empty()))
        throw Error(donde(c) + " es obligatorio.");
}

namespace {

void revisaCelda(const Value& v, Campo c, const Cifra& f) {
    switch (f.clase) {
        case Clase::Cantidad: cantidad(v, c, f.col); break;
        case Clase::Importe: importe(v, c, f.col); break;
        case Clase::Magnitud: magnitud(v, c, f.col); break;
        case Clase::Fecha: fecha(v, c); break;
        case Clase::FechaOpcional: fecha(v, c, true); break;
        case Clase::ImporteObligatorio:
            // Has to run first, since importe reads null as zero and would accept it.
            obligatorio(v, c);
            importe(v, c, f.col);
            break;
        case Clase::FechaObligatoria:
            obligatorio(v, c);
            fecha(v, c);
            break;
        // The same checks as ImporteObligatorio; the two kinds differ only when the column is
        // absent, where obligatoria skips this one.
        case Clase::ImporteNoNulo:
            obligatorio(v, c);
            importe(v, c, f.col);
            break;
        case Clase::MagnitudNoNula:
            obligatorio(v, c);
            magnitud(v, c, f.col);
            break;
    }
}

// A set that lacks an obligatory column brings it null in every row.
bool obligatoria(Clase c) { return c == Clase::ImporteObligatorio || c == Clase::FechaObligatoria; }

Value celdaDe(const DataSource& ds, size_t fila, int k) { return k < 0 ? Value() : ds.cell(fila, size_t(k)); }

}  // namespace

// Goes column by column, so a fault in row 5 of the first listed figure is reported before one in
// row 1 of the second. A set with no rows passes even if an obligatory column is missing.
void revisaFilas(const DataSource& ds, const std::vector<Cifra>& cifras, std::string_view conjunto,
                 const std::function<bool(size_t)>& incluye) {
    for (const Cifra& f : cifras) {
        const int k = ds.findColumn(f.columna);
        if (k < 0 && !obligatoria(f.clase)) continue;
        // Campo holds only a view of the name, so the joined text must live in this local while
        // the rows are checked.
        const std::string nombre = conjunto.empty() ? std::string(f.columna) : std::string(conjunto) + "." + f.columna;
        for (size_t i = 0; i < ds.rowCount(); ++i)
            if (!incluye || incluye(i)) revisaCelda(celdaDe(ds, i, k), {nombre, int(i + 1)}, f);
    }
}

void revisaFila(const DataSource& ds, size_t fila, const std::vector<Cifra>& cifras) {
    for (const Cifra& f : cifras)
        if (const int k = ds.findColumn(f.columna); k >= 0 || obligatoria(f.clase))
            revisaCelda(celdaDe(ds, fila, k), {f.columna}, f);
}

// Unlike revisaFila, an obligatory field that is not among the values is not refused; one given as
// null is.
void revisaValores(const std::vector<std::pair<std::string_view, Value>>& valores, const std::vector<Cifra>& cifras) {
    for (const Cifra& f : cifras)
        for (const auto& [nombre, v] : valores)
            if (nombre == f.columna) revisaCelda(v, {nombre}, f);
}

}  // namespace zf::cantidades
