// quorvel-log-writer: a test program that writes numbered lines to the application log the way a
// running copy does (live dispatch, the log's own queue), for the test that starts several at once.
//   quorvel-log-writer NAME COUNT
// It prints the log's path first, waits for a byte on standard input (so that several start
// writing together), then writes "NAME N ..." for N from 0 to COUNT-1 and waits until every line
// is in the file.

#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Machine.hpp"
#include "settings/Log.hpp"

int main(int argc, char** argv) {
    platform::sim::installMachine();
    if (argc != 3) return 2;
    platform::dispatch::setMode(platform::dispatch::Mode::live);
    std::string name = argv[1];
    int count = std::atoi(argv[2]);
    std::cout << quorvel::qvLogPath() << std::endl;
    char go = 0;
    if (::read(STDIN_FILENO, &go, 1) != 1) return 3;
    const std::string padding(60, '.');
    for (int i = 0; i < count; ++i) quorvel::qvLog(name + " " + std::to_string(i) + " " + padding);
    quorvel::qvLogFlush();
    return 0;
}
