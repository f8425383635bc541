// Runs a shell command for a test and collects what it prints.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// The command's standard output; *status is its exit status, -1 when it did
// not exit normally or could not be started.
inline std::string run_command(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    const int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The same, with what the command wrote to standard error in *err.
inline std::string run_command(const std::string& command, int* status, std::string* err)
{
    char path[] = "/tmp/run_command_stderr.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *status = -1;
        return {};
    }
    close(fd);
    std::string out = run_command("{ " + command + "; } 2>" + path, status);
    std::ifstream f(path, std::ios::binary);
    err->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    unlink(path);
    return out;
}
