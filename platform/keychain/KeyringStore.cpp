#include "platform/keychain/KeyringStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <mutex>
#include <qt6keychain/keychain.h>

namespace {

// QtKeychain queues every job on one object of its own, living in the thread that first used it; jobs from
// several threads would cross there. So every job of this process runs on one thread of ours, which lives
// until the application ends.
class KeychainThread
{
public:
    static KeychainThread& shared()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            instance = new KeychainThread;
            qAddPostRoutine([] {
                delete instance;
                instance = nullptr;
            });
        });
        return *instance;
    }

    // Runs `job` there and waits for it.
    void run(const std::function<void()>& job)
    {
        QMetaObject::invokeMethod(m_context, job, Qt::BlockingQueuedConnection);
    }

private:
    KeychainThread()
    {
        m_thread.setObjectName(QStringLiteral("keychain"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }
    ~KeychainThread()
    {
        m_thread.quit();
        m_thread.wait();
    }

    static KeychainThread* instance;
    QThread m_thread;
    QObject* m_context = nullptr;
};

KeychainThread* KeychainThread::instance = nullptr;

// Runs a QtKeychain job to its end on this thread's event loop.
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
    Loaded loaded;
    KeychainThread::shared().run([&] {
        QKeychain::ReadPasswordJob job(m_service);
        job.setKey(m_key);
        finish(job);
        if (job.error() == QKeychain::NoError) {
            loaded.status = Status::ok;
            loaded.data = job.binaryData();
        } else if (job.error() == QKeychain::EntryNotFound) {
            loaded.status = Status::notFound;
        }
    });
    return loaded;
}

bool KeyringStore::save(const QByteArray& data)
{
    bool saved = false;
    KeychainThread::shared().run([&] {
        QKeychain::WritePasswordJob job(m_service);
        job.setKey(m_key);
        job.setBinaryData(data);
        finish(job);
        saved = job.error() == QKeychain::NoError;
    });
    return saved;
}

bool KeyringStore::remove()
{
    bool removed = false;
    KeychainThread::shared().run([&] {
        QKeychain::DeletePasswordJob job(m_service);
        job.setKey(m_key);
        finish(job);
        removed = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    });
    return removed;
}
