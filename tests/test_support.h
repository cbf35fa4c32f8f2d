#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// AddressSanitizer makes write calls of its own (it probes memory through a pipe), so
// under it a count of the process's write calls is not the program's.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizerMakesWriteCalls = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizerMakesWriteCalls = true;
#else
inline constexpr bool kSanitizerMakesWriteCalls = false;
#endif
#else
inline constexpr bool kSanitizerMakesWriteCalls = false;
#endif

// The write calls that a process ("self", or a process ID) has made so far, from
// /proc/PROCESS/io; -1 where the system does not count them.
std::int64_t write_calls_of(const std::string& process);

// A new, empty directory under the system's temporary directory.
std::filesystem::path make_temp_dir();

std::string read_file(const std::filesystem::path& path);

// 64-bit FNV-1a, the digest that tests/test_data_digest.py recomputes independently.
std::uint64_t fnv1a64(std::string_view bytes);

// The console with the figure of each report line ("RAW:123ms", "ID :45ms") made N,
// so that a whole transcript compares as one string. Anything else, a figure that is
// not digits followed by "ms" too, is kept as it is, so that it still differs.
std::string with_figures_masked(const std::string& console);
void write_file(const std::filesystem::path& path, const std::string& content);

// Runs each test with a fresh temporary directory as the working directory,
// since the program writes its files there.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path previous_dir_;
    std::filesystem::path temp_dir_;
};
