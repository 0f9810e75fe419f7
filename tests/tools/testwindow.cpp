// testwindow dock|normal|grab|over NAME: maps one plain X11 window of the given EWMH type and name, prints its id,
// and keeps it until killed. Tests use it as a panel (dock), as another program's window (normal), as another
// program that holds the keyboard (grab: a normal window that grabs the keyboard before it prints its id), or as
// another program's pop-up that no window manager places (over: override-redirect, 300x200 at the top left).
// Each names its process and class, as toolkits do: "testwindow", or the CLASS given after the name.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 ||
        (std::strcmp(argv[1], "dock") != 0 && std::strcmp(argv[1], "normal") != 0 &&
         std::strcmp(argv[1], "grab") != 0 && std::strcmp(argv[1], "over") != 0)) {
        std::fprintf(stderr, "usage: testwindow dock|normal|grab|over NAME [CLASS]\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "testwindow: no display\n");
        return 1;
    }
    const bool dock = std::strcmp(argv[1], "dock") == 0;
    const int screen = DefaultScreen(display);
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, dock ? 1280 : 300, dock ? 30 : 200, 0,
                            BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, window, argv[2]);
    // A window may say it is another process's: TESTWINDOW_CLAIM_PID names the one it claims.
    const char *claim = std::getenv("TESTWINDOW_CLAIM_PID");
    const long pid = claim ? std::atol(claim) : long(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
    char instance[] = "testwindow";
    char className[] = "Testwindow";
    XClassHint hint{argc == 4 ? argv[3] : instance, className};
    XSetClassHint(display, window, &hint);
    if (std::strcmp(argv[1], "over") == 0) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    }
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom value = XInternAtom(display, dock ? "_NET_WM_WINDOW_TYPE_DOCK" : "_NET_WM_WINDOW_TYPE_NORMAL", False);
    XChangeProperty(display, window, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&value), 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XFlush(display);
    if (std::strcmp(argv[1], "grab") == 0) {
        // The window must be viewable to grab on it; the map may take a moment with a window manager.
        int status = GrabNotViewable;
        for (int i = 0; i < 200 && status != GrabSuccess; ++i) {
            status = XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            if (status != GrabSuccess)
                usleep(10000);
        }
        if (status != GrabSuccess) {
            std::fprintf(stderr, "testwindow: keyboard grab refused (%d)\n", status);
            return 1;
        }
    }
    std::printf("%lu\n", window);
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}
