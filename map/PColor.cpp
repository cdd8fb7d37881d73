/*
 * Keeps colour classes ordered by threshold, finds the class of a value, builds ramps and stores
 * the list in a stream. A new class is held by a unique_ptr until the list has taken its pointer.
 * Ramps resize the list through the same method as direct requests and so share its limit. Reading
 * fills the list once the whole record has been read; the two texts are not part of that record.
 */
#include "map/PColor.h"

#include <memory>
#include <vector>

#include "foundation/MemStream.h"

namespace {

// Each channel is cut to a whole number and masked to a byte. Red lands in the low byte, so Rgb(0,
// 127.5, 127.5) gives 0x7F7F00.
uint32_t Rgb(double r, double g, double b)
{
    const uint32_t ri = static_cast<uint32_t>(static_cast<int>(r)) & 0xFF;
    const uint32_t gi = static_cast<uint32_t>(static_cast<int>(g)) & 0xFF;
    const uint32_t bi = static_cast<uint32_t>(static_cast<int>(b)) & 0xFF;
    return ri | (gi << 8) | (bi << 16);
}

// Smallest stored class: colour, threshold and the label's NUL.
constexpr uint32_t kMinClassBytes = 4 + 8 + 1;

} // namespace

void CGBDPColor::AddClass()
{
    auto c = std::make_unique<CPCOLOR>();
    m_Classes.Add(c.get());
    c.release();
}

unsigned CGBDPColor::SetCount(unsigned n)
{
    if (n > 128) n = 64;
    const unsigned count = GetCount();
    if (n == 0) {
        m_Classes.RemoveAll();
    } else if (n < count) {
        m_Classes.RemoveAt(n, count - n);
    } else {
        while (GetCount() < n) AddClass();
    }
    return GetCount();
}

// Relies on ascending thresholds: the class before the first larger one is the match. With 10, 20
// and 30, a value of 25 stops at index 2 and gives 1.
int CGBDPColor::FindClass(double value) const
{
    const unsigned n = GetCount();
    for (unsigned i = 0; i < n; ++i)
        if (m_Classes[i]->Value > value) return i == 0 ? 0 : static_cast<int>(i) - 1;
    return static_cast<int>(n) - 1;
}

void CGBDPColor::SetRamp(int count, double low, double mid, double high)
{
    if (count <= 0) {
        SetCount(0);
        return;
    }
    // The ramp covers the classes the list really holds.
    const int n = static_cast<int>(SetCount(static_cast<unsigned>(count)));
    auto set = [this](int i, uint32_t color, double value) {
        m_Classes[i]->Color = color;
        m_Classes[i]->Value = value;
    };
    if (n == 1) {
        set(0, 0x00FFFF, mid);
    } else if (n == 2) {
        set(0, 0x00FF00, low);
        set(1, 0x0000FF, high);
    } else if (n == 3) {
        set(0, 0xFF0000, low);
        set(1, 0x00FF00, mid);
        set(2, 0x0000FF, high);
    } else {
        // At least four classes are left here, so no divisor is zero. Five classes from 0 to 100
        // get the thresholds 0, 25, 50, 75 and 100: two from blue towards green, three from green
        // to red.
        const double step = (high - low) / (n - 1);
        const int d = n / 2;
        const int e = n - d;
        const double q1 = 255.0 / d;
        const double q2 = 255.0 / (e - 1);
        for (int i = 0; i < d; ++i) set(i, Rgb(0, i * q1, 255 - i * q1), low + i * step);
        for (int j = 0; j < e; ++j) set(d + j, Rgb(j * q2, 255 - j * q2, 0), low + (d + j) * step);
    }
}

void CGBDPColor::Assign(const CGBDPColor& other)
{
    // Without this test, emptying the list would destroy the source before it is copied.
    if (this == &other) return;
    m_Classes.RemoveAll();
    for (unsigned i = 0; i < other.GetCount(); ++i) {
        auto c = std::make_unique<CPCOLOR>(*other.m_Classes[i]);
        m_Classes.Add(c.get());
        c.release();
    }
    m_LowText = other.m_LowText;
    m_HighText = other.m_HighText;
}

bool CGBDPColor::Write(CMemoryStream& ms) const
{
    if (!ms.WriteStr("DPCL")) return false;
    if (!ms.WriteDWord(GetCount())) return false;
    for (unsigned i = 0; i < GetCount(); ++i) {
        const CPCOLOR* c = m_Classes[i];
        if (!ms.WriteDWord(c->Color) || !ms.WriteDouble(c->Value) || !ms.WriteString(c->Label)) return false;
    }
    return true;
}

bool CGBDPColor::Read(CMemoryStream& ms)
{
    SetCount(0);
    if (ms.Compare("DPCL", 4) != 0) return false;
    ms.ReadPos += 5;
    uint32_t count = 0;
    if (!ms.ReadDWord(count)) return false;
    const int64_t left = static_cast<int64_t>(ms.GetSize()) - ms.ReadPos;
    // Bounds the count by the bytes left before memory is reserved: 40 bytes hold at most 3
    // classes of 13.
    if (left < 0 || static_cast<uint64_t>(count) > static_cast<uint64_t>(left) / kMinClassBytes) return false;

    std::vector<std::unique_ptr<CPCOLOR>> read;
    read.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto c = std::make_unique<CPCOLOR>();
        if (!ms.ReadDWord(c->Color) || !ms.ReadDouble(c->Value) || !ms.ReadString(c->Label)) return false;
        read.push_back(std::move(c));
    }
    for (auto& c : read) {
        m_Classes.Add(c.get());
        c.release();
    }
    return true;
}
