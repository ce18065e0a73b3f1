// Program layer, settings reader: reads "settings.json" from the data folder once and holds the four
// values the program runs on, each falling back to its built-in default when missing or mistyped.
// Never writes, watches or reloads the file.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

class AppSettings {
public:
    AppSettings();

    // True when the file was opened and a JSON value was parsed from it. The values are set either way.
    bool load(const std::string& fileName);

    const std::string& getScanDirPath() const;
    float getScanDirCheckDurationSecf() const;
    int getNumScanFilesToKeep() const;
    float getFadeSpeed() const;

    // Lookups of one top-level key: a value of the wrong kind counts as missing, which logs one line
    // naming the key and gives back the default.
    std::string getString(const std::string& key, std::string defaultValue) const;
    int getInt(const std::string& key, int defaultValue) const;
    float getFloat(const std::string& key, float defaultValue) const;

private:
    void readValues();

    std::string scanDirPath;
    float scanDirCheckDurationSecf = 0.0f;
    int numScanFilesToKeep = 0;
    float fadeSpeed = 0.0f;
    nlohmann::json settingsJson;
};
