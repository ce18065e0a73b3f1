// Tests of the GLFW/OpenGL backend's start in a child process: with no display, or an X server
// without OpenGL (GLX), ofCreateWindow writes one error line naming the cause and the process
// exits 1; with both it opens, runs and exits 0 quietly.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs argv with DISPLAY and WAYLAND_DISPLAY removed (the command may set DISPLAY itself).
Outcome run(const std::vector<std::string>& argv) {
    testsupport::TempDir dir;
    const std::string outPath = dir / "out";
    const std::string errPath = dir / "err";
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) _exit(126);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    Outcome o;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    o.out = testsupport::readFile(outPath);
    o.err = testsupport::readFile(errPath);
    return o;
}

TEST(GlStart, OneErrorLineAndExitOneWithoutDisplayOrOpenGl) {
    const std::string helper = GL_HELPER;
    const std::string xvfb = WITH_XVFB;
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int exitCode;
        const char* cause;  // nullptr: no error expected
    };
    const Case cases[] = {
        {"no display", {helper, "open"}, 1, "DISPLAY"},
        {"X server without GLX", {"/bin/bash", xvfb, "--xvfb-arg", "-extension", "--xvfb-arg", "GLX", helper, "open"}, 1,
         "GLX"},
        {"X server with GLX", {"/bin/bash", xvfb, helper, "open"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.argv);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_EQ(o.out, "");
        if (!c.cause) {
            EXPECT_EQ(o.err, "");
            continue;
        }
        EXPECT_EQ(o.err.rfind("[ error ] Cannot open the window: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.cause), std::string::npos) << o.err;
        ASSERT_FALSE(o.err.empty());
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "more than one line: " << o.err;
    }
}

}  // namespace
