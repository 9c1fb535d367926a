#pragma once

#include <stdexcept>
#include <string>

#include "persistence/Export.h"

// Sealing of protected texts (the device identity in the configuration) with
// authenticated encryption under a 32-byte key read from the file named by
// PERSISTENCE_SEAL_KEY_FILE. The key is never built in and never logged; it is
// read from the file for each operation and wiped from memory afterwards.
//
// Key file: the 32 key bytes as 64 hexadecimal digits, optionally followed by
// one line end (LF or CR LF); nothing else.
//
// Sealed text: "seal1:" followed by the standard base64 (with padding) of the
// 24-byte random nonce and then the secretbox of the plain text (XSalsa20
// encryption with a 16-byte Poly1305 authenticator in front of the cipher
// text). It is printable ASCII; sealing the same text twice gives different
// sealed texts.
//
// Threads: every operation may be called from any thread.
class PERSISTENCE_API SealService {
public:
    // Every failure: no key file, a bad key, a text that is not a sealed text,
    // or one that fails authentication. The message names the key file, never
    // the key.
    class PERSISTENCE_API SealError : public std::runtime_error {
    public:
        explicit SealError(const std::string& message);
    };

    SealService() = delete;

    // Unseals sealed into plain; throws SealError and leaves plain unchanged
    // on failure. A text that is not a sealed text is reported as such before
    // the key file is looked at.
    static void decrypt(const std::string& sealed, std::string& plain);

    // Seals plain (any bytes) with the key file's key; the result is
    // printable ASCII. Throws SealError when the key cannot be had.
    static std::string seal(const std::string& plain);

    // Writes a new random key to path, readable and writable by its owner
    // only (mode 0600), in the key file format above. Refuses (SealError) to
    // overwrite an existing file or to follow a link; no file is left behind
    // when writing fails.
    static void generateKeyFile(const std::string& path);
};
