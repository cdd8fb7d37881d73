// The memory stream's readers over arbitrary content, driven by a small
// program of operations taken from the head of the input.
//
// Input: one byte k, then k operation bytes, then the stream content.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "foundation/Strings.h"

using fuzz::Check;

namespace {

// Opcodes and their operands come from the same bytes, one after the other. Past the end Byte
// gives 0 and leaves i alone, so an operand cut short is filled with zeros and never reaches into
// the stream content.
struct Ops {
    const uint8_t* p;
    size_t n;
    size_t i = 0;
    bool More() const { return i < n; }
    uint8_t Byte() { return i < n ? p[i++] : 0; }
    // Puts four bytes together with the lowest first: 10 27 00 00 in hex gives 10000, and four FF
    // bytes give -1, so positions taken from here can be negative.
    int32_t Int()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v |= uint32_t(Byte()) << (8 * k);
        return int32_t(v);
    }
};

// A reader that fails must leave the read position where it was; one that
// succeeds cannot pass the end.
void After(const CMemoryStream& s, int32_t before)
{
    if (s)
        Check(s.ReadPos >= 0 && uint32_t(s.ReadPos) <= s.GetSize() && s.ReadPos >= before);
    else
        Check(s.ReadPos == before || s.CountOnly);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t k = data[0];
    // The count is cut to the bytes that are there: with size 5 and a first byte of 9, k becomes 4
    // and the content is empty.
    if (k > size - 1)
        k = size - 1;
    Ops ops{data + 1, k};
    const uint8_t* content = data + 1 + k;
    size_t contentSize = size - 1 - k;

    CMemoryStream s;
    Check(s.Write(content, contentSize));
    s.ReadPos = 0;
    // With k at 0 the loop would not run, so seven fixed operations take over and the whole rest
    // of the input is content.
    if (!ops.More())
        ops = Ops{reinterpret_cast<const uint8_t*>("\x09\x0A\x0B\x08\x13\x01\x06"), 7};

    // These three outlive the loop, because the check after it writes back whatever the last reads
    // left in them.
    CStringList list;
    TFont font;
    AnsiString text;
    while (ops.More()) {
        int32_t before = s.ReadPos;
        switch (ops.Byte() % 20) {
        case 0: { bool v; s.ReadBool(v); After(s, before); break; }
        case 1: { uint32_t v; s.ReadDWord(v); After(s, before); break; }
        case 2: { int32_t v; s.ReadInt(v); After(s, before); break; }
        case 3: { int32_t v; s.ReadLong(v); After(s, before); break; }
        case 4: { uint8_t v; s.ReadByte(v); After(s, before); break; }
        case 5: { float v; s.ReadFloat(v); After(s, before); break; }
        case 6: { double v; s.ReadDouble(v); After(s, before); break; }
        case 7: { TColor v; s.ReadColor(v); After(s, before); break; }
        case 8: { TRect v; s.ReadRect(v); After(s, before); break; }
        case 9: s.ReadString(text); After(s, before); break;
        // A font is held to a weaker rule than After: a failed read may leave the position further
        // on, but not further back.
        case 10: s.ReadFont(font); Check(s.CountOnly || s.ReadPos >= before); break;
        case 11: s.ReadStrings(list); After(s, before); break;
        case 12: {
            static const char* const tags[] = {"DPDP", "DPD ", "DCMI20", "GBD "};
            const char* tag = tags[ops.Byte() % 4];
            int n = int(std::strlen(tag));
            // strlen leaves out the closing zero that is stored with a tag, hence n + 1: a match
            // on "DCMI20" moves 7 bytes.
            if (s.Compare(tag, n) == 0)
                s.ReadPos += n + 1;
            Check(s.ReadPos >= before);
            break;
        }
        case 13: s.ReadPos = ops.Int(); break;
        case 14: s.CountOnly = !s.CountOnly; break;
        case 15: {
            if (s.GetSize() > (1u << 16))  // keep repeated doubling small
                break;
            CMemoryStream copy(s);
            int32_t sourcePos = copy.ReadPos;
            uint32_t n = uint32_t(ops.Int());
            s.AppendFrom(copy, n);
            Check(copy.ReadPos >= sourcePos);
            break;
        }
        // Adding 4096 keeps the modulus above zero for an empty stream and lets the position pass
        // the end: at 100 bytes the result lies in 0 to 4195.
        case 16: s.SetWritePos(uint32_t(ops.Int()) % (s.GetSize() + 4096u)); break;
        case 17: s.SetSize(uint32_t(ops.Int()) % (s.GetSize() + 4096u)); break;
        case 18: {
            uint8_t buf[64];
            size_t n = ops.Byte() % sizeof buf;
            bool ok = s.Read(buf, n);
            Check(ok ? s.ReadPos == before + int32_t(n) : s.ReadPos == before);
            break;
        }
        case 19: {
            // A list record: an untrusted count checked against what remains.
            uint32_t count = 0;
            if (!s.ReadDWord(count))
                break;
            uint64_t remain = s.ReadPos >= 0 && uint32_t(s.ReadPos) < s.GetSize() ? s.GetSize() - uint32_t(s.ReadPos) : 0;
            // The product is taken in 64 bits. A count of 0x10000001 times 16 would wrap to 16 in
            // 32 bits and pass, and the loop below would then run out of bytes.
            if (uint64_t(count) * 16 > remain)
                break;
            for (uint32_t i = 0; i < count; ++i) {
                TRect r;
                Check(bool(s.ReadRect(r)));
            }
            break;
        }
        }
    }

    // Whatever was read writes back to the size that measuring predicts.
    CMemoryStream measure;
    // Must be set before the first write, so that this stream goes through the same calls as the
    // real one and only adds up sizes.
    measure.CountOnly = true;
    measure.WriteFont(font).WriteString(text).WriteStrings(list);
    CMemoryStream real;
    real.WriteFont(font).WriteString(text).WriteStrings(list);
    Check(measure.WritePos == real.WritePos && uint32_t(real.WritePos) == real.GetSize());
    return 0;
}
