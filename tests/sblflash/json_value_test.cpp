// The tests' JSON reader itself: it must refuse what is not one JSON value, or a test could pass
// on output that no JSON client would read.
#include "json_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using sblflash_test::findAll;
using sblflash_test::JsonValue;
using sblflash_test::parseJson;

// Only std::runtime_error, the parser's own error type, counts as a refusal. Another exception,
// such as std::out_of_range, is not derived from it and would fail the test instead of passing for
// a rejected text.
bool parses(const std::string& text) {
    try {
        parseJson(text);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

TEST(JsonReader, AcceptsOneValueAndRefusesAnythingElse) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"{}", true},
        {" {\"a\": 1, \"b\": [true, false, null, \"x\\n\\u00e9\"], \"c\": {\"d\": -2.5e3}}\n",
         true},
        {"[]", true},
        {"", false},
        {"{", false},
        {"{\"a\": 1,}", false},
        {"{\"a\" 1}", false},
        {"{a: 1}", false},
        {"{\"a\": 01x}", false},
        {"{\"a\": 1.}", false},
        {"{\"a\": \"unterminated}", false},
        {"{\"a\": \"bad \\q escape\"}", false},
        {"{} {}", false},
        {"{\"a\": tru}", false},
        {"progress 50%\n{\"a\": 1}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parses(c.text), c.ok) << c.text;
    }
}

// The order of the results is checked as well as their number: 2 from the outer object, then 5
// from the array's item, then 7 from the object nested in that item. The size is asserted first
// because the indexing after it is unchecked.
TEST(JsonReader, FindsNumbersByKeyAtAnyDepth) {
    const JsonValue v = parseJson(
        "{\"retries\": 2, \"boards\": [{\"retries\": 5, \"x\": {\"retries\": 7}}], \"t\": true}");
    const auto found = findAll(v, "retries");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]->num, 2);
    EXPECT_EQ(found[1]->num, 5);
    EXPECT_EQ(found[2]->num, 7);
    const auto t = findAll(v, "t");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t[0]->b);
    // A key that occurs nowhere is an empty result, not an exception as with operator[].
    EXPECT_TRUE(findAll(v, "absent").empty());
}

}  // namespace
