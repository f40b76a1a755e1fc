// The group commit on its own, with real threads held at the points of its protocol.
#include "log/group_commit.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/unique_handle.h"
#include "log_test_support.h"

using namespace pagebridge;
using namespace pagebridge::logtest;
using pagebridge::testing::Exists;

namespace
{

// Records every batch with the thread that wrote it; fails batches while asked to.
struct BatchSink
{
    struct Batch
    {
        DWORD thread;
        std::string bytes;
    };

    static bool Write(void* context, const char* data, size_t size)
    {
        BatchSink* const sink = static_cast<BatchSink*>(context);
        ScopedLock guard(sink->lock);
        sink->batches.push_back({GetCurrentThreadId(), std::string(data, size)});
        return !sink->failing.load();
    }

    std::vector<Batch> Batches()
    {
        ScopedLock guard(lock);
        return batches;
    }

    // How often each line arrived, over every batch.
    std::map<std::string, int> Lines()
    {
        std::map<std::string, int> lines;
        for (const Batch& batch : Batches())
        {
            for (size_t start = 0, end; (end = batch.bytes.find('\n', start)) != std::string::npos;
                 start = end + 1)
            {
                ++lines[batch.bytes.substr(start, end - start)];
            }
        }
        return lines;
    }

    Lockable lock;
    std::vector<Batch> batches;  // guarded by lock
    std::atomic<bool> failing{false};
};

// One caller of Commit on a thread of its own, made with CreateThread so that a test can suspend
// or terminate it. A caller still running when it goes is terminated: only a failed test leaves
// one behind, and then its GroupCommit is leaked with it.
class CommitThread
{
public:
    CommitThread(GroupCommit& commit, BatchSink& sink, std::string line)
        : commit(commit), sink(sink), line(std::move(line) + "\n")
    {
        thread.reset(CreateThread(nullptr, 0, &CommitThread::Main, this, 0, &id));
    }
    ~CommitThread()
    {
        if (thread && WaitForSingleObject(thread.get(), 0) != WAIT_OBJECT_0)
        {
            TerminateThread(thread.get(), 1);
            WaitForSingleObject(thread.get(), 5000);
        }
    }
    CommitThread(const CommitThread&) = delete;
    CommitThread& operator=(const CommitThread&) = delete;

    bool Ended(DWORD timeout) const { return WaitForSingleObject(thread.get(), timeout) == WAIT_OBJECT_0; }
    // Ended by the deadline, a tick count shared by the callers waited for together.
    bool EndedBy(ULONGLONG deadline) const
    {
        const ULONGLONG now = GetTickCount64();
        return Ended(now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    }
    bool Result() const { return result.load(); }
    HANDLE Handle() const { return thread.get(); }
    DWORD Id() const { return id; }

private:
    static DWORD WINAPI Main(void* self)
    {
        CommitThread* const caller = static_cast<CommitThread*>(self);
        caller->result =
            caller->commit.Commit(caller->line.data(), caller->line.size(), &BatchSink::Write, &caller->sink);
        return 0;
    }

    GroupCommit& commit;
    BatchSink& sink;
    const std::string line;
    std::atomic<bool> result{false};
    DWORD id = 0;
    UniqueHandle thread;
};

class GroupCommitTest : public ::testing::Test
{
protected:
    void SetUp() override { LogTestAccess::SetSeams(*commit, &seams); }
    void TearDown() override
    {
        SetEvent(seams.releaseSleeper.get());
        callers.clear();
        // Callers that never came back may still be inside: their commit stays.
        if (!leak)
        {
            delete commit;
        }
    }

    CommitThread& Start(const std::string& line)
    {
        callers.push_back(std::make_unique<CommitThread>(*commit, sink, line));
        return *callers.back();
    }

    bool CommitHere(const std::string& text)
    {
        const std::string line = text + "\n";
        return commit->Commit(line.data(), line.size(), &BatchSink::Write, &sink);
    }

    // Every caller ended within a few seconds; otherwise the test fails and leaks its commit.
    bool AllEnded()
    {
        const ULONGLONG deadline = GetTickCount64() + 5000;
        for (const auto& caller : callers)
        {
            if (!caller->EndedBy(deadline))
            {
                leak = true;
                return false;
            }
        }
        return true;
    }

