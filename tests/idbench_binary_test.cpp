#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "test_data.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Standard output is a text stream: Windows ends its lines with CR LF.
#ifdef _WIN32
const std::string kLineEnd = "\r\n";
#else
const std::string kLineEnd = "\n";
#endif
const std::string kFailureMessage = "\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb0-1";  // "беда-1", UTF-8
const std::string kPrompt = "Press any key to continue...";

// Tests that need a POSIX system skip on Windows, saying why.
#ifdef _WIN32
#define SKIP_WITHOUT_POSIX(why) GTEST_SKIP() << "needs POSIX: " << why
#else
#define SKIP_WITHOUT_POSIX(why) static_cast<void>(why)
#endif

// Under an emulator the whole program takes minutes (6 to 14 under qemu-user): its
// parts are checked here, and .ci/full-runs makes that very run of the build (CI: s390x's).
#ifdef IDBENCH_EMULATOR
#define SKIP_FULL_RUN_UNDER_EMULATOR()                                                     \
    GTEST_SKIP() << "the whole program takes minutes under " IDBENCH_EMULATOR              \
                    "; its parts are checked here (the raw run whole, the ID run's first " \
                    "pass), and .ci/full-runs makes this full run of this build"
// A failure that shows only after a whole run is the same code on every build: under
// an emulator the test leaves it to the native builds, which run it in minutes less.
#define SKIP_FAILURE_AFTER_FULL_RUN_UNDER_EMULATOR()                                    \
    GTEST_SKIP() << "the whole program takes minutes under " IDBENCH_EMULATOR           \
                    "; this failure comes after a whole run, in code that is the same " \
                    "on every build, and the native builds' tests check it"
#else
#define SKIP_FULL_RUN_UNDER_EMULATOR() static_cast<void>(0)
#define SKIP_FAILURE_AFTER_FULL_RUN_UNDER_EMULATOR() static_cast<void>(0)
#endif

struct Outcome {
    int exit_status = -1;
    std::string out;
    std::string err;
};

std::string with_line_ends(const std::string& text) {
    std::string result;
    for (const char c : text) {
        result += c == '\n' ? kLineEnd : std::string(1, c);
    }
    return result;
}

// The 1000 strings the program echoes before anything else.
const std::string& expected_echo() {
    static const std::string echo = [] {
        StringPool pool;
        IdDictionary ids;
        IndexSequence indices;
        std::ostringstream console;
        build_test_data(pool, ids, indices, console);
        return with_line_ends(console.str());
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

// The last 200 bytes of the output, for a failure message.
std::string tail(const std::string& out) {
    return out.substr(out.size() - std::min<std::size_t>(200, out.size()));
}

std::string shell_quoted(const fs::path& path) {
#ifdef _WIN32
    return '"' + path.string() + '"';
#else
    return '\'' + path.string() + '\'';
#endif
}

std::string program_path() { return fs::path(IDBENCH_PATH).make_preferred().string(); }

// The program's command: under an emulator (a cross build) it starts through it.
std::string program_command() {
#ifdef IDBENCH_EMULATOR
    return shell_quoted(IDBENCH_EMULATOR) + " " + shell_quoted(program_path());
#else
    return shell_quoted(program_path());
#endif
}

// Runs the real program in work_dir_, with stdin from a file holding `input`
// (or the null device) and the captured output kept outside work_dir_.
class Idbench : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_temp_dir();
        work_dir_ = root_ / "work";
        fs::create_directory(work_dir_);
    }
    void TearDown() override { fs::remove_all(root_); }

    Outcome run(const char* input = nullptr, const std::string& arguments = "",
                const fs::path& stdout_path = "") {
#ifdef _WIN32
        fs::path stdin_path = "NUL";
#else
        fs::path stdin_path = "/dev/null";
#endif
        if (input != nullptr) {
            stdin_path = root_ / "stdin";
            write_file(stdin_path, input);
        }
        const auto out_path = stdout_path.empty() ? root_ / "stdout" : stdout_path;
        const auto err_path = root_ / "stderr";
        std::string command = program_command() + " " + arguments + " <" +
                              shell_quoted(stdin_path) + " >" + shell_quoted(out_path) + " 2>" +
                              shell_quoted(err_path);
#ifdef _WIN32
        // cmd /c drops the first and the last quote of a line that starts with one.
        command = '"' + command + '"';
#endif
        const auto previous_dir = fs::current_path();
        fs::current_path(work_dir_);
        const int status = std::system(command.c_str());
        fs::current_path(previous_dir);

        Outcome outcome;
#ifdef _WIN32
        outcome.exit_status = status;
#else
        outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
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
    SKIP_WITHOUT_POSIX("both files linked to /dev/null, or it writes 7.3 GB");
    SKIP_FULL_RUN_UNDER_EMULATOR();
    link_to("test-raw.dat", "/dev/null");
    link_to("test-id.dat", "/dev/null");
    const auto outcome = run();

    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1003);
    ASSERT_EQ(outcome.out.compare(0, expected_echo().size(), expected_echo()), 0);
    const auto lines = split_lines(outcome.out.substr(expected_echo().size()));
    ASSERT_EQ(lines.size(), 3U) << outcome.out.substr(expected_echo().size());
    EXPECT_EQ(with_figures_masked(lines[0]), "RAW:Nms");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(with_figures_masked(lines[2]), "Press any key to continue...ID :Nms");
}

