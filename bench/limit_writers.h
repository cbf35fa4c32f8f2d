#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "run_counters.h"
#include "test_data.h"

// What one limit writer did: the bytes and write calls it handed to the system,
// and the time from the first item to the close, on a monotonic clock, and what the
// processor counted over that time.
struct LimitFigure {
    std::int64_t bytes = 0;
    std::int64_t write_calls = 0;
    std::chrono::nanoseconds elapsed{0};
    bool ok = false;       // every byte written and the file closed
    RunCounters counters;  // over the same stretch as elapsed
};

// Each limit writer writes the same bytes as one of idbench's timed runs, over the
// same passes, with bare write calls in place of the file stream.

// The RAW run's bytes, gathered in `buffer` and written whenever the next string
// does not fit, and once at the end: the stream's write pattern without the stream.
// Throws std::invalid_argument, before making the file, when a pool string is
// longer than the buffer.
LimitFigure write_raw_limit(const std::string& path, const StringPool& pool,
                            const IndexSequence& indices, std::span<char> buffer);

// The ID run's lines, formatted before the clock starts, one write per line:
// the cost of the write calls alone.
LimitFigure write_id_write_limit(const std::string& path, const StringPool& pool,
                                 const IdDictionary& ids, const IndexSequence& indices);

// Per item the same dictionary lookup, std::to_chars and one write per line:
// the ID run without the stream.
LimitFigure write_id_lookup_limit(const std::string& path, const StringPool& pool,
                                  const IdDictionary& ids, const IndexSequence& indices);

// The sizes of the files the timed runs write, all passes included.
std::int64_t raw_file_size(const StringPool& pool, const IndexSequence& indices);
std::int64_t id_file_size(const StringPool& pool, const IdDictionary& ids,
                          const IndexSequence& indices);
