/*
 * Turns the bytes of a shapefile's main file into ShapeItem records appended to the caller's list.
 * Both entry points open a CBinFile, from disk or from memory, and hand it to one loop, which
 * checks the 100-byte header, then copies each record's content into a reused buffer and parses it
 * through a cursor that refuses to run past the end. Reads must follow the file layout: shape
 * header, parts, points, then Z before M. A record that fails to parse costs only its own item, a
 * cut-off file ends the loop with true, and a foreign shape type ends it with false.
 */
#include "formats/ShpReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "formats/BinFile.h"
#include "foundation/Refusal.h"

static_assert(std::endian::native == std::endian::little, "shape records are read as little-endian bytes");

namespace {

uint32_t LoadBE32(const uint8_t* p)
{
    // Each byte is widened first, as shifting a promoted int by 24 could reach its sign bit. The
    // bytes 00 00 27 0A give 9994.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

template <class T>
T LoadLE(const uint8_t* p)
{
    T v;
    // Copied rather than cast, because fields need not be aligned: a polygon's first double stands
    // at byte 4 of the content.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The bytes of one record's content not yet taken.
class Cursor {
public:
    Cursor(const uint8_t* p, uint64_t n) : m_p(p), m_left(n) {}
    bool Fits(uint64_t n) const { return n <= m_left; }
    // The next n bytes, or null when they are not there.
    const uint8_t* Take(uint64_t n)
    {
        // A refused take consumes nothing, so the caller may still go on; the optional measure of
        // a PointZ relies on this.
        if (n > m_left)
            return nullptr;
        const uint8_t* p = m_p;
        m_p += n;
        m_left -= n;
        return p;
    }
    uint64_t Left() const { return m_left; }

private:
    // Borrowed from the caller's buffer, which must stay unchanged while the cursor is in use.
    const uint8_t* m_p;
    uint64_t m_left;
};

template <class T>
bool TakeArray(Cursor& c, CArray<T>& out, uint32_t count)
{
    const uint8_t* p = c.Take(uint64_t(count) * sizeof(T));
    if (!p)
        return Refused("shp: array beyond the record");
    out.SetCount(count);
    if (count)
        std::memcpy(out.GetBuffer(), p, size_t(count) * sizeof(T));
    return true;
}

// Range (two doubles) and one value per point.
bool TakeMeasure(Cursor& c, double& lo, double& hi, CArray<double>& values, uint32_t count)
{
    // Range and values are checked together, so a short record leaves lo and hi untouched.
    if (!c.Fits(16 + uint64_t(count) * 8))
        return Refused("shp: measures beyond the record");
    const uint8_t* r = c.Take(16);
    lo = LoadLE<double>(r);
    hi = LoadLE<double>(r + 8);
    return TakeArray(c, values, count);
}

bool HasZ(int32_t t) { return t == SHPT_ARCZ || t == SHPT_POLYGONZ || t == SHPT_MULTIPOINTZ || t == SHPT_MULTIPATCH; }
bool HasM(int32_t t)
{
    // Z types count as measured too, but ParseRecord lets them omit the measures. The single-point
    // types are absent from both tests because their own case handles them.
    return HasZ(t) || t == SHPT_ARCM || t == SHPT_POLYGONM || t == SHPT_MULTIPOINTM;
}

// Parses the content after the shape type. False when the record gives no
// item.
bool ParseRecord(ShapeItem& item, int32_t type, Cursor& c)
{
    switch (type) {
    case SHPT_POINT:
    case SHPT_POINTZ:
    case SHPT_POINTM: {
        const uint8_t* p = c.Take(16);
        if (!p)
            return Refused("shp: point beyond the record");
        Point_t pt {LoadLE<double>(p), LoadLE<double>(p + 8)};
        if (type == SHPT_POINTZ) {
            const uint8_t* z = c.Take(8);
            if (!z)
                return Refused("shp: point beyond the record");
            item.Z.Add(LoadLE<double>(z));
        }
        if (type != SHPT_POINT) {
            // A PointZ may leave out its measure.
            const uint8_t* m = c.Take(8);
            if (m)
                item.M.Add(LoadLE<double>(m));
            else if (type == SHPT_POINTM)
                return Refused("shp: point beyond the record");
        }
        item.Points.Add(pt);
        return true;
    }
    case SHPT_ARC:
    case SHPT_POLYGON:
    case SHPT_ARCZ:
    case SHPT_POLYGONZ:
    case SHPT_ARCM:
    case SHPT_POLYGONM:
    case SHPT_MULTIPATCH:
    case SHPT_MULTIPOINT:
    case SHPT_MULTIPOINTZ:
    case SHPT_MULTIPOINTM: {
        bool multipoint = type == SHPT_MULTIPOINT || type == SHPT_MULTIPOINTZ || type == SHPT_MULTIPOINTM;
        // Box of four doubles, then the part count (absent for multipoints) and the point count:
        // 32 + 4 or 32 + 8 bytes.
        const uint8_t* h = c.Take(multipoint ? 36 : 40);
        if (!h)
            return Refused("shp: shape header beyond the record");
        item.Xmin = LoadLE<double>(h);
        item.Ymin = LoadLE<double>(h + 8);
        item.Xmax = LoadLE<double>(h + 16);
        item.Ymax = LoadLE<double>(h + 24);
        uint32_t parts = multipoint ? 0 : LoadLE<uint32_t>(h + 32);
        uint32_t points = LoadLE<uint32_t>(h + (multipoint ? 32 : 36));
        if ((!multipoint && parts == 0) || points == 0)
            return Refused("shp: no parts or no points");
        // Every count is checked against the bytes left before anything is
        // allocated.
        uint64_t need = uint64_t(parts) * 4 * (type == SHPT_MULTIPATCH ? 2 : 1) + uint64_t(points) * 16;
        if (!c.Fits(need))
            return Refused("shp: counts beyond the record");
        if (!multipoint) {
            if (!TakeArray(c, item.Parts, parts))
                return false;
            // Parts start at 0, never go back, and start inside the points.
            const uint32_t* s = item.Parts.GetData();
            if (s[0] != 0)
                return Refused("shp: first part not at 0");
            // Equal starts pass, giving an empty part. With 10 points, starts 0, 4, 4 are accepted
            // and 0, 6, 4 refused.
            for (uint32_t k = 1; k < parts; ++k)
                if (s[k] < s[k - 1] || s[k] >= points)
                    return Refused("shp: part start out of order");
            if (type == SHPT_MULTIPATCH && !TakeArray(c, item.PartTypes, parts))
                return false;
        }
        if (!TakeArray(c, item.Points, points))
            return false;
        if (HasZ(type) && !TakeMeasure(c, item.Zmin, item.Zmax, item.Z, points))
            return false;
        // For Z types, no bytes left means no measures, which is accepted; a remainder too short
        // for them refuses the record.
        if (HasM(type) && c.Left() > 0) {
            if (!TakeMeasure(c, item.Mmin, item.Mmax, item.M, points))
                return false;
        } else if (HasM(type) && !HasZ(type)) {
            // The M types have no other content than their measures.
            return Refused("shp: measures missing");
        }
        return true;
    }
    default:
        return Refused("shp: unknown shape type");
    }
}

// Reads the main file from its start.
bool ReadSHP(CPtrArray<ShapeItem, 1>& list, CBinFile& file);

}  // namespace

bool ReadSHPFile(CPtrArray<ShapeItem, 1>& list, const AnsiString& fileName)
{
    CBinFile file;
    if (!file.Open(fileName, true))
        return Refused("shp: cannot open");
    return ReadSHP(list, file);
}

bool ReadSHPMemory(CPtrArray<ShapeItem, 1>& list, const void* data, size_t size)
{
    CBinFile file;
    return file.OpenMemory(data, size) && ReadSHP(list, file);
}

namespace {

bool ReadSHP(CPtrArray<ShapeItem, 1>& list, CBinFile& file)
{
    const uint64_t fileSize = uint64_t(file.GetSize());
    uint8_t header[100];
    if (file.Read(header, sizeof header) != sizeof header || LoadBE32(header) != 9994 ||
        LoadLE<int32_t>(header + 28) < 1000)
        return Refused("shp: file header");
    const int32_t fileType = LoadLE<int32_t>(header + 32);

    std::vector<uint8_t> content;
    for (;;) {
        uint8_t rh[8];
        const size_t head = file.Read(rh, sizeof rh);
        if (head != sizeof rh)
            return head == 0 || !Refused("shp: file ends inside a record header");
        const int32_t number = int32_t(LoadBE32(rh));
        // The length is stored in 16-bit words and widened before doubling: 64 words are 128
        // bytes.
        const uint64_t size = uint64_t(LoadBE32(rh + 4)) * 2;
        if (size == 0)
            continue;
        if (size < 4)
            return !Refused("shp: record shorter than its type");
        // What the record claims, bounded by what the file holds.
        const uint64_t pos = file.GetReadPos();
        // The position test keeps the unsigned subtraction from wrapping. A record claiming 128
        // bytes with 60 left is read as 60, and still gives an item if its counts fit in them.
        const uint64_t avail = pos < fileSize ? std::min(size, fileSize - pos) : 0;
        if (avail < 4)
            return !Refused("shp: file ends inside a record");
        content.resize(size_t(avail));
        const size_t got = file.Read(content.data(), content.size());
        // Passes over whatever the record claims beyond the bytes read, so the next round starts
        // at the following record header even when this one is refused.
        file.Skip(size - got);
        if (got < 4)
            return !Refused("shp: file ends inside a record");
        const int32_t type = LoadLE<int32_t>(content.data());
        if (type != fileType) {
            // A null shape may stand in any shapefile.
            if (type == SHPT_NULL)
                continue;
            return Refused("shp: shape type differs from the file's");
        }
        Cursor c(content.data() + 4, got - 4);
        ShapeItem* item = new ShapeItem;
        bool ok = false;
        // The item belongs to this loop until Add has returned; an exception before that frees it
        // here and travels on, leaving earlier items in the list.
        try {
            item->ShapeType = type;
            item->Record = number;
            ok = ParseRecord(*item, type, c);
            if (ok)
                list.Add(item);
        } catch (...) {
            delete item;
            throw;
        }
        if (!ok)
            delete item;
    }
}

}  // namespace
