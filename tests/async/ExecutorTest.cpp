// The executor's thread life: start handshake, restart after the role stopped, a throwing role,
// and destruction; and the callback queue run on it.
#include "curl/async/CallbackQueue.hpp"
#include "curl/async/Executor.hpp"

#include "AsyncTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <stdexcept>

namespace {

using asynctest::countExactly;
using asynctest::line;
using foundation::httpclient_core::curl::CallbackQueue;
using foundation::httpclient_core::curl::Executor;
using foundation::httpclient_core::curl::Logger;
using testsupport::RecordingLogService;

// Exercises the executor with a role whose passes a test releases one at a time, and then with the
// real callback queue. A pass of ScriptedRole counts itself, wakes the test and blocks; a command
// told by the test, or stop, lets it return, throw or report itself stopped, which ends the
// thread. The test keeps the shared statistics beyond the executor's life, so it can check what
// destruction did. The log is the other witness: the exact lines below show how many threads were
// started and whether each came to its end.
const std::string STARTING = line("Starting new executor thread.");
const std::string STARTED = line("Executor thread has started.");
const std::string ENDED = line("Executor thread has ended");
const std::string ROLE_THREW = line("Exception thrown by executor role.");
const std::string CALLBACK_THREW = line("Exception thrown by callback.");

// What the scripted role saw; outlives the executor.
struct RoleStats {
    // Also guards the role's pending command, so a pass and the command that releases it are
    // ordered by one lock.
    std::mutex mutex;
    // Used in both directions, for a pass that has begun and for a command that has come, hence
    // notify_all everywhere.
    std::condition_variable changed;
    int passes = 0;
    int stopCalls = 0;
    std::set<std::thread::id> threads;
};

// A role whose passes block until the test (or stop) tells them what to do.
class ScriptedRole {
public:
    enum class Command { None, Pass, Stop, Throw };

    // The executor builds the role and supplies the callback, which is how a role reports that no
    // further pass is wanted.
    explicit ScriptedRole(std::function<void()> onStopped) : onStopped_(std::move(onStopped)) {}

    void run() {
        std::unique_lock<std::mutex> lock(stats->mutex);
        // Counted before blocking, so waitForPasses(n) returns while pass n is still held.
        ++stats->passes;
        stats->threads.insert(std::this_thread::get_id());
        stats->changed.notify_all();
        // A command given before the pass began is not lost: the predicate is tested first and
        // wait returns at once. The tests that call tell right after start rely on it.
        stats->changed.wait(lock, [this] { return command_ != Command::None; });
        const Command command = command_;
        // Clearing it makes one command release one pass; the next pass blocks again.
        command_ = Command::None;
        if (command == Command::Throw) {
            throw std::runtime_error("role failure");
        }
        if (command == Command::Stop) {
            // Runs with the mutex held, so the callback must not call tell, stop or waitForPasses,
            // which lock it too.
            onStopped_();
        }
    }
    // Replaces a command still pending, so a role told to pass is stopped nonetheless.
    void stop() {
        std::lock_guard<std::mutex> lock(stats->mutex);
        ++stats->stopCalls;
        command_ = Command::Stop;
        stats->changed.notify_all();
    }

    void tell(Command command) {
        std::lock_guard<std::mutex> lock(stats->mutex);
        command_ = command;
        stats->changed.notify_all();
    }
    // Waits for the total since the role was built, across restarts, and gives up with false after
    // ten seconds.
    bool waitForPasses(int n) {
        std::unique_lock<std::mutex> lock(stats->mutex);
        return stats->changed.wait_for(lock, std::chrono::seconds(10),
                                       [&] { return stats->passes >= n; });
    }

    std::shared_ptr<RoleStats> stats = std::make_shared<RoleStats>();

private:
    std::function<void()> onStopped_;
    Command command_ = Command::None;
};

using Command = ScriptedRole::Command;

class ExecutorTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingLogService> log = std::make_shared<RecordingLogService>();
    Logger logger{log, true};
};