// Figures that never reached the console must not end as success.
TEST_F(Idbench, FailsWhenStandardOutputIsLost) {
    SKIP_WITHOUT_POSIX("standard output on /dev/full");
    SKIP_FAILURE_AFTER_FULL_RUN_UNDER_EMULATOR();
    link_to("test-raw.dat", "/dev/null");
    link_to("test-id.dat", "/dev/null");
    const auto outcome = run(nullptr, "", "/dev/full");
    EXPECT_EQ(outcome.exit_status, 1);
}

// An open failure behaves the same everywhere; only the console's line ends differ.
TEST_F(Idbench, StopsBeforeThePauseWhenTheRawFileCannotBeCreated) {
    fs::create_directory(work_dir_ / "test-raw.dat");
    write_file(work_dir_ / "test-id.dat", "keep");
    const auto before = fs::last_write_time(work_dir_ / "test-id.dat");

    // Arguments are ignored.
    const auto outcome = run("x\n", "--passes 1 extra");

    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_TRUE(outcome.out == expected_echo() + kFailureMessage + kLineEnd)
        << "ends with: " << tail(outcome.out);
    EXPECT_EQ(read_file(work_dir_ / "test-id.dat"), "keep");
    EXPECT_EQ(fs::last_write_time(work_dir_ / "test-id.dat"), before);
}

TEST_F(Idbench, StopsBeforeThePauseWhenTheRawFileCannotBeWritten) {
    SKIP_WITHOUT_POSIX("test-raw.dat linked to /dev/full");
    link_to("test-raw.dat", "/dev/full");
    const auto outcome = run("x\n");

    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, expected_echo() + kFailureMessage + "\n");
    EXPECT_FALSE(fs::exists(work_dir_ / "test-id.dat"));
}

struct IdFailureCase {
    const char* name;
    bool as_directory;  // otherwise a link to /dev/full
};

void PrintTo(const IdFailureCase& param, std::ostream* out) { *out << param.name; }

class IdbenchIdFailure : public Idbench, public ::testing::WithParamInterface<IdFailureCase> {};

