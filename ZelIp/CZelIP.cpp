/*
 * Empty default bodies, so a derived processor overrides just what it needs.
 */
#include "ZelIp/CZelIP.h"

CZelIP::~CZelIP() = default;

Zel::BOOL CZelIP::IsReady() { return 1; }

void CZelIP::ProcessLine() {}

void CZelIP::ProcessAll() {}

void CZelIP::Idle() {}
