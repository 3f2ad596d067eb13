// Software timers: 30 count-down slots in 10 ms units driven by one tick every
// 50 ms, as a firmware would use a hardware tick. The tick runs on a background
// thread, or, for deterministic tests and scripted runs, is driven by the host
// (Timers::tick from the pump).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace lt {

class Device;

constexpr int TIMERS = 30;
constexpr int TICK_MS = 50;
constexpr int TICK_UNITS = 5;

class Timers {
public:
    using Callback = std::function<void(int)>;

    explicit Timers(Device& dev);
    ~Timers();

    int timer_alloc();
    void timer_set(int which, int period, Callback callback);
    void timer_start(int which);
    void timer_start_count(int which, int count);
    void timer_stop(int which);
    void timer_free(int* which);
    int timer_remaining(int which);
    int timer_expired(int which);
    // Waits while serving the host's events.
    void delay_ms(int ms);

    void timer_thread_start();
    void timer_thread_stop();
    bool thread_running() const { return thread_.joinable(); }

    // One tick: every running timer loses 5 units; expired timers call back.
    void tick();

    // The lock callbacks run under; the key queue's producers take it too.
    std::recursive_mutex& lock() { return lock_; }

    std::atomic<int> suspend{0};        // while set, the tick does nothing
    std::atomic<int> input_polling{0};  // set once start-up is done: the tick polls the switch lines
    // Called by the tick under the lock while input polling is on.
    std::function<void()> poll_lines;

    // Ticks run so far (tests and the headless clock).
    long ticks() const { return ticks_.load(); }

private:
    struct Slot {
        int period = 0;
        int remaining = 0;
        unsigned char in_use = 0;
        unsigned char expired = 0;
        Callback callback;
    };
    bool valid(int which);

    Device& dev_;
    Slot slots_[TIMERS];
    std::recursive_mutex lock_;
    bool in_tick_ = false;
    std::atomic<long> ticks_{0};

    std::thread thread_;
    std::mutex stop_m_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
};

}  // namespace lt
