#pragma once

#include <QByteArray>

// One secret of our own: the saved logins, kept by the system's secret store. Blocking; called from worker
// threads. A store that cannot be reached says so (failed): it is never taken for an empty one.
class SecretStore
{
public:
    enum class Status { ok, notFound, failed };

    struct Loaded
    {
        Status status = Status::failed;
        QByteArray data;
    };

    virtual ~SecretStore() = default;

    virtual Loaded load() = 0;
    virtual bool save(const QByteArray& data) = 0;
    virtual bool remove() = 0; // true when nothing is left, also when there was nothing
};
