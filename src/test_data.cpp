#include "test_data.h"

#include <random>

void build_test_data(StringPool& pool, IdDictionary& ids, IndexSequence& indices,
                     std::ostream& console) {
    // The draw order (length, letters, per string; then all indices) fixes the data.
    std::mt19937 generator(kRandomSeed);
    constexpr auto length_span = kMaxStringLength - kMinStringLength + 1;

    for (std::size_t position = 0; position < kStringCount; ++position) {
        const std::size_t length = generator() % length_span + kMinStringLength;
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text.push_back(static_cast<char>('a' + generator() % kLetterCount));
        }
        console << text << std::endl;
        pool.push_back(text);
        ids[text] = static_cast<std::int32_t>(position);
    }

    // Reserved up front so the sequence never reallocates.
    indices.reserve(kIndexCount);
    for (std::size_t i = 0; i < kIndexCount; ++i) {
        indices.push_back(static_cast<std::int32_t>(generator() % kStringCount));
    }
}
