/*
 * Checks the parts an update check is built from, without a server: parsing and ordering versions,
 * reading a feed and picking its newest release, verifying a signature, and deciding which
 * addresses are allowed. Table rows come from the _data function in front of the test they drive.
 * The signature test makes its key and signature with the openssl program and is skipped where
 * there is none.
 */
#include "TestSupport.h"
#include "platform/update/Signature.h"
#include "platform/update/UpdateFeed.h"
#include "platform/update/Version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestUpdateFeed : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order"); // sign of a <=> b
        // As text "0.9.1" would sort last, since '9' is above '1'; as numbers 10 beats 9.
        QTest::newRow("numeric, not textual") << u"0.10.0"_s << u"0.9.1"_s << 1;
        QTest::newRow("missing parts are 0") << u"1.2"_s << u"1.2.0"_s << 0;
        QTest::newRow("longer is newer") << u"1.2.0.1"_s << u"1.2"_s << 1;
        QTest::newRow("older") << u"1.0.9"_s << u"1.1"_s << -1;
        QTest::newRow("leading zeros") << u"01.002"_s << u"1.2"_s << 0;
    }

    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // The results are dereferenced unchecked, so each row must hold two texts that parse;
        // malformed ones belong in versionText_data().
        const auto result = *Version::parse(a) <=> *Version::parse(b);
        // The comparison yields an ordering, not a number, so it is turned into -1, 0 or 1 to
        // match the column.
        QCOMPARE(result < 0 ? -1 : result > 0 ? 1 : 0, order);
    }

    void versionText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"1.2.3"_s << true;
        QTest::newRow("one part") << u"7"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("suffix") << u"1.2-beta"_s << false;
        QTest::newRow("empty part") << u"1..2"_s << false;
        QTest::newRow("dots only") << u".."_s << false;
        QTest::newRow("path") << u"../1"_s << false;
        QTest::newRow("sign") << u"+1.2"_s << false;
        // 9999999999 doesn't fit into 32 bits, signed or unsigned.
        QTest::newRow("huge part") << u"1.9999999999"_s << false;
    }

    void versionText()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(Version::parse(text).has_value(), valid);
    }

    void newestAboveCurrent()
    {
        // The checksum only needs the right form here, 64 hex digits, because nothing is
        // downloaded.
        const auto entry = [](const char* version, const char* url, int size) {
            return QJsonObject{ { u"version"_s, QLatin1StringView(version) },
                { u"url"_s, QLatin1StringView(url) }, { u"size"_s, size },
                { u"sha256"_s, QString(64, u'a') } };
        };
        // The newest release stands in the middle, so taking the first or the last entry would
        // fail. Compared as text, 1.3.0 would win over 1.10.0.
        const QByteArray feed = QJsonDocument(
            QJsonObject{ { u"versions"_s,
                QJsonArray{ entry("1.3.0", "a/1.3.tar.gz", 10),
                    entry("1.10.0", "https://cdn.example.org/1.10.tar.gz", 20),
                    entry("0.9", "/0.9.tar.gz",
                        30) } } }).toJson();
        const auto parsed = UpdateFeed::parse(feed, QUrl(u"https://example.org/wendary/feed.json"_s));
        QVERIFY(std::holds_alternative<QList<UpdateFeed::Release>>(parsed));
        const auto& releases = std::get<QList<UpdateFeed::Release>>(parsed);
        QCOMPARE(releases.size(), 3);
        // A relative address is resolved against the feed's own: "a/..." lands below /wendary/,
        // while the third entry's leading slash starts again at the host.
        QCOMPARE(releases.at(0).url, QUrl(u"https://example.org/wendary/a/1.3.tar.gz"_s));
        QCOMPARE(releases.at(2).url, QUrl(u"https://example.org/0.9.tar.gz"_s));
        QCOMPARE(UpdateFeed::newest(releases, *Version::parse(u"1.2"_s))->version.text(), u"1.10.0"_s);
        // 1.10 equals 1.10.0, so no release is above it and the result is empty.
        QCOMPARE(UpdateFeed::newest(releases, *Version::parse(u"1.10"_s)), std::nullopt);
    }

    // A size that is no whole number of bytes a file can have is refused, not converted.
    void sizeOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::newRow("1e300") << QByteArray("1e300");
        // This is 2 to the power of 64, one more than an unsigned 64-bit number holds.
        QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616");
        QTest::newRow("negative") << QByteArray("-5");
        QTest::newRow("fraction") << QByteArray("10.5");
        QTest::newRow("zero") << QByteArray("0");
        // The quotes are part of the value, so the feed carries a JSON string where a number
        // belongs.
        QTest::newRow("text") << QByteArray("\"10\"");
    }

    void sizeOutOfRange()
    {
        QFETCH(QByteArray, size);
        // The feed is joined as text so that each size reaches the parser exactly as written in
        // its row; QJsonObject would write numbers in its own form. Version, address and checksum
        // are well-formed, which leaves the size as the reason for the refusal.
        const QByteArray feed
            = "{\"versions\":[{\"version\":\"2.0\",\"url\":\"https://example.org/a.tar.gz\","
              "\"size\":"
            + size + ",\"sha256\":\"" + QByteArray(64, 'a') + "\"}]}";
        const auto parsed = UpdateFeed::parse(feed, QUrl(u"https://example.org/feed.json"_s));
        QVERIFY(std::holds_alternative<UpdateFeed::Refusal>(parsed));
    }

    // A feed signed the way the README tells a publisher to, with the openssl tool, checks out; one changed
    // byte does not.
    void signatureMadeWithTheOpensslTool()
    {
        const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
        if (openssl.isEmpty())
            QSKIP("no openssl program");
        QTemporaryDir dir;
        const QString key = dir.filePath(u"signing-key.pem"_s);
        const QString feed = dir.filePath(u"feed.json"_s);
        QCOMPARE(
            QProcess::execute(openssl, { u"genpkey"_s, u"-algorithm"_s, u"ed25519"_s, u"-out"_s, key }), 0);
        QProcess publicKey;
        publicKey.start(openssl, { u"pkey"_s, u"-in"_s, key, u"-pubout"_s, u"-outform"_s, u"DER"_s });
        QVERIFY(publicKey.waitForFinished());
        // The DER output ends with the raw key, so its last publicKeySize bytes are the key
        // without the algorithm header.
        const QByteArray raw = publicKey.readAllStandardOutput().right(Signature::publicKeySize);
        const QByteArray bytes = "{\"versions\": []}\n";
        QFile file(feed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk, where the openssl process reads them.
        file.close();
        QProcess sign;
        // With -rawin the tool gets the message itself instead of a digest, as Ed25519 needs.
        sign.start(openssl, { u"pkeyutl"_s, u"-sign"_s, u"-inkey"_s, key, u"-rawin"_s, u"-in"_s, feed });
        QVERIFY(sign.waitForFinished());
        // The tool writes raw bytes, while signatureOf() takes the Base64 text that is published
        // beside a feed.
        const auto signature = UpdateFeed::signatureOf(sign.readAllStandardOutput().toBase64());
        QVERIFY(std::holds_alternative<QByteArray>(signature));
        QVERIFY(Signature::verify(raw, bytes, std::get<QByteArray>(signature)));
        // The added space leaves the JSON's meaning alone, so this shows that the signature covers
        // the bytes and not the parsed content.
        QVERIFY(
            !Signature::verify(raw, QByteArray(bytes).replace("[]", "[ ]"), std::get<QByteArray>(signature)));
    }

    void allowedAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("https") << u"https://example.org/feed.json"_s << true;
        QTest::newRow("http elsewhere") << u"http://example.org/feed.json"_s << false;
        QTest::newRow("http loopback") << u"http://127.0.0.1:8000/feed.json"_s << true;
        QTest::newRow("http loopback v6") << u"http://[::1]:8000/feed.json"_s << true;
        // The literal loopback addresses above pass over http, but the name doesn't, even though
        // it usually leads to the same machine.
        QTest::newRow("http name of loopback") << u"http://localhost/feed.json"_s << false;
        QTest::newRow("file") << u"file:///tmp/feed.json"_s << false;
    }

    void allowedAddresses()
    {
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        QCOMPARE(UpdateFeed::allowedUrl(QUrl(url)), allowed);
    }
};

QTEST_GUILESS_MAIN(TestUpdateFeed)
#include "tst_updatefeed.moc"
