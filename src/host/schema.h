// Applies the schema files of db/ in order; every file can run again without changing anything.
#pragma once
#include <string>

#include "db/pool.h"

namespace zf::host {

std::string defaultSchemaDir();
// Returns the number of files applied.
int applySchema(db::Pool& pool, const std::string& dir);

}  // namespace zf::host
