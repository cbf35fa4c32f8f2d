#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "test_data.h"

inline constexpr int kPassCount = 100;
inline constexpr std::size_t kWriteBufferSize = 33'554'432;  // 32 MiB

inline constexpr const char* kRawFileName = "test-raw.dat";
inline constexpr const char* kIdFileName = "test-id.dat";
inline constexpr std::string_view kRawLabel = "RAW:";
inline constexpr std::string_view kIdLabel = "ID :";
// "беда-1" in UTF-8, spelled as bytes so that no source or execution character set
// of any compiler can change what reaches the console.
inline constexpr std::string_view kFailureMessage =
    "\xD0\xB1\xD0\xB5\xD0\xB4\xD0\xB0"
    "-1";

// Writes the pool strings named by the index sequence back to back into
// "test-raw.dat", kPassCount times, and reports the time taken on the console.
// Returns false, having written the failure message, when the file could not be
// opened or written. Clock is a parameter only so that tests can watch what is timed.
template <typename Clock = std::chrono::steady_clock>
bool run_raw(const StringPool& pool, const IndexSequence& indices, std::span<char> write_buffer,
             std::ostream& console);

// As run_raw, but writes each string's ID as a flushed decimal line into "test-id.dat".
// Every pool string must be a key of the dictionary.
template <typename Clock = std::chrono::steady_clock>
bool run_id(const StringPool& pool, const IdDictionary& ids, const IndexSequence& indices,
            std::span<char> write_buffer, std::ostream& console);

// Label, whole milliseconds (truncated toward zero), "ms", line end, flush.
void write_report_line(std::ostream& console, std::string_view label,
                       std::chrono::nanoseconds elapsed);

// Installs the whole write buffer on `out` and opens `file_name` for binary output,
// truncating or creating it. False when the file cannot be opened.
bool open_with_buffer(std::ofstream& out, const char* file_name, std::span<char> write_buffer);

// Shared by both runs: only the passes, the final flush and the close are timed.
template <typename Clock, typename ItemWriter>
bool run_timed(const char* file_name, std::string_view label, const StringPool& pool,
               const IndexSequence& indices, std::span<char> write_buffer, std::ostream& console,
               ItemWriter write_item) {
    static_assert(Clock::is_steady, "a change of the system time must not move the figure");
    std::ofstream out;
    if (!open_with_buffer(out, file_name, write_buffer)) {
        console << kFailureMessage << std::endl;
        return false;
    }

    const auto start = Clock::now();
    for (int pass = 0; pass < kPassCount; ++pass) {
        for (const std::int32_t index : indices) {
            write_item(out, pool[static_cast<std::size_t>(index)]);
        }
    }
    out.flush();
    out.close();
    const auto end = Clock::now();

    // A short or lost file must not be reported as a measurement.
    if (out.fail()) {
        console << kFailureMessage << std::endl;
        return false;
    }
    write_report_line(console, label, end - start);
    return true;
}

template <typename Clock>
bool run_raw(const StringPool& pool, const IndexSequence& indices, std::span<char> write_buffer,
             std::ostream& console) {
    return run_timed<Clock>(kRawFileName, kRawLabel, pool, indices, write_buffer, console,
                            [](std::ofstream& out, const std::string& text) {
                                out.write(text.data(), static_cast<std::streamsize>(text.size()));
                            });
}

template <typename Clock>
bool run_id(const StringPool& pool, const IdDictionary& ids, const IndexSequence& indices,
            std::span<char> write_buffer, std::ostream& console) {
    return run_timed<Clock>(kIdFileName, kIdLabel, pool, indices, write_buffer, console,
                            [&ids](std::ofstream& out, const std::string& text) {
                                // find, not operator[]: the dictionary is never added to.
                                out << ids.find(text)->second << '\n';
                                out.flush();
                            });
}
