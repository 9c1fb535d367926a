/*
 * Checks the sealing of short texts with a secret key: seal() yields "seal1:" and a base64 body,
 * and decrypt() restores the text or throws a SealError. The key comes from the file named by
 * PERSISTENCE_SEAL_KEY_FILE, which the fixture generates afresh and which is looked up at each
 * call, so tests switch keys by changing the variable or the file. Failures are told apart by
 * message, and a failed decrypt() must leave the output argument as it was. The last tests cover
 * how key files are created and what error texts may reveal.
 */
#include "persistence/platform/SealService.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/PlatformSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

const std::string kPrefix = "seal1:";
// kNotSealed is for a text whose form is already wrong; kAuthFailed is for a well-formed one that
// does not verify under the current key.
const std::string kNotSealed = "not a sealed text";
const std::string kAuthFailed = "sealed text failed authentication (wrong key or altered text)";
const std::string kNoKeyFile = "no seal key file: PERSISTENCE_SEAL_KEY_FILE is not set";

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh key file named by the environment for each test.
class SealServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SealService::generateKeyFile(keyPath);
        keyEnv.set(keyPath);
    }

    TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialized in order of
    // declaration.
    std::string keyPath = dir.file("seal.key");
    ScopedEnv keyEnv{"PERSISTENCE_SEAL_KEY_FILE", nullptr};
};

TEST_F(SealServiceTest, RoundTripsAnyText) {
    // The explicit length of 10 keeps the part after the NUL, where a plain literal would end at
    // "nul". The other texts cover the empty case, bytes that are no valid UTF-8, and a size well
    // above a short identifier.
    const std::string texts[] = {
        "",
        "device-0042",
        std::string("nul\0inside", 10),
        "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
        "\xFF\xFE not UTF-8",
        std::string(10000, 'x'),
    };
    for (const std::string& text : texts) {
        const std::string sealed = SealService::seal(text);
        // The old content must be replaced, not appended to; for the empty text, only this shows
        // that decrypt() wrote at all.
        std::string plain = "previous";
        SealService::decrypt(sealed, plain);
        EXPECT_EQ(text, plain) << "text of size " << text.size();
    }
}

TEST_F(SealServiceTest, SealedTextIsPrintableAsciiWithPrefixAndFreshNonce) {
    // The fresh nonce makes the two results differ. The 44 bytes behind each prefix fill 15 base64
    // groups of four characters, which gives the 60 checked below.
    const std::string a = SealService::seal("same");
    const std::string b = SealService::seal("same");
    EXPECT_NE(a, b);
    for (const std::string& s : {a, b}) {
        EXPECT_EQ(kPrefix, s.substr(0, kPrefix.size())) << s;
        // The lower bound also rejects blanks and line ends, so a sealed text can stand as a
        // single word in a file.
        for (char c : s) EXPECT_TRUE(c > ' ' && c < 0x7F) << "byte " << int(c) << " in " << s;
    }
    // Nonce 24 + authenticator 16 + 4 bytes of text, in base64 with padding.
    EXPECT_EQ(kPrefix.size() + 60, a.size());
}

TEST_F(SealServiceTest, AlteredTextFailsAuthentication) {
    const std::string sealed = SealService::seal("device-0042");
    // Change each base64 character of the body to another valid one. The last
    // character also carries unused padding bits, so it is left alone.
    for (std::size_t i = kPrefix.size(); i + 1 < sealed.size(); ++i) {
        if (sealed[i] == '=') continue;
        std::string altered = sealed;
        // Always a different character and always valid base64, so the failure has to come from
        // the authentication and not from the check of the form.
        altered[i] = sealed[i] == 'A' ? 'B' : 'A';
        std::string plain = "untouched";
        EXPECT_THROW_MSG(SealService::decrypt(altered, plain), SealService::SealError, kAuthFailed);
        EXPECT_EQ("untouched", plain) << "position " << i;
    }
}

TEST_F(SealServiceTest, OtherKeyFailsAuthentication) {
    const std::string sealed = SealService::seal("device-0042");
    const std::string otherKey = dir.file("other.key");
    SealService::generateKeyFile(otherKey);
    // With two equal keys the decryption below would rightly succeed, so this makes sure the test
    // has its premise.
    EXPECT_NE(contentOf(keyPath), contentOf(otherKey));
    keyEnv.set(otherKey);
    std::string plain = "untouched";
    EXPECT_THROW_MSG(SealService::decrypt(sealed, plain), SealService::SealError, kAuthFailed);
    EXPECT_EQ("untouched", plain);
}

