/*
 * Gives each test its own scratch directory as the working directory, and reads and writes whole
 * files as raw bytes.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

std::filesystem::path make_temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "idbench-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern ends up holding the created directory's
    // path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary directory");
    }
    return pattern;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

void InTempDir::SetUp() {
    previous_dir_ = std::filesystem::current_path();
    temp_dir_ = make_temp_dir();
    std::filesystem::current_path(temp_dir_);
}

void InTempDir::TearDown() {
    // Leave the directory first: some systems refuse to remove a process's working directory.
    std::filesystem::current_path(previous_dir_);
    std::filesystem::remove_all(temp_dir_);
}
