/* A float's bit pattern and back, for tests that walk or compare floats exactly. */
#ifndef ZV_FLOATBITS_H
#define ZV_FLOATBITS_H

#include <stdint.h>
#include <string.h>

namespace zvtest {

inline float from_bits(uint32_t b)
{
    float f;
    memcpy(&f, &b, 4);
    return f;
}

inline uint32_t bits_of(float f)
{
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

} // namespace zvtest

#endif