TEST_P(IdbenchIdFailure, FailsAfterTheRawRunAndThePause) {
    SKIP_WITHOUT_POSIX("test-raw.dat linked to /dev/null, or it writes 6.9 GB");
    link_to("test-raw.dat", "/dev/null");
    if (GetParam().as_directory) {
        fs::create_directory(work_dir_ / "test-id.dat");
    } else {
        SKIP_FAILURE_AFTER_FULL_RUN_UNDER_EMULATOR();
        link_to("test-id.dat", "/dev/full");
    }
    const auto outcome = run("xy\n");

    EXPECT_EQ(outcome.exit_status, 1);
    ASSERT_EQ(outcome.out.compare(0, expected_echo().size(), expected_echo()), 0);
    const auto tail = outcome.out.substr(expected_echo().size());
    EXPECT_EQ(with_figures_masked(tail),
              "RAW:Nms\n\nPress any key to continue..." + kFailureMessage + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, IdbenchIdFailure,
                         ::testing::Values(IdFailureCase{"CannotBeCreated", true},
                                           IdFailureCase{"CannotBeWritten", false}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Reads the first `size` bytes that a child writes into a FIFO (its non-blocking read
// end): until they are all there, the writer closes it, the child ends, or no byte has
// come for a minute (the child then counts as stalled, however slow the machine).
std::string first_bytes_from_fifo(int fifo, pid_t child, std::size_t size) {
    std::string bytes;
    std::vector<char> chunk(1 << 16);
    auto last_progress = std::chrono::steady_clock::now();
    while (bytes.size() < size &&
           std::chrono::steady_clock::now() - last_progress < std::chrono::minutes(1)) {
        const auto got = read(fifo, chunk.data(), std::min(chunk.size(), size - bytes.size()));
        if (got > 0) {
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        // 0 is no writer: not yet (the program opens the file after the pause), or no more.
        // Looked at, not reaped: the caller collects the child's status.
        siginfo_t ended{};
        if ((got == 0 && !bytes.empty()) ||
            (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             ended.si_pid == child)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return bytes;
}
#endif

// The ID run's first pass: each index of the test data as a decimal line (a string's ID
// is its position in the pool), 64-bit FNV-1a. Recomputed independently by
// tests/test_data_digest.py, which CTest runs with --check on this file.
constexpr std::uint64_t kFirstIdPassDigest = 0xde4e81a49fb02e04;
constexpr std::size_t kFirstIdPassSize = 3'889'688;  // 388,968,800 bytes in 100 passes

// The pause holds the program until a character arrives, however long that takes,
// and one character is all it takes: the test keeps the pipe open throughout. Then the
// ID run's first pass is read whole from a FIFO, which checks the ID file's bytes on
// every build, emulated ones too, where the whole program takes too long to run; its
// other 99 passes are the loop that the raw run has just made whole.
TEST_F(Idbench, WaitsAtThePauseForOneCharacter) {
#ifdef _WIN32
    GTEST_SKIP() << "needs POSIX: test-raw.dat linked to /dev/null, and fork with a pipe";
#else
    link_to("test-raw.dat", "/dev/null");
    const fs::path id_fifo = work_dir_ / "test-id.dat";
    ASSERT_EQ(mkfifo(id_fifo.c_str(), 0600), 0);
    const fs::path out_path = root_ / "stdout";
    write_file(out_path, "");  // there before the first look at it
    const std::string work_dir = work_dir_.string();
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0 || chdir(work_dir.c_str()) != 0 || dup2(input[0], 0) < 0 || dup2(out, 1) < 0) {
            _exit(127);
        }
        close(input[0]);
        close(input[1]);
#ifdef IDBENCH_EMULATOR
        execl(IDBENCH_EMULATOR, IDBENCH_EMULATOR, IDBENCH_PATH, static_cast<char*>(nullptr));
#else
        execl(IDBENCH_PATH, IDBENCH_PATH, static_cast<char*>(nullptr));
#endif
        _exit(127);
    }
    close(input[0]);
    // However the test ends, a failed assertion too: the program killed and reaped
    // (unless the test has reaped it), then the test's ends of its pipes closed.
    struct Cleanup {
        pid_t child;
        std::vector<int> fds;
        bool reaped = false;
        ~Cleanup() {
            if (!reaped) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
            for (const int fd : fds) {
                close(fd);
            }
        }
    } cleanup{child, {input[1]}};
    // Open from the start, so that IDs written before any input would be seen.
    const int id_reader = open(id_fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(id_reader, 0);
    cleanup.fds.push_back(id_reader);
    int status = 0;
    // Whether the program has ended, reaping it (and keeping its status) the first time.
    const auto has_ended = [&] {
        cleanup.reaped = cleanup.reaped || waitpid(child, &status, WNOHANG) == child;
        return cleanup.reaped;
    };

    // 1000 strings, the RAW report, the empty line and the prompt, one write each, and
    // 6,854,989,100 bytes in 32 MiB buffers: 204 full ones and the final flush. libc++
    // (14) sends each through a C FILE, which splits it in two: 4,096 bytes and the rest.
#ifdef _LIBCPP_VERSION
    const std::int64_t writes_to_the_pause = 1003 + 411;
#else
    const std::int64_t writes_to_the_pause = 1003 + 205;
#endif
    // The raw run may take many minutes on an emulator or a busy machine, so the wait is
    // bounded by progress: it gives up once the program has made no write call for a
    // minute, or more than it makes before the pause, or after 20 minutes in any case.
    const auto started = std::chrono::steady_clock::now();
    auto last_progress = started;
    std::int64_t writes_seen = write_calls_of(std::to_string(child));
    bool stalled = false;
    std::string out;
    while (!has_ended() && !stalled && out.find(kPrompt) == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        out = read_file(out_path);
        const auto now = std::chrono::steady_clock::now();
        const std::int64_t writes =
            cleanup.reaped ? writes_seen : write_calls_of(std::to_string(child));
        if (writes != writes_seen) {
            writes_seen = writes;
            last_progress = now;
        }
        stalled = (writes_seen >= 0 && now - last_progress > std::chrono::minutes(1)) ||
                  (!kSanitizerMakesWriteCalls && writes_seen > writes_to_the_pause) ||
                  now - started > std::chrono::minutes(20);
    }
    ASSERT_FALSE(stalled) << "no prompt: stalled or running on (" << writes_seen
                          << " write calls); output ends with: " << tail(out);
    // Give a program that does not wait ample time to go past the prompt.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out = read_file(out_path);
    ASSERT_FALSE(has_ended()) << "ended before any input; output ends with: " << tail(out);
    EXPECT_TRUE(out.size() >= kPrompt.size() &&
                out.compare(out.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0)
        << "output ends with: " << tail(out);
    const std::int64_t write_calls = write_calls_of(std::to_string(child));
    if (write_calls >= 0 && !kSanitizerMakesWriteCalls) {
        EXPECT_EQ(write_calls, writes_to_the_pause);
    }
    char early_id = 0;
    EXPECT_LE(read(id_reader, &early_id, 1), 0) << "IDs written before any input";

    const auto previous = signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write(input[1], "x", 1), 1);
    signal(SIGPIPE, previous);
    const std::string first_pass = first_bytes_from_fifo(id_reader, child, kFirstIdPassSize);
    EXPECT_FALSE(has_ended()) << "ended within the ID run's first pass, status " << status
                              << "; output ends with: " << tail(read_file(out_path));
    ASSERT_EQ(first_pass.size(), kFirstIdPassSize)
        << "bytes of the ID run's first pass, read until none came for a minute";
    EXPECT_EQ(fnv1a64(first_pass), kFirstIdPassDigest);
    // The other 99 passes are left unread: the cleanup kills the program.
#endif
}

}  // namespace
