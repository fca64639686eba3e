/*
 * Turns JSON text into a tree of JsonValue by recursive descent and searches such a tree by key.
 * One position moves through the text, and value() picks the kind from the next character and
 * calls itself for object fields and array items. Syntax errors are thrown from wherever they are
 * met, so a caller gets a complete tree or an exception with the offset. The search then follows
 * the finished tree in document order.
 */
#include "json_value.h"

#include <cstdlib>
#include <stdexcept>

namespace sblflash_test {
namespace {

class Parser {
  public:
    explicit Parser(const std::string& t) : t_(t) {}

    // The check after the value is what refuses a second one: for "{} {}" the first object ends at
    // offset 2, space() moves to 3, and the text has not ended there.
    JsonValue document() {
        JsonValue v = value();
        space();
        if (i_ != t_.size()) {
            fail("trailing characters");
        }
        return v;
    }

  private:
    [[noreturn]] void fail(const std::string& why) {
        throw std::runtime_error("JSON: " + why + " at offset " + std::to_string(i_));
    }
    void space() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) {
            ++i_;
        }
    }
    // Skips white space first, so the structural characters may have space around them. On a
    // mismatch that space stays consumed, but the character itself is left for the next attempt.
    bool take(char c) {
        space();
        if (i_ < t_.size() && t_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) {
            fail(std::string("expected '") + c + "'");
        }
    }
    // Expects the caller to have skipped white space. compare() clips to what is left of the text,
    // so a cut "tru" is unequal rather than read past the end. Only a prefix is matched: in
    // [truex] the x is left over, and the expect() for the closing bracket refuses it.
    bool word(const char* w) {
        const std::string s(w);
        if (t_.compare(i_, s.size(), s) == 0) {
            i_ += s.size();
            return true;
        }
        return false;
    }
    std::string string() {
        expect('"');
        std::string s;
        // Also stops at the end of the text, so that the closing expect() reports an unterminated
        // string.
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            if (c == '\\') {
                if (i_ >= t_.size()) {
                    fail("cut escape");
                }
                const char e = t_[i_++];
                switch (e) {
                    case 'n':
                        c = '\n';
                        break;
                    case 'r':
                        c = '\r';
                        break;
                    case 't':
                        c = '\t';
                        break;
                    case 'b':
                        c = '\b';
                        break;
                    case 'f':
                        c = '\f';
                        break;
                    case 'u':
                        if (i_ + 4 > t_.size()) {
                            fail("cut \\u escape");
                        }
                        c = static_cast<char>(std::strtol(t_.substr(i_, 4).c_str(), nullptr, 16));
                        i_ += 4;
                        break;
                    case '"':
                    case '\\':
                    case '/':
                        c = e;
                        break;
                    default:
                        fail(std::string("bad escape \\") + e);
                }
            } else if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
            }
            s += c;
        }
        expect('"');
        return s;
    }
    // A number by JSON's grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    double number() {
        const size_t start = i_;
        // Returns how many digits were passed; each caller treats zero as an error where the
        // grammar needs at least one.
        const auto digits = [this] {
            const size_t from = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') {
                ++i_;
            }
            return i_ - from;
        };
        const auto at = [this](char c) { return i_ < t_.size() && t_[i_] == c; };
        if (at('-')) {
            ++i_;
        }
        // A leading zero stands alone. For {"a": 01x} the number ends after the 0, and the
        // object's expect() then fails on the 1.
        if (at('0')) {
            ++i_;
        } else if (digits() == 0) {
            // value() comes here for whatever it does not recognise, so a misspelt word such as
            // tru is reported here too.
            fail("bad value");
        }
        if (at('.')) {
            ++i_;
            if (digits() == 0) {
                fail("digits expected after '.'");
            }
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) {
                ++i_;
            }
            if (digits() == 0) {
                fail("digits expected in the exponent");
            }
        }
        // strtod sees only the slice checked above, so forms it would accept by itself, such as
        // hexadecimal or inf, cannot get in.
        return std::strtod(t_.substr(start, i_ - start).c_str(), nullptr);
    }
    JsonValue value() {
        space();
        if (i_ >= t_.size()) {
            fail("value expected");
        }
        // Starts as Null with b false, which is why the branch for null sets nothing and the one
        // for false sets only the kind.
        JsonValue v;
        const char c = t_[i_];
        if (c == '{') {
            ++i_;
            v.kind = JsonValue::Kind::Object;
            // The empty object is handled before the loop, because the loop demands a member after
            // the brace and after every comma. That is also how {"a": 1,} is refused: string()
            // finds no opening quote.
            if (take('}')) {
                return v;
            }
            do {
                space();
                const std::string key = string();
                expect(':');
                // The value is parsed before emplace() can report a duplicate, so the offset in
                // that error lies after the second value. The key joins keys only once it is in
                // fields, which keeps the two in step for findAll.
                if (!v.fields.emplace(key, value()).second) {
                    fail("duplicate key " + key);
                }
                v.keys.push_back(key);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = JsonValue::Kind::Array;
            if (take(']')) {
                return v;
            }
            do {
                v.items.push_back(value());
            } while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.str = string();
        } else if (word("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.b = true;
        } else if (word("false")) {
            v.kind = JsonValue::Kind::Bool;
        } else if (word("null")) {
        } else {
            v.kind = JsonValue::Kind::Number;
            v.num = number();
        }
        return v;
    }

    // A reference, not a copy: the text must outlive the parser, as it does within parseJson's
    // single expression.
    const std::string& t_;
    size_t i_ = 0;
};

}  // namespace

JsonValue parseJson(const std::string& text) {
    return Parser(text).document();
}

// The pointers refer into v itself, so they hold only while v lives and is not changed. Nothing
// found gives an empty vector.
std::vector<const JsonValue*> findAll(const JsonValue& v, const std::string& key) {
    std::vector<const JsonValue*> found;
    // The lambda is handed itself as self in order to recurse. It goes by keys, not by the sorted
    // map, to keep document order, and it searches inside a matching value too. Scalars have
    // neither keys nor items, which ends the recursion.
    const auto walk = [&](const auto& self, const JsonValue& x) -> void {
        for (const std::string& name : x.keys) {
            const JsonValue& field = x.fields.at(name);
            if (name == key) {
                found.push_back(&field);
            }
            self(self, field);
        }
        for (const auto& item : x.items) {
            self(self, item);
        }
    };
    walk(walk, v);
    return found;
}

}  // namespace sblflash_test
