// What the delta applier raises past a row: the one refusal that fails the whole delta.
#pragma once
#include "core/error.h"

namespace zf::rpc {

// A delta refused whole, before anything of it is written, in the provider's words.
class DeltaRefusal : public Error {
public:
    using Error::Error;
};

// A row of a company the session does not reach refuses the whole delta, as a row that names it does.
class CompanyRefusal : public DeltaRefusal {
public:
    using DeltaRefusal::DeltaRefusal;
};

}  // namespace zf::rpc
