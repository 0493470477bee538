// a * b / c with a 64-bit intermediate product.
//
// The quotient is rounded to the nearest integer, halves away from zero
// (MulDiv(1, 1, 2) == 1, MulDiv(-1, 1, 2) == -1). Returns -1 when c is 0 and
// when the rounded result does not fit 32 signed bits; callers that can meet
// a genuine -1 must check c and the range themselves. Pure, any thread.
#pragma once

#include <cstdint>

int32_t MulDiv(int32_t a, int32_t b, int32_t c);
