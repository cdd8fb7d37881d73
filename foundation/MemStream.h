// CMemoryStream: the serialization stream of the system. A growable byte
// content with independent read and write positions and a count-only mode in
// which writers only measure. Every multi-byte value is little-endian and
// unpadded.
//
// The typed primitives return the stream so that calls can be chained; the
// stream converts to true when the last primitive succeeded (a reader found
// its bytes, a writer could grow the content):
//     ms.ReadInt(a).ReadDouble(b);      // a short stream leaves a and b as they were
//     if (!ms.ReadDWord(count)) ...
// Readers never read past the end and never move the read position when they
// fail. The positions are public: callers may set them to anything; a
// negative or too large position makes reads fail, never crash.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/vcl/AnsiString.h"
#include "platform/vcl/Font.h"
#include "platform/vcl/Types.h"
#include "platform/win/Windows.h"

class CStringList;

// Gives the bytes of a stream's content in order, as readers reach them (see
// CMemoryStream::AttachSource).
class CStreamSource {
public:
    virtual ~CStreamSource() = default;
    // Exactly the n next bytes into dst; false when they cannot come.
    virtual bool Pull(uint8_t* dst, size_t n) = 0;
};

static_assert(std::endian::native == std::endian::little, "stream values are stored as in memory");

// Style flags of the font record: bold 1, italic 2, underline 4, strike-out 8.
uint32_t GetFontStyleFlags(const TFont& font);
// Sets the style set from the flags; other bits are ignored.
void SetFontStyleFlags(TFont& font, uint32_t flags);

class CMemoryStream {
public:
    // The largest content: every byte must be reachable by a 32-bit position.
    static constexpr uint32_t kMaxSize = 0x7FFFFFFF;

    CMemoryStream() = default;
    CMemoryStream(const CMemoryStream& other);
    // Copies the count-only flag, the whole content and both positions.
    CMemoryStream& operator=(const CMemoryStream& other);
    ~CMemoryStream();

    // When set, writers only advance the write position and readers find no
    // content.
    bool CountOnly = false;
    // Offset of the next byte to read.
    int32_t ReadPos = 0;
    // Offset where the next write goes.
    int32_t WritePos = 0;

    // The content: its bytes (null while nothing was ever allocated) and size.
    // With a source attached, every byte not pulled yet is pulled first.
    uint8_t* GetData()
    {
        if (m_pSource) Fill(m_nSize);
        return m_pData;
    }
    const uint8_t* GetData() const
    {
        if (m_pSource) Fill(m_nSize);
        return m_pData;
    }
    uint32_t GetSize() const { return m_nSize; }
    int32_t GetReadPos() const { return ReadPos; }

    // Moves the write position; outside count-only mode a shorter content is
    // first grown to p bytes, the added bytes zero. False when p is beyond
    // kMaxSize.
    bool SetWritePos(uint32_t p);
    // Outside count-only mode resizes the content to n bytes (added bytes
    // zero); the write position is then clamped to n. In count-only mode only
    // the clamp happens. False when n is beyond kMaxSize.
    bool SetSize(uint32_t n);
    // SetSize for a caller that overwrites every added byte before anything
    // reads them (a body received in place): the added bytes are not
    // cleared, and a large block is backed by the system at once. False when
    // n is beyond kMaxSize or in count-only mode.
    bool SetSizeForWrite(uint32_t n);

    // The resource's bytes become the whole content, both positions 0; the
    // neutral language is tried when the plain look-up fails.
    bool LoadFromResource(const char* name, const char* type, HMODULE module = nullptr);
    // Both positions 0; a file's bytes become the whole content. False (the
    // content unchanged) for a missing file or any failure while reading.
    bool LoadFromFile(const AnsiString& path);
    // Replaces the file atomically with the whole content; false on failure,
    // the old file then unchanged. Never raises.
    bool SaveToFile(const AnsiString& path) const;

    // The content becomes size bytes that the source gives in order as
    // readers reach them (the reads and the comparison pull what they need;
    // GetData and every change of the content pull all that is left first);
    // both positions 0. The source must outlive its attachment. False (no
    // change) for a size beyond kMaxSize or in count-only mode.
    bool AttachSource(CStreamSource* source, uint32_t size);
    // Pulls what is left and forgets the source; false when a pull failed
    // (the bytes that did not come read as zero).
    bool DetachSource();
    bool HasSource() const { return m_pSource != nullptr; }
    // Whether a pull from the attached source failed: reads past the bytes
    // that came then fail.
    bool SourceFailed() const { return m_bSourceFailed; }
    // Makes the content before end (at most the size) present; false when
    // the source fails. Without a source, true.
    bool Fill(uint64_t end) const;
    // The content's bytes, those before end present (pulled as needed, the
    // rest perhaps not yet); null when the source fails.
    const uint8_t* GetDataUpTo(uint64_t end) const { return Fill(end) ? m_pData : nullptr; }

