#pragma once
// What a downloaded file is before it is offered as a program: a Windows
// program at all, and who signed it.
#include <string>
#include <vector>

#include "platform/text.h"

namespace qv {

// Whether the open file (a handle with read access; read by offset, its file
// pointer is not relied on) holds a Windows program: the MZ header and, at
// the offset it names, the PE signature. An empty file, a text or an HTML
// page is not one.
bool IsWindowsProgram(void* file);

// The rule a downloaded program must meet to take the place of this one's
// setup program: who must have signed it, named by public key (a subject
// can be had by anyone who asks a certificate authority for it; a key
// cannot). A signature counts when the system holds it valid
// (WinVerifyTrust: the file's hash, the chain to a trusted root, revocation
// as far as the system has it cached, nothing fetched) and its signer's
// certificate is for code signing.
//
// With keys listed when the program is built, only a signature by one of
// them is accepted, whatever this program's own file carries. Without, the
// rule follows this program's own signature: signed, the download must be
// signed with the same key; unsigned, any program is accepted; signed in a
// way that cannot be read, nothing is.
class SignerRule {
  public:
    // The rule for the program file at path, with the build's keys (SHA-256
    // hashes of the DER SubjectPublicKeyInfo, 32 bytes each; may be empty).
    static SignerRule OfProgram(const UString& path, const std::vector<std::string>& listedKeys);
    // "hex,hex,...": the keys as the build lists them; empty entries are
    // skipped, anything else that is not 64 hex digits is refused (false).
    static bool ParseKeys(const std::string& text, std::vector<std::string>& keys);

    // Whether the file (an open handle with read access and its path) meets
    // the rule.
    bool Accepts(void* file, const UString& path) const;
    bool RequiresSignature() const { return required_; }

  private:
    bool required_ = false;
    std::vector<std::string> keys_; // empty while required_: nothing passes
};

// The outcome of verifying one file's Authenticode signature.
struct SignatureCheck {
    bool present = false;     // the file carries a signature, or one that cannot be read
    long trust = 0;           // WinVerifyTrust's result, 0 when valid
    std::string keyHash;      // SHA-256 of the signer's public key, empty when unknown
    bool codeSigning = false; // the signer's certificate is for code signing
};
// file may be null: the file is then opened by path.
SignatureCheck CheckSignature(void* file, const UString& path);

} // namespace qv
