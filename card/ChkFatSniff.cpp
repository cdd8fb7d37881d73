// The FAT checker's plausibility tests (boot sector, directory entries), the
// rebuild of a damaged boot sector from a backup copy, and the file-type
// sniffer that names lost chains.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "card/ChkFat.h"
#include "card/Disk.h"
#include "card/FsAccess.h"
#include "card/Log.h"

namespace {

// Assembles the value byte by byte, low byte first as FAT stores it, so it works at odd offsets
// such as 11 or 17 and does not depend on the byte order of the host. The bytes 55 AA at offset
// 510 come back as 0xAA55.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// Names the tests that a fixed byte pattern cannot express, such as value ranges or a chain of
// headers. Passes maps each one to a function, and kNone combined with offset -2 fails the test.
enum class Routine { kNone, kDbase, kMpeg, kQuickTime, kPcx };

// One condition on the first 512 bytes of a chain. The offset is examined first: -2 ignores length
// and pattern and runs the routine, while the other values ignore the routine.
struct SigTest {
    int32_t offset; // -1 anywhere, -2 a routine, else an offset
    // Counts the pattern bytes explicitly because many patterns contain zeros, where strlen would
    // stop early. With an offset other than -2, a length of 0 marks an unused test, which always
    // passes.
    uint32_t length;
    const char* pattern;
    Routine routine;
};

// Ties an extension to two tests that must both pass. A format with several alternative signatures
// takes one row for each, so rows mean "or" and the tests inside a row mean "and". A null ext ends
// the table.
struct SigRow {
    // Three characters padded with blanks, the same shape that GuessExtension writes to its
    // caller's buffer.
    const char* ext;
    SigTest tests[2];
};

// Lookup takes the first row that passes, so order matters. Specific rows must stand before
// general ones: CR2, PEF, NEF, DCR and SR2 share their first four bytes with TIF and would be lost
// behind it, and EPS must precede PS. The SDC pattern ends in 43 61 6c 63, which is the whole
// search pattern of a later XLS row, so SDC has to come first as well.
const SigRow kBinaryTable[] = {
    {"ALL", {{0, 8, "\x00\x00\x00\x48\x00\x00\x06\x04", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MDB", {{0, 20, "\x00\x01\x00\x00\x53\x74\x61\x6e\x64\x61\x72\x64\x20\x4a\x65\x74\x20\x44\x42\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ITU", {{0, 4, "\x6d\x68\x62\x64", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"IMB", {{1, 15, "\x00\x00\x00\x49\x6e\x63\x72\x65\x64\x69\x6d\x61\x69\x6c\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"GZ ", {{0, 4, "\x1f\x8b\x08\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"GZ ", {{0, 4, "\x1f\x8b\x08\x08", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"BMP", {{0, 2, "\x42\x4d", Routine::kNone}, {6, 4, "\x00\x00\x00\x00", Routine::kNone}}},
    {"BMP", {{0, 2, "\x41\x42", Routine::kNone}, {6, 4, "\x00\x00\x00\x00", Routine::kNone}}},
    {"BKF", {{0, 4, "\x54\x41\x50\x45", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PNG", {{0, 8, "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MNG", {{0, 8, "\x8a\x4d\x4e\x47\x0d\x0a\x1a\x0a", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"JNG", {{0, 8, "\x8b\x4a\x4e\x47\x0d\x0a\x1a\x0a", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PRC", {{0, 16, "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x0a\x70\x70\x6c\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"GIF", {{0, 6, "\x47\x49\x46\x38\x37\x61", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"GIF", {{0, 6, "\x47\x49\x46\x38\x39\x61", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"KPS", {{0, 8, "\x44\x46\x49\x4d\x41\x47\x30\x30", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"LBM", {{0, 4, "\x46\x4f\x52\x4d", Routine::kNone}, {8, 4, "\x49\x4c\x42\x4d", Routine::kNone}}},
    {"TAR", {{0, 5, "\x75\x73\x74\x61\x72", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"AU ", {{0, 4, "\x2e\x73\x6e\x64", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASF", {{0, 4, "\x30\x26\xb2\x75", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"7Z ", {{0, 6, "\x37\x7a\xbc\xaf\x27\x1c", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CR2", {{0, 4, "\x4d\x4d\x00\x2a", Routine::kNone}, {8, 2, "\x43\x52", Routine::kNone}}},
    {"CR2", {{0, 4, "\x49\x49\x2a\x00", Routine::kNone}, {8, 2, "\x43\x52", Routine::kNone}}},
    {"PEF", {{0, 4, "\x4d\x4d\x00\x2a", Routine::kNone}, {-1, 18, "\x50\x45\x4e\x54\x41\x58\x20\x43\x6f\x72\x70\x6f\x72\x61\x74\x69\x6f\x6e", Routine::kNone}}},
    {"PEF", {{0, 4, "\x49\x49\x2a\x00", Routine::kNone}, {-1, 18, "\x50\x45\x4e\x54\x41\x58\x20\x43\x6f\x72\x70\x6f\x72\x61\x74\x69\x6f\x6e", Routine::kNone}}},
    {"NEF", {{0, 4, "\x4d\x4d\x00\x2a", Routine::kNone}, {-1, 17, "\x4e\x49\x4b\x4f\x4e\x20\x43\x4f\x52\x50\x4f\x52\x41\x54\x49\x4f\x4e", Routine::kNone}}},
    {"NEF", {{0, 4, "\x49\x49\x2a\x00", Routine::kNone}, {-1, 17, "\x4e\x49\x4b\x4f\x4e\x20\x43\x4f\x52\x50\x4f\x52\x41\x54\x49\x4f\x4e", Routine::kNone}}},
    {"DCR", {{0, 4, "\x4d\x4d\x00\x2a", Routine::kNone}, {-1, 5, "\x2e\x44\x43\x52\x00", Routine::kNone}}},
    {"DCR", {{0, 4, "\x49\x49\x2a\x00", Routine::kNone}, {-1, 5, "\x2e\x44\x43\x52\x00", Routine::kNone}}},
    {"SR2", {{0, 4, "\x4d\x4d\x00\x2a", Routine::kNone}, {-1, 5, "\x53\x4f\x4e\x59\x00", Routine::kNone}}},
    {"SR2", {{0, 4, "\x49\x49\x2a\x00", Routine::kNone}, {-1, 5, "\x53\x4f\x4e\x59\x00", Routine::kNone}}},
    {"TIF", {{0, 4, "\x4d\x4d\x00\x2a", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"TIF", {{0, 4, "\x49\x49\x2a\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"X3F", {{0, 4, "\x46\x4f\x56\x62", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"XCF", {{0, 13, "\x67\x69\x6d\x70\x20\x78\x63\x66\x20\x66\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"XCF", {{0, 10, "\x67\x69\x6d\x70\x20\x78\x63\x66\x20\x76", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DV ", {{0, 3, "\x1f\x07\x00", Routine::kNone}, {5, 3, "\x78\x78\x78", Routine::kNone}}},
    {"DSC", {{0, 3, "\x4d\x4c\x54", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DJV", {{0, 8, "\x41\x54\x26\x54\x46\x4f\x52\x4d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DBF", {{-2, 0, nullptr, Routine::kDbase}, {0, 0, nullptr, Routine::kNone}}},
    {"MP3", {{-2, 0, nullptr, Routine::kMpeg}, {0, 0, nullptr, Routine::kNone}}},
    {"MOV", {{-2, 0, nullptr, Routine::kQuickTime}, {0, 0, nullptr, Routine::kNone}}},
    {"CWK", {{4, 4, "\x42\x4f\x42\x4f", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CTG", {{-1, 7, "\x3a\x5c\x44\x43\x49\x4d\x5c", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CRW", {{0, 2, "\x49\x49", Routine::kNone}, {6, 8, "\x48\x45\x41\x50\x43\x43\x44\x52", Routine::kNone}}},
    {"CRW", {{0, 2, "\x4d\x4d", Routine::kNone}, {6, 8, "\x48\x45\x41\x50\x43\x43\x44\x52", Routine::kNone}}},
    {"PCX", {{-2, 0, nullptr, Routine::kPcx}, {0, 0, nullptr, Routine::kNone}}},
    {"PSD", {{0, 4, "\x38\x42\x50\x53", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"WAB", {{0, 16, "\x9c\xcb\xcb\x8d\x13\x75\xd2\x11\x91\x58\x00\xc0\x4f\x79\x56\xa4", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DBX", {{0, 4, "\xcf\xad\x12\xfe", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PST", {{0, 4, "\x21\x42\x44\x4e", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"QDF", {{0, 6, "\xac\x9e\xbd\x8f\x00\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"QXD", {{0, 4, "\x58\x50\x52\x33", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RAF", {{0, 8, "\x46\x55\x4a\x49\x46\x49\x4c\x4d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PGM", {{0, 2, "\x50\x35", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PPM", {{0, 2, "\x50\x36", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PDF", {{0, 6, "\x25\x50\x44\x46\x2d\x31", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"BZ2", {{0, 10, "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"EXE", {{0, 2, "\x4d\x5a", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ZIP", {{0, 4, "\x50\x4b\x03\x04", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ZIP", {{0, 4, "\x50\x4b\x00\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MHT", {{-1, 43, "\x46\x72\x6f\x6d\x3a\x20\x3c\x53\x61\x76\x65\x64\x20\x62\x79\x20\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74\x20\x49\x6e\x74\x65\x72\x6e\x65\x74\x20\x45\x78\x70\x6c\x6f\x72\x65\x72", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"JPG", {{0, 4, "\xff\xd8\xff\xe0", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"JPG", {{0, 4, "\xff\xd8\xff\xe1", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RAR", {{0, 7, "\x52\x61\x72\x21\x1a\x07\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RAW", {{0, 7, "\x41\x52\x45\x43\x4f\x59\x4b", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RDC", {{0, 9, "\x44\x53\x43\x2d\x49\x6d\x61\x67\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RM ", {{0, 9, "\x2e\x52\x4d\x46\x00\x00\x00\x12\x00", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RNS", {{0, 31, "\x50\x72\x6f\x70\x65\x6c\x6c\x65\x72\x68\x65\x61\x64\x73\x20\x52\x65\x61\x73\x6f\x6e\x20\x53\x6f\x6e\x67\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"SIT", {{0, 14, "\x37\x31\x30\x30\x20\x33\x2e\x33\x44\x20\x37\x31\x30\x30", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DOC", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 12, "\x57\x6f\x72\x64\x44\x6f\x63\x75\x6d\x65\x6e\x74", Routine::kNone}}},
    {"SDA", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 8, "\x53\x74\x61\x72\x44\x72\x61\x77", Routine::kNone}}},
    {"SDC", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 8, "\x53\x74\x61\x72\x43\x61\x6c\x63", Routine::kNone}}},
    {"SDD", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 11, "\x53\x74\x61\x72\x49\x6d\x70\x72\x65\x73\x73", Routine::kNone}}},
    {"XLS", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 9, "\x57\x6f\x72\x6b\x73\x68\x65\x65\x74", Routine::kNone}}},
    {"XLS", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 4, "\x42\x6f\x6f\x6b", Routine::kNone}}},
    {"XLS", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 8, "\x57\x6f\x72\x6b\x62\x6f\x6f\x6b", Routine::kNone}}},
    {"XLS", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 16, "\x57\x00\x6f\x00\x72\x00\x6b\x00\x62\x00\x6f\x00\x6f\x00\x6b\x00", Routine::kNone}}},
    {"XLS", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 4, "\x43\x61\x6c\x63", Routine::kNone}}},
    {"PPT", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 5, "\x50\x6f\x77\x65\x72", Routine::kNone}}},
    {"MDB", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 17, "\x41\x63\x63\x65\x73\x73\x4f\x62\x6a\x53\x69\x74\x65\x44\x61\x74\x61", Routine::kNone}}},
    {"VIS", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 5, "\x56\x69\x73\x69\x6f", Routine::kNone}}},
    {"SDW", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 3, "\x53\x66\x78", Routine::kNone}}},
    {"FLA", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 8, "\x43\x50\x69\x63\x50\x61\x67\x65", Routine::kNone}}},
    {"PUB", {{0, 8, "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", Routine::kNone}, {-1, 19, "\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74\x20\x50\x75\x62\x6c\x69\x73\x68\x65\x72", Routine::kNone}}},
    {"AIF", {{0, 4, "\x46\x4f\x52\x4d", Routine::kNone}, {8, 4, "\x41\x49\x46\x46", Routine::kNone}}},
    {"MPG", {{0, 4, "\x00\x00\x01\xb0", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MPG", {{0, 4, "\x00\x00\x01\xb3", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MPG", {{0, 4, "\x00\x00\x01\xb5", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MPG", {{0, 4, "\x00\x00\x01\xba", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MPG", {{0, 4, "\x00\x00\x01\xbb", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MRW", {{0, 4, "\x00\x4d\x52\x4d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MUS", {{0, 18, "\x45\x4e\x49\x47\x4d\x41\x20\x42\x49\x4e\x41\x52\x59\x20\x46\x49\x4c\x45", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MYI", {{0, 4, "\xfe\xfe\x07\x01", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"FRM", {{0, 4, "\xfe\x01\x07\x09", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"FRM", {{0, 4, "\xfe\x01\x08\x09", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"FRM", {{0, 4, "\xfe\x01\x09\x09", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"FRM", {{0, 4, "\xfe\x01\x0a\x09", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"OGG", {{0, 4, "\x4f\x67\x67\x53", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ORF", {{0, 4, "\x49\x49\x52\x53", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PAP", {{0, 4, "\x50\x41\x50\x31", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"EPS", {{0, 11, "\x25\x21\x50\x53\x2d\x41\x64\x6f\x62\x65\x2d", Routine::kNone}, {-1, 5, "\x45\x50\x53\x46\x2d", Routine::kNone}}},
    {"PS ", {{0, 11, "\x25\x21\x50\x53\x2d\x41\x64\x6f\x62\x65\x2d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"Z  ", {{0, 3, "\x1f\x9d\x90", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DSP", {{-1, 41, "\x23\x20\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74\x20\x44\x65\x76\x65\x6c\x6f\x70\x65\x72\x20\x53\x74\x75\x64\x69\x6f\x20\x50\x72\x6f\x6a\x65\x63\x74\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DSW", {{-1, 41, "\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74\x20\x44\x65\x76\x65\x6c\x6f\x70\x65\x72\x20\x53\x74\x75\x64\x69\x6f\x20\x57\x6f\x72\x6b\x73\x70\x61\x63\x65\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"NCB", {{0, 32, "\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74\x20\x43\x2f\x43\x2b\x2b\x20\x70\x72\x6f\x67\x72\x61\x6d\x20\x64\x61\x74\x61\x62\x61\x73\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CHM", {{0, 4, "\x49\x54\x53\x46", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CAB", {{0, 4, "\x4d\x53\x43\x46", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RE_", {{0, 4, "\x53\x5a\x44\x44", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MP3", {{0, 4, "\x49\x44\x33\x04", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MP3", {{0, 4, "\x49\x44\x33\x03", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MP3", {{0, 4, "\x49\x44\x33\x02", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MID", {{0, 4, "\x4d\x54\x68\x64", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CMF", {{0, 4, "\x43\x54\x4d\x46", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"WAV", {{0, 4, "\x52\x49\x46\x46", Routine::kNone}, {8, 4, "\x57\x41\x56\x45", Routine::kNone}}},
    {"AVI", {{0, 4, "\x52\x49\x46\x46", Routine::kNone}, {8, 4, "\x41\x56\x49\x20", Routine::kNone}}},
    {"CDR", {{0, 4, "\x52\x49\x46\x46", Routine::kNone}, {8, 3, "\x43\x44\x52", Routine::kNone}}},
    {"CPR", {{0, 4, "\x52\x49\x46\x46", Routine::kNone}, {8, 4, "\x4e\x55\x4e\x44", Routine::kNone}}},
    {"PAT", {{0, 11, "\x47\x46\x31\x50\x41\x54\x43\x48\x31\x31\x30", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"HLP", {{0, 2, "\x3f\x5f", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PCB", {{0, 20, "\x13\x50\x43\x42\x20\x34\x2e\x30\x20\x42\x69\x6e\x61\x72\x79\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PCB", {{0, 20, "\x13\x50\x43\x42\x20\x33\x2e\x30\x20\x42\x69\x6e\x61\x72\x79\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ORG", {{0, 19, "\x43\x4d\x53\x20\x4f\x72\x67\x61\x6e\x20\x44\x61\x74\x61\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"VOC", {{0, 19, "\x43\x72\x65\x61\x74\x69\x76\x65\x20\x56\x6f\x69\x63\x65\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"SMW", {{0, 4, "\x70\x77\x62\x63", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PCB", {{0, 4, "\x79\x79\x00\x59", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"XM ", {{0, 15, "\x45\x78\x74\x65\x6e\x64\x65\x64\x20\x4d\x6f\x64\x75\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"HLP", {{0, 9, "\x50\x4e\x43\x49\x42\x48\x44\x4d\x4b", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"GDT", {{0, 24, "\x00\x17\x5f\x5f\x52\x48\x49\x44\x45\x5f\x64\x65\x73\x6b\x74\x6f\x70\x2d\x66\x69\x6c\x65\x5f\x5f", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"GPR", {{0, 21, "\x15\x5f\x5f\x52\x48\x49\x44\x45\x5f\x70\x72\x6f\x6a\x65\x63\x74\x2d\x66\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {nullptr, {}},
};

// Consulted once the 512 bytes have passed the character test in GuessExtensionOf, since most
// patterns here are short and searched for anywhere, and would match binary data by chance. Order
// decides again: the HPP pattern starts with the three bytes 23 69 66 that a CPP row looks for,
// and the long RC pattern starts with the 2f 2f of another CPP row, so both must stay ahead of
// those rows.
const SigRow kTextTable[] = {
    {"REG", {{0, 7, "\x52\x45\x47\x45\x44\x49\x54", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"HTM", {{-1, 21, "\x3c\x21\x44\x4f\x43\x54\x59\x50\x45\x20\x48\x54\x4d\x4c\x20\x50\x55\x42\x4c\x49\x43", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"HTM", {{-1, 6, "\x3c\x68\x74\x6d\x6c\x3e", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"HTM", {{-1, 6, "\x3c\x48\x54\x4d\x4c\x3e", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"JS ", {{-1, 4, "\x76\x61\x72\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CSS", {{-1, 6, "\x42\x4f\x44\x59\x20\x7b", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ALF", {{-1, 20, "\x44\x69\x73\x61\x73\x73\x65\x6d\x62\x6c\x79\x20\x6f\x66\x20\x46\x69\x6c\x65\x3a", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RTF", {{0, 6, "\x7b\x5c\x72\x74\x66\x31", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"URL", {{-1, 18, "\x5b\x49\x6e\x74\x65\x72\x6e\x65\x74\x53\x68\x6f\x72\x74\x63\x75\x74\x5d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"HEX", {{-1, 6, "\x3a\x30\x32\x30\x30\x30", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RC ", {{-1, 15, "\x56\x53\x5f\x56\x45\x52\x53\x49\x4f\x4e\x5f\x49\x4e\x46\x4f", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"RC ", {{-1, 55, "\x2f\x2f\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74\x20\x44\x65\x76\x65\x6c\x6f\x70\x65\x72\x20\x53\x74\x75\x64\x69\x6f\x20\x67\x65\x6e\x65\x72\x61\x74\x65\x64\x20\x72\x65\x73\x6f\x75\x72\x63\x65\x20\x73\x63\x72\x69\x70\x74\x2e", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x31\x38\x36", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x32\x38\x36", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x33\x38\x36", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x34\x38\x36", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x35\x38\x36", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x36\x38\x36", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x4d\x4d\x58", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x6d\x6d\x78", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x6b\x33\x64", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x4b\x33\x44", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x78\x6d\x6d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x2e\x58\x4d\x4d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 8, "\x40\x56\x65\x72\x73\x69\x6f\x6e", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 6, "\x54\x49\x54\x4c\x45\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 8, "\x53\x45\x47\x4d\x45\x4e\x54\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x45\x51\x55\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 6, "\x41\x4c\x49\x47\x4e\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 6, "\x74\x69\x74\x6c\x65\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 8, "\x73\x65\x67\x6d\x65\x6e\x74\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x65\x71\x75\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 6, "\x61\x6c\x69\x67\x6e\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 6, "\x43\x42\x4c\x4f\x43\x4b", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 6, "\x63\x62\x6c\x6f\x63\x6b", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 4, "\x45\x4e\x44\x43", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 5, "\x4d\x4f\x56\x4c\x57", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"ASM", {{-1, 5, "\x6d\x6f\x76\x6c\x77", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"HPP", {{-1, 7, "\x23\x69\x66\x6e\x64\x65\x66", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 8, "\x23\x69\x6e\x63\x6c\x75\x64\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 3, "\x23\x69\x66", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 5, "\x23\x65\x6c\x73\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 6, "\x23\x65\x6e\x64\x69\x66", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 6, "\x23\x70\x72\x61\x67\x6d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 7, "\x74\x79\x70\x65\x64\x65\x66", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 2, "\x2f\x2a", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 2, "\x2f\x2f", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"CPP", {{-1, 2, "\x2a\x2f", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"INF", {{-1, 11, "\x22\x24\x43\x48\x49\x43\x41\x47\x4f\x24\x22", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"INF", {{-1, 11, "\x22\x24\x43\x68\x69\x63\x61\x67\x6f\x24\x22", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DIF", {{-1, 6, "\x64\x69\x66\x66\x20\x2d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MAK", {{-1, 49, "\x23\x20\x4d\x69\x63\x72\x6f\x73\x6f\x66\x74\x20\x44\x65\x76\x65\x6c\x6f\x70\x65\x72\x20\x53\x74\x75\x64\x69\x6f\x20\x47\x65\x6e\x65\x72\x61\x74\x65\x64\x20\x4e\x4d\x41\x4b\x45\x20\x46\x69\x6c\x65", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DEF", {{-1, 7, "\x45\x58\x50\x4f\x52\x54\x53", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DEF", {{-1, 7, "\x65\x78\x70\x6f\x72\x74\x73", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"DDB", {{-1, 13, "\x5b\x44\x65\x73\x69\x67\x6e\x20\x52\x6f\x6f\x74\x5d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"LST", {{-1, 16, "\x4c\x4f\x43\x20\x20\x4f\x42\x4a\x45\x43\x54\x20\x43\x4f\x44\x45", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PJT", {{-1, 9, "\x5b\x50\x52\x4f\x4a\x45\x43\x54\x5d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MCP", {{-1, 51, "\x6d\x61\x67\x69\x63\x5f\x63\x6f\x6f\x6b\x69\x65\x3d\x7b\x36\x36\x45\x39\x39\x42\x30\x37\x2d\x45\x37\x30\x36\x2d\x34\x36\x38\x39\x2d\x39\x45\x38\x30\x2d\x39\x42\x32\x35\x38\x32\x38\x39\x38\x41\x31\x33\x7d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MCS", {{-1, 50, "\x4d\x61\x67\x69\x63\x43\x6f\x6f\x6b\x69\x65\x3d\x7b\x30\x62\x31\x33\x66\x65\x38\x63\x2d\x64\x66\x65\x30\x2d\x34\x30\x65\x62\x2d\x38\x39\x30\x30\x2d\x36\x37\x31\x32\x37\x31\x39\x35\x35\x39\x61\x37\x7d", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"BAT", {{-1, 5, "\x65\x63\x68\x6f\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"BAT", {{-1, 5, "\x45\x43\x48\x4f\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"BAT", {{-1, 4, "\x64\x65\x6c\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"BAT", {{-1, 4, "\x44\x45\x4c\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"LIB", {{-1, 5, "\x2e\x6c\x69\x62\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"LIB", {{-1, 5, "\x2e\x4c\x49\x42\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MOD", {{-1, 7, "\x2e\x6d\x6f\x64\x65\x6c\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"MOD", {{-1, 7, "\x2e\x4d\x4f\x44\x45\x4c\x20", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PCB", {{-1, 15, "\x3b\x54\x61\x6e\x67\x6f\x2d\x50\x43\x42\x20\x50\x4c\x55\x53", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {"PCB", {{-1, 11, "\x41\x43\x43\x45\x4c\x5f\x41\x53\x43\x49\x49", Routine::kNone}, {0, 0, nullptr, Routine::kNone}}},
    {nullptr, {}},
};

// Checks the first four header bytes together, because the leading 0x0A is just a line feed and
// proves little alone. Version 1 is refused, the encoding byte must be 0 or 1, and the depth must
// be 1, 4, 8, 16 or 24.
bool IsPcx(const uint8_t* d)
{
    if (d[0] != 0x0A) return false;
    const uint8_t v = d[1], enc = d[2], bpp = d[3];
    const bool version = v == 0 || (v >= 2 && v <= 5);
    const bool bits = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 0x10 || bpp == 0x18;
    return version && enc <= 1 && bits;
}

// Evaluates one test against d, which must hold at least 512 bytes because the searches and the
// routines read that far.
bool Passes(const SigTest& t, const uint8_t* d)
{
    // Must come before the length check: routine rows carry length 0 and would otherwise pass for
    // any data.
    if (t.offset == -2) {
        switch (t.routine) {
        case Routine::kDbase: return ChkFAT::IsDbase(d);
        case Routine::kMpeg: return ChkFAT::IsMpegAudio(d);
        case Routine::kQuickTime: return ChkFAT::IsQuickTime(d);
        case Routine::kPcx: return IsPcx(d);
        default: return false;
        }
    }
    // Lets a row with a single condition leave its second test blank. It also keeps the null
    // pattern of such a test away from memcmp.
    if (t.length == 0) return true;
    if (t.offset == -1) return ChkFAT::FindBytes(d, 512, t.pattern, t.length);
    // The sum is formed in 64 bits so that a large length cannot wrap round and slip under the
    // limit. A pattern that would run past the 512 bytes simply fails.
    if (uint64_t(t.offset) + t.length > 512) return false;
    return std::memcmp(d + t.offset, t.pattern, t.length) == 0;
}

// Returns the ext pointer of the first matching row, or null when the table has no match. The
// pointer refers to a string literal, so it stays valid and must not be freed.
const char* Lookup(const SigRow* table, const uint8_t* d)
{
    // The loop stops on the null ext of the last row, so a table without that row would be read
    // past its end.
    for (const SigRow* r = table; r->ext; ++r)
        if (Passes(r->tests[0], d) && Passes(r->tests[1], d)) return r->ext;
    return nullptr;
}

} // namespace

// Searches for the pattern as raw bytes, so zeros are ordinary data and case matters. It reports
// whether there is a match but not where. Passes uses it for tests with offset -1, and IsQuickTime
// for brand names.
bool ChkFAT::FindBytes(const uint8_t* data, uint32_t length, const void* pattern, uint32_t patternLength)
{
    // An empty pattern counts as not found. Refusing it here also means p[0] below is a real byte.
    if (length < patternLength || patternLength == 0) return false;
    const auto* p = static_cast<const uint8_t*>(pattern);
    // Comparing the first byte before calling memcmp discards most positions cheaply.
    for (uint32_t i = 0; i + patternLength < length; ++i)
        if (data[i] == p[0] && std::memcmp(data + i, p, patternLength) == 0) return true;
    return false;
}

// A dBASE file has no fixed signature beyond the leading 3, so the last-update date that follows
// it is checked for plausibility. The year byte may be 0 to 19 or 81 to 255, the month 1 to 12 and
// the day 1 to 31. The bytes 03 63 0C 1F pass as year 99, month 12, day 31.
bool ChkFAT::IsDbase(const uint8_t* d)
{
    return d[0] == 3 && (d[1] < 20 || d[1] > 80) && d[2] >= 1 && d[2] <= 12 && d[3] >= 1 && d[3] <= 31;
}

// Recognises an MPEG-1 Layer III frame by its header and then confirms it with the next header,
// whose position follows from the bit rate and the sample rate. A sync pattern of two bytes alone
// would turn up too often in other data.
bool ChkFAT::IsMpegAudio(const uint8_t* d)
{
    // Indexed by the upper four bits of the third header byte. Entries 0 and 15 give no usable
    // rate and are 0 here, as is entry 3 of the sample rates.
    static const uint32_t kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const uint32_t rates[4] = {44100, 48000, 32000, 0};
    // 0xFA and 0xFB differ only in the bit that says whether a checksum follows the header, so
    // both are accepted.
    auto header = [](const uint8_t* p) { return p[0] == 0xFF && (p[1] == 0xFA || p[1] == 0xFB); };
    if (!header(d)) return false;
    const uint32_t br = kbps[d[2] >> 4], sr = rates[(d[2] >> 2) & 3];
    // Rejects the unusable table entries and thereby protects the division by sr below.
    if (!br || !sr) return false;
    // Frame length in bytes including the padding bit. With d[2] = 0x92 the bit rate is 128, the
    // sample rate 44100 and the padding 1: 144 * 128 * 1000 / 44100 gives 417, plus 1 is 418, so
    // the next header is expected at d[418].
    const uint32_t len = 144 * br * 1000 / sr + ((d[2] >> 1) & 1);
    // The next frame starts outside the buffer and cannot be checked, so the valid first header
    // has to suffice. At 44100 Hz this happens from 160 kbit/s upwards, where the frame is 522
    // bytes long.
    if (len >= 512) return true;
    // The next header is read only when both its bytes lie in the buffer.
    if (len + 1 >= 512) return false;
    return header(d + len);
}

// Walks the chain of atoms from the start of the buffer. Each atom begins with a big-endian 32-bit
// size, which includes the 8 header bytes, and a type of four characters. Some types settle the
// answer at once, others only advance to the next atom, and running out of buffer without a
// decision means no.
bool ChkFAT::IsQuickTime(const uint8_t* d)
{
    // Looked for anywhere in the ftyp payload, so a compatible brand counts as much as the major
    // one. A short entry such as 3gp covers every brand that contains it.
    static const char* brands[] = {"isom", "mp41", "mp42", "mmp4", "3gp", "M4A", "M4B", "M4P", "jp2", "qt"};
    uint32_t off = 0;
    bool afterSkip = false;
    // With off below 504 the 8 header bytes lie inside the 512. The step limit is a second guard;
    // the minimum size of 8 already makes each step advance.
    for (int steps = 0; off < 504 && steps < 64; ++steps) {
        const uint32_t size = (uint32_t(d[off]) << 24) | (uint32_t(d[off + 1]) << 16) | (uint32_t(d[off + 2]) << 8) | d[off + 3];
        const uint8_t* type = d + off + 4;
        // An atom cannot be smaller than its own header, and a size of 0 would keep the walk on
        // the same spot. Anything above 1 GiB is taken as random data.
        if (size < 8 || size > 0x40000000) return false;
        // These types are expected to be small, so the size decides between a real atom and a
        // chance match of the letters. The same idea applies to moov below, with a limit of 16
        // MiB.
        if (!std::memcmp(type, "pnot", 4) || !std::memcmp(type, "wide", 4)) return size < 256;
        if (!std::memcmp(type, "moov", 4)) return size < 0x1000000;
        if (!std::memcmp(type, "ftyp", 4)) {
            // Clips the atom to the buffer, since its declared size may reach beyond the 512 bytes
            // that were read.
            const uint32_t end = std::min<uint32_t>(off + size, 512);
            // Without any payload the length passed to FindBytes would be 0. An ftyp with no known
            // brand does not reject the data; the walk goes on with the next atom.
            if (end > off + 8)
                for (const char* b : brands)
                    if (FindBytes(d + off + 8, end - off - 8, b, uint32_t(std::strlen(b)))) return true;
        }
        // An mdat atom is accepted only directly after a skip atom. The flag is updated after this
        // test, so it still describes the previous atom here.
        if (!std::memcmp(type, "mdat", 4) && afterSkip) return true;
        afterSkip = !std::memcmp(type, "skip", 4);
        // The next header would not fit in the buffer, so the walk ends undecided and the result
        // is false.
        if (uint64_t(off) + size >= 504) break;
        off += size;
    }
    return false;
}

// Goes from the strongest evidence to the weakest: the optional recognizer, the binary signatures,
// a check for bytes unusual in text, then the text patterns. It never returns null, because data
// that passes the character check but matches no text row becomes TXT. The argument must point to
// 512 readable bytes.
const char* ChkFAT::GuessExtensionOf(const uint8_t* d)
{
    if (m_recognizer)
        if (const char* e = m_recognizer->GetExtension(d, 512)) return e;
    if (const char* e = Lookup(kBinaryTable, d)) return e;
    // One byte outside the accepted set is enough for BIN. Tab, line feed, carriage return, 26
    // (the DOS end-of-file mark) and 32 to 254 are accepted, so 8-bit code pages pass as text,
    // while a single 0 or 255 does not. A short text followed by zero bytes therefore ends up as
    // BIN.
    for (int i = 0; i < 512; ++i) {
        const uint8_t c = d[i];
        if (!(c == 9 || c == 10 || c == 13 || c == 26 || (c >= 32 && c <= 254))) return "BIN";
    }
    if (const char* e = Lookup(kTextTable, d)) return e;
    return "TXT";
}

// Fills out4, which must have room for four bytes, and returns the same pointer. The sniffing
// looks at the first 512 bytes of the given cluster, so it should be the head of a chain, where
// file signatures are found.
const char* ChkFAT::GuessExtension(uint32_t cluster, char* out4)
{
    // The default goes in first, including its terminating zero, so that the early exits below
    // leave a usable extension: a cluster out of range or a failed read gives CHK.
    std::memcpy(out4, "CHK", 4);
    // Data clusters are numbered from 2, so the last valid number is m_clusters + 1. With 100
    // clusters the range is 2 to 101.
    if (cluster < 2 || cluster > m_clusters + 1) return out4;
    uint8_t d[512];
    if (!ReadBytes(ClusterStart(cluster), 512, d)) return out4;
    const char* e = GuessExtensionOf(d);
    // Three characters, blank-padded.
    std::memset(out4, ' ', 3);
    // Stops at the end of a shorter name and leaves the blanks in place, and cuts a longer one
    // after three characters. This matters for the recognizer, whose names do not come from the
    // tables above.
    for (int i = 0; i < 3 && e[i]; ++i) out4[i] = e[i];
    out4[3] = 0;
    return out4;
}

// Tests whether the buffer can be part of a FAT directory and stops at the first entry that breaks
// a rule. The state in st outlives the call, so a directory can be passed in successive pieces, in
// order and with the same st: the end mark, an open long name and the dot entries seen so far
// carry over. A remainder shorter than 32 bytes is ignored.
bool ChkFAT::LooksLikeDirectory(DirTestState& st, const uint8_t* buf, uint32_t length)
{
    const uint32_t n = length / 32;
    // A buffer full of zeros satisfies the entry rules below, as an immediate end of directory.
    // While the flag is set such a buffer is refused, and so is one with no complete entry. The
    // first buffer with content clears the flag, so later empty pieces are allowed.
    if (st.rejectEmpty) {
        bool empty = true;
        for (uint32_t i = 0; i < n * 32 && empty; ++i) empty = buf[i] == 0;
        if (empty) return false;
        st.rejectEmpty = false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = buf + i * 32;
        // These two special names are exempt from the checks that follow, so unusual values in the
        // rest of the entry do not condemn the directory.
        if (!std::memcmp(e, "EA DATA  SF", 11) || !std::memcmp(e, "WP ROOT  SF", 11)) continue;
        // The two top attribute bits are reserved and expected to be zero. The test also covers
        // deleted entries and, in random data, weeds out most candidates quickly.
        if (e[11] & 0xC0) return false;
        // A zero first byte marks the end of the directory. From that entry on, including the
        // entry itself, all 32 bytes must be zero, and this also holds for pieces passed in later
        // calls.
        if (st.endSeen || e[0] == 0) {
            st.endSeen = true;
            for (int k = 0; k < 32; ++k)
                if (e[k]) return false;
            continue;
        }
        // Checks the 13 UTF-16 units of a long-name slot, which lie in three groups at the listed
        // offsets. After a terminating 0 the remaining units must be 0xFFFF. A six-letter name has
        // 0 in unit 6 and 0xFFFF in units 7 to 12, while a slot holding exactly 13 characters has
        // no terminator and passes too.
        auto slotChars = [](const uint8_t* s) {
            static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            bool ended = false;
            for (int k = 0; k < 13; ++k) {
                const uint16_t ch = Le16(s + pos[k]);
                if (ended && ch != 0xFFFF) return false;
                if (ch == 0) ended = true;
            }
            return true;
        };
        // The start cluster is split in the entry, with the high half at offset 20 and the low
        // half at 26.
        const uint32_t start = (uint32_t(Le16(e + 20)) << 16) | Le16(e + 26);
        // Deletion overwrites only the first byte, so the rest of the entry can still be judged.
        // The sequence number of a deleted long-name slot was in that byte, which is why its order
        // is not checked and the state in st is left alone.
        if (e[0] == 0xE5) {
            uint8_t copy[32];
            std::memcpy(copy, e, 32);
            // Puts a valid letter in place of the deletion mark so that BadName judges the ten
            // remaining name characters. The work is done on a copy because buf is const.
            copy[0] = 'A';
            if (copy[11] == 0x0F) {
                if (copy[12] || Le16(copy + 26) || !slotChars(copy)) return false;
            } else if (copy[11] & 0x08) {
                if (Le32(copy + 28) || Le16(copy + 26)) return false;
            } else if (BadName(copy)) {
                return false;
            }
            continue;
        }
        if (e[11] == 0x0F) {
            // A long-name slot has a zero type byte and a zero cluster field, and its sequence
            // number is 1 to 63 with bit 7 clear.
            if (e[12] || Le16(e + 26) || (e[0] & 0x80) || (e[0] & 0x3F) == 0 || !slotChars(e)) return false;
            // Long-name slots are stored last part first, and bit 0x40 marks the one that begins
            // the run. Its number tells how many slots follow down to 1, and its checksum must be
            // repeated in the others. A slot met while no run is open (-1) starts one even without
            // the bit.
            if ((e[0] & 0x40) || st.expectedSlot == -1) {
                st.expectedSlot = e[0] & 0x3F;
                st.checksum = e[13];
            } else {
                if (st.expectedSlot == 0) return false;
                // Each further slot must be numbered one below the previous one. The order bytes
                // 43, 02, 01 (hex) set expectedSlot to 3, then 2, then 1, the value the short
                // entry below requires.
                if (st.expectedSlot != (e[0] & 0x3F) + 1 || e[13] != st.checksum) return false;
                --st.expectedSlot;
            }
            continue;
        }
        const bool label = (e[11] & 0x08) != 0;
        const bool dir = (e[11] & 0x10) != 0;
        // Volume labels skip the name test, being free text and not a file name.
        if (!label && BadName(e)) return false;
        // A label owns no data, so both its size and the low half of its start cluster must be
        // zero.
        if (label && (Le32(e + 28) || Le16(e + 26))) return false;
        // FAT records no size for directories; the field is zero and the length follows from the
        // cluster chain.
        if (dir && Le32(e + 28)) return false;
        // A subdirectory always owns at least one cluster. The dot entries are excused because
        // ".." holds 0 when the parent is the root directory.
        if (dir && e[0] != '.' && start == 0) return false;
        // A file with a size needs a first cluster, while an empty file may have none.
        if (!dir && !label && Le32(e + 28) && start == 0) return false;
        // Each dot entry may occur once per directory, and a second one suggests that pieces of
        // different directories were joined. The start clusters are kept in st, and
        // IsPlausibleBoot uses the flags to tell a root from a subdirectory.
        if (dir && !std::memcmp(e, ".          ", 11)) {
            if (st.dotSeen) return false;
            st.dotSeen = true;
            st.dotStart = start;
        } else if (dir && !std::memcmp(e, "..         ", 11)) {
            if (st.dotdotSeen) return false;
            st.dotdotSeen = true;
            st.dotdotStart = start;
        }
        // An open long-name run must be complete and must belong to this entry: the last slot read
        // was number 1 and the checksum of the short name equals the stored one. Otherwise the
        // directory is rejected.
        if (st.expectedSlot != -1 && (st.expectedSlot != 1 || ShortNameChecksum(e) != st.checksum)) return false;
        // -1 means that no run is open, so the next entry may come without a long name.
        st.expectedSlot = -1;
        st.checksum = 0;
    }
    // A run still open at the end of the buffer is no reason to reject, since the next piece may
    // begin with its remaining slots.
    return true;
}

// Judges a 512-byte sector in two stages. The first uses the sector alone: signature, parameter
// ranges and the layout computed from them. The second, when the volume can be accessed, checks
// that a root directory or matching FAT copies really lie where this layout puts them. The order
// keeps the disk reads for sectors that have passed the cheap tests.
bool ChkFAT::IsPlausibleBoot(const uint8_t* s)
{
    // Every sector must have the signature 55 AA at its end and a media byte of 0xF0 or above.
    if (Le16(s + 510) != 0xAA55 || (s[21] & 0xF0) != 0xF0) return false;
    const uint32_t B = Le16(s + 11);
    if (B % 512) return false;
    // Restricts the sector size to the powers of two from 512 to 32768; 4096 gives q = 16. A size
    // of 0 gets through the modulo test above but gives q = 0 and is rejected here, so later
    // divisions by B are defined.
    const uint32_t q = B / 256;
    if (!(q == 2 || q == 4 || q == 8 || q == 16 || q == 32 || q == 64 || q == 128)) return false;
    // Jump instruction and OEM name merely add points, because some formatting tools write other
    // values. Neither of them alone rejects the sector.
    int score = 0;
    if (s[0] == 0xEB && s[1] >= 0x3C && s[2] == 0x90) ++score;
    // The name field starts at offset 3. Searching for "DOS" at offset 5 covers names such as
    // MSDOS5.0 whatever their version digits.
    if (!std::memcmp(s + 3, "mkdosfs", 7) || !std::memcmp(s + 3, "MSWIN4.1", 8) || !std::memcmp(s + 3, "OSWIN4.1", 8) ||
        !std::memcmp(s + 5, "DOS", 3))
        ++score;
    {
        const char* lead = reinterpret_cast<const char*>(s);
        size_t len = 0;
        while (len < 512 && s[len]) ++len;
        const std::string leading(lead, len);
        if (std::string("Couldn't find NTLDR").find(leading) == std::string::npos) ++score;
        if (std::string("Please insert a bootable floppy").find(leading) == std::string::npos) ++score;
    }
    if (score < 2) return false;
    // Requires a cluster size above zero, which keeps the division by clusterBytes valid, 1 to 31
    // FAT copies, and at least one reserved sector, since the boot sector itself is counted there.
    if (uint32_t(s[13]) * B == 0 || s[16] < 1 || s[16] > 31 || Le16(s + 14) == 0) return false;
    // FAT32 leaves the 16-bit FAT size at zero and uses the 32-bit field at offset 36. If both are
    // zero the sector is treated as FAT12/16 with a FAT of 0 bytes and fails the minimum-size test
    // further down.
    const bool fat32 = Le16(s + 22) == 0 && Le32(s + 36) != 0;
    const uint32_t rootEntries = Le16(s + 17);
    uint64_t fatBytes;
    if (fat32) {
        fatBytes = uint64_t(Le32(s + 36)) * B;
        // Without a fixed root area the root must start in a valid cluster. This also keeps the
        // subtraction of 2 in rootAt from going below zero.
        if (Le32(s + 44) < 2 && rootEntries == 0) return false;
    } else {
        fatBytes = uint64_t(Le16(s + 22)) * B;
        if (rootEntries == 0) return false;
    }
    // The volume is laid out as reserved sectors, FAT copies, fixed root directory, data. A floppy
    // with 512-byte sectors, 1 reserved sector, two FATs of 9 sectors and 224 root entries has its
    // root at 19 * 512 = 9728.
    const uint64_t rootStart = uint64_t(Le16(s + 14)) * B + s[16] * fatBytes;
    // The root area is rounded up to whole sectors. In the floppy example 224 * 32 is 7168 bytes,
    // exactly 14 sectors, so the data starts at 16896, which is sector 33.
    const uint64_t dataStart = rootStart + (uint64_t(rootEntries) * 32 + B - 1) / B * B;
    // The 16-bit sector count has priority; zero there means that the 32-bit field at offset 32
    // holds the count.
    const uint64_t T = Le16(s + 19) ? Le16(s + 19) : Le32(s + 32);
    const uint64_t clusterBytes = uint64_t(B) * s[13];
    // The comparison avoids an unsigned wrap when the claimed size ends before the data area; such
    // a volume counts as 0 clusters. The floppy with 2880 sectors of 512 bytes and one sector per
    // cluster gets (1474560 - 16896) / 512 = 2847 clusters.
    const uint64_t clusters = T * B > dataStart ? (T * B - dataStart) / clusterBytes : 0;
    // FAT12 and FAT16 are told apart by the cluster count alone, not by any text in the sector.
    // The 2847 clusters of the example are below 4085, hence 12 bits.
    uint32_t bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
    // In Atari mode the type is not taken from the cluster count. It is 16 bits unless the FAT is
    // too small for clusters + 2 entries of that width or the sector count is one of three floppy
    // sizes. A FAT of 4608 bytes holds 2304 entries of 16 bits, too few for 2849, so it must be
    // 12.
    if (m_atari && !fat32) {
        bits = 16;
        if (fatBytes * 8 / 16 < clusters + 2 || T == 720 || T == 1440 || T == 2880) bits = 12;
    }
    // The first two FAT entries are reserved, so a FAT that cannot hold even these is impossible.
    if (fatBytes * 8 / bits < 2) return false;
    // Sixteen entries of 32 bytes fill 512 bytes, so a fixed root has to be a multiple of that.
    // Zero, as on FAT32, passes.
    if (rootEntries % 16) return false;
    // Sectors per track and number of heads must be filled in, except in Atari mode, where they
    // are not checked.
    if (!m_atari && (Le16(s + 24) == 0 || Le16(s + 26) == 0)) return false;
    if (!m_access || !m_log) return true; // no volume to look at
    // The root directory, then the FAT copies, decide.
    const uint64_t rootBytes = rootEntries ? uint64_t(rootEntries) * 32 : clusterBytes;
    // The first data cluster has number 2, so a root in cluster 2 lies exactly at dataStart.
    const uint64_t rootAt = rootEntries ? rootStart : dataStart + (uint64_t(Le32(s + 44)) - 2) * clusterBytes;
    CDisk* disk = m_access->GetDisk();
    // Without a disk the size is 0. The root check is then skipped and the range check before the
    // FAT comparison rejects the sector.
    const uint64_t deviceBytes = disk ? disk->GetSectorCount() * disk->GetSectorSize() : 0;
    // A root above 4 MiB or beyond the end of the device is not read. That does not reject the
    // sector yet; the FAT copies still get their chance.
    if (rootBytes <= (1u << 22) && rootAt + rootBytes <= deviceBytes) {
        std::vector<uint8_t> buf(rootBytes);
        if (!m_access->Read(rootAt, uint32_t(rootBytes), buf.data())) return false;
        DirTestState st;
        st.Reset(true);
        // Dot entries exist only in subdirectories, so finding them means that the computed
        // position is wrong. A convincing root is accepted at once, and a doubtful one leaves the
        // decision to the FAT copies, so a damaged root does not rule out a good boot sector.
        if (LooksLikeDirectory(st, buf.data(), uint32_t(rootBytes)) && !st.dotSeen && !st.dotdotSeen) return true;
    }
    // Limits each of the two buffers below to 256 MiB and makes sure that all copies lie on the
    // device before any is read.
    if (fatBytes > (uint64_t(1) << 28) || uint64_t(Le16(s + 14)) * B + s[16] * fatBytes > deviceBytes) return false;
    // A single FAT has no twin to compare with, so the sector is accepted on the strength of the
    // earlier tests.
    if (s[16] == 1) return true;
    std::vector<uint8_t> a(fatBytes), b(fatBytes);
    uint64_t sum = 0;
    // Compares each pair of copies once and adds up the absolute byte differences. Small
    // differences are tolerated because the copies on a damaged volume need not agree exactly,
    // whereas unrelated data quickly adds up.
    for (uint32_t i = 0; i < s[16]; ++i) {
        if (!m_access->Read(uint64_t(Le16(s + 14)) * B + i * fatBytes, uint32_t(fatBytes), a.data())) return false;
        for (uint32_t j = i + 1; j < s[16]; ++j) {
            if (!m_access->Read(uint64_t(Le16(s + 14)) * B + j * fatBytes, uint32_t(fatBytes), b.data())) return false;
            for (uint64_t k = 0; k < fatBytes; ++k) sum += uint64_t(a[k] > b[k] ? a[k] - b[k] : b[k] - a[k]);
        }
    }
    // The limit is 25 per FAT byte, summed over the pairs. Two copies of 4608 bytes may differ by
    // less than 115200 in total; with three copies the three pairs share the same limit.
    return sum < 25 * fatBytes;
}

// Searches the sectors behind the boot sector for a plausible copy and writes the one the user
// accepts over sector 0. The caller's buffer must hold 512 bytes and is updated too. False covers
// an abort, a failed read or write, and the case that no copy was accepted, so the caller cannot
// tell these apart.
bool ChkFAT::RebuildBoot(uint8_t* sector)
{
    // Starts at 1 because sector 0 is the damaged one. The range includes sector 6, where FAT32
    // volumes usually keep their backup. Positions are counted in units of 512 bytes, whatever
    // sector size the volume claims.
    for (uint32_t k = 1; k <= 63; ++k) {
        if (Aborted()) return false;
        uint8_t b[512];
        // A read error ends the whole search, so sectors behind an unreadable one are not tried.
        if (!ReadBytes(uint64_t(k) * 512, 512, b)) return false;
        if (!IsPlausibleBoot(b)) continue;
        char q[64];
        std::snprintf(q, sizeof q, "Found backup boot sector at %u sector", k);
        m_log->AddMessage("%s", q);
        // Nothing is changed without consent: any answer other than 1 moves on to the next
        // candidate.
        if (Ask({"Replace the defective boot sector with this backup", "Don't and continue search"}, 1, q) != 1) continue;
        m_log->AddMessage("-Copying the backup to the original");
        // The buffer is filled before the write, so after a failed write it already holds the
        // backup although the disk may not.
        std::memcpy(sector, b, 512);
        if (!WriteBytes(0, 512, sector)) return false;
        return true;
    }
    // Rebuilding the layout from the structures on the disk is not done here.
    m_log->AddMessage("No backup boot sector found; the boot sector cannot be rebuilt.");
    return false;
}
