/*
 * Measures what a section of the process cost by reading running totals before and after it and
 * returning the differences. start must come before stop, which subtracts what start stored.
 * Hardware counting is the innermost layer, enabled last and disabled first, so that taking the
 * samples stays out of its counts. Each source can fail by itself: its flag then stays false and
 * the other figures still stand.
 */
#include "run_counters.h"

#include <array>
#include <fstream>

#if defined(__linux__)
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/time.h>
#endif

// Holds totals since the process began, so one sample says nothing of the section; only the
// difference of two does. The flags stay false where a source is not available.
struct CounterSession::Sample {
    bool rusage_ok = false;
    std::int64_t user_us = 0;
    std::int64_t kernel_us = 0;
    std::int64_t voluntary = 0;
    std::int64_t involuntary = 0;
    bool run_delay_ok = false;
    std::int64_t run_delay_ns = 0;

    void take() {
#if !defined(_WIN32)
        rusage usage{};
        rusage_ok = ::getrusage(RUSAGE_SELF, &usage) == 0;
        // Seconds and microseconds are joined into one count: 2 s and 500000 us give 2500000. The
        // cast comes first so that the multiplication is done in 64 bits.
        user_us =
            static_cast<std::int64_t>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec;
        kernel_us =
            static_cast<std::int64_t>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec;
        voluntary = usage.ru_nvcsw;
        involuntary = usage.ru_nivcsw;
#endif
#if defined(__linux__)
        // On-CPU time, run-queue delay and time slices, all in nanoseconds but the last.
        std::ifstream schedstat("/proc/self/schedstat");
        std::int64_t on_cpu = 0;
        // on_cpu is read only to reach the second field. If the file is missing or either number
        // cannot be read, the stream turns false and the delay is left out.
        run_delay_ok = static_cast<bool>(schedstat >> on_cpu >> run_delay_ns);
#endif
    }
};

#if defined(__linux__)
// All or nothing: either four descriptors are open with fds[0] leading the group, or all are -1
// and absent and error say why.
struct CounterSession::Hardware {
    // Instructions and cycles, each in user space and in the kernel, in one group so
    // that they count over exactly the same stretch.
    static constexpr std::array<std::pair<std::uint64_t, bool>, 4> kEvents{{
        {PERF_COUNT_HW_INSTRUCTIONS, false},
        {PERF_COUNT_HW_INSTRUCTIONS, true},
        {PERF_COUNT_HW_CPU_CYCLES, false},
        {PERF_COUNT_HW_CPU_CYCLES, true},
    }};
    std::array<int, 4> fds{-1, -1, -1, -1};
    std::string absent;
    int error = 0;

    Hardware() {
        for (std::size_t i = 0; i < kEvents.size(); ++i) {
            perf_event_attr attr{};
            attr.type = PERF_TYPE_HARDWARE;
            attr.size = sizeof(attr);
            attr.config = kEvents[i].first;
            // Only the leader starts disabled. The others count only while the leader does, so
            // enabling it starts all four together.
            attr.disabled = i == 0 ? 1 : 0;
            attr.exclude_kernel = kEvents[i].second ? 0 : 1;
            attr.exclude_user = kEvents[i].second ? 1 : 0;
            attr.exclude_hv = 1;
            attr.read_format =
                PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
            // Pid 0 and CPU -1 follow the calling thread on whichever CPU it runs. The first event
            // passes -1 to become the leader; the others join fds[0].
            const long fd = ::syscall(SYS_perf_event_open, &attr, 0, -1, i == 0 ? -1 : fds[0], 0);
            if (fd < 0) {
                // errno is saved at once, since the calls that follow may change it.
                error = errno;
                absent = std::string("perf_event_open refused: ") + std::strerror(error);
                close_all();
                return;
            }
            fds[i] = static_cast<int>(fd);
        }
    }
    ~Hardware() { close_all(); }

    void close_all() {
        for (int& fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
            fd = -1;
        }
    }

    [[nodiscard]] bool open() const { return fds[0] >= 0; }

    void start() const {
        if (open()) {
            ::ioctl(fds[0], PERF_EVENT_IOC_RESET, PERF_IOC_FLAG_GROUP);
            ::ioctl(fds[0], PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP);
        }
    }

    void stop(RunCounters& counters) {
        if (!open()) {
            counters.hardware_absent = absent;
            counters.hardware_errno = error;
            return;
        }
        ::ioctl(fds[0], PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP);
        // The group read gives the number of events, the time enabled, the time running, then the
        // counts: 3 + 4 = 7 values, 56 bytes.
        std::array<std::uint64_t, 3 + kEvents.size()> values{};
        const ssize_t size = ::read(fds[0], values.data(), sizeof(values));
        if (size != static_cast<ssize_t>(sizeof(values)) || values[0] != kEvents.size()) {
            counters.hardware_absent = "the counters could not be read";
        } else if (values[2] != values[1]) {
            // Shared with other counters, the group counted only part of the time.
            counters.hardware_absent = "the processor could not count all four at once";
        } else {
            // The counts come in the order of kEvents, so a change to that table must be matched
            // by these indices.
            counters.hardware_counted = true;
            counters.instructions_user = static_cast<std::int64_t>(values[3]);
            counters.instructions_kernel = static_cast<std::int64_t>(values[4]);
            counters.cycles_user = static_cast<std::int64_t>(values[5]);
            counters.cycles_kernel = static_cast<std::int64_t>(values[6]);
        }
    }
};
#else
// Without perf events there is nothing to open, and hardware_errno stays 0 because no call was
// refused.
struct CounterSession::Hardware {
    void start() const {}
    void stop(RunCounters& counters) const {
        counters.hardware_absent = "no perf_event_open on this system";
    }
};
#endif

CounterSession::CounterSession()
    : before_(std::make_unique<Sample>()), hardware_(std::make_unique<Hardware>()) {}

// Defined here, where Sample and Hardware are complete, because the unique_ptr members need the
// full types to delete them.
CounterSession::~CounterSession() = default;

void CounterSession::start() {
    started_ = std::chrono::steady_clock::now();
    before_->take();
    hardware_->start();
}

RunCounters CounterSession::stop() {
    RunCounters counters;
    // Stopped before the second sample, so that reading getrusage and schedstat adds nothing to
    // the instruction and cycle counts.
    hardware_->stop(counters);
    Sample after;
    after.take();
    // A difference needs both ends, so one failed sample leaves the CPU figures uncounted.
    if (before_->rusage_ok && after.rusage_ok) {
        counters.cpu_counted = true;
        counters.user_us = after.user_us - before_->user_us;
        counters.kernel_us = after.kernel_us - before_->kernel_us;
        counters.voluntary_switches = after.voluntary - before_->voluntary;
        counters.involuntary_switches = after.involuntary - before_->involuntary;
    }
    if (before_->run_delay_ok && after.run_delay_ok) {
        counters.run_delay_counted = true;
        counters.run_delay_ns = after.run_delay_ns - before_->run_delay_ns;
    }
    counters.window_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    return counters;
}