TEST_F(ExecutorTest, StartTwiceStartsOneThreadAndLogsItsLinesOnce) {
    std::shared_ptr<RoleStats> stats;
    {
        Executor<ScriptedRole> executor(logger);
        stats = executor.role().stats;
        executor.start();
        executor.start();
        ASSERT_TRUE(executor.role().waitForPasses(1));
        EXPECT_TRUE(executor.isRunning());
        EXPECT_EQ(countExactly(*log, STARTING), 1u);
        EXPECT_EQ(countExactly(*log, STARTED), 1u);
        EXPECT_EQ(log->messages().front(), STARTING);
    }
    EXPECT_EQ(stats->threads.size(), 1u);
    EXPECT_EQ(stats->stopCalls, 1);
}

TEST_F(ExecutorTest, StartAfterTheRoleStoppedRunsANewThread) {
    Executor<ScriptedRole> executor(logger);
    executor.start();
    executor.role().tell(Command::Stop);
    ASSERT_TRUE(log->waitFor(ENDED));
    EXPECT_FALSE(executor.isRunning());

    executor.start();
    // The restarted executor keeps its role and so its count: pass 1 ran on the first thread, pass
    // 2 on the second.
    ASSERT_TRUE(executor.role().waitForPasses(2));
    EXPECT_EQ(countExactly(*log, STARTING), 2u);
    EXPECT_EQ(countExactly(*log, STARTED), 2u);
    // Still one, because the second thread is blocked in its pass.
    EXPECT_EQ(countExactly(*log, ENDED), 1u);
}

TEST_F(ExecutorTest, RoleThatThrowsStopsTheExecutorAndALaterStartRunsItAgain) {
    Executor<ScriptedRole> executor(logger);
    executor.start();
    executor.role().tell(Command::Throw);
    ASSERT_TRUE(log->waitFor(ENDED));

    const auto entries = log->entries();
    std::size_t errors = 0;
    for (const auto& entry : entries) {
        if (entry.message == ROLE_THREW) {
            ++errors;
            EXPECT_EQ(entry.level, RecordingLogService::SeverityLevel::LOG_ERROR);
            EXPECT_EQ(entry.exceptionMessage(), "role failure");
        }
    }
    EXPECT_EQ(errors, 1u);
    EXPECT_FALSE(executor.isRunning());
    // One pass: the throw ended the thread instead of leading to another try.
    EXPECT_EQ(executor.role().stats->passes, 1);

    executor.start();
    EXPECT_TRUE(executor.role().waitForPasses(2));
}

TEST_F(ExecutorTest, NeverStartedExecutorIsDestroyedWithoutStoppingTheRole) {
    std::shared_ptr<RoleStats> stats;
    {
        Executor<ScriptedRole> executor(logger);
        stats = executor.role().stats;
    }
    EXPECT_EQ(stats->stopCalls, 0);
    EXPECT_EQ(stats->passes, 0);
    EXPECT_TRUE(log->messages().empty());
}

TEST_F(ExecutorTest, DestroyingARunningExecutorStopsTheRoleOnceAndWaitsForItsThread) {
    std::shared_ptr<RoleStats> stats;
    {
        Executor<ScriptedRole> executor(logger);
        stats = executor.role().stats;
        executor.start();
        executor.role().tell(Command::Pass);
        // A second pass shows that the role is run again after returning normally; it is blocked
        // when destruction begins, and only stop releases it.
        ASSERT_TRUE(executor.role().waitForPasses(2));
    }
    EXPECT_EQ(stats->stopCalls, 1);
    // The thread writes this as its very last act: it is there without waiting.
    EXPECT_EQ(log->messages().back(), ENDED);
}

TEST_F(ExecutorTest, QuietLoggerWritesNoneOfTheLines) {
    {
        Executor<ScriptedRole> executor(Logger(log, false));
        executor.start();
        executor.role().tell(Command::Pass);
        ASSERT_TRUE(executor.role().waitForPasses(2));
    }
    EXPECT_TRUE(log->messages().empty());
}

