// The tmtool commands. Each takes the words after its name, prints its results
// on standard output and its errors on standard error, and returns the exit
// code (tools/usage.h: 0 ok, 1 incomplete, 2 usage or unusable input).
#pragma once

#include <string>
#include <vector>

int RunInfoCommand(const std::vector<std::string>& words);
int RunPngCommand(const std::vector<std::string>& words);
int RunMosaicCommand(const std::vector<std::string>& words);
int RunUnpackCommand(const std::vector<std::string>& words);
int RunPsnrCommand(const std::vector<std::string>& words);
