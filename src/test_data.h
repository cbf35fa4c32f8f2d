#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// Fixed so that every run writes the same bytes.
inline constexpr unsigned kRandomSeed = 5489;
inline constexpr std::size_t kStringCount = 1000;
inline constexpr std::size_t kMinStringLength = 10;
inline constexpr std::size_t kMaxStringLength = 127;
inline constexpr unsigned kLetterCount = 25;  // 'a' to 'y'
inline constexpr std::size_t kIndexCount = 1'000'000;

// Position in generation order identifies a string.
using StringPool = std::vector<std::string>;
// String to the last pool position it was generated at.
using IdDictionary = std::map<std::string, std::int32_t>;
// Pool positions, in the order the timed runs write them.
using IndexSequence = std::vector<std::int32_t>;

// Fills the (empty) pool, dictionary and index sequence from one fixed-seed
// generator, echoing each string to the console as a line of its own.
void build_test_data(StringPool& pool, IdDictionary& ids, IndexSequence& indices,
                     std::ostream& console);
