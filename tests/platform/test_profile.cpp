// The text rules under the profile reader: integers as the class library
// reads them (decimal or "$" hexadecimal, 32 bits, a default otherwise) and
// the byte order marks that choose how a file's bytes are decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/codepage.h"
#include "platform/profile.h"

using namespace qv;

namespace {

TEST(ProfileText, IntegerConversion) {
    const struct {
        const char16_t* text;
        int32_t value;
    } rows[] = {
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        {u"2147483648", -7},
        {u"$7FFFFFFF", 2147483647},
        {u"$FFFFFFFF", -1},
        {u"$100000000", -7},
        {u"$000000001", 1},
        {u"-$10", -16},
        {u"$ff", 255},
        {u"12a", -7},
        {u"", -7},
        {u"-", -7},
    };
    for (const auto& row : rows)
        EXPECT_EQ(StrToIntDef(row.text, -7), row.value) << ToUtf8(row.text);
}

TEST(ProfileText, ByteOrderMarksChooseTheDecoding) {
    EXPECT_EQ(DecodeMarkedText(std::string("\xFF\xFE"
                                           "A\0\x7C\x01",
                                           6)),
              u"A\u017C");
    EXPECT_EQ(DecodeMarkedText("\xEF\xBB\xBF\xC5\xBC"), u"\u017C");
    EXPECT_EQ(DecodeMarkedText("abc"), u"abc");
}

} // namespace
