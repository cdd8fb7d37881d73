// CMemoryStream: content management, files and resources, and the typed
// primitives that are not inline.
#include "foundation/MemStream.h"

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/Memory.h"
#include "foundation/Refusal.h"
#include "foundation/Strings.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/FileIO.h"

namespace {

// Implements a growable byte buffer with separate read and write positions, plus the typed records
// stored in it. Typed writers go through Put and Write, typed readers through Get and Read, except
// that text is scanned in place for its NUL; each primitive leaves its outcome in m_bLastOk. The
// bytes may also come lazily from an attached source: Fill pulls them in order up to the point a
// reader needs. Operations that resize or overwrite the buffer call Settle first, so a source and
// a changing buffer do not coexist there. Storage comes from MemRealloc through Reserve and goes
// back through FreeContent.
[[noreturn]] void ThrowStreamNoMemory()
{
    // Octal escapes keep each accented letter a single byte, whatever encoding this source file is
    // saved in.
    throw Exception("No hay memoria suficiente para ejecutar la operaci\363n\r\n\r\nEl programa de cerrar\341.");
}

constexpr int32_t kMaxFontPoints = 1000000;

} // namespace

// The result is a bit sum that SetFontStyleFlags can undo: bold with underline gives 1 + 4 = 5.
uint32_t GetFontStyleFlags(const TFont& font)
{
    uint32_t flags = 0;
    if (font.Style.Contains(fsBold))
        flags |= 1;
    if (font.Style.Contains(fsItalic))
        flags |= 2;
    if (font.Style.Contains(fsUnderline))
        flags |= 4;
    if (font.Style.Contains(fsStrikeOut))
        flags |= 8;
    return flags;
}

// Builds a fresh set and then assigns it, so styles the font had before are dropped unless their
// bit is set. Flags 9 leave exactly bold and strike-out.
void SetFontStyleFlags(TFont& font, uint32_t flags)
{
    TFontStyles s;
    if (flags & 1)
        s << fsBold;
    if (flags & 2)
        s << fsItalic;
    if (flags & 4)
        s << fsUnderline;
    if (flags & 8)
        s << fsStrikeOut;
    font.Style = s;
}

// ---- content ----

CMemoryStream::CMemoryStream(const CMemoryStream& other)
    : CountOnly(other.CountOnly), ReadPos(other.ReadPos), WritePos(other.WritePos), m_bLastOk(other.m_bLastOk)
{
    // The copy gets no source of its own, so whatever the other stream has not pulled yet must be
    // pulled before its bytes are copied.
    other.Fill(other.m_nSize);
    if (other.m_nSize) {
        Reserve(other.m_nSize);
        std::memcpy(m_pData, other.m_pData, other.m_nSize);
        m_nSize = other.m_nSize;
    }
}

CMemoryStream& CMemoryStream::operator=(const CMemoryStream& other)
{
    if (this != &other) {
        // The copy is made before this stream is touched, so an exception for lack of memory
        // leaves it as it was. After the swap the temporary holds the old block and frees it.
        CMemoryStream copy(other);
        Swap(copy);
    }
    return *this;
}

// An attached source is dropped without pulling the rest, since nobody can read those bytes any
// more.
CMemoryStream::~CMemoryStream() { FreeContent(); }

void CMemoryStream::Swap(CMemoryStream& o)
{
    // The source, its fill count and its failure flag are not swapped below, so both streams must
    // have let go of their sources first.
    Settle();
    o.Settle();
    std::swap(CountOnly, o.CountOnly);
    std::swap(ReadPos, o.ReadPos);
    std::swap(WritePos, o.WritePos);
    std::swap(m_pData, o.m_pData);
    std::swap(m_nSize, o.m_nSize);
    std::swap(m_nCapacity, o.m_nCapacity);
    std::swap(m_bLastOk, o.m_bLastOk);
}

