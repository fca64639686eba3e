// A small JSON reader for the tests of the updater's --json output: the whole text must be one
// JSON value, and numbers can be looked up by key anywhere inside it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jsontest {

struct Value {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;                            // Array
    std::vector<std::pair<std::string, Value>> members;  // Object, in order
};

// Parses `text` (one value, white space around it allowed); std::nullopt when it is not JSON.
std::optional<Value> parse(const std::string& text);

// Every value stored under `key` in any object inside `v`, depth first.
std::vector<const Value*> findAll(const Value& v, const std::string& key);

}  // namespace jsontest
