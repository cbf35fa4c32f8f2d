#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// What the processor and the scheduler counted over one timed section of this process,
// user and kernel apart. CPU time and context switches come from getrusage, the time
// spent runnable but waiting for a CPU from /proc/self/schedstat, and the hardware
// counters from perf_event_open; all but getrusage only on Linux. What could not be
// had is absent, with the reason in one line.
struct RunCounters {
    bool cpu_counted = false;
    std::int64_t user_us = 0;
    std::int64_t kernel_us = 0;
    std::int64_t voluntary_switches = 0;
    std::int64_t involuntary_switches = 0;
    bool run_delay_counted = false;
    std::int64_t run_delay_ns = 0;
    bool hardware_counted = false;
    std::string hardware_absent;  // why, when not counted
    int hardware_errno = 0;       // perf_event_open's error, when it refused them
    std::int64_t instructions_user = 0;
    std::int64_t instructions_kernel = 0;
    std::int64_t cycles_user = 0;
    std::int64_t cycles_kernel = 0;
    // From the first sample's start to the last's end: the stretch counted, a little
    // longer than the section itself.
    std::int64_t window_ns = 0;
};

// Counts around a section: the counters are opened on construction, reset and started
// by start(), stopped and read by stop(), so that opening them costs the section nothing.
class CounterSession {
public:
    CounterSession();
    ~CounterSession();
    CounterSession(const CounterSession&) = delete;
    CounterSession& operator=(const CounterSession&) = delete;

    void start();
    RunCounters stop();

private:
    struct Sample;
    struct Hardware;
    std::chrono::steady_clock::time_point started_;
    std::unique_ptr<Sample> before_;
    std::unique_ptr<Hardware> hardware_;
};
