// The console the program runs on: the screen it clears, and where its texts go.
#pragma once

#include <string_view>

namespace tallyset {

// Blanks the screen and puts the cursor in its top-left corner. Acts on the terminal itself, never
// through standard output, so redirected output stays clean; without a terminal it does nothing.
void clearScreen();

// Writes `text`, UTF-8 made of whole characters, to standard output: to a file or a pipe exactly
// as given; on Windows, to a console as the characters it stands for, whatever the console's code
// page.
void writeOutput(std::string_view text);

// Writes `text` to standard error as writeOutput does, after everything already written to
// standard output.
void writeError(std::string_view text);

}  // namespace tallyset
