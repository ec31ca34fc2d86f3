/*
 * Builds the preview in memory: genera resolves the branch equivalence, the wildcard texts and the
 * entry type, then walks the configured lines and closes with a balancing record. For a line,
 * marco first fills the working record w_, then valorUnico adds at most one record or renglones
 * adds one per provider row, both through agregaPartida. Totals gather in suma for cuadre, which
 * must therefore run last. w_, the totals, the partner text and the account cache are members that
 * genera does not reset, so an object serves one preview.
 */
#include "journal/polizas_previo.h"

#include <charconv>

#include "core/error.h"
#include "core/generalutils.h"
#include "db/connection.h"
#include "journal/proveedores.h"
#include "rpc/module.h"

namespace zf::journal {

namespace {

// The widths both declare the columns and cut the texts in agregaPartida, so a change here reaches
// both.
constexpr size_t AnchoCuenta = 30, AnchoTexto = 100, AnchoCuc = 30, AnchoClave = 1;

// The order is a contract with agregaPartida, which appends its values by position; a column added
// or moved here must be added or moved there too.
std::vector<Column> columnasPoliza() {
    return {{"RecId", FieldKind::Integer},
            {"orden", FieldKind::Integer},
            {"cuenta", FieldKind::String, int(AnchoCuenta)},
            {"descripcion", FieldKind::String, int(AnchoTexto)},
            {"descripcion_movto", FieldKind::String, int(AnchoTexto)},
            {"sucursal", FieldKind::Integer},
            {"planta", FieldKind::Integer},
            {"punto_venta", FieldKind::Integer},
            {"referencia", FieldKind::String, int(AnchoTexto)},
            {"cuc", FieldKind::String, int(AnchoCuc)},
            {"cargos", FieldKind::Currency},
            {"abonos", FieldKind::Currency},
            {"clave", FieldKind::WideString, int(AnchoClave)}};
}

// Pads on the left and does not cut: 12 at width 4 gives 0012, -1 gives 00-1, and 12345 stays
// whole.
std::string lpad(const std::string& texto, char relleno, size_t ancho) {
    return texto.size() >= ancho ? texto : std::string(ancho - texto.size(), relleno) + texto;
}

// The search resumes after the inserted text, so a replacement that contains the mark is not
// expanded again and the loop ends. The mark must not be empty, as an empty one would match at
// every position.
std::string reemplazaTodo(std::string texto, std::string_view marca, std::string_view por) {
    for (size_t i = texto.find(marca); i != std::string::npos; i = texto.find(marca, i + por.size()))
        texto.replace(i, marca.size(), por);
    return texto;
}

// Spaces and control characters count as blank. The unsigned cast keeps bytes above 127, such as
// those of accented letters, from comparing as negative and passing for blank.
bool enBlanco(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

// A working text in an integer column: leading zeros dropped, so the padded code 0012 is 12 and the
// code of a branch without equivalence, 00-1, is -1; an empty text is null.
Value entero(const std::string& texto) {
    if (texto.empty()) return {};
    size_t i = texto.find_first_not_of('0');
    // Only zeros were found, as in 0000, so there is no digit left to parse.
    if (i == std::string::npos) return int32_t(0);
    int32_t v = 0;
    auto [fin, ec] = std::from_chars(texto.data() + i, texto.data() + texto.size(), v);
    // The whole text must be consumed: 12A stops early and a number beyond 32 bits reports a range
    // error, and both are rejected here.
    if (ec != std::errc() || fin != texto.data() + texto.size())
        throw Error("'" + texto + "' no es un valor entero válido");
    return v;
}

Currency negativa(Currency c) { return Currency::fromUnits(-c.units()); }

}  // namespace

// A configured line as the preview reads it; null flags read as false.
struct PrevioPoliza::Linea {
    // genera fills this by position in a braced list, so the field order here and there must
    // agree.
    int orden = 0;
    std::string cuentaOrigen, descripcion, referencia, naturaleza, formula;
    bool descripcionConcatena = false, descripcionReemplaza = false, referenciaConcatena = false,
         referenciaReemplaza = false;
    // Anything other than exactly "C" puts the line on the credit side.
    bool cargo() const { return naturaleza == "C"; }
};

PrevioPoliza::PrevioPoliza(rpc::ServerModule& m, PeticionPrevio p, Formulas f)
    : m_(m), p_(std::move(p)), f_(std::move(f)) {}

TablePtr PrevioPoliza::genera() {
    db::Result equiv = m_.db().query(
        "select sucursal_ov, punto_venta from orvantis.equivalencia_sucursales "
        "where empresa_id = $1 and sucursal_id = $2",
        p_.empresa, p_.sucursal);
    // Without a row both codes keep their initial -1, which later pads to 00-1 and is stored as
    // -1.
    if (equiv.rowCount() > 0) {
        equivSucursal_ = equiv.get<int32_t>(0, 0);
        equivPuntoVenta_ = equiv.get<int32_t>(0, 1);
    }
    // This text replaces "&" in descriptions and references only. Accounts take the padded code
    // instead: for equivalence 12 a description shows 12 and an account 0012.
    sucursalComodin_ = equivSucursal_ == -1 ? " (EQUIV_Q7 de la sucursal CON ID " + std::to_string(p_.sucursal) +
                                                  " NO DEFINIDA) "
                                            : std::to_string(equivSucursal_);
    fechaComodin_ = fechaCorta(p_.fechaini.date());
    // The requested partner holds until a family with a partner column overwrites it row by row;
    // lines after that family resolve "%" with its last partner.
    socioComodin_ = p_.socio_nombre;

    db::Result tipo = m_.db().query(R"(
        select tip.clave
          from conceptos_poliza con
          left join tipos_poliza tip on con.tipo_poliza_id = tip.tipo_poliza_id
         where con.concepto_poliza_id = $1 and con.empresa_id = $2)", p_.polizaId, p_.empresa);
    tipoPoliza_ = tipo.rowCount() > 0 ? tipo.get<std::string>(0, 0) : "";
    // Covers a concept that is not found as well as one without a type, and stops before the
    // catalog is built.
    if (tipoPoliza_.empty()) throw Error("La póliza modelo no tiene configurado el tipo de póliza");

    poliza_ = std::make_shared<Table>(columnasPoliza());
    f_.catalogo();

    db::Result filas = m_.db().query(
        "select * from subconceptos_configuracion where concepto_poliza_id = $1 and empresa_id = $2 order by orden",
        p_.polizaId, p_.empresa);
    // The lines are copied out first because handling them runs further queries on the same
    // connection.
    std::vector<Linea> lineas;
    for (size_t i = 0; i < filas.rowCount(); ++i) {
        db::Row r = filas.row(i);
        lineas.push_back({r.get<int32_t>("orden"), r.get<std::string>("cuenta_origen"),
                          r.get<std::string>("descripcion"), r.get<std::string>("referencia"), r.get<std::string>("naturaleza"),
                          r.get<std::string>("formula"), r.get<bool>("descripcion_concatena"),
                          r.get<bool>("descripcion_reemplaza"), r.get<bool>("referencia_concatena"),
                          r.get<bool>("referencia_reemplaza")});
    }

    for (const Linea& l : lineas) {
        // Must come first for the line: it replaces what the previous line's rows left in the
        // working record.
        marco(l);
        // Evaluated for family lines too, though their records take the amounts from the
        // provider's rows; only a type 1 formula uses this value. A type that is neither 1 nor a
        // known family adds no record.
        Currency valor = Currency::fromDouble(f_.evalua(l.formula));
        Currency cargos = l.cargo() ? valor : Currency(), abonos = l.cargo() ? Currency() : valor;
        int tipoFormula = formula::tipoFormula(l.formula);
        if (tipoFormula == 1) {
            valorUnico(cargos, abonos);
        } else if (const formula::Conjunto* c = f_.familia(tipoFormula)) {
            renglones(*c, l);
        }
    }
    cuadre();
    return poliza_;
}

void PrevioPoliza::marco(const Linea& l) {
    w_.orden = l.orden;
    // Set before the account, whose "&" is replaced by this padded code.
    w_.sucursal = lpad(std::to_string(equivSucursal_), '0', 4);
    w_.planta = w_.sucursal;
    w_.puntoVenta = lpad(std::to_string(equivPuntoVenta_), '0', 4);
    w_.cuenta = reemplazaTodo(l.cuentaOrigen, "&", w_.sucursal);
    w_.descripcionCuenta = descripcionCuenta(w_.cuenta);
    w_.descripcionMovto = resuelve(l.descripcion);
    w_.referencia = resuelve(l.referencia);
    // Kept apart because the rows of a family overwrite the working texts, and texto still needs
    // the line's own text for each following row.
    descripcionMovtoLinea_ = w_.descripcionMovto;
    referenciaLinea_ = w_.referencia;
    w_.cuc.clear();
    w_.clave = tipoPoliza_;
}

// Zero and negative values leave no trace.
void PrevioPoliza::valorUnico(Currency cargos, Currency abonos) {
    w_.cargos = cargos;
    w_.abonos = abonos;
    // One of the two is always zero, so the sum is the line's value with its sign.
    if (cargos.units() + abonos.units() <= 0) return;
    agregaPartida();
    suma(cargos, abonos);
}

void PrevioPoliza::renglones(const formula::Conjunto& c, const Linea& l) {
    const Proveedor* p = proveedor(c.proveedor);
    if (!p) throw Error("No existe el proveedor " + c.proveedor);
    Servicio s{p, {}};
    // The provider receives the line's formula, when the family asks for it, ahead of the family's
    // fixed constants.
    if (c.formula) s.constantes.emplace_back(l.formula);
    for (const std::string& k : c.constantes) s.constantes.emplace_back(k);
    Dataset ds = filas(m_, *p, argumentosDe(s, p_.empresa, p_.sucursal, p_.fechaini, p_.fechafin));
    auto columna = [&](const std::string& nombre) {
        int i = ds->findColumn(nombre);
        if (i < 0) throw Error("El proveedor " + c.proveedor + " no devuelve la columna " + nombre);
        return size_t(i);
    };
    auto valor = [&](size_t fila, const std::string& nombre) { return ds->cell(fila, columna(nombre)); };
    // The columns every row reads, found once for the line (only when the rows exist to read them).
    const bool hayFilas = ds->rowCount() > 0;
    // Without rows no column is looked up, so an empty answer raises no missing-column error. The
    // 0 used when a column is not needed is a filler that the loop does not read.
    const size_t colImporte = hayFilas ? columna(c.importe) : 0;
    const size_t colSocio = hayFilas && !c.socio.empty() ? columna(c.socio) : 0;
    const size_t colCuenta = hayFilas && c.cuenta != formula::ReglaCuenta::Linea &&
                                     (c.cuenta == formula::ReglaCuenta::Fila || l.cuentaOrigen.empty())
                                 ? columna(c.columnaCuenta)
                                 : 0;

    for (size_t i = 0; i < ds->rowCount(); ++i) {
        // Set before the texts are built, since resuelve puts it in place of "%".
        if (!c.socio.empty()) socioComodin_ = ds->cell(i, colSocio).asString();
        Value v = ds->cell(i, colImporte);
        Currency importe = v.isNull() ? Currency() : v.asCurrency();
        // The sign text is chosen from the original amount, before a negative one is turned around
        // below, so "{P}" still tells that it was negative.
        Fila fila{[&](const std::string& nombre) { return valor(i, nombre).asString(); },
                  importe.units() < 0 ? c.negativo : c.positivo};
        if (c.descripcion.regla != formula::ReglaTexto::Linea)
            w_.descripcionMovto = texto(c.descripcion, fila, l.descripcionConcatena, l.descripcionReemplaza,
                                        l.descripcion, descripcionMovtoLinea_);
        if (c.referencia.regla != formula::ReglaTexto::Linea)
            w_.referencia = texto(c.referencia, fila, l.referenciaConcatena, l.referenciaReemplaza, l.referencia,
                                  referenciaLinea_);
        if (c.cuenta != formula::ReglaCuenta::Linea) {
            w_.cuenta = c.cuenta == formula::ReglaCuenta::ConfiguradaOFila && !l.cuentaOrigen.empty()
                            ? l.cuentaOrigen
                            : ds->cell(i, colCuenta).asString();
            w_.descripcionCuenta = descripcionCuenta(w_.cuenta);
        }
        for (const formula::Sustitucion& o : c.sustituciones) {
            Value x = valor(i, o.columna);
            // A null read as a number becomes 0, while one read as text is empty and ends as null
            // in the integer columns.
            std::string t = o.comoTexto ? x.asString() : std::to_string(x.isNull() ? 0 : x.asInt());
            switch (o.campo) {
                case formula::Sustitucion::Cuc: w_.cuc = t; break;
                case formula::Sustitucion::Planta: w_.planta = t; break;
                case formula::Sustitucion::Sucursal: w_.sucursal = t; break;
                case formula::Sustitucion::PuntoVenta: w_.puntoVenta = t; break;
            }
        }
        bool cargo = l.cargo();
        // With this flag a debit of -50.00 becomes a credit of 50.00; without it the amount stays
        // negative on its own side.
        if (c.negativoAlOtroLado && importe.units() < 0) {
            cargo = !cargo;
            importe = negativa(importe);
        }
        w_.cargos = cargo ? importe : Currency();
        w_.abonos = cargo ? Currency() : importe;
        // Families without this flag still show their rows but stay out of the totals, so they
        // cannot cause a balancing record.
        if (c.suma) suma(w_.cargos, w_.abonos);
        agregaPartida();
    }
}

// The totals are exact; their difference is rounded to cents, halves to even, before it is compared.
void PrevioPoliza::cuadre() {
    int64_t diferencia = sumaCargos_ - sumaAbonos_;
    Currency importe = Currency::fromDouble(formula::redondea(diferencia < 0 ? -diferencia : diferencia));
    if (importe.units() == 0) return;
    db::Result r = m_.db().query(
        "select cuenta_cuadre from conceptos_poliza where empresa_id = $1 and concepto_poliza_id = $2", p_.empresa,
        p_.polizaId);
    std::string cuentaCuadre = r.rowCount() > 0 ? r.get<std::string>(0, 0) : "";
    // Without a balancing account the preview is returned with its difference, and no error is
    // raised.
    if (enBlanco(cuentaCuadre)) return;
    // Branch, plant, point of sale and cuc carry over from the last working record, so "&" takes
    // that record's branch.
    w_.cuenta = reemplazaTodo(cuentaCuadre, "&", w_.sucursal);
    w_.descripcionCuenta = descripcionCuenta(w_.cuenta);
    w_.descripcionMovto = reemplazaTodo(w_.descripcionCuenta + " #", "#", fechaComodin_);
    w_.referencia = w_.descripcionMovto;
    // Numbered from the records already present, not from the configured order: after five records
    // this one is 6.
    w_.orden = int(poliza_->rowCount()) + 1;
    // The amount goes to the short side: debits of 90.00 against credits of 100.00 give a debit of
    // 10.00.
    w_.cargos = diferencia < 0 ? importe : Currency();
    w_.abonos = diferencia < 0 ? Currency() : importe;
    agregaPartida();
}

// Snapshots the working record, so it must be complete before the call. RecId stays null, and a
// branch, plant or point of sale that is not a number makes entero throw.
void PrevioPoliza::agregaPartida() {
    poliza_->appendRow({Value(),
                        int32_t(w_.orden),
                        leftChars(w_.cuenta, AnchoCuenta),
                        leftChars(w_.descripcionCuenta, AnchoTexto),
                        leftChars(w_.descripcionMovto, AnchoTexto),
                        entero(w_.sucursal),
                        entero(w_.planta),
                        entero(w_.puntoVenta),
                        leftChars(w_.referencia, AnchoTexto),
                        leftChars(w_.cuc, AnchoCuc),
                        w_.cargos,
                        w_.abonos,
                        leftChars(w_.clave, AnchoClave)});
}

void PrevioPoliza::suma(Currency cargos, Currency abonos) {
    // Adds whole currency units, so no rounding builds up over many rows.
    sumaCargos_ += cargos.units();
    sumaAbonos_ += abonos.units();
}

// "#", "&" and "%" each in one pass, in that order, so a mark inside the partner's name stays.
std::string PrevioPoliza::resuelve(const std::string& plantilla) const {
    return reemplazaTodo(reemplazaTodo(reemplazaTodo(plantilla, "#", fechaComodin_), "&", sucursalComodin_), "%",
                         socioComodin_);
}

std::string PrevioPoliza::texto(const formula::TextoFila& t, const Fila& fila, bool concatena, bool reemplaza,
                                const std::string& plantilla, const std::string& textoLinea) const {
    using formula::ReglaTexto;
    // Where both flags are set, joining wins over replacing. Replacing means that the line's text
    // takes the place of the row's: row F12 and line Ventas give "F12 / Ventas" when joined, and
    // Ventas when replaced.
    switch (t.regla) {
        case ReglaTexto::Linea: return textoLinea;
        case ReglaTexto::FilaSobreLinea:
            if (concatena) return t.prefijo + fila.columna(t.columna) + " / " + textoLinea;
            if (reemplaza) return textoLinea;
            return t.prefijo + fila.columna(t.columna);
        case ReglaTexto::FilaSobrePlantilla:
            // The template is resolved again here, so "%" shows this row's partner; textoLinea was
            // resolved in marco, before the rows were read.
            if (concatena) return fila.columna(t.columna) + " / " + resuelve(plantilla);
            if (reemplaza) return resuelve(plantilla);
            return fila.columna(t.columna);
        case ReglaTexto::Plantilla: return resuelve(plantilla);
        case ReglaTexto::FilaResuelta: return resuelve(fila.columna(t.columna));
        case ReglaTexto::Compuesta:
            if (concatena) return compone(t.concatena, fila) + " / " + textoLinea;
            if (reemplaza) return textoLinea;
            return compone(t.sola, fila);
    }
    return textoLinea;
}

// "{S}" the start date, "{P}" the text for the row's sign, "{name}" the row's column.
std::string PrevioPoliza::compone(const std::string& texto, const Fila& fila) const {
    std::string r;
    for (size_t i = 0; i < texto.size();) {
        size_t a = texto.find('{', i);
        if (a == std::string::npos) {
            r.append(texto, i);
            break;
        }
        // Every opening brace needs its closing one, because the scan continues from the position
        // after it.
        size_t b = texto.find('}', a);
        r.append(texto, i, a - i);
        std::string marca = texto.substr(a + 1, b - a - 1);
        r += marca == "S" ? fechaComodin_ : marca == "P" ? fila.signo : fila.columna(marca);
        i = b + 1;
    }
    return r;
}

// One lookup per account and call: the rows of a month repeat a few bank accounts.
const std::string& PrevioPoliza::descripcionCuenta(const std::string& cuenta) {
    // Absent accounts are cached as empty too, so they are not queried again. The returned
    // reference stays valid while other accounts are added, as map nodes do not move.
    auto [i, nueva] = descripciones_.try_emplace(cuenta);
    if (nueva) {
        db::Result r = m_.db().query(
            "select descripcion from cuentas_contables where empresa_id = $1 and cuenta_contable_id = $2", p_.empresa,
            cuenta);
        i->second = r.rowCount() > 0 ? r.get<std::string>(0, 0) : "";
    }
    return i->second;
}

}  // namespace zf::journal
