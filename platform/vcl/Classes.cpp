/*
 * Keeps a list of text lines and a growable byte stream, and moves both to and from files. Bad
 * indexes, failed files and exhausted memory are reported as exceptions. The list is joined and
 * split at line ends by GetText and SetText, which its file methods use. The stream has one
 * position, shared by Seek, Read and Write, that may lie beyond the end. File errors take their
 * text from errno, so it must be read before another call changes it.
 */
#include "platform/vcl/Classes.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/vcl/FileIO.h"

namespace {
AnsiString errnoText(const char* what, const AnsiString& name)
{
    char buf[256];
    const char* msg = strerror_r(errno, buf, sizeof buf);
    return AnsiString(what) + " \"" + name + "\": " + msg;
}
} // namespace

// ---- TStrings ----

AnsiString& TStrings::at(int i)
{
    if (i < 0 || i >= Count()) throw EStringListError("List index out of bounds (" + AnsiString(i) + ")");
    return lines_[static_cast<size_t>(i)];
}

const AnsiString& TStrings::at(int i) const
{
    if (i < 0 || i >= Count()) throw EStringListError("List index out of bounds (" + AnsiString(i) + ")");
    return lines_[static_cast<size_t>(i)];
}

int TStrings::Add(const AnsiString& s)
{
    lines_.push_back(s);
    return Count() - 1;
}

void TStrings::Insert(int index, const AnsiString& s)
{
    // Unlike in at(), an index equal to Count() is allowed and appends.
    if (index < 0 || index > Count()) throw EStringListError("List index out of bounds (" + AnsiString(index) + ")");
    lines_.insert(lines_.begin() + index, s);
}

void TStrings::Delete(int index)
{
    // Called just for its range check, which throws before erase could get a bad iterator.
    at(index);
    lines_.erase(lines_.begin() + index);
}

int TStrings::IndexOf(const AnsiString& s) const
{
    // Case-insensitive, as the platform's list compares.
    AnsiString u = s.UpperCase();
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].UpperCase() == u) return static_cast<int>(i);
    return -1;
}

const AnsiString& TStrings::Get(int index) const { return at(index); }

void TStrings::Put(int index, const AnsiString& s) { at(index) = s; }

AnsiString TStrings::GetText() const
{
    // Room for the two line-end bytes that follow each line, the last one included.
    size_t n = 0;
    for (const auto& l : lines_) n += l.str().size() + 2;
    std::string out;
    out.reserve(n);
    for (const auto& l : lines_) {
        out += l.str();
        out += "\r\n";
    }
    return AnsiString(std::move(out));
}

// Takes CR LF, a lone CR or a lone LF as one line end. "a\r\n\nb\r" gives "a", "" and "b": a final
// line end adds no empty line, so text from GetText splits into the same lines. An empty text
// gives no lines.
void TStrings::SetText(const AnsiString& text)
{
    std::vector<AnsiString> lines;
    const std::string& s = text.str();
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        size_t j = i;
        while (j < n && s[j] != '\r' && s[j] != '\n') ++j;
        lines.emplace_back(s.substr(i, j - i));
        if (j < n && s[j] == '\r') ++j;
        if (j < n && s[j] == '\n') ++j;
        i = j;
    }
    lines_ = std::move(lines);
}

void TStrings::LoadFromFile(const AnsiString& fileName)
{
    std::string data;
    if (!ReadWholeFile(fileName, data)) throw EFOpenError(errnoText("Cannot open file", fileName));
    SetText(AnsiString(std::move(data)));
}

void TStrings::SaveToFile(const AnsiString& fileName) const
{
    AnsiString text = GetText();
    if (!WriteFileAtomic(fileName, text.c_str(), text.str().size()))
        throw EFCreateError(errnoText("Cannot create file", fileName));
}

// ---- TMemoryStream ----

void TMemoryStream::SetSize(int64_t n)
{
    if (n < 0) n = 0;
    if (static_cast<uint64_t>(n) > data_.max_size()) throw EOutOfMemory();
    try {
        data_.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
    // Shrinking pulls the position back to the new end; growing adds zero bytes and leaves it.
    if (pos_ > n) pos_ = n;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? pos_ : Size();
    int64_t p = 0;
    // An overflowing sum stops at the nearest limit. Positions past the end are kept, negative
    // ones become 0: from the end of 10 bytes, -4 gives 6 and -12 gives 0.
    if (__builtin_add_overflow(base, offset, &p)) p = offset < 0 ? 0 : INT64_MAX;
    pos_ = p < 0 ? 0 : p;
    return pos_;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || pos_ >= Size()) return 0;
    // Near the end the read is short, and the answer tells how many bytes were copied.
    int64_t n = Size() - pos_;
    if (n > count) n = count;
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    if (pos_ > INT64_MAX - count) throw EOutOfMemory();
    int64_t end = pos_ + count;
    // Writing past the end fills the gap with zeros: 2 bytes at position 10 of a 4-byte stream
    // make it 12 long, with bytes 4 to 9 zero.
    if (end > Size()) {
        int64_t keep = pos_;
        SetSize(end);
        pos_ = keep;
    }
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ = end;
    return count;
}

void TMemoryStream::LoadFromFile(const AnsiString& fileName)
{
    std::string data;
    if (!ReadWholeFile(fileName, data)) {
        if (errno == ENOMEM || errno == EFBIG) throw EOutOfMemory();
        throw EFOpenError(errnoText("Cannot open file", fileName));
    }
    try {
        // Built aside and swapped in, so a failed load leaves the old contents and position.
        std::vector<uint8_t> v(data.begin(), data.end());
        data_.swap(v);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    pos_ = 0;
}

void TMemoryStream::SaveToFile(const AnsiString& fileName) const
{
    // Writes the whole stream, whatever the position.
    if (!WriteFileAtomic(fileName, data_.data(), data_.size()))
        throw EFCreateError(errnoText("Cannot create file", fileName));
}
