// CZelIP: root of the image library's line processors (the binarizers and
// the edge functions).
#pragma once

#include "ZelIp/ZelTypes.h"

class CZelIP {
public:
    CZelIP() = default;
    CZelIP(const CZelIP&) = delete;
    CZelIP& operator=(const CZelIP&) = delete;
    virtual ~CZelIP();
    // Answers TRUE; nothing overrides or calls it.
    virtual Zel::BOOL IsReady();
    // Process the current line / the whole strip; nothing here.
    virtual void ProcessLine();
    virtual void ProcessAll();
    // Does nothing; nothing overrides or calls it.
    virtual void Idle();
};
