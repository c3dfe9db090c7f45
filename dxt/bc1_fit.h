// Endpoint search for blocks of more than one colour: principal axis, then
// alternating exact index assignment and per-channel endpoint optimisation for the
// fixed indices, in both palette modes. Error metric: plain RGB squared error.
#pragma once

#include <cstdint>

#include "dxt/bc1_color.h"
#include "dxt/bc1_texels.h"

struct Bc1Fit {
  Bc1Endpoints ends;
  Bc1Mode mode;
  int error;
  uint8_t idx[16];  // palette entry of packed texel i
};

Bc1Fit FitBc1(const Bc1Texels& t);
