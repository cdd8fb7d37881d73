// Base Windows types and values, and the system calls of the non-drawing
// half of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vcl/Types.h"

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using UCHAR = uint8_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using SIZE_T = size_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPWORD = WORD*;
using LPLONG = LONG*;
using HANDLE = void*;
using HGLOBAL = HANDLE;

// Module and resource handles point at our own records.
struct ModuleRecord;
struct ResourceRecord;
using HMODULE = ModuleRecord*;
using HINSTANCE = HMODULE;
using HRSRC = const ResourceRecord*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD MAX_PATH = 260;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_ABANDONED_0 = WAIT_ABANDONED;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Error codes are the system's errno values; FormatMessage gives their text.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;   // ENOENT
constexpr DWORD ERROR_ACCESS_DENIED = 13;   // EACCES
constexpr DWORD ERROR_ALREADY_EXISTS = 17;  // EEXIST
constexpr DWORD ERROR_INVALID_PARAMETER = 22; // EINVAL
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 12; // ENOMEM

constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_NEUTRAL = 0x00;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD MAKELANGID(WORD p, WORD s) { return WORD((s << 10) | p); }

constexpr WORD LOWORD(uintptr_t v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t v) { return WORD((v >> 16) & 0xFFFF); }
constexpr BYTE LOBYTE(uintptr_t v) { return BYTE(v & 0xFF); }
constexpr BYTE HIBYTE(uintptr_t v) { return BYTE((v >> 8) & 0xFF); }
constexpr DWORD MAKELONG(WORD lo, WORD hi) { return DWORD(lo) | (DWORD(hi) << 16); }
constexpr WORD MAKEWORD(BYTE lo, BYTE hi) { return WORD(lo | (WORD(hi) << 8)); }

// Same layout as TRect / TPoint.
using RECT = TRect;
using POINT = TPoint;
using LPRECT = RECT*;
using LPPOINT = POINT*;

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek; // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// File attributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Message texts.
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Resource names and types are texts, or numbers below 0x10000 written as
// MAKEINTRESOURCE(n) (looked up as "#n").
#define MAKEINTRESOURCE(i) (reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)
#define RT_BITMAP "BITMAP"
#define RT_RCDATA "RCDATA"
#define RT_CURSOR "CURSOR"
#define RT_ICON "ICON"

// ---- interlocked operations (sequentially consistent) ----
LONG InterlockedIncrement(volatile LONG* p);
LONG InterlockedDecrement(volatile LONG* p);
LONG InterlockedExchange(volatile LONG* p, LONG v);
LONG InterlockedExchangeAdd(volatile LONG* p, LONG v);
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand);
void* InterlockedExchangePointer(void* volatile* p, void* v);
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand);

// ---- time ----
void Sleep(DWORD ms);
// Milliseconds since an arbitrary start, wrapping at 2^32 (the clock's ticks).
DWORD GetTickCount();
// The local time of the clock.
void GetLocalTime(SYSTEMTIME* st);

// ---- last error ----
DWORD GetLastError();
void SetLastError(DWORD code);
// The system text of an error code into buf (cut to fit, NUL-terminated);
// answers the characters written, 0 when the code is 0 or there is no text.
DWORD FormatMessage(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                    char* buf, DWORD size, void* arguments);

// ---- module ----
// The program file's path (cp1252, '/' separators) into buf; answers its
// length, or 0 when it does not fit (buf then holds a cut text).
DWORD GetModuleFileName(HMODULE module, char* buf, DWORD size);
// The program's own module for a null name; null for any other name.
HMODULE GetModuleHandle(const char* name);
// The program's instance handle.
extern const HINSTANCE HInstance;

// ---- folders and files (cp1252 names; '\' and '/' both separate) ----
// The private per-user temporary folder, with a trailing '/'; answers its
// length, 0 on failure.
DWORD GetTempPath(DWORD size, char* buf);
DWORD GetFileAttributes(const char* path);
BOOL CreateDirectory(const char* path, void* security);
BOOL DeleteFile(const char* path);
BOOL RemoveDirectory(const char* path);
BOOL MoveFile(const char* from, const char* to);
BOOL CopyFile(const char* from, const char* to, BOOL failIfExists);

// ---- resources (the table embedded from resources/<TYPE>/<NAME>; names
// and types compare without regard to case; every resource is followed by a
// NUL byte that SizeofResource does not count) ----
HRSRC FindResource(HMODULE module, const char* name, const char* type);
HRSRC FindResourceEx(HMODULE module, const char* type, const char* name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC res);
void* LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC res);
BOOL FreeResource(HGLOBAL data);
