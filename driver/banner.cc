/*
 * Writes the program's fixed texts to standard output: the banner, and the replies to the help and
 * version options. AnswerHelpOrVersion returns true only when it has printed a reply, so its
 * caller can tell an answered option from a name still to be handled.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "fileio/fileio.h"

namespace {

const char kUsage[] =
    "Usage: pictiler PICTURE.jpg   pack the JPEG file into its photo container\n"
    "                              (hill.jpg becomes photo_44hill.cpg)\n"
    "       pictiler               tile the first photo_*.cpg of the current folder\n"
    "       pictiler --help | -h   show this text\n"
    "       pictiler --version     show the version\n"
    "\n"
    "The two characters after photo_ are the tile columns and rows (4 and 4 when\n"
    "packed; rename the container to change them, e.g. photo_84hill.cpg). Tiling\n"
    "writes, per tile, hill<column><row>.tmt (raw RGB mip levels) and\n"
    "hill<column><row>c.tmt (DXT1, which needs tile sides that are powers of two).\n"
    "\n"
    "Progress goes to standard output, reasons and warnings to standard error,\n"
    "decoder diagnostics to tm.log.\n"
    "Exit codes: 0 done, 1 the picture cannot be decoded or memory ran out,\n"
    "13 nothing to pack, 14 no usable photo_*.cpg, 15 a file not written whole,\n"
    "16 the grid cannot be formed. See man pictiler.\n";

// PrintBanner spells the version out again in its own string, so both must change together.
const char kVersion[] = "pictiler 1.0.3.0\n";

}  // namespace

void PrintBanner() {
  static const char* const kRule = "############################################\n";
  fputs("\n", stdout);
  fputs(kRule, stdout);
  fputs("#\n", stdout);
  printf("# %s\n", "pictiler");
  fputs("#\n", stdout);
  fputs("# Version 1.0.3.0\n#\n", stdout);
  fputs(kRule, stdout);
}

// The match is exact and case-sensitive, and argument must not be null.
bool AnswerHelpOrVersion(const char* argument) {
  const bool help = strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0;
  const bool version = strcmp(argument, "--version") == 0;
  if (!help && !version) return false;
  // A file that really has that name is packed like any other.
  if (FileLength(argument) >= 0 || errno != ENOENT) return false;
  fputs(help ? kUsage : kVersion, stdout);
  return true;
}
