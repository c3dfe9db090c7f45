// The two modes of the program. Each prints its progress on standard output and
// returns the process exit code.
#pragma once

// Packs the picture file named by argument into its photo container: 0, 13 (no
// picture to pack, or it could not be read whole) or 15.
int RunPacking(const char* argument);
// Tiles the first photo container of the current directory: 0, 14, 15 or 16
// (a fatal decoding or memory error ends the process with exit code 1).
int RunTiling();
// The banner printed before either mode runs.
void PrintBanner();
// For "--help" or "-h" prints the usage, for "--version" the version, on
// standard output, and returns true; false for any other argument and for a
// file of that name that exists (it is packed).
bool AnswerHelpOrVersion(const char* argument);
