#pragma once

#include <memory>

namespace vantor {

// Object lifetime across awaits — the one idiom of this code base.
//
// A coroutine of an object may still be suspended when the object is
// destroyed: nothing cancels a suspended QCoro task. Such an object owns a
// `Lifetime` and every member coroutine does two things:
//   1. before its first co_await, copy a token:  const LifetimeToken life = m_lifetime.token();
//   2. after every co_await, before touching a member:  if (life.expired()) co_return …;
// Callbacks the object hands to others (transforms, timers, listeners)
// capture the token too and check it before using `this`. A coroutine that
// has to go on without its object takes what it needs as parameters by value
// (or in a shared state), never through `this`. This takes the place of
// QPointer guards and hand-made shared flags for the purpose; state that must
// outlive its owner on purpose lives in a shared_ptr the coroutine holds.
//
// A destructor that cancels work calls end() first, so whatever the
// cancellation runs already sees the object as gone.

// A copy of an owner's life: expired once the owner is destroyed or ended.
// Cheap to copy; event-loop thread only.
class LifetimeToken {
 public:
  // A token of nothing: always expired.
  LifetimeToken() = default;

  bool expired() const { return m_alive.expired(); }

 private:
  friend class Lifetime;
  explicit LifetimeToken(std::weak_ptr<const bool> alive) : m_alive(std::move(alive)) {}

  std::weak_ptr<const bool> m_alive;
};

// Owned by an object whose coroutines may outlive it (see above).
class Lifetime {
 public:
  Lifetime() : m_alive(std::make_shared<const bool>(true)) {}
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  LifetimeToken token() const { return LifetimeToken(m_alive); }
  // Expires every token now; later tokens are born expired.
  void end() { m_alive.reset(); }

 private:
  std::shared_ptr<const bool> m_alive;
};

}  // namespace vantor
