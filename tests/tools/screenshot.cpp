// screenshot FILE.png [DELAY_MS]: saves the whole screen of $DISPLAY as a PNG file. Used by the run script
// and by tests that need a picture of the client under Xvfb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fputs("usage: screenshot FILE.png [DELAY_MS]\n", stderr);
        return 2;
    }
    if (args.size() > 2)
        QThread::msleep(args.at(2).toULong());
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(args.at(1), "PNG")) {
        std::fprintf(stderr, "screenshot: could not save %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
