// TdmLiqDespachador: the status flow of a settlement: confirmation, cancellation, application and their
// undoing, with the deposits they make or cancel.
#include "station/liqdespachador.h"

namespace zf::station {

// The settlement's deposits are cancelled and detached; their document reference names the settlement.
void TdmLiqDespachador::anulaDepositos(int liquidacion, const std::string& referencia) {
    // For settlement 45 and the prefix "LIQ. " the document reference becomes "LIQ. 45". Since
    // liquidacion_id is set to null, a second call for the same settlement finds no deposits and
    // changes nothing.
    db().exec(R"(
        update depositos
           set referencia_documento = $2::text || $1::integer, liquidacion_id = null, renglon = null, estatus = 'CAN'
         where liquidacion_id = $1)", liquidacion, referencia);
}

// The status change shared by confirmation, cancellation and cancelaLiquidacionPROC.
void TdmLiqDespachador::cambiaEstatus(int liquidacion, const std::string& nuevo, int usuario) {
    // cancelaLiquidacionPROC calls this method with its own transaction already open. The commit
    // at the end must then leave the final word to the outer one, while a call through
    // actualizaEstatus has this transaction alone.
    db::Transaction tx(db());
    // The header is read before the updates because c.estatus goes into the log as the previous
    // status. Read later, it would already hold the new one.
    Cabecera c = cabecera(liquidacion);
    bool cancela = nuevo == "CAN";
    if (cancela)
        anulaDepositos(liquidacion, "LIQ. ");
    // The table names come from this fixed list and are joined into the statement, as a name
    // cannot be bound. The status and the id are bound values.
    for (const char* tabla : {"liquidaciones", "liquidaciones_productos", "liquidaciones_otros_productos",
                              "liquidaciones_ventas"})
        db().exec("update " + std::string(tabla) + " set estatus = $2 where liquidacion_id = $1", liquidacion, nuevo);
    // A cancelled settlement's sale notes lose their receivables state, so they are no longer
    // marked as pending transfer.
    if (cancela)
        db().exec("update liquidaciones_ventas set estatuscxc = null, estatusdocto = null where liquidacion_id = $1",
                  liquidacion);
    db().exec("update liquidaciones_pagos set estatus = $2 where liquidacion_id = $1", liquidacion, nuevo);
    registrarBitacora(liquidacion, c.empresa, c.sucursal, usuario, nuevo, c.estatus);
    tx.commit();
}

void TdmLiqDespachador::actualizaEstatus(int LiquidacionId, const std::string& estatusNuevo, int UsuarioId) {
    guarded("Error en TdmLiqDespachador.actualizaEstatus ", [&] { cambiaEstatus(LiquidacionId, estatusNuevo, UsuarioId); });
}

// This writes APL on the header and the lines and nothing more. Making the deposits and setting
// corte_aplicado and traspasado belong to aplicarLiquidacion.
void TdmLiqDespachador::confirmaLiquidacion(int liquidacionId, int UsuarioId) {
    actualizaEstatus(liquidacionId, "APL", UsuarioId);
}

// The value CAN is what makes cambiaEstatus cancel the deposits and clear the receivables state as
// well.
void TdmLiqDespachador::cancelaLiquidacion(int liquidacionId, int UsuarioId) {
    actualizaEstatus(liquidacionId, "CAN", UsuarioId);
}

// One deposit per transferable payment: only the lines this very statement turns transferred get one,
// so a second application, or one running at the same time, adds none.
void TdmLiqDespachador::depositaPagos(int liquidacion) {
    // The update hands the lines it has just flagged to the insert, so flag and deposit are made
    // by one statement. Of three payments where one is transferable and not yet transferred, one
    // deposit results. A null traspasado counts as not transferred. Callers must run this before
    // they set traspasado themselves, since a line already flagged gets no deposit.
    db().exec(R"(
        with pagos as (
            update liquidaciones_pagos set traspasado = true
             where liquidacion_id = $1 and traspasable and not coalesce(traspasado, false)
         returning *)
        insert into depositos (empresa_id, sucursal_id, fecha_operacion, fecha_envio, tipo_deposito_id,
                               referencia_deposito, referencia_documento, cuenta_bancaria_id, importe,
                               tipo_poliza_id, tipo_envio_id, usuario_id, liquidacion_id, renglon, estatus,
                               corte_aplicado, origen)
        select empresa_id, sucursal_id, dep_fecha_operacion, dep_fecha_envio, dep_tipo_deposito_id,
               referencia, dep_referencia_documento, dep_cuenta_bancaria_id, redondea_moneda(importe),
               dep_tipo_poliza_id, dep_tipo_envio_id, usuario_id, liquidacion_id, renglon, 'IMP', 'N', 'CAJA'
          from pagos
         order by renglon)", liquidacion);
}

// Status and cut flag on the five tables, with what the sale notes and the payments change besides.
void TdmLiqDespachador::marcaLineas(int liquidacion, const std::string& estatus, const std::string& corte,
                                    const std::string& notas, const std::string& pagos) {
    // notas and pagos are pieces of SQL that go into the statement as they stand, so they must be
    // fixed text from the code and begin with a comma. With ", traspasado = false" the payments
    // statement reads "set estatus = $2, corte_aplicado = $3, traspasado = false where
    // liquidacion_id = $1".
    const std::string set = " set estatus = $2, corte_aplicado = $3";
    const std::string where = " where liquidacion_id = $1";
    db().exec("update liquidaciones_ventas" + set + notas + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones_productos" + set + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones_pagos" + set + pagos + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones_otros_productos" + set + where, liquidacion, estatus, corte);
    db().exec("update liquidaciones" + set + where, liquidacion, estatus, corte);
}

bool TdmLiqDespachador::aplicarLiquidacion(int liquidacion_id, int usuario_id) {
    return guarded("Error en TdmLiqDespachador.aplicarLiquidacion. ", [&] {
        db::Transaction tx(db());
        Cabecera c = cabecera(liquidacion_id);
        // This must come before marcaLineas, which sets traspasado on the transferable payments.
        // In the reverse order depositaPagos would find them already transferred and make no
        // deposit.
        depositaPagos(liquidacion_id);
        // A note receivables already took keeps its states: making it pending again would let it
        // become a second receivable document.
        marcaLineas(liquidacion_id, "APL", "SI",
                    ", estatusdocto = case when estatuscxc is null then 'APL' else estatusdocto end,"
                    " estatuscxc = coalesce(estatuscxc, 'PTR')",
                    ", traspasado = traspasable");
        registrarBitacora(liquidacion_id, c.empresa, c.sucursal, usuario_id, "APL", c.estatus);
        tx.commit();
        return true;
    });
}

bool TdmLiqDespachador::desaplicarLiquidacion(int liquidacion_id, int usuarioId) {
    return guarded("Error en TdmLiqDespachador.desaplicarLiquidacion. ", [&] {
        db::Transaction tx(db());
        Cabecera c = cabecera(liquidacion_id);
        // This is checked before the first write, because the step below clears the receivables
        // state of the sale notes, and a note that already has a document must keep it.
        if (db().value<int64_t>("select count(*) from documentos_cxc where liquidacion_id = $1", liquidacion_id) > 0)
            throw Error("La liquidación cuenta ya con notas de venta traspasadas a crédito. No se puede desaplicar. "
                        "Realice Otra consulta para actualizar la iformación");
        // Setting traspasado back to false lets a later application make the deposits again, as
        // depositaPagos takes just the lines that are not flagged.
        marcaLineas(liquidacion_id, "CAP", "NO", ", estatuscxc = null, estatusdocto = null", ", traspasado = false");
        anulaDepositos(liquidacion_id, "IMPORTADO DE LIQ. ");
        registrarBitacora(liquidacion_id, c.empresa, c.sucursal, usuarioId, "CAP", c.estatus);
        tx.commit();
        return true;
    });
}

// False means that the settlement does not exist in that company and branch, or that one kind of
// line stands wholly in a status other than CAP. Nothing is changed here, so the answer holds for
// the moment of the call.
bool TdmLiqDespachador::liquidacionEsCancelablePROC(int empresa_id, int sucursal_id, int liquidacion_id) {
    return guarded("Error en TdmLiqDespachador.liquidacionEsCancelablePROC. ", [&] {
        const char* existe = R"(
            select 1 from liquidaciones where empresa_id = $1 and sucursal_id = $2 and liquidacion_id = $3)";
        if (db().query(existe, empresa_id, sucursal_id, liquidacion_id).rowCount() == 0) return false;
        // The header's own status is not compared; a kind of line with one status other than "CAP" is.
        for (const char* tabla : {"liquidaciones_productos", "liquidaciones_otros_productos", "liquidaciones_ventas",
                                  "liquidaciones_pagos"}) {
            // A kind without lines returns no row and does not block the cancellation. If the
            // payments are all APL, the single row says APL and the answer is false.
            db::Result r = db().query("select distinct estatus from " + std::string(tabla) +
                                          " where empresa_id = $1 and sucursal_id = $2 and liquidacion_id = $3",
                                      empresa_id, sucursal_id, liquidacion_id);
            if (r.rowCount() == 1 && r.get<std::string>(0, 0) != "CAP") return false;
        }
        return true;
    });
}

bool TdmLiqDespachador::cancelaTraspasoPROC(int empresa_id, int sucursal_id, int liquidacion_id) {
    return guarded("Error en TdmLiqDespachador.cancelaTraspasoPROC. ", [&] {
        db::Transaction tx(db());
        db::Result r = db().query("select * from proc_cancela_traspaso($1, $2, $3)", empresa_id, sucursal_id,
                                  liquidacion_id);
        // The routine's work is committed before its text is judged. A false result therefore
        // reports on the answer and undoes nothing.
        tx.commit();
        if (r.rowCount() == 0 || r.columnCount() == 0) return false;
        std::string texto = r.get<std::string>(0, 0);
        // Characters are counted, not bytes: in UTF-8 the bytes of the form 10xxxxxx continue a
        // character and are skipped. "Liquidación" has 12 bytes but 11 characters, which is more
        // than 10 and gives true. A text of exactly 10 characters gives false.
        size_t caracteres = 0;
        for (unsigned char ch : texto)
            if ((ch & 0xC0) != 0x80) ++caracteres;
        return caracteres > 10;
    });
}

// The status change and the routine commit together: a failing routine leaves the settlement as it was.
bool TdmLiqDespachador::cancelaLiquidacionPROC(int empresa_id, int sucursal_id, int liquidacion_id) {
    // The transaction is opened outside both guarded blocks so that it spans them. Each block
    // keeps its own error text, and the one commit comes after the routine has run.
    db::Transaction tx(db());
    guarded("Error en TdmLiqDespachador.actualizaEstatus ", [&] {
        Cabecera c = cabecera(liquidacion_id);
        // The company and branch are compared before anything is written. A settlement that
        // belongs elsewhere is reported as not existing.
        if (c.empresa != empresa_id || c.sucursal != sucursal_id)
            throw Error("No existe la liquidación " + std::to_string(liquidacion_id) + ".");
        cambiaEstatus(liquidacion_id, "CAN", session().usuarioId);
    });
    guarded("Error en TdmLiqDespachador.cancelaLiquidacionPROC. ", [&] {
        // The routine's rows are not read: here a failure shows itself by an exception alone,
        // which skips the commit.
        db().query("select * from proc_cancela_liquidacion($1, $2, $3)", empresa_id, sucursal_id, liquidacion_id);
        tx.commit();
    });
    return true;
}

}  // namespace zf::station
