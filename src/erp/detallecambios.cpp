/*
 * Serializes a partner's changes into one byte string: a signature and version, a table of four
 * column descriptions, then each row's cells in that same column order. No row count or end mark
 * is written, so the rows run to the end of the bytes.
 */
#include "erp/detallecambios.h"

#include <cstdint>
#include <cstring>

#include "core/generalutils.h"
#include "core/text.h"

namespace zf::erp {

namespace {

void entero32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}
void entero16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

// A cell is a flag byte, then for a present value its length and bytes; an empty string still
// gives flag 1 and length 0. The length is taken after conversion.
void valor(std::string& out, const std::optional<std::string>& v, size_t ancho) {
    if (!v) {
        out += char(0);
        return;
    }
    std::string bytes = utf8ToWindows1252(leftChars(*v, ancho));
    out += char(1);
    entero32(out, uint32_t(bytes.size()));
    out += bytes;
}

}  // namespace

std::string streamDetalle(const std::vector<CambioSocio>& filas) {
    struct Campo {
        const char* nombre;
        uint32_t ancho;
    };
    static const Campo kCampos[] = {{"concepto", 30}, {"valorAnt", 100}, {"valorAct", 100}, {"cambio", 20}};
    std::string out = "Ver";
    const double version = 1.91;
    uint64_t bits = 0;
    std::memcpy(&bits, &version, sizeof bits);
    for (int i = 0; i < 8; ++i) out += char((bits >> (8 * i)) & 0xFF);
    entero32(out, 4);
    for (const Campo& c : kCampos) {
        entero32(out, c.ancho);
        entero16(out, 1);
        entero16(out, uint16_t(std::strlen(c.nombre) + 1));
        out += c.nombre;
        out += char(0);
    }
    for (const CambioSocio& f : filas) {
        valor(out, f.concepto, 30);
        valor(out, f.valorAnt, 100);
        valor(out, f.valorAct, 100);
        valor(out, f.cambio, 20);
    }
    return out;
}

}  // namespace zf::erp
