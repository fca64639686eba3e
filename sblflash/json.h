// A JSON object built field by field, in insertion order (sblflash's --json output).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sblflash {

// Holds each value as ready JSON text. The adders return the object itself so that calls can be
// chained.
class JsonObject {
  public:
    JsonObject& add(const std::string& key, const std::string& value);
    // Without this overload a string literal would convert to bool in preference to std::string
    // and be written as true.
    JsonObject& add(const std::string& key, const char* value);
    JsonObject& add(const std::string& key, int64_t value);
    JsonObject& add(const std::string& key, uint64_t value);
    // The int and unsigned overloads widen explicitly; without them such arguments would be
    // ambiguous between the numeric and bool overloads.
    JsonObject& add(const std::string& key, int value) { return add(key, int64_t{value}); }
    JsonObject& add(const std::string& key, unsigned value) { return add(key, uint64_t{value}); }
    JsonObject& add(const std::string& key, double value);
    JsonObject& add(const std::string& key, bool value);
    JsonObject& add(const std::string& key, const JsonObject& value);
    JsonObject& add(const std::string& key, const std::vector<JsonObject>& values);
    // Appends every field of `other`.
    JsonObject& addAll(const JsonObject& other);
    std::string str() const;

  private:
    // `json` must already be valid JSON, as it is stored unescaped.
    JsonObject& raw(const std::string& key, const std::string& json);
    std::vector<std::pair<std::string, std::string>> fields_;
};

// The result includes the surrounding quotes.
std::string jsonString(const std::string& s);

}  // namespace sblflash