// Leaves both positions alone; callers reset or clamp them. Clearing the fill count and the
// failure flag here is what lets AttachSource start with a clean state.
void CMemoryStream::FreeContent()
{
    m_pSource = nullptr;
    m_nFilled = 0;
    m_bSourceFailed = false;
    if (m_pData)
        MemFree(m_pData);
    m_pData = nullptr;
    m_nSize = m_nCapacity = 0;
}

void CMemoryStream::Reserve(uint32_t n)
{
    if (n <= m_nCapacity)
        return;
    // Grows by half so that many small writes do not each reallocate. From capacity 64, a need of
    // 65 gives 96; from 1000, a need of 5000 gives 5000, as 1500 is too little.
    uint64_t want = uint64_t(m_nCapacity) + m_nCapacity / 2;
    if (want < n)
        want = n;
    if (want < 64)
        want = 64;
    if (want > kMaxSize)
        want = kMaxSize;
    void* p = MemRealloc(m_pData, want);
    // The extra room is only a convenience, so when it cannot be had the exact need is tried. A
    // failed MemRealloc leaves the old block valid, and the members change only after success, so
    // the content survives the exception.
    if (!p && want > n) {
        want = n;
        p = MemRealloc(m_pData, want);
    }
    if (!p)
        ThrowStreamNoMemory();
    m_pData = static_cast<uint8_t*>(p);
    m_nCapacity = static_cast<uint32_t>(want);
}

void CMemoryStream::GrowZeroed(uint32_t n)
{
    if (n <= m_nSize)
        return;
    Reserve(n);
    // Reserve does not clear the memory it adds, so stale bytes would otherwise become readable
    // content.
    std::memset(m_pData + m_nSize, 0, n - m_nSize);
    m_nSize = n;
}

bool CMemoryStream::SetWritePos(uint32_t p)
{
    Settle();
    if (p > kMaxSize)
        return false;
    // With 40 bytes of content, position 100 makes the size 100 with bytes 40 to 99 zero. Moving
    // back never shortens the content.
    if (!CountOnly)
        GrowZeroed(p);
    WritePos = int32_t(p);
    return true;
}

bool CMemoryStream::SetSize(uint32_t n)
{
    // Emptied, the content needs nothing more from its source.
    if (m_pSource && n == 0)
        FreeContent();
    Settle();
    if (n > kMaxSize)
        return false;
    if (!CountOnly) {
        if (n > m_nSize) {
            GrowZeroed(n);
        } else if (n < m_nSize) {
            m_nSize = n;
            if (n == 0) {
                // An empty content holds no block at all, so m_pData is null again afterwards.
                FreeContent();
            } else if (n < m_nCapacity / 4) {
                // Give the unused tail back; keeping it is harmless when that fails.
                if (void* p = MemRealloc(m_pData, n)) {
                    m_pData = static_cast<uint8_t*>(p);
                    m_nCapacity = n;
                }
            }
        }
    }
    // Applies in count-only mode too. ReadPos is not clamped; if it now lies past the end, Read
    // refuses any request there.
    if (WritePos > int32_t(n))
        WritePos = int32_t(n);
    return true;
}

bool CMemoryStream::SetSizeForWrite(uint32_t n)
{
    Settle();
    if (n > kMaxSize || CountOnly)
        return false;
    // Shrinking adds no bytes to overwrite, so SetSize does it, clamping the write position as
    // well. Growing leaves the write position where it is.
    if (n <= m_nSize)
        return SetSize(n);
    Reserve(n);
    MemPrepareForWrite(m_pData + m_nSize, n - m_nSize);
    m_nSize = n;
    return true;
}

bool CMemoryStream::TakeContent(CMemoryStream& source)
{
    Settle();
    source.Settle();
    if (CountOnly || source.CountOnly)
        return false;
    // Taking from itself must stop here, because FreeContent below would destroy the very content
    // to be kept.
    if (&source == this) {
        ReadPos = 0;
        WritePos = int32_t(m_nSize);
        return true;
    }
    // Freeing first leaves null and zeros in this stream, and the swaps hand exactly those to the
    // source, which ends up empty.
    FreeContent();
    std::swap(m_pData, source.m_pData);
    std::swap(m_nSize, source.m_nSize);
    std::swap(m_nCapacity, source.m_nCapacity);
    ReadPos = 0;
    WritePos = int32_t(m_nSize);
    source.ReadPos = source.WritePos = 0;
    return true;
}

