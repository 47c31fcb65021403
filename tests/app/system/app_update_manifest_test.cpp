// The update's rules without a network: the manifest's validation with its
// fallback keys, version comparison, the trusted origins, the exact command
// lines of the installer steps, and the package signature check.
#include "app_update_commands.h"
#include "app_update_manifest.h"
#include "app_update_signature.h"
#include "platform_info.h"

#include <build_settings.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>

namespace {

std::string serviceHost() { return std::string(quorix::build_settings::serviceHost); }

// The accepted baseline that each case alters. It has neither "required" nor a minimum build, and
// its build is 140; the cases about minimums rely on both. It is returned by value, so a case
// edits only its own copy.
Json validManifest() {
    return Json{{"platform", "windows"},
                {"channel", "public"},
                {"version_name", "1.4.0"},
                {"version_code", 140},
                {"release_notes", "Исправления"},
                {"download_url", "https://" + serviceHost() + "/downloads/QuorixUpdate.exe"},
                {"size", 4096},
                {"sha256", std::string(64, 'a')},
                {"publisher", "Quorix"},
                {"signature", "c2ln"},
                {"published_at", "2026-12-01T10:00:00Z"}};
}

// One row of the table: `change` edits a valid manifest, then either `error` names the exact
// exception text or the manifest must be accepted and `check` looks at the result.
struct ManifestCase {
    const char* name;
    std::function<void(Json&)> change;
    const char* error;  // nullptr when the manifest is accepted
    // May be left out, in which case acceptance alone is tested. The loop asks whether it is set,
    // since calling an empty std::function throws.
    std::function<void(const AppReleaseManifest&)> check = {};
};

// A fallback key is read when the first key is missing or null, but a present first key wins:
// "version": "bad" does no harm beside a good "version_name". Only a boolean true in "required"
// counts, and it raises the minimum to the manifest's own build, 140, unless a minimum is given,
// as with 100. A minimum of 141 is refused because it lies above the build. Fractions are cut off,
// so build 7.9 becomes 7.
TEST(AppReleaseManifest, ValidationRulesAndFallbackKeys) {
    // Shared by all refusals but the unknown channel, which has its own text. The case name in the
    // output therefore tells which rule failed, not the message.
    const char* untrusted = "Untrusted release manifest";
    const std::vector<ManifestCase> cases{
        {"valid", [](Json&) {}, nullptr,
         [](const AppReleaseManifest& m) {
             EXPECT_EQ(m.version(), QStringLiteral("1.4.0"));
             EXPECT_EQ(m.build(), 140);
             // With neither "required" nor a minimum in the manifest, the minimum falls back to 0.
             EXPECT_EQ(m.minimumBuild(), 0);
             EXPECT_EQ(m.size(), 4096);
             EXPECT_EQ(m.channel(), AppReleaseChannel::publicChannel);
         }},
        {"android platform", [](Json& j) { j["platform"] = "android"; }, nullptr},
        {"other platform", [](Json& j) { j["platform"] = "macos"; }, untrusted},
        {"no platform", [](Json& j) { j.erase("platform"); }, untrusted},
        {"internal channel", [](Json& j) { j["channel"] = "internal"; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.channel(), AppReleaseChannel::internal); }},
        {"rustore channel", [](Json& j) { j["channel"] = "rustore"; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.channel(), AppReleaseChannel::store); }},
        {"unknown channel", [](Json& j) { j["channel"] = "beta"; }, "Unknown release channel"},
        {"version fallback", [](Json& j) { j.erase("version_name"); j["version"] = "2.0"; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.version(), QStringLiteral("2.0")); }},
        {"null version uses fallback", [](Json& j) { j["version_name"] = nullptr; j["version"] = "2.0.1.7"; }, nullptr},
        {"fallback ignored when first present", [](Json& j) { j["version"] = "bad"; }, nullptr},
        {"one-part version", [](Json& j) { j["version_name"] = "1"; }, untrusted},
        {"five-part version", [](Json& j) { j["version_name"] = "1.2.3.4.5"; }, untrusted},
        {"version with letters", [](Json& j) { j["version_name"] = "1.4.0-beta"; }, untrusted},
        {"build fallback", [](Json& j) { j.erase("version_code"); j["build"] = 7.9; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.build(), 7); }},
        {"build zero", [](Json& j) { j["version_code"] = 0; }, untrusted},
        {"build as text", [](Json& j) { j["version_code"] = "140"; }, untrusted},
        {"required without minimum", [](Json& j) { j["required"] = true; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.minimumBuild(), 140); }},
        {"required as text", [](Json& j) { j["required"] = "true"; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.minimumBuild(), 0); }},
        {"minimum fallback", [](Json& j) { j["minimum_build"] = 100; j["required"] = true; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.minimumBuild(), 100); }},
        {"minimum above build", [](Json& j) { j["minimum_version_code"] = 141; }, untrusted},
        {"negative minimum", [](Json& j) { j["minimum_version_code"] = -1; }, untrusted},
        {"minimum not a number", [](Json& j) { j["minimum_version_code"] = "1"; }, untrusted},
        {"store url wins", [](Json& j) { j["store_url"] = "https://" + serviceHost() + "/store"; }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.downloadUri().path(), QStringLiteral("/store")); }},
        {"download from a foreign host", [](Json& j) { j["download_url"] = "https://example.com/x.exe"; }, untrusted},
        {"download over http", [](Json& j) { j["download_url"] = "http://" + serviceHost() + "/x.exe"; }, untrusted},
        {"no download url", [](Json& j) { j.erase("download_url"); }, untrusted},
        {"size zero", [](Json& j) { j["size"] = 0; }, untrusted},
        {"size missing", [](Json& j) { j.erase("size"); }, untrusted},
        {"upper-case digest", [](Json& j) { j["sha256"] = std::string(64, 'A'); }, nullptr,
         [](const AppReleaseManifest& m) { EXPECT_EQ(m.sha256(), QString(64, QLatin1Char('a'))); }},
        {"short digest", [](Json& j) { j["sha256"] = std::string(63, 'a'); }, untrusted},
        {"digest not hex", [](Json& j) { j["sha256"] = std::string(64, 'g'); }, untrusted},
        {"no notes, publisher or signature", [](Json& j) { j.erase("release_notes"); j.erase("publisher"); j.erase("signature"); },
         nullptr,
         [](const AppReleaseManifest& m) {
             EXPECT_TRUE(m.releaseNotes().isEmpty());
             // A missing signature does not make the manifest invalid. It is read as empty text,
             // and `verifyReleaseSignature` answers false for that.
             EXPECT_TRUE(m.signature().isEmpty());
         }},
        {"offset time", [](Json& j) { j["published_at"] = "2026-12-01T13:00:00+03:00"; }, nullptr},
        {"time without zone", [](Json& j) { j["published_at"] = "2026-12-01T10:00:00"; }, untrusted},
        {"no publication time", [](Json& j) { j.erase("published_at"); }, untrusted},
        {"publication time not a date", [](Json& j) { j["published_at"] = "yesterday Z"; }, untrusted},
    };
    for (const auto& testCase : cases) {
        // Built anew for each case, so no change carries over into the next one.
        Json manifest = validManifest();
        testCase.change(manifest);
        try {
            const AppReleaseManifest parsed = AppReleaseManifest::fromJson(manifest);
            // Reached only when `fromJson` did not throw, so a case that expects a refusal fails
            // here.
            EXPECT_EQ(testCase.error, nullptr) << testCase.name << " was accepted";
            if (testCase.check) testCase.check(parsed);
        } catch (const AppReleaseFormatException& error) {
            // ASSERT leaves the whole test at the first valid manifest that is refused, while the
            // EXPECT checks let the later cases run. Exceptions of other types are not caught here
            // and fail the test.
            ASSERT_NE(testCase.error, nullptr) << testCase.name << ": " << error.what();
            EXPECT_STREQ(error.what(), testCase.error) << testCase.name;
        }
    }
}

