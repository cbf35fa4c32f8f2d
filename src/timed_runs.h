#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>

#include "test_data.h"

inline constexpr int kPassCount = 100;
inline constexpr std::size_t kWriteBufferSize = 33'554'432;  // 32 MiB

inline constexpr const char* kRawFileName = "test-raw.dat";
inline constexpr const char* kIdFileName = "test-id.dat";
inline constexpr std::string_view kRawLabel = "RAW:";
inline constexpr std::string_view kIdLabel = "ID :";
inline constexpr std::string_view kFailureMessage = "беда-1";

// Writes the pool strings named by the index sequence back to back into
// "test-raw.dat", kPassCount times, and reports the time taken on the console.
// Returns false, having written the failure message, when the file could not be
// opened or written.
bool run_raw(const StringPool& pool, const IndexSequence& indices, std::span<char> write_buffer,
             std::ostream& console);

// As run_raw, but writes each string's ID as a flushed decimal line into "test-id.dat".
// Every pool string must be a key of the dictionary.
bool run_id(const StringPool& pool, const IdDictionary& ids, const IndexSequence& indices,
            std::span<char> write_buffer, std::ostream& console);

// Label, whole milliseconds (truncated toward zero), "ms", line end, flush.
void write_report_line(std::ostream& console, std::string_view label,
                       std::chrono::nanoseconds elapsed);
