/*
 * Tests AESCryptFile, which encrypts or decrypts a whole file with AES-256-ECB and zero-pads the
 * last block. The password bytes serve directly as the key. An empty password falls back to the
 * file-cipher.key setting, which FWTOOL_FILE_CIPHER_KEY_FILE can override. The crypt helper
 * captures what the call prints, because the tests check the printed block count and the error
 * messages.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "security/file_cipher.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"

class FileCipher : public ScratchTest {
protected:
    // Mode 1 encrypts and mode 0 decrypts; both file names are resolved in the scratch directory.
    bool crypt(int mode, const std::string& in, const std::string& out, const std::string& password,
               std::string* printed = nullptr)
    {
        testing::internal::CaptureStdout();
        bool ok = AESCryptFile(mode, path(in), path(out), password);
        std::string text = testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = text;
        return ok;
    }
};

TEST_F(FileCipher, ZeroPaddedEcbAgreesWithOpenssl)
{
    const std::string password = "0123456789abcdefghijklmnopqrstuv";
    for (size_t len : {size_t(100), size_t(16), size_t(1)}) {
        Bytes plain = random_bytes(len, 5);
        write("plain.bin", plain);
        std::string printed;
        ASSERT_TRUE(crypt(1, "plain.bin", "cipher.bin", password, &printed));
        // Rounds up to whole blocks: 100 gives 112 and 7 blocks, 16 stays 16 and 1 block, and 1
        // gives 16 and 1 block.
        size_t padded = (len + 15) / 16 * 16;
        EXPECT_EQ(printed, "re_count=" + std::to_string(padded / 16) + "\n");
        Bytes cipher = read("cipher.bin");
        EXPECT_EQ(cipher.size(), padded);

        Bytes zero_padded = plain;
        zero_padded.resize(padded, 0);
        write("padded.bin", zero_padded);
        // openssl gets the 32 ASCII password bytes as its key, so the outputs match only if those
        // bytes are used unchanged as the AES-256 key.
        ASSERT_EQ(openssl("enc -aes-256-ecb -nopad -K " + hex_of(bytes_of(password)) + " -in padded.bin -out ref.bin"), 0);
        EXPECT_EQ(cipher, read("ref.bin"));

        ASSERT_TRUE(crypt(0, "cipher.bin", "back.bin", password));
        // Decryption does not strip the padding, so the zero bytes come back.
        EXPECT_EQ(read("back.bin"), zero_padded);
    }
}

TEST_F(FileCipher, DefaultKeyComesFromTheSetting)
{
    Bytes plain = random_bytes(50, 6);
    write("plain.bin", plain);
    ASSERT_TRUE(crypt(1, "plain.bin", "cipher.bin", ""));
    ASSERT_TRUE(crypt(0, "cipher.bin", "back.bin", ""));
    Bytes padded = plain;
    // 50 bytes pad to 64, which is four blocks.
    padded.resize(64, 0);
    EXPECT_EQ(read("back.bin"), padded);

    // The shipped setting is the key: openssl with its value agrees.
    std::string key_hex;
    const char* dir = getenv("FWTOOL_SETTINGS_DIR");
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(run_command(std::string("cat ") + dir + "/file-cipher.key", &key_hex), 0);
    // Keeps the 64 hex digits of the 32-byte key and drops anything after them, such as a trailing
    // newline.
    key_hex.resize(64);
    write("padded.bin", padded);
    ASSERT_EQ(openssl("enc -aes-256-ecb -nopad -K " + key_hex + " -in padded.bin -out ref.bin"), 0);
    EXPECT_EQ(read("cipher.bin"), read("ref.bin"));

    // An override replaces it; a malformed one is refused.
    const std::string other(64, 'a');
    write("other.key", other + "\n");
    // Every run under an override happens before unsetenv, and the asserts come after it, so a
    // failed assert cannot leave the variable set for later tests.
    setenv("FWTOOL_FILE_CIPHER_KEY_FILE", path("other.key").c_str(), 1);
    bool ok = crypt(1, "plain.bin", "cipher2.bin", "");
    // 62 hex digits make only 31 bytes, so this key must be refused.
    write("short.key", std::string(62, 'a'));
    setenv("FWTOOL_FILE_CIPHER_KEY_FILE", path("short.key").c_str(), 1);
    std::string printed;
    bool short_ok = crypt(1, "plain.bin", "cipher3.bin", "", &printed);
    setenv("FWTOOL_FILE_CIPHER_KEY_FILE", path("missing.key").c_str(), 1);
    bool missing_ok = crypt(1, "plain.bin", "cipher4.bin", "");
    unsetenv("FWTOOL_FILE_CIPHER_KEY_FILE");
    ASSERT_TRUE(ok);
    ASSERT_EQ(openssl("enc -aes-256-ecb -nopad -K " + other + " -in padded.bin -out ref2.bin"), 0);
    EXPECT_EQ(read("cipher2.bin"), read("ref2.bin"));
    EXPECT_FALSE(short_ok);
    EXPECT_NE(printed.find("setting file-cipher.key must hold 32 bytes"), std::string::npos);
    EXPECT_FALSE(missing_ok);
    // Refused runs leave no output file behind.
    EXPECT_FALSE(exists("cipher3.bin"));
    EXPECT_FALSE(exists("cipher4.bin"));
}

TEST_F(FileCipher, EdgesAndRefusals)
{
    write("empty.bin", "");
    std::string printed;
    // An empty file encrypts to an empty file, with a count of zero blocks.
    ASSERT_TRUE(crypt(1, "empty.bin", "out.bin", "", &printed));
    EXPECT_EQ(printed, "re_count=0\n");
    EXPECT_EQ(read("out.bin").size(), 0u);

    write("plain.bin", random_bytes(20));
    // A 16-byte password is refused; only 32 bytes is accepted.
    EXPECT_FALSE(crypt(1, "plain.bin", "short.bin", "0123456789abcdef", &printed));
    EXPECT_NE(printed.find("\033[40;31mPassword length is wrong,must be 32 bytes.\033[0m\r\n"), std::string::npos);
    // A missing input file fails without printing anything.
    EXPECT_FALSE(crypt(1, "none.bin", "none.out", "", &printed));
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(exists("short.bin"));
    EXPECT_FALSE(exists("none.out"));
    // Only the inputs and the one successful output remain, so no refused run left a partial or
    // temporary file.
    EXPECT_EQ(listing(), (std::vector<std::string>{"empty.bin", "out.bin", "plain.bin"}));
}
