#include "timed_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string repeat(const std::string& image, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += image;
    }
    return result;
}

class TimedRuns : public InTempDir {
protected:
    std::vector<char> write_buffer_ = std::vector<char>(kWriteBufferSize);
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
    EXPECT_EQ(read_file(kRawFileName), repeat(param.pass_image, kPassCount));
    EXPECT_TRUE(std::regex_match(console_.str(), std::regex("RAW:[0-9]+ms\n"))) << console_.str();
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
    EXPECT_EQ(read_file(kIdFileName), repeat(param.pass_image, kPassCount));
    EXPECT_TRUE(std::regex_match(console_.str(), std::regex("ID :[0-9]+ms\n"))) << console_.str();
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
                             "999\n10\n0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimedRuns, ExistingLongerFilesAreTruncated) {
    const StringPool pool{"ab"};
    const IdDictionary ids{{"ab", 7}};
    const IndexSequence indices{0};
    write_file(kRawFileName, std::string(100'000, 'z'));
    write_file(kIdFileName, std::string(100'000, 'z'));

    ASSERT_TRUE(run_raw(pool, indices, write_buffer_, console_));
    ASSERT_TRUE(run_id(pool, ids, indices, write_buffer_, console_));
    EXPECT_EQ(read_file(kRawFileName), repeat("ab", kPassCount));
    EXPECT_EQ(read_file(kIdFileName), repeat("7\n", kPassCount));
}

TEST_F(TimedRuns, BothRunsShareOneBufferInTurn) {
    const StringPool pool{"abc", "de"};
    const IdDictionary ids{{"abc", 0}, {"de", 1}};
    const IndexSequence indices{1, 0};

    ASSERT_TRUE(run_raw(pool, indices, write_buffer_, console_));
    ASSERT_TRUE(run_id(pool, ids, indices, write_buffer_, console_));
    EXPECT_EQ(read_file(kRawFileName), repeat("deabc", kPassCount));
    EXPECT_EQ(read_file(kIdFileName), repeat("1\n0\n", kPassCount));
    EXPECT_TRUE(std::regex_match(console_.str(), std::regex("RAW:[0-9]+ms\nID :[0-9]+ms\n")))
        << console_.str();
}

enum class Run { kRaw, kId };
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
    const char* file_name = param.run == Run::kRaw ? kRawFileName : kIdFileName;
    if (param.obstacle == Obstacle::kDirectory) {
        fs::create_directory(file_name);
    } else {
        fs::create_symlink("/dev/full", file_name);
    }
    const StringPool pool{"ab", "cde"};
    const IdDictionary ids{{"ab", 0}, {"cde", 1}};
    const IndexSequence indices{0, 1, 1};

    const bool opened = param.run == Run::kRaw
                            ? run_raw(pool, indices, write_buffer_, console_)
                            : run_id(pool, ids, indices, write_buffer_, console_);
    EXPECT_FALSE(opened);
    EXPECT_EQ(console_.str(), "беда-1\n");
    EXPECT_EQ(console_.str(), std::string("\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1\n"));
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
    ::testing::Values(
        ReportCase{"Zero", kRawLabel, nanoseconds(0), "RAW:0ms\n"},
        ReportCase{"UnderOneMs", kRawLabel, nanoseconds(999'999), "RAW:0ms\n"},
        ReportCase{"NotRounded", kIdLabel, nanoseconds(1'900'000), "ID :1ms\n"},
        ReportCase{"ExactMs", kIdLabel, nanoseconds(2'000'000), "ID :2ms\n"},
        ReportCase{"Minutes", kRawLabel, nanoseconds(123'456'789'012), "RAW:123456ms\n"},
        // Beyond 32 bits of milliseconds.
        ReportCase{"Large", kIdLabel, nanoseconds(5'000'000'000'000'000), "ID :5000000000ms\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
