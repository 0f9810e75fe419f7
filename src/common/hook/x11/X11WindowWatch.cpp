#include "common/hook/x11/X11WindowWatch.h"

#include "common/hook/x11/X11Desktop.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRect>

#include <cstring>
#include <xcb/res.h>

namespace {

// A reply, with the error of a window that went away meanwhile swallowed here: handed to the framework, it would
// show in the log as an X error.
template <class R, class C, class F>
x11::Reply<R> replyOf(xcb_connection_t *c, C cookie, F reply)
{
    xcb_generic_error_t *error = nullptr;
    x11::Reply<R> r(reply(c, cookie, &error));
    std::free(error);
    return r;
}

x11::Reply<xcb_get_property_reply_t> propertyOf(xcb_connection_t *c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type)
{
    return replyOf<xcb_get_property_reply_t>(c, xcb_get_property(c, 0, w, name, type, 0, 64), xcb_get_property_reply);
}

std::vector<xcb_window_t> childrenOf(xcb_connection_t *c, xcb_window_t w)
{
    const auto tree = replyOf<xcb_query_tree_reply_t>(c, xcb_query_tree(c, w), xcb_query_tree_reply);
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// What a window says of itself is the other program's to choose: kept short and on one line.
QString shown(const QByteArray &text)
{
    QString s = QString::fromUtf8(text.left(64));
    for (QChar &ch : s) {
        if (ch.category() == QChar::Other_Control)
            ch = QLatin1Char('?');
    }
    return s;
}

QString hex(xcb_window_t w)
{
    return QStringLiteral("0x") + QString::number(w, 16);
}

// The input methods whose candidate window must show over the exam, by the instance name in its WM_CLASS.
bool inputMethodClass(const QByteArray &instance)
{
    for (const char *name : {"ibus-ui-gtk3", "ibus-extension-gtk3", "fcitx", "fcitx5", "fcitx-qimpanel"}) {
        if (instance == name)
            return true;
    }
    return false;
}

// The process whose connection made `window`, as the X server knows it (for clients on this machine); 0 when the
// server does not say.
quint32 serverPidOf(xcb_connection_t *c, xcb_window_t window)
{
    xcb_res_client_id_spec_t asked{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const x11::Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &asked), nullptr));
    if (!reply)
        return 0;
    for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        // Only the process id was asked for: each value the server gives is one.
        if (it.data->length >= 4)
            return *xcb_res_client_id_value_value(it.data);
    }
    return 0;
}

// The window's claim to be the input method holds up when the process that made it runs that program from the
// system.
bool runsSystemProgram(quint32 pid, const QByteArray &name)
{
    if (pid == 0)
        return true; // nothing named to compare: the class decides
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return exe.startsWith(QLatin1String("/usr/")) && QFileInfo(exe).fileName() == QString::fromLatin1(name);
}

} // namespace

X11WindowWatch::X11WindowWatch(xcb_connection_t *connection, xcb_window_t root, QObject *parent)
    : QObject(parent), m_connection(connection), m_root(root)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    m_idBase = setup->resource_id_base;
    m_idMask = setup->resource_id_mask;
    selectEvents();
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_soon.setSingleShot(true);
    m_soon.setInterval(30);
    connect(&m_soon, &QTimer::timeout, this, &X11WindowWatch::check);
    // Events can be missed (the framework may set the root's events anew): the order is read every second too.
    m_backstop.setInterval(1000);
    connect(&m_backstop, &QTimer::timeout, this, [this] {
        selectEvents();
        check();
    });
    m_backstop.start();
    qInfo() << "Windows over the client watched";
    check();
}

