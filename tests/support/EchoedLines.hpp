#pragma once
// The speech package's lines of one component at one level ("WARN", "ERROR") as echoed to standard
// error, without their date and tags.

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::test {

inline std::vector<std::string> echoedLines(const std::string& stderrText, const std::string& category,
                                            const std::string& level) {
    const std::string marker = "] [" + level + "] [Murmelix." + category + "] ";
    std::vector<std::string> out;
    std::istringstream lines(stderrText);
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find(marker); at != std::string::npos)
            out.push_back(line.substr(at + marker.size()));
    return out;
}

} // namespace quorvel::test
