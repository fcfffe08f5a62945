#pragma once
// The process's resident memory from /proc, for benchmarks that report what a run adds.

#include <cstdlib>
#include <fstream>
#include <string>

// A "VmRSS:", "VmHWM:" or "RssAnon:" line of /proc/self/status in kilobytes; 0 when it can't be read.
inline long residentKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
    return 0;
}
