// CRC-32 of gzip members (reflected polynomial 0xEDB88320), the value zlib's
// crc32 gives, computed by folding with carry-less multiplication where the
// processor has it: several times faster than zlib's own table code, so that
// checking an unpacked project costs little beside inflating it.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of n more bytes continued from crc (0 to begin), as
// crc32(crc, p, n) in zlib. p may be null when n is 0.
uint32_t Crc32(uint32_t crc, const void* p, size_t n);

// The ways of computing it, fastest last. Crc32 takes the fastest this
// processor runs; tests compare every one it can run.
enum class Crc32Kind { Table, Fold128, Fold512 };
bool Crc32KindRuns(Crc32Kind kind);
// Crc32 computed one given way (which must run here).
uint32_t Crc32As(Crc32Kind kind, uint32_t crc, const void* p, size_t n);
