// A small fixed-seed random source for tests that want many varied values
// and the same ones on every run (xorshift64).
#pragma once

#include <cstdint>

struct XorShift64 {
    uint64_t x;
    explicit XorShift64(uint64_t seed) : x(seed) {}
    uint64_t operator()()
    {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};
