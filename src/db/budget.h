// What the server's replies may hold in memory together (setting reply_budget_mib): query results are
// charged as their rows arrive, before the rows are kept, and a call whose next rows would pass the budget
// waits until other calls give memory back. The charge of a result goes back when the result is freed.
#pragma once
#include <libpq-fe.h>

#include <cstddef>

namespace zf::db {

void setReplyBudgetBytes(size_t bytes);  // 0: no budget
size_t replyBudgetBytes();
// The default: a sixteenth of the machine's memory, at least 256 MiB.
size_t defaultReplyBudgetBytes();
// Bytes charged now, and the most charged at once since the last reset (for tests and the benchmark).
size_t replyBudgetHeld();
size_t replyBudgetPeak();
void resetReplyBudgetPeak();
// The calls waiting now go on without waiting for memory (the server stops).
void releaseBudgetWaiters();

// Results of a session with this registered carry their charge and give it back when they are cleared.
void registerBudget(PGconn* conn);
// Clears a result. A large one's memory goes back to the system before its charge goes back to the budget:
// freed, it would stay in the allocator's arena of the thread that read it, out of reach of a result read
// on another thread, and the process would hold more than the budget counts.
void clearResult(PGresult* r);

// The rows of one statement's result as they arrive: charged ahead, in steps, once the result is past a
// small size; refused once it passes max_result_mib.
class ResultCharge {
public:
    ResultCharge() = default;
    ~ResultCharge();  // what was charged and not handed to a result goes back
    ResultCharge(const ResultCharge&) = delete;
    ResultCharge& operator=(const ResultCharge&) = delete;

    // Before a row of `rowBytes` is added to a result of `heldBytes`: false when the result would pass
    // max_result_mib (nothing more is charged then). May wait for memory.
    bool room(size_t heldBytes, size_t rowBytes);
    // The result is whole: its charge becomes what it takes and goes back when it is cleared.
    void attach(PGresult* r);
    // Gives back what was charged (the rows were dropped).
    void drop();

private:
    size_t charged_ = 0;
};

// More memory kept beside a charged result (the writer's index of its cells), given back with it;
// nothing for a result too small to be charged. May wait for memory.
void chargeBeside(const PGresult* r, size_t bytes);

}  // namespace zf::db
