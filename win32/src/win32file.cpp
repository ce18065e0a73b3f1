// Win32 file layer over Linux: CreateFileW, GetFileTime, CloseHandle, MultiByteToWideChar and the
// pruning's removeFile. A HANDLE carries a file descriptor.
// The Windows share mode FILE_SHARE_READ refuses an open while anyone writes the file; Linux has no
// share modes, so a read lease stands in for that test: the kernel refuses one (EAGAIN) while any
// process, this one included, has the file open for writing.
#include "win32file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace {

// SIGIO's default action ends the process. A read lease is broken by any writer that opens its file
// while it is held, and the kernel then sends SIGIO to the lease's owner: the whole process, so any
// of its threads may take it. Ignored process-wide, it is discarded as it is sent, whichever thread
// it is meant for; a program that handles or ignores SIGIO itself keeps its own choice.
bool sigioIgnoredUnlessHandled() {
    struct sigaction current {};
    if (::sigaction(SIGIO, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGIO, &ignore, nullptr) == 0;
}

enum class Lease { held, refusedForWriter, noAnswer };

// Takes a read lease on the descriptor, which the kernel refuses (EAGAIN) while any process, this
// one included, has the file open for writing. A held lease lasts until the descriptor is closed;
// a writer that arrives meanwhile waits for that. Only a regular file takes a lease.
Lease takeReadLease(int fd) {
    static const bool sigioHarmless = sigioIgnoredUnlessHandled();
    if (!sigioHarmless) return Lease::noAnswer;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return Lease::held;
    // Not the file's owner, no lease support, not a regular file (EACCES, EINVAL, ...): no answer.
    return errno == EAGAIN ? Lease::refusedForWriter : Lease::noAnswer;
}

bool isRegularFile(int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

HANDLE toHandle(int fd) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd));
}

int toFd(HANDLE handle) {
    const std::intptr_t value = reinterpret_cast<std::intptr_t>(handle);
    return value < 0 || value > INT_MAX ? -1 : static_cast<int>(value);
}

// A byte that is no part of valid UTF-8 (always 0x80 or above) is carried in UTF-16 as the lone
// surrogate U+DC80..U+DCFF, as Python's "surrogateescape" does: Linux names are bytes, and this
// way every name widens to a text that names that file and no other.
constexpr char32_t escapedByteBase = 0xDC00;

bool isEscapedByte(char32_t unit) {
    return unit >= escapedByteBase + 0x80 && unit <= escapedByteBase + 0xFF;
}

// The NUL-terminated UTF-16 text as UTF-8 bytes, an escaped byte as itself. False for any other
// unpaired surrogate, which no name widens to.
bool toUtf8(LPCWSTR text, std::string& out) {
    out.clear();
    for (const WCHAR* p = text; *p != 0; ++p) {
        char32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (isEscapedByte(cp)) {
            out += static_cast<char>(cp - escapedByteBase);
            continue;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return true;
}

// UTF-8 to UTF-16, each byte of an invalid sequence (its maximal valid prefix, or one byte)
// escaped. Valid UTF-8 never gives an unpaired surrogate, so no valid name widens to an escape.
// Writes to `out` when it is not null; returns the number of units either way.
std::size_t decodeUtf8(const unsigned char* in, std::size_t length, WCHAR* out) {
    std::size_t units = 0;
    auto emit = [&](char32_t cp) {
        if (cp >= 0x10000) {
            if (out) {
                out[units] = static_cast<WCHAR>(0xD800 + ((cp - 0x10000) >> 10));
                out[units + 1] = static_cast<WCHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            }
            units += 2;
        } else {
            if (out) out[units] = static_cast<WCHAR>(cp);
            units += 1;
        }
    };
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            emit(lead);
            ++i;
            continue;
        }
        // Sequence length, and the range the second byte must fall in (it excludes overlong
        // forms, surrogates and code points above U+10FFFF).
        std::size_t need = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 3;
            cp = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 4;
            cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            emit(escapedByteBase + lead);
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < need && i + k < length; ++k) {
            const unsigned char next = in[i + k];
            if (next < low || next > high) break;
            cp = (cp << 6) | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
        }
        if (k != need) {
            for (std::size_t j = i; j < i + k; ++j) emit(escapedByteBase + in[j]);
        } else {
            emit(cp);
        }
        i += k;
    }
    return units;
}

