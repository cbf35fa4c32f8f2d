// Times what idbench's runs would cost with bare write calls, on the same data,
// so that idbench's own figures can be read against the machine's limits.
//
//   write_limits DIR raw|id-write|id-lookup   time one limit, writing into DIR
//   write_limits --sizes                      the sizes of idbench's two files

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "limit_writers.h"
#include "timed_runs.h"

namespace {

int usage() {
    std::cerr << "usage: write_limits DIR raw|id-write|id-lookup\n"
                 "       write_limits --sizes\n";
    return 2;
}

void print_figure(std::string_view name, const LimitFigure& figure) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(figure.elapsed).count();
    std::cout << name << " bytes=" << figure.bytes << " writes=" << figure.write_calls
              << " ns=" << figure.elapsed.count() << " ms=" << milliseconds << std::endl;
}

}  // namespace

// Figures that never reached the caller are no figures.
int finish(int status) {
    std::cout.flush();
    if (std::cout.fail()) {
        std::cerr << "write_limits: standard output could not be written\n";
        return 1;
    }
    return status;
}

int main(int argc, char** argv) {
    const bool sizes = argc == 2 && std::string_view(argv[1]) == "--sizes";
    if (!sizes && argc != 3) {
        return usage();
    }

    StringPool pool;
    IdDictionary ids;
    IndexSequence indices;
    std::ostringstream echo;  // the strings are idbench's to print, not ours
    build_test_data(pool, ids, indices, echo);

    if (sizes) {
        std::cout << "raw_bytes=" << raw_file_size(pool, indices)
                  << " id_bytes=" << id_file_size(pool, ids, indices) << std::endl;
        return finish(0);
    }

    const std::string dir = argv[1];
    const std::string_view which = argv[2];
    LimitFigure figure;
    if (which == "raw") {
        // Uninitialised, as idbench's own buffer is.
        const std::unique_ptr<char[]> buffer(new char[kWriteBufferSize]);
        figure = write_raw_limit(dir + "/limit-raw.dat", pool, indices,
                                 std::span<char>(buffer.get(), kWriteBufferSize));
        print_figure("RAW-limit", figure);
    } else if (which == "id-write") {
        figure = write_id_write_limit(dir + "/limit-id-write.dat", pool, ids, indices);
        print_figure("ID-write-limit", figure);
    } else if (which == "id-lookup") {
        figure = write_id_lookup_limit(dir + "/limit-id-lookup.dat", pool, ids, indices);
        print_figure("ID-lookup-limit", figure);
    } else {
        return usage();
    }
    if (!figure.ok) {
        std::cerr << "write_limits: writing into " << dir << " failed\n";
        return 1;
    }
    return finish(0);
}
