// Applies the schema files of db/ in order; every file can run again without changing anything.
#pragma once
#include <string>

#include "db/pool.h"

namespace zf::host {

std::string defaultSchemaDir();
// Returns the number of files applied. A fresh database gets no server notice; on a database that
// already has the schema, the objects left as they were ("… already exists, skipping") are counted in
// one line, and any other notice is written to stderr under its file's name.
int applySchema(db::Pool& pool, const std::string& dir);

}  // namespace zf::host
