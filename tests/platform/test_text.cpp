#include <gtest/gtest.h>

#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/text.h"

using namespace qv;

TEST(Text, FormatFillsPlaceholders) {
    EXPECT_EQ(Format(u"%s: %s", {u"Archiver", u"x"}), u"Archiver: x");
    EXPECT_EQ(Format(u"%5d", {8}), u"    8");
    EXPECT_EQ(Format(u"%5d", {123456}), u"123456");
    EXPECT_EQ(Format(u"rfs.size = %d, count = %d", {int64_t{5000000000}, -3}),
              u"rfs.size = 5000000000, count = -3");
    EXPECT_EQ(Format(u"100%% %s", {}), u"100% ");
    EXPECT_EQ(Format(u"System Error.  Code: %d.\r\n%s%s", {5, u"Access denied.", u""}),
              u"System Error.  Code: 5.\r\nAccess denied.");
}

TEST(Text, Utf8RoundTrip) {
    const UString s = u"Zażółć gęślą jaźń \U0001F600";
    EXPECT_EQ(FromUtf8(ToUtf8(s)), s);
    EXPECT_EQ(LowerAscii(u"ABC-Éé"), u"abc-Éé");
    EXPECT_EQ(Trim(u"\t 1.7\r\n\x01"), u"1.7");
}

TEST(Text, OSErrorTexts) {
    EXPECT_EQ(EOSError(0).Message(), u"A call to an OS function failed");
    const UString m = EOSError(2).Message();
    EXPECT_EQ(m.rfind(u"System Error.  Code: 2.\r\n", 0), 0u);
    EXPECT_GT(m.size(), 26u);
    EXPECT_EQ(EInOutError(u"Unable to create directory").Message(), u"Unable to create directory");
}

TEST(Dialogs, TitleAndFullStopRules) {
    const std::pair<const char16_t*, const char16_t*> titles[] = {
        {u"C:\\x\\setup.exe", u"setup"},
        {u"C:\\UNFURLER.EXE", u"Unfurler"},
        {u"/tmp/My.Setup.exe", u"My"},
        {u"Updater.exe", u"Updater"},
        {u"C:\\INSTALATOR_ŁÓDŹ.EXE", u"Instalator_łódź"},
        {u"ŻÓŁW.exe", u"Żółw"},
    };
    for (auto [path, title] : titles)
        EXPECT_EQ(DefaultTitleFor(path), title);
    EXPECT_EQ(WithFullStop(u"Failed"), u"Failed.");
    EXPECT_EQ(WithFullStop(u"Failed."), u"Failed.");
    EXPECT_EQ(WithFullStop(u"Failed!"), u"Failed!"); // "!" comes before "."
    EXPECT_EQ(WithFullStop(u"Code 00008"), u"Code 00008.");
    EXPECT_EQ(WithFullStop(u""), u"");
}

TEST(Dialogs, ScriptedAnswersInOrder) {
    ScriptedDialogs d;
    d.answers = {mrYes, mrNo};
    ScopedDialogs scope(d);
    EXPECT_EQ(MessageDlg(u"a", mtConfirmation, {mbYes, mbNo}), mrYes);
    EXPECT_EQ(MessageDlg(u"b", mtConfirmation, {mbYes, mbNo}), mrNo);
    EXPECT_EQ(MessageDlg(u"c", mtConfirmation, {mbYes, mbNo}), mrCancel);
    ASSERT_EQ(d.shown.size(), 3u);
    EXPECT_EQ(d.shown[1].text, u"b");
}
