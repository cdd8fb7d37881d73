// The geometry and annotation records over arbitrary bytes: the first byte
// picks the reader ("DPDP", "DPLS", "LPLS", "DTTL"); whatever reads back must
// write out and read again to the same record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzUtil.h"
#include "foundation/MemStream.h"
#include "gis/Polygon.h"
#include "gis/TextFmt.h"

namespace {

std::vector<uint8_t> Bytes(const CMemoryStream& s)
{
    return s.GetData() ? std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetSize()) : std::vector<uint8_t>();
}

template <class T>
void RoundTrip(CMemoryStream& in)
{
    T a;
    if (!a.Read(in)) return;
    CMemoryStream out;
    a.Write(out);
    out.ReadPos = 0;
    T b;
    fuzz::Check(b.Read(out));
    CMemoryStream again;
    b.Write(again);
    fuzz::Check(Bytes(again) == Bytes(out));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    CMemoryStream ms;
    ms.Write(data + 1, size - 1);
    ms.ReadPos = 0;
    switch (data[0] % 4) {
    case 0: RoundTrip<DPoints>(ms); break;
    case 1: RoundTrip<DPolygonArray>(ms); break;
    case 2: RoundTrip<CGISPolygonLayerArray>(ms); break;
    default: RoundTrip<CPlotTitle>(ms); break;
    }
    return 0;
}
