/*
 * Reads fixture files whole and validates XML with libxml2, returning the problems as text, where
 * an empty string means valid. Both validators hand libxml2 the same callback, which appends its
 * messages to a std::string passed as context. They differ in the life of the schema: the CFDI one
 * is compiled from disk and kept behind a mutex, the other is compiled from a fixture and freed
 * within the call.
 */
#include "fixtures.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zf::test {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Variadic because libxml2 reports errors and warnings printf style. ctx must be a live
// std::string; a message longer than 2047 bytes is cut to fit the buffer.
void collect(void* ctx, const char* fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *static_cast<std::string*>(ctx) += buf;
}

}  // namespace

std::string fixture(const std::string& relativePath) {
    std::string path = std::string(ZF_SOURCE_DIR) + "/tests/fixtures/" + relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no fixture " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The schemas ship in tests/fixtures/sat; ZF_SAT_DIR points at another copy in the same layout.
std::string satSchemaDir() {
    const char* other = std::getenv("ZF_SAT_DIR");
    std::string dir = (other && *other ? std::string(other) : std::string(ZF_SOURCE_DIR) + "/tests/fixtures/sat") + "/cfd";
    // Only the invoice schema is probed; the stamp and payment files are not looked for here.
    return exists(dir + "/3/cfdv33.xsd") ? dir : "";
}

std::string validateCfdi33(const std::string& xml) {
    static std::mutex m;
    static xmlSchemaPtr schema = nullptr;
    static std::string loadErrors;
    std::lock_guard lock(m);
    // A failed load leaves the pointer null, so the next call tries again; a loaded schema stays
    // for the rest of the process.
    if (!schema) {
        std::string dir = satSchemaDir();
        if (dir.empty()) return "sin esquemas del SAT";
        // One schema that imports the invoice, the stamp and the payment complement.
        std::string wrapper = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                              "<xs:import namespace=\"http://www.sat.gob.mx/cfd/3\" schemaLocation=\"" +
                              dir + "/3/cfdv33.xsd\"/>"
                              "<xs:import namespace=\"http://www.sat.gob.mx/TimbreFiscalDigital\" schemaLocation=\"" +
                              dir + "/TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd\"/>"
                              "<xs:import namespace=\"http://www.sat.gob.mx/Pagos\" schemaLocation=\"" + dir +
                              "/Pagos/Pagos10.xsd\"/></xs:schema>";
        xmlSchemaParserCtxtPtr pc = xmlSchemaNewMemParserCtxt(wrapper.data(), int(wrapper.size()));
        xmlSchemaSetParserErrors(pc, collect, collect, &loadErrors);
        schema = xmlSchemaParse(pc);
        xmlSchemaFreeParserCtxt(pc);
        if (!schema) return "no se pudieron cargar los esquemas: " + loadErrors;
    }
    std::string errors;
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "cfdi.xml", nullptr, XML_PARSE_NONET);
    if (!doc) return "no es XML";
    xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidErrors(vc, collect, collect, &errors);
    int rc = xmlSchemaValidateDoc(vc, doc);
    xmlSchemaFreeValidCtxt(vc);
    xmlFreeDoc(doc);
    // A nonzero code may come without a message, and returning the empty text would then read as
    // valid. Warnings land in the same string, so the code decides the result, not the text.
    if (rc != 0 && errors.empty()) errors = "no válido";
    return rc == 0 ? "" : errors;
}

}  // namespace zf::test

namespace zf::test {

// A schema file that cannot be read raises from fixture(), while one that does not compile is
// reported in the returned text.
std::string validateXml(const std::string& xml, const std::string& xsdRelativePath) {
    std::string xsd = fixture(xsdRelativePath), errors;
    xmlSchemaParserCtxtPtr pc = xmlSchemaNewMemParserCtxt(xsd.data(), int(xsd.size()));
    xmlSchemaSetParserErrors(pc, collect, collect, &errors);
    xmlSchemaPtr schema = xmlSchemaParse(pc);
    xmlSchemaFreeParserCtxt(pc);
    if (!schema) return "no se pudo cargar el esquema: " + errors;
    xmlDocPtr doc = xmlReadMemory(xml.data(), int(xml.size()), "documento.xml", nullptr, XML_PARSE_NONET);
    int rc = -1;
    if (doc) {
        xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
        xmlSchemaSetValidErrors(vc, collect, collect, &errors);
        rc = xmlSchemaValidateDoc(vc, doc);
        xmlSchemaFreeValidCtxt(vc);
        xmlFreeDoc(doc);
    }
    // Freed after the validation context that uses it, and before the "no es XML" return, so that
    // path releases it too.
    xmlSchemaFree(schema);
    if (!doc) return "no es XML";
    if (rc != 0 && errors.empty()) errors = "no válido";
    return rc == 0 ? "" : errors;
}

}  // namespace zf::test
