#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// How a durable line is made to reach the disk: a sync call after every K lines, or
// the file opened O_DSYNC (every write waits, K = 1).
enum class SyncMethod { fdatasync, fsync, dsync };

// What one durable point did in its time: the lines written and the syncs made, and
// the time they took. A point the file system refused (its O_DSYNC open or its sync
// call) has no figure; one whose write failed (a full disk) stopped there, the lines
// before the failing one counted.
struct DurableFigure {
    std::int64_t lines = 0;
    std::int64_t syncs = 0;
    std::chrono::nanoseconds elapsed{0};
    int refused_errno = 0;  // the open or the sync call refused: no figure
    int stopped_errno = 0;  // a write or the close failed: counted so far
};

// One pass of the ID run's lines, formatted, and where each ends.
struct PreparedLines {
    std::string image;
    std::vector<std::size_t> ends;
};
PreparedLines prepare_id_lines(const StringPool& pool, const IdDictionary& ids,
                               const IndexSequence& indices);

// The prepared lines, from the first again once all are written, one write each, with
// after every `lines_per_sync` lines the sync `method` asks for (dsync: none, the file
// opened O_DSYNC), for at least `duration`, ending on a sync. The file is removed when
// a write fails, so that a full disk is left as it was found.
DurableFigure write_durable_limit(const std::string& path, const PreparedLines& lines,
                                  SyncMethod method, std::int64_t lines_per_sync,
                                  std::chrono::nanoseconds duration);

// The sizes of the files the timed runs write, all passes included.
std::int64_t raw_file_size(const StringPool& pool, const IndexSequence& indices);
std::int64_t id_file_size(const StringPool& pool, const IdDictionary& ids,
                          const IndexSequence& indices);
