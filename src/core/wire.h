// The wire form of values and datasets (docs/protocol.md).
#pragma once
#include <nlohmann/json.hpp>

#include "core/dataset.h"
#include "core/json_writer.h"

namespace zf {

using Json = nlohmann::json;

// A scalar as the wire carries it: dates as ISO text, blobs as base64, decimals as numbers.
void writeValue(JsonWriter& w, const Value& v);
// A decimal as digits, an optional sign, point and exponent: what goes on the wire as a bare number.
bool isDecimalText(std::string_view s);
// One cell under its column's kind.
void writeCell(JsonWriter& w, const Column& c, const Value& v);
// Column by column: {"table": [[name, kind, size, precision, scale], …], "<column>": [values…], …}
void writeDataset(JsonWriter& w, const DataSource& ds);

// What arrives is read once, here: well-formed UTF-8 JSON, containers nested at most this deep, and
// no U+0000 in any text or name (PostgreSQL would cut the text there).
constexpr size_t kMaxJsonDepth = 64;
// Nested detail datasets a client may send, one inside another.
constexpr int kMaxDatasetDepth = 16;

// JSON text that could not be read; idText is the request's "id" when it had been read already.
class ReadError : public Error {
public:
    ReadError(const std::string& msg, std::string idText) : Error(msg), idText_(std::move(idText)) {}
    const std::string& idText() const { return idText_; }
private:
    std::string idText_;
};

// A request line read: the document and the JSON text its top-level "id" is echoed with, as sent.
struct RequestLine {
    Json body;
    std::string idText = "null";
    bool idRefused = false;  // an "id" that is not a number, a text or null
};
RequestLine readRequestLine(std::string_view line);

// Parses JSON text under the same rules; a number with more digits than a double holds exactly is
// kept as its decimal text. Raises ReadError.
Json parseJson(std::string_view text);

// A dataset sent by a client, read into memory.
TablePtr readDataset(const Json& j);
// A cell read under its column's kind.
Value readCell(const Column& c, const Json& j);
// Any JSON scalar as a value (an OLE variant).
Value valueFromJson(const Json& j);

// The stream form of an in-memory table: its wire text as UTF-8 bytes.
std::string tableToStream(const DataSource& ds);
TablePtr tableFromStream(std::string_view bytes);

}  // namespace zf
