// Settlement files of the station control system, of a chosen shape, checked against
// tests/fixtures/station/poliza.xsd as they are written.
#pragma once
#include <string>

namespace zf::test {

struct FormaPoliza {
    int liquidaciones = 1;
    int primeraLiquidacion = 1001;  // station id of the first settlement, the next ones follow
    int dispensario = 15;           // tickets are <dispensario> * 10000 + a sequence of the file
    int despachador = 10;           // station dispatcher id (iddesp) of every settlement
    std::string turno = "1";        // fechaturno is "dd/mm/yyyy-T<turno>"
    std::string fecha = "2021-03-10";
    // Lines of each settlement.
    int combustibles = 1;   // fuel sold: station product keys 1, 2, 3 in turn, `litros` litres at 20.00
    int litros = 10;
    int retornos = 0;       // fuel returned, 1 litre of product 1
    int otros = 0;          // other products: key "A1", 2 at 50.00
    int clientes = 0;       // credit customers (station ids 501, 502, …) under one section and station
    int transacciones = 1;  // credit tickets per customer: 10 litres of product 1 at 20.00
    // An issuer or a section is written only with transactions under it.
    int tarjetas = 0;       // card payments of 150.00, issuer referencia "BANCO1"
    int electronicos = 0;   // electronic vouchers of 100.00
    int comerciales = 0;    // commercial vouchers of customer 601, each with `consumos` goods
    int consumos = 1;
    // The income concept "efectivo" carries what the sales leave after jarreos, credits, cards and vouchers.
    bool ingresos = true;
    // Optional branches: false leaves the element out entirely.
    bool resumen = true, egresos = true, identificadores = true, tarjetasBancarias = true,
         valesElectronicos = true, valesComerciales = true;
    bool extras = true;  // gastos, impuestos, estadisticas, inventario
    std::string encoding = "UTF-8";  // as declared; "ISO-8859-1" writes Latin-1 bytes
};

// The file's text; raises when it does not validate against the schema.
std::string archivoPoliza(const FormaPoliza& forma);
// "" when the text validates against the schema, else the validator's messages.
std::string validaPoliza(const std::string& xml);

}  // namespace zf::test
