// The GPS text reader over arbitrary files of lines.
#include <cstddef>
#include <cstdint>

#include "FuzzUtil.h"
#include "formats/Garmin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::InputFile file("fuzz_gpstext", ".txt");
    if (!file.Write(data, size)) return 0;
    CGarmin g;
    const bool any = g.LoadFile(file.Path().c_str(), false);
    // The result must be true exactly when something was loaded, so a file holding waypoints alone
    // still has to count as a success.
    fuzz::Check(any == (g.GetCount() > 0 || g.Waypoints.GetCount() > 0));
    for (uint32_t i = 0; i < g.GetCount(); ++i) fuzz::Check(g[i]->GetCount() > 0);
    // The exported text is not compared; both exports only have to run through.
    TStringList lines;
    g.Export(lines);
    g.Waypoints.Export(lines);
    return 0;
}
