// Tests of the Win32 file layer over Linux: code-page conversion, opening with readers alone
// admitted (the writer test by read lease), file times, and deletion that refuses a written file.
#include "win32file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Converts the bytes with MultiByteToWideChar in two passes: the first, with no buffer, returns
// the unit count n, and the second fills a string of exactly n units. When the first pass refuses
// the input (n is 0), the fill is skipped and the result is empty. For "abc" n is 4, and the
// result holds a, b, c and a NUL unit, so c_str() of it can be passed straight on as a path.
std::u16string widen(const std::string& bytes) {
    // The length is size() + 1 so the NUL that c_str() supplies is counted and converted too; an
    // embedded NUL before it is converted as an ordinary unit.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()) + 1, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), static_cast<int>(bytes.size()) + 1, &out[0], n);
    return out;
}

// Opens an existing file for reading with only readers admitted, the way the watcher opens a scan
// to read its times. It returns INVALID_HANDLE_VALUE on failure, with the cause left for
// GetLastError.
HANDLE openForTimes(const std::string& path) {
    return CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// True when the open succeeds; the handle is closed again.
bool opens(const std::string& path) {
    // The close is checked with EXPECT so a handle that cannot be closed fails the test rather
    // than going unnoticed.
    HANDLE h = openForTimes(path);
    if (h == INVALID_HANDLE_VALUE) return false;
    EXPECT_TRUE(CloseHandle(h));
    return true;
}

// Joins the two 32-bit halves into one count, with the high half shifted up by 32; high 1 and low
// 5 give 4294967301.
std::uint64_t ticks(const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The file's birth time as statx reports it, in 100-ns ticks since 1601.
std::uint64_t birthTicks(const std::string& path) {
    struct statx s {};
    // If the file system keeps no birth time, the mask lacks STATX_BTIME and the test fails here
    // instead of comparing against a zero time.
    EXPECT_EQ(0, ::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &s));
    EXPECT_TRUE(s.stx_mask & STATX_BTIME);
    // Adds the 11644473600 seconds between 1601 and 1970, scales by 10^7 ticks per second, then
    // adds the nanoseconds divided by 100, truncated; tv_sec 0 with 250 ns gives
    // 116444736000000002.
    return (static_cast<std::uint64_t>(s.stx_btime.tv_sec) + 11644473600ull) * 10000000ull + s.stx_btime.tv_nsec / 100;
}

// A file descriptor that closes itself.
struct Fd {
    // close() sets fd to -1, so calling it early and then destroying the object closes the
    // descriptor only once.
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
};

// Another process that holds a file open for writing until released.
class WriterProcess {
public:
    // Forks a child that opens the path for writing, reports 'y' or 'n' over the ready pipe, then
    // blocks on the hold pipe. Because the parent reads that report before returning, any open the
    // child made is already in place when the constructor ends. If a pipe cannot be made, writing
    // stays false, which the tests assert against.
    explicit WriterProcess(const std::string& path) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            // The child first closes its copy of the hold pipe's write end; otherwise that copy
            // would keep the pipe open, and its read would never see end of file.
            const int fd = ::open(path.c_str(), O_WRONLY);
            char c = fd >= 0 ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1) _exit(1);
            if (::read(hold[0], &c, 1) < 0) _exit(1);  // returns 0 once the parent closes its end
            _exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        char c = 'n';
        // The parent has already closed its copy of ready[1], so a child that dies before
        // reporting makes this read return 0 rather than block. writing is true only for a 'y'.
        writing = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        holdFd = hold[1];
    }
    ~WriterProcess() { release(); }
    // Closing the hold end makes the child's read return 0, so the child exits and its descriptor
    // closes; waitpid then waits for that exit, so the file is no longer held once release
    // returns. Setting holdFd to -1 makes a second call, such as the destructor's, do nothing.
    void release() {
        if (holdFd < 0) return;
        ::close(holdFd);
        holdFd = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    bool writing = false;

private:
    pid_t pid = -1;
    int holdFd = -1;
};

}  // namespace

// --- MultiByteToWideChar -------------------------------------------------------------------------

struct WidenCase {
    const char* name;
    std::string bytes;  // without the terminating NUL, which is converted as well
    std::u16string units;  // with the converted NUL
    friend void PrintTo(const WidenCase& c, std::ostream* os) { *os << c.name; }
};

