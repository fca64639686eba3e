// A small JSON reader for the tests: sblflash's --json output parsed into values, so that the
// tests check fields rather than text.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sblflash_test {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;
    std::vector<std::string> keys;  // the object's keys in the document's order

    // Field access that fails loudly (std::out_of_range) when the key is missing.
    const JsonValue& operator[](const std::string& key) const {
        const auto it = fields.find(key);
        if (it == fields.end()) {
            throw std::out_of_range("no JSON field '" + key + "'");
        }
        return it->second;
    }
    const JsonValue& operator[](size_t i) const {
        if (i >= items.size()) {
            throw std::out_of_range("no JSON item " + std::to_string(i));
        }
        return items[i];
    }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    long long integer() const { return static_cast<long long>(num); }
};

// Parses one JSON document (surrounding white space allowed); throws std::runtime_error.
JsonValue parseJson(const std::string& text);

// Every value stored under `key` in any object inside `v`, depth first.
std::vector<const JsonValue*> findAll(const JsonValue& v, const std::string& key);

}  // namespace sblflash_test
