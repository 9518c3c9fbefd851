// The run: the program's command line, its console texts, its two files and its exit status.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyset {

// Runs the program on its command line (the program name first); returns the exit status.
int runRenumber(int argc, const char* const* argv);

// The name of the renumbered copy of `argument`: its first 12 characters, cut before the first
// dot among them, followed by ".new".
std::string deriveOutputName(std::string_view argument);

// The report of a group line that names a number below the count: the number it names and its
// line number in the input.
std::string numberingErrorReport(std::int16_t groupNumber, std::int64_t lineNumber);

}  // namespace tallyset
