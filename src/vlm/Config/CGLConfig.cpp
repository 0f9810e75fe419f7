/*
 * One process-wide instance; its only key, OpenGL/Level, defaults to 1.
 */
#include "vlm/Config/CGLConfig.h"

CGLConfig *CGLConfig::instance()
{
    static CGLConfig config;
    return &config;
}

void CGLConfig::loadKeys()
{
    load(QStringLiteral("OpenGL/Level"), 1, inRange(0, 2));
}
