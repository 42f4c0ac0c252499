#include "data/credential_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <qt5keychain/keychain.h>

#include <condition_variable>
#include <functional>

namespace cq {
namespace {

// QtKeychain queues its jobs in one executor object that is neither locked
// nor thread-aware: it lives in the thread that first used it and learns of a
// finished job through that thread's event loop. So every job of the process
// runs in one thread of our own that keeps an event loop for the whole run;
// callers post the job there and wait for the answer with a time-out.
class KeychainThread {
public:
    // Null before the application object exists and after it is gone.
    static KeychainThread* get();
    CredentialReply run(std::function<QKeychain::Job*()> make_job, std::chrono::milliseconds timeout);

private:
    KeychainThread();
    static void stop();  // a post routine of the application object

    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;  // lives in thread_; jobs are started from it
};

std::mutex g_thread_mutex;
KeychainThread* g_thread = nullptr;
bool g_thread_stopped = false;

KeychainThread::KeychainThread() : thread_(new QThread()), context_(new QObject())
{
    thread_->setObjectName(QStringLiteral("credential-store"));
    context_->moveToThread(thread_);
    thread_->start();
}

KeychainThread* KeychainThread::get()
{
    std::lock_guard<std::mutex> lock(g_thread_mutex);
    if (!g_thread && !g_thread_stopped && QCoreApplication::instance()) {
        g_thread = new KeychainThread();  // lives until the application object goes
        qAddPostRoutine(&KeychainThread::stop);
    }
    return g_thread;
}

void KeychainThread::stop()
{
    KeychainThread* t = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_thread_mutex);
        t = g_thread;
        g_thread = nullptr;
        g_thread_stopped = true;
    }
    if (!t)
        return;
    t->thread_->quit();
    // A job that never answers keeps nothing alive but itself; the objects are
    // left to the process end instead of destroying a thread that still runs.
    t->thread_->wait(2000);
}

CredentialReply reply_of(QKeychain::Job* job)
{
    CredentialReply r;
    r.error = job->errorString();
    switch (job->error()) {
    case QKeychain::NoError:
        r.status = CredentialStatus::Ok;
        r.error.clear();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
            r.secret = read->textData();
        break;
    case QKeychain::EntryNotFound:
        r.status = CredentialStatus::NotFound;
        break;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::CouldNotDeleteEntry:
        r.status = CredentialStatus::Refused;
        break;
    default:  // no back end, no session bus, no keyring …
        r.status = CredentialStatus::Unavailable;
        break;
    }
    return r;
}

struct PendingReply {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    CredentialReply reply;
};

CredentialReply KeychainThread::run(std::function<QKeychain::Job*()> make_job, std::chrono::milliseconds timeout)
{
    auto pending = std::make_shared<PendingReply>();
    const bool posted = QMetaObject::invokeMethod(
        context_,
        [make_job, pending] {
            QKeychain::Job* job = make_job();  // deletes itself once finished
            QObject::connect(job, &QKeychain::Job::finished, job, [pending](QKeychain::Job* j) {
                std::lock_guard<std::mutex> lock(pending->mutex);
                pending->reply = reply_of(j);
                pending->done = true;
                pending->done_cv.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted)
        return CredentialReply{CredentialStatus::Unavailable, {}, QStringLiteral("系统凭据库线程未运行")};

    std::unique_lock<std::mutex> lock(pending->mutex);
    if (!pending->done_cv.wait_for(lock, timeout, [&] { return pending->done; })) {
        return CredentialReply{CredentialStatus::Unavailable,
                               {},
                               QStringLiteral("系统凭据库在 %1 秒内没有应答").arg(timeout.count() / 1000.0)};
    }
    return pending->reply;
}

CredentialReply run_job(std::function<QKeychain::Job*()> make_job, std::chrono::milliseconds timeout)
{
    KeychainThread* t = KeychainThread::get();
    if (!t)
        return CredentialReply{CredentialStatus::Unavailable, {}, QStringLiteral("系统凭据库只能在程序运行时使用")};
    return t->run(std::move(make_job), timeout);
}

template <typename JobType>
JobType* new_job(const QString& service, const QString& account)
{
    auto* job = new JobType(service);
    job->setKey(account);
    job->setAutoDelete(true);
    return job;
}

}  // namespace

// --- the platform store -----------------------------------------------------------

KeychainCredentialStore::KeychainCredentialStore(const QString& service, const QString& account,
                                                 std::chrono::milliseconds timeout)
    : service_(service), account_(account), timeout_(timeout)
{}

CredentialReply KeychainCredentialStore::read()
{
    const QString service = service_, account = account_;
    return run_job([service, account] { return new_job<QKeychain::ReadPasswordJob>(service, account); }, timeout_);
}

CredentialReply KeychainCredentialStore::store(const QString& secret)
{
    const QString service = service_, account = account_;
    return run_job(
        [service, account, secret] {
            auto* job = new_job<QKeychain::WritePasswordJob>(service, account);
            job->setInsecureFallback(false);  // never a clear-text file instead
            job->setTextData(secret);
            return job;
        },
        timeout_);
}

CredentialReply KeychainCredentialStore::remove()
{
    const QString service = service_, account = account_;
    return run_job([service, account] { return new_job<QKeychain::DeletePasswordJob>(service, account); }, timeout_);
}

// --- in memory ---------------------------------------------------------------------

MemoryCredentialStore::MemoryCredentialStore(std::optional<QString> secret) : secret_(std::move(secret)) {}

std::unique_lock<std::mutex> MemoryCredentialStore::answer_lock() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) {
        ++waiting_;
        released_.wait(lock, [this] { return !held_; });
        --waiting_;
    }
    return lock;
}

CredentialReply MemoryCredentialStore::read()
{
    const auto lock = answer_lock();
    ++reads_;
    if (failure_ != CredentialStatus::Ok)
        return CredentialReply{failure_, {}, QStringLiteral("模拟的凭据库故障")};
    if (!secret_)
        return CredentialReply{CredentialStatus::NotFound, {}, {}};
    return CredentialReply{CredentialStatus::Ok, *secret_, {}};
}

CredentialReply MemoryCredentialStore::store(const QString& secret)
{
    const auto lock = answer_lock();
    if (failure_ != CredentialStatus::Ok)
        return CredentialReply{failure_, {}, QStringLiteral("模拟的凭据库故障")};
    secret_ = secret;
    return CredentialReply{CredentialStatus::Ok, {}, {}};
}

CredentialReply MemoryCredentialStore::remove()
{
    const auto lock = answer_lock();
    if (failure_ != CredentialStatus::Ok)
        return CredentialReply{failure_, {}, QStringLiteral("模拟的凭据库故障")};
    const bool had = secret_.has_value();
    secret_.reset();
    return CredentialReply{had ? CredentialStatus::Ok : CredentialStatus::NotFound, {}, {}};
}

void MemoryCredentialStore::fail_with(CredentialStatus status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = status;
}

std::optional<QString> MemoryCredentialStore::secret() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return secret_;
}

void MemoryCredentialStore::hold()
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void MemoryCredentialStore::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

int MemoryCredentialStore::waiting() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

int MemoryCredentialStore::reads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

}  // namespace cq
