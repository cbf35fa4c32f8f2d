// Times what idbench's runs would cost with bare write calls, on the same data,
// so that idbench's own figures can be read against the machine's limits.
//
//   write_limits DIR raw|id-write|id-lookup   time one limit, writing into DIR
//   write_limits DIR durable SECONDS [POINT]  the durable lines' points, SECONDS each
//                                             (or the one POINT, such as fdatasync-10)
//   write_limits --sizes                      the sizes of idbench's two files
//   write_limits --context                    the compiler, standard library and
//                                             build type of this build (idbench's)

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "limit_writers.h"
#include "timed_runs.h"

namespace {

int usage() {
    std::cerr << "usage: write_limits DIR raw|id-write|id-lookup\n"
                 "       write_limits DIR durable SECONDS [POINT]\n"
                 "       write_limits --sizes\n"
                 "       write_limits --context\n";
    return 2;
}

// What the compiler and the standard library say of themselves: this build's facts,
// not a guess at which compiler is on the PATH.
void print_context() {
#if defined(__clang__)
    std::cout << "compiler=Clang " << __clang_major__ << '.' << __clang_minor__ << '.'
              << __clang_patchlevel__ << '\n';
#elif defined(__GNUC__)
    std::cout << "compiler=GCC " << __GNUC__ << '.' << __GNUC_MINOR__ << '.' << __GNUC_PATCHLEVEL__
              << '\n';
#else
    std::cout << "compiler=unknown\n";
#endif
#if defined(_LIBCPP_VERSION)
    std::cout << "standard_library=libc++ " << _LIBCPP_VERSION / 1000 << '.'
              << _LIBCPP_VERSION / 100 % 10 << '.' << _LIBCPP_VERSION % 100 << '\n';
#elif defined(__GLIBCXX__)
    std::cout << "standard_library=libstdc++ " << _GLIBCXX_RELEASE << " (" << __GLIBCXX__ << ")\n";
#else
    std::cout << "standard_library=unknown\n";
#endif
    std::cout << "build_type=" << IDBENCH_BUILD_TYPE << std::endl;
}

// The counters of the timed section, one key=value line; what was not counted is left
// out, and why the hardware counters were not is said in the line's last field, after
// perf_event_open's error number when it refused them (for the harness to word).
void print_counters(const RunCounters& counters) {
    std::cout << "counters window_ns=" << counters.window_ns;
    if (counters.cpu_counted) {
        std::cout << " user_us=" << counters.user_us << " kernel_us=" << counters.kernel_us
                  << " voluntary_switches=" << counters.voluntary_switches
                  << " involuntary_switches=" << counters.involuntary_switches;
    }
    if (counters.run_delay_counted) {
        std::cout << " run_delay_ns=" << counters.run_delay_ns;
    }
    if (counters.hardware_counted) {
        std::cout << " instructions_user=" << counters.instructions_user
                  << " instructions_kernel=" << counters.instructions_kernel
                  << " cycles_user=" << counters.cycles_user
                  << " cycles_kernel=" << counters.cycles_kernel;
    } else {
        if (counters.hardware_errno != 0) {
            std::cout << " hardware_errno=" << counters.hardware_errno;
        }
        std::cout << " hardware_absent=" << counters.hardware_absent;
    }
    std::cout << std::endl;
}

void print_figure(std::string_view name, const LimitFigure& figure) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(figure.elapsed).count();
    std::cout << name << " bytes=" << figure.bytes << " writes=" << figure.write_calls
              << " ns=" << figure.elapsed.count() << " ms=" << milliseconds << '\n';
    print_counters(figure.counters);
}

struct DurablePoint {
    const char* name;
    SyncMethod method;
    std::int64_t lines_per_sync;
};

// The sync calls from one line a sync to ten thousand, then O_DSYNC.
constexpr std::array<DurablePoint, 11> kDurablePoints{{
    {"fdatasync", SyncMethod::fdatasync, 1},
    {"fdatasync", SyncMethod::fdatasync, 10},
    {"fdatasync", SyncMethod::fdatasync, 100},
    {"fdatasync", SyncMethod::fdatasync, 1000},
    {"fdatasync", SyncMethod::fdatasync, 10000},
    {"fsync", SyncMethod::fsync, 1},
    {"fsync", SyncMethod::fsync, 10},
    {"fsync", SyncMethod::fsync, 100},
    {"fsync", SyncMethod::fsync, 1000},
    {"fsync", SyncMethod::fsync, 10000},
    {"dsync", SyncMethod::dsync, 1},
}};