// Parts are compared as numbers, so 1.10.0 is newer than 1.9.9 although "1" sorts before "9" as
// text. Missing parts count as zero, which makes 1.2 equal to 1.2.0 and older than 1.2.0.1. A part
// that is not a number ranks below zero: 1.2.x is older than 1.2.0.
TEST(AppReleaseManifest, VersionComparison) {
    const std::vector<std::tuple<const char*, const char*, int>> cases{
        {"1.2", "1.2.0", 0},     {"1.10.0", "1.9.9", 1}, {"1.9.9", "1.10.0", -1},
        {"2.0", "1.99.99", 1},  {"1.2.x", "1.2.0", -1}, {"1.2.0.1", "1.2", 1},
    };
    for (const auto& [a, b, sign] : cases) {
        const int result = compareAppVersions(QString::fromLatin1(a), QString::fromLatin1(b));
        // Reduces the result to -1, 0 or 1, because only the sign is part of the contract: a
        // result of 5 gives 1 - 0 = 1.
        EXPECT_EQ((result > 0) - (result < 0), sign) << a << " vs " << b;
    }
}

TEST(AppReleaseManifest, TrustedOrigins) {
    const QString host = QString::fromStdString(serviceHost());
    const std::vector<std::tuple<QString, bool, bool>> cases{
        // address, release origin, installer origin
        {"https://" + host + "/api/v1/releases/windows/latest", true, true},
        {"https://" + host + ":443/x", true, true},
        {"https://" + host + ":8443/x", false, false},
        {"https://user@" + host + "/x", false, false},
        {"http://" + host + "/x", false, false},
        {"https://" + host + "/x#notes", false, false},
        {"https://" + host + "/x#", false, false},
        {"https://evil.example/x", false, false},
        {"https://" + host.toUpper() + "/x", true, true},
    };
    for (const auto& [address, release, installer] : cases) {
        // QUrl lower-cases the host while parsing, so the row with the upper-case host reaches
        // both checks in the same form as the first row.
        const QUrl url(address);
        EXPECT_EQ(isTrustedReleaseUri(url), release) << address.toStdString();
        EXPECT_EQ(isTrustedWindowsInstallerUri(url), installer) << address.toStdString();
    }
    // Zero means that the build names no port of its own, and then there is no such address to
    // test.
    if (quorix::build_settings::servicePort != 0) {
        // A build that talks to a service on its own port trusts that port.
        const QUrl own(QStringLiteral("https://%1:%2/x").arg(host).arg(quorix::build_settings::servicePort));
        EXPECT_TRUE(isTrustedReleaseUri(own));
    }
    EXPECT_TRUE(defaultReleaseManifestUrl().path().endsWith("/releases/" + platform_info::platformValue() + "/latest"));
    // The built-in address has to meet the same rule as any other; a default that failed it could
    // not be used as a trusted origin.
    EXPECT_TRUE(isTrustedReleaseUri(defaultReleaseManifestUrl()));
}

