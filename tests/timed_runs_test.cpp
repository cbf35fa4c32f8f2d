#include "timed_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Expectations are spelled out here, not taken from the code's constants, so that
// a change of the passes, the buffer or the names fails these tests.
constexpr int kPasses = 100;
constexpr std::size_t kBufferBytes = 33'554'432;                          // 32 MiB
const std::string kFailureLine = "\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1\n";  // "беда-1", UTF-8

std::string repeat(const std::string& image, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += image;
    }
    return result;
}

class TimedRuns : public InTempDir {
protected:
    std::vector<char> write_buffer_ = std::vector<char>(kBufferBytes);
    std::ostringstream console_;
};

struct RawCase {
    const char* name;
    StringPool pool;
    IndexSequence indices;
    std::string pass_image;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RawCase& param, std::ostream* out) { *out << param.name; }

class RawRun : public TimedRuns, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawRun, WritesThePassImageOncePerPassAndReports) {
    const auto& param = GetParam();
    ASSERT_TRUE(run_raw(param.pool, param.indices, write_buffer_, console_));
    EXPECT_EQ(read_file("test-raw.dat"), repeat(param.pass_image, kPasses));
    EXPECT_EQ(with_figures_masked(console_.str()), "RAW:Nms\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawRun,
    ::testing::Values(
        RawCase{"NoSeparators", {"ab", "cde", "f"}, {1, 0, 2, 1}, "cdeabfcde"},
        RawCase{"EmptySequence", {"ab"}, {}, ""},
        // 100 passes of 381,000 bytes overflow the 32 MiB buffer: refills must lose nothing.
        RawCase{"SpillsOverTheWriteBuffer",
                {std::string(127, 'y'), "q"},
                IndexSequence(3000, 0),
                repeat(std::string(127, 'y'), 3000)}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdCase {
    const char* name;
    StringPool pool;
    IdDictionary ids;
    IndexSequence indices;
    std::string pass_image;
};

void PrintTo(const IdCase& param, std::ostream* out) { *out << param.name; }

class IdRun : public TimedRuns, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdRun, WritesOneDecimalLinePerItemAndReports) {
    const auto& param = GetParam();
    ASSERT_TRUE(run_id(param.pool, param.ids, param.indices, write_buffer_, console_));
    EXPECT_EQ(read_file("test-id.dat"), repeat(param.pass_image, kPasses));
    EXPECT_EQ(with_figures_masked(console_.str()), "ID :Nms\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdRun,
    ::testing::Values(IdCase{"IdsArePositions",
                             {"ab", "cde", "f"},
                             {{"ab", 0}, {"cde", 1}, {"f", 2}},
                             {1, 0, 2, 1},
                             "1\n0\n2\n1\n"},
                      // An equal string later in the pool owns the ID; both positions write it.
                      IdCase{"EqualStringsShareTheLaterId",
                             {"aa", "bb", "aa"},
                             {{"aa", 2}, {"bb", 1}},
                             {0, 1, 2, 0},
                             "2\n1\n2\n2\n"},
                      IdCase{"MultiDigitIdsHaveNoPadding",
                             {"x", "y", "z"},
                             {{"x", 999}, {"y", 10}, {"z", 0}},
                             {0, 1, 2},
                             "999\n10\n0\n"},
                      IdCase{"EmptySequence", {"ab"}, {{"ab", 0}}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimedRuns, ExistingLongerFilesAreTruncated) {
    const StringPool pool{"ab"};
    const IdDictionary ids{{"ab", 7}};
    const IndexSequence indices{0};
    write_file("test-raw.dat", std::string(100'000, 'z'));
    write_file("test-id.dat", std::string(100'000, 'z'));

    ASSERT_TRUE(run_raw(pool, indices, write_buffer_, console_));
    ASSERT_TRUE(run_id(pool, ids, indices, write_buffer_, console_));
    EXPECT_EQ(read_file("test-raw.dat"), repeat("ab", kPasses));
    EXPECT_EQ(read_file("test-id.dat"), repeat("7\n", kPasses));
}

TEST_F(TimedRuns, BothRunsShareOneBufferInTurn) {
    const StringPool pool{"abc", "de"};
    const IdDictionary ids{{"abc", 0}, {"de", 1}};
    const IndexSequence indices{1, 0};

    ASSERT_TRUE(run_raw(pool, indices, write_buffer_, console_));
    ASSERT_TRUE(run_id(pool, ids, indices, write_buffer_, console_));
    EXPECT_EQ(read_file("test-raw.dat"), repeat("deabc", kPasses));
    EXPECT_EQ(read_file("test-id.dat"), repeat("1\n0\n", kPasses));
    EXPECT_EQ(with_figures_masked(console_.str()), "RAW:Nms\nID :Nms\n");
}

// The bytes must pass through the caller's buffer: a stream left on its own small
// buffer would make thousands of write calls where the benchmark means a few.
TEST_F(TimedRuns, TheRawRunWritesThroughTheCallersBuffer) {
    const StringPool pool{"abc", "de"};
    const IndexSequence indices{1, 0};
    std::fill(write_buffer_.begin(), write_buffer_.end(), '#');

    ASSERT_TRUE(run_raw(pool, indices, write_buffer_, console_));
    // libc++ hands the very first byte on by itself, so the buffer may start one
    // byte into the file.
    const std::string file = repeat("deabc", kPasses);
    const std::string held(write_buffer_.data(), 400);
    EXPECT_NE(file.find(held), std::string::npos) << "the buffer holds: " << held.substr(0, 40);
}

enum class Run { kRaw, kId };

// The RAW or the ID run over the same data, with the clock the test chooses.
template <typename Clock = std::chrono::steady_clock>
bool run_either(Run run, const StringPool& pool, const IdDictionary& ids,
                const IndexSequence& indices, std::span<char> write_buffer, std::ostream& console) {
    return run == Run::kRaw ? run_raw<Clock>(pool, indices, write_buffer, console)
                            : run_id<Clock>(pool, ids, indices, write_buffer, console);
}

struct WriteCallCase {
    const char* name;
    Run run;
    StringPool pool;
    IndexSequence indices;
    std::int64_t write_calls;
    // libc++ (14) passes the stream's buffer to a C FILE with a 4 KiB buffer of its
    // own, so a full 32 MiB buffer leaves in two calls: 4,096 bytes, then the rest.
    std::int64_t write_calls_with_libcxx;
};

void PrintTo(const WriteCallCase& param, std::ostream* out) { *out << param.name; }

class WriteCalls : public TimedRuns, public ::testing::WithParamInterface<WriteCallCase> {};

// What the benchmark measures is its pattern of write calls: one per ID line, and
// for the RAW run one per full 32 MiB buffer plus the final flush.
TEST_P(WriteCalls, AreThoseOfTheBufferAndTheFlushes) {
    const auto& param = GetParam();
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX: /proc/self/io counts Linux processes' write calls, and "
                    "under Wine it counts Wine's, not the program's";
#endif
    if (write_calls_of("self") < 0) {
        GTEST_SKIP() << "no /proc/self/io here: the system does not count write calls";
    }
    if (kSanitizerMakesWriteCalls) {
        GTEST_SKIP() << "AddressSanitizer's own write calls would be counted with the runs'";
    }
    IdDictionary ids;
    for (std::size_t position = 0; position < param.pool.size(); ++position) {
        ids[param.pool[position]] = static_cast<std::int32_t>(position);
    }

    const std::int64_t before = write_calls_of("self");
    const bool written =
        run_either(param.run, param.pool, ids, param.indices, write_buffer_, console_);
    const std::int64_t after = write_calls_of("self");

    ASSERT_TRUE(written);
#ifdef _LIBCPP_VERSION
    EXPECT_EQ(after - before, param.write_calls_with_libcxx);
#else
    EXPECT_EQ(after - before, param.write_calls);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteCalls,
    ::testing::Values(
        // 3 items x 100 passes, each line flushed on its own.
        WriteCallCase{"IdFlushesEveryLine", Run::kId, {"ab", "cde", "f"}, {1, 0, 2}, 300, 300},
        // 100 passes of 5 bytes fit the buffer: one write, at the final flush.
        WriteCallCase{"RawSmallFileInOneWrite", Run::kRaw, {"ab", "cde"}, {1, 0}, 1, 1},
        // 100 passes of 381,000 bytes: the buffer fills once, then the final flush.
        WriteCallCase{"RawFillsTheBufferFirst",
                      Run::kRaw,
                      {std::string(127, 'y')},
                      IndexSequence(3000, 0),
                      2,
                      5}),
    [](const auto& info) { return std::string(info.param.name); });

// A steady clock whose readings are scripted, and which notes the output file's size
// at each reading, so a test can see which steps fall inside the timed interval.
struct WatchingClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<WatchingClock>;
    static constexpr bool is_steady = true;

    static inline const char* watched_file = "";
    static inline std::vector<std::int64_t> sizes_seen;  // -1: no such file
    static inline std::vector<duration> readings;

    static time_point now() {
        std::error_code error;
        const auto size = fs::file_size(watched_file, error);
        sizes_seen.push_back(error ? -1 : static_cast<std::int64_t>(size));
        return time_point(readings.at(sizes_seen.size() - 1));
    }
};

struct ClockCase {
    const char* name;
    Run run;
    const char* file_name;
    std::int64_t file_size;
    std::string report_line;
};

void PrintTo(const ClockCase& param, std::ostream* out) { *out << param.name; }

class TimedInterval : public TimedRuns, public ::testing::WithParamInterface<ClockCase> {};

// The clock starts after the truncating open (the file is there and empty) and stops
// after the final flush and close (the file is complete), and is read twice.
TEST_P(TimedInterval, IsThePassesTheFlushAndTheClose) {
    const auto& param = GetParam();
    const StringPool pool{"ab", "cde"};
    const IdDictionary ids{{"ab", 0}, {"cde", 1}};
    const IndexSequence indices{0, 1, 1};
    write_file(param.file_name, std::string(100'000, 'z'));
    WatchingClock::watched_file = param.file_name;
    WatchingClock::sizes_seen.clear();
    // 1.9 ms apart, from an arbitrary epoch: the figure is their difference, truncated.
    WatchingClock::readings = {std::chrono::nanoseconds(7'000'000'000),
                               std::chrono::nanoseconds(7'001'900'000)};

    const bool written =
        run_either<WatchingClock>(param.run, pool, ids, indices, write_buffer_, console_);

    ASSERT_TRUE(written);
    EXPECT_EQ(WatchingClock::sizes_seen, (std::vector<std::int64_t>{0, param.file_size}));
    EXPECT_EQ(console_.str(), param.report_line);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimedInterval,
                         ::testing::Values(
                             // "abcdecde" x 100; held in the buffer until the final flush.
                             ClockCase{"Raw", Run::kRaw, "test-raw.dat", 800, "RAW:1ms\n"},
                             // "0\n1\n1\n" x 100.
                             ClockCase{"Id", Run::kId, "test-id.dat", 600, "ID :1ms\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A wall clock would let a change of the system time move the figures.
TEST(TimedRunsClock, IsSteadyClockByDefault) {
    EXPECT_EQ(&run_raw<>, &run_raw<std::chrono::steady_clock>);
    EXPECT_EQ(&run_id<>, &run_id<std::chrono::steady_clock>);
}

enum class Obstacle { kDirectory, kFullDevice };

struct FailureCase {
    const char* name;
    Run run;
    Obstacle obstacle;
};

void PrintTo(const FailureCase& param, std::ostream* out) { *out << param.name; }

class RunFailure : public TimedRuns, public ::testing::WithParamInterface<FailureCase> {};

// An output that cannot be opened and one that cannot be written fail alike:
// the failure message in place of the report line.
TEST_P(RunFailure, WritesTheFailureMessageAndNoReport) {
    const auto& param = GetParam();
    const char* file_name = param.run == Run::kRaw ? "test-raw.dat" : "test-id.dat";
#ifdef _WIN32
    if (param.obstacle == Obstacle::kFullDevice) {
        GTEST_SKIP() << "needs POSIX: a link to /dev/full, a device whose writes all fail";
    }
#endif
    if (param.obstacle == Obstacle::kDirectory) {
        fs::create_directory(file_name);
    } else {
        fs::create_symlink("/dev/full", file_name);
    }
    const StringPool pool{"ab", "cde"};
    const IdDictionary ids{{"ab", 0}, {"cde", 1}};
    const IndexSequence indices{0, 1, 1};

    const bool written = run_either(param.run, pool, ids, indices, write_buffer_, console_);
    EXPECT_FALSE(written);
    EXPECT_EQ(console_.str(), kFailureLine);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunFailure,
                         ::testing::Values(FailureCase{"RawOpen", Run::kRaw, Obstacle::kDirectory},
                                           FailureCase{"RawWrite", Run::kRaw,
                                                       Obstacle::kFullDevice},
                                           FailureCase{"IdOpen", Run::kId, Obstacle::kDirectory},
                                           FailureCase{"IdWrite", Run::kId, Obstacle::kFullDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReportCase {
    const char* name;
    std::string_view label;
    std::chrono::nanoseconds elapsed;
    std::string line;
};

void PrintTo(const ReportCase& param, std::ostream* out) { *out << param.name; }

class ReportLine : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportLine, TruncatesToWholeMilliseconds) {
    const auto& param = GetParam();
    std::ostringstream console;
    write_report_line(console, param.label, param.elapsed);
    EXPECT_EQ(console.str(), param.line);
}

using std::chrono::nanoseconds;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportLine,
    ::testing::Values(ReportCase{"Zero", "RAW:", nanoseconds(0), "RAW:0ms\n"},
                      ReportCase{"UnderOneMs", "RAW:", nanoseconds(999'999), "RAW:0ms\n"},
                      ReportCase{"NotRounded", "ID :", nanoseconds(1'900'000), "ID :1ms\n"},
                      ReportCase{"ExactMs", "ID :", nanoseconds(2'000'000), "ID :2ms\n"},
                      ReportCase{"Minutes", "RAW:", nanoseconds(123'456'789'012), "RAW:123456ms\n"},
                      // Beyond 32 bits of milliseconds.
                      ReportCase{"Large", "ID :", nanoseconds(5'000'000'000'000'000),
                                 "ID :5000000000ms\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The tests compare whole consoles with their figures masked: a figure that is not
// whole digits with "ms" after them must stay as it is, so that the comparison fails.
TEST(FiguresMasked, OnlyTheDigitsOfEachReportLinesFigure) {
    const struct {
        std::string console;
        std::string masked;
    } cases[] = {
        {"RAW:123ms\n", "RAW:Nms\n"},
        {"RAW:0ms\nID :18446744073709551615ms\n", "RAW:Nms\nID :Nms\n"},
        {"Press any key to continue...ID :7ms", "Press any key to continue...ID :Nms"},
        {"RAW:-5ms\n", "RAW:-5ms\n"},
        {"RAW:ms\n", "RAW:ms\n"},
        {"ID :12s\n", "ID :12s\n"},
        {"ID :12m", "ID :12m"},
        {"RAW:12", "RAW:12"},
        {"RAW: 12ms", "RAW: 12ms"},
        {"ID:12ms 1003 lines, \xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1",
         "ID:12ms 1003 lines, \xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(with_figures_masked(one.console), one.masked) << one.console;
    }
}

}  // namespace