class WidenTable : public ::testing::TestWithParam<WidenCase> {};

// Every expected string ends in one NUL unit because widen converts the counted terminator.
TEST_P(WidenTable, ConvertsTheBytesAndTheCountedNul) {
    const WidenCase& c = GetParam();
    EXPECT_EQ(widen(c.bytes), c.units);
}

// Code points above U+FFFF become a surrogate pair, so with the NUL they take three units. Under
// the escape rule above, the byte 0xE9 in "caf\xE9" gives 0xE9 - 0x80 = 0x69, and 0xDC80 + 0x69 =
// 0xDCE9.
INSTANTIATE_TEST_SUITE_P(
    Utf8, WidenTable,
    ::testing::Values(
        WidenCase{"ascii", "abc", std::u16string(u"abc\0", 4)},
        WidenCase{"empty", "", std::u16string(1, u'\0')},
        WidenCase{"two_byte", "\xC3\xA9", std::u16string(u"\u00E9\0", 2)},
        WidenCase{"three_byte", "\xE2\x82\xAC", std::u16string(u"\u20AC\0", 2)},
        WidenCase{"four_byte_pair", "\xF0\x9F\x93\xB7", std::u16string(u"\U0001F4F7\0", 3)},
        WidenCase{"low_surrogate_dc80", "\xF0\x9F\x92\x80", std::u16string(u"\U0001F480\0", 3)},
        WidenCase{"replacement_char", "\xEF\xBF\xBD", std::u16string(u"\uFFFD\0", 2)},
        // Each byte of an invalid sequence: U+DC80 + (byte - 0x80).
        WidenCase{"lone_high_byte", "a\xFFz", {u'a', 0xDCFF, u'z', 0}},
        WidenCase{"latin1_e_acute", "caf\xE9", {u'c', u'a', u'f', 0xDCE9, 0}},
        WidenCase{"truncated_at_end", "\xE2\x82", {0xDCE2, 0xDC82, 0}},
        WidenCase{"truncated_before_ascii", "\xE2\x82" "A", {0xDCE2, 0xDC82, u'A', 0}},
        WidenCase{"truncated_four", "\xF0\x9F\x92", {0xDCF0, 0xDC9F, 0xDC92, 0}},
        WidenCase{"stray_continuation", "\x80\xBF", {0xDC80, 0xDCBF, 0}},
        WidenCase{"overlong_nul", "\xC0\x80", {0xDCC0, 0xDC80, 0}},
        WidenCase{"overlong_three", "\xE0\x80\xAF", {0xDCE0, 0xDC80, 0xDCAF, 0}},
        WidenCase{"surrogate_encoded", "\xED\xA0\x80", {0xDCED, 0xDCA0, 0xDC80, 0}},
        WidenCase{"above_10ffff", "\xF4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80, 0}},
        WidenCase{"max_code_point", "\xF4\x8F\xBF\xBF", std::u16string(u"\U0010FFFF\0", 3)},
        WidenCase{"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b\0", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MultiByteToWideChar, CountsFirstThenFillsABufferOfThatSize) {
    // sizeof gives 11 bytes here: 4 for "scan", 2 for the two-byte sequence, 4 for ".jpg" and the
    // NUL. They convert to 4 + 1 + 4 + 1 = 10 units, which is why n is 10.
    const char text[] = "scan\xC3\xA9.jpg";
    const int n = MultiByteToWideChar(CP_ACP, 0, text, sizeof text, nullptr, 0);
    ASSERT_EQ(n, 10);
    // The buffer is prefilled with 'x' so that any unit the second call leaves unwritten shows up
    // in the comparison.
    std::u16string out(10, u'x');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, sizeof text, &out[0], n), 10);
    EXPECT_EQ(out, std::u16string(u"scan\u00E9.jpg\0", 10));
}

TEST(MultiByteToWideChar, MinusOneMeansNulTerminatedWithTheNul) {
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
}

// Each call differs from a working one in a single argument, so a result of 0 shows that argument
// alone is refused; the first needs 4 units but offers 2.
TEST(MultiByteToWideChar, FailsWithZeroWhereWindowsRefuses) {
    WCHAR small[2];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 4, small, 2), 0) << "buffer too small";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, nullptr, 0), 0) << "empty input";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 4, nullptr, 0), 0) << "no input";
    EXPECT_EQ(MultiByteToWideChar(65001, 0, "abc", 4, nullptr, 0), 0) << "other code page";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 1, "abc", 4, nullptr, 0), 0) << "flags";
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 8, "caf\xE9", 5, nullptr, 0), 0) << "MB_ERR_INVALID_CHARS";
}