// Program, argument list and environment entries are compared as whole values, so an added switch,
// a changed order or a different quote in the script fails the test.
TEST(AppUpdateCommands, ExactCommandLines) {
    const QString path = QStringLiteral("C:\\Temp\\quorix-update-a1\\QuorixUpdate.exe");
    // The signer is compared whole, case included, with the build's subject:
    // "CN=Not Quorix" or "CN=QUORIX" are other signers. PowerShell reads any
    // argument after -Command as more script, so the path and the subject
    // travel in the environment, never in the script's text.
    const QString subject = QStringLiteral("CN=Quorix LLC, O=Quorix LLC, C=RU");
    // The script exits with 0 only when the signature status is Valid and the subject matches;
    // anything else ends in exit 1. -ceq is PowerShell's case-sensitive comparison, and
    // -LiteralPath keeps characters such as "[" in a path from being read as wildcards.
    EXPECT_EQ(app_update_commands::windowsAuthenticodeCheck(path, subject),
              (AppUpdateCommand{"powershell.exe",
                                {"-NoProfile", "-NonInteractive", "-Command",
                                 "$s=Get-AuthenticodeSignature -LiteralPath $env:QUORIX_UPDATE_INSTALLER; if($s.Status "
                                 "-eq 'Valid' -and $s.SignerCertificate.Subject -ceq $env:QUORIX_UPDATE_SIGNER){exit 0};"
                                 "exit 1"},
                                {"QUORIX_UPDATE_INSTALLER=" + path, "QUORIX_UPDATE_SIGNER=" + subject}}));
    // The RunAs verb asks Windows for elevation. This command does not look at the signer; that is
    // the job of the separate command above.
    EXPECT_EQ(app_update_commands::windowsElevatedStart(path),
              (AppUpdateCommand{"powershell.exe",
                                {"-NoProfile", "-Command", "Start-Process -FilePath $env:QUORIX_UPDATE_INSTALLER -Verb RunAs"},
                                {"QUORIX_UPDATE_INSTALLER=" + path}}));
    // A file name never becomes part of a script or a shell line.
    const QString odd = QStringLiteral("/tmp/quorix-update-x/a'; rm -rf ~ #.deb");
    // The whole name stays one list element, so its quote, semicolon, spaces and "#" reach
    // xdg-open unchanged. Nothing needs to travel in the environment here, hence the empty third
    // list.
    EXPECT_EQ(app_update_commands::linuxPackageHandOver(odd), (AppUpdateCommand{"xdg-open", {odd}, {}}));
}

