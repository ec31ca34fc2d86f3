// The wire form of values and datasets (docs/protocol.md).
#pragma once
#include <nlohmann/json.hpp>

#include "core/dataset.h"
#include "core/json_writer.h"

namespace zf {

using Json = nlohmann::json;

// A scalar as the wire carries it: dates as ISO text, blobs as base64, decimals as numbers.
void writeValue(JsonWriter& w, const Value& v);
// One cell under its column's kind.
void writeCell(JsonWriter& w, const Column& c, const Value& v);
// Column by column: {"table": [[name, kind, size, precision, scale], …], "<column>": [values…], …}
void writeDataset(JsonWriter& w, const DataSource& ds);

// Parses JSON text; a number with more digits than a double holds exactly is kept as its decimal text.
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
