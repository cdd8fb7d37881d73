// Compression on zlib: the "Gz10" container in memory and gzip files.
//
// "Gz10" container (little-endian):
//   0  4  the characters "Gz10"
//   4  4  length of the plain data
//   8  .. a zlib stream (RFC 1950) of the plain data
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/MemStream.h"
#include "platform/vcl/AnsiString.h"

class CZLib {
public:
    // Progress of a long operation as a whole percentage 0..100; answering
    // false asks the operation to stop (it then answers false).
    using ProgressFn = std::function<bool(int percent)>;

    CZLib() = default;
    CZLib(const CZLib&) = delete;
    CZLib& operator=(const CZLib&) = delete;
    ~CZLib();

    // The packed data (a "Gz10" container) and the plain data.
    CMemoryStream Packed;
    CMemoryStream Plain;
    // Length of the zlib stream made by the last Compress (the container is
    // 8 bytes longer) and of the data made by the last Decompress.
    int32_t PackedLength = 0;
    int32_t PlainLength = 0;
    // Set by the owner before a long operation; none by default.
    ProgressFn OnProgress;

    // Empties both streams (content and positions); both lengths 0.
    void Clear();

    // Packs the whole plain data into the packed data as a "Gz10" container.
    // Levels 0..9 are zlib's; any other value selects zlib's default.
    bool Compress(int level);
    // Unpacks a "Gz10" container (the tag in exactly this case) from src
    // into dst; null means this object's packed / plain data. False for a
    // damaged or truncated stream, and when the stream gives fewer bytes than
    // the stored length or more than 32,768 bytes beyond it; dst is then
    // empty.
    bool Decompress(CMemoryStream* src = nullptr, CMemoryStream* dst = nullptr);

    // Gzips the source file into the target (default level). The target is
    // replaced only on success: it is written beside itself and renamed into
    // place. False on a read or write error, or when the callback answers
    // false.
    static bool GzipFile(const AnsiString& source, const AnsiString& target, const ProgressFn& callback);
    // Gunzips the source into the target, which is created exclusively (it
    // must not exist). False on a damaged or truncated source, a write error,
    // or when the callback answers false; the target is then removed.
    static bool GunzipFile(const AnsiString& source, const AnsiString& target, const ProgressFn& callback);

    // Gzips the plain data at the level (0..9, else zlib's default) into the
    // open descriptor, which stays open; output goes out through a 1 MB
    // buffer. False on a write error or when the progress callback answers
    // false.
    bool WriteGzip(int fd, int level);

    // "Gz10" in any letter case, followed by at least 5 bytes.
    static bool IsGz10File(const AnsiString& path);
    // 1F 8B 08, a flags byte below 32, and at least 10 bytes.
    static bool IsGzipFile(const AnsiString& path);

    // A gzip file or a "Gz10" container becomes the plain data. flag is
    // unused. Unless keepPacked, the packed data is left empty.
    bool LoadFile(const AnsiString& path, int flag, bool keepPacked = false);

private:
    bool report(int& last, int percent);
};

// A gzip file unpacked piece by piece as its bytes are asked for (a source
// for CMemoryStream::AttachSource); members follow one another as in
// CZLib::LoadFile, and every check value and length is verified as its
// member ends.
class CGzipSource : public CStreamSource {
public:
    CGzipSource();
    CGzipSource(const CGzipSource&) = delete;
    CGzipSource& operator=(const CGzipSource&) = delete;
    ~CGzipSource() override;

    // Told the file bytes unpacked so far and the file's size after each
    // piece of input; answering false stops (the pull then fails).
    std::function<bool(uint64_t done, uint64_t size)> OnInput;

    // Opens a gzip file; false when it cannot be read or is no gzip file.
    bool Open(const AnsiString& path);
    // The plain length the last member's trailer states (modulo 2^32).
    uint64_t GetStatedLength() const;
    uint64_t GetFileSize() const;
    // Exactly the n next plain bytes; false for a damaged or truncated
    // file, a read error, data that ends first, or a stop asked by OnInput.
    bool Pull(uint8_t* dst, size_t n) override;
    // True when the plain data ends exactly here, verified to the end of
    // the last member.
    bool AtEnd();
    // Whether OnInput asked to stop.
    bool Stopped() const;

private:
    struct State;
    std::unique_ptr<State> m;
};