// A throw-away Ed25519 key pair: the public half in a PEM file, the private
// half to sign with.
class SigningKey {
public:
    // The key generation context is needed only until the key exists; `_key` lives on after it is
    // freed. The temporary directory is ready by now because members are constructed before this
    // body runs.
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &_key);
        EVP_PKEY_CTX_free(context);
        path = _dir.filePath("release.pem");
        FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
        PEM_write_PUBKEY(file, _key);
        // Closing flushes the PEM text to disk, which must happen before `verifyReleaseSignature`
        // opens the file by its path.
        std::fclose(file);
    }
    // Frees the key exactly once: the QTemporaryDir member makes the class non-copyable, so no
    // second object can hold the same pointer.
    ~SigningKey() { EVP_PKEY_free(_key); }

    QString sign(const QByteArray& data) const {
        // An Ed25519 signature is always 64 bytes. `length` goes in as the room available and
        // comes back as the size written.
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // The digest argument stays null because Ed25519 does its own hashing. OpenSSL also wants
        // the message in one EVP_DigestSign call for this key type, not in pieces through update
        // calls.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, _key);
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<size_t>(data.size()));
        EVP_MD_CTX_free(context);
        // 64 bytes become 88 base64 characters, the text form in which the verifier takes a
        // signature.
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(signature), 64).toBase64());
    }

    // Valid only while this object lives, since the directory that holds the file is removed with
    // it.
    QString path;

private:
    QTemporaryDir _dir;
    EVP_PKEY* _key = nullptr;
};

// The signature covers platform, version, build, minimum build and package digest together, so
// changing any one of them must break it. The later checks keep the message and spoil the
// signature or the key instead.
TEST(AppUpdateSignature, OnlyTheReleaseKeysSignatureOfThisReleasePasses) {
    const SigningKey key;
    // Has its own PEM file and stands for a signer whose signatures are well formed but belong to
    // another key.
    const SigningKey other;
    const QString digest = QString::fromLatin1(QCryptographicHash::hash("package bytes", QCryptographicHash::Sha256).toHex());
    const QString otherDigest = QString::fromLatin1(QCryptographicHash::hash("other bytes", QCryptographicHash::Sha256).toHex());
    // The digest is fixed here, so two messages from this helper can differ only in the four
    // release fields.
    const auto release = [&digest](const char* platform, const char* version, qint64 code, qint64 minimum) {
        return releaseSignatureMessage(QString::fromLatin1(platform), QString::fromLatin1(version), code, minimum, digest);
    };
    const QByteArray message = release("linux", "1.4.2", 42, 40);
    // Pins the exact bytes: a format tag, then one field a line, with no line break after the
    // digest. Any change to this layout makes existing signatures fail.
    EXPECT_EQ(message, "quorix-release-v1\nlinux\n1.4.2\n42\n40\n" + digest.toLatin1());
    // The digest is lower-cased before it enters the message, so the case in which a manifest
    // writes its hex does not affect the signature.
    EXPECT_EQ(releaseSignatureMessage(QStringLiteral("linux"), QStringLiteral("1.4.2"), 42, 40, digest.toUpper()), message);
    const QString good = key.sign(message);
    EXPECT_TRUE(verifyReleaseSignature(message, good, key.path));
    // The same package signed for another release or system does not pass
    // for this one: an old signed package cannot come back as a newer or a
    // required one.
    const QByteArray others[] = {
        release("linux", "1.4.2", 41, 40),
        release("linux", "1.4.2", 43, 40),
        release("linux", "99.0", 42, 40),
        release("linux", "1.4.2", 42, 42),
        release("windows", "1.4.2", 42, 40),
        releaseSignatureMessage(QStringLiteral("linux"), QStringLiteral("1.4.2"), 42, 40, otherDigest),
        QByteArray::fromHex(digest.toLatin1()),  // the bare digest, as once signed
    };
    for (const QByteArray& otherMessage : others) {
        // `good` was made for build 42 with minimum 40, so it must fail for build 41 and for
        // minimum 42 alike.
        EXPECT_FALSE(verifyReleaseSignature(otherMessage, good, key.path)) << otherMessage.toStdString();
        // The counter-check: the same message passes with a signature of its own, so the refusal
        // above comes from the mismatch and not from the message's content.
        EXPECT_TRUE(verifyReleaseSignature(otherMessage, key.sign(otherMessage), key.path));
    }
    // The signature is genuine for this very message, so only the key can be the reason for the
    // refusal.
    EXPECT_FALSE(verifyReleaseSignature(message, other.sign(message), key.path));
    EXPECT_FALSE(verifyReleaseSignature(message, QString(), key.path));
    EXPECT_FALSE(verifyReleaseSignature(message, QStringLiteral("not base64 !"), key.path));
    // 40 of the 88 characters are still well-formed base64 but decode to 30 bytes, so this tests
    // the signature's length rather than its encoding.
    EXPECT_FALSE(verifyReleaseSignature(message, good.left(40), key.path));
    // An empty key path and, below, a file that does not exist both count as a failed check: the
    // answer is false, not an exception.
    EXPECT_FALSE(verifyReleaseSignature(message, good, QString()));
    EXPECT_FALSE(verifyReleaseSignature(message, good, key.path + ".missing"));
}

}  // namespace
