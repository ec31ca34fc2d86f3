// Fixture files of the tests and the tax authority's CFDI schemas (outside the repository).
#pragma once
#include <string>

namespace zf::test {

// The text of tests/fixtures/<relativePath>; raises when it cannot be read.
std::string fixture(const std::string& relativePath);

// The folder of the CFDI schemas (tests/fixtures/sat/cfd, or ZF_SAT_DIR), "" when they are not there.
std::string satSchemaDir();

// Validates a CFDI 3.3 document with its stamp and payment complements against the schemas:
// "" when valid, else the validator's messages. Needs satSchemaDir().
std::string validateCfdi33(const std::string& xml);

}  // namespace zf::test

namespace zf::test {

// Validates a document against the schema file tests/fixtures/<xsdRelativePath>: "" when valid, else the
// validator's messages.
std::string validateXml(const std::string& xml, const std::string& xsdRelativePath);

}  // namespace zf::test
