/*
 * Writes pool strings, or the ids a dictionary gives them, to a file with bare system calls and
 * measures the cost. The three pass-based writers share one course: open the file, start a
 * CounterSession, read the clock, send bytes through write_all until the passes end or a write
 * fails, then let finish close the file and fill in the figure. The durable writer takes lines
 * formatted beforehand, runs to a deadline instead of a pass count, and reports error numbers
 * rather than a flag. The size functions walk the same indices without a file and give the byte
 * counts of complete runs.
 */
#include "limit_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "timed_runs.h"

namespace {

// One bare write per call; a short write (rare on files) is finished with more calls,
// and a call that a signal interrupted is made again.
bool write_all(int fd, const char* data, std::size_t size, std::int64_t& write_calls) {
    // A size of zero succeeds without a call. Interrupted and failed attempts add to write_calls
    // too, so the count can exceed the number of blocks or lines.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        ++write_calls;
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Nothing written is no progress: trying again could loop for ever.
        if (written <= 0) {
            return false;
        }
        // After a short write of 5 bytes out of 8, data moves on by 5 and size drops to 3, so the
        // next call sends only the rest.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

int open_for_writing(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// Closes the file and stops the clock, then the counters: the close is timed, as in
// idbench's runs.
void finish(int fd, bool written, std::chrono::steady_clock::time_point start,
            CounterSession& counting, LimitFigure& figure) {
    // The close runs even after a failed write, so the descriptor is released either way. Its
    // result counts towards ok because close can report an error that an earlier write did not.
    const bool closed = ::close(fd) == 0;
    figure.elapsed = std::chrono::steady_clock::now() - start;
    figure.counters = counting.stop();
    figure.ok = written && closed;
}

// The result of find is used unchecked, so each indexed string must be a key of ids;
// build_test_data enters every string it adds to the pool. Equal strings share the id of the later
// one.
std::int32_t id_of(const StringPool& pool, const IdDictionary& ids, std::int32_t index) {
    return ids.find(pool[static_cast<std::size_t>(index)])->second;
}

// line needs room for 12 characters: the longest id, -2147483648, takes 11 and the newline one
// more. Id 42 returns 3. No terminating zero is written, so callers must go by the returned size.
std::size_t id_line(std::int32_t id, char* line) {
    char* end = std::to_chars(line, line + 11, id).ptr;
    *end++ = '\n';
    return static_cast<std::size_t>(end - line);
}

}  // namespace

LimitFigure write_raw_limit(const std::string& path, const StringPool& pool,
                            const IndexSequence& indices, std::span<char> buffer) {
    // A string longer than the buffer would be copied past its end.
    const auto longest = std::max_element(
        pool.begin(), pool.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    // For an empty pool max_element returns end(), which must not be dereferenced. A string
    // exactly as long as the buffer is accepted.
    if (longest != pool.end() && longest->size() > buffer.size()) {
        throw std::invalid_argument("write_raw_limit: a " + std::to_string(longest->size()) +
                                    "-byte string does not fit the " +
                                    std::to_string(buffer.size()) + "-byte buffer");
    }
    LimitFigure figure;
    const int fd = open_for_writing(path);
    if (fd < 0) {
        return figure;
    }
    bool written = true;
    // Not reset between passes: bytes left over from one pass share a block with the first strings
    // of the next.
    std::size_t used = 0;
    CounterSession counting;
    counting.start();
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPassCount && written; ++pass) {
        for (const std::int32_t index : indices) {
            const std::string& text = pool[static_cast<std::size_t>(index)];
            // used never exceeds the buffer's size, so the subtraction cannot wrap. With a 10-byte
            // buffer and 7 bytes used, a 3-byte string still fits; a 4-byte one first sends out
            // the 7 and then goes in at offset 0.
            if (text.size() > buffer.size() - used) {
                // The first failed write ends the limit; a later success must not hide it.
                if (!write_all(fd, buffer.data(), used, figure.write_calls)) {
                    written = false;
                    break;
                }
                // Added only once the whole block is out, so a block that fails halfway adds
                // nothing to bytes.
                figure.bytes += static_cast<std::int64_t>(used);
                used = 0;
            }
            std::memcpy(buffer.data() + used, text.data(), text.size());
            used += text.size();
        }
    }
    if (written && used > 0) {
        written = write_all(fd, buffer.data(), used, figure.write_calls);
        if (written) {
            figure.bytes += static_cast<std::int64_t>(used);
        }
    }
    finish(fd, written, start, counting, figure);
    return figure;
}

PreparedLines prepare_id_lines(const StringPool& pool, const IdDictionary& ids,
                               const IndexSequence& indices) {
    PreparedLines lines;
    lines.ends.reserve(indices.size());
    for (const std::int32_t index : indices) {
        char line[12];
        const std::size_t size = id_line(id_of(pool, ids, index), line);
        lines.image.append(line, size);
        // An end is the offset just past a line's newline, and so the start of the next line: ids
        // 7 and 42 give ends 2 and 5.
        lines.ends.push_back(lines.image.size());
    }
    return lines;
}

LimitFigure write_id_write_limit(const std::string& path, const StringPool& pool,
                                 const IdDictionary& ids, const IndexSequence& indices) {
    LimitFigure figure;
    // One pass of lines, and where each ends; every pass writes the same lines.
    const PreparedLines lines = prepare_id_lines(pool, ids, indices);
    const std::string& pass_image = lines.image;
    const std::vector<std::size_t>& line_ends = lines.ends;

    const int fd = open_for_writing(path);
    if (fd < 0) {
        return figure;
    }
    bool written = true;
    CounterSession counting;
    counting.start();
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPassCount && written; ++pass) {
        std::size_t line_start = 0;
        for (const std::size_t line_end : line_ends) {
            // With ends 2 and 5, the second line is the 3 bytes from offset 2.
            if (!write_all(fd, pass_image.data() + line_start, line_end - line_start,
                           figure.write_calls)) {
                written = false;
                break;
            }
            line_start = line_end;
        }
    }
    // After a failure bytes stays 0, while write_calls still holds the attempts made.
    if (written) {
        figure.bytes = static_cast<std::int64_t>(pass_image.size()) * kPassCount;
    }
    finish(fd, written, start, counting, figure);
    return figure;
}

LimitFigure write_id_lookup_limit(const std::string& path, const StringPool& pool,
                                  const IdDictionary& ids, const IndexSequence& indices) {
    LimitFigure figure;
    const int fd = open_for_writing(path);
    if (fd < 0) {
        return figure;
    }
    bool written = true;
    CounterSession counting;
    counting.start();
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPassCount && written; ++pass) {
        for (const std::int32_t index : indices) {
            char line[12];
            // Lookup and formatting are repeated for each item inside the timed stretch; they are
            // what this loop adds to that of write_id_write_limit.
            const std::size_t size = id_line(id_of(pool, ids, index), line);
            if (!write_all(fd, line, size, figure.write_calls)) {
                written = false;
                break;
            }
        }
    }
    finish(fd, written, start, counting, figure);
    // Counted after the clock stops, to keep the loop as bare as idbench's.
    if (written) {
        figure.bytes = id_file_size(pool, ids, indices);
    }
    return figure;
}

