// The lines of a boot's log that report an error, joined; "" for a clean boot.
#pragma once

#include <sstream>
#include <string>

inline std::string error_lines(const std::string& log)
{
    std::istringstream in(log);
    std::string line, found;
    while (std::getline(in, line))
        if (line.find("Error") != std::string::npos)
            found += line + "\n";
    return found;
}
