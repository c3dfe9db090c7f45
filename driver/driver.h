// The two modes of the program. Each prints its progress on standard output and
// returns the process exit code.
#pragma once

// Packs the picture file named by argument into its photo container: 0, 13 or 15.
int RunPacking(const char* argument);
// Tiles the first photo container of the current directory: 0, 14, 15 or 16
// (a fatal decoding or memory error ends the process with exit code 1).
int RunTiling();
// The banner printed before either mode runs.
void PrintBanner();
