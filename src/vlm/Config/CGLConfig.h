#pragma once

#include "common/Setting/CSetting.h"

// The OpenGL rendering mode in "user.ini", read before the application object exists:
// 0 software OpenGL, 1 desktop OpenGL, 2 OpenGL ES.
class CGLConfig : public CSetting
{
public:
    static CGLConfig *instance();
    CGLConfig() = default;

protected:
    void loadKeys() override;
};
