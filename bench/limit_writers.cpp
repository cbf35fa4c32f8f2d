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
    const bool closed = ::close(fd) == 0;
    figure.elapsed = std::chrono::steady_clock::now() - start;
    figure.counters = counting.stop();
    figure.ok = written && closed;
}

std::int32_t id_of(const StringPool& pool, const IdDictionary& ids, std::int32_t index) {
    return ids.find(pool[static_cast<std::size_t>(index)])->second;
}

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
    std::size_t used = 0;
    CounterSession counting;
    counting.start();
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPassCount && written; ++pass) {
        for (const std::int32_t index : indices) {
            const std::string& text = pool[static_cast<std::size_t>(index)];
            if (text.size() > buffer.size() - used) {
                // The first failed write ends the limit; a later success must not hide it.
                if (!write_all(fd, buffer.data(), used, figure.write_calls)) {
                    written = false;
                    break;
                }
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

LimitFigure write_id_write_limit(const std::string& path, const StringPool& pool,
                                 const IdDictionary& ids, const IndexSequence& indices) {
    LimitFigure figure;
    // One pass of lines, and where each ends; every pass writes the same lines.
    std::string pass_image;
    std::vector<std::size_t> line_ends;
    line_ends.reserve(indices.size());
    for (const std::int32_t index : indices) {
        char line[12];
        const std::size_t size = id_line(id_of(pool, ids, index), line);
        pass_image.append(line, size);
        line_ends.push_back(pass_image.size());
    }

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
            if (!write_all(fd, pass_image.data() + line_start, line_end - line_start,
                           figure.write_calls)) {
                written = false;
                break;
            }
            line_start = line_end;
        }
    }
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
        char line[12];
        pass_size += static_cast<std::int64_t>(id_line(id_of(pool, ids, index), line));
    }
    return pass_size * kPassCount;
}
