// One secret in a protected per-user credential store: read, store, remove.
//  - KeychainCredentialStore is the platform's store (Windows Credential
//    Manager, macOS Keychain, the Secret Service on Linux) through QtKeychain.
//    Its calls block the caller, from any thread, for at most a time-out;
//  - MemoryCredentialStore keeps the secret in memory and can be told to fail,
//    or to keep its answers back as a store waiting for its unlock prompt
//    does, for tests.
#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace cq {

enum class CredentialStatus {
    Ok,           // done (a read found the secret)
    NotFound,     // the store answered and holds no secret
    Unavailable,  // no store could be reached, or it did not answer in time
    Refused,      // the store answered and would not do it (access denied …)
};

struct CredentialReply {
    CredentialStatus status = CredentialStatus::Unavailable;
    QString secret;  // a read's secret
    QString error;   // the store's own complaint, for logs and messages

    bool answered() const { return status == CredentialStatus::Ok || status == CredentialStatus::NotFound; }
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual CredentialReply read() = 0;
    virtual CredentialReply store(const QString& secret) = 0;
    // Ok or NotFound when nothing was there to remove (back ends differ); both mean gone.
    virtual CredentialReply remove() = 0;
};

class KeychainCredentialStore : public CredentialStore {
public:
    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{20000};

    KeychainCredentialStore(const QString& service, const QString& account,
                            std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
    CredentialReply read() override;
    CredentialReply store(const QString& secret) override;
    CredentialReply remove() override;

private:
    QString service_;
    QString account_;
    std::chrono::milliseconds timeout_;
};

class MemoryCredentialStore : public CredentialStore {
public:
    explicit MemoryCredentialStore(std::optional<QString> secret = std::nullopt);
    CredentialReply read() override;
    CredentialReply store(const QString& secret) override;
    CredentialReply remove() override;

    // Every later call answers with `status` (Ok restores normal work).
    void fail_with(CredentialStatus status);
    // While held, every call waits until the store is released, as a store
    // that does not answer; release() lets the waiting calls answer.
    void hold();
    void release();
    // The calls waiting on a hold now.
    int waiting() const;
    std::optional<QString> secret() const;
    int reads() const;

private:
    // Locks the store once no hold keeps its answer back.
    std::unique_lock<std::mutex> answer_lock() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    bool held_ = false;
    mutable int waiting_ = 0;
    std::optional<QString> secret_;
    CredentialStatus failure_ = CredentialStatus::Ok;
    int reads_ = 0;
};

}  // namespace cq
