#include "test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

struct BuiltData {
    StringPool pool;
    IdDictionary ids;
    IndexSequence indices;
    std::string console;
};

BuiltData build() {
    BuiltData data;
    std::ostringstream console;
    build_test_data(data.pool, data.ids, data.indices, console);
    data.console = console.str();
    return data;
}

const BuiltData& built_once() {
    static const BuiltData data = build();
    return data;
}

TEST(TestData, MatchesTheKnownValuesOfTheFixedSeed) {
    const auto& data = built_once();
    ASSERT_EQ(data.pool.size(), 1000U);
    EXPECT_EQ(data.pool[0].size(), 92U);
    ASSERT_EQ(data.indices.size(), 1'000'000U);
    const IndexSequence first_five(data.indices.begin(), data.indices.begin() + 5);
    EXPECT_EQ(first_five, (IndexSequence{428, 303, 123, 700, 269}));
}

// The whole of the data, pinned, so that every compiler and standard library checks
// all of it: 64-bit FNV-1a over the pool strings in order, each followed by a line
// feed, then the indices in order, in decimal, each followed by a line feed.
// Recompute it independently with tests/test_data_digest.py, which implements
// MT19937 from its published definition; CTest runs it with --check on this file.
constexpr std::uint64_t kTestDataDigest = 0xe8f63550f25d84d1;

TEST(TestData, MatchesThePinnedDigestOfAllOfIt) {
    const auto& data = built_once();
    std::string serial;
    for (const auto& text : data.pool) {
        serial += text + '\n';
    }
    for (const std::int32_t index : data.indices) {
        serial += std::to_string(index) + '\n';
    }
    EXPECT_EQ(fnv1a64(serial), kTestDataDigest);
}

TEST(TestData, DrawsLengthThenLettersPerStringThenIndices) {
    const auto& data = built_once();
    std::mt19937 replay(5489);

    const auto first_length = replay() % 118 + 10;
    std::string first;
    for (std::size_t i = 0; i < first_length; ++i) {
        first.push_back(static_cast<char>('a' + replay() % 25));
    }
    EXPECT_EQ(data.pool[0], first);

    // The first index comes from the draw right after the last string's last letter.
    std::mt19937 after_strings(5489);
    for (const auto& text : data.pool) {
        after_strings.discard(1 + text.size());
    }
    EXPECT_EQ(data.indices[0], static_cast<std::int32_t>(after_strings() % 1000));
}

TEST(TestData, StringsAreDistinctLowercaseAndInRange) {
    const auto& data = built_once();
    std::size_t shortest = 1000;
    std::size_t longest = 0;
    std::set<char> letters;
    for (const auto& text : data.pool) {
        shortest = std::min(shortest, text.size());
        longest = std::max(longest, text.size());
        letters.insert(text.begin(), text.end());
    }
    // The fixed data reach both ends of the ranges, so an off-by-one shows.
    EXPECT_EQ(shortest, 10U);
    EXPECT_EQ(longest, 127U);
    ASSERT_EQ(letters.size(), 25U);
    EXPECT_EQ(*letters.begin(), 'a');
    EXPECT_EQ(*letters.rbegin(), 'y');

    EXPECT_EQ(std::set<std::string>(data.pool.begin(), data.pool.end()).size(), 1000U);
}

TEST(TestData, EveryStringsIdIsItsPosition) {
    const auto& data = built_once();
    ASSERT_EQ(data.ids.size(), data.pool.size());
    for (std::size_t position = 0; position < data.pool.size(); ++position) {
        const auto entry = data.ids.find(data.pool[position]);
        ASSERT_NE(entry, data.ids.end()) << "position " << position;
        EXPECT_EQ(entry->second, static_cast<std::int32_t>(position));
    }
}

TEST(TestData, IndicesArePoolPositionsInReservedStorage) {
    const auto& data = built_once();
    EXPECT_EQ(data.indices.capacity(), 1'000'000U);
    const auto [lowest, highest] = std::minmax_element(data.indices.begin(), data.indices.end());
    EXPECT_EQ(*lowest, 0);
    EXPECT_EQ(*highest, 999);
}

TEST(TestData, EchoesEachStringAsALineInGenerationOrder) {
    const auto& data = built_once();
    std::string expected;
    for (const auto& text : data.pool) {
        expected += text + '\n';
    }
    EXPECT_EQ(data.console, expected);
}

TEST(TestData, IsTheSameOnEveryBuild) {
    const auto& first = built_once();
    const auto second = build();
    EXPECT_EQ(second.pool, first.pool);
    EXPECT_EQ(second.ids, first.ids);
    EXPECT_EQ(second.indices, first.indices);
}

}  // namespace
