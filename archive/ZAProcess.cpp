// Selection and the batch loop. The directory is not loaded yet, so every
// batch selects nothing; the events of an empty batch are real.
#include "archive/ZAErrors.h"
#include "archive/ZipArchiver.h"

namespace qv {

void TZABaseArchiver::ExtractFiles() {
    ExtractFiles(u"*.*", FOptions.SearchAttr, UString());
}

void TZABaseArchiver::ExtractFiles(const UString&, int32_t, const UString&) {
    CheckActive();
    CheckNotInUpdate();
    bool cancel = false;
    DoOnOverallProgress(0, poExtract, ppStart, cancel);
    DoOnOverallProgress(100, poExtract, ppEnd, cancel);
}

void TZABaseArchiver::TestFiles() {
    TestFiles(u"*.*", FOptions.SearchAttr, UString());
}

void TZABaseArchiver::TestFiles(const UString&, int32_t, const UString&) {
    CheckActive();
    CheckNotInUpdate();
    bool cancel = false;
    DoOnOverallProgress(0, poTest, ppStart, cancel);
    DoOnOverallProgress(100, poTest, ppEnd, cancel);
}

int32_t TZABaseArchiver::FileCount() {
    CheckActive();
    return 0;
}

} // namespace qv
