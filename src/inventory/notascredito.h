// What the supplier credit note's writers share: the note's own module and the ERP's import both
// register notes with the same lines and ledger movements.
#pragma once
#include <functional>
#include <string>

#include "core/dataset.h"
#include "core/settings.h"
#include "db/connection.h"
#include "rpc/names.h"
#include "inventory/kardex.h"
#include "organisation/parametrosinterfaz.h"

namespace zf::inventory {

// The ledger movement of a note's line, value only: a discount lowers the value ("S", no quantity, at
// the line's total discount), a return takes out `salida`, the negated quantity, at its cost ("E").
kardex::Movimiento movimientoNota(const kardex::Llave& llave, int tipoMovto, int id, const DateTime& fecha,
                                  const std::string& costoProm, int usuario, bool prorrateo,
                                  const std::string& salida, const std::string& costo, const std::string& descuento);

// A supplier credit note as a client registers it, with the lines of `dsDet`.
struct NotaCredito {
    int empresa = 0, sucursal = 0, almacen = 0, socio = 0, usuario = 0;
    Currency subtotal, iva, total;
    DateTime fecha;
    std::string estatus, observaciones, referencia, enviado_cxp, tipo, lista_entradas;
    bool desde_entrada = false;
    Bytes xml;
    std::string cfd_version;
    bool prorrateo = false;
};

// The texts of the lookups each writer names as its own in their errors.
struct PrefijosNota {
    const char* metodoCosteo;  // "Error en TdmNotasCredito.obtener_metodo_costeo. "
    const char* existencias;   // "Error en TdmNotasCredito.getInfoExistencias. "
};

// InsertarNotaCredito of both writers: the header, each line with its ledger row, stock and entry links,
// and the log row, in one transaction (the caller's when one is open); returns the note's id. A line of
// another company is refused; under PEPS a return names the layer it leaves (its age date, else the entry
// line's oldest open layer) at the layer's cost. When the company's settings ask for payables in line,
// `envia` sends the note after the commit; a failed sending only leaves its cause in the note's log.
int registraNotaCredito(db::Connection& c, const Settings& s, const NotaCredito& n, const DataSource& det,
                        const PrefijosNota& p, const std::function<void(int id)>& envia);

// The published InsertarNotaCredito of both modules that register notes, with the arguments their
// clients send; the module gives `insertaNota`, which names its prefixes, its answer and its sending.
template <class Modulo>
class InsertaNotaCredito {
public:
    int InsertarNotaCredito(int empresa, int sucursal, int almacen, int socio, int usuario, Currency subtotal,
                            Currency iva, Currency total, DateTime fecha, const std::string& estatus,
                            const std::string& observaciones, const std::string& referencia,
                            const std::string& enviado_cxp, const std::string& tipo, const std::string& lista_entradas,
                            bool desde_entrada, const Dataset& dsDet, const Bytes& pxml, const std::string& cfd_version,
                            bool prorrateo) {
        return static_cast<Modulo&>(*this).insertaNota(
            NotaCredito{empresa, sucursal, almacen, socio, usuario, subtotal, iva, total, fecha, estatus, observaciones,
                        referencia, enviado_cxp, tipo, lista_entradas, desde_entrada, pxml, cfd_version, prorrateo},
            dsDet);
    }
    // The method as a member of the module, the form a registration takes.
    static constexpr auto metodo() { return deModulo(&InsertaNotaCredito::InsertarNotaCredito); }

private:
    template <class R, class... A> static constexpr auto deModulo(R (InsertaNotaCredito::*f)(A...)) {
        return static_cast<R (Modulo::*)(A...)>(f);
    }
};

inline const rpc::Arg kParametrosNotaCredito[] = {
    to::company("empresa"), to::branch("sucursal"), to::row("almacen", "inventarios.inv_almacenes", "almacen_id"),
    to::row("socio", "clientes", "cliente_id"), to::user("usuario"), "subtotal", "iva", "total", "fecha",
    to::nothing("estatus"), to::nothing("observaciones"), to::nothing("referencia"), to::nothing("enviado_cxp"), to::nothing("tipo"),
    // Its entries are looked up under the note's company only.
    to::nothing("lista_entradas"), "desde_entrada",
    to::rows("dsDet", {{"articulo_id", "inventarios.inv_articulos", "articulo_id"},
                       {"entrada_origen", "inventarios.inv_entradas_almacen", "entrada_almacen_id"},
                       {"det_entrada_origen", "inventarios.inv_entradas_almacen_detalle", "entrada_almacen_det_id"}}),
    to::nothing("pxml"), to::nothing("cfd_version"), "prorrateo"};

// The value-only ledger writer of a note and of its cancellation: a value moved over no existence would
// divide by zero, so the movement is refused.
void afectaKardexNota(db::Connection& c, const kardex::Movimiento& m, const std::string& codigo);

}  // namespace zf::inventory
