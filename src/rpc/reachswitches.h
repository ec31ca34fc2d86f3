// The checks of the company rule by kind, for the tests that show each is needed: all on, always, in the
// server itself.
#pragma once
#include <atomic>

namespace zf::rpc {

struct ReachSwitches {
    std::atomic<bool> references{true};    // a parameter's row held to its stored company
    std::atomic<bool> rowsSentBack{true};  // a dataset's rows held to the stored rows their keys name
    std::atomic<bool> children{true};      // a row without `empresa_id` held to its parent's company
};
ReachSwitches& reachSwitches();

}  // namespace zf::rpc
