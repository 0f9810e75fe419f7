#pragma once

#include "common/Setting/CSetting.h"

// The deployment settings, encrypted in "Setting.ini": exam site, servers, TLS switch and the shared keys of
// the invigilator link.
class CAppConfig : public CSetting
{
public:
    static constexpr int kPresetTest = 1;
    static const char *const kProductionHost;
    static const char *const kTestHost;

    static CAppConfig *instance();
    CAppConfig() = default;

protected:
    void preset(int number) override;
    void loadKeys() override;
};