// ---- files and resources ----

bool CMemoryStream::LoadFromResource(const char* name, const char* type, HMODULE module)
{
    HRSRC res = FindResource(module, name, type);
    // The second look-up names the neutral language explicitly. FindResourceEx takes type before
    // name, the reverse of FindResource.
    if (!res)
        res = FindResourceEx(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!res)
        return false;
    HGLOBAL handle = LoadResource(module, res);
    if (!handle)
        return false;
    const void* bytes = LockResource(handle);
    if (!bytes)
        return false;
    DWORD n = SizeofResource(module, res);
    if (n > kMaxSize)
        return false;
    // The bytes are gathered in a temporary so that a failed allocation leaves the current content
    // in place. After the swaps the temporary owns the old block and frees it.
    try {
        CMemoryStream loaded;
        if (n) {
            loaded.Reserve(n);
            std::memcpy(loaded.m_pData, bytes, n);
            loaded.m_nSize = n;
        }
        std::swap(m_pData, loaded.m_pData);
        std::swap(m_nSize, loaded.m_nSize);
        std::swap(m_nCapacity, loaded.m_nCapacity);
    } catch (...) {
        return false;
    }
    ReadPos = WritePos = 0;
    return true;
}

bool CMemoryStream::LoadFromFile(const AnsiString& path)
{
    ReadPos = WritePos = 0;
    try {
        std::string bytes;
        // The whole file is read before the content is touched, and a failure returns here. The
        // positions have already been reset by then.
        if (!ReadWholeFile(path, bytes, kMaxSize))
            return false;
        CMemoryStream loaded;
        if (!bytes.empty()) {
            loaded.Reserve(uint32_t(bytes.size()));
            std::memcpy(loaded.m_pData, bytes.data(), bytes.size());
            loaded.m_nSize = uint32_t(bytes.size());
        }
        std::swap(m_pData, loaded.m_pData);
        std::swap(m_nSize, loaded.m_nSize);
        std::swap(m_nCapacity, loaded.m_nCapacity);
        return true;
    } catch (...) {
        return false;
    }
}

bool CMemoryStream::SaveToFile(const AnsiString& path) const
{
    Fill(m_nSize);
    // Gives the writer a real address even when the stream never allocated a block; the length is
    // then 0.
    static const uint8_t kNothing = 0;
    try {
        return WriteFileAtomic(path, m_pData ? m_pData : &kNothing, m_nSize);
    } catch (...) {
        return false;
    }
}

// ---- raw reads and writes ----

bool CMemoryStream::Read(void* dest, size_t n)
{
    if (CountOnly)
        return Refused("stream: read from a counting stream");
    if (ReadPos < 0)
        return Refused("stream: negative read position");
    // Testing n against the size first keeps the subtraction from wrapping. With 10 bytes of
    // content and n = 4, position 6 is the last one accepted.
    if (n > m_nSize || uint32_t(ReadPos) > m_nSize - n)
        return Refused("stream: read past the end");
    if (m_pSource && !Fill(uint64_t(ReadPos) + n))
        return false;
    if (n)
        std::memcpy(dest, m_pData + ReadPos, n);
    ReadPos += int32_t(n);
    return true;
}

// ---- content that arrives on demand ----

namespace {

// Bytes pulled at least per pull (a reader of many small fields does not
// call the source for each).
constexpr uint64_t kPullPiece = 64 * 1024;

} // namespace

