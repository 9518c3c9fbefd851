// What the program says on the console, written out here rather than taken from the program, so
// that any change to a console text shows up as a failing test. Shared by the tests of the run
// driver and the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>

namespace tallyset {

// The version is the build's own (TALLYSET_VERSION, from the CMake project), stated nowhere else.
inline const std::string kBannerRows =
    "               Tallyset, Version " TALLYSET_VERSION
    "    Copyright (c) 2026 the Tallyset authors\n"
    "\n                              Renumbers the areas of a board's control files\n"
    "\n                         Free software under the MIT License\n"
    "\n             For Version 3.00 only of Maximus and Maximus/2 CBCS\n"
    "\n\n";
// A run with a file to work on.
inline const std::string kRunBanner = "\n\n" + kBannerRows;
// A run with the wrong number of arguments: one more line feed before the title, then usage.
inline const std::string kUsageText =
    "\n\n\n" + kBannerRows +
    "        Tallyset Usage Examples:      Tallyset MsgArea.ctl\n"
    "\n                                      Tallyset FileArea.ctl\n"
    "\n\n";
inline const std::string kClosingTexts =
    "\n"
    "\n    Input file processing completed......"
    "\n    Thank you for using Tallyset.\n"
    "\n\n\n";

inline const std::string kInputOpenError = "\n\nError opening input file\n\n";
inline const std::string kUtf16InputError =
    "\n\nError: the input file is UTF-16 text; save it as plain text\n\n";
inline const std::string kOutputOpenError = "\n\nError opening output file\n\n";
inline const std::string kOutputIsInputError = "\n\nError: the output file is the input file\n\n";
inline const std::string kReadError = "\n\nError reading input file\n\n";
inline const std::string kWriteError = "\n\nError writing output file\n\n";
inline const std::string kConsoleIntoFileError =
    "\n\nError: console output is redirected into the input or output file\n\n";

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kOutputIncomplete = 255;

inline std::string outputNameLine(const std::string& name) {
  return "\nThe Output File Name will be:  " + name + "\n";
}

// Standard output of a run that renumbered its whole input.
inline std::string completedRunText(const std::string& outputName) {
  return kRunBanner + outputNameLine(outputName) + kClosingTexts;
}

// The report of a group line naming `directiveNumber` below the count, on line `lineNumber`.
inline std::string expectedNumberingReport(std::int64_t directiveNumber, std::int64_t lineNumber) {
  return "\n\n"
         "\n\nError in input CTL file, area number is HIGHER then new Group!"
         "\nLook for keyword tallyset " +
         std::to_string(directiveNumber) + "\non line " + std::to_string(lineNumber) +
         " of the original input CTL file."
         "\n";
}

}  // namespace tallyset
