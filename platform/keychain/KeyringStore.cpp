#include "platform/keychain/KeyringStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

namespace {

// Runs a QtKeychain job to its end on this thread's own event loop, so a worker thread can wait for it.
void finish(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
}

} // namespace

KeyringStore::KeyringStore(QString service, QString key)
    : m_service(std::move(service))
    , m_key(std::move(key))
{
}

SecretStore::Loaded KeyringStore::load()
{
    QKeychain::ReadPasswordJob job(m_service);
    job.setKey(m_key);
    finish(job);
    Loaded loaded;
    if (job.error() == QKeychain::NoError) {
        loaded.status = Status::ok;
        loaded.data = job.binaryData();
    } else if (job.error() == QKeychain::EntryNotFound) {
        loaded.status = Status::notFound;
    }
    return loaded;
}

bool KeyringStore::save(const QByteArray& data)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setKey(m_key);
    job.setBinaryData(data);
    finish(job);
    return job.error() == QKeychain::NoError;
}

bool KeyringStore::remove()
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setKey(m_key);
    finish(job);
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
}
