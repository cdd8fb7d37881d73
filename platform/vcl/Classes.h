// String lists, the memory stream and the exception classes of the VCL layer.
// File names are Windows-1252 texts; '\' and '/' both separate folders.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "platform/vcl/AnsiString.h"

// The base of every exception the platform layer raises.
class Exception : public std::exception {
public:
    explicit Exception(const AnsiString& msg) : Message(msg) {}
    const char* what() const noexcept override { return Message.c_str(); }
    AnsiString Message;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory() : Exception("Out of memory") {}
};
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// A list of lines. Indexes are 0-based; a bad index raises EStringListError.
class TStrings {
public:
    TStrings() = default;
    TStrings(const TStrings&) = delete;
    TStrings& operator=(const TStrings&) = delete;
    virtual ~TStrings() = default;

    int Count() const { return static_cast<int>(lines_.size()); }
    int Add(const AnsiString& s);
    void Insert(int index, const AnsiString& s);
    void Delete(int index);
    virtual void Clear() { lines_.clear(); }
    void Assign(const TStrings& other) { if (&other != this) lines_ = other.lines_; }
    int IndexOf(const AnsiString& s) const;

    const AnsiString& Get(int index) const;
    void Put(int index, const AnsiString& s);

    // list->Strings[i], as the property of the VCL.
    class StringsAccess {
    public:
        explicit StringsAccess(TStrings* o) : o_(o) {}
        AnsiString& operator[](int i) { return o_->at(i); }
        const AnsiString& operator[](int i) const { return o_->at(i); }

    private:
        TStrings* o_;
    };
    StringsAccess Strings{this};
    AnsiString& operator[](int i) { return at(i); }
    const AnsiString& operator[](int i) const { return at(i); }

    // Every line followed by CR LF.
    AnsiString GetText() const;
    // Lines split at CR, LF or CR LF; a separator at the end adds no line.
    void SetText(const AnsiString& text);

    // Raise EFOpenError / EFCreateError / EReadError / EWriteError on failure.
    void LoadFromFile(const AnsiString& fileName);
    void SaveToFile(const AnsiString& fileName) const;

private:
    AnsiString& at(int i);
    const AnsiString& at(int i) const;

    std::vector<AnsiString> lines_;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
};

// A growable block of bytes with a position.
class TMemoryStream {
public:
    TMemoryStream() = default;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    ~TMemoryStream() = default;

    // Null while the stream is empty.
    void* Memory() { return data_.empty() ? nullptr : data_.data(); }
    const void* Memory() const { return data_.empty() ? nullptr : data_.data(); }
    int64_t Size() const { return static_cast<int64_t>(data_.size()); }
    // New bytes are zero; the position is clamped to the new size. Raises
    // EOutOfMemory when the block cannot grow (the content is then unchanged).
    void SetSize(int64_t n);
    int64_t Position() const { return pos_; }
    void SetPosition(int64_t p) { pos_ = p < 0 ? 0 : p; }

    enum TSeekOrigin { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
    int64_t Seek(int64_t offset, TSeekOrigin origin);

    // Copies up to count bytes from the position; answers the bytes copied.
    int64_t Read(void* buffer, int64_t count);
    // Writes at the position, growing the block; answers count. Raises
    // EOutOfMemory when the block cannot grow.
    int64_t Write(const void* buffer, int64_t count);

    void Clear() { data_.clear(); data_.shrink_to_fit(); pos_ = 0; }

    // The whole file becomes the content, position 0. Raises EFOpenError or
    // EReadError (the content is then unchanged).
    void LoadFromFile(const AnsiString& fileName);
    // Raises EFCreateError or EWriteError.
    void SaveToFile(const AnsiString& fileName) const;

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};
