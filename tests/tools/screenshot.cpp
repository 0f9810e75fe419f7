// screenshot FILE.png [DELAY_MS [X Y WIDTH HEIGHT]]: saves the screen of $DISPLAY, or the given part of it, as a
// PNG file. Used by the run script, the documentation's screenshots and tests that need a picture of the client
// under Xvfb.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2 || (args.size() > 3 && args.size() != 7)) {
        std::fputs("usage: screenshot FILE.png [DELAY_MS [X Y WIDTH HEIGHT]]\n", stderr);
        return 2;
    }
    if (args.size() > 2)
        QThread::msleep(args.at(2).toULong());
    QScreen *screen = QGuiApplication::primaryScreen();
    QPixmap picture;
    if (screen && args.size() == 7)
        picture = screen->grabWindow(0, args.at(3).toInt(), args.at(4).toInt(), args.at(5).toInt(), args.at(6).toInt());
    else if (screen)
        picture = screen->grabWindow(0);
    if (picture.isNull() || !picture.save(args.at(1), "PNG")) {
        std::fprintf(stderr, "screenshot: could not save %s\n", qPrintable(args.at(1)));
        return 1;
    }
    return 0;
}
