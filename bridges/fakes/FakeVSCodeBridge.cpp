/*
 * The bridge operations log their call and answer from queues, while alone() really runs its job
 * under m_turn, so jobs from different threads take turns. During a job the thread carries a
 * marker naming this fake, which record() reads for insideAlone and alone() uses to catch nesting.
 * m_turn is separate from m_mutex, so operations called inside a job can still log and take
 * results.
 */
#include "bridges/fakes/FakeVSCodeBridge.h"

using namespace Qt::StringLiterals;

FakeVSCodeBridge::FakeVSCodeBridge()
    : FakeBridgeRecorder({ u"send"_s, u"decideNow"_s, u"answerNow"_s })
{
}

DeliveryResult FakeVSCodeBridge::alone(const Job& job)
{
    // Logged before waiting for the turn: this sequence number tells when the job was asked for,
    // AloneRun::started when it got its turn.
    record(u"alone"_s, {});
    // The real serialiser's lock is not recursive: a nested call would hang the bridge pool for good.
    if (runsJobOnThisThread())
        qFatal("FakeVSCodeBridge: alone() called from inside a job");

    // Declared before `running` and so released after it, which keeps the numbers of two runs from
    // overlapping, such as 3 to 7 and then 9 to 12.
    const std::lock_guard turn(m_turn);
    // Marks this thread as running one of our jobs, and logs the run, on every way out of the job.
    struct Running
    {
        FakeVSCodeBridge* bridge;
        // Saved before the constructor body overwrites the marker; it is non-null when this job
        // was started from inside a job of another fake serialiser.
        const void* previous = currentSerialiser();
        AloneRun run{ QThread::currentThreadId(), nextSequence(), 0 };
        explicit Running(FakeVSCodeBridge* owner)
            : bridge(owner)
        {
            currentSerialiser() = owner;
        }
        ~Running()
        {
            currentSerialiser() = previous;
            run.ended = nextSequence();
            const std::lock_guard lock(bridge->m_mutex);
            // Appended only at the end, so aloneRuns() does not show a job that is still running.
            bridge->m_runs.append(run);
        }
    } running(this);
    // An empty job still counts as a run and gives the default result.
    return job ? job() : DeliveryResult();
}

DeliveryResult FakeVSCodeBridge::send(const QString& text, const QString& title, qint32 pid,
    const QString& folder, bool bringForward, const ImageFiles& images, const DeliveredCheck& delivered)
{
    const quint64 call = record(u"send"_s,
        {
            { u"text"_s, text },
            { u"title"_s, title },
            { u"pid"_s, pid },
            { u"folder"_s, folder },
            { u"bringForward"_s, bringForward },
            { u"images"_s, QVariant::fromValue(images) },
            { u"delivered"_s, bool(delivered) },
        });
    if (delivered) {
        QList<double> timeouts;
        {
            // The list is copied so that the check runs without the lock and may itself call back
            // into this fake.
            const std::lock_guard lock(m_mutex);
            timeouts = m_deliveredTimeouts;
        }
        QVariantList answers;
        for (const double timeout : std::as_const(timeouts)) {
            const bool arrived = delivered(timeout);
            answers.append(arrived);
            if (arrived)
                break;
        }
        // With two time-outs and a check that succeeds on the second, the log gets [false, true]
        // and the scripted queue stays untouched. If both fail, it gets [false, false] and the
        // next scripted result decides.
        amend(call, u"deliveredAnswers"_s, answers);
        if (!answers.isEmpty() && answers.constLast().toBool())
            return std::nullopt;
    }
    return nextResult(u"send"_s);
}

DeliveryResult FakeVSCodeBridge::decideNow(bool allow, const std::optional<PermissionMatch>& request,
    const QString& title, qint32 pid, const QString& folder)
{
    record(u"decideNow"_s,
        {
            { u"allow"_s, allow },
            { u"request"_s, QVariant::fromValue(request) },
            { u"title"_s, title },
            { u"pid"_s, pid },
            { u"folder"_s, folder },
        });
    return nextResult(u"decideNow"_s);
}

DeliveryResult FakeVSCodeBridge::answerNow(
    const QList<VSCodeBridge::QuestionPick>& picks, const QString& title, qint32 pid, const QString& folder)
{
    record(u"answerNow"_s,
        {
            { u"picks"_s, QVariant::fromValue(picks) },
            { u"title"_s, title },
            { u"pid"_s, pid },
            { u"folder"_s, folder },
        });
    return nextResult(u"answerNow"_s);
}

std::optional<QStringList> FakeVSCodeBridge::openChatNames(qint32 pid)
{
    record(u"openChatNames"_s, { { u"pid"_s, pid } });
    return next(m_chatNames, std::optional<QStringList>());
}

bool FakeVSCodeBridge::projectWindowOffScreen(const QString& folder, qint32 pid)
{
    record(u"projectWindowOffScreen"_s, { { u"folder"_s, folder }, { u"pid"_s, pid } });
    return next(m_offScreen, false);
}

void FakeVSCodeBridge::scriptOpenChatNames(std::optional<QStringList> names)
{
    const std::lock_guard lock(m_mutex);
    m_chatNames.push_back(std::move(names));
}

void FakeVSCodeBridge::scriptProjectWindowOffScreen(bool offScreen)
{
    const std::lock_guard lock(m_mutex);
    m_offScreen.push_back(offScreen);
}

// Replaces the whole list, which then applies to every later send; unlike the scripted queues it
// is not used up.
void FakeVSCodeBridge::setDeliveredTimeouts(QList<double> timeouts)
{
    const std::lock_guard lock(m_mutex);
    m_deliveredTimeouts = std::move(timeouts);
}

bool FakeVSCodeBridge::runsJobOnThisThread() const
{
    // Compares with this very object, so inside another serialiser's job it is false although
    // insideAlone is logged as true.
    return currentSerialiser() == this;
}

QList<FakeVSCodeBridge::AloneRun> FakeVSCodeBridge::aloneRuns() const
{
    const std::lock_guard lock(m_mutex);
    return m_runs;
}
