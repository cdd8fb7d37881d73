#include "foundation/CompressCrc.h"

#include <zlib.h>

#include <initializer_list>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TELLURION_CRC_FOLD 1
#else
#define TELLURION_CRC_FOLD 0
#endif

namespace {

uint32_t TableCrc(uint32_t crc, const uint8_t* p, size_t n) { return n ? uint32_t(crc32_z(crc, p, n)) : crc; }

#if TELLURION_CRC_FOLD

// Folding: the data is taken 128 bits at a time in the bit-reflected order of
// the CRC; a 128-bit remainder r that lies D bits before the data d it is
// folded into becomes r.low * K1 + r.high * K2 + d (carry-less), where K1 is
// x^(D+32) mod P and K2 is x^(D-32) mod P, both bit-reflected to 33 bits. At
// the end 128 bits are reduced to 64, then 32 (with x^64 mod P), and a Barrett
// reduction gives the remainder. The register keeps the CRC inverted, as
// zlib's does.
constexpr long long kFold2048Lo = 0x11542778a, kFold2048Hi = 0x1322d1430;
constexpr long long kFold512Lo = 0x154442bd4, kFold512Hi = 0x1c6e41596;
constexpr long long kFold384Lo = 0x3db1ecdc, kFold384Hi = 0x174359406;
constexpr long long kFold256Lo = 0xf1da05aa, kFold256Hi = 0x15a546366;
constexpr long long kFold128Lo = 0x1751997d0, kFold128Hi = 0x0ccaa009e;
constexpr long long kFold64 = 0x163cd6124;
// P (with its x^32 term) and floor(x^64 / P), both bit-reflected.
constexpr long long kPoly = 0x1db710641, kMu = 0x1f7011641;

#define CRC_TARGET128 __attribute__((target("pclmul,sse4.1")))
#define CRC_TARGET512 __attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1")))

CRC_TARGET128 inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

CRC_TARGET128 inline __m128i Fold(__m128i r, __m128i k, __m128i d)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(r, k, 0x00), _mm_clmulepi64_si128(r, k, 0x11)), d);
}

// Folds the remaining whole 16-byte pieces into r and reduces it to the
// register's 32 bits.
CRC_TARGET128 uint32_t Finish(__m128i r, const uint8_t* p, size_t n)
{
    const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
    for (; n >= 16; p += 16, n -= 16) r = Fold(r, k128, Load16(p));
    // 128 -> 64 bits (the low half moved 64 bits on, 32 zero bits appended).
    r = _mm_xor_si128(_mm_srli_si128(r, 8), _mm_clmulepi64_si128(k128, r, 0x01));
    // 64 -> 32 bits.
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i t = _mm_and_si128(r, low32);
    r = _mm_xor_si128(_mm_srli_si128(r, 4), _mm_clmulepi64_si128(t, _mm_set_epi64x(0, kFold64), 0x00));
    // Barrett reduction.
    const __m128i pm = _mm_set_epi64x(kMu, kPoly);
    t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(r, low32), pm, 0x10), low32);
    r = _mm_xor_si128(r, _mm_clmulepi64_si128(t, pm, 0x00));
    return uint32_t(_mm_extract_epi32(r, 1));
}

// The register after n bytes (at least 64, a multiple of 16), four 128-bit
// lanes at a time.
CRC_TARGET128 uint32_t Fold128Raw(uint32_t reg, const uint8_t* p, size_t n)
{
    const __m128i k512 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
    const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
    __m128i a = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(int(reg)));
    __m128i b = Load16(p + 16), c = Load16(p + 32), d = Load16(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        a = Fold(a, k512, Load16(p));
        b = Fold(b, k512, Load16(p + 16));
        c = Fold(c, k512, Load16(p + 32));
        d = Fold(d, k512, Load16(p + 48));
    }
    return Finish(Fold(Fold(Fold(a, k128, b), k128, c), k128, d), p, n);
}

CRC_TARGET512 inline __m512i Fold4(__m512i r, __m512i k, __m512i d)
{
    // 0x96: a ^ b ^ c.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(r, k, 0x00), _mm512_clmulepi64_epi128(r, k, 0x11), d,
                                     0x96);
}

