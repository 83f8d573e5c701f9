#pragma once

#include "platform/update/Version.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>
#include <variant>

// The signed list of releases that the updater reads. The feed is a JSON document:
//
//     { "versions": [ { "version": "0.2.0",
//                       "url": "https://example.org/wendary-0.2.0-linux-x86_64.tar.gz",
//                       "size": 18234567,
//                       "sha256": "<64 hex digits>" }, ... ] }
//
// and beside it, at the feed's address with ".sig" appended, the Base64 text of the Ed25519 signature of
// the feed's exact bytes. The signature binds every version to its archive's address, size and checksum,
// so a feed that was altered, or an old release offered under a new number, is refused.
namespace UpdateFeed {

inline constexpr qint64 maximumFeedSize = 1 << 20;
inline constexpr qint64 maximumArchiveSize = qint64(1) << 30;

struct Release
{
    Version version;
    QUrl url; // absolute, resolved against the feed's address
    qint64 size = 0;
    QByteArray sha256; // raw, 32 bytes
};

// A refusal, in words for the user.
struct Refusal
{
    QString reason;
};

// The releases of a feed whose signature checked out; every entry must be well formed.
std::variant<QList<Release>, Refusal> parse(const QByteArray& feed, const QUrl& feedUrl);

// The signature file's bytes as the raw signature, or a refusal.
std::variant<QByteArray, Refusal> signatureOf(const QByteArray& text);

// The newest release above `current`, or none.
std::optional<Release> newest(const QList<Release>& releases, const Version& current);

// Addresses the updater fetches from: https, or plain http to this machine's loopback only.
bool allowedUrl(const QUrl& url);

} // namespace UpdateFeed
