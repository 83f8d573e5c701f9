/*
 * Turns the fetched feed and signature texts into checked values, or into a refusal that names the
 * first thing wrong. Nothing here verifies the signature: the caller does that on the same bytes
 * before it hands them to parse(). The list parse() returns may be empty or unsorted, and newest()
 * copes with both.
 */
#include "platform/update/UpdateFeed.h"

#include "platform/update/Signature.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

using namespace Qt::StringLiterals;

namespace UpdateFeed {

namespace {

Refusal malformed(const QString& what)
{
    return { u"The update feed is malformed: %1."_s.arg(what) };
}

} // namespace

std::variant<QList<Release>, Refusal> parse(const QByteArray& feed, const QUrl& feedUrl)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(feed, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return malformed(u"it isn’t a JSON object"_s);
    const QJsonValue list = document.object().value("versions"_L1);
    if (!list.isArray())
        return malformed(u"it has no list of versions"_s);
    QList<Release> releases;
    const QJsonArray entries = list.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // An entry that isn't an object reads as an empty one and so fails on its version. One bad
        // entry refuses the whole feed.
        const QJsonObject entry = entries.at(i).toObject();
        const QString where = u"entry %1"_s.arg(i + 1);
        const std::optional<Version> version = Version::parse(entry.value("version"_L1).toString());
        if (!version)
            return malformed(where + u" has no valid version"_s);
        const QString address = entry.value("url"_L1).toString();
        const QUrl url = feedUrl.resolved(QUrl(address, QUrl::StrictMode));
        // An empty address is refused by itself, because resolving it would give the feed's own
        // address, which is a valid one.
        if (address.isEmpty() || !url.isValid() || !allowedUrl(url))
            return malformed(where + u" has no valid https address"_s);
        const QJsonValue size = entry.value("size"_L1);
        const double bytes = size.toDouble(-1);
        // Checked as a double first: converting one beyond 64 bits to an integer is undefined.
        constexpr double largestExact = 9007199254740992.0; // 2^53: every whole number below is exact
        // A missing or non-numeric size reads as -1 and fails the range; 1.5 fails because its
        // floor is 1.
        if (!size.isDouble() || !(bytes >= 1 && bytes <= largestExact) || bytes != std::floor(bytes))
            return malformed(where + u" has no valid size"_s);
        const QByteArray hex = entry.value("sha256"_L1).toString().toLatin1();
        const QByteArray sha256 = QByteArray::fromHex(hex);
        // fromHex() skips characters that aren't hex digits, so 63 digits and one stray character
        // still give 32 bytes; only turning them back into hex shows the difference.
        if (hex.size() != 64 || sha256.size() != 32 || sha256.toHex() != hex.toLower())
            return malformed(where + u" has no valid sha256"_s);
        releases.append({ *version, url, qint64(bytes), sha256 });
    }
    return releases;
}

std::variant<QByteArray, Refusal> signatureOf(const QByteArray& text)
{
    // Trimming allows a line end after the text; a bad character inside it is an error instead of
    // being skipped. 64 bytes are 88 Base64 characters.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != Signature::signatureSize)
        return Refusal{ u"The update feed’s signature is malformed."_s };
    return decoded.decoded;
}

std::optional<Release> newest(const QList<Release>& releases, const Version& current)
{
    std::optional<Release> best;
    for (const Release& release : releases) {
        // Strictly greater on both sides: the running version is not offered again, and of two
        // equal entries the first stays.
        if (release.version > current && (!best || release.version > best->version))
            best = release;
    }
    return best;
}

bool allowedUrl(const QUrl& url)
{
    if (url.scheme() == "https"_L1)
        return !url.host().isEmpty();
    if (url.scheme() != "http"_L1)
        return false;
    // Only a literal loopback IP address passes for http. A name such as localhost gives a null
    // address and is refused.
    const QHostAddress host(url.host());
    return !host.isNull() && host.isLoopback();
}

} // namespace UpdateFeed