// --- CreateFileW ---------------------------------------------------------------------------------

class CreateFileWTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string file = dir / "scan.jpg";
    // Each test gets a fresh folder holding scan.jpg with the bytes "picture".
    void SetUp() override { writeFile(file, "picture"); }
};

TEST_F(CreateFileWTest, OpensARegularFileAndThroughALinkToOne) {
    fs::create_symlink(file, dir / "link.jpg");
    EXPECT_TRUE(opens(file));
    EXPECT_TRUE(opens(dir / "link.jpg"));
}

// A FIFO is among the refused entries, so the open returns instead of waiting for a writer to
// appear.
TEST_F(CreateFileWTest, RefusesWhatIsNotAnOpenableFile) {
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink(dir / "folder.jpg", dir / "folderlink.jpg");
    fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
    for (const std::string name : {"folder.jpg", "folderlink.jpg", "dangling.jpg", "missing.jpg", "pipe.jpg"}) {
        EXPECT_FALSE(opens(dir / name)) << name;
    }
    EXPECT_FALSE(opens(""));
}

// Each call changes one argument from those openForTimes passes; the last one gives a null path.
TEST_F(CreateFileWTest, RefusesArgumentsTheProgramNeverPasses) {
    const std::u16string path = widen(file);
    EXPECT_EQ(CreateFileW(path.c_str(), 0x40000000u, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, 3, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, 1, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0x02000000u, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST_F(CreateFileWTest, AnUnpairedSurrogateNoNameWidensToNamesNoFile) {
    // U+DC41 would be the byte "A", which is valid UTF-8 and so never escaped.
    writeFile(dir / "A", "x");
    // Each unit is either a high surrogate with no low one after it or lies outside U+DC80 to
    // U+DCFF, the range widen uses for escaped bytes. So no unit names a byte, and even with a
    // file called A present, the open fails with ERROR_FILE_NOT_FOUND.
    for (const char16_t unit : {char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC41), char16_t(0xDC7F),
                                char16_t(0xDD00), char16_t(0xDFFF)}) {
        std::u16string path = widen(dir.str() + "/");
        // The u16string no longer ends in a NUL unit, but c_str() still terminates the path after
        // the surrogate.
        path.back() = unit;  // in place of the widened NUL
        EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE) << std::hex << unit;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << std::hex << unit;
    }
}

TEST_F(CreateFileWTest, EveryNameWidensToATextThatOpensThatFileAlone) {
    // Names side by side that a lossy widening would confuse; each file has a write time of its own.
    const std::string names[] = {
        "caf\xC3\xA9.png", "caf\xE9.png", "caf\xEF\xBF\xBD.png", "caf\xEF\xBF\xBD\xEF\xBF\xBD.png",
        "trunc\xE2\x82.png", "over\xC0\xAF.png", "over\xE0\x80\xAF.png", "sur\xED\xA0\x80.png",
        "skull\xF0\x9F\x92\x80.png", "skull\x80.png", "skull\xF0\x9F\x92.png", "\xFF\xFE.png",
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        writeFile(dir / names[i], "x");
        // Each file is written i seconds after the same base, so the time read back identifies
        // which file a name reached; index 3 expects (1704067200 + 3 + 11644473600) * 10^7 ticks.
        testsupport::setWriteTime(dir / names[i], 1704067200 + static_cast<std::int64_t>(i));
    }
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const HANDLE h = openForTimes(dir / names[i]);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << i;
        FILETIME write{};
        EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
        CloseHandle(h);
        EXPECT_EQ(ticks(write), (1704067200ull + i + 11644473600ull) * 10000000ull) << i;
    }
}

