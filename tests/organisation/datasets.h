// Datasets as a client sends them, for the tests of this area.
#pragma once
#include <string>
#include <vector>

#include "testing.h"

namespace zf::test {

// Column names and rows of values; each column's kind comes from its first non-null value.
inline Json datasetJson(const std::vector<std::string>& columns, const std::vector<std::vector<Json>>& rows) {
    Json j;
    j["table"] = Json::array();
    for (size_t c = 0; c < columns.size(); ++c) {
        std::string kind = "String";
        for (const auto& r : rows) {
            if (r.at(c).is_null()) continue;
            if (r[c].is_boolean()) kind = "Boolean";
            else if (r[c].is_number_integer()) kind = "Integer";
            break;
        }
        j["table"].push_back({columns[c], kind, kind == "String" ? 2000 : 0, 0, 0});
        Json values = Json::array();
        for (const auto& r : rows) values.push_back(r.at(c));
        j[columns[c]] = values;
    }
    return j;
}

}  // namespace zf::test