    GroupCommit* commit = new GroupCommit;
    BatchSink sink;
    CountingSeams seams;
    std::vector<std::unique_ptr<CommitThread>> callers;
    bool leak = false;
};

enum class Stopped
{
    kSuspended,
    kTerminated,
};

class StoppedCallerTest : public GroupCommitTest, public ::testing::WithParamInterface<Stopped>
{};

TEST_P(StoppedCallerTest, AQueuedCallerThatCannotRunStallsNobodyElse)
{
    // The first writer is given one line to write for others at each of its turns, until it is
    // due to leave the role; then the oldest waiter is stopped, and seven more queue behind it
    // and go to sleep.
    const DWORD writer = GetCurrentThreadId();
    CommitThread* stopped = nullptr;
    int queued = 0;
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer)
        {
            return;
        }
        if (batches < GroupCommit::kBatchesPerWriter)
        {
            Start("filler " + std::to_string(batches));
            ASSERT_TRUE(seams.AwaitQueued(++queued));
            return;
        }
        if (stopped != nullptr)
        {
            return;
        }
        stopped = &Start("stopped");
        ASSERT_TRUE(seams.AwaitQueued(++queued));
        if (GetParam() == Stopped::kSuspended)
        {
            ASSERT_NE(SuspendThread(stopped->Handle()), DWORD(-1));
        }
        else
        {
            // Asleep, or about to be, when it goes.
            ASSERT_TRUE(seams.AwaitSleeping(1));
            ASSERT_TRUE(TerminateThread(stopped->Handle(), 1));
            ASSERT_TRUE(stopped->Ended(5000));
        }
        // The others are asleep when the writer leaves: none of them is spinning to notice.
        const int asleep = seams.Sleeping();
        for (int i = 0; i < 7; ++i)
        {
            Start("other " + std::to_string(i));
            ASSERT_TRUE(seams.AwaitQueued(++queued));
        }
        ASSERT_TRUE(seams.AwaitSleeping(asleep + 7));
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_NE(stopped, nullptr);
    const ULONGLONG deadline = GetTickCount64() + 5000;
    for (const auto& caller : callers)
    {
        if (caller.get() != stopped)
        {
            EXPECT_TRUE(caller->EndedBy(deadline)) << "a caller waited behind the stopped one";
        }
    }
    if (GetParam() == Stopped::kSuspended)
    {
        ResumeThread(stopped->Handle());
    }
    if (!AllEnded())
    {
        FAIL() << "callers did not come back";
    }
    const auto lines = sink.Lines();
    for (const char* line : {"first", "filler 1", "filler 2", "filler 3", "other 0", "other 6"})
    {
        EXPECT_EQ(lines.count(line) ? lines.at(line) : 0, 1) << line;
    }
    // Its copy was written while it could not run, once.
    EXPECT_EQ(lines.count("stopped") ? lines.at("stopped") : 0, 1);
    for (const auto& caller : callers)
    {
        if (caller.get() != stopped)
        {
            EXPECT_TRUE(caller->Result());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stopped, StoppedCallerTest,
                         ::testing::Values(Stopped::kSuspended, Stopped::kTerminated),
                         [](const ::testing::TestParamInfo<Stopped>& info) {
                             return info.param == Stopped::kSuspended ? "Suspended" : "Terminated";
                         });

TEST_F(GroupCommitTest, AWaiterWhoseLineIsWrittenBetweenItsLookAndItsSleepWakes)
{
    const DWORD writer = GetCurrentThreadId();
    CommitThread* waiter = nullptr;
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer || batches != 1)
        {
            return;
        }
        // The waiter is held after it saw its line unwritten; then its line is written.
        waiter = &Start("late sleeper");
        seams.holdSleeper = waiter->Id();
        ASSERT_TRUE(seams.AwaitSleeping(1));
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_NE(waiter, nullptr);
    EXPECT_EQ(sink.Lines()["late sleeper"], 1);
    // Now it goes to sleep, after the wake-up was given.
    SetEvent(seams.releaseSleeper.get());
    EXPECT_TRUE(AllEnded()) << "the waiter slept through its wake-up";
    EXPECT_TRUE(waiter->Result());
}

TEST_F(GroupCommitTest, AWriterWritesAtMostAFewBatchesForOthers)
{
    // Every writer, at every turn, finds one more line queued, until forty have come.
    constexpr int kLines = 40;
    std::atomic<int> started{0};
    seams.between = [&](unsigned) {
        const int next = started.fetch_add(1);
        if (next < kLines)
        {
            Start("line " + std::to_string(next));
            ASSERT_TRUE(seams.AwaitQueued(next + 1));
        }
    };
    ASSERT_TRUE(CommitHere("first"));
    // The chain goes on after the first caller returns; once a turn finds nothing more to start,
    // every caller has been started.
    ASSERT_TRUE(Eventually([&] { return started.load() > kLines; }));
    ASSERT_TRUE(AllEnded());
    std::map<DWORD, unsigned> writesByThread;
    for (const BatchSink::Batch& batch : sink.Batches())
    {
        ++writesByThread[batch.thread];
    }
    for (const auto& [thread, writes] : writesByThread)
    {
        EXPECT_LE(writes, GroupCommit::kBatchesPerWriter) << "thread " << thread;
    }
    EXPECT_EQ(sink.Lines().size(), static_cast<size_t>(kLines + 1));
}

TEST_F(GroupCommitTest, LinesQueuedDuringAWriteGoOutInTheOrderTheyCame)
{
    const DWORD writer = GetCurrentThreadId();
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer || batches != 1)
        {
            return;
        }
        for (int i = 0; i < 5; ++i)
        {
            Start("queued " + std::to_string(i));
            ASSERT_TRUE(seams.AwaitQueued(i + 1));
        }
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_TRUE(AllEnded());
    const auto batches = sink.Batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].bytes, "queued 0\nqueued 1\nqueued 2\nqueued 3\nqueued 4\n");
}

TEST_F(GroupCommitTest, ABatchThatFailedIsAFailureForEveryLineInIt)
{
    const DWORD writer = GetCurrentThreadId();
    seams.between = [&](unsigned batches) {
        if (GetCurrentThreadId() != writer || batches != 1)
        {
            return;
        }
        sink.failing = true;
        for (int i = 0; i < 3; ++i)
        {
            Start("lost " + std::to_string(i));
            ASSERT_TRUE(seams.AwaitQueued(i + 1));
        }
    };
    ASSERT_TRUE(CommitHere("first"));
    ASSERT_TRUE(AllEnded());
    ASSERT_EQ(sink.Batches().size(), 2u);
    for (const auto& caller : callers)
    {
        EXPECT_FALSE(caller->Result());
    }
    sink.failing = false;
    seams.between = nullptr;
    EXPECT_TRUE(CommitHere("after"));
}

}  // namespace
