#include "timed_runs.h"

#include <cstdint>
#include <fstream>

namespace {

// Shared by both runs: only the passes, the final flush and the close are timed.
template <typename ItemWriter>
bool run_timed(const char* file_name, std::string_view label, const StringPool& pool,
               const IndexSequence& indices, std::span<char> write_buffer, std::ostream& console,
               ItemWriter write_item) {
    std::ofstream out;
    // Installed before opening; a stream that is already open may ignore it.
    out.rdbuf()->pubsetbuf(write_buffer.data(), static_cast<std::streamsize>(write_buffer.size()));
    out.open(file_name, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out.fail()) {
        console << kFailureMessage << std::endl;
        return false;
    }

    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPassCount; ++pass) {
        for (const std::int32_t index : indices) {
            write_item(out, pool[static_cast<std::size_t>(index)]);
        }
    }
    out.flush();
    out.close();
    const auto end = std::chrono::steady_clock::now();

    // A short or lost file must not be reported as a measurement.
    if (out.fail()) {
        console << kFailureMessage << std::endl;
        return false;
    }
    write_report_line(console, label, end - start);
    return true;
}

}  // namespace

void write_report_line(std::ostream& console, std::string_view label,
                       std::chrono::nanoseconds elapsed) {
    const std::int64_t milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    console << label << milliseconds << "ms" << std::endl;
}

bool run_raw(const StringPool& pool, const IndexSequence& indices, std::span<char> write_buffer,
             std::ostream& console) {
    return run_timed(kRawFileName, kRawLabel, pool, indices, write_buffer, console,
                     [](std::ofstream& out, const std::string& text) {
                         out.write(text.data(), static_cast<std::streamsize>(text.size()));
                     });
}

bool run_id(const StringPool& pool, const IdDictionary& ids, const IndexSequence& indices,
            std::span<char> write_buffer, std::ostream& console) {
    return run_timed(kIdFileName, kIdLabel, pool, indices, write_buffer, console,
                     [&ids](std::ofstream& out, const std::string& text) {
                         // find, not operator[]: the dictionary is never added to.
                         out << ids.find(text)->second << '\n';
                         out.flush();
                     });
}
