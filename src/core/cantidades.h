// The one check of the quantities, amounts and dates a document brings before anything of it is
// written, so that every writer refuses them in the same words. Each refusal raises Error with the
// field's name and, for a line, its number; the caller's prefix wraps it.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/value.h"

namespace zf::cantidades {

// The column a value lands in: numeric(precision, escala).
struct Columna {
    int precision = 15, escala = 4;
};

// Where the value stands, for the text: the field and its line (1, 2, ...; 0 when it is not a line's).
struct Campo {
    std::string_view nombre;
    int linea = 0;
};

// A quantity: above zero, at most the column's decimals, no more integer digits than the column holds.
void cantidad(const Value& v, Campo c, Columna col);
// A quantity where zero or below means "none of this line" (a line left out): only its size and
// decimals are checked.
void cantidadOpcional(const Value& v, Campo c, Columna col);
// An amount, a cost or a price: zero or above and no more integer digits than the column holds; its
// further decimals are rounded by the column, as they always were.
void importe(const Value& v, Campo c, Columna col);
// A figure of either sign (a difference): only its integer digits are checked.
void magnitud(const Value& v, Campo c, Columna col);
// A date of a document: in the years 1900 to 2100, a time of day within the day. Null, and the zero
// date 1899-12-30 when `vacia` (an empty date, as every reader takes it), pass.
void fecha(const Value& v, Campo c, bool vacia = false);
// A value the document has no meaning without: null or blank text is refused.
void obligatorio(const Value& v, Campo c);

// A column of a dataset and how it is checked, for the checks of whole sets. The obligatory kinds are
// refused when null as well, and a set lacking their column brings them null in every row. A non-null
// kind is refused null where it is given; a set or delta without its column leaves it to the column's
// default.
enum class Clase {
    Cantidad, Importe, Magnitud, Fecha, FechaOpcional, ImporteObligatorio, FechaObligatoria, ImporteNoNulo,
    MagnitudNoNula
};
struct Cifra {
    const char* columna;
    Clase clase;
    Columna col = {};
};
// Every row of `ds`, each its line, for each listed column the set brings (one it lacks is left to its
// reader); the field is named "<conjunto>.<columna>" when `conjunto` is given. With `incluye`, only the
// rows it takes (those the writer will write), each keeping its line number.
void revisaFilas(const DataSource& ds, const std::vector<Cifra>& cifras, std::string_view conjunto = {},
                 const std::function<bool(size_t)>& incluye = {});
// Row `fila` alone, as a header's fields.
void revisaFila(const DataSource& ds, size_t fila, const std::vector<Cifra>& cifras);
// A header whose fields come one by one (a call's arguments, each named as the column it stands for):
// each listed column, in the list's order, checks the value of its name; one not given is left out.
void revisaValores(const std::vector<std::pair<std::string_view, Value>>& valores, const std::vector<Cifra>& cifras);

// The figures and dates of a table that every writer of its rows holds, a method's sets and a provider's
// deltas alike; null for a table that declares none. `tabla` as the writers name it ("inventarios.x").
const std::vector<Cifra>* deTabla(std::string_view tabla);

}  // namespace zf::cantidades
