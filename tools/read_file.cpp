/*
 * Reads a file in pieces of up to 4096 bytes into the caller's vector and reports failures through
 * complain.
 */
#include "tools/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/complain.h"

bool read_whole_file(const char* tool, const char* path, std::vector<uint8_t>* out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        complain(std::string(tool) + ": cannot read " + path + ": " + std::strerror(errno));
        return false;
    }
    // A failed open leaves the caller's vector untouched.
    out->clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may overwrite errno and so change the reported reason.
    const int error = errno;
    std::fclose(f);
    if (failed) {
        complain(std::string(tool) + ": cannot read " + path + ": " + std::strerror(error));
        return false;
    }
    return true;
}
