// Runs a function when the scope ends, normally or through an exception (the
// shutdown unwinds the nested device loops): temporary hooks, allocated timers
// and half-done state are put back on every path.
#pragma once

#include <utility>

namespace lt {

template <class F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() {
        if (active_) f_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    // The normal path took care of it.
    void release() { active_ = false; }
    // Runs it now, once.
    void now() {
        if (!active_) return;
        active_ = false;
        f_();
    }

private:
    F f_;
    bool active_ = true;
};

}  // namespace lt
