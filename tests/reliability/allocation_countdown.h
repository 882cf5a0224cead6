// An allocation countdown for the fault sweep: this program's operator new
// and new[] fail one chosen allocation as exhausted memory does (throwing
// std::bad_alloc, or returning null for the nothrow forms). Allocations of
// the fault-injecting platform layer itself are not counted.
#ifndef ADDLINE_TESTS_RELIABILITY_ALLOCATION_COUNTDOWN_H_
#define ADDLINE_TESTS_RELIABILITY_ALLOCATION_COUNTDOWN_H_

#include <cstddef>

#include "fault_env.h"

namespace addline::test {

// Makes the nth allocation from now (1 = the next one) fail; `env` is asked
// how many operations it had seen by then.
void ArmAllocationFailure(long nth, const FaultEnv* env);

// Ends the countdown; true when the armed allocation was reached and failed.
bool DisarmAllocationFailure();

// The number of operations `env` had seen when the allocation failed.
size_t OperationsAtAllocationFailure();

}  // namespace addline::test

#endif  // ADDLINE_TESTS_RELIABILITY_ALLOCATION_COUNTDOWN_H_
