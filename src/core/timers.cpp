/*
 * Runs 30 count-down slots, each with a period, a remaining count in 10 ms units, an expired flag
 * and an optional callback, all guarded by one recursive lock. A slot is taken with timer_alloc,
 * given a period and callback with timer_set, run with timer_start or timer_start_count, and given
 * back with timer_free; a remaining count of 0 means stopped. Each tick, from the background
 * thread every 50 ms or called by the host, takes 5 units from every running slot and expires the
 * slots that run out. delay_ms waits on a slot of its own while the device keeps serving events.
 */
#include "core/timers.h"

#include <chrono>

#include "core/check.h"
#include "core/device.h"
#include "core/scope_exit.h"

namespace lt {

Timers::Timers(Device& dev) : dev_(dev) {}

Timers::~Timers() {
    // The tick thread is stopped first, so no tick touches the slots while they are counted.
    timer_thread_stop();
    // Whoever allocated a timer is made after the timers and gone before
    // them: a slot still in use means an owner outlives what it points into.
    int in_use = 0;
    for (const Slot& s : slots_) in_use += s.in_use;
    LT_CHECK(dev_, in_use == 0);
}

bool Timers::valid(int which) { return LT_CHECK(dev_, which < TIMERS && which >= 0); }

int Timers::timer_alloc() {
    // Takes the lowest free slot and resets it to stopped with no callback; when all 30 are in
    // use, it fails the check and returns -1.
    std::lock_guard g(lock_);
    int i = 0;
    while (i < TIMERS && slots_[i].in_use) ++i;
    if (!LT_CHECK(dev_, i < TIMERS)) return -1;
    slots_[i].in_use = 1;
    slots_[i].callback = nullptr;
    slots_[i].period = slots_[i].remaining = 0;
    slots_[i].expired = 0;
    return i;
}

void Timers::timer_set(int which, int period, Callback callback) {
    if (!valid(which)) return;
    std::lock_guard g(lock_);
    Slot& s = slots_[which];
    // A period of 0 becomes 1, and remaining is left at 0, so the timer stays stopped until
    // timer_start copies the period in.
    s.period = period == 0 ? 1 : period;
    s.callback = std::move(callback);
    s.remaining = 0;
    s.expired = 0;
}

void Timers::timer_start(int which) {
    if (!valid(which)) return;
    std::lock_guard g(lock_);
    slots_[which].remaining = slots_[which].period;
    slots_[which].expired = 0;
}

void Timers::timer_start_count(int which, int count) {
    if (!valid(which)) return;
    std::lock_guard g(lock_);
    // A count of 0 would leave the timer stopped, because remaining 0 means not running, so it
    // becomes 1 and expires on the next tick.
    if (count == 0) count = 1;
    slots_[which].period = slots_[which].remaining = count;
    slots_[which].expired = 0;
}

void Timers::timer_stop(int which) {
    if (!valid(which)) return;
    std::lock_guard g(lock_);
    slots_[which].remaining = 0;
    slots_[which].expired = 0;
}

// The caller's handle is set to -1, so a later call with it fails the valid check instead of
// touching a slot that may have been reused.
void Timers::timer_free(int* which) {
    if (!which || !LT_CHECK(dev_, *which < TIMERS && *which >= 0)) return;
    std::lock_guard g(lock_);
    Slot& s = slots_[*which];
    s.period = s.remaining = 0;
    s.expired = 0;
    s.in_use = 0;
    s.callback = nullptr;
    *which = -1;
}

int Timers::timer_remaining(int which) {
    if (!valid(which)) return 0;
    std::lock_guard g(lock_);
    return slots_[which].remaining;
}

int Timers::timer_expired(int which) {
    if (!valid(which)) return 1;  // an invalid timer never keeps a wait going
    std::lock_guard g(lock_);
    return slots_[which].expired;
}

void Timers::tick() {
    std::lock_guard g(lock_);
    // The lock is recursive, so a callback on this thread could reach tick again; this flag
    // refuses that nested tick.
    if (!LT_CHECK(dev_, !in_tick_)) return;
    if (suspend.load()) return;
    in_tick_ = true;
    ++ticks_;
    if (input_polling.load() && poll_lines) poll_lines();
    for (Slot& s : slots_) {
        if (s.remaining == 0) continue;
        // A remaining count of up to 5 expires this tick, and the callback gets what was left:
        // starting at 12, ticks leave 7, then 2, then expire with callback(2).
        if (s.remaining < TICK_UNITS + 1) {
            int was = s.remaining;
            s.remaining = 0;
            s.expired = 1;
            if (s.callback) s.callback(was);
        } else {
            s.remaining -= TICK_UNITS;
        }
    }
    in_tick_ = false;
}

void Timers::delay_ms(int ms) {
    int t = timer_alloc();
    if (t < 0) return;
    // The wait may end in the shutdown's unwind: the slot goes back either way.
    ScopeExit release([&] { timer_free(&t); });
    // Timer units are 10 ms, so 250 ms counts 25 units and expires on the fifth tick; a wait under
    // 10 ms gives 0, which timer_start_count makes 1.
    timer_start_count(t, ms / 10);
    while (!timer_expired(t)) dev_.idle_step();
}

void Timers::timer_thread_start() {
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] {
        std::unique_lock lk(stop_m_);
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            // Deadlines advance from the start time, not from when the last tick ended, so a slow
            // tick does not shift later ones; a deadline already past makes the wait return at
            // once.
            next += std::chrono::milliseconds(TICK_MS);
            if (stop_cv_.wait_until(lk, next, [this] { return stop_; })) break;
            // stop_m_ is released during the tick, so timer_thread_stop can set stop_ without
            // waiting for the tick to finish.
            lk.unlock();
            tick();
            // A tick may have posted a key: let a blocked pump see it.
            dev_.host.wake();
            lk.lock();
        }
    });
}

void Timers::timer_thread_stop() {
    {
        std::lock_guard lk(stop_m_);
        // stop_ is set under stop_m_, so the thread cannot miss it between checking its predicate
        // and starting to wait.
        stop_ = true;
    }
    stop_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace lt