X11WindowWatch::~X11WindowWatch()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    if (!m_addedSubstructure)
        return;
    const auto attributes = replyOf<xcb_get_window_attributes_reply_t>(
        m_connection, xcb_get_window_attributes(m_connection, m_root), xcb_get_window_attributes_reply);
    if (attributes) {
        const std::uint32_t mask = attributes->your_event_mask & ~std::uint32_t{XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
}

void X11WindowWatch::selectEvents()
{
    // The framework has its own events on the root: this connection's mask is extended, not replaced.
    const auto attributes = replyOf<xcb_get_window_attributes_reply_t>(
        m_connection, xcb_get_window_attributes(m_connection, m_root), xcb_get_window_attributes_reply);
    if (!attributes || (attributes->your_event_mask & XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY))
        return;
    const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    m_addedSubstructure = true;
}

bool X11WindowWatch::nativeEventFilter(const QByteArray &eventType, void *message, long *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Every event below names the window it was reported on (the root, for these) and the one it is about.
    xcb_window_t on = XCB_NONE;
    xcb_window_t about = XCB_NONE;
    bool look = false;
    switch (event->response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        on = e->event, about = e->window, look = true;
        break;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        on = e->event, about = e->window, look = true;
        break;
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_circulate_notify_event_t *>(event);
        on = e->event, about = e->window, look = true;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        on = e->event, about = e->window, look = true;
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_unmap_notify_event_t *>(event);
        on = e->event, about = e->window;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        on = e->event, about = e->window;
        break;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_gravity_notify_event_t *>(event);
        on = e->event, about = e->window;
        break;
    }
    case XCB_CREATE_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_create_notify_event_t *>(event);
        on = e->parent, about = e->window;
        break;
    }
    default:
        return false;
    }
    if (on != m_root || about == m_root)
        return false;
    if (look && !m_soon.isActive())
        m_soon.start();
    // The framework never asked for the root's children's events: it would take a child's move for a change of
    // the screen. Passed on only when it had asked for them itself.
    return m_addedSubstructure;
}

bool X11WindowWatch::ownedHere(xcb_window_t window) const
{
    return (window & ~m_idMask) == m_idBase;
}

X11WindowWatch::Owner X11WindowWatch::ownerOf(xcb_window_t window)
{
    Owner owner;
    // A window the window manager took is inside its frame, a few levels down: the frame is the client's when a
    // window inside is.
    const xcb_atom_t wmState = x11::atom(m_connection, "WM_STATE");
    xcb_window_t named = XCB_NONE; // the window that says whose it is
    std::vector<xcb_window_t> level{window};
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t w : level) {
            if (ownedHere(w)) {
                owner.ours = true;
                return owner;
            }
            if (depth > 0 && named == XCB_NONE) {
                const auto state = propertyOf(m_connection, w, wmState, wmState);
                if (state && state->type != XCB_NONE)
                    named = w;
            }
            const std::vector<xcb_window_t> children = childrenOf(m_connection, w);
            next.insert(next.end(), children.begin(), children.end());
        }
        level = std::move(next);
    }
    // The frame itself says nothing; the window it holds does.
    quint32 pid = 0;
    QByteArray instance;
    QByteArray className;
    const auto findNames = [&](xcb_window_t w) {
        const auto pidReply = propertyOf(m_connection, w, x11::atom(m_connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
        if (pidReply && pidReply->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(pidReply.get()) >= 4)
            pid = *static_cast<const std::uint32_t *>(xcb_get_property_value(pidReply.get()));
        const auto classReply = propertyOf(m_connection, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        if (classReply && classReply->type == XCB_ATOM_STRING) {
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(classReply.get())),
                                   xcb_get_property_value_length(classReply.get()));
            const QList<QByteArray> parts = value.split('\0');
            instance = parts.value(0);
            className = parts.value(1);
        }
        return pid != 0 || !instance.isEmpty();
    };
    owner.client = named != XCB_NONE ? named : window;
    if (!findNames(window) && named != XCB_NONE)
        findNames(named);

    // What the window says of its maker is the maker's to write; the server's record is not. The two differ for a
    // program that passes itself off as another (the input method, whose windows may show over the exam).
    const quint32 claimed = pid;
    if (const quint32 real = serverPidOf(m_connection, owner.client))
        pid = real;
    QStringList said;
    if (pid != 0) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        said << (name.isEmpty() ? QStringLiteral("pid %1").arg(pid)
                                : QStringLiteral("pid %1 (%2)").arg(pid).arg(shown(name)));
    }
    if (claimed != 0 && claimed != pid)
        said << QStringLiteral("claims pid %1").arg(claimed);
    if (!instance.isEmpty() || !className.isEmpty())
        said << QStringLiteral("WM_CLASS %1/%2").arg(shown(instance), shown(className));
    owner.description = said.isEmpty() ? QStringLiteral("owner unknown") : said.join(QStringLiteral(", "));
    owner.inputMethod = inputMethodClass(instance) && runsSystemProgram(pid, instance);
    return owner;
}