namespace {

int sync_of(int fd, SyncMethod method) {
    switch (method) {
        case SyncMethod::fdatasync:
            return ::fdatasync(fd);
        case SyncMethod::fsync:
            return ::fsync(fd);
        case SyncMethod::dsync:
            break;
    }
    return 0;
}

// A file system without the call says so with these; any other error is a failure of
// the disk, which stops the point as a failed write does.
bool refusal(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

}  // namespace

DurableFigure write_durable_limit(const std::string& path, const PreparedLines& lines,
                                  SyncMethod method, std::int64_t lines_per_sync,
                                  std::chrono::nanoseconds duration) {
    // The loop below reads ends[0] at once, and with no lines in a batch it would sync without
    // writing until the deadline.
    if (lines.ends.empty() || lines_per_sync < 1) {
        throw std::invalid_argument("write_durable_limit: no lines, or fewer than one a sync");
    }
    DurableFigure figure;
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | (method == SyncMethod::dsync ? O_DSYNC : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        figure.refused_errno = errno;
        return figure;
    }
    std::int64_t write_calls = 0;
    std::size_t next = 0;
    std::size_t line_start = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + duration;
    bool going = true;
    while (going) {
        for (std::int64_t n = 0; n < lines_per_sync; ++n) {
            const std::size_t line_end = lines.ends[next];
            // write_all also returns false when write returns 0, which leaves errno as it was;
            // clearing it keeps an older error from being reported as this one.
            errno = 0;
            if (!write_all(fd, lines.image.data() + line_start, line_end - line_start,
                           write_calls)) {
                // A write that wrote nothing sets no errno.
                figure.stopped_errno = errno != 0 ? errno : ENOSPC;
                going = false;
                break;
            }
            ++figure.lines;
            ++next;
            if (next == lines.ends.size()) {
                next = 0;
            }
            // With ends 2 and 5, the line after the second starts at 0 again, not at 5. The
            // position carries over from batch to batch, so a batch may be longer than the
            // prepared lines.
            line_start = next == 0 ? 0 : line_end;
        }
        if (!going) {
            break;
        }
        if (method == SyncMethod::dsync) {
            // Each write of an O_DSYNC file returns once its line is on the disk.
            figure.syncs += lines_per_sync;
        } else if (sync_of(fd, method) != 0) {
            (refusal(errno) ? figure.refused_errno : figure.stopped_errno) = errno;
            break;
        } else {
            ++figure.syncs;
        }
        // The deadline is checked only between batches, so even a zero duration writes one batch,
        // and the last batch may run past the deadline.
        going = std::chrono::steady_clock::now() < until;
    }
    // An error of the close is kept only when nothing failed before it, so the first cause is the
    // one reported.
    if (::close(fd) != 0 && figure.stopped_errno == 0 && figure.refused_errno == 0) {
        figure.stopped_errno = errno;
    }
    figure.elapsed = std::chrono::steady_clock::now() - start;
    // This covers a failed sync or close as well as a failed write. After a refused sync the file
    // stays; the next open truncates it, and run_durable unlinks the path at the end.
    if (figure.stopped_errno != 0) {
        ::unlink(path.c_str());
    }
    return figure;
}

// Strings are written without separators, so the size is the sum of their lengths: indices to
// strings of 3 and 5 bytes make 8 bytes a pass.
std::int64_t raw_file_size(const StringPool& pool, const IndexSequence& indices) {
    std::int64_t pass_size = 0;
    for (const std::int32_t index : indices) {
        pass_size += static_cast<std::int64_t>(pool[static_cast<std::size_t>(index)].size());
    }
    return pass_size * kPassCount;
}

std::int64_t id_file_size(const StringPool& pool, const IdDictionary& ids,
                          const IndexSequence& indices) {
    std::int64_t pass_size = 0;
    for (const std::int32_t index : indices) {
        // Formatted only for its length, so that the size keeps in step with whatever id_line
        // writes.
        char line[12];
        pass_size += static_cast<std::int64_t>(id_line(id_of(pool, ids, index), line));
    }
    return pass_size * kPassCount;
}
