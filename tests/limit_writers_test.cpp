#include "limit_writers.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "test_support.h"
#include "timed_runs.h"

namespace {

struct LimitCase {
    const char* name;
    StringPool pool;
    IdDictionary ids;
    IndexSequence indices;
    std::int64_t raw_write_calls;
};

void PrintTo(const LimitCase& param, std::ostream* out) { *out << param.name; }

class LimitWriters : public InTempDir, public ::testing::WithParamInterface<LimitCase> {
protected:
    std::vector<char> write_buffer_ = std::vector<char>(33'554'432);
    std::ostringstream console_;
};

// The limits only mean something if they write exactly what the timed runs write.
TEST_P(LimitWriters, WriteTheSameBytesAsTheTimedRuns) {
    const auto& param = GetParam();
    ASSERT_TRUE(run_raw(param.pool, param.indices, write_buffer_, console_));
    ASSERT_TRUE(run_id(param.pool, param.ids, param.indices, write_buffer_, console_));
    const auto raw = read_file("test-raw.dat");
    const auto id = read_file("test-id.dat");
    const auto id_lines = static_cast<std::int64_t>(param.indices.size()) * 100;

    const auto raw_limit =
        write_raw_limit("limit-raw.dat", param.pool, param.indices, write_buffer_);
    EXPECT_TRUE(raw_limit.ok);
    EXPECT_TRUE(read_file("limit-raw.dat") == raw);
    EXPECT_EQ(raw_limit.bytes, static_cast<std::int64_t>(raw.size()));
    EXPECT_EQ(raw_limit.write_calls, param.raw_write_calls);
    EXPECT_EQ(raw_file_size(param.pool, param.indices), static_cast<std::int64_t>(raw.size()));

    for (const auto& [file_name, figure] :
         {std::pair{"limit-id-write.dat", write_id_write_limit("limit-id-write.dat", param.pool,
                                                               param.ids, param.indices)},
          std::pair{"limit-id-lookup.dat", write_id_lookup_limit("limit-id-lookup.dat", param.pool,
                                                                 param.ids, param.indices)}}) {
        SCOPED_TRACE(file_name);
        EXPECT_TRUE(figure.ok);
        EXPECT_EQ(read_file(file_name), id);
        EXPECT_EQ(figure.bytes, static_cast<std::int64_t>(id.size()));
        EXPECT_EQ(figure.write_calls, id_lines);
    }
    EXPECT_EQ(id_file_size(param.pool, param.ids, param.indices),
              static_cast<std::int64_t>(id.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitWriters,
    ::testing::Values(LimitCase{"Small",
                                {"ab", "cde", "f", "cde"},
                                {{"ab", 0}, {"cde", 3}, {"f", 2}},
                                {1, 0, 2, 3, 1},
                                1},
                      // Over two buffers' worth: the limit refills where the stream does.
                      LimitCase{"SpillsOverTheWriteBuffer",
                                {std::string(127, 'y'), "q"},
                                {{std::string(127, 'y'), 0}, {"q", 1}},
                                IndexSequence(3000, 0),
                                2}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitFailureCase {
    const char* name;
    bool as_directory;  // otherwise a link to /dev/full
};

void PrintTo(const LimitFailureCase& param, std::ostream* out) { *out << param.name; }

class LimitWriterFailure : public InTempDir,
                           public ::testing::WithParamInterface<LimitFailureCase> {};

// A limit that did not write every byte must not be taken for a figure.
TEST_P(LimitWriterFailure, EveryLimitReportsTheFailure) {
    if (GetParam().as_directory) {
        std::filesystem::create_directory("blocked");
    } else {
        std::filesystem::create_symlink("/dev/full", "blocked");
    }
    const StringPool pool{"ab"};
    const IdDictionary ids{{"ab", 0}};
    const IndexSequence indices{0};
    std::vector<char> buffer(33'554'432);
    EXPECT_FALSE(write_raw_limit("blocked", pool, indices, buffer).ok);
    EXPECT_FALSE(write_id_write_limit("blocked", pool, ids, indices).ok);
    EXPECT_FALSE(write_id_lookup_limit("blocked", pool, ids, indices).ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, LimitWriterFailure,
                         ::testing::Values(LimitFailureCase{"CannotBeOpened", true},
                                           LimitFailureCase{"CannotBeWritten", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class RawLimit : public InTempDir {};

// A string as long as the buffer fits; a longer one would overflow it, so it is
// refused before any file is made.
TEST_F(RawLimit, TakesStringsUpToItsBuffersSize) {
    std::vector<char> buffer(4);
    const auto figure = write_raw_limit("fits.dat", {"abcd", "ab"}, {0, 1}, buffer);
    EXPECT_TRUE(figure.ok);
    EXPECT_EQ(figure.write_calls, 200);  // "abcd" fills the buffer, "ab" flushes it
    EXPECT_EQ(read_file("fits.dat").substr(0, 12), "abcdababcdab");

    EXPECT_THROW(write_raw_limit("too-long.dat", {"abcd", "abcde"}, {0}, buffer),
                 std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists("too-long.dat"));
}

class DurableLimit : public InTempDir {
protected:
    // Three lines, "7\n", "12\n", "7\n": seven bytes a pass.
    const PreparedLines lines_ = prepare_id_lines({"a", "b"}, {{"a", 7}, {"b", 12}}, {0, 1, 0});
};

struct DurableCase {
    const char* name;
    SyncMethod method;
    std::int64_t lines_per_sync;
    std::int64_t lines;
    std::int64_t syncs;
    const char* file;
};

void PrintTo(const DurableCase& param, std::ostream* out) { *out << param.name; }

class DurablePoints : public DurableLimit, public ::testing::WithParamInterface<DurableCase> {};

// With no time to run, a point still writes one group of lines and its sync, taking
// the lines from the first again once a pass is written.
TEST_P(DurablePoints, WriteWholeGroupsOfThePreparedLines) {
    const auto& param = GetParam();
    const auto figure = write_durable_limit("durable.dat", lines_, param.method,
                                            param.lines_per_sync, std::chrono::nanoseconds{0});
    EXPECT_EQ(figure.refused_errno, 0);
    EXPECT_EQ(figure.stopped_errno, 0);
    EXPECT_EQ(figure.lines, param.lines);
    EXPECT_EQ(figure.syncs, param.syncs);
    EXPECT_EQ(read_file("durable.dat"), param.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, DurablePoints,
                         ::testing::Values(DurableCase{"OneLineAnFdatasync", SyncMethod::fdatasync,
                                                       1, 1, 1, "7\n"},
                                           DurableCase{"FiveLinesAnFsync", SyncMethod::fsync, 5, 5,
                                                       1, "7\n12\n7\n7\n12\n"},
                                           DurableCase{"Dsync", SyncMethod::dsync, 1, 1, 1, "7\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A point runs until its time is up, in whole groups, each line a write of its own: as
// many groups as fit, and one only where a sync alone outlasts the time (a busy disk).
TEST_F(DurableLimit, RunsForItsTimeInWholeGroups) {
    const auto figure = write_durable_limit("durable.dat", lines_, SyncMethod::fdatasync, 4,
                                            std::chrono::milliseconds{50});
    EXPECT_GE(figure.elapsed, std::chrono::milliseconds{50});
    EXPECT_GE(figure.syncs, 1);
    EXPECT_EQ(figure.lines, figure.syncs * 4);
    const auto file = read_file("durable.dat");
    const auto passes = static_cast<std::size_t>(figure.lines / 3);
    std::string expected;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        expected += "7\n12\n7\n";
    }
    expected += std::string("7\n12\n").substr(0, figure.lines % 3 == 0   ? 0
                                                 : figure.lines % 3 == 1 ? 2
                                                                         : 5);
    EXPECT_EQ(file, expected);
}

// A character device takes writes but has no sync: the sync calls are refused, so
// their points have no figure, while O_DSYNC writes are still measured there.
TEST_F(DurableLimit, ASyncTheFileRefusesLeavesNoFigure) {
    std::filesystem::create_symlink("/dev/null", "durable.dat");
    for (const auto method : {SyncMethod::fdatasync, SyncMethod::fsync}) {
        const auto figure =
            write_durable_limit("durable.dat", lines_, method, 2, std::chrono::milliseconds{10});
        EXPECT_EQ(figure.refused_errno, EINVAL);
        EXPECT_EQ(figure.syncs, 0);
    }
    const auto dsync = write_durable_limit("durable.dat", lines_, SyncMethod::dsync, 1,
                                           std::chrono::milliseconds{10});
    EXPECT_EQ(dsync.refused_errno, 0);
    EXPECT_GT(dsync.lines, 0);
}

// A write that fails stops the point; its file is removed (here the link to /dev/full).
TEST_F(DurableLimit, AFailedWriteStopsThePointAndRemovesItsFile) {
    std::filesystem::create_symlink("/dev/full", "durable.dat");
    const auto figure = write_durable_limit("durable.dat", lines_, SyncMethod::fdatasync, 1,
                                            std::chrono::seconds{10});
    EXPECT_EQ(figure.stopped_errno, ENOSPC);
    EXPECT_EQ(figure.lines, 0);
    EXPECT_LT(figure.elapsed, std::chrono::seconds{10});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("durable.dat")));
    EXPECT_THROW(
        write_durable_limit("none.dat", lines_, SyncMethod::fsync, 0, std::chrono::nanoseconds{0}),
        std::invalid_argument);
}

}  // namespace