TEST_F(SealServiceTest, TextsThatAreNoSealedTextAreRejected) {
    const std::string good = SealService::seal("x");
    // The valid body lets the prefix cases fail on the prefix alone.
    const std::string body = good.substr(kPrefix.size());
    struct Case {
        const char* name;
        std::string text;
    };
    // The body must be strict base64: blanks and line ends are not skipped, and dropping one
    // character breaks the groups of four. The next to last case decodes well but gives fewer than
    // the 40 bytes that nonce and authenticator take.
    const Case cases[] = {
        {"empty", ""},
        {"prefix only", kPrefix},
        {"no prefix", body},
        {"other version", "seal2:" + body},
        {"upper-case prefix", "SEAL1:" + body},
        {"not base64", kPrefix + "!!!!"},
        {"trailing blank", good + " "},
        {"leading blank", " " + good},
        {"line end inside", kPrefix + body.substr(0, 8) + "\n" + body.substr(8)},
        {"truncated base64", good.substr(0, good.size() - 1)},
        {"shorter than nonce and authenticator", kPrefix + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"plain text", "device-0042"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string plain = "untouched";
        EXPECT_THROW_MSG(SealService::decrypt(c.text, plain), SealService::SealError, kNotSealed);
        EXPECT_EQ("untouched", plain);
    }
}

TEST_F(SealServiceTest, MissingOrInvalidKeyFileIsReported) {
    const std::string sealed = SealService::seal("x");
    const std::string key = contentOf(keyPath);
    // Without the line end, so that the cases can add their own endings.
    const std::string hex = key.substr(0, 64);
    struct Case {
        const char* name;
        std::string content;
    };
    // Only 64 hexadecimal digits and at most one line end are accepted: one digit more or less, a
    // second line end or a blank before it makes the file invalid.
    const Case cases[] = {
        {"empty", ""},
        {"63 digits", hex.substr(0, 63)},
        {"65 digits", hex + "0"},
        {"not hexadecimal", "g" + hex.substr(1)},
        {"two line ends", hex + "\n\n"},
        {"blank after key", hex + " \n"},
        {"raw bytes", std::string(32, '\x01')},
        {"long", std::string(4096, '0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.key");
        writeFile(path, c.content);
        keyEnv.set(path);
        std::string plain = "untouched";
        EXPECT_THROW_MSG(SealService::decrypt(sealed, plain), SealService::SealError,
                         "invalid seal key file (expected 64 hexadecimal digits): " + path);
        // Sealing reads the key as well, so both directions must report the same problem.
        EXPECT_THROW_MSG(SealService::seal("x"), SealService::SealError,
                         "invalid seal key file (expected 64 hexadecimal digits): " + path);
        EXPECT_EQ("untouched", plain);
    }

    // Accepted forms: with CR LF, and upper-case digits.
    const std::string path = dir.file("ok.key");
    std::string upper = hex;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The text was sealed under the lower-case key file, so success here proves that both
    // spellings mean the same key.
    writeFile(path, upper + "\r\n");
    keyEnv.set(path);
    std::string plain;
    SealService::decrypt(sealed, plain);
    EXPECT_EQ("x", plain);

    // Three cases, two messages: a named file that is absent is reported with its path, while a
    // variable that is unset or empty counts as naming no file.
    keyEnv.set(dir.file("absent.key"));
    EXPECT_THROW_MSG(SealService::decrypt(sealed, plain), SealService::SealError,
                     "cannot read seal key file: " + dir.file("absent.key"));
    keyEnv.set(nullptr);
    EXPECT_THROW_MSG(SealService::decrypt(sealed, plain), SealService::SealError, kNoKeyFile);
    EXPECT_THROW_MSG(SealService::seal("x"), SealService::SealError, kNoKeyFile);
    keyEnv.set("");
    EXPECT_THROW_MSG(SealService::decrypt(sealed, plain), SealService::SealError, kNoKeyFile);
}

TEST_F(SealServiceTest, GeneratedKeyFileIsPrivateAndNeverOverwritten) {
    const std::string key = contentOf(keyPath);
    // 64 lower-case digits, which stand for 32 bytes, and one line end.
    ASSERT_EQ(65u, key.size());
    EXPECT_EQ('\n', key[64]);
    EXPECT_EQ(std::string::npos, key.substr(0, 64).find_first_not_of("0123456789abcdef")) << key;
    EXPECT_EQ("", testsupport::privateFileProblem(keyPath));

    EXPECT_THROW_MSG(SealService::generateKeyFile(keyPath), SealService::SealError,
                     "seal key file already exists: " + keyPath);
    // The refused call must not have touched the file: with its key lost, no text sealed under it
    // could be decrypted again.
    EXPECT_EQ(key, contentOf(keyPath));

    // Missing parent folders are reported, not created.
    const std::string missingFolder = dir.file("no/such/folder.key");
    EXPECT_THROW_MSG(SealService::generateKeyFile(missingFolder), SealService::SealError,
                     "cannot create seal key file: " + missingFolder + ": " +
                         testsupport::missingFolderReason());
}

TEST_F(SealServiceTest, GeneratedKeyFileNeverFollowsALink) {
    // Not even to a place that does not exist yet.
    const std::string link = dir.file("link.key");
    if (!testsupport::createFileSymlink(dir.file("target.key"), link))
        GTEST_SKIP() << "this system makes no symbolic links";
    // The link points to nothing, so a check that follows links would call the name free. The link
    // itself has to count as an existing file.
    EXPECT_THROW_MSG(SealService::generateKeyFile(link), SealService::SealError,
                     "seal key file already exists: " + link);
    EXPECT_FALSE(std::filesystem::exists(dir.file("target.key")));
}

TEST_F(SealServiceTest, ErrorsNeverShowTheKey) {
    const std::string key = contentOf(keyPath).substr(0, 64);
    const std::string path = dir.file("short.key");
    // One digit short makes the file invalid while it still holds nearly the whole key, which is
    // when a message quoting the content would give it away.
    writeFile(path, key.substr(0, 63));
    keyEnv.set(path);
    try {
        SealService::seal("x");
        FAIL() << "no error";
    } catch (const SealService::SealError& e) {
        // Looking for the first 16 digits, not all 63, also catches a message that quotes only the
        // beginning.
        EXPECT_EQ(std::string::npos, std::string(e.what()).find(key.substr(0, 16))) << e.what();
    }
}

}  // namespace