// Each point one line: its lines, syncs and time, and the error number that refused
// it or stopped it, for the harness to word.
std::string name_of(const DurablePoint& point) {
    return std::string(point.name) + '-' + std::to_string(point.lines_per_sync);
}

void run_durable(const std::string& path, const PreparedLines& lines,
                 std::chrono::nanoseconds duration, std::string_view only) {
    for (const DurablePoint& point : kDurablePoints) {
        if (!only.empty() && name_of(point) != only) {
            continue;
        }
        const DurableFigure figure =
            write_durable_limit(path, lines, point.method, point.lines_per_sync, duration);
        std::cout << "durable-" << name_of(point) << " lines=" << figure.lines
                  << " syncs=" << figure.syncs << " ns=" << figure.elapsed.count();
        if (figure.refused_errno != 0) {
            std::cout << " refused_errno=" << figure.refused_errno;
        }
        if (figure.stopped_errno != 0) {
            std::cout << " stopped_errno=" << figure.stopped_errno;
        }
        std::cout << std::endl;
    }
    // The last point's file is of no further use; a stopped point's is gone already.
    ::unlink(path.c_str());
}

// A point's time in seconds, above zero and at most an hour; 0 when it is not one.
std::chrono::nanoseconds point_time(const char* text) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(seconds > 0 && seconds <= 3600)) {
        return std::chrono::nanoseconds{0};
    }
    return std::chrono::nanoseconds{static_cast<std::int64_t>(seconds * 1e9)};
}

// Figures that never reached the caller are no figures.
int finish(int status) {
    std::cout.flush();
    if (std::cout.fail()) {
        std::cerr << "write_limits: standard output could not be written\n";
        return 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--context") {
        print_context();
        return finish(0);
    }
    const bool sizes = argc == 2 && std::string_view(argv[1]) == "--sizes";
    const bool durable = (argc == 4 || argc == 5) && std::string_view(argv[2]) == "durable";
    const std::string_view only = argc == 5 ? argv[4] : "";
    if (!sizes && argc != 3 && !durable) {
        return usage();
    }
    const std::chrono::nanoseconds duration =
        durable ? point_time(argv[3]) : std::chrono::nanoseconds{0};
    const auto known = [only](const DurablePoint& point) { return name_of(point) == only; };
    if (durable && !only.empty() &&
        std::none_of(kDurablePoints.begin(), kDurablePoints.end(), known)) {
        return usage();
    }
    if (durable && duration.count() == 0) {
        std::cerr << "write_limits: a durable point's time is seconds above 0 and at most 3600, "
                     "not "
                  << argv[3] << '\n';
        return 2;
    }

    StringPool pool;
    IdDictionary ids;
    IndexSequence indices;
    std::ostringstream echo;  // the strings are idbench's to print, not ours
    build_test_data(pool, ids, indices, echo);

    if (sizes) {
        std::cout << "raw_bytes=" << raw_file_size(pool, indices)
                  << " id_bytes=" << id_file_size(pool, ids, indices) << std::endl;
        return finish(0);
    }

    const std::string dir = argv[1];
    const std::string_view which = argv[2];
    if (durable) {
        run_durable(dir + "/limit-durable.dat", prepare_id_lines(pool, ids, indices), duration,
                    only);
        return finish(0);
    }
    LimitFigure figure;
    if (which == "raw") {
        // Uninitialised, as idbench's own buffer is.
        const std::unique_ptr<char[]> buffer(new char[kWriteBufferSize]);
        figure = write_raw_limit(dir + "/limit-raw.dat", pool, indices,
                                 std::span<char>(buffer.get(), kWriteBufferSize));
        print_figure("RAW-limit", figure);
    } else if (which == "id-write") {
        figure = write_id_write_limit(dir + "/limit-id-write.dat", pool, ids, indices);
        print_figure("ID-write-limit", figure);
    } else if (which == "id-lookup") {
        figure = write_id_lookup_limit(dir + "/limit-id-lookup.dat", pool, ids, indices);
        print_figure("ID-lookup-limit", figure);
    } else {
        return usage();
    }
    if (!figure.ok) {
        std::cerr << "write_limits: writing into " << dir << " failed\n";
        return 1;
    }
    return finish(0);
}
