// Where velmor-sim tells a failure or a refusal: one line on standard error,
// "velmor-sim: WHAT", after what standard output had so far. Standard output
// keeps what it shows either way.
#pragma once

#include <string>

void complain(const std::string& what);
