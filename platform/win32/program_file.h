#pragma once
// What a downloaded file is before it is offered as a program: a Windows
// program at all, and who signed it.
#include <string>

#include "platform/text.h"

namespace qv {

// Whether the open file (a handle with read access; read by offset, its file
// pointer is not relied on) holds a Windows program: the MZ header and, at
// the offset it names, the PE signature. An empty file, a text or an HTML
// page is not one.
bool IsWindowsProgram(void* file);

// The rule a downloaded program must meet to take the place of this one's
// setup program. When this program carries an Authenticode signature, the
// download must carry one the system holds valid (checked by WinVerifyTrust,
// chain and file hash, without fetching revocation lists on the way) whose
// signer has the same subject (the publisher) as this program's. An
// unsigned program accepts any program.
class SignerRule {
  public:
    // The rule for the program file at path.
    static SignerRule OfProgram(const UString& path);

    // Whether the file (an open handle with read access and its path) meets
    // the rule.
    bool Accepts(void* file, const UString& path) const;
    bool RequiresSignature() const { return required_; }

  private:
    bool required_ = false;
    std::string publisher_; // the signer's subject, as encoded in its certificate
};

// The outcome of verifying one file's Authenticode signature.
struct SignatureCheck {
    bool present = false; // the file carries a signature at all
    long trust = 0;       // WinVerifyTrust's result, 0 when valid
    std::string subject;  // the signer's encoded subject, empty when unknown
};
// file may be null: the file is then opened by path.
SignatureCheck CheckSignature(void* file, const UString& path);

} // namespace qv
