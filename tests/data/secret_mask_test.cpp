#include "data/secret_mask.h"

#include "data/json_values.h"
#include "data/logging.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

namespace {

class SecretMask : public ::testing::Test {
protected:
    void TearDown() override { cq::forget_secrets(); }
};

// At most four characters of any secret are shown.
TEST_F(SecretMask, MaskedSecretsShowAtMostTheirLastFour)
{
    const struct {
        QString secret;
        QString masked;
    } cases[] = {
        {QString(), QStringLiteral("***")},
        {QStringLiteral("12345678"), QStringLiteral("***")},
        {QStringLiteral("mw-0123456789ab"), QStringLiteral("***")},                           // 15 characters
        {QStringLiteral("mw-0123456789abc"), QStringLiteral("***9abc")},                      // 16 characters
        {QString(60, QLatin1Char('k')) + QStringLiteral("WXYZ"), QStringLiteral("***WXYZ")},  // 64
        {QStringLiteral("密钥密钥密钥密钥密钥密钥一二三四"), QStringLiteral("***一二三四")},  // code points
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret.toStdString());
        EXPECT_EQ(cq::mask_secret(c.secret), c.masked);
    }
}

TEST_F(SecretMask, SignedAddressesKeepTheirPathButNotTheirSignature)
{
    const struct {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"S3 presigned",
         "GET https://bucket.s3.amazonaws.com/a/b.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256"
         "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20260101&X-Amz-Date=20260101T000000Z"
         "&X-Amz-Signature=0123456789abcdef0123456789abcdef done",
         "GET https://bucket.s3.amazonaws.com/a/b.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256"
         "&X-Amz-Credential=***0101&X-Amz-Date=20260101T000000Z&X-Amz-Signature=***cdef done"},
        {"token and sig, any scheme case, a fragment",
         "HTTP://cdn.example.com/x.jpg?token=abc&sig=0123456789abcdefXYZW&w=300#top",
         "HTTP://cdn.example.com/x.jpg?token=***&sig=***XYZW&w=300#top"},
        {"inside JSON text, two addresses",
         R"({"image_url": "https://a.example/1.png?Signature=zzzzzzzzzzzzzzzz9999", "next": "http://b/2?sign=1&key=k"})",
         R"({"image_url": "https://a.example/1.png?Signature=***9999", "next": "http://b/2?sign=***&key=***"})"},
        {"ordinary query values stay", "https://x/y?model=a&prompt=cat&keyword_hint=1&design=2",
         "https://x/y?model=a&prompt=cat&keyword_hint=***&design=2"},
        {"no address, no change", "token=abcdefghijklmnopqrst not a URL", "token=abcdefghijklmnopqrst not a URL"},
        {"an empty value stays empty", "https://x/y?token=&a=1", "https://x/y?token=&a=1"},
        {"punctuation after the address is not its own",
         "URL: https://x/y?sig=0123456789abcdefABCD, SavePath: /p (see https://x/z?token=t).",
         "URL: https://x/y?sig=***ABCD, SavePath: /p (see https://x/z?token=***)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cq::redact_text(std::string(c.in)), std::string(c.out));
    }
}

TEST_F(SecretMask, RememberedKeysAreReplacedWhereverTheyAppear)
{
    const QString key = QStringLiteral("mw-live-0123456789abcdef");
    cq::remember_secret(key);
    cq::remember_secret(QStringLiteral("short"));  // too short to be anyone's key: "short" stays a word
    EXPECT_EQ(cq::redact_text(QStringLiteral("HTTP 401: invalid key mw-live-0123456789abcdef (short)")),
              QStringLiteral("HTTP 401: invalid key ***cdef (short)"));
    EXPECT_EQ(cq::redact_text(QStringLiteral("twice: %1%1").arg(key)), QStringLiteral("twice: ***cdef***cdef"));

    // Every log line goes through the same mask.
    cq::test::TempDir dir;
    cq::test::ProgramDirOverride program_dir(dir.path());
    cq::reset_loggers();
    cq::get_logger("secret_mask_test", "secret_mask_test.log")
        ->error("[call] 失败: {} https://h/f.mp4?X-Amz-Signature=abcdefabcdefabcdef1234", key);
    cq::reset_loggers();
    const QString line = cq::test::read_text(dir.file("logs/secret_mask_test.log"));
    EXPECT_TRUE(line.contains(QStringLiteral("[call] 失败: ***cdef https://h/f.mp4?X-Amz-Signature=***1234")))
        << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("0123456789"))) << line.toStdString();

    cq::forget_secrets();
    EXPECT_EQ(cq::redact_text(key), key);
}

}  // namespace
