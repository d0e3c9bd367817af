// A stand-in desktop for the desktop agent: two monitors, a known pattern that changes only when
// asked, the injected input kept, and an encoder that notes what it was given. Shared by the
// agent's tests, its stand-in program and its fuzz target.
#pragma once

#include "media/URemoteDesk.h"
#include "service/UKelvorDeskAgent.h"

#include <QList>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

struct TStubDeskState {
    std::mutex Lock;
    QList<TDeskRect> Monitors{{0, 0, 320, 240}, {320, 0, 480, 120}};  // primary first
    int Generation = 0;   // part of the pattern: a new value is a changed screen
    int StallMs = 0;      // each grab waits this long (an agent that never answers)
    bool Secure = false;
    bool FastGrab = true;
    int Grabs = 0;
    TDeskRect LastGrab;
    QList<QString> Injected;  // "move x y", "button b down", "key vk down"
    // The encoder's log and its failure switch.
    int EncodersMade = 0;
    QList<QString> Encoded;  // "WxH fps kbps key=0|1 first=<first byte>"
    bool FailEncoder = false;
};

// The pattern byte at AIndex of a grab of ARect.
inline uint8_t StubPatternByte(const TDeskRect &ARect, int AGeneration, qint64 AIndex)
{
    return uint8_t(ARect.Left * 3 + ARect.Top * 5 + AIndex * 7 + AGeneration * 11);
}

class TStubDeskDisplay : public TDeskDisplay {
public:
    explicit TStubDeskDisplay(std::shared_ptr<TStubDeskState> AState) : FState(std::move(AState)) {}
    QList<TDeskRect> Monitors() override
    {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        return FState->Monitors;
    }
    TDeskRect Screen() override { return {0, 0, 480, 240}; }
    // The fast grab reports unchanged pictures as such; the plain one counts as changed always.
    std::unique_ptr<TDeskFastGrab> OpenFastGrab(const TDeskRect &ARect) override
    {
        {
            std::lock_guard<std::mutex> Guard(FState->Lock);
            if (!FState->FastGrab)
                throw std::runtime_error("no fast grab here");
        }
        return std::make_unique<TFast>(this, ARect);
    }
    bool GrabSlow(const TDeskRect &ARect, uint8_t *ADest) override
    {
        int Stall, Generation;
        {
            std::lock_guard<std::mutex> Guard(FState->Lock);
            Stall = FState->StallMs;
            Generation = FState->Generation;
            ++FState->Grabs;
            FState->LastGrab = ARect;
        }
        if (Stall > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(Stall));
        const qint64 Bytes = qint64(ARect.Width()) * ARect.Height() * 4;
        for (qint64 I = 0; I < Bytes; ++I)
            ADest[I] = StubPatternByte(ARect, Generation, I);
        return true;
    }
    bool Cursor(TDeskCursor &) override { return false; }
    void MovePointer(qint32 AX, qint32 AY) override
    {
        Note(QString("move %1 %2").arg(AX).arg(AY));
    }
    void PressButton(int AButton, bool ADown) override
    {
        Note(QString("button %1 %2").arg(AButton).arg(ADown ? "down" : "up"));
    }
    void PressKey(quint16 AVK, quint16, bool, bool ADown) override
    {
        Note(QString("key %1 %2").arg(AVK).arg(ADown ? "down" : "up"));
    }
    void Flush() override {}

private:
    struct TFast : TDeskFastGrab {
        TFast(TStubDeskDisplay *AOwner, const TDeskRect &ARect)
            : Owner(AOwner), Rect(ARect), Bits(size_t(ARect.Width()) * ARect.Height() * 4)
        {
        }
        const uint8_t *Next() override
        {
            return Owner->GrabSlow(Rect, Bits.data()) ? Bits.data() : nullptr;
        }
        TStubDeskDisplay *Owner;
        TDeskRect Rect;
        std::vector<uint8_t> Bits;
    };
    void Note(const QString &AText)
    {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        FState->Injected.append(AText);
    }
    std::shared_ptr<TStubDeskState> FState;
};

class TStubAgentEncoder : public TAgentEncoder {
public:
    TStubAgentEncoder(std::shared_ptr<TStubDeskState> AState, QString ASize)
        : FState(std::move(AState)), FSize(std::move(ASize))
    {
    }
    QByteArray Encode(const uint8_t *ABgra, int, bool AForceKey) override
    {
        std::lock_guard<std::mutex> Guard(FState->Lock);
        if (FState->FailEncoder)
            throw std::runtime_error("encoder broke");
        FState->Encoded.append(
            QString("%1 key=%2 first=%3").arg(FSize).arg(AForceKey ? 1 : 0).arg(ABgra[0]));
        return QByteArray("\0\0\0\1frame", 9) + QByteArray::number(FState->Encoded.size());
    }

private:
    std::shared_ptr<TStubDeskState> FState;
    QString FSize;
};

// The seam over the stand-in desktop; with ARealEncoder the H.264 encoder of the program.
inline TDeskAgentSeam StubDeskAgentSeam(std::shared_ptr<TStubDeskState> AState, bool ARealEncoder = false)
{
    TDeskAgentSeam Seam;
    Seam.OpenDisplay = [AState] { return std::make_unique<TStubDeskDisplay>(AState); };
    Seam.IsSecure = [AState] {
        std::lock_guard<std::mutex> Guard(AState->Lock);
        return AState->Secure;
    };
    if (ARealEncoder) {
        Seam.MakeEncoder = SystemDeskAgentSeam().MakeEncoder;
    } else {
        Seam.MakeEncoder = [AState](int AW, int AH, int AFps, int AKbps) -> std::unique_ptr<TAgentEncoder> {
            {
                std::lock_guard<std::mutex> Guard(AState->Lock);
                if (AState->FailEncoder)
                    throw std::runtime_error("encoder cannot be built");
                ++AState->EncodersMade;
            }
            return std::make_unique<TStubAgentEncoder>(
                AState, QString("%1x%2 %3 %4").arg(AW).arg(AH).arg(AFps).arg(AKbps));
        };
    }
    return Seam;
}
