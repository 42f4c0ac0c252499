#include "data/credential_store.h"

#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The platform store, under a service name of its own per test. Runs inside
// the private keyring of the test session; skipped only where no Secret
// Service answers at all.
class KeychainStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<cq::KeychainCredentialStore>(
            QStringLiteral("Cinequill-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces),
            QStringLiteral("mintway_api_key"), std::chrono::seconds(10));
        const cq::CredentialReply probe = store_->read();
        if (probe.status == cq::CredentialStatus::Unavailable)
            GTEST_SKIP() << "no Secret Service answers: " << probe.error.toStdString();
        ASSERT_EQ(probe.status, cq::CredentialStatus::NotFound) << probe.error.toStdString();
    }
    void TearDown() override
    {
        if (store_)
            store_->remove();
    }

    std::unique_ptr<cq::KeychainCredentialStore> store_;
};

TEST_F(KeychainStore, StoreReadReplaceRemove)
{
    ASSERT_EQ(store_->store(QStringLiteral("sk-第一把")).status, cq::CredentialStatus::Ok);
    cq::CredentialReply r = store_->read();
    EXPECT_EQ(r.status, cq::CredentialStatus::Ok);
    EXPECT_EQ(r.secret, QStringLiteral("sk-第一把"));

    ASSERT_EQ(store_->store(QStringLiteral("sk-second")).status, cq::CredentialStatus::Ok);
    EXPECT_EQ(store_->read().secret, QStringLiteral("sk-second"));

    EXPECT_EQ(store_->remove().status, cq::CredentialStatus::Ok);
    EXPECT_EQ(store_->read().status, cq::CredentialStatus::NotFound);
    EXPECT_TRUE(store_->remove().answered());  // removing nothing is not an error
}

TEST_F(KeychainStore, AnswersCallersOnAnyThread)
{
    ASSERT_EQ(store_->store(QStringLiteral("sk-threads")).status, cq::CredentialStatus::Ok);
    std::vector<cq::CredentialReply> replies(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i + 1 < replies.size(); ++i)
        threads.emplace_back([this, &replies, i] { replies[i] = store_->read(); });
    // A QThread without a running event loop, as the program's workers are.
    QThread* worker = QThread::create([this, &replies] { replies.back() = store_->read(); });
    worker->start();
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(worker->wait(30000));
    delete worker;
    for (const cq::CredentialReply& r : replies) {
        EXPECT_EQ(r.status, cq::CredentialStatus::Ok) << r.error.toStdString();
        EXPECT_EQ(r.secret, QStringLiteral("sk-threads"));
    }
}

}  // namespace
