// Kit layer: the log line's format and where finished lines go (console or a test's sink).
#include "ofLog.h"

#include <cstdio>
#include <mutex>

namespace {

struct LogState {
    std::mutex mutex;
    ofkit::LogSink sink;
};

LogState& state() {
    static LogState s;
    return s;
}

const char* levelName(ofLogLevel level) {
    switch (level) {
        case OF_LOG_VERBOSE: return "verbose";
        case OF_LOG_NOTICE: return "notice ";
        case OF_LOG_WARNING: return "warning";
        case OF_LOG_ERROR: return " error ";
        case OF_LOG_FATAL_ERROR: return "fatal  ";
        case OF_LOG_SILENT: break;
    }
    return "silent ";
}

}  // namespace

ofLog::ofLog(ofLogLevel level, const std::string& module) : level(level), module(module) {}

ofLog::~ofLog() {
    const std::string text = message.str();
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) {
        s.sink(level, module, text);
        return;
    }
    const std::string line = ofkit::formatLogLine(level, module, text) + "\n";
    // Errors go to standard error, everything else to standard output; flushed per line so that
    // a reader of a pipe sees lines as they happen.
    std::FILE* out = level >= OF_LOG_ERROR ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

namespace ofkit {

void setLogSink(LogSink sink) {
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sink = std::move(sink);
}

std::string formatLogLine(ofLogLevel level, const std::string& module, const std::string& message) {
    std::string line = "[";
    line += levelName(level);
    line += "] ";
    if (!module.empty()) {
        line += module;
        line += ": ";
    }
    line += message;
    return line;
}

}  // namespace ofkit