bool CMemoryStream::AttachSource(CStreamSource* source, uint32_t size)
{
    if (!source || size > kMaxSize || CountOnly)
        return false;
    // Comes after the checks, so a refused call keeps the old content. It also forgets any earlier
    // source without pulling from it.
    FreeContent();
    // The room is only reserved: pages nobody fills are never touched.
    if (size)
        Reserve(size);
    m_nSize = size;
    m_pSource = source;
    ReadPos = WritePos = 0;
    return true;
}

bool CMemoryStream::DetachSource()
{
    if (!m_pSource)
        return true;
    const bool ok = Fill(m_nSize);
    m_pSource = nullptr;
    m_nFilled = 0;
    // The failure flag is left set after detaching, so SourceFailed still answers until
    // FreeContent clears it.
    return ok && !m_bSourceFailed;
}

// Must run before the buffer is changed: a later pull writes at m_pData + m_nFilled and would
// overwrite whatever had been stored there meanwhile.
void CMemoryStream::Settle()
{
    if (m_pSource)
        DetachSource();
}

// Const so that const readers can trigger a pull; the source state it changes is mutable. It fills
// one contiguous run from the start, so everything before m_nFilled is present.
bool CMemoryStream::Fill(uint64_t end) const
{
    if (!m_pSource)
        return true;
    if (end > m_nSize)
        end = m_nSize;
    if (end <= m_nFilled)
        return true;
    // A source that failed once is not asked again, but bytes that came earlier were already
    // accepted by the test above.
    if (m_bSourceFailed)
        return false;
    // With nothing filled and a size of 200000, a need of 10 pulls 65536 bytes and a need of
    // 100000 pulls 100000. Near the end the size is the limit.
    const uint64_t to = std::min<uint64_t>(m_nSize, std::max<uint64_t>(end, m_nFilled + kPullPiece));
    if (!m_pSource->Pull(m_pData + m_nFilled, size_t(to - m_nFilled))) {
        m_bSourceFailed = true;
        return Refused("stream: the source failed");
    }
    m_nFilled = uint32_t(to);
    return true;
}

// Joins bytes already present with bytes pulled directly. With 100 bytes filled, a read of 100
// from position 40 copies 60 from the content and pulls 40 into dest. ReadPos moves only at the
// end, though a failed call may have written part of dest.
bool CMemoryStream::ReadThrough(void* dest, size_t n)
{
    if (!m_pSource || CountOnly || ReadPos < 0 || n > m_nSize || uint32_t(ReadPos) > m_nSize - n)
        return Read(dest, n);
    uint8_t* d = static_cast<uint8_t*>(dest);
    const uint64_t start = uint32_t(ReadPos), end = start + n;
    uint64_t pos = start;
    while (pos < end) {
        if (pos < m_nFilled) {
            const uint64_t k = std::min<uint64_t>(end, m_nFilled) - pos;
            std::memcpy(d + (pos - start), m_pData + pos, size_t(k));
            pos += k;
        } else if (pos > m_nFilled) {
            // The reader skipped ahead of the source, which can only deliver in order, so the
            // skipped bytes are pulled into the content first.
            if (!Fill(pos))
                return false;
        } else {
            // Straight from the source: these bytes skip the content.
            if (m_bSourceFailed)
                return false;
            if (!m_pSource->Pull(d + (pos - start), size_t(end - pos))) {
                m_bSourceFailed = true;
                return Refused("stream: the source failed");
            }
            // The source has moved past these bytes, so the count must follow it or the next pull
            // would land at the wrong offset. The content's own copy of them is never written.
            m_nFilled = uint32_t(end);
            pos = end;
        }
    }
    ReadPos = int32_t(end);
    return true;
}

