// The id of the KML line style of a seeded-track run.
#pragma once

#include <cstdint>

#include "platform/vcl/AnsiString.h"

class CKML;

// "lineStyle%08X%08X%08X" of the colour (aabbggrr), the width and the type
// code of a track. The project's KML export creates its styles under these ids.
AnsiString GetKMLLineStyleId(CKML* kml, uint32_t color, uint32_t width);
