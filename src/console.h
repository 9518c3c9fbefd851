// The console the program runs on, as far as the program touches it beyond standard output.
#pragma once

namespace tallyset {

// Blanks the screen and puts the cursor in its top-left corner. Acts on the terminal itself, never
// through standard output, so redirected output stays clean; without a terminal it does nothing.
void clearScreen();

}  // namespace tallyset
