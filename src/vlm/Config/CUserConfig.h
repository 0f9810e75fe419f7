#pragma once

#include "common/Setting/CSetting.h"

// Per-machine settings in plain "user.ini": preferred invigilator station, skipped update version.
class CUserConfig : public CSetting
{
public:
    static CUserConfig *instance();
    CUserConfig() = default;

protected:
    void loadKeys() override;
};
