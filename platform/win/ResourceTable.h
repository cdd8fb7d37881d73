// The resource table that the build generates from resources/<TYPE>/<NAME>.
#pragma once

#include <cstddef>
#include <cstdint>

struct ResourceRecord {
    const char* type; // upper case
    const char* name; // upper case, the file name without its extension
    const unsigned char* data;
    const uint64_t* size; // assembled beside the bytes
};

extern "C" const ResourceRecord tellurion_resource_table[];
extern "C" const size_t tellurion_resource_count;
