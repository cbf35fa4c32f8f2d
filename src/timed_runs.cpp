#include "timed_runs.h"

void write_report_line(std::ostream& console, std::string_view label,
                       std::chrono::nanoseconds elapsed) {
    const std::int64_t milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    console << label << milliseconds << "ms" << std::endl;
}

bool open_with_buffer(std::ofstream& out, const char* file_name, std::span<char> write_buffer) {
    const auto size = static_cast<std::streamsize>(write_buffer.size());
    // libstdc++ takes a buffer only before the file is opened (later it silently ignores
    // it), and libc++ takes it then too. Microsoft's library refuses it, returning null,
    // until a file is open: there it goes in right after the open, before any write.
    const bool installed = out.rdbuf()->pubsetbuf(write_buffer.data(), size) != nullptr;
    out.open(file_name, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out.fail()) {
        return false;
    }
    // A stream on some other buffer would measure something else.
    return installed || out.rdbuf()->pubsetbuf(write_buffer.data(), size) != nullptr;
}
