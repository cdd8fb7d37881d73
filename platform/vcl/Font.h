// TFont: the plain description of a font (no drawing here; the drawing layer
// turns it into a real font). Points and pixels convert at a fixed 96 DPI.
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Types.h"

enum TFontPitch : int32_t { fpDefault = 0, fpVariable = 1, fpFixed = 2 };

enum TFontStyle : uint8_t { fsBold = 0, fsItalic = 1, fsUnderline = 2, fsStrikeOut = 3 };

// A small set of font styles, used as the VCL set type: s << fsBold adds,
// s >> fsBold removes, s.Contains(fsBold) tests.
class TFontStyles {
public:
    constexpr TFontStyles() = default;
    constexpr TFontStyles(TFontStyle s) : bits_(uint8_t(1u << s)) {}

    constexpr bool Contains(TFontStyle s) const { return (bits_ >> s) & 1u; }
    constexpr TFontStyles& operator<<(TFontStyle s) { bits_ = uint8_t(bits_ | (1u << s)); return *this; }
    constexpr TFontStyles& operator>>(TFontStyle s) { bits_ = uint8_t(bits_ & ~(1u << s)); return *this; }
    constexpr TFontStyles operator+(const TFontStyles& o) const { return FromBits(uint8_t(bits_ | o.bits_)); }
    constexpr TFontStyles operator*(const TFontStyles& o) const { return FromBits(uint8_t(bits_ & o.bits_)); }
    constexpr TFontStyles operator-(const TFontStyles& o) const { return FromBits(uint8_t(bits_ & ~o.bits_)); }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr void Clear() { bits_ = 0; }

    // Bit i is set when style i (the TFontStyle value) is in the set.
    constexpr uint8_t Bits() const { return bits_; }
    static constexpr TFontStyles FromBits(uint8_t b)
    {
        TFontStyles s;
        s.bits_ = uint8_t(b & 0x0F);
        return s;
    }
    friend constexpr bool operator==(const TFontStyles&, const TFontStyles&) = default;

private:
    uint8_t bits_ = 0;
};

constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t SYMBOL_CHARSET = 2;

class TFont {
public:
    static constexpr int PixelsPerInch = 96;

    // The default font of a new control: "MS Sans Serif", 8 points,
    // window-text colour, default charset and pitch, no style.
    TFont() = default;

    uint8_t Charset = DEFAULT_CHARSET;
    TColor Color = clWindowText;
    TFontPitch Pitch = fpDefault;
    AnsiString Name = "MS Sans Serif";
    TFontStyles Style;

    // Height in pixels: negative for the character height, positive for the
    // cell height. Size is in points and derived from Height (and sets it).
    int Height() const { return height_; }
    void SetHeight(int h) { height_ = h; }
    int Size() const { return NegMulDivRound(height_, 72, PixelsPerInch); }
    void SetSize(int points) { height_ = NegMulDivRound(points, PixelsPerInch, 72); }

    void Assign(const TFont& o) { *this = o; }
    friend bool operator==(const TFont&, const TFont&) = default;

private:
    // -(a * b / c), rounded half away from zero, computed in 64 bits and
    // saturated to the int range.
    static int NegMulDivRound(int a, int b, int c)
    {
        int64_t p = int64_t(a) * b;
        int64_t q = -((p >= 0 ? p + c / 2 : p - c / 2) / c);
        if (q > INT32_MAX) return INT32_MAX;
        if (q < INT32_MIN) return INT32_MIN;
        return int(q);
    }

    int height_ = -11;
};
