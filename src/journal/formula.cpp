/*
 * Computes the amounts of journal formulas and describes where each type of formula gets its rows.
 * For an amount, importe has escanea flatten the bracketed text into one expression, evalua
 * compile and run it, and redondea bring it to cents; square brackets go back through a callback,
 * often into importe again. For the rows, tipoFormula finds a type number from the codes in the
 * text, familia groups the numbers, and conjunto returns the type's declaration. pruebas and
 * declara must number the receivables types alike, with eleven concepts per column. Their tables
 * are built on first use and stay unchanged afterwards.
 */
#include "journal/formula.h"

#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include "core/error.h"
#include "journal/origenes.h"

namespace zf::journal::formula {

// importe puts this before every error it passes on, so an error inside a square bracket that is
// itself evaluated by importe carries it once per level.
const char* const Prefijo = "Error en la fórmula, verifique\r\nError en TdmPolizasModelo.importe_calculado\r\n";

namespace {

// The one message for all syntax errors and for unknown names.
const char* const NoCompila = "Unknown procedure";
constexpr int ProfundidadMaxima = 256;

bool igualSinCaso(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: tolower has no defined result for a negative char, which a byte of an
    // accented letter can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The expression compiled to postfix: numbers, parameters by index and operators.
struct Paso {
    // `valor` has meaning for Numero, and `indice` for Parametro, where it is a position in the
    // list of names and equally in the list of values.
    enum Tipo { Numero, Parametro, Suma, Resta, Producto, Cociente, Negativo } tipo;
    long double valor = 0;
    size_t indice = 0;
};

// A recursive descent parser with one method per level of precedence, which appends steps as it
// reads. "importe-2*3" becomes importe, 2, 3, Producto, Resta. An object serves for one
// compilation, since compila moves the steps out, and the list of names must outlive it because
// only a reference is kept.
class Compilador {
public:
    Compilador(std::string_view t, const std::vector<std::string>& nombres) : t_(t), nombres_(nombres) {}

    std::vector<Paso> compila() {
        expresion();
        blancos();
        // Text left over after a complete expression is an error: "2 3" stops after the 2 and
        // fails here.
        if (i_ != t_.size()) falla();
        return std::move(pasos_);
    }

private:
    [[noreturn]] static void falla() { throw Error(NoCompila); }
    void blancos() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\r' || t_[i_] == '\n')) ++i_;
    }
    // Blanks are skipped even when the character does not match, so the callers can test one
    // operator after another without caring for spaces.
    bool toma(char c) {
        blancos();
        if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
        return false;
    }
    // Each nested parenthesis or sign is one level, so no text can exhaust the stack.
    struct Nivel {
        // When the limit is passed the constructor throws and the destructor does not run, so the
        // count stays one too high; that does no harm because the whole compilation is given up.
        explicit Nivel(int& n) : n_(n) {
            if (++n_ > ProfundidadMaxima) falla();
        }
        ~Nivel() { --n_; }
        int& n_;
    };
    // The operator is appended after its right operand, and the loop then goes on, which groups
    // from the left: "10-4-3" becomes 10 4 - 3 - and gives 3, not 9.
    void expresion() {
        termino();
        for (;;) {
            if (toma('+')) termino(), pasos_.push_back({Paso::Suma});
            else if (toma('-')) termino(), pasos_.push_back({Paso::Resta});
            else return;
        }
    }
    // Products are complete before expresion sees the next sign, which gives them precedence. They
    // too group from the left: "8/4*2" gives 4.
    void termino() {
        unario();
        for (;;) {
            if (toma('*')) unario(), pasos_.push_back({Paso::Producto});
            else if (toma('/')) unario(), pasos_.push_back({Paso::Cociente});
            else return;
        }
    }
    // A sign binds to the operand next to it, and may follow an operator, as in "2*-3". Amounts
    // spliced in by escanea rely on this when they are negative.
    void unario() {
        if (toma('+')) {
            Nivel n(profundidad_);
            return unario();
        }
        if (toma('-')) {
            Nivel n(profundidad_);
            // The comma puts the negation after its operand's steps, and the level is held until
            // the inner call has returned.
            return unario(), pasos_.push_back({Paso::Negativo});
        }
        primario();
    }
    static bool digito(char c) { return c >= '0' && c <= '9'; }
    static bool letra(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    void primario() {
        blancos();
        if (i_ >= t_.size()) falla();
        char c = t_[i_];
        if (c == '(') {
            ++i_;
            Nivel n(profundidad_);
            // Starts again at the lowest precedence, so the steps of the parenthesis are complete
            // before those of the operator around it.
            expresion();
            if (!toma(')')) falla();
        } else if (digito(c)) {
            numeroLiteral();
        } else if (letra(c)) {
            size_t ini = i_;
            while (i_ < t_.size() && (letra(t_[i_]) || digito(t_[i_]))) ++i_;
            // The whole name must match one in the list, in any case: "iva" finds "IVA" but not
            // "RetIVA". Should a name be listed twice, the first counts. A function call fails,
            // since its name is not in the list.
            std::string_view nombre = t_.substr(ini, i_ - ini);
            for (size_t k = 0; k < nombres_.size(); ++k)
                if (igualSinCaso(nombre, nombres_[k])) return pasos_.push_back({Paso::Parametro, 0, k});
            falla();
        } else {
            falla();
        }
    }
    // digits ["." digits] [e [+|-] digits]
    void numeroLiteral() {
        size_t ini = i_;
        // At least one digit is needed at each place, so "1." and "1e" fail; ".5" does not even
        // get here, because primario expects a digit first.
        auto digitos = [&] {
            size_t d = i_;
            while (i_ < t_.size() && digito(t_[i_])) ++i_;
            if (i_ == d) falla();
        };
        digitos();
        if (i_ < t_.size() && t_[i_] == '.') ++i_, digitos();
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            digitos();
        }
        // A number running into a letter or a second point, as "2x" or "1.2.3", is refused as a
        // whole.
        if (i_ < t_.size() && (letra(t_[i_]) || t_[i_] == '.')) falla();
        long double v = 0;
        // from_chars ignores the locale, so the point is the decimal sign on any installation.
        auto r = std::from_chars(t_.data() + ini, t_.data() + i_, v);
        if (r.ec == std::errc::result_out_of_range) throw Error("Overflow");
        if (r.ec != std::errc()) falla();
        pasos_.push_back({Paso::Numero, v});
    }

    std::string_view t_;
    const std::vector<std::string>& nombres_;
    size_t i_ = 0;
    int profundidad_ = 0;
    std::vector<Paso> pasos_;
};

// Runs the steps on a stack. The list of values must follow the order of the names used to
// compile. The stack cannot run empty, because compila returns complete expressions and nothing
// else, and one value is left at the end.
long double ejecuta(const std::vector<Paso>& pasos, const std::vector<long double>& valores) {
    std::vector<long double> pila;
    for (const Paso& p : pasos) {
        if (p.tipo == Paso::Numero) { pila.push_back(p.valor); continue; }
        if (p.tipo == Paso::Parametro) { pila.push_back(valores[p.indice]); continue; }
        if (p.tipo == Paso::Negativo) { pila.back() = -pila.back(); continue; }
        // The right operand is on top. The reference to the left one is taken after the pop, and
        // nothing is pushed while it is in use, so it stays valid and receives the result in
        // place.
        long double b = pila.back();
        pila.pop_back();
        long double& a = pila.back();
        switch (p.tipo) {
            case Paso::Suma: a += b; break;
            case Paso::Resta: a -= b; break;
            case Paso::Producto: a *= b; break;
            // The one operator left is the quotient; zero is tested first because floating-point
            // division would give an infinity and not an error.
            default:
                if (b == 0) throw Error("Division by zero");
                a /= b;
        }
    }
    return pila.back();
}

// A piece of text from a 1-based position, as many characters as asked; none for a count of 0 or less.
std::string copia(const std::string& s, size_t desde, long cuantos) {
    // copia("abcdef", 3, 2) gives "cd". A count that reaches past the end is cut short by substr;
    // the start must be at least 1.
    if (cuantos <= 0 || desde > s.size()) return "";
    return s.substr(desde - 1, static_cast<size_t>(cuantos));
}

}  // namespace

// Amounts are held as whole ten-thousandths: 1.23456 becomes 12345.6 and is rounded to 12346.
// Under the default rounding mode, exact halves go to the even number.
int64_t moneda(long double v) {
    long double unidades = std::nearbyint(v * 10000.0L);
    // Written as a negation so that NaN, for which every comparison is false, raises as well.
    if (!(std::fabs(unidades) <= 9223372036854775807.0L)) throw Error("Overflow");
    return static_cast<int64_t>(unidades);
}

// Goes from ten-thousandths to cents with halves to the even cent: 12250 units are 122.5 cents and
// give 1.22, while 12350 units are 123.5 cents and give 1.24.
double redondea(int64_t unidades) {
    return static_cast<double>(std::nearbyint(static_cast<long double>(unidades) / 100.0L) * 0.01L);
}

std::string numero(double v) {
    char buf[64];
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 is written as 0.3. The text does not
    // depend on the locale, and numeroLiteral can read it back, exponent included.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

// Flattens a row of groups into one expression. A "(...)" group gives its content without the
// parentheses, and a "[...]" group the number its content evaluates to: "(importe-)[(IVA)]" with
// an IVA of 16 gives "importe-16". Each group ends at the first closing sign found, so groups of
// one kind do not nest. An empty formula gives an empty expression, which evalua then refuses.
std::string escanea(const std::string& formula, const Corchete& corchete) {
    std::string resto = formula, expresion;
    size_t consumidos = 0;
    char cierre = 0;
    // The characters consumed and those in `resto` add up to the length of the formula, so `resto`
    // has a first character on each pass.
    while (consumidos < formula.size()) {
        char c = resto[0];
        bool ultima = false;
        if (c == '[') {
            size_t fin = resto.find(']');
            // The bracket's value goes in as text; a negative one gives "importe--5", which the
            // parser reads as minus a negative number. An unclosed bracket is passed on as an
            // empty text, and the formula ends in an error.
            expresion += numero(corchete(fin == std::string::npos ? "" : resto.substr(1, fin - 1)));
            cierre = ']';
        }
        // Any other leading character makes this the last pass. The closing sign of an earlier
        // group is still remembered then, while a formula that begins this way has none and gives
        // nothing that compiles.
        if (c == '(') cierre = ')';
        else if (c != '[' && c != ']') ultima = true;
        size_t p = cierre ? resto.find(cierre) : std::string::npos;
        // `fin` is the closing sign's position counted from 1, or 0 when there is none; the counts
        // handed to copia then turn negative and yield no text.
        long fin = p == std::string::npos ? 0 : static_cast<long>(p) + 1;
        // A percentage of the amount: in "(%16%)" the closing sign is at 6, so two characters are
        // taken from position 3, and the result is "(importe*16/100)". The count also leaves out
        // the character before the closing sign.
        if (resto.size() > 1 && resto[1] == '%') expresion += "(importe*" + copia(resto, 3, fin - 4) + "/100)";
        else if (c != '[' && c != ']') expresion += copia(resto, 2, fin - 2);
        if (ultima) break;
        // A pass that cannot advance would repeat for ever.
        if (fin == 0) throw Error(NoCompila);
        resto.erase(0, static_cast<size_t>(fin));
        consumidos += static_cast<size_t>(fin);
    }
    return expresion;
}

int64_t evalua(std::string_view expresion, const Parametros& p) {
    std::vector<Paso> pasos = Compilador(expresion, p.nombres).compila();
    std::vector<long double> valores;
    // Parameters are rounded to four decimals before the calculation, just as its result is
    // afterwards.
    for (double v : p.valores) valores.push_back(static_cast<long double>(moneda(v)) / 10000.0L);
    return moneda(ejecuta(pasos, valores));
}

// The exceptions caught include those of the callback, so a failure in a bracket surfaces here
// too. The value returned is already rounded to cents, and a bracket enters the outer formula with
// that rounding.
double importe(const std::string& formula, const Parametros& p, const Corchete& corchete) {
    try {
        return redondea(evalua(escanea(formula, corchete), p));
    } catch (const std::exception& e) {
        throw Error(std::string(Prefijo) + e.what());
    }
}

Parametros cinco(double importe, double diferencia, double isr, double iva, double retIva) {
    // Names and values are matched by position, so both lists keep the same order.
    return {{"importe", "diferencia", "ISR", "IVA", "RetIVA"}, {importe, diferencia, isr, iva, retIva}};
}

double importeCinco(const Parametros& p, const std::string& formula) {
    // A bracket is evaluated with the same five values. The recursion ends because the text inside
    // a bracket is shorter than the formula holding it.
    return importe(formula, p, [&](const std::string& s) { return importeCinco(p, s); });
}

// Evaluates with 10 for each of the five names, brackets included: "(importe*2)" gives 20.
double importeFormula(const std::string& formula) {
    Parametros diez = cinco(10, 10, 10, 10, 10);
    return importe(formula, diez, [&](const std::string& s) { return importeCinco(diez, s); });
}

double importeClaves(const std::string& formula, const std::vector<std::string>& claves) {
    // A function without parameters is no function at all: nothing compiles.
    if (claves.empty()) throw Error(std::string(Prefijo) + NoCompila);
    // Each code counts as 1, so "(DPDET*2)" gives 2 when DPDET is among the codes. Inside square
    // brackets the five usual names apply and not the codes.
    return importe(formula, {claves, std::vector<double>(claves.size(), 1)}, importeFormula);
}

std::string sustituye(const std::string& formula, const std::vector<std::string>& claves,
                      const std::function<std::string(const std::string&)>& valor) {
    std::string texto = formula;
    for (const std::string& clave : claves) {
        // A code takes part when the original formula has it alone in parentheses. `valor` is not
        // called for the others, which spares work for codes that are not used.
        if (clave.empty() || formula.find("(" + clave + ")") == std::string::npos) continue;
        std::string v = valor(clave);
        // Once a code qualifies, its other occurrences in the text are replaced too. The search
        // resumes after the inserted value, so a value that contains the code cannot make it run
        // for ever: "(DPDET)(*2)" with "150" gives "(150)(*2)".
        for (size_t i = texto.find(clave); i != std::string::npos; i = texto.find(clave, i + v.size()))
            texto.replace(i, clave.size(), v);
    }
    return texto;
}

namespace {

// A code to look for in a formula and the type it stands for.
struct Prueba {
    std::string clave;
    int tipo;
};

// Tests 1 to 10 are one chain; 11 to 205 each stand alone.
const std::vector<Prueba>& pruebas() {
    // tipoFormula treats the first ten entries differently from the rest, so a new code must not
    // be inserted among them without changing its loops.
    static const std::vector<Prueba> v = [] {
        std::vector<Prueba> t = {
            {"DPDET", 2}, {"DPAGC", 3}, {"DPACT", 4}, {"DEPDT", 5}, {"DEPGL", 6}, {"ANTDT", 7}, {"ANTGL", 8},
            {"DPDEM", 9}, {"DPGEM", 10}, {"DFERM", 13}, {"DFERP", 13}, {"DFERD", 13}, {"APFRM", 14},
            {"APFRP", 14}, {"APFRD", 14}, {"APFAM", 15}, {"APFAP", 15}, {"APFAD", 15}, {"SBEXA", 16},
            {"IVEXA", 17}, {"TOEXA", 18}, {"SBSXA", 19}, {"IVSXA", 20}, {"TOSXA", 21}, {"SBDXA", 22},
            {"IVDXA", 23}, {"TODXA", 24}, {"IMSNC", 25}, {"IMSNA", 26}, {"TSCCA", 27}, {"TSSUB", 28},
            {"SSSUB", 29}, {"SSCCA", 30}, {"SDCCA", 31}, {"SDCCS", 32}, {"SDNCR", 33}, {"CARDS", 34},
            {"ABODS", 35}, {"ANTDS", 36}, {"VTCCI", 389},
        };
        // The receivables matrix: concept, amount letter and the group's last two letters.
        const struct {
            const char* sufijo;
            const char* letras;
            int base;
        } Grupos[] = {{"SN", "TSI", 37}, {"CB", "TSI", 70}, {"AS", "TSIE", 103}, {"AB", "TSIE", 147}};
        // Each amount letter takes eleven numbers, one per concept, so the list must hold eleven
        // concepts or the ranges would overlap or leave gaps. The third concept with letter S in
        // group SN is 37 + 11 + 2 = 50. The groups cover 37 to 69, 70 to 102, 103 to 146 and 147
        // to 190.
        const std::vector<ConceptoCxc>& conceptos = conceptosCxc();
        for (const auto& g : Grupos)
            for (int l = 0; g.letras[l]; ++l)
                for (size_t c = 0; c < conceptos.size(); ++c)
                    t.push_back({std::string(conceptos[c].par) + g.letras[l] + g.sufijo,
                                 g.base + 11 * l + static_cast<int>(c)});
        t.insert(t.end(), {{"SBSAS", 191}, {"IVSAS", 192}, {"TOSAS", 193}, {"TSCCS", 194}, {"TSSUS", 195},
                           {"SSSUS", 196}, {"SSCCS", 197}, {"SDNCS", 198}, {"VCLTC", 199}, {"DCCTC", 200},
                           {"DCATC", 201}});
        return t;
    }();
    return v;
}

}  // namespace

// Codes are found anywhere in the text, with case respected. Among the first ten entries the first
// match decides; after that each match overrides the type so far, so the last one wins.
// "(DPDET)(+DPAGC)" gives 2, and "(DPDET)(+ABODS)" gives 35. Without any code the type is 1.
int tipoFormula(std::string_view formula) {
    const std::vector<Prueba>& t = pruebas();
    int tipo = 1;
    for (size_t i = 0; i < 10; ++i)
        if (formula.find(t[i].clave) != std::string_view::npos) {
            tipo = t[i].tipo;
            break;
        }
    for (size_t i = 10; i < t.size(); ++i)
        if (formula.find(t[i].clave) != std::string_view::npos) tipo = t[i].tipo;
    return tipo;
}

// The ranges must follow the numbers given in pruebas. Types 16 to 18 have codes there but no
// family, and end in Ninguna like the unused numbers.
Familia familia(int tipo) {
    if (tipo == 1) return Familia::ValorUnico;
    if (tipo >= 2 && tipo <= 10) return Familia::Depositos;
    if (tipo >= 13 && tipo <= 15) return Familia::FacturasCompra;
    if (tipo >= 19 && tipo <= 24) return Familia::Articulos;
    if (tipo >= 27 && tipo <= 33) return Familia::Consumos;
    if (tipo == 25 || tipo == 26 || tipo == 34 || tipo == 35) return Familia::Socios;
    if (tipo == 36) return Familia::AnticiposSocio;
    if (tipo >= 37 && tipo <= 102) return Familia::CxcDocumento;
    if (tipo >= 103 && tipo <= 190) return Familia::CxcAplicacion;
    if (tipo >= 191 && tipo <= 198) return Familia::PorMomento;
    if (tipo >= 199 && tipo <= 201) return Familia::Cartera;
    if (tipo == 389) return Familia::VentasCredito;
    return Familia::Ninguna;
}

namespace {

// Deposits, advances and shipment payments: the line's or the row's account, summed.
Conjunto deposito(std::string proveedor, TextoFila descripcion = {}, TextoFila referencia = {},
                  std::string socio = "") {
    // What is not set here keeps the defaults of Conjunto; the builders below start from this
    // value and change single fields.
    Conjunto c;
    c.proveedor = std::move(proveedor);
    c.socio = std::move(socio);
    c.descripcion = std::move(descripcion);
    c.referencia = std::move(referencia);
    return c;
}

// declara reads these two constants when conjunto is first called, so that call should not come
// from a static initialiser of another file, where they might not exist yet.
const TextoFila DescripcionDocumento{ReglaTexto::FilaSobrePlantilla, "desc", ""};
const TextoFila ReferenciaDocumento{ReglaTexto::FilaSobrePlantilla, "referencia", ""};

// One row per document with its customer as partner.
Conjunto documento(std::string proveedor, std::vector<std::string> constantes = {}) {
    Conjunto c = deposito(std::move(proveedor), DescripcionDocumento, ReferenciaDocumento, "razon_social");
    c.constantes = std::move(constantes);
    return c;
}

// Exits and returns per article and consumption centre: the centre's codes, not summed. `fecha` is
// the date column of the exit providers; the return providers take none.
Conjunto articulo(std::string proveedor, std::string prefijo, std::string fecha,
                  ReglaCuenta cuenta = ReglaCuenta::ConfiguradaOFila) {
    Conjunto c;
    c.proveedor = std::move(proveedor);
    // Without a date column the list of constants stays empty, rather than holding an empty text.
    if (!fecha.empty()) c.constantes = {std::move(fecha)};
    c.descripcion = {ReglaTexto::FilaSobreLinea, "descripcion", std::move(prefijo)};
    c.referencia = {ReglaTexto::FilaSobreLinea, "referencia", ""};
    c.cuenta = cuenta;
    c.sustituciones = {{Sustitucion::Cuc, "centro_costos"},
                       {Sustitucion::Planta, "area"},
                       {Sustitucion::Sucursal, "departamento"}};
    c.suma = false;
    return c;
}

TextoFila compuesta(std::string concatena, std::string sola) {
    // Filled by position: the column and the prefix stay empty, and the two templates go in the
    // fourth and fifth members, so this depends on the member order of TextoFila.
    return {ReglaTexto::Compuesta, "", "", std::move(concatena), std::move(sola)};
}

// Exits per line or sub-line, returns from consumption centres and credit notes: texts of their own
// around the start date, not summed.
Conjunto consumo(std::string proveedor, std::string fecha, TextoFila descripcion, TextoFila referencia,
                 std::vector<Sustitucion> sustituciones = {}, bool negativo = false) {
    Conjunto c;
    c.proveedor = std::move(proveedor);
    if (!fecha.empty()) c.constantes = {std::move(fecha)};
    c.descripcion = std::move(descripcion);
    c.referencia = std::move(referencia);
    c.sustituciones = std::move(sustituciones);
    c.negativoAlOtroLado = negativo;
    c.suma = false;
    // The two opening texts go with the flag for negative amounts. Of the templates declared
    // below, those of types 29 and 196 contain "{P}".
    if (negativo) {
        c.positivo = "TOTAL SALIDAS DEL ";
        c.negativo = "ENTRADAS POR CANCELACION DE SALIDAS DEL ";
    }
    return c;
}

// Receivables per customer: the template again on every row, "%" the row's customer.
Conjunto socio(std::string proveedor, bool rfc) {
    // The flag decides the reference alone: the row's `rfc` column, or the template as for the
    // description.
    Conjunto c = deposito(std::move(proveedor), {ReglaTexto::Plantilla, "", ""},
                          rfc ? TextoFila{ReglaTexto::FilaResuelta, "rfc", ""} : TextoFila{ReglaTexto::Plantilla, "", ""},
                          "socio");
    return c;
}

// Portfolio totals: the portfolio type's texts and account, not summed.
Conjunto cartera(std::string proveedor, std::vector<std::string> constantes) {
    Conjunto c = deposito(std::move(proveedor), {ReglaTexto::FilaSobreLinea, "descripcion", ""},
                          {ReglaTexto::FilaSobreLinea, "referencia", ""});
    c.constantes = std::move(constantes);
    // The account comes from this column of the row.
    c.columnaCuenta = "cuenta_contable";
    c.suma = false;
    return c;
}

std::map<int, Conjunto> declara() {
    std::map<int, Conjunto> m{
        {2, deposito("Depositos_Detallado", {ReglaTexto::FilaSobreLinea, "referencia_deposito", ""},
                     {ReglaTexto::FilaSobreLinea, "referencia_documento", ""})},
        {3, deposito("Depositos_AgrupadoCuenta")},
        {4, deposito("Depositos_AgrupadoCuentaTipo")},
        {5, documento("depositosDetalladosCXC")},
        {6, deposito("depositosGlobalCXC")},
        {7, documento("AnticiposDetalladoCXC")},
        {8, deposito("AnticiposGlobalCXC")},
        {9, documento("pagosDetalladosEMB")},
        {10, deposito("pagosGlobalesEMB")},
    };

    // Purchase invoices: the provider reads the product from the line's formula; the line's account.
    const char* const Facturas[] = {"detFacturasRelacionadas", "detFacturasAplicadas", "detFacturasAplicadasFecAbo"};
    // Types 13, 14 and 15 follow from the order of the array, so its entries cannot be rearranged
    // freely.
    for (int i = 0; i < 3; ++i) {
        Conjunto c = deposito(Facturas[i], DescripcionDocumento, ReferenciaDocumento);
        c.formula = true;
        c.cuenta = ReglaCuenta::Linea;
        m[13 + i] = std::move(c);
    }

    // Exits by article and consumption line: the movement date, and for their twins the recording moment.
    using S = Sustitucion;
    // Each provider is declared twice, once per date column. The first number of a pair goes with
    // fecha_movimiento and the second with momento: type 19 and type 191 differ in that constant
    // and in nothing else.
    for (const char* fecha : {"fecha_movimiento", "momento"}) {
        bool momento = std::string(fecha) == "momento";
        auto tipo = [&](int movimiento, int registro) { return momento ? registro : movimiento; };
        m[tipo(19, 191)] = articulo("SubTotalSalidasAlmacenXArticulo", "SUBTOTAL SALIDAS ", fecha);
        m[tipo(20, 192)] = articulo("IVASalidasAlmacenXArticulo", "IVA SALIDAS ", fecha);
        m[tipo(21, 193)] = articulo("TotalSalidasAlmacenXArticulo", "TOTAL SALIDAS ", fecha, ReglaCuenta::Fila);
        m[tipo(27, 194)] = consumo("TotalSalidasCConsumoArticulo", fecha,
                                   compuesta("TOTAL SALIDAS DEL {S} {descripcion}", "TOTAL SALIDAS DEL {S} {descripcion}"),
                                   compuesta("{referencia}", "{referencia}"),
                                   {{S::Cuc, "centro_costos", true}, {S::Planta, "departamento", true}});
        m[tipo(28, 195)] = consumo("TotalSalidasxSublinea", fecha,
                                   compuesta("TOTAL SALIDAS DEL {S} ", "TOTAL SALIDAS DEL {S}"),
                                   compuesta("TOTAL SALIDAS DEL {S}", "TOTAL SALIDAS DEL {S}"));
        m[tipo(29, 196)] = consumo("SubTotalSalidasxSublinea", fecha, compuesta("{P}{S} ", "{P}{S}"),
                                   compuesta("{P}{S}", "{P}{S}"), {}, true);
        m[tipo(30, 197)] = consumo("SubTotalSalidasCConsumoArticulo", fecha,
                                   compuesta("{descripcion} DEL {S}", "{descripcion} DEL {S}"),
                                   compuesta("{referencia}", "{referencia}"),
                                   {{S::Cuc, "centro_costos", true},
                                    {S::Planta, "departamento"},
                                    {S::Sucursal, "area"},
                                    {S::PuntoVenta, "area"}},
                                   true);
        m[tipo(33, 198)] = consumo("SubTotalDevolNotaCredXArticulo", fecha,
                                   compuesta("SALIDA X NOTA DE CREDITO {S}", "SALIDA X NOTA DE CREDITO {S} {referencia}"),
                                   compuesta("SALIDA X NOTA DE CREDITO", "SALIDA X NOTA DE CREDITO "));
    }
    // The return types take no date column and have no twins, so they stay outside the loop.
    m[22] = articulo("SubTotalDevolucionesAlmacenXArticulo", "SUBTOTAL DEVOLUCIONES ", "");
    m[23] = articulo("IVADevolucionesAlmacenXArticulo", "IVA DEVOLUCIONES ", "");
    m[24] = articulo("TotalDevolucionesAlmacenXArticulo", "TOTAL DEVOLUCIONES ", "");
    m[31] = consumo("SubTotalDevolCConsumoArticulo", "",
                    compuesta("{descripcion} DEL {S} ", "{descripcion} DEL {S}"),
                    compuesta("{referencia}", "{referencia}"),
                    {{S::Cuc, "area"}, {S::Planta, "departamento"}, {S::Sucursal, "departamento"},
                     {S::PuntoVenta, "departamento"}});
    m[32] = consumo("SubTotalDevolCCxSublinea", "",
                    compuesta("ENTRADAS ALM X DEVOLUCION CC DEL {S} ", "ENTRADAS ALM X DEVOLUCION CC DEL {S}"),
                    compuesta("ENTRADAS ALM X DEVOLUCION CC", "ENTRADAS ALM X DEVOLUCION CC "));

    m[25] = socio("ImporteCargosXSocioCXC", false);
    m[26] = socio("ImporteAbonosXSocioCXC", false);
    m[34] = socio("CargosDoctosXSocioCXC", true);
    m[35] = socio("AbonosDoctosXSocioCXC", true);
    m[36] = documento("AnticiposDetalladoCXC_CCO");

    // The receivables matrix, as the formula-type table numbers it: by document, then by application.
    const std::vector<ConceptoCxc>& conceptos = conceptosCxc();
    const char* const Documento[] = {"importe", "subtotal", "iva"};
    const char* const Aplicado[] = {"apd.aplicado", "apd.aplicado - apd.iva", "apd.iva", "apd.ieps"};
    // The counter runs through account, column and concept, which repeats the arithmetic of
    // pruebas: 2 x 3 x 11 types fill 37 to 102, and 2 x 4 x 11 fill 103 to 190. Type 50 is reached
    // here at SN, subtotal, third concept.
    int tipo = 37;
    for (const char* cuenta : {"SN", "CB"})
        for (const char* columna : Documento)
            for (const ConceptoCxc& k : conceptos) m[tipo++] = documento("CXC_concepto_importe_cuenta", {k.triple, columna, cuenta});
    for (const char* cuenta : {"SN", "CB"})
        for (const char* columna : Aplicado)
            for (const ConceptoCxc& k : conceptos)
                m[tipo++] = documento("CXC_concepto_importe_cuenta_aplicado", {k.triple, columna, cuenta});

    m[199] = cartera("VentasCreditoXTipoCartera", {});
    // Types 200 and 201 share a provider and differ in the constant alone.
    m[200] = cartera("docCxCTipoCartera", {"C"});
    m[201] = cartera("docCxCTipoCartera", {"A"});
    m[389] = deposito("VentasCreditoCCCte", DescripcionDocumento, ReferenciaDocumento);
    return m;
}

}  // namespace

// One row per formula type; a type added here is generated by the preview.
const Conjunto* conjunto(int tipo) {
    // Built once, on the first call, and then left unchanged, so the pointers handed out stay
    // valid while the program runs; the caller does not own them.
    static const std::map<int, Conjunto> Conjuntos = declara();
    auto i = Conjuntos.find(tipo);
    // Types without a declaration give null, among them 1 and 16 to 18, so a caller has to test
    // the pointer even for a number that tipoFormula returned.
    return i == Conjuntos.end() ? nullptr : &i->second;
}

}  // namespace zf::journal::formula
