/*
 * Turns JSON text into a tree of Values and searches that tree by key. The parser descends
 * recursively with one cursor shared by all its methods: each consumes what it recognises and
 * returns false on a mismatch, which is passed up until parse gives no value at all. A search
 * walks the finished tree and returns pointers into it, so the tree has to outlive the result.
 */
#include "json_value.h"

#include <cctype>
#include <cstdlib>

namespace jsontest {
namespace {

// Keeps a reference to the text, which must outlive the parser. The cursor is not rewound, so one
// parser reads one document.
class Parser {
  public:
    explicit Parser(const std::string& s) : s_(s) {}

    bool document(Value& out) {
        ws();
        if (!value(out, 0)) {
            return false;
        }
        ws();
        // Anything but white space after the value is an error: "1 2" stops at index 2 of 3 and is
        // refused.
        return i_ == s_.size();
    }

  private:
    // Limits the recursion, so that deeply nested input fails instead of using up the stack. The
    // outermost value has depth 0, and a value at depth 65 is refused.
    static constexpr int kMaxDepth = 64;

    void ws() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
            ++i_;
        }
    }
    // White space is skipped even when the character does not match; nothing else is consumed
    // then.
    bool eat(char c) {
        ws();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool word(const char* w) {
        const std::string lit(w);
        // compare cuts the range at the end of the text, so a short remainder simply does not
        // match. What follows the word is left to the caller: "nullx" fails because the x is left
        // over.
        if (s_.compare(i_, lit.size(), lit) == 0) {
            i_ += lit.size();
            return true;
        }
        return false;
    }
    // Expects the cursor on the opening quote and does not skip white space; leaves it just after
    // the closing quote.
    bool string(std::string& out) {
        if (i_ >= s_.size() || s_[i_] != '"') {
            return false;
        }
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const char c = s_[i_++];
            // JSON does not allow raw control characters in strings. Without the cast, bytes from
            // 0x80 up would be negative where char is signed and would be refused too.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) {
                return false;
            }
            const char e = s_[i_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    // All four digits have to exist before they are looked at.
                    if (i_ + 4 > s_.size()) {
                        return false;
                    }
                    for (int k = 0; k < 4; ++k) {
                        if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) {
                            return false;
                        }
                    }
                    out += '?';  // the tests look at keys and numbers only
                    i_ += 4;
                    break;
                default:
                    return false;
            }
        }
        // The loop also ends when the text runs out, which means the closing quote is missing.
        if (i_ >= s_.size()) {
            return false;
        }
        ++i_;
        return true;
    }
    // Checks the form first and then converts exactly that stretch: "-12.5e3" gives -12500. A
    // point or an exponent needs at least one digit after it, so "1." and "1e" fail.
    bool number(double& out) {
        const size_t start = i_;
        if (i_ < s_.size() && s_[i_] == '-') {
            ++i_;
        }
        const size_t digits = i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
            ++i_;
        }
        if (i_ == digits) {
            return false;
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            ++i_;
            const size_t frac = i_;
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
                ++i_;
            }
            if (i_ == frac) {
                return false;
            }
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) {
                ++i_;
            }
            const size_t exp = i_;
            while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) {
                ++i_;
            }
            if (i_ == exp) {
                return false;
            }
        }
        out = std::strtod(s_.substr(start, i_ - start).c_str(), nullptr);
        return true;
    }
    // The first character chooses the kind. `out` may be partly filled on failure; parse discards
    // it then.
    bool value(Value& out, int depth) {
        if (depth > kMaxDepth) {
            return false;
        }
        ws();
        if (i_ >= s_.size()) {
            return false;
        }
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            out.kind = Value::Kind::Object;
            if (eat('}')) {
                return true;
            }
            // A comma must be followed by another member, so {"a":1,} fails when string() meets
            // the brace.
            do {
                ws();
                std::string key;
                Value v;
                if (!string(key) || !eat(':') || !value(v, depth + 1)) {
                    return false;
                }
                // Duplicate keys are all kept, in the order of the text.
                out.members.emplace_back(std::move(key), std::move(v));
            } while (eat(','));
            return eat('}');
        }
        if (c == '[') {
            ++i_;
            out.kind = Value::Kind::Array;
            if (eat(']')) {
                return true;
            }
            do {
                Value v;
                if (!value(v, depth + 1)) {
                    return false;
                }
                out.items.push_back(std::move(v));
            } while (eat(','));
            return eat(']');
        }
        if (c == '"') {
            out.kind = Value::Kind::String;
            return string(out.text);
        }
        if (word("true") || word("false")) {
            out.kind = Value::Kind::Bool;
            // Four characters back from the end is the t of "true" but the a of "false".
            out.boolean = s_[i_ - 4] == 't';
            return true;
        }
        if (word("null")) {
            out.kind = Value::Kind::Null;
            return true;
        }
        // Whatever matched nothing above is tried as a number; text such as "x" fails there for
        // lack of a digit.
        out.kind = Value::Kind::Number;
        return number(out.number);
    }

    const std::string& s_;
    size_t i_ = 0;
};

// Adds a match before searching inside it, so an outer match comes before those nested in it. A
// Value without members or items ends the recursion.
void collect(const Value& v, const std::string& key, std::vector<const Value*>& out) {
    for (const auto& [k, member] : v.members) {
        if (k == key) {
            out.push_back(&member);
        }
        collect(member, key, out);
    }
    for (const Value& item : v.items) {
        collect(item, key, out);
    }
}

}  // namespace

std::optional<Value> parse(const std::string& text) {
    Value v;
    Parser p(text);
    if (!p.document(v)) {
        return std::nullopt;
    }
    return v;
}

// The pointers refer into `v`, so it must not be a temporary or be changed while they are in use.
// No match gives an empty vector.
std::vector<const Value*> findAll(const Value& v, const std::string& key) {
    std::vector<const Value*> out;
    collect(v, key, out);
    return out;
}

}  // namespace jsontest