bool CMemoryStream::WriteSlow(const void* src, size_t n)
{
    Settle();
    // The sum is taken in 64 bits, and the limit holds in count-only mode too, so the result
    // always fits the signed position.
    if (WritePos < 0 || n > kMaxSize || uint64_t(WritePos) + n > kMaxSize)
        return false;
    uint32_t end = uint32_t(WritePos) + uint32_t(n);
    // The source pointer is not touched when only measuring.
    if (CountOnly) {
        WritePos = int32_t(end);
        return true;
    }
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // The source may lie in this stream's own content, which may move.
    uintptr_t base = reinterpret_cast<uintptr_t>(m_pData);
    uintptr_t at = reinterpret_cast<uintptr_t>(s);
    // Addresses are compared as integers because the two pointers may belong to unrelated blocks.
    // The offset is remembered so that s can be rebuilt if Reserve moves the block.
    bool inside = m_pData && at >= base && at < base + m_nCapacity;
    size_t offset = inside ? at - base : 0;
    if (end > m_nSize) {
        uint32_t old = m_nSize;
        Reserve(end);
        if (inside)
            s = m_pData + offset;
        // With 10 bytes of content and a write of 3 at position 14, bytes 10 to 13 become zero and
        // the size becomes 17.
        if (uint32_t(WritePos) > old)
            std::memset(m_pData + old, 0, uint32_t(WritePos) - old);
        m_nSize = end;
    }
    // A source inside this content may overlap the target, which memcpy does not allow.
    if (n)
        std::memmove(m_pData + WritePos, s, n);
    WritePos = int32_t(end);
    return true;
}

bool CMemoryStream::AppendFrom(CMemoryStream& source, size_t n)
{
    source.Fill(source.m_nSize);
    size_t remain = 0;
    // A counting source or one whose read position is outside its content has nothing to give; the
    // call then writes zero bytes and can still succeed.
    if (!source.CountOnly && source.ReadPos >= 0 && uint32_t(source.ReadPos) < source.m_nSize)
        remain = source.m_nSize - uint32_t(source.ReadPos);
    if (n > remain)
        n = remain;
    static const uint8_t kNothing = 0;
    const void* from = n ? static_cast<const void*>(source.m_pData + source.ReadPos) : &kNothing;
    if (!Write(from, n))
        return false;
    // Moves only after the write succeeded, so a refused append can be repeated.
    source.ReadPos += int32_t(n);
    return true;
}

// SIZE_MAX is cut down to what remains by AppendFrom.
bool CMemoryStream::Append(CMemoryStream& source) { return AppendFrom(source, SIZE_MAX); }

int CMemoryStream::Compare(const char* text, int n) const
{
    if (!text || n < 0 || CountOnly || ReadPos < 0 || uint64_t(ReadPos) + uint64_t(n) > m_nSize)
        return 1;
    if (m_pSource && !Fill(uint64_t(ReadPos) + uint64_t(n)))
        return 1;
    const uint8_t* b = m_pData + ReadPos;
    for (int i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so 0xE1 sorts after 'z' even where char is signed.
        uint8_t a = b[i];
        uint8_t t = static_cast<uint8_t>(text[i]);
        if (a != t)
            return a < t ? -1 : 1;
        if (a == 0)
            break;
    }
    return 0;
}

// ---- typed primitives ----

CMemoryStream& CMemoryStream::WriteStr(const char* s)
{
    if (!s)
        s = "";
    // The terminating NUL is counted in: "ab" takes 3 bytes, and an empty text takes 1.
    return Put(s, std::strlen(s) + 1);
}

CMemoryStream& CMemoryStream::WriteRect(const TRect& r)
{
    int32_t v[4] = {r.left, r.top, r.right, r.bottom};
    return Put(v, sizeof v);
}

CMemoryStream& CMemoryStream::WriteFont(const TFont& font)
{
    // ReadFont relies on this field order. Each call overwrites m_bLastOk, so the results are
    // gathered in ok; the call stands left of && so that a failure does not skip the later fields.
    bool ok = bool(WriteByte(font.Charset));
    ok = bool(WriteColor(font.Color)) && ok;
    ok = bool(WriteInt(int32_t(font.Pitch))) && ok;
    ok = bool(WriteInt(font.Size())) && ok;
    ok = bool(WriteString(font.Name)) && ok;
    ok = bool(WriteDWord(GetFontStyleFlags(font))) && ok;
    m_bLastOk = ok;
    return *this;
}

