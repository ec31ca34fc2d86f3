// The company's stamping accounts as every stamping module reads them: the favourite account, and the
// series an account uses for each process.
#pragma once
#include <string>

namespace zf::db { class Connection; }

namespace zf::organisation {

// The pac_id of the company's favourite account; 0 when it has none.
int pacFavorito(db::Connection& c, int empresa);

// The series of account `pac` flagged for process `claveproc` ("GEN_FACIND", "CAN_FACIND", "GEN_FACGLO",
// "CAN_FACGLO", "GEN_COMPPAG", "GEN_NCRED", compared exactly): the first flagged row the database gives,
// "" when none is flagged or the key is none of these.
std::string serieFavorita(db::Connection& c, int empresa, int pac, const std::string& claveproc);

}  // namespace zf::organisation
