// LogSeams: points at which a test holds a thread of the log, so that a race happens in one chosen
// order. Nothing in the library sets them (LogTestAccess does); each is called on the thread that
// reaches it.
#pragma once

namespace pagebridge
{

class LogSeams
{
public:
    // A caller queued its line and is about to wait for it.
    virtual void Queued() {}
    // A waiter found its line unwritten with a writer at work, and has not yet gone to sleep.
    virtual void BeforeSleep() {}
    // A writer has written batches batches (its own line counts as one) and looks for more.
    virtual void BetweenBatches(unsigned batches) { (void)batches; }
    // LogFile::Open has closed the old file, with fileLock held, and has not opened the new one.
    virtual void Reopening() {}

protected:
    ~LogSeams() = default;
};

}  // namespace pagebridge
