// Program layer, settings reader: parsing "settings.json" and the typed lookups with their defaults.
// Only the first JSON value of the file is read; whatever follows it is never looked at.
#include "AppSettings.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "ofMain.h"

namespace {

using json = nlohmann::json;

// Far beyond any settings file, yet small enough that a deep document costs little memory (each
// level is an allocation) and that the library's recursive operations, copy and dump among them,
// stay shallow. The parse itself keeps its own stack.
constexpr std::size_t maxNestingDepth = 512;

// The library's own document builder with a cap on nesting; a deeper document stops the parse and
// counts as unparseable. Going through the SAX entry point is also what allows parsing to end at the
// first complete value, which json::parse (strict about trailing text) does not.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
    explicit DepthLimitedBuilder(json& document) : json_sax_dom_parser(document, false) {}

    bool start_object(std::size_t elements) { return enter() && json_sax_dom_parser::start_object(elements); }
    bool end_object() {
        --depth;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t elements) { return enter() && json_sax_dom_parser::start_array(elements); }
    bool end_array() {
        --depth;
        return json_sax_dom_parser::end_array();
    }

private:
    bool enter() { return ++depth <= maxNestingDepth; }

    std::size_t depth = 0;
};

// The low 32 bits as a two's-complement number, spelt out because narrowing an out-of-range value
// to a signed type is only implementation-defined before C++20.
int lowBitsAsInt(std::uint64_t value) {
    const std::uint32_t low = static_cast<std::uint32_t>(value);
    if (low <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return static_cast<int>(low);
    return static_cast<int>(low - 0x80000000u) + std::numeric_limits<int>::min();
}

int numberToInt(const json& number) {
    if (number.is_number_unsigned()) return lowBitsAsInt(number.get<std::uint64_t>());
    if (number.is_number_integer()) return lowBitsAsInt(static_cast<std::uint64_t>(number.get<std::int64_t>()));
    // A floating value saturates outside the int range, where the cast would be undefined. The
    // parser rejects infinities and JSON has no NaN; a NaN would still end in the last branch.
    const double value = number.get<double>();
    if (value >= 2147483648.0) return std::numeric_limits<int>::max();
    if (value > -2147483649.0) return static_cast<int>(value);
    return std::numeric_limits<int>::min();
}

float numberToFloat(const json& number) {
    // Integers convert in one step: going through double first could round twice.
    if (number.is_number_unsigned()) return static_cast<float>(number.get<std::uint64_t>());
    if (number.is_number_integer()) return static_cast<float>(number.get<std::int64_t>());
    constexpr double largest = std::numeric_limits<float>::max();
    const double value = number.get<double>();
    if (value > largest) return std::numeric_limits<float>::max();
    if (value < -largest) return -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

}  // namespace

AppSettings::AppSettings() : scanDirPath(""), settingsJson(nullptr) {}

bool AppSettings::load(const std::string& fileName) {
    bool loaded = false;
    const std::string path = ofToDataPath(fileName, false);

    // Only a regular file is opened: on POSIX a folder opens as a stream and would pass for an empty
    // file, and opening a FIFO would wait for a writer for ever. Either is a file that cannot be opened.
    std::error_code ec;
    std::ifstream fileStream;
    if (std::filesystem::is_regular_file(path, ec)) fileStream.open(path);

    if (fileStream.is_open()) {
        DepthLimitedBuilder builder(settingsJson);
        loaded = json::sax_parse(fileStream, &builder, json::input_format_t::json, false, false);
        // Nothing of a partly read document stays behind.
        if (!loaded) settingsJson = nullptr;
    } else {
        ofLogError() << "Could not open settings file: " << fileName;
    }

    readValues();
    fileStream.close();
    return loaded;
}

void AppSettings::readValues() {
    scanDirPath = getString("scanDirPath", "C:/Orvanne/NewScan");
    scanDirCheckDurationSecf = getFloat("scanDirCheckDurationSecf", 2.0f);
    numScanFilesToKeep = getInt("numScanFilesToKeep", 5);
    fadeSpeed = getFloat("fadeSpeed", 5.0f);
}

const std::string& AppSettings::getScanDirPath() const {
    return scanDirPath;
}

float AppSettings::getScanDirCheckDurationSecf() const {
    return scanDirCheckDurationSecf;
}

int AppSettings::getNumScanFilesToKeep() const {
    return numScanFilesToKeep;
}

float AppSettings::getFadeSpeed() const {
    return fadeSpeed;
}

std::string AppSettings::getString(const std::string& key, std::string defaultValue) const {
    const auto found = settingsJson.find(key);
    if (found != settingsJson.end() && found->is_string()) return found->get<std::string>();
    ofLogError() << "Setting not found: " << key;
    return defaultValue;
}

int AppSettings::getInt(const std::string& key, int defaultValue) const {
    const auto found = settingsJson.find(key);
    if (found != settingsJson.end() && found->is_number()) return numberToInt(*found);
    ofLogNotice() << "Integer setting not found, using default: " << key;
    return defaultValue;
}

float AppSettings::getFloat(const std::string& key, float defaultValue) const {
    const auto found = settingsJson.find(key);
    if (found != settingsJson.end() && found->is_number()) return numberToFloat(*found);
    ofLogNotice() << "Float setting not found, using default: " << key;
    return defaultValue;
}
