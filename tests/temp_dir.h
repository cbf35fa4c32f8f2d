#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// A new, empty directory under the system's temporary directory.
std::filesystem::path make_temp_dir();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Runs each test with a fresh temporary directory as the working directory,
// since the program writes its files there.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path previous_dir_;
    std::filesystem::path temp_dir_;
};
