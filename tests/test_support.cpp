/*
 * Lets tests work in a scratch directory and compare files, console text and write-call counts
 * exactly. SetUp remembers the old working directory, and TearDown returns there before deleting
 * the scratch one. The file helpers throw on failure, whereas the write-call counter returns -1.
 */
#include "test_support.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

std::filesystem::path make_temp_dir() {
    std::random_device entropy;
    // create_directory is false for a name that is taken, so a clash just tries again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto dir =
            std::filesystem::temp_directory_path() / ("idbench-test-" + std::to_string(entropy()));
        if (std::filesystem::create_directory(dir)) {
            return dir;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

std::string with_figures_masked(const std::string& console) {
    std::string masked;
    std::size_t done = 0;
    // Adding to at, rather than subtracting from size(), keeps a console under four characters
    // from wrapping the unsigned bound.
    for (std::size_t at = 0; at + 4 <= console.size(); ++at) {
        const auto label =
            console.compare(at, 4, "RAW:") == 0 || console.compare(at, 4, "ID :") == 0;
        auto end = at + 4;
        while (label && end < console.size() && console[end] >= '0' && console[end] <= '9') {
            ++end;
        }
        if (label && end > at + 4 && console.compare(end, 2, "ms") == 0) {
            // Copies from done through the label, then N: "RAW:123ms" gives "RAW:N" with done at
            // 7, and "ms" comes with the next copy.
            masked.append(console, done, at + 4 - done).append("N");
            done = end;
            at = end - 1;
        }
    }
    return masked.append(console, done, std::string::npos);
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t digest = 0xcbf29ce484222325;
    for (const char byte : bytes) {
        // The cast keeps bytes from 0x80 up from sign-extending into the high bits; the product
        // wraps modulo 2^64.
        digest = (digest ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
    }
    return digest;
}

std::int64_t write_calls_of(const std::string& process) {
    std::ifstream io("/proc/" + process + "/io");
    // Reads key and value pairs; if the file cannot be opened, the first read fails and the result
    // is -1.
    for (std::string key; io >> key;) {
        std::int64_t value = 0;
        io >> value;
        if (key == "syscw:") {
            return value;
        }
    }
    return -1;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file is not an empty one: a test that expects "" must see the file.
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Flushing here exposes write errors that the stream's destructor would swallow.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void InTempDir::SetUp() {
    previous_dir_ = std::filesystem::current_path();
    temp_dir_ = make_temp_dir();
    std::filesystem::current_path(temp_dir_);
}

void InTempDir::TearDown() {
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(temp_dir_);
}
