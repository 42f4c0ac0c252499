/*
 * Checks that an exception escaping from a call, a slot or an event delivery is logged with the
 * place it came from while the caller carries on. The tests read the general logger through a
 * LogCapture that must exist before the guarded work runs. The last test covers the case no guard
 * catches, where the process ends but the message must still come out.
 */
#include "data/crash_guard.h"

#include "data/errors.h"
#include "support/log_capture.h"

#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

TEST(CrashGuard, DescribesTheExceptionTypeAndMessage)
{
    const auto capture = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            // Must be called inside the handler, where current_exception() still refers to the
            // thrown object.
            return cq::describe_exception(std::current_exception());
        }
        return QString();
    };
    EXPECT_EQ(capture([] { throw std::runtime_error("磁盘已满"); }), QStringLiteral("std::runtime_error: 磁盘已满"));
    EXPECT_EQ(capture([] { throw cq::ValueError(QStringLiteral("坏值")); }), QStringLiteral("cq::ValueError: 坏值"));
    // A thrown value that is no std::exception carries no message, so only its type is named.
    EXPECT_EQ(capture([] { throw 42; }), QStringLiteral("int"));
    EXPECT_EQ(cq::describe_exception(nullptr), QStringLiteral("unknown exception"));
}

TEST(CrashGuard, GuardedWorkIsLoggedAndTheCallerRunsOn)
{
    cq::test::LogCapture log(cq::general_logger());
    int after = 0;
    EXPECT_FALSE(cq::guarded_call(QStringLiteral("菜单“保存”"), [] { throw std::logic_error("坏了"); }));
    ++after;
    // Reaching this line shows that the exception stopped at the guard.
    EXPECT_EQ(after, 1);
    EXPECT_TRUE(cq::guarded_call(QStringLiteral("菜单“保存”"), [&] { ++after; }));
    EXPECT_EQ(after, 2);

    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("[error] 未捕获异常:\n发生于: 菜单“保存”\nstd::logic_error: 坏了")))
        << text.toStdString();
}

TEST(CrashGuard, AGuardedSlotSwallowsTheException)
{
    cq::test::LogCapture log(cq::general_logger());
    QObject sender;
    bool ran = false;
    QObject::connect(&sender, &QObject::objectNameChanged, &sender, cq::guarded(QStringLiteral("槽"), [&] {
        ran = true;
        throw std::runtime_error("槽出错");
    }));
    // Sender and receiver share a thread, so the slot runs before this call returns.
    sender.setObjectName(QStringLiteral("x"));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(log.text().contains(QStringLiteral("槽出错")));
}

TEST(CrashGuard, EventDeliveryNamesTheEventAndReceiver)
{
    cq::test::LogCapture log(cq::general_logger());
    QObject receiver;
    receiver.setObjectName(QStringLiteral("saveButton"));
    QEvent event(QEvent::MouseButtonRelease);
    const bool handled = cq::deliver_guarded(&receiver, &event, []() -> bool { throw std::out_of_range("行号越界"); });
    // A delivery that threw counts as not handled; without a throw the callback's own answer is
    // passed on.
    EXPECT_FALSE(handled);
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("发生于: 事件 MouseButtonRelease → QObject (saveButton)\nstd::out_of_range: 行号越界")))
        << log.text().toStdString();

    EXPECT_TRUE(cq::deliver_guarded(&receiver, &event, [] { return true; }));
}

TEST(CrashGuardDeathTest, AnExceptionReachingTerminateIsLogged)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The statement runs in a child process, so the handler is not installed in this one. An
    // exception leaving a thread's function calls std::terminate, and the pattern is searched for
    // in the child's error output.
    EXPECT_DEATH(
        {
            cq::install_terminate_handler();
            std::thread([] { throw std::runtime_error("线程里的异常"); }).join();
        },
        "未捕获异常:");
}

}  // namespace
