/*
 * Reads answers and id lists of the ERP link and readies stored CFDI text for sending. preparaXml
 * only settles the encoding and hands over to preparaXmlDesde, which drops what precedes the start
 * marker and then rewrites accent sequences in place. One bad id refuses the whole list, whereas a
 * document without a marker passes on uncut.
 */
#include "core/textoerp.h"

#include <algorithm>

#include "core/error.h"
#include "core/generalutils.h"
#include "core/ini.h"
#include "core/text.h"

namespace zf {

bool vacio(std::string_view s) {
    // The cast keeps bytes from 0x80 up, negative in a signed char, from counting as blanks.
    return std::all_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) <= ' '; });
}

std::vector<int32_t> listaIds(const std::string& texto) {
    std::vector<int32_t> ids;
    if (trim(texto).empty()) return ids;
    std::vector<std::string> piezas;
    ParseDelimited(piezas, texto, ",");
    for (const std::string& p : piezas) {
        std::vector<int32_t> uno;
        try {
            uno = parseIdList(p);
        } catch (const std::exception&) {
        }
        // A piece that failed to parse leaves uno empty, so this test refuses it along with one
        // that yields several ids.
        if (uno.size() != 1)
            throw Error("La lista contiene un identificador que no es un número entero: " + excerpt(p));
        ids.push_back(uno[0]);
    }
    return ids;
}

std::string preparaXml(const std::string& blob) {
    return preparaXmlDesde(isValidUtf8(blob) ? blob : windows1252ToUtf8(blob), "<xml");
}

std::string preparaXmlDesde(std::string t, std::string_view inicio) {
    if (t.empty()) return t;
    size_t p = t.find(inicio);
    if (p == std::string::npos) p = t.find("<cfdi");
    if (p != std::string::npos) t.erase(0, p);
    static const std::pair<const char*, const char*> kCambios[] = {
        {"\xC3\x83\xC2\xA1", "\xC3\xA1"}, {"\xC3\x83\xC2\xA9", "\xC3\xA9"},     {"\xC3\x83\xC2\xAD", "\xC3\xAD"},
        {"\xC3\x83\xC2\xB3", "\xC3\xB3"}, {"\xC3\x83\xC2\xBA", "\xC3\xBA"},     {"\xC3\x83\xE2\x80\xB0", "\xC3\x89"},
        {"\xC3\x83\xE2\x80\x9C", "\xC3\x93"}, {"\xC3\x83\xC5\xA1", "\xC3\x9A"}, {"\xC3\x83\xC2\xB1", "\xC3\xB1"},
        {"\xC3\x83\xE2\x80\x98", "\xC3\x91"}, {"\xC3\x80", "A"}, {"\xC3\x88", "E"}, {"\xC3\x8C", "I"},
        {"\xC3\x92", "O"}, {"\xC3\x99", "U"}, {"\xC3\xA0", "a"}, {"\xC3\xA8", "e"}, {"\xC3\xAC", "i"},
        {"\xC3\xB2", "o"}, {"\xC3\xB9", "u"}};
    // Each search resumes after the text just written, so an entry does not match its own
    // replacement. C3 83 C2 A1 becomes C3 A1 (á), while a grave à, C3 A0, becomes a plain a.
    for (const auto& [de, a] : kCambios) {
        std::string_view d(de);
        for (size_t i = t.find(d); i != std::string::npos; i = t.find(d, i + std::string_view(a).size()))
            t.replace(i, d.size(), a);
    }
    return t;
}

}  // namespace zf
