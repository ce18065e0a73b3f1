// Kit layer: logging. A log object collects streamed pieces and writes one line when it ends:
// "[notice ] module: message" on standard output, "[ error ] module: message" on standard error,
// with "module: " only for a non-empty module name. Pieces are joined without blanks.
// Tests replace the console with a sink (ofkit::setLogSink). No threshold, no file channel.
#pragma once

#include <functional>
#include <sstream>
#include <string>

enum ofLogLevel { OF_LOG_VERBOSE, OF_LOG_NOTICE, OF_LOG_WARNING, OF_LOG_ERROR, OF_LOG_FATAL_ERROR, OF_LOG_SILENT };

class ofLog {
public:
    ofLog(ofLogLevel level, const std::string& module);
    ~ofLog();
    ofLog(const ofLog&) = delete;
    ofLog& operator=(const ofLog&) = delete;

    template <typename T>
    ofLog& operator<<(const T& piece) {
        message << piece;
        return *this;
    }

private:
    ofLogLevel level;
    std::string module;
    std::ostringstream message;
};

// A single string argument is the module name, never the message.
class ofLogNotice : public ofLog {
public:
    explicit ofLogNotice(const std::string& module = "") : ofLog(OF_LOG_NOTICE, module) {}
};

class ofLogError : public ofLog {
public:
    explicit ofLogError(const std::string& module = "") : ofLog(OF_LOG_ERROR, module) {}
};

namespace ofkit {

using LogSink = std::function<void(ofLogLevel level, const std::string& module, const std::string& message)>;

// Routes every finished line to `sink` instead of the console; an empty sink restores the console.
void setLogSink(LogSink sink);

// The console form of one line, without the line end.
std::string formatLogLine(ofLogLevel level, const std::string& module, const std::string& message);

}  // namespace ofkit
