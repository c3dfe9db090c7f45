#include <cstdio>

#include "driver/driver.h"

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
