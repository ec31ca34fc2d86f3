// The preview over the RPC port: company 1's journal type, branch equivalences and accounts, its
// configured lines and the records as texts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zf::test {

const std::string Prefijo = "Error en TdmPolizas.GeneraPrevioPoliza.\r\n";
const char* const Ini = "2021-03-01T00:00:00";
const char* const Fin = "2021-03-31T00:00:00";

// The defaults make a complete line, so a test sets just the fields it is about. Two lines left at
// their defaults share orden 1, so a test of the order has to number them.
struct Linea {
    int orden = 1;
    std::string cuenta = "4101-&", descripcion = "VENTA #", referencia = "REF &", naturaleza = "C", formula;
    bool descripcionConcatena = false, descripcionReemplaza = false, referenciaConcatena = false,
         referenciaReemplaza = false;
};

// Company 1 with journal type "D", branch 9 coded 12 (point of sale 3) and branch 8 coded 7 in the
// administrative application, and the ledger accounts of branch 12.
class PrevioTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::modulosPoliza();
        // Types 2 and 3 hold a null and an empty clave, two different cases, which a test reaches
        // by passing 2 or 3 as tipo to concepto.
        test::sql().exec("insert into tipos_poliza (tipo_poliza_id, clave, descripcion) values (1, 'D', 'DIARIO'), "
                         "(2, null, 'SIN CLAVE'), (3, '', 'CLAVE VACIA')");
        test::sql().exec("insert into orvantis.equivalencia_sucursales (empresa_id, sucursal_id, sucursal_ov, "
                         "punto_venta) values (1, 9, 12, 3), (1, 8, 7, 5)");
        // Code 7 gets a sales account but no 1102-0007, while code 12 has both kinds. The account
        // 4101-& holds the mark as a literal character, so a lookup of the unreplaced text finds a
        // row too.
        test::sql().exec(R"(
            insert into cuentas_contables (empresa_id, cuenta_contable_id, descripcion)
            values (1, '4101-0012', 'VENTAS SUCURSAL 12'), (1, '1102-0012', 'BANCOS SUCURSAL 12'),
                   (1, '1102-01', 'BANCO UNO'), (1, '1102-02', 'BANCO DOS'), (1, '4101-0007', 'VENTAS SUCURSAL 7'),
                   (1, '4101-&', 'CUENTA CON MARCA'))");
        concepto(1, "1102-&");
    }
    // An empty optional stores a null balancing account, which differs from an empty text.
    static void concepto(int id, const std::optional<std::string>& cuadre, int tipo = 1) {
        test::sql().exec(R"(
            insert into conceptos_poliza (empresa_id, concepto_poliza_id, descripcion_concepto_poliza, cuenta_cuadre,
                                          tipo_poliza_id, modulo_poliza)
            values (1, $1, 'CONCEPTO', $2, $3, 'VEN'))",
                         id, cuadre, tipo);
    }
    // The condition names no concept: every concept of company 1 changes, so one that needs
    // another account has to be added after this call.
    static void cuadre(const std::optional<std::string>& cuenta) {
        test::sql().exec("update conceptos_poliza set cuenta_cuadre = $1 where empresa_id = 1", cuenta);
    }
    // The id is the incremented counter, so the first line of a test gets 1 and the second 2. The
    // placeholders follow the column list, not the field order of Linea: orden is $6 and the
    // concept $7.
    void linea(const Linea& l, int concepto = 1) {
        test::sql().exec(R"(
            insert into subconceptos_configuracion (subconcepto_id, cuenta_origen, descripcion, referencia, naturaleza,
                                                    orden, empresa_id, concepto_poliza_id, formula,
                                                    descripcion_concatena, descripcion_reemplaza,
                                                    referencia_concatena, referencia_reemplaza)
            values ($1, $2, $3, $4, $5, $6, 1, $7, $8, $9, $10, $11, $12))",
                         ++lineas_, l.cuenta, l.descripcion, l.referencia, l.naturaleza, l.orden, concepto, l.formula,
                         l.descripcionConcatena, l.descripcionReemplaza, l.referenciaConcatena,
                         l.referenciaReemplaza);
    }
    // Clears the lines of every concept but leaves lineas_ as it is: after two lines and a call
    // here, the next one gets id 3.
    static void borraLineas() { test::sql().exec("delete from subconceptos_configuracion"); }
    // The array is positional: fin comes last among the parameters here but fourth in the call,
    // before the concept.
    Json llamada(int sucursal, const std::string& socio = "", const char* ini = Ini, int concepto = 1,
                 const char* fin = Fin) {
        return Json::array({1, sucursal, ini, fin, concepto, "ZF", socio, 1});
    }
    TablePtr previo(int sucursal = 9, const std::string& socio = "", const char* ini = Ini, int concepto = 1,
                    const char* fin = Fin) {
        return test::table(s.result("TdmPolizas.GeneraPrevioPoliza", llamada(sucursal, socio, ini, concepto, fin))[0]);
    }
    std::string error(int sucursal = 9, int concepto = 1) {
        return s.error("TdmPolizas.GeneraPrevioPoliza", llamada(sucursal, "", Ini, concepto));
    }
    // A record as "orden|cuenta|descripcion|descripcion_movto|sucursal|planta|punto_venta|referencia|cuc|
    // cargos|abonos|clave", a null integer as "-".
    static std::string fila(const TablePtr& t, size_t i) {
        std::string r;
        for (const char* c : {"orden", "cuenta", "descripcion", "descripcion_movto", "sucursal", "planta",
                              "punto_venta", "referencia", "cuc", "cargos", "abonos", "clave"}) {
            Value v = t->cell(i, c);
            // The separator depends on the text so far being non-empty, which holds once orden,
            // the first column, is written. The null test covers every column listed, so a null
            // text gives - while an empty one leaves nothing between two bars.
            r += (r.empty() ? "" : "|") + (v.isNull() ? std::string("-") : v.asString());
        }
        return r;
    }
    static std::vector<std::string> filas(const TablePtr& t) {
        std::vector<std::string> v;
        for (size_t i = 0; i < t->rowCount(); ++i) v.push_back(fila(t, i));
        return v;
    }
    // The texts of one column, joined by commas.
    static std::string columna(const TablePtr& t, const char* c) {
        std::string r;
        for (size_t i = 0; i < t->rowCount(); ++i) r += (i ? "," : "") + t->cell(i, c).asString();
        return r;
    }
    // Company 1, branch 9 and status CAP are fixed. The default account 31 is the first row of
    // cuentasBancarias, and the default date lies inside Ini to Fin.
    static void deposito(double importe, const std::string& refDeposito, const std::string& refDocumento,
                         int cuenta = 31, const char* fecha = "2021-03-05") {
        test::sql().exec(R"(
            insert into depositos (empresa_id, sucursal_id, cuenta_bancaria_id, fecha_operacion, estatus, importe,
                                   referencia_deposito, referencia_documento)
            values (1, 9, $1, $2::date, 'CAP', $3, $4, $5))",
                         cuenta, fecha, importe, refDeposito, refDocumento);
    }
    // Accounts 31 and 32 point at ledger accounts that SetUp inserts; 33 has a null one, for the
    // case without a ledger account.
    static void cuentasBancarias() {
        test::sql().exec(R"(
            insert into cuentas_bancarias (cuenta_bancaria_id, empresa_id, clave_cuenta, cuenta_contable_id, descripcion)
            values (31, 1, 'BAN-1', '1102-01', 'BANCO UNO'), (32, 1, 'BAN-2', '1102-02', 'BANCO DOS'),
                   (33, 1, 'BAN-3', null, 'SIN CUENTA'))");
    }

    test::LoggedServer s;
    int lineas_ = 0;
};

}  // namespace zf::test
