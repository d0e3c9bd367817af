#pragma once
// A sound system without a sound server: every stream fails with sfNoServer.

#include "platform/soundstream.h"

#include <memory>

class TNoSound : public TSoundSystem
{
public:
    std::unique_ptr<TSoundCapture> OpenLoopback(TSoundFailure &AFailure) override
    {
        AFailure = sfNoServer;
        return nullptr;
    }
    std::unique_ptr<TSoundPlayback> OpenPlayback(const TSoundFormat &, TSoundFailure &AFailure) override
    {
        AFailure = sfNoServer;
        return nullptr;
    }
};