// The callback queue, run by its executor.
class CallbackQueueTest : public ExecutorTest {
protected:
    // Declared before the executor: its destruction may still run callbacks that note here.
    std::mutex mutex;
    std::vector<std::string> ran;
    Executor<CallbackQueue> executor{logger};

    std::function<void()> note(std::string name) {
        return [this, name] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(name);
        };
    }
    std::vector<std::string> ranSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return ran;
    }
    bool waitForEnded() { return log->waitFor("Executor thread has ended"); }
};

TEST_F(CallbackQueueTest, RunsCallbacksInOrderOnItsOwnThread) {
    std::promise<void> done;
    std::vector<std::thread::id> threads(3);
    executor.start();
    for (int i = 0; i < 3; ++i) {
        executor.role().invokeLater([this, i, &threads, &done] {
            threads[static_cast<std::size_t>(i)] = std::this_thread::get_id();
            note(std::to_string(i))();
            // Set by the last callback only; the wait on the future orders the writes to threads
            // before the reads below.
            if (i == 2) {
                done.set_value();
            }
        });
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

TEST_F(CallbackQueueTest, StopBehindTwoCallbacksRunsBothThenEnds) {
    executor.role().invokeLater(note("a"));
    executor.role().invokeLater(note("b"));
    // The stop takes its place behind the two callbacks, and start runs the queue up to it.
    executor.role().stop();
    executor.start();
    ASSERT_TRUE(waitForEnded());
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(executor.isRunning());
}

TEST_F(CallbackQueueTest, CallbackQueuedAfterStopWaitsForTheNextStart) {
    executor.start();
    executor.role().stop();
    // Whether the thread has already reached the stop or not, this lies behind it and stays
    // queued.
    executor.role().invokeLater(note("late"));
    ASSERT_TRUE(waitForEnded());
    EXPECT_TRUE(ranSoFar().empty());

    std::promise<void> done;
    executor.start();
    // Queued behind "late", so once it has run, "late" has run too.
    executor.role().invokeLater([&done] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"late"}));
}

struct ThrowingCase {
    std::string name;
    std::function<void()> callback;
    std::string what;
};

class ThrowingCallback : public CallbackQueueTest,
                         public ::testing::WithParamInterface<ThrowingCase> {};

// A callback that throws must not strand the ones queued behind it: they run on the same thread
// without any further start, and the failure is logged at error level with its exception.
TEST_P(ThrowingCallback, IsLoggedAndTheCallbacksBehindItRunWithoutANewStart) {
    // The queue logs a callback's failure itself and needs its own logger; the one given to the
    // executor is separate.
    executor.role().setLogger(logger);
    std::promise<void> done;
    executor.role().invokeLater(GetParam().callback);
    executor.role().invokeLater(note("behind"));
    executor.role().invokeLater([&done] { done.set_value(); });
    executor.start();
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ranSoFar(), (std::vector<std::string>{"behind"}));
    // The queue is drained by now, yet the thread stays, as no stop was queued.
    EXPECT_TRUE(executor.isRunning());
    EXPECT_EQ(countExactly(*log, STARTING), 1u);
    // Zero here means that the exception was caught inside the queue and never reached the
    // executor.
    EXPECT_EQ(countExactly(*log, ROLE_THREW), 0u);
    ASSERT_EQ(countExactly(*log, CALLBACK_THREW), 1u);
    for (const auto& entry : log->entries()) {
        if (entry.message == CALLBACK_THREW) {
            EXPECT_EQ(entry.level, cppmicroservices::logservice::SeverityLevel::LOG_ERROR);
            EXPECT_EQ(entry.exceptionMessage(), GetParam().what);
        }
    }
}

// Calling an empty std::function throws std::bad_function_call; its text depends on the standard
// library, so it is taken from a live object.
INSTANTIATE_TEST_SUITE_P(
    CallbackQueue, ThrowingCallback,
    ::testing::Values(ThrowingCase{"Throws", [] { throw std::runtime_error("callback failure"); },
                                   "callback failure"},
                      ThrowingCase{"Empty", std::function<void()>(),
                                   std::bad_function_call().what()}),
    [](const auto& test) { return test.param.name; });

}  // namespace
