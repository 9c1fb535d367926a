/*
 * Seals short texts with libsodium's secretbox under a key kept in a file that an environment
 * variable names. A sealed text is a prefix followed by the base64 of nonce, MAC and ciphertext;
 * seal builds that layout and decrypt takes it apart again. Both load the key afresh on each call
 * and hold it in a buffer that is wiped on return or throw. generateKeyFile writes the format that
 * loadKey accepts, but leaves pointing the variable at the new file to the caller. Failures found
 * here are thrown as SealError.
 */
#include "persistence/platform/SealService.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "platform/FileSystem.h"

namespace {

constexpr char kKeyFileVariable[] = "PERSISTENCE_SEAL_KEY_FILE";
constexpr char kSealedPrefix[] = "seal1:";
constexpr std::size_t kSealedPrefixSize = sizeof kSealedPrefix - 1;
constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kMacSize = crypto_secretbox_MACBYTES;
constexpr std::size_t kKeyHexSize = 2 * kKeySize;
// Anything longer than the key text and a line end is no key file.
constexpr std::size_t kMaxKeyFileSize = kKeyHexSize + 2;
// seal and decodeSealed must use the same variant, or texts sealed earlier no longer decode.
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

constexpr char kCryptoUnavailable[] = "sealing unavailable: the crypto library failed to start";
constexpr char kNoKeyFile[] = "no seal key file: PERSISTENCE_SEAL_KEY_FILE is not set";
constexpr char kKeyFileUnreadable[] = "cannot read seal key file: ";
constexpr char kKeyFileInvalid[] = "invalid seal key file (expected 64 hexadecimal digits): ";
constexpr char kNotSealed[] = "not a sealed text";
constexpr char kAuthenticationFailed[] =
    "sealed text failed authentication (wrong key or altered text)";
constexpr char kKeyFileExists[] = "seal key file already exists: ";
constexpr char kKeyFileNotCreated[] = "cannot create seal key file: ";

// Also keeps the "64 hexadecimal digits" in kKeyFileInvalid true.
static_assert(kKeySize == 32, "the key file holds a 32-byte key");

// Bytes that are wiped when they go out of scope, for the key and whatever
// held it on the way.
template <std::size_t N>
struct WipedBytes {
    std::array<unsigned char, N> bytes{};
    WipedBytes() = default;
    // Not copyable, so no second copy of the bytes arises unnoticed.
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    // sodium_memzero is used because a plain memset just before the storage dies may be optimised
    // away.
    ~WipedBytes() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct WipedText {
    std::string text;
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() {
        if (!text.empty()) sodium_memzero(&text[0], text.size());
    }
};

struct WipedVector {
    std::vector<unsigned char> bytes;
    // The size is fixed here; growing the vector later could free its old buffer without wiping
    // it.
    explicit WipedVector(std::size_t size) : bytes(size) {}
    WipedVector(const WipedVector&) = delete;
    WipedVector& operator=(const WipedVector&) = delete;
    ~WipedVector() {
        if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    }
};

// Must run before any other libsodium call, so each public operation begins with it. sodium_init
// returns 1 when the library is already initialised, which counts as success; a failure is
// remembered and thrown again on later calls.
void startCrypto() {
    // Function-local statics are initialised once, even with several threads.
    static const bool started = sodium_init() >= 0;
    if (!started) throw SealService::SealError(kCryptoUnavailable);
}

// Reads the key named by the environment into key. The error messages name
// the file, never its content.
void loadKey(WipedBytes<kKeySize>& key) {
    std::string path;
    if (!platform::environmentValue(kKeyFileVariable, path) || path.empty())
        throw SealService::SealError(kNoKeyFile);

    WipedText content;
    if (!platform::readWholeFile(path, content.text))
        throw SealService::SealError(kKeyFileUnreadable + path);

    // The key text, with at most one line end after it.
    std::size_t length = content.text.size();
    // LF goes first, since CR precedes it: 64 digits with CR LF are 66 bytes, then 65, then 64. A
    // second LF would leave 65 and be refused below.
    if (length > 0 && content.text[length - 1] == '\n') --length;
    if (length > 0 && content.text[length - 1] == '\r') --length;

    std::size_t decoded = 0;
    const char* end = nullptr;
    // Because end is passed, sodium_hex2bin stops at a non-hexadecimal character without reporting
    // an error. Comparing end and decoded with the full lengths is what rejects such a file.
    if (content.text.size() > kMaxKeyFileSize || length != kKeyHexSize ||
        sodium_hex2bin(key.bytes.data(), key.bytes.size(), content.text.data(), length, nullptr,
                       &decoded, &end) != 0 ||
        decoded != kKeySize || end != content.text.data() + length)
        throw SealService::SealError(kKeyFileInvalid + path);
}

// Splits a sealed text into its nonce and box (ciphertext and MAC); throws
// when the text is not one.
std::vector<unsigned char> decodeSealed(const std::string& sealed) {
    // A text shorter than the prefix also compares unequal, so the subtraction below can't wrap.
    if (sealed.compare(0, kSealedPrefixSize, kSealedPrefix) != 0)
        throw SealService::SealError(kNotSealed);
    const char* body = sealed.data() + kSealedPrefixSize;
    const std::size_t bodySize = sealed.size() - kSealedPrefixSize;

    // Every 4 characters give 3 bytes, and the extra 3 cover a remainder lost in the division: 56
    // characters get 45 bytes of room for at most 42 decoded.
    std::vector<unsigned char> bytes(bodySize / 4 * 3 + 3);
    std::size_t decoded = 0;
    const char* end = nullptr;
    // As with the key, end must reach the end of the body, or trailing characters would go
    // unnoticed. The minimum of 24 + 16 = 40 bytes is the sealed form of an empty text; decrypt
    // relies on it for its size subtractions.
    if (sodium_base642bin(bytes.data(), bytes.size(), body, bodySize, nullptr, &decoded, &end,
                          kBase64Variant) != 0 ||
        end != body + bodySize || decoded < kNonceSize + kMacSize)
        throw SealService::SealError(kNotSealed);
    bytes.resize(decoded);
    return bytes;
}

}  // namespace

SealService::SealError::SealError(const std::string& message) : std::runtime_error(message) {}

void SealService::decrypt(const std::string& sealed, std::string& plain) {
    startCrypto();
    // Decoded before the key is loaded, so a malformed text is reported as such even when no key
    // file is set.
    const std::vector<unsigned char> bytes = decodeSealed(sealed);
    WipedBytes<kKeySize> key;
    loadKey(key);

    const unsigned char* nonce = bytes.data();
    const unsigned char* box = bytes.data() + kNonceSize;
    const std::size_t boxSize = bytes.size() - kNonceSize;
    // The box is the MAC plus the ciphertext, which is as long as the plain text; a 21-byte box
    // opens to 5 bytes.
    WipedVector opened(boxSize - kMacSize);
    if (crypto_secretbox_open_easy(opened.bytes.data(), box, boxSize, nonce, key.bytes.data()) != 0)
        throw SealService::SealError(kAuthenticationFailed);
    // Reached only after authentication succeeded; on any earlier throw plain keeps its former
    // content.
    plain.assign(opened.bytes.begin(), opened.bytes.end());
}

std::string SealService::seal(const std::string& plain) {
    startCrypto();
    WipedBytes<kKeySize> key;
    loadKey(key);

    std::vector<unsigned char> bytes(kNonceSize + kMacSize + plain.size());
    // A fresh nonce for each call: secretbox must not see the same one twice under one key. It
    // isn't secret and travels in front of the box for decrypt to use.
    randombytes_buf(bytes.data(), kNonceSize);
    crypto_secretbox_easy(bytes.data() + kNonceSize,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          bytes.data(), key.bytes.data());

    // The encoded length counts the terminating zero: a 5-byte plain text makes 45 bytes, hence 61
    // here and 60 characters in the result.
    std::string text(sodium_base64_encoded_len(bytes.size(), kBase64Variant), '\0');
    sodium_bin2base64(&text[0], text.size(), bytes.data(), bytes.size(), kBase64Variant);
    text.resize(text.size() - 1);  // the encoder's terminating zero
    return kSealedPrefix + text;
}

void SealService::generateKeyFile(const std::string& path) {
    startCrypto();
    WipedBytes<kKeySize> key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    WipedBytes<kKeyHexSize + 1> hex;  // digits and the encoder's terminating zero
    sodium_bin2hex(reinterpret_cast<char*>(hex.bytes.data()), hex.bytes.size(), key.bytes.data(),
                   key.bytes.size());
    // Replaces the terminating zero, so the whole 65-byte buffer can be written as 64 digits and a
    // line end.
    hex.bytes[kKeyHexSize] = '\n';

    std::string error;
    switch (platform::createPrivateFile(path, reinterpret_cast<const char*>(hex.bytes.data()),
                                        hex.bytes.size(), error)) {
        case platform::CreateResult::Created:
            return;
        // Kept apart from other failures because texts sealed under an existing key can be opened
        // only with that key.
        case platform::CreateResult::AlreadyExists:
            throw SealError(kKeyFileExists + path);
        case platform::CreateResult::Failed:
            break;
    }
    throw SealError(kKeyFileNotCreated + path + ": " + error);
}
