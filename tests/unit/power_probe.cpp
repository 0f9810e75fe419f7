// Child process: takes and lets go of the power keys' locks once, at its first touch of the system bus, and
// prints every message it logs as "TYPE<tab>TEXT".
#include "common/hook/hook.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
void print(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    const char *name = type == QtDebugMsg     ? "debug"
                       : type == QtInfoMsg    ? "info"
                       : type == QtWarningMsg ? "warning"
                                              : "critical";
    std::printf("%s\t%s\n", name, qUtf8Printable(text));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    qInstallMessageHandler(print);
    QCoreApplication app(argc, argv);
    util::inhibitPower(true);
    util::inhibitPower(false);
    return 0;
}
