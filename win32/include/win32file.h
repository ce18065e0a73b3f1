// Win32 file layer: the few Windows file calls the program makes, written over Linux.
// Only what the scan-folder watcher calls is here, with only the argument values it passes:
//   CreateFileW    (GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, no flags, no template)
//   GetFileTime, CloseHandle, GetLastError
//   MultiByteToWideChar (CP_ACP, flags 0)
// plus removeFile, the C runtime's remove with the sharing refusal the pruning relies on.
// Any other argument value fails the call. Nothing here logs; failures are return values, and
// CreateFileW also leaves its cause for GetLastError.
#pragma once

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WCHAR = char16_t;  // UTF-16 code unit; Linux's wchar_t is 32 bits wide
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCSTR = const char*;
using HANDLE = void*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Only a null pointer is ever passed.
struct SECURITY_ATTRIBUTES;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr UINT CP_ACP = 0;

// The last-error codes CreateFileW leaves.
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_OPEN_FAILED = 110;

// Opens an existing regular file for reading, following symbolic links. Fails (INVALID_HANDLE_VALUE)
// for a folder or any other non-regular entry, a missing path, a file without read access, and,
// since the share mode admits readers only, a file that any process (this one included) holds open
// for writing. Where the writer test itself cannot be made (not the file's owner, a file system
// without leases), the open succeeds. While the handle is open, a writer that opens the file waits
// until it is closed, or the kernel's lease-break time has passed (Windows would refuse it). The
// first call ignores SIGIO process-wide unless the program handles or ignores it itself: a writer
// that comes in that moment makes the kernel signal the process, and SIGIO's default action would
// end it.
// The path goes to Linux as UTF-8, an escaped byte (see MultiByteToWideChar) as that byte; any other
// unpaired surrogate names nothing.
// On failure the calling thread's last error says why: ERROR_SHARING_VIOLATION for a writer,
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a path that names nothing, ERROR_ACCESS_DENIED
// for a folder, another kind of entry or denied access, ERROR_TOO_MANY_OPEN_FILES,
// ERROR_INVALID_PARAMETER for arguments the program never passes, ERROR_OPEN_FAILED for any other
// cause. A successful open leaves the last error as it was.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Fills the non-null slots: creation time (the birth time; fails where the file system gives none,
// or gives 0), last access and last write. Times are 100-nanosecond ticks since 1601-01-01 00:00
// UTC. Returns 0 on failure, with no slot written.
BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime);

BOOL CloseHandle(HANDLE hObject);

// The calling thread's last error, as the last failed CreateFileW on this thread left it; 0 before
// any failure. No other call here sets it.
DWORD GetLastError();

// CP_ACP is UTF-8 on this platform. A Linux name is bytes, not always UTF-8: each byte of an
// invalid sequence (maximal subpart rule) becomes the unpaired surrogate U+DC80 + (byte - 0x80),
// which valid UTF-8 never gives and CreateFileW turns back into that byte, so every name widens to
// a text that names that entry and no other. cbMultiByte counts the input bytes (a counted NUL is
// converted like any other unit); -1 means NUL-terminated, NUL included.
// With cchWideChar 0 returns the units needed; otherwise writes them and returns their number, or 0
// when they do not fit.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// The C runtime's remove, as the Windows one behaves: 0 when the entry was deleted, -1 (errno set)
// otherwise. Fails for a folder (never removed, empty or not), for a read-only file (no write
// permission for anyone: EACCES) and for a file that any process holds open for writing (EBUSY),
// where Linux would unlink it under the writer or regardless of its permissions. A symbolic link is
// removed itself, never its target.
int removeFile(const char* path);
