#include <iostream>
#include <memory>

#include "test_data.h"
#include "timed_runs.h"

int main() {
    IdDictionary ids;
    StringPool pool;
    IndexSequence indices;
    build_test_data(pool, ids, indices, std::cout);

    // Left uninitialised (new char[]; make_unique would zero it), so its pages are
    // first touched by the RAW run's writes: those page faults are part of the RAW
    // figure, as writing through a fresh buffer costs them.
    const std::unique_ptr<char[]> write_buffer(new char[kWriteBufferSize]);
    const std::span<char> buffer(write_buffer.get(), kWriteBufferSize);

    if (!run_raw(pool, indices, buffer, std::cout)) {
        return 1;
    }

    std::cout << std::endl;
    std::cout << "Press any key to continue...";
    std::cin.get();  // tied to std::cout, so the prompt shows before the read

    if (!run_id(pool, ids, indices, buffer, std::cout)) {
        return 1;
    }

    // Figures that never reached the console are not a successful run.
    std::cout.flush();
    return std::cout.fail() ? 1 : 0;
}
