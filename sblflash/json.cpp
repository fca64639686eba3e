/*
 * Builds JSON text bottom-up: each add() turns its value into finished JSON at once and stores it
 * through raw(), and str() joins the stored pieces, escaping the keys only then. A nested object
 * is therefore a snapshot, and later changes to it do not reach the parent. Keys are not checked
 * for duplicates, so adding one twice writes it twice.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

namespace sblflash {

std::string jsonString(const std::string& s) {
    std::string o = "\"";
    // Unsigned, so that bytes from 0x80 up do not look like control characters; UTF-8 text passes
    // through unchanged.
    for (const unsigned char c : s) {
        switch (c) {
            case '"':
                o += "\\\"";
                break;
            case '\\':
                o += "\\\\";
                break;
            case '\n':
                o += "\\n";
                break;
            case '\r':
                o += "\\r";
                break;
            case '\t':
                o += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    o += buf;
                } else {
                    o += static_cast<char>(c);
                }
        }
    }
    return o + "\"";
}

JsonObject& JsonObject::raw(const std::string& key, const std::string& json) {
    fields_.emplace_back(key, json);
    return *this;
}

JsonObject& JsonObject::add(const std::string& key, const std::string& value) {
    return raw(key, jsonString(value));
}
JsonObject& JsonObject::add(const std::string& key, const char* value) {
    return raw(key, jsonString(value));
}
JsonObject& JsonObject::add(const std::string& key, int64_t value) {
    return raw(key, std::to_string(value));
}
JsonObject& JsonObject::add(const std::string& key, uint64_t value) {
    return raw(key, std::to_string(value));
}
JsonObject& JsonObject::add(const std::string& key, double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        return raw(key, "null");
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return raw(key, buf);
}
JsonObject& JsonObject::add(const std::string& key, bool value) {
    return raw(key, value ? "true" : "false");
}
JsonObject& JsonObject::add(const std::string& key, const JsonObject& value) {
    return raw(key, value.str());
}
JsonObject& JsonObject::add(const std::string& key, const std::vector<JsonObject>& values) {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        // The comma goes before each element but the first, so an empty list gives "[]".
        s += (i ? "," : "") + values[i].str();
    }
    return raw(key, s + "]");
}

JsonObject& JsonObject::addAll(const JsonObject& other) {
    fields_.insert(fields_.end(), other.fields_.begin(), other.fields_.end());
    return *this;
}

std::string JsonObject::str() const {
    std::string s = "{";
    for (size_t i = 0; i < fields_.size(); ++i) {
        s += (i ? "," : "") + jsonString(fields_[i].first) + ":" + fields_[i].second;
    }
    return s + "}";
}

}  // namespace sblflash