CMemoryStream& CMemoryStream::WriteStrings(const CStringList& list) { return WriteString(list.GetText()); }

CMemoryStream& CMemoryStream::WriteStream(CMemoryStream& source)
{
    m_bLastOk = Append(source);
    return *this;
}

CMemoryStream& CMemoryStream::ReadBool(bool& v)
{
    uint8_t b;
    // Any non-zero byte reads as true, and v keeps its value when the byte is missing.
    if (Get(&b, 1))
        v = b != 0;
    return *this;
}

CMemoryStream& CMemoryStream::ReadRect(TRect& r)
{
    // Reading all 16 bytes into a local array first means a short stream cannot leave the
    // rectangle half changed.
    int32_t v[4];
    if (Get(v, sizeof v))
        r = TRect(v[0], v[1], v[2], v[3]);
    return *this;
}

CMemoryStream& CMemoryStream::ReadString(AnsiString& s)
{
    m_bLastOk = false;
    if (CountOnly) {
        s = AnsiString();
        return *this;
    }
    if (ReadPos < 0 || uint32_t(ReadPos) >= m_nSize) {
        Refused(ReadPos < 0 ? "stream: negative read position" : "stream: read past the end");
        return *this;
    }
    // With a source, pieces are pulled until the NUL shows.
    const void* nul = nullptr;
    for (uint64_t from = uint32_t(ReadPos);;) {
        if (!Fill(from + 1))
            break;
        const uint64_t have = m_pSource ? m_nFilled : m_nSize;
        nul = std::memchr(m_pData + from, 0, size_t(have - from));
        if (nul || have >= m_nSize)
            break;
        // Only newly pulled bytes are searched in the next round. Without a source the whole rest
        // is searched at once and the loop ends after one pass.
        from = have;
    }
    const uint8_t* b = m_pData + ReadPos;
    if (!nul) {
        Refused("stream: text without its end");
        return *this;
    }
    size_t len = static_cast<const uint8_t*>(nul) - b;
    s = AnsiString(reinterpret_cast<const char*>(b), len);
    // Steps over the NUL as well: "abc" at position 10 has length 3 and leaves the position at 14.
    ReadPos += int32_t(len + 1);
    m_bLastOk = true;
    return *this;
}

CMemoryStream& CMemoryStream::ReadFont(TFont& font)
{
    // A truncated record ends at its first missing field: the fields after it
    // are missing too and keep their values.
    uint8_t charset;
    TColor color;
    int32_t pitch, size;
    AnsiString name;
    uint32_t flags;
    m_bLastOk = false;
    if (!ReadByte(charset))
        return *this;
    font.Charset = charset;
    if (!ReadColor(color))
        return *this;
    font.Color = color;
    if (!ReadInt(pitch))
        return *this;
    // An unknown pitch number falls back to the default rather than being cast to a value the
    // enumeration lacks.
    font.Pitch = (pitch == fpVariable || pitch == fpFixed) ? TFontPitch(pitch) : fpDefault;
    if (!ReadInt(size))
        return *this;
    // Keep the point size where the height conversion cannot overflow.
    if (size > kMaxFontPoints)
        size = kMaxFontPoints;
    else if (size < -kMaxFontPoints)
        size = -kMaxFontPoints;
    font.SetSize(size);
    if (!ReadString(name))
        return *this;
    font.Name = name;
    if (!ReadDWord(flags))
        return *this;
    SetFontStyleFlags(font, flags);
    // The stream's state is that of the last field attempted, so it converts to true only when the
    // whole record was read.
    return *this;
}

CMemoryStream& CMemoryStream::ReadStrings(CStringList& list)
{
    AnsiString text;
    ReadString(text);
    // In count-only mode ReadString reports failure but empties the text, and the list still
    // receives that empty text. After any other failure the list keeps its lines.
    if (m_bLastOk || CountOnly)
        list.SetText(text);
    return *this;
}