    // n bytes from the read position; false (nothing changed) in count-only
    // mode or when fewer than n bytes remain.
    bool Read(void* dest, size_t n);
    // Read, except that the bytes the attached source has not given yet go
    // from the source straight into dest and are not kept: the content
    // cannot give them again. For large blocks read once.
    bool ReadThrough(void* dest, size_t n);
    // n bytes at the write position, growing the content (a gap between the
    // content's end and the write position is zero-filled); in count-only
    // mode only the write position moves. False when the write position is
    // negative or would pass kMaxSize.
    bool Write(const void* src, size_t n)
    {
        if (!CountOnly && !m_pSource && WritePos >= 0 && uint32_t(WritePos) <= m_nSize &&
            n <= m_nCapacity - uint32_t(WritePos)) {
            // Fast path: the bytes fit in the allocation and leave no gap.
            // The source may be this content itself, overlapping the target.
            if (n)
                std::memmove(m_pData + WritePos, src, n);
            WritePos += int32_t(n);
            if (uint32_t(WritePos) > m_nSize)
                m_nSize = uint32_t(WritePos);
            return true;
        }
        return WriteSlow(src, n);
    }

    // n bytes of the source from its read position (at most what remains) at
    // this stream's write position; the source's read position advances by
    // the bytes taken.
    bool AppendFrom(CMemoryStream& source, size_t n);
    // Everything that remains in the source.
    bool Append(CMemoryStream& source);
    // This stream's content becomes the source's whole content, without
    // copying (the block changes hands); the source is left empty. Both
    // positions of each stream become 0, then this write position the size.
    // Neither stream may be in count-only mode (false, nothing changed).
    bool TakeContent(CMemoryStream& source);

    // 0 when the n bytes at the read position equal the text (stopping early
    // only at a NUL in both); non-zero in count-only mode or when fewer than n
    // bytes remain. Never moves the read position.
    int Compare(const char* text, int n) const;

    // Whether the last typed primitive succeeded.
    explicit operator bool() const { return m_bLastOk; }

    CMemoryStream& WriteBool(bool v) { uint8_t b = v ? 1 : 0; return Put(&b, 1); }
    CMemoryStream& WriteDWord(uint32_t v) { return Put(&v, 4); }
    CMemoryStream& WriteShort(uint16_t v) { return Put(&v, 2); }
    CMemoryStream& WriteInt(int32_t v) { return Put(&v, 4); }
    CMemoryStream& WriteLong(int32_t v) { return Put(&v, 4); }
    CMemoryStream& WriteUInt(uint32_t v) { return Put(&v, 4); }
    CMemoryStream& WriteByte(uint8_t v) { return Put(&v, 1); }
    CMemoryStream& WriteChar(char v) { return Put(&v, 1); }
    CMemoryStream& WriteFloat(float v) { return Put(&v, 4); }
    CMemoryStream& WriteDouble(double v) { return Put(&v, 8); }
    // The characters and one NUL (a null text writes the NUL alone).
    CMemoryStream& WriteStr(const char* s);
    // The text up to its first NUL, then one NUL.
    CMemoryStream& WriteString(const AnsiString& s) { return WriteStr(s.c_str()); }
    CMemoryStream& WriteColor(TColor c) { return Put(&c, 4); }
    CMemoryStream& WriteRect(const TRect& r);
    // Charset (1), colour (4), pitch (4), size in points (4), name, style flags (4).
    CMemoryStream& WriteFont(const TFont& font);
    // The lines as one text, each followed by CR LF.
    CMemoryStream& WriteStrings(const CStringList& list);
    // The source's bytes from its read position to its end.
    CMemoryStream& WriteStream(CMemoryStream& source);

    CMemoryStream& ReadBool(bool& v);
    CMemoryStream& ReadDWord(uint32_t& v) { return Get(&v, 4); }
    CMemoryStream& ReadInt(int32_t& v) { return Get(&v, 4); }
    CMemoryStream& ReadLong(int32_t& v) { return Get(&v, 4); }
    CMemoryStream& ReadByte(uint8_t& v) { return Get(&v, 1); }
    CMemoryStream& ReadFloat(float& v) { return Get(&v, 4); }
    CMemoryStream& ReadDouble(double& v) { return Get(&v, 8); }
    CMemoryStream& ReadColor(TColor& c) { return Get(&c, 4); }
    CMemoryStream& ReadRect(TRect& r);
    // In count-only mode the text becomes empty. Otherwise, without a NUL
    // between the read position and the end, nothing changes.
    CMemoryStream& ReadString(AnsiString& s);
    // Each field present in the stream is set on the font; missing ones keep
    // their values.
    CMemoryStream& ReadFont(TFont& font);
    // One text, split into lines at CR, LF or CR LF.
    CMemoryStream& ReadStrings(CStringList& list);

private:
    bool WriteSlow(const void* src, size_t n);
    // Pulls what the source has left and forgets it.
    void Settle();
    // Makes room for at least n bytes; raises Exception when memory is out.
    void Reserve(uint32_t n);
    // Grows the content to n bytes, the added bytes zero.
    void GrowZeroed(uint32_t n);
    void FreeContent();
    void Swap(CMemoryStream& o);

    CMemoryStream& Put(const void* p, size_t n)
    {
        m_bLastOk = Write(p, n);
        return *this;
    }
    CMemoryStream& Get(void* p, size_t n)
    {
        m_bLastOk = Read(p, n);
        return *this;
    }

    uint8_t* m_pData = nullptr;
    uint32_t m_nSize = 0;
    uint32_t m_nCapacity = 0;
    bool m_bLastOk = true;
    // The source of the content beyond the first m_nFilled bytes.
    mutable CStreamSource* m_pSource = nullptr;
    mutable uint32_t m_nFilled = 0;
    mutable bool m_bSourceFailed = false;
};
