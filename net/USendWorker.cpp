#include "net/USendWorker.h"

#include "net/UPeerConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {
// While items dropped in a dead period wait to be reported, how often an idle worker looks
// whether the period has ended.
constexpr auto PopWait = std::chrono::milliseconds(200);
}  // namespace

struct TSendWorker::TState
{
    TSendWorkerEnv Env;
    QString IP;
    int Port = 0;

    std::mutex QueueLock;
    std::condition_variable QueueReady;
    std::deque<TOutgoingItem> Queue;  // QueueLock
    std::atomic<bool> Terminated{false};

    // Monotonic ms until which no connection is tried; 0 = not dead. Written by the worker and
    // by Revive; a lost update only moves the end of one dead period.
    std::atomic<quint64> DeadUntil{0};
    int DroppedWhileDead = 0;  // worker thread only
    std::thread Thread;

    bool Pop(TOutgoingItem &AItem);
    void Execute();
    void SendItem(const TOutgoingItem &AItem);
    void ReportDropped();
    void Report(const QString &AText) const;
};

TSendWorker::TSendWorker(const TSendWorkerEnv &AEnv, const QString &AIP, int APort)
    : FState(std::make_unique<TState>())
{
    FState->Env = AEnv;
    FState->IP = AIP;
    FState->Port = APort;
    FState->Thread = std::thread(&TState::Execute, FState.get());
}

TSendWorker::~TSendWorker()
{
    Terminate();
    // An item being written is finished first; items still queued are dropped.
    if (FState->Thread.joinable())
        FState->Thread.join();
}

void TSendWorker::Terminate()
{
    {
        std::lock_guard<std::mutex> Guard(FState->QueueLock);
        FState->Terminated.store(true);
    }
    FState->QueueReady.notify_all();
}

void TSendWorker::Enqueue(const TOutgoingItem &AItem)
{
    {
        std::lock_guard<std::mutex> Guard(FState->QueueLock);
        if (FState->Queue.size() < size_t(QueueDepth)) {
            FState->Queue.push_back(AItem);
            FState->QueueReady.notify_one();
            return;
        }
    }
    FState->Report(QStringLiteral("Send queue to %1 is full - message dropped.").arg(FState->IP));
}

void TSendWorker::Revive()
{
    FState->DeadUntil.store(0);
}

bool TSendWorker::TState::Pop(TOutgoingItem &AItem)
{
    std::unique_lock<std::mutex> Guard(QueueLock);
    const auto Ready = [this] { return !Queue.empty() || Terminated.load(); };
    // An idle worker sleeps until there is work or a stop (both notify under this lock): a
    // station has one worker per destination, and waking them all a few times a second costs
    // more than the traffic of a large network.
    if (DroppedWhileDead == 0)
        QueueReady.wait(Guard, Ready);
    else
        QueueReady.wait_for(Guard, PopWait, Ready);
    if (Queue.empty() || Terminated.load())
        return false;
    AItem = std::move(Queue.front());
    Queue.pop_front();
    return true;
}

void TSendWorker::TState::Execute()
{
    while (!Terminated.load()) {
        TOutgoingItem Item;
        const bool Got = Pop(Item);
        ReportDropped();
        if (!Got || Terminated.load())
            continue;  // the stop flag is tested at the top; a popped item is dropped
        try {
            SendItem(Item);
        } catch (const std::exception &E) {
            Report(QStringLiteral("Send to %1 failed: %2").arg(IP, QString::fromLocal8Bit(E.what())));
        } catch (...) {
            Report(QStringLiteral("Send to %1 failed: unknown error").arg(IP));
        }
    }
}

void TSendWorker::TState::SendItem(const TOutgoingItem &AItem)
{
    const quint64 Dead = DeadUntil.load();
    if (Dead != 0 && Env.Tick() < Dead) {
        ++DroppedWhileDead;  // no connection attempt; counted and logged when the period ends
        return;
    }

    const QString Auth = AItem.Auth.isEmpty() && AItem.MakeAuth ? AItem.MakeAuth() : AItem.Auth;
    if (Auth.isEmpty()) {
        Report(QStringLiteral("Not sent to %1: this station has no identity key to sign with.").arg(IP));
        return;
    }
    QString Why;
    std::unique_ptr<TPeerConnection> Connection = Env.Connect(AItem, IP, Port, Why);
    if (!Connection) {
        DeadUntil.store(Env.Tick() + quint64(std::max(Env.DeadMs, 0)));
        Report(QStringLiteral("Send failed to %1: %2").arg(IP, Why));
        return;
    }

    DeadUntil.store(0);
    // A write error goes up to Execute and does not make the destination dead; the connection
    // is closed either way when it goes out of scope.
    Connection->WriteLine(Auth);
    Connection->WriteLine(AItem.Header);
    if (AItem.HasData)
        Connection->Write(AItem.Data);
}

void TSendWorker::TState::ReportDropped()
{
    if (DroppedWhileDead == 0)
        return;
    const quint64 Dead = DeadUntil.load();
    if (Dead != 0 && Env.Tick() < Dead)
        return;
    Report(QStringLiteral("Send to %1: %2 item(s) dropped while it did not answer.").arg(IP).arg(DroppedWhileDead));
    DroppedWhileDead = 0;
}

void TSendWorker::TState::Report(const QString &AText) const
{
    if (Env.Log)
        Env.Log(AText);
}
