// The preview of a model journal-entry concept for a company, a branch (0 = all) and a period: one
// record per configured line or per row of its family, then the balancing line. Writes nothing.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/value.h"
#include "journal/formula.h"

namespace zf::rpc { class ServerModule; }

namespace zf::journal {

struct PeticionPrevio {
    int empresa = 0, sucursal = 0;
    DateTime fechaini, fechafin;
    int polizaId = 0;
    std::string socio_nombre;
};

// What the preview asks of the module's formula evaluation.
struct Formulas {
    std::function<void()> catalogo;                           // builds the origin catalog
    std::function<double(const std::string&)> evalua;         // a line's value, rounded
    std::function<const formula::Conjunto*(int)> familia = formula::conjunto;
};

// The state of one preview: the working fields of the record being built, the totals, the partner
// text and the records.
class PrevioPoliza {
public:
    PrevioPoliza(rpc::ServerModule& m, PeticionPrevio p, Formulas f);
    TablePtr genera();

private:
    struct Linea;
    struct Campos {
        int orden = 0;
        std::string cuenta, descripcionCuenta, descripcionMovto, sucursal, planta, puntoVenta, referencia, cuc,
            clave;
        Currency cargos, abonos;
    };

    void marco(const Linea& l);
    void valorUnico(Currency cargos, Currency abonos);
    void renglones(const formula::Conjunto& c, const Linea& l);
    void cuadre();
    void agregaPartida();
    void suma(Currency cargos, Currency abonos);

    // The row being written, as its texts read it.
    struct Fila {
        std::function<std::string(const std::string&)> columna;  // a column's text, null as empty
        const std::string& signo;                                // "{P}"
    };
    std::string resuelve(const std::string& plantilla) const;
    std::string texto(const formula::TextoFila& t, const Fila& fila, bool concatena, bool reemplaza,
                      const std::string& plantilla, const std::string& textoLinea) const;
    std::string compone(const std::string& texto, const Fila& fila) const;
    const std::string& descripcionCuenta(const std::string& cuenta);

    rpc::ServerModule& m_;
    PeticionPrevio p_;
    Formulas f_;
    int equivSucursal_ = -1, equivPuntoVenta_ = -1;
    std::string sucursalComodin_, fechaComodin_, socioComodin_, tipoPoliza_;
    std::string descripcionMovtoLinea_, referenciaLinea_;
    Campos w_;
    int64_t sumaCargos_ = 0, sumaAbonos_ = 0;  // currency units
    std::map<std::string, std::string> descripciones_;
    TablePtr poliza_;
};

}  // namespace zf::journal