TEST_F(CreateFileWTest, RefusesWhileThisProcessWritesAndOpensOnceItStops) {
    // A write-only, a read-write and an appending descriptor each block the open while they are
    // held, and closing each one lets the open through.
    for (int flags : {O_WRONLY, O_RDWR, O_WRONLY | O_APPEND}) {
        Fd writer(::open(file.c_str(), flags));
        ASSERT_GE(writer.fd, 0);
        EXPECT_FALSE(opens(file)) << flags;
        writer.close();
        EXPECT_TRUE(opens(file)) << flags;
    }
}

TEST_F(CreateFileWTest, LeavesTheCauseOfAFailureForGetLastError) {
    fs::create_directory(dir / "folder.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
    writeFile(dir / "held.jpg", "half a picture");
    Fd writer(::open((dir / "held.jpg").c_str(), O_WRONLY));
    ASSERT_GE(writer.fd, 0);
    struct Case {
        std::string path;
        DWORD dwShareMode;
        DWORD error;
    };
    // The held.jpg case relies on writer staying open through the loop. A path through the regular
    // file scan.jpg gives ERROR_PATH_NOT_FOUND, and the last case's ERROR_INVALID_PARAMETER is
    // what the check after the successful open expects to find unchanged.
    const Case cases[] = {
        {dir / "held.jpg", FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {dir / "missing.jpg", FILE_SHARE_READ, ERROR_FILE_NOT_FOUND},
        {dir / "scan.jpg/inner.jpg", FILE_SHARE_READ, ERROR_PATH_NOT_FOUND},
        {"", FILE_SHARE_READ, ERROR_PATH_NOT_FOUND},
        {dir / "folder.jpg", FILE_SHARE_READ, ERROR_ACCESS_DENIED},
        {dir / "pipe.jpg", FILE_SHARE_READ, ERROR_ACCESS_DENIED},
        {file, 3, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        const HANDLE h = CreateFileW(widen(c.path).c_str(), GENERIC_READ, c.dwShareMode, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // A successful open leaves the last failure's cause in place, as on Windows.
    EXPECT_TRUE(opens(file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(CreateFileWTest, ReadersDoNotStandInTheWay) {
    Fd reader(::open(file.c_str(), O_RDONLY));
    ASSERT_GE(reader.fd, 0);
    // Both a plain descriptor and an earlier handle stay open while the further open succeeds.
    HANDLE first = openForTimes(file);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(opens(file));
    EXPECT_TRUE(CloseHandle(first));
}

TEST_F(CreateFileWTest, RefusesWhileAnotherProcessWrites) {
    // The writer lives in another process, so the refusal cannot come from anything this process's
    // own descriptors record.
    WriterProcess writer(file);
    ASSERT_TRUE(writer.writing);
    EXPECT_FALSE(opens(file));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    writer.release();
    EXPECT_TRUE(opens(file));
}

TEST_F(CreateFileWTest, RefusesAFileWithoutReadAccess) {
    ::chmod(file.c_str(), 0200);
    // The lambda's exit code tells the outcomes apart: 0 means the open was refused with
    // ERROR_ACCESS_DENIED, 1 means it opened, and 2 means some other error.
    EXPECT_EQ(testsupport::runAsUnprivileged([&] {
        if (opens(file)) return 1;
        return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
    }), 0);
}

TEST_F(CreateFileWTest, OpensWhereTheWriterTestCannotBeMade) {
    // Only the file's owner may lease it; another user gets no answer, and the open goes ahead.
    Fd writer(::open(file.c_str(), O_WRONLY));
    ASSERT_GE(writer.fd, 0);
    EXPECT_EQ(testsupport::runAsUnprivileged([&] { return opens(file) ? 0 : 1; }), 0);
}

namespace {

// Reads the file's times again and again while another process keeps opening it for writing, and
// so often breaks a lease; a second thread, which blocks no signal, waits meanwhile. Ends the
// process with exit code 0.
[[noreturn]] void readTimesAgainstAWriter(const std::string& file) {
    std::promise<void> finished;
    // The thread blocks on the future until set_value below, so a second thread is running for the
    // whole read loop; it is joined before the process exits.
    std::thread waiting([done = finished.get_future()] { done.wait(); });
    const pid_t writer = ::fork();
    if (writer == 0) {
        // Each write open by the child can break a read lease the parent holds at that moment.
        for (int i = 0; i < 60000; ++i) {
            const int fd = ::open(file.c_str(), O_WRONLY);
            if (fd >= 0) ::close(fd);
        }
        _exit(0);
    }
    int status = 0;
    // WNOHANG lets the parent keep opening until the child has exited; refused opens, such as
    // while the child holds the file, are simply tried again.
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        const HANDLE h = openForTimes(file);
        if (h == INVALID_HANDLE_VALUE) continue;
        FILETIME write{};
        GetFileTime(h, nullptr, nullptr, &write);
        CloseHandle(h);
    }
    finished.set_value();
    waiting.join();
    // A clean exit with code 0 is what EXPECT_EXIT checks; ending by a signal would give a
    // different status.
    std::exit(0);
}

}  // namespace

TEST_F(CreateFileWTest, ALeaseBreakNeverEndsTheProcessWithOtherThreadsRunning) {
    // A process of its own, started afresh, with SIGIO at its default action, which ends it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output on stderr, so only the exit code decides the test.
    EXPECT_EXIT(readTimesAgainstAWriter(file), ::testing::ExitedWithCode(0), "");
}

// --- GetFileTime ---------------------------------------------------------------------------------

struct WriteTimeCase {
    const char* name;
    std::int64_t seconds;
    long nanoseconds;
    std::uint64_t ticks;
    friend void PrintTo(const WriteTimeCase& c, std::ostream* os) { *os << c.name; }
};

class WriteTimeTable : public ::testing::TestWithParam<WriteTimeCase> {};

TEST_P(WriteTimeTable, GivesTicksSince1601) {
    const WriteTimeCase& c = GetParam();
    TempDir dir;
    const std::string file = dir / "f";
    writeFile(file, "x");
    // setWriteTime sets the access time as well, so both slots are expected to hold the same
    // ticks.
    testsupport::setWriteTime(file, c.seconds, c.nanoseconds);
    HANDLE h = openForTimes(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME write{}, access{};
    EXPECT_TRUE(GetFileTime(h, nullptr, &access, &write));
    CloseHandle(h);
    EXPECT_EQ(ticks(write), c.ticks);
    EXPECT_EQ(ticks(access), c.ticks);  // setWriteTime sets both
}

// 0 seconds gives 11644473600 * 10^7 ticks, and -1 gives 10^7 fewer; for 123456789 ns, dividing by
// 100 gives 1234567 ticks, and the last two digits are dropped.
INSTANTIATE_TEST_SUITE_P(
    Times, WriteTimeTable,
    ::testing::Values(WriteTimeCase{"new_year_2024", 1704067200, 0, 133485408000000000ull},
                      WriteTimeCase{"sub_second_truncated", 1704067200, 123456789, 133485408001234567ull},
                      WriteTimeCase{"unix_epoch", 0, 0, 116444736000000000ull},
                      WriteTimeCase{"before_1970", -1, 0, 116444735990000000ull}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetFileTime, CreationIsTheBirthTimeAndLastWriteTheModificationTime) {
    TempDir dir;
    const std::string file = dir / "f";
    writeFile(file, "x");
    const std::uint64_t born = birthTicks(file);
    // Written a minute after it was created.
    testsupport::setWriteTime(file, static_cast<std::int64_t>(born / 10000000ull) - 11644473600 + 60);
    HANDLE h = openForTimes(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME creation{}, write{};
    ASSERT_TRUE(GetFileTime(h, &creation, nullptr, &write));
    CloseHandle(h);
    EXPECT_EQ(ticks(creation), born);
    EXPECT_GT(ticks(write), ticks(creation));
    EXPECT_LT(ticks(write) - ticks(creation), 61 * 10000000ull);
}

TEST(GetFileTime, FailsForCreationWhereTheFileSystemKeepsNoBirthTime) {
    // Files under /proc report no birth time, so asking for the creation time fails the whole
    // call, and write is left at its zeroed value; without that request, the call succeeds.
    HANDLE h = openForTimes("/proc/version");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME creation{}, write{};
    EXPECT_FALSE(GetFileTime(h, &creation, nullptr, nullptr));
    EXPECT_FALSE(GetFileTime(h, &creation, nullptr, &write)) << "no slot is filled on failure";
    EXPECT_EQ(ticks(write), 0u);
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
    CloseHandle(h);
}

TEST(GetFileTime, FailsForAnInvalidHandle) {
    FILETIME write{};
    EXPECT_FALSE(GetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, &write));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// --- removeFile ----------------------------------------------------------------------------------

class RemoveFileTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir outside;
    std::string file = dir / "scan.jpg";
    // The targets lie outside dir so that deleting a link can be checked against a target that
    // must stay.
    std::string target = outside / "target.jpg";
    void SetUp() override {
        writeFile(file, "picture");
        writeFile(target, "elsewhere");
    }
};

TEST_F(RemoveFileTest, DeletesFilesLinksAndOtherEntries) {
    fs::create_symlink(target, dir / "tofile");
    fs::create_directory(outside / "folder");
    fs::create_symlink(outside / "folder", dir / "tofolder");
    fs::create_symlink(outside / "gone", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    // A reader holding scan.jpg open does not stop its deletion.
    Fd reader(::open(file.c_str(), O_RDONLY));
    for (const std::string name : {"scan.jpg", "tofile", "tofolder", "dangling", "pipe"}) {
        EXPECT_EQ(removeFile((dir / name).c_str()), 0) << name;
        // symlink_status does not follow links, so a link left behind, even a dangling one, would
        // still be seen.
        EXPECT_EQ(fs::symlink_status(dir / name).type(), fs::file_type::not_found) << name;
    }
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_directory(outside / "folder"));
}

TEST_F(RemoveFileTest, NeverDeletesAFolder) {
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "full");
    writeFile(dir / "full/inner.jpg", "x");
    for (const std::string name : {"empty", "full"}) {
        // removeFile returns nonzero for a folder whether it is empty or not, and the folder and
        // its contents stay.
        EXPECT_NE(removeFile((dir / name).c_str()), 0) << name;
        EXPECT_TRUE(fs::is_directory(dir / name)) << name;
    }
    EXPECT_TRUE(fs::exists(dir / "full/inner.jpg"));
}

TEST_F(RemoveFileTest, KeepsAReadOnlyFileUntilItIsWritableAgain) {
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // With no write bit set, the call fails with errno EACCES; once the mode is writable again,
    // the same call deletes the file.
    EXPECT_NE(removeFile(file.c_str()), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(fs::exists(file));
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(removeFile(file.c_str()), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(RemoveFileTest, FailsForWhatIsGone) {
    EXPECT_NE(removeFile((dir / "missing").c_str()), 0);
    EXPECT_NE(removeFile(""), 0);
    // A missing name, an empty string and a null pointer each give a nonzero result.
    EXPECT_NE(removeFile(nullptr), 0);
}

TEST_F(RemoveFileTest, KeepsAFileThisProcessWritesUntilItIsClosed) {
    Fd writer(::open(file.c_str(), O_WRONLY));
    ASSERT_GE(writer.fd, 0);
    // While this process holds a write descriptor, deletion fails with errno EBUSY; after the
    // close it succeeds.
    EXPECT_NE(removeFile(file.c_str()), 0);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(fs::exists(file));
    writer.close();
    EXPECT_EQ(removeFile(file.c_str()), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(RemoveFileTest, KeepsAFileAnotherProcessWrites) {
    WriterProcess writer(file);
    ASSERT_TRUE(writer.writing);
    EXPECT_NE(removeFile(file.c_str()), 0);
    EXPECT_TRUE(fs::exists(file));
    writer.release();
    EXPECT_EQ(removeFile(file.c_str()), 0);
}

TEST_F(RemoveFileTest, RemovesALinkWhoseTargetIsBeingWritten) {
    fs::create_symlink(target, dir / "link.jpg");
    Fd writer(::open(target.c_str(), O_WRONLY));
    // Only the link is removed, and the writer on its target does not stand in the way.
    EXPECT_EQ(removeFile((dir / "link.jpg").c_str()), 0);
    EXPECT_TRUE(fs::exists(target));
}

TEST_F(RemoveFileTest, DeletesAFileThisUserCannotRead) {
    // Deleting needs write access to the folder, not read access to the file.
    ::chown(dir.str().c_str(), 65534, 65534);
    ::chmod(file.c_str(), 0600);
    // runAsUnprivileged yields 0 only when removeFile returned 0 inside it.
    EXPECT_EQ(testsupport::runAsUnprivileged([&] { return removeFile(file.c_str()) == 0 ? 0 : 1; }), 0);
    EXPECT_FALSE(fs::exists(file));
}
