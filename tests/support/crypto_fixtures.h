#pragma once
// The encrypted archives that tests/archive/make_crypto_fixtures.sh makes on
// the build machine (QV_CRYPTO_FIXTURES names its folder), all with the
// password kFixturePassword.
#include <string>

namespace testsupport {

inline const std::string kFixturePassword = "s3cret pass";

// A fixture file as the platform names it: Wine sees the build machine's
// files on drive Z:.
inline std::string CryptoFixture(const std::string& name) {
    std::string path = std::string(QV_CRYPTO_FIXTURES) + "/" + name;
#ifdef _WIN32
    path = "Z:" + path;
    for (char& c : path)
        if (c == '/')
            c = '\\';
#endif
    return path;
}

} // namespace testsupport