// 100-nanosecond ticks since 1601-01-01 UTC; false for a time before 1601 or beyond 64 bits.
bool toFileTime(const statx_timestamp& time, FILETIME& out) {
    constexpr std::int64_t secondsFrom1601To1970 = 11644473600;
    constexpr std::uint64_t ticksPerSecond = 10000000;
    if (time.tv_sec < -secondsFrom1601To1970) return false;
    const std::uint64_t seconds = static_cast<std::uint64_t>(time.tv_sec + secondsFrom1601To1970);
    if (seconds > (UINT64_MAX - 9999999) / ticksPerSecond) return false;
    const std::uint64_t ticks = seconds * ticksPerSecond + time.tv_nsec / 100;
    out.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    out.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

thread_local DWORD lastError = 0;

HANDLE failed(DWORD error) {
    lastError = error;
    return INVALID_HANDLE_VALUE;
}

DWORD openError(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    default:
        return ERROR_OPEN_FAILED;
    }
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName || dwDesiredAccess != GENERIC_READ || dwShareMode != FILE_SHARE_READ ||
        dwCreationDisposition != OPEN_EXISTING || dwFlagsAndAttributes != 0 || hTemplateFile) {
        return failed(ERROR_INVALID_PARAMETER);
    }
    // Kept from call to call, so that an open allocates nothing once a path this long has been seen.
    thread_local std::string path;
    if (!toUtf8(lpFileName, path)) return failed(ERROR_FILE_NOT_FOUND);
    if (path.empty()) return failed(ERROR_PATH_NOT_FOUND);
    // O_NONBLOCK: a FIFO would otherwise wait for a writer, and a file under another's write lease
    // would wait out the lease break.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return failed(openError(errno));
    DWORD refusal = 0;
    switch (takeReadLease(fd)) {
    case Lease::held:
        break;  // only a regular file takes one
    case Lease::refusedForWriter:
        refusal = ERROR_SHARING_VIOLATION;
        break;
    case Lease::noAnswer:
        // Windows opens no folder without backup semantics, and no other kind of entry as a file.
        if (!isRegularFile(fd)) refusal = ERROR_ACCESS_DENIED;
        break;
    }
    if (refusal != 0) {
        ::close(fd);
        return failed(refusal);
    }
    return toHandle(fd);
}

BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime) {
    const int fd = toFd(hFile);
    if (fd < 0) return 0;
    struct statx status;
    const unsigned mask = STATX_ATIME | STATX_MTIME | (lpCreationTime ? STATX_BTIME : 0u);
    if (::statx(fd, "", AT_EMPTY_PATH, mask, &status) != 0) return 0;
    FILETIME creation{}, access{}, write{};
    if (lpCreationTime) {
        const bool known = (status.stx_mask & STATX_BTIME) != 0 &&
                           (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0);
        if (!known || !toFileTime(status.stx_btime, creation)) return 0;
    }
    if (lpLastAccessTime && ((status.stx_mask & STATX_ATIME) == 0 || !toFileTime(status.stx_atime, access))) return 0;
    if (lpLastWriteTime && ((status.stx_mask & STATX_MTIME) == 0 || !toFileTime(status.stx_mtime, write))) return 0;
    if (lpCreationTime) *lpCreationTime = creation;
    if (lpLastAccessTime) *lpLastAccessTime = access;
    if (lpLastWriteTime) *lpLastWriteTime = write;
    return 1;
}

BOOL CloseHandle(HANDLE hObject) {
    const int fd = toFd(hObject);
    return fd >= 0 && ::close(fd) == 0;
}

DWORD GetLastError() {
    return lastError;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if (CodePage != CP_ACP || dwFlags != 0 || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    const std::size_t length =
        cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    const std::size_t units = decodeUtf8(bytes, length, nullptr);
    if (units > static_cast<std::size_t>(INT_MAX)) return 0;
    if (cchWideChar == 0) return static_cast<int>(units);
    if (units > static_cast<std::size_t>(cchWideChar)) return 0;
    decodeUtf8(bytes, length, lpWideCharStr);
    return static_cast<int>(units);
}

int removeFile(const char* path) {
    struct stat entry;
    if (!path || ::lstat(path, &entry) != 0) return -1;
    if (S_ISDIR(entry.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    // Only a regular file can be written by another process; links, FIFOs, sockets and device
    // nodes go as they are, never opened.
    if (!S_ISREG(entry.st_mode)) return ::unlink(path);
    // A file without any write permission is what Windows calls read-only, and its remove refuses
    // it; Linux would unlink it, since that needs write access to the folder alone.
    if ((entry.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        errno = EACCES;
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        // Not readable to this process: the writer test cannot be made, and deletion does not need
        // read access.
        return errno == EACCES || errno == EPERM ? ::unlink(path) : -1;
    }
    struct stat opened;
    int result = -1;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
        errno = EAGAIN;  // replaced since the lstat: leave it to the next try
    } else {
        // Held across the unlink, until the close: a writer arriving after the test waits for it.
        if (takeReadLease(fd) == Lease::refusedForWriter) {
            errno = EBUSY;
        } else {
            result = ::unlink(path);
        }
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}
