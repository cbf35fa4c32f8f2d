#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "temp_dir.h"
#include "test_data.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// The 1000 strings the program echoes before anything else.
const std::string& expected_echo() {
    static const std::string echo = [] {
        StringPool pool;
        IdDictionary ids;
        IndexSequence indices;
        std::ostringstream console;
        build_test_data(pool, ids, indices, console);
        return console.str();
    }();
    return echo;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Runs the real program in work_dir_, with stdin from a file holding `input`
// (or /dev/null) and the captured output kept outside work_dir_.
class Idbench : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_temp_dir();
        work_dir_ = root_ / "work";
        fs::create_directory(work_dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    Outcome run(const char* input = nullptr, const std::string& arguments = "",
                const std::string& stdout_path = "") {
        std::string stdin_path = "/dev/null";
        if (input != nullptr) {
            stdin_path = (root_ / "stdin").string();
            write_file(stdin_path, input);
        }
        const auto out_path = stdout_path.empty() ? (root_ / "stdout").string() : stdout_path;
        const auto err_path = (root_ / "stderr").string();
        const std::string command = "cd '" + work_dir_.string() + "' && '" IDBENCH_PATH "' " +
                                    arguments + " <'" + stdin_path + "' >'" + out_path + "' 2>'" +
                                    err_path + "'";
        const int status = std::system(command.c_str());
        Outcome outcome;
        outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (stdout_path.empty()) {
            outcome.out = read_file(out_path);
        }
        outcome.err = read_file(err_path);
        return outcome;
    }

    void link_to(const char* file_name, const char* target) {
        fs::create_symlink(target, work_dir_ / file_name);
    }

    fs::path root_;
    fs::path work_dir_;
};

TEST_F(Idbench, CompletesWithTheFullTranscript) {
    link_to("test-raw.dat", "/dev/null");
    link_to("test-id.dat", "/dev/null");
    const auto outcome = run();

    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1003);
    ASSERT_EQ(outcome.out.compare(0, expected_echo().size(), expected_echo()), 0);
    const auto lines = split_lines(outcome.out.substr(expected_echo().size()));
    ASSERT_EQ(lines.size(), 3U) << outcome.out.substr(expected_echo().size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("RAW:[0-9]+ms"))) << lines[0];
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(
        std::regex_match(lines[2], std::regex("Press any key to continue\\.\\.\\.ID :[0-9]+ms")))
        << lines[2];
}

// Figures that never reached the console must not end as success.
TEST_F(Idbench, FailsWhenStandardOutputIsLost) {
    link_to("test-raw.dat", "/dev/null");
    link_to("test-id.dat", "/dev/null");
    const auto outcome = run(nullptr, "", "/dev/full");
    EXPECT_EQ(outcome.exit_status, 1);
}

TEST_F(Idbench, StopsBeforeThePauseWhenTheRawFileCannotBeCreated) {
    fs::create_directory(work_dir_ / "test-raw.dat");
    write_file(work_dir_ / "test-id.dat", "keep");
    const auto before = fs::last_write_time(work_dir_ / "test-id.dat");

    // Arguments are ignored.
    const auto outcome = run("x\n", "--passes 1 extra");

    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, expected_echo() + "беда-1\n");
    EXPECT_EQ(read_file(work_dir_ / "test-id.dat"), "keep");
    EXPECT_EQ(fs::last_write_time(work_dir_ / "test-id.dat"), before);
}

TEST_F(Idbench, StopsBeforeThePauseWhenTheRawFileCannotBeWritten) {
    link_to("test-raw.dat", "/dev/full");
    const auto outcome = run("x\n");

    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, expected_echo() + "беда-1\n");
    EXPECT_FALSE(fs::exists(work_dir_ / "test-id.dat"));
}

struct IdFailureCase {
    const char* name;
    bool as_directory;  // otherwise a link to /dev/full
};

void PrintTo(const IdFailureCase& param, std::ostream* out) { *out << param.name; }

class IdbenchIdFailure : public Idbench, public ::testing::WithParamInterface<IdFailureCase> {};

TEST_P(IdbenchIdFailure, FailsAfterTheRawRunAndThePause) {
    link_to("test-raw.dat", "/dev/null");
    if (GetParam().as_directory) {
        fs::create_directory(work_dir_ / "test-id.dat");
    } else {
        link_to("test-id.dat", "/dev/full");
    }
    const auto outcome = run("xy\n");

    EXPECT_EQ(outcome.exit_status, 1);
    ASSERT_EQ(outcome.out.compare(0, expected_echo().size(), expected_echo()), 0);
    const auto tail = outcome.out.substr(expected_echo().size());
    EXPECT_TRUE(std::regex_match(
        tail, std::regex("RAW:[0-9]+ms\n\nPress any key to continue\\.\\.\\.беда-1\n")))
        << tail;
}

INSTANTIATE_TEST_SUITE_P(Cases, IdbenchIdFailure,
                         ::testing::Values(IdFailureCase{"CannotBeCreated", true},
                                           IdFailureCase{"CannotBeWritten", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
