/*
 * Replaces the global operator new and delete with versions built on malloc and free, and sends
 * every replaced allocation through one shared countdown first. Arming restarts the count and
 * chooses which allocation fails; disarming stops it but keeps the figures, so they can be read
 * until the next arming.
 */
#include "allocation_countdown.h"

#include <cstdlib>
#include <new>

namespace addline::test {
namespace {

struct Countdown {
  bool armed = false;
  long seen = 0;
  long failAt = 0;
  size_t operationsAtFailure = 0;
  const FaultEnv* env = nullptr;
};
Countdown countdown;

bool FailThisAllocation() {
  if (!countdown.armed || FaultEnv::allocating > 0) return false;
  // Equality makes the failure a single one: with failAt 3, allocations 1 and 2 succeed, 3 fails
  // and 4 succeeds again, so error handling can allocate.
  if (++countdown.seen != countdown.failAt) return false;
  countdown.operationsAtFailure =
      countdown.env != nullptr ? countdown.env->operations().size() : 0;
  return true;
}

}  // namespace

void ArmAllocationFailure(long nth, const FaultEnv* env) {
  countdown = Countdown{true, 0, nth, 0, env};
}

bool DisarmAllocationFailure() {
  countdown.armed = false;
  // Counting goes on after the failure, hence >= and not ==.
  return countdown.seen >= countdown.failAt;
}

size_t OperationsAtAllocationFailure() { return countdown.operationsAtFailure; }

}  // namespace addline::test

namespace {

void* Allocate(std::size_t n) {
  // malloc(0) may return null, which would pass for exhausted memory.
  return addline::test::FailThisAllocation() ? nullptr
                                             : std::malloc(n > 0 ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) {
  void* p = Allocate(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return Allocate(n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