void X11WindowWatch::check()
{
    const std::vector<xcb_window_t> stack = childrenOf(m_connection, m_root); // bottom to top
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    attributeCookies.reserve(stack.size());
    geometryCookies.reserve(stack.size());
    for (xcb_window_t w : stack) {
        attributeCookies.push_back(xcb_get_window_attributes(m_connection, w));
        geometryCookies.push_back(xcb_get_geometry(m_connection, w));
    }
    struct Shown
    {
        xcb_window_t window;
        QRect rect;
        bool overrideRedirect;
        const Owner *owner;
    };
    std::vector<Shown> shownWindows;
    QHash<xcb_window_t, Owner> owners;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const auto attributes = replyOf<xcb_get_window_attributes_reply_t>(m_connection, attributeCookies[i],
                                                                           xcb_get_window_attributes_reply);
        const auto geometry =
            replyOf<xcb_get_geometry_reply_t>(m_connection, geometryCookies[i], xcb_get_geometry_reply);
        // Input-only windows show nothing; a window gone meanwhile has no attributes.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const xcb_window_t w = stack[i];
        // The server's own windows (a compositor's overlay) are no program's.
        if ((w & ~m_idMask) == 0)
            continue;
        const auto known = m_owners.constFind(w);
        owners.insert(w, known != m_owners.constEnd() ? *known : ownerOf(w));
        const int border = 2 * geometry->border_width;
        shownWindows.push_back({w, QRect(geometry->x, geometry->y, geometry->width + border, geometry->height + border),
                                attributes->override_redirect != 0, nullptr});
    }
    // Only windows on show are remembered: a window's owner is settled once it is mapped.
    m_owners = owners;
    for (Shown &s : shownWindows)
        s.owner = &m_owners[s.window];

    for (std::size_t i = 0; i < shownWindows.size(); ++i) {
        const Shown &other = shownWindows[i];
        if (other.owner->ours || other.owner->inputMethod)
            continue;
        // The lowest of the client's windows that it covers: it goes under that one.
        const Shown *covered = nullptr;
        for (std::size_t j = 0; j < i && !covered; ++j) {
            if (shownWindows[j].owner->ours && shownWindows[j].rect.intersects(other.rect))
                covered = &shownWindows[j];
        }
        if (!covered)
            continue;
        putUnder(other.window, other.owner->client, covered->window);
        if (m_reported.contains(other.window))
            continue;
        m_reported.insert(other.window);
        const QString evidence =
            QStringLiteral("%1%2, %3, at %4,%5 %6x%7")
                .arg(hex(other.window), other.overrideRedirect ? QStringLiteral(" (override-redirect)") : QString(),
                     other.owner->description)
                .arg(other.rect.x())
                .arg(other.rect.y())
                .arg(other.rect.width())
                .arg(other.rect.height());
        qWarning().noquote() << "A window of another program came over the client and was put under it:" << evidence;
        if (int(m_incidents.size()) < kMaxIncidents) {
            m_incidents.push_back({QStringLiteral("windows"), QStringLiteral("其他程序的窗口出现在考试窗口上方"),
                                   evidence, util::incidentTime()});
        } else if (!m_overflowLogged) {
            m_overflowLogged = true;
            qWarning() << "More windows of other programs came over the client: logged, not reported each";
        }
    }
}

void X11WindowWatch::putUnder(xcb_window_t intruder, xcb_window_t client, xcb_window_t below)
{
    // Straight to the server for a window that bypasses the window manager; the window manager hears it as a
    // request for one it manages, and is also asked the way pagers ask.
    const std::uint32_t values[] = {below, XCB_STACK_MODE_BELOW};
    std::free(xcb_request_check(
        m_connection, xcb_configure_window_checked(m_connection, intruder,
                                                   XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values)));
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client;
    message.type = x11::atom(m_connection, "_NET_RESTACK_WINDOW");
    message.data.data32[0] = 2;        // from a pager: the window manager obeys
    message.data.data32[1] = XCB_NONE; // the bottom of its layer: the manager knows no frame as a sibling
    message.data.data32[2] = XCB_STACK_MODE_BELOW;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(m_connection);
}
