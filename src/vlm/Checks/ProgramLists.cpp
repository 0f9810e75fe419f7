#include "vlm/Checks/ProgramLists.h"

#include "vlm/Checks/Checks.h"

namespace checks {

// Names are matched without case and with or without ".exe", so a program called the same on both systems is
// listed once; ".exe" marks the Windows-only names.
QStringList remoteServerNames()
{
    return {
        // Linux desktops
        QStringLiteral("x11vnc"),
        QStringLiteral("Xvnc"),
        QStringLiteral("Xtigervnc"),
        QStringLiteral("vino-server"),
        QStringLiteral("gnome-remote-desktop-daemon"),
        QStringLiteral("krfb"),
        QStringLiteral("xrdp"),
        QStringLiteral("xrdp-sesman"),
        QStringLiteral("wayvnc"),
        QStringLiteral("chrome-remote-desktop-host"),
        // Remote support, both systems
        QStringLiteral("teamviewerd"),
        QStringLiteral("TeamViewer_Service.exe"),
        QStringLiteral("anydesk"),
        QStringLiteral("rustdesk"),
        QStringLiteral("ToDesk_Service.exe"),
        QStringLiteral("todesk"),
        QStringLiteral("SunloginClient"),
        QStringLiteral("AweSun"),
        // Windows servers
        QStringLiteral("winvnc.exe"),
        QStringLiteral("tvnserver.exe"),
        QStringLiteral("vncserver.exe"),
        QStringLiteral("remoting_host.exe"),
        QStringLiteral("parsecd.exe"),
    };
}

QStringList defaultProcessList()
{
    QStringList list = remoteServerNames();
    list << QStringList{
        // Remote-support and remote-desktop clients
        QStringLiteral("TeamViewer"),
        QStringLiteral("ToDesk"),
        QStringLiteral("remmina"),
        QStringLiteral("krdc"),
        QStringLiteral("vncviewer"),
        QStringLiteral("mstsc.exe"),
        // Meetings and screen sharing
        QStringLiteral("zoom"),
        QStringLiteral("wemeetapp"),
        QStringLiteral("DingTalk"),
        QStringLiteral("Feishu"),
        QStringLiteral("Lark"),
        QStringLiteral("Teams"),
        QStringLiteral("ms-teams"),
        QStringLiteral("skype"),
        QStringLiteral("skypeforlinux"),
        QStringLiteral("obs"),
        QStringLiteral("obs64.exe"),
        QStringLiteral("obs32.exe"),
        QStringLiteral("Discord"),
        // Chat
        QStringLiteral("WeChat"),
        QStringLiteral("wechat-uos"),
        QStringLiteral("QQ"),
        QStringLiteral("TIM.exe"),
        QStringLiteral("telegram-desktop"),
        QStringLiteral("Telegram"),
        QStringLiteral("slack"),
    };
    return list;
}

} // namespace checks
