// The text rules of the ERP link that the warehouse's senders and the ERP's own both follow: how an
// answer is read, how a list parameter is read and how a stored CFDI is sent.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zf {

// Whether a text is empty once blanks and control characters are ignored (how the ERP's answers are read).
bool vacio(std::string_view s);
// Ids of a list parameter, each item a trimmed integer; another item is refused by its text.
std::vector<int32_t> listaIds(const std::string& texto);
// The stored CFDI as the credit carries it: read as UTF-8 (else Windows-1252), cut at "<xml" (else
// "<cfdi") and with the accents of a doubly encoded text repaired.
std::string preparaXml(const std::string& blob);
// The same over UTF-8 text, cut at `inicio` (else "<cfdi"): the invoices start at "<?xml".
std::string preparaXmlDesde(std::string texto, std::string_view inicio);

}  // namespace zf