// The register after n bytes (at least 256, a multiple of 16), sixteen
// 128-bit lanes at a time.
CRC_TARGET512 uint32_t Fold512Raw(uint32_t reg, const uint8_t* p, size_t n)
{
    const __m512i k2048 = _mm512_set_epi64(kFold2048Hi, kFold2048Lo, kFold2048Hi, kFold2048Lo, kFold2048Hi, kFold2048Lo,
                                           kFold2048Hi, kFold2048Lo);
    const __m512i k512 = _mm512_set_epi64(kFold512Hi, kFold512Lo, kFold512Hi, kFold512Lo, kFold512Hi, kFold512Lo,
                                          kFold512Hi, kFold512Lo);
    __m512i a = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(reg))));
    __m512i b = _mm512_loadu_si512(p + 64), c = _mm512_loadu_si512(p + 128), d = _mm512_loadu_si512(p + 192);
    for (p += 256, n -= 256; n >= 256; p += 256, n -= 256) {
        a = Fold4(a, k2048, _mm512_loadu_si512(p));
        b = Fold4(b, k2048, _mm512_loadu_si512(p + 64));
        c = Fold4(c, k2048, _mm512_loadu_si512(p + 128));
        d = Fold4(d, k2048, _mm512_loadu_si512(p + 192));
    }
    a = Fold4(Fold4(Fold4(a, k512, b), k512, c), k512, d);
    for (; n >= 64; p += 64, n -= 64) a = Fold4(a, k512, _mm512_loadu_si512(p));
    // The four lanes into the last one.
    __m128i r = _mm512_maskz_extracti32x4_epi32(0xF, a, 3);
    r = Fold(_mm512_maskz_extracti32x4_epi32(0xF, a, 0), _mm_set_epi64x(kFold384Hi, kFold384Lo), r);
    r = Fold(_mm512_maskz_extracti32x4_epi32(0xF, a, 1), _mm_set_epi64x(kFold256Hi, kFold256Lo), r);
    r = Fold(_mm512_maskz_extracti32x4_epi32(0xF, a, 2), _mm_set_epi64x(kFold128Hi, kFold128Lo), r);
    return Finish(r, p, n);
}

// Folds the whole 16-byte pieces when there are at least min bytes; the
// table takes the rest.
template <uint32_t (*Raw)(uint32_t, const uint8_t*, size_t), size_t min>
uint32_t FoldCrc(uint32_t crc, const uint8_t* p, size_t n)
{
    if (n < min) return TableCrc(crc, p, n);
    const size_t body = n & ~size_t(15);
    return TableCrc(~Raw(~crc, p, body), p + body, n - body);
}

#endif

using CrcFn = uint32_t (*)(uint32_t, const uint8_t*, size_t);

CrcFn FnOf(Crc32Kind kind)
{
#if TELLURION_CRC_FOLD
    if (kind == Crc32Kind::Fold512) return &FoldCrc<&Fold512Raw, 256>;
    if (kind == Crc32Kind::Fold128) return &FoldCrc<&Fold128Raw, 64>;
#endif
    (void)kind;
    return &TableCrc;
}

CrcFn Fastest()
{
    static const CrcFn fn = [] {
        for (Crc32Kind k : {Crc32Kind::Fold512, Crc32Kind::Fold128})
            if (Crc32KindRuns(k)) return FnOf(k);
        return FnOf(Crc32Kind::Table);
    }();
    return fn;
}

} // namespace

bool Crc32KindRuns(Crc32Kind kind)
{
#if TELLURION_CRC_FOLD
    __builtin_cpu_init();
    const bool fold128 = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    if (kind == Crc32Kind::Fold128) return fold128;
    if (kind == Crc32Kind::Fold512)
        return fold128 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("vpclmulqdq");
#endif
    return kind == Crc32Kind::Table;
}

uint32_t Crc32(uint32_t crc, const void* p, size_t n) { return Fastest()(crc, static_cast<const uint8_t*>(p), n); }

uint32_t Crc32As(Crc32Kind kind, uint32_t crc, const void* p, size_t n)
{
    return FnOf(kind)(crc, static_cast<const uint8_t*>(p), n);
}
